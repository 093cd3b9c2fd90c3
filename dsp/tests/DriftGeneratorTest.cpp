/*
 * Steps a drift generator call by call and checks how it glides from target to target in segments
 * of bounded length. Each test publishes the rate tables before it constructs a generator.
 * Construction draws from the process-wide random source, so tests that need a repeatable run seed
 * that source first.
 */
#include "dsp/DriftGenerator.h"
#include "Dsp2TestTables.h"
#include "foundation/Random.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
// Seed after which the first VelmoraRand() returns 0.
constexpr uint32_t kSeedGivingZero = 4235699843u;
} // namespace

TEST(DriftGenerator, ConstructionFromARandomSourceOfZero)
{
    EnsureRateTables();
    VelmoraSeedRandom(kSeedGivingZero);
    CDriftGenerator d;
    // One step of a linear congruential generator (multiplier 196314165, increment 907633515) from
    // a starting state of 907633515.
    EXPECT_EQ(d.GetState(), 907633515u * 196314165u + 907633515u);
    EXPECT_EQ(d.GetLength(), 8883);
    EXPECT_EQ(d.GetPosition(), 0);
    EXPECT_FLOAT_EQ(d.GetTarget(), 9362.0f / 262144.0f + 0.375f);
    EXPECT_EQ(d.Next(1.0f), 0.0f);
}

TEST(DriftGenerator, GlidesToTheTargetAndAlternatesSign)
{
    EnsureRateTables();
    VelmoraSeedRandom(77);
    CDriftGenerator d;
    d.SetSegmentRange(100, 100);
    const float firstTarget = d.GetTarget();
    const int first = d.GetLength();
    float y = 0.0f, previous = -1.0f;
    // The segment in progress was drawn at construction, so its own length is used here and not
    // the 100 set above.
    for (int i = 0; i < first; ++i)
    {
        y = d.Next(0.0f);
        ASSERT_GE(y, previous); // the first segment rises
        previous = y;
    }
    EXPECT_NEAR(y, firstTarget, 0.0002f * firstTarget); // the shape's last read point
    // With randomness 0 the targets are exactly -0.5, +0.5, ... and segments take 100 calls.
    for (int segment = 0; segment < 4; ++segment)
    {
        // The first target was positive and signs alternate, so even segments go to -0.5.
        const float expected = segment % 2 == 0 ? -0.5f : 0.5f;
        EXPECT_EQ(d.GetTarget(), expected);
        EXPECT_EQ(d.GetLength(), 100);
        for (int i = 0; i < 100; ++i)
            y = d.Next(0.0f);
        EXPECT_NEAR(y, expected, 0.001f); // short segments end a little short of the target
    }
}

TEST(DriftGenerator, RandomTargetsStayInRange)
{
    EnsureRateTables();
    VelmoraSeedRandom(5);
    CDriftGenerator d;
    d.SetSegmentRange(10, 20);
    float lo = 0, hi = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const float y = d.Next(0.3f);
        lo = std::min(lo, y);
        hi = std::max(hi, y);
        ASSERT_LE(std::fabs(d.GetTarget()), 0.5f);
        // The first target is drawn at construction, before randomness 0.3 is passed in, so the
        // lower bound of 0.5 * (1 - 0.3) = 0.35 is checked only once that segment is long past.
        if (i > 20000)
        {
            ASSERT_GE(std::fabs(d.GetTarget()), 0.5f * 0.7f - 1e-6f);
        }
    }
    EXPECT_LT(lo, -0.3f);
    EXPECT_GT(hi, 0.3f);
}

TEST(DriftGenerator, RangeOfOneEndsEverySegment)
{
    EnsureRateTables();
    VelmoraSeedRandom(9);
    CDriftGenerator d;
    d.NextWithRange(1, 1, 1.0f);
    d.NextWithRange(1, 1, 1.0f); // the first segment ends here at the latest
    for (int i = 0; i < 10; ++i)
    {
        // With a range of 1 each call ends a segment: the position is back at 0 and the new target
        // has the opposite sign.
        const float sign = d.GetTarget();
        d.NextWithRange(1, 1, 0.0f);
        EXPECT_EQ(d.GetPosition(), 0);
        EXPECT_NE(std::signbit(d.GetTarget()), std::signbit(sign));
    }
}

TEST(DriftGenerator, RestartEntersPartWay)
{
    EnsureRateTables();
    CDriftGenerator d;
    d.Restart(0.5f);
    EXPECT_EQ(d.GetPosition(), d.GetLength() / 2);
    // Entering at the very end must still leave a position inside the segment.
    d.Restart(1.0f);
    EXPECT_LT(d.GetPosition(), d.GetLength());
    // A zero segment range must not turn into a division that yields infinity or NaN.
    d.SetSegmentRange(0, 0);
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(std::isfinite(d.Next(0.5f)));
}
