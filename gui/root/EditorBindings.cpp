// The bindings of the skin's controls to the editor's own operations, the lookup of the views the
// editor keeps, the tabs of the main window, a modulation source's page and the reset of the
// editor's view pointers.
#include <cstdio>
#include <cstring>
#include <string>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Archive.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/TreeView.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/MultiView.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// Turns numbered control events into calls on the editor. SetCallbacks binds controls to small
// functions whose context pointer is the editor itself. The controls in the two browser tables
// pass through RunBrowserEvent, which keeps the event's data in m_browserEventData while
// RunBrowserOperation picks the work by control number and event kind; numbers without a case
// there go on to RunMenuOrProductOperation. LookUpControls fills the editor's lists and starts the
// browser, and ResetEditors drops the stored view pointers again. The tab and modulation functions
// turn pages by writing parameters and selecting views.
CVelmora3Editor* EditorOfEvent(void* context) { return static_cast<CVelmora3Editor*>(context); }

// Gives -1 when the event, its control or the control's parameter is null. RunBrowserOperation has
// no case for -1, so such an event ends in its default branch.
int ControlIndex(const SControlEvent* event)
{
    CParameter* parameter = event && event->control ? event->control->GetParameter() : nullptr;
    return parameter ? parameter->GetIndex() : -1;
}

// A missing event or control reads as 0.0, which AllNotesOff takes as a button that is already
// off.
float ControlValue(const SControlEvent* event) { return event && event->control ? event->control->getValue() : 0.0f; }

// The parameter's own integer is preferred. Without a parameter the control's float is cut towards
// zero, so 2.9 gives 2.
int ControlInt(const SControlEvent* event)
{
    CParameter* parameter = event && event->control ? event->control->GetParameter() : nullptr;
    return parameter ? parameter->GetIntValue() : int(ControlValue(event));
}

// Bound to Main Dialog control 64, to control 79 of m_node and to control 6 of the global
// settings: their value events run no editor operation from here.
bool Nothing(void*, SControlEvent*) { return false; }

// The Main Dialog controls whose events are the preset browser's own operations.
const int kBrowserClicks[] = {0, 1, 2, 4, 5, 6, 10, 11, 12, 13, 14, 16, 25, 27, 28, 30, 32, 43, 47, 48, 50, 72, 75};
// Control 1 stands in both tables because a click on it carries a favourite mark while a value
// change chooses a preset; the event kind passed along keeps the two apart. A number added to a
// table also needs a case in RunBrowserOperation or in the function its default branch calls.
const int kBrowserValues[] = {1, 15, 26, 41, 52, 54, 55, 56, 65, 76, 85, 86, 102};

}  // namespace

// The bound events reach the browser with their data (a preset record for a changed mark).
struct SEditorBrowserEvents
{
    // A static function, so it can be stored as a plain callback with the editor travelling in the
    // context. A null event is passed on as control -1 with no sender and no data.
    static bool Click(void* context, SControlEvent* event)
    {
        EditorOfEvent(context)->RunBrowserEvent(ControlIndex(event), SControlEvent::kClick,
                                                event ? event->control : nullptr, event ? event->data : nullptr);
        return false;
    }
    // Differs from Click in the kind it passes, and that kind selects the branch inside a shared
    // case such as control 1.
    static bool Value(void* context, SControlEvent* event)
    {
        EditorOfEvent(context)->RunBrowserEvent(ControlIndex(event), SControlEvent::kValueChanged,
                                                event ? event->control : nullptr, event ? event->data : nullptr);
        return false;
    }
};

namespace
{
bool (*const BrowserClick)(void*, SControlEvent*) = SEditorBrowserEvents::Click;
bool (*const BrowserValue)(void*, SControlEvent*) = SEditorBrowserEvents::Value;

bool AllNotesOff(void* context, SControlEvent* event)
{
    CVelmora3Editor* editor = EditorOfEvent(context);
    CMidiSynthPlugin* synth = editor->GetSynthInstance();
    if (!synth)
        return false;
    // The request is made with the preset tree locked. The lock is released before the parameter
    // write below, so this function does not hold it while the editor handles the change.
    synth->LockPresetTree();
    synth->RequestAllNotesOff(true);
    synth->UnlockPresetTree();
    // An action, not a setting: the button goes back to off once the notes are stopped.
    CParameter* parameter = event && event->control ? event->control->GetParameter() : nullptr;
    // The zero test ends the round trip: if writing 0 raises another value event, that event reads
    // 0.0 and writes nothing more.
    if (parameter && ControlValue(event) != 0.0f)
        editor->SetParameterValue(parameter, 0.0f);
    return false;
}

// Fills a list with a string list's names.
void FillList(CView* view, CMyStringList* names, const char* logText)
{
    // A view the lookup did not find ends the call before the log line, so the log names just the
    // lists that were reached.
    if (!view || !names)
        return;
    LogLine(logText, LOG_NORMAL);
    // The same names can be shown by a flat list or by a tree, so the view's real class decides; a
    // view of another class stays unchanged. Old entries are removed first, otherwise a second
    // lookup would double them.
    if (auto* list = dynamic_cast<CListbox*>(view))
    {
        list->RemoveAllItems();
        list->AddItems(names, 0);
    }
    else if (auto* tree = dynamic_cast<CTreeView*>(view))
    {
        tree->Clear();
        tree->AddNodes(names, 0);
    }
}
}  // namespace

// Binds three groups after the base class: the Main Dialog, the editor's own node and the global
// settings. Each group is skipped when its node is missing. Control numbers belong to their node,
// so equal numbers in two groups are different controls.
void CVelmora3Editor::SetCallbacks()
{
    CMasterEditor::SetCallbacks();
    EnsureBrowserHost();
    CChunkInstance* main = MainDialog();
    if (main)
    {
        for (int control : kBrowserClicks)
            SetClickCallback(main, control, this, BrowserClick);
        for (int control : kBrowserValues)
            SetValueChangedCallback(main, control, this, BrowserValue);
        SetValueChangedCallback(main, 17, this, AllNotesOff);
        // The tab parameter holds the tab number itself (an integer kind, not a list step): the
        // control's value is the tab.
        SetValueChangedCallback(main, 63, this, [](void* context, SControlEvent* event) {
            // Adding 0.5 before the cut rounds to the nearest tab: 2.9999 gives 3, where a plain
            // cast would give 2.
            EditorOfEvent(context)->SetCurrentTab(int(ControlValue(event) + 0.5f));
            return false;
        });
        SetValueChangedCallback(main, 64, this, Nothing);
        // The value dialog's text box.
        SetValueChangedCallback(main, 83, this, &CVelmora3Editor::OnValueDialogEntry);
        SetClickCallback(main, 73, this, [](void* context, SControlEvent*) {
            EditorOfEvent(context)->LoadRandomPreset();
            return false;
        });
        SetValueChangedCallback(main, 87, this, [](void* context, SControlEvent* event) {
            EditorOfEvent(context)->ShowUserFolders(ControlInt(event));
            return false;
        });
        SetClickCallback(main, 88, this, [](void* context, SControlEvent*) {
            EditorOfEvent(context)->AddUserFolder();
            return false;
        });
        SetClickCallback(main, 89, this, [](void* context, SControlEvent*) {
            EditorOfEvent(context)->DeleteUserFolder();
            return false;
        });
        // The three data folders move (copied) to a folder the user picks.
        for (int control : {94, 95, 96})
            SetClickCallback(main, control, this, [](void* context, SControlEvent* event) {
                // Controls 94, 95 and 96 become folder numbers 3, 4 and 5. The sum relies on the
                // three control numbers being consecutive.
                EditorOfEvent(context)->MoveDataFolderAsked(ControlIndex(event) - 94 + 3);
                return false;
            });
    }
    if (m_node)
    {
        // Remembers the selection in force when the callbacks are bound, so a later event that
        // repeats it does not reload the skin. Without parameter 78 it is -1, and a first value of
        // 0 then counts as a change.
        m_boundSkinSelection = m_node->GetParameter(78) ? m_node->GetParameter(78)->GetIntValue() : -1;
        SetValueChangedCallback(m_node, 78, this, [](void* context, SControlEvent* event) {
            EditorOfEvent(context)->OnSkinSelectionChanged(ControlInt(event));
            return false;
        });
        SetValueChangedCallback(m_node, 79, this, Nothing);
    }
    // The GUI settings are the global settings' node: its control 10 is the skin.
    if (CChunkInstance* gui = GlobalParameters())
    {
        SetValueChangedCallback(gui, 10, this, [](void* context, SControlEvent* event) {
            EditorOfEvent(context)->ChangeSkin(ControlInt(event));
            return false;
        });
        SetValueChangedCallback(gui, 6, this, Nothing);
    }
}

void CVelmora3Editor::OnSkinSelectionChanged(int value)
{
    CParameter* parameter = m_node ? m_node->GetParameter(78) : nullptr;
    if (parameter && parameter->GetIntValue() != value)
        SetParameterValue(parameter, float(value));
    // The comparison comes after the parameter write above. If that write leads back into this
    // function, the inner call stores the value and reloads, and the outer call then finds no
    // change and does not reload a second time.
    const bool changed = value != m_boundSkinSelection;
    m_boundSkinSelection = value;
    // While the engine's setting follows the preset, the chosen skin is the one the window shows.
    if (changed)
        ReloadSkin();
}

// Makes the event's data available for the length of one operation. The earlier pointer is put
// back afterwards, so an event raised from inside an operation does not leave its own data behind
// for the rest of the outer one.
void CVelmora3Editor::RunBrowserEvent(int control, int kind, CBaseControl* sender, void* data)
{
    void* outer = m_browserEventData;
    m_browserEventData = data;
    RunBrowserOperation(control, kind, sender);
    m_browserEventData = outer;
}

namespace
{
// The counterpart of ControlInt for operations that get a sender instead of an event. A null
// sender gives 0.
int ControlIntOf(CBaseControl* sender)
{
    CParameter* parameter = sender ? sender->GetParameter() : nullptr;
    return parameter ? parameter->GetIntValue() : (sender ? int(sender->getValue()) : 0);
}
}  // namespace

// An event whose kind does not fit its case does no work there, but it still reaches the log line
// and the counters at the end. The sender may be null, as when SetCurrentTab runs operation 56
// itself.
void CVelmora3Editor::RunBrowserOperation(int control, int kind, CBaseControl* sender)
{
    EnsureBrowserHost();
    const bool click = kind == SControlEvent::kClick, value = kind == SControlEvent::kValueChanged;
    switch (control)
    {
    // A click comes from the list, whereas a value event without a sender asks for a full rebuild.
    // Control 0 is in the click table alone, so the bindings above do not raise that second form;
    // it is for direct calls.
    case 0:
        if (click)
            OnPresetListEvent(sender, m_browserEventData);
        else if (value && !sender)
        {
            // The collection changed (presets changed, a batch registered new files).
            CVelmora2Frame* frame = m_rootFrame;
            // Drawing is held over both rebuilds so that half-filled lists are not painted in
            // between. The one local pointer serves lock and unlock, which keeps them paired.
            if (frame)
                frame->LockDrawing();
            InitFilterLists();
            InitPresetBrowser();
            if (frame)
                frame->UnlockDrawing();
        }
        break;
    case 1:
        if (value)
            OnBrowserDropdownChanged(sender);
        else if (click)
            OnBrowserDropdownFavourite(sender, m_browserEventData);
        break;
    case 5:
    case 6:
        // Control 5 steps back and control 6 steps forward in the preset listbox. An empty list
        // has nothing to step through and is left alone.
        if (click)
            if (CBaseEditor* main = MainDialog() ? EditorOf(MainDialog()) : nullptr)
                if (auto* list = dynamic_cast<CListbox*>(main->FindControl(0, "CPresetListbox")))
                if (list->GetItemCount() > 0)
                    control == 5 ? list->SelectPrevious() : list->SelectNext();
        break;
    case 10:
    case 11:
    case 12:
    case 13:
        if (click)
            OnBrowserFilterChanged(control, sender);
        break;
    case 14:
        if (click)
            OnBrowserBankFilterChanged(sender);
        break;
    case 15:
        if (value && sender)
            SetBrowserListKind(ControlIntOf(sender));
        break;
    case 26:
    case 27:
        if (sender)
        {
            char text[64] = {};
            // Cut to 31 characters, the limit SetBrowserSearchText also applies, so the parameter
            // and the stored search agree. A sender without text gives an empty search.
            if (const char* typed = sender->GetText())
                StrCopy(text, typed, 31);
            if (CParameter* parameter = sender->GetParameter(); parameter && parameter->GetType() == PT_STRING)
                static_cast<CStringParameter*>(parameter)->SetValueFromText(text, false);
            SetBrowserSearchText(text);
        }
        break;
    case 28:
        if (click)
            ClearSearchFilters();
        break;
    case 30:
    case 32:
        // Control 32 adds a style and control 30 an attribute.
        if (click)
            AddAttributeEditorName(control == 32);
        break;
    case 75:
        if (click)
            RefreshHostParameterItem(sender, m_browserEventData);
        break;
    case 76:
        if (value && sender)
            SetBrowserProductFilter(ControlIntOf(sender));
        break;
    case 102:
        if (value && sender)
            SetBrowserDateFilter(ControlIntOf(sender));
        break;
    case 85:
    case 86:
        if (value && sender)
        {
            // The reference lets one piece of code serve both switches. A real change filters the
            // presets again, but the filter lists stay, because their contents depend on the list
            // kind and the product filter and not on these flags.
            bool& flag = control == 85 ? m_browser.favouritesOnly : m_browser.hiddenPresets;
            const bool on = sender->getValue() > 0.0f;
            if (on != flag)
            {
                flag = on;
                if (m_rootFrame)
                    InitPresetBrowser();
            }
        }
        break;
    default: RunMenuOrProductOperation(control, kind, sender); break;
    }
    char line[96];
    std::snprintf(line, sizeof(line), "Plugin editor browser operation: %d %s", control,
                  kind == SControlEvent::kClick ? "click" : "value");
    LogLine(line, LOG_DETAIL);
    ++m_browserOperations;
    // Packs number and kind into one integer: control 10 becomes 40 plus the kind. The two can be
    // separated again as long as the kind stays between 0 and 3.
    m_lastBrowserOperation = control * 4 + kind;
}

CBaseControl* CVelmora3Editor::MainDialogControlAt(int index) const
{
    return MainDialogControl(index);
}

void CVelmora3Editor::LookUpControls()
{
    CMasterEditor::LookUpControls();
    if (CBaseControl* author = MainDialogControl(20))
    {
        char text[129] = {};
        GetDefaultPresetAuthor(text, sizeof(text));
        author->SetText(text);
    }
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    if (engine && m_node)
    {
        FillList(FindControl(75), &engine->GetPresetAttributes(), "Plugin editor initialize preset attributes listbox");
        FillList(FindControl(73), &engine->GetPresetCategories(), "Plugin editor initialize preset category listbox");
        FillList(FindControl(74), &engine->GetPresetStyles(), "Plugin editor initialize preset style listbox");
    }
    // The browser shows the collection from the start.
    EnsureBrowserHost();
    InitPresetBrowser();
    InitFilterLists();
}

// Forgets the views without deleting them here. Code that uses one of these pointers has to allow
// for null until it is set again.
void CVelmora3Editor::ResetEditors()
{
    LogLine("Plugin editor reset editors", LOG_NORMAL);
    if (m_history)
        m_history->Clear();
    m_undoButton = nullptr;
    m_redoButton = nullptr;
    m_matrixView = nullptr;
    m_filterModeControl = nullptr;
    m_sourceFilterControl = nullptr;
    m_targetFilterControl = nullptr;
    m_matrixPageView = nullptr;
    m_mainDialogControl33 = nullptr;
    m_popupMenu = nullptr;
    m_dialog = nullptr;
    ClearHover();
    ClearIdleViews();
    {
        // The list of MIDI views is emptied under its own lock, and the inner block ends the lock
        // right after. Other code touching m_midiViews needs the same lock.
        CLockScope scope(m_midiLock);
        m_midiViews.clear();
    }
}

// Maps a tab to a page of mvRight and a page of mvBottom2. Tabs 0 to 2 give pages 0 and 0, tabs 3
// and 4 give 1 and 0, tab 5 gives 2 and 1, and tabs from 6 up give 0 and 1.
void CVelmora3Editor::SetCurrentTab(int tab)
{
    LogLine("Plugin editor set current tab", LOG_NORMAL);
    m_currentTab = tab;
    int right = 0, bottom = 0;
    if (tab >= 3 && tab <= 4)
        right = 1;
    else if (tab == 5)
    {
        RunBrowserOperation(56, SControlEvent::kValueChanged, nullptr);
        // Page 2 is chosen only when the skin has a view named mvBottom2; without it tab 5 stays
        // on page 0 of mvRight.
        right = FindView("mvBottom2") ? 2 : 0;
        bottom = 1;
    }
    else if (tab > 5)
        bottom = 1;
    // Writing only on a difference keeps the binding of control 63 from going round: a call that
    // comes back with the same tab finds the parameter equal and writes nothing.
    if (CParameter* parameter = MainDialogParameter(63))
        if (parameter->GetIntValue() != tab)
            SetParameterValue(parameter, float(tab));
    SetModMatrixPageFilter();
    if (auto* pages = dynamic_cast<CMultiView*>(FindView("mvRight")))
        pages->SelectView(right);
    if (auto* pages = dynamic_cast<CMultiView*>(FindView("mvBottom2")))
        pages->SelectView(bottom);
}

// The result points into the caller's text, so it lasts no longer than that buffer. A text of
// fifteen characters gives its last three; one of exactly twelve gives an empty name.
const char* CVelmora3Editor::ModulationSourceName(const char* text)
{
    // The source's own name follows a twelve-character prefix; a shorter text names nothing.
    return text && std::strlen(text) > 12 ? text + 12 : "";
}

void CVelmora3Editor::ShowModulationSourcePage(int position)
{
    // The clicked routing of the matrix: its source is shown, and the current layer's pages turn to
    // the module its target belongs to.
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
    auto* entry = matrix && position >= 0 ? dynamic_cast<CModMatrixEntryChunkInstance*>(matrix->GetChild(position))
                                          : nullptr;
    CLayerChunkInstance* page = root ? root->FindLayerByName(m_layerName) : nullptr;
    // The entry supplies source and target, the layer supplies the pages to turn. The code below
    // uses root untested, because page cannot be set without it.
    if (!entry || !page)
        return;
    int pageIndex = -1;
    for (int i = 0; i < root->GetLayerCount() && pageIndex < 0; ++i)
        if (root->GetLayerNode(i) == page)
            pageIndex = i;
    CMatrixSourceParameter& source = entry->SourceParameter();
    const int v = entry->GetSourceNumber() + 1;
    char text[64] = {};
    source.GetValueText(text, 63, 0);
    // v is the source number plus one, so source numbers from 37 up pass: 36 gives 37 and is
    // skipped, 37 gives 38 and opens the source's page.
    if (v > 37)
    {
        const char* name = ModulationSourceName(text);
        if (CParameter* shown = page->FindParameter("mtab"))
            SetParameterText(shown, name);
        ShowModulationSource(name, pageIndex, true);
    }
    CParameter* target = entry->GetTargetParameter();
    CChunkInstance* owner = target ? target->GetOwner() : nullptr;
    // The source page has already been turned by now, so a routing without a target still shows
    // its source.
    if (!owner)
        return;
    const int type = owner->GetChunkType();
    // Stores the key path of the target's owner, taken relative to the layer, in one of the
    // layer's tab parameters. A layer without that parameter is left as it is.
    auto setText = [&](const char* id) {
        char path[256] = {};
        owner->GetKeyPath(path, page, 255, '.', 0);
        if (CParameter* p = page->FindParameter(id))
            SetParameterText(p, path);
    };
    auto setPage = [&](int value) {
        if (CParameter* p = page->FindParameter("lmt2"))
            SetParameterValue(p, float(value));
    };
    CChunkInstance* parent = owner->GetParent();
    CChunkInstance* grandparent = parent ? parent->GetParent() : nullptr;
    // These tests compare chunk type values as ranges, so they rely on the order in which the
    // constants are declared. A new type placed between two ends joins that group.
    if ((type >= CT_BASIC_OSCILLATOR && type <= CT_VA_OSCILLATOR) || type == CT_MODULATOR)
        setText("gtab");
    else if (type >= CT_DIGITAL_FILTER && type <= CT_WAVESHAPER)
        setText("ftab");
    else if ((type == CT_COMPRESSOR || (type >= CT_ECHO && type <= CT_FILTER_BANK)) && grandparent &&
             grandparent->GetChunkType() == CT_LAYER)
        setPage(2);
    else if (type == CT_LAYER)
        setPage(0);
    else if (type == CT_ARPEGGIATOR)
        setPage(4);
    else if (type == CT_SEQUENCER)
        setPage(3);
}
