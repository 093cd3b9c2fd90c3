// An instance builds its preset tree with every sound module: its voices, generators and insert
// racks follow the tree.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "engine/EffectRacks.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"
#include "presettree/ModulationSource.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/tests/MetadataRelease.h"

namespace
{
using SMetadata = testfolders::SInstalledMetadata;

}

TEST(InstancePresetTree, VoicesFollowTheModuleCollectionAndItsRouting)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    CSynthModuleCollectionChunkInstance* collection = layer->GetModuleCollection();
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(layer->GetModuleCount(), collection->GetChildCount());
    EXPECT_EQ(layer->GetVoice(0)->GetModuleCount(), layer->GetModuleCount());
    const SModuleRouting& r = layer->GetRouting();
    EXPECT_EQ(r.renderCount, int(collection->GetRenderList().size()));
    ASSERT_EQ(layer->GetModuleCount(), 2);
    ASSERT_EQ(r.outputCount, 1);
    {
        // The default layer: the oscillator feeds the filter, the filter feeds the output.
        const int filter = r.outputs[0];
        ASSERT_GE(r.inputCount[filter], 1);
        EXPECT_EQ(r.sourceCount[filter][0], 1);
        EXPECT_NE(r.sources[filter][0][0], filter);
    }
    // Modules without a per-voice object render nothing, but notes still play through the voice.
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), rr(64);
    SMidiEvent on{};
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    EXPECT_TRUE(synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), rr.data(), 64));
}

TEST(InstancePresetTree, EditorRingLeavesInsertSlotsAlone)
{
    // An insert slot's change makes and drops effect nodes: never on the audio thread.
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    CLayerChunkInstance* layer = synth.GetRoot()->GetLayerNode(0);
    ASSERT_NE(layer, nullptr);
    CChunkInstance* rack = layer->FindChild("lfx");
    ASSERT_NE(rack, nullptr);
    const std::string path = std::string(layer->GetKey()) + "." + rack->GetKey() + ".i1";
    CParameter* slot = synth.GetRoot()->FindParameter(path.c_str());
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot, rack->FindParameter("i1"));
    const int32_t before = slot->GetValue();
    const int children = rack->GetChildCount();
    ASSERT_TRUE(synth.GetMidiInputQueue()->PostParameterChange(path.c_str(), 0.5f));
    ASSERT_TRUE(synth.GetMidiInputQueue()->PostParameterChange("mvlm", 0.25f));
    std::vector<float> l(64), r(64);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_EQ(slot->GetValue(), before);
    EXPECT_EQ(rack->GetChildCount(), children);
    EXPECT_NEAR(synth.GetRoot()->FindParameter("mvlm")->GetUnitValue(), 0.25f, 0.01f);
}

TEST(InstancePresetTree, GeneratorSourcesFollowTheLayersSourceCollection)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    const int generators = layer->GetGeneratorCount();
    ASSERT_GE(generators, 1);
    for (int k = 0; k < generators; ++k)
    {
        const char* key = layer->GetGeneratorNode(k)->GetKey();
        EXPECT_EQ(layer->FindModulationSourceIndex(key), CMidiLayer::kFirstGeneratorSource + k) << key;
        EXPECT_STREQ(layer->GetModulationSourceId(CMidiLayer::kFirstGeneratorSource + k), key);
    }
    EXPECT_EQ(layer->GetVoice(0)->GetGeneratorCount(), generators);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    SMidiEvent on{};
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    ASSERT_EQ(layer->GetActiveSlotCount(), 1);
    CComplexMidiSynth* voice = layer->GetSlot(0)->voices[0];
    // The default preset's amount envelope is watched: the released note ends when it is idle.
    ASSERT_EQ(voice->GetReleaseWatchCount(), 1);
    SMidiEvent off = on;
    off.status = 0x80;
    synth.ProcessBlock(&off, 1, nullptr, nullptr, l.data(), r.data(), 64);
    int blocks = 0;
    while (layer->GetActiveSlotCount() > 0 && blocks < 20000)
    {
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
        ++blocks;
    }
    EXPECT_EQ(layer->GetActiveSlotCount(), 0);
}

TEST(InstancePresetTree, TransportSyncedLayerGeneratorsRestartWithTheTransport)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    ASSERT_GE(layer->GetGeneratorCount(), 1);
    CParameter* mode = layer->GetGeneratorNode(0)->GetRunModeParameter();
    CModulationSource* generator = layer->GetLayerGenerator(0);
    if (!mode || !generator)
        GTEST_SKIP() << "the first generator has no trigger mode or no layer-wide instance";
    mode->SetIntValue(1);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    synth.SetTransportInfo(120.0f, -1.0f, 4, 4);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    auto* module = dynamic_cast<CMIDISynth*>(generator);
    ASSERT_NE(module, nullptr);
    synth.SetTransportInfo(120.0f, 0.0f, 4, 4);
    for (int i = 0; i < 20; ++i)
    {
        synth.SetTransportInfo(120.0f, float(i), 4, 4);
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    }
    EXPECT_EQ(module->GetNoteState(), uint32_t(kNoteHeld));
    EXPECT_GT(generator->GetValue(), 0.5f);
    // Transport stop: the generator is released; the next start restarts it.
    synth.SetTransportInfo(120.0f, -1.0f, 4, 4);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NE(module->GetNoteState(), uint32_t(kNoteHeld));
    synth.SetTransportInfo(120.0f, 8.0f, 4, 4);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_EQ(module->GetNoteState(), uint32_t(kNoteHeld));
}

namespace
{
// A rack runtime that counts what the engine asks of it and passes its input through.
struct SRackLog
{
    CChunkInstance* node = nullptr;
    CMidiSynthPlugin* instance = nullptr;
    int processCalls = 0;
    int lastFrames = 0;
    int lastRate = 0;
    int resets = 0;
    int clears = 0;
    int updates = 0;
    bool destroyed = false;
};

std::vector<SRackLog>& RackLogs()
{
    static std::vector<SRackLog> logs;
    return logs;
}

class CCountingRack : public IEffectRack
{
public:
    CCountingRack(CChunkInstance* node, CMidiSynthPlugin* instance) : IEffectRack(node), m_index(RackLogs().size())
    {
        RackLogs().push_back(SRackLog{node, instance});
    }
    ~CCountingRack() override { Log().destroyed = true; }

    void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) override
    {
        ++Log().processCalls;
        Log().lastFrames = frames;
        for (int i = 0; i < frames; ++i)
        {
            outLeft[i] = inLeft[i];
            outRight[i] = inRight[i];
        }
    }
    void SetSampleRate(int rate) override { Log().lastRate = rate; }
    void Reset() override { ++Log().resets; }
    void ClearBuffers() override { ++Log().clears; }
    void UpdateEffectList() override { ++Log().updates; }
    bool HasEffects() const override { return false; }

private:
    SRackLog& Log() { return RackLogs()[m_index]; }
    size_t m_index;
};

IEffectRack* MakeCountingRack(CChunkInstance* node, CMidiSynthPlugin* instance)
{
    return new CCountingRack(node, instance);
}

// Enters the counting rack as the process's rack creator for one test, then restores the one
// before it.
class EffectRackLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tree may enter its creators when the first instance builds it: let that happen
        // before the counting rack goes in.
        if (metadata.loaded)
            CMidiSynthPlugin warmUp(nullptr, 44100, 0);
        RackLogs().clear();
        m_saved = GetEffectRackCreator();
        SetEffectRackCreator(MakeCountingRack);
    }
    void TearDown() override { SetEffectRackCreator(m_saved); }

    const SRackLog* LogOf(const CChunkInstance* node) const
    {
        for (const SRackLog& log : RackLogs())
            if (log.node == node)
                return &log;
        return nullptr;
    }

    SMetadata metadata;
    EffectRackCreator m_saved = nullptr;
};
}

TEST_F(EffectRackLink, InstanceAndLayersRunTheirRacksOnTheirRackNodes)
{
    ASSERT_TRUE(metadata.loaded);
    {
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        ASSERT_NE(synth.GetRoot(), nullptr);
        ASSERT_GE(synth.GetLayerCount(), 1);
        CChunkInstance* bus1 = synth.GetRoot()->FindChild("gfx1");
        CChunkInstance* bus2 = synth.GetRoot()->FindChild("gfx2");
        CChunkInstance* insert = synth.GetLayer(0)->GetChunkInstance()->FindChild("lfx");
        for (CChunkInstance* node : {bus1, bus2, insert})
        {
            ASSERT_NE(node, nullptr);
            EXPECT_TRUE(node->IsChunkType(CT_EFFECT_RACK));
            ASSERT_NE(LogOf(node), nullptr) << node->GetKey();
            EXPECT_EQ(LogOf(node)->lastRate, 44100) << node->GetKey();
        }
        // The FX buses are the instance's; the layer's rack finds the instance through its layer.
        EXPECT_EQ(LogOf(bus1)->instance, &synth);
        EXPECT_EQ(LogOf(bus2)->instance, &synth);
        ASSERT_NE(synth.GetLayer(0)->GetEffectRack(), nullptr);
        EXPECT_EQ(synth.GetLayer(0)->GetEffectRack()->GetChunkInstance(), insert);

        synth.SetBlockSize(64, 32);
        const int resetsBefore = LogOf(bus1)->resets;
        synth.StartPlayback(false, false, true);
        EXPECT_GT(LogOf(bus1)->resets, resetsBefore);
        const int bus1Before = LogOf(bus1)->processCalls, bus2Before = LogOf(bus2)->processCalls;
        const int insertBefore = LogOf(insert)->processCalls;
        const int updatesBefore = LogOf(bus1)->updates;
        std::vector<float> l(64), r(64);
        ASSERT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
        // Every rack runs once per sub-block and rebuilds its active list once per block.
        EXPECT_EQ(LogOf(bus1)->processCalls - bus1Before, 2);
        EXPECT_EQ(LogOf(bus2)->processCalls - bus2Before, 2);
        EXPECT_EQ(LogOf(insert)->processCalls - insertBefore, 2);
        EXPECT_EQ(LogOf(bus1)->lastFrames, 32);
        EXPECT_GE(LogOf(bus1)->updates - updatesBefore, 1);

        const int clearsBefore = LogOf(bus1)->clears + LogOf(insert)->clears;
        synth.ClearBuffers();
        EXPECT_EQ(LogOf(bus1)->clears + LogOf(insert)->clears - clearsBefore, 2);

        synth.SetSampleRate(48000, -1);
        EXPECT_EQ(LogOf(bus1)->lastRate, synth.GetInternalSampleRate());
        EXPECT_EQ(LogOf(insert)->lastRate, synth.GetInternalSampleRate());
    }
    // The instance and its layers release every rack they built.
    ASSERT_FALSE(RackLogs().empty());
    for (const SRackLog& log : RackLogs())
        EXPECT_TRUE(log.destroyed) << log.node;
}

TEST_F(EffectRackLink, WithoutACreatorTheBusesAndLayersPassTheirSoundOn)
{
    ASSERT_TRUE(metadata.loaded);
    SetEffectRackCreator(nullptr);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    ASSERT_GE(synth.GetLayerCount(), 1);
    EXPECT_EQ(synth.GetLayer(0)->GetEffectRack(), nullptr);
    EXPECT_TRUE(RackLogs().empty());
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    EXPECT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
}
