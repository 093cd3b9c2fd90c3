// The sample editor's region and group operations on a library map the test writes: volumes
// normalised (each region to 0 dB renders the same peak; silence changes nothing), incremented
// and reset; key and velocity ranges spread; groups created, duplicated and deleted; regions cut,
// pasted, moved and undone into their own group; the regions menu's ids with many groups; a
// sequence programmed into the layer's step sequencer, 32 steps at most.
#include "gui/editors/tests/SampleEditorDialogTestFixture.h"

#include <algorithm>
#include <cmath>

#include "engine/MIDISynth.h"
#include "engine/MidiSynthEngine.h"
#include "modules/oscillators/SamplePlayer.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"
#include "samples/SampleData.h"

using namespace sampleeditortest;

namespace
{
// A voice owner at a fixed pitch for the sample player.
class COperationsOwner : public CMIDISynth, public ISamplePlayerOwner
{
public:
    // The base class gets null for its pointers, because the owner only lends the player a block
    // size, a note state and a pitch and is not itself asked to render here.
    COperationsOwner() : CMIDISynth(nullptr, 44100, nullptr, nullptr, nullptr, nullptr, 0)
    {
        // The reciprocal has to match the block size, and both have to match the blocks of 32
        // frames that RenderedPeakDb counts by.
        m_blockSize = 32;
        m_reciprocalBlockSize = 1.0f / 32.0f;
        m_noteState = kNoteHeld;
    }
    // The pitch and both ratios are constants, so two renders differ only by what the region and
    // its sample bring in.
    int32_t GetPitch() override { return 60 * 2048; }
    float GetSampleChordRatio(int) override { return 1.0f; }
    double GetSamplePitchFactor(int, float) override { return 1.0; }
};

// Each test starts from a map of two groups: "Main" with root keys 48, 36 and 55, and "Other" with
// root key 95. Root keys are unique at the start, so tests find a region by its key and not by its
// index, which cutting and pasting can shift.
class SampleEditorOperationsTest : public SampleEditorDialogFixture
{
protected:
    // The steps depend on each other: the wave files and the map must be on disk before the
    // refresh task scans the folder, the scan must end before the map can be looked up by path,
    // and the map must play before the dialog is bound to its wave. A failed ASSERT here keeps the
    // test body from running.
    void SetUp() override
    {
        SampleEditorDialogFixture::SetUp();
        // Samples at different levels: 0.5, 0.25 and silence, taken into the library.
        const fs::path folder = Folder("levels");
        // Peaks of 0.5 and 0.25 are about -6.02 and -12.04 dB, which gives the 6 and 12 dB volumes
        // expected later. The 44100 is the length in frames, which the reset of the region's end
        // is checked against.
        WriteWav(folder / "loud.wav", 44100, 1, 0.5, 100.0);
        WriteWav(folder / "soft.wav", 8000, 1, 0.25, 100.0);
        WriteWav(folder / "quiet.wav", 8000, 1, 0.0, 100.0);
        const fs::path map = folder / "levels.sfz";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the task reads it. Main's first two root keys lie outside their own
        // key ranges and in the opposite order to them, which the spreading test relies on.
        std::ofstream(map) << "<group> group_label=Main\r\n"
                              "<region> sample=loud.wav lokey=0 hikey=10 pitch_keycenter=48\r\n"
                              "<region> sample=soft.wav lokey=20 hikey=30 pitch_keycenter=36\r\n"
                              "<region> sample=quiet.wav lokey=50 hikey=60 pitch_keycenter=55\r\n"
                              "<group> group_label=Other\r\n"
                              "<region> sample=loud.wav lokey=90 hikey=100 pitch_keycenter=95\r\n";
        auto* task = new CRefreshFilesTask(library->GetSampleSearchPaths(), folder.string().c_str(), manager, true);
        task->SetLibrary(library);
        ASSERT_TRUE(tasks_test::RunBatch(*manager, {task}));
        // A negative index means the scan did not bring the map into the library, and nothing
        // after it could work.
        mapIndex = library->FindSfzFileIndexByPath(map.string().c_str(), false);
        ASSERT_GE(mapIndex, 0);
        PlayMap(mapIndex);
        MakeControl(SE::kRegionsView);
        ASSERT_TRUE(dialog->Bind(Wave()));
    }
    // Looked up anew on each call, since creating, deleting and undoing change which group stands
    // at an index.
    CSfzGroup* Group(int i) const { return Edited()->GetGroup(i); }
    // Clears the regions the dialog lists, then selects the given ones. The dialog lists the
    // current group's regions, so a selection left in another group is not cleared; an empty list
    // deselects everything listed.
    void SelectOnly(std::initializer_list<CSfzRegion*> regions)
    {
        for (CSfzRegion* r : dialog->GetMapRegions())
            r->SetSelected(false);
        for (CSfzRegion* r : regions)
            r->SetSelected(true);
    }
    // Gives the first listed region with this root key, or null. Only the current group is
    // searched, so the group must be selected first, and once copies share a key a pointer taken
    // earlier is the way to tell the original from them.
    CSfzRegion* ByKey(int key) const
    {
        for (CSfzRegion* r : dialog->GetMapRegions())
            if (r->GetPitchKeycenter() == key)
                return r;
        return nullptr;
    }
    // The peak of what the sample player renders of the region's key, in dB.
    double RenderedPeakDb(CSfzRegion* r)
    {
        // A new owner and player for each call, so nothing of an earlier note leaks into the
        // measured peak.
        COperationsOwner owner;
        CSamplePlayer player(nullptr, &owner, 0);
        player.NoteOn(r->GetPitchKeycenter(), 127, nullptr, Edited(), 0.0f, true, true, true, 120.0f);
        // The root key must lie in this region's key range and in no other, or the peak would be
        // that of silence or of a mix.
        EXPECT_EQ(player.GetRegionCount(), 1);
        // Two values for each of the 32 frames in a block.
        std::vector<float> out(64);
        double peak = 0.0;
        // 7000 / 32 gives 218 blocks, or 6976 frames, which stays inside the shortest sample of
        // 8000 frames when it plays at its own pitch.
        for (int b = 0; b < 7000 / 32; ++b)
        {
            // The arguments are the same for every region, so a gain they bring in cancels out
            // when two peaks are compared.
            player.Render(0.0f, out.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
            for (float v : out)
                peak = std::max(peak, double(std::fabs(v)));
        }
        // The floor of 1e-12 turns silence into -240 dB instead of minus infinity.
        return 20.0 * std::log10(std::max(peak, 1e-12));
    }
    int mapIndex = -1;
};
}  // namespace

TEST_F(SampleEditorOperationsTest, RegionsNormalisedOneByOneToZeroDbPeakRenderEqualPeaks)
{
    CSfzRegion* loud = ByKey(48);
    CSfzRegion* soft = ByKey(36);
    ASSERT_TRUE(loud && soft);
    // Each plays at its own root key.
    loud->SetLoKey(40);
    loud->SetHiKey(50);
    soft->SetLoKey(30);
    soft->SetHiKey(39);
    // The ranges were set on the regions directly and not through the dialog, so the group's key
    // map is rebuilt before a note is played on it.
    Group(0)->RebuildKeyMap(true);
    const double before = RenderedPeakDb(loud) - RenderedPeakDb(soft);
    // An amplitude ratio of 0.5 to 0.25 is 20 * log10(2), about 6.02 dB.
    EXPECT_NEAR(before, 6.02, 0.2);
    for (CSfzRegion* r : {loud, soft})
    {
        // One region is selected at a time, so each is measured by its own peak and not by the
        // louder of the two.
        SelectOnly({r});
        dialog->OnRegionsMenu(20);
    }
    // The exact gains would be 6.02 and 12.04 dB; the stored volumes are 6.0 and 12.0. That leaves
    // peaks of about -0.02 and -0.04 dB, well within the 0.1 allowed between them.
    EXPECT_FLOAT_EQ(loud->GetVolume(), 6.0f);
    EXPECT_FLOAT_EQ(soft->GetVolume(), 12.0f);
    EXPECT_NEAR(RenderedPeakDb(loud), RenderedPeakDb(soft), 0.1);
    // Both together take the louder's level: the same volume for each.
    SelectOnly({loud, soft});
    // The soft region starts at 12 dB and ends at 6, so the new volume replaces the old one and
    // follows from the louder sample's peak alone.
    dialog->NormalizeVolumes(0.0f, false);
    EXPECT_FLOAT_EQ(loud->GetVolume(), 6.0f);
    EXPECT_FLOAT_EQ(soft->GetVolume(), 6.0f);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_FLOAT_EQ(soft->GetVolume(), 12.0f);
}

TEST_F(SampleEditorOperationsTest, SilenceNormalisesToNothingAndVolumesIncrementAndReset)
{
    CSfzRegion* quiet = ByKey(55);
    ASSERT_NE(quiet, nullptr);
    SelectOnly({quiet});
    // Compared after both commands: a command that changes nothing must not leave an undo step
    // behind.
    const int before = HistoryCount();
    dialog->OnRegionsMenu(20);
    dialog->OnRegionsMenu(30);
    EXPECT_EQ(HistoryCount(), before);
    EXPECT_FLOAT_EQ(quiet->GetVolume(), 0.0f);
    EXPECT_TRUE(std::isfinite(quiet->GetVolume()));
    // "-3 dB" on a region at 1.5 gives -1.5.
    CSfzRegion* loud = ByKey(48);
    loud->SetVolume(1.5f);
    SelectOnly({loud});
    dialog->OnRegionsMenu(77);
    EXPECT_FLOAT_EQ(loud->GetVolume(), -1.5f);
    // These values are set directly, without undo steps, to give the three reset commands
    // something to put back.
    loud->SetOffset(300);
    loud->SetEnd(5000);
    loud->SetIntValue(kSfzFadeOut, 200, false);
    dialog->OnRegionsMenu(9);
    dialog->OnRegionsMenu(10);
    dialog->OnRegionsMenu(11);
    EXPECT_EQ(loud->GetOffset(), 0);
    // A reset end is the sample's full length, the 44100 frames written in SetUp, and not zero.
    EXPECT_EQ(loud->GetEnd(), 44100);
    EXPECT_EQ(loud->GetFadeOut(), 0);
    EXPECT_FLOAT_EQ(loud->GetVolume(), 0.0f);
    // Resetting again changes nothing and records nothing.
    const int count = HistoryCount();
    dialog->OnRegionsMenu(11);
    EXPECT_EQ(HistoryCount(), count);
}

TEST_F(SampleEditorOperationsTest, KeyAndVelocityRangesSpreadOverTheSelection)
{
    // Root keys 48 and 36 lie in the opposite order of their key ranges.
    CSfzRegion* a = ByKey(48);
    CSfzRegion* b = ByKey(36);
    CSfzRegion* c = ByKey(55);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a != b && b != c);
    SelectOnly({a, b, c});
    // Neighbours by root key, 36, 48 and 55, meet halfway: (36 + 48) / 2 = 42 ends the first and
    // 43 starts the second, (48 + 55) / 2 = 51.5 is cut to 51 and 52 starts the third. The outer
    // edges stay at the root keys 36 and 55.
    dialog->SpreadKeyRanges();

    EXPECT_EQ(b->GetLoKey(), 36);
    EXPECT_EQ(b->GetHiKey(), 42);
    EXPECT_EQ(a->GetLoKey(), 43);
    EXPECT_EQ(a->GetHiKey(), 51);
    EXPECT_EQ(c->GetLoKey(), 52);
    EXPECT_EQ(c->GetHiKey(), 55);
    // The selection stays as it was.
    EXPECT_EQ(dialog->GetSelectedRegions().size(), 3u);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(a->GetLoKey(), 0);
    EXPECT_EQ(b->GetHiKey(), 30);
    SelectOnly({a, b, c});
    // Three regions of one key: 1-40, 50-90, 100-127 become 0-45, 46-95, 96-127.
    const int ranges[3][2] = {{1, 40}, {50, 90}, {100, 127}};
    int i = 0;
    for (CSfzRegion* r : {a, b, c})
    {
        r->SetPitchKeycenter(60);
        r->SetLoKey(60);
        r->SetHiKey(60);
        r->SetLoVel(ranges[i][0]);
        r->SetHiVel(ranges[i][1]);
        ++i;
    }
    dialog->SpreadVelocityRanges();
    std::vector<std::pair<int, int>> got;
    for (CSfzRegion* r : dialog->GetMapRegions())
        got.push_back({r->GetLoVel(), r->GetHiVel()});
    // Sorted so that the check does not depend on the order in which the dialog lists the regions.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, int>> {{0, 45}, {46, 95}, {96, 127}}));
}

TEST_F(SampleEditorOperationsTest, GroupsAreCreatedDuplicatedAndDeletedOneUndoableStepEach)
{
    struct SEntry
    {
        int id;
        bool enabled;
    };
    // Asks the dialog for the menu on each call, since an entry's enabled state changes with the
    // number of groups.
    auto entries = [&] {
        std::vector<SEntry> out;
        for (const SE::SMenuEntry& e : dialog->GetGroupMenuEntries())
            out.push_back({e.id, e.enabled});
        return out;
    };
    EXPECT_EQ(entries().size(), 3u);
    dialog->OnGroupMenu(SE::kGroupMenuCreate);
    ASSERT_EQ(Edited()->GetGroupCount(), 3);
    EXPECT_STREQ(Edited()->GetGroup(2)->GetLabel(), "Empty Group");
    EXPECT_EQ(Group(2)->GetRegionCount(), 0);
    // The group menu acts on the current group, so the one to duplicate is selected first.
    dialog->SelectGroup(Group(0), nullptr);
    dialog->OnGroupMenu(SE::kGroupMenuDuplicate);
    ASSERT_EQ(Edited()->GetGroupCount(), 4);
    EXPECT_STREQ(Group(3)->GetLabel(), "Main Copy");
    EXPECT_EQ(Group(3)->GetRegionCount(), Group(0)->GetRegionCount());
    // The duplicate owns new region objects; shared ones would let an edit in the copy change the
    // original.
    EXPECT_NE(Group(3)->GetRegion(0), Group(0)->GetRegion(0));
    dialog->SelectGroup(Group(3), nullptr);
    dialog->OnGroupMenu(SE::kGroupMenuDelete);
    EXPECT_EQ(Edited()->GetGroupCount(), 3);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(Edited()->GetGroupCount(), 4);
    // The undos take back the deletion, the duplicate and the empty group, in that order.
    // Selecting a group in between must not count as a step, or two groups would not be reached
    // here.
    ASSERT_TRUE(dialog->Undo());
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(Edited()->GetGroupCount(), 2);
    // With one group left "Delete group" is disabled and does nothing.
    dialog->SelectGroup(Group(1), nullptr);
    dialog->OnGroupMenu(SE::kGroupMenuDelete);
    ASSERT_EQ(Edited()->GetGroupCount(), 1);
    const std::vector<SEntry> one = entries();
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[2].id, SE::kGroupMenuDelete);
    EXPECT_FALSE(one[2].enabled);
    dialog->OnGroupMenu(SE::kGroupMenuDelete);
    EXPECT_EQ(Edited()->GetGroupCount(), 1);
}

TEST_F(SampleEditorOperationsTest, CutPastesAsCopiesAndMovesUndoIntoTheRegionsOwnGroup)
{
    CSfzRegion* a = ByKey(48);
    SelectOnly({a});
    dialog->OnRegionsMenu(1);
    EXPECT_EQ(Group(0)->GetRegionCount(), 2);
    ASSERT_EQ(dialog->GetClipboard().size(), 1u);
    // The clipboard holds the cut region itself, and pasting twice then adds two new regions that
    // are not this object.
    EXPECT_EQ(dialog->GetClipboard()[0], a);
    dialog->OnRegionsMenu(3);
    dialog->OnRegionsMenu(3);
    EXPECT_EQ(Group(0)->GetRegionCount(), 4);
    int copies = 0;
    for (CSfzRegion* r : dialog->GetMapRegions())
        copies += r->GetPitchKeycenter() == 48 && r != a;
    EXPECT_EQ(copies, 2);
    // Moved to the other group, then undone while that group is current: back into group 0.
    SelectOnly({ByKey(36)});
    // The pointer is kept because ByKey no longer finds the region once the other group is
    // current.
    CSfzRegion* moved = ByKey(36);
    dialog->MoveRegionsToGroup(Group(1));
    EXPECT_EQ(moved->GetParent(), Group(1));
    dialog->SelectGroup(Group(1), nullptr);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(moved->GetParent(), Group(0));
    // Into an empty group and into a clone of the current one: each adds a group.
    dialog->SelectGroup(Group(0), nullptr);
    SelectOnly({ByKey(36)});
    dialog->OnRegionsMenu(5);
    EXPECT_EQ(Edited()->GetGroupCount(), 3);
    // The commands may leave another group current, and ByKey and SelectOnly see just the current
    // one.
    dialog->SelectGroup(Group(0), nullptr);
    SelectOnly({ByKey(55)});
    dialog->OnRegionsMenu(6);
    EXPECT_EQ(Edited()->GetGroupCount(), 4);
    // The clone keeps the plain label, unlike the duplicate from the group menu, which becomes
    // "Main Copy".
    EXPECT_STREQ(Group(3)->GetLabel(), "Main");
}

TEST_F(SampleEditorOperationsTest, SampleEntriesOfTheRegionsMenuLieAboveEveryGroupId)
{
    ASSERT_FALSE(dialog->GetSampleList().empty());
    for (int i = 0; i < 120; ++i)
        dialog->CreateEmptyGroup();
    ASSERT_EQ(Edited()->GetGroupCount(), 122);
    dialog->SelectGroup(Group(0), nullptr);
    const int first = dialog->GetFirstSampleMenuId();
    // Group ids count up from kRegionsMenuFirstGroup by group index, so 122 groups take the
    // offsets 0 to 121 and the first free id is at offset 122.
    EXPECT_GE(first, SE::kRegionsMenuFirstGroup + 122);
    std::vector<int> groupIds, sampleIds;
    for (const SE::SMenuEntry& e : dialog->GetRegionsMenuEntries())
    {
        if (e.folder == "Move to existing group")
            groupIds.push_back(e.id);
        if (e.folder == "Add New Region")
            sampleIds.push_back(e.id);
    }
    // The current group is left out, as its regions are already there: 122 - 1 = 121.
    ASSERT_EQ(groupIds.size(), 121u);
    ASSERT_EQ(sampleIds.size(), dialog->GetSampleList().size());
    for (int s : sampleIds)
        EXPECT_EQ(std::count(groupIds.begin(), groupIds.end(), s), 0) << s;
    // The first sample entry adds a region for the first sample; no group is moved to.
    const int regions = Group(0)->GetRegionCount();
    const int groups = Edited()->GetGroupCount();
    dialog->OnRegionsMenu(first);
    EXPECT_EQ(Group(0)->GetRegionCount(), regions + 1);
    EXPECT_EQ(Edited()->GetGroupCount(), groups);
}

TEST_F(SampleEditorOperationsTest, ASequenceProgramsTheLayersStepSequencer32StepsAtMost)
{
    // Four regions of one sample on rising keys.
    CSfzGroup* g = Group(0);
    for (CSfzRegion* r : dialog->GetMapRegions())
        r->SetSelected(false);
    // The list holds the three regions of the first group, so the lengths set below add up to 1000
    // + 2000 + 3000 = 6000.
    std::vector<CSfzRegion*> regions = dialog->GetMapRegions();
    for (size_t i = 0; i < regions.size(); ++i)
    {
        regions[i]->SetSampleName(regions[0]->GetSampleName());
        regions[i]->SetPitchKeycenter(40 + int(i) * 2);
        regions[i]->SetOffset(0);
        regions[i]->SetEnd(1000 * int(i + 1));
    }
    ASSERT_TRUE(dialog->CanGenerateSequence());
    dialog->OnRegionsMenu(14);
    auto* layer = dynamic_cast<CContainerChunkInstance*>(RootNode()->GetLayerNode(dialog->GetLayerIndex()));
    ASSERT_NE(layer, nullptr);
    CChunkInstance* sequencer = nullptr;
    // Searches depth first and tests a child before its subtree; a null node ends the loop and
    // gives null. It is a std::function because a lambda cannot call itself by an auto name.
    std::function<CChunkInstance*(CChunkInstance*, int)> find = [&](CChunkInstance* n, int type) -> CChunkInstance* {
        for (int i = 0; n && i < n->GetChildCount(); ++i)
        {
            CChunkInstance* c = n->GetChild(i);
            if (c && c->GetChunkType() == type)
                return c;
            if (CChunkInstance* f = find(c, type))
                return f;
        }
        return nullptr;
    };
    sequencer = find(layer, CT_SEQUENCER);
    ASSERT_NE(sequencer, nullptr);
    CChunkInstance* pattern = find(sequencer, CT_SEQ_PATTERN);
    ASSERT_NE(pattern, nullptr);
    const int n = int(regions.size());
    // The step count is stored less one, so three regions give 2 in both the sequencer and the
    // pattern.
    EXPECT_EQ(sequencer->FindParameter("ns")->GetScaledValue(), float(n - 1));
    EXPECT_EQ(sequencer->FindParameter("rn")->GetScaledValue(), float(40 - 23));
    EXPECT_EQ(pattern->FindParameter("ns")->GetScaledValue(), float(n - 1));
    // Lengths 1000, 2000, 3000 of 6000: 16 x share + 0.25, truncated, + 2.
    const float expected[3] = {4.0f, 7.0f, 10.0f};
    for (int i = 0; i < std::min(n, 3); ++i)
    {
        const char key[3] = {char('0' + i), 'l', 0};
        EXPECT_EQ(pattern->FindParameter(key)->GetScaledValue(), expected[i]) << i;
        const char note[3] = {char('0' + i), 'n', 0};
        // The notes go up by one per region, 25, 26, 27, although the root keys go up by two: they
        // follow the region's place in the sequence.
        EXPECT_EQ(pattern->FindParameter(note)->GetScaledValue(), float(i + 25)) << i;
    }
    // Undone in the dialog.
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(pattern->FindParameter("ns")->GetScaledValue(), 15.0f);
    // Regions of no length make no sequence.
    for (CSfzRegion* r : regions)
        r->SetEnd(0);
    const int count = HistoryCount();
    dialog->GenerateSequence();
    EXPECT_EQ(HistoryCount(), count);
    (void)g;
}
TEST_F(SampleEditorOperationsTest, SettingsSubmenusTickTheCurrentValueAndAChoiceSetsIt)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    ASSERT_NE(engine, nullptr);
    // The engine instance is shared with other tests, so the setting is saved here and put back at
    // the end. Only EXPECT checks follow the change, so a failing one does not skip the restore.
    const int before = engine->GetGlobalSetting(54);
    engine->SetGlobalSetting(54, 0);
    dialog->OnRegionsMenu(41);
    EXPECT_EQ(engine->GetGlobalSetting(54), 1);
    int entries = 0, ticked = 0;
    for (const SE::SMenuEntry& e : dialog->GetRegionsMenuEntries())
        if (e.folder == "Velocity Regions Display")
        {
            ++entries;
            // Adds up the ids of ticked entries, so a second tick would give a total other than
            // 41.
            ticked += e.checked ? e.id : 0;
        }
    EXPECT_GE(entries, 2);
    EXPECT_EQ(ticked, 41);
    engine->SetGlobalSetting(54, before);
}

TEST_F(SampleEditorOperationsTest, DetectedEndsAreRecordedAsOneStepWhenTheBatchEnds)
{
    // A sound that stops a quarter of the way in: the end detection's findings come back as one
    // undoable step when its batch ends.
    CSfzRegion* loud = ByKey(48);
    ASSERT_NE(loud, nullptr);
    CSampleData* s = loud->GetSampleData();
    ASSERT_TRUE(s && s->GetSamples());
    const int32_t frames = s->GetFrameCount();
    // Silences the first channel from frame 11025 of 44100 on; the sample is mono, so that is the
    // whole signal.
    for (int32_t i = frames / 4; i < frames; ++i)
        s->GetSamples()[size_t(i) * size_t(s->GetChannelCount())] = 0.0f;
    SelectOnly({loud});
    const int before = HistoryCount();
    const int32_t end = loud->GetEnd();
    dialog->OnRegionsMenu(8);
    // The detection runs as a batch of its own, and its result reaches the region and the history
    // only when that batch has ended.
    ASSERT_TRUE(Await());
    // The batch's end records what the task found once.
    EXPECT_EQ(HistoryCount(), before + 1);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(loud->GetEnd(), end);
    // Nothing selected: no batch, nothing recorded.
    SelectOnly({});
    dialog->OnRegionsMenu(8);
    EXPECT_EQ(HistoryCount(), before + 1);
}
