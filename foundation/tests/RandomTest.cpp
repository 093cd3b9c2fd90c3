/*
 * Pins down exact results of the random number and conversion helpers: a seed fixes the whole
 * sequence, conversion to int has one answer for values that do not fit, and the generator step
 * wraps at 32 bits.
 */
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
    // 2147483647 is the largest value that fits; one more, infinity and not-a-number all give
    // INT32_MIN.
    struct Case { double in; int32_t out; } cases[] = {
        {1.9, 1}, {-1.9, -1}, {0.0, 0}, {2147483647.0, 2147483647},
        {2147483648.0, INT32_MIN}, {-2147483648.0, INT32_MIN}, {-3e10, INT32_MIN},
        {std::nan(""), INT32_MIN}, {INFINITY, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TruncToInt(c.in), c.out) << c.in;
    EXPECT_EQ(TruncToInt(2.5f), 2);
}

// The generators' own step, worked out by hand: x * 196314165 + 907633515 modulo 2^32.
TEST(Random, GeneratorStepWrapsModuloTwoToTheThirtyTwo)
{
    static_assert(NextRandomState(0u) == 907633515u);
    static_assert(NextRandomState(1u) == 1103947680u);
    // 0xFFFFFFFF is -1: 907633515 - 196314165.
    static_assert(NextRandomState(0xFFFFFFFFu) == 711319350u);
    uint32_t x = 12345u;
    for (int i = 0; i < 3; ++i)
        x = NextRandomState(x);
    // The expected value reduces after each step in 64 bits; a state below 2^32 times a factor
    // below 2^28 stays under 2^60, so nothing overflows.
    EXPECT_EQ(x, static_cast<uint32_t>((((12345ull * 196314165ull + 907633515ull) % 4294967296ull * 196314165ull +
                                         907633515ull) % 4294967296ull * 196314165ull + 907633515ull) % 4294967296ull));
}
