/*
 * Edits one single-cycle waveform held by a parameter: its drawn samples or line, its spectrum and
 * its filter. EditWaveformParameter binds the dialog and, for a library waveform, swaps in an edit
 * copy; Close decides what the parameter holds afterwards and drops the references the editor
 * took. Between the two, a control gesture opens an undo command in controlBeginEdit, the edit
 * methods change the waveform and refresh that command's after-state, and controlEndEdit hands it
 * to the history. Undo commands work on this editor through the Restore methods, which set the
 * model and then the controls. Loading, saving and importing go through the library, and
 * m_libraryIndex and m_saved carry the outcome to Close.
 */
#include "gui/editors/WaveformEditorDialog.h"
#include "gui/framework/NodeReference.h"
#include "foundation/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "dsp/AudioBuffer.h"
#include "dsp/Fft.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/SearchPath.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/StepPatternView.h"
#include "gui/editors/SpectralViews.h"
#include "gui/editors/WaveformEditorView.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/FileTasks.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/WaveformCommands.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/FolderIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/SynthServices.h"
#include "samples/SampleFileReader.h"
#include "waves/Line.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformFile.h"
#include "waves/WaveformParameter.h"

using namespace VSTGUI;

namespace
{
// Bounds the values of inserted line points on both sides of zero, so InsertLinePoint accepts
// -8191 to 8191.
constexpr int kLineMax = 8191;

CBaseEditor* CreateWaveformEditor(CBaseEditor* parent, CChunkInstance* node)
{
    return new CWaveformEditorDialogEditor(parent, node);
}

// Gives -1 for a control of another class or without a parameter. No case of the switch in
// controlBeginEdit has that value, so such a control falls into its default branch.
int ParameterIndexOf(CControl* control)
{
    auto* c = dynamic_cast<CBaseControl*>(control);
    CParameter* p = c ? c->GetParameter() : nullptr;
    return p ? p->GetIndex() : -1;
}

// The part of [start, start + count) inside [0, size): the first value taken and how many.
bool ClipRange(int start, int count, int size, int& skip, int& first, int& n)
{
    if (count <= 0 || start >= size)
        return false;
    // For start -3, count 10 and size 2048 this gives skip 3, first 0 and n 7: the caller's first
    // three values are passed over. For start 2040 and count 20, n is cut to 8. A range wholly
    // below zero, such as start -10 and count 5, makes n negative and is refused by the last line.
    skip = start < 0 ? -start : 0;
    first = start + skip;
    n = std::min(count - skip, size - first);
    return n > 0;
}

// Shared body of the click callbacks: the context pointer is the editor given to SetClickCallback.
// The click counts as handled even with a null context.
bool Clicked(void* context, SControlEvent*, void (*action)(CWaveformEditorDialogEditor*))
{
    if (context)
        action(static_cast<CWaveformEditorDialogEditor*>(context));
    return true;
}
}  // namespace

void RegisterWaveformEditorDialog()
{
    SetEditorCreator(CT_WAVEFORM_EDITOR, CreateWaveformEditor);
}

CWaveformEditorDialogEditor::CWaveformEditorDialogEditor(CBaseEditor* parent, CChunkInstance* node)
    : CBaseEditor(parent, node)
{
}

CWaveformEditorDialogEditor::~CWaveformEditorDialogEditor()
{
    // Closing here as well means that an editor destroyed while bound still settles the parameter
    // and gives back its references.
    Close();
}

CWaveTableManager* CWaveformEditorDialogEditor::Library() const
{
    return GetWaveTableManager();
}

// Runs f with both locks held. The tree is unlocked first and the library scope ends with the
// function, so release is the reverse of taking. Without an owner node f runs under the library
// lock alone. PointParameterAt, LoadLibraryWaveform and ImportWaveformFile use it where they swap
// or overwrite the waveform.
template <typename F>
void CWaveformEditorDialogEditor::UnderTreeLock(F&& f)
{
    // The library's lock before the tree's, as everywhere else.
    CWaveLibraryScope library(Library());
    if (m_owner)
        m_owner->LockTree();
    f();
    if (m_owner)
        m_owner->UnlockTree();
}

// Frame 0 is the one edited. Null means that nothing is bound or the waveform has no frame, and
// the edit methods rely on that to do nothing.
CWaveform* CWaveformEditorDialogEditor::GetCurrentFrame() const
{
    return m_waveform && m_waveform->GetFrameCount() > 0 ? m_waveform->GetFrame(0) : nullptr;
}

// Points straight into cycle 0 of the frame, kCycle floats long, so writes through it change the
// waveform itself. The frame owns the memory; fetch the pointer again after a call that may change
// the frame.
float* CWaveformEditorDialogEditor::GetSamples() const
{
    CWaveform* frame = GetCurrentFrame();
    return frame ? frame->GetCycle(0) : nullptr;
}

// Null for a sampled frame even if that frame still has a line object, so the line edits below
// have no effect until the shape type is line.
CLine* CWaveformEditorDialogEditor::GetLine() const
{
    CWaveform* frame = GetCurrentFrame();
    return frame && frame->GetShapeType() == kShapeLine ? frame->GetLine() : nullptr;
}

// Filter mode 1 shapes the filter with a line, mode 0 with the plain array that
// SetFilterCurveValues writes. This accessor keeps the line edits away from a waveform in mode 0.
CLine* CWaveformEditorDialogEditor::GetFilterLine() const
{
    return m_waveform && m_waveform->GetFilterMode() == 1 ? m_waveform->GetFilterLine() : nullptr;
}

// ---- Binding and closing ---------------------------------------------------------------------

void CWaveformEditorDialogEditor::HoldSource(CSingleCycleWaveform* source)
{
    if (source == m_heldSource)
        return;
    // The new source gets its reference before the old one loses its own, so something the two
    // share is not let go in between.
    if (source)
        source->AddReference();
    if (m_heldSource)
        m_heldSource->Release();
    m_heldSource = source;
}

void CWaveformEditorDialogEditor::MaterializeFrame(CSingleCycleWaveform* waveform)
{
    // A generated shape renders itself on first use: done now, so no later render writes over
    // the samples being edited.
    if (CWaveform* frame = waveform && waveform->GetFrameCount() > 0 ? waveform->GetFrame(0) : nullptr)
        frame->Render();
}

// Changes the parameter's resource under both locks, so code that takes the tree lock sees either
// the old waveform or the new one.
void CWaveformEditorDialogEditor::PointParameterAt(CSingleCycleWaveform* waveform)
{
    if (!m_parameter)
        return;
    UnderTreeLock([&] { m_parameter->SetResource(waveform, true); });
}

bool CWaveformEditorDialogEditor::EditWaveformParameter(CParameter* waveform)
{
    auto* parameter = dynamic_cast<CWaveformParameter*>(waveform);
    CWaveTableManager* library = Library();
    if (!parameter || !library)
        return false;
    // Binding to another parameter first ends the current binding completely, including the
    // decision about which waveform the old parameter keeps. Binding again to the same parameter
    // skips this.
    if (m_parameter && m_parameter != parameter)
        Close();
    auto* resource = dynamic_cast<CSingleCycleWaveform*>(parameter->GetResource());
    if (!resource)
        return false;
    m_parameter = parameter;
    m_owner = parameter->GetOwner();
    if (m_owner)
        m_owner->AddRef();
    m_history = std::make_unique<CCommandHistory>();
    // These buffers get their size before m_waveform is set further down, and Close empties them
    // as it clears m_waveform. A bound waveform therefore implies a spectrum of 4096 floats, which
    // the spectrum setters index without a size check of their own.
    m_spectrum.assign(4096, 0.0f);
    m_scratch.assign(4096, 0.0f);
    m_fft = std::make_unique<CFFT>(kCycle, 0, 0);
    m_saved = false;
    CSingleCycleWaveform* edited = resource;
    if (resource->IsStoredInLibrary())
    {
        // The library's waveform stays as it is: the oscillator plays an edit copy. The source is
        // held (and so loaded) while the dialog is bound: the close compares the copy with it.
        HoldSource(resource);
        MaterializeFrame(resource);
        edited = new CSingleCycleWaveform(library, resource);
        edited->EnsureFrame();
        CWaveformParameter::KeepUnlistedResource(edited);
        m_libraryIndex = resource->GetIndex();
    }
    else
        m_libraryIndex = -1;
    edited->EnsureFrame();
    MaterializeFrame(edited);
    BuildOfferedList();
    // When the parameter already holds the waveform being edited and the editor has it too, the
    // reference, the parameter and the band tables are left alone. Otherwise the editor takes its
    // own reference before the parameter is pointed at the waveform, so the object is held from
    // both sides.
    if (edited != m_waveform)
    {
        if (m_waveform)
            m_waveform->Release();
        m_waveform = edited;
        m_waveform->AddReference();
        if (parameter->GetResource() != edited)
            PointParameterAt(edited);
        Rebuild();
    }
    RefreshControls();
    return true;
}

// Ends the binding in a fixed order: stop listening, settle the parameter, drop the source, delete
// the commands, then release the waveform and the owner. Members are cleared as they are dropped,
// so a second call, as from the destructor, finds nothing left to do.
void CWaveformEditorDialogEditor::Close()
{
    if (m_listening && m_manager)
        m_manager->RemoveListener(this);
    m_listening = false;
    m_manager = nullptr;
    if (m_waveform && m_parameter)
    {
        CWaveTableManager* library = Library();
        CSingleCycleWaveform* target = nullptr;
        // After a save the parameter goes to the library entry written, found by index. The range
        // check covers an index that no longer fits the library's list.
        if (m_saved && library && m_libraryIndex >= 0 && m_libraryIndex < library->GetSingleCycleWaveformCount())
            target = library->GetSingleCycleWaveform(m_libraryIndex);
        else if (auto* source = dynamic_cast<CSingleCycleWaveform*>(m_waveform->GetSource());
                 source && source != m_waveform && source->IsStoredInLibrary())
        {
            // An untouched copy is given up and the parameter returns to the library waveform. If
            // the copy differs, its link to the source is cut and the parameter keeps the copy.
            // For example, opening entry 12 and closing at once restores entry 12, while changing
            // one sample first leaves the edited copy in place.
            if (!m_waveform->Differs(source))
                target = source;
            else
                m_waveform->SetSource(nullptr);
        }
        if (target && target != m_parameter->GetResource())
            PointParameterAt(target);
    }
    // Must come after the comparison above, because this reference is what keeps the source loaded
    // for Differs.
    HoldSource(nullptr);
    // The history's commands point at this editor: they go before anything they could reach.
    delete m_openCommand;
    m_openCommand = nullptr;
    m_history.reset();
    if (m_waveform)
        m_waveform->Release();
    m_waveform = nullptr;
    // The owner goes only now because PointParameterAt locks the tree through it.
    if (m_owner)
        m_owner->Release();
    m_owner = nullptr;
    m_parameter = nullptr;
    m_editedControl = nullptr;
    m_fft.reset();
    m_spectrum.clear();
    m_scratch.clear();
    m_offered.clear();
    std::fill(std::begin(m_controls), std::end(m_controls), nullptr);
}

// Collects the library indices of waveforms with at most one frame, in menu order. Menu ids and
// the previous and next steps are positions in this list, not library indices, so it has to be
// rebuilt whenever the library grows.
void CWaveformEditorDialogEditor::BuildOfferedList()
{
    m_offered.clear();
    CWaveTableManager* library = Library();
    if (!library)
        return;
    struct SItem
    {
        int folder, index;
    };
    std::vector<SItem> items;
    for (int i = 0; i < library->GetSingleCycleWaveformCount(); ++i)
        if (CSingleCycleWaveform* w = library->GetSingleCycleWaveform(i); w && w->GetFrameCount() <= 1)
            items.push_back({w->GetCategory(), i});
    // Sorts by folder number, then by library index. With folders 2, 1, 1 at indices 0, 1, 2 the
    // offered list becomes 1, 2, 0.
    std::stable_sort(items.begin(), items.end(), [](const SItem& a, const SItem& b) {
        return a.folder != b.folder ? a.folder < b.folder : a.index < b.index;
    });
    for (const SItem& item : items)
        m_offered.push_back(item.index);
}

// ---- Controls --------------------------------------------------------------------------------

void CWaveformEditorDialogEditor::LookUpControls()
{
    // The array is indexed by the dialog's parameter numbers. An entry stays null when the layout
    // has no such control or it is of another class, which is why users of m_controls test for
    // null.
    for (int i = 0; i < kParameterCount; ++i)
        m_controls[i] = dynamic_cast<CBaseControl*>(FindFirstControl(i));
}

void CWaveformEditorDialogEditor::SetCallbacks()
{
    if (!m_node)
        return;
    // The lambdas capture nothing; the editor reaches them through the context argument. Clicked
    // then unwraps it and calls the inner lambda.
    SetClickCallback(m_node, kUndo, this, [](void* c, SControlEvent* e) {
        return Clicked(c, e, [](CWaveformEditorDialogEditor* d) { d->Undo(); });
    });
    SetClickCallback(m_node, kRedo, this, [](void* c, SControlEvent* e) {
        return Clicked(c, e, [](CWaveformEditorDialogEditor* d) { d->Redo(); });
    });
    SetClickCallback(m_node, kPrevious, this, [](void* c, SControlEvent* e) {
        return Clicked(c, e, [](CWaveformEditorDialogEditor* d) { d->StepWaveform(-1); });
    });
    SetClickCallback(m_node, kNext, this, [](void* c, SControlEvent* e) {
        return Clicked(c, e, [](CWaveformEditorDialogEditor* d) { d->StepWaveform(1); });
    });
    // The control is passed on as the anchor of the menu. If it was not found, ShowSaveMenu gets
    // null and returns; the load menu below works the same way.
    SetClickCallback(m_node, kSave, this, [](void* c, SControlEvent* e) {
        return Clicked(c, e, [](CWaveformEditorDialogEditor* d) { d->ShowSaveMenu(d->m_controls[kSave]); });
    });
    SetClickCallback(m_node, kName, this, [](void* c, SControlEvent* e) {
        return Clicked(c, e, [](CWaveformEditorDialogEditor* d) { d->ShowLoadMenu(d->m_controls[kName]); });
    });
}

// Undo, redo and save must not open a gesture. Otherwise controlBeginEdit would make a parameter
// command for the button itself, and releasing it would add that press to the history as a step of
// its own.
bool CWaveformEditorDialogEditor::IsButton(CBaseControl* control) const
{
    CParameter* p = control ? control->GetParameter() : nullptr;
    const int index = p && p->GetOwner() == m_node ? p->GetIndex() : -1;
    return index == kUndo || index == kRedo || index == kSave;
}

float CWaveformEditorDialogEditor::DialogValue(int index) const
{
    CParameter* p = m_node ? m_node->GetParameter(index) : nullptr;
    return p ? p->GetScaledValue() : 0.0f;
}

// Sets the dialog's own parameter and then the controls that show it. The controls get the value
// read back from the parameter, so they show what it really holds after scaling. This does not
// touch the waveform.
void CWaveformEditorDialogEditor::SetDialogValue(int index, float value, bool notify)
{
    CParameter* p = m_node ? m_node->GetParameter(index) : nullptr;
    if (!p)
        return;
    p->SetValue(value, notify, true);
    if (CControlGroup* group = FindControlGroup(index))
        group->SetValue(nullptr, ControlTagOf(p), p->GetScaledValue(), true);
}

void CWaveformEditorDialogEditor::SetDialogText(int index, const char* text)
{
    CParameter* p = m_node ? m_node->GetParameter(index) : nullptr;
    if (!p)
        return;
    // A null text is shown as an empty one, here and in the control group.
    p->SetValueFromText(text ? text : "", false);
    if (CControlGroup* group = FindControlGroup(index))
        group->SetText(nullptr, ControlTagOf(p), text ? text : "", true);
}

// Slot 0 is undo and slot 1 redo, matching the index array below. The button value is 1 when a
// step is available, and the tooltip carries the texts of that step. Call this after each change
// to the history.
void CWaveformEditorDialogEditor::RefreshButtons()
{
    SUndoRedoState states[2];
    GetUndoRedoState(m_history.get(), states);
    const int index[2] = {kUndo, kRedo};
    for (int i = 0; i < 2; ++i)
    {
        SetDialogValue(index[i], states[i].can ? 1.0f : 0.0f, false);
        if (CBaseView* view = m_controls[index[i]])
        {
            char text[64] = {};
            StrCopy(text, states[i].text, 63);
            view->SetTooltip(states[i].title, text);
        }
    }
}

void CWaveformEditorDialogEditor::RefreshViews(bool waveView, bool spectrumView, bool filterView)
{
    const bool show[3] = {waveView, spectrumView, filterView};
    const int index[3] = {kWaveView, kSpectrumView, kFilterView};
    // The view being dragged is left out: m_editedControl is set for the length of a gesture, and
    // only the other views are refreshed from here.
    for (int i = 0; i < 3; ++i)
        if (show[i] && m_controls[index[i]] && m_controls[index[i]] != m_editedControl)
            m_controls[index[i]]->Refresh();
}

// Copies the whole state of the waveform into the dialog, for use after a bind, a load or an
// import. Without a waveform the base class does the refresh.
void CWaveformEditorDialogEditor::RefreshControls()
{
    if (!m_waveform)
    {
        CBaseEditor::RefreshControls();
        return;
    }
    // While this flag is set valueChanged returns at once. Without it, setting the controls could
    // come back as user edits and write into the waveform.
    m_updatingControls = true;
    CWaveform* frame = GetCurrentFrame();
    const bool line = frame && frame->GetShapeType() == kShapeLine;
    SetDialogText(kName, m_waveform->GetName());
    SetDialogValue(kShapeType, line ? 1.0f : 0.0f, false);
    // A frame without an active line shows mode 0, whatever mode its line object may still have.
    SetDialogValue(kLineMode, line && frame->GetLine() ? float(frame->GetLine()->GetMode()) : 0.0f, false);
    SetDialogValue(kTie, m_waveform->GetTiedSegments() ? 1.0f : 0.0f, false);
    SetDialogValue(kFilterAmount, m_waveform->GetFilterAmount(), false);
    SetDialogValue(kFilterShift, m_waveform->GetFilterShift(), false);
    SetDialogValue(kFilterGain, m_waveform->GetFilterGain(), false);
    SetDialogValue(kBalance, m_waveform->GetHarmonicBalance(), false);
    SetDialogValue(kFilterBypass, m_waveform->IsFilterBypassed() ? 1.0f : 0.0f, false);
    SetDialogValue(kFilterMode, float(m_waveform->GetFilterMode()), false);
    SetDialogValue(kQuantizeX, float(m_waveform->GetQuantizeX()), false);
    SetDialogValue(kQuantizeY, float(m_waveform->GetQuantizeY()), false);
    SetDialogValue(kSize, float(m_waveform->GetEditorSize()), false);
    m_updatingControls = false;
    // The spectrum has to be current before the views are refreshed, as GetMagnitude and GetPhase
    // read the stored result and do not transform on demand.
    RecomputeSpectrum();
    RefreshButtons();
    RefreshViews(true, true, true);
}

// Stores the present state as the after-side of an open frame or filter command. It may run many
// times in a gesture; the last capture counts. Parameter commands are not handled here, as
// valueChanged feeds them, and with no open command both casts give null and nothing happens.
void CWaveformEditorDialogEditor::CaptureOpenCommand()
{
    if (auto* data = dynamic_cast<CWaveformDataUpdateCommand*>(m_openCommand))
        data->CaptureAfter();
    else if (auto* filter = dynamic_cast<CWaveformFilterUpdateCommand*>(m_openCommand))
        filter->CaptureAfter();
}

// Opens the undo command that fits the control before the first change arrives, so that the
// command can hold the state to return to. What is edited decides its kind: the frame's data, the
// filter as a whole, or a single dialog parameter.
void CWaveformEditorDialogEditor::controlBeginEdit(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    if (!control || IsButton(control) || !m_waveform)
        return;
    const int index = ParameterIndexOf(control);
    // A gesture that was never ended is recorded before the next one opens.
    if (m_openCommand)
        RecordCommand(m_openCommand);
    m_openCommand = nullptr;
    switch (index)
    {
    case kShapeType:
    case kWaveView:
    case kLineMode:
    case kSpectrumView:
        m_openCommand = new CWaveformDataUpdateCommand(this, index);
        // Kind 1 marks frame data, kind 2 the filter and kind 3 a single parameter. AfterFrameEdit
        // and AfterFilterEdit compare it, so a capture runs only for an edit of the kind that is
        // open.
        m_openKind = 1;
        break;
    case kFilterView:
    case kFilterBypass:
    case kFilterAmount:
    case kFilterShift:
    case kFilterGain:
    case kBalance:
    case kFilterMode:
        m_openCommand = new CWaveformFilterUpdateCommand(this, index);
        m_openKind = 2;
        break;
    default:
        if (CParameter* p = control->GetParameter())
        {
            m_openCommand = new CParameterUpdateCommand(p);
            m_openKind = 3;
        }
        break;
    }
    // Set last, after a leftover gesture has been recorded, and cleared in controlEndEdit so that
    // the view takes part in refreshes again.
    m_editedControl = control;
}

void CWaveformEditorDialogEditor::controlEndEdit(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    if (!control || IsButton(control))
        return;
    if (m_openCommand)
    {
        CaptureOpenCommand();
        CBaseCommand* command = m_openCommand;
        // Cleared before the hand-over, so that the command has a single owner from here on.
        m_openCommand = nullptr;
        RecordCommand(command);
    }
    m_editedControl = nullptr;
}

// Takes over ownership of the command: the history gets it, or it is deleted when there is no
// history. The caller must not use it afterwards.
void CWaveformEditorDialogEditor::RecordCommand(CBaseCommand* command)
{
    if (!command)
        return;
    if (command == m_openCommand)
        m_openCommand = nullptr;
    if (m_history)
        m_history->DoCommand(command, false);
    else
        delete command;
    RefreshButtons();
}

// Returns false when there is nothing to undo. The buttons are refreshed only after a successful
// step, since only that changes what can be undone or redone.
bool CWaveformEditorDialogEditor::Undo()
{
    if (!m_history || !m_history->Undo())
        return false;
    RefreshButtons();
    return true;
}

bool CWaveformEditorDialogEditor::Redo()
{
    if (!m_history || !m_history->Redo())
        return false;
    RefreshButtons();
    return true;
}

// Carries a control's value into the waveform. Frame changes finish inside their case and return;
// the other known settings break out to the common end, where the dialog value is stored and
// filter changes are rebuilt. Changes made by the editor itself, and parameters of other nodes,
// are ignored.
void CWaveformEditorDialogEditor::valueChanged(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    if (!parameter || parameter->GetOwner() != m_node || m_updatingControls)
        return;
    const int index = parameter->GetIndex();
    const float g = control->getValue();
    if (!m_waveform)
    {
        CBaseEditor::valueChanged(toolkitControl);
        return;
    }
    bool filter = false;
    switch (index)
    {
    case kShapeType:
    {
        CWaveform* frame = GetCurrentFrame();
        const int type = TruncToInt(g) > 0 ? kShapeLine : 0;
        if (frame && frame->GetShapeType() != type)
        {
            // The parameter notifies only when no gesture is open. During a gesture the open
            // command is what records the change.
            SetDialogValue(kShapeType, float(type), m_openCommand == nullptr);
            frame->SetShapeType(type, true);
            // Rendered and rebuilt before AfterFrameEdit, so the spectrum and the captured state
            // come from the finished samples. The argument is false because the line needs no
            // second render.
            frame->Render();
            Rebuild();
            AfterFrameEdit(false);
            SetDialogValue(kLineMode, type == kShapeLine && frame->GetLine() ? float(frame->GetLine()->GetMode()) : 0.0f,
                           false);
        }
        return;
    }
    case kLineMode: SetLineMode(TruncToInt(g)); return;
    case kTie: m_waveform->SetTiedSegments(g > 0.0f); break;
    case kSize: m_waveform->SetEditorSize(uint16_t(std::clamp(TruncToInt(g), 0, 65535))); break;
    case kQuantizeX:
        m_waveform->SetQuantizeX(uint16_t(std::clamp(TruncToInt(g), 0, 2047)));
        RefreshViews(true, false, false);
        break;
    case kQuantizeY:
        m_waveform->SetQuantizeY(uint16_t(std::clamp(TruncToInt(g), 0, 2047)));
        RefreshViews(true, false, false);
        break;
    case kFilterBypass: m_waveform->SetFilterBypass(g > 0.0f); filter = true; break;
    case kFilterAmount: m_waveform->SetFilterAmount(std::clamp(g, 0.0f, 1.0f)); filter = true; break;
    case kFilterShift: m_waveform->SetFilterShift(std::clamp(g, 0.0f, 1.0f)); filter = true; break;
    case kFilterGain: m_waveform->SetFilterGain(std::clamp(g, 0.0f, 1.0f)); filter = true; break;
    case kBalance: m_waveform->SetHarmonicBalance(std::clamp(g, 0.0f, 1.0f)); filter = true; break;
    case kFilterMode:
    {
        const int mode = TruncToInt(g) > 0 ? 1 : 0;
        if (mode != m_waveform->GetFilterMode())
            m_waveform->SetFilterMode(mode);
        filter = true;
        break;
    }
    default:
        // The base class applies the value first; only then does the parameter hold the new scaled
        // value that the open command records.
        CBaseEditor::valueChanged(toolkitControl);
        if (auto* command = dynamic_cast<CParameterUpdateCommand*>(m_openCommand))
            command->RecordValueChange(parameter, parameter->GetScaledValue());
        return;
    }
    SetDialogValue(index, g, false);
    if (filter)
    {
        Rebuild();
        AfterFilterEdit();
    }
}

// ---- Rebuilding and refreshing ---------------------------------------------------------------

void CWaveformEditorDialogEditor::Rebuild()
{
    // Turns the edited frame and filter into the band tables the oscillator plays. The preset
    // version comes from the master chunk at the top of the owner's tree; with no owner, or
    // another kind of root, the current version is used.
    if (!m_waveform)
        return;
    int version = kCurrentPresetVersion;
    if (auto* root = m_owner ? dynamic_cast<CMasterChunkInstance*>(m_owner->GetTopmost()) : nullptr)
        version = root->GetPresetVersion();
    // Built aside and published: the oscillator keeps reading the old set until the swap.
    m_waveform->BuildBandTables(version);
}

// Transforms the frame's samples into m_spectrum, overwriting edits there that were not turned
// into samples first. Without samples the spectrum becomes all zero; after Close, with no
// transform object, nothing happens.
void CWaveformEditorDialogEditor::RecomputeSpectrum()
{
    const float* samples = GetSamples();
    if (!m_fft || m_spectrum.size() < 4096)
        return;
    if (!samples)
    {
        std::fill(m_spectrum.begin(), m_spectrum.end(), 0.0f);
        return;
    }
    m_fft->Forward(samples, m_spectrum.data());
}

float CWaveformEditorDialogEditor::GetMagnitude(int bin) const
{
    if (bin < 0 || bin >= kBins || m_spectrum.size() < 4096)
        return 0.0f;
    // Each bin is a real and an imaginary float side by side: bin 3 lies at positions 6 and 7. A
    // pair of 3 and 4 gives the linear magnitude 5, whereas SetSpectrumMagnitudes takes decibels.
    return std::hypot(m_spectrum[size_t(2 * bin)], m_spectrum[size_t(2 * bin + 1)]);
}

float CWaveformEditorDialogEditor::GetPhase(int bin) const
{
    if (bin < 0 || bin >= kBins || m_spectrum.size() < 4096)
        return 0.0f;
    // The phase is in radians, from -pi to pi, with the imaginary part as the first argument.
    return std::atan2(m_spectrum[size_t(2 * bin + 1)], m_spectrum[size_t(2 * bin)]);
}

// Common end of the frame edits. Pass true when the line's points changed: the samples are then
// rendered again first, since the spectrum and the captured command read the samples.
void CWaveformEditorDialogEditor::AfterFrameEdit(bool lineChanged)
{
    CWaveform* frame = GetCurrentFrame();
    if (lineChanged && frame && frame->GetShapeType() == kShapeLine)
        frame->Render();
    RecomputeSpectrum();
    if (m_openKind == 1)
        CaptureOpenCommand();
    RefreshViews(true, true, false);
}

// Filter counterpart of AfterFrameEdit. The frame's samples are unaffected by a filter edit, so no
// spectrum is computed, and the callers rebuild beforehand.
void CWaveformEditorDialogEditor::AfterFilterEdit()
{
    if (m_openKind == 2)
        CaptureOpenCommand();
    RefreshViews(false, false, true);
}

// ---- Frame edits -----------------------------------------------------------------------------

void CWaveformEditorDialogEditor::WriteSamples(const float* values, int start, int count)
{
    // Writes a stretch of drawn samples, cut to the cycle. With start -2 and count 5, values 2 to
    // 4 land on samples 0 to 2.
    float* samples = GetSamples();
    int skip = 0, first = 0, n = 0;
    if (!samples || !values || !ClipRange(start, count, kCycle, skip, first, n))
        return;
    TakeSamplesAsSampled();
    // Fetched again because the frame may just have been rendered and changed its shape type.
    samples = GetSamples();
    std::copy(values + skip, values + skip + n, samples + first);
    AfterFrameEdit(false);
}

void CWaveformEditorDialogEditor::TakeSamplesAsSampled()
{
    // A line frame renders its samples from the line at every build: samples written into it
    // make it a sampled frame, or they would be drawn over (the open command keeps the line).
    CWaveform* frame = GetCurrentFrame();
    if (!frame || frame->GetShapeType() != kShapeLine)
        return;
    // Rendering first puts the line's present shape into the samples. A drawn stretch then changes
    // only its own part, and the rest of the cycle still looks like the line did.
    frame->Render();
    frame->SetShapeType(0, false);
    SetDialogValue(kShapeType, 0.0f, m_openCommand == nullptr);
    SetDialogValue(kLineMode, 0.0f, false);
}

// Makes the samples follow an edited spectrum. The spectrum setters call it once after changing
// all their bins, so a drag over many bins costs one inverse transform.
void CWaveformEditorDialogEditor::SpectrumToSamples()
{
    if (!GetSamples() || !m_fft)
        return;
    TakeSamplesAsSampled();
    float* samples = GetSamples();
    // The inverse works on a copy, so m_spectrum stays intact whatever the transform does with its
    // input. AfterFrameEdit then recomputes m_spectrum from the samples, so the bins shown belong
    // to what was really written.
    std::copy(m_spectrum.begin(), m_spectrum.end(), m_scratch.begin());
    m_fft->Inverse(m_scratch.data(), samples, true, false);
    Rebuild();
    AfterFrameEdit(false);
}

void CWaveformEditorDialogEditor::SetSpectrumMagnitudes(const float* decibels, int start, int count)
{
    int skip = 0, first = 0, n = 0;
    if (!decibels || !GetSamples() || !ClipRange(start, count, kBins, skip, first, n))
        return;
    for (int i = 0; i < n; ++i)
    {
        float* bin = &m_spectrum[size_t(2 * (first + i))];
        // Decibels to linear: 0 gives 1, -20 gives 0.1.
        const float target = std::pow(10.0f, decibels[skip + i] / 20.0f);
        const float magnitude = std::hypot(bin[0], bin[1]);
        // Scaling both parts alike keeps the phase: a bin of 3 and 4 with target 0.1 is multiplied
        // by 0.02 and becomes 0.06 and 0.08. A bin this close to zero has no usable phase and
        // would need a huge factor, so it is set on the real axis with phase 0.
        if (magnitude > 1e-5f)
        {
            bin[0] *= target / magnitude;
            bin[1] *= target / magnitude;
        }
        else
        {
            bin[0] = target;
            bin[1] = 0.0f;
        }
    }
    SpectrumToSamples();
}

// Turns the bins to new phases given in radians and keeps their magnitudes. A bin of magnitude
// zero stays zero, so a phase set on it is not kept.
void CWaveformEditorDialogEditor::SetSpectrumPhases(const float* phases, int start, int count)
{
    int skip = 0, first = 0, n = 0;
    if (!phases || !GetSamples() || !ClipRange(start, count, kBins, skip, first, n))
        return;
    for (int i = 0; i < n; ++i)
    {
        float* bin = &m_spectrum[size_t(2 * (first + i))];
        const float magnitude = std::hypot(bin[0], bin[1]);
        // The float nearest to pi lies slightly above pi, where the sine is negative and GetPhase
        // would read -pi. The factor, just under one, brings it slightly below, so the sign of the
        // phase is kept at that edge.
        const float p = phases[skip + i] * 0.99999994f;
        bin[0] = magnitude * std::cos(p);
        bin[1] = magnitude * std::sin(p);
    }
    SpectrumToSamples();
}

// Changes how the line's segments are curved and fills in control values the new mode needs, so
// that the line gets a sensible start shape. A mode outside 0 to 4 is clamped, and asking for the
// present mode does nothing.
void CWaveformEditorDialogEditor::SetLineMode(int mode)
{
    CWaveform* frame = GetCurrentFrame();
    CLine* line = frame ? frame->GetLine() : nullptr;
    mode = std::clamp(mode, 0, 4);
    if (!line || line->GetMode() == mode)
        return;
    // Read before anything changes, as the conversion below depends on the mode the points come
    // from.
    const int current = line->GetMode();
    std::vector<SLinePoint> points = line->GetPoints();
    for (SLinePoint& p : points)
    {
        // Coming from a mode without handles, the control value starts halfway: a segment from 0
        // to 3000 gets 1500. Going from mode 3 to 4, the second handle starts where the first one
        // is.
        if (mode == 3 && current < 3)
            p.control1 = (p.startValue + p.endValue) / 2;
        else if (mode == 4 && current == 3)
            p.control2 = p.control1;
        else if (mode == 4 && current < 3)
            p.control1 = p.startValue + (p.endValue - p.startValue) * 2 / 3;
    }
    line->SetPoints(points);
    SetDialogValue(kLineMode, float(mode), m_openCommand == nullptr);
    // The mode changes only after the converted points are in place; the render that follows needs
    // both.
    frame->SetLineMode(mode);
    frame->Render();
    RecomputeSpectrum();
    Rebuild();
    AfterFrameEdit(false);
}

// Returns what SplitAt gives for the new point, or -1 when the frame is not a line. The position
// stops four samples before the end of the cycle, so 2047 in a cycle of 2048 becomes 2044.
int CWaveformEditorDialogEditor::InsertLinePoint(int x, int value)
{
    CLine* line = GetLine();
    if (!line)
        return -1;
    const int at = line->SplitAt(std::clamp(x, 0, kCycle - 4), std::clamp(value, -kLineMax, kLineMax));
    AfterFrameEdit(true);
    return at;
}

void CWaveformEditorDialogEditor::DeleteLinePoint(int point)
{
    CLine* line = GetLine();
    // The first point and a line of one segment stay.
    if (!line || point <= 0 || point >= line->GetPointCount() || line->GetPointCount() < 2)
        return;
    line->RemovePoint(point);
    AfterFrameEdit(true);
}

// The position may equal kCycle, one past the last sample, whereas an inserted point has to stay
// in front of it. The line itself works out what tie does to the neighbour.
void CWaveformEditorDialogEditor::MoveLinePointStart(int segment, int x, int value, bool tie)
{
    if (CLine* line = GetLine())
    {
        line->MovePointStart(segment, std::clamp(x, 0, kCycle), value, tie);
        AfterFrameEdit(true);
    }
}

void CWaveformEditorDialogEditor::MoveLinePointEnd(int segment, int x, int value, bool tie)
{
    if (CLine* line = GetLine())
    {
        line->MovePointEnd(segment, std::clamp(x, 0, kCycle), value, tie);
        AfterFrameEdit(true);
    }
}

// Sets the bend of one segment, held to 0 to 8191. An index outside the line is ignored, and then
// no render or refresh takes place; the two handle setters below act alike.
void CWaveformEditorDialogEditor::SetLineCurve(int segment, int value)
{
    if (CLine* line = GetLine(); line && segment >= 0 && segment < line->GetPointCount())
    {
        line->SetShape(segment, std::clamp(value, 0, 8191));
        AfterFrameEdit(true);
    }
}

void CWaveformEditorDialogEditor::SetLineHandle1(int segment, int value)
{
    if (CLine* line = GetLine(); line && segment >= 0 && segment < line->GetPointCount())
    {
        // The bounds come from the line itself, so a handle cannot leave the value range the line
        // was made with.
        line->SetControl1(segment, std::clamp(value, line->GetMinimum(), line->GetMaximum()));
        AfterFrameEdit(true);
    }
}

void CWaveformEditorDialogEditor::SetLineHandle2(int segment, int value)
{
    if (CLine* line = GetLine(); line && segment >= 0 && segment < line->GetPointCount())
    {
        line->SetControl2(segment, std::clamp(value, line->GetMinimum(), line->GetMaximum()));
        AfterFrameEdit(true);
    }
}

// ---- Filter edits ----------------------------------------------------------------------------

int CWaveformEditorDialogEditor::InsertFilterPoint(int x, int value)
{
    // Works only in filter mode 1. Like the other filter edits it rebuilds the band tables before
    // AfterFilterEdit captures and redraws.
    CLine* line = GetFilterLine();
    if (!line)
        return -1;
    // The inner maximum keeps the upper bound from falling below zero for a line shorter than
    // four, as std::clamp needs its bounds in order.
    const int at = line->SplitAt(std::clamp(x, 0, std::max(0, line->GetLength() - 4)),
                                 std::clamp(value, line->GetMinimum(), line->GetMaximum()));
    Rebuild();
    AfterFilterEdit();
    return at;
}

void CWaveformEditorDialogEditor::DeleteFilterPoint(int point)
{
    CLine* line = GetFilterLine();
    // Point 0 begins the filter line and cannot be removed, nor can the last remaining segment.
    if (!line || point <= 0 || point >= line->GetPointCount() || line->GetPointCount() < 2)
        return;
    line->RemovePoint(point);
    Rebuild();
    AfterFilterEdit();
}

// Only the lower end of the position is limited here; the line receives the rest of the request as
// it is.
void CWaveformEditorDialogEditor::MoveFilterPointStart(int segment, int x, int value, bool tie)
{
    if (CLine* line = GetFilterLine())
    {
        line->MovePointStart(segment, std::max(0, x), value, tie);
        Rebuild();
        AfterFilterEdit();
    }
}

void CWaveformEditorDialogEditor::MoveFilterPointEnd(int segment, int x, int value, bool tie)
{
    if (CLine* line = GetFilterLine())
    {
        line->MovePointEnd(segment, std::max(0, x), value, tie);
        Rebuild();
        AfterFilterEdit();
    }
}

void CWaveformEditorDialogEditor::SetFilterCurve(int segment, int value)
{
    if (CLine* line = GetFilterLine(); line && segment >= 0 && segment < line->GetPointCount())
    {
        line->SetShape(segment, std::clamp(value, 0, 8191));
        Rebuild();
        AfterFilterEdit();
    }
}

void CWaveformEditorDialogEditor::SetFilterHandle1(int segment, int value)
{
    if (CLine* line = GetFilterLine(); line && segment >= 0 && segment < line->GetPointCount())
    {
        line->SetControl1(segment, std::clamp(value, line->GetMinimum(), line->GetMaximum()));
        Rebuild();
        AfterFilterEdit();
    }
}

void CWaveformEditorDialogEditor::SetFilterHandle2(int segment, int value)
{
    if (CLine* line = GetFilterLine(); line && segment >= 0 && segment < line->GetPointCount())
    {
        line->SetControl2(segment, std::clamp(value, line->GetMinimum(), line->GetMaximum()));
        Rebuild();
        AfterFilterEdit();
    }
}

void CWaveformEditorDialogEditor::SetFilterCurveValues(const float* values, int start, int count)
{
    // Mode 0 only, the reverse of GetFilterLine: in line mode the pointer is null and the call
    // does nothing. The range is cut to kCurvePoints by the rule in ClipRange.
    float* curve = m_waveform && m_waveform->GetFilterMode() == 0 ? m_waveform->GetFilterCurve() : nullptr;
    int skip = 0, first = 0, n = 0;
    if (!curve || !values || !ClipRange(start, count, kCurvePoints, skip, first, n))
        return;
    std::copy(values + skip, values + skip + n, curve + first);
    Rebuild();
    AfterFilterEdit();
}

// ---- Restores (the commands' undo and redo) --------------------------------------------------

void CWaveformEditorDialogEditor::RestoreFrame(const float* samples, const std::vector<SLinePoint>& points,
                                               int shapeType, int lineMode)
{
    // Puts back a frame state kept by a command. It opens and captures no command, since it runs
    // as a step of the history itself. Null samples leave the frame unchanged.
    CWaveform* frame = GetCurrentFrame();
    if (!frame || !samples)
        return;
    // Shape, points and mode come before the rebuild: a line frame renders from its line at every
    // build, so old points would otherwise be drawn over the restored samples.
    frame->SetShapeType(shapeType == kShapeLine ? kShapeLine : 0, false);
    if (CLine* line = frame->GetLine())
    {
        line->SetPoints(points);
        frame->SetLineMode(std::clamp(lineMode, 0, 4));
    }
    if (float* out = frame->GetCycle(0))
        std::copy(samples, samples + kCycle, out);
    Rebuild();
    // Taken after the rebuild, so the spectrum belongs to the samples as the build left them.
    RecomputeSpectrum();
    m_updatingControls = true;
    SetDialogValue(kLineMode, frame->GetShapeType() == kShapeLine ? float(std::clamp(lineMode, 0, 4)) : 0.0f, false);
    SetDialogValue(kShapeType, frame->GetShapeType() == kShapeLine ? 1.0f : 0.0f, false);
    m_updatingControls = false;
    RefreshViews(true, true, false);
}

void CWaveformEditorDialogEditor::RestoreFilterLine(const std::vector<SLinePoint>& points, int lineMode, float amount,
                                                    float shift, float gain, float balance, bool bypass)
{
    // Returns the filter to line mode with its points and settings. The mode is switched first, so
    // the waveform is in line mode by the time its line is filled in.
    if (!m_waveform)
        return;
    m_waveform->SetFilterMode(1);
    m_waveform->SetFilterAmount(amount);
    m_waveform->SetFilterShift(shift);
    m_waveform->SetFilterGain(gain);
    m_waveform->SetHarmonicBalance(balance);
    m_waveform->SetFilterBypass(bypass);
    if (CLine* line = m_waveform->GetFilterLine())
    {
        line->SetMode(std::clamp(lineMode, 0, 4));
        // An empty list keeps the points the line has, so that it is not left without a segment.
        if (!points.empty())
            line->SetPoints(points);
    }
    Rebuild();
    // The dialog is updated under the guard flag, so the restored values do not come back through
    // valueChanged as new edits.
    m_updatingControls = true;
    SetDialogValue(kFilterMode, 1.0f, false);
    SetDialogValue(kFilterAmount, amount, false);
    SetDialogValue(kFilterShift, shift, false);
    SetDialogValue(kFilterGain, gain, false);
    SetDialogValue(kBalance, balance, false);
    SetDialogValue(kFilterBypass, bypass ? 1.0f : 0.0f, false);
    m_updatingControls = false;
    RefreshViews(true, false, true);
}

void CWaveformEditorDialogEditor::RestoreFilterCurve(const float* curve, float amount, float shift, float gain,
                                                     float balance, bool bypass)
{
    // The mode 0 twin of RestoreFilterLine: it copies kCurvePoints values into the filter array.
    // With a null curve the settings are restored and the array stays as it is.
    if (!m_waveform)
        return;
    m_waveform->SetFilterMode(0);
    m_waveform->SetFilterAmount(amount);
    m_waveform->SetFilterShift(shift);
    m_waveform->SetFilterGain(gain);
    m_waveform->SetHarmonicBalance(balance);
    m_waveform->SetFilterBypass(bypass);
    if (curve && m_waveform->GetFilterCurve())
        std::copy(curve, curve + kCurvePoints, m_waveform->GetFilterCurve());
    Rebuild();
    m_updatingControls = true;
    SetDialogValue(kFilterMode, 0.0f, false);
    SetDialogValue(kFilterAmount, amount, false);
    SetDialogValue(kFilterShift, shift, false);
    SetDialogValue(kFilterGain, gain, false);
    SetDialogValue(kBalance, balance, false);
    SetDialogValue(kFilterBypass, bypass ? 1.0f : 0.0f, false);
    m_updatingControls = false;
    RefreshViews(true, false, true);
}

// ---- Library ---------------------------------------------------------------------------------

bool CWaveformEditorDialogEditor::LoadLibraryWaveform(int index)
{
    // Replaces the content of the edited waveform with a library waveform. The object stays the
    // same, so the parameter need not be pointed anew. Returns false, with nothing changed, for an
    // index outside the library.
    CWaveTableManager* library = Library();
    if (!m_waveform || !library || index < 0 || index >= library->GetSingleCycleWaveformCount())
        return false;
    CSingleCycleWaveform* source = library->GetSingleCycleWaveform(index);
    if (!source)
        return false;
    // Held while it is the copy's source: the first reference loads it.
    HoldSource(source);
    MaterializeFrame(source);
    m_libraryIndex = index;
    // The new content has not been saved, so Close goes back to comparing the copy with its
    // source.
    m_saved = false;
    // The content is swapped under both locks, and the frame is rendered before they are released.
    // The rebuild follows outside them.
    UnderTreeLock([&] {
        m_waveform->CopyFrom(source);
        m_waveform->EnsureFrame();
        MaterializeFrame(m_waveform);
    });
    Rebuild();
    // The open command and the history describe the previous waveform; undoing them would write
    // its data over the one just loaded. Loading therefore cannot be undone.
    delete m_openCommand;
    m_openCommand = nullptr;
    if (m_history)
        m_history->Clear();
    SetDialogValue(kUndo, 0.0f, false);
    SetDialogValue(kRedo, 0.0f, false);
    RefreshControls();
    return true;
}

bool CWaveformEditorDialogEditor::StepWaveform(int step)
{
    if (m_offered.empty() || step == 0)
        return false;
    const auto it = std::find(m_offered.begin(), m_offered.end(), m_libraryIndex);
    // A waveform not in the list counts as position 0, so next goes to the second entry and
    // previous to the last.
    const int current = it == m_offered.end() || m_libraryIndex < 0 ? 0 : int(it - m_offered.begin());
    // Only the sign of step matters. With the offered list 1, 2, 0 and library index 0 current,
    // the position is 2; next gives 3, wraps to 0 and loads index 1.
    int next = current + (step > 0 ? 1 : -1);
    if (next < 0)
        next = int(m_offered.size()) - 1;
    else if (next >= int(m_offered.size()))
        next = 0;
    return LoadLibraryWaveform(m_offered[size_t(next)]);
}

bool CWaveformEditorDialogEditor::LoadRandomWaveform()
{
    if (m_offered.empty())
        return false;
    VelmoraSeedRandom(uint32_t(std::time(nullptr)));
    // The remainder keeps the position below the list's size, which the check above has shown not
    // to be zero.
    return LoadLibraryWaveform(m_offered[size_t(VelmoraRand()) % m_offered.size()]);
}

// Fills the frame with a random shape as one undoable step. The shape is built in a temporary
// waveform from the dialog's line mode, tie and quantize settings, and then copied over.
void CWaveformEditorDialogEditor::CreateRandom()
{
    CWaveform* frame = GetCurrentFrame();
    if (!frame || !m_waveform)
        return;
    const int lineMode = std::clamp(TruncToInt(DialogValue(kLineMode)), 0, 4);
    const bool tie = DialogValue(kTie) > 0.0f;
    delete m_openCommand;
    // Created before the frame is touched, so the command can keep the old state; CaptureAfter
    // further down adds the new one.
    auto* command = new CWaveformDataUpdateCommand(this, kWaveView);
    m_openCommand = command;
    m_openKind = 1;
    CWaveform random(2, 16, 64, 8128, tie, lineMode, m_waveform->GetQuantizeX(), m_waveform->GetQuantizeY(), nullptr);
    random.Render();
    // A line frame takes over the points and stays editable as a line. Otherwise the rendered
    // samples are copied and the frame keeps its shape type.
    if (frame->GetShapeType() == kShapeLine && frame->GetLine() && random.GetLine())
    {
        frame->GetLine()->SetPoints(random.GetLine()->GetPoints());
        frame->SetLineMode(lineMode);
        frame->Render();
    }
    else if (const float* samples = random.GetCycle(0); samples && frame->GetCycle(0))
        std::copy(samples, samples + kCycle, frame->GetCycle(0));
    command->CaptureAfter();
    Rebuild();
    m_openCommand = nullptr;
    RecordCommand(command);
    RefreshControls();
    // RefreshControls shows line mode 0 for a sampled frame. The chosen mode is put back here, so
    // that the next random shape uses it again.
    SetDialogValue(kLineMode, float(lineMode), false);
}

void CWaveformEditorDialogEditor::OnLoadMenu(int id)
{
    if (id == kMenuCreateRandom)
        CreateRandom();
    else if (id == kMenuLoadRandom)
        LoadRandomWaveform();
    else if (id >= kMenuFirstWaveform && id - kMenuFirstWaveform < int(m_offered.size()))
        LoadLibraryWaveform(m_offered[size_t(id - kMenuFirstWaveform)]);
}

void CWaveformEditorDialogEditor::ShowLoadMenu(CBaseControl* control)
{
    if (!control)
        return;
    // The menu callback captures nothing, so it gets the editor and the library through this
    // struct. It lives on the stack, which works because the chosen id is the return value of the
    // menu call.
    struct SFill
    {
        CWaveformEditorDialogEditor* editor;
        CWaveTableManager* library;
    } fill {this, Library()};
    const int id = RunViewContextMenu(
        control, CPoint(control->getViewSize().left, control->getViewSize().bottom),
        [](CPopupMenu* menu, void* context) {
            auto* f = static_cast<SFill*>(context);
            menu->AddEntry("Create Random", kMenuCreateRandom);
            menu->AddEntry("Load Random", kMenuLoadRandom);
            menu->AddSeparator();
            for (size_t i = 0; i < f->editor->m_offered.size() && f->library; ++i)
            {
                // A missing waveform is skipped without renumbering the rest, as the id is built
                // from i and not from a count of entries added.
                CSingleCycleWaveform* w = f->library->GetSingleCycleWaveform(f->editor->m_offered[i]);
                if (!w)
                    continue;
                // The folder text's parts, back-slash separated, are nested submenus.
                CDropdown* at = menu;
                std::string folder = w->GetFolder();
                size_t begin = 0;
                while (at && begin < folder.size())
                {
                    // For the folder "Basic\Analog" the first pass takes characters 0 to 4 and
                    // goes on at 6; the second finds no separator, so end becomes the size, 12,
                    // and the loop stops at 13. The entry then lands in Analog inside Basic. An
                    // empty folder text puts it in the top menu.
                    const size_t end = std::min(folder.find('\\', begin), folder.size());
                    const std::string part = folder.substr(begin, end - begin);
                    if (!part.empty())
                    {
                        // An existing submenu is reused, so waveforms of the same folder share
                        // one. Empty parts, as from doubled separators, add no level.
                        CDropdown* sub = at->FindSubMenu(part.c_str());
                        at = sub ? sub : at->AddSubMenu(part.c_str(), 0);
                    }
                    begin = end + 1;
                }
                if (at)
                    at->AddEntry(w->GetName(), kMenuFirstWaveform + int(i));
            }
        },
        &fill);
    if (id > 0)
        OnLoadMenu(id);
}

void CWaveformEditorDialogEditor::ShowSaveMenu(CBaseControl* control)
{
    if (!control || !m_waveform)
        return;
    const int id = RunViewContextMenu(
        control, CPoint(control->getViewSize().left, control->getViewSize().bottom),
        [](CPopupMenu* menu, void*) { menu->AddEntry("Save waveform", 1); }, nullptr);
    if (id != 1)
        return;
    char folder[kMaxPath] = {};
    if (const ISynthServices* services = GetSynthServices())
        services->GetFolderPath(folder, kMaxPath, kFolderUserFiles);
    std::string start = folder;
    if (!start.empty() && start.back() != '/')
        start += '/';
    start += "Waveforms";
    std::error_code error;
    // The form with an error code does not throw. If the folder cannot be made, the file dialog
    // still opens.
    std::filesystem::create_directories(start, error);
    char proposed[96] = {};
    std::snprintf(proposed, sizeof(proposed), "%s.vlwf", m_waveform->GetName());
    // The answer comes from a later idle pass: it saves through the node's editor then, and only the
    // waveform it still shows.
    ChooseFileToSave(FileDialogOwner(control->getFrame()), control->getFrame(), "Save waveform", start.c_str(), "vlwf",
                     "Velmora waveform", proposed,
                     [node = THeldPointer<CChunkInstance>(GetChunkInstance()),
                      shown = m_waveform](const std::string& path) {
                         auto* editor = dynamic_cast<CWaveformEditorDialogEditor*>(EditorOf(node));
                         if (!path.empty() && editor && editor->m_waveform == shown)
                             editor->SaveWaveform(path.c_str());
                     });
}

// Writes the edited waveform to a file and makes sure the library has an entry for that path. Only
// on success are m_libraryIndex and m_saved set, which lets Close point the parameter at the
// entry.
bool CWaveformEditorDialogEditor::SaveWaveform(const char* path)
{
    CWaveTableManager* library = Library();
    if (!m_waveform || !library || !path || !path[0])
        return false;
    // Written whole beside the file and moved over it: a failed save leaves the old file.
    CMyWholeFileStream stream(path);
    // The order of the tests matters: Commit comes last, so the old file is replaced only after
    // the write succeeded and produced more than 12 bytes.
    const bool written = stream.IsOpen() && m_waveform->WriteToStream(&stream) && stream.GetPosition() > 12 &&
                         stream.Commit();
    if (!written)
    {
        // The library only takes what is on disk.
        char text[kMaxPath + 64];
        std::snprintf(text, sizeof(text), "The waveform could not be saved to\n%s", path);
        LogLine("Plugin editor waveform save failed", LOG_NORMAL);
        if (CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr)
            root->ShowMessage(text, 0, 1);
        else
            ShowMessageBox(nullptr, GetProductCaption(), text, 0, 1);
        return false;
    }
    // A path the library already knows keeps its entry and index; a negative result means a new
    // entry has to be made.
    int index = library->FindSingleCycleWaveformIndexByPath(path, false);
    if (index < 0)
    {
        std::filesystem::path p(path);
        const std::string name = p.stem().string();
        const std::string directory = p.parent_path().string();
        char display[256] = {};
        CSearchPathList* paths = library->GetWaveformSearchPaths();
        // A folder outside the search paths is added to them, and the entry is then listed under
        // "User".
        if (!paths || !paths->GetDisplayFolder(directory.c_str(), display, sizeof(display)))
        {
            if (paths)
                paths->AddSearchPath(directory.c_str(), "User", true, true, false);
            StrCopy(display, "User", 255);
        }
        auto* copy = new CSingleCycleWaveform(library, m_waveform);
        copy->EnsureFrame();
        // The count before adding is the index the new entry will have at the end of the list, so
        // it has to be read ahead of AddSingleCycleWaveform.
        index = library->GetSingleCycleWaveformCount();
        copy->SetIdentity(path, name.c_str(), display, index);
        // The library entry stands for itself and must not lead back to the waveform it was copied
        // from.
        copy->SetSource(nullptr);
        library->AddSingleCycleWaveform(copy);
        BuildOfferedList();
    }
    else if (CSingleCycleWaveform* existing = library->GetSingleCycleWaveform(index); existing && !existing->IsLoaded())
        existing->Load();
    m_libraryIndex = index;
    m_saved = true;
    return true;
}

// Starts a file scan of the folder; the import itself happens in OnTasksEnded. The batch name and
// m_importFolder are what that method uses to recognise and finish the job.
void CWaveformEditorDialogEditor::ImportWaveforms(const char* folder)
{
    CWaveTableManager* library = Library();
    CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr;
    CTaskManager* manager = root ? root->GetTaskManager() : nullptr;
    if (!folder || !folder[0] || !library || !manager)
        return;
    // An earlier registration is dropped first, so the editor listens to one manager at a time.
    if (m_listening && m_manager)
        m_manager->RemoveListener(this);
    // Registered before the task dialog is shown, so that the end of the batch is not missed.
    manager->AddListener(this);
    m_manager = manager;
    m_listening = true;
    manager->SetBatchName("ImportWaveforms");
    m_importFolder = folder;
    auto* task = new CRefreshFilesTask(library->GetWaveformSearchPaths(), folder, manager, false);
    root->ShowTaskDialog("Importing waveforms", {task});
    task->Release();
}

void CWaveformEditorDialogEditor::OnTasksEnded()
{
    CTaskManagerListener::OnTasksEnded();
    CTaskManager* manager = m_manager;
    // Cleared at once, so Close will not try to unregister from this manager later. The local copy
    // is still needed to check the batch name, because the ends of other batches are to be
    // ignored.
    m_listening = false;
    m_manager = nullptr;
    if (!manager || !manager->GetBatchName() || std::strcmp(manager->GetBatchName(), "ImportWaveforms") != 0)
        return;
    CWaveTableManager* library = Library();
    // What the batch found below the folder, as the list holds it now.
    std::vector<SFileSearchResult*> found;
    if (CSearchPathList* paths = library ? library->GetWaveformSearchPaths() : nullptr)
        paths->FindResultsByPath(m_importFolder.c_str(), found);
    if (!library || found.empty())
        return;
    const int index = library->AddWaveFilesAsSingleCycleWaveforms(found);
    // The menu positions have to match the grown library before a waveform is loaded or the menu
    // is opened.
    BuildOfferedList();
    if (index > 0)
        LoadLibraryWaveform(index);
}

// Reads a waveform file into the edited waveform as one undoable step. Unlike LoadLibraryWaveform
// it keeps the history and leaves m_libraryIndex alone.
bool CWaveformEditorDialogEditor::ImportWaveformFile(const char* path)
{
    CWaveTableManager* library = Library();
    CWaveform* frame = GetCurrentFrame();
    if (!path || !frame || !library)
        return false;
    CSingleCycleWaveform* read = nullptr;
    {
        CMyFileStream stream(path, kFileModeRead);
        if (!stream.IsOpen())
            return false;
        CWaveformFile file(library);
        file.Read(&stream, true, false);
        read = file.GetWaveform();
    }
    // A file that gave no frame changes nothing.
    const bool usable = read && read->GetFrameCount() > 0 && read->GetFrame(0) && read->GetFrame(0)->GetCycle(0);
    if (!usable)
    {
        if (read)
        {
            read->Release();
            delete read;
        }
        return false;
    }
    // Made only once the file has proved usable and before the copy, so a failed import adds no
    // undo step and the command can hold the old frame.
    auto* command = new CWaveformDataUpdateCommand(this, kWaveView);
    // Remembered because CopyFrom could replace the link. Close needs it to compare the waveform
    // with its library source.
    CResourceObject* source = m_waveform->GetSource();
    UnderTreeLock([&] {
        m_waveform->CopyFrom(read);
        // The edited waveform keeps its own identity and its link to the library.
        m_waveform->SetSource(source);
    });
    read->Release();
    delete read;
    command->CaptureAfter();
    Rebuild();
    RecordCommand(command);
    RefreshControls();
    return true;
}

// Makes a short mono audio file the edited frame, as one undoable step. Files with more channels,
// and lengths outside 1 to 4095 samples, are refused with the waveform unchanged.
bool CWaveformEditorDialogEditor::ImportAudioFile(const char* path)
{
    CWaveTableManager* library = Library();
    CWaveform* frame = GetCurrentFrame();
    CSampleFileReader* reader = library ? library->GetSampleFileReader() : nullptr;
    if (!path || !frame || !reader)
        return false;
    std::vector<float> audio;
    {
        // The reader belongs to the library and keeps its result inside itself. The samples are
        // copied out while its lock is held, so that the rest can run without the lock.
        std::lock_guard<std::mutex> hold(reader->GetLock());
        if (!reader->Read(path, true) || !reader->IsUsable() || reader->format.channels != 1 || !reader->samples)
            return false;
        const int frames = reader->GetSampleCount();
        if (frames < 1 || frames >= 4096)
            return false;
        audio.assign(reader->samples, reader->samples + frames);
    }
    auto* command = new CWaveformDataUpdateCommand(this, kWaveView);
    // The wave resamples other lengths to its 2048 samples and becomes sampled.
    auto* buffer = new CAudioBuffer(int32_t(audio.size()), 1, 44100, false);
    std::copy(audio.begin(), audio.end(), buffer->GetSamples());
    frame->SetFromBuffer(buffer);
    buffer->Release();
    // Captured after the frame took the audio, so redo brings back the resampled cycle and not the
    // file's own samples.
    command->CaptureAfter();
    Rebuild();
    RecordCommand(command);
    RefreshControls();
    return true;
}
