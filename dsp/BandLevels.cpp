/*
 * Fills two tables during static initialisation with band lengths, which shrink by a constant
 * ratio from 2048 until the value is 64 or less, and with the running offsets they lead to.
 */
#include "dsp/BandLevels.h"

#include <cmath>

int32_t BandLevelLength[128];
int32_t BandLevelOffset[128];

namespace
{
// The geometry is fixed, so it is laid down once when the program starts.
struct SBandLevelGeometry
{
    SBandLevelGeometry()
    {
        const int32_t count = 132 / kBandLevelStep;
        const float factor = std::pow(2.0f, static_cast<float>(kBandLevelStep) * -0.041666668f);
        float value = 2048.0f;
        int32_t total = 0;
        // Index count is written too, so count has to stay below 128.
        for (int32_t i = 0; i <= count; ++i)
        {
            const int32_t length = static_cast<int32_t>(std::ceil(value));
            BandLevelLength[i] = length;
            BandLevelOffset[i] = total;
            // A first length of 2048 puts the second band at 2 * 2048 + 8 = 4104.
            total += 2 * length + 8;
            if (value > 64.0f)
                value *= factor;
        }
        for (int32_t i = count + 1; i < 128; ++i)
        {
            BandLevelLength[i] = BandLevelLength[count];
            BandLevelOffset[i] = BandLevelOffset[count];
        }
    }
};
const SBandLevelGeometry g_geometry;
} // namespace
