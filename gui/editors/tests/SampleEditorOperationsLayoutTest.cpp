// The numbers of the region operations: key ranges spread between root keys (unsorted, repeated
// and out-of-range keys among them), velocity ranges within a key, the volume that brings a peak
// or RMS level to a target (silence has none), and sequence steps (32 at most, no zero total).
#include "gui/editors/SampleEditorLayouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
std::vector<int32_t> Flatten(const std::vector<SKeySpan>& spans)
{
    std::vector<int32_t> out;
    for (const SKeySpan& s : spans)
        out.insert(out.end(), {s.key, s.low, s.high});
    return out;
}
}  // namespace

TEST(SampleEditorLayouts, KeyRangesMeetHalfwayBetweenSortedDistinctKeysWithin0To127)
{
    struct SCase
    {
        std::vector<int32_t> keys;
        std::vector<int32_t> spans;  // key, low, high per span
    };
    const SCase cases[] = {
        {{36, 40, 48}, {36, 36, 38, 40, 39, 44, 48, 45, 48}},
        // Unsorted and repeated keys give the same ranges.
        {{48, 36, 40, 36, 48}, {36, 36, 38, 40, 39, 44, 48, 45, 48}},
        // Keys outside 0..127 take no part (they would index past a 128-key table).
        {{-5, 60, 200, 64, 128}, {60, 60, 62, 64, 63, 64}},
        // Root key 0 is an ordinary key.
        {{0, 2}, {0, 0, 1, 2, 2, 2}},
        {{127}, {127, 127, 127}},
        {{}, {}},
        {{-1, 300}, {}},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Flatten(SpreadKeys(c.keys)), c.spans);
    // Every key from 0 to 127 once: each covers only itself.
    std::vector<int32_t> all;
    for (int k = 127; k >= 0; --k)
        all.push_back(k);
    const std::vector<SKeySpan> spans = SpreadKeys(all);
    ASSERT_EQ(spans.size(), 128u);
    for (const SKeySpan& s : spans)
    {
        EXPECT_EQ(s.low, s.key);
        EXPECT_EQ(s.high, s.key);
    }
}

TEST(SampleEditorLayouts, VelocityRangesMeetHalfwayAndSpanTheWholeRange)
{
    struct SCase
    {
        std::vector<int32_t> low, high, wantLow, wantHigh;
    };
    const SCase cases[] = {
        {{1, 50, 100}, {40, 90, 127}, {0, 46, 96}, {45, 95, 127}},
        {{30}, {60}, {0}, {127}},
        // Overlapping ranges: still meeting halfway.
        {{1, 1}, {127, 127}, {0, 65}, {64, 127}},
        {{}, {}, {}, {}},
    };
    for (const SCase& c : cases)
    {
        std::vector<int32_t> low = c.low, high = c.high;
        SpreadVelocities(low, high);
        EXPECT_EQ(low, c.wantLow);
        EXPECT_EQ(high, c.wantHigh);
    }
}

TEST(SampleEditorLayouts, VolumeForALevelAndNoneForSilence)
{
    struct SCase
    {
        float target, level;
        bool found;
        float volume;
    };
    const SCase cases[] = {
        {0.0f, 0.5f, true, 6.0f},      // 200 log10(2) = 60.2, +0.49, truncated, x 0.1
        {0.0f, 1.0f, true, 0.0f},
        {-3.0f, 1.0f, true, -2.9f},    // -30 + 0.49 truncates toward zero
        {-1.0f, 0.25f, true, 11.0f},
        {0.0f, 0.0f, false, 0.0f},     // silence: log10(x / 0)
        {0.0f, -0.1f, false, 0.0f},
        {0.0f, std::numeric_limits<float>::quiet_NaN(), false, 0.0f},
        {0.0f, std::numeric_limits<float>::infinity(), false, 0.0f},
    };
    for (const SCase& c : cases)
    {
        float volume = 123.0f;
        EXPECT_EQ(VolumeForLevel(c.target, c.level, volume), c.found) << c.level;
        if (c.found)
        {
            EXPECT_NEAR(volume, c.volume, 1e-5f) << c.target << " " << c.level;
        }
    }
}

TEST(SampleEditorLayouts, SequenceStepsAre32AtMostAndNoneWithoutLength)
{
    EXPECT_EQ(SequenceStepLengths({1000, 1000, 2000}), (std::vector<int32_t> {6, 6, 10}));
    EXPECT_TRUE(SequenceStepLengths({}).empty());
    EXPECT_TRUE(SequenceStepLengths({0, 0, 0}).empty());
    EXPECT_TRUE(SequenceStepLengths({-5, 0}).empty());
    // 40 regions: only the first 32 make steps, their lengths over their own total.
    std::vector<int64_t> many(40, 100);
    const std::vector<int32_t> steps = SequenceStepLengths(many);
    ASSERT_EQ(steps.size(), 32u);
    for (int32_t s : steps)
        EXPECT_EQ(s, int32_t(100.0 * 16.0 / 3200.0 + 0.25) + 2);
}
