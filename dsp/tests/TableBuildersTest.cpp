/*
 * Checks curve builders, breakpoint resampling, one-pole gains, taper windows, aligned memory and
 * the default preset name against values worked out by hand. A curve builder called with true
 * writes n values followed by n scaled slopes, so its buffer needs 2n floats. The tests stand
 * alone, apart from the preset name, which is process-wide.
 */
#include "dsp/TableBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

TEST(TableBuilders, LinearCurveEndsAndSlopes)
{
    float t[256];
    BuildLinearCurve(t, 0.0, 1.0, 128, true);
    EXPECT_FLOAT_EQ(t[0], 0.0f);
    EXPECT_NEAR(t[127], 1.0f, 1e-6f);
    // A slope is the difference to the next value times 1/128. The last value has no successor, so
    // its slope is zero.
    EXPECT_EQ(t[128 + 126], (t[127] - t[126]) * 0.0078125f);
    EXPECT_EQ(t[255], 0.0f);
    // n <= 0 does nothing
    t[0] = 42.0f;
    BuildLinearCurve(t, 0.0, 1.0, 0, true);
    EXPECT_EQ(t[0], 42.0f);
}

TEST(TableBuilders, ExpCurveSlopeFactorDependsOnSize)
{
    struct SCase
    {
        int n;
        double factor;
    } cases[] = {{256, 1.0 / 64}, {255, 1.0 / 128}, {128, 1.0 / 128}};
    for (const SCase& c : cases)
    {
        std::vector<float> t(2 * c.n);
        BuildExpCurve(t.data(), 0.5, 8.0, c.n, true);
        EXPECT_FLOAT_EQ(t[0], 0.5f) << c.n;
        EXPECT_NEAR(t[c.n - 1], 8.0f, 1e-4f) << c.n;
        // The difference is taken in float and scaled in double, the order that exact equality
        // needs.
        EXPECT_EQ(t[c.n + 3], static_cast<float>(static_cast<double>(t[4] - t[3]) * c.factor)) << c.n;
        EXPECT_EQ(t[2 * c.n - 1], 0.0f);
    }
}

TEST(TableBuilders, ResampleBreakpoints17To128)
{
    float points[17];
    for (int i = 0; i < 17; ++i)
        points[i] = static_cast<float>(i * i);
    float table[128];
    ResampleBreakpoints(points, 17, table, 128, 3);
    // b = 7.9375, c = 7, step = 8256
    const float b = 7.9375f;
    // Width 3 averages one value before the start, the start and one after it: (-0.063 + 0 +
    // 0.126) / 3 is about 0.021.
    const float d0 = (points[0] - points[1]) * 0.5f / b;
    // Sixteen intervals over 127 steps in 16.16 fixed point give 8256.5, cut to 8256.
    const int32_t pos = 8256;
    const float q1 = points[0] + (points[1] - points[0]) * static_cast<float>(pos & 0xFFFF) * (1.0f / 65536.0f);
    EXPECT_NEAR(table[0], (points[0] + d0 + points[0] + q1) / 3.0f, 1e-5f);
    // ends close to the last point; rising in between
    EXPECT_NEAR(table[127], points[16], 1.0f);
    for (int i = 1; i < 128; ++i)
        EXPECT_GE(table[i], table[i - 1]);
}

TEST(TableBuilders, ResampleBreakpointsSmoothingOneCopiesExactEnds)
{
    // 256 / 16 divides evenly: the last position is the last point; nothing after it is read.
    float points[18];
    for (int i = 0; i < 17; ++i)
        points[i] = static_cast<float>(3 * i);
    // Even a read with weight zero would carry the NaN into the table.
    points[17] = NAN;
    float table[257];
    ResampleBreakpoints(points, 17, table, 257, 1);
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_EQ(table[256], 48.0f);
    EXPECT_NEAR(table[16], 3.0f, 1e-5f);
    for (float v : table)
        ASSERT_FALSE(std::isnan(v));
    // width 16 averages a linear ramp into itself (shifted by half a sample)
    ResampleBreakpoints(points, 17, table, 257, 16);
    // Each output step rises by 3/16, so half a step lowers 24 to 23.906.
    EXPECT_NEAR(table[128], 24.0f - 0.5f * 3.0f / 16.0f, 1e-4f);
}

TEST(TableBuilders, OnePoleGains)
{
    float first, second;
    ComputeOnePoleGains(0.5f, 2.0f, first, second);
    EXPECT_FLOAT_EQ(first, static_cast<float>(1.0 / 1.5));
    EXPECT_FLOAT_EQ(second, static_cast<float>(0.5 / 1.5));
    double firstD;
    // This overload returns the first gain in double, so it is compared at that precision.
    ComputeOnePoleGains(0.5f, 2.0f, firstD, second);
    EXPECT_DOUBLE_EQ(firstD, 1.0 / 1.5);
}

TEST(TableBuilders, TaperWindowShapes)
{
    // The window has one entry more than its length, and that entry is zero for both taper
    // settings.
    std::vector<float> w(2049);
    // A taper of 0.5 spends a quarter of the length on each side: 512 rising, 1024 at one, 512
    // mirrored.
    BuildTaperWindow(w.data(), 2048, 0.5f);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_LT(w[100], w[200]);
    EXPECT_LT(w[511], 1.0f);
    for (int i = 512; i < 1536; ++i)
        ASSERT_EQ(w[i], 1.0f) << i;
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(w[2047 - i], w[i]);
    EXPECT_EQ(w[2048], 0.0f);
    BuildTaperWindow(w.data(), 2048, 0.0f);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[2047], 1.0f);
    EXPECT_EQ(w[2048], 0.0f);
}

TEST(TableBuilders, AlignedAllocation)
{
    for (int count : {1, 3, 17, 1000})
    {
        // The aligned pointer can lie up to 64 bytes past the start of the block, so raw must be
        // kept: it is what FreeAligned takes.
        void* raw = nullptr;
        float* p = AllocAlignedFloats(count, &raw, 4);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        EXPECT_LE(reinterpret_cast<char*>(p) + count * 4, static_cast<char*>(raw) + count * 4 + 64);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(p[i], 0.0f);
        FreeAligned(raw);
    }
}

TEST(TableBuilders, DefaultPresetNameKeeps63Characters)
{
    std::string longName(70, 'x');
    // Index 62 is the last character kept, so the y shows that the cut falls after exactly 63.
    longName[62] = 'y';
    SetDefaultPresetName(longName.c_str());
    char out[64];
    std::memset(out, 0, sizeof(out));
    GetDefaultPreset(out);
    EXPECT_EQ(std::string(out), longName.substr(0, 63));
    SetDefaultPresetName("Init");
    GetDefaultPreset(out);
    EXPECT_STREQ(out, "Init");
    // Keeps this test's name from staying behind for later ones.
    SetDefaultPresetName("");
}
