// The modulator module inside a synth instance's voices: routed into the oscillator's FM input
// it changes the tone, and fed its own output it stays finite.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/modulators/ModulatorChunkInstance.h"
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
