// The initial preset with an LFO routed onto the oscillator's level, rendered offline through a
// synth instance: the note's amplitude envelope swells at the LFO's rate, measured by FFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/Fft.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/modulators/LFOChunkInstance.h"
#include "modules/modulators/LFOGenerator.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/tests/RenderA4.h"

namespace
{
constexpr int kRate = 48000;
constexpr int kHost = 256;
constexpr int kSubBlock = 32;
// The amplitude envelope: RMS over two periods of A4, one value per millisecond.
constexpr int kHop = 48;
constexpr int kWindow = 218;
constexpr int kFftSize = 4096;

class LfoOnLevelRenderTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        ASSERT_NE(nullptr, StartEngine(kRate));
        BuildStaticTables();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, synth->GetRoot());
        synth->SetBlockSize(kHost, kSubBlock);
        synth->StartPlayback(false, false, false);
    }
    void TearDown() override
    {
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }
    std::unique_ptr<CMidiSynthPlugin> synth;
};

// Frequency of the strongest bin from 1 Hz up of the envelope (mean removed, Hann window),
// refined between its neighbours.
double EnvelopePeak(const std::vector<double>& envelope, double rate)
{
    double mean = 0.0;
    for (size_t i = 0; i < kFftSize; ++i)
        mean += envelope[i];
    mean /= kFftSize;
    std::vector<float> x(kFftSize), spectrum(2 * kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        x[size_t(i)] = static_cast<float>((envelope[size_t(i)] - mean) * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize)));
    CFFT fft(kFftSize, 0);
    fft.Forward(x.data(), spectrum.data());
    std::vector<double> power(kFftSize / 2);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = double(spectrum[2 * k]) * spectrum[2 * k] + double(spectrum[2 * k + 1]) * spectrum[2 * k + 1];
    const double bin = rate / kFftSize;
    size_t peak = size_t(std::ceil(1.0 / bin));
    for (size_t k = peak; k + 1 < power.size(); ++k)
        if (power[k] > power[peak])
            peak = k;
    const double a = std::log(power[peak - 1] + 1e-30), b = std::log(power[peak] + 1e-30),
                 c = std::log(power[peak + 1] + 1e-30);
    const double d = a - 2.0 * b + c;
    return (double(peak) + (d != 0.0 ? 0.5 * (a - c) / d : 0.0)) * bin;
}

TEST_F(LfoOnLevelRenderTest, AmplitudeEnvelopePeaksAtTheLfoRate)
{
    CMasterChunkInstance* root = synth->GetRoot();
    CLayerChunkInstance* layer = root->GetLayerNode(0);
    ASSERT_NE(nullptr, layer);
    // About 3.6 Hz, far from the envelope's slow settling and well inside the 1 ms envelope.
    const int32_t fq = 8128 + 64 * 35;
    const double hz = LfoRateHz(fq);
    ASSERT_GT(hz, 3.0);
    ASSERT_LT(hz, 5.0);
    synth->LockPresetTree();
    layer->GetSources()->SetItemsFromKeyList("ae1,ae2,vl1", false);
    layer->GetSources()->ApplyPendingValues();
    auto* lfo = dynamic_cast<CLFOChunkInstance*>(layer->GetSources()->FindChild("vl1"));
    ASSERT_NE(nullptr, lfo);
    lfo->ResetToDefaults(true);
    lfo->GetParameter(CLFOChunkInstance::kRate)->SetPendingValue(fq);
    lfo->GetParameter(CLFOChunkInstance::kRate)->ApplyPendingValue();
    lfo->GetParameter(CLFOChunkInstance::kTrigger)->SetIntValue(2);
    lfo->GetParameter(CLFOChunkInstance::kOutputMode)->SetIntValue(0);
    ASSERT_NE(nullptr, lfo->GetWaveform(0)->GetResource()) << "the LFO reads the library's first shape";
    // Level at half, the LFO adding up to another half.
    CParameter* level = root->FindParameter("L1.M.ob1.vl");
    ASSERT_NE(nullptr, level);
    level->SetValue(0.5f, false, true);
    SRoutingValues routing;
    routing.source = (lfo->GetSourceIndex() + 1) * 128;
    routing.mode = 128;
    routing.depth = 8192 + 4064;
    ASSERT_GE(root->AddModulation(level, routing, false, true), 0);
    synth->UnlockPresetTree();
    // Saved and loaded back as a host would: the load counts the sources in use.
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(synth->GetStateChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    ASSERT_EQ(0, synth->LoadPresetFromHostChunk(chunk.data(), int(chunk.size())));
    lfo = dynamic_cast<CLFOChunkInstance*>(synth->GetRoot()->GetLayerNode(0)->GetSources()->FindChild("vl1"));
    ASSERT_NE(nullptr, lfo);
    EXPECT_EQ(fq >> 7, lfo->GetParameter(CLFOChunkInstance::kRate)->GetIntValue());
    EXPECT_GT(lfo->GetUseCount(), 0);

    // Held for five seconds.
    const int blocks = 5 * kRate / kHost;
    const std::vector<float> left = rendertest::RenderA4(*synth, kHost, blocks, -1);
    ASSERT_EQ(size_t(blocks * kHost), left.size());
    for (float v : left)
        ASSERT_TRUE(std::isfinite(v));
    // From half a second in, past the attack and most of the decay.
    std::vector<double> envelope;
    for (size_t end = size_t(kRate / 2) + kWindow; envelope.size() < kFftSize && end <= left.size(); end += kHop)
    {
        double sum = 0.0;
        for (size_t j = end - kWindow; j < end; ++j)
            sum += double(left[j]) * left[j];
        envelope.push_back(std::sqrt(sum / kWindow));
    }
    ASSERT_EQ(size_t(kFftSize), envelope.size());
    const double lowest = *std::min_element(envelope.begin(), envelope.end());
    const double highest = *std::max_element(envelope.begin(), envelope.end());
    EXPECT_GT(highest, 1.3 * lowest) << "the level swells";
    const double bin = 1000.0 / kFftSize;
    EXPECT_NEAR(hz, EnvelopePeak(envelope, 1000.0), bin / 2) << "LFO at " << hz << " Hz";
}
}  // namespace
