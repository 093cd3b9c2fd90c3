// The preset object: loads, refusals, layer imports, partial presets and node operations, and
// damaged preset chunks.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "presettree/tests/TreeFixture.h"

#include "foundation/Random.h"
#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "engine/MidiFile.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/HostParameters.h"
#include "testsupport/TestFolders.h"

using treetest::TreeTest;

namespace
{
std::string TempFolder(const char* name)
{
    return testsupport::FreshTestFolder(name).string();
}
}  // namespace

// The id is 16 characters in two halves. The first eight are all 'A' without an account; the rest
// are drawn from the 16 letters a to p, so the test can check their range but not their value.
TEST_F(TreeTest, PresetIdCarriesTheAccountHashAndARandomHalf)
{
    const char* id = preset->GetPresetId();
    ASSERT_EQ(16u, std::strlen(id));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ('A', id[i]);  // no account logged in
    for (int i = 8; i < 16; ++i)
        EXPECT_TRUE(id[i] >= 'a' && id[i] <= 'p') << id;
    EXPECT_STREQ("Init Preset", preset->GetPresetName());
    EXPECT_STREQ("Tester", preset->GetAuthor());
}

// A refused load has to leave everything alone: nothing pending, the same preset id and the same
// live parameter value.
TEST_F(TreeTest, NewerContentVersionIsRefusedUntouched)
{
    // The saved gain is 0.5 and the live one is moved to 0.1 further down. Had the refused load
    // gone through, the last check would find 0.5.
    Param("L1.lygn")->SetValue(0.5f, false, false);
    std::vector<uint8_t> bytes = Save();
    const std::string id = preset->GetPresetId();
    // A save writes content version 71, so 72 is the first version that counts as newer.
    container.SetShort("VERS", 72);
    Param("L1.lygn")->SetValue(0.1f, false, false);
    EXPECT_EQ(1, preset->ReadPresetChunk(1, -1, nullptr, false));
    EXPECT_FALSE(preset->IsPending());
    EXPECT_EQ(id, preset->GetPresetId());
    EXPECT_NEAR(0.1f, Param("L1.lygn")->GetScaledValue(), 0.01f);
}

// Two versions travel with a preset: "VERS" for the content and "VERO" for its origin. After a
// load the content version is the current one, while the origin stays that of the stored preset.
TEST_F(TreeTest, VersionsOfALoadedPreset)
{
    Save();
    // The two numbers differ so that the checks can tell which one was read: 61 comes back, so the
    // origin is taken from "VERO" and not from "VERS".
    container.SetShort("VERS", 60);
    container.SetShort("VERO", 61);
    container.SetProductCode(kProductCodeVL3);
    ASSERT_EQ(0, preset->ReadPresetChunk(0, 5, nullptr, false));
    EXPECT_EQ(61, preset->GetOriginVersion());
    EXPECT_EQ(61, root->GetPresetVersion());
    EXPECT_EQ(71, preset->GetContentVersion());
    EXPECT_EQ(5, preset->GetProgramNumber());
    preset->ApplyPendingChanges();
    // Saving the loaded preset again stamps the current content version, 71 in place of 60, but
    // passes the origin 61 on unchanged.
    Save();
    int16_t v = 0;
    ASSERT_TRUE(container.GetShort("VERS", &v));
    EXPECT_EQ(71, v);
    ASSERT_TRUE(container.GetShort("VERO", &v));
    EXPECT_EQ(61, v);
    // A container without "VERS" is content version 20; its "VERO" is not read (a current
    // product code would lift it to 67).
    container.Remove("VERS");
    container.SetProductCode(0x76703374u);
    ASSERT_EQ(0, preset->ReadPresetChunk(0, -1, nullptr, false));
    EXPECT_EQ(20, preset->GetOriginVersion());
    // A preset stored without an id must still end up with a full one of 16 characters.
    container.Remove("PRID");
    ASSERT_EQ(0, preset->ReadPresetChunk(0, -1, nullptr, false));
    EXPECT_EQ(16u, std::strlen(preset->GetPresetId()));
}

// Without its tree blob the container can't be read. The load reports this through its return
// value and the missing resources, and leaves the current sound in place.
TEST_F(TreeTest, FailedTreeReadKeepsThePreviousSound)
{
    CParameter* gain = Param("L1.lygn");
    gain->SetValue(0.3f, false, false);
    const int32_t before = gain->GetValue();
    std::vector<uint8_t> bytes = Save();
    container.Remove("VL3");
    EXPECT_EQ(CComplexMidiSynthPreset::kTreeNotReadable, preset->ReadPresetChunk(1, -1, nullptr, false));
    EXPECT_FALSE(preset->IsPending());
    EXPECT_FALSE(root->GetMissingResources().empty());
    // Applying after the failed load shows that no half-read state was left waiting: the gain and
    // the two modules of the layer are as before.
    preset->ApplyPendingChanges();
    EXPECT_EQ(before, gain->GetValue());
    EXPECT_EQ(2u, Layer()->GetModules()->GetRenderList().size());
}

// A container with both "PLBF" and "PLBP" points to a preset in a bank. When the bank is not
// there, the load gives -1 and adds a message with the bank's name as the last missing resource.
TEST_F(TreeTest, BankReferenceWithoutTheBankIsReported)
{
    Save();
    container.SetString("PLBF", "Factory Presets");
    container.SetString("PLBP", "Some Pad");
    EXPECT_EQ(-1, preset->ReadPresetChunk(1, -1, nullptr, false));
    ASSERT_FALSE(root->GetMissingResources().empty());
    EXPECT_EQ("Preset bank is not installed: Factory Presets", root->GetMissingResources().back());
    // Only one half of the reference reads the tree itself.
    container.Remove("PLBF");
    EXPECT_EQ(0, preset->ReadPresetChunk(1, -1, nullptr, false));
}

// While processing, the apply step returns true just once for each pending change. With processing
// off it returns true even when nothing is pending, so a caller can't take the result as proof of
// a change.
TEST_F(TreeTest, ApplyStepOnlyWhenPendingWhileProcessing)
{
    preset->SetProcessing(true);
    EXPECT_FALSE(preset->ApplyPendingChanges());
    preset->InitPreset("Default", "");
    EXPECT_TRUE(preset->ApplyPendingChanges());
    EXPECT_FALSE(preset->ApplyPendingChanges());
    preset->SetProcessing(false);
    EXPECT_TRUE(preset->ApplyPendingChanges());
}

// The target "new" appends the stored layer as L2 rather than replacing L1. Its routings must be
// rewritten to the new key, or they would modulate L1 a second time.
TEST_F(TreeTest, LayersReadIntoANewLayerTakeTheirRoutingsAlong)
{
    root->AddMidiLearnBinding(1, Param("L1.lygn"), 0, false);
    const std::vector<uint8_t> bytes = Save();
    container.SetLoadName("Imported Pad Sound Name");
    container.Clear();
    ASSERT_EQ(0, container.Parse(bytes.data(), bytes.size(), false, true));
    // The load name has to be in place when the chunk is read, since the new layer is named after
    // it. It is therefore set once more after the container was cleared and parsed.
    container.SetLoadName("Imported Pad Sound Name");
    ASSERT_EQ(0, preset->ReadPresetChunk(0, -1, "new", false));
    preset->ApplyPendingChanges();
    ASSERT_EQ(2, root->GetLayerCount());
    EXPECT_TRUE(root->IsModified());
    // The import mode tells the kinds of load apart: 1 here for a read into a new layer, 2 when
    // the import flag is set on a read into L1.
    EXPECT_EQ(1, root->GetImportMode());
    CLayerChunkInstance* second = Layer(1);
    EXPECT_STREQ("L2", second->GetKey());
    // Layer names are cut at 19 characters. "Imported Pad Sound Name" has 23, so the last word
    // goes and the space before it stays.
    EXPECT_STREQ("Imported Pad Sound ", dynamic_cast<CStringParameter*>(second->GetNameParameter())->GetText());
    // Each layer has two default routings, to its vovl and to the cf of its filter, so two layers
    // give four entries.
    EXPECT_EQ(4, Matrix()->GetEntryCount());
    ASSERT_EQ(1, Mod("L2.vovl")->GetModulationCount());
    EXPECT_EQ(37, Mod("L2.vovl")->GetModulationSlot(0)->source);
    ExpectMatrixAndSlotsAgree();
    EXPECT_EQ(2u, second->GetModules()->GetRenderList().size());
}

// With the import flag set, a read into an existing layer leaves that layer's sequencer as it is
// instead of taking the stored one.
TEST_F(TreeTest, ImportFlagKeepsTheDestinationSequencer)
{
    CSequencerChunkInstance* seq = static_cast<CSequencerChunkInstance*>(Layer()->GetSequencer());
    seq->FindParameter("oc")->SetValue(0.5f, false, false);
    const int32_t octave = seq->FindParameter("oc")->GetValue();
    const std::vector<uint8_t> bytes = Save();
    seq->FindParameter("oc")->SetValue(0.25f, false, false);
    const int32_t kept = seq->FindParameter("oc")->GetValue();
    // Values may be rounded when they are set. If both settings came out equal, the final check
    // would pass without proving anything.
    ASSERT_NE(octave, kept);
    ASSERT_EQ(0, Load(bytes, "L1", true));
    EXPECT_EQ(2, root->GetImportMode());
    EXPECT_EQ(kept, Layer()->GetSequencer()->FindParameter("oc")->GetValue());
}

// Damaged chunks: flipped bytes, cut bodies and random tails never crash or hang a load, and a
// refused load leaves the tree working.
TEST_F(TreeTest, MutatedPresetChunksNeverCrashALoad)
{
    // The MIDI learn binding and the host assignment are made before the save, so that the damage
    // can reach their stored data too.
    root->AddMidiLearnBinding(3, Param("L1.lygn"), 0, false);
    root->GetHostParameters()->AssignParameter(Param("L1.M.fs1.cf"), -1, false);
    const std::vector<uint8_t> good = Save();
    // Loads reseed the shared generator, so the damage comes from a generator of its own.
    std::mt19937 random(1234);
    // Gives a number from 0 to range - 1. The range must not be zero, as it is the divisor.
    auto next = [&](size_t range) { return size_t(random() % range); };
    int loaded = 0;
    for (int round = 0; round < 3000; ++round)
    {
        std::vector<uint8_t> bytes = good;
        // The three kinds of damage take turns, which gives each of them 1000 of the 3000 rounds.
        const int kind = round % 3;
        // Kind 0 changes one to eight places; the XOR value runs from 1 to 255, as 0 would leave
        // the byte unchanged. Kind 1 cuts the data to any shorter length, down to empty. Kind 2
        // overwrites four bytes behind the header, so the header stays whole and the body gets
        // parsed.
        if (kind == 0)
            for (size_t i = 0, n = 1 + next(8); i < n; ++i)
                bytes[next(bytes.size())] ^= uint8_t(1 + next(255));
        else if (kind == 1)
            bytes.resize(next(bytes.size()));
        else
            for (int i = 0; i < 4; ++i)
                bytes[kChunkHeaderSize + next(bytes.size() - kChunkHeaderSize)] = uint8_t(random());
        loaded += Load(bytes) == 0;
        // A damaged layer list may leave no layer; the tree itself stays whole.
        ASSERT_NE(nullptr, root->GetLayers()) << round;
        ASSERT_NE(nullptr, Matrix()) << round;
    }
    // How many damaged chunks still load is recorded but not checked, because both outcomes are
    // allowed.
    RecordProperty("Loaded", loaded);
    // The damaged loads may have reordered kept items; a good load still plays and stores the
    // same content, and a fresh tree reads it back to the same bytes.
    ASSERT_EQ(0, Load(good));
    // The preset was built on the tree, so it goes before the tree is released.
    preset.reset();
    root->Release();
    root = CreateMasterChunkInstance();
    ASSERT_NE(nullptr, root);
    preset = std::make_unique<CComplexMidiSynthPreset>(nullptr, root);
    preset->SetContainer(&container);
    preset->InitPreset("Default", "Tester");
    preset->ApplyPendingChanges();
    ASSERT_EQ(0, Load(good));
    const std::vector<uint8_t> again = Save();
    EXPECT_EQ(good, again);
    ExpectMatrixAndSlotsAgree();
}

// Two separate trees with the same content are written at the same time. Any state shared between
// the writers would show up as differing bytes.
TEST_F(TreeTest, SavesOnTwoThreadsGiveTheSameBytes)
{
    // Each tree writes its blobs through its own thread's scratch stream.
    std::unique_ptr<CMasterChunkInstance, void (*)(CMasterChunkInstance*)> other(CreateMasterChunkInstance(),
                                                                                  [](CMasterChunkInstance* r) { r->Release(); });
    ASSERT_NE(nullptr, other);
    CComplexMidiSynthPreset otherPreset(nullptr, other.get());
    QVChunkDataParser otherContainer;
    otherPreset.SetContainer(&otherContainer);
    otherPreset.InitPreset("Default", "Tester");
    otherPreset.ApplyPendingChanges();
    // Both elements exist before the threads start and each thread writes to its own, so no lock
    // is needed.
    std::vector<std::vector<uint8_t>> first(2);
    auto write = [](CComplexMidiSynthPreset* p, std::vector<uint8_t>* out) {
        for (int i = 0; i < 50; ++i)
        {
            p->WriteToParser();
            const uint8_t* bytes = nullptr;
            int length = 0;
            // Keeps the first blob and then the one of the 50th write, which is what gets
            // compared. The bytes are copied at once because the next write fills the same
            // container again.
            if (p->GetContainer()->GetBlob("L1", &bytes, &length) && (out->empty() || i == 49))
                out->assign(bytes, bytes + length);
        }
    };
    std::thread a(write, preset.get(), &first[0]);
    std::thread b(write, &otherPreset, &first[1]);
    a.join();
    b.join();
    // Two empty results would also be equal, so one of them is checked for content first.
    EXPECT_FALSE(first[0].empty());
    EXPECT_EQ(first[0], first[1]);
}

// ---- Node operations and partial presets ---------------------------------------------------------

class NodeOperationsTest : public TreeTest
{
protected:
    CChunkInstance* Modules() { return Layer()->GetModules(); }
};

// A module's partial preset carries its parameters and some of its routings to another module of
// the same kind. The target keeps its own position and name.
TEST_F(NodeOperationsTest, PartialPresetMovesAModulesSoundButNotItsPlace)
{
    auto* modules = Layer()->GetModules();
    CChunkInstance* second = modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, false, true);
    ASSERT_NE(nullptr, second);
    CChunkInstance* first = modules->FindChild("ob1");
    first->FindParameter("ct")->SetValue(0.75f, false, false);
    first->FindParameter("px")->SetValue(40.0f, false, false);
    SRoutingValues cc;
    // Routing sources are passed as the source number times 128, so number 3 goes in as 384.
    cc.source = 3 * 128;  // CC1
    root->AddModulation(first->FindParameter("ft"), cc, false, true);
    cc.source = 38 * 128;  // an envelope of the layer: left out of a module's partial preset
    root->AddModulation(first->FindParameter("vl"), cc, false, true);
    second->FindParameter("px")->SetValue(90.0f, false, false);
    auto* name = dynamic_cast<CStringParameter*>(second->GetNameParameter());
    name->SetValueFromText("Keeper", false);

    const std::string path = TempFolder("partial") + "/osc.vlpp";
    ASSERT_TRUE(preset->SavePartialPresetFile(first, path.c_str()));
    ASSERT_TRUE(preset->LoadPartialPresetFile(second, path.c_str(), true, true));
    EXPECT_EQ(first->FindParameter("ct")->GetValue(), second->FindParameter("ct")->GetValue());
    EXPECT_EQ(90.0f, second->FindParameter("px")->GetScaledValue());
    EXPECT_STREQ("Keeper", name->GetText());
    // The routing from CC1 came along, while the one from the layer's envelope did not, since it
    // reaches outside the module.
    EXPECT_EQ(1, dynamic_cast<CModulateableParameter*>(second->FindParameter("ft"))->GetModulationCount());
    EXPECT_EQ(0, dynamic_cast<CModulateableParameter*>(second->FindParameter("vl"))->GetModulationCount());
    ExpectMatrixAndSlotsAgree();
}

// A partial preset is accepted only by a node of the kind that wrote it and from content version
// 66 on; 65 is the last one refused. A refused read must not touch the node, which the filter's
// cutoff shows.
TEST_F(NodeOperationsTest, PartialPresetsOfOtherKindsOrOldVersionsAreRefused)
{
    CChunkInstance* osc = Layer()->GetModules()->FindChild("ob1");
    CChunkInstance* filter = Layer()->GetModules()->FindChild("fs1");
    QVChunkDataParser partial(kVelmoraProductCodes, kVelmoraTypeCodes, true);
    preset->WriteNodeToParser(osc, &partial, true);
    const int32_t cutoff = filter->FindParameter("cf")->GetValue();
    EXPECT_FALSE(preset->ReadNodeFromParser(filter, &partial, true, true));
    EXPECT_EQ(cutoff, filter->FindParameter("cf")->GetValue());
    partial.SetShort("VERS", 65);
    EXPECT_FALSE(preset->ReadNodeFromParser(osc, &partial, true, true));
    partial.SetShort("VERS", 66);
    EXPECT_TRUE(preset->ReadNodeFromParser(osc, &partial, true, true));
    EXPECT_FALSE(preset->LoadPartialPresetFile(osc, "/nonexistent/folder/none.vlpp", true, true));
}

TEST_F(NodeOperationsTest, SavingIntoAMissingFolderIsReported)
{
    EXPECT_FALSE(preset->SavePartialPresetFile(Layer(), "/nonexistent/folder/layer.vlpp"));
}

// The routings are removed first and the count of zero is checked, so the ones found afterwards
// can only come from the reset.
TEST_F(NodeOperationsTest, ResettingALayerRestoresItsDefaultRoutings)
{
    Matrix()->RemoveModulationsOf(Layer(), false, true);
    EXPECT_EQ(0, Mod("L1.vovl")->GetModulationCount());
    preset->ResetNode(Layer(), true, true);
    ASSERT_EQ(1, Mod("L1.vovl")->GetModulationCount());
    ASSERT_EQ(1, Mod("L1.M.fs1.cf")->GetModulationCount());
    ExpectMatrixAndSlotsAgree();
}

// Compares the stored bytes of the layer before and after a read, which covers the whole blob and
// not just the one parameter that was changed.
TEST_F(NodeOperationsTest, LayerPartialPresetRoundTrips)
{
    QVChunkDataParser partial(kVelmoraProductCodes, kVelmoraTypeCodes, true);
    preset->WriteNodeToParser(Layer(), &partial, false);
    char type[64] = {};
    ASSERT_TRUE(partial.GetString("TYPE", type, sizeof(type)));
    EXPECT_STREQ("Layer", type);
    // Moves the layer away from the stored state. Without this, a read that did nothing would pass
    // as well.
    Layer()->FindParameter("lygn")->SetValue(0.1f, false, false);
    EXPECT_TRUE(preset->ReadNodeFromParser(Layer(), &partial, true, true));
    QVChunkDataParser again(kVelmoraProductCodes, kVelmoraTypeCodes, true);
    preset->WriteNodeToParser(Layer(), &again, false);
    const uint8_t *a = nullptr, *b = nullptr;
    int la = 0, lb = 0;
    ASSERT_TRUE(partial.GetBlob("L1", &a, &la));
    ASSERT_TRUE(again.GetBlob("L1", &b, &lb));
    ASSERT_EQ(la, lb);
    EXPECT_EQ(0, std::memcmp(a, b, size_t(la)));
    EXPECT_EQ(2u, Layer()->GetModules()->GetRenderList().size());
}

// The clipboard holds a copy of the node's state at the time of copying. The later change to the
// arpeggiator does not reach it, so reading it back restores 0.
TEST_F(NodeOperationsTest, CopyAndClipboard)
{
    CChunkInstance* arp = Layer()->GetArpeggiator();
    preset->CopyNodeToClipboard(arp);
    ASSERT_NE(nullptr, preset->GetClipboard(CT_ARPEGGIATOR));
    arp->FindParameter("oc")->SetValue(0.5f, false, false);
    EXPECT_TRUE(preset->ReadNodeFromParser(arp, preset->GetClipboard(CT_ARPEGGIATOR), false, true));
    EXPECT_EQ(0, arp->FindParameter("oc")->GetValue());
}

namespace
{
// Stands in for a parsed MIDI file by filling the base class's fields directly, so the import can
// be tested without a file on disk.
class CTestMidiFile : public CMidiFile
{
public:
    CTestMidiFile(int division, int grid, int steps, int notesPerStep)
    {
        m_division = division;
        m_grid = grid;
        m_averageGate = 0.5f;
        // The loop includes its upper bound, so a file made with 40 steps holds 41.
        for (int i = 0; i <= steps; ++i)
        {
            auto step = std::make_unique<SMidiFileStep>();
            step->noteCount = notesPerStep;
            // At most six notes are written per step, though noteCount takes the number as given.
            // Callers should stay at six or fewer to keep the two in line.
            for (int k = 0; k < notesPerStep && k < 6; ++k)
                step->notes[k] = uint8_t(60 + k);
            step->length = 1;
            step->tiedToNext = i == 0;
            m_steps.push_back(std::move(step));
        }
        // Notes run upwards from 60, so two notes per step give a highest note of 61.
        m_lowestNote = 60;
        m_highestNote = 60 + notesPerStep - 1;
    }
};
}  // namespace

TEST_F(NodeOperationsTest, MidiFileFillsTheSequencerPattern)
{
    CSequencerChunkInstance* seq = static_cast<CSequencerChunkInstance*>(Layer()->GetSequencer());
    // A division of 96 with a grid of 24 makes four grid steps per division, for which "bt"
    // becomes 5. The file further down has a grid as long as its division and gives 3.
    CTestMidiFile file(96, 24, 40, 2);
    EXPECT_EQ(0, preset->ImportMidiFile(&file, seq, true));
    EXPECT_EQ(5, seq->FindParameter("bt")->GetIntValue());
    EXPECT_EQ(1, seq->FindParameter("md")->GetIntValue());
    // The file's 41 steps are more than the pattern takes. The import still succeeds, and the
    // sequencer and its pattern agree on the same limit of 31.
    EXPECT_EQ(31, seq->FindParameter("ns")->GetIntValue());
    CChunkInstance* pattern = seq->GetPatterns()->GetChildAt(0);
    EXPECT_EQ(31, pattern->FindParameter("ns")->GetIntValue());
    // Pattern notes are stored 35 below the MIDI number: 60 becomes 25 and 61 becomes 26.
    EXPECT_EQ(25, pattern->FindParameter("0n")->GetIntValue());
    EXPECT_EQ(26, pattern->FindParameter("0m")->GetIntValue());
    EXPECT_EQ(0, pattern->FindParameter("0p")->GetValue());
    EXPECT_EQ(kParameterFullScale, pattern->FindParameter("0h")->GetValue());
    EXPECT_EQ(3, pattern->FindParameter("Vl")->GetIntValue());
    CTestMidiFile quarters(96, 96, 4, 1);
    preset->ImportMidiFile(&quarters, seq, true);
    EXPECT_EQ(3, seq->FindParameter("bt")->GetIntValue());
    // A rest of a billion grid steps (a file's far-off last event) is a step of the longest
    // length the list holds, inside full scale.
    CTestMidiFile rest(96, 24, 2, 1);
    rest.GetStep(0)->length = 735559825;
    preset->ImportMidiFile(&rest, seq, true);
    CParameter* length = pattern->FindParameter("0l");
    // The value is an index into the list, so the longest length sits at numberOfValues - 1.
    EXPECT_EQ(length->GetDefinition()->numberOfValues - 1, length->GetIntValue());
    EXPECT_LE(length->GetValue(), kParameterFullScale);
}

// Covers a stored preset with several layers. Read as new next to an existing L1, the stored L1
// and L2 become L2 and L3, and each routing has to follow its own layer.
TEST_F(TreeTest, TwoStoredLayersReadAsNewLayersMoveAlong)
{
    root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true);
    Layer(1)->AddDefaultModulations(false);
    preset->ApplyPendingChanges();
    ASSERT_EQ(4, Matrix()->GetEntryCount());
    const std::vector<uint8_t> two = Save();
    preset->InitPreset("Default", "");
    preset->ApplyPendingChanges();
    ASSERT_EQ(1, root->GetLayerCount());
    ASSERT_EQ(0, Load(two, "new"));
    ASSERT_EQ(3, root->GetLayerCount());
    // Two routings per layer: the two from the fresh L1 plus four from the stored pair.
    EXPECT_EQ(6, Matrix()->GetEntryCount());
    EXPECT_EQ(1, Mod("L2.vovl")->GetModulationCount());
    EXPECT_EQ(1, Mod("L3.vovl")->GetModulationCount());
    EXPECT_EQ(1, Mod("L3.M.fs1.cf")->GetModulationCount());
    ExpectMatrixAndSlotsAgree();
    // Reading over an existing layer replaces its routings instead of adding to them.
    ASSERT_EQ(0, Load(two, "L2"));
    EXPECT_EQ(3, root->GetLayerCount());
    EXPECT_EQ(6, Matrix()->GetEntryCount());
    ExpectMatrixAndSlotsAgree();
}

// Three different names are in play: "Layer 1" in the stored data, "Lead" on the layer and "Other"
// as the load name. With the import flag set, the layer's own name wins over both others.
TEST_F(TreeTest, ImportFlagKeepsTheDestinationName)
{
    auto* name = dynamic_cast<CStringParameter*>(Layer()->GetNameParameter());
    name->SetValueFromText("Layer 1", false);
    const std::vector<uint8_t> bytes = Save();
    name->SetValueFromText("Lead", false);
    container.Clear();
    ASSERT_EQ(0, container.Parse(bytes.data(), bytes.size(), false, true));
    container.SetLoadName("Other");
    ASSERT_EQ(0, preset->ReadPresetChunk(0, -1, "L1", true));
    preset->ApplyPendingChanges();
    EXPECT_STREQ("Lead", name->GetText());
    EXPECT_EQ(3, Layer()->GetSequencer()->FindParameter("md")->GetIntValue());
}

TEST_F(TreeTest, PresetFromASampleFileIsNamedAfterTheFile)
{
    // The extra layer shows that creating a preset from a sample without a target starts over with
    // a single layer.
    root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true);
    EXPECT_EQ(0, preset->CreateFromSampleFile("/samples/Warm Strings.wav", nullptr));
    preset->ApplyPendingChanges();
    EXPECT_EQ(1, root->GetLayerCount());
    // The folder and the extension are dropped from the path. The preset takes the file's name,
    // while its only layer keeps the default one.
    EXPECT_STREQ("Warm Strings", preset->GetPresetName());
    EXPECT_STREQ("Layer 1", dynamic_cast<CStringParameter*>(Layer()->GetNameParameter())->GetText());
    EXPECT_EQ(2, Layer()->FindParameter("appl")->GetIntValue());
    EXPECT_EQ(1, root->GetFxBus(0)->FindParameter("bp")->GetIntValue());
    // With "new" the sample goes into an added layer, and here it is the layer that is named after
    // the file. Backslashes count as folder separators as well.
    EXPECT_EQ(0, preset->CreateFromSampleFile("C:\\Samples\\Choir.sfz", "new"));
    preset->ApplyPendingChanges();
    ASSERT_EQ(2, root->GetLayerCount());
    EXPECT_STREQ("Choir", dynamic_cast<CStringParameter*>(Layer(1)->GetNameParameter())->GetText());
}
