// Layers' zones and upgrades, host automation slots, MIDI learn, state nodes and macros.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "presettree/tests/TreeFixture.h"

#include "presettree/DialogStates.h"
#include "presettree/GlobalSettings.h"
#include "foundation/Stream.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterKinds.h"

using treetest::SetSteps;
using treetest::TreeTest;

// ---- Layers -------------------------------------------------------------------------------------------

TEST_F(TreeTest, FullKeyZoneGivesUnitGain)
{
    // Both ramps have zero width here, 0 to 0 and 127 to 127, so the table code must cope with a
    // ramp that has no length and still give 1 at the outer keys.
    CLayerChunkInstance* layer = Layer();
    SetSteps(layer, "kzls", 0);
    SetSteps(layer, "kzle", 0);
    SetSteps(layer, "kzhs", 127);
    SetSteps(layer, "kzhe", 127);
    layer->UpdateKeyZoneTable();
    for (int k = 0; k < 128; ++k)
        EXPECT_FLOAT_EQ(1.0f, layer->GetKeyZoneTable()[k]) << k;
    // A fractional key beyond the last table entry must still give the full gain.
    EXPECT_FLOAT_EQ(1.0f, layer->GetKeyZoneGain(127.5f));
}

TEST_F(TreeTest, KeyZoneFadesInAndOut)
{
    CLayerChunkInstance* layer = Layer();
    // Gives a rise from key 36 to 48, full gain up to 72 and a fall to 84. The ramps are tested
    // only for direction, so their exact shape stays free.
    SetSteps(layer, "kzls", 36);
    SetSteps(layer, "kzle", 48);
    SetSteps(layer, "kzhs", 72);
    SetSteps(layer, "kzhe", 84);
    layer->UpdateKeyZoneTable();
    const float* t = layer->GetKeyZoneTable();
    for (int k = 0; k < 36; ++k)
        EXPECT_EQ(0.0f, t[k]) << k;
    for (int k = 37; k < 48; ++k)
        EXPECT_GE(t[k], t[k - 1]) << k;
    for (int k = 48; k < 72; ++k)
        EXPECT_FLOAT_EQ(1.0f, t[k]) << k;
    for (int k = 73; k <= 84; ++k)
        EXPECT_LE(t[k], t[k - 1]) << k;
    for (int k = 85; k < 128; ++k)
        EXPECT_EQ(0.0f, t[k]) << k;
    // Both outer ends belong to the zone, whatever gain the table holds there; the first key
    // outside is 85.
    EXPECT_TRUE(layer->IsKeyInZone(36));
    EXPECT_TRUE(layer->IsKeyInZone(84));
    EXPECT_FALSE(layer->IsKeyInZone(85));
    // A velocity with bit 15 set in addition to the value 5 must be accepted as well.
    EXPECT_TRUE(layer->IsVelocityInZone(0x8000 | 5));
    // A change through the parameter rebuilds the table at once.
    layer->FindParameter("kzls")->SetValue(0.0f, false, false);
    EXPECT_GT(layer->GetKeyZoneTable()[10], 0.0f);
}

TEST_F(TreeTest, LayerUpgradeFromOlderVersions)
{
    CLayerChunkInstance* layer = Layer();
    CParameter* voices = layer->FindParameter("vcpl");
    // Stored values carry 128 units per step, so this is step 5.
    voices->SetPendingValue(5 * 128);
    layer->FindParameter("shrt")->SetPendingValue(300);
    // The upgrade works on pending values, before they are applied. From version 68 it doubles the
    // step of "vcpl", 5 to 10, and clears "shrt"; from version 70 it must leave "vcpl" alone, or
    // newer presets would be doubled on every load.
    layer->UpgradeFromVersion(68);
    EXPECT_EQ(10 * 128, voices->GetPendingValue());
    EXPECT_EQ(0, layer->FindParameter("shrt")->GetPendingValue());
    voices->SetPendingValue(5 * 128);
    layer->UpgradeFromVersion(70);
    EXPECT_EQ(5 * 128, voices->GetPendingValue());
}

TEST_F(TreeTest, LayerLookupsOfTheRoot)
{
    root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true);
    ASSERT_EQ(2, root->GetLayerCount());
    // Keys count from 1 while indices count from 0, so index 1 has the key "L2".
    EXPECT_STREQ("L2", root->GetLayerNode(1)->GetKey());
    EXPECT_EQ(root->GetLayerNode(1), root->FindLayerForPath("L2.M.ob1.ct"));
    // A path that names no existing layer, or no path at all, falls back to the first layer. A
    // lookup by a bad index gives null instead, so callers of GetLayerNode need their own check.
    EXPECT_EQ(root->GetLayerNode(0), root->FindLayerForPath("MM.1.p"));
    EXPECT_EQ(root->GetLayerNode(0), root->FindLayerForPath("L9.x"));
    EXPECT_EQ(root->GetLayerNode(0), root->FindLayerForPath(nullptr));
    EXPECT_EQ(nullptr, root->GetLayerNode(-1));
    auto* name = dynamic_cast<CStringParameter*>(root->GetLayerNode(1)->GetNameParameter());
    name->SetValueFromText("Pad", false);
    // The name was stored as "Pad": the search ignores case.
    EXPECT_EQ(root->GetLayerNode(1), root->FindLayerByName("PAD"));
}

TEST_F(TreeTest, RootUpgradeOfTheStepValue)
{
    CParameter* step = Param("mgbs");
    step->SetPendingValue(0);
    // The old steps are remapped and not shifted by a constant: step 0 becomes 6 (768 / 128) and
    // step 3 becomes 10 (1280 / 128). From version 67 on the value stays as it is.
    root->UpgradeFromVersion(66);
    EXPECT_EQ(768, step->GetPendingValue());
    step->SetPendingValue(3 * 128);
    root->UpgradeFromVersion(66);
    EXPECT_EQ(1280, step->GetPendingValue());
    step->SetPendingValue(3 * 128);
    root->UpgradeFromVersion(67);
    EXPECT_EQ(3 * 128, step->GetPendingValue());
}

TEST_F(TreeTest, RenamesKeepEveryEntryAndMapTheLatest)
{
    // The same source is renamed twice. Both entries are kept and counted, but the lookup has to
    // answer with the later target.
    root->AddParameterRename(Param("mvlm"), Param("L1.vovl"));
    root->AddParameterRename(Param("mvlm"), Param("L1.lygn"));
    EXPECT_EQ(2, root->GetRenameCount());
    EXPECT_STREQ("L1.lygn", root->LookupParameterRename("mvlm"));
    EXPECT_EQ(nullptr, root->LookupParameterRename("nothing"));
    root->ClearParameterRenames();
    EXPECT_EQ(nullptr, root->LookupParameterRename("mvlm"));
}

// ---- Host parameters ---------------------------------------------------------------------------

TEST_F(TreeTest, AllSixtyFourSlotsInUseRefuseAnother)
{
    CHostParametersChunkInstance* host = root->GetHostParameters();
    CParameter* p = Param("L1.lygn");
    // Slot -1 asks for a free slot. The same parameter is assigned each time and still takes a new
    // slot, which is how one parameter fills all 64.
    for (int i = 0; i < 64; ++i)
        host->AssignParameter(p, -1, false);
    EXPECT_EQ(64, host->GetUsedCount());
    // With no slot free the request is dropped: the count stays and the parameter is found in no
    // slot.
    host->AssignParameter(Param("L1.M.ob1.ct"), -1, false);
    EXPECT_EQ(64, host->GetUsedCount());
    EXPECT_EQ(-1, host->FindSlot(Param("L1.M.ob1.ct")));
}

TEST_F(TreeTest, StoredSlotCountBeyondTheSlotsIsClamped)
{
    CHostParametersChunkInstance* host = root->GetHostParameters();
    // Parameter 0 of the node holds the stored slot count, which a damaged preset can set to
    // anything.
    CParameter* count = host->GetParameter(0);
    // One value above the 64 slots, one just inside and one negative. Only the limits are checked,
    // not which count results.
    for (int stored : {500, 63, -7})
    {
        count->SetPendingValue(stored);
        host->ApplyPendingValues();
        EXPECT_GE(host->GetUsedCount(), 0) << stored;
        EXPECT_LE(host->GetUsedCount(), 64) << stored;
    }
}

TEST_F(TreeTest, HostSlotsTravelWithThePresetAndKeepUnknownPaths)
{
    CHostParametersChunkInstance* host = root->GetHostParameters();
    ASSERT_NE(nullptr, Param("L1.vovl"));
    host->AssignParameter(Param("L1.vovl"), -1, false);
    host->GetParameter(0)->SetPendingValue(0);  // the stored count follows the assignment
    std::vector<uint8_t> bytes = Save();
    ASSERT_EQ(0, Load(bytes));
    // The node is fetched from the root again after the load; the earlier pointer is not used any
    // further.
    host = root->GetHostParameters();
    EXPECT_EQ(Param("L1.vovl"), host->GetSlot(0)->GetTarget());
    char name[64];
    host->GetSlot(0)->GetDisplayName(name, 63);
    EXPECT_NE(0u, std::strlen(name));
    // Saving the loaded tree must give the same bytes, so a round trip neither loses nor adds
    // anything.
    EXPECT_EQ(bytes, Save());
}

// Assignments the user made survive a save and a load: a chosen slot past the used range, and a
// slot freed below the last used one (which must not bind its old parameter again).
TEST_F(TreeTest, ChosenAndFreedSlotsSurviveSaveAndLoad)
{
    CHostParametersChunkInstance* host = root->GetHostParameters();
    ASSERT_TRUE(Param("L1.lygn") && Param("L1.vovl") && Param("mvlm"));
    // The first two assignments take slots 0 and 1 and the third names slot 9. The used count is
    // the highest used slot plus one, hence 10 although only three slots are filled.
    host->AssignParameter(Param("L1.lygn"), -1, false);
    host->AssignParameter(Param("L1.vovl"), -1, false);
    host->AssignParameter(Param("mvlm"), 9, false);
    EXPECT_EQ(10, host->GetUsedCount());
    host->UnassignParameter(Param("L1.vovl"), false);
    // Slot 9 is still in use, so freeing slot 1 leaves a gap and does not lower the count.
    EXPECT_EQ(10, host->GetUsedCount());

    ASSERT_EQ(0, Load(Save()));
    host = root->GetHostParameters();
    EXPECT_EQ(10, host->GetUsedCount());
    EXPECT_EQ(Param("L1.lygn"), host->GetSlot(0)->GetTarget());
    // The gap must come back as a gap; moving slot 9 down or filling slot 1 again would change
    // what the host's automation controls.
    EXPECT_EQ(nullptr, host->GetSlot(1)->GetTarget());
    // Only its default slot (past the used range) holds it again, not the freed one.
    EXPECT_NE(1, Param("L1.vovl")->GetHostSlot());
    EXPECT_NE(1, host->FindSlot(Param("L1.vovl")));
    char name[64];
    host->GetSlot(1)->GetDisplayName(name, 63);
    EXPECT_STREQ("(Unassigned)", name);
    EXPECT_EQ(Param("mvlm"), host->GetSlot(9)->GetTarget());
    EXPECT_EQ(9, Param("mvlm")->GetHostSlot());
}

TEST_F(TreeTest, EasyMacroSlotShowsTheMacroName)
{
    CHostParametersChunkInstance* host = root->GetHostParameters();
    host->AssignParameter(root->GetMacro(0), 5, false);
    // A name set by hand does not replace the macro's own name in a slot that holds a macro.
    host->GetSlot(5)->SetDisplayName("ignored");
    char name[64];
    host->GetSlot(5)->GetDisplayName(name, 63);
    EXPECT_STRNE("ignored", name);
}

// ---- MIDI learn --------------------------------------------------------------------------------------

TEST_F(TreeTest, PendingLearnListIsBounded)
{
    // Controllers run from 1 to 120 and the channel is 0 for the first 120 bindings and 1 for the
    // rest. All 200 pairs differ, so the list stops growing because of its limit and not because
    // of duplicates.
    for (int i = 0; i < 200; ++i)
        root->AddMidiLearnBinding(int16_t(1 + i % 120), Param("L1.lygn"), int16_t(i / 120), false);
    EXPECT_EQ(kMaxMidiLearnEntries, root->GetPendingMidiLearnCount());
}

// ---- State nodes and global settings ---------------------------------------------------------------

TEST_F(TreeTest, StateNodesRegisterTheirKeysInOrder)
{
    auto* ui = root->FindChild("UI");
    auto* about = root->FindChild("AD");
    auto* wavetable = root->FindChild("TE");
    ASSERT_TRUE(ui && about && wavetable);
    // The counts and the ids at chosen positions pin down the registration order; inserting a key
    // in the middle would shift the ones behind it.
    EXPECT_EQ(109, ui->GetParameterCount());
    EXPECT_EQ(12, about->GetParameterCount());
    EXPECT_EQ(74, wavetable->GetParameterCount());
    EXPECT_STREQ("PLST", ui->GetParameter(0)->GetId());
    EXPECT_STREQ("PANI", ui->GetParameter(17)->GetId());
    EXPECT_STREQ("RN", about->GetParameter(9)->GetId());
    EXPECT_STREQ("NI", about->GetParameter(11)->GetId());
    EXPECT_NE(nullptr, dynamic_cast<CModulationTargetParameter*>(ui->FindParameter("MMZT")));
    // Registering a second time must add nothing.
    ui->RegisterParameters();
    EXPECT_EQ(109, ui->GetParameterCount());
    EXPECT_EQ(72, root->FindChild("SE")->GetParameterCount());
    EXPECT_STREQ("ra", root->FindChild("SE")->GetParameter(68)->GetId());
}

TEST_F(TreeTest, GlobalParametersMirrorTheEngineAndNeverTravel)
{
    CChunkInstance* global = root->GetGlobalParameters();
    ASSERT_EQ(71, global->GetParameterCount());
    EXPECT_STREQ("GNVC", global->GetParameter(0)->GetId());
    EXPECT_STREQ("DUIS", global->GetParameter(70)->GetId());
    std::vector<uint8_t> bytes = Save();
    const uint8_t* blob = nullptr;
    int length = 0;
    // The saved preset must have no "GP" block, so a preset cannot carry global settings to
    // another machine.
    EXPECT_FALSE(container.GetBlob("GP", &blob, &length));
    CParameter* voices = global->FindParameter("GNVC");
    // Changed after the save: if the load touched the global parameters, the 12 would be lost.
    voices->SetValue(12.0f, false, false);
    ASSERT_EQ(0, Load(bytes));
    EXPECT_EQ(12.0f, root->GetGlobalParameters()->FindParameter("GNVC")->GetScaledValue());
}

// ---- Further edges ---------------------------------------------------------------------------------

TEST_F(TreeTest, LongStoredKeyPathIsReadWholeAndCut)
{
    CMyMemoryStream stream(256);
    CMyStreamWriter writer(&stream);
    // The slot keeps 31 characters of a key path, so 40 are too many for it.
    const std::string forty(40, 'x');
    writer.WriteString(forty.c_str(), 0, true);
    writer.WriteString("Name", 0, true);
    writer.WriteInt16(77);
    stream.Seek(1, 0);
    CMyStreamReader reader(&stream, 0);
    CHostParameter* slot = root->GetHostParameters()->GetSlot(2);
    EXPECT_TRUE(slot->ReadFromStream(&reader, 71));
    EXPECT_EQ(std::string(31, 'x'), slot->GetKeyPathText());
    int16_t after = 0;
    // The number behind the two strings proves that the reader consumed the whole long path. Had
    // it stopped at 31 characters, the rest of the path would be read as the name and everything
    // after it would be out of step.
    ASSERT_TRUE(reader.ReadInt16(&after));
    EXPECT_EQ(77, after);
}

namespace
{
// Searches depth first, a node's own parameters before its children. Gives null for a null node or
// when nothing fits; the result still belongs to its node.
CModulateableParameter* FirstModulateableIn(CChunkInstance* node)
{
    for (int i = 0; node && i < node->GetParameterCount(); ++i)
        if (auto* p = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
            return p;
    for (int i = 0; node && i < node->GetChildCount(); ++i)
        if (CModulateableParameter* p = FirstModulateableIn(node->GetChild(i)))
            return p;
    return nullptr;
}
}  // namespace

TEST_F(TreeTest, ALayerRemovedDuringALoadLeavesNoMatrixTargetBehind)
{
    // An entry of the matrix targets a parameter of the second layer, applied and pending (a
    // chunk read names it); the same load then drops the layer before the tree is applied.
    root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true);
    ASSERT_EQ(2, root->GetLayerCount());
    CModulateableParameter* target = FirstModulateableIn(Layer(1));
    ASSERT_NE(nullptr, target);
    ASSERT_GT(Matrix()->GetEntryCount(), 0);
    CModMatrixEntryChunkInstance* entry = Matrix()->GetEntry(0);
    // The applied and the pending target are separate pointers, and both have to be cleared when
    // the layer goes.
    entry->SetTarget(target);
    entry->TargetParameter().SetPendingTarget(target);
    ASSERT_EQ(target, entry->TargetParameter().GetTarget());

    // The list is put into its reading state first, so the removal takes the path it takes during
    // a load.
    root->GetLayers()->SetState(kChunkStateReading);
    root->GetLayers()->RemoveItemAt(1, false, true);
    ASSERT_EQ(1, root->GetLayerCount());
    // The entry stays, pointing at nothing: the layer and its parameters are gone.
    EXPECT_EQ(entry, Matrix()->GetEntry(0));
    EXPECT_EQ(nullptr, entry->TargetParameter().GetTarget());
    EXPECT_EQ(nullptr, entry->TargetParameter().GetPendingTarget());
    // Applying and saving reach no freed parameter (the sanitizer build checks the reads).
    EXPECT_TRUE(preset->ApplyPendingChanges());
    EXPECT_FALSE(Save().empty());
}

TEST_F(TreeTest, ApplyHooksRunAroundTheApplyStep)
{
    // Counts the calls of each hook. Its address is handed over as the context, which lets the
    // lambdas do without captures and so serve as plain function pointers.
    struct SCalls
    {
        int before = 0;
        int after = 0;
        int changed = 0;
    } calls;
    preset->SetCallbacks(
        &calls, [](void* c, CParameter*) { ++static_cast<SCalls*>(c)->changed; },
        [](void* c) { ++static_cast<SCalls*>(c)->after; }, [](void* c) { ++static_cast<SCalls*>(c)->before; }, nullptr,
        nullptr, nullptr, nullptr);
    // Starting a preset and applying it must run each hook exactly once, not once per node.
    preset->InitPreset("Default", "");
    preset->ApplyPendingChanges();
    EXPECT_EQ(1, calls.before);
    EXPECT_EQ(1, calls.after);
    Matrix()->GetEntry(0)->DepthParameter().SetValue(9000.0f, true, false);
    // A total of one also shows that the start and the apply reported no parameter change of their
    // own.
    EXPECT_EQ(1, calls.changed);
}

TEST_F(TreeTest, GlobalBindingsAreClearedAlone)
{
    // The last argument marks a binding as global: controller 10 is global, controller 11 belongs
    // to the preset.
    root->AddMidiLearnBinding(10, Param("L1.lygn"), 0, true);
    root->AddMidiLearnBinding(11, Param("L1.vovl"), 0, false);
    root->ClearMidiLearnMap(true);
    EXPECT_EQ(nullptr, root->GetMidiLearnCell(10, 0));
    EXPECT_NE(nullptr, root->GetMidiLearnCell(11, 0));
    // The rebuild must bring the remaining binding back, so clearing the global ones may not drop
    // the others from the list it is built from.
    root->RebuildMidiLearnMap();
    EXPECT_NE(nullptr, root->GetMidiLearnCell(11, 0));
    root->ClearMidiLearnMap(false);
    EXPECT_EQ(nullptr, root->GetMidiLearnCell(11, 0));
}

// Every bound parameter carries the name its change messages use, made with the binding and kept
// in step when a binding goes or the map is rebuilt, so the render posts it without building text.
TEST_F(TreeTest, LearnCellsKeepTheMessageNamesOfTheirParameters)
{
    const char* const paths[] = {"L1.lygn", "L1.vovl", "L1.kzls"};
    // Checks a cell in two ways: each stored name against a freshly made one, and against the
    // literal text expected at that position. Order matters, because names[i] belongs to
    // parameters[i].
    auto expectNames = [&](const SMidiLearnCell* cell, std::vector<std::string> expected) {
        ASSERT_NE(nullptr, cell);
        ASSERT_EQ(int(expected.size()), cell->count);
        for (int i = 0; i < cell->count; ++i)
        {
            char made[32];
            GetParameterMessagePath(cell->parameters[i], made, sizeof(made));
            EXPECT_STREQ(made, cell->names[i]) << i;
            EXPECT_EQ(expected[size_t(i)], cell->names[i]) << i;
        }
    };
    for (const char* path : paths)
        root->AddMidiLearnBinding(12, Param(path), 1, false);
    expectNames(root->GetMidiLearnCell(12, 1), {"L1.lygn", "L1.vovl", "L1.kzls"});
    // The middle one of three goes, so the last name has to move down together with its parameter.
    root->RemoveMidiLearnBinding(12, Param("L1.vovl"), 1);
    expectNames(root->GetMidiLearnCell(12, 1), {"L1.lygn", "L1.kzls"});
    // The place behind the last entry must be emptied, or the old third name would remain there.
    EXPECT_EQ(0, root->GetMidiLearnCell(12, 1)->names[2][0]);
    root->RebuildMidiLearnMap();
    expectNames(root->GetMidiLearnCell(12, 1), {"L1.lygn", "L1.kzls"});
    // A parameter of the root is named by its id alone.
    CParameter* own = root->GetParameter(0);
    ASSERT_NE(nullptr, own);
    root->AddMidiLearnBinding(13, own, 0, true);
    expectNames(root->GetMidiLearnCell(13, 0), {own->GetId()});
}

// The audio thread walks the cells under the tree lock while the editor binds, unbinds, clears
// and rebuilds: the writers take the same lock, so no walk ever meets a freed cell.
TEST_F(TreeTest, CellsChangeOnlyUnderTheTreeLock)
{
    // Atomic because the main thread sets it while the other thread polls it.
    std::atomic<bool> stop{false};
    std::atomic<long> seen{0};
    std::thread audio([&] {
        while (!stop.load())
        {
            // The lock is held for the whole walk and not per cell, since the cell pointers are
            // valid only as long as no writer can run.
            root->LockTree();
            // Covers the same cells the writers change: channels 0 and 1, controllers 1 to 7.
            for (int channel = 0; channel < 2; ++channel)
                for (int controller = 1; controller < 8; ++controller)
                    if (const SMidiLearnCell* cell = root->GetMidiLearnCell(controller, channel))
                        for (int i = 0; i < cell->count; ++i)
                            seen += cell->parameters[i]->GetValue() >= -1;
            root->UnlockTree();
        }
    });
    CParameter* a = Param("L1.lygn");
    CParameter* b = Param("L1.vovl");
    // The controller repeats every 7 rounds and the channel every 2, so any 14 rounds in a row
    // touch each of the 14 cells once.
    for (int round = 0; round < 400; ++round)
    {
        root->AddMidiLearnBinding(int16_t(1 + round % 7), a, int16_t(round % 2), false);
        root->AddMidiLearnBinding(int16_t(1 + round % 7), b, int16_t(round % 2), true);
        // Only one of the two bindings goes, so the cell shrinks while it may still be in use
        // instead of vanishing each time.
        root->RemoveMidiLearnBinding(int16_t(1 + round % 7), a, int16_t(round % 2));
        // Every tenth round clears one kind of binding, alternating: rounds 0, 20, 40 clear the
        // global ones, rounds 10, 30, 50 the others.
        if (round % 10 == 0)
            root->ClearMidiLearnMap(round % 20 == 0);
        if (round % 15 == 0)
            root->RebuildMidiLearnMap();
    }
    // The flag has to be set before the join, or the thread would never leave its loop.
    stop = true;
    audio.join();
    // How many reads succeed depends on the timing of the threads, so no exact number is expected.
    EXPECT_GE(seen.load(), 0);
}
