/*
 * Undoable commands for choosing a waveform and for editing one in the waveform dialog. The first
 * command resolves its new value and saves the old one when constructed; Execute and Undo both
 * pass through its Apply, which writes type and value under the library and tree locks. The two
 * dialog commands take a snapshot when constructed and another in CaptureAfter, which has to run
 * once the gesture is done. Their Execute and Undo hand one of these snapshots back to the dialog.
 */
#include "gui/framework/WaveformCommands.h"

#include "foundation/Files.h"
#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/WaveformEditing.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformParameter.h"

// ---- Set waveform ------------------------------------------------------------------------------

void CWaveformUpdateCommand::ReadOldState()
{
    StrCopy(name, "Set waveform", 31);
    if (!m_parameter)
        return;
    m_owner = m_parameter->GetOwner();
    // Keeps the owner node alive as long as the command exists, since Apply locks the tree through
    // it on every later undo or redo.
    if (m_owner)
        m_owner->AddRef();
    m_typeParameter = m_parameter->GetWaveTypeParameter();
    m_oldResource = m_parameter->GetResource();
    // Only a library item is remembered by index. With -1, Apply restores the resource pointer and
    // the stored value instead, which also covers a built-in shape, where the resource is null.
    m_oldIndex = m_oldResource && m_oldResource->IsStoredInLibrary() ? m_oldResource->GetIndex() : -1;
    m_oldType = m_typeParameter ? m_typeParameter->GetIntValue() : -1;
    m_oldValue = m_parameter->GetValue();
    HoldUnlisted(m_oldResource);
}

// Takes one reference on a resource the library does not store, so that it survives while undo or
// redo may still need it. Null and library items are skipped.
void CWaveformUpdateCommand::HoldUnlisted(CResourceObject* resource)
{
    if (!resource || resource->IsStoredInLibrary())
        return;
    resource->AddReference();
    m_held.push_back(resource);
}

CWaveformUpdateCommand::CWaveformUpdateCommand(CWaveformParameter* parameter, int32_t newType, int32_t index)
    : m_parameter(parameter)
{
    ReadOldState();
    CWaveTableManager* library = GetWaveTableManager();
    if (!m_parameter || !library)
        return;
    m_newType = newType;
    if (newType == kTypeSample)
    {
        // Leaves the new resource null, so Execute refuses and the parameter stays untouched.
        if (index < 0 || index >= library->GetSampleCount())
            return;
        CSampleData* sample = library->GetSample(index);
        char base[64] = {}, suffix[64] = {};
        bool nameIsFileName = false;
        int rootNote = -1, velocityLow = -1, velocityHigh = -1, tempo = 0;
        float velocity = -1.0f;
        ParseSampleFileName(sample->GetName(), 0, base, suffix, nullptr, &nameIsFileName, &rootNote, &velocity,
                            &velocityLow, &velocityHigh, &tempo, false, false);
        // A single sample is wrapped in a multisample map, and the type changes to match. Of all
        // the parsed fields only the root note is used; a result of 0 or below gives
        // kDefaultRootKey.
        auto* map = new CSfzFile(library, sample, rootNote > 0 ? rootNote : kDefaultRootKey);
        CWaveformParameter::KeepUnlistedResource(map);
        m_newResource = map;
        m_newType = kTypeMultisample;
        m_newIndex = -1;
    }
    else if (index < 0)
    {
        // A negative index asks for a new object of the given type instead of a library item. A
        // new single cycle starts from the first cycle of the library's first frame, or from null
        // when there are no frames.
        if (newType == kTypeSingleCycle)
        {
            CWaveform* first = library->GetWaveformFrameCount() > 0 ? library->GetWaveformFrame(0) : nullptr;
            m_newResource = new CSingleCycleWaveform(library, first ? first->GetCycle(0) : nullptr);
        }
        else if (newType == kTypeMultisample)
            m_newResource = new CSfzFile(library, nullptr, true);
        else if (newType == kTypeWavetable)
            m_newResource = new CVelmoraWavetable(library, 0, 0);
        if (m_newResource)
            CWaveformParameter::KeepUnlistedResource(m_newResource);
        m_newIndex = -1;
    }
    else if (newType >= 0 && newType < kTypeSingleCycle)
    {
        // Basic shapes and noise types name no resource: the value is their index.
        m_builtIn = true;
        m_newIndex = index;
    }
    else
    {
        // Library items by index: an index the library does not hold names nothing.
        if (newType == kTypeSingleCycle && index < library->GetSingleCycleWaveformCount())
            m_newResource = library->GetSingleCycleWaveform(index);
        else if (newType == kTypeMultisample && index < library->GetSfzFileCount())
            m_newResource = library->GetSfzFile(index);
        else if (newType == kTypeWavetable && index < library->GetWavetableCount())
            m_newResource = library->GetWavetable(index);
        // With -1 and no resource, Execute returns false. For example, index 12 in a library of 12
        // wavetables fails the range check and ends here.
        m_newIndex = m_newResource ? index : -1;
    }
    // Has an effect only for resources outside the library, such as those created above; an undone
    // command can then still be executed again.
    HoldUnlisted(m_newResource);
}

CWaveformUpdateCommand::CWaveformUpdateCommand(CWaveformParameter* parameter, int32_t index, CSfzFile* multisample)
    : m_parameter(parameter)
{
    ReadOldState();
    StrCopy(name, "Set multisample", 31);
    m_newType = kTypeMultisample;
    m_newIndex = index;
    m_newResource = multisample;
    // Marks the multisample as given, which makes Apply store both the resource and the index,
    // whatever the sign of the index.
    m_givenMultisample = multisample;
    // The caller's reference is the command's now.
    if (multisample)
        m_held.push_back(multisample);
}

CWaveformUpdateCommand::~CWaveformUpdateCommand()
{
    // One release for each entry: if the old and new resource are the same object it is listed
    // twice and holds two references.
    for (CResourceObject* r : m_held)
        r->Release();
    if (m_owner)
        m_owner->Release();
}

// Writes one state into the parameter in one of three ways: a given multisample sets resource and
// index, a negative index sets the resource and optionally a raw value, and otherwise the index
// alone is written as the value. Returns false only when the parameter or its owner is missing.
bool CWaveformUpdateCommand::Apply(CResourceObject* resource, int32_t index, int32_t type, bool given,
                                   const int32_t* value)
{
    if (!m_parameter || !m_owner)
        return false;
    // A library item is loaded before the tree lock, which the audio thread takes every block.
    CResourceObject* acquired = resource && resource->IsStoredInLibrary() ? resource : nullptr;
    if (acquired)
        acquired->AddReference();
    // Replacing the value may drop the last hold on a library item, whose unload takes the
    // library's lock: that one is taken before the tree's, as everywhere else.
    {
        CWaveLibraryScope library;
        m_owner->LockTree();
        // The type is a step value; written as such whatever the type parameter's kind.
        if (m_typeParameter && type >= 0)
        {
            // The pending value carries the step in units of 128, so type 2 is written as 256. A
            // type of -1, saved when there was no type parameter, is skipped above.
            m_typeParameter->SetPendingValue(type << 7);
            m_typeParameter->ApplyPendingValue();
        }
        if (given)
        {
            m_parameter->SetResource(resource, true);
            m_parameter->SetIntValue(index);
        }
        else if (index < 0)
        {
            // The parameter holds its own reference: the resource outlives this command if need be.
            m_parameter->SetResource(resource, true);
            // Undo passes the saved value; Execute passes null and keeps whatever SetResource
            // left.
            if (value)
                m_parameter->SetIntValue(*value);
        }
        else
            m_parameter->SetValue(static_cast<float>(index), false, true);
        // Unlocked inside the scope, so the library lock, taken first, is let go last.
        m_owner->UnlockTree();
    }
    // Released after both locks are gone, so an unload caused by this release does not run under
    // the tree lock.
    if (acquired)
        acquired->Release();
    // The editor is told only after the tree is unlocked, and it is the editor of the owner's
    // parent, not of the owner itself.
    if (m_owner->GetCategory() == 2 && m_owner->GetParent())
        if (CBaseEditor* editor = EditorOf(m_owner->GetParent()))
            editor->NotifyParameterChanged(m_parameter);
    return true;
}

bool CWaveformUpdateCommand::Execute()
{
    if (!m_newResource && !m_builtIn)
        return false;
    if (!Apply(m_newResource, m_newIndex, m_newType, m_givenMultisample != nullptr, nullptr))
        return false;
    executed = true;
    return true;
}

bool CWaveformUpdateCommand::Undo()
{
    // The same test as in Execute: a command that resolved nothing changed nothing, so there is
    // nothing to take back.
    if (!m_newResource && !m_builtIn)
        return false;
    // An unsaved resource goes back with the value the parameter stored beside it.
    Apply(m_oldResource, m_oldIndex, m_oldType, false, &m_oldValue);
    executed = false;
    return true;
}

// ---- Waveform dialog gestures ------------------------------------------------------------------

CWaveformDataUpdateCommand::CWaveformDataUpdateCommand(IWaveformEditor* dialog, int32_t) : m_dialog(dialog)
{
    StrCopy(name, "Update Waveform", 63);
    Capture(m_before);
    // Until CaptureAfter runs both states are equal, and Execute would only put the starting state
    // back.
    m_after = m_before;
}

void CWaveformDataUpdateCommand::Capture(SState& state)
{
    // Starts from an empty state, so a missing wave leaves no samples, which Apply recognises by
    // the size.
    state = SState();
    CWaveform* wave = m_dialog ? m_dialog->GetCurrentWave() : nullptr;
    if (!wave)
        return;
    state.shapeType = wave->GetShapeType();
    const CLine* line = wave->GetLine();
    // The line mode counts only for a line shape; other shapes store 0, though their points are
    // still copied below if a line exists.
    state.lineMode = state.shapeType == kShapeLine && line ? line->GetMode() : 0;
    if (const float* samples = wave->GetCycle(0))
        state.samples.assign(samples, samples + CVelmoraWavetable::kFrameLength);
    if (line)
        line->CopyPointsTo(state.points);
}

void CWaveformDataUpdateCommand::CaptureAfter()
{
    Capture(m_after);
}

void CWaveformDataUpdateCommand::Apply(const SState& state)
{
    // Only a snapshot with a full frame of samples is handed over; one taken without a wave is
    // ignored.
    if (m_dialog && state.samples.size() == size_t(CVelmoraWavetable::kFrameLength))
        m_dialog->SetWaveData(state.samples.data(), state.points, state.shapeType, state.lineMode);
}

bool CWaveformDataUpdateCommand::Execute()
{
    Apply(m_after);
    return true;
}

bool CWaveformDataUpdateCommand::Undo()
{
    Apply(m_before);
    return true;
}

CWaveformFilterUpdateCommand::CWaveformFilterUpdateCommand(IWaveformEditor* dialog, int32_t) : m_dialog(dialog)
{
    StrCopy(name, "Update Spectral Filter", 63);
    Capture(m_before);
    m_after = m_before;
}

// Copies the filter settings and then just one of two shapes: the line's points and mode in filter
// mode 1, the 1025 curve values in any other mode. Apply picks its dialog call by the same test,
// so the two must change together.
void CWaveformFilterUpdateCommand::Capture(SState& state)
{
    state = SState();
    CSingleCycleWaveform* waveform = m_dialog ? m_dialog->GetWaveform() : nullptr;
    if (!waveform)
        return;
    state.filterMode = waveform->GetFilterMode();
    state.amount = waveform->GetFilterAmount();
    state.shift = waveform->GetFilterShift();
    state.gain = waveform->GetFilterGain();
    state.balance = waveform->GetHarmonicBalance();
    state.bypass = waveform->IsFilterBypassed();
    if (state.filterMode == 1)
    {
        if (const CLine* line = waveform->GetFilterLine())
        {
            state.lineMode = line->GetMode();
            line->CopyPointsTo(state.points);
        }
    }
    else if (const float* curve = waveform->GetFilterCurve())
        state.curve.assign(curve, curve + 1025);
}

void CWaveformFilterUpdateCommand::CaptureAfter()
{
    Capture(m_after);
}

void CWaveformFilterUpdateCommand::Apply(const SState& state)
{
    if (!m_dialog)
        return;
    if (state.filterMode == 1)
        m_dialog->SetFilterLine(state.points, state.lineMode, state.amount, state.shift, state.gain, state.balance,
                                state.bypass);
    else
        m_dialog->SetFilterCurve(state.curve.empty() ? nullptr : state.curve.data(), state.amount, state.shift,
                                 state.gain, state.balance, state.bypass);
}

bool CWaveformFilterUpdateCommand::Execute()
{
    Apply(m_after);
    return true;
}

bool CWaveformFilterUpdateCommand::Undo()
{
    Apply(m_before);
    return true;
}
