/*
 * Spreads short chord patterns over 16 unison voices once, while statics are constructed, and then
 * hands out pointers to the constant rows.
 */
#include "engine/UnisonChords.h"

namespace
{
struct SChordTables
{
    int32_t entries[8][17];
    SChordTables()
    {
        static const int32_t patterns[8][4] = {{0}, {0, 7}, {0, 12}, {0, 12, 24}, {0, 12, 24, 36},
                                               {0, 4, 7}, {0, 4, 7, 9}, {0, 4, 7, 11}};
        static const int lengths[8] = {1, 2, 2, 3, 4, 3, 4, 4};
        for (int m = 0; m < 8; ++m)
        {
            entries[m][0] = 0;
            // The pattern repeats: mode 5 gives voices 0 to 4 the intervals 0, 4, 7, 0, 4.
            for (int u = 0; u < 16; ++u)
                entries[m][u + 1] = patterns[m][u % lengths[m]];
        }
    }
};
const SChordTables g_chords;
} // namespace

const int32_t* GetUnisonChordTable(int32_t mode)
{
    return g_chords.entries[mode >= 0 && mode < 8 ? mode : 0];
}
