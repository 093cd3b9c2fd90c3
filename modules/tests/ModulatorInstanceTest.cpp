// The modulator module inside a synth instance's voices: routed into the oscillator's FM input
// it changes the tone, and fed its own output it stays finite.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "modules/modulators/ModulatorChunkInstance.h"
#include "modules/modulators/tests/ModulatorFixture.h"
#include "modules/tests/RenderA4.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
using M = CModulatorChunkInstance;

class ModulatorInstanceTest : public enginetest::EngineFixture
{
protected:
    static constexpr int kRate = 48000;
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        engine = StartEngine(kRate);
        ASSERT_NE(nullptr, engine);
        BuildStaticTables();
    }
    // A4 from a synth whose oscillator's FM input is fed by "m1" (fo of the oscillator: phase
    // modulation), the modulator fed by itself when asked.
    std::vector<float> Render(bool withModulator, bool feedback)
    {
        CMidiSynthPlugin synth(nullptr, kRate, 0);
        CSynthModuleCollectionChunkInstance* modules = synth.GetRoot()->GetLayerNode(0)->GetModules();
        if (withModulator)
        {
            CSynthModule* m1 = GetSynthModule(modules->AddNewItem(CT_MODULATOR, -1, false, true));
            CSynthModule* ob1 = modules->FindModule("ob1");
            EXPECT_NE(nullptr, m1);
            EXPECT_NE(nullptr, ob1);
            if (!m1 || !ob1)
                return {};
            auto* node = static_cast<M*>(m1->GetNode());
            node->GetParameter(M::kLevel)->SetValue(0.5f, false, true);
            EXPECT_TRUE(modules->ConnectModules(m1, ob1, 0, true, true));
            if (feedback)
                modules->ConnectModules(m1, m1, 0, true, true);
            synth.SyncLayersWithTree(); // the layer's voices take the new module and routing
        }
        synth.SetBlockSize(256, 32);
        synth.StartPlayback(false, false, false);
        return rendertest::RenderA4(synth, 256, kRate / 256 / 4, -1);
    }
    CMidiSynthEngine* engine = nullptr;
};

TEST_F(ModulatorInstanceTest, ModulatorOnTheFmInputChangesTheToneAndFeedbackStaysFinite)
{
    const std::vector<float> plain = Render(false, false);
    const std::vector<float> modulated = Render(true, false);
    const std::vector<float> fed = Render(true, true);
    ASSERT_EQ(plain.size(), modulated.size());
    ASSERT_EQ(plain.size(), fed.size());
    double difference = 0.0, peak = 0.0;
    for (size_t i = 0; i < plain.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(modulated[i])) << i;
        ASSERT_TRUE(std::isfinite(fed[i])) << i;
        difference += std::fabs(modulated[i] - plain[i]);
        peak = std::max(peak, static_cast<double>(std::fabs(fed[i])));
    }
    EXPECT_GT(difference / static_cast<double>(plain.size()), 0.01);
    EXPECT_GT(peak, 0.01);
}

// Magnitudes of the first harmonics of f0 (Hann window), relative to the fundamental.
std::vector<double> HarmonicProfile(const std::vector<float>& x, double f0, int rate, int count)
{
    std::vector<double> h;
    const size_t n = x.size();
    for (int k = 1; k <= count; ++k)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * double(i) / double(n));
            const double phase = 6.283185307179586 * k * f0 * double(i) / rate;
            re += w * x[i] * std::cos(phase);
            im -= w * x[i] * std::sin(phase);
        }
        h.push_back(std::hypot(re, im));
    }
    for (size_t k = h.size(); k-- > 0;)
        h[k] /= h[0];
    return h;
}

// The strongest harmonic-series fundamental near the expected one: the frequency whose Hann-
// windowed projection is largest, searched on a fine grid.
double Fundamental(const std::vector<float>& x, double expected, int rate)
{
    double best = expected, bestMagnitude = -1.0;
    for (double f = expected * 0.97; f <= expected * 1.03; f += expected * 0.0005)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * double(i) / double(x.size()));
            re += w * x[i] * std::cos(6.283185307179586 * f * double(i) / rate);
            im -= w * x[i] * std::sin(6.283185307179586 * f * double(i) / rate);
        }
        if (std::hypot(re, im) > bestMagnitude)
        {
            bestMagnitude = std::hypot(re, im);
            best = f;
        }
    }
    return best;
}

// A modulator routed first into its own input (phase mode) in a voice: the voice's routing
// hands it the self marker, so it renders its own feedback, and its harmonics are those of the
// render steps' feedback loop run on a module of its own.
TEST_F(ModulatorInstanceTest, SelfFedModulatorInAVoiceSoundsLikeTheFeedbackReference)
{
    constexpr int kBlock = 32;
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    CSynthModuleCollectionChunkInstance* modules = synth.GetRoot()->GetLayerNode(0)->GetModules();
    CSynthModule* m1 = GetSynthModule(modules->AddNewItem(CT_MODULATOR, -1, false, true));
    CSynthModule* output = modules->GetOutputModule();
    ASSERT_NE(nullptr, m1);
    ASSERT_NE(nullptr, output);
    auto* node = static_cast<M*>(m1->GetNode());
    // Plain values only: the reference reads the parameters without the voice's sources.
    for (int i = 0; i < node->GetParameterCount(); ++i)
        if (auto* m = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
            m->ClearModulations();
    node->GetParameter(M::kLevel)->SetValue(0.8f, false, true);
    node->GetParameter(M::kFmMode)->SetIntValue(0);
    node->GetParameter(M::kFmDepth)->SetValue(0.1f, false, true);
    // The modulator alone reaches the layer output.
    const std::vector<CSynthModule*> before = output->GetInputPort(0)->GetConnectedModules();
    for (CSynthModule* source : before)
        ASSERT_TRUE(modules->DisconnectModules(source, output, 0, true, true));
    ASSERT_TRUE(modules->ConnectModules(m1, output, 0, true, true));
    ASSERT_TRUE(modules->ConnectModules(m1, m1, 0, true, true));
    synth.SyncLayersWithTree();
    synth.SetBlockSize(kBlock, kBlock);
    synth.StartPlayback(false, false, false);

    CMidiLayer* layer = synth.GetLayer(0);
    CModulatorOscillator* voiceModule = nullptr;
    std::vector<float> voiceOut;
    rendertest::RenderA4(synth, kBlock, 700, -1, [&](int b, const std::vector<float>&, const std::vector<float>&) {
        CComplexMidiSynth* voice = layer->GetSlot(0)->voices[0];
        for (int i = 0; !voiceModule && voice && i < voice->GetModuleCount(); ++i)
            if (voice->GetModule(i) && voice->GetModule(i)->GetChunkInstance() == node)
                voiceModule = dynamic_cast<CModulatorOscillator*>(voice->GetModule(i));
        if (!voiceModule || b < 100)
            return;
        const float* out = voiceModule->GetOutputBuffer(false);
        for (int i = 0; i < kBlock; ++i)
            voiceOut.push_back(out[2 * i]);
    });
    ASSERT_NE(nullptr, voiceModule);
    ASSERT_EQ(kBlock, voiceModule->GetBlockSize());
    EXPECT_EQ(CMIDISynth::SelfMarker(), voiceModule->GetInputBuffer(0));
    EXPECT_EQ(CModulatorOscillator::kRenderFeedbackPm, voiceModule->GetSelectedRoutine());

    // The slow reference, on a module of its own at the voice's rate.
    const int rate = voiceModule->GetSampleRate();
    CMidiSynthPlugin refSynth(nullptr, kRate, 0);
    modtest::CProbe ref(node, rate, engine, &refSynth, nullptr, nullptr);
    ref.SetBlock(kBlock);
    std::vector<float> block(2 * kBlock), none(2 * kBlock, 0.0f), refOut;
    ref.SetOutputBuffer(block.data(), false);
    ref.SetFmInput(modtest::SelfMarker());
    ref.NoteOn(69, 100);
    for (int b = 0; b < 600; ++b)
    {
        ref.UpdateParameters();
        modtest::ReferenceTable(ref, node, refSynth, modtest::kFeedback, false, none.data(), block.data());
        if (b >= 100)
            for (int i = 0; i < kBlock; ++i)
                refOut.push_back(block[size_t(2 * i)]);
    }
    const size_t length = std::min<size_t>(12800, std::min(voiceOut.size(), refOut.size()));
    voiceOut.resize(length);
    refOut.resize(length);
    const double expected = 440.0;
    const std::vector<double> got = HarmonicProfile(voiceOut, Fundamental(voiceOut, expected, rate), rate, 6);
    const std::vector<double> want = HarmonicProfile(refOut, Fundamental(refOut, expected, rate), rate, 6);
    // Feedback gives the sine clear upper harmonics.
    ASSERT_GT(want[1], 0.05);
    for (size_t k = 1; k < want.size(); ++k)
        EXPECT_NEAR(want[k], got[k], 0.01 + 0.05 * want[k]) << "harmonic " << k + 1;
}

TEST_F(ModulatorInstanceTest, EngineNoiseDefinitionsClampTheirIndex)
{
    const std::vector<SSampledNoise*>& noises = engine->GetSampledNoises();
    if (noises.empty())
    {
        EXPECT_EQ(nullptr, engine->GetNoiseDefinition(0));
        return;
    }
    EXPECT_EQ(noises.front(), engine->GetNoiseDefinition(-4));
    EXPECT_EQ(noises.front(), engine->GetNoiseDefinition(0));
    EXPECT_EQ(noises.back(), engine->GetNoiseDefinition(static_cast<int>(noises.size()) + 7));
}
}  // namespace
