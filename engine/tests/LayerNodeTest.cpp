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
#include "presettree/tests/MetadataRelease.h"

namespace
{
// A layer node holding every parameter of the "Layer" description, bound by position.
class CTestLayerNode : public CChunkInstance
{
public:
    // The chunk type comes from the description itself, and the node has no parent, so it stands
    // outside any preset tree.
    explicit CTestLayerNode(CParameterChunk* d)
        : CChunkInstance(d, d->GetChunkType(), kCategoryOther, nullptr, "L1", "Layer 1", "L1", 0, -1, -1, 0, nullptr)
    {
        for (int i = 0; i < d->GetNumberOfParameters(); ++i)
        {
            const SParameterDefinition* def = d->GetParameterDefinition(i);
            // The description decides the class: only a modulateable definition gets the derived
            // type, which the smoothing test relies on when it asks "vovl" whether it is
            // modulateable.
            CParameter* p = def->type == PT_MODULATEABLE ? new CModulateableParameter() : new CParameter();
            m_owned.push_back(p);
            AddParameter(p, def->id);
        }
        // Taken after the loop, so that the count covers every parameter just added.
        m_registeredParameters = GetParameterCount();
    }
    ~CTestLayerNode() override
    {
        for (CParameter* p : m_owned)
            delete p;
    }

private:
    // The node owns these raw pointers and deletes them in its destructor; the base class is given
    // the same pointers through AddParameter.
    std::vector<CParameter*> m_owned;
};

// Returns null if the metadata cannot be loaded or has no "Layer" description, so callers must
// check the result. The file is read only when "Velmora3" is not registered yet, which is the case
// again after a test has called FreeParameterMetadata. The caller releases the node.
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

// Writes steps into the node by key, has a layer read them, and checks the settings field each key
// ends up in.
TEST(LayerNode, SettingsFollowTheNodesParameters)
{
    CChunkInstance* node = MakeLayerNode();
    ASSERT_NE(node, nullptr);
    struct SCase
    {
        const char* key;
        int step;
    };
    // Each step must arrive unchanged in its field: "kzls" 20 becomes keyZoneLow 20, for example,
    // and "pmic" 5 becomes midiChannel 5.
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
    // This layer is made beside the synth's own layers, so the test has to release it itself.
    auto* layer = new CMidiLayer(0, node);
    // No block is rendered here, so the settings have to be read from the node by an explicit
    // call.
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
    // Volume and pan were not touched above, so these are the values of a fresh node: 100 / 127 is
    // about 0.787, and 0.5 is the middle of the pan range.
    EXPECT_NEAR(s.voiceVolume, 100.0f / 127.0f, 0.01f);
    EXPECT_NEAR(s.voicePan, 0.5f, 0.01f);
    layer->UpdatePolyphony(true);
    EXPECT_EQ(layer->GetSlotCount(), 1); // mono
    // The single slot still comes with eight voices, although the unison count was set to 3.
    EXPECT_EQ(layer->GetVoiceCount(), 8);
    // Release in order of dependence: the layer refers to the node, and the node was built from a
    // description that belongs to the metadata.
    layer->Release();
    node->Release();
    FreeParameterMetadata();
}

// Sends a modulateable parameter from 0 to 1 and samples it before, during and after the ramp,
// then checks the cases that must skip the ramp.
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
    // Rendering a block rereads the master settings from the tree, so the choice is written into
    // the root as well; a value held only in the settings could be replaced by the first block.
    if (synth.GetRoot())
        synth.GetRoot()->FindParameter("PMLG")->SetIntValue(1);
    synth.SetSampleRate(44100, 1);
    // 0.02 s at 44.1 kHz is 882 frames; divided by sub-blocks of 32 that is 27.56, cut down to 27.
    ASSERT_EQ(synth.GetParameterSmoothingLength(), 27);
    volume->SetNormalizedValue(0.0f, false);
    synth.SetParameterSmoothed(volume, 1.0f, 0);
    EXPECT_EQ(synth.GetSmoothedParameterCount(), 1);
    // Starting a ramp leaves the value where it was; it moves only as blocks are rendered.
    EXPECT_LT(volume->GetUnitValue(), 0.01f);
    std::vector<float> l(64), r(64);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    // One block of 64 frames is two sub-blocks, so about 2 / 27 = 0.074 of the way is done, inside
    // the bounds below.
    const float partway = volume->GetUnitValue();
    EXPECT_GT(partway, 0.05f);
    EXPECT_LT(partway, 0.2f);
    // Twenty more blocks are 40 sub-blocks, well over the 25 that remain, so the ramp must reach
    // its target and leave the list.
    for (int i = 0; i < 20; ++i)
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NEAR(volume->GetUnitValue(), 1.0f, 0.001f);
    EXPECT_EQ(synth.GetSmoothedParameterCount(), 0);
    // Parameters that are not smoothable, and tiny changes, are set at once.
    synth.SetParameterSmoothed(plain, 0.5f, 0);
    // No block has been rendered since the call, so the value can only have been set directly.
    EXPECT_NEAR(plain->GetUnitValue(), 0.5f, 0.01f);
    // The volume stands at 1, and the target lies half a step of the full scale below it, too
    // small a change to start a ramp.
    synth.SetParameterSmoothed(volume, 1.0f - 0.5f / static_cast<float>(kParameterFullScale), 1);
    EXPECT_EQ(synth.GetSmoothedParameterCount(), 0);
    EXPECT_EQ(synth.GetNotificationQueue()->Read(), nullptr);
    node->Release();
    FreeParameterMetadata();
}

namespace
{
using SMetadata = testfolders::SInstalledMetadata;

// Copies the state out of the synth's buffer, so the bytes stay comparable whatever the synth does
// later. The check is an EXPECT because gtest's ASSERT macros need a function returning void; if
// the call fails and leaves size at 0, the result is an empty vector.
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
    // The link must hold in both directions: the layer knows its node, and the node names the
    // layer as its object.
    EXPECT_EQ(layer->GetChunkInstance()->GetChunkObject(), layer);
    // The tree lock is the root's: what an editor takes is what the block takes.
    EXPECT_EQ(&synth.GetTreeLock(), synth.GetRoot()->GetTreeLock());
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    EXPECT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
}

// Saves one instance, loads the bytes into a second, and compares both single values and the whole
// saved state.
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
    // A state no longer than the header would carry no preset at all, and the comparisons below
    // would prove little.
    ASSERT_GT(bytes.size(), size_t(kChunkHeaderSize));

    CMidiSynthPlugin second(nullptr, 44100, 0);
    ASSERT_EQ(second.LoadPresetFromHostChunk(bytes.data(), int(bytes.size())), 0);
    EXPECT_STREQ(second.GetPresetName(), "Round trip");
    ASSERT_GE(second.GetLayerCount(), 1);
    // Loading fills the tree; the layer's settings are brought up to date here because no block is
    // rendered to do it.
    second.UpdateRenderSettings();
    EXPECT_EQ(second.GetLayer(0)->GetSettings().stealMode, 4);
    // Saving the loaded instance must give identical bytes, which also covers every saved value
    // that is not checked by name above.
    EXPECT_EQ(StateOf(second), bytes);
}

// Edits the root's parameters by key and expects one UpdateRenderSettings call to carry all of
// them into the master settings.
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
    // The number in the key is one higher than the array index: "EZB2" sets easyBipolar[1] and
    // must leave easyBipolar[0] alone.
    root->FindParameter("EZB2")->SetIntValue(1);
    synth.UpdateRenderSettings();
    const SMasterSettings& m = synth.GetMasterSettings();
    EXPECT_EQ(m.presetLevel, 9);
    EXPECT_EQ(m.quality, 1);
    // Quality step 1 means a factor of 2, so the step is not itself the factor.
    EXPECT_EQ(synth.GetOversamplingFactor(), 2);
    EXPECT_EQ(m.bufferSize, 2);
    EXPECT_EQ(m.limiter, 3);
    EXPECT_EQ(m.scaleRoot, 5);
    EXPECT_EQ(m.triggerNote, 37);
    EXPECT_NEAR(m.volume, 0.25f, 0.01f);
    EXPECT_TRUE(m.easyBipolar[1]);
    EXPECT_FALSE(m.easyBipolar[0]);
}

// Covers the life of a binding: refused for an unknown name, made, driven by a controller event,
// removed, and cleared.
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
    // The event goes in with the first block only. The other 39 blocks carry none and give the
    // parameter time to arrive; together the 40 blocks are 2560 frames, about 58 ms.
    for (int i = 0; i < 40; ++i)
        synth.ProcessBlock(i == 0 ? &cc : nullptr, i == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64);
    // The 7-bit controller value is scaled by 128 before it is set against the full scale: 32
    // becomes 4096.
    EXPECT_NEAR(volume->GetUnitValue(), 32.0f * 128.0f / static_cast<float>(kParameterFullScale), 0.01f);
    EXPECT_TRUE(synth.UnbindMidiController("mvlm"));
    // The first call removed the binding, so a second one finds nothing and reports false.
    EXPECT_FALSE(synth.UnbindMidiController("mvlm"));
    // Clearing succeeds even though the one binding made here is already gone.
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
    // The queue takes the unknown name too, so a true result does not mean the parameter exists.
    // The bad entry must not disturb the valid change posted before it.
    ASSERT_TRUE(synth.GetMidiInputQueue()->PostParameterChange("no.such", 0.5f));
    std::vector<float> l(64), r(64);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NEAR(synth.GetRoot()->FindParameter("mvlm")->GetUnitValue(), 0.5f, 0.01f);
    // The render settings were read before the intake; the next block uses the new volume.
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_NEAR(synth.GetMasterSettings().volume, 0.5f, 0.01f);
}

// Applies the tree as it stands and expects the synth to be playing afterwards, without a call to
// StartPlayback.
TEST(InstancePresetTree, AppliedStateRestartsWithTheTreesLayers)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.GetLayer(0)->GetChunkInstance()->FindParameter("vsmd")->SetIntValue(2);
    synth.ApplyLoadedState(nullptr, nullptr);
    EXPECT_TRUE(synth.IsPlaying());
    ASSERT_EQ(synth.GetLayerCount(), synth.GetRoot()->GetLayerCount());
    // The step set before the call is already in the settings although no block has been rendered,
    // so applying the state has to read them itself.
    EXPECT_EQ(synth.GetLayer(0)->GetSettings().stealMode, 2);
}

// Keys are resolved once per key-map change: every edit still reaches the settings, and adding or
// removing layers leaves no pointer to a freed parameter behind.
TEST(InstancePresetTree, SettingsFollowEditsAcrossStructuralChanges)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMasterChunkInstance* root = synth.GetRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->GetLayers(), nullptr);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    // The layer and its node are fetched once and used to the end, so both must survive the adding
    // and removing of another layer.
    CMidiLayer* layer = synth.GetLayer(0);
    CChunkInstance* node = layer->GetChunkInstance();
    ASSERT_NE(node, nullptr);
    int edit = 0;
    // Each call writes values that differ from those of the call before, so a setting left stale
    // cannot pass. Over the four calls edit runs from 1 to 4: the steal mode gets 1, 2, 0, 1,
    // while the preset level and the trigger note get 1, 2, 3, 4.
    auto editAndCheck = [&](const char* step) {
        ++edit;
        node->FindParameter("vsmd")->SetIntValue(edit % 3);
        root->FindParameter("mgbs")->SetIntValue(edit % 12);
        root->FindParameter("sctn")->SetIntValue(edit);
        EXPECT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64)) << step;
        EXPECT_EQ(layer->GetSettings().stealMode, edit % 3) << step;
        EXPECT_EQ(synth.GetMasterSettings().presetLevel, edit % 12) << step;
        EXPECT_EQ(synth.GetMasterSettings().triggerNote, edit) << step;
    };
    editAndCheck("initial");
    // Only the structure is unchanged here; the values are new, so this checks that keys resolved
    // earlier still lead to the right parameters.
    editAndCheck("no change");


    const int layers = root->GetLayerCount();
    // The new item arrives with a reference held by the caller, which is given up once the list
    // has its own.
    CChunkInstance* extra = root->GetLayers()->CreateItem(CT_LAYER, -1);
    ASSERT_NE(extra, nullptr);
    root->GetLayers()->InsertItem(extra, -1, false, true);
    extra->Release(); // the layer list holds it now
    ASSERT_EQ(root->GetLayerCount(), layers + 1);
    editAndCheck("layer added");
    // The test gave up its reference above, so extra must not be used after this call.
    root->GetLayers()->RemoveChild(extra, false);
    ASSERT_EQ(root->GetLayerCount(), layers);
    // With the extra layer gone, this block would expose any parameter pointer still kept from it,
    // and the first layer must still follow its node.
    editAndCheck("layer removed");
}
