// The oscillator inside a synth instance's voices, with every module registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/oscillators/tests/FrequencyMeasure.h"
#include "modules/tests/RenderA4.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/SynthModuleCollection.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{
using B = CBasicOscillatorChunkInstance;

// The oscillator inside a synth instance's voices: the instance builds its own tree and the
// layer's voices build "ob1" from it; A4 through the layer, voice and mix.
// A running engine, whose library the instance's tree takes its waveforms from.
class BasicOscillatorInstanceTest : public enginetest::EngineFixture
{
protected:
    static constexpr int kRate = 48000;
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        ASSERT_NE(nullptr, StartEngine(kRate));
        BuildStaticTables();
    }
};

TEST_F(BasicOscillatorInstanceTest, SoundsA4ThroughTheSynthInstance)
{
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    ASSERT_NE(nullptr, synth.GetRoot());
    CSynthModule* module = synth.GetRoot()->GetLayerNode(0)->GetModules()->FindModule("ob1");
    ASSERT_NE(nullptr, module);
    auto* own = dynamic_cast<B*>(module->GetNode());
    ASSERT_NE(nullptr, own);
    // The node's own waveform, resolved from the library when the tree was made.
    CResourceObject* resource = static_cast<CWaveformParameter*>(own->GetParameter(B::kWaveform))->GetResource();
    ASSERT_NE(nullptr, resource);
    EXPECT_EQ(GetWaveTableManager()->GetSingleCycleWaveform(0), resource);
    synth.SetBlockSize(256, 32);
    synth.StartPlayback(false, false, false);
    const std::vector<float> left = rendertest::RenderA4(synth, 256, kRate / 256, -1);
    float peak = 0.0f;
    for (float v : left)
    {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
    }
    ASSERT_GT(peak, 0.01f);
    EXPECT_NEAR(osctest::RisingCrossingFrequency(std::vector<float>(left.begin() + 4800, left.end()), kRate), 440.0, 1.0);
}
}  // namespace
