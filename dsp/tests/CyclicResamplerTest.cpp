/*
 * Tests the cyclic resampler on synthetic cycles of known harmonics, and its kernel cache. Cycle
 * builds the inputs, and HarmonicLevel measures what survived in the output through an FFT. The
 * cache tests compare pointers rather than contents, so they demand that a kernel stays where it
 * is once handed out.
 */
#include "dsp/CyclicResampler.h"
#include "dsp/Fft.h"
#include <gtest/gtest.h>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

std::vector<float> Cycle(int length, std::initializer_list<std::pair<int, double>> partials)
{
    // Sixteen spare elements follow the cycle; length counts the cycle alone.
    std::vector<float> c(length + 16, 0.0f);
    for (int i = 0; i < length; ++i)
        for (auto [h, a] : partials)
            c[i] += static_cast<float>(a * std::sin(2 * kPi * h * i / length));
    return c;
}

double HarmonicLevel(const std::vector<float>& x, int n, int h)
{
    CFFT fft(n, 0);
    std::vector<float> s(2 * n);
    fft.Forward(x.data(), s.data());
    // A real sine splits its amplitude between bins h and n - h, hence the factor 2. The result is
    // the amplitude itself only if the forward transform divides by n.
    return 2.0 * std::hypot(s[2 * h], s[2 * h + 1]);
}
} // namespace

TEST(CyclicResampler, SameLengthCopiesWithStride)
{
    CCyclicResampler r(32);
    auto c = Cycle(100, {{1, 1.0}, {7, 0.3}});
    std::vector<float> out(200, -5.0f);
    r.Resample(c.data(), out.data(), 100, 100, 2);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(out[2 * i], c[i]);
        EXPECT_EQ(out[2 * i + 1], -5.0f);
    }
}

TEST(CyclicResampler, SineKeepsFrequencyLevelAndPhase)
{
    for (int taps : {8, 16, 32})
    {
        CCyclicResampler r(taps);
        auto c = Cycle(4096, {{1, 1.0}});
        std::vector<float> out(2048);
        r.Resample(c.data(), out.data(), 4096, 2048, 1);
        // The resampler reads 0.004 source samples late. In output samples that is 0.004 * 2048 /
        // 4096 here and 0.004 * 2048 / 300, about 0.027, for the longer result below.
        for (int i = 0; i < 2048; ++i)
            ASSERT_NEAR(out[i], std::sin(2 * kPi * (i + 0.004 / 2) / 2048), 2e-3) << taps << " " << i;
        // Lengthening, with a length that does not divide: the wrap is seamless.
        auto d = Cycle(300, {{1, 1.0}});
        std::vector<float> up(2048);
        r.Resample(d.data(), up.data(), 300, 2048, 1);
        for (int i = 0; i < 2048; ++i)
            ASSERT_NEAR(up[i], std::sin(2 * kPi * (i + 0.004 * 2048 / 300) / 2048), 3e-3) << taps << " " << i;
    }
}

TEST(CyclicResampler, ShorteningRemovesHarmonicsThatNoLongerFit)
{
    CCyclicResampler r(32);
    auto c = Cycle(2048, {{1, 1.0}, {20, 0.5}, {700, 0.5}});
    // 512 samples can hold harmonics below 256, so 1 and 20 must survive and 700 must go.
    std::vector<float> out(512);
    r.Resample(c.data(), out.data(), 2048, 512, 1);
    EXPECT_NEAR(HarmonicLevel(out, 512, 1), 1.0, 0.01);
    EXPECT_NEAR(HarmonicLevel(out, 512, 20), 0.5, 0.01);
    // Harmonic 700 is past the kernel's transition band: its alias (700 - 512 = 188) stays far down.
    EXPECT_LT(HarmonicLevel(out, 512, 188), 1e-4);
}

TEST(CyclicResampler, KernelsAreCachedAndNormalised)
{
    CCyclicResampler r(32);
    const float* a = r.GetKernel(0.5f);
    EXPECT_EQ(r.GetKernel(0.5f), a);
    EXPECT_EQ(r.GetKernelCount(), 1);
    double sum = 0;
    // The weights of a row add up to 1, which keeps a constant signal at its level.
    for (int t = 0; t < 32; ++t)
        sum += a[t];
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // Lengthening uses ratio 1, strong shortening the minimum 4/32.
    EXPECT_EQ(r.GetKernel(3.0f), r.GetKernel(1.0f));
    EXPECT_EQ(r.GetKernel(0.05f), r.GetKernel(0.125f));
    // The three are 0.5, 1 and 0.125; clamped ratios share an entry instead of adding one.
    EXPECT_EQ(r.GetKernelCount(), 3);
    // Ratio 1 is a plain interpolator: row 0 is (nearly) a unit impulse at tap N/2 - 1.
    const float* one = r.GetKernel(1.0f);
    EXPECT_NEAR(one[15], 1.0f, 1e-4f);
    EXPECT_NEAR(one[14], 0.0f, 1e-4f);
}

TEST(CyclicResampler, FullCacheFallsBackToNearestKernel)
{
    CCyclicResampler r(8);
    for (int i = 0; i < 300; ++i)
        r.GetKernel(0.5f + i * 0.001f);
    // 300 ratios are requested, but the cache stops growing after index 255, ratio 0.755. A later
    // request is answered with the closest stored kernel, so 0.7994 gets that one.
    EXPECT_EQ(r.GetKernelCount(), CCyclicResampler::kMaxKernels);
    EXPECT_EQ(r.GetKernel(0.7994f), r.GetKernel(0.5f + 255 * 0.001f));
}

TEST(CyclicResampler, ConcurrentUsersShareOneCache)
{
    CCyclicResampler r(32);
    std::vector<std::thread> threads;
    std::vector<const float*> seen(8 * 40);
    // Each thread writes its own 40 slots, so the vector needs no lock, and it is read after the
    // joins.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i)
                seen[t * 40 + i] = r.GetKernel(0.2f + 0.01f * i);
        });
    for (auto& t : threads)
        t.join();
    // Exactly 40 means that no ratio was built twice, even when several threads asked for it at
    // once.
    EXPECT_EQ(r.GetKernelCount(), 40);
    for (int t = 1; t < 8; ++t)
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(seen[t * 40 + i], seen[i]);
}

TEST(CyclicResampler, TinyCyclesStayInsideTheirBuffer)
{
    CCyclicResampler r(32);
    auto c = Cycle(8, {{1, 1.0}});
    std::vector<float> out(64);
    // With 32 taps on 8 samples the kernel spans the cycle four times, so indices must wrap
    // repeatedly.
    r.Resample(c.data(), out.data(), 8, 64, 1);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(out[i], std::sin(2 * kPi * i / 64.0), 0.05) << i;
    std::vector<float> none(4, 3.0f);
    // A source length of zero writes nothing.
    r.Resample(c.data(), none.data(), 0, 4, 1);
    EXPECT_EQ(none[0], 3.0f);
}
