#include "foundation/Random.h"
#include "foundation/Numeric.h"
#include <gtest/gtest.h>
#include <vector>

TEST(Random, SeededSequenceRepeatsAndStaysIn15Bits)
{
    VelmoraSeedRandom(1234);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i)
    {
        int r = VelmoraRand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, VELMORA_RAND_MAX);
        first.push_back(r);
    }
    VelmoraSeedRandom(1234);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(VelmoraRand(), first[i]);
}

TEST(Numeric, TruncToIntFollowsTheOutOfRangeRule)
{
    struct Case { double in; int32_t out; } cases[] = {
        {1.9, 1}, {-1.9, -1}, {0.0, 0}, {2147483647.0, 2147483647},
        {2147483648.0, INT32_MIN}, {-2147483648.0, INT32_MIN}, {-3e10, INT32_MIN},
        {std::nan(""), INT32_MIN}, {INFINITY, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TruncToInt(c.in), c.out) << c.in;
    EXPECT_EQ(TruncToInt(2.5f), 2);
}
