/*
 * Tests the decimation kernel design, the block decimator, the linear upsampler and the half-rate
 * decimator. Filter results are compared with a convolution written out directly, using the kernel
 * the object reports or one designed with the same arguments. The stateful objects are fed in
 * several calls, because history carried between calls is part of what they promise.
 */
#include "dsp/Decimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

TEST(Decimation, KernelDesign)
{
    float h[128], fc;
    DesignDecimationKernel(h, 2, 64, &fc);
    // The cutoff is 1 / factor - 2 / taps: 1/2 - 2/64 = 0.46875. Fewer taps move it further down,
    // as with 16 taps, where it is 0.375.
    EXPECT_FLOAT_EQ(fc, 0.46875f);
    // centre tap N/2 holds fc x window
    EXPECT_NEAR(h[32], 0.46875f * (0.42 - 0.5 * std::cos(6.28318 * 32 / 63) + 0.08 * std::cos(12.56636 * 32 / 63)),
                1e-6);
    DesignDecimationKernel(h, 4, 128, &fc);
    EXPECT_FLOAT_EQ(fc, 0.234375f);
    DesignDecimationKernel(h, 3, 128, &fc);
    EXPECT_FLOAT_EQ(fc, 1.0f / 3 - 1.0f / 64);
    DesignDecimationKernel(h, 2, 16, &fc);
    EXPECT_FLOAT_EQ(fc, 0.375f);
}

TEST(Decimation, FrameCountsAndDcGain)
{
    CDecimator d(2, 2048, 32);
    d.Design(2, 64);
    std::vector<float> in(129, 1.0f), l(64, -1), r(64, -1);
    // 129 inputs at factor 2 give 64 frames; the odd last input produces nothing.
    d.Process(in.data(), in.data(), l.data(), r.data(), 129, nullptr); // remainder dropped
    const float sum = std::accumulate(d.GetKernel(), d.GetKernel() + 64, 0.0f);
    // once 64 inputs are stored, the output is the kernel sum
    EXPECT_NEAR(l[63], sum, 1e-5f);
    EXPECT_NEAR(r[40], sum, 1e-5f);
    EXPECT_EQ(l[0], 0.0f); // the first frame sees only the zeroed history
    // factor 5 writes nothing
    CDecimator bad(5, 2048, 32);
    bad.Design(5, 64);
    std::vector<float> o(8, 7.0f);
    bad.Process(in.data(), in.data(), o.data(), o.data(), 20, nullptr);
    EXPECT_EQ(o[0], 7.0f);
}

TEST(Decimation, NoiseBlockIsAddedToBothChannelsBeforeFiltering)
{
    // Silence with a noise block of ones filters exactly like ones without noise.
    CDecimator withNoise(2, 2048, 32), plain(2, 2048, 32);
    withNoise.Design(2, 64);
    plain.Design(2, 64);
    std::vector<float> zero(256, 0.0f), ones(256, 1.0f), noise(256, 1.0f);
    std::vector<float> l(128), r(128), pl(128), pr(128);
    withNoise.Process(zero.data(), zero.data(), l.data(), r.data(), 256, noise.data());
    plain.Process(ones.data(), ones.data(), pl.data(), pr.data(), 256, nullptr);
    // Compared for exact equality: the noise is added at full level and passes through the same
    // filter as the signal.
    EXPECT_EQ(l, pl);
    EXPECT_EQ(r, pr);
    EXPECT_NE(l[100], 0.0f);
}

TEST(Decimation, MatchesDirectConvolutionAndResets)
{
    for (int factor : {2, 3, 4})
    {
        const int taps = factor == 2 ? 64 : 128;
        CDecimator d(factor, 2048, 32);
        d.Design(factor, taps);
        const int n = 600 * factor;
        std::vector<float> x(n), y(n), lo(n / factor), ro(n / factor);
        for (int i = 0; i < n; ++i)
        {
            x[i] = std::sin(0.05f * i) + 0.3f * std::sin(1.3f * i);
            // The right channel is the inverted left, so swapped or mixed channels would fail the
            // checks.
            y[i] = -x[i];
        }
        // feed in two calls: the history carries over
        d.Process(x.data(), y.data(), lo.data(), ro.data(), n / 2 / factor * factor, nullptr);
        const int done = n / 2 / factor;
        d.Process(x.data() + done * factor, y.data() + done * factor, lo.data() + done, ro.data() + done,
                  n - done * factor, nullptr);
        const float* h = d.GetKernel();
        for (int k = 0; k < n / factor; k += 37)
        {
            double ref = 0;
            for (int j = 0; j < taps; ++j)
            {
                // Frame k ends at input k * factor - 1. At factor 3, frame 333 covers 871 to 998
                // and so reaches back across the split between the two calls at 900. Negative
                // indices stand for the zeroed history and are skipped.
                const int idx = k * factor - taps + j;
                if (idx >= 0)
                    ref += h[j] * x[idx];
            }
            ASSERT_NEAR(lo[k], ref, 1e-4) << factor << " " << k;
            ASSERT_NEAR(ro[k], -ref, 1e-4);
        }
        // The filter still holds the end of the sine; without the reset, the first frames of
        // silence would carry its tail.
        d.Reset();
        std::vector<float> zero(n, 0.0f);
        d.Process(zero.data(), zero.data(), lo.data(), ro.data(), n, nullptr);
        EXPECT_EQ(lo[0], 0.0f);
        EXPECT_EQ(lo[10], 0.0f);
    }
}

TEST(Decimation, Upsampler)
{
    CUpsampler u(2, 2048, 16);
    const float in2[] = {1, 3};
    float out[12];
    u.Process(in2, out, 2);
    // Output runs from the previous input towards the current one and stops short of it. The start
    // value is 0, so 1 gives 0 and 0.5, then 3 gives 1 and 2.
    const float want2[] = {0, 0.5f, 1, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(out[i], want2[i]);
    u.SetFactor(3, 16);
    // Clears the remembered input 3, so the ramp starts from 0 again.
    u.Reset();
    const float one = 1;
    u.Process(&one, out, 1);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    // The weights are the rounded constants 0.333 and 0.667; exact thirds would fail this
    // comparison.
    EXPECT_FLOAT_EQ(out[1], 0.333f);
    EXPECT_FLOAT_EQ(out[2], 0.667f);
    // Changing the factor keeps the remembered input, unlike Reset.
    u.SetFactor(4, 16);
    const float three = 3;
    u.Process(&three, out, 1); // previous input 1 carried over
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.5f);
    EXPECT_FLOAT_EQ(out[2], 2.0f);
    EXPECT_FLOAT_EQ(out[3], 2.5f);
    u.SetFactor(1, 16);
    u.Process(&three, out, 1);
    EXPECT_FLOAT_EQ(out[0], 3.0f);
}

TEST(Decimation, HalfRate)
{
    CHalfRateDecimator h(2, 16);
    std::vector<float> mono(32), out(16, -9);
    for (int i = 0; i < 32; ++i)
        mono[i] = std::sin(0.1f * i);
    h.Process(mono.data(), out.data(), 32, 1);
    float kernel[16], fc;
    DesignDecimationKernel(kernel, 2, 16, &fc);
    for (int j = 0; j < 16; ++j)
    {
        double ref = 0;
        for (int t = 0; t < 16; ++t)
        {
            // The kernel is centred on input 2j, so output j reaches from 2j - 8 to 2j + 7. Inputs
            // outside the block count as zero, at the end as well as the start.
            const int x = 2 * j + t - 8;
            if (x >= 0 && x < 32)
                ref += kernel[t] * mono[x];
        }
        EXPECT_NEAR(out[j], ref, 1e-5) << j;
    }
    // stereo: channels independent
    std::vector<float> st(64), so(32);
    for (int i = 0; i < 32; ++i)
    {
        st[2 * i] = mono[i];
        st[2 * i + 1] = 0.0f;
    }
    // Reusing the object must give the same left channel as the mono run, so nothing from the
    // first call may carry over. The silent right channel shows any leakage.
    h.Process(st.data(), so.data(), 32, 2);
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_FLOAT_EQ(so[2 * j], out[j]);
        EXPECT_EQ(so[2 * j + 1], 0.0f);
    }
}
