// An instance builds its preset tree with every sound module: its voices, generators and insert
// racks follow the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "foundation/MessageQueue.h"
#include "engine/EffectRacks.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/MidiSynthEngine.h"
#include "modules/effects/Effect.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"
#include "presettree/ModulationSource.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "presettree/tests/MetadataRelease.h"
#include "modules/effects/Chorus.h"
#include "modules/effects/tests/EveryInsertPreset.h"
#include "testsupport/TestFolders.h"

namespace
{
using SMetadata = testfolders::SInstalledMetadata;

}

// Compares three views of one layer: the tree's module collection, the layer's routing and the
// voices built from them. The default layer has two modules and one output, so the routing can be
// followed by hand from the output back to its single source.
TEST(InstancePresetTree, VoicesFollowTheModuleCollectionAndItsRouting)
{
    // Declared before the instance, so it is destroyed after it: locals go in reverse order, and
    // the metadata stays loaded for the instance's whole life.
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    CSynthModuleCollectionChunkInstance* collection = layer->GetModuleCollection();
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(layer->GetModuleCount(), collection->GetChildCount());
    EXPECT_EQ(layer->GetVoice(0)->GetModuleCount(), layer->GetModuleCount());
    const SModuleRouting& r = layer->GetRouting();
    // The routing must hold as many render steps as the collection's own render list, so a module
    // added to one and not the other shows up here.
    EXPECT_EQ(r.renderCount, int(collection->GetRenderList().size()));
    ASSERT_EQ(layer->GetModuleCount(), 2);
    ASSERT_EQ(r.outputCount, 1);
    {
        // The default layer: the oscillator feeds the filter, the filter feeds the output.
        const int filter = r.outputs[0];
        // Checked fatally because the next two lines index input 0 of this module.
        ASSERT_GE(r.inputCount[filter], 1);
        EXPECT_EQ(r.sourceCount[filter][0], 1);
        // With two modules, a source that is not the filter itself can only be the other one,
        // which proves the chain without fixing which index the oscillator has.
        EXPECT_NE(r.sources[filter][0][0], filter);
    }
    // Modules without a per-voice object render nothing, but notes still play through the voice.
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), rr(64);
    SMidiEvent on{};
    // Status 0x90 is a note-on for MIDI channel 1; key 60 at velocity 100. A velocity of 0 would
    // count as a note-off.
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    EXPECT_TRUE(synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), rr.data(), 64));
}

// Posts two parameter changes to the same queue, one for an insert slot and one for a plain master
// parameter, then runs one block. The slot must keep its value and its rack must keep its
// children, while the plain parameter must move.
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
    // The full path is layer key, rack key and slot key joined by dots, the form that the root's
    // lookup takes.
    const std::string path = std::string(layer->GetKey()) + "." + rack->GetKey() + ".i1";
    CParameter* slot = synth.GetRoot()->FindParameter(path.c_str());
    ASSERT_NE(slot, nullptr);
    // Both lookups must give the same object. Otherwise the check for an unchanged value could be
    // watching a parameter that the message does not address.
    ASSERT_EQ(slot, rack->FindParameter("i1"));
    const int32_t before = slot->GetValue();
    const int children = rack->GetChildCount();
    ASSERT_TRUE(synth.GetMidiInputQueue()->PostParameterChange(path.c_str(), 0.5f));
    // The control case: when this value arrives, the block has read the queue, so an unchanged
    // slot cannot be explained by messages that were left waiting.
    ASSERT_TRUE(synth.GetMidiInputQueue()->PostParameterChange("mvlm", 0.25f));
    std::vector<float> l(64), r(64);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_EQ(slot->GetValue(), before);
    EXPECT_EQ(rack->GetChildCount(), children);
    // The margin of 0.01 leaves room for rounding between the unit value that was posted and the
    // one read back.
    EXPECT_NEAR(synth.GetRoot()->FindParameter("mvlm")->GetUnitValue(), 0.25f, 0.01f);
}

// Generator k of a layer has source number kFirstGeneratorSource + k. The test checks that rule in
// both directions, from key to number and back, and then plays and releases a note to see that the
// slot is freed when the envelope ends.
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
    // A voice carries one generator for each generator node of the layer, so the two counts have
    // to match before a voice is played.
    EXPECT_EQ(layer->GetVoice(0)->GetGeneratorCount(), generators);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    SMidiEvent on{};
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    // The slot is read on the next line, so the note must have taken one.
    ASSERT_EQ(layer->GetActiveSlotCount(), 1);
    CComplexMidiSynth* voice = layer->GetSlot(0)->voices[0];
    // The default preset's amount envelope is watched: the released note ends when it is idle.
    ASSERT_EQ(voice->GetReleaseWatchCount(), 1);
    // Copied from the note-on so that the key and channel match; only the status changes, to 0x80,
    // a note-off for channel 1.
    SMidiEvent off = on;
    off.status = 0x80;
    synth.ProcessBlock(&off, 1, nullptr, nullptr, l.data(), r.data(), 64);
    int blocks = 0;
    // The limit keeps a note that does not end from hanging the run: 20000 blocks of 64 frames are
    // 1,280,000 frames, about 29 seconds at 44100 Hz.
    while (layer->GetActiveSlotCount() > 0 && blocks < 20000)
    {
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
        ++blocks;
    }
    // Tells the two ways out of the loop apart: at the block limit the slot would still be active.
    EXPECT_EQ(layer->GetActiveSlotCount(), 0);
}

// Drives the transport position by hand through stopped, running, stopped and running again, and
// follows the note state of the layer-wide generator. A negative position stands for a stopped
// transport.
TEST(InstancePresetTree, TransportSyncedLayerGeneratorsRestartWithTheTransport)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    ASSERT_GE(layer->GetGeneratorCount(), 1);
    CParameter* mode = layer->GetGeneratorNode(0)->GetRunModeParameter();
    CModulationSource* generator = layer->GetLayerGenerator(0);
    // Both pointers are used below without further checks. A first generator that lacks either one
    // makes the case not applicable, so it is skipped and not failed.
    if (!mode || !generator)
        GTEST_SKIP() << "the first generator has no trigger mode or no layer-wide instance";
    // Set before playback starts, so the generator is already in this mode when the first block
    // runs.
    mode->SetIntValue(1);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    // One block with the transport stopped comes first, so that position 0 below is a change from
    // stopped to running.
    synth.SetTransportInfo(120.0f, -1.0f, 4, 4);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    // A cast across the object's base classes: the source interface gives the value, the module
    // interface gives the note state. It yields null if the generator is not also a module.
    auto* module = dynamic_cast<CMIDISynth*>(generator);
    ASSERT_NE(module, nullptr);
    synth.SetTransportInfo(120.0f, 0.0f, 4, 4);
    for (int i = 0; i < 20; ++i)
    {
        // The position moves on by one for each block, 0 to 19, so the generator sees a transport
        // that keeps running and not a series of restarts.
        synth.SetTransportInfo(120.0f, float(i), 4, 4);
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    }
    EXPECT_EQ(module->GetNoteState(), uint32_t(kNoteHeld));
    // Being held is not enough: after 20 blocks the output must also have risen past the halfway
    // mark.
    EXPECT_GT(generator->GetValue(), 0.5f);
    // Transport stop: the generator is released; the next start restarts it.
    synth.SetTransportInfo(120.0f, -1.0f, 4, 4);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NE(module->GetNoteState(), uint32_t(kNoteHeld));
    // The restart is from position 8, which shows that leaving the stopped state is what triggers
    // it and that the song need not be at its beginning.
    synth.SetTransportInfo(120.0f, 8.0f, 4, 4);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_EQ(module->GetNoteState(), uint32_t(kNoteHeld));
}

namespace
{
// A rack runtime that counts what the engine asks of it and passes its input through.
struct SRackLog
{
    // Identifies the rack: tests look a log up by the tree node that the rack was made for.
    CChunkInstance* node = nullptr;
    IRenderContext* instance = nullptr;
    int processCalls = 0;
    int lastFrames = 0;
    int lastRate = 0;
    int resets = 0;
    int clears = 0;
    int updates = 0;
    // Set by the rack's destructor. The log lives outside the rack, so it can still be read once
    // the rack is gone.
    bool destroyed = false;
};

// The one list that the racks and the tests share. It is static because the creator is a plain
// function with no place for a context, and it is created on first use.
std::vector<SRackLog>& RackLogs()
{
    static std::vector<SRackLog> logs;
    return logs;
}

// Writes to its entry in the shared list through an index. A pointer or reference would dangle as
// soon as a later rack's push_back made the vector reallocate.
class CCountingRack : public IEffectRack
{
public:
    // The index is taken from the size before the body appends, so it is the position that the new
    // entry is about to get: with two logs present the third rack stores 2.
    CCountingRack(CChunkInstance* node, IRenderContext* instance) : IEffectRack(node), m_index(RackLogs().size())
    {
        // Only the first two fields are given; the counters keep their default zeros.
        RackLogs().push_back(SRackLog{node, instance});
    }
    // Writes to the shared list, so the list must not be cleared while a counting rack is still
    // alive.
    ~CCountingRack() override { Log().destroyed = true; }

    void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) override
    {
        ++Log().processCalls;
        Log().lastFrames = frames;
        // Copies sample by sample without extra storage, so it also works when input and output
        // are the same buffer.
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
    // Looked up anew on each call; the reference is good only until the next rack is made.
    SRackLog& Log() { return RackLogs()[m_index]; }
    size_t m_index;
};

// Has the signature that SetEffectRackCreator takes. The caller receives ownership of the new
// rack, which the destroyed flags later confirm.
IEffectRack* MakeCountingRack(CChunkInstance* node, IRenderContext* instance)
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
        // Drops the entries of an earlier test, so a node address that the heap hands out again
        // cannot match an old log. The racks behind those entries are gone by now.
        RackLogs().clear();
        // Read after the warm-up, so it holds whatever creator the warm-up may have entered; that
        // is the one to put back.
        m_saved = GetEffectRackCreator();
        SetEffectRackCreator(MakeCountingRack);
    }
    // Runs after a failed assertion in the test body too, so the counting rack does not leak into
    // later tests of the process.
    void TearDown() override { SetEffectRackCreator(m_saved); }

    // Returns the first log for the node, or null if no rack was made for it. The pointer leads
    // into the shared vector, so it must be fetched again after any new rack; the tests call this
    // for each check.
    const SRackLog* LogOf(const CChunkInstance* node) const
    {
        for (const SRackLog& log : RackLogs())
            if (log.node == node)
                return &log;
        return nullptr;
    }

    // A fixture member and not a local of each test, because SetUp already needs the metadata for
    // the warm-up instance. It outlives TearDown.
    SMetadata metadata;
    EffectRackCreator m_saved = nullptr;
};
}

// Follows the racks from creation to destruction: one for each bus node and one for the layer's
// insert node, each told the sample rate, reset, run, cleared and at last destroyed.
TEST_F(EffectRackLink, InstanceAndLayersRunTheirRacksOnTheirRackNodes)
{
    ASSERT_TRUE(metadata.loaded);
    {
        // Lives in an inner scope so that its destructor has run before the logs are searched for
        // racks that were not released.
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        ASSERT_NE(synth.GetRoot(), nullptr);
        ASSERT_GE(synth.GetLayerCount(), 1);
        // The two buses hang from the root, while the insert rack hangs from the layer's own node.
        CChunkInstance* bus1 = synth.GetRoot()->FindChild("gfx1");
        CChunkInstance* bus2 = synth.GetRoot()->FindChild("gfx2");
        CChunkInstance* insert = synth.GetLayer(0)->GetChunkInstance()->FindChild("lfx");
        for (CChunkInstance* node : {bus1, bus2, insert})
        {
            ASSERT_NE(node, nullptr);
            EXPECT_TRUE(node->IsChunkType(CT_EFFECT_RACK));
            // A missing log means that the engine made no rack for this node; stopping here avoids
            // reading through null on the next line.
            ASSERT_NE(LogOf(node), nullptr) << node->GetKey();
            EXPECT_EQ(LogOf(node)->lastRate, 44100) << node->GetKey();
        }
        // The FX buses are the instance's; the layer's rack finds the instance through its layer.
        EXPECT_EQ(LogOf(bus1)->instance, &synth);
        EXPECT_EQ(LogOf(bus2)->instance, &synth);
        ASSERT_NE(synth.GetLayer(0)->GetEffectRack(), nullptr);
        EXPECT_EQ(synth.GetLayer(0)->GetEffectRack()->GetChunkInstance(), insert);

        synth.SetBlockSize(64, 32);
        // Building the instance may already have reset the rack, so this and the later counters
        // are compared by difference and not by absolute value.
        const int resetsBefore = LogOf(bus1)->resets;
        synth.StartPlayback(false, false, true);
        EXPECT_GT(LogOf(bus1)->resets, resetsBefore);
        // Taken after the start of playback, so that only calls from the one block below are
        // counted.
        const int bus1Before = LogOf(bus1)->processCalls, bus2Before = LogOf(bus2)->processCalls;
        const int insertBefore = LogOf(insert)->processCalls;
        const int updatesBefore = LogOf(bus1)->updates;
        std::vector<float> l(64), r(64);
        ASSERT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
        // Every rack runs once per sub-block and rebuilds its active list once per block.
        EXPECT_EQ(LogOf(bus1)->processCalls - bus1Before, 2);
        // A host block of 64 frames with sub-blocks of 32 gives 64 / 32 = 2 calls, and each call
        // then covers 32 frames.
        EXPECT_EQ(LogOf(bus2)->processCalls - bus2Before, 2);
        EXPECT_EQ(LogOf(insert)->processCalls - insertBefore, 2);
        EXPECT_EQ(LogOf(bus1)->lastFrames, 32);
        // A lower bound only: the list must be refreshed during the block, while further refreshes
        // are allowed.
        EXPECT_GE(LogOf(bus1)->updates - updatesBefore, 1);

        const int clearsBefore = LogOf(bus1)->clears + LogOf(insert)->clears;
        synth.ClearBuffers();
        // One clear for the bus rack and one for the insert rack make the expected total of 2.
        EXPECT_EQ(LogOf(bus1)->clears + LogOf(insert)->clears - clearsBefore, 2);

        synth.SetSampleRate(48000, -1);
        // Compared with the instance's internal rate and not with 48000, because the racks run at
        // the rate that the engine renders at.
        EXPECT_EQ(LogOf(bus1)->lastRate, synth.GetInternalSampleRate());
        EXPECT_EQ(LogOf(insert)->lastRate, synth.GetInternalSampleRate());
    }
    // The instance and its layers release every rack they built.
    ASSERT_FALSE(RackLogs().empty());
    // Covers each rack made since SetUp, including any that the checks above did not look up.
    for (const SRackLog& log : RackLogs())
        EXPECT_TRUE(log.destroyed) << log.node;
}

// Takes the creator away before the instance is built, so no rack exists at all. Playback must
// still succeed and leave finite samples in both channels.
TEST_F(EffectRackLink, WithoutACreatorTheBusesAndLayersPassTheirSoundOn)
{
    ASSERT_TRUE(metadata.loaded);
    // Must come before the instance, since racks are made while it is built. TearDown puts the
    // saved creator back.
    SetEffectRackCreator(nullptr);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    ASSERT_GE(synth.GetLayerCount(), 1);
    EXPECT_EQ(synth.GetLayer(0)->GetEffectRack(), nullptr);
    EXPECT_TRUE(RackLogs().empty());
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    // Filled with 1.0 so that the buffers do not start out silent.
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    EXPECT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
}

// ---- Modulation-source lists -----------------------------------------------------------------

namespace
{
// Holds copies of the strings, not pointers into the tree, so a list taken before a reload can be
// compared with one taken after the old nodes are gone.
struct SListedSource
{
    std::string id, name, category;
    bool operator==(const SListedSource& o) const { return id == o.id && name == o.name && category == o.category; }
};

// The layer's sources in number order as the views list them: id and name from the name list,
// the category the source object carries (the name list's group for the per-voice ones).
std::vector<SListedSource> ListLayerSources(CMidiLayer* layer)
{
    std::vector<SListedSource> out;
    // The name list has one more entry than there are sources, at its front, so source n is found
    // at item n + 1: source 37 is item 38.
    CParameterValueList* names = layer->GetModulationSourceNames(true);
    const std::vector<CModulationSource*>& sources = layer->GetModulationSources();
    for (int n = 0; n < int(sources.size()); ++n)
    {
        const SValueListItem* item = names->GetItem(n + 1);
        EXPECT_NE(item, nullptr) << n;
        // The null was already reported as a failure; leaving the loop avoids reading through it,
        // and the caller gets a shorter list that will not match.
        if (!item)
            break;
        // A null source means that the layer has no object for this number because each voice owns
        // one. The category then comes from the name list, and the check below holds trivially for
        // it.
        SListedSource s{layer->GetModulationSourceId(n), item->displayText,
                        sources[size_t(n)] ? sources[size_t(n)]->GetCategory() : item->menuGroup};
        EXPECT_EQ(s.category, item->menuGroup) << n;
        out.push_back(s);
    }
    // Catches surplus names, which the loop cannot see because it stops at the last source.
    EXPECT_EQ(names->GetItemCount(), int(sources.size()) + 1);
    return out;
}

// The node each generator source of a voice was made from, in number order.
std::vector<CChunkInstance*> VoiceGeneratorNodes(CComplexMidiSynth* voice)
{
    // A source without an owner gives a null entry and is not skipped, so the later nodes keep
    // their positions and a comparison shows where the gap is.
    std::vector<CChunkInstance*> nodes;
    const std::vector<CModulationSource*>& sources = voice->GetModulationSources();
    for (size_t n = CMidiLayer::kFirstGeneratorSource; n < sources.size(); ++n)
    {
        // The cast is unchecked. It relies on the numbers from kFirstGeneratorSource upward
        // belonging to generator modules.
        auto* owner = sources[n] && sources[n]->HasOwner() ? static_cast<CMIDISynth*>(sources[n]->GetOwner()) : nullptr;
        nodes.push_back(owner ? owner->GetChunkInstance() : nullptr);
    }
    return nodes;
}

// Lists the collection's children in tree order, the order that the numbering is derived from.
std::vector<CChunkInstance*> CollectionNodes(CModulationSourceCollectionChunkInstance* sources)
{
    std::vector<CChunkInstance*> nodes;
    for (int i = 0; i < sources->GetChildCount(); ++i)
        nodes.push_back(sources->GetChildAt(i));
    return nodes;
}

// Checks one rule everywhere it is stored: child k of the collection is source
// kFirstGeneratorSource + k in the node, the layer's key lookup, the layer's list and every voice.
// Callers run it after each edit. A fatal failure here leaves only this helper, so the calling
// test goes on.
void ExpectNumbering(CMidiLayer* layer, CModulationSourceCollectionChunkInstance* sources)
{
    const std::vector<CChunkInstance*> nodes = CollectionNodes(sources);
    // Size first: a stale entry left at the end after a removal would not be seen by the loop over
    // the nodes.
    ASSERT_EQ(int(layer->GetModulationSources().size()), CMidiLayer::kFirstGeneratorSource + int(nodes.size()));
    for (size_t k = 0; k < nodes.size(); ++k)
    {
        const int number = CMidiLayer::kFirstGeneratorSource + int(k);
        // Adds the node's key to each failure message raised inside the loop body.
        SCOPED_TRACE(nodes[k]->GetKey());
        EXPECT_EQ(sources->GetSource(int(k))->GetSourceIndex(), number);
        EXPECT_EQ(layer->FindModulationSourceIndex(nodes[k]->GetKey()), number);
        EXPECT_STREQ(layer->GetModulationSourceId(number), nodes[k]->GetKey());
        // Generators, unlike the fixed per-voice sources, must have a layer-wide object as well as
        // one in each voice.
        CModulationSource* layerWide = layer->GetModulationSources()[size_t(number)];
        ASSERT_NE(layerWide, nullptr);
        EXPECT_STREQ(layerWide->GetCategory(), sources->GetSource(int(k))->GetCategoryName());
    }
    for (int v = 0; v < layer->GetVoiceCount(); ++v)
    {
        CComplexMidiSynth* voice = layer->GetVoice(v);
        // Compares node pointers, so each voice must have been built from these very nodes in this
        // order, not merely from ones of equal type.
        ASSERT_EQ(VoiceGeneratorNodes(voice), nodes) << "voice " << v;
        // Each number's table entry reads that number's source.
        for (size_t n = CMidiLayer::kFirstGeneratorSource; n < voice->GetModulationSources().size(); ++n)
            EXPECT_EQ(voice->GetSourceValue(int(n)), voice->GetModulationSource(int(n))->GetValuePointer()) << n;
        // The number just past the end must give null and not read beyond the list.
        EXPECT_EQ(voice->GetModulationSource(int(voice->GetModulationSources().size())), nullptr);
    }
}
}  // namespace

// Walks through the number ranges 0 to 25 (instance), 26 to 36 (per voice) and 37 upward
// (generators), then appends, inserts and removes generators. The first two ranges stay fixed
// while the third is renumbered, and a played note shows that the value tables followed.
TEST(InstancePresetTree, SourceListsKeepTheNumberingThroughAddInsertAndRemove)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    CModulationSourceCollectionChunkInstance* sources = GetLayerSources(synth.GetRoot()->GetLayerNode(0));
    ASSERT_NE(sources, nullptr);

    // The instance's 26 with the tree's keys, names, categories and ranges.
    const std::vector<CModulationSource*>* instance = synth.GetModulationSources(-1);
    ASSERT_NE(instance, nullptr);
    ASSERT_GE(instance->size(), 26u);
    for (int n = 0; n < 26; ++n)
    {
        const SSourceName& expected = GetInstanceSourceName(n);
        CModulationSource* s = (*instance)[size_t(n)];
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->GetName(), expected.name);
        EXPECT_STREQ(s->GetCategory(), expected.category);
        EXPECT_EQ(s->GetNumber(), n);
        EXPECT_EQ(layer->FindModulationSourceIndex(expected.key), n) << expected.key;
        // The value table holds addresses, not copies: it must point at the very float that the
        // source writes.
        EXPECT_EQ(s->GetValuePointer(), synth.GetModulationValues(-1)->values[n]);
        float lo = 0, hi = 0;
        s->GetRange(&lo, &hi);
        // Numbers 9 to 24 swing both ways, from -1 to 1; the rest run from 0 to 1.
        EXPECT_EQ(lo, (n >= 9 && n <= 24) ? -1.0f : 0.0f) << n;
        EXPECT_EQ(hi, 1.0f);
        // The layer and its voices share the instance's objects for these numbers instead of
        // keeping their own.
        EXPECT_EQ(layer->GetModulationSources()[size_t(n)], s);
        EXPECT_EQ(layer->GetVoice(0)->GetModulationSource(n), s);
    }
    // The last instance source reads a full 1.0 before any block has run.
    EXPECT_FLOAT_EQ((*instance)[25]->GetValue(), 1.0f);
    // Index -1 asks for the instance's list and 0 for the first layer's. The layer count is one
    // past the last valid index and must give null.
    EXPECT_EQ(synth.GetModulationSources(0), &layer->GetModulationSources());
    EXPECT_EQ(synth.GetModulationSources(synth.GetLayerCount()), nullptr);
    // The layer keeps no object for the per-voice ones; each voice has its own.
    for (int n = 26; n < 37; ++n)
    {
        EXPECT_EQ(layer->GetModulationSources()[size_t(n)], nullptr) << n;
        CModulationSource* own = layer->GetVoice(0)->GetModulationSource(n);
        ASSERT_NE(own, nullptr) << n;
        // Two voices must not share an object, or one note's values would overwrite another's.
        EXPECT_NE(own, layer->GetVoice(1)->GetModulationSource(n));
        EXPECT_STREQ(own->GetCategory(), GetVoiceSourceName(n - 26).category) << n;
        EXPECT_EQ(own->GetValuePointer(), layer->GetVoice(0)->GetSourceValue(n));
    }
    EXPECT_STREQ(layer->GetVoice(0)->GetModulationSource(28)->GetName(), "Key Track");
    float lo = 0, hi = 0;
    // Number 33 has a range centred on zero with a total width of 1, unlike the other ranges
    // checked above.
    layer->GetVoice(0)->GetModulationSource(33)->GetRange(&lo, &hi);
    EXPECT_EQ(lo, -0.5f);
    EXPECT_EQ(hi, 0.5f);
    ExpectNumbering(layer, sources);

    // Appended and inserted sources take their numbers; those after an insertion move up and
    // keep their generators (and so their state) in every voice.
    CComplexMidiSynth* voice = layer->GetVoice(3);
    // The first generator before any edit. The pointer is kept to prove later that renumbering
    // moves this object and does not rebuild it.
    CModulationSource* ampEnvelope = voice->GetModulationSource(37);
    // Position -1 appends. The two default envelopes hold 37 and 38, so the new source gets 39.
    CChunkInstance* lfo = sources->AddNewItem(CT_LFO, -1, false, true);
    ASSERT_NE(lfo, nullptr);
    ExpectNumbering(layer, sources);
    EXPECT_EQ(layer->FindModulationSourceIndex(lfo->GetKey()), 39);
    // Position 0 inserts at the front: the noise source takes 37, the envelopes move to 38 and 39,
    // and the appended LFO moves to 40.
    CChunkInstance* noise = sources->AddNewItem(CT_NOISE_LFO, 0, false, true);
    ASSERT_NE(noise, nullptr);
    ExpectNumbering(layer, sources);
    EXPECT_EQ(layer->FindModulationSourceIndex(noise->GetKey()), 37);
    EXPECT_EQ(layer->FindModulationSourceIndex("ae1"), 38);
    EXPECT_EQ(voice->GetModulationSource(38), ampEnvelope);
    EXPECT_EQ(ListLayerSources(layer)[37].category, "Noise");
    EXPECT_EQ(ListLayerSources(layer)[40].category, "LFOs");

    // The process's category names: the instance's in number order, then the layers'.
    const std::vector<std::string> categories = CMidiSynthPlugin::GetModulationCategoryNames();
    ASSERT_GE(categories.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(categories.begin(), categories.begin() + 4),
              (std::vector<std::string>{"MIDI", "Macros", "XYPads", "Other"}));
    // Searched for and not compared by position, since only the first four names have a fixed
    // order here.
    for (const char* c : {"Envelopes", "LFOs", "Noise"})
        EXPECT_NE(std::find(categories.begin(), categories.end(), c), categories.end()) << c;
    // A name that is already listed and an empty one must both be ignored, so the count stays the
    // same.
    CMidiSynthPlugin::AddModulationCategoryName("MIDI");
    CMidiSynthPlugin::AddModulationCategoryName("");
    EXPECT_EQ(CMidiSynthPlugin::GetModulationCategoryNames().size(), categories.size());

    // Removing one moves the later numbers down; the ids of the removed one are gone.
    CChunkInstance* filterEnvelope = sources->FindChild("ae2");
    ASSERT_NE(filterEnvelope, nullptr);
    // The removed envelope held 39, so the LFO drops from 40 to 39 and number 40 no longer names
    // anything.
    sources->RemoveItem(filterEnvelope, false, true);
    ExpectNumbering(layer, sources);
    EXPECT_EQ(layer->FindModulationSourceIndex("ae2"), -1);
    EXPECT_EQ(layer->FindModulationSourceIndex(lfo->GetKey()), 39);
    // The freed table entry must point at the shared zero value. A routing that still reads number
    // 40 then gets silence from it and not the memory of a deleted generator.
    EXPECT_EQ(voice->GetSourceValue(40), SModulationValues::Zero());
    EXPECT_EQ(voice->GetModulationSource(40), nullptr);
    // Numbers that name nothing, and the fixed ones, cannot be removed.
    layer->RemoveModulationSourceAt(40);
    // 36 is the last fixed number, just below the first generator; 40 is just past the end, and -1
    // is what a failed key lookup returns.
    layer->RemoveModulationSourceAt(36);
    layer->RemoveModulationSourceAt(-1);
    ExpectNumbering(layer, sources);

    // A note plays with the new numbering: the layer's table follows the playing voice.
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    SMidiEvent on{};
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    auto* playing = static_cast<CComplexMidiSynth*>(synth.GetPreset()->GetLayerVoice(0));
    ASSERT_NE(playing, nullptr);
    // Starts at 26 because lower numbers are the instance's own. From there on, the layer's
    // entries must hold the same addresses as the playing voice's.
    for (int n = 26; n < int(layer->GetModulationSources().size()); ++n)
        EXPECT_EQ(layer->GetModulationValues()->values[n], playing->GetSourceValue(n)) << n;
    // Layer 0's numbering is the instance's too.
    ASSERT_EQ(synth.GetModulationSources(-1)->size(), layer->GetModulationSources().size());
    EXPECT_EQ((*synth.GetModulationSources(-1))[39], layer->GetModulationSources()[39]);
    EXPECT_EQ(synth.GetModulationValues(-1)->values[39], playing->GetSourceValue(39));
}

// Changes the generator list, saves it, and loads the state into a fresh instance and back into
// the edited one. Names, order and numbering must come out the same in both.
TEST(InstancePresetTree, SourceListsSurviveASaveAndReload)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CModulationSourceCollectionChunkInstance* sources = GetLayerSources(synth.GetRoot()->GetLayerNode(0));
    ASSERT_NE(sources, nullptr);
    // The order goes from ae1, ae2 to ae1, LFO, ae2; the noise source is then appended, and
    // removing the first leaves LFO, ae2, noise.
    ASSERT_NE(sources->AddNewItem(CT_LFO, 1, false, true), nullptr);
    ASSERT_NE(sources->AddNewItem(CT_NOISE_LFO, -1, false, true), nullptr);
    sources->RemoveItemAt(0, false, true);
    const std::vector<SListedSource> before = ListLayerSources(synth.GetLayer(0));
    const std::vector<CChunkInstance*> nodesBefore = CollectionNodes(sources);
    // 37 fixed sources and 3 generators make 40.
    ASSERT_EQ(before.size(), 40u);

    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(synth.GetStateChunk(&data, &size));
    // Copied at once, so the saved bytes do not depend on a buffer of the instance that is changed
    // and loaded into further down.
    const std::vector<uint8_t> state(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    CMidiSynthPlugin other(nullptr, 44100, 0);
    ASSERT_EQ(0, other.LoadPresetFromHostChunk(state.data(), int(state.size())));
    CMidiLayer* layer = other.GetLayer(0);
    EXPECT_EQ(ListLayerSources(layer), before);
    ExpectNumbering(layer, GetLayerSources(other.GetRoot()->GetLayerNode(0)));
    // And back into the first instance, over its own sources.
    sources->AddNewItem(CT_LFO, 0, false, true);
    ASSERT_EQ(0, synth.LoadPresetFromHostChunk(state.data(), int(state.size())));
    EXPECT_EQ(ListLayerSources(synth.GetLayer(0)), before);
    ExpectNumbering(synth.GetLayer(0), GetLayerSources(synth.GetRoot()->GetLayerNode(0)));
}

TEST(InstancePresetTree, InsertEffectsOfALayerALoadAddsRunWithTheInstance)
{
    // A second layer's insert effects are made while the load reads the tree, before the layer
    // has a runtime: the rack built for it gives them the instance, and a macro-modulated
    // parameter of theirs reads the layer's sources.
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMasterChunkInstance* root = synth.GetRoot();
    // The tree is edited under its lock, and the layers are brought in line with it only after the
    // lock is released.
    synth.LockPresetTree();
    ASSERT_NE(root->GetLayers()->AddNewItem(CT_LAYER, -1, true, true), nullptr);
    synth.UnlockPresetTree();
    synth.SyncLayersWithTree();
    for (const char* layer : {"L1", "L2"})
    {
        // The cast to the slot type is checked because SetValue on it is what creates the effect,
        // whose own parameters are looked up below.
        auto* slot = dynamic_cast<CEffectParameter*>(root->FindParameter((std::string(layer) + ".lfx.i1").c_str()));
        ASSERT_NE(slot, nullptr) << layer;
        synth.LockPresetTree();
        slot->SetValue(2.0f, true, true);  // lo-fi
        synth.UnlockPresetTree();
        // This parameter exists only once the slot holds its effect, so the lookup has to follow
        // the slot change.
        CParameter* bits = root->FindParameter((std::string(layer) + ".lfx.i1.bd").c_str());
        ASSERT_NE(bits, nullptr) << layer;
        SRoutingValues v;
        // The source field holds the number plus one, above the low seven bits: number 4 would be
        // stored as (4 + 1) << 7 = 640.
        v.source = (FindLayerSourceNumber(root->GetLayerNode(0), "ez01") + 1) << 7;
        v.depth = 12000;
        ASSERT_GE(synth.GetPreset()->AddModulation(bits, v, true), 0) << layer;
    }
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(synth.GetStateChunk(&data, &size));
    const std::vector<uint8_t> state(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    CMidiSynthPlugin other(nullptr, 44100, 0);
    ASSERT_EQ(0, other.LoadPresetFromHostChunk(state.data(), int(state.size())));
    ASSERT_EQ(other.GetLayerCount(), 2);
    for (const char* layer : {"L1", "L2"})
    {
        auto* slot = dynamic_cast<CEffectParameter*>(other.GetRoot()->FindParameter((std::string(layer) + ".lfx.i1").c_str()));
        ASSERT_NE(slot, nullptr);
        auto* effect = dynamic_cast<CEffect*>(slot->GetEffect());
        ASSERT_NE(effect, nullptr) << layer;
        // The effect must point at the instance that was loaded, not at the one that wrote the
        // state.
        EXPECT_EQ(effect->GetSynthInstance(), static_cast<IRenderContext*>(&other)) << layer;
    }
    other.SetBlockSize(64, 32);
    other.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    SMidiEvent on{};
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    float peak = 0.0f;
    // The note starts in the first block and is held for 40 blocks, 2560 frames or about 58 ms at
    // 44100 Hz.
    for (int b = 0; b < 40; ++b)
    {
        ASSERT_TRUE(other.ProcessBlock(b == 0 ? &on : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64));
        for (float x : l)
        {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, std::fabs(x));
        }
    }
    // Silence is finite too, so the loop alone would accept a layer that makes no sound.
    EXPECT_GT(peak, 0.0f);
}

namespace
{
// Plays a note through blocks of 64 frames; false at the first block that is not finite.
bool PlaysFinite(CMidiSynthPlugin& synth, int blocks)
{
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    SMidiEvent on{};
    on.status = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    for (int b = 0; b < blocks; ++b)
    {
        if (!synth.ProcessBlock(b == 0 ? &on : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64))
            return false;
        for (size_t i = 0; i < l.size(); ++i)
            if (!std::isfinite(l[i]) || !std::isfinite(r[i]))
                return false;
    }
    return true;
}

// The chorus LFO's phase after `blocks` blocks at a host tempo, from phase 0.
int32_t ChorusPhaseAfter(CMidiSynthPlugin& synth, float bpm, int blocks)
{
    CChorus* chorus = everyinsert::FindChorus(synth);
    if (!chorus)
        return -1;
    synth.SetTransportInfo(bpm, 0.0f, 4, 4);
    // Brings repeated calls on one instance to the same starting phase, so that their results can
    // be compared as distances.
    chorus->GetLFO().Reset();
    EXPECT_TRUE(PlaysFinite(synth, blocks));
    return chorus->GetLFO().GetLeftPhase();
}

// The two ways into an instance, from a host's memory block or from a preset file. Tests run both
// because the layers that a load adds must work either way.
enum ELoadRoad
{
    kHostChunk,
    kPresetFile,
};

// Returns the load's own result, 0 for success. The file road first needs a file, so a second
// instance loads the state and writes it out; -100 and -101 mark a failure of that preparation and
// not of the load under test.
int LoadBy(ELoadRoad road, CMidiSynthPlugin& into, const std::vector<uint8_t>& state, const char* name)
{
    if (road == kHostChunk)
        return into.LoadPresetFromHostChunk(state.data(), int(state.size()));
    CMidiSynthPlugin writer(nullptr, 44100, 0);
    if (writer.LoadPresetFromHostChunk(state.data(), int(state.size())) != 0)
        return -100;
    // The folder is named by the caller, which keeps the files of different tests apart.
    const std::filesystem::path path = testsupport::FreshTestFolder(name) / "Every Insert.vlpr";
    if (!writer.SavePresetFile(path.c_str()))
        return -101;
    into.SetLoadFadeWaitScale(0.0f);
    return into.LoadPresetFile(path.c_str(), 0, nullptr, 4, false);
}
}  // namespace

// Loads a state with every kind of insert effect and with routings, by both roads, and plays it. A
// fresh instance for each road keeps the first load from hiding a fault in the second.
TEST(InstancePresetTree, EveryInsertKindWithRoutingsOfLayersALoadAddsPlays)
{
    // The effects of the added layers are made before those layers run; their LFOs and band banks
    // must read the instance the rack gives them later, at the first block.
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    const std::vector<uint8_t> state = everyinsert::MakeState(true);
    ASSERT_FALSE(state.empty());
    for (ELoadRoad road : {kHostChunk, kPresetFile})
    {
        CMidiSynthPlugin other(nullptr, 44100, 0);
        ASSERT_EQ(0, LoadBy(road, other, state, "every-insert-routings")) << road;
        // Playing well would prove little if the added layers were missing, so the count is
        // settled first.
        ASSERT_EQ(other.GetLayerCount(), 3) << road;
        EXPECT_TRUE(PlaysFinite(other, 40)) << road;
    }
}

// Measures the chorus LFO's phase over equally long runs at two tempos. A tempo-synced LFO must
// cover a distance proportional to the tempo, so the ratio is the whole test.
TEST(InstancePresetTree, ATempoSyncedChorusOfALayerALoadAddsFollowsTheHostTempo)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    // The engine's wave library gives the LFO its shapes.
    CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
    ASSERT_NE(engine, nullptr);
    struct SRelease
    {
        // Gives the engine back on each way out, including a failed assertion that returns early.
        // The instances live inside the loop below, so they are gone before this runs.
        ~SRelease() { CMidiSynthEngine::ReleaseInstance(); }
    } release;
    const std::vector<uint8_t> state = everyinsert::MakeState(false);
    ASSERT_FALSE(state.empty());
    for (ELoadRoad road : {kHostChunk, kPresetFile})
    {
        CMidiSynthPlugin other(engine, 44100, 0);
        ASSERT_EQ(0, LoadBy(road, other, state, "every-insert-tempo")) << road;
        // Twice the tempo, twice the distance; the phase stays far below one cycle.
        const int32_t slow = ChorusPhaseAfter(other, 90.0f, 8);
        const int32_t fast = ChorusPhaseAfter(other, 180.0f, 8);
        // Guards the division below against zero, and also stops on the -1 that stands for no
        // chorus.
        ASSERT_GT(slow, 0) << road;
        // The phases are integers, so a small margin around 2 absorbs their rounding.
        EXPECT_NEAR(double(fast) / double(slow), 2.0, 0.02) << road << " " << slow << " " << fast;
    }
}

// A controller bound by MIDI learn reports the parameter it moves to an open editor, by the name
// the learn map made for it when the binding was made.
TEST(InstancePresetTree, ALearnedControllerReportsItsParameterToAnOpenEditor)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    // Keeps the instance and its output buffers together, so each step below needs only the list
    // of events.
    struct SInstance
    {
        CMidiSynthPlugin synth{nullptr, 44100, 0};
        std::vector<float> left = std::vector<float>(64), right = std::vector<float>(64);
        // An empty list is allowed: the block then runs with a count of 0.
        void Run(std::vector<SMidiEvent> events)
        {
            synth.ProcessBlock(events.data(), int(events.size()), nullptr, nullptr, left.data(), right.data(), 64);
        }
    } f;
    f.synth.SetBlockSize(64, 32);
    f.synth.StartPlayback(false, false, true);
    CMasterChunkInstance* root = f.synth.GetRoot();
    ASSERT_NE(root, nullptr);
    CParameter* gain = root->GetLayerNode(0) ? root->GetLayerNode(0)->FindParameter("lygn") : nullptr;
    ASSERT_NE(gain, nullptr);
    // Binds controller 7 to the layer's gain; the cell read next holds the name stored for that
    // binding.
    root->AddMidiLearnBinding(7, gain, 0, false);
    const SMidiLearnCell* cell = root->GetMidiLearnCell(7, 0);
    ASSERT_NE(cell, nullptr);
    char expected[32];
    // Builds the path afresh from the parameter, so the stored name is checked against an
    // independent result and not against itself.
    GetParameterMessagePath(gain, expected, sizeof(expected));
    EXPECT_STREQ(expected, cell->names[0]);
    // Empties the queue of messages from setup, so that only reports caused by the controller are
    // counted later.
    while (f.synth.GetNotificationQueue()->Read())
    {
    }
    // Comes before the controller event because the report is meant for an open editor.
    f.synth.SetEditorOpen(true);
    SMidiEvent controller{};
    // Status 0xB0 is a control change on MIDI channel 1; data1 is the controller number and has to
    // match the binding above.
    controller.status = 0xB0;
    controller.data1 = 7;
    controller.data2 = 20;
    f.Run({controller});
    // A second block without events gives a report that is sent after the controller's own block
    // time to reach the queue.
    f.Run({});
    int reports = 0;
    while (SQueueMessage* message = f.synth.GetNotificationQueue()->Read())
        if (message->type == kMsgParameterChange)
        {
            SParameterChangePayload payload;
            // The payload is raw bytes in the message, so it is copied into a proper struct and
            // not read through a cast pointer, which could break alignment and aliasing rules.
            std::memcpy(&payload, message->payload, sizeof(payload));
            EXPECT_STREQ(expected, payload.keyPath);
            ++reports;
        }
    f.synth.SetEditorOpen(false);
    // Without this, an empty queue would pass, since the name check sits inside the loop.
    EXPECT_GT(reports, 0);
}
