/*
 * Builds the 64 step keys once, on the first call, and hands out pointers into static storage that
 * stay valid afterwards.
 */
#include "content/VL2LFOValues.h"

#include "content/VL2NodeKeys.h"

const char* VL2LFOStepKey(int step, int array)
{
    static char keys[SVL2LFOValues::kStepCount][2][8];
    static const bool built = [] {
        for (int p = 0; p < SVL2LFOValues::kStepCount; ++p)
        {
            vl2::PositionKey(keys[p][0], p, "v");
            vl2::PositionKey(keys[p][1], p, "s");
        }
        return true;
    }();
    (void)built;
    // Neither index is checked: step must be 0 to 31 and array 0 or 1.
    return keys[step][array];
}
