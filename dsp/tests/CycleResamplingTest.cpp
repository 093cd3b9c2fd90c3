/*
 * Tests linear and windowed-sinc resampling of single cycles, and the stereo reads from a ring
 * buffer. The resamplers are compared with exact sines or midpoints; SincWeights8 supplies the
 * weight table that the caller has to pass in. The ring tests chain calls, so later expectations
 * build on the positions and outputs left by earlier ones.
 */
#include "dsp/CycleResampling.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// 8-tap, 256-phase windowed sinc (Blackman-Harris), tap t at distance |3 - t + p/256|.
std::vector<float> SincWeights8()
{
    // j is the distance from the centre in 1/256 sample. The window is 1 at j = 0 and practically
    // 0 at j = 1024, four samples out. Zero gets its own case because sin(x) / x would divide by
    // zero.
    auto h = [](int j) {
        if (j == 0)
            return 1.0;
        const double a = (j + 1024) * kPi / 1024;
        const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        const double x = j * kPi / 256;
        return w * std::sin(x) / x;
    };
    std::vector<float> t(256 * 8);
    // Row p holds the eight weights for a fraction of p/256. In row 0, tap 3 has distance 0 and
    // weight 1, so a whole position returns that sample unchanged.
    for (int p = 0; p < 256; ++p)
        for (int k = 0; k < 8; ++k)
            t[p * 8 + k] = static_cast<float>(h(std::abs(p + 768 - 256 * k)));
    return t;
}
} // namespace

TEST(CycleResampling, LinearSameLengthCopies)
{
    std::vector<float> src = {1, 2, 3, 4, 5, 0}, dst(5);
    ResampleCycleLinear(src.data(), dst.data(), 5, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dst[i], src[i]);
    // The call stores a copy of the first sample behind the cycle, so the source must be writable
    // and have one element more than its length.
    EXPECT_EQ(src[5], 1.0f);
}

TEST(CycleResampling, LinearDoublingPutsMidpointsAtOddPositions)
{
    std::vector<float> src(1025), dst(2048);
    for (int i = 0; i < 1024; ++i)
        src[i] = static_cast<float>(i * i % 97);
    ResampleCycleLinear(src.data(), dst.data(), 1024, 2048);
    for (int i = 0; i < 1023; ++i)
    {
        EXPECT_EQ(dst[2 * i], src[i]);
        EXPECT_FLOAT_EQ(dst[2 * i + 1], 0.5f * (src[i] + src[i + 1]));
    }
    // The last midpoint lies between the end and the start of the cycle.
    EXPECT_FLOAT_EQ(dst[2047], 0.5f * (src[1023] + src[0]));
}

TEST(CycleResampling, LinearKeepsSineLevel)
{
    std::vector<float> src(301), dst(2048);
    for (int i = 0; i < 300; ++i)
        src[i] = static_cast<float>(std::sin(2 * kPi * i / 300));
    ResampleCycleLinear(src.data(), dst.data(), 300, 2048);
    // Straight lines between 300 points miss a unit sine by at most about 0.00005, well within the
    // limit.
    for (int i = 0; i < 2048; ++i)
        ASSERT_NEAR(dst[i], std::sin(2 * kPi * i / 2048), 1e-3);
}

TEST(CycleResampling, SincSegmentResamplesASineCycle)
{
    const auto w = SincWeights8();
    const double period = 137.3;
    std::vector<float> src(1000);
    for (int i = 0; i < 1000; ++i)
        src[i] = static_cast<float>(0.8 * std::sin(2 * kPi * i / period));
    const float start = 200.0f, end = static_cast<float>(200.0 + period);
    std::vector<float> dst(2048);
    ResampleSegmentSinc(src.data(), dst.data(), start, end, 2048, w.data(), 8);
    // The step is truncated to 1/256 sample; the kernel's centre tap reads 3 samples after the base.
    const int step = static_cast<int>((end - start) * 256.0f / 2048);
    double peak = 0;
    for (int i = 0; i < 2048; ++i)
    {
        const double pos = (start - 4) + 3 + i * step / 256.0;
        ASSERT_NEAR(dst[i], 0.8 * std::sin(2 * kPi * pos / period), 3e-3) << i;
        peak = std::max(peak, static_cast<double>(std::fabs(dst[i])));
    }
    EXPECT_NEAR(peak, 0.8, 3e-3);
    std::vector<float> untouched(8, 9.0f);
    // Twelve taps are refused, and the output keeps its old content.
    ResampleSegmentSinc(src.data(), untouched.data(), 10, 20, 8, w.data(), 12);
    EXPECT_EQ(untouched[0], 9.0f);
}

TEST(CycleResampling, RingTapsReadWriteAndAdd)
{
    std::vector<float> left(16), right(16);
    for (int i = 0; i < 16; ++i)
    {
        left[i] = static_cast<float>(i);
        right[i] = static_cast<float>(100 + i);
    }
    std::vector<float> outL(8, 1.0f), outR(8, 1.0f), offsets(8, 0.5f);
    int32_t lp = 12, rp = 0;
    // Mask 15 wraps a ring of 16. Left starts at 12, reads 12 to 15 and then 0 to 3, and ends at
    // 4.
    ReadRingTapStereo(left.data(), right.data(), outL.data(), outR.data(), lp, rp, 15, 8, 2.0f);
    EXPECT_EQ(outL[0], 24.0f);
    EXPECT_EQ(outL[3], 30.0f);
    EXPECT_EQ(outL[4], 0.0f); // wrapped to 0 for the next group
    EXPECT_EQ(outR[7], 214.0f);
    EXPECT_EQ(lp, 4);
    EXPECT_EQ(rp, 8);

    AddRingTapStereo(left.data(), right.data(), outL.data(), outR.data(), lp, rp, 15, 4, 1.0f);
    // Adds to the earlier result: 24 from the first read plus left[4] = 4.
    EXPECT_EQ(outL[0], 28.0f);
    EXPECT_EQ(outR[0], 200.0f + 108.0f);

    int32_t a = 0, b = 0;
    ReadRingTapStereoWithOffsets(left.data(), right.data(), offsets.data(), outL.data(), outR.data(), a, b, 15, 6,
                                 1.0f);
    EXPECT_EQ(outL[1], 1.5f);
    EXPECT_EQ(outR[1], 101.5f);
    EXPECT_EQ(outL[4], 0.0f + 24.0f - 24.0f); // frames past the last whole group are untouched
    EXPECT_EQ(a, 4);

    int32_t c = 8;
    std::vector<float> small(3, 7.0f);
    // Three frames make no whole group, so neither the output nor the position changes.
    ReadRingTapStereo(left.data(), right.data(), small.data(), small.data(), c, c, 15, 3, 1.0f);
    EXPECT_EQ(small[0], 7.0f);
    EXPECT_EQ(c, 8);
}
