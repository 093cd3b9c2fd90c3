// A layer bound to a layer node of the preset tree takes its settings from the node.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/ParameterScale.h"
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

namespace
{
// A layer node holding every parameter of the "Layer" description, bound by position.
class CTestLayerNode : public CChunkInstance
{
public:
    explicit CTestLayerNode(CParameterChunk* d)
        : CChunkInstance(d, d->GetChunkType(), kCategoryOther, nullptr, "L1", "Layer 1", "L1", 0, -1, -1, 0, nullptr)
    {
        for (int i = 0; i < d->GetNumberOfParameters(); ++i)
        {
            const SParameterDefinition* def = d->GetParameterDefinition(i);
            CParameter* p = def->type == PT_MODULATEABLE ? new CModulateableParameter() : new CParameter();
            m_owned.push_back(p);
            AddParameter(p, def->id);
        }
        m_registeredParameters = GetParameterCount();
    }
    ~CTestLayerNode() override
    {
        for (CParameter* p : m_owned)
            delete p;
    }

private:
    std::vector<CParameter*> m_owned;
};

CChunkInstance* MakeLayerNode()
{
    if (!GetParameterMetadata("Velmora3"))
    {
        const std::string path = std::string(VELMORA_SOURCE_DIR) + "/data/Resources/ParameterMetadata.xml";
        if (!LoadParameterMetadata(path.c_str(), nullptr, "Velmora3"))
            return nullptr;
    }
    CParameterChunk* chunk = GetParameterMetadata("Velmora3")->FindChunk("Layer");
    return chunk ? new CTestLayerNode(chunk) : nullptr;
}
}

TEST(LayerNode, SettingsFollowTheNodesParameters)
{
    CChunkInstance* node = MakeLayerNode();
    ASSERT_NE(node, nullptr);
    struct SCase
    {
        const char* key;
        int step;
    };
    const SCase cases[] = {{"vsmd", 3}, {"lega", 2}, {"vcun", 3}, {"vcpl", 2}, {"plmd", 1}, {"pmic", 5},
                           {"kzls", 20}, {"kzhe", 90}, {"appl", 2}, {"mout", 4}};
    for (const SCase& c : cases)
    {
        CParameter* p = node->FindParameter(c.key);
        ASSERT_NE(p, nullptr) << c.key;
        p->SetIntValue(c.step);
    }
    node->FindParameter("bp")->SetIntValue(1);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    auto* layer = new CMidiLayer(0, node);
    layer->ReadSettingsFromNode();
    const SLayerSettings& s = layer->GetSettings();
    EXPECT_EQ(s.stealMode, 3);
    EXPECT_EQ(s.legato, 2);
    EXPECT_EQ(s.unisonCount, 3);
    EXPECT_EQ(s.polyphonyChoice, 2);
    EXPECT_EQ(s.playMode, 1);
    EXPECT_EQ(s.midiChannel, 5);
    EXPECT_EQ(s.keyZoneLow, 20);
    EXPECT_EQ(s.keyZoneHigh, 90);
    EXPECT_EQ(s.generation, 2);
    EXPECT_EQ(s.midiOutputChannel, 4);
    EXPECT_EQ(s.bypass, 1);
    EXPECT_FALSE(layer->IsAudible());
    EXPECT_NEAR(s.voiceVolume, 100.0f / 127.0f, 0.01f);
    EXPECT_NEAR(s.voicePan, 0.5f, 0.01f);
    layer->UpdatePolyphony(true);
    EXPECT_EQ(layer->GetSlotCount(), 1); // mono
    EXPECT_EQ(layer->GetVoiceCount(), 8);
    layer->Release();
    node->Release();
    FreeParameterMetadata();
}

TEST(LayerNode, SmoothedParametersRampOverSubBlocks)
{
    CChunkInstance* node = MakeLayerNode();
    ASSERT_NE(node, nullptr);
    CParameter* volume = node->FindParameter("vovl");
    ASSERT_TRUE(volume && volume->IsModulateable());
    CParameter* plain = node->FindParameter("vsmd");
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    synth.GetMasterSettings().mouseFilter = 1; // 0.02 s: 27 sub-blocks at 44.1 kHz
    if (synth.GetRoot())
        synth.GetRoot()->FindParameter("PMLG")->SetIntValue(1);
    synth.SetSampleRate(44100, 1);
    ASSERT_EQ(synth.GetParameterSmoothingLength(), 27);
    volume->SetNormalizedValue(0.0f, false);
    synth.SetParameterSmoothed(volume, 1.0f, 0);
    EXPECT_EQ(synth.GetSmoothedParameterCount(), 1);
    EXPECT_LT(volume->GetUnitValue(), 0.01f);
    std::vector<float> l(64), r(64);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    const float partway = volume->GetUnitValue();
    EXPECT_GT(partway, 0.05f);
    EXPECT_LT(partway, 0.2f);
    for (int i = 0; i < 20; ++i)
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NEAR(volume->GetUnitValue(), 1.0f, 0.001f);
    EXPECT_EQ(synth.GetSmoothedParameterCount(), 0);
    // Parameters that are not smoothable, and tiny changes, are set at once.
    synth.SetParameterSmoothed(plain, 0.5f, 0);
    EXPECT_NEAR(plain->GetUnitValue(), 0.5f, 0.01f);
    synth.SetParameterSmoothed(volume, 1.0f - 0.5f / static_cast<float>(kParameterFullScale), 1);
    EXPECT_EQ(synth.GetSmoothedParameterCount(), 0);
    EXPECT_EQ(synth.GetNotificationQueue()->Read(), nullptr);
    node->Release();
    FreeParameterMetadata();
}

namespace
{
struct SMetadata
{
    SMetadata()
    {
        FreeParameterMetadata();
        const std::string path = std::string(VELMORA_SOURCE_DIR) + "/data/Resources/ParameterMetadata.xml";
        loaded = LoadParameterMetadata(path.c_str(), nullptr, "Velmora3");
    }
    ~SMetadata() { FreeParameterMetadata(); }
    bool loaded = false;
};

std::vector<uint8_t> StateOf(CMidiSynthPlugin& synth)
{
    void* data = nullptr;
    int size = 0;
    EXPECT_TRUE(synth.GetStateChunk(&data, &size));
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
}

TEST(InstancePresetTree, InstanceBuildsItsTreeAndLayersFollowIt)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    ASSERT_NE(synth.GetRoot(), nullptr);
    ASSERT_NE(synth.GetPreset(), nullptr);
    ASSERT_GE(synth.GetLayerCount(), 1);
    CMidiLayer* layer = synth.GetLayer(0);
    ASSERT_NE(layer->GetChunkInstance(), nullptr);
    EXPECT_EQ(layer->GetChunkInstance()->GetChunkObject(), layer);
    // The tree lock is the root's: what an editor takes is what the block takes.
    EXPECT_EQ(&synth.GetTreeLock(), synth.GetRoot()->GetTreeLock());
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    EXPECT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
}

TEST(InstancePresetTree, HostStateRoundTripsThroughThePresetObject)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin first(nullptr, 44100, 0);
    first.SetPresetName("Round trip");
    CParameter* steal = first.GetLayer(0)->GetChunkInstance()->FindParameter("vsmd");
    ASSERT_NE(steal, nullptr);
    steal->SetIntValue(4);
    const std::vector<uint8_t> bytes = StateOf(first);
    ASSERT_GT(bytes.size(), size_t(kChunkHeaderSize));

    CMidiSynthPlugin second(nullptr, 44100, 0);
    ASSERT_EQ(second.LoadPresetFromHostChunk(bytes.data(), int(bytes.size())), 0);
    EXPECT_STREQ(second.GetPresetName(), "Round trip");
    ASSERT_GE(second.GetLayerCount(), 1);
    second.UpdateRenderSettings();
    EXPECT_EQ(second.GetLayer(0)->GetSettings().stealMode, 4);
    EXPECT_EQ(StateOf(second), bytes);
}

TEST(InstancePresetTree, MasterSettingsFollowTheRoot)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMasterChunkInstance* root = synth.GetRoot();
    ASSERT_NE(root, nullptr);
    struct SCase
    {
        const char* key;
        int step;
    };
    const SCase cases[] = {{"mgbs", 9}, {"ovrs", 1}, {"ebsz", 2}, {"LMTR", 3}, {"psrn", 5}, {"sctn", 37}};
    for (const SCase& c : cases)
    {
        CParameter* p = root->FindParameter(c.key);
        ASSERT_NE(p, nullptr) << c.key;
        p->SetIntValue(c.step);
    }
    root->FindParameter("mvlm")->SetNormalizedValue(0.25f, false);
    root->FindParameter("EZB2")->SetIntValue(1);
    synth.UpdateRenderSettings();
    const SMasterSettings& m = synth.GetMasterSettings();
    EXPECT_EQ(m.presetLevel, 9);
    EXPECT_EQ(m.quality, 1);
    EXPECT_EQ(synth.GetOversamplingFactor(), 2);
    EXPECT_EQ(m.bufferSize, 2);
    EXPECT_EQ(m.limiter, 3);
    EXPECT_EQ(m.scaleRoot, 5);
    EXPECT_EQ(m.triggerNote, 37);
    EXPECT_NEAR(m.volume, 0.25f, 0.01f);
    EXPECT_TRUE(m.easyBipolar[1]);
    EXPECT_FALSE(m.easyBipolar[0]);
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

TEST(InstancePresetTree, LearntControllersDriveTheirParameters)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CParameter* volume = synth.GetRoot()->FindParameter("mvlm");
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(synth.BindMidiController("no.such.parameter", 7, 0));
    ASSERT_TRUE(synth.BindMidiController("mvlm", 21, 0));
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    SMidiEvent cc{};
    cc.status = 0xB0;
    cc.data1 = 21;
    cc.data2 = 32;
    for (int i = 0; i < 40; ++i)
        synth.ProcessBlock(i == 0 ? &cc : nullptr, i == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NEAR(volume->GetUnitValue(), 32.0f * 128.0f / static_cast<float>(kParameterFullScale), 0.01f);
    EXPECT_TRUE(synth.UnbindMidiController("mvlm"));
    EXPECT_FALSE(synth.UnbindMidiController("mvlm"));
    EXPECT_TRUE(synth.ClearMidiBindings());
}

TEST(InstancePresetTree, EditorRingSetsParametersByName)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    ASSERT_TRUE(synth.GetMidiInputQueue()->PostParameterChange("mvlm", 0.5f));
    ASSERT_TRUE(synth.GetMidiInputQueue()->PostParameterChange("no.such", 0.5f));
    std::vector<float> l(64), r(64);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NEAR(synth.GetRoot()->FindParameter("mvlm")->GetUnitValue(), 0.5f, 0.01f);
    // The render settings were read before the intake; the next block uses the new volume.
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NEAR(synth.GetMasterSettings().volume, 0.5f, 0.01f);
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

TEST(InstancePresetTree, AppliedStateRestartsWithTheTreesLayers)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.GetLayer(0)->GetChunkInstance()->FindParameter("vsmd")->SetIntValue(2);
    synth.ApplyLoadedState(nullptr, nullptr);
    EXPECT_TRUE(synth.IsPlaying());
    ASSERT_EQ(synth.GetLayerCount(), synth.GetRoot()->GetLayerCount());
    EXPECT_EQ(synth.GetLayer(0)->GetSettings().stealMode, 2);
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
