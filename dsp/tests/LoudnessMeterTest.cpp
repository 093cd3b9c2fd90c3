/*
 * Checks a stereo loudness and peak meter: Init takes the rate, the block length and two times in
 * milliseconds, Process is then called once per block, and the getters are read last. The readings
 * compared are linear, not decibels. The signal tests share a helper that feeds the same sine to
 * both channels and returns the final loudness.
 */
#include "dsp/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

TEST(LoudnessMeter, KWeightingMatchesPublished48kCoefficients)
{
    auto m = std::make_unique<CLoudnessMeter>();
    m->Init(48000, 64, 300, 100);
    float shelf[5], hp[5];
    m->GetCoefficients(shelf, hp);
    const double wantShelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                 0.73248077421585};
    const double wantHp[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR(shelf[i], wantShelf[i], 2e-6) << i;
        EXPECT_NEAR(hp[i], wantHp[i], 2e-6) << i;
    }
}

TEST(LoudnessMeter, WindowSizes)
{
    auto m = std::make_unique<CLoudnessMeter>();
    m->Init(44100, 64, 300, 100);
    // Both times are cut to whole blocks: 44100 * 0.3 / 64 = 206.7 gives 206, and 44100 * 0.1 / 64
    // = 68.9 gives 68.
    EXPECT_EQ(m->GetWindowBlocks(), 206);
    EXPECT_EQ(m->GetBlocksPerStep(), 68);
}

namespace
{
float MeasureSine(int rate, int block, float freq, int seconds, float* peak)
{
    auto m = std::make_unique<CLoudnessMeter>();
    m->Init(rate, block, 300, 100);
    std::vector<float> l(block), r(block);
    // Runs on across blocks, so the sine has no phase jump at block edges.
    long n = 0;
    const long total = static_cast<long>(rate) * seconds / block;
    for (long b = 0; b < total; ++b)
    {
        for (int i = 0; i < block; ++i, ++n)
        {
            l[i] = static_cast<float>(std::sin(2 * M_PI * freq * n / rate));
            r[i] = l[i];
        }
        m->Process(l.data(), r.data());
    }
    if (peak)
        *peak = m->GetPeak();
    return m->GetLoudness();
}
}

TEST(LoudnessMeter, FullScaleSine)
{
    float peak;
    const float loud = MeasureSine(44100, 64, 1000.0f, 2, &peak);
    // Two full-scale sines have mean squares 0.5 + 0.5 = 1, so 1.084 is the filters' gain of about
    // 0.7 dB at 1 kHz.
    EXPECT_NEAR(loud / 1.4142f, 0.766f, 0.005f);
    EXPECT_NEAR(loud, 1.084f, 0.006f);
    EXPECT_NEAR(peak, 1.0f, 1e-4f);
    // +4.05 dB at 10 kHz
    const float high = MeasureSine(44100, 64, 10000.0f, 1, nullptr);
    EXPECT_NEAR(20 * std::log10(high), 4.05, 0.1);
}

TEST(LoudnessMeter, PeakIsImmediate)
{
    auto m = std::make_unique<CLoudnessMeter>();
    m->Init(44100, 32, 300, 100);
    std::vector<float> l(32, 0.0f), r(32, 0.0f);
    r[5] = -1.0f;
    m->Process(l.data(), r.data());
    // One 32-frame block is far shorter than the 300 ms window, and the negative sample in one
    // channel counts by its magnitude.
    EXPECT_EQ(m->GetPeak(), 1.0f);
}

TEST(LoudnessMeter, LongWindowsStayWithinTheRing)
{
    // 192 kHz in blocks of 32: 1800 blocks per window, more than the ring's 1024 slots.
    float peak;
    const float loud = MeasureSine(192000, 32, 1000.0f, 1, &peak);
    EXPECT_NEAR(loud, 1.084f, 0.01f);
    // blocks larger than the work buffers
    const float big = MeasureSine(48000, 4096, 1000.0f, 2, nullptr);
    EXPECT_NEAR(big, 1.084f, 0.01f);
}
