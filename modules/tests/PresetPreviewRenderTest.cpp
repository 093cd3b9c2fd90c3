// The preset tools on the initial preset at 48 kHz, rendered by an instance of their own: the
// raw preview file (size, pitch by FFT, peak limit, fade of the last second), the level
// normalisation against an independent loudness measurement, and the preview timing of long
// envelopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/Fft.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TableBuilders.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "waves/WaveTableManager.h"
#include "engine/tests/EngineTestSupport.h"
#include "testsupport/TestFolders.h"

namespace
{
constexpr int kRate = 48000;
constexpr int kHost = 256;
constexpr int kSubBlock = 32;
constexpr int kFftSize = 32768;

void SetUnits(CParameter* p, int units) { p->SetValue(float(units * 128) / float(kParameterFullScale), false, false); }

class PresetToolsTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        ASSERT_NE(nullptr, StartEngine(kRate));
        ASSERT_NE(nullptr, GetWaveTableManager());
        BuildStaticTables();
        // The tools' own instance: kind 0, no host.
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, synth->GetRoot());
        synth->SetBlockSize(kHost, kSubBlock);
        synth->StartPlayback(false, false, false);
        left.assign(kHost, 0.0f);
        right.assign(kHost, 0.0f);
    }
    void TearDown() override
    {
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }
    CParameter* Root(const char* key)
    {
        CParameter* p = synth->GetRoot()->FindParameter(key);
        EXPECT_NE(nullptr, p) << key;
        return p;
    }
    std::vector<float> ReadRaw(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    std::unique_ptr<CMidiSynthPlugin> synth;
    std::vector<float> left, right;
};

double Rms(const std::vector<float>& interleaved, size_t fromFrame, size_t frames)
{
    double sum = 0.0;
    for (size_t i = fromFrame; i < fromFrame + frames; ++i)
        sum += double(interleaved[2 * i]) * interleaved[2 * i];
    return std::sqrt(sum / double(frames));
}
} // namespace

TEST_F(PresetToolsTest, PreviewFileHoldsTheRootNoteWithinItsSizePeakAndFade)
{
    // The initial preset's preview chord: a single C4 held for the two seconds.
    EXPECT_EQ(Root("PNOT")->GetIntValue(), 60);
    EXPECT_EQ(Root("PNTY")->GetIntValue(), 0);
    EXPECT_EQ(Root("PNLN")->GetIntValue(), 2);
    EXPECT_EQ(Root("PTLN")->GetIntValue(), 2);
    const auto folder = testsupport::FreshTestFolder("preview");
    const std::string path = (folder / "temp.raw").string();
    ASSERT_TRUE(synth->GeneratePresetPreview(path.c_str(), left.data(), right.data()));
    // Two seconds, whole host blocks, two 32-bit floats per frame.
    const size_t frames = (2 * kRate + kHost - 1) / kHost * kHost;
    EXPECT_EQ(enginetest::ReadText(path).size(), frames * 8);
    const std::vector<float> x = ReadRaw(path);
    ASSERT_EQ(x.size(), 2 * frames);

    // The fundamental of C4 (A4 = 440 Hz) is the spectrum's peak below its octave.
    CFFT fft(kFftSize, 0);
    std::vector<float> windowed(kFftSize), spectrum(2 * kFftSize);
    for (int i = 0; i < kFftSize; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize);
        windowed[size_t(i)] = float(w * x[2 * (size_t(i) + 4800)]);
    }
    fft.Forward(windowed.data(), spectrum.data());
    auto power = [&](size_t k) { return double(spectrum[2 * k]) * spectrum[2 * k] + double(spectrum[2 * k + 1]) * spectrum[2 * k + 1]; };
    const double binWidth = double(kRate) / kFftSize;
    const double c4 = 440.0 * std::pow(2.0, -9.0 / 12.0);
    size_t peak = 1;
    for (size_t k = size_t(20.0 / binWidth); k < size_t(1.5 * c4 / binWidth); ++k)
        if (power(k) > power(peak))
            peak = k;
    EXPECT_NEAR(double(peak) * binWidth, c4, 2.0 * binWidth);
    double below = 0.0;
    for (size_t k = size_t(20.0 / binWidth); k < size_t(0.8 * c4 / binWidth); ++k)
        below += power(k);
    EXPECT_GT(power(peak), 100.0 * below) << "nothing below the fundamental";

    // Quieter than the limit: left as rendered. The last second fades out linearly: windows of
    // the steady tone keep 1 - k / r of the level before the fade.
    float highest = 0.0f;
    for (float v : x)
        highest = std::max(highest, std::fabs(v));
    EXPECT_GT(highest, 0.01f);
    EXPECT_LE(highest, 0.95f);
    const size_t fadeStart = frames - kRate;
    const size_t window = 1920; // ten periods of C4, nearly
    const double steady = Rms(x, fadeStart - window, window);
    for (size_t k = 0; k + window <= size_t(kRate); k += 4800)
    {
        const double expected = 1.0 - (double(k) + window / 2.0) / kRate;
        EXPECT_NEAR(Rms(x, fadeStart + k, window) / steady, expected, 0.03) << k;
    }
    EXPECT_LT(std::fabs(x[2 * frames - 2]), 2.0f * highest / kRate);
}

TEST_F(PresetToolsTest, LoudPreviewIsScaledToAPeakOf095)
{
    SetUnits(Root("PNTY"), 1);
    SetUnits(Root("PNVE"), 127);
    SetUnits(Root("mgbs"), 12);
    Root("mvlm")->SetValue(1.0f, false, false);
    const auto folder = testsupport::FreshTestFolder("loud");
    const std::string path = (folder / "loud.raw").string();
    ASSERT_TRUE(synth->GeneratePresetPreview(path.c_str(), left.data(), right.data()));
    const std::vector<float> x = ReadRaw(path);
    float highest = 0.0f;
    for (float v : x)
        highest = std::max(highest, std::fabs(v));
    EXPECT_NEAR(highest, 0.95f, 1e-6f);
}

TEST_F(PresetToolsTest, PreviewFileThatCannotBeWrittenIsReported)
{
    const auto folder = testsupport::FreshTestFolder("unwritable");
    EXPECT_FALSE(synth->GeneratePresetPreview((folder / "no" / "such" / "x.raw").c_str(), left.data(), right.data()));
    SetUnits(Root("PTLN"), 0);
    EXPECT_FALSE(synth->GeneratePresetPreview((folder / "empty.raw").c_str(), left.data(), right.data()));
}

// After the normalisation the preview chord, measured by a meter of the test's own, is as loud
// as the target the level step and volume were chosen for.
TEST_F(PresetToolsTest, NormalisedPresetMeetsTheTargetLoudness)
{
    synth->NormalizePresetLevel(left.data(), right.data());
    EXPECT_EQ(synth->GetLevelState(), 2);
    const float measured = synth->GetMeasuredLoudness();
    ASSERT_GT(measured, 0.01f);
    EXPECT_GE(synth->GetMeasuredPeak(), measured / 1.4142f * 0.5f);
    const float target = std::pow(10.0f, -0.6f);
    const int step = CMidiSynthPlugin::ComputeLevelStep(measured, target);
    EXPECT_EQ(Root("mgbs")->GetIntValue(), step);
    const float stepGain = std::pow(10.0f, float(3 * step - 18) / 20.0f);
    const float volume = std::min(target / (measured * stepGain), 1.0f);
    EXPECT_NEAR(Root("mvlm")->GetUnitValue(), volume, 1.0f / kParameterFullScale);
    EXPECT_EQ(Root("NORM")->GetIntValue(), 0);
    EXPECT_EQ(Root("UI.PLAY")->GetValue(), 0);
    ASSERT_LT(volume, 1.0f) << "the initial preset is loud enough to be trimmed";

    // The chord again, as the tool plays it, into a meter of our own.
    CLoudnessMeter meter;
    meter.Init(kRate, kSubBlock, 300, 100);
    synth->SetPreviewRender(true);
    Root("UI.PLAY")->SetValue(1.0f, false, false);
    for (int b = 0; b < 2 * kRate / kHost + 1; ++b)
    {
        ASSERT_TRUE(synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), kHost));
        for (int s = 0; s < kHost; s += kSubBlock)
            meter.Process(left.data() + s, right.data() + s);
    }
    synth->SetPreviewRender(false);
    EXPECT_NEAR(20.0 * std::log10(meter.GetLoudness() / target), 0.0, 0.5);
}

// Envelopes of 6 s attack and 5 s release ask for more than 8 s: the length stays, the tail
// takes what is left.
TEST_F(PresetToolsTest, LongEnvelopesCapThePreviewAtEightSeconds)
{
    CLayerChunkInstance* layerNode = synth->GetRoot()->GetLayerNode(0);
    ASSERT_NE(nullptr, layerNode);
    auto* amp = dynamic_cast<CADSREnvelopeChunkInstance*>(layerNode->GetSources()->FindChild("ae1"));
    ASSERT_NE(nullptr, amp);
    CMidiLayer* layer = synth->GetLayer(0);
    // The parameter values whose times the layer reports as about 6 s and 5 s.
    auto tune = [&](int index, bool attack, float seconds) {
        CParameter* p = amp->GetPlain(index);
        for (int v = 0; v <= kParameterFullScale; v += 16)
        {
            p->SetValue(float(v) / float(kParameterFullScale), false, false);
            int note = 0;
            bool arpeggiated = false;
            float length = 0.0f, tail = 0.0f;
            layer->GetPreviewTiming(&note, &arpeggiated, &length, &tail);
            if (std::fabs((attack ? length : tail) - seconds) < 0.25f)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(tune(CADSREnvelopeChunkInstance::kAttackTime, true, 6.0f));
    ASSERT_TRUE(tune(CADSREnvelopeChunkInstance::kReleaseTime, false, 5.0f));
    int note = 0;
    bool chord = true;
    float length = 0.0f, tail = 0.0f;
    synth->ComputePreviewTiming(&note, &chord, &length, &tail);
    EXPECT_EQ(length, 6.0f);
    EXPECT_EQ(tail, 2.0f);
    EXPECT_EQ(note, 60);

    synth->AssignPreviewAttributes();
    EXPECT_EQ(Root("PNLN")->GetIntValue(), 6);
    EXPECT_EQ(Root("PTLN")->GetIntValue(), 8);
}
