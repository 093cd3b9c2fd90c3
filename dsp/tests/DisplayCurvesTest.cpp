/*
 * Feeds the display curve helpers small inputs whose results can be worked out by hand, with no
 * state shared between tests. Filter mix weights, waveform columns, range searches and Chebyshev
 * values are checked directly. The last test builds a straight curve with LinearCurve128, reads it
 * through the lookups and takes the results back through the inversions, so it depends on that
 * helper laying out values and slopes as the readers expect.
 */
#include "dsp/DisplayCurves.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
// Entries 0 to 127 hold the values and 128 to 255 the slope towards the next value, divided by 128
// because a position has 7 fraction bits. The last value has no successor, so its slope is 0.
std::vector<float> LinearCurve128()
{
    std::vector<float> t(256);
    for (int i = 0; i < 128; ++i)
        t[i] = i / 127.0f;
    for (int i = 0; i < 127; ++i)
        t[128 + i] = (t[i + 1] - t[i]) / 128.0f;
    t[255] = 0.0f;
    return t;
}
} // namespace

TEST(DisplayCurves, FilterModeMixAtPositionZeroSitsOnTheInput)
{
    for (uint32_t type = 0; type < 9; ++type)
    {
        float w[5];
        ComputeFilterModeMix(0.8f, 0.0f, 0.5f, type, w);
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(w[i], 0.0f) << type;
        if (type == 1 || type == 2)
        {
            EXPECT_EQ(w[0], 0.0f);
        }
    }
}

TEST(DisplayCurves, FilterModeMixShapes)
{
    float w[5];
    ComputeFilterModeMix(0.5f, 1.0f, 0.0f, 0, w); // four-pole low-pass at full position
    EXPECT_NEAR(w[4], 1.0f, 1e-4f);
    EXPECT_NEAR(w[3], 0.0f, 1e-4f);
    ComputeFilterModeMix(0.5f, 0.25f, 0.0f, 1, w); // input minus one-pole low-pass
    EXPECT_NEAR(w[0], 1.0f, 1e-4f);
    EXPECT_NEAR(w[1], -1.0f, 1e-4f);
    ComputeFilterModeMix(1.0f, 0.5f, 0.0f, 4, w); // low shelf: input + low-pass
    EXPECT_NEAR(w[0], 1.0f, 1e-4f);
    EXPECT_NEAR(w[2], 1.0f, 1e-4f);
    // 0.1 / 0.25 = 0.4, so a negative part of -1 shrinks to -0.4 against a positive part of 1.
    ComputeFilterModeMix(0.5f, 0.5f, 0.1f, 20, w); // width below 0.25 scales the negative part
    float sum = 0;
    for (float v : w)
        sum += v;
    EXPECT_NEAR(sum, 1.0f - 0.4f, 1e-4f);
}

TEST(DisplayCurves, WaveformPointsZoomInAndOut)
{
    std::vector<float> s(2 * 4000);
    for (int i = 0; i < 4000; ++i)
    {
        // Channel 0 repeats a ramp from 0 to 9; channel 1 holds 99, so a read from the wrong
        // channel shows at once.
        s[2 * i] = static_cast<float>(i % 10);
        s[2 * i + 1] = 99.0f;
    }
    std::vector<float> pts(800);
    // 4000 frames over 400 columns is 10 frames per column, one whole ramp, hence minimum 0 and
    // maximum 9.
    EXPECT_FLOAT_EQ(ComputeWaveformDisplayPoints(s.data(), 4000, 2, 0, 4000, pts.data(), 400), 10.0f);
    for (int c = 0; c < 400; ++c)
    {
        EXPECT_EQ(pts[2 * c], 0.0f);
        EXPECT_EQ(pts[2 * c + 1], 9.0f);
    }
    ComputeWaveformDisplayPoints(s.data(), 100, 2, 0, 100, pts.data(), 400);
    EXPECT_EQ(pts[0], 0.0f);
    EXPECT_FLOAT_EQ(pts[2 * 2], 0.5f); // position 0.5 between frames 0 and 1
    EXPECT_FLOAT_EQ(pts[2 * 2 + 1], 0.5f);
    std::vector<float> none(4, 3.0f);
    ComputeWaveformDisplayPoints(s.data(), 100, 2, 0, 100, none.data(), 0);
    EXPECT_EQ(none[0], 3.0f);
}

TEST(DisplayCurves, MinMaxSearches)
{
    std::vector<float> v = {0.0f, 0.0f, 0.0f, 0.0f};
    float lo = 5, hi = 5;
    ASSERT_TRUE(FindMinMax(v.data(), 4, 0, 4, lo, hi, 0));
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    // A start past the end is an empty search: it succeeds and returns the starting extremes 100
    // and -100.
    ASSERT_TRUE(FindMinMax(v.data(), 4, 3, 2, lo, hi, 0));
    EXPECT_EQ(lo, 100.0f);
    EXPECT_EQ(hi, -100.0f);
    EXPECT_FALSE(FindMinMax(v.data(), 4, 5, 8, lo, hi, 0));
    std::vector<float> w = {1, -5, 2, -7, 3};
    ASSERT_TRUE(FindMinMax(w.data(), 5, 0, 8, lo, hi, 1)); // every second value, past the end reads 0
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 3.0f);
    float m = 0;
    EXPECT_FALSE(FindMaxInRange(w.data(), 5, 5, 9, m));
    // The end is exclusive: -5, 2 and -7 are searched, the 3 at index 4 is not.
    ASSERT_TRUE(FindMaxInRange(w.data(), 5, 1, 4, m));
    EXPECT_EQ(m, 2.0f);
    float r = -1.0f;
    EXPECT_TRUE(FindMaxInRing(w.data(), 5, 8, 3, r)); // values 3, 4, 0 -> -7, 3, 1
    EXPECT_EQ(r, 3.0f);
}

TEST(DisplayCurves, Chebyshev)
{
    for (int n = 0; n <= 10; ++n)
        EXPECT_NEAR(ChebyshevPolynomial(1.0f, n), 1.0f, 1e-5f) << n;
    // Orders stop at 10; the true value for order 11 at 0.3 is about 0.21.
    EXPECT_EQ(ChebyshevPolynomial(0.3f, 11), 0.0f);
    for (int n = 0; n <= 10; ++n)
        EXPECT_NEAR(ChebyshevPolynomial(std::cos(0.7f), n), std::cos(0.7 * n), 2e-4) << n;
}

TEST(DisplayCurves, CurveLookupAndInversion)
{
    const auto t = LinearCurve128();
    EXPECT_EQ(LookupCurve128(1.0f, t.data()), t[127]);
    EXPECT_EQ(LookupCurve128(-0.5f, t.data()), t[0]);
    EXPECT_EQ(LookupCurve128(7.0f, t.data()), t[127]);
    EXPECT_FLOAT_EQ(LookupCurve128Fixed(16255, t.data()), t[126] + 127 * t[128 + 126]);
    EXPECT_EQ(InvertCurve128(t[127], t.data()), 16256);
    EXPECT_EQ(InvertCurve128(-1.0f, t.data()), 0);
    EXPECT_EQ(InvertCurve128(NAN, t.data()), 0);
    // One step of the curve is 1/127, so 0.001 lands about 16 positions into the first 128.
    const int16_t small = InvertCurve128(t[0] + 0.001f, t.data());
    EXPECT_GT(small, 0);
    EXPECT_LT(small, 128);
    for (int p : {0, 1000, 8191, 16000})
    {
        const float v = LookupCurve128Fixed(p, t.data());
        EXPECT_NEAR(InvertCurve128(v, t.data()), p, 2) << p;
    }
    std::vector<float> wide(255);
    for (int i = 0; i < 255; ++i)
        wide[i] = static_cast<float>(i);
    // 255 points over the same 16256 positions lie 64 apart: 254 * 64 = 16256.
    EXPECT_EQ(InvertCurve255(254.0f, wide.data()), 16256);
    EXPECT_EQ(InvertCurve255(10.5f, wide.data()), (10 * 128 + 31) >> 1);
    std::vector<float> falling(128, 1.0f);
    falling[127] = 2.0f;
    falling[5] = 0.5f;
    // 0.9 is below the first value, which gives 0 even though the curve crosses 0.9 between points
    // 4 and 5.
    EXPECT_EQ(InvertCurve128(0.9f, falling.data()), 0);
}
