// The initial preset rendered offline through a synth instance: the instance builds its own
// tree from the installed metadata, and its layer's voices play "ob1" into "fs1" into the
// insert rack with "ae1" on the level and "ae2" on the cutoff. A4 is held for one second at
// 48 kHz and released; the output is checked for pitch, aliasing, envelope and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/Fft.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/SynthModuleCollection.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/tests/RenderA4.h"

namespace
{
constexpr int kRate = 48000;
constexpr int kHost = 256;
constexpr int kSubBlock = 32;
constexpr int kFftSize = 32768;
constexpr double kA4 = 440.0;
// The band tables' cutoff, 0.85 of the Nyquist frequency; above it the tables only roll off.
constexpr double kBandLimit = 0.85 * kRate / 2;

// Spectrum measures of one stretch of output under a 4-term Blackman-Harris window, whose side
// lobes (-92 dB) stay below what is measured.
struct SSpectrum
{
    double peakFrequency = 0.0; // of the strongest bin, refined between its neighbours
    double fundamental = 0.0;   // energy around the expected fundamental
    double aboveBandLimit = 0.0;
    // Energy away from every harmonic of the expected fundamental (aliases land there, as the
    // sample rate is no multiple of it), below the band limit and below 10 kHz.
    double inharmonic = 0.0;
    double inharmonicLow = 0.0;
};

SSpectrum Analyse(const float* x, double expected)
{
    CFFT fft(kFftSize, 0);
    std::vector<float> windowed(kFftSize), spectrum(2 * kFftSize);
    for (int i = 0; i < kFftSize; ++i)
    {
        const double t = 2.0 * M_PI * i / kFftSize;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        windowed[size_t(i)] = static_cast<float>(w * x[i]);
    }
    fft.Forward(windowed.data(), spectrum.data());
    std::vector<double> power(kFftSize / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = double(spectrum[2 * k]) * spectrum[2 * k] + double(spectrum[2 * k + 1]) * spectrum[2 * k + 1];
    const double binWidth = double(kRate) / kFftSize;
    SSpectrum s;
    size_t peak = 1;
    for (size_t k = 1; k < power.size(); ++k)
        if (power[k] > power[peak])
            peak = k;
    const double a = std::log(power[peak - 1] + 1e-30), b = std::log(power[peak] + 1e-30),
                 c = std::log(power[peak + 1] + 1e-30);
    const double denominator = a - 2.0 * b + c;
    s.peakFrequency = (double(peak) + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0)) * binWidth;
    // The window's main lobe is eight bins wide; a few more catch the skirt of a strong partial.
    constexpr double kHalfWidth = 8.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        const double f = double(k) * binWidth;
        const double harmonic = std::round(f / expected);
        const bool nearHarmonic = harmonic >= 1.0 && std::fabs(f - harmonic * expected) <= kHalfWidth * binWidth;
        if (std::fabs(f - expected) <= kHalfWidth * binWidth)
            s.fundamental += power[k];
        if (f > kBandLimit)
            s.aboveBandLimit += power[k];
        if (!nearHarmonic && f > 20.0 && f <= kBandLimit)
            s.inharmonic += power[k];
        if (!nearHarmonic && f > 20.0 && f <= 10000.0)
            s.inharmonicLow += power[k];
    }
    return s;
}

double Decibels(double ratio) { return 10.0 * std::log10(ratio + 1e-30); }

// Two periods of A4, so that the level follows the envelope and not the waveform.
constexpr size_t kLevelWindow = 218;

// Level at the end of each sub-block: the root-mean-square of the last two periods.
std::vector<double> SubBlockLevels(const std::vector<float>& x)
{
    std::vector<double> levels;
    for (size_t end = kSubBlock; end <= x.size(); end += kSubBlock)
    {
        const size_t from = end > kLevelWindow ? end - kLevelWindow : 0;
        double sum = 0.0;
        for (size_t j = from; j < end; ++j)
            sum += double(x[j]) * x[j];
        levels.push_back(std::sqrt(sum / kLevelWindow));
    }
    return levels;
}

float Peak(const std::vector<float>& x, size_t from, size_t to)
{
    float peak = 0.0f;
    for (size_t i = from; i < to && i < x.size(); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

class InitialPresetRenderTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        // A running engine: its library lists the factory shapes and waveform files, and the
        // instance's tree resolves the oscillator's waveform from it.
        enginetest::EngineFixture::SetUp();
        ASSERT_NE(nullptr, StartEngine(kRate));
        ASSERT_NE(nullptr, GetWaveTableManager());
        BuildStaticTables();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, synth->GetRoot());
        CLayerChunkInstance* layer = synth->GetRoot()->GetLayerNode(0);
        ASSERT_NE(nullptr, layer);
        CSynthModule* osc = layer->GetModules()->FindModule("ob1");
        ASSERT_TRUE(osc && layer->GetModules()->FindModule("fs1"));
        auto* oscNode = dynamic_cast<CBasicOscillatorChunkInstance*>(osc->GetNode());
        ASSERT_NE(nullptr, oscNode);
        waveform = static_cast<CWaveformParameter*>(oscNode->GetParameter(CBasicOscillatorChunkInstance::kWaveform));
        ampNode = dynamic_cast<CADSREnvelopeChunkInstance*>(layer->GetSources()->FindChild("ae1"));
        ASSERT_NE(nullptr, ampNode);
        synth->SetBlockSize(kHost, kSubBlock);
        synth->StartPlayback(false, false, false);
    }
    void TearDown() override
    {
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }

    // Holds A4 for one second, releases it and renders two more seconds; returns the left channel
    // and checks both channels for NaN, infinities and denormals.
    std::vector<float> Play()
    {
        // The note-off lands exactly one second in.
        constexpr int second = kRate / kHost;
        std::vector<float> left = rendertest::RenderA4(
            *synth, kHost, 3 * second, kRate,
            [&](int b, const std::vector<float>& l, const std::vector<float>& r) {
                for (int i = 0; i < kHost; ++i)
                {
                    EXPECT_TRUE(std::isfinite(l[size_t(i)]) && std::isfinite(r[size_t(i)])) << "frame " << b * kHost + i;
                    EXPECT_NE(FP_SUBNORMAL, std::fpclassify(l[size_t(i)])) << "frame " << b * kHost + i;
                    EXPECT_NE(FP_SUBNORMAL, std::fpclassify(r[size_t(i)])) << "frame " << b * kHost + i;
                }
                if (b == second - 1)
                    activeAtNoteOff = synth->GetLayer(0)->GetActiveSlotCount();
            });
        activeAtEnd = synth->GetLayer(0)->GetActiveSlotCount();
        return left;
    }

    // Stage lengths in sub-blocks as the voices' amplitude envelope runs them.
    int StageLength(int stage)
    {
        CADSREnvelopeGenerator envelope(ampNode, kRate, nullptr, synth.get(), nullptr, nullptr);
        envelope.NoteOn(69, 100);
        return envelope.GetStageLength(stage);
    }

    CWaveformParameter* waveform = nullptr;
    std::unique_ptr<CMidiSynthPlugin> synth;
    CADSREnvelopeChunkInstance* ampNode = nullptr;
    int activeAtNoteOff = -1;
    int activeAtEnd = -1;
};

// The measures tell a band-limited tone from an aliased one: a naive sawtooth at A4 folds its
// upper partials back between the harmonics, a sine does not.
TEST(InitialPresetSpectrum, MeasuresSeparateAliasedFromCleanTones)
{
    std::vector<float> naive(kFftSize), sine(kFftSize);
    double phase = 0.0;
    for (int i = 0; i < kFftSize; ++i)
    {
        naive[size_t(i)] = static_cast<float>(1.0 - 2.0 * phase);
        sine[size_t(i)] = static_cast<float>(std::sin(2.0 * M_PI * phase));
        phase += kA4 / kRate;
        phase -= std::floor(phase);
    }
    const SSpectrum aliased = Analyse(naive.data(), kA4);
    const SSpectrum clean = Analyse(sine.data(), kA4);
    EXPECT_NEAR(kA4, aliased.peakFrequency, 0.5);
    EXPECT_NEAR(kA4, clean.peakFrequency, 0.5);
    EXPECT_GT(Decibels(aliased.aboveBandLimit / aliased.fundamental), -30.0);
    EXPECT_GT(Decibels(aliased.inharmonic / aliased.fundamental), -30.0);
    EXPECT_GT(Decibels(aliased.inharmonicLow / aliased.fundamental), -40.0);
    EXPECT_LT(Decibels(clean.aboveBandLimit / clean.fundamental), -90.0);
    EXPECT_LT(Decibels(clean.inharmonic / clean.fundamental), -90.0);
}

TEST_F(InitialPresetRenderTest, PlaysA4WithoutAliasingShapedByTheEnvelopeAndEndsInSilence)
{
    // The initial preset's waveform is the library's own first shape, loaded and referenced.
    ASSERT_NE(nullptr, waveform->GetResource());
    EXPECT_EQ(GetWaveTableManager()->GetSingleCycleWaveform(0), waveform->GetResource());
    EXPECT_STREQ("Sine", waveform->GetResource()->GetName());
    EXPECT_GT(waveform->GetResource()->GetReferenceCount(), 0);
    const std::vector<float> left = Play();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(size_t(3 * (kRate / kHost) * kHost), left.size());
    const size_t noteOff = size_t(kRate);

    // Pitch and spectrum over the held part, once the attack and the cutoff envelope's decay have
    // settled. The band tables roll off above their cutoff rather than stop, so some energy of
    // the partials just above it remains and folds back, far below the tone.
    const SSpectrum s = Analyse(left.data() + (noteOff - kFftSize), kA4);
    EXPECT_NEAR(kA4, s.peakFrequency, 0.5);
    EXPECT_LT(Decibels(s.aboveBandLimit / s.fundamental), -40.0);
    EXPECT_LT(Decibels(s.inharmonic / s.fundamental), -45.0);
    EXPECT_LT(Decibels(s.inharmonicLow / s.fundamental), -55.0);

    // The envelope, against the stage lengths of the amplitude envelope "ae1".
    const int attack = StageLength(0);
    const int release = StageLength(2);
    ASSERT_GE(attack, 3);
    ASSERT_GE(release, 8);
    const std::vector<double> levels = SubBlockLevels(left);
    const size_t offBlock = noteOff / kSubBlock;
    const size_t lag = (kLevelWindow + kSubBlock - 1) / kSubBlock; // sub-blocks the level trails by
    const double held = levels[offBlock - 1];
    ASSERT_GT(held, 0.05);
    // Attack: the voice rises from silence over the attack stage, not at once and not later.
    const size_t attackFrames = size_t(attack) * kSubBlock;
    const float afterAttack = Peak(left, attackFrames, attackFrames + 2 * 109);
    EXPECT_LT(Peak(left, 0, 16), 0.25f * afterAttack) << "starts from silence";
    EXPECT_LT(Peak(left, 0, attackFrames / 3), 0.8f * afterAttack) << "rises over " << attack << " sub-blocks";
    EXPECT_GT(levels[size_t(attack) + lag], 0.5 * held) << "at full level once the attack stage is over";
    EXPECT_EQ(1, activeAtNoteOff);
    // Release: still sounding at half the release stage, falling all the way, down by more than
    // 50 dB once the stage (and the level's lag) is over and by more than 60 dB soon after.
    EXPECT_GT(levels[offBlock + size_t(release) / 2], 0.01 * held);
    for (size_t b = offBlock + 8; b <= offBlock + size_t(release) + lag; b += 8)
        EXPECT_LE(levels[b], levels[b - 8] * 1.1) << "the release falls, sub-block " << b - offBlock;
    const size_t released = offBlock + size_t(release) + lag + 2;
    EXPECT_LT(levels[released], held * 3e-3) << "release of " << release << " sub-blocks";
    EXPECT_LT(levels[released + 16], held * 1e-3) << "release of " << release << " sub-blocks";
    // Silence once the voice has ended.
    EXPECT_EQ(0, activeAtEnd);
    EXPECT_LT(Peak(left, noteOff + size_t(kRate) / 2, left.size()), 1e-6f);
}
} // namespace
