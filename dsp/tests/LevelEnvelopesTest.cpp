#include "dsp/LevelEnvelopes.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// A silent mono recording at 44100 Hz with zeroed guard frames past its end, as the sample
// resource holds one.
class CTestSample
{
public:
    explicit CTestSample(int32_t frames) : m_frames(frames), m_samples(static_cast<size_t>(frames) + 64, 0.0f) {}
    float* GetSamples() { return m_samples.data(); }
    int32_t GetFrameCount() const { return m_frames; }
    int32_t ComputeLevelEnvelope(int32_t startFrame, int32_t endFrame, float* envelope, int32_t& peakStep,
                                 float& peakLevel, int32_t stepMs, int32_t attackMs, int32_t releaseMs,
                                 int32_t holdMs, int32_t envelopeCapacity = kLevelEnvelopeSteps) const
    {
        return ComputeFramesLevelEnvelope(m_samples.data(), m_frames, 1, 44100, startFrame, endFrame, envelope,
                                          envelopeCapacity, peakStep, peakLevel, stepMs, attackMs, releaseMs, holdMs);
    }
    SSliceSource Source() const
    {
        SSliceSource source;
        source.frames = m_samples.data();
        source.frameCount = m_frames;
        source.cueMarkers = markers.data();
        source.cueMarkerCount = static_cast<int32_t>(markers.size());
        return source;
    }
    std::vector<int32_t> markers;

private:
    int32_t m_frames;
    std::vector<float> m_samples;
};

// Silence, then a tone burst (below the envelope's low-pass) from frame onset to frame offset.
void FillBurst(CTestSample& sample, int onset, int offset, double level, double hz = 100.0)
{
    float* s = sample.GetSamples();
    for (int i = onset; i < offset && i < sample.GetFrameCount(); ++i)
        s[i] = static_cast<float>(level * std::sin(2 * kPi * hz * (i - onset) / 44100.0));
}
} // namespace

TEST(LevelEnvelopes, EnvelopeFindsThePeakOfABurst)
{
    CTestSample sample(44100);
    FillBurst(sample, 10000, 20000, 0.8);
    std::vector<float> env(kLevelEnvelopeSteps, -1.0f);
    int32_t peakStep = 0;
    float peakLevel = 0.0f;
    const int32_t n = sample.ComputeLevelEnvelope(0, 44100, env.data(), peakStep, peakLevel, 1, 2, 100, 1000);
    EXPECT_EQ(n, 44);
    EXPECT_GE(peakStep, 10000 / 44);
    EXPECT_LT(peakStep, 20000 / 44 + 5);
    EXPECT_GT(peakLevel, 0.5f);
    EXPECT_LT(peakLevel, 0.9f);
    EXPECT_LT(env[100], 0.01f);                 // before the burst
    EXPECT_GT(env[15000 / 44], 0.5f);           // inside it
    EXPECT_LT(env[40000 / 44], env[21000 / 44]); // releasing after it
    EXPECT_EQ(env[44100 / 44], -1.0f);          // nothing past the last step
}

TEST(LevelEnvelopes, HoldFreezesThePeakStepUnlessZero)
{
    // A first burst, then a louder one 500 ms later.
    const int frames = 44100;
    auto run = [&](int holdMs) {
        CTestSample sample(frames);
        FillBurst(sample, 2000, 6000, 0.4);
        FillBurst(sample, 30000, 34000, 0.9);
        std::vector<float> env(kLevelEnvelopeSteps);
        int32_t peakStep = 0;
        float peakLevel = 0.0f;
        sample.ComputeLevelEnvelope(0, frames, env.data(), peakStep, peakLevel, 1, 2, 100, holdMs);
        return std::make_pair(peakStep, peakLevel);
    };
    const auto held = run(100);
    EXPECT_LT(held.first, 6000 / 44 + 5);   // frozen at the first burst
    EXPECT_GT(held.second, 0.6f);           // but the level follows the louder one
    const auto open = run(0);
    EXPECT_GT(open.first, 30000 / 44);      // never frozen
    // Leading silence longer than the hold does not freeze the step before any peak.
    CTestSample late(frames);
    FillBurst(late, 40000, 43000, 0.5);
    std::vector<float> env(kLevelEnvelopeSteps);
    int32_t peakStep = 0;
    float peakLevel = 0.0f;
    late.ComputeLevelEnvelope(0, frames, env.data(), peakStep, peakLevel, 1, 2, 100, 100);
    EXPECT_GE(peakStep, 40000 / 44);
}

TEST(LevelEnvelopes, LongSamplesStayWithinTheBuffer)
{
    const int frames = 44100 * 4;
    CTestSample sample(frames);
    FillBurst(sample, 44100 * 3, 44100 * 3 + 8000, 0.8, 30.0);
    // A buffer of 1000 steps for a range of 4000 one-millisecond steps.
    std::vector<float> env(1000 + 16, -2.0f);
    int32_t peakStep = 0;
    float peakLevel = 0.0f;
    const int32_t n = sample.ComputeLevelEnvelope(0, frames, env.data(), peakStep, peakLevel, 1, 2, 100, 1000, 1000);
    EXPECT_GE(n * 1000, frames);
    EXPECT_EQ(env[1000], -2.0f);
    EXPECT_GE(peakStep * n, 44100 * 3 - n); // inside the burst near the end of the range
    EXPECT_LE(peakStep * n, 44100 * 3 + 8000 + n);
    EXPECT_GT(peakLevel, 0.5f);
}

TEST(LevelEnvelopes, StereoTakesBothChannels)
{
    std::vector<float> frames(2 * 8820, 0.0f);
    for (int i = 2000; i < 6000; ++i)
        frames[2 * i + 1] = static_cast<float>(0.7 * std::sin(2 * kPi * 500.0 * i / 44100.0));
    std::vector<float> env(200);
    int32_t peakStep = 0;
    float peakLevel = 0.0f;
    ComputeFramesLevelEnvelope(frames.data(), 8820, 2, 44100, 0, 8820, env.data(), 200, peakStep, peakLevel, 1, 2,
                               100, 1000);
    EXPECT_GT(peakLevel, 0.4f);
}

TEST(LevelEnvelopes, SlicesFromMarkersAndEqualLengths)
{
    CTestSample sample(44100);
    std::vector<int32_t> slices;
    DetectSlicePoints(sample.Source(), 0, 44100, 0, 2, 120.0f, 0.0f, slices);
    EXPECT_TRUE(slices.empty());
    DetectSlicePoints(sample.Source(), 100, 44100, 2, 2, 120.0f, 50000.0f, slices);
    EXPECT_TRUE(slices.empty());
    // A sine of period 100: equal slices of 1000.5 frames snap to the rising crossings.
    float* s = sample.GetSamples();
    for (int i = 0; i < 44100; ++i)
        s[i] = static_cast<float>(std::sin(2 * kPi * (i + 0.5) / 100.0));
    DetectSlicePoints(sample.Source(), 0, 10000, 2, 2, 120.0f, 1000.5f, slices);
    ASSERT_EQ(slices.size(), 9u);
    for (size_t k = 0; k < slices.size(); ++k)
    {
        EXPECT_EQ((slices[k] + 1) % 100, 0);
        EXPECT_NEAR(slices[k], (k + 1) * 1000.5, 50.0);
    }
    // Cue markers are relative to the start frame and kept in their order.
    sample.markers = {700, 20};
    std::vector<int32_t> marked;
    DetectSlicePoints(sample.Source(), 100, 44100, 0, 2, 120.0f, 0.0f, marked);
    EXPECT_EQ(marked, (std::vector<int32_t>{800, 120}));
}

TEST(LevelEnvelopes, TransientsAreFoundAtOnsets)
{
    CTestSample sample(44100 * 2);
    const int onsets[] = {5000, 30000, 52000, 70000};
    for (int onset : onsets)
    {
        float* s = sample.GetSamples();
        for (int i = onset; i < onset + 8000; ++i)
            s[i] = static_cast<float>(0.8 * std::exp(-(i - onset) / 2000.0) *
                                      std::sin(2 * kPi * 300.0 * (i - onset) / 44100.0));
    }
    std::vector<int32_t> slices;
    DetectSlicePoints(sample.Source(), 0, 44100 * 2, 1, 2, 120.0f, 0.0f, slices);
    ASSERT_EQ(slices.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(slices[k], onsets[k], 400) << k;
    // Silence has no transients.
    CTestSample silent(44100);
    std::vector<int32_t> none;
    DetectSlicePoints(silent.Source(), 0, 44100, 1, 4, 120.0f, 0.0f, none);
    EXPECT_TRUE(none.empty());
}

TEST(LevelEnvelopes, Flatness)
{
    const float values[] = {1.0f, 1.01f, 1.0f, 1.0f, 0.99f, 2.0f, 1.0f};
    EXPECT_TRUE(IsFlatAround(values, 7, 2, 2, 0, 0.02f));
    EXPECT_FALSE(IsFlatAround(values, 7, 3, 3, 1, 0.02f));
    EXPECT_TRUE(IsFlatAround(values, 7, 0, 3, 0, 0.02f)); // backward from 0: no positions
    EXPECT_TRUE(IsFlatAround(values, 7, 3, 0, 1, 0.02f)); // window 0
    const float zero[] = {0.0f, 0.0f};
    EXPECT_FALSE(IsFlatAround(zero, 2, 0, 1, 1, 0.02f));
    // Every value within tolerance but all on one side: the mean test fails.
    const float drift[] = {1.0f, 1.018f, 1.018f, 1.018f, 1.018f};
    EXPECT_FALSE(IsFlatAround(drift, 5, 0, 4, 1, 0.02f));
}

TEST(LevelEnvelopes, RmsAndDecibelNormalisation)
{
    const float s[] = {1.0f, 9.0f, -1.0f, 9.0f, 1.0f, 9.0f, -1.0f, 9.0f};
    EXPECT_FLOAT_EQ(ComputeRmsStrided(s, 4, 2), 1.0f);
    EXPECT_EQ(ComputeRmsStrided(s, 0, 2), 0.0f);
    std::vector<float> a = {-10, -20, -30, -40, -5, -6}, b = {-3, -50, -60, -70, -80, -90};
    float* arrays[] = {a.data(), b.data()};
    NormaliseDecibelArrays(arrays, 2, 6, 0.0f);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_EQ(a[0], -7.0f);
    EXPECT_EQ(a[4], -5.0f); // the remainder after whole groups of four is left
    std::vector<float> quiet = {-200, -300, -400, -500};
    float* q[] = {quiet.data()};
    NormaliseDecibelArrays(q, 1, 4, 0.0f);
    EXPECT_EQ(quiet[0], -80.0f); // the largest counts as at least -120
}
