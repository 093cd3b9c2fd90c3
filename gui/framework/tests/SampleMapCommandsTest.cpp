// The sample-map commands over a real sfz map and a small stand-in for the sample editor dialog:
// each step is checked on the map's written text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Stream.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/SampleMapCommands.h"
#include "gui/framework/SampleMapEditing.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/tests/SfzTestLibrary.h"
#include "testsupport/TestFolders.h"

namespace
{
// The dialog's group and region edits as the commands need them, over the map it edits.
class CFakeSampleMapEditor : public ISampleMapEditor
{
public:
    explicit CFakeSampleMapEditor(CSfzFile* map) : m_map(map), m_current(map->GetGroup(0)) {}

    // The index is ignored and the group goes to the end, where it also becomes current. This is
    // why a removed first group comes back last when its removal is undone.
    void InsertGroup(CSfzGroup* group, int32_t) override
    {
        group->SetParent(m_map, false);
        m_map->AddGroup(group);
        m_current = group;
        ++calls;
    }
    // The index has to be read before the removal, because afterwards the map no longer finds the
    // group and answers -1. The last remaining group becomes current, or none if the map is empty.
    int32_t RemoveGroup(CSfzGroup* group) override
    {
        const int32_t index = m_map->GetGroupIndex(group);
        m_map->RemoveRegion(group);
        m_current = m_map->GetGroupCount() > 0 ? m_map->GetGroup(m_map->GetGroupCount() - 1) : nullptr;
        ++calls;
        return index;
    }
    // Acts on the group that is current at the time of the call. A command undone later may find
    // another group current, so it has to remember its own group and use the calls that name one.
    void AddRegionsToCurrentGroup(const std::vector<CSfzRegion*>& regions) override
    {
        AddRegionsToGroup(regions, m_current);
    }
    void RemoveRegionsFromCurrentGroup(const std::vector<CSfzRegion*>& regions) override
    {
        RemoveRegionsFromGroup(regions, m_current);
    }
    void AddRegionsToGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) override
    {
        for (CSfzRegion* r : regions)
        {
            r->SetParent(group, false);
            group->AddRegion(r);
        }
        // Sorting comes before the key map is rebuilt, because the map's entries are region
        // positions and sorting can shift them.
        group->SortRegions();
        group->RebuildKeyMap(true);
        ++calls;
    }
    void RemoveRegionsFromGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) override
    {
        for (CSfzRegion* r : regions)
            group->RemoveRegion(r);
        // Regions behind a removed one move up, so the old entries would point at the wrong
        // positions.
        group->RebuildKeyMap(true);
        ++calls;
    }
    void MoveRegionsToGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) override
    {
        for (CSfzRegion* r : regions)
            r->MoveToGroup(group);
        group->SortRegions();
        group->RebuildKeyMap(true);
        // The current group is taken as the one that lost the regions, so its key map is rebuilt
        // before m_current changes to the destination.
        if (m_current)
            m_current->RebuildKeyMap(true);
        m_current = group;
        ++calls;
    }
    CSfzFile* GetSfzFile() override { return m_map; }
    CSfzGroup* GetCurrentGroup() override { return m_current; }
    // Stands for the user picking another group. It is not counted in calls, as it edits nothing.
    void Select(int32_t group) { m_current = m_map->GetGroup(group); }

    // Counts the edits made through the interface, so that a test can show a refused command made
    // none.
    int calls = 0;

private:
    CSfzFile* m_map;
    CSfzGroup* m_current;
};

class SampleMapCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::FreshTestFolder("sfzcommands").string();
        for (const char* name : {"a.wav", "b.wav", "c.wav", "loop.wav"})
            library.AddWave(folder + "/" + name, 8000);
    }
    // Replaces the map and the editor. Commands still in the history refer to the old ones, so a
    // test that opens a second map clears the history first.
    void Open(const std::string& text)
    {
        const std::string path = folder + "/map.sfz";
        std::ofstream(path, std::ios::binary) << text;
        map = std::make_unique<CSfzFile>(0, "map", "User", &library, path.c_str());
        editor = std::make_unique<CFakeSampleMapEditor>(map.get());
    }
    // Writes the map out as sfz text. Comparing two such texts covers whatever the map writes, not
    // just the properties a test thinks of checking.
    std::string Text() const
    {
        CMyMemoryStream memory(256);
        map->WriteToStream(&memory);
        return std::string(reinterpret_cast<const char*>(memory.GetData()), static_cast<size_t>(memory.GetSize()));
    }
    // Do (already made by Perform), undo, redo: text before, after, before, after.
    void ExpectUndoRedo(CBaseCommand* command, const std::string& before)
    {
        const std::string after = Text();
        // Without a difference the comparisons below would pass for a command that did nothing.
        EXPECT_NE(after, before);
        // The false keeps the history from executing the command again, since Perform has already
        // made the change. From here on the history holds the command.
        ASSERT_TRUE(history.DoCommand(command, false));
        ASSERT_TRUE(history.Undo());
        EXPECT_EQ(Text(), before);
        ASSERT_TRUE(history.Redo());
        EXPECT_EQ(Text(), after);
        // The map is left in its undone state. The tests rely on this when they count groups and
        // regions afterwards or use the same source again.
        ASSERT_TRUE(history.Undo());
        EXPECT_EQ(Text(), before);
    }

    // Comes before the map so that it is destroyed after it, as the map is given a pointer to it.
    sfztest::SLibrary library;
    std::string folder;
    std::unique_ptr<CSfzFile> map;
    std::unique_ptr<CFakeSampleMapEditor> editor;
    CCommandHistory history;  // destroyed first: the commands release before the map goes
};

// One holds the regions on keys 60 and 62, Two the one on key 64.
const char* const kTwoGroups = "<group> group_label=One <region> sample=a.wav key=60 <region> sample=b.wav key=62 "
                               "<group> group_label=Two <region> sample=c.wav key=64";
}  // namespace

TEST_F(SampleMapCommands, GroupsComeAndGoAtTheEndOfTheMap)
{
    Open(kTwoGroups);
    const std::string before = Text();
    {
        auto* group = new CSfzGroup(map.get(), 3, "group");
        auto* add = new CAddSfzGroupCommand(editor.get());
        EXPECT_STREQ(add->name, "Add group");
        EXPECT_EQ(add->kind, 40);
        ASSERT_TRUE(add->Perform(group, -1));
        group->Release();  // the map and the command hold it
        EXPECT_EQ(map->GetGroupCount(), 3);
        EXPECT_EQ(map->GetGroup(2), group);
        ExpectUndoRedo(add, before);
        EXPECT_EQ(map->GetGroupCount(), 2);
    }
    // The first group removed, undone: back, at the end of the map.
    history.Clear();
    CSfzGroup* first = map->GetGroup(0);
    auto* remove = new CRemoveSfzGroupCommand(editor.get());
    EXPECT_STREQ(remove->name, "Remove group");
    EXPECT_EQ(remove->kind, 41);
    ASSERT_TRUE(remove->Perform(first));
    EXPECT_EQ(remove->GetIndex(), 0);
    EXPECT_EQ(map->GetGroupCount(), 1);
    ASSERT_TRUE(history.DoCommand(remove, false));
    ASSERT_TRUE(history.Undo());
    ASSERT_EQ(map->GetGroupCount(), 2);
    // The order is now Two, One, so the text differs from the one at the start. The test checks
    // the group pointer and counts here instead of comparing texts.
    EXPECT_EQ(map->GetGroup(1), first);
    EXPECT_EQ(first->GetRegionCount(), 2);
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(map->GetGroupCount(), 1);
    // Redo has to remove the group itself, not whatever sits at the recorded index 0: after the
    // undo that place belongs to Two.
    EXPECT_EQ(map->GetGroupIndex(first), -1);
}

TEST_F(SampleMapCommands, RegionCommandsActOnTheGroupTheyWereMadeIn)
{
    Open(kTwoGroups);
    editor->Select(0);
    const std::string before = Text();
    CSfzGroup* one = map->GetGroup(0);
    CSfzGroup* two = map->GetGroup(1);
    CSfzRegion* b = one->GetRegion(1);

    auto* remove = new CRemoveSfzRegionsCommand(editor.get());
    ASSERT_TRUE(remove->Perform({b}));
    EXPECT_EQ(one->GetRegionCount(), 1);
    ASSERT_TRUE(history.DoCommand(remove, false));
    // Another group is current when the user undoes: the region still goes back into its own.
    editor->Select(1);
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(one->GetRegionCount(), 2);
    // Two still has its single region, so the undo did not follow the selection.
    EXPECT_EQ(two->GetRegionCount(), 1);
    EXPECT_EQ(Text(), before);
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(one->GetRegionCount(), 1);
    EXPECT_EQ(two->GetRegionCount(), 1);
    ASSERT_TRUE(history.Undo());

    // Added regions: undo with the other group current takes them out of the group they went to.
    editor->Select(0);
    // A copy of b moved to key 70, which no other region uses, so the key map check at the end can
    // find it.
    auto* region = new CSfzRegion(*b);
    region->SetKey(70);
    auto* add = new CAddSfzRegionsCommand(editor.get());
    EXPECT_STREQ(add->name, "");
    EXPECT_EQ(add->kind, 0);
    ASSERT_TRUE(add->Perform({region}));
    // Gives up the test's own reference. From here the group and the command keep the region
    // alive.
    region->Release();
    EXPECT_EQ(one->GetRegionCount(), 3);
    editor->Select(1);
    ASSERT_TRUE(history.DoCommand(add, false));
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(one->GetRegionCount(), 2);
    EXPECT_EQ(two->GetRegionCount(), 1);
    EXPECT_EQ(Text(), before);
    // Two is still current at this point, and the redo must put the region into One all the same.
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(one->GetRegionCount(), 3);
    // Which position the region gets depends on the sorting, so the test asks just that key 70 has
    // one.
    EXPECT_EQ(one->GetKeyMapEntry(70) >= 0, true);
}

TEST_F(SampleMapCommands, MovingToANewGroupIsUndoneIntoTheGroupCurrentAtTheMove)
{
    Open(kTwoGroups);
    editor->Select(0);
    const std::string before = Text();
    CSfzGroup* one = map->GetGroup(0);
    // Copied out first, because the move empties the list of the group these come from.
    std::vector<CSfzRegion*> both = {one->GetRegion(0), one->GetRegion(1)};
    // This group is not in the map yet, which is what makes the command add it on the move and
    // take it out again on undo.
    auto* target = new CSfzGroup(map.get(), 9, "group");
    auto* move = new CMoveSfzRegionsCommand(editor.get());
    ASSERT_TRUE(move->Perform(both, target));
    target->Release();
    EXPECT_TRUE(move->CreatesGroup());
    EXPECT_EQ(map->GetGroupCount(), 3);
    EXPECT_EQ(target->GetRegionCount(), 2);
    // The emptied group stays in the map, hence three groups and not two.
    EXPECT_EQ(one->GetRegionCount(), 0);
    EXPECT_EQ(editor->GetCurrentGroup(), target);
    ExpectUndoRedo(move, before);
    EXPECT_EQ(map->GetGroupCount(), 2);
    EXPECT_EQ(one->GetRegionCount(), 2);
    // A move changes both the group's list and the region's parent, so undo has to restore both.
    EXPECT_EQ(one->GetRegion(0)->GetParent(), one);

    // Into a group of the map: no group is made or removed.
    history.Clear();
    CSfzGroup* two = map->GetGroup(1);
    auto* into = new CMoveSfzRegionsCommand(editor.get());
    // Undo puts regions back into the group that was current at the move, and the undo above may
    // have left another one selected. One must be current before Perform.
    editor->Select(0);
    ASSERT_TRUE(into->Perform({one->GetRegion(0)}, two));
    EXPECT_FALSE(into->CreatesGroup());
    ExpectUndoRedo(into, before);
    EXPECT_EQ(map->GetGroupCount(), 2);
}

TEST_F(SampleMapCommands, SlicesBecomeOneSamplerRegionEach)
{
    // Three markers cut the range from 0 to 4000 into four slices of 1000 frames.
    Open("<group> <region> sample=loop.wav playback_engine=slice slice_markers=1000,2000,3000 end=4000 key=50");
    editor->Select(0);
    CSfzGroup* group = map->GetGroup(0);
    CSfzRegion* source = group->GetRegion(0);
    ASSERT_EQ(source->GetSliceCount(), 4);
    const std::string before = Text();

    struct SCase
    {
        bool byVelocity;
        // By velocity each slice gets 127 / 4 = 31 values in whole numbers, and the last band is
        // stretched to 127: 0-30, 31-61, 62-92, 93-127. By key each slice gets one key, counting
        // up from 36.
        int lo[4], hi[4];
    } cases[] = {{true, {0, 31, 62, 93}, {30, 61, 92, 127}}, {false, {36, 37, 38, 39}, {36, 37, 38, 39}}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.byVelocity ? "velocity" : "key");
        history.Clear();
        auto* separate = new CSeparateSliceRegionsCommand(editor.get());
        EXPECT_EQ(separate->kind, 44);
        ASSERT_TRUE(separate->Perform({source}, c.byVelocity));
        // Four and not five: the source region is taken out when its slices go in.
        ASSERT_EQ(group->GetRegionCount(), 4);
        const auto& made = separate->GetNewRegions();
        ASSERT_EQ(made.size(), 4u);
        // Each end is the next slice's start, and the last one is the end of the source region.
        const int starts[4] = {0, 1000, 2000, 3000}, ends[4] = {1000, 2000, 3000, 4000};
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(made[k]->GetPlaybackEngine(), 0);
            EXPECT_EQ(made[k]->GetOffset(), starts[k]);
            EXPECT_EQ(made[k]->GetEnd(), ends[k]);
            if (c.byVelocity)
            {
                EXPECT_EQ(made[k]->GetLoVel(), c.lo[k]);
                EXPECT_EQ(made[k]->GetHiVel(), c.hi[k]);
                // A split by velocity leaves the slices on the source's key, 50.
                EXPECT_EQ(made[k]->GetLoKey(), 50);
            }
            else
            {
                EXPECT_EQ(made[k]->GetLoKey(), c.lo[k]);
                EXPECT_EQ(made[k]->GetHiKey(), c.hi[k]);
                // The key centre moves along with the key, so each slice plays at its recorded
                // pitch and is not transposed.
                EXPECT_EQ(made[k]->GetPitchKeycenter(), c.lo[k]);
            }
        }
        ExpectUndoRedo(separate, before);
        EXPECT_EQ(group->GetRegionCount(), 1);
        // The very same region object comes back, not a copy, so the next round can separate it
        // again.
        EXPECT_EQ(group->GetRegion(0), source);
    }

    // Without markers: one sampler region over the whole offset-to-end range.
    history.Clear();
    Open("<group> <region> sample=a.wav offset=100 end=5000");
    editor->Select(0);
    auto* single = new CSeparateSliceRegionsCommand(editor.get());
    ASSERT_TRUE(single->Perform({map->GetGroup(0)->GetRegion(0)}, false));
    ASSERT_EQ(single->GetNewRegions().size(), 1u);
    EXPECT_EQ(single->GetNewRegions()[0]->GetOffset(), 100);
    EXPECT_EQ(single->GetNewRegions()[0]->GetEnd(), 5000);
    // Even a single region is moved to the first key of the row, 36.
    EXPECT_EQ(single->GetNewRegions()[0]->GetLoKey(), 36);
    // Hands the command to the history, which releases it before the map is destroyed.
    history.DoCommand(single, false);
}

// More slices than keys from 36 up (92) or than velocities (127) are refused with the map as it was.
TEST_F(SampleMapCommands, SeparationsBeyondTheKeysOrVelocitiesAreRefused)
{
    // Makes the marker list for n slices, which takes n - 1 markers: 4 gives 10,20,30. The longest
    // list, for 128 slices, ends at 1270, well inside the region's end of 7000.
    auto markers = [](int n) {
        std::string m;
        for (int i = 1; i < n; ++i)
            m += (i > 1 ? "," : "") + std::to_string(i * 10);
        return m;
    };
    const struct
    {
        // Keys 36 to 127 make 92 places, so the 93rd slice would need key 128. By velocity 127 /
        // 127 leaves bands one value wide, while 127 / 128 is 0 in whole numbers and would leave
        // no band at all.
        int slices;
        bool byVelocity;
        bool accepted;
    } cases[] = {{92, false, true}, {93, false, false}, {127, true, true}, {128, true, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.slices) + (c.byVelocity ? " by velocity" : " by key"));
        history.Clear();
        Open("<group> <region> sample=loop.wav playback_engine=slice end=7000 slice_markers=" + markers(c.slices));
        editor->Select(0);
        CSfzRegion* source = map->GetGroup(0)->GetRegion(0);
        ASSERT_EQ(source->GetSliceCount(), c.slices);
        const std::string before = Text();
        const int callsBefore = editor->calls;
        // Lives on the stack and is not given to the history, so the test undoes it by hand. It is
        // destroyed at the end of each round, before the next Open replaces the map it works on.
        CSeparateSliceRegionsCommand separate(editor.get());
        EXPECT_EQ(separate.Perform({source}, c.byVelocity), c.accepted);
        if (c.accepted)
        {
            int highest = 0, lowestBand = 128;
            for (CSfzRegion* r : separate.GetNewRegions())
            {
                highest = std::max(highest, c.byVelocity ? r->GetHiVel() : r->GetHiKey());
                // Width of the velocity band, counting both ends. It matters for the split by
                // velocity, where 127 slices bring it down to 1.
                lowestBand = std::min(lowestBand, r->GetHiVel() - r->GetLoVel() + 1);
            }
            // Both accepted cases use the range up to its top: key 36 + 91 = 127, and the last
            // velocity band reaches 127.
            EXPECT_EQ(highest, 127);
            EXPECT_GE(lowestBand, 1);
            separate.Undo();
        }
        else
        {
            // The refusal comes before any edit; the map is not changed and then put back.
            EXPECT_EQ(editor->calls, callsBefore);
            EXPECT_TRUE(separate.GetNewRegions().empty());
        }
        EXPECT_EQ(Text(), before);
    }
}

// A removed group lives as long as a command that can bring it back; the last command going
// releases it.
TEST_F(SampleMapCommands, CommandsHoldWhatTheyMayPutBack)
{
    Open(kTwoGroups);
    CSfzGroup* first = map->GetGroup(0);
    CSfzRegion* region = first->GetRegion(0);
    // The test takes references of its own, so both objects can still be inspected whatever the
    // commands release. The counts read next include them.
    first->AddRef();
    region->AddRef();
    const int groupRefs = first->GetRefCount();
    const int regionRefs = region->GetRefCount();
    {
        // A history of its own in an inner scope, so that its commands are destroyed at the
        // closing brace and the counts can be read after that.
        CCommandHistory own;
        editor->Select(0);
        auto* removeRegion = new CRemoveSfzRegionsCommand(editor.get());
        removeRegion->Perform({region});
        own.DoCommand(removeRegion, false);
        auto* removeGroup = new CRemoveSfzGroupCommand(editor.get());
        removeGroup->Perform(first);
        own.DoCommand(removeGroup, false);
        // Out of the map, still alive: the commands hold them.
        EXPECT_EQ(map->GetGroupIndex(first), -1);
        // The test itself accounts for one reference, so a count above 1 shows that someone else
        // holds the group.
        EXPECT_GT(first->GetRefCount(), 1);
        EXPECT_GT(region->GetRefCount(), 1);
        // Undone in reverse order: first the group returns to the map, then the region returns to
        // the group, which has two regions again.
        own.Undo();
        own.Undo();
        EXPECT_EQ(first->GetRegionCount(), 2);
    }
    // The history is gone: each holds what the map and the test hold again.
    EXPECT_EQ(first->GetRefCount(), groupRefs);
    EXPECT_EQ(region->GetRefCount(), regionRefs);
    region->Release();
    first->Release();
}
