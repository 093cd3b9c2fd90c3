/*
 * Carries values both ways between the controls of one synth editor and the preset tree. A
 * control's value goes through ApplyControlValue to its parameter or to the render's queue;
 * changes from the tree or the engine come back through the tree callbacks and
 * HandleEngineMessages and reach the control groups. An edit gesture opens a pending command in
 * controlBeginEdit, and FinishGesture moves it into the undo history. Structural tree changes made
 * on a task's thread are reduced to one flag, answered by a single rebuild when the batch ends.
 * The idle and MIDI view lists are swept under their own locks with a cursor that copes with
 * removals.
 */
#include "gui/framework/MasterEditor.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/MidiSynthPlugin.h"
#include "foundation/Lock.h"
#include "foundation/MessageQueue.h"
#include "foundation/Text.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/BaseView.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/EditorServices.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "waves/WaveTableManager.h"

using namespace VSTGUI;

namespace
{
// Main Dialog parameters the root editor uses.
enum
{
    // MainDialogControl passes these to FindControl of the dialog's editor, so each number must
    // stay equal to the index its control has there.
    kMainUndo = 8,
    kMainRedo = 9,
    kMainKeyboard = 33,
    kMainModWheel = 34,
    kMainPitchBend = 35,
    kMainMatrixNext = 58,
    kMainMatrixPrevious = 59,
    kMainFilterMode = 60,
    kMainSourceFilter = 61,
    kMainTargetFilter = 62,
};

// The context must be a CMasterEditor pointer, as SetCallbacks passes it. A void pointer made from
// another base of the editor, such as its task listener, would not cast back correctly.
bool UpdateFilterCallback(void* context, SControlEvent*)
{
    static_cast<CMasterEditor*>(context)->UpdateModMatrixFilter();
    return false;
}

bool UndoCallback(void* context, SControlEvent*)
{
    static_cast<CMasterEditor*>(context)->Undo();
    return false;
}

bool RedoCallback(void* context, SControlEvent*)
{
    static_cast<CMasterEditor*>(context)->Redo();
    return false;
}

// Joins the owner's key path and the parameter's id with a dot: owner path "A.B" and id "C" give
// "A.B.C". With no owner or an empty owner path the result is just "C", without a leading dot.
// HandleEngineMessages later resolves the same form of path from the root node.
void ParameterPath(const CParameter* parameter, char* out, int size)
{
    out[0] = 0;
    char path[64] = {};
    if (CChunkInstance* owner = parameter->GetOwner())
        owner->GetKeyPath(path, nullptr, sizeof(path), '.', 0);
    StrCopy(out, path, size - 1);
    if (path[0])
        StrAppend(out, ".", size - 1);
    StrAppend(out, parameter->GetId(), size - 1);
}

// The tree callbacks are plain functions with the editor as context.
void TreeParameterChanged(void* context, CParameter* parameter)
{
    static_cast<CMasterEditor*>(context)->OnTreeParameterChanged(parameter);
}
void TreeChildAdded(void* context, CChunkInstance* child)
{
    static_cast<CMasterEditor*>(context)->OnTreeChildAdded(child);
}
void TreeChildRemoved(void* context, CChunkInstance* child)
{
    static_cast<CMasterEditor*>(context)->OnTreeChildRemoved(child);
}
void TreeChildReplaced(void* context, CChunkInstance* oldChild, CChunkInstance* newChild)
{
    static_cast<CMasterEditor*>(context)->OnTreeChildReplaced(oldChild, newChild);
}
}  // namespace

// The history exists from here on, because SetSynth uses m_history without testing it.
CMasterEditor::CMasterEditor()
    : CBaseEditor(nullptr, nullptr),
      m_guiThread(std::this_thread::get_id()),
      m_taskManager(new CTaskManager),
      m_history(new CCommandHistory)
{
}

// Delegating first gives SetSynth a history and a task manager to work with. The editor tree is
// bound while this constructor runs, so virtual calls made on the way reach this class's versions
// and not a derived editor's overrides.
CMasterEditor::CMasterEditor(CMidiSynthPlugin* synth) : CMasterEditor()
{
    SetSynth(synth);
}

CMasterEditor::~CMasterEditor()
{
    // A running batch uses the instance and this editor: it is waited for first.
    delete m_taskManager;
    // Cleared at once because HoldBackTreeChange tests this pointer and may still be called while
    // the editor tree is taken down below.
    m_taskManager = nullptr;
    if (m_preset)
        m_preset->GetMasterChunkInstance()->SetParameterChangedCallback(nullptr, nullptr);
    // Takes the editor tree down while the history and the view lists still exist.
    SetChunk(nullptr);
    // A gesture still open has not handed its command to the history, so the editor owns it and
    // deletes it here. After FinishGesture the pointer is null and this does nothing.
    delete m_pendingCommand;
    m_pendingCommand = nullptr;
    delete m_history;
    m_history = nullptr;
}

// Null is accepted: it leaves no preset and unbinds the node. If the instance's root is the node
// already bound, SetChunk returns early and the editor tree stays as it is.
void CMasterEditor::SetSynth(CMidiSynthPlugin* synth)
{
    m_synth = synth;
    m_history->SetSynth(synth);
    m_preset = synth ? synth->GetPreset() : nullptr;
    SetChunk(synth ? synth->GetRoot() : nullptr);
}

void CMasterEditor::SetChunk(CChunkInstance* node)
{
    // Binding the same node again does nothing. A caller that wants a rebuild of an unchanged root
    // has to pass null first, as RefreshAfterTasks does.
    if (node == m_node)
        return;
    // The parts that refer to the node go first and the node is unbound last, so m_node is still
    // set while they are dropped.
    if (m_node)
    {
        ClearListeners();
        DeleteControlGroups();
        DeleteChildEditors();
        UnbindChunk();
    }
    // The thread that builds the tree is the one the editor runs on.
    m_guiThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // Reached for null too, which leaves the editor bound to no node.
    BindChunk(node);
}

bool CMasterEditor::IsGuiThread() const
{
    // Relaxed order is enough: the id is just compared, and no other data is handed over through
    // it.
    return std::this_thread::get_id() == m_guiThread.load(std::memory_order_relaxed);
}

// The box is answered before this returns, so the callback runs inside the call, on the same
// thread. An empty function is allowed when the answer does not matter.
void CMasterEditor::AskMessage(const char* text, int buttons, int icon, std::function<void(int)> answered)
{
    const int answer = ShowMessageBox(nullptr, GetProductCaption(), text, buttons, icon);
    if (answered)
        answered(answer);
}

bool CMasterEditor::StartTaskBatch(const std::vector<CAsyncTask*>& tasks)
{
    if (!m_taskManager)
        return false;
    // A batch still running is stopped first. A nonzero result from Stop refuses the new batch, so
    // one is not started on top of another.
    if (m_taskManager->IsBatchActive() && m_taskManager->Stop() != 0)
        return false;
    // The listener joins before the start, so that even a batch that ends at once is heard. If the
    // start fails it is taken off again, otherwise it would stay registered without a batch.
    m_taskManager->AddListener(this);
    if (m_taskManager->StartBatch(tasks))
        return true;
    m_taskManager->RemoveListener(this);
    return false;
}

void CMasterEditor::DetachTaskBatch()
{
    if (m_taskManager)
        m_taskManager->DetachListeners();
}

void CMasterEditor::OnTasksEnded()
{
    CTaskManagerListener::OnTasksEnded();
    // The exchange reads and clears the flag in one step, so one batch's changes cause one rebuild
    // and a batch that left the tree alone causes none.
    if (m_treeChangedByTasks.exchange(false))
        RefreshAfterTasks();
}

void CMasterEditor::RefreshAfterTasks()
{
    if (!m_synth)
        return;
    // The preset is read again because a task may have put another one in place. Going through
    // null then forces the rebuild even if the root pointer is unchanged.
    m_preset = m_synth->GetPreset();
    SetChunk(nullptr);
    SetChunk(m_synth->GetRoot());
}

// True tells the caller to touch nothing: the call came from a task's thread, and the flag now
// asks for a rebuild at the batch's end. On other threads it returns false and changes nothing.
// OnTreeParameterChanged does not use it; it tests the thread itself and posts the value instead.
bool CMasterEditor::HoldBackTreeChange()
{
    if (!m_taskManager || !m_taskManager->IsTaskThread())
        return false;
    m_treeChangedByTasks.store(true);
    return true;
}

void CMasterEditor::RegisterTreeCallbacks()
{
    if (!m_preset)
        return;
    // Registering anew also drops the highlighted source, leaving an empty name.
    m_highlightedSource[0] = 0;
    CMasterChunkInstance* root = m_preset->GetMasterChunkInstance();
    root->SetParameterChangedCallback(this, TreeParameterChanged);
    root->SetChildAddedCallback(this, TreeChildAdded);
    root->SetChildRemovedCallback(this, TreeChildRemoved);
    root->SetChildReplacedCallback(this, TreeChildReplaced);
}

CChunkInstance* CMasterEditor::MainDialog() const
{
    // Without a bound node the cast yields null as well, so callers get null both for an unbound
    // editor and for a root without a Main Dialog.
    auto* root = dynamic_cast<CContainerChunkInstance*>(m_node);
    return root ? root->FindChildOfType(CT_MAIN_DIALOG) : nullptr;
}

CChunkInstance* CMasterEditor::ModMatrixNode() const
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    return root ? static_cast<CChunkInstance*>(root->GetModMatrix()) : nullptr;
}

// Null when the dialog's node is absent, has no editor, or has no CBaseControl under that index.
// Callers must test the result.
CBaseControl* CMasterEditor::MainDialogControl(int index) const
{
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    return editor ? dynamic_cast<CBaseControl*>(editor->FindControl(index, "CBaseControl")) : nullptr;
}

void CMasterEditor::LookUpControls()
{
    m_undoButton = MainDialogControl(kMainUndo);
    m_redoButton = MainDialogControl(kMainRedo);
    // The view is found by its name and then asked for the matrix interface; a view of that name
    // without the interface counts as no matrix view.
    m_matrixView = dynamic_cast<IModMatrixView*>(FindView("MM"));
    m_filterModeControl = MainDialogControl(kMainFilterMode);
    m_sourceFilterControl = MainDialogControl(kMainSourceFilter);
    m_targetFilterControl = MainDialogControl(kMainTargetFilter);
    m_matrixPageView = FindView("mvMM");
    m_mainDialogControl33 = MainDialogControl(kMainKeyboard);
}

void CMasterEditor::SetCallbacks()
{
    CChunkInstance* main = MainDialog();
    if (!main)
        return;
    for (int index : {kMainFilterMode, kMainSourceFilter, kMainTargetFilter})
        SetValueChangedCallback(main, index, this, UpdateFilterCallback);
    SetValueChangedCallback(main, kMainUndo, this, UndoCallback);
    SetValueChangedCallback(main, kMainRedo, this, RedoCallback);
    // The lambda captures nothing and reads m_matrixView at the moment of the click, so it follows
    // a rebuilt window and does nothing while no matrix view exists.
    SetClickCallback(main, kMainMatrixPrevious, this, [](void* context, SControlEvent*) {
        if (IModMatrixView* view = static_cast<CMasterEditor*>(context)->m_matrixView)
            view->ScrollPage(-1);
        return false;
    });
    SetClickCallback(main, kMainMatrixNext, this, [](void* context, SControlEvent*) {
        if (IModMatrixView* view = static_cast<CMasterEditor*>(context)->m_matrixView)
            view->ScrollPage(1);
        return false;
    });
}

// ---- Writing parameters ---------------------------------------------------------------------

void CMasterEditor::ApplyControlValue(CBaseControl* control)
{
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    // On a task's thread the value is not written at all; the rebuild at the end of the batch
    // shows what the tree holds.
    if (!parameter || HoldBackTreeChange())
        return;
    const int type = parameter->GetType();
    const float value = control->getValue();
    float normalized = 0.0f;
    // A value kind goes to the render by its ring, without a lock the render takes; the control
    // shows the value at once.
    if (m_synth && m_synth->PostEditorValue(parameter, value, parameter->IsModulateable()))
    {
        // The count read after the post serves as the ticket. If this was the 8th post the ticket
        // is 8, and the value is through once the applied count reaches 8.
        const uint32_t ticket = m_synth->GetEditorValueQueue().GetPostedCount();
        // One entry per parameter: a knob drag that posts tickets 8, 9 and 10 leaves a single
        // entry waiting for 10, so listeners are not told of each step in between.
        auto awaited = std::find_if(m_awaitedValues.begin(), m_awaitedValues.end(),
                                    [&](const SAwaitedValue& a) { return a.parameter == parameter; });
        if (awaited != m_awaitedValues.end())
            awaited->ticket = ticket;
        else
            m_awaitedValues.push_back({parameter, ticket});
        // The value comes from the control and not from the parameter, which the render may not
        // have updated yet.
        if (parameter->GetHostSlot() >= 0)
            NotifyHostParameterChanged(parameter, parameter->ScaledToNormalized(value));
        return;
    }
    {
        // The write goes under the tree lock, which a program change on the worker holds while it
        // rewrites the values; a value may load a wave, whose library lock comes first.
        CWaveLibraryScope library;
        // The lock belongs to the topmost node of the parameter's tree. A parameter without an
        // owner, or a tree without a lock, is written with the empty unique_lock, which holds
        // nothing.
        CChunkInstance* owner = parameter->GetOwner();
        CChunkInstance* top = owner ? owner->GetTopmost() : nullptr;
        CLock* tree = top ? top->GetTreeLock() : nullptr;
        std::unique_lock<CLock> scope;
        if (tree)
            scope = std::unique_lock<CLock>(*tree);
        // Text and modulation targets return from inside the scope, so the locks are released but
        // no host notification follows; they have no number to report.
        if (type == PT_STRING)
        {
            parameter->SetValueFromText(control->GetText() ? control->GetText() : "", false);
            return;
        }
        if (type == PT_MODULATION_TARGET)
        {
            // 32 bytes with a limit of 31 leave room for the terminator.
            char path[32];
            control->GetParameterText(path, 31);
            static_cast<CModulationTargetParameter*>(parameter)->SetTargetByPath(path);
            return;
        }
        // The two calls take different units: the smoothed path wants the normalized value,
        // SetValue the scaled one.
        if (parameter->IsModulateable() && m_synth)
            m_synth->SetParameterSmoothed(parameter, parameter->ScaledToNormalized(value), 0);
        else
            parameter->SetValue(value, false, false);
        normalized = parameter->ScaledToNormalized(value);
    }
    // The host is told after the block above has released its locks, so a host that calls back at
    // once does not meet them held by this write.
    if (parameter->GetHostSlot() >= 0)
        NotifyHostParameterChanged(parameter, normalized);
}

void CMasterEditor::NotifyAppliedValues()
{
    if (!m_synth || m_awaitedValues.empty())
        return;
    const uint32_t applied = m_synth->GetEditorValueQueue().GetAppliedCount();
    CMasterChunkInstance* root = m_synth->GetRoot();
    std::vector<SAwaitedValue> awaited;
    // The list is emptied before listeners run. A listener that writes a value adds to the fresh
    // list and does not disturb the loop, and entries still waiting are put back below.
    awaited.swap(m_awaitedValues);
    for (const SAwaitedValue& a : awaited)
    {
        // The signed difference keeps the order right when the 32-bit counters wrap. Applied 5
        // against ticket 7 gives -2, still waiting; applied 1 against ticket 4294967295 gives 2,
        // already applied.
        if (static_cast<int32_t>(applied - a.ticket) < 0)
        {
            m_awaitedValues.push_back(a);
            continue;
        }
        // A node an edit or a load took away since is not looked at.
        if (!root || !root->HoldsParameter(a.parameter))
            continue;
        if (CBaseEditor* editor = a.parameter->GetOwner() ? EditorOf(a.parameter->GetOwner()) : nullptr)
            editor->NotifyParameterChanged(a.parameter);
    }
}

// The value is in the parameter's scaled units. The parameter is written even when its node has no
// editor or no control group, in which case there is nothing to show. The host is not told from
// here.
void CMasterEditor::SetParameterValue(CParameter* parameter, float value)
{
    if (!parameter)
        return;
    parameter->SetValue(value, false, false);
    CBaseEditor* editor = parameter->GetOwner() ? EditorOf(parameter->GetOwner()) : nullptr;
    const int32_t tag = ControlTagOf(parameter);
    if (CControlGroup* group = editor ? editor->FindControlGroupByTag(tag) : nullptr)
        group->SetValue(nullptr, tag, value, false);
}

void CMasterEditor::SetParameterText(CParameter* parameter, const char* text)
{
    if (!parameter)
        return;
    parameter->SetValueFromText(text ? text : "", false);
    CBaseEditor* editor = parameter->GetOwner() ? EditorOf(parameter->GetOwner()) : nullptr;
    const int32_t tag = ControlTagOf(parameter);
    if (CControlGroup* group = editor ? editor->FindControlGroupByTag(tag) : nullptr)
        group->SetText(nullptr, tag, text, false);
}

// True means the parameter was found and written, whether or not a control shows it. A null or
// empty path, an unbound editor or an unknown path gives false.
bool CMasterEditor::SetParameterValueByPath(const char* keyPath, float value)
{
    if (!keyPath || !keyPath[0] || !m_node)
        return false;
    CParameter* parameter = m_node->FindParameter(keyPath);
    if (!parameter)
        return false;
    SetParameterValue(parameter, value);
    return true;
}

// Moves the controls alone: unlike SetParameterValue, it leaves the parameter itself unwritten.
void CMasterEditor::SetControlValueByHash(uint32_t hash, float value)
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CParameter* parameter = root ? root->FindParameterByHash(hash) : nullptr;
    if (!parameter)
        return;
    CBaseEditor* editor = parameter->GetOwner() ? EditorOf(parameter->GetOwner()) : nullptr;
    const int32_t tag = ControlTagOf(parameter);
    if (CControlGroup* group = editor ? editor->FindControlGroupByTag(tag) : nullptr)
        group->SetValue(nullptr, tag, value, false);
}

// ---- Gestures and commands ------------------------------------------------------------------

void CMasterEditor::valueChanged(CControl* toolkitControl)
{
    // The base handles the change before the matrix hooks below run, so a hook follows the
    // ordinary handling of the value.
    CBaseEditor::valueChanged(toolkitControl);
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    CChunkInstance* owner = parameter ? parameter->GetOwner() : nullptr;
    if (!owner || owner->GetChunkType() != CT_MOD_MATRIX_ENTRY)
        return;
    const int entry = owner->GetIndex();
    // The cases are the parameter's position within a matrix entry, so they must follow the order
    // in which an entry holds its parameters. InvalidateTargetOf relies on the same order when it
    // takes parameter 0 as the target.
    switch (parameter->GetIndex())
    {
    case 0: OnModMatrixTargetChanged(entry); break;
    case 1: OnModMatrixSourceChanged(entry, int(control->getValue())); break;
    case 2: OnModMatrixViaChanged(entry); break;
    case 3: OnModMatrixTypeChanged(entry); break;
    case 4: OnModMatrixAmountChanged(entry); break;
    case 5: OnModMatrixCurveChanged(entry); break;
    default: break;
    }
}

void CMasterEditor::controlBeginEdit(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    if (!control || !control->IsUndoable() || !control->GetParameter())
        return;
    CParameter* parameter = control->GetParameter();
    // A gesture still open ends first, so that its command is kept and the host hears its end.
    if (m_pendingCommand)
        FinishGesture(m_editedControl);
    // Touching a modulateable parameter also turns the matrix view to it.
    if (parameter->GetType() == PT_MODULATEABLE)
        SwitchMatrixViewTo(parameter);
    m_editedControl = control;
    // Created before the gesture's values arrive. The editor owns the command until FinishGesture
    // takes it.
    m_pendingCommand = new CParameterUpdateCommand(parameter);
    if (parameter->GetHostSlot() >= 0)
        NotifyHostBeginEdit(parameter);
}

void CMasterEditor::FinishGesture(CBaseControl* control)
{
    CParameterUpdateCommand* command = m_pendingCommand;
    if (!command)
        return;
    // Both members are cleared before the host and the history are called, so a nested call finds
    // no pending command and returns instead of finishing the same gesture twice.
    m_pendingCommand = nullptr;
    m_editedControl = nullptr;
    // The command may hold several records, so the end of the edit is reported for each recorded
    // parameter that has a host slot.
    for (int i = 0; i < command->GetRecordCount(); ++i)
    {
        CParameter* p = command->GetRecord(i).parameter;
        if (p && p->GetHostSlot() >= 0)
            NotifyHostEndEdit(p);
    }
    // A gesture that changed nothing leaves no history entry.
    if (command->GetRecordCount() == 0 || !m_history->DoCommand(command, false))
        delete command;
    // The control can be null, for instance when a rebuild emptied m_editedControl before the next
    // gesture closed this one. The command is still filed; just the refresh of the control group
    // is left out.
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    CBaseEditor* editor = parameter && parameter->GetOwner() ? EditorOf(parameter->GetOwner()) : nullptr;
    if (CControlGroup* group = editor ? editor->FindControlGroupByTag(ControlTagOf(parameter)) : nullptr)
        group->RefreshAfterEdit();
    RefreshUndoRedo();
}

void CMasterEditor::controlEndEdit(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    // The undo and redo buttons do not close a gesture through their own release, and an end
    // without an open command is ignored.
    if (!control || control == m_undoButton || control == m_redoButton || !m_pendingCommand)
        return;
    FinishGesture(control);
}

bool CMasterEditor::DoCommand(CBaseCommand* command)
{
    if (!command)
        return false;
    // Both flags are copied before the run because the command may be deleted by the time they are
    // needed; clearsHistory is tested after the delete below.
    const bool kept = command->undoable;
    const bool clears = command->clearsHistory;
    // Modules and layers the command adds are built once it has let the tree go (the history's
    // edit scope).
    const bool result = m_history->DoCommand(command, true);
    // What the history did not keep is ours to delete after its run; what it kept, Clear deletes.
    if (!result || !kept)
        delete command;
    // Clearing comes after the delete above. A command the history kept was not deleted there, so
    // Clear frees it once; one it did not keep is already gone and not in the history.
    if (result && clears)
        m_history->Clear();
    RefreshUndoRedo();
    return result;
}

void CMasterEditor::Undo()
{
    m_history->Undo();
    RefreshUndoRedo();
}

void CMasterEditor::Redo()
{
    m_history->Redo();
    RefreshUndoRedo();
}

void CMasterEditor::RefreshUndoRedo()
{
    // The button's value stands for availability, 1 or 0, and the second tooltip text is the
    // command's name. With an empty undo history the button gets 0 and "Nothing to undo".
    auto refresh = [](CBaseControl* button, CBaseCommand* command, bool can, const char* title,
                      const char* nothing) {
        if (!button)
            return;
        button->setValue(can ? 1.0f : 0.0f);
        button->SetTooltip(title, command ? command->GetName() : nothing);
        button->invalid();
    };
    // A rebuild of the window empties the pointers with the buttons it frees: the new window's
    // buttons are looked up again.
    if (!m_undoButton)
        m_undoButton = MainDialogControl(kMainUndo);
    if (!m_redoButton)
        m_redoButton = MainDialogControl(kMainRedo);
    refresh(m_undoButton, m_history->GetUndoCommand(), m_history->CanUndo(), "Undo Last Edit", "Nothing to undo");
    refresh(m_redoButton, m_history->GetRedoCommand(), m_history->CanRedo(), "Redo Last Edit", "Nothing to redo");
}

// ---- View lists -----------------------------------------------------------------------------

bool CMasterEditor::IsIdleView(CBaseView* view)
{
    CLockScope scope(m_idleLock);
    return std::find(m_idleViews.begin(), m_idleViews.end(), view) != m_idleViews.end();
}

void CMasterEditor::AddIdleView(CBaseView* view)
{
    CLockScope scope(m_idleLock);
    // Duplicates are not filtered, unlike in AddMidiView: a view added twice is updated twice in a
    // sweep and needs two removals.
    m_idleViews.push_back(view);
    m_idleViewStamp.fetch_add(1, std::memory_order_relaxed);
}

void CMasterEditor::RemoveIdleView(CBaseView* view)
{
    CLockScope scope(m_idleLock);
    auto it = std::find(m_idleViews.begin(), m_idleViews.end(), view);
    if (it == m_idleViews.end())
        return;
    const int at = int(it - m_idleViews.begin());
    m_idleViews.erase(it);
    // Keeps a running sweep from skipping a view. With the cursor at 2, removing entry 1 or 2
    // shifts the rest down; the cursor becomes 1 and the loop's step brings it to 2, the next view
    // not yet visited. A removal behind the cursor needs no change, and between sweeps the cursor
    // is -1, below any position.
    if (at <= m_idleSweep)
        --m_idleSweep;
}

void CMasterEditor::ClearIdleViews()
{
    CLockScope scope(m_idleLock);
    m_idleViews.clear();
    // A sweep that is running steps from -1 to 0, finds the list empty and ends.
    m_idleSweep = -1;
}

int CMasterEditor::GetIdleViewCount()
{
    CLockScope scope(m_idleLock);
    return int(m_idleViews.size());
}

void CMasterEditor::UpdateIdleViews(bool treeHeld)
{
    // The lock stays held while views run their update, so a view that joins or leaves the list
    // from there takes it again on the same thread. The sweep depends on CLock allowing that.
    CLockScope scope(m_idleLock);
    // An index is used because a view added during the sweep may move the vector's storage and
    // invalidate iterators. The size is read at each step, so the new view is still reached in
    // this sweep.
    for (m_idleSweep = 0; m_idleSweep < int(m_idleViews.size()); ++m_idleSweep)
    {
        CBaseView* view = m_idleViews[size_t(m_idleSweep)];
        if (view->isAttached() && view->isVisible() && (treeHeld || !view->ReadsTreeOnIdle()))
            view->UpdateOnIdle();
    }
    m_idleSweep = -1;
}

bool CMasterEditor::IsMidiView(CBaseControl* control)
{
    CLockScope scope(m_midiLock);
    return std::find(m_midiViews.begin(), m_midiViews.end(), control) != m_midiViews.end();
}

void CMasterEditor::AddMidiView(CBaseControl* control)
{
    CLockScope scope(m_midiLock);
    // A control listed twice would receive each event twice.
    if (std::find(m_midiViews.begin(), m_midiViews.end(), control) == m_midiViews.end())
        m_midiViews.push_back(control);
}

void CMasterEditor::RemoveMidiView(CBaseControl* control)
{
    CLockScope scope(m_midiLock);
    auto it = std::find(m_midiViews.begin(), m_midiViews.end(), control);
    if (it == m_midiViews.end())
        return;
    const int at = int(it - m_midiViews.begin());
    m_midiViews.erase(it);
    // Same cursor rule as in RemoveIdleView: a control may drop out while it handles an event, and
    // the one after it still gets that event.
    if (at <= m_midiSweep)
        --m_midiSweep;
}

int CMasterEditor::GetMidiViewCount()
{
    CLockScope scope(m_midiLock);
    return int(m_midiViews.size());
}

void CMasterEditor::RebuildMidiViews()
{
    CLockScope scope(m_midiLock);
    // The list starts over from the three Main Dialog controls, so other controls added through
    // AddMidiView have to be added again.
    m_midiViews.clear();
    for (int index : {kMainPitchBend, kMainModWheel, kMainKeyboard})
        if (CBaseControl* c = MainDialogControl(index))
            m_midiViews.push_back(c);
}

void CMasterEditor::SendMidiEvent(int status, int data1, int data2, int data3)
{
    if (!m_synth)
        return;
    // Zeroed first, so the fields not set below go out as 0. The casts keep the low 8 bits of each
    // argument.
    SMidiEventPayload event{};
    event.status = uint8_t(status);
    event.data1 = uint8_t(data1);
    event.data2 = uint8_t(data2);
    // The third data byte is passed on for an instance of kind 1; for other kinds it is sent as 0.
    event.data3 = m_synth->GetKind() == 1 ? uint8_t(data3) : 0;
    m_synth->GetMidiInputQueue()->PostMidiEvent(event);
}

void CMasterEditor::OnMidiEvent(const SMidiEventPayload& event)
{
    double time = 0.0;
    // Converts the sample position to beats. At 44100 samples and 2 beats per second a beat is
    // 22050 samples, so position 66150 gives 3.0. Without an instance, a tempo or a sample rate
    // the time stays 0, which also avoids dividing by zero.
    if (m_synth && m_synth->GetBeatsPerSecond() > 0.0f && m_synth->GetSampleRate() > 0)
        time = double(event.samplePosition) / (double(m_synth->GetSampleRate()) / m_synth->GetBeatsPerSecond());
    const int layer = event.values[0];
    CLockScope scope(m_midiLock);
    for (m_midiSweep = 0; m_midiSweep < int(m_midiViews.size()); ++m_midiSweep)
    {
        CBaseControl* c = m_midiViews[size_t(m_midiSweep)];
        // The status byte is split into message kind and channel: 0x92 gives 9 and 2. Detached
        // controls and those not listening to the event's layer are passed over.
        if (c->isAttached() && c->ListensToLayer(layer))
            c->OnMidiEvent(event.status >> 4, event.status & 15, event.data1, event.data2, layer, event.values[2],
                           event.values[1], time);
    }
    m_midiSweep = -1;
}

void CMasterEditor::AddModulationView(CView* view)
{
    // This list has no lock, so adding and removing must stay on one thread. A view added twice
    // needs two removals.
    m_modulationViews.push_back(view);
}

void CMasterEditor::RemoveModulationView(CView* view)
{
    auto it = std::find(m_modulationViews.begin(), m_modulationViews.end(), view);
    if (it != m_modulationViews.end())
        m_modulationViews.erase(it);
}

// ---- Tree callbacks -------------------------------------------------------------------------

void CMasterEditor::OnTreeParameterChanged(CParameter* parameter)
{
    if (!parameter)
        return;
    const int type = parameter->GetType();
    // Off the editor's thread (host automation, MIDI control on the audio thread) the controls
    // are not touched: the change is posted and the idle handler shows it.
    if (type == PT_MODULATEABLE || !IsGuiThread())
    {
        // The path is posted instead of the pointer, and HandleEngineMessages looks the parameter
        // up again when it reads the message. Modulateable parameters take this way even on the
        // editor's thread. Without an instance the change is not shown.
        if (m_synth)
        {
            char path[64];
            ParameterPath(parameter, path, 32);
            m_synth->GetNotificationQueue()->PostParameterChange(path, parameter->GetScaledValue());
        }
        return;
    }
    CBaseEditor* editor = parameter->GetOwner() ? EditorOf(parameter->GetOwner()) : nullptr;
    const int32_t tag = ControlTagOf(parameter);
    CControlGroup* group = editor ? editor->FindControlGroupByTag(tag) : nullptr;
    if (!group)
        return;
    // These kinds are shown as text; the remaining ones go to the control group as a scaled
    // number.
    if (type == PT_STRING || type == PT_MODULE_PORT || type == PT_MODULATION_TARGET)
    {
        char text[256] = {};
        if (type == PT_STRING)
            StrCopy(text, static_cast<CStringParameter*>(parameter)->GetText(), 255);
        else
            parameter->GetValueText(text, type == PT_MODULE_PORT ? 63 : 31, 0);
        group->SetText(nullptr, tag, text, false);
        return;
    }
    group->SetValue(nullptr, tag, parameter->GetScaledValue(), false);
}

namespace
{
// The node types whose coming or going rebuilds the matrix source menus. A further type that
// appears in those menus must be added here, or they keep their old entries.
bool ChangesSourceMenus(int type)
{
    return type == CT_ADSR_ENVELOPE || type == CT_MULTISTAGE_ENVELOPE || type == CT_KEY_SCALER || type == CT_LFO ||
           type == CT_NOISE_LFO || type == CT_SEQUENCER;
}
}  // namespace

void CMasterEditor::OnTreeChildAdded(CChunkInstance* node)
{
    if (HoldBackTreeChange())
        return;
    CChunkInstance* parent = node ? static_cast<CChunkInstance*>(node->GetParent()) : nullptr;
    if (CBaseEditor* editor = parent ? EditorOf(parent) : nullptr)
        editor->OnChildAdded(node);
    // The menus are left alone until the root is in the applied state, so a tree still being set
    // up does not rebuild them for each node.
    if (m_node && m_node->GetState() == kChunkStateApplied && node && ChangesSourceMenus(node->GetChunkType()))
        RefreshMatrixSourceMenus();
}

void CMasterEditor::OnTreeChildRemoved(CChunkInstance* node)
{
    if (HoldBackTreeChange())
        return;
    // The parent is read from the removed node, so this must be called while the node is alive and
    // still linked to its parent.
    CChunkInstance* parent = node ? static_cast<CChunkInstance*>(node->GetParent()) : nullptr;
    if (CBaseEditor* editor = parent ? EditorOf(parent) : nullptr)
        editor->OnChildRemoved(node);
    if (m_node && m_node->GetState() == kChunkStateApplied && node && ChangesSourceMenus(node->GetChunkType()))
        RefreshMatrixSourceMenus();
}

void CMasterEditor::OnTreeChildReplaced(CChunkInstance* oldNode, CChunkInstance* newNode)
{
    if (HoldBackTreeChange())
        return;
    // The parent comes from the new node, which must already be in its place, while the menu test
    // reads the old node's type, so the old node must still exist.
    CChunkInstance* parent = newNode ? static_cast<CChunkInstance*>(newNode->GetParent()) : nullptr;
    if (CBaseEditor* editor = parent ? EditorOf(parent) : nullptr)
        editor->OnChildReplaced(oldNode, newNode);
    if (m_node && m_node->GetState() == kChunkStateApplied && oldNode && ChangesSourceMenus(oldNode->GetChunkType()))
        RefreshMatrixSourceMenus();
}

void CMasterEditor::OnTreeNotify(CChunkInstance* node, int32_t a, int32_t b)
{
    if (HoldBackTreeChange())
        return;
    if (CBaseEditor* editor = node ? EditorOf(node) : nullptr)
        editor->Notify(a, b);
}

void CMasterEditor::RefreshMatrixSourceMenus()
{
    if (m_matrixView)
        m_matrixView->RebuildSourceMenus();
}

void CMasterEditor::HandleEngineMessages()
{
    if (!m_synth)
        return;
    // The tree lock only when there is a message: every block that meets it held is silent.
    SQueueMessage* message = m_synth->GetNotificationQueue()->Read();
    if (!message)
        return;
    m_synth->LockPresetTree();
    // The message read before locking is handled first, then the ring is read until it is empty,
    // all under one hold of the tree lock.
    for (; message; message = m_synth->GetNotificationQueue()->Read())
    {
        if (message->type == kMsgParameterChange || message->type == kMsgParameterToHost)
        {
            SParameterChangePayload change;
            // The payload is copied out of the raw message bytes, which avoids any alignment
            // demand, and the path is then terminated by force so that the lookup stays inside the
            // buffer.
            std::memcpy(&change, message->payload, sizeof(change));
            change.keyPath[sizeof(change.keyPath) - 1] = 0;
            // The two kinds differ in direction: a parameter change is written to the tree and its
            // controls, while a value for the host leaves both as they are and is passed on
            // normalized.
            if (message->type == kMsgParameterChange)
                SetParameterValueByPath(change.keyPath, change.value);
            else if (CParameter* p = m_node ? m_node->FindParameter(change.keyPath) : nullptr)
                if (p->GetHostSlot() >= 0)
                    NotifyHostParameterChanged(p, p->ScaledToNormalized(change.value));
        }
        else if (message->type == kMsgMidiEvent)
        {
            SMidiEventPayload event;
            std::memcpy(&event, message->payload, sizeof(event));
            OnMidiEvent(event);
        }
    }
    // The lock is released by hand, so a return added inside the loop would leave the tree locked.
    m_synth->UnlockPresetTree();
}

// ---- Matrix-entry hooks ---------------------------------------------------------------------

void CMasterEditor::OnModMatrixViaChanged(int entry)
{
    // A change in a single row leaves the filter as it is; -1, which names no row, reapplies it.
    // The target and curve hooks follow the same rule.
    if (entry == -1)
        UpdateModMatrixFilter();
}

void CMasterEditor::OnModMatrixTargetChanged(int entry)
{
    if (entry == -1)
        UpdateModMatrixFilter();
}

void CMasterEditor::OnModMatrixCurveChanged(int entry)
{
    if (entry == -1)
        UpdateModMatrixFilter();
}

namespace
{
// Follows the entry to its target parameter and redraws the controls that show it. A missing
// matrix, row, target, editor or group ends the chain quietly, so a row without a target redraws
// nothing.
void InvalidateTargetOf(CChunkInstance* matrix, int entry)
{
    CChunkInstance* node = matrix ? matrix->GetChild(entry) : nullptr;
    auto* target = node ? dynamic_cast<CModulationTargetParameter*>(node->GetParameter(0)) : nullptr;
    CParameter* p = target ? target->GetTarget() : nullptr;
    CBaseEditor* editor = p && p->GetOwner() ? EditorOf(p->GetOwner()) : nullptr;
    if (CControlGroup* group = editor ? editor->FindControlGroupByTag(ControlTagOf(p)) : nullptr)
        group->InvalidateControls();
}
}  // namespace

void CMasterEditor::OnModMatrixTypeChanged(int entry)
{
    // The target's own value does not change here; its controls are just redrawn, as they are
    // after a change of amount.
    InvalidateTargetOf(ModMatrixNode(), entry);
}

void CMasterEditor::OnModMatrixAmountChanged(int entry)
{
    InvalidateTargetOf(ModMatrixNode(), entry);
}
