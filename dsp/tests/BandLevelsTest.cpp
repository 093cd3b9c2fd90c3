#include "dsp/BandLevels.h"

#include <gtest/gtest.h>

#include <cmath>

// Levels an eighth of an octave apart from 2048 samples, never below the floor, packed one after
// the other with their wrap entries; the set size is where the last level ends.
TEST(BandLevels, GeometryOfTheTableSet)
{
    EXPECT_EQ(BandLevelLength[0], 2048);
    EXPECT_EQ(BandLevelOffset[0], 0);
    const double ratio = std::pow(2.0, -kBandLevelStep / 24.0);
    for (int level = 1; level <= 44; ++level)
    {
        const int previous = BandLevelLength[level - 1];
        // Each level shrinks by the step until it reaches the floor, then stays.
        if (previous > 64)
            EXPECT_NEAR(BandLevelLength[level], previous * ratio, 1.5) << level;
        else
            EXPECT_EQ(BandLevelLength[level], previous) << level;
        EXPECT_EQ(BandLevelOffset[level], BandLevelOffset[level - 1] + 2 * previous + 8) << level;
    }
    EXPECT_GE(BandLevelLength[44], 56);
    EXPECT_LE(BandLevelLength[44], 64);
    EXPECT_EQ(BandLevelOffset[44] + 2 * BandLevelLength[44] + 8, kBandTableSetSize);
    for (int level = 45; level < 128; ++level)
    {
        EXPECT_EQ(BandLevelLength[level], BandLevelLength[44]);
        EXPECT_EQ(BandLevelOffset[level], BandLevelOffset[44]);
    }
}
