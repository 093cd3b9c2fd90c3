// Host automation slots, MIDI learn, macros and matrix renames on a tree whose layers hold
// their sound modules.
#include <atomic>
#include <cstring>
#include <thread>

#include "presettree/tests/TreeFixture.h"

#include "foundation/Stream.h"
#include "presettree/DialogStates.h"
#include "presettree/GlobalSettings.h"
#include "presettree/HostParameters.h"

using treetest::SetSteps;
using treetest::TreeTest;

// Checks how the preset tree ties parameters to host automation slots, MIDI controllers, macros
// and modulation matrix entries. The tests find parameters by path in the fixture's tree, change
// the assignments through the root node and read the outcome back from slots, controller cells or
// matrix. Layers are counted from 0 in calls but from 1 in paths, so layer 1 holds the parameters
// under "L2". The learn bindings also go through a save and a load, and the macro tests end by
// checking that matrix and slots still agree.
TEST_F(TreeTest, HostSlotsAssignAndUnassign)
{
    CHostParametersChunkInstance* host = root->GetHostParameters();
    EXPECT_EQ(0, host->GetUsedCount());
    CHostParameter* slot = host->GetSlot(0);
    // Every slot starts on its default parameter: this one is emptied.
    EXPECT_NE(nullptr, slot->GetTarget());
    host->AssignParameter(nullptr, 0, true);
    char text[64];
    slot->GetValueText(text, 63, 0);
    EXPECT_STREQ("", text);
    EXPECT_EQ(0.0f, slot->GetNormalizedValue());
    EXPECT_FALSE(slot->SetNormalizedValue(0.5f, false));
    CParameter* a = Param("L1.lygn");
    CParameter* b = Param("L1.M.ob1.ct");
    CParameter* c = Param("L1.M.fs1.cf");
    // An index of -1 lets the host chunk pick the slot. With slot 0 emptied above, a, b and c land
    // in slots 0, 1 and 2.
    host->AssignParameter(a, -1, true);
    host->AssignParameter(b, -1, true);
    host->AssignParameter(c, -1, true);
    EXPECT_EQ(3, host->GetUsedCount());
    EXPECT_EQ(1, host->FindSlot(b));
    EXPECT_EQ(1, b->GetHostSlot());
    host->UnassignParameter(b, true);
    // The used count reaches up to the last slot in use and is no tally of assigned ones: freeing
    // slot 1 leaves a hole and the count at 3. Freeing slot 2 then lowers it to 2, although slot 1
    // is empty as well.
    EXPECT_EQ(3, host->GetUsedCount());
    EXPECT_EQ(nullptr, host->GetSlot(1)->GetTarget());
    host->UnassignParameter(c, true);
    EXPECT_EQ(2, host->GetUsedCount());
    EXPECT_TRUE(host->GetSlot(0)->SetNormalizedValue(0.25f, false));
    EXPECT_NEAR(0.25f, a->GetNormalizedValue(), 0.01f);
}

TEST_F(TreeTest, MidiLearnBindingsAndPendingEntries)
{
    CParameter* p = Param("L1.M.fs1.cf");
    root->AddMidiLearnBinding(20, p, 0, false);
    root->AddMidiLearnBinding(20, p, 0, false);
    const SMidiLearnCell* cell = root->GetMidiLearnCell(20, 0);
    ASSERT_NE(nullptr, cell);
    // A repeated binding is entered once in the controller's cell but twice in the pending list.
    // One removal takes one entry from each, which leaves 0 in the cell and 1 pending.
    EXPECT_EQ(1, cell->count);
    EXPECT_EQ(2, root->GetPendingMidiLearnCount());
    root->RemoveMidiLearnBinding(20, p, 0);
    EXPECT_EQ(0, cell->count);
    EXPECT_EQ(1, root->GetPendingMidiLearnCount());
    int controller = 0, channel = 0, position = 0;
    EXPECT_FALSE(root->FindMidiLearnBinding(p, &controller, &channel, &position));
    // A failed search overwrites the caller's variable with -1, so the 0 it started with can't
    // pass for a controller number.
    EXPECT_EQ(-1, controller);
    // Controllers 0 and 132, a null parameter and channel 16 are refused. The pending count stays
    // at the 1 left by the removal above, so none of them was queued.
    root->AddMidiLearnBinding(0, p, 0, false);
    root->AddMidiLearnBinding(132, p, 0, false);
    root->AddMidiLearnBinding(5, nullptr, 0, false);
    root->AddMidiLearnBinding(5, p, 16, false);
    EXPECT_EQ(1, root->GetPendingMidiLearnCount());
}

TEST_F(TreeTest, NinthParameterOnAControllerIsIgnored)
{
    const char* paths[] = {"L1.lygn", "L1.pmtm", "L1.pmtp", "L1.vovl", "L1.M.ob1.ct", "L1.M.ob1.ft",
                           "L1.M.fs1.cf", "L1.M.fs1.re", "L1.M.fs1.gn"};
    for (const char* path : paths)
        root->AddMidiLearnBinding(7, Param(path), 3, false);
    // A cell has room for eight parameters. The ninth path is dropped without moving the others,
    // so the eighth, "L1.M.fs1.re", is still found at position 7, counted from 0.
    EXPECT_EQ(8, root->GetMidiLearnCell(7, 3)->count);
    int controller = 0, channel = 0, position = 0;
    EXPECT_TRUE(root->FindMidiLearnBinding(Param("L1.M.fs1.re"), &controller, &channel, &position));
    EXPECT_EQ(7, controller);
    EXPECT_EQ(3, channel);
    EXPECT_EQ(7, position);
}

TEST_F(TreeTest, MidiLearnEntriesRoundTripWithThePreset)
{
    root->AddMidiLearnBinding(1, Param("L1.M.fs1.cf"), 0, false);
    root->AddMidiLearnBinding(74, Param("EAS1"), 2, false);
    root->AddMidiLearnBinding(74, Param("L1.lygn"), 2, false);
    root->AddMidiLearnBinding(121, Param("L1.vovl"), 0, false);  // not stored
    root->AddMidiLearnBinding(11, Param("mvlm"), 0, true);       // global: not stored
    const std::vector<uint8_t> bytes = Save();
    int16_t count = 0;
    ASSERT_TRUE(container.GetShort("Mnum", &count));
    // Two of the five bindings are left out, so three are stored, under names that count from M001
    // to M003.
    EXPECT_EQ(3, count);
    const uint8_t* blob = nullptr;
    int length = 0;
    EXPECT_TRUE(container.GetBlob("M001", &blob, &length));
    EXPECT_EQ(44, length);
    EXPECT_TRUE(container.GetBlob("M003", &blob, &length));
    EXPECT_FALSE(container.GetBlob("M004", &blob, &length));
    ASSERT_EQ(0, Load(bytes));
    ASSERT_NE(nullptr, root->GetMidiLearnCell(74, 2));
    EXPECT_EQ(2, root->GetMidiLearnCell(74, 2)->count);
    // The order within a cell survives the load: "EAS1" was bound to controller 74 first and comes
    // back at position 0.
    EXPECT_EQ(Param("EAS1"), root->GetMidiLearnCell(74, 2)->parameters[0]);
    EXPECT_EQ(nullptr, root->GetMidiLearnCell(121, 0));
    EXPECT_EQ(bytes, Save());
}

TEST_F(TreeTest, ClearingMacrosKeepsTheirEffect)
{
    CParameter* target = Param("L1.M.fs1.re");
    target->SetValue(0.25f, false, false);
    CEasyParameter* easy = root->GetMacro(0);
    easy->SetValue(1.0f, false, false);
    SRoutingValues v;
    v.source = 10 * 128;
    v.mode = 128;
    v.depth = 12288;
    root->AddModulation(target, v, false, true);
    EXPECT_EQ(1, root->CountAssignedMacros());
    root->ClearMacroAssignments();
    EXPECT_EQ(0, root->CountAssignedMacros());
    // Clearing writes the macro's share into the target's own value. The target was set to 0.25
    // and the macro at 1.0 brings it to 0.75, which stays once the routing is gone, while the
    // macro itself returns to 0.5.
    EXPECT_NEAR(0.75f, target->GetScaledValue(), 0.01f);
    EXPECT_NEAR(0.5f, easy->GetScaledValue(), 0.01f);
    ExpectMatrixAndSlotsAgree();
}

TEST_F(TreeTest, AutomaticMacrosOnlyWhenFree)
{
    SRoutingValues v;
    v.source = 11 * 128;
    root->AddModulation(Param("L1.M.fs1.re"), v, false, true);
    const int before = Matrix()->GetEntryCount();
    // With the flag set, one macro in use is enough to refuse the whole assignment, and the matrix
    // keeps its entry count.
    EXPECT_FALSE(root->AutoAssignMacros(true));
    EXPECT_EQ(before, Matrix()->GetEntryCount());
    // The layer must be of the older envelope kind for the assignment to run.
    EXPECT_FALSE(root->AutoAssignMacros(false));
    SetSteps(Layer(), "appl", 0);
    // Without the flag the assignment replaces the macros: the oscillator gives its three main
    // parameters (phase, volume, tone), then the filter its three.
    EXPECT_TRUE(root->AutoAssignMacros(false));
    EXPECT_EQ(6, root->CountAssignedMacros());
    EXPECT_STREQ("Osc Phase", root->GetMacroLabel(0)->GetText());
    ExpectMatrixAndSlotsAgree();
}

TEST_F(TreeTest, OldMatrixTargetsFollowTheRenames)
{
    // An older module renamed its cutoff: routings to the old path now reach the new one.
    CModMatrixEntryChunkInstance* entry = Matrix()->GetEntry(1);
    root->AddParameterRename(Param("L1.M.fs1.cf"), Param("L1.M.fs1.re"));
    entry->TargetParameter().SetPendingText("L1.M.fs1.cf", 70);
    // The version passed in decides whether renames apply: from 71 the stored path is kept, from
    // 70 the same path is rewritten.
    Matrix()->UpgradeFromVersion(71);
    EXPECT_STREQ("L1.M.fs1.cf", entry->GetTargetPath());
    Matrix()->UpgradeFromVersion(70);
    EXPECT_STREQ("L1.M.fs1.re", entry->GetTargetPath());
    entry->TargetParameter().SetPendingText("L1.M.fs1.gn", 70);
    Matrix()->UpgradeFromVersion(70);
    EXPECT_STREQ("L1.M.fs1.gn", entry->GetTargetPath());
}

TEST_F(TreeTest, TargetsOfASourceByLayer)
{
    root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true);
    Layer(1)->AddDefaultModulations(false);
    std::vector<CParameter*> targets;
    std::vector<int> indexes;
    // Layer -1 searches the whole tree, so source 38 is found once in each of the two layers. The
    // index list is optional, as the later calls with null show.
    root->FindModulationTargets(38, -1, &targets, &indexes, 0);
    EXPECT_EQ(2u, targets.size());
    targets.clear();
    root->FindModulationTargets(38, 1, &targets, nullptr, 0);
    ASSERT_EQ(1u, targets.size());
    EXPECT_EQ(Param("L2.vovl"), targets[0]);
    targets.clear();
    // A last argument of 1 returns just one of the two targets that 0 returned.
    root->FindModulationTargets(38, -1, &targets, nullptr, 1);
    EXPECT_EQ(1u, targets.size());
    // The result is the position of the matrix entry joining this source to this target, or -1 if
    // there is none.
    EXPECT_EQ(1, root->FindModulation(Param("L1.M.fs1.cf"), 39));
    EXPECT_EQ(-1, root->FindModulation(Param("L1.M.fs1.cf"), 38));
}
