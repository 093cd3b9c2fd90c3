/*
 * Runs an editing session on an oscillator's wavetable, whose processors form a chain with a
 * source at index 0, transforms after it and the Master Filter last. EditWaveformParameter starts
 * the session, working on a private copy when the wavetable belongs to the library, and Close
 * decides whether the oscillator keeps that copy. Control gestures open an undo command in
 * controlBeginEdit and record it in controlEndEdit, while the editing methods between them change
 * processor data, rebuild the frames where needed and refresh the views. Undo and redo come back
 * into the same editing methods through CCommandSide. The selected processor, its keyframe and the
 * current frame are shared by nearly all of this, so code that alters the chain has to keep those
 * indexes pointing at what they named.
 */
#include "gui/editors/WavetableEditorDialog.h"
#include "gui/framework/NodeReference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "dsp/Fft.h"
#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/SearchPath.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/StepPatternView.h"
#include "gui/editors/WavetableViews.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/FileTasks.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/MultiView.h"
#include "gui/framework/WavetableCommands.h"
#include "presettree/ChunkTypes.h"
#include "presettree/DialogStates.h"
#include "presettree/Parameter.h"
#include "samples/SampleData.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformProcessor.h"

using namespace VSTGUI;
using WE = CWavetableEditorChunkInstance;

namespace
{
// Index of the position parameter in the oscillator's node. EditWaveformParameter checks the
// node's parameter count against it, so a node with fewer parameters gives a session without a
// position.
constexpr int32_t kOscillatorPosition = 26;
constexpr int32_t kCycle = CWavetableEditorDialogEditor::kCycle;
// Spectrum strokes stop at this many bins. A spectrum buffer holds real and imaginary parts in
// turn, so bin i starts at float 2 * i.
constexpr int32_t kBins = 1024;

// The two filter types share one parameter layout and are edited through CSpectralFilterProcessor.
// InsertProcessor accepts type 9 but not type 10.
bool IsFilterType(int32_t type)
{
    return type == 9 || type == 10;
}

// max(count - 1, 1): a wavetable of one frame has its only frame at 0.
float FrameSteps(int32_t count)
{
    // Used as a divisor when a frame becomes a position, so it must not reach zero. Five frames
    // give 4 steps, which puts frame 2 at 0.5.
    return float(std::max(count - 1, 1));
}

// Finds the library whose lock guards the wavetable and whose lists the menus show. A null
// wavetable, or one without a manager, falls back to the global library, so callers can use this
// before a wavetable is set.
CWaveTableManager* LibraryOf(CVelmoraWavetable* table)
{
    CWaveTableManager* library = table ? static_cast<CWaveTableManager*>(table->GetManager()) : nullptr;
    return library ? library : GetWaveTableManager();
}

// The pages of each processor type: processor page, spectrum page.
struct SPages
{
    // Page index for the "mvProcessor" multi-view.
    int32_t processor;
    // Page index for the "mvSpectrum" multi-view: 0 for most types, 2 for the file source, 1 for
    // the two filters.
    int32_t spectrum;
};
// Indexed by processor type, 0 to 10. Page numbers do not follow the type numbers: type 3 opens
// page 4, for example, because type 9 uses page 3. A new type needs an entry here and one in
// PageLoads.
constexpr SPages kPages[11] = {{0, 0}, {1, 0}, {2, 2}, {4, 0}, {5, 0}, {6, 0},
                               {7, 0}, {8, 0}, {10, 0}, {3, 1}, {9, 1}};

// The dialog parameters a page loads, with their processor parameter, in the order they load.
struct SLoad
{
    // The dialog's own parameter, one of the WE constants.
    int32_t index;
    // The number the processor knows the same value by.
    int32_t parameter;
};
// Direction is processor to dialog: LoadPage walks the list and copies each processor parameter
// into the dialog parameter beside it. Several dialog parameters serve more than one type, such as
// kXq for types 0 and 1, so what they show depends on the page loaded last.
const std::vector<SLoad>& PageLoads(int32_t type)
{
    static const std::vector<SLoad> loads[11] = {
        {{WE::kXq, 0}, {WE::kYq, 1}, {WE::kBt, 2}, {WE::kWb, 3}, {WE::kPh, 4}},
        {{WE::kWi, 2}, {WE::kXq, 0}, {WE::kYq, 1}, {WE::kTi, 3}},
        {{WE::kWs, 2}, {WE::kFp, 4}, {WE::kPh, 1}, {WE::kBt, 0}},
        {{WE::kDc, 1}, {WE::kDr, 0}, {WE::kAm, 2}, {WE::kSm, 4}, {WE::kTp, 6}, {WE::kVl, 3}},
        {{WE::kAt, 0}, {WE::kAp, 1}, {WE::kRt, 2}, {WE::kRp, 3}, {WE::kXg, 4}, {WE::kYg, 5}, {WE::kLm, 6}},
        {{WE::kSi, 4}, {WE::kSe, 5}, {WE::kSx, 0}, {WE::kXt, 1}, {WE::kSy, 2}, {WE::kYt, 3}},
        {{WE::kMm, 6}, {WE::kMv, 2}, {WE::kMo, 5}, {WE::kMp, 4}, {WE::kMf, 3}, {WE::kMt, 0}, {WE::kMw, 1}},
        {{WE::kNx, 4}, {WE::kNp, 3}, {WE::kNf, 2}, {WE::kNi, 0}, {WE::kNl, 1}},
        {{WE::kBa, 0}, {WE::kBm, 3}, {WE::kBp, 2}, {WE::kBf, 1}},
        {{WE::kEo, 4}, {WE::kFx, 2}, {WE::kFk, 1}, {WE::kFy, 3}, {WE::kFt, 5}},
        {{WE::kEo, 4}, {WE::kFx, 2}, {WE::kFk, 1}, {WE::kFy, 3}, {WE::kFt, 5}},
    };
    static const std::vector<SLoad> none;
    // An unknown type gets the empty list, so LoadPage can loop over the result without a check.
    return type >= 0 && type <= 10 ? loads[type] : none;
}
}  // namespace

// Direction is dialog to processor: gives the processor parameter that a dialog parameter writes
// to, or -1 when it belongs to no processor and ApplyParameterValue has to treat it as a wavetable
// setting or the frame index. The type matters for controls whose number differs between pages:
// kPh is parameter 4 on a type 0 processor and 1 on the others.
int32_t WavetableProcessorParameterFor(int32_t index, int32_t type)
{
    switch (index)
    {
    case WE::kXq: case WE::kDr: case WE::kAt: case WE::kSx: case WE::kMt: case WE::kNi: case WE::kBa: case WE::kFb:
        return 0;
    case WE::kYq: case WE::kFk: case WE::kDc: case WE::kAp: case WE::kXt: case WE::kMw: case WE::kNl: case WE::kBf:
        return 1;
    case WE::kBt: case WE::kWi: case WE::kFx: case WE::kAm: case WE::kRt: case WE::kSy: case WE::kMv: case WE::kNf:
    case WE::kBp: case WE::kWs:
        return 2;
    case WE::kWb: case WE::kFy: case WE::kVl: case WE::kRp: case WE::kYt: case WE::kMf: case WE::kNp: case WE::kBm:
    case WE::kWf:
        return 3;
    case WE::kEo: case WE::kSm: case WE::kXg: case WE::kSi: case WE::kMp: case WE::kNx: case WE::kFp:
        return 4;
    case WE::kYg: case WE::kSe: case WE::kMo: case WE::kFt:
        return 5;
    case WE::kTp: case WE::kLm: case WE::kMm:
        return 6;
    case WE::kTi:
        return type == 1 ? 3 : 0;
    case WE::kPh:
        return type == 0 ? 4 : 1;
    default:
        return -1;
    }
}

// ---- Moving processors as undoable steps ------------------------------------------------------

CWavetableMoveProcessorCommand::CWavetableMoveProcessorCommand(CWavetableEditorDialogEditor* dialog, int32_t index,
                                                               bool up)
    : m_dialog(dialog), m_index(index), m_up(up)
{
    StrCopy(name, up ? "Move Effect Up" : "Move Effect Down", 127);
}

// Reports success even if the dialog refused the move for its range. That does no harm to a later
// Undo, because the reverse of a refused move falls outside the range as well: up from 1 is
// refused, and so is its reverse, down from 0.
bool CWavetableMoveProcessorCommand::Execute()
{
    if (m_up)
        m_dialog->MoveProcessorUp(m_index);
    else
        m_dialog->MoveProcessorDown(m_index);
    executed = true;
    return true;
}

// Relies on the chain having the same length and order as right after Execute, which holds when
// steps are undone in reverse order. Moving up from 3 leaves the processor at 2, so Undo moves it
// down from 2.
bool CWavetableMoveProcessorCommand::Undo()
{
    // The processor now sits one place further: it goes back the other way from there.
    if (m_up)
        m_dialog->MoveProcessorDown(m_index - 1);
    else
        m_dialog->MoveProcessorUp(m_index + 1);
    return true;
}

// Replays a parameter step by the dialog parameter's index. ApplyParameterValue then decides
// whether the value goes to the selected processor or to a setting of the wavetable.
void CWavetableEditorDialogEditor::CCommandSide::SetProcessorParameter(CParameter* parameter, float value,
                                                                        bool notify)
{
    if (parameter)
        m_dialog->ApplyParameterValue(parameter->GetIndex(), value, notify);
}

// Replaces one marker by sending the whole list through SetPeriodMarkers, so that a single change
// gets the same locking, rebuild and window update as a full one. The index counts in the list as
// it stands before the change. A source that is not a file source, or an index out of range,
// changes nothing.
void CWavetableEditorDialogEditor::CCommandSide::SetPeriodMarker(int32_t index, float position)
{
    auto* file = dynamic_cast<CFileSourceProcessor*>(m_dialog->GetSourceProcessor());
    if (!file || index < 0 || index >= file->GetPeriodMarkerCount())
        return;
    std::vector<float> markers(file->GetPeriodMarkers(), file->GetPeriodMarkers() + file->GetPeriodMarkerCount());
    markers[size_t(index)] = position;
    // A marker moved past its neighbour takes a new place in the order, so its index may differ
    // after this call.
    std::sort(markers.begin(), markers.end());
    m_dialog->SetPeriodMarkers(markers);
}

void CWavetableEditorDialogEditor::CCommandSide::SetKeyframeLine(int32_t k, const std::vector<SLinePoint>& points)
{
    // A filter line comes back through the filter's own operation.
    CWaveformProcessor* p = m_dialog->GetCurrentProcessor();
    // Index 0 is the source, so a filter has to sit past it to count here, the same test Filter()
    // makes.
    if (p && IsFilterType(p->GetType()) && m_dialog->GetCurrentProcessorIndex() > 0)
        m_dialog->SetFilterLine(k, points);
    else
        m_dialog->SetKeyframeLine(k, points);
}

// ---- Life ---------------------------------------------------------------------------------------

CWavetableEditorDialogEditor::CWavetableEditorDialogEditor(CBaseEditor* parent, CChunkInstance* node)
    : CBaseEditor(parent, node), CChunkListener(nullptr, false, true)
{
}

// FreeEditingState sets m_wavetable to null, so a dialog that was closed before is not closed a
// second time here.
CWavetableEditorDialogEditor::~CWavetableEditorDialogEditor()
{
    if (m_wavetable)
        Close();
}

// A control that is missing or of another class leaves its pointer null. UpdateUndoRedoButtons and
// ShowSaveMenu test for that, and FreeEditingState clears the pointers at the end of a session.
void CWavetableEditorDialogEditor::LookUpControls()
{
    m_undoButton = dynamic_cast<CBaseControl*>(FindControl(WE::kUb));
    m_redoButton = dynamic_cast<CBaseControl*>(FindControl(WE::kRb));
    m_saveButton = dynamic_cast<CBaseControl*>(FindControl(WE::kSb));
}

// Undo and redo answer to a value change, the other buttons to a click. The context is passed as
// this very class and the static handlers cast the void pointer back to the same class. With
// several base classes, handing over a base pointer instead could give the handlers a wrong
// address.
void CWavetableEditorDialogEditor::SetCallbacks()
{
    SetValueChangedCallback(nullptr, WE::kUb, this, OnUndoClicked);
    SetValueChangedCallback(nullptr, WE::kRb, this, OnRedoClicked);
    SetClickCallback(nullptr, WE::kSb, this, OnSaveClicked);
    SetClickCallback(nullptr, WE::kPb, this, OnPreviousClicked);
    SetClickCallback(nullptr, WE::kNb, this, OnNextClicked);
    SetClickCallback(nullptr, WE::kWn, this, OnNameClicked);
}

bool CWavetableEditorDialogEditor::OnUndoClicked(void* context, SControlEvent*)
{
    static_cast<CWavetableEditorDialogEditor*>(context)->Undo();
    return true;
}

bool CWavetableEditorDialogEditor::OnRedoClicked(void* context, SControlEvent*)
{
    static_cast<CWavetableEditorDialogEditor*>(context)->Redo();
    return true;
}

bool CWavetableEditorDialogEditor::OnSaveClicked(void* context, SControlEvent*)
{
    static_cast<CWavetableEditorDialogEditor*>(context)->ShowSaveMenu();
    return true;
}

bool CWavetableEditorDialogEditor::OnPreviousClicked(void* context, SControlEvent*)
{
    static_cast<CWavetableEditorDialogEditor*>(context)->LoadPreviousWavetable();
    return true;
}

bool CWavetableEditorDialogEditor::OnNextClicked(void* context, SControlEvent*)
{
    static_cast<CWavetableEditorDialogEditor*>(context)->LoadNextWavetable();
    return true;
}

bool CWavetableEditorDialogEditor::OnNameClicked(void* context, SControlEvent* event)
{
    // Without an event the menu opens at the origin.
    CPoint where(event ? event->where[0] : 0.0f, event ? event->where[1] : 0.0f);
    static_cast<CWavetableEditorDialogEditor*>(context)->ShowLoadMenu(where);
    return true;
}

CView* CWavetableEditorDialogEditor::GetView(int32_t index) const
{
    CView* view = FindControl(index);
    // A view that left the frame is skipped.
    return view && view->isAttached() ? view : nullptr;
}

CParameter* CWavetableEditorDialogEditor::GetDialogParameter(int32_t index) const
{
    // One null result covers both a missing node and an index out of range, so callers need a
    // single check.
    return CBaseEditor::m_node && index >= 0 && index < CBaseEditor::m_node->GetParameterCount() ? CBaseEditor::m_node->GetParameter(index) : nullptr;
}

// Starts a session on the parameter's wavetable. A null parameter, or one that is no waveform
// parameter, still opens the dialog but leaves m_wavetable null, and the editing methods then do
// nothing.
void CWavetableEditorDialogEditor::EditWaveformParameter(CParameter* parameter)
{
    auto* waveform = dynamic_cast<CWaveformParameter*>(parameter);
    // The earlier session ends while m_waveform still names its own parameter, because Close may
    // have to give that parameter a wavetable back.
    if (m_wavetable)
        Close();
    // Stays false until the end of this method. SetWavetable below selects the first keyframe, and
    // with m_ready set SelectKeyframe would move the oscillator's position parameter there, so
    // merely opening the dialog would change the sound.
    m_ready = false;
    CChunkInstance* oscillator = waveform ? waveform->GetOwner() : nullptr;
    m_waveform = waveform;
    m_position = oscillator && oscillator->GetParameterCount() > kOscillatorPosition
                     ? oscillator->GetParameter(kOscillatorPosition)
                     : nullptr;
    m_wavetable = nullptr;
    m_processorIndex = 0;
    m_keyframe = 0;
    CChunkInstance* top = oscillator ? oscillator->GetTopmost() : nullptr;
    // The lock belongs to the topmost node and may be null. It is handed to the edited wavetable
    // and taken around each change of the parameter's resource.
    m_treeLock = top ? top->GetTreeLock() : nullptr;
    m_history = std::make_unique<CCommandHistory>();
    // The buffers live as long as the session. FreeEditingState empties them, and the spectrum
    // methods take an empty buffer as the sign that no session is open.
    m_frameSpectrum.assign(size_t(2 * kCycle + 2), 0.0f);
    m_sourceSpectrum.assign(size_t(2 * kCycle + 2), 0.0f);
    m_fft = std::make_unique<CFFT>(kCycle, 0);
    m_renderBuffer.assign(size_t(kCycle), 0.0f);
    m_scratch.assign(size_t(2 * kCycle + 2), 0.0f);
    m_savePath[0] = 0;
    CResourceObject* resource = waveform ? waveform->GetResource() : nullptr;
    auto* referenced = resource && resource->GetKind() == kResourceWavetable
                           ? static_cast<CVelmoraWavetable*>(resource)
                           : nullptr;
    // An index of -1 means nothing from the library list is loaded, so the next button starts at
    // the first wavetable and the previous button at the last.
    m_loadedIndex = referenced && referenced->IsStoredInLibrary() ? referenced->GetIndex() : -1;
    // What m_loadedIndex counts in: 4 for the library's wavetables, 3 for its samples.
    m_loadedKind = 4;
    const int32_t frames = referenced ? referenced->GetFrameCount() : 1;
    const float position = m_position ? m_position->GetScaledValue() : 0.0f;
    // The frame the oscillator is reading becomes the current one. With 5 frames and a position of
    // 0.6 the product is 2.4, which gives frame 2. Without a wavetable the count is taken as 1 and
    // the frame is 0.
    m_currentFrame = std::clamp(TruncToInt(position * float(std::max(frames - 1, 0))), 0, std::max(frames - 1, 0));
    CBaseEditor::Open();
    // From here the oscillator's parameter changes arrive in OnParameterChanged, until Close
    // passes null.
    SetChunk(oscillator);
    if (referenced)
    {
        CVelmoraWavetable* edited = referenced;
        if (referenced->IsStoredInLibrary())
        {
            // The library's own wavetable is never edited in place.
            edited = new CVelmoraWavetable(LibraryOf(referenced), referenced);
            // Remembers which library wavetable the copy came from. Close compares the two and
            // returns the original to the oscillator if they are still equal.
            edited->SetSource(referenced);
            CWaveformParameter::KeepUnlistedResource(edited);
        }
        SetWavetable(edited, true);
    }
    m_ready = true;
}

// Makes a wavetable the edited one. The old one gives up the tree's lock and the new one has it
// before the oscillator gets to see it. A null pointer or the wavetable already in use is ignored,
// so the selection is not reset for nothing.
void CWavetableEditorDialogEditor::SetWavetable(CVelmoraWavetable* wavetable, bool assign)
{
    if (!wavetable || wavetable == m_wavetable)
        return;
    if (m_wavetable)
        m_wavetable->SetLock(nullptr);
    m_wavetable = wavetable;
    m_wavetable->SetLock(m_treeLock);
    if (assign && m_waveform)
        AssignToParameter(wavetable);
    ResetSelection();
}

// Needs m_waveform to be set, which every caller checks first. The tree lock is optional, the
// library lock is not.
void CWavetableEditorDialogEditor::AssignToParameter(CVelmoraWavetable* wavetable)
{
    // The library's lock before the tree's, as loads take them: the swap may load the new
    // wavetable and unload the old one, both under the library lock.
    CWaveLibraryScope library(LibraryOf(wavetable));
    if (m_treeLock)
        m_treeLock->Enter();
    m_waveform->SetResource(wavetable, true);
    if (m_treeLock)
        m_treeLock->Leave();
}

// Ends the session and settles what the oscillator is left with. A copy that was changed stays
// with it and loses its link to the library, an unchanged copy is swapped for the library's
// wavetable, and a wavetable that had no library source simply stays. The comparison has to come
// before FreeEditingState, which drops the pointers it needs.
void CWavetableEditorDialogEditor::Close()
{
    CBaseEditor::Close();
    // A session opened without a wavetable has nothing to give back.
    if (!m_wavetable)
    {
        FreeEditingState();
        return;
    }
    // The history goes first: its commands hold processors of the wavetable and the wavetables
    // they swapped, which must be released before an unedited copy is dropped.
    ClearHistory();
    // Destroying the history after ClearHistory leaves controlEndEdit and RecordCommand with a
    // null history, and they delete any command they are then given.
    m_history.reset();
    CVelmoraWavetable* edited = m_wavetable;
    auto* source = dynamic_cast<CVelmoraWavetable*>(edited->GetSource());
    if (!edited->IsStoredInLibrary() && source && source->IsStoredInLibrary())
    {
        if (edited->Differs(source))
            edited->SetSource(nullptr);
        else if (m_waveform)
        {
            // Unedited: the oscillator takes the library wavetable back and the copy goes once
            // nothing (a queued rebuild among them) holds it.
            AssignToParameter(source);
        }
    }
    else if (edited->IsStoredInLibrary() && m_waveform)
    {
        AssignToParameter(edited);
    }
    SetChunk(nullptr);
    edited->ReleaseUnusedFrames();
    // The lock belongs to the node tree, which the wavetable must not depend on once the session
    // is over.
    edited->SetLock(nullptr);
    FreeEditingState();
}

// Returns the object to the state before EditWaveformParameter. It frees no wavetable: the
// pointers here are plain ones, apart from the loaded sample, whose reference is given back.
void CWavetableEditorDialogEditor::FreeEditingState()
{
    m_waveform = nullptr;
    m_position = nullptr;
    m_wavetable = nullptr;
    m_treeLock = nullptr;
    m_undoButton = m_redoButton = m_saveButton = nullptr;
    // Dropped without a delete, because nothing can be open by now: Close has deleted an open
    // command in ClearHistory, and without a wavetable controlBeginEdit does not create one.
    m_openCommand = nullptr;
    m_editOrigin = nullptr;
    ReleaseLoadedSample();
    m_renderBuffer.clear();
    m_scratch.clear();
    m_frameSpectrum.clear();
    m_sourceSpectrum.clear();
    m_fft.reset();
    m_history.reset();
    m_ready = false;
}

// Gives back the reference LoadLibrarySample took. Clearing the pointer makes repeated calls
// harmless.
void CWavetableEditorDialogEditor::ReleaseLoadedSample()
{
    if (m_loadedSample)
        m_loadedSample->Release();
    m_loadedSample = nullptr;
}

// The open command is not in the history yet, so clearing the history alone would leave it behind
// with pointers into the old chain. The end of that gesture then finds no command and records
// nothing.
void CWavetableEditorDialogEditor::ClearHistory()
{
    if (m_openCommand)
    {
        delete m_openCommand;
        m_openCommand = nullptr;
    }
    if (m_history)
        m_history->Clear();
}

// ---- Control traffic ----------------------------------------------------------------------------

void CWavetableEditorDialogEditor::controlBeginEdit(CControl* toolkitControl)
{
    // Opens the undo command for a gesture before its first change arrives. Controls whose
    // parameter belongs to another node are left alone, since this history covers the dialog's
    // node and the wavetable.
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    if (!parameter || !m_wavetable || parameter->GetOwner() != CBaseEditor::m_node)
        return;
    const int32_t index = parameter->GetIndex();
    // Pressing undo, redo or save is no edit. Recording it would put a step of its own on the
    // history that undo is about to walk.
    if (index == WE::kUb || index == WE::kRb || index == WE::kSb)
        return;
    // A gesture left open (its end never came) is recorded before the next one opens.
    if (m_openCommand)
        controlEndEdit(m_editOrigin);
    // RefreshViews skips this control until the gesture ends.
    m_editOrigin = toolkitControl;
    // The command depends on what the control edits: the waveform and source spectrum views change
    // the source's data, the filter view changes the filter's, and an ordinary control changes a
    // single parameter.
    switch (index)
    {
    case WE::kWv:
    case WE::kSv: m_openCommand = new CWavetableWaveformDataUpdateCommand(&m_commands); break;
    case WE::kFv: m_openCommand = new CWavetableSpectralFilterUpdateCommand(&m_commands); break;
    // These four open no command with the gesture, so controlEndEdit has nothing to record for
    // them.
    case WE::kKv:
    case WE::kFs:
    case WE::kMs:
    case WE::kMi: m_openCommand = nullptr; break;
    default: m_openCommand = new CWavetableParameterUpdateCommand(&m_commands, parameter); break;
    }
}

void CWavetableEditorDialogEditor::valueChanged(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    if (!parameter || parameter->GetOwner() != CBaseEditor::m_node)
        return;
    const float value = control->getValue();
    const int32_t tag = control->getTag();
    // Drawing gestures hold another kind of command and bring their data in through the Set and
    // Move methods, so the value is passed on just when the open command is a parameter command.
    if (auto* command = dynamic_cast<CWavetableParameterUpdateCommand*>(m_openCommand))
        command->SetValue(value, false);
    CControlGroup* group = FindControlGroupByTag(tag);
    // A value the parameter already holds is not sent round the group again.
    if (group && value != parameter->GetScaledValue())
        group->SetValue(control, tag, value, false);
}

// Records the gesture's command as one undo step, however many changes came in between. A refused
// command is deleted and the buttons keep their state.
void CWavetableEditorDialogEditor::controlEndEdit(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    if (parameter)
    {
        const int32_t index = parameter->GetIndex();
        // Leaves the open command and its origin untouched, matching the test in controlBeginEdit.
        if (index == WE::kUb || index == WE::kRb || index == WE::kSb)
            return;
    }
    if (m_openCommand)
    {
        CBaseCommand* command = m_openCommand;
        // Cleared before the history gets the command, so that two places never hold it: the
        // history owns it if DoCommand returns true, otherwise it is deleted right here.
        m_openCommand = nullptr;
        if (m_history && m_history->DoCommand(command, false))
            UpdateUndoRedoButtons();
        else
            delete command;
    }
    m_editOrigin = nullptr;
}

// For steps made without a gesture, such as SetWindowLength. It takes ownership of the command in
// every case: the history keeps it, or it is deleted when there is no history or the history
// refuses it.
void CWavetableEditorDialogEditor::RecordCommand(CBaseCommand* command)
{
    if (!command)
        return;
    if (!m_history || !m_history->DoCommand(command, false))
        delete command;
    UpdateUndoRedoButtons();
}

void CWavetableEditorDialogEditor::Undo()
{
    if (m_history)
        m_history->Undo();
    UpdateUndoRedoButtons();
}

void CWavetableEditorDialogEditor::Redo()
{
    if (m_history)
        m_history->Redo();
    UpdateUndoRedoButtons();
}

// Entry 0 of the states is undo and entry 1 redo, so the button array has to keep that order.
void CWavetableEditorDialogEditor::UpdateUndoRedoButtons()
{
    SUndoRedoState states[2];
    GetUndoRedoState(m_history.get(), states);
    CBaseControl* buttons[2] = {m_undoButton, m_redoButton};
    for (int i = 0; i < 2; ++i)
    {
        if (!buttons[i])
            continue;
        buttons[i]->setValue(states[i].can ? 1.0f : 0.0f);
        buttons[i]->SetTooltip(states[i].title, states[i].text);
        buttons[i]->invalid();
    }
}

// Follows the oscillator's position when it moves outside the dialog. Just a change of frame
// redraws: with 5 frames, going from 0.50 to 0.70 stays in frame 2 and costs nothing.
// SetCurrentFrame and SelectKeyframe set m_currentFrame before they move the parameter, so this
// comparison can stop the echo of the dialog's own move.
void CWavetableEditorDialogEditor::OnParameterChanged(CParameter* parameter)
{
    if (!parameter || parameter != m_position || !m_wavetable)
        return;
    const int32_t frame = FrameOfPosition(parameter->GetScaledValue());
    if (frame == m_currentFrame)
        return;
    m_currentFrame = frame;
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshFilter | kRefreshKeyframes);
}

// ---- Queries --------------------------------------------------------------------------------------

CWaveformProcessor* CWavetableEditorDialogEditor::GetCurrentProcessor() const
{
    return m_wavetable ? m_wavetable->GetProcessor(m_processorIndex) : nullptr;
}

CWaveformProcessor* CWavetableEditorDialogEditor::GetSourceProcessor() const
{
    return m_wavetable ? m_wavetable->GetProcessor(0) : nullptr;
}

// The inverse of FrameOfPosition: frame 2 of 5 is at 0.5. A single frame is at 0.
float CWavetableEditorDialogEditor::GetCurrentFramePosition() const
{
    return m_wavetable ? float(m_currentFrame) / FrameSteps(m_wavetable->GetFrameCount()) : 0.0f;
}

// Truncates, so a frame lasts until the next one is reached: with 5 frames, 0.74 gives 2.96 and
// therefore frame 2. A position that is infinite or not a number counts as 0, because converting
// it to an integer would have no defined result.
int32_t CWavetableEditorDialogEditor::FrameOfPosition(float position) const
{
    const int32_t count = m_wavetable ? m_wavetable->GetFrameCount() : 1;
    const float x = std::isfinite(position) ? position : 0.0f;
    return std::clamp(TruncToInt(x * float(std::max(count - 1, 0))), 0, std::max(count - 1, 0));
}

const float* CWavetableEditorDialogEditor::GetCurrentFrameSamples() const
{
    return m_wavetable ? m_wavetable->GetFrame(m_currentFrame) : nullptr;
}

// Gives the cycle of the selected source keyframe before the rest of the chain is applied. For a
// wave source the pointer leads straight into the keyframe's data, while for a line source the
// cycle is drawn into m_renderBuffer and the next call overwrites it. The result is null for a
// file source and while a processor other than the source is selected.
const float* CWavetableEditorDialogEditor::GetSourceKeyframeSamples()
{
    CWaveformProcessor* source = GetSourceProcessor();
    if (!source || m_processorIndex != 0 || m_renderBuffer.size() < size_t(kCycle))
        return nullptr;
    const int32_t k = KeyframeOrSelected(-1, source);
    if (k < 0)
        return nullptr;
    if (source->GetType() == 0)
        return static_cast<CWaveSourceProcessor*>(source)->GetKeyframeWave(k);
    if (source->GetType() == 1)
    {
        CLine* line = static_cast<CLineSourceProcessor*>(source)->GetKeyframeLine(k);
        if (!line)
            return nullptr;
        line->Render(m_renderBuffer.data(), kCycle, -1.0f, 1.0f, false, false, 0.0f, 1.0f);
        return m_renderBuffer.data();
    }
    return nullptr;
}

// Leaves the result in m_frameSpectrum, which SetSpectrumMagnitudes and SetSpectrumPhases then
// change in place, so a stroke works on whatever was computed here last. A missing frame gives a
// spectrum of zeros, and null is returned just when no session is open.
const float* CWavetableEditorDialogEditor::ComputeFrameSpectrum()
{
    const float* samples = GetCurrentFrameSamples();
    if (!m_fft || m_frameSpectrum.empty())
        return nullptr;
    if (samples)
        m_fft->Forward(samples, m_frameSpectrum.data());
    else
        std::fill(m_frameSpectrum.begin(), m_frameSpectrum.end(), 0.0f);
    return m_frameSpectrum.data();
}

// Uses a buffer of its own, so showing the source's spectrum does not disturb the frame spectrum
// that strokes are applied to.
const float* CWavetableEditorDialogEditor::ComputeSourceSpectrum()
{
    const float* samples = GetSourceKeyframeSamples();
    if (!samples || !m_fft || m_sourceSpectrum.empty())
        return nullptr;
    m_fft->Forward(samples, m_sourceSpectrum.data());
    return m_sourceSpectrum.data();
}

// Turns a keyframe argument into a usable index. A negative one means the selected keyframe: the
// dialog's own if the processor is the current one, otherwise the one the processor remembers, and
// 0 if it remembers none. An index past the end is refused instead of clamped, so with 3 keyframes
// 2 stays 2 and 3 gives -1.
int32_t CWavetableEditorDialogEditor::KeyframeOrSelected(int32_t keyframe, const CWaveformProcessor* processor) const
{
    if (!processor)
        return -1;
    int32_t k = keyframe;
    if (k < 0)
        k = processor == GetCurrentProcessor() ? m_keyframe : processor->GetCurrentKeyframe();
    if (k < 0)
        k = 0;
    return k < processor->GetKeyframeCount() ? k : -1;
}

// ---- Views --------------------------------------------------------------------------------------

void CWavetableEditorDialogEditor::RefreshViews(uint32_t which)
{
    auto refresh = [&](int32_t index) {
        CView* view = GetView(index);
        // The control whose gesture is open draws itself.
        if (view && view != m_editOrigin)
            if (auto* control = dynamic_cast<CBaseControl*>(view))
                control->Refresh();
    };
    if (which & kRefreshWaveform)
        refresh(WE::kWv);
    if (which & kRefreshSpectrum)
        refresh(WE::kSv);
    if (which & kRefreshFilter)
        refresh(WE::kFv);
    // The keyframe and file views are just marked for redrawing, even if the open gesture is their
    // own.
    if (which & kRefreshKeyframes)
        if (CView* view = GetView(WE::kKv))
            view->invalid();
    if (which & kRefreshFileSource)
        if (CView* view = GetView(WE::kFs))
            view->invalid();
}

void CWavetableEditorDialogEditor::ShowPages(int32_t type)
{
    // Keeps the table lookup in range. A multi-view that is not found is skipped.
    if (type < 0 || type > 10)
        return;
    if (auto* pages = dynamic_cast<CMultiView*>(FindView("mvProcessor")))
        pages->SelectView(kPages[type].processor);
    if (auto* pages = dynamic_cast<CMultiView*>(FindView("mvSpectrum")))
        pages->SelectView(kPages[type].spectrum);
}

// Changes what the dialog shows and nothing else. Neither the processor nor the wavetable is
// touched, which lets LoadPage and ResetSelection fill the controls without that counting as an
// edit.
void CWavetableEditorDialogEditor::SetDialogValue(int32_t index, float value, bool notify)
{
    CParameter* parameter = GetDialogParameter(index);
    if (!parameter)
        return;
    parameter->SetValue(value, false, true);
    if (!notify)
        return;
    // The controls get the value read back from the parameter, so they show what it holds after
    // taking the new one.
    if (CControlGroup* group = FindControlGroup(index))
        group->SetValue(nullptr, group->GetTag(), parameter->GetScaledValue(), false);
}

// Shows a processor: picks its pages, then copies its parameters into the dialog. The pages are
// switched first and the values follow.
void CWavetableEditorDialogEditor::LoadPage(CWaveformProcessor* processor)
{
    if (!processor)
        return;
    const int32_t type = processor->GetType();
    ShowPages(type);
    if (type <= 2)
        RefreshViews(kRefreshWaveform | kRefreshSpectrum);
    // kWt tells which kind of source is in use: 0 for a wave, 1 for a line, 2 for a file.
    // Transforms and filters leave it alone, so it keeps describing the source while they are
    // selected.
    if (type == 1)
        SetDialogValue(WE::kWt, 1.0f, true);
    if (type == 2)
    {
        if (auto* view = dynamic_cast<CWavetableFileSourceView*>(GetView(WE::kFs)))
            view->SetSource(static_cast<CFileSourceProcessor*>(processor));
        // The file source's load list has no entry for these two, so without this they would go on
        // showing the values of the processor before.
        SetDialogValue(WE::kXq, 0.0f, true);
        SetDialogValue(WE::kYq, 0.0f, true);
        SetDialogValue(WE::kWt, 2.0f, true);
    }
    if (IsFilterType(type))
        RefreshViews(kRefreshFilter);
    for (const SLoad& load : PageLoads(type))
        SetDialogValue(load.index, processor->GetParameter(load.parameter), true);
    if (type == 0)
        SetDialogValue(WE::kWt, 0.0f, true);
}

// ---- Selection ----------------------------------------------------------------------------------

void CWavetableEditorDialogEditor::MovePositionParameter(int32_t frame)
{
    // Moves the oscillator's position to a frame: frame 3 of 5 becomes 0.75. With a master editor
    // as root the change goes through its SetParameterValue, otherwise straight into the
    // parameter.
    if (!m_position || !m_wavetable)
        return;
    const float position = std::clamp(float(frame) / FrameSteps(m_wavetable->GetFrameCount()), 0.0f, 1.0f);
    if (CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr)
        root->SetParameterValue(m_position, position);
    else
        m_position->SetValue(position, false, true);
}

// Makes a processor and one of its keyframes the selection, then brings the current frame, the
// oscillator's position, the pages and the keyframe marker in line with it. The keyframe is
// clamped to the ones that exist.
void CWavetableEditorDialogEditor::SelectKeyframe(int32_t processorIndex, int32_t keyframe)
{
    if (!m_wavetable)
        return;
    // The processor losing the selection must stop claiming a current keyframe. This needs
    // m_processorIndex to be valid for the chain as it is now, so code that changes the chain
    // adjusts the index before it calls here.
    if (CWaveformProcessor* previous = GetCurrentProcessor())
        previous->SetCurrentKeyframe(-1);
    CWaveformProcessor* processor = m_wavetable->GetProcessor(processorIndex);
    if (!processor)
    {
        // An index past the chain selects the source.
        processorIndex = 0;
        processor = m_wavetable->GetProcessor(0);
    }
    m_processorIndex = processor ? processorIndex : 0;
    m_keyframe = processor ? std::clamp(keyframe, 0, std::max(processor->GetKeyframeCount() - 1, 0)) : 0;
    if (!processor)
        return;
    processor->SetCurrentKeyframe(m_keyframe);
    if (m_ready && m_keyframe < processor->GetKeyframeCount())
    {
        const float position = processor->GetKeyframePosition(m_keyframe);
        const int32_t count = m_wavetable->GetFrameCount();
        // Adding 0.49 before truncating picks the nearest frame. With 5 frames and a keyframe at
        // 0.7 the sum is 2.8 + 0.49 = 3.29, so frame 3, where plain truncation would show frame 2.
        m_currentFrame = std::clamp(TruncToInt(position * float(std::max(count - 1, 0)) + 0.49f), 0,
                                    std::max(count - 1, 0));
        MovePositionParameter(m_currentFrame);
    }
    LoadPage(processor);
    RefreshViews(kRefreshWaveform | kRefreshSpectrum);
    if (auto* view = dynamic_cast<CWavetableKeyframeView*>(GetView(WE::kKv)))
        view->SelectKeyframeMarker(m_processorIndex, m_keyframe);
}

// Clamps the frame, and does nothing if it is already current. With update false the views move
// but the oscillator's position stays.
void CWavetableEditorDialogEditor::SetCurrentFrame(int32_t frame, bool update)
{
    if (!m_wavetable)
        return;
    const int32_t count = m_wavetable->GetFrameCount();
    frame = std::clamp(frame, 0, std::max(count - 1, 0));
    if (frame == m_currentFrame)
        return;
    // Stored before the parameter moves, so that OnParameterChanged has the new frame to compare
    // with.
    m_currentFrame = frame;
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshFilter | kRefreshKeyframes);
    if (update)
        MovePositionParameter(frame);
}

// Fills the dialog from a wavetable that was just set or loaded. It reads the frame count and
// settings, so a rebuild has to come before it.
void CWavetableEditorDialogEditor::ResetSelection()
{
    if (!m_wavetable)
        return;
    // Zeroed before the call because SelectKeyframe first clears the mark of the processor at the
    // old index, and that index counted in the chain that has been replaced.
    m_processorIndex = 0;
    m_keyframe = 0;
    SelectKeyframe(0, 0);
    SetDialogValue(WE::kNw, float(m_wavetable->GetFrameCount()), true);
    // Setting 2 belongs to kRd and setting 1 to kNm, the same pairing ApplyParameterValue writes
    // with.
    SetDialogValue(WE::kRd, m_wavetable->GetSetting(2), true);
    SetDialogValue(WE::kNm, m_wavetable->GetSetting(1), true);
    if (CParameter* name = GetDialogParameter(WE::kWn))
    {
        name->SetValueFromText(m_wavetable->GetName(), false);
        if (CControlGroup* group = FindControlGroup(WE::kWn))
            group->SetText(nullptr, group->GetTag(), m_wavetable->GetName(), false);
    }
    // Comes last since SelectKeyframe may have changed the current frame.
    SetDialogValue(WE::kId, float(m_currentFrame), true);
}

// ---- Parameters ---------------------------------------------------------------------------------

void CWavetableEditorDialogEditor::ApplyParameterValue(int32_t index, float value, bool notify)
{
    // The common way in for parameter edits, both from commands and from their undo. The dialog
    // parameter is updated first, then the value goes to the selected processor or, when the
    // mapping gives -1, to the wavetable's settings or the frame index.
    CParameter* parameter = GetDialogParameter(index);
    if (!parameter || !m_wavetable)
        return;
    CWaveformProcessor* processor = GetCurrentProcessor();
    const int32_t n = WavetableProcessorParameterFor(index, processor ? processor->GetType() : -1);
    const float old = parameter->GetScaledValue();
    // An equal value ends the call before anything is locked, rebuilt or redrawn.
    if (old == value)
        return;
    SetDialogValue(index, value, notify);
    // The processor takes the value itself: its own ranges bound it.
    const float applied = value;
    uint32_t refresh = kRefreshWaveform | kRefreshSpectrum | kRefreshFilter;
    if (n >= 0)
    {
        if (!processor)
            return;
        // The library's lock is held while the parameter is written and released before the views
        // are refreshed.
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        processor->SetParameter(n, applied);
    }
    else
    {
        switch (index)
        {
        case WE::kId:
            // SetCurrentFrame refreshes the views and moves the oscillator's position itself, so
            // there is nothing left to do after it.
            SetCurrentFrame(TruncToInt(applied), true);
            return;
        case WE::kNw:
        {
            // The old count is needed to rescale the current frame below, and SetDialogValue has
            // already overwritten it in the parameter. At least 1 keeps it a valid count.
            const int32_t before = std::max(TruncToInt(old), 1);
            if (m_wavetable->SetSetting(0, applied))
                Rebuild();
            const int32_t after = m_wavetable->GetFrameCount();
            // Keeps the view at the same relative place. Going from 5 to 9 frames with frame 2
            // current gives 8 / 4 * 2 = 4, the middle of the table in both cases.
            m_currentFrame = std::clamp(TruncToInt(float(after - 1) / FrameSteps(before) * float(m_currentFrame)), 0,
                                        std::max(after - 1, 0));
            refresh |= kRefreshKeyframes;
            break;
        }
        case WE::kNm:
        case WE::kRd:
            // The frames are rebuilt just when the wavetable reports that the setting was changed.
            if (m_wavetable->SetSetting(index == WE::kNm ? 1 : 2, applied))
                Rebuild();
            break;
        default: return;
        }
    }
    RefreshViews(refresh);
}

// ---- Keyframes ----------------------------------------------------------------------------------

int32_t CWavetableEditorDialogEditor::InsertKeyframe(int32_t processorIndex, float position, float value,
                                                     const float* parameters, const void* data)
{
    // Adds a keyframe, selects it and returns its index, or -1 if there is no such processor or it
    // refused.
    CWaveformProcessor* processor = m_wavetable ? m_wavetable->GetProcessor(processorIndex) : nullptr;
    if (!processor)
        return -1;
    const int32_t count = m_wavetable->GetFrameCount();
    // Rounds to the nearest frame in the same way as SelectKeyframe, so both agree on the frame a
    // keyframe belongs to.
    const int32_t frame = std::clamp(TruncToInt(position * float(std::max(count - 1, 0)) + 0.49f), 0,
                                     std::max(count - 1, 0));
    int32_t k = -1;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        // The parameter count goes along as 0 when no parameters are given, so the count never
        // describes a null array.
        k = processor->InsertKeyframe(position, value, parameters, parameters ? processor->GetParameterCount() : 0,
                                      data);
    }
    if (frame != m_currentFrame)
    {
        m_currentFrame = frame;
        RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshFilter | kRefreshKeyframes);
    }
    if (k >= 0)
        SelectKeyframe(processorIndex, k);
    Rebuild();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshKeyframes |
                 (processor->GetType() == kMasterFilterType ? static_cast<int>(kRefreshFilter) : 0));
    return k;
}

void CWavetableEditorDialogEditor::DeleteKeyframe(int32_t processorIndex, int32_t keyframe)
{
    CWaveformProcessor* processor = m_wavetable ? m_wavetable->GetProcessor(processorIndex) : nullptr;
    // Keyframe 0 cannot be deleted, which leaves a processor with at least one.
    if (!processor || keyframe <= 0 || keyframe >= processor->GetKeyframeCount())
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        processor->DeleteKeyframe(keyframe);
    }
    Rebuild();
    // The index now names the keyframe that followed the deleted one, or the new last one. Of 4
    // keyframes, deleting 1 selects 1 again, while deleting 3 selects 2.
    SelectKeyframe(processorIndex, std::min(keyframe, processor->GetKeyframeCount() - 1));
}

// With notify false the position changes and the views redraw, but the frames are not rebuilt,
// which suits the steps of a drag. The last step has to pass true for the frames to follow.
void CWavetableEditorDialogEditor::MoveKeyframe(int32_t processorIndex, int32_t keyframe, float position, bool notify)
{
    CWaveformProcessor* processor = m_wavetable ? m_wavetable->GetProcessor(processorIndex) : nullptr;
    if (!processor)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        processor->MoveKeyframe(keyframe, position, false);
    }
    if (notify)
        Rebuild();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshKeyframes);
}

// ---- The processor chain ------------------------------------------------------------------------

void CWavetableEditorDialogEditor::InsertProcessor(int32_t type, int32_t index)
{
    // Only the transforms go between the source and the Master Filter.
    if (!m_wavetable || type < 3 || type > 9)
        return;
    // An index out of range means the end of the transforms, just before the Master Filter. In a
    // chain of 4, -1 becomes 3 and the Master Filter moves on to 4.
    const int32_t count = m_wavetable->GetProcessorCount();
    if (index < 0 || index > count - 1)
        index = std::max(count - 1, 0);
    // Keeps the source first: in a chain that has one, index 0 becomes 1.
    index = std::max(index, std::min(1, count));
    CWaveformProcessor* processor = CreateWaveformProcessor(type, m_wavetable, true);
    if (!processor)
        return;
    m_wavetable->InsertProcessorObject(processor, index);
    // Gives up the creator's reference, as the wavetable holds the processor from here on.
    processor->Release();
    // The selection keeps naming the processor it named.
    if (m_processorIndex >= index)
        ++m_processorIndex;
    Rebuild();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshKeyframes);
}

// Puts back a processor that was removed, for undo. Unlike InsertProcessor it releases nothing, so
// the reference the caller holds remains the caller's.
void CWavetableEditorDialogEditor::RestoreProcessor(CWaveformProcessor* processor, int32_t index)
{
    if (!m_wavetable || !processor)
        return;
    const int32_t count = m_wavetable->GetProcessorCount();
    index = std::clamp(index, std::min(1, count), std::max(count - 1, 0));
    m_wavetable->InsertProcessorObject(processor, index);
    if (m_processorIndex >= index && count > 0)
        ++m_processorIndex;
    Rebuild();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshKeyframes);
}

void CWavetableEditorDialogEditor::RemoveProcessor(int32_t index)
{
    // The source and the Master Filter stay.
    if (!m_wavetable || index < 1 || index > m_wavetable->GetProcessorCount() - 2)
        return;
    // Read before m_processorIndex is adjusted, since afterwards the comparison would say
    // something else.
    const bool selected = index == m_processorIndex;
    m_wavetable->RemoveProcessor(index);
    // The selection moves down with the processors behind the gap: with 3 selected, removing 1
    // leaves 2 selected. If the selected one itself goes, its predecessor takes over, and
    // SelectKeyframe below loads that page.
    if (m_processorIndex >= index)
        --m_processorIndex;
    Rebuild();
    if (selected)
        SelectKeyframe(std::max(index - 1, 0), 0);
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshKeyframes);
}

void CWavetableEditorDialogEditor::MoveProcessorUp(int32_t index)
{
    // At index 1 the move would trade places with the source, and the last index is the Master
    // Filter. In a chain of 5 that leaves 2 and 3.
    if (!m_wavetable || index < 2 || index > m_wavetable->GetProcessorCount() - 2)
        return;
    m_wavetable->MoveProcessorUp(index);
    // Two neighbours swap, so the selection has to follow whichever of them it named.
    if (m_processorIndex == index)
        --m_processorIndex;
    else if (m_processorIndex == index - 1)
        ++m_processorIndex;
    Rebuild();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshKeyframes);
}

void CWavetableEditorDialogEditor::MoveProcessorDown(int32_t index)
{
    // One less than the limit for moving up, because the processor after this one must not be the
    // Master Filter. In a chain of 5 that leaves 1 and 2.
    if (!m_wavetable || index < 1 || index > m_wavetable->GetProcessorCount() - 3)
        return;
    m_wavetable->MoveProcessorDown(index);
    if (m_processorIndex == index)
        ++m_processorIndex;
    else if (m_processorIndex == index + 1)
        --m_processorIndex;
    Rebuild();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshKeyframes);
}

void CWavetableEditorDialogEditor::ReplaceSource(CWaveformProcessor* processor)
{
    // Only a source takes the source's place.
    if (!m_wavetable || !processor || processor->GetType() > 2 || m_wavetable->GetProcessorCount() < 1)
        return;
    m_wavetable->ReplaceProcessor(0, processor);
    processor->Invalidate();
    Rebuild();
    // The old keyframe index may not exist in the new source, so the selection starts again at its
    // first keyframe.
    SelectKeyframe(0, 0);
}

void CWavetableEditorDialogEditor::ReplaceProcessor(int32_t index, CWaveformProcessor* processor)
{
    CWaveformProcessor* old = m_wavetable ? m_wavetable->GetProcessor(index) : nullptr;
    // A source for a source, the Master Filter for the Master Filter, a transform for a transform.
    if (!old || !processor)
        return;
    // Sorts the types into three roles: 0 for sources, 1 for transforms, 2 for the Master Filter.
    // A type 4 may replace a type 7, since both are transforms, but a type 1 may not.
    const auto role = [](int32_t type) { return type <= 2 ? 0 : (type == kMasterFilterType ? 2 : 1); };
    if (role(old->GetType()) != role(processor->GetType()))
        return;
    m_wavetable->ReplaceProcessor(index, processor);
    processor->Invalidate();
    Rebuild();
    SelectKeyframe(index, 0);
}

// Swaps the whole chain at once. The roles are not compared as in ReplaceProcessor, so the caller
// has to pass a list with the source first and the Master Filter last, as the rest of the dialog
// counts on that order.
void CWavetableEditorDialogEditor::ReplaceProcessors(const std::vector<CWaveformProcessor*>& processors)
{
    if (!m_wavetable)
        return;
    m_wavetable->SetProcessors(processors);
    for (CWaveformProcessor* p : processors)
        if (p)
            p->Invalidate();
    Rebuild();
    SelectKeyframe(0, 0);
}

void CWavetableEditorDialogEditor::SetProcessorBypass(int32_t index, bool bypass)
{
    CWaveformProcessor* processor = m_wavetable ? m_wavetable->GetProcessor(index) : nullptr;
    // The source cannot be bypassed, since the chain would have no input. The Master Filter can.
    if (!processor || index < 1)
        return;
    processor->SetBypass(bypass, false);
    Rebuild();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshKeyframes);
}

// ---- Source data --------------------------------------------------------------------------------

CWaveSourceProcessor* CWavetableEditorDialogEditor::WaveSource(int32_t keyframe, int32_t* resolved)
{
    // Checks that the source holds drawn waves and resolves the keyframe. The output index is
    // written just when the type fits, so callers start it at -1.
    CWaveformProcessor* source = GetSourceProcessor();
    if (!source || source->GetType() != 0)
        return nullptr;
    *resolved = KeyframeOrSelected(keyframe, source);
    return *resolved >= 0 ? static_cast<CWaveSourceProcessor*>(source) : nullptr;
}

// Returns the line of a keyframe, the selected one for a negative index, or null when the source
// is no line source or the keyframe does not exist.
CLine* CWavetableEditorDialogEditor::SourceLine(int32_t keyframe)
{
    CWaveformProcessor* source = GetSourceProcessor();
    if (!source || source->GetType() != 1)
        return nullptr;
    const int32_t k = KeyframeOrSelected(keyframe, source);
    return k >= 0 ? static_cast<CLineSourceProcessor*>(source)->GetKeyframeLine(k) : nullptr;
}

// Closes each edit of source data. An open drawing command captures the state after every stroke,
// so the last capture is what gets recorded at the end of the gesture. With no command open, as
// when undo writes old data back, just the views are refreshed.
void CWavetableEditorDialogEditor::AfterSourceEdit()
{
    if (auto* command = dynamic_cast<CWavetableWaveformDataUpdateCommand*>(m_openCommand))
        command->CaptureAfter();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum);
}

void CWavetableEditorDialogEditor::SetKeyframeWave(int32_t keyframe, const float* samples, int32_t first,
                                                   int32_t count)
{
    int32_t k = -1;
    CWaveSourceProcessor* wave = WaveSource(keyframe, &k);
    // After this check first is below the cycle length and there is at least one sample to take.
    if (!wave || !samples || first >= kCycle || count <= 0)
        return;
    // Cut at both ends: a stroke left of the plot starts at sample 0.
    int32_t from = 0;
    if (first < 0)
    {
        // Skips the samples that fall left of the plot. With first at -3 and a count of 10,
        // samples 3 to 9 of the stroke land on 0 to 6 of the wave.
        from = -first;
        first = 0;
    }
    // Cuts the right end: starting 4 samples before the end of the cycle, a stroke of 10 writes 4.
    const int32_t n = std::min(count - from, kCycle - first);
    if (n <= 0)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        float* target = wave->GetKeyframeWave(k);
        std::copy(samples + from, samples + from + n, target + first);
    }
    AfterSourceEdit();
}

void CWavetableEditorDialogEditor::SetKeyframeLine(int32_t keyframe, const std::vector<SLinePoint>& points)
{
    CLine* line = SourceLine(keyframe);
    if (!line)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        line->SetPoints(points);
    }
    AfterSourceEdit();
}

// Turns the edited frame spectrum into the samples of a wave source's keyframe. Other sources hold
// no samples to write, so for them the call ends early.
void CWavetableEditorDialogEditor::ResynthesizeKeyframe(int32_t k)
{
    int32_t resolved = -1;
    CWaveSourceProcessor* wave = WaveSource(k, &resolved);
    if (!wave || !m_fft)
        return;
    // The inverse transform leaves the buffer as scratch: it works on a copy.
    std::copy(m_frameSpectrum.begin(), m_frameSpectrum.end(), m_scratch.begin());
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        float* target = wave->GetKeyframeWave(resolved);
        m_fft->Inverse(m_scratch.data(), target, true, false);
        // Transforms the new samples back, so the spectrum kept for the next stroke describes what
        // the keyframe really holds.
        m_fft->Forward(target, m_frameSpectrum.data());
    }
    // The frames are rebuilt before AfterSourceEdit refreshes the views that show them.
    Rebuild();
    AfterSourceEdit();
}

// Sets the magnitudes of a run of bins in decibels and leaves their phases alone. A run that goes
// past the last bin is cut: 10 values from bin 1020 on change 1020 to 1023.
void CWavetableEditorDialogEditor::SetSpectrumMagnitudes(int32_t keyframe, const float* decibels, int32_t first,
                                                         int32_t count)
{
    if (!decibels || first < 0 || first > kBins - 1 || count <= 0 || m_frameSpectrum.empty())
        return;
    const int32_t n = std::min(count, kBins - first);
    for (int32_t i = 0; i < n; ++i)
    {
        float* bin = m_frameSpectrum.data() + 2 * (first + i);
        // Decibels to amplitude: 0 dB gives 1, and -20 dB gives 0.1.
        const float m = std::pow(10.0f, 0.05f * decibels[i]);
        const float g = std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]);
        // Scaling both parts by the same factor keeps the phase: a bin of (3, 4) has magnitude 5,
        // so a target of 1 makes it (0.6, 0.8). A bin this close to zero has no usable phase and
        // dividing by it would blow up, so it starts with phase 0.
        if (g > 0.00001f)
        {
            bin[0] *= m / g;
            bin[1] *= m / g;
        }
        else
        {
            bin[0] = m;
            bin[1] = 0.0f;
        }
    }
    ResynthesizeKeyframe(keyframe);
}

// The counterpart of SetSpectrumMagnitudes: turns bins to new phases and keeps their magnitudes. A
// bin that is zero stays zero whatever its phase.
void CWavetableEditorDialogEditor::SetSpectrumPhases(int32_t keyframe, const float* phases, int32_t first,
                                                     int32_t count)
{
    if (!phases || first < 0 || first > kBins - 1 || count <= 0 || m_frameSpectrum.empty())
        return;
    const int32_t n = std::min(count, kBins - first);
    for (int32_t i = 0; i < n; ++i)
    {
        float* bin = m_frameSpectrum.data() + 2 * (first + i);
        const float g = std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]);
        // Shortens the phase by a hair. Pi as a float lies slightly above the true value, where
        // the sine is negative, so it would read back as minus pi. The factor brings it just
        // below, and the sign survives.
        const float p = 0.99999994f * phases[i];
        // The phase the spectrum view reads back with atan2(im, re).
        bin[0] = g * std::cos(p);
        bin[1] = g * std::sin(p);
    }
    ResynthesizeKeyframe(keyframe);
}

// Splits the segment through the source processor, not through the line itself, so the processor
// knows about the new point.
void CWavetableEditorDialogEditor::InsertLinePoint(int32_t keyframe, int32_t x, int32_t y)
{
    CWaveformProcessor* source = GetSourceProcessor();
    if (!source || source->GetType() != 1)
        return;
    const int32_t k = KeyframeOrSelected(keyframe, source);
    if (k < 0)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        static_cast<CLineSourceProcessor*>(source)->SplitLineSegment(k, x, y);
    }
    AfterSourceEdit();
}

void CWavetableEditorDialogEditor::DeleteLinePoint(int32_t keyframe, int32_t point)
{
    // The keyframe's line serves for the range check. The removal itself goes through the source
    // processor, which gets the point's index but no keyframe.
    CLine* line = SourceLine(keyframe);
    // The first point holds the start of the cycle.
    if (!line || point <= 0 || point >= line->GetPointCount())
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        static_cast<CLineSourceProcessor*>(GetSourceProcessor())->RemoveLinePoint(point);
    }
    AfterSourceEdit();
}

// Takes positions in the line's own units. A point the line does not have is ignored.
void CWavetableEditorDialogEditor::MoveLinePointStart(int32_t keyframe, int32_t point, int32_t x, int32_t y, bool link)
{
    CLine* line = SourceLine(keyframe);
    if (!line || point < 0 || point >= line->GetPointCount())
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        line->MovePointStart(point, x, y, link);
    }
    AfterSourceEdit();
}

void CWavetableEditorDialogEditor::MoveLinePointEnd(int32_t keyframe, int32_t point, int32_t x, int32_t y, bool link)
{
    CLine* line = SourceLine(keyframe);
    if (!line || point < 0 || point >= line->GetPointCount())
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        line->MovePointEnd(point, x, y, link);
    }
    AfterSourceEdit();
}

void CWavetableEditorDialogEditor::SetLineCurve(int32_t keyframe, int32_t point, int32_t value)
{
    CLine* line = SourceLine(keyframe);
    if (!line || point < 0 || point >= line->GetPointCount())
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        // A curve value outside the range is pulled to its nearest end, so 9000 is stored as 8191.
        line->SetShape(point, std::clamp(value, 0, 8191));
    }
    AfterSourceEdit();
}

void CWavetableEditorDialogEditor::SetLineHandle1(int32_t keyframe, int32_t point, int32_t y)
{
    CLine* line = SourceLine(keyframe);
    if (!line || point < 0 || point >= line->GetPointCount())
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        // The handle cannot leave the line's own vertical range.
        line->SetControl1(point, std::clamp(y, line->GetMinimum(), line->GetMaximum()));
    }
    AfterSourceEdit();
}

void CWavetableEditorDialogEditor::SetLineHandle2(int32_t keyframe, int32_t point, int32_t y)
{
    CLine* line = SourceLine(keyframe);
    if (!line || point < 0 || point >= line->GetPointCount())
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        line->SetControl2(point, std::clamp(y, line->GetMinimum(), line->GetMaximum()));
    }
    AfterSourceEdit();
}

// ---- Spectral filter data -----------------------------------------------------------------------

CSpectralFilterProcessor* CWavetableEditorDialogEditor::Filter(int32_t keyframe, int32_t* resolved)
{
    // The common check of the filter edits: gives the selected filter and resolves the keyframe,
    // or returns null. It does not look at the curve mode, so each caller tests that: mode 0 for
    // edits of line points, mode 1 for curve values.
    CWaveformProcessor* processor = GetCurrentProcessor();
    // Only a filter of the chain past the source holds filter shapes.
    if (!processor || m_processorIndex < 1 || !IsFilterType(processor->GetType()))
        return nullptr;
    *resolved = KeyframeOrSelected(keyframe, processor);
    return *resolved >= 0 ? static_cast<CSpectralFilterProcessor*>(processor) : nullptr;
}

// Does for filter edits what AfterSourceEdit does for the source, with the filter's own command,
// and redraws the filter view as well.
void CWavetableEditorDialogEditor::AfterFilterEdit()
{
    if (auto* command = dynamic_cast<CWavetableSpectralFilterUpdateCommand*>(m_openCommand))
        command->CaptureAfter();
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshFilter);
}

void CWavetableEditorDialogEditor::InsertFilterPoint(int32_t keyframe, int32_t x, int32_t y)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    if (!filter || filter->GetCurveMode() != 0)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        filter->SplitLineSegment(k, x, y);
    }
    AfterFilterEdit();
}

void CWavetableEditorDialogEditor::DeleteFilterPoint(int32_t keyframe, int32_t point)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    CLine* line = filter && filter->GetCurveMode() == 0 ? filter->GetKeyframeLine(k) : nullptr;
    // The first point stays, as it does for a source line.
    if (!line || point <= 0 || point >= line->GetPointCount())
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        filter->RemoveLinePoint(point);
    }
    AfterFilterEdit();
}

// Replaces a whole filter line, and is also the way undo puts an old one back. It rebuilds the
// frames before the refresh, so the waveform and spectrum views show the filter's new effect.
void CWavetableEditorDialogEditor::SetFilterLine(int32_t keyframe, const std::vector<SLinePoint>& points)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    CLine* line = filter && filter->GetCurveMode() == 0 ? filter->GetKeyframeLine(k) : nullptr;
    if (!line)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        line->SetPoints(points);
    }
    Rebuild();
    AfterFilterEdit();
}

void CWavetableEditorDialogEditor::MoveFilterPointStart(int32_t keyframe, int32_t point, int32_t x, int32_t y,
                                                        bool link)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    if (!filter || filter->GetCurveMode() != 0)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        // The filter's point methods take no keyframe and work on its current one, so this has to
        // come first, under the same lock. Without it the edit could land on another keyframe's
        // line. The other filter point, curve and handle edits below do the same.
        filter->SetCurrentKeyframe(k);
        filter->MovePointStart(point, x, y, link);
    }
    AfterFilterEdit();
}

void CWavetableEditorDialogEditor::MoveFilterPointEnd(int32_t keyframe, int32_t point, int32_t x, int32_t y, bool link)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    if (!filter || filter->GetCurveMode() != 0)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        filter->SetCurrentKeyframe(k);
        filter->MovePointEnd(point, x, y, link);
    }
    AfterFilterEdit();
}

void CWavetableEditorDialogEditor::SetFilterCurve(int32_t keyframe, int32_t point, int32_t value)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    if (!filter || filter->GetCurveMode() != 0)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        filter->SetCurrentKeyframe(k);
        // Has the same range as the curve of a source line.
        filter->SetShape(point, std::clamp(value, 0, 8191));
    }
    AfterFilterEdit();
}

// The line is fetched for its limits, while the change goes through the filter.
void CWavetableEditorDialogEditor::SetFilterHandle1(int32_t keyframe, int32_t point, int32_t y)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    CLine* line = filter && filter->GetCurveMode() == 0 ? filter->GetKeyframeLine(k) : nullptr;
    if (!line)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        filter->SetCurrentKeyframe(k);
        filter->SetControl1(point, std::clamp(y, line->GetMinimum(), line->GetMaximum()));
    }
    AfterFilterEdit();
}

void CWavetableEditorDialogEditor::SetFilterHandle2(int32_t keyframe, int32_t point, int32_t y)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    CLine* line = filter && filter->GetCurveMode() == 0 ? filter->GetKeyframeLine(k) : nullptr;
    if (!line)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        filter->SetCurrentKeyframe(k);
        filter->SetControl2(point, std::clamp(y, line->GetMinimum(), line->GetMaximum()));
    }
    AfterFilterEdit();
}

// Writes a stroke into a filter that stores one value per bin. It does nothing in line mode.
void CWavetableEditorDialogEditor::SetFilterCurveValues(int32_t keyframe, const float* values, int32_t first,
                                                        int32_t count)
{
    int32_t k = -1;
    CSpectralFilterProcessor* filter = Filter(keyframe, &k);
    if (!filter || filter->GetCurveMode() != 1 || !values || count <= 0)
        return;
    // Computed in 64 bits, so a large start plus a large count cannot overflow.
    const int64_t last = int64_t(first) + count - 1;
    // A stroke wholly to one side of the bins has nothing to write.
    if (first > kProcessorBinCount - 1 || last < 0)
        return;
    float* curve = filter->GetKeyframeCurve(k);
    if (!curve)
        return;
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        // Cuts the stroke at both ends while values stays aligned with its own start. With first
        // at -2 and a count of 5, bins 0 to 2 take values 2 to 4.
        for (int64_t j = std::max<int64_t>(first, 0); j <= std::min<int64_t>(last, kProcessorBinCount - 1); ++j)
            curve[j] = values[j - first];
    }
    Rebuild();
    AfterFilterEdit();
}

// ---- File Source --------------------------------------------------------------------------------

void CWavetableEditorDialogEditor::SetPeriodMarkers(const std::vector<float>& markers)
{
    // Replaces all period markers of a file source. An empty list is refused, so markers can be
    // changed here but not cleared.
    auto* file = dynamic_cast<CFileSourceProcessor*>(GetSourceProcessor());
    if (!file || markers.empty())
        return;
    // At most the first 4096 are kept, and they are sorted afterwards, so the caller may pass them
    // in any order.
    std::vector<float> kept(markers.begin(), markers.begin() + std::min<size_t>(markers.size(), 4096));
    std::sort(kept.begin(), kept.end());
    {
        CWaveLibraryScope guard(LibraryOf(m_wavetable));
        // One marker gives no period: the window lengths stay as they are.
        if (kept.size() == 1)
        {
            // Read before the markers are set and then written back into every keyframe, in case
            // setting them changes it.
            const float window = file->GetParameter(2);
            file->SetPeriodMarkers(kept);
            for (int32_t k = 0; k < file->GetKeyframeCount(); ++k)
                file->GetKeyframe(k).parameters[2] = window;
        }
        else
            file->SetPeriodMarkers(kept);
    }
    Rebuild();
    // New markers may have changed the window length, so the dialog reads it back from the source.
    SetDialogValue(WE::kWs, file->GetParameter(2), true);
    RefreshViews(kRefreshWaveform | kRefreshSpectrum | kRefreshFileSource);
}

// Sets the length through a parameter command and records it at once, so it becomes one undo step
// although no gesture is open.
void CWavetableEditorDialogEditor::SetWindowLength(int32_t samples)
{
    CParameter* ws = GetDialogParameter(WE::kWs);
    if (!ws || !m_wavetable)
        return;
    auto* command = new CWavetableParameterUpdateCommand(&m_commands, ws);
    command->SetValue(float(samples), true);
    RecordCommand(command);
    RefreshViews(kRefreshFileSource);
}

// Brings the frames up to date after a change of the chain or its data. It accepts a missing
// wavetable, so callers need not check.
void CWavetableEditorDialogEditor::Rebuild()
{
    if (m_wavetable)
        m_wavetable->Prepare(true);
}

// ---- Loading, saving and importing --------------------------------------------------------------

void CWavetableEditorDialogEditor::LoadLibraryWavetable(int32_t index)
{
    // Loads a library wavetable into the one being edited. Its contents are copied over, so the
    // oscillator keeps the same object and nothing has to be assigned. The history is emptied, so
    // a load cannot be undone.
    CWaveTableManager* library = LibraryOf(m_wavetable);
    if (!library || library->GetWavetableCount() <= 0 || !m_wavetable)
        return;
    index = std::clamp(index, 0, library->GetWavetableCount() - 1);
    CVelmoraWavetable* chosen = library->GetWavetable(index);
    if (!chosen)
        return;
    // The chain the commands hold belongs to the wavetable being replaced.
    ClearHistory();
    // Reloaded before the copy, so the copy is taken from the current contents.
    chosen->Reload();
    m_loadedIndex = index;
    m_loadedKind = 4;
    // A wavetable is not copied onto itself. Otherwise the source link is renewed, so Close can
    // compare with the wavetable just loaded and hand that one back.
    if (chosen != m_wavetable)
    {
        CWaveLibraryScope guard(library);
        m_wavetable->CopyFrom(chosen);
        m_wavetable->SetSource(chosen);
    }
    Rebuild();
    UpdateUndoRedoButtons();
    // Comes after the rebuild because it reads the frame count.
    ResetSelection();
}

void CWavetableEditorDialogEditor::LoadLibrarySample(int32_t index)
{
    CWaveTableManager* library = LibraryOf(m_wavetable);
    if (!library || index < 0 || index >= library->GetSampleCount() || !m_wavetable)
        return;
    CSampleData* sample = library->GetSample(index);
    if (!sample)
        return;
    ClearHistory();
    // The reference is held until the next load or the dialog closes.
    sample->AddReference();
    // The new reference is taken before the old one is released. When the same sample is loaded
    // twice, the other order could drop its last reference in between.
    ReleaseLoadedSample();
    m_loadedSample = sample;
    m_loadedIndex = index;
    m_loadedKind = 3;
    {
        CWaveLibraryScope guard(library);
        m_wavetable->CopyFrom(sample);
        // A sample has no library wavetable to go back to, so with no source Close leaves the
        // edited wavetable with the oscillator.
        m_wavetable->SetSource(nullptr);
    }
    Rebuild();
    UpdateUndoRedoButtons();
    ResetSelection();
}

void CWavetableEditorDialogEditor::LoadPreviousWavetable()
{
    CWaveTableManager* library = LibraryOf(m_wavetable);
    const int32_t count = library ? library->GetWavetableCount() : 0;
    if (count <= 0)
        return;
    // Wraps round: from the first, or when a sample or nothing is loaded, it goes to the last.
    // With 10 wavetables, 0 leads to 9 and 4 to 3.
    LoadLibraryWavetable(m_loadedIndex <= 0 || m_loadedKind != 4 ? count - 1 : m_loadedIndex - 1);
}

void CWavetableEditorDialogEditor::LoadNextWavetable()
{
    CWaveTableManager* library = LibraryOf(m_wavetable);
    const int32_t count = library ? library->GetWavetableCount() : 0;
    if (count <= 0)
        return;
    // The mirror of LoadPreviousWavetable: from the last, from a sample or from nothing it goes to
    // index 0.
    LoadLibraryWavetable(m_loadedIndex < 0 || m_loadedKind != 4 || m_loadedIndex >= count - 1 ? 0 : m_loadedIndex + 1);
}

void CWavetableEditorDialogEditor::LoadRandomWavetable()
{
    CWaveTableManager* library = LibraryOf(m_wavetable);
    const int32_t count = library ? library->GetWavetableCount() : 0;
    // An empty library has nothing to choose from.
    if (count > 0)
        LoadLibraryWavetable(VelmoraRand() % count);
}

// Writes the wavetable to a path and makes sure the library lists it, returning false if there is
// nothing to save or the writing fails. On success the saved entry counts as the loaded one, so
// the previous and next buttons go on from there.
bool CWavetableEditorDialogEditor::SaveWavetable(const char* path)
{
    CWaveTableManager* library = LibraryOf(m_wavetable);
    if (!m_wavetable || !path || !path[0] || !library)
        return false;
    // Written whole beside the file and moved over it: a failed save leaves the old file, and the
    // library as it was.
    CMyWholeFileStream stream(path);
    // Order matters: Commit replaces the old file, so it is reached just when the stream is open,
    // the writing succeeded and something was written.
    const bool written = stream.IsOpen() && m_wavetable->WriteToStream(&stream) && stream.GetPosition() > 0 &&
                         stream.Commit();
    if (!written)
    {
        LogText("Plugin editor could not save wavetable: ", LOG_NORMAL);
        LogLine(path, LOG_NORMAL);
        if (CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr)
            root->ShowMessage("The wavetable could not be saved.", 0, 1);
        return false;
    }
    // A path the library knows gets its entry reloaded, since the file behind it has changed. An
    // unknown path gets a new entry.
    const int32_t found = library->FindWavetableIndexByPath(path, false);
    if (found < 0)
    {
        char folder[512] = {}, name[256] = {};
        SplitPath(path, folder, name);
        char display[256] = {};
        CSearchPathList* paths = library->GetWaveformSearchPaths();
        // The entry is listed under the name of the search folder it lies in. A folder that has no
        // such name is added as a search path called "User".
        if (!paths || !paths->GetDisplayFolder(folder, display, int(sizeof(display))))
        {
            if (paths)
                paths->AddSearchPath(folder, "User", false, true, false);
            StrCopy(display, "User", 255);
        }
        char stem[256] = {};
        StrCopy(stem, name, 255);
        // Cuts at the last dot, so "Pad.v2.vlwt" is listed as "Pad.v2".
        if (char* dot = std::strrchr(stem, '.'))
            *dot = 0;
        // The count before adding is the place the new entry will take, so it serves both as the
        // entry's index and as m_loadedIndex.
        const int32_t index = library->GetWavetableCount();
        auto* entry = new CVelmoraWavetable(index, stem, display, library, path);
        library->AddWavetable(entry);
        m_loadedIndex = index;
    }
    else
    {
        library->GetWavetable(found)->Reload();
        m_loadedIndex = found;
    }
    m_loadedKind = 4;
    return true;
}

namespace
{
// The tag 1 is what ShowSaveMenu waits for.
void FillSaveMenu(CPopupMenu* menu, void*)
{
    menu->AddEntry("Save wavetable", 1);
}

struct SLoadMenuContext
{
    CWaveTableManager* library;
};

// Library entries under sub-menus made from their folder text split at back slashes.
CDropdown* FolderMenu(CDropdown* top, const char* folder, std::vector<std::pair<std::string, CDropdown*>>& made)
{
    // A copy, because strtok writes into the text it splits. An empty folder yields no parts and
    // the entry goes straight into the top menu.
    char text[128] = {};
    StrCopy(text, folder ? folder : "", 127);
    CDropdown* parent = top;
    std::string path;
    for (char* part = std::strtok(text, "\\"); part; part = std::strtok(nullptr, "\\"))
    {
        // Menus are found by their whole path, not by the last part, so "Bass\Soft" and
        // "Lead\Soft" get separate "Soft" menus.
        path += std::string("\\") + part;
        auto it = std::find_if(made.begin(), made.end(), [&](const auto& e) { return e.first == path; });
        if (it == made.end())
        {
            // If no sub-menu can be made, the entry goes into the deepest menu reached so far
            // instead of being lost.
            CDropdown* sub = parent->AddSubMenu(part, 0);
            if (!sub)
                return parent;
            made.emplace_back(path, sub);
            parent = sub;
        }
        else
            parent = it->second;
    }
    return parent;
}

// The tags carry the choice back to ShowLoadMenu: 4 for random, 10000 plus the index for a
// wavetable, 20000 plus the index for a sample. Changing a base here means changing it there too.
void FillLoadMenu(CPopupMenu* menu, void* context)
{
    CWaveTableManager* library = static_cast<SLoadMenuContext*>(context)->library;
    menu->AddEntry("Load Random", 4);
    menu->AddSeparator();
    if (!library)
        return;
    std::vector<std::pair<std::string, CDropdown*>> made;
    if (CDropdown* tables = menu->AddSubMenu("Load wavetable", 0))
        for (int32_t i = 0; i < library->GetWavetableCount(); ++i)
            if (CVelmoraWavetable* t = library->GetWavetable(i))
                FolderMenu(tables, t->GetFolder(), made)->AddEntry(t->GetName(), 10000 + i);
    // The remembered menus belong to the wavetable tree. Without clearing them, samples from a
    // folder of the same name would be added there.
    made.clear();
    if (CDropdown* samples = menu->AddSubMenu("Load sample", 0))
        for (int32_t i = 0; i < library->GetSampleCount(); ++i)
            if (CSampleData* s = library->GetSample(i))
                FolderMenu(samples, s->GetFolder(), made)->AddEntry(s->GetName(), 20000 + i);
}
}  // namespace

void CWavetableEditorDialogEditor::ShowSaveMenu()
{
    if (!m_saveButton || !m_wavetable)
        return;
    const CRect r = m_saveButton->getViewSize();
    // Returns the chosen tag directly, so the rest runs after the menu has closed.
    const int tag = RunViewContextMenu(m_saveButton, CPoint(r.left, r.bottom + 16), FillSaveMenu, nullptr);
    if (tag != 1)
        return;
    char folder[512] = {};
    GetFolderPath(folder, 511, 22);
    const size_t length = std::strlen(folder);
    // Appended behind the folder, with a slash just when there is a folder in front of it.
    std::snprintf(folder + length, sizeof(folder) - length, "%sWaveforms", length ? "/" : "");
    char name[128] = {};
    std::snprintf(name, sizeof(name), "%s.vlwt", m_wavetable->GetName());
    // The answer comes from a later idle pass: it saves through the node's editor then, and only the
    // wavetable it still shows.
    CFrame* frame = m_saveButton->getFrame();
    ChooseFileToSave(FileDialogOwner(frame), frame, "Save wavetable", folder, "vlwt", "Velmora wavetable", name,
                     [node = THeldPointer<CChunkInstance>(GetChunkInstance()),
                      shown = m_wavetable](const std::string& path) {
                         // The lambda holds the node and looks the editor up again, because this
                         // dialog may be gone by the time the answer comes. The wavetable pointer
                         // is merely compared, never followed. An empty path means no file was
                         // chosen.
                         auto* editor = dynamic_cast<CWavetableEditorDialogEditor*>(EditorOf(node));
                         if (path.empty() || !editor || editor->m_wavetable != shown)
                             return;
                         StrCopy(editor->m_savePath, path.c_str(), 255);
                         editor->SaveWavetable(editor->m_savePath);
                     });
}

void CWavetableEditorDialogEditor::ShowLoadMenu(const CPoint& where)
{
    auto* name = dynamic_cast<CBaseControl*>(FindControl(WE::kWn));
    if (!name || !m_wavetable)
        return;
    // May live on the stack, since the menu is filled and answered before RunViewContextMenu
    // returns.
    SLoadMenuContext context {LibraryOf(m_wavetable)};
    // A tag outside the ranges below, as when nothing was chosen, loads nothing.
    const int tag = RunViewContextMenu(name, where, FillLoadMenu, &context);
    if (tag == 4)
        LoadRandomWavetable();
    else if (tag >= 10000 && tag < 20000)
        LoadLibraryWavetable(tag - 10000);
    else if (tag >= 20000)
        LoadLibrarySample(tag - 20000);
}

// Starts a background scan of a folder into the library. The result is picked up in OnTasksEnded.
void CWavetableEditorDialogEditor::ImportWavetables(const char* folder)
{
    CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr;
    CWaveTableManager* library = LibraryOf(m_wavetable);
    CTaskManager* manager = root ? root->GetTaskManager() : nullptr;
    if (!root || !library || !manager || !folder || !folder[0])
        return;
    // Taken before the task starts, so that OnTasksEnded can tell where the new wavetables begin.
    m_importFirstNew = library->GetWavetableCount();
    auto* task = new CRefreshFilesTask(library->GetWaveformSearchPaths(), folder, manager, true);
    task->SetLibrary(library);
    // Registered before the tasks are started, so their end cannot be missed.
    manager->AddListener(this);
    root->ShowTaskDialog("Importing wavetables", {task});
}

// Opens the first wavetable the import brought in. If the library held 40 before and holds 43 now,
// index 40 is loaded, and if nothing was added the edited wavetable stays.
void CWavetableEditorDialogEditor::OnTasksEnded()
{
    CTaskManagerListener::OnTasksEnded();
    CWaveTableManager* library = LibraryOf(m_wavetable);
    const int32_t first = m_importFirstNew;
    // Cleared at once, so the end of a later batch that is no import does not load anything.
    m_importFirstNew = -1;
    // The dialog may have closed while the batch ran.
    if (!m_wavetable || !library || first < 0)
        return;
    if (library->GetWavetableCount() > first)
        LoadLibraryWavetable(first);
}

// ---- The editor factory -------------------------------------------------------------------------

namespace
{
CBaseEditor* CreateWavetableEditorDialog(CBaseEditor* parent, CChunkInstance* node)
{
    // Returns null instead of throwing when memory runs out.
    return new (std::nothrow) CWavetableEditorDialogEditor(parent, node);
}
}  // namespace

void RegisterWavetableEditorDialog()
{
    // Has to run before the first editor for this node type is asked for.
    SetEditorCreator(CT_WAVETABLE_EDITOR, CreateWavetableEditorDialog);
}
