/*
 * Checks the stereo lowpass and highpass cascade kernels against a slow sample-by-sample model,
 * then against measured gains, refused arguments, an impulse and silence. RunKernel and Reference
 * take the same signals, offsets, cutoff positions and a caller-owned state array, so a test can
 * keep one state per implementation and compare outputs block after block. Cutoffs travel as
 * positions on the TanTable grid, which PositionOf derives from a frequency. The sample type picks
 * the filter: float means lowpass, double means highpass.
 */
#include "dsp/ButterworthKernels.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

// tan(pi f / rate) on a grid of 1/64 semitone from 12.3 Hz.
const std::vector<float>& TanTable()
{
    // Built once on first use and then shared, so the pointer handed to the kernels stays valid
    // between calls. The last entry lies 8191/768 = 10.67 octaves up, near 19980 Hz; that is below
    // half the sample rate, so the tangent stays finite and positive.
    static const std::vector<float> table = [] {
        std::vector<float> t(8192);
        for (int j = 0; j < 8192; ++j)
            t[j] = static_cast<float>(std::tan(kPi * 12.3039 * std::pow(2.0, j / 768.0) / kRate));
        return t;
    }();
    return table;
}

float PositionOf(double hz) { return static_cast<float>(768.0 * std::log2(hz / 12.3039)); }

// Row n - 1 holds the Q values for n sections; the rest of the row is zero and not read. A row
// multiplies out to about 0.707, for instance 1.3065 * 0.5412, and that product is the cascade's
// gain at the corner.
const float kQ[4][4] = {{0.707f}, {1.3065f, 0.5412f}, {1.932f, 0.707f, 0.518f}, {2.5628f, 0.9f, 0.6014f, 0.5098f}};

// Slow reference: per frame, per section, with the coefficients formed directly from the formulas.
template <class T>
void Reference(bool high, const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
               std::vector<float>& outR, const std::vector<float>& offsets, int sections, float start, float end,
               T state[6][4])
{
    const auto& table = TanTable();
    const unsigned count = static_cast<unsigned>(inL.size());
    // A change of 0.001 or less counts as a fixed cutoff. Otherwise the position moves once per
    // four frames: 3000 to 6500 over 64 frames is 218.75 per group, so the last group runs at
    // 6281.25 and the end value is not reached.
    const bool glide = std::fabs(start - end) > 0.001f;
    const float step = glide ? (end - start) * static_cast<float>(4.0 / count) : 0.0f;
    for (unsigned g = 0; g < count / 4; ++g)
    {
        float pos = start + static_cast<float>(g) * step;
        // The upper limit is 8190 rather than 8191 because the interpolation also reads entry j +
        // 1.
        pos = std::min(std::max(pos, 0.0f), 8190.0f);
        // Fixed point with eight fractional bits: position 100.5 becomes 25728, which splits into
        // entry 100 and fraction 128/256.
        const int i = static_cast<int>(pos * 256.0f);
        const int j = i >> 8;
        const float K = table[j] + (table[j + 1] - table[j]) * static_cast<float>(i & 255) / 256.0f;
        for (unsigned n = g * 4; n < g * 4 + 4; ++n)
            for (int ch = 0; ch < 2; ++ch)
            {
                T u = ch == 0 ? inL[n] : inR[n];
                for (int s = 0; s < sections; ++s)
                {
                    const float Q = kQ[sections - 1][s];
                    const float D = Q * (K * K + 1) + K;
                    const float b0 = high ? Q / D : Q * K * K / D;
                    const float b1 = high ? -2 * b0 : 2 * b0;
                    const float c1 = (2 * Q - 2 * Q * K * K) / D;
                    const float c2 = (K - Q * (K * K + 1)) / D;
                    // Rows 0 and 1 hold the newest stored value for left and right, rows 2 and 3
                    // the one before, rows 4 and 5 the oldest. The column is the section.
                    T* s1 = &state[0 + ch][s];
                    T* s2 = &state[2 + ch][s];
                    T* s3 = &state[4 + ch][s];
                    // The output uses the stored values before the new one is pushed, so a section
                    // delays the signal by one frame.
                    T y = T(b0) * *s1 + T(b1) * *s2 + T(b0) * *s3;
                    // The highpass recursion keeps its state in double, yet the value passed on to
                    // the next section is rounded to float.
                    if (high)
                        y = static_cast<float>(y);
                    // The group's offset enters the recursion of every section, not just the
                    // first.
                    const T v = u + T(offsets[g]) + T(c1) * *s1 + T(c2) * *s2;
                    *s3 = *s2;
                    *s2 = *s1;
                    *s1 = v;
                    u = y;
                }
                (ch == 0 ? outL : outR)[n] = static_cast<float>(u);
            }
    }
}

struct SRun
{
    std::vector<float> outL, outR;
};

template <class T>
SRun RunKernel(bool high, const std::vector<float>& inL, const std::vector<float>& inR,
               const std::vector<float>& offsets, int sections, float start, float end, T state[6][4])
{
    // Prefilled with -7 so that a frame the kernel left alone can be told from a processed one.
    SRun r{std::vector<float>(inL.size(), -7.0f), std::vector<float>(inR.size(), -7.0f)};
    if constexpr (std::is_same_v<T, float>)
        ProcessLowpassCascadeStereo(inL.data(), inR.data(), r.outL.data(), r.outR.data(), offsets.data(),
                                    static_cast<uint32_t>(inL.size()), sections, start, end, TanTable().data(),
                                    state[0], state[1], state[2], state[3], state[4], state[5]);
    else
        ProcessHighpassCascadeStereo(inL.data(), inR.data(), r.outL.data(), r.outR.data(), offsets.data(),
                                     static_cast<uint32_t>(inL.size()), sections, start, end, TanTable().data(),
                                     state[0], state[1], state[2], state[3], state[4], state[5]);
    (void)high;
    return r;
}

// Steady-state gain of a sine through the kernel (fixed cutoff), measured as RMS ratio.
template <class T>
double SineGain(int sections, double cutoffHz, double sineHz)
{
    T state[6][4] = {};
    const int blocks = 200, block = 64;
    std::vector<float> offsets(block / 4, 0.0f), inL(block), inR(block);
    double sumIn = 0, sumOut = 0;
    const float pos = PositionOf(cutoffHz);
    for (int b = 0; b < blocks; ++b)
    {
        // The phase runs on across blocks through b * block + n; restarting it per block would add
        // clicks to the measurement.
        for (int n = 0; n < block; ++n)
            inL[n] = inR[n] = static_cast<float>(std::sin(2 * kPi * sineHz * (b * block + n) / kRate));
        SRun r = RunKernel<T>(!std::is_same_v<T, float>, inL, inR, offsets, sections, pos, pos, state);
        // The first 100 blocks, 6400 frames, let the filter settle and are left out of both sums.
        if (b >= blocks / 2)
            for (int n = 0; n < block; ++n)
            {
                sumIn += inL[n] * inL[n];
                sumOut += r.outL[n] * r.outL[n];
            }
    }
    return std::sqrt(sumOut / sumIn);
}
} // namespace

TEST(ButterworthKernels, MatchSlowReferenceForEverySectionCountAndMode)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int sections = 1; sections <= 4; ++sections)
        for (int glide = 0; glide < 2; ++glide)
            for (int high = 0; high < 2; ++high)
            {
                const unsigned count = 64;
                std::vector<float> inL(count), inR(count), offsets(count / 4);
                for (auto& v : inL) v = dist(rng);
                for (auto& v : inR) v = dist(rng);
                for (auto& v : offsets) v = dist(rng) * 1e-9f;
                // The non-gliding case still uses two different positions, about 0.0005 apart, to
                // exercise the threshold below which a change counts as no glide.
                const float start = 3000.0f, end = glide ? 6500.0f : 3000.0005f;
                std::vector<float> refL(count), refR(count);
                if (high)
                {
                    // Kernel and reference get separate states that survive the three blocks, so a
                    // wrong state written back by the kernel shows up in the next block.
                    double s[6][4] = {}, r[6][4] = {};
                    for (int blk = 0; blk < 3; ++blk)
                    {
                        SRun k = RunKernel<double>(true, inL, inR, offsets, sections, start, end, s);
                        Reference<double>(true, inL, inR, refL, refR, offsets, sections, start, end, r);
                        for (unsigned n = 0; n < count; ++n)
                        {
                            // The tolerance is absolute up to magnitude 1 and relative above it,
                            // since high Q values can push outputs past 1.
                            ASSERT_NEAR(k.outL[n], refL[n], 5e-5f * std::max(1.0f, std::fabs(refL[n]))) << sections << glide << n;
                            ASSERT_NEAR(k.outR[n], refR[n], 5e-5f * std::max(1.0f, std::fabs(refR[n])));
                        }
                    }
                }
                else
                {
                    float s[6][4] = {}, r[6][4] = {};
                    for (int blk = 0; blk < 3; ++blk)
                    {
                        SRun k = RunKernel<float>(false, inL, inR, offsets, sections, start, end, s);
                        Reference<float>(false, inL, inR, refL, refR, offsets, sections, start, end, r);
                        for (unsigned n = 0; n < count; ++n)
                        {
                            ASSERT_NEAR(k.outL[n], refL[n], 5e-5f * std::max(1.0f, std::fabs(refL[n]))) << sections << glide << n;
                            ASSERT_NEAR(k.outR[n], refR[n], 5e-5f * std::max(1.0f, std::fabs(refR[n])));
                        }
                    }
                }
            }
}

TEST(ButterworthKernels, MinusThreeDecibelsAtTheCorner)
{
    for (int sections = 1; sections <= 4; ++sections)
    {
        const double cutoff = 1000.0;
        // At the corner the gain is the product of the Q values, 0.707 or -3.01 dB, whatever the
        // number of sections.
        EXPECT_NEAR(20 * std::log10(SineGain<float>(sections, cutoff, cutoff)), -3.01, 0.1) << sections;
        EXPECT_NEAR(20 * std::log10(SineGain<double>(sections, cutoff, cutoff)), -3.01, 0.1) << sections;
        EXPECT_NEAR(SineGain<float>(sections, cutoff, 100.0), 1.0, 0.01);
        EXPECT_NEAR(SineGain<double>(sections, cutoff, 8000.0), 1.0, 0.01);
        // Stop band falls by 12 dB per octave and section.
        EXPECT_LT(20 * std::log10(SineGain<float>(sections, cutoff, 4000.0)), -22.0 * sections);
        EXPECT_LT(20 * std::log10(SineGain<double>(sections, cutoff, 250.0)), -22.0 * sections);
    }
}

TEST(ButterworthKernels, ShortCountsAndBadSectionCountsTouchNothing)
{
    std::vector<float> in(8, 1.0f), offsets(2, 0.0f);
    for (int sections : {0, 5, -1})
    {
        float s[6][4] = {};
        SRun r = RunKernel<float>(false, in, in, offsets, sections, 100.0f, 100.0f, s);
        EXPECT_EQ(r.outL[0], -7.0f);
        EXPECT_EQ(s[0][0], 0.0f);
    }
    float s[6][4] = {};
    // A nonzero state proves that a block of three frames, less than one group, leaves the history
    // alone too.
    s[0][0] = 0.25f;
    std::vector<float> three(3, 1.0f);
    SRun r = RunKernel<float>(false, three, three, offsets, 1, 100.0f, 100.0f, s);
    EXPECT_EQ(r.outL[0], -7.0f);
    EXPECT_EQ(s[0][0], 0.25f);

    // Six frames hold one whole group: frames 0 to 3 are written, frames 4 and 5 keep the marker.
    std::vector<float> six(6, 1.0f);
    double d[6][4] = {};
    SRun r6 = RunKernel<double>(true, six, six, offsets, 2, 100.0f, 100.0f, d);
    EXPECT_NE(r6.outL[3], -7.0f);
    EXPECT_EQ(r6.outL[4], -7.0f);
    EXPECT_EQ(r6.outR[5], -7.0f);
}

TEST(ButterworthKernels, ImpulseIsDelayedOneFramePerSection)
{
    for (int sections : {1, 4})
    {
        std::vector<float> in(16, 0.0f), offsets(4, 0.0f);
        in[0] = 1.0f;
        float s[6][4] = {};
        SRun r = RunKernel<float>(false, in, in, offsets, sections, 5000.0f, 5000.0f, s);
        for (int n = 0; n < sections; ++n)
            EXPECT_EQ(r.outL[n], 0.0f) << n;
        EXPECT_NE(r.outL[sections], 0.0f);
        if (sections == 1)
        {
            // One frame after the impulse the newest stored value is 1 and the older ones are 0,
            // so the output is just the coefficient b0 = Q * K * K / D.
            const float K = LookupCutoffTangent(TanTable().data(), 5000.0f);
            EXPECT_NEAR(r.outL[1], 0.707f * K * K / (0.707f * (K * K + 1) + K), 1e-7f);
        }
    }
}

TEST(ButterworthKernels, SilenceStaysExactlyZeroAndPositionsClamp)
{
    std::vector<float> in(16, 0.0f), offsets(4, 0.0f);
    double s[6][4] = {};
    SRun r = RunKernel<double>(true, in, in, offsets, 4, 100.0f, 7000.0f, s);
    for (float v : r.outL)
        EXPECT_EQ(v, 0.0f);
    const float* t = TanTable().data();
    EXPECT_EQ(LookupCutoffTangent(t, -50.0f), t[0]);
    // Clamping stops at 8190, with a fraction of zero, so the result is that entry itself.
    EXPECT_EQ(LookupCutoffTangent(t, 9000.0f), t[8190]);
    EXPECT_NEAR(LookupCutoffTangent(t, 100.5f), 0.5f * (t[100] + t[101]), 1e-7f);
}
