// The sample editor's group menu, regions menu and the two spreading buttons: each operation acts
// on the current group or the regions selected in the regions map and goes into the dialog's
// history as one command.
#include "gui/editors/SampleEditorDialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Lock.h"
#include "foundation/Text.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/StepPatternView.h"
#include "gui/editors/SampleEditorLayouts.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/ParameterCommands.h"
#include "gui/framework/SampleMapCommands.h"
#include "gui/framework/SfzTasks.h"
#include "gui/framework/TaskManager.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"

using namespace VSTGUI;

namespace
{
constexpr int kSettingVelocityDisplay = 54;
constexpr int kSettingVelocityImport = 47;
constexpr int kSettingVelocityRegions = 48;

// One sub-menu that picks the value of a global engine setting. The items come from the parameter
// value list named by list, and item i gets the menu id base + i, so the id minus base is the
// value stored in the setting.
struct SSettingMenu
{
    const char* title;
    const char* list;
    int setting;
    int32_t base;
};
// OnRegionsMenu finds the row as (id - 40) / 10, so the bases must start at 40, rise by ten and
// stay in this order. Id 52 gives row 1, the import menu, and value 52 - 50 = 2.
const SSettingMenu kSettingMenus[] = {
    {"Velocity Regions Display", "VelocityRegionDisplay", kSettingVelocityDisplay, 40},
    {"Velocity Regions Import", "SampleVelocityImportType", kSettingVelocityImport, 50},
    {"Maximum Velocity Regions", "SampleVelocityRegions", kSettingVelocityRegions, 60},
};

// Can be null, so each user tests the result before calling into the engine.
CMidiSynthEngine* Engine()
{
    return CMidiSynthEngine::PeekInstance();
}

// The step letters of a pattern: "0".."9", then "A".."V".
char StepLetter(int step)
{
    return step < 10 ? char('0' + step) : char('A' + step - 10);
}

// The first node of a chunk type below node, depth first.
CChunkInstance* FindNodeOfType(CChunkInstance* node, int type)
{
    // Null is accepted so that lookups can be chained: GenerateSequence feeds the layer and then
    // the sequencer through here and needs to test only the pattern at the end.
    if (!node)
        return nullptr;
    for (int i = 0; i < node->GetChildCount(); ++i)
    {
        CChunkInstance* child = node->GetChild(i);
        if (child && child->GetChunkType() == type)
            return child;
        // A child is tested before its own descendants, and those before the next sibling, so the
        // first match in tree order wins even if a later one lies less deep.
        if (CChunkInstance* found = FindNodeOfType(child, type))
            return found;
    }
    return nullptr;
}

// Key or velocity ranges of single regions: the property change shares these among a group's
// regions, which spreading must not do. Applied under the tree lock; the touched groups' key maps
// are rebuilt.
class CSetRegionRangesCommand : public CBaseCommand
{
public:
    // The lock is borrowed, not owned, and must outlive the command. A null lock is accepted, and
    // the changes are then applied without locking.
    explicit CSetRegionRangesCommand(CLock* lock) : m_lock(lock)
    {
        StrCopy(name, "Property change", 63);
        undoable = true;
    }
    ~CSetRegionRangesCommand() override
    {
        // Gives back the reference that Set took for each record.
        for (SChange& c : m_changes)
            c.region->Release();
    }
    // Only records; nothing changes until Execute. The old value is read here, so all calls to Set
    // must come before Execute for Undo to restore the ranges as they were. The reference keeps
    // the region alive for as long as the command sits in the history, even if the region leaves
    // its group.
    void Set(CSfzRegion* region, int property, int32_t value)
    {
        region->AddRef();
        m_changes.push_back({region, property, region->GetIntValue(property), value});
    }
    bool Execute() override
    {
        // A command without records reports failure and stays unexecuted, so a later Undo on it
        // does nothing either.
        if (m_changes.empty())
            return false;
        Apply(true);
        executed = true;
        return true;
    }
    bool Undo() override
    {
        if (!executed)
            return false;
        Apply(false);
        executed = false;
        return true;
    }

private:
    struct SChange
    {
        CSfzRegion* region;
        int property;
        int32_t before, after;
    };
    // Writes one side of each record, the new values or the old ones. All values go in before any
    // key map is rebuilt, and both happen under one hold of the lock, so other users of that lock
    // do not see ranges and key maps that disagree.
    void Apply(bool forward)
    {
        if (m_lock)
            m_lock->Enter();
        // Each touched group is listed once, so a group with many changed regions is rebuilt a
        // single time. A region whose parent is not a group still gets its value but causes no
        // rebuild.
        std::vector<CSfzGroup*> groups;
        auto apply = [&](const SChange& c) {
            // Not notified: a notified region would become the only selected one midway.
            c.region->SetIntValue(c.property, forward ? c.after : c.before, false);
            if (auto* group = dynamic_cast<CSfzGroup*>(c.region->GetParent()))
                if (std::find(groups.begin(), groups.end(), group) == groups.end())
                    groups.push_back(group);
        };
        // Undo walks the records backwards, taking the changes back in the reverse of the order in
        // which they were made.
        if (forward)
            std::for_each(m_changes.begin(), m_changes.end(), apply);
        else
            std::for_each(m_changes.rbegin(), m_changes.rend(), apply);
        for (CSfzGroup* group : groups)
        {
            group->RebuildKeyMap(true);
            group->UpdateKeyRange(true);
        }
        if (m_lock)
            m_lock->Leave();
    }
    CLock* m_lock;
    std::vector<SChange> m_changes;
};

// Runs a menu of entries at a control: sub-menu paths split at back slashes.
void FillFromEntries(CPopupMenu* menu, void* context)
{
    // The context is the vector that RunMenuAt passes by address; it stays owned by the Show
    // method that built it and must live until the menu has been filled.
    const auto* entries = static_cast<const std::vector<CSampleEditorDialogEditor::SMenuEntry>*>(context);
    for (const CSampleEditorDialogEditor::SMenuEntry& e : *entries)
    {
        IDropdown* target = menu;
        if (!e.folder.empty())
        {
            // Works on a copy because FindOrAddSubMenu is given a writable buffer, and the entry's
            // own folder text should stay as it is.
            std::string path = e.folder;
            target = FindOrAddSubMenu(menu, path.data());
        }
        if (!target)
            continue;
        // A negative id marks a separator. It is added to the entry's folder, so a separator with
        // a folder name divides that sub-menu and one without divides the main menu.
        if (e.id < 0)
        {
            target->AddSeparator();
            continue;
        }
        CDropdownMenuItem* item = target->AddEntry(e.title.c_str(), e.id);
        if (item)
        {
            item->setEnabled(e.enabled);
            item->setChecked(e.checked);
        }
    }
}

int32_t RunMenuAt(CBaseControl* control, std::vector<CSampleEditorDialogEditor::SMenuEntry>& entries)
{
    // The -1 returned without a control is the id that entries use for separators, so it stands
    // for no command.
    if (!control)
        return -1;
    const CRect r = control->getViewSize();
    return RunViewContextMenu(control, CPoint(r.left, r.top), FillFromEntries, &entries);
}
}  // namespace

// ---- Menus ----------------------------------------------------------------------------------------

std::vector<CSampleEditorDialogEditor::SMenuEntry> CSampleEditorDialogEditor::GetGroupMenuEntries() const
{
    // Duplicating needs a current group. Deleting needs more than one group in the file, so that
    // at least one remains; without a file the count is 0 and the entry is disabled as well.
    const int groups = m_file ? m_file->GetGroupCount() : 0;
    return {{"", "Create empty group", kGroupMenuCreate, true, false},
            {"", "Duplicate group", kGroupMenuDuplicate, m_group != nullptr, false},
            {"", "Delete group", kGroupMenuDelete, groups > 1, false}};
}

void CSampleEditorDialogEditor::ShowGroupMenu(CBaseControl* control)
{
    std::vector<SMenuEntry> entries = GetGroupMenuEntries();
    // The control's value is read before the menu runs and put back afterwards, so opening the
    // menu leaves no trace in the control, whatever was chosen.
    const float value = control ? control->getValue() : 0.0f;
    const int32_t id = RunMenuAt(control, entries);
    if (control)
        control->setValue(value);
    OnGroupMenu(id);
}

void CSampleEditorDialogEditor::OnGroupMenu(int id)
{
    switch (id)
    {
    case kGroupMenuCreate: CreateEmptyGroup(); break;
    case kGroupMenuDuplicate: DuplicateGroup(); break;
    case kGroupMenuDelete:
        // The id may not come from an enabled menu entry, so the rule that the last group stays is
        // tested here again. DeleteGroup itself does not check it.
        if (m_file && m_file->GetGroupCount() > 1)
            DeleteGroup();
        break;
    default: break;
    }
}

int CSampleEditorDialogEditor::GetFirstSampleMenuId() const
{
    // Above every "Move to existing group" id, however many groups there are.
    const int groups = m_file ? m_file->GetGroupCount() : 0;
    // The result depends on the current number of groups. Sample ids are made in
    // GetRegionsMenuEntries and decoded in OnRegionsMenu with this same call, so the group count
    // must not change between building the menu and handling the choice, or the ids would point at
    // other samples.
    return std::max(int(kRegionsMenuFirstSample), int(kRegionsMenuFirstGroup) + groups);
}

std::vector<CSampleEditorDialogEditor::SMenuEntry> CSampleEditorDialogEditor::GetRegionsMenuEntries() const
{
    // The list order is the display order, and entries with the same folder text land in one
    // sub-menu. The ids are literals that OnRegionsMenu decodes, so an id changed here has to be
    // changed there too.
    std::vector<SMenuEntry> out;
    CMidiSynthEngine* engine = Engine();
    const CParameterMetadata* metadata = GetChunkInstance() && GetChunkInstance()->GetParameterChunk()
                                             ? GetChunkInstance()->GetParameterChunk()->GetMetadata()
                                             : nullptr;
    for (const SSettingMenu& m : kSettingMenus)
    {
        // Without metadata, or if the value list is not found, the sub-menu gets no entries and so
        // does not appear.
        const CParameterValueList* list = metadata ? metadata->FindValueList(m.list) : nullptr;
        const int current = engine ? engine->GetGlobalSetting(m.setting) : 0;
        // At most ten items, because each setting owns a block of ten ids. An eleventh item of the
        // display list would get id 50 and be decoded as the first item of the import menu.
        for (int i = 0; list && i < list->GetItemCount() && i < 10; ++i)
            if (const SValueListItem* item = list->GetItem(i))
                out.push_back({m.title, item->displayText, m.base + i, true, i == current});
    }
    out.push_back({"", "", -1, true, false});
    for (size_t i = 0; i < m_sampleList.size(); ++i)
        out.push_back({"Add New Region", m_sampleList[i], GetFirstSampleMenuId() + int(i), true, false});
    out.push_back({"", "Cut region(s)", 1, true, false});
    out.push_back({"", "Copy region(s)", 2, true, false});
    // Paste is offered only while the clipboard holds regions. Cut and copy stay enabled without a
    // selection, since their handlers return early on an empty one.
    out.push_back({"", "Paste region(s)", 3, !m_clipboard.empty(), false});
    out.push_back({"", "Delete region(s)", 4, true, false});
    out.push_back({"", "Move to empty group", 5, true, false});
    out.push_back({"", "Move to cloned group", 6, true, false});
    const int groups = m_file ? m_file->GetGroupCount() : 0;
    // The current group is left out as a target. The id carries the group's index in the file and
    // not its position in this sub-menu, so skipping a group does not shift the others.
    if (groups > 1)
        for (int g = 0; g < groups; ++g)
            if (CSfzGroup* group = m_file->GetGroup(g); group && group != m_group)
                out.push_back({"Move to existing group", group->GetLabel(), kRegionsMenuFirstGroup + g, true, false});
    out.push_back({"", "Detect start position(s)", 7, true, false});
    out.push_back({"", "Detect end position(s)", 8, true, false});
    // The distance from 20 is the target below 0 dB, so 22 means -2 dB peak. The RMS entries below
    // use 30 in the same way.
    for (const auto& [title, id] : {std::pair<const char*, int> {" 0 dB Peak", 20}, {"-1 dB Peak", 21},
                                    {"-2 dB Peak", 22}, {"-3 dB Peak", 23}})
        out.push_back({"Normalize volume(s)", title, id, true, false});
    out.push_back({"Normalize volume(s)", "", -1, true, false});
    for (const auto& [title, id] : {std::pair<const char*, int> {" 0 dB RMS", 30}, {"-1 dB RMS", 31},
                                    {"-2 dB RMS", 32}, {"-3 dB RMS", 33}})
        out.push_back({"Normalize volume(s)", title, id, true, false});
    for (int db = -6; db <= 6; ++db)
    {
        // The slot for 0 dB, which would change nothing, becomes the separator between the cuts
        // and the boosts. The other ids are 80 + db, from 74 for -6 dB to 86 for +6 dB.
        if (db == 0)
        {
            out.push_back({"Increment volume(s) by", "", -1, true, false});
            continue;
        }
        // Only the plus sign is added by hand, as to_string writes the minus itself.
        const std::string title = (db > 0 ? "+" : "") + std::to_string(db) + " dB";
        out.push_back({"Increment volume(s) by", title, 80 + db, true, false});
    }
    out.push_back({"", "Reset start position(s)", 9, true, false});
    out.push_back({"", "Reset end position(s)", 10, true, false});
    out.push_back({"", "Reset volume(s)", 11, true, false});
    const std::vector<CSfzRegion*> selected = GetSelectedRegions();
    // Playback engine 1 is what NewRegionForSample gives to samples with three or more cue
    // markers. One such region in the selection is enough to offer the slice entries, and the
    // sequence entry is then not offered.
    const bool slices = std::any_of(selected.begin(), selected.end(),
                                    [](CSfzRegion* r) { return r->GetPlaybackEngine() == 1; });
    if (slices)
    {
        out.push_back({"", "Separate slices as velocity regions", 12, true, false});
        out.push_back({"", "Separate slices as key regions", 13, true, false});
    }
    else if (CanGenerateSequence())
    {
        out.push_back({"", "", -1, true, false});
        out.push_back({"", "Generate sequence for regions", 14, true, false});
    }
    return out;
}

bool CSampleEditorDialogEditor::CanGenerateSequence() const
{
    // Looks at the regions of the map and not at the selection. They must all use one sample, and
    // their root keys must rise strictly in map order: 60, 61, 62 qualifies, while 60, 60 or 62,
    // 61 does not.
    const std::vector<CSfzRegion*> regions = GetMapRegions();
    if (regions.size() < 2)
        return false;
    for (size_t i = 1; i < regions.size(); ++i)
        if (std::strcmp(regions[i]->GetSampleName(), regions[0]->GetSampleName()) != 0 ||
            regions[i]->GetPitchKeycenter() <= regions[i - 1]->GetPitchKeycenter())
            return false;
    return true;
}

void CSampleEditorDialogEditor::ShowRegionsMenu(CBaseControl* control)
{
    std::vector<SMenuEntry> entries = GetRegionsMenuEntries();
    // Saved and put back around the menu, as in ShowGroupMenu.
    const float value = control ? control->getValue() : 0.0f;
    const int32_t id = RunMenuAt(control, entries);
    if (control)
        control->setValue(value);
    OnRegionsMenu(id);
}

void CSampleEditorDialogEditor::OnRegionsMenu(int id)
{
    const int groups = m_file ? m_file->GetGroupCount() : 0;
    CMidiSynthEngine* engine = Engine();
    switch (id)
    {
    // Copying comes first because both steps work on the selection, which the deletion takes out
    // of the group. The clipboard's references then keep the cut regions alive for pasting.
    case 1: CopyRegions(); DeleteRegions(); return;
    case 2: CopyRegions(); return;
    case 3: PasteRegions(); return;
    case 4: DeleteRegions(); return;
    case 5: MoveRegionsToEmptyGroup(); return;
    case 6: MoveRegionsToClonedGroup(); return;
    case 7: DetectStartPositions(); return;
    case 8: DetectEndPositions(); return;
    case 9: ResetStartPositions(); return;
    case 10: ResetEndPositions(); return;
    case 11: ResetVolumes(); return;
    case 12: SeparateSlices(true); return;
    case 13: SeparateSlices(false); return;
    case 14: GenerateSequence(); return;
    default: break;
    }
    // From here on the id carries a number as well as a command: 23 is a peak target of -3 dB, 31
    // an RMS target of -1 dB and 74 a change of -6 dB. The blocks are wider than the menu uses, so
    // the handlers also accept the unused ids in them.
    if (id >= 20 && id <= 29)
        NormalizeVolumes(float(20 - id), false);
    else if (id >= 30 && id <= 39)
        NormalizeVolumes(float(30 - id), true);
    else if (id >= 40 && id <= 69)
    {
        const SSettingMenu& m = kSettingMenus[(id - 40) / 10];
        if (engine)
            engine->SetGlobalSetting(m.setting, id - m.base);
        // Of the three settings only the display one has the lists redrawn at once.
        if (m.setting == kSettingVelocityDisplay)
            RedrawLists();
    }
    else if (id >= 70 && id <= 89)
        IncrementVolumes(float(id - 80));
    else if (id >= kRegionsMenuFirstGroup && id < kRegionsMenuFirstGroup + groups)
        MoveRegionsToGroup(m_file->GetGroup(id - kRegionsMenuFirstGroup));
    else if (id >= GetFirstSampleMenuId() && id - GetFirstSampleMenuId() < int(m_sampleList.size()))
        AddRegionForSample(id - GetFirstSampleMenuId());
}

// ---- Groups ---------------------------------------------------------------------------------------

void CSampleEditorDialogEditor::AddNewGroup(CSfzGroup* group)
{
    // Takes over the caller's creation reference and releases it whether or not the command
    // succeeds, so callers must not use the group afterwards. A command that fails is deleted and
    // does not reach the history.
    auto* command = new (std::nothrow) CAddSfzGroupCommand(this);
    if (command && command->Perform(group, -1))
        RecordCommand(command);
    else
        delete command;
    group->Release();
}

void CSampleEditorDialogEditor::CreateEmptyGroup()
{
    if (!m_file)
        return;
    // The new group gets the index after the last existing one. It is fully set up, label
    // included, before the command adds it to the file.
    auto* group = new (std::nothrow) CSfzGroup(m_file, m_file->GetGroupCount(), "group");
    if (!group)
        return;
    group->SetTextValue(kSfzLabel, "Empty Group", false);
    AddNewGroup(group);
}

void CSampleEditorDialogEditor::DuplicateGroup()
{
    if (!m_file || !m_group)
        return;
    auto* group = new (std::nothrow) CSfzGroup(*m_group, true);
    if (!group)
        return;
    // The limit of 63 in both calls is one less than the buffer, which leaves room for the
    // terminating zero.
    char label[64];
    StrCopy(label, m_group->GetLabel(), 63);
    StrAppend(label, " Copy", 63);
    group->SetTextValue(kSfzLabel, label, false);
    AddNewGroup(group);
}

void CSampleEditorDialogEditor::DeleteGroup()
{
    // Does not test whether another group remains. OnGroupMenu does so before calling, and any
    // further caller has to do the same.
    if (!m_group)
        return;
    auto* command = new (std::nothrow) CRemoveSfzGroupCommand(this);
    if (command && command->Perform(m_group))
        RecordCommand(command);
    else
        delete command;
}

// ---- Clipboard and moves --------------------------------------------------------------------------

void CSampleEditorDialogEditor::ReleaseClipboard()
{
    if (m_clipboard.empty())
        return;
    // After a cut the clipboard may hold the last reference to a region, so releasing it can
    // destroy the region. That is done under the file's lock whenever there is a file.
    if (m_file)
        m_file->Lock();
    for (CSfzRegion* r : m_clipboard)
        r->Release();
    m_clipboard.clear();
    if (m_file)
        m_file->Unlock();
}

void CSampleEditorDialogEditor::CopyRegions()
{
    const std::vector<CSfzRegion*> selected = GetSelectedRegions();
    // An empty selection leaves the earlier clipboard in place.
    if (selected.empty())
        return;
    ReleaseClipboard();
    for (CSfzRegion* r : selected)
    {
        // The clipboard holds references to the selected regions themselves, not copies.
        // PasteRegions copies them only when pasting, so an edit made to a region after copying
        // shows up in what is pasted.
        r->AddRef();
        m_clipboard.push_back(r);
    }
}

void CSampleEditorDialogEditor::PasteRegions()
{
    if (m_clipboard.empty() || !m_group)
        return;
    // New copies are made for each paste, so one clipboard can be pasted repeatedly and into
    // different groups. A copy that cannot be allocated is skipped, and with none left no command
    // is performed.
    std::vector<CSfzRegion*> copies;
    for (CSfzRegion* r : m_clipboard)
        if (auto* copy = new (std::nothrow) CSfzRegion(*r))
            copies.push_back(copy);
    auto* command = new (std::nothrow) CAddSfzRegionsCommand(this);
    if (command && !copies.empty() && command->Perform(copies))
        RecordCommand(command);
    else
        delete command;
    // Ends this method's creation references on success and failure alike.
    for (CSfzRegion* c : copies)
        c->Release();
}

void CSampleEditorDialogEditor::DeleteRegions()
{
    const std::vector<CSfzRegion*> selected = GetSelectedRegions();
    if (selected.empty())
        return;
    auto* command = new (std::nothrow) CRemoveSfzRegionsCommand(this);
    if (command && command->Perform(selected))
        RecordCommand(command);
    else
        delete command;
}

void CSampleEditorDialogEditor::MoveSelectedRegions(CSfzGroup* target)
{
    const std::vector<CSfzRegion*> selected = GetSelectedRegions();
    // The target may be a group that the file does not contain yet: the two methods below pass a
    // newly made one and drop their own reference after the call.
    if (selected.empty() || !target)
        return;
    auto* command = new (std::nothrow) CMoveSfzRegionsCommand(this);
    if (command && command->Perform(selected, target))
        RecordCommand(command);
    else
        delete command;
}

void CSampleEditorDialogEditor::MoveRegionsToEmptyGroup()
{
    // The selection is tested before the group is made, so that no group is created when there is
    // nothing to move.
    if (!m_file || GetSelectedRegions().empty())
        return;
    auto* group = new (std::nothrow) CSfzGroup(m_file, m_file->GetGroupCount(), "group");
    if (!group)
        return;
    MoveSelectedRegions(group);
    group->Release();
}

void CSampleEditorDialogEditor::MoveRegionsToClonedGroup()
{
    if (!m_file || !m_group || GetSelectedRegions().empty())
        return;
    // The current group is copied before the move, while it still contains the selected regions.
    auto* group = new (std::nothrow) CSfzGroup(*m_group, false);
    if (!group)
        return;
    MoveSelectedRegions(group);
    group->Release();
}

void CSampleEditorDialogEditor::MoveRegionsToGroup(CSfzGroup* group)
{
    // Refuses the current group, where a move would have no effect, and a group that does not
    // belong to this file, for which GetGroupIndex is negative.
    if (!group || group == m_group || !m_file || m_file->GetGroupIndex(group) < 0)
        return;
    MoveSelectedRegions(group);
}

// ---- Detection ------------------------------------------------------------------------------------

void CSampleEditorDialogEditor::DetectPositions(bool ends)
{
    if (!GetControl(kRegionsView) || !m_group)
        return;
    const std::vector<CSfzRegion*> selected = GetSelectedRegions();
    if (selected.empty())
        return;
    // The task manager belongs to the master editor at the root, so detection is not started while
    // the dialog has no such root.
    CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr;
    CTaskManager* manager = root ? root->GetTaskManager() : nullptr;
    if (!manager)
        return;
    // One peak level, that of the whole group, is handed over for all selected regions, so they
    // are not each measured against a peak of their own.
    const float peak = m_group->GetPeakLevel(false);
    // The casts give both branches the common base type, which the conditional operator needs to
    // yield a single pointer type.
    CDetectSfzRegionPointsTask* task =
        ends ? static_cast<CDetectSfzRegionPointsTask*>(new (std::nothrow) CDetectSfzRegionEndPointsTask(
                   this, selected, peak, manager, m_treeLock))
             : static_cast<CDetectSfzRegionPointsTask*>(new (std::nothrow) CDetectSfzRegionStartPointsTask(
                   this, selected, peak, manager, m_treeLock));
    if (!task)
        return;
    // The dialog tracks one detection task at a time. The reference to an earlier one is dropped
    // before the member is overwritten, or it would never be released.
    ReleaseDetectionTask();
    task->AddRef();
    m_detectionTask = task;
    // The batch takes the task's creation reference; the dialog keeps its own until the end.
    auto batch = std::make_unique<SImportBatch>();
    batch->name = "DetectStartEndPoints";
    // If the batch does not start, there will be no result to collect, so the dialog's reference
    // is dropped at once.
    if (!StartImportBatch(std::move(batch), ends ? "Detecting sample end points" : "Detecting sample start points",
                          {task}))
        ReleaseDetectionTask();
}

void CSampleEditorDialogEditor::DetectStartPositions()
{
    DetectPositions(false);
}

void CSampleEditorDialogEditor::DetectEndPositions()
{
    DetectPositions(true);
}

void CSampleEditorDialogEditor::ReleaseDetectionTask()
{
    if (m_detectionTask)
        m_detectionTask->Release();
    m_detectionTask = nullptr;
}

CDynamicObjectUpdateCommand* CSampleEditorDialogEditor::TakeDetectionCommand()
{
    // Hands the detection result over once and passes its ownership to the caller. A command
    // already stored in the dialog wins; otherwise the task is asked for one, which has to happen
    // before the task is released. The result is null if neither has a command.
    CDynamicObjectUpdateCommand* command = m_detectionCommand;
    m_detectionCommand = nullptr;
    if (!command && m_detectionTask)
        command = m_detectionTask->TakeUpdateCommand();
    ReleaseDetectionTask();
    return command;
}

// ---- Volumes and ranges ---------------------------------------------------------------------------

bool CSampleEditorDialogEditor::RunPropertyChange(CDynamicObjectUpdateCommand* command)
{
    // A change that changes nothing is not recorded.
    bool changes = false;
    // Takes ownership of the command, which ends up either in the history or deleted, so callers
    // must not touch it after the call. The search stops at the first record whose old and new
    // values differ; float records compare the float pair and all other kinds the integer pair.
    for (int i = 0; i < command->GetRecordCount() && !changes; ++i)
    {
        const CDynamicObjectUpdateCommand::SPropertyChange& r = command->GetRecord(i);
        changes = r.kind == kPropertyFloat ? r.oldFloat != r.newFloat : r.oldInt != r.newInt;
    }
    if (!changes || !command->Execute())
    {
        delete command;
        return false;
    }
    RecordCommand(command);
    UpdateUndoRedoButtons();
    return true;
}

void CSampleEditorDialogEditor::NormalizeVolumes(float targetDb, bool rms)
{
    if (!GetControl(kRegionsView))
        return;
    const std::vector<CSfzRegion*> selected = GetSelectedRegions();
    float level = 0.0f;
    // The loudest selected sample sets the level for all. The peak is the larger of the maximum
    // and the negated minimum, so a swing to -0.8 counts as 0.8. Regions without sample data do
    // not count here but still receive the volume below.
    for (CSfzRegion* r : selected)
        if (const CSampleData* s = r->GetSampleData())
            level = std::max(level, rms ? s->GetLevel() : std::max(s->GetMaximum(), -s->GetMinimum()));
    float volume = 0.0f;
    // Silence has no volume that would bring it to the target.
    if (selected.empty() || !VolumeForLevel(targetDb, level, volume))
        return;
    auto* command = new (std::nothrow) CDynamicObjectUpdateCommand(m_treeLock);
    if (!command)
        return;
    // Each region gets the same volume in place of its old one, so differences in loudness between
    // the samples remain. Peaks of 0.5 and 0.25 with a target of 0 dB both get +6.0 dB.
    for (CSfzRegion* r : selected)
        command->RecordFloatChange(r, kSfzVolume, volume);
    RunPropertyChange(command);
}

// One undoable step that records the change for each selected region; nothing without a map view
// or a selection.
void CSampleEditorDialogEditor::ChangeSelectedRegions(
    const std::function<void(CDynamicObjectUpdateCommand*, CSfzRegion*)>& record)
{
    if (!GetControl(kRegionsView))
        return;
    const std::vector<CSfzRegion*> selected = GetSelectedRegions();
    if (selected.empty())
        return;
    auto* command = new (std::nothrow) CDynamicObjectUpdateCommand(m_treeLock);
    if (!command)
        return;
    // The callback may record several changes for one region, as ResetEndPositions does; together
    // they form a single undo step.
    for (CSfzRegion* r : selected)
        record(command, r);
    RunPropertyChange(command);
}

void CSampleEditorDialogEditor::IncrementVolumes(float db)
{
    // The sum is worked out while recording, from the volume each region has now, so regions keep
    // their volume differences.
    ChangeSelectedRegions([db](CDynamicObjectUpdateCommand* c, CSfzRegion* r) { c->RecordFloatChange(r, kSfzVolume, r->GetVolume() + db); });
}

void CSampleEditorDialogEditor::ResetStartPositions()
{
    ChangeSelectedRegions([](CDynamicObjectUpdateCommand* c, CSfzRegion* r) { c->RecordIntChange(r, kSfzOffset, 0); });
}

void CSampleEditorDialogEditor::ResetEndPositions()
{
    ChangeSelectedRegions([](CDynamicObjectUpdateCommand* c, CSfzRegion* r) {
        const CSampleData* s = r->GetSampleData();
        // Without sample data the current end is recorded as the new one, which leaves it
        // unchanged while the fade-out is still reset.
        c->RecordIntChange(r, kSfzEnd, s ? s->GetFrameCount() : r->GetEnd());
        c->RecordIntChange(r, kSfzFadeOut, 0);
    });
}

void CSampleEditorDialogEditor::ResetVolumes()
{
    ChangeSelectedRegions([](CDynamicObjectUpdateCommand* c, CSfzRegion* r) { c->RecordFloatChange(r, kSfzVolume, 0.0f); });
}

void CSampleEditorDialogEditor::SeparateSlices(bool byVelocity)
{
    const std::vector<CSfzRegion*> selected = GetSelectedRegions();
    if (selected.empty())
        return;
    auto* command = new (std::nothrow) CSeparateSliceRegionsCommand(this);
    if (command && command->Perform(selected, byVelocity))
        RecordCommand(command);
    else
        delete command;
}

// ---- Sequence -------------------------------------------------------------------------------------

void CSampleEditorDialogEditor::GenerateSequence()
{
    const std::vector<CSfzRegion*> regions = GetMapRegions();
    std::vector<int64_t> lengths;
    // An end before the offset gives a negative length, which SequenceStepLengths counts as 0;
    // such a region still gets the minimum of 2 steps.
    for (CSfzRegion* r : regions)
        lengths.push_back(int64_t(r->GetEnd()) - int64_t(r->GetOffset()));
    const std::vector<int32_t> steps = SequenceStepLengths(lengths);
    // A result that is not empty also proves that there is at least one region, which the access
    // to regions[0] further down relies on.
    if (steps.empty())
        return;
    // If the topmost node is not a master chunk, or the layer has no sequencer with a pattern,
    // null passes through each lookup and the method ends before anything is recorded.
    auto* root = dynamic_cast<CMasterChunkInstance*>(GetChunkInstance() ? GetChunkInstance()->GetTopmost() : nullptr);
    CChunkInstance* layer = root ? static_cast<CChunkInstance*>(root->GetLayerNode(GetLayerIndex())) : nullptr;
    CChunkInstance* sequencer = FindNodeOfType(layer, CT_SEQUENCER);
    CChunkInstance* pattern = FindNodeOfType(sequencer, CT_SEQ_PATTERN);
    if (!pattern)
        return;
    // At most 32, the limit in SequenceStepLengths; regions beyond that get no step.
    const int n = int(steps.size());
    const int rootKey = regions[0]->GetPitchKeycenter();
    auto* command = new (std::nothrow) CParameterUpdateCommand(nullptr);
    if (!command)
        return;
    // Records a value in the parameter's own scale. A key that the node does not have is skipped,
    // so the remaining parameters are still set.
    auto set = [&](CChunkInstance* node, const char* key, float value) {
        if (CParameter* p = node->FindParameter(key))
            command->RecordValueChange(p, value);
    };
    // Values given as a share of the parameter's range.
    auto setUnit = [&](CChunkInstance* node, const char* key, float unit) {
        if (CParameter* p = node->FindParameter(key))
            command->RecordValueChange(p, p->NormalizedToScaled(unit));
    };
    set(sequencer, "bp", 0.0f);
    set(sequencer, "md", 1.0f);
    set(sequencer, "rn", float(rootKey - 23));
    set(sequencer, "bt", 5.0f);
    set(sequencer, "ns", float(n - 1));
    setUnit(sequencer, "dr", 0.992126f);
    set(pattern, "ns", float(n - 1));
    set(pattern, "sn", 0.0f);
    set(pattern, "en", 127.0f);
    for (int i = 0; i < n; ++i)
    {
        // Parameter keys of a step are its letter followed by a suffix, and the last byte stays
        // zero to end the string. Step 3 with suffix 'l' is "3l", step 10 is "Al" and step 31, the
        // last possible one, is "Vl".
        char key[3] = {StepLetter(i), 0, 0};
        auto step = [&](char suffix, float value, bool unit) {
            key[1] = suffix;
            if (unit)
                setUnit(pattern, key, value);
            else
                set(pattern, key, value);
        };
        // With two regions of equal length each gets int(16 / 2 + 0.25) + 2 = 10.
        step('l', float(steps[size_t(i)]), false);
        step('n', float(i + 25), false);
        step('v', 1.0f, true);
        step('t', 1.0f, true);
        // The remaining parameters of the step are set to 0, so nothing from an earlier pattern
        // stays in the steps that are used.
        for (char suffix : {'m', 'p', 'q', 'r', 'u', 's', 'h'})
            step(suffix, 0.0f, false);
    }
    // No records means that none of the keys was found. The command is then deleted, and the
    // history stays as it was.
    if (command->GetRecordCount() == 0 || !command->Execute())
    {
        delete command;
        return;
    }
    RecordCommand(command);
    UpdateUndoRedoButtons();
}

// ---- Spreading ------------------------------------------------------------------------------------

void CSampleEditorDialogEditor::SpreadKeyRanges()
{
    if (!m_group || !m_file)
        return;
    // Sorting reorders the group's region list, so it runs under the file's lock. The selection is
    // collected afterwards and therefore follows the sorted order.
    m_file->Lock();
    m_group->SortRegions();
    m_file->Unlock();
    std::vector<CSfzRegion*> selected;
    for (int i = 0; i < m_group->GetRegionCount(); ++i)
        if (CSfzRegion* r = m_group->GetRegion(i); r && r->IsSelected())
            selected.push_back(r);
    std::vector<int32_t> keys;
    for (CSfzRegion* r : selected)
        keys.push_back(r->GetPitchKeycenter());
    // Regions that share a root key yield one span, which each of them receives. Roots 60, 64 and
    // 67 give 60 to 62, 63 to 65 and 66 to 67.
    const std::vector<SKeySpan> spans = SpreadKeys(keys);
    auto* command = new (std::nothrow) CSetRegionRangesCommand(m_treeLock);
    if (!command)
        return;
    // A region whose root key lies outside 0 to 127 matches no span and keeps its range.
    for (CSfzRegion* r : selected)
        for (const SKeySpan& s : spans)
            if (s.key == r->GetPitchKeycenter())
            {
                command->Set(r, kSfzHiKey, s.high);
                command->Set(r, kSfzLoKey, s.low);
            }
    command->Execute();
    // Recorded whether or not it changed anything.
    RecordCommand(command);
    UpdateUndoRedoButtons();
    UpdateKeyboard();
    RedrawLists();
}

void CSampleEditorDialogEditor::SpreadVelocityRanges()
{
    if (!m_group || !m_file)
        return;
    // The runs below are built from neighbours in the list, so the sort has to come first.
    m_file->Lock();
    m_group->SortRegions();
    m_file->Unlock();
    auto* command = new (std::nothrow) CSetRegionRangesCommand(m_treeLock);
    if (!command)
        return;
    // Runs of consecutive selected regions on one root key, 128 at most each.
    std::vector<CSfzRegion*> run;
    // Closes the current run: reads its ranges, spreads them and records the results. Two regions
    // with 1 to 60 and 80 to 127 become 0 to 70 and 71 to 127. Nothing is applied until the
    // command runs at the end, so each run is computed from unchanged values.
    auto flush = [&] {
        if (run.empty())
            return;
        std::vector<int32_t> low, high;
        for (CSfzRegion* r : run)
        {
            low.push_back(r->GetLoVel());
            high.push_back(r->GetHiVel());
        }
        SpreadVelocities(low, high);
        for (size_t i = 0; i < run.size(); ++i)
        {
            command->Set(run[i], kSfzLoVel, low[i]);
            command->Set(run[i], kSfzHiVel, high[i]);
        }
        run.clear();
    };
    for (int i = 0; i < m_group->GetRegionCount(); ++i)
    {
        CSfzRegion* r = m_group->GetRegion(i);
        // Unselected regions are passed over without closing the run, so selected regions on one
        // key still count as neighbours when others lie between them.
        if (!r || !r->IsSelected())
            continue;
        if (!run.empty() && (run.back()->GetPitchKeycenter() != r->GetPitchKeycenter() || run.size() >= 128))
            flush();
        run.push_back(r);
    }
    // The loop closes a run only when a following region does not fit, so the last one has to be
    // closed here. With nothing selected the run is empty and this does nothing.
    flush();
    command->Execute();
    RecordCommand(command);
    UpdateUndoRedoButtons();
    RedrawLists();
}

// ---- New regions ----------------------------------------------------------------------------------

CSfzRegion* CSampleEditorDialogEditor::NewRegionForSample(int index)
{
    // The caller receives the creation reference and must release it. The region knows its group
    // but is not added to it here.
    if (!m_group || index < 0 || index >= int(m_sampleList.size()))
        return nullptr;
    auto* region = new (std::nothrow) CSfzRegion(m_group, "region");
    if (!region)
        return nullptr;
    // Starts on the single key 60 with velocities 1 to 127; SpreadKeyRanges and
    // SpreadVelocityRanges can widen or divide these ranges later.
    region->SetPitchKeycenter(60);
    region->SetLoKey(60);
    region->SetHiKey(60);
    region->SetLoVel(1);
    region->SetHiVel(127);
    region->SetSampleName(m_sampleList[size_t(index)].c_str());
    region->SetSelected(true);
    // Asked for only after the name is set, because the name decides which sample the region
    // refers to. Without a sample the region is still returned, with its playback engine and loop
    // settings untouched.
    if (CSampleData* s = region->GetSampleData(); s && region->HasSample())
    {
        // Three cue markers or more make the region a sliced one on playback engine 1. With fewer
        // it plays on engine 0 and takes over the sample's loop, if it has one.
        if (s->GetCueMarkerCount() < 3)
        {
            region->SetPlaybackEngine(0);
            if (s->HasLoop())
            {
                region->SetLoopMode(kSfzLoopContinuous);
                region->SetLoopStart(s->GetLoopStart());
                region->SetLoopEnd(s->GetLoopEnd());
            }
            else
                region->SetLoopMode(kSfzNoLoop);
        }
        else
        {
            region->SetSliceTempo(120.0f);
            region->SetPlaybackEngine(1);
        }
    }
    return region;
}

void CSampleEditorDialogEditor::AddRegionForSample(int index)
{
    CSfzRegion* region = NewRegionForSample(index);
    // The file is tested only after the region has been made, so the region has to be released on
    // this way out.
    if (!region || !m_file || !m_group)
    {
        if (region)
            region->Release();
        return;
    }
    // Not through the history: the region simply joins the current group.
    AddRegions({region});
    // The creation reference ends here, after AddRegions has received the region.
    region->Release();
    UpdateKeyboard();
}
