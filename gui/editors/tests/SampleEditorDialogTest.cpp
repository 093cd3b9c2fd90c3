// The sample editor dialog over a library map the test writes: binding edits a copy that closing
// unedited hands back; one gesture is one history entry; loop and fade edits stay inside the
// region's range; the level a property belongs to decides what an edit changes; slice markers,
// region stepping, audition; the structural edits undo into the group they were made in; a
// preset holding an edited map comes back to the same bytes; the dialog node's metadata.
#include "gui/editors/tests/SampleEditorDialogTestFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "gui/framework/ParameterCommands.h"
#include "gui/framework/SampleMapCommands.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "presettree/ContainerChunkInstance.h"

using namespace sampleeditortest;

namespace
{
class SampleEditorDialogTest : public SampleEditorDialogFixture
{
protected:
    void SetUp() override
    {
        SampleEditorDialogFixture::SetUp();
        mapIndex = AddStandardMap();
        ASSERT_GE(mapIndex, 0);
        PlayMap(mapIndex);
    }
    CSfzFile* LibraryMap() const { return library->GetSfzFile(mapIndex); }
    int mapIndex = -1;
};
}  // namespace

TEST_F(SampleEditorDialogTest, ClosingUneditedHandsBackTheLibraryMapAndAnEditKeepsTheCopy)
{
    CSfzFile* original = LibraryMap();
    ASSERT_TRUE(dialog->Bind(Wave()));
    ASSERT_NE(Edited(), nullptr);
    EXPECT_NE(Edited(), original);
    EXPECT_EQ(Wave()->GetResource(), Edited());
    EXPECT_FALSE(Edited()->IsStoredInLibrary());
    EXPECT_EQ(dialog->GetLibraryIndex(), mapIndex);
    EXPECT_EQ(dialog->GetCurrentGroup(), Edited()->GetGroup(0));
    dialog->Close();
    EXPECT_EQ(Wave()->GetResource(), original);
    // The dropped copy goes with the kept resources nothing holds; nothing else points at it.
    CWaveformParameter::DeleteUnusedEmbeddedResources();

    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzFile* copy = Edited();
    dialog->SelectObject(Region(0, 1), nullptr);
    Edit(SE::kVolume, -6.0f);
    EXPECT_FLOAT_EQ(copy->GetGroup(0)->GetRegion(1)->GetVolume(), -6.0f);
    EXPECT_FLOAT_EQ(original->GetGroup(0)->GetRegion(1)->GetVolume(), 0.0f);
    dialog->Close();
    EXPECT_EQ(Wave()->GetResource(), copy);
    EXPECT_EQ(copy->GetSource(), nullptr);
}

// An edit undone leaves a copy equal to the library's map: closing hands the map back, and the
// history holding the copy's regions is gone before the copy can be.
TEST_F(SampleEditorDialogTest, AnEditUndoneBeforeClosingHandsBackTheLibraryMap)
{
    CSfzFile* original = LibraryMap();
    ASSERT_TRUE(dialog->Bind(Wave()));
    auto* command = new CRemoveSfzRegionsCommand(dialog);
    command->Perform({Region(0, 0)});
    dialog->RecordCommand(command);
    EXPECT_EQ(Edited()->GetGroup(0)->GetRegionCount(), 2);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(Edited()->GetGroup(0)->GetRegionCount(), 3);
    dialog->Close();
    EXPECT_EQ(Wave()->GetResource(), original);
    CWaveformParameter::DeleteUnusedEmbeddedResources();
    EXPECT_EQ(original->GetGroup(0)->GetRegionCount(), 3);
}

TEST_F(SampleEditorDialogTest, OneGestureIsOneHistoryEntryAndUndoGivesTheValueBack)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzRegion* r = Region(0, 0);
    dialog->SelectObject(r, nullptr);
    CBaseControl* tune = MakeControl(SE::kTune);
    const int before = HistoryCount();
    Gesture(tune, {5.0f, 12.0f, 20.0f, 33.0f});
    EXPECT_EQ(HistoryCount(), before + 1);
    EXPECT_EQ(r->GetTune(), 33);
    EXPECT_EQ(node->GetParameter(SE::kUndo)->GetScaledValue(), 1.0f);
    // A gesture that changes nothing leaves no entry.
    tune->beginEdit();
    tune->endEdit();
    EXPECT_EQ(HistoryCount(), before + 1);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(r->GetTune(), 0);
    EXPECT_EQ(node->GetParameter(SE::kUndo)->GetScaledValue(), 0.0f);
    EXPECT_EQ(node->GetParameter(SE::kRedo)->GetScaledValue(), 1.0f);
    ASSERT_TRUE(dialog->Redo());
    EXPECT_EQ(r->GetTune(), 33);
}

// Loop points, fades and the crossfade stay inside [offset, end] whatever is typed, and the
// control shows what was stored.
TEST_F(SampleEditorDialogTest, LoopAndFadeEditsStayInsideTheRegionsRange)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzRegion* r = Region(0, 1);
    dialog->SelectObject(r, nullptr);
    struct SCase
    {
        const char* what;
        int offset, end, loopStart, loopEnd, fadeIn, fadeOut;
        int index;
        float typed;
        int expected;
    };
    const SCase cases[] = {
        {"loop start at the loop end", 100, 5000, 1000, 3000, 0, 0, SE::kLoopStart, 3000.0f, 2998},
        {"loop start below the offset", 100, 5000, 1000, 3000, 0, 0, SE::kLoopStart, 10.0f, 100},
        {"loop start with no loop end", 100, 5000, 0, 0, 0, 0, SE::kLoopStart, 50.0f, 100},
        {"loop end past the end", 100, 5000, 1000, 3000, 0, 0, SE::kLoopEnd, 9000.0f, 5000},
        {"loop end at the loop start", 100, 5000, 1000, 3000, 0, 0, SE::kLoopEnd, 900.0f, 1002},
        {"loop end after a start at the end", 100, 5000, 5000, 5000, 0, 0, SE::kLoopEnd, 10.0f, 5000},
        {"fade in below 0", 100, 5000, 1000, 3000, 0, 0, SE::kFadeIn, -20.0f, 0},
        {"fade in past the fade out", 100, 5000, 1000, 3000, 0, 900, SE::kFadeIn, 8000.0f, 4000},
        {"fade out with a fade in longer than the range", 100, 500, 0, 0, 900, 0, SE::kFadeOut, 30.0f, 0},
        {"crossfade below 0", 100, 5000, 1000, 3000, 0, 0, SE::kCrossfadeLength, -5.0f, 0},
        {"crossfade past the loop", 100, 5000, 1000, 1500, 0, 0, SE::kCrossfadeLength, 2000.0f, 500},
        {"crossfade with the loop before the offset", 100, 5000, 50, 3000, 0, 0, SE::kCrossfadeLength, 10.0f, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        r->SetOffset(c.offset);
        r->SetEnd(c.end);
        r->SetLoopStart(c.loopStart);
        r->SetLoopEnd(c.loopEnd);
        r->SetIntValue(kSfzFadeIn, c.fadeIn, false);
        r->SetIntValue(kSfzFadeOut, c.fadeOut, false);
        Edit(c.index, c.typed);
        EXPECT_EQ(r->GetIntValue(SE::kPropertyOfParameter[c.index]), c.expected);
        EXPECT_EQ(controls[c.index]->getValue(), float(c.expected));
        EXPECT_GE(r->GetLoopStart(), 0);
        EXPECT_GE(r->GetFadeIn(), 0);
        EXPECT_GE(r->GetFadeOut(), 0);
        EXPECT_GE(r->GetLoopCrossfadeLength(), 0);
    }
}

// Where an edit goes: the selected regions, the whole group while the group is the current
// object, the group's or the map's own values for their levels; the fields read them back.
TEST_F(SampleEditorDialogTest, TheLevelOfAPropertyDecidesWhatAnEditChanges)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzGroup* group = dialog->GetCurrentGroup();
    ASSERT_NE(group, nullptr);
    // The group is the current object: a region-level value reaches every region of it.
    Edit(SE::kTranspose, 7.0f);
    for (int i = 0; i < group->GetRegionCount(); ++i)
        EXPECT_EQ(group->GetRegion(i)->GetTranspose(), 7) << i;
    // Two regions selected: only they change.
    dialog->SelectObject(Region(0, 0), nullptr);
    Region(0, 2)->SetSelected(true);
    Edit(SE::kPan, -40.0f);
    EXPECT_FLOAT_EQ(Region(0, 0)->GetPan(), -40.0f);
    EXPECT_FLOAT_EQ(Region(0, 1)->GetPan(), 0.0f);
    EXPECT_FLOAT_EQ(Region(0, 2)->GetPan(), -40.0f);

    struct SCase
    {
        const char* what;
        int index;
        float typed;
        std::function<float()> stored;
        float expected;
    };
    const SCase cases[] = {
        {"sequence position shown minus one", SE::kSequence, 0.0f,
         [&] { return float(Region(0, 0)->GetSeqPosition()); }, 1.0f},
        {"velocity curve from 0..1", SE::kVelocityCurve, 0.75f,
         [&] { return float(Region(0, 0)->GetAmpVelcurve()); }, 50.0f},
        {"last keyswitch of the group", SE::kLastSwitch, 12.0f, [&] { return float(group->GetSwLast()); }, 12.0f},
        {"keyswitch low key of the map", SE::kSwitchLow, 24.0f, [&] { return float(Edited()->GetSwLokey()); }, 24.0f},
        {"cc number of the group", SE::kCcNumber, 64.0f, [&] { return float(group->GetCcNumber()); }, 64.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Edit(c.index, c.typed);
        EXPECT_FLOAT_EQ(c.stored(), c.expected);
    }
    // The fields show the object's values again, the map's ones included.
    node->GetParameter(SE::kSwitchLow)->SetValue(0.0f, false, true);
    node->GetParameter(SE::kSequence)->SetValue(9.0f, false, true);
    dialog->RefreshFields();
    EXPECT_EQ(node->GetParameter(SE::kSwitchLow)->GetScaledValue(), 24.0f);
    EXPECT_EQ(node->GetParameter(SE::kSequence)->GetScaledValue(), 0.0f);
    EXPECT_NEAR(node->GetParameter(SE::kVelocityCurve)->GetScaledValue(), 0.75f, 1e-3);
}

TEST_F(SampleEditorDialogTest, ASliceMarkerEditWritesOnlyAMarkerThatExists)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzRegion* r = Region(0, 1);
    dialog->SelectObject(r, nullptr);
    r->SetListValue(kSfzSliceMarkers, {1000, 2000, 3000}, false);
    struct SCase
    {
        int element;
        float frame;
        std::vector<int32_t> expected;
        int entries;
    };
    const SCase cases[] = {
        {1, 2500.0f, {1000, 2500, 3000}, 1},
        {3, 4000.0f, {1000, 2500, 3000}, 0},
        {7, 10.0f, {1000, 2500, 3000}, 0},
        {0, 800.0f, {800, 2500, 3000}, 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.element);
        node->GetParameter(SE::kSliceMarkerNumber)->SetValue(float(c.element), false, true);
        const int before = HistoryCount();
        Edit(SE::kSliceMarker, c.frame);
        EXPECT_EQ(r->GetSliceMarkers(), c.expected);
        EXPECT_EQ(HistoryCount(), before + c.entries);
    }
    // No region: nothing at all.
    r->SetListValue(kSfzSliceMarkers, {}, false);
    node->GetParameter(SE::kSliceMarkerNumber)->SetValue(0.0f, false, true);
    Edit(SE::kSliceMarker, 100.0f);
    EXPECT_TRUE(r->GetSliceMarkers().empty());
}

TEST_F(SampleEditorDialogTest, StepsThroughTheGroupsRegionsWrappingAndNotInAnEmptyGroup)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    dialog->SelectObject(Region(0, 0), nullptr);
    dialog->StepRegion(-1);
    EXPECT_EQ(dialog->GetCurrentObject(), Region(0, 2));
    dialog->StepRegion(1);
    EXPECT_EQ(dialog->GetCurrentObject(), Region(0, 0));
    dialog->StepRegion(1);
    EXPECT_EQ(dialog->GetCurrentObject(), Region(0, 1));
    EXPECT_TRUE(Region(0, 1)->IsSelected());
    EXPECT_FALSE(Region(0, 0)->IsSelected());

    auto* empty = new CSfzGroup(Edited(), Edited()->GetGroupCount(), "group");
    auto* add = new CAddSfzGroupCommand(dialog);
    add->Perform(empty, -1);
    dialog->RecordCommand(add);
    empty->Release();
    ASSERT_EQ(dialog->GetCurrentGroup(), empty);
    dialog->StepRegion(1);
    dialog->StepRegion(-1);
    EXPECT_EQ(dialog->GetCurrentObject(), static_cast<CDynamicObject*>(empty));
}

TEST_F(SampleEditorDialogTest, AuditionPlaysTheMiddleKeyAtTheHighVelocityAndFollowsTheSelection)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    dialog->SelectObject(Region(0, 0), nullptr);
    dialog->OnAuditionButton(true);
    EXPECT_EQ(dialog->GetAuditionNote(), 38);
    EXPECT_EQ(dialog->GetAuditionVelocity(), 100);
    dialog->SelectObject(Region(0, 1), nullptr);
    EXPECT_EQ(dialog->GetAuditionNote(), 51);
    EXPECT_EQ(dialog->GetAuditionVelocity(), 127);
    dialog->OnAuditionButton(false);
    EXPECT_EQ(dialog->GetAuditionNote(), -1);
}

// Regions added while one group was current are taken out of that group by the undo, even after
// another group was selected.
TEST_F(SampleEditorDialogTest, AddedRegionsUndoFromTheGroupTheyWentInto)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzGroup* first = Edited()->GetGroup(0);
    CSfzGroup* second = Edited()->GetGroup(1);
    auto* copy = new CSfzRegion(*Region(0, 0));
    auto* add = new CAddSfzRegionsCommand(dialog);
    add->Perform({copy});
    dialog->RecordCommand(add);
    copy->Release();
    EXPECT_EQ(first->GetRegionCount(), 4);
    dialog->SelectGroup(second, nullptr);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(first->GetRegionCount(), 3);
    EXPECT_EQ(second->GetRegionCount(), 1);
    ASSERT_TRUE(dialog->Redo());
    EXPECT_EQ(first->GetRegionCount(), 4);
    EXPECT_EQ(second->GetRegionCount(), 1);
}

TEST_F(SampleEditorDialogTest, APresetWithAnEditedMapSavesReloadsAndSavesTheSameBytes)
{
    auto state = [&] {
        void* data = nullptr;
        int size = 0;
        EXPECT_TRUE(fixture->synth->GetStateChunk(&data, &size));
        return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    ASSERT_TRUE(dialog->Bind(Wave()));
    dialog->SelectObject(Region(0, 2), nullptr);
    Edit(SE::kVolume, -4.5f);
    Edit(SE::kTune, 17.0f);
    dialog->Close();
    ASSERT_FALSE(Wave()->GetResource()->IsStoredInLibrary());
    const std::vector<uint8_t> first = state();
    ASSERT_EQ(fixture->synth->LoadPresetFromHostChunk(first.data(), int(first.size())), 0);
    CChunkInstance* reloaded = nullptr;
    for (int i = 0; i < Layer()->GetChildCount() && !reloaded; ++i)
        if (auto* modules = dynamic_cast<CContainerChunkInstance*>(Layer()->GetChild(i)))
            for (int j = 0; j < modules->GetChildCount(); ++j)
                if (modules->GetChild(j) && modules->GetChild(j)->GetChunkType() == CT_BASIC_OSCILLATOR)
                    reloaded = modules->GetChild(j);
    ASSERT_NE(reloaded, nullptr);
    auto* wave = dynamic_cast<CWaveformParameter*>(reloaded->GetParameter(40));
    auto* map = wave ? dynamic_cast<CSfzFile*>(wave->GetResource()) : nullptr;
    ASSERT_NE(map, nullptr);
    ASSERT_GT(map->GetGroupCount(), 0);
    ASSERT_EQ(map->GetGroup(0)->GetRegionCount(), 3);
    EXPECT_FLOAT_EQ(map->GetGroup(0)->GetRegion(2)->GetVolume(), -4.5f);
    EXPECT_EQ(map->GetGroup(0)->GetRegion(2)->GetTune(), 17);
    EXPECT_EQ(state(), first);
}

// The dialog node's parameters carry the ranges their properties need: frames past 32767, negative
// decibels and cents, tempo fractions, and the value lists of the enumerations.
TEST_F(SampleEditorDialogTest, TheDialogParametersHoldTheirPropertiesRanges)
{
    struct SCase
    {
        int index;
        float value;
    };
    const SCase values[] = {
        {SE::kOffset, 1000000.0f}, {SE::kEnd, 2646000.0f}, {SE::kLoopEnd, 40000.0f},
        {SE::kTempo, 133.5f},      {SE::kVolume, 6.5f},    {SE::kVelocityCurve, 0.25f},
    };
    for (const SCase& c : values)
    {
        SCOPED_TRACE(c.index);
        CParameter* p = node->GetParameter(c.index);
        ASSERT_NE(p, nullptr);
        p->SetValue(c.value, false, true);
        EXPECT_NEAR(p->GetScaledValue(), c.value, 1e-3);
    }
    // Negative decibels, cents and key tracking reach the region exactly and the fields show them.
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzRegion* r = Region(0, 0);
    dialog->SelectObject(r, nullptr);
    const SCase negative[] = {{SE::kVolume, -12.5f}, {SE::kTune, -37.0f}, {SE::kKeytrack, -1200.0f},
                              {SE::kPan, -100.0f}, {SE::kTranspose, -5.0f}};
    for (const SCase& c : negative)
    {
        SCOPED_TRACE(c.index);
        Edit(c.index, c.value);
        const int property = SE::kPropertyOfParameter[c.index];
        const float stored = property == kSfzVolume || property == kSfzPan ? r->GetFloatValue(property)
                                                                            : float(r->GetIntValue(property));
        EXPECT_FLOAT_EQ(stored, c.value);
        controls[c.index]->setValue(0.0f);
        dialog->RefreshFields();
        EXPECT_FLOAT_EQ(controls[c.index]->getValue(), c.value);
    }
    struct SList
    {
        int index;
        int items;
        const char* first;
    };
    const SList lists[] = {
        {SE::kTrigger, 5, "Attack"},       {SE::kLoopMode, 4, "No Loop"},  {SE::kLoopType, 3, "Forward"},
        {SE::kCrossfadeType, 5, "Off"},    {SE::kDirection, 2, "Forward"}, {SE::kQuality, 3, "Low"},
        {SE::kEngine, 2, "Sample"},        {SE::kRoundRobin, 3, "Off"},    {SE::kSliceMode, 3, "File"},
        {SE::kSliceSensitivity, 5, "Lowest"}, {SE::kSliceGrid, 3, "1/16"}, {SE::kSliceSync, 2, "Off"},
        {SE::kTimeSignature, 8, "2/4"},
    };
    for (const SList& l : lists)
    {
        SCOPED_TRACE(l.index);
        CParameterValueList* list = node->GetParameter(l.index)->GetValueList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetItemCount(), l.items);
        EXPECT_STREQ(list->GetItem(0)->displayText, l.first);
    }
    CParameterMetadata* metadata = GetParameterMetadata("Velmora3");
    ASSERT_NE(metadata, nullptr);
    for (const char* name : {"VelocityRegionDisplay", "SampleVelocityImportType", "SampleVelocityRegions"})
        EXPECT_NE(metadata->FindValueList(name), nullptr) << name;
}

// A change made outside the dialog's own gestures (a view's command) selects the object and the
// map's key range follows it.
TEST_F(SampleEditorDialogTest, AChangeFromOutsideSelectsTheRegionAndMovesTheKeyRange)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzRegion* r = Region(0, 2);
    ASSERT_NE(dialog->GetCurrentObject(), static_cast<CDynamicObject*>(r));
    auto* tune = new CDynamicObjectUpdateCommand(dialog->GetTreeLock());
    tune->RecordIntChange(r, kSfzTune, 25);
    ASSERT_TRUE(dialog->ExecuteCommand(tune));
    EXPECT_EQ(dialog->GetCurrentObject(), static_cast<CDynamicObject*>(r));
    EXPECT_EQ(node->GetParameter(SE::kTune)->GetScaledValue(), 25.0f);
    auto* keys = new CDynamicObjectUpdateCommand(dialog->GetTreeLock());
    keys->RecordIntChange(r, kSfzHiKey, 120);
    ASSERT_TRUE(dialog->ExecuteCommand(keys));
    EXPECT_EQ(Edited()->GetHighKey(), 120);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(Edited()->GetHighKey(), 100);
}

// The group list's clicks: the name column selects and renames, the mute and solo columns set
// their flag as one undoable entry each.
TEST_F(SampleEditorDialogTest, GroupListClicksSelectRenameMuteAndSolo)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzGroup* other = Edited()->GetGroup(1);
    dialog->OnGroupListClick(1, 0, 0, "Pads");
    EXPECT_EQ(dialog->GetCurrentGroup(), other);
    EXPECT_STREQ(other->GetLabel(), "Pads");
    struct SCase
    {
        int column, flag;
        int mute, solo;
    };
    const SCase cases[] = {{1, 1, 1, 0}, {2, 1, 1, 1}, {1, 0, 0, 1}, {2, 0, 0, 0}};
    int entries = HistoryCount();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.column * 10 + c.flag);
        dialog->OnGroupListClick(1, c.column, c.flag, "Pads");
        EXPECT_EQ(other->GetMute(), c.mute);
        EXPECT_EQ(other->GetSolo(), c.solo);
        EXPECT_EQ(HistoryCount(), ++entries);
    }
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(other->GetSolo(), 1);
    // Rows past the list do nothing.
    dialog->OnGroupListClick(7, 1, 1, "x");
    EXPECT_EQ(HistoryCount(), entries);
}

// A group removed by its command: the last group is selected; the undo puts it back.
TEST_F(SampleEditorDialogTest, ARemovedGroupComesBackWithItsRegionsOnUndo)
{
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzGroup* first = Edited()->GetGroup(0);
    dialog->SelectGroup(first, nullptr);
    auto* remove = new CRemoveSfzGroupCommand(dialog);
    remove->Perform(first);
    dialog->RecordCommand(remove);
    ASSERT_EQ(Edited()->GetGroupCount(), 1);
    EXPECT_EQ(dialog->GetCurrentGroup(), Edited()->GetGroup(0));
    EXPECT_EQ(Edited()->GetLowKey(), 90);
    ASSERT_TRUE(dialog->Undo());
    ASSERT_EQ(Edited()->GetGroupCount(), 2);
    EXPECT_EQ(dialog->GetCurrentGroup(), first);
    EXPECT_EQ(first->GetRegionCount(), 3);
    EXPECT_EQ(Edited()->GetLowKey(), 36);
}
