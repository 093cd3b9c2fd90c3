/*
 * Edits the sfz map of one waveform parameter, with an undo history that lives as long as the
 * binding. Bind takes the parameter's map, or a copy of it when the library stores it, and
 * SetEditedFile makes that map current; Close takes all of it down in a fixed order. Control
 * changes run through valueChanged and ApplyEdit into an open command, which enters the history
 * when the gesture ends, while the changed objects report back through OnPropertyChanged. m_group
 * and m_object hold the selection and decide which objects an edit reaches. Wherever both are
 * taken, the library's lock comes before the tree's.
 */
#include "gui/editors/SampleEditorDialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/Lock.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Text.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/PianoKeyView.h"
#include "gui/editors/SampleGroupListbox.h"
#include "gui/editors/SampleRegionsView.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/ParameterCommands.h"
#include "gui/framework/SampleMapCommands.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/FolderIds.h"
#include "presettree/SynthServices.h"
#include "presettree/Parameter.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace VSTGUI;

// Gives the sfz property behind each dialog parameter, or -1 where there is none. ApplyEdit and
// RefreshFields look it up by parameter index, so the rows must stay in the order of the
// parameters; a new parameter needs its row at the same place.
const int CSampleEditorDialogEditor::kPropertyOfParameter[kParameterCount] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // rl rv sv pv sb ub rb pb nb ps
    -1, -1, -1, -1, -1, -1, -1, -1, -1,      // ns gb re xv xk sa mi yb mn
    kSfzSample, kSfzTrigger, kSfzOffset, kSfzEnd, kSfzFadeIn, kSfzFadeOut, kSfzLoopStart, kSfzLoopEnd,
    kSfzLoopMode, kSfzLoopType, kSfzLoopCount, kSfzLoopCrossfadeLength, kSfzLoopCrossfadeType, kSfzDirection,
    kSfzQuality, kSfzPlaybackEngine, kSfzDiskStreaming, kSfzLoKey, kSfzHiKey, kSfzPitchKeycenter, kSfzSwLast,
    kSfzLabel, kSfzLoVel, kSfzHiVel, kSfzCcNumber, kSfzCcLow, kSfzCcHigh, kSfzRoundRobinType, kSfzSeqPosition,
    kSfzVolume, kSfzPan, kSfzTune, kSfzPitchKeytrack, kSfzTranspose, kSfzSliceMode, kSfzSliceSensitivity,
    kSfzSliceGrid, kSfzSliceSync, kSfzSliceTimeSignature, kSfzSliceTempo,
    -1,  // ci
    -1,  // cp: an element of the slice markers, handled on its own
    kSfzSwLoKey, kSfzSwHiKey, kSfzSwDefault, kSfzAmpVeltrack, kSfzAmpVelcurve,
    -1, -1, -1, -1,  // rp rn ra r2
    kSfzLoBpm, kSfzHiBpm,
};

namespace
{
CBaseEditor* CreateSampleEditor(CBaseEditor* parent, CChunkInstance* node)
{
    return new CSampleEditorDialogEditor(parent, node);
}

// Returns -1 without a control or parameter, and also for a parameter of another node, whose index
// would pick an unrelated row of kPropertyOfParameter.
int ParameterIndexOf(const CBaseControl* control, const CChunkInstance* node)
{
    CParameter* p = control ? control->GetParameter() : nullptr;
    return p && p->GetOwner() == node ? p->GetIndex() : -1;
}

// The common frame of the callbacks: context is the dialog that BindCallbacks registered. A null
// context skips the action and still returns true.
template <typename F>
bool Call(void* context, F&& action)
{
    if (context)
        action(static_cast<CSampleEditorDialogEditor*>(context));
    return true;
}

// The level is checked besides the class, so an object of this class at another level is not taken
// for a region.
CSfzRegion* AsRegion(CDynamicObject* object)
{
    auto* region = dynamic_cast<CSfzRegion*>(object);
    return region && region->GetLevel() == kSfzLevelRegion ? region : nullptr;
}

CSfzGroup* AsGroup(CDynamicObject* object)
{
    auto* group = dynamic_cast<CSfzGroup*>(object);
    return group && group->GetLevel() == kSfzLevelGroup ? group : nullptr;
}

// Returns -1 for a null object, a property out of range or one without a definition; callers test
// for that before they read or record a value.
int PropertyKind(CDynamicObject* object, int property)
{
    if (!object || property < 0 || property >= object->GetPropertyCount())
        return -1;
    const SPropertyDefinition* d = object->GetPropertyDefinition(property);
    return d ? d->kind : -1;
}
}  // namespace

void RegisterSampleEditorDialog()
{
    SetEditorCreator(CT_SAMPLE_EDITOR, CreateSampleEditor);
}

CSampleEditorDialogEditor::CSampleEditorDialogEditor(CBaseEditor* parent, CChunkInstance* node)
    : CBaseEditor(parent, node)
{
}

CSampleEditorDialogEditor::~CSampleEditorDialogEditor()
{
    // Close already forgets the library and sample menus and sets them to null, so the loop below
    // releases what is left, the group and regions menus.
    Close();
    for (CPopupMenu* menu : {m_libraryMenu, m_sampleMenu, m_groupMenu, m_regionsMenu})
        if (menu)
            menu->forget();
}

CWaveTableManager* CSampleEditorDialogEditor::Library() const
{
    return GetWaveTableManager();
}

// Runs f with the library scope taken first and the tree lock inside it, and gives them back in
// reverse. When there is no tree lock, f runs under the library scope alone.
void CSampleEditorDialogEditor::UnderTreeLock(const std::function<void()>& f)
{
    CWaveLibraryScope library(Library());
    if (m_treeLock)
        m_treeLock->Enter();
    f();
    if (m_treeLock)
        m_treeLock->Leave();
}

int CSampleEditorDialogEditor::GetLayerIndex() const
{
    CChunkInstance* owner = m_parameter ? m_parameter->GetOwner() : nullptr;
    // Returns -1 while no parameter is bound.
    return owner ? owner->GetLayerIndex() : -1;
}

// ---- Binding and closing ---------------------------------------------------------------------

bool CSampleEditorDialogEditor::Bind(CWaveformParameter* waveform)
{
    auto* map = waveform ? dynamic_cast<CSfzFile*>(waveform->GetResource()) : nullptr;
    CWaveTableManager* library = Library();
    // Refused before the current binding is touched, so a failed Bind leaves the dialog as it was.
    if (!map || !library)
        return false;
    // The earlier binding is closed in full first, because its references, listeners and history
    // belong to the former map.
    if (m_parameter)
        Close();
    m_parameter = waveform;
    m_owner = waveform->GetOwner();
    // The reference keeps the owning node, and with it the bound parameter, until Close.
    if (m_owner)
        m_owner->AddRef();
    CChunkInstance* top = m_owner ? m_owner->GetTopmost() : nullptr;
    m_treeLock = top ? top->GetTreeLock() : nullptr;
    m_history = std::make_unique<CCommandHistory>();
    Open();
    CSfzFile* edited = map;
    if (map->IsStoredInLibrary())
    {
        // The library's map stays as it is; the oscillator plays an editable copy. The source is
        // held while the dialog is bound: closing compares the copy with it.
        map->AddReference();
        m_source = map;
        edited = new CSfzFile(library, map, false);
        CWaveformParameter::KeepUnlistedResource(edited);
        // The copy itself has no place in the library, so the index of its source is remembered;
        // -1 stands for a map that did not come from there.
        m_libraryIndex = map->GetIndex();
    }
    else
        m_libraryIndex = -1;
    SetEditedFile(edited, true);
    // A map without content, such as a newly made one, leads straight to the file import.
    if (m_file && m_file->IsEmpty())
    {
        char folder[kMaxPath] = {};
        if (const ISynthServices* services = GetSynthServices())
            services->GetFolderPath(folder, kMaxPath, kFolderUserFiles);
        std::string start = folder;
        // The slash is added only where it is missing: "/data" and "/data/" both lead to
        // "/data/Samples". Without a known folder the import gets null.
        if (!start.empty() && start.back() != '/')
            start += '/';
        ImportFiles(folder[0] ? (start + "Samples").c_str() : nullptr);
    }
    return true;
}

void CSampleEditorDialogEditor::FindControls()
{
    // A control that is missing from the dialog, or is of another class, leaves null in its slot,
    // so code using m_controls has to test for it.
    for (int i = 0; i < kParameterCount; ++i)
        m_controls[i] = dynamic_cast<CBaseControl*>(FindFirstControl(i));
}

void CSampleEditorDialogEditor::SetEditedFile(CSfzFile* map, bool assign)
{
    if (!map || map == m_file)
        return;
    CSfzFile* old = m_file;
    // The listeners and the selection reach into the old map, so they are dropped before that map
    // can be released.
    if (m_group)
        ClearRegionListeners(m_group);
    m_group = nullptr;
    m_object = nullptr;
    // The dialog holds its own reference to the edited map, taken before the old one is given up
    // and released again in Close or by the next change of map.
    map->AddReference();
    // The locks, m_file and the parameter's resource change together under the tree lock, so
    // nobody who holds that lock sees them half switched.
    UnderTreeLock([&] {
        if (old)
            old->SetLock(nullptr);
        map->SetLock(m_treeLock);
        m_file = map;
        if (assign && m_parameter && m_parameter->GetResource() != map)
            m_parameter->SetResource(map, true);
    });
    // Released after the parameter moved on: the old map may be what the library keeps.
    if (old)
        old->Release();
    SetDialogText(kMapName, map->GetName());
    PopulateSampleList(GetSampleFolder().c_str());
    RefreshGroupList();
    // Comes after the lists are filled, because SelectGroup picks a row in them. A map without
    // groups ends up with no selection.
    SelectGroup(m_file->GetGroupCount() > 0 ? m_file->GetGroup(0) : nullptr, nullptr);
    UpdateKeyboard();
}

// Settles what the oscillator keeps when the dialog closes. An unchanged copy is swapped back for
// the library's map, and a changed one stays in place. A map that was edited directly has no
// m_source and is left alone.
void CSampleEditorDialogEditor::ReleaseEditedCopy()
{
    if (!m_file || !m_parameter)
        return;
    CSfzFile* source = m_source;
    if (!source || source == m_file)
        return;
    if (m_file->Differs(static_cast<CResourceObject*>(source)))
    {
        // An edited copy stays on the oscillator, no longer tied to the library's map.
        m_file->SetSource(nullptr);
        return;
    }
    UnderTreeLock([&] { m_parameter->SetResource(source, true); });
}

// Takes Bind apart in order of dependence. It may run with nothing bound, as the destructor can
// do, because the steps test their pointers first.
void CSampleEditorDialogEditor::Close()
{
    // Without the note-off, an audition still sounding would go on after the dialog has closed.
    StopAudition();
    SetDialogValue(kAudition, 0.0f);
    if (m_controls[kWaveformView])
        if (CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr)
            root->RemoveIdleView(m_controls[kWaveformView]);
    if (CTaskManager* manager = RootTaskManager())
        manager->RemoveListener(this);
    if (m_group)
        ClearRegionListeners(m_group);
    m_group = nullptr;
    m_object = nullptr;
    m_sampleList.clear();
    // The history's commands hold regions of the edited map and point at this editor: they go
    // before the map they reach can.
    m_openCommand.reset();
    m_editedControl = nullptr;
    delete m_detectionCommand;
    m_detectionCommand = nullptr;
    m_history.reset();
    // The clipboard owns one reference to each of its regions.
    for (CSfzRegion* r : m_clipboard)
        r->Release();
    m_clipboard.clear();
    // A batch still running keeps its own data; its end finds no dialog bound and does nothing.
    if (m_batch)
        if (CTaskManager* manager = RootTaskManager(); manager && manager->IsBatchActive())
            manager->Stop();
    m_batch.reset();
    if (m_file)
    {
        // Needs m_file, m_source and m_parameter still set, so it runs before any of them is
        // cleared.
        ReleaseEditedCopy();
        // The map may live on at the oscillator, so it lets go of the lock pointer before the
        // dialog gives up its reference.
        UnderTreeLock([&] { m_file->SetLock(nullptr); });
        m_file->Release();
    }
    m_file = nullptr;
    if (m_source)
        m_source->Release();
    m_source = nullptr;
    for (CPopupMenu** menu : {&m_libraryMenu, &m_sampleMenu})
        if (*menu)
        {
            (*menu)->forget();
            *menu = nullptr;
        }
    // The owner is released only after the map work above, which still uses its parameter and the
    // tree lock.
    if (m_owner)
        m_owner->Release();
    m_owner = nullptr;
    m_parameter = nullptr;
    m_treeLock = nullptr;
    m_libraryIndex = -1;
    m_sampleIndex = -1;
    std::fill(std::begin(m_controls), std::end(m_controls), nullptr);
}

// ---- Dialog values ---------------------------------------------------------------------------

float CSampleEditorDialogEditor::DialogValue(int index) const
{
    CParameter* p = m_node ? m_node->GetParameter(index) : nullptr;
    return p ? p->GetScaledValue() : 0.0f;
}

void CSampleEditorDialogEditor::SetDialogValue(int index, float value)
{
    CParameter* p = m_node ? m_node->GetParameter(index) : nullptr;
    if (!p)
        return;
    // While this flag is set, valueChanged ignores the controls, so a value shown by the dialog
    // itself is not recorded as an edit by the user.
    m_updatingControls = true;
    p->SetValue(value, false, true);
    // The controls show the object's own value: the parameter rounds negative values toward zero.
    if (CControlGroup* group = FindControlGroup(index))
        group->SetValue(nullptr, ControlTagOf(p), value, true);
    m_updatingControls = false;
}

void CSampleEditorDialogEditor::SetDialogText(int index, const char* text)
{
    CParameter* p = m_node ? m_node->GetParameter(index) : nullptr;
    if (!p)
        return;
    // The same guard as in SetDialogValue; a null text is shown as an empty one.
    m_updatingControls = true;
    p->SetValueFromText(text ? text : "", false);
    if (CControlGroup* group = FindControlGroup(index))
        group->SetText(nullptr, ControlTagOf(p), text ? text : "", true);
    m_updatingControls = false;
}

void CSampleEditorDialogEditor::UpdateUndoRedoButtons()
{
    SUndoRedoState states[2];
    GetUndoRedoState(m_history.get(), states);
    const int index[2] = {kUndo, kRedo};
    for (int i = 0; i < 2; ++i)
    {
        // The button's value is its state: 1 when there is a step to take, 0 when there is none.
        SetDialogValue(index[i], states[i].can ? 1.0f : 0.0f);
        if (CBaseControl* control = m_controls[index[i]])
        {
            char text[64] = {};
            StrCopy(text, states[i].text, 63);
            control->SetTooltip(states[i].title, text);
        }
    }
}

void CSampleEditorDialogEditor::UpdateKeyboard()
{
    auto* keyboard = dynamic_cast<CPianoKeyView*>(m_controls[kKeyboard]);
    if (!keyboard || !m_file)
        return;
    const int low = std::clamp(int(m_file->GetLowKey()), 0, 127);
    // The upper key is limited from the lower one upwards, so the range never turns around: low 60
    // with high 40 shows 60 to 60.
    keyboard->SetKeyRange(low, std::clamp(int(m_file->GetHighKey()), low, 127));
}

void CSampleEditorDialogEditor::RedrawLists()
{
    for (int index : {kGroupList, kRegionsView})
        if (m_controls[index])
            m_controls[index]->Refresh();
}

// ---- Selection -------------------------------------------------------------------------------

void CSampleEditorDialogEditor::ClearRegionListeners(CSfzGroup* group)
{
    // The listener is this dialog, so a group that is no longer shown must lose it, together with
    // its regions; otherwise their changes would still steer the selection.
    group->SetListener(nullptr);
    for (int i = 0; i < group->GetRegionCount(); ++i)
        group->GetRegion(i)->SetListener(nullptr);
}

// Only the selected group and its regions report to the dialog. Code that adds regions or changes
// the group has to keep it that way.
void CSampleEditorDialogEditor::SetRegionListeners(CSfzGroup* group)
{
    group->SetListener(this);
    for (int i = 0; i < group->GetRegionCount(); ++i)
        group->GetRegion(i)->SetListener(this);
}

// Returns the regions of the selected group, not of the whole map, in the group's order; empty
// without a group.
std::vector<CSfzRegion*> CSampleEditorDialogEditor::GetMapRegions() const
{
    std::vector<CSfzRegion*> out;
    if (m_group)
        for (int i = 0; i < m_group->GetRegionCount(); ++i)
            out.push_back(m_group->GetRegion(i));
    return out;
}

std::vector<CSfzRegion*> CSampleEditorDialogEditor::GetSelectedRegions() const
{
    std::vector<CSfzRegion*> out;
    // The regions view has the say while it shows the current group. Otherwise the selected flags
    // on the regions themselves are read.
    if (auto* view = dynamic_cast<CSampleRegionsView*>(m_controls[kRegionsView]); view && view->GetShownGroup() == m_group)
    {
        view->GetSelectedRegions(out);
        return out;
    }
    for (CSfzRegion* r : GetMapRegions())
        if (r->IsSelected())
            out.push_back(r);
    return out;
}

// source is the control the choice was made in. It is left out of the updates, since it already
// shows the choice; null updates the others and it alike.
void CSampleEditorDialogEditor::SelectGroup(CSfzGroup* group, CBaseControl* source)
{
    if (m_group && m_group != group)
        ClearRegionListeners(m_group);
    m_group = group;
    if (!group)
    {
        m_object = nullptr;
        RefreshRegionList();
        return;
    }
    SetRegionListeners(group);
    if (auto* view = dynamic_cast<CSampleRegionsView*>(m_controls[kRegionsView]); view && view != source)
        view->ShowGroup(group);
    else if (m_controls[kRegionsView] && m_controls[kRegionsView] != source)
        m_controls[kRegionsView]->Refresh();
    if (m_controls[kGroupList] && m_controls[kGroupList] != source && m_file)
        if (auto* list = dynamic_cast<CListbox*>(m_controls[kGroupList]))
            list->SetSelectedItem(m_file->GetGroupIndex(group));
    RefreshRegionList();
    // With the group itself as the selected object, ApplyEdit sends region properties to the group
    // instead of to single regions.
    m_object = group;
    RefreshFields();
}

// The selection lives in the region flags, the region list and the regions view, and source tells
// which of them leads. From the list, its chosen rows are copied to the flags and the view; from
// the view, its choice goes to the flags and the list. With null, the given object alone is
// selected everywhere.
void CSampleEditorDialogEditor::SelectObject(CDynamicObject* object, CBaseControl* source)
{
    CDynamicObject* previous = m_object;
    m_object = object;
    RefreshFields();
    auto* list = dynamic_cast<CListbox*>(m_controls[kRegionList]);
    const std::vector<CSfzRegion*> regions = GetMapRegions();
    if (source && source == m_controls[kRegionList] && list)
    {
        std::vector<int64_t> data;
        list->GetSelectedData(data);
        std::vector<CSfzRegion*> chosen;
        for (CSfzRegion* r : regions)
        {
            // The rows carry region pointers as integers, put there by RefreshRegionList, so a
            // region is looked up by its pointer value.
            const bool on = std::find(data.begin(), data.end(), int64_t(reinterpret_cast<intptr_t>(r))) != data.end();
            r->SetSelected(on);
            if (on)
                chosen.push_back(r);
        }
        if (auto* view = dynamic_cast<CSampleRegionsView*>(m_controls[kRegionsView]))
            view->SelectRegions(chosen.data(), int(chosen.size()));
        else if (m_controls[kRegionsView])
            m_controls[kRegionsView]->Refresh();
    }
    else if (source && source == m_controls[kRegionsView])
    {
        // Read before the flags are rewritten, because GetSelectedRegions falls back on those
        // flags when the view shows another group.
        const std::vector<CSfzRegion*> selected = GetSelectedRegions();
        for (CSfzRegion* r : regions)
            r->SetSelected(std::find(selected.begin(), selected.end(), r) != selected.end());
        if (list)
        {
            std::vector<int64_t> data;
            for (CSfzRegion* r : selected)
                data.push_back(int64_t(reinterpret_cast<intptr_t>(r)));
            list->SelectItemsByData(data.data(), int32_t(data.size()));
        }
    }
    else if (!source)
    {
        for (CSfzRegion* r : regions)
            r->SetSelected(r == object);
        if (auto* view = dynamic_cast<CSampleRegionsView*>(m_controls[kRegionsView]))
            view->SelectOnly(AsRegion(object));
        else if (m_controls[kRegionsView])
            m_controls[kRegionsView]->Refresh();
        if (auto* groups = dynamic_cast<CListbox*>(m_controls[kGroupList]); groups && m_file && m_group)
            groups->SetSelectedItem(m_file->GetGroupIndex(m_group));
    }
    // While the audition is on, another object restarts the note and no object switches the button
    // off. Choosing the same object again does not strike the note twice.
    if (DialogValue(kAudition) > 0.5f && object != previous)
    {
        StopAudition();
        if (object)
            StartAudition();
        else
            SetDialogValue(kAudition, 0.0f);
    }
    m_sampleIndex = -1;
    if (CSfzRegion* region = dynamic_cast<CSfzRegion*>(object))
    {
        const char* name = region->GetSampleName();
        // Finds the list entry whose text occurs in the region's sample name: "Kick.wav" matches
        // "Kits/Kick.wav". The first match wins, and m_sampleIndex stays -1 without one.
        for (size_t i = 0; i < m_sampleList.size() && name && name[0]; ++i)
            if (!m_sampleList[i].empty() && std::strstr(name, m_sampleList[i].c_str()))
            {
                m_sampleIndex = int(i);
                break;
            }
    }
}

void CSampleEditorDialogEditor::RefreshFields()
{
    if (!m_object)
        return;
    auto* object = dynamic_cast<CSfzRegion*>(m_object);
    if (!object)
        return;
    // AsRegion gives null for a group, so the waveform view then shows no region.
    if (auto* waveform = dynamic_cast<CSampleWaveformView*>(m_controls[kWaveformView]))
        waveform->SetRegion(AsRegion(object));
    const char* sample = object->GetSampleName();
    SetDialogText(kSampleLabel, sample);
    SetDialogText(kSampleField, sample);
    static const int kFields[] = {kCrossfadeLength, kCrossfadeType, kHighKey, kHighVelocity, kHighBpm, kLoopEnd,
                                  kLoopStart, kLoopMode, kLoopType, kLowKey, kLowVelocity, kLowBpm, kDirection,
                                  kQuality, kRootKey, kFadeIn, kFadeOut, kOffset, kEnd, kRoundRobin, kEngine,
                                  kTrigger, kVolume, kPan, kVelocityTrack, kKeytrack, kTune, kTranspose, kSliceGrid,
                                  kSliceSync, kTimeSignature, kTempo, kSliceMode, kLoopCount, kStreaming,
                                  kSliceSensitivity};
    for (int index : kFields)
    {
        const int property = kPropertyOfParameter[index];
        // The property's kind selects the getter. Text properties and those the object does not
        // have are passed over, and their controls keep what they show.
        const int kind = PropertyKind(object, property);
        if (kind == kPropertyFloat)
            SetDialogValue(index, object->GetFloatValue(property));
        else if (kind >= 0 && kind != kPropertyText)
            SetDialogValue(index, float(object->GetIntValue(property)));
    }
    SetDialogText(kLabel, object->GetTextValue(kSfzLabel));
    // The map counts positions from 1 and the control from 0, so a stored 3 is shown as 2.
    // ApplyEdit adds the 1 again.
    SetDialogValue(kSequence, float(object->GetIntValue(kSfzSeqPosition) - 1));
    // Brings -100 to 100 onto the control's 0 to 1: a stored 50 becomes 150 / 200 = 0.75.
    // ApplyEdit does the reverse.
    SetDialogValue(kVelocityCurve, (float(object->GetIntValue(kSfzAmpVelcurve)) + 100.0f) / 200.0f);
    // These properties belong to the group, so they are read from it even when a single region is
    // selected.
    if (m_group)
        for (int index : {kCcNumber, kCcLow, kCcHigh, kLastSwitch})
            SetDialogValue(index, float(m_group->GetIntValue(kPropertyOfParameter[index])));
    // The key switch range and its default belong to the whole map.
    if (m_file)
        for (int index : {kSwitchLow, kSwitchHigh, kSwitchDefault})
            SetDialogValue(index, float(m_file->GetIntValue(kPropertyOfParameter[index])));
}

void CSampleEditorDialogEditor::RefreshRegionList()
{
    auto* list = dynamic_cast<CListbox*>(m_controls[kRegionList]);
    if (!list)
        return;
    list->RemoveAllItems();
    for (CSfzRegion* r : GetMapRegions())
    {
        char note[16] = {};
        NoteNumberToName(r->GetPitchKeycenter(), note, 15);
        const std::string text = (std::string(r->GetSampleName()) + "-" + note).substr(0, 127);
        // The row holds the bare pointer and no reference, so the list has to be rebuilt whenever
        // regions leave the group.
        list->AddItem(text.c_str(), reinterpret_cast<intptr_t>(r));
    }
    list->invalid();
}

void CSampleEditorDialogEditor::RefreshGroupList()
{
    // The control can be of three kinds: the group listbox reads the map itself, a plain listbox
    // is filled with labels here, and anything else is just refreshed.
    if (auto* groups = dynamic_cast<CSampleGroupListbox*>(m_controls[kGroupList]); groups && m_file)
    {
        groups->SetFile(m_file);
        groups->invalid();
        return;
    }
    auto* list = dynamic_cast<CListbox*>(m_controls[kGroupList]);
    if (!list || !m_file)
    {
        if (m_controls[kGroupList])
            m_controls[kGroupList]->Refresh();
        return;
    }
    list->RemoveAllItems();
    for (int i = 0; i < m_file->GetGroupCount(); ++i)
        list->AddItem(m_file->GetGroup(i)->GetLabel(), i);
    // The plain list goes back to its first row, so callers select the group they want afterwards.
    list->SetSelectedItem(0);
    list->invalid();
}

// ---- Edits -----------------------------------------------------------------------------------

bool CSampleEditorDialogEditor::IsGestureExempt(CBaseControl* control) const
{
    const int index = ParameterIndexOf(control, m_node);
    // Undo and redo must not open a command of their own, and the group list builds its own in
    // OnGroupListClick. An index below 0 is a control of another node.
    return index < 0 || index == kUndo || index == kRedo || index == kUnusedButton || index == kGroupList;
}

void CSampleEditorDialogEditor::controlBeginEdit(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    if (!control || IsGestureExempt(control) || !m_file)
        return;
    // A gesture never ended is recorded before the next one opens.
    if (m_openCommand)
        RecordCommand(m_openCommand.release());
    // Starts empty and collects the records ApplyEdit adds, so a drag through many values becomes
    // a single undo step.
    m_openCommand = std::make_unique<CDynamicObjectUpdateCommand>(m_treeLock);
    m_editedControl = control;
}

void CSampleEditorDialogEditor::controlEndEdit(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    if (!control || IsGestureExempt(control))
        return;
    if (m_openCommand)
    {
        // A gesture that changed nothing leaves no entry.
        if (m_openCommand->GetRecordCount() > 0)
            RecordCommand(m_openCommand.release());
        // Does nothing after a release; an empty command is deleted here.
        m_openCommand.reset();
    }
    UpdateUndoRedoButtons();
    m_editedControl = nullptr;
}

void CSampleEditorDialogEditor::RecordCommand(CBaseCommand* command)
{
    if (!command)
        return;
    // The command goes in without being run, since ApplyEdit has already executed its records.
    // RecordCommand owns the command, so it is deleted when there is no history.
    if (m_history)
        m_history->DoCommand(command, false);
    else
        delete command;
    UpdateUndoRedoButtons();
}

// Takes the command over in every case and, unlike RecordCommand, has the history run it. Callers
// must not touch the command afterwards.
bool CSampleEditorDialogEditor::ExecuteCommand(CBaseCommand* command)
{
    if (!command)
        return false;
    if (!m_history)
    {
        delete command;
        return false;
    }
    // The history deletes a command that fails.
    const bool done = m_history->DoCommand(command, true);
    UpdateUndoRedoButtons();
    return done;
}

bool CSampleEditorDialogEditor::Undo()
{
    if (!m_history || !m_history->Undo())
        return false;
    UpdateUndoRedoButtons();
    // The step may have changed the selected object, so its fields are read again.
    RefreshFields();
    RedrawLists();
    return true;
}

bool CSampleEditorDialogEditor::Redo()
{
    if (!m_history || !m_history->Redo())
        return false;
    UpdateUndoRedoButtons();
    RefreshFields();
    RedrawLists();
    return true;
}

// Keeps loop and fade values within what the region allows. ApplyEdit passes the first target
// only, and the result is then used for all targets.
float CSampleEditorDialogEditor::AdjustValue(int property, float value, CDynamicObject* first) const
{
    CSfzRegion* r = AsRegion(first);
    // Groups and the map have no frame range to hold a value to, so it passes unchanged.
    if (!r)
        return value;
    const float offset = float(r->GetOffset());
    // A region without an end plays to its sample's end; its range is [offset, end].
    const float end = std::max(offset, float(r->GetEnd()));
    const float length = end - offset;
    const float loopStart = float(r->GetLoopStart());
    const float loopEnd = float(r->GetLoopEnd());
    // Limits v to low and high, and treats a high below low as equal to low: a range of 0 to -50
    // gives 0.
    auto into = [](float v, float low, float high) { return std::max(low, std::min(v, std::max(low, high))); };
    switch (property)
    {
    // The two fades may meet but not overlap: in a region of 1000 frames with a fade-out of 300,
    // the fade-in can reach 700.
    case kSfzFadeIn: return into(value, 0.0f, length - float(r->GetFadeOut()));
    case kSfzFadeOut: return into(value, 0.0f, length - float(r->GetFadeIn()));
    case kSfzLoopCrossfadeLength:
        // The crossfade must fit both before the loop and inside it. With offset 100, loop start
        // 400 and loop end 600, the limits are 300 and 200, so 200 counts.
        return into(value, 0.0f, std::min(loopStart - offset, loopEnd - loopStart));
    case kSfzLoopStart:
    {
        // A start at or past the loop end is put 2 frames before it, which keeps the loop from
        // being empty: with the end at 500, a value of 700 becomes 498.
        float v = std::max(value, offset);
        if (v >= loopEnd)
            v = loopEnd - 2.0f;
        return into(v, offset, end);
    }
    case kSfzLoopEnd:
    {
        // The mirror of the loop start: with the start at 500, a value of 480 becomes 502, and the
        // region's end still limits the result.
        float v = std::min(value, end);
        if (v <= loopStart)
            v = loopStart + 2.0f;
        return into(v, offset, end);
    }
    default: return value;
    }
}

void CSampleEditorDialogEditor::valueChanged(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    const int index = ParameterIndexOf(control, m_node);
    // Controls of other nodes, and values the dialog is setting itself, are not edits.
    if (index < 0 || m_updatingControls)
        return;
    // With no map bound there is nothing to record, so the base editor handles the change.
    if (!m_file)
    {
        CBaseEditor::valueChanged(toolkitControl);
        return;
    }
    ApplyEdit(control, index);
}

// Finds the objects the property belongs to, records the new value on each, runs the open command,
// then brings the parameter and the other controls that show it up to date.
void CSampleEditorDialogEditor::ApplyEdit(CBaseControl* control, int index)
{
    CParameter* parameter = control->GetParameter();
    const int property = kPropertyOfParameter[index];
    float value = control->getValue();
    // An edit outside a gesture is a gesture of its own.
    const bool oneShot = !m_openCommand && (property >= 0 || index == kSliceMarker);
    if (oneShot)
        m_openCommand = std::make_unique<CDynamicObjectUpdateCommand>(m_treeLock);
    bool changed = false;
    if (property < 0)
    {
        // Without a property behind it the value is only the dialog's own, so it is set directly
        // and, slice markers aside, nothing is recorded.
        parameter->SetValue(value, false, true);
        if (index == kSliceMarker && m_object)
        {
            // Only a marker that exists is written.
            const int element = TruncToInt(DialogValue(kSliceMarkerNumber));
            const std::vector<int32_t>* markers = m_object->GetListValue(kSfzSliceMarkers);
            if (markers && element >= 0 && element < int(markers->size()))
                changed = m_openCommand->RecordArrayChange(m_object, kSfzSliceMarkers,
                                                           CDynamicObjectUpdateCommand::kArraySet, element,
                                                           TruncToInt(value));
        }
    }
    else if (m_object)
    {
        std::vector<CDynamicObject*> targets;
        // Property numbers are ordered by level: region properties first, then the group's, then
        // the map's, and nothing takes the numbers after those. The tests run from the highest
        // bound down, so each branch gets exactly its own band.
        if (property >= kSfzGlobalOpcodeCount)
            ;
        else if (property >= kSfzGroupOpcodeCount)
            targets.push_back(m_file);
        else if (property >= kSfzRegionOpcodeCount)
        {
            if (m_group)
                targets.push_back(m_group);
        }
        else if (AsRegion(m_object))
        {
            // An edit reaches the whole selection, with the selected object standing in when no
            // region is marked.
            for (CSfzRegion* r : GetSelectedRegions())
                targets.push_back(r);
            if (targets.empty())
                targets.push_back(m_object);
        }
        else if (m_group)
            targets.push_back(m_group);
        if (!targets.empty())
        {
            value = AdjustValue(property, value, targets.front());
            // These values may just have been limited, so the control is moved to what will really
            // be stored.
            if (property == kSfzLoopStart || property == kSfzLoopEnd || property == kSfzFadeIn ||
                property == kSfzFadeOut || property == kSfzLoopCrossfadeLength)
                control->setValue(value);
            // value stays in the control's scale and stored takes the map's: position 0 is stored
            // as 1, and a curve of 0.75 as 0.75 * 200 - 100 = 50.
            float stored = value;
            if (property == kSfzSeqPosition)
                stored = value + 1.0f;
            else if (property == kSfzAmpVelcurve)
                stored = std::clamp(value, 0.0f, 1.0f) * 200.0f - 100.0f;
            // The control's own text is preferred; the parameter's formatted value is used when it
            // has none.
            char text[512] = {};
            if (const char* t = control->GetText())
                StrCopy(text, t, 511);
            else if (parameter)
                parameter->GetValueText(text, 511, 0);
            for (CDynamicObject* target : targets)
            {
                // Looked up for each target, and a target without this property is skipped.
                const int kind = PropertyKind(target, property);
                if (kind == kPropertyText)
                    changed |= m_openCommand->RecordTextChange(target, property, text);
                else if (kind == kPropertyFloat)
                    changed |= m_openCommand->RecordFloatChange(target, property, stored);
                else if (kind >= 0)
                    changed |= m_openCommand->RecordIntChange(target, property, TruncToInt(stored));
            }
            if (parameter)
                parameter->SetValue(value, false, true);
        }
    }
    // Run at every step of a gesture, so the map follows the control before the gesture ends.
    if (changed && m_openCommand)
        m_openCommand->Execute();
    if (parameter)
    {
        // Other controls of the same parameter follow this one; the flag keeps their updates from
        // coming back in as edits.
        m_updatingControls = true;
        if (CControlGroup* group = FindControlGroup(index))
        {
            if (parameter->GetType() == PT_STRING)
                group->SetText(control, ControlTagOf(parameter), control->GetText() ? control->GetText() : "", true);
            else
                group->SetValue(control, ControlTagOf(parameter), value, true);
        }
        m_updatingControls = false;
    }
    if (m_controls[kWaveformView] && m_controls[kWaveformView] != control)
        m_controls[kWaveformView]->Refresh();
    if (oneShot)
    {
        // No controlEndEdit follows an edit made outside a gesture, so its command is recorded or
        // dropped here.
        if (m_openCommand->GetRecordCount() > 0)
            RecordCommand(m_openCommand.release());
        m_openCommand.reset();
    }
}

void CSampleEditorDialogEditor::OnPropertyChanged(CDynamicObject* object, int)
{
    if (!object || !m_file)
        return;
    // During a gesture the selection stays where the user is working. Without an open command, as
    // when undo or redo changes a property, it moves to the changed object.
    if (!m_openCommand)
    {
        if (CSfzGroup* group = AsGroup(object))
        {
            if (group != m_group)
                SelectGroup(group, nullptr);
        }
        else if (object != m_object)
            SelectObject(object, nullptr);
    }
    CSfzGroup* group = AsGroup(object);
    // A change to a region can shift the key range of the group that holds it.
    if (!group)
        if (CSfzRegion* region = AsRegion(object))
            group = dynamic_cast<CSfzGroup*>(region->GetParent());
    // Brought up to date before UpdateKeyboard, which shows the map's lowest and highest key.
    if (group)
        group->UpdateKeyRange(true);
    UpdateKeyboard();
    if (m_controls[kRegionsView])
        m_controls[kRegionsView]->Refresh();
    if (m_controls[kWaveformView])
        m_controls[kWaveformView]->Refresh();
    if (m_controls[kGroupList])
        m_controls[kGroupList]->Refresh();
}

// ---- Mutations the commands call -------------------------------------------------------------

void CSampleEditorDialogEditor::InsertGroup(CSfzGroup* group, int32_t)
{
    if (!group || !m_file)
        return;
    // The library's lock before the map's (the tree's), as every structural edit takes them.
    CWaveLibraryScope libraryScope(Library());
    m_file->Lock();
    // Parent and membership are checked separately, so a group that is already in the map is not
    // added a second time.
    if (group->GetParent() != m_file)
        group->SetParent(m_file, false);
    if (m_file->GetGroupIndex(group) < 0)
        m_file->AddGroup(group);
    group->Prepare();
    m_file->Prepare();
    m_file->Unlock();
    // The controls are updated after the map's lock is released, though the library scope lasts
    // until the method returns.
    RefreshGroupList();
    SelectGroup(group, nullptr);
    UpdateKeyboard();
}

int32_t CSampleEditorDialogEditor::RemoveGroup(CSfzGroup* group)
{
    if (!group || !m_file)
        return -1;
    const int32_t index = m_file->GetGroupIndex(group);
    // A group that is not in this map changes nothing and returns -1; otherwise the index it had
    // is returned.
    if (index < 0)
        return -1;
    // The selection lets go of the group while it is still whole, so no pointer to it stays behind
    // in the dialog.
    if (group == m_group)
    {
        ClearRegionListeners(group);
        m_group = nullptr;
        m_object = nullptr;
    }
    // Keeps the group alive through its removal, which may drop the last other reference, until
    // the map is unlocked.
    group->AddRef();
    // The library's lock before the map's (the tree's), as every structural edit takes them.
    CWaveLibraryScope libraryScope(Library());
    m_file->Lock();
    m_file->RemoveRegion(group);
    m_file->Prepare();
    m_file->Unlock();
    group->Release();
    RefreshGroupList();
    const int count = m_file->GetGroupCount();
    // The last remaining group is selected: after one of three is removed, that is index 1. With
    // none left the selection is cleared.
    SelectGroup(count > 0 ? m_file->GetGroup(count - 1) : nullptr, nullptr);
    UpdateKeyboard();
    return index;
}

void CSampleEditorDialogEditor::AddRegionsToGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group)
{
    if (!group || !m_file)
        return;
    // The library's lock before the map's (the tree's), as every structural edit takes them.
    CWaveLibraryScope libraryScope(Library());
    m_file->Lock();
    for (CSfzRegion* r : regions)
    {
        if (!r)
            continue;
        if (r->GetParent() != group)
            r->SetParent(group, false);
        group->AddRegion(r);
        // Regions of the selected group must report to the dialog; those going into another group
        // must not.
        if (group == m_group)
            r->SetListener(this);
    }
    // Sorted and mapped once for the whole batch, still under the lock, so no holder of the lock
    // finds regions without their place in the key map.
    group->SortRegions();
    group->RebuildKeyMap(true);
    m_file->Prepare();
    m_file->Unlock();
    if (group == m_group)
    {
        if (m_controls[kRegionsView])
            m_controls[kRegionsView]->Refresh();
        RefreshRegionList();
    }
    UpdateKeyboard();
}

void CSampleEditorDialogEditor::RemoveRegionsFromGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group)
{
    if (!group || !m_file)
        return;
    // The library's lock before the map's (the tree's), as every structural edit takes them.
    CWaveLibraryScope libraryScope(Library());
    m_file->Lock();
    for (CSfzRegion* r : regions)
    {
        if (!r)
            continue;
        // A removed region can live on, in a command or on the clipboard, and must not call back
        // into the dialog from there.
        r->SetListener(nullptr);
        // The selected object may not be a region that has left, so the selection falls back to
        // the group, or to nothing when another group was edited.
        if (r == m_object)
            m_object = group == m_group ? static_cast<CDynamicObject*>(m_group) : nullptr;
        group->RemoveRegion(r);
    }
    group->SortRegions();
    group->RebuildKeyMap(true);
    m_file->Prepare();
    m_file->Unlock();
    if (group == m_group)
    {
        if (m_controls[kRegionsView])
            m_controls[kRegionsView]->Refresh();
        RefreshRegionList();
    }
    UpdateKeyboard();
}

void CSampleEditorDialogEditor::AddRegions(const std::vector<CSfzRegion*>& regions)
{
    // Works on the selected group; without one nothing is added.
    AddRegionsToGroup(regions, m_group);
}

void CSampleEditorDialogEditor::RemoveRegions(const std::vector<CSfzRegion*>& regions)
{
    RemoveRegionsFromGroup(regions, m_group);
}

void CSampleEditorDialogEditor::MoveRegions(const std::vector<CSfzRegion*>& regions, CSfzGroup* target)
{
    if (!target || !m_file)
        return;
    std::vector<CSfzGroup*> sources;
    // The library's lock before the map's (the tree's), as every structural edit takes them.
    CWaveLibraryScope libraryScope(Library());
    m_file->Lock();
    for (CSfzRegion* r : regions)
    {
        if (!r)
            continue;
        // Noted before MoveToGroup changes the parent. A group that loses several regions is
        // listed once for each, which only repeats its sort and rebuild.
        if (auto* from = dynamic_cast<CSfzGroup*>(r->GetParent()); from && from != target)
            sources.push_back(from);
        // SelectGroup below sets the listeners again on the target's regions.
        r->SetListener(nullptr);
        if (r == m_object)
            m_object = nullptr;
        r->MoveToGroup(target);
    }
    for (CSfzGroup* g : sources)
    {
        g->SortRegions();
        g->RebuildKeyMap(true);
    }
    // The target is rebuilt after all regions have arrived, and the map is prepared last, when
    // both sides are settled.
    target->SortRegions();
    target->RebuildKeyMap(true);
    m_file->Prepare();
    m_file->Unlock();
    SelectGroup(target, nullptr);
    UpdateKeyboard();
}

// ---- Callbacks -------------------------------------------------------------------------------

void CSampleEditorDialogEditor::OnGroupListClick(int index, int column, int flag, const char* text)
{
    if (!m_file || index < 0 || index >= m_file->GetGroupCount())
        return;
    CSfzGroup* group = m_file->GetGroup(index);
    // The first column holds the label: a click there selects the group, and a text that differs
    // from the label renames it. The two after it are mute and solo.
    if (column == 0)
    {
        SelectGroup(group, m_controls[kGroupList]);
        if (text && text[0] && std::strcmp(text, group->GetLabel()) != 0)
            group->SetTextValue(kSfzLabel, text, false);
        return;
    }
    if (column != 1 && column != 2)
        return;
    // Mute and solo run through the history as a command of their own, because the group list is
    // exempt from gestures.
    auto* command = new CDynamicObjectUpdateCommand(m_treeLock);
    command->RecordIntChange(group, column == 1 ? kSfzMute : kSfzSolo, flag ? 1 : 0);
    ExecuteCommand(command);
    // The map is prepared again after the switch, under the same locks as other changes to it.
    UnderTreeLock([&] { m_file->Prepare(); });
    RedrawLists();
}

void CSampleEditorDialogEditor::SelectAllRegions()
{
    // The flags, the view and the list each keep a selection, so all three are set.
    for (CSfzRegion* r : GetMapRegions())
        r->SetSelected(true);
    if (auto* view = dynamic_cast<CSampleRegionsView*>(m_controls[kRegionsView]))
        view->SelectAll();
    else if (m_controls[kRegionsView])
        m_controls[kRegionsView]->Refresh();
    if (auto* list = dynamic_cast<CListbox*>(m_controls[kRegionList]))
        list->SelectAll();
}

void CSampleEditorDialogEditor::StepRegion(int step)
{
    const std::vector<CSfzRegion*> regions = GetMapRegions();
    // An empty group has nothing to step to.
    if (regions.empty() || step == 0)
        return;
    const int n = int(regions.size());
    const auto it = std::find(regions.begin(), regions.end(), m_object);
    // When no region is selected, a forward step starts before the first and a backward one after
    // the last, so they land on the first and the last region.
    int at = it == regions.end() ? (step > 0 ? -1 : n) : int(it - regions.begin());
    at += step > 0 ? 1 : -1;
    // Wraps at both ends; n is added because the remainder of a negative number is negative. With
    // 4 regions, 3 + 1 gives 0 and 0 - 1 gives 3. Only the sign of step counts.
    at = (at % n + n) % n;
    SelectObject(regions[size_t(at)], nullptr);
}

// The callbacks carry no state of their own and get the dialog back as their context, so the
// dialog has to outlive its registrations on the node.
void CSampleEditorDialogEditor::BindCallbacks()
{
    if (!m_node)
        return;
    struct SClick
    {
        int index;
        ControlCallback function;
    };
    const SClick clicks[] = {
        {kGroupList,
         [](void* c, SControlEvent* e) {
             return Call(c, [e](CSampleEditorDialogEditor* d) {
                 // The group listbox and a plain listbox keep different click records; both are
                 // brought to the same call.
                 if (auto* groups = e ? dynamic_cast<CSampleGroupListbox*>(e->control) : nullptr)
                 {
                     const SSampleGroupClick& click = groups->GetGroupClick();
                     d->OnGroupListClick(click.row, click.column, click.value, click.text);
                     return;
                 }
                 auto* list = e ? dynamic_cast<CListbox*>(e->control) : nullptr;
                 if (!list)
                     return;
                 const SListboxClick& click = list->GetClickRecord();
                 d->OnGroupListClick(click.index, click.column, int(click.data), click.text);
             });
         }},
        {kRegionList,
         [](void* c, SControlEvent* e) {
             return Call(c, [e](CSampleEditorDialogEditor* d) {
                 auto* list = e ? dynamic_cast<CListbox*>(e->control) : nullptr;
                 // The list allows several selected regions, so a click toggles a row without
                 // moving the single selection: the clicked row is the region the click names.
                 const SListboxItem* item = nullptr;
                 if (list && e->kind == SControlEvent::kClick && e->data)
                     item = list->GetItem(static_cast<const SListboxClick*>(e->data)->index);
                 // An event without a usable click record falls back on the row the list has
                 // selected.
                 if (!item && list)
                     item = list->GetItem(list->GetSelectedIndex());
                 if (item)
                     d->SelectObject(reinterpret_cast<CSfzRegion*>(intptr_t(item->data)), list);
             });
         }},
        {kRegionsView,
         [](void* c, SControlEvent* e) {
             return Call(c, [e](CSampleEditorDialogEditor* d) {
                 // The regions view sends the clicked object itself as the event's data.
                 if (e && e->data)
                     d->SelectObject(static_cast<CDynamicObject*>(e->data), e->control);
             });
         }},
        {kUnusedButton, [](void*, SControlEvent*) { return true; }},
        {kPreviousMap, [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->StepLibraryMap(-1); }); }},
        {kNextMap, [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->StepLibraryMap(1); }); }},
        {kPreviousSample, [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->StepSample(-1); }); }},
        {kNextSample, [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->StepSample(1); }); }},
        {kMapName,
         [](void* c, SControlEvent*) {
             return Call(c, [](auto* d) { d->ShowLibraryMenu(d->GetControl(kMapName)); });
         }},
        {kSampleField,
         [](void* c, SControlEvent*) {
             return Call(c, [](auto* d) { d->ShowSampleMenu(d->GetControl(kSampleField)); });
         }},
        {kGroupMenu,
         [](void* c, SControlEvent*) {
             return Call(c, [](auto* d) { d->ShowGroupMenu(d->GetControl(kGroupMenu)); });
         }},
        {kRegionsMenu,
         [](void* c, SControlEvent*) {
             return Call(c, [](auto* d) { d->ShowRegionsMenu(d->GetControl(kRegionsMenu)); });
         }},
        {kSpreadVelocities,
         [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->SpreadVelocityRanges(); }); }},
        {kSpreadKeys, [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->SpreadKeyRanges(); }); }},
        {kSelectAll, [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->SelectAllRegions(); }); }},
        {kPreviousRegion, [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->StepRegion(-1); }); }},
        {kNextRegion, [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->StepRegion(1); }); }},
        {kSampleLabel, [](void*, SControlEvent*) { return true; }},
    };
    for (const SClick& click : clicks)
        SetClickCallback(m_node, click.index, this, click.function);
    // Undo, redo and audition react to a change of value, not to a click.
    SetValueChangedCallback(m_node, kUndo, this,
                            [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->Undo(); }); });
    SetValueChangedCallback(m_node, kRedo, this,
                            [](void* c, SControlEvent*) { return Call(c, [](auto* d) { d->Redo(); }); });
    SetValueChangedCallback(m_node, kAudition, this, [](void* c, SControlEvent* e) {
        return Call(c, [e](CSampleEditorDialogEditor* d) {
            // The button's own value counts; the dialog parameter stands in when the event names
            // no control.
            const float value = e && e->control ? e->control->getValue() : d->DialogValue(kAudition);
            d->OnAuditionButton(value > 0.5f);
        });
    });
}

// ---- Audition --------------------------------------------------------------------------------

void CSampleEditorDialogEditor::OnAuditionButton(bool on)
{
    SetDialogValue(kAudition, on ? 1.0f : 0.0f);
    // Whatever is sounding ends first, so switching on again does not leave an earlier note
    // hanging.
    StopAudition();
    if (on)
        StartAudition();
}

void CSampleEditorDialogEditor::StartAudition()
{
    auto* object = dynamic_cast<CSfzRegion*>(m_object);
    CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr;
    if (!object || !root)
        return;
    m_auditioned = object;
    // The middle key of the region, rounded down: 36 to 47 gives 83 / 2 = 41. The top velocity of
    // its range goes with it, at least 1, because a note-on with velocity 0 means a release.
    m_auditionNote = std::clamp((object->GetLoKey() + object->GetHiKey()) / 2, 0, 127);
    m_auditionVelocity = std::clamp(object->GetHiVel(), 1, 127);
    // 144 is the MIDI note-on status for the first channel.
    root->SendMidiEvent(144, m_auditionNote, m_auditionVelocity, 0);
}

void CSampleEditorDialogEditor::StopAudition()
{
    // A negative note means none is sounding, so repeated calls send nothing.
    if (m_auditionNote < 0)
        return;
    // 128 is the matching note-off. The key is the one kept at the start and is not worked out
    // again, because the region's range may have been edited since.
    if (CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr)
        root->SendMidiEvent(128, m_auditionNote, 0, 0);
    m_auditionNote = -1;
    m_auditionVelocity = 0;
    m_auditioned = nullptr;
}
