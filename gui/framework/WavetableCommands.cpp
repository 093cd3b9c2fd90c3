/*
 * Makes the edits of a wavetable's processor chain undoable, from its source, keyframes and
 * filters to whole wavetables that are dropped or loaded. In most commands a first call such as
 * Convert, Render or DropFile records the old and new state and applies the change through the
 * editor; later Execute puts the new state back and Undo the old one. The gesture commands instead
 * read the old state in their constructor and the new one in CaptureAfter. Replaced processors and
 * wavetables live on in reference-counting holds. Commands store chain and keyframe indexes, so
 * they must be undone and redone strictly in history order.
 */
#include "gui/framework/WavetableCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/AudioBuffer.h"
#include "dsp/CycleResampling.h"
#include "dsp/Fft.h"
#include "foundation/Files.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "gui/framework/WavetableEditing.h"
#include "presettree/Parameter.h"
#include "samples/WaveFile.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "waves/WavetableFile.h"

namespace
{
// Limits how many parameters a deleted keyframe saves, and sizes the parameter array of the
// spectral envelope build.
constexpr int32_t kMaxKeyframeParameters = 16;

// Gives null without an editor or an open wavetable, so callers test one pointer for all these
// cases. The index goes to the wavetable as it is.
CWaveformProcessor* ProcessorAt(IWavetableEditor* editor, int32_t index)
{
    CVelmoraWavetable* table = editor ? editor->GetWavetable() : nullptr;
    return table ? table->GetProcessor(index) : nullptr;
}

// Types 9 and 10 are the ones this code casts to CSpectralFilterProcessor. Null gives false, so a
// caller can pass the result of ProcessorAt directly.
bool IsSpectralFilter(const CWaveformProcessor* p)
{
    return p && (p->GetType() == 9 || p->GetType() == 10);
}

// A wavetable the commands made: the wave parameters' sweep frees it once nothing holds it.
void KeepMadeWavetable(CVelmoraWavetable* table)
{
    // A wavetable stored in the library is not registered, so only those made here come under the
    // sweep.
    if (table && !table->IsStoredInLibrary())
        CWaveformParameter::KeepUnlistedResource(table);
}
}  // namespace

// ---- Holds -------------------------------------------------------------------------------------

SProcessorHold::SProcessorHold(CWaveformProcessor* p, bool addReference)
{
    // Reset releases whatever the member points at, so processor has to be null before this runs.
    Reset(p, addReference);
}

// The copy takes a reference of its own, so copy and original can be destroyed in either order,
// for example when a vector of holds grows.
SProcessorHold::SProcessorHold(const SProcessorHold& other)
{
    Reset(other.processor, true);
}

SProcessorHold& SProcessorHold::operator=(const SProcessorHold& other)
{
    if (this != &other)
        Reset(other.processor, true);
    return *this;
}

SProcessorHold::~SProcessorHold()
{
    Reset(nullptr);
}

// With addReference false the hold takes over a reference the caller already has, as with a
// processor fresh from CreateWaveformProcessor. The new reference is taken before the old one is
// dropped: were both the same processor with a count of 1, the other order would free it in
// between.
void SProcessorHold::Reset(CWaveformProcessor* p, bool addReference)
{
    if (p && addReference)
        p->AddRef();
    if (processor)
        processor->Release();
    processor = p;
}

SWavetableHold::~SWavetableHold()
{
    Reset(nullptr, true);
}

// The flag works the other way round from SProcessorHold: true here means that the caller's
// reference is taken over, false that one is added. As there, the new reference comes before the
// release of the old one.
void SWavetableHold::Reset(CVelmoraWavetable* table, bool adopt)
{
    if (table && !adopt)
        table->AddReference();
    if (wavetable)
        wavetable->Release();
    wavetable = table;
}

// ---- Source conversions ------------------------------------------------------------------------

CWavetableConvertSourceToWaveCommand::CWavetableConvertSourceToWaveCommand(IWavetableEditor* editor)
    : CWavetableSourceSwapCommand(editor)
{
    StrCopy(name, "Convert Source To Wave", 31);
    kind = 37;
}

// Keeps the old source in m_old, fills a new wave source (type 0) from it and hands that to the
// editor. It applies the change itself; the inherited Execute and Undo then swap the two held
// processors. A failure leaves the editor's source as it was.
bool CWavetableConvertSourceToWaveCommand::Convert(CWaveformProcessor* source)
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    if (!source || !table)
        return false;
    m_old.Reset(source);
    auto* wave = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, table, false));
    if (!wave)
        return false;
    // The reference from the creation passes to the hold, so no release is needed here.
    m_new.Reset(wave, false);
    wave->ConvertFromProcessor(source);
    m_editor->SetSourceProcessor(wave);
    executed = true;
    return true;
}

// Shared by the source conversion and the source initialisation. Without a new processor it
// changes nothing and still reports success.
bool CWavetableSourceSwapCommand::Execute()
{
    if (m_new)
        m_editor->SetSourceProcessor(m_new.get());
    return true;
}

bool CWavetableSourceSwapCommand::Undo()
{
    if (m_old)
        m_editor->SetSourceProcessor(m_old.get());
    return true;
}

CWavetableInitSourceCommand::CWavetableInitSourceCommand(IWavetableEditor* editor) : CWavetableSourceSwapCommand(editor)
{
    StrCopy(name, "Init Source", 31);
    kind = 45;
}

// The meaning of preset depends on lineSource: a line source (type 1) takes it as the shape for
// InitShape, a wave source (type 0) as the number for InitFromWaveformFrame.
bool CWavetableInitSourceCommand::InitSource(bool lineSource, int32_t preset)
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    if (!table)
        return false;
    // The old source is held before the editor replaces it, since the chain's own reference may be
    // the last one.
    m_old.Reset(table->GetProcessor(0));
    CWaveformProcessor* made = CreateWaveformProcessor(lineSource ? 1 : 0, table, false);
    if (!made)
        return false;
    m_new.Reset(made, false);
    if (lineSource)
        static_cast<CLineSourceProcessor*>(made)->InitShape(preset, 0.0f);
    else
        static_cast<CWaveSourceProcessor*>(made)->InitFromWaveformFrame(preset);
    m_editor->SetSourceProcessor(made);
    return true;
}

CWavetableRenderWavetableToWaveCommand::CWavetableRenderWavetableToWaveCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
    kind = 38;
}

// Replaces the whole chain by two processors: a source holding the rendered result (type 2 with
// toFile, otherwise type 0) and a type 10 processor. A chain of five thus becomes one of two, and
// Undo brings back the five. Nothing is recorded unless both were created.
bool CWavetableRenderWavetableToWaveCommand::Render(bool toFile)
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    if (!table)
        return false;
    CWaveformProcessor* source = CreateWaveformProcessor(toFile ? 2 : 0, table, false);
    CWaveformProcessor* master = CreateWaveformProcessor(10, table, true);
    if (!source || !master)
    {
        // One of the two may exist without the other; it has no hold yet, so its reference is
        // given back by hand.
        if (source)
            source->Release();
        if (master)
            master->Release();
        return false;
    }
    // The rendering reads the wavetable while the old chain is still in place, so it has to come
    // before Execute swaps the processors.
    if (toFile)
        static_cast<CFileSourceProcessor*>(source)->RenderFromWavetable(table);
    else
        static_cast<CWaveSourceProcessor*>(source)->RenderFromWavetable(table);
    for (int32_t i = 0; i < table->GetProcessorCount(); ++i)
        m_before.emplace_back(table->GetProcessor(i));
    // The order in m_after is the order in the chain: source first, type 10 last. Both holds take
    // over the creation's reference.
    m_after.emplace_back(source, false);
    m_after.emplace_back(master, false);
    return Execute();
}

namespace
{
// The pointers carry no references of their own; they are good only as long as the holds they came
// from.
std::vector<CWaveformProcessor*> Pointers(const std::vector<SProcessorHold>& holds)
{
    std::vector<CWaveformProcessor*> out;
    for (const SProcessorHold& h : holds)
        out.push_back(h.get());
    return out;
}
}  // namespace

// m_after is filled only by a successful Render, so before that there is nothing to apply and an
// empty chain is never set.
bool CWavetableRenderWavetableToWaveCommand::Execute()
{
    if (!m_after.empty())
        m_editor->SetProcessors(Pointers(m_after));
    return true;
}

bool CWavetableRenderWavetableToWaveCommand::Undo()
{
    if (!m_before.empty())
        m_editor->SetProcessors(Pointers(m_before));
    return true;
}

// ---- Keyframes ---------------------------------------------------------------------------------

CWavetableDeleteKeyframeCommand::CWavetableDeleteKeyframeCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
    StrCopy(name, "Delete keyframe", 31);
    kind = 27;
}

// Copies everything Undo needs to build the keyframe again, then deletes it. Which data is copied
// depends on the processor's type: a wave, a line, or a filter's line or curve. Other types keep
// only position, value and parameters.
bool CWavetableDeleteKeyframeCommand::DeleteKeyframe(int32_t processorIndex, int32_t keyframe)
{
    CWaveformProcessor* p = ProcessorAt(m_editor, processorIndex);
    // The first keyframe holds the start of the axis and is never deleted.
    if (!p || keyframe <= 0 || keyframe >= p->GetKeyframeCount())
        return false;
    // This is a reference into the processor, so all reading through it must be finished before
    // the editor deletes the keyframe below.
    const SProcessorKeyframe& k = p->GetKeyframe(keyframe);
    m_position = k.position;
    m_value = k.value;
    const int32_t count = std::min(p->GetParameterCount(), kMaxKeyframeParameters);
    std::copy(k.parameters, k.parameters + count, m_parameters);
    if (p->GetType() == 0)
    {
        m_wave.reset(new float[kProcessorCycleLength]);
        const float* wave = static_cast<CWaveSourceProcessor*>(p)->GetKeyframeWave(keyframe);
        std::copy(wave, wave + kProcessorCycleLength, m_wave.get());
    }
    else if (p->GetType() == 1)
    {
        if (const CLine* line = static_cast<CLineSourceProcessor*>(p)->GetKeyframeLine(keyframe))
            m_line.reset(new CLine(*line));
    }
    else if (IsSpectralFilter(p))
    {
        // A filter keeps its keyframe's line, or its curve in curve mode.
        auto* filter = static_cast<CSpectralFilterProcessor*>(p);
        // The mode is kept because the saved data fits only that mode; Undo compares it with the
        // filter's mode at that time.
        m_curveMode = filter->GetCurveMode();
        if (m_curveMode == 0)
        {
            if (const CLine* line = filter->GetKeyframeLine(keyframe))
                m_line.reset(new CLine(*line));
        }
        else if (const float* curve = filter->GetKeyframeCurve(keyframe))
        {
            m_curve.reset(new float[kProcessorBinCount]);
            std::copy(curve, curve + kProcessorBinCount, m_curve.get());
        }
    }
    // The indexes are stored only after the copy is complete, and Execute and Undo test them
    // before acting.
    m_processor = processorIndex;
    m_keyframe = keyframe;
    m_editor->DeleteKeyframe(m_processor, m_keyframe);
    return true;
}

// Uses the stored index again, which fits because Undo inserts the keyframe at its old position on
// the axis.
bool CWavetableDeleteKeyframeCommand::Execute()
{
    if (m_processor >= 0 && m_keyframe >= 0)
        m_editor->DeleteKeyframe(m_processor, m_keyframe);
    return true;
}

bool CWavetableDeleteKeyframeCommand::Undo()
{
    if (m_processor < 0 || m_keyframe < 0)
        return true;
    CWaveformProcessor* p = ProcessorAt(m_editor, m_processor);
    const int32_t type = p ? p->GetType() : -1;
    // InsertKeyframe takes the data as an untyped pointer, so it must match the processor's
    // present type. Where no saved data fits, for example when a filter has changed from line to
    // curve mode, it stays null and the keyframe comes back with position, value and parameters
    // only.
    const void* data = nullptr;
    if (type == 0)
        data = m_wave.get();
    else if (type == 1)
        data = m_line.get();
    else if (IsSpectralFilter(p) && static_cast<CSpectralFilterProcessor*>(p)->GetCurveMode() == m_curveMode)
        data = m_curveMode == 0 ? static_cast<const void*>(m_line.get()) : static_cast<const void*>(m_curve.get());
    m_editor->InsertKeyframe(m_processor, m_position, m_value, m_parameters, data);
    return true;
}

CWavetableInsertKeyframeCommand::CWavetableInsertKeyframeCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
    StrCopy(name, "Insert keyframe", 31);
    kind = 26;
}

// Adds a keyframe with value 0.5 and neither parameters nor data of its own. The index the editor
// returns is kept, as the position alone does not tell Undo which keyframe to delete.
bool CWavetableInsertKeyframeCommand::InsertKeyframe(int32_t processor, float position)
{
    if (!ProcessorAt(m_editor, processor))
        return false;
    m_position = position;
    m_processor = processor;
    m_keyframe = m_editor->InsertKeyframe(processor, position, 0.5f, nullptr, nullptr);
    return true;
}

// The index is stored again on each redo, so that Undo deletes the keyframe this insertion made.
bool CWavetableInsertKeyframeCommand::Execute()
{
    if (m_processor >= 0)
        m_keyframe = m_editor->InsertKeyframe(m_processor, m_position, 0.5f, nullptr, nullptr);
    return true;
}

// An index below 0 means there is no inserted keyframe, so nothing is deleted.
bool CWavetableInsertKeyframeCommand::Undo()
{
    if (m_keyframe >= 0)
        m_editor->DeleteKeyframe(m_processor, m_keyframe);
    return true;
}

CWavetableSetCurrentKeyframeCommand::CWavetableSetCurrentKeyframeCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
    StrCopy(name, "Set current keyframe", 31);
    kind = 25;
    // Before and after both start as the present selection, so Execute without an earlier
    // SelectKeyframe just selects the same place again. The editor is read here and must not be
    // null.
    m_processorBefore = m_processorAfter = editor->GetCurrentProcessor();
    m_keyframeBefore = m_keyframeAfter = editor->GetCurrentKeyframe();
    m_frameBefore = m_frameAfter = editor->GetCurrentFrame();
}

bool CWavetableSetCurrentKeyframeCommand::SelectKeyframe(int32_t processor, int32_t keyframe)
{
    m_editor->SelectKeyframe(processor, keyframe);
    m_processorAfter = processor;
    m_keyframeAfter = keyframe;
    // The frame is read after the selection, so that a move of the frame caused by it is part of
    // the redo state.
    m_frameAfter = m_editor->GetCurrentFrame();
    return true;
}

// The keyframe comes first and the frame second: a frame set by the selection is then overridden
// by the stored one. Undo keeps the same order.
bool CWavetableSetCurrentKeyframeCommand::Execute()
{
    m_editor->SelectKeyframe(m_processorAfter, m_keyframeAfter);
    m_editor->SetCurrentFrame(m_frameAfter, true);
    return true;
}

bool CWavetableSetCurrentKeyframeCommand::Undo()
{
    m_editor->SelectKeyframe(m_processorBefore, m_keyframeBefore);
    m_editor->SetCurrentFrame(m_frameBefore, true);
    return true;
}

CWavetableUpdateKeyframePositionCommand::CWavetableUpdateKeyframePositionCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
}

// The old position comes from the caller and is not read from the keyframe, so a keyframe already
// moved during a drag still returns to where the drag began.
bool CWavetableUpdateKeyframePositionCommand::SetPosition(int32_t processor, int32_t keyframe, float before,
                                                          float after)
{
    m_processor = processor;
    m_keyframe = keyframe;
    m_before = before;
    m_after = after;
    m_editor->SetKeyframePosition(processor, keyframe, after);
    return true;
}

bool CWavetableUpdateKeyframePositionCommand::Execute()
{
    m_editor->SetKeyframePosition(m_processor, m_keyframe, m_after);
    return true;
}

bool CWavetableUpdateKeyframePositionCommand::Undo()
{
    m_editor->SetKeyframePosition(m_processor, m_keyframe, m_before);
    return true;
}

// ---- Processors --------------------------------------------------------------------------------

CWavetableDeleteProcessorCommand::CWavetableDeleteProcessorCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
    kind = 30;
}

// Removes the processor from the chain but keeps the object itself, so Undo puts back the same
// processor with its keyframes and settings instead of a rebuilt one.
bool CWavetableDeleteProcessorCommand::DeleteProcessor(int32_t index)
{
    CWaveformProcessor* p = ProcessorAt(m_editor, index);
    if (!p)
        return false;
    // The hold must come before the removal, which may drop the last other reference.
    m_processor.Reset(p);
    m_index = index;
    m_editor->RemoveProcessor(index);
    return true;
}

bool CWavetableDeleteProcessorCommand::Execute()
{
    if (m_processor)
        m_editor->RemoveProcessor(m_index);
    return true;
}

bool CWavetableDeleteProcessorCommand::Undo()
{
    if (m_processor)
        m_editor->InsertProcessorAt(m_processor.get(), m_index);
    return true;
}

CWavetableInsertProcessorCommand::CWavetableInsertProcessorCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
    StrCopy(name, "Insert keyframe", 31);
    kind = 29;
}

// Lets the editor create and place the processor, then finds it in the chain and holds it for undo
// and redo.
bool CWavetableInsertProcessorCommand::InsertProcessor(int32_t type)
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    if (!table)
        return false;
    const int32_t before = table->GetProcessorCount();
    m_editor->AddProcessor(type, -1);
    // The number of processors shows whether the editor added one; unless it grew by exactly one,
    // the command fails and stores nothing.
    if (table->GetProcessorCount() != before + 1)
        return false;
    m_type = type;
    // The new processor is expected just before the last one. With three processors before and
    // four after, its index is 2 and the chain's last processor is at 3.
    m_index = table->GetProcessorCount() - 2;
    m_processor.Reset(table->GetProcessor(m_index));
    return true;
}

// Puts back the same object that Undo removed, so changes made to it before the undo are kept, and
// later commands holding it still refer to the right one.
bool CWavetableInsertProcessorCommand::Execute()
{
    if (m_processor)
        m_editor->InsertProcessorAt(m_processor.get(), m_index);
    return true;
}

bool CWavetableInsertProcessorCommand::Undo()
{
    if (m_processor)
        m_editor->RemoveProcessor(m_index);
    return true;
}

CWavetableSetProcessorBypassCommand::CWavetableSetProcessorBypassCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
}

// The old state is read from the processor before the change, so setting the state it already has
// makes an undo without effect.
bool CWavetableSetProcessorBypassCommand::SetBypass(int32_t index, bool bypass)
{
    CWaveformProcessor* p = ProcessorAt(m_editor, index);
    if (!p)
        return false;
    m_index = index;
    m_before = p->IsBypassed();
    m_after = bypass;
    m_editor->SetProcessorBypass(index, bypass);
    return true;
}

bool CWavetableSetProcessorBypassCommand::Execute()
{
    if (m_index >= 0)
        m_editor->SetProcessorBypass(m_index, m_after);
    return true;
}

bool CWavetableSetProcessorBypassCommand::Undo()
{
    if (m_index >= 0)
        m_editor->SetProcessorBypass(m_index, m_before);
    return true;
}

CWavetableParameterUpdateCommand::CWavetableParameterUpdateCommand(IWavetableEditor* editor, CParameter* parameter)
    : CWavetableCommand(editor), m_parameter(parameter)
{
    StrCopy(name, "Update wavetable", 31);
    kind = 24;
    // The value to go back to is read here, so the command must be built before the parameter is
    // changed. Without a parameter both values are 0 and Execute and Undo do nothing.
    m_before = m_after = parameter ? parameter->GetScaledValue() : 0.0f;
}

bool CWavetableParameterUpdateCommand::SetValue(float value, bool notify)
{
    m_after = value;
    m_editor->SetProcessorParameter(m_parameter, value, notify);
    return true;
}

bool CWavetableParameterUpdateCommand::Execute()
{
    if (m_parameter)
        m_editor->SetProcessorParameter(m_parameter, m_after, true);
    return true;
}

bool CWavetableParameterUpdateCommand::Undo()
{
    if (m_parameter)
        m_editor->SetProcessorParameter(m_parameter, m_before, true);
    return true;
}

// ---- Period markers ----------------------------------------------------------------------------

CWavetableDetectPeriodMarkersCommand::CWavetableDetectPeriodMarkersCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
}

// Works only when the chain's source is a file source (type 2) with audio. The markers found
// between start and end are handed to the editor as the new list, and the whole old list is kept
// for Undo.
bool CWavetableDetectPeriodMarkersCommand::Detect(int32_t start, int32_t end)
{
    CWaveformProcessor* p = ProcessorAt(m_editor, 0);
    if (!p || p->GetType() != 2)
        return false;
    auto* file = static_cast<CFileSourceProcessor*>(p);
    CAudioBuffer* audio = file->GetSourceAudio();
    if (!audio)
        return false;
    m_before.assign(file->GetPeriodMarkers(), file->GetPeriodMarkers() + file->GetPeriodMarkerCount());
    audio->FindCycleStarts(start, end, m_after);
    // A separate flag is needed because an empty list is a valid state: a source without markers
    // before the detection must get its empty list back.
    m_done = true;
    m_editor->SetPeriodMarkers(m_after);
    return true;
}

bool CWavetableDetectPeriodMarkersCommand::Execute()
{
    if (m_done)
        m_editor->SetPeriodMarkers(m_after);
    return true;
}

bool CWavetableDetectPeriodMarkersCommand::Undo()
{
    if (m_done)
        m_editor->SetPeriodMarkers(m_before);
    return true;
}

CWavetableUpdatePeriodMarkerCommand::CWavetableUpdatePeriodMarkerCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
}

// Changes one marker by its index. As with keyframe positions, the old value is the caller's, so
// it can be the one from the start of a drag.
bool CWavetableUpdatePeriodMarkerCommand::SetMarker(int32_t index, float before, float after)
{
    m_index = index;
    m_before = before;
    m_after = after;
    m_editor->SetPeriodMarker(index, after);
    return true;
}

bool CWavetableUpdatePeriodMarkerCommand::Execute()
{
    if (m_index >= 0)
        m_editor->SetPeriodMarker(m_index, m_after);
    return true;
}

bool CWavetableUpdatePeriodMarkerCommand::Undo()
{
    if (m_index >= 0)
        m_editor->SetPeriodMarker(m_index, m_before);
    return true;
}

// ---- Spectral envelope -------------------------------------------------------------------------

CWavetableSpectralEnvelopeCommand::CWavetableSpectralEnvelopeCommand(IWavetableEditor* editor,
                                                                     CWaveformProcessor* source, int32_t start,
                                                                     int32_t end, CWaveformProcessor* target,
                                                                     int32_t targetIndex, int32_t frameCount)
    : CWavetableCommand(editor), m_source(source), m_target(target), m_targetIndex(targetIndex), m_start(start),
      m_end(end), m_frameCount(std::clamp(frameCount, 2, 256))
{
    // The clamp of the frame count to 2 to 256 matters to Build, which divides by the count less
    // one for both the step and the keyframe positions.
    kind = 39;
}

// Makes a filter whose keyframes follow the spectral envelope of the source audio between start
// and end. It finds the fundamental at each position, computes the envelopes, shifts them to a
// common top level and writes one keyframe for each. m_new is set only once all the checks have
// passed.
bool CWavetableSpectralEnvelopeCommand::Build()
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    CWaveformProcessor* target = m_target.get();
    if (!table || !m_source || m_source.get()->GetType() != 2 || !IsSpectralFilter(target))
        return false;
    auto* file = static_cast<CFileSourceProcessor*>(m_source.get());
    CAudioBuffer* audio = file->GetSourceAudio();
    const int32_t length = audio ? audio->GetLength(true) : 0;
    // One analysis reads 2048 samples from a position at most L - 4096: shorter sources have none.
    if (length < kAnalysisSize)
        return false;
    int32_t end = m_end;
    // An end too close to the end of the audio moves back to length - 4096. With 10000 samples the
    // limit is 10000 - 2048 = 7952, so an end of 9000 becomes 5904, while 7000 stays, as a full
    // 2048 samples still follow it.
    if (end >= length - kAnalysisInput)
        end = length - kAnalysisSize;
    const int32_t start = std::clamp(m_start, 0, end);
    const int32_t n = m_frameCount;
    // Whole-number division, so the last position can fall short of end: from 0 to 5904 with 256
    // frames the step is 5904 / 255 = 23 and the last position 5865. A range shorter than n - 1
    // samples gives step 0, and all frames analyse the same place.
    const int32_t step = (end - start) / (n - 1);

    // Every position's period first: a position outside every period takes the nearest one, and
    // a source without a period of positive length fails before anything is made.
    const float* markers = file->GetPeriodMarkers();
    const int32_t markerCount = file->GetPeriodMarkerCount();
    std::vector<float> fundamentals(static_cast<size_t>(n));
    const float rate = static_cast<float>(audio->GetSampleRate());
    for (int32_t i = 0; i < n; ++i)
    {
        const float p = static_cast<float>(start + i * step);
        int32_t best = -1;
        float bestDistance = 0.0f;
        for (int32_t m = 0; m + 1 < markerCount; ++m)
        {
            // A period of less than one whole sample is skipped, which also keeps the division for
            // the fundamental away from zero.
            const int32_t periodLength = static_cast<int32_t>(markers[m + 1] - markers[m]);
            if (periodLength <= 0)
                continue;
            // Distance is 0 inside the period, otherwise the gap to its nearer marker. With
            // markers at 100, 300 and 500, position 600 is 300 from the first period and 100 from
            // the second, so the second is taken. A position exactly on 300 has distance 0 to the
            // first period, which wins because it is tested first.
            const float distance =
                p < markers[m] ? markers[m] - p : (p >= markers[m + 1] ? p - markers[m + 1] : 0.0f);
            if (best < 0 || distance < bestDistance)
            {
                best = m;
                bestDistance = distance;
            }
            if (distance == 0.0f)
                break;
        }
        if (best < 0)
            return false;
        // The sample rate divided by the period in whole samples: a period of 200 at a rate of
        // 44100 gives 220.5 Hz.
        fundamentals[static_cast<size_t>(i)] =
            rate / static_cast<float>(static_cast<int32_t>(markers[best + 1] - markers[best]));
    }

    // The first channel, as the analysis reads it.
    std::vector<float> mono(static_cast<size_t>(length));
    audio->GetChannelSamples(mono.data(), static_cast<uint32_t>(length), 0, 0);
    CFFT fft(kAnalysisSize, 2, kAnalysisInput);
    std::vector<float> spectrum(2 * kAnalysisSize + 2);
    std::vector<std::vector<float>> envelopes(static_cast<size_t>(n), std::vector<float>(kProcessorBinCount, 0.0f));
    // One maximum for all frames, so that differences in level between them survive the shift
    // below. It starts at -120, which is therefore the lowest level that can be subtracted.
    float loudest = -120.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        fft.Forward(mono.data() + start + i * step, spectrum.data());
        std::vector<float>& e = envelopes[static_cast<size_t>(i)];
        fft.ComputeSpectralEnvelope(spectrum.data(), e.data(), kEnvelopePoints, fundamentals[static_cast<size_t>(i)],
                                    audio->GetSampleRate(), 0.125f, false);
        // The analysis fills kEnvelopePoints values but the filter's curve has one more at the
        // top; it repeats its neighbour, as it would otherwise keep the initial 0.
        e[kEnvelopePoints] = e[kEnvelopePoints - 1];
        for (int32_t k = 0; k < kEnvelopePoints; ++k)
            loudest = std::max(loudest, e[static_cast<size_t>(k)]);
    }
    // The loudest point of all frames ends at 0 and the others below it: with a maximum of -20, a
    // value of -35 becomes -15.
    for (std::vector<float>& e : envelopes)
        for (float& v : e)
            v -= loudest;

    // The new filter has the same type as the target (9 or 10), so it can take the target's place
    // in the chain.
    CWaveformProcessor* made = CreateWaveformProcessor(target->GetType(), table, false);
    if (!made)
        return false;
    m_new.Reset(made, false);
    float parameters[kMaxKeyframeParameters] = {};
    // The defaults go in first, so that they cannot overwrite the value set in slot 5 on the next
    // line.
    made->SetDefaultParameters(parameters);
    parameters[5] = 1.0f;
    // Spreads the keyframes evenly over the axis from 0 to 1: five frames land at 0, 0.25, 0.5,
    // 0.75 and 1. The data passed is a curve of kProcessorBinCount values.
    for (int32_t i = 0; i < n; ++i)
        made->InsertKeyframe(static_cast<float>(i) / static_cast<float>(n - 1), 0.5f, parameters,
                             made->GetParameterCount(), envelopes[static_cast<size_t>(i)].data());
    return true;
}

// The analysis runs only until it has once succeeded; a redo uses the filter already built. When
// the build fails, the chain is untouched and the command reports failure.
bool CWavetableSpectralEnvelopeCommand::Execute()
{
    if (!m_new && !Build())
        return false;
    m_editor->ReplaceProcessor(m_targetIndex, m_new.get());
    executed = true;
    return true;
}

// The target has been held since the constructor, so the original filter itself returns to its
// place.
bool CWavetableSpectralEnvelopeCommand::Undo()
{
    if (m_target)
        m_editor->ReplaceProcessor(m_targetIndex, m_target.get());
    executed = false;
    return true;
}

// ---- Gesture commands --------------------------------------------------------------------------

CWavetableSpectralFilterUpdateCommand::CWavetableSpectralFilterUpdateCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
    StrCopy(name, "Update Spectral Filter", 63);
    kind = kWavetableSpectralFilterUpdateKind;
    m_processorIndex = editor->GetCurrentProcessor();
    m_keyframe = editor->GetCurrentKeyframe();
    CWaveformProcessor* p = ProcessorAt(editor, m_processorIndex);
    // Without a filter and a valid keyframe under the selection, m_processor stays empty, and
    // Capture and Apply then do nothing.
    if (!IsSpectralFilter(p) || m_keyframe < 0 || m_keyframe >= p->GetKeyframeCount())
        return;
    m_processor.Reset(p);
    m_curveMode = static_cast<CSpectralFilterProcessor*>(p)->GetCurveMode();
    Capture(m_pointsBefore, m_curveBefore);
    // Until CaptureAfter is called, a redo gives the same state as an undo.
    m_pointsAfter = m_pointsBefore;
    m_curveAfter = m_curveBefore;
}

// Fills only the vector that belongs to the mode seen at construction: points in mode 0, otherwise
// the curve. If the filter or keyframe is gone, neither vector is touched, so callers clear them
// first.
void CWavetableSpectralFilterUpdateCommand::Capture(std::vector<SLinePoint>& points, std::vector<float>& curve)
{
    auto* p = static_cast<CSpectralFilterProcessor*>(m_processor.get());
    if (!p || m_keyframe >= p->GetKeyframeCount())
        return;
    if (m_curveMode == 0)
    {
        if (const CLine* line = p->GetKeyframeLine(m_keyframe))
            line->CopyPointsTo(points);
    }
    else if (const float* values = p->GetKeyframeCurve(m_keyframe))
        curve.assign(values, values + kProcessorBinCount);
}

void CWavetableSpectralFilterUpdateCommand::CaptureAfter()
{
    // Cleared first, because Capture may return early and would leave the copy of the old state
    // standing as the new one.
    m_pointsAfter.clear();
    m_curveAfter.clear();
    Capture(m_pointsAfter, m_curveAfter);
}

void CWavetableSpectralFilterUpdateCommand::Apply(const std::vector<SLinePoint>& points,
                                                  const std::vector<float>& curve)
{
    auto* p = static_cast<CSpectralFilterProcessor*>(m_processor.get());
    // The filter must still be the one edited, in the mode it was edited in.
    if (!p || m_keyframe >= p->GetKeyframeCount() || p->GetCurveMode() != m_curveMode)
        return;
    if (m_curveMode == 0)
    {
        // The points are written into the line itself, not through the editor; the
        // MarkWavetableChanged call below reports the change.
        if (CLine* line = p->GetKeyframeLine(m_keyframe))
            line->SetPoints(points);
    }
    else if (curve.size() == size_t(kProcessorBinCount))
    {
        // The dialog writes into its selected processor: select the edited one first.
        if (m_editor->GetCurrentProcessor() != m_processorIndex || m_editor->GetCurrentKeyframe() != m_keyframe)
            m_editor->SelectKeyframe(m_processorIndex, m_keyframe);
        m_editor->SetKeyframeCurve(m_keyframe, curve.data(), 0, kProcessorBinCount);
    }
    m_editor->MarkWavetableChanged();
}

bool CWavetableSpectralFilterUpdateCommand::Execute()
{
    Apply(m_pointsAfter, m_curveAfter);
    return true;
}

bool CWavetableSpectralFilterUpdateCommand::Undo()
{
    Apply(m_pointsBefore, m_curveBefore);
    return true;
}

// Covers one keyframe of the chain's source, processor 0, whichever processor is selected.
CWavetableWaveformDataUpdateCommand::CWavetableWaveformDataUpdateCommand(IWavetableEditor* editor)
    : CWavetableCommand(editor)
{
    StrCopy(name, "Update Wavetable Waveform", 63);
    kind = kWavetableWaveformDataUpdateKind;
    m_keyframe = editor->GetCurrentKeyframe();
    CWaveformProcessor* p = ProcessorAt(editor, 0);
    if (!p || m_keyframe < 0 || m_keyframe >= p->GetKeyframeCount())
        return;
    // The source type decides what the command stores: a whole wave or a line's points. Other
    // types set no mode here, and such sources have nothing to capture.
    if (p->GetType() == 0)
        m_mode = kWave;
    else if (p->GetType() == 1)
        m_mode = kLine;
    Capture(m_waveBefore, m_pointsBefore);
    m_waveAfter = m_waveBefore;
    m_pointsAfter = m_pointsBefore;
}

// Looks up processor 0 anew and reads it only if its type still fits the mode, since the cast
// relies on it. This command holds no reference to the source.
void CWavetableWaveformDataUpdateCommand::Capture(std::vector<float>& wave, std::vector<SLinePoint>& points)
{
    CWaveformProcessor* p = ProcessorAt(m_editor, 0);
    if (!p || m_keyframe >= p->GetKeyframeCount())
        return;
    if (m_mode == kWave && p->GetType() == 0)
    {
        const float* w = static_cast<CWaveSourceProcessor*>(p)->GetKeyframeWave(m_keyframe);
        wave.assign(w, w + kProcessorCycleLength);
    }
    else if (m_mode == kLine && p->GetType() == 1)
    {
        if (const CLine* line = static_cast<CLineSourceProcessor*>(p)->GetKeyframeLine(m_keyframe))
            line->CopyPointsTo(points);
    }
}

void CWavetableWaveformDataUpdateCommand::CaptureAfter()
{
    m_waveAfter.clear();
    m_pointsAfter.clear();
    Capture(m_waveAfter, m_pointsAfter);
}

void CWavetableWaveformDataUpdateCommand::Apply(const std::vector<float>& wave, const std::vector<SLinePoint>& points)
{
    // The length check keeps an empty wave, left by a capture that found nothing, from being read
    // as a full cycle.
    if (m_mode == kWave && wave.size() == size_t(kProcessorCycleLength))
        m_editor->SetKeyframeWave(m_keyframe, wave.data(), 0, kProcessorCycleLength);
    else if (m_mode == kLine)
        m_editor->SetKeyframeLine(m_keyframe, points);
    else
        return;
    m_editor->MarkWavetableChanged();
}

bool CWavetableWaveformDataUpdateCommand::Execute()
{
    Apply(m_waveAfter, m_pointsAfter);
    return true;
}

bool CWavetableWaveformDataUpdateCommand::Undo()
{
    Apply(m_waveBefore, m_pointsBefore);
    return true;
}

// ---- Dropped files and library wavetables ------------------------------------------------------

CDropFileOnWavetableCommand::CDropFileOnWavetableCommand(IWavetableEditor* editor) : CWavetableCommand(editor) {}

void CDropFileOnWavetableCommand::Select(int32_t processor, int32_t keyframe)
{
    m_editor->SelectKeyframe(processor, keyframe);
}

namespace
{
// The first channel of a WAV file; null when it cannot be read or holds no frames.
CAudioBuffer* ReadFirstChannel(const char* path)
{
    std::unique_ptr<CMyStream> stream(OpenFileStreamForReading(path));
    if (!stream || !stream->IsOpen())
        return nullptr;
    CWaveFile file(true, false);
    file.Read(stream.get(), false, true);
    CAudioBuffer* read = file.GetAudioBuffer();
    const int32_t frames = read ? read->GetLength(true) : 0;
    // Covers both a file without an audio buffer and one with no frames.
    if (frames <= 0)
        return nullptr;
    // The samples are copied out because the buffer read comes from the local file object. The
    // caller gets a reference to the new buffer and must release it.
    auto* mono = new CAudioBuffer(frames, 1, read->GetSampleRate(), false);
    read->GetChannelSamples(mono->GetSamples(), static_cast<uint32_t>(frames), 0, 0);
    return mono;
}
}  // namespace

// Chooses one of four changes and stores it in m_case for Execute and Undo: 1 a long WAV as a file
// source, 2 a short WAV as a new wave source, 3 a short WAV into the present keyframe, 5 a whole
// wavetable from a vlwt file. Other extensions and unreadable files return false with nothing
// changed.
bool CDropFileOnWavetableCommand::DropFile(const char* path)
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    if (!path || !table)
        return false;
    char extension[64] = {};
    GetFileExtension(path, extension, true);
    // The selection is read before the change, because Execute moves it to the first keyframe in
    // cases 1, 2 and 5.
    m_processorBefore = m_editor->GetCurrentProcessor();
    m_keyframeBefore = m_editor->GetCurrentKeyframe();
    if (std::strcmp(extension, "wav") == 0)
    {
        CAudioBuffer* audio = ReadFirstChannel(path);
        if (!audio)
            return false;
        const int32_t frames = audio->GetLength(true);
        CWaveformProcessor* source = table->GetProcessor(0);
        // A long recording replaces the source whatever its type. A short one does so only if
        // there is no wave source whose keyframe could take it.
        if (frames >= kFileSourceMinimum || !source || source->GetType() != 0)
        {
            CWaveformProcessor* made = nullptr;
            if (frames >= kFileSourceMinimum)
            {
                made = CreateWaveformProcessor(2, table, false);
                static_cast<CFileSourceProcessor*>(made)->SetSourceAudio(audio, true);
                m_case = 1;
            }
            else
            {
                made = CreateWaveformProcessor(0, table, false);
                static_cast<CWaveSourceProcessor*>(made)->SetWavesFromBuffer(audio->GetSamples(), frames, frames);
                m_case = 2;
            }
            m_oldProcessor.Reset(source);
            m_newProcessor.Reset(made, false);
            // The local reference is given up only after the new processor has been filled from
            // the buffer.
            audio->Release();
            return Execute();
        }
        // A short cycle into the wave source's current keyframe.
        auto* wave = static_cast<CWaveSourceProcessor*>(source);
        // Brings the keyframe into range: with four keyframes, 6 becomes 3 and -1 becomes 0. With
        // none the result is 0, and the check below returns before it is used.
        m_keyframe = std::clamp(wave->GetCurrentKeyframe(), 0, std::max(wave->GetKeyframeCount() - 1, 0));
        if (wave->GetKeyframeCount() == 0)
        {
            audio->Release();
            return false;
        }
        const float* current = wave->GetKeyframeWave(m_keyframe);
        m_waveBefore.assign(current, current + kProcessorCycleLength);
        // One element longer than the cycle; the spare one is 0 when the resampler gets the
        // buffer.
        std::vector<float> cycle(static_cast<size_t>(frames) + 1);
        std::copy(audio->GetSamples(), audio->GetSamples() + frames, cycle.begin());
        audio->Release();
        // The dropped cycle is resampled to the fixed length of a keyframe's wave, so both saved
        // waves have the same size and can be exchanged by Execute and Undo.
        m_waveAfter.assign(kProcessorCycleLength, 0.0f);
        ResampleCycleLinear(cycle.data(), m_waveAfter.data(), frames, kProcessorCycleLength);
        m_case = 3;
        return Execute();
    }
    if (std::strcmp(extension, "vlwt") == 0)
    {
        std::unique_ptr<CMyStream> stream(OpenFileStreamForReading(path));
        if (!stream || !stream->IsOpen())
            return false;
        CWavetableFile file(static_cast<CWaveTableManager*>(table->GetManager()));
        file.Read(stream.get(), false, true);
        CVelmoraWavetable* read = file.GetWavetable();
        // A file that gave no wavetable, or one without a chain, changes nothing.
        if (!read || read->GetReferenceCount() == 0 || read->GetProcessorCount() == 0)
        {
            if (read && read->GetReferenceCount() > 0)
                read->Release();
            delete read;
            return false;
        }
        KeepMadeWavetable(read);
        // The editor's wavetable gets an added reference, since the editor still uses its own; the
        // new one's existing reference is taken over.
        m_oldWavetable.Reset(table, false);
        m_newWavetable.Reset(read, true);
        m_case = 5;
        return Execute();
    }
    return false;
}

// Used for the first drop and for each redo. With m_case unset it changes nothing.
bool CDropFileOnWavetableCommand::Execute()
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    switch (m_case)
    {
    case 1:
    case 2:
        // The processor is replaced directly in the wavetable, so the editor has to be told
        // afterwards. The selection then goes to the first keyframe, as the old one may not exist
        // in the new source.
        if (table)
            table->ReplaceProcessor(0, m_newProcessor.get());
        m_editor->MarkWavetableChanged();
        Select(0, 0);
        break;
    case 3:
        // Only the wave's samples change here, so the selection can stay where it is.
        m_editor->SetKeyframeWave(m_keyframe, m_waveAfter.data(), 0, kProcessorCycleLength);
        m_editor->MarkWavetableChanged();
        break;
    case 5:
        m_editor->SetWavetable(m_newWavetable.get(), true);
        Select(0, 0);
        break;
    default: break;
    }
    return true;
}

bool CDropFileOnWavetableCommand::Undo()
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    switch (m_case)
    {
    case 1:
    case 2:
        if (table)
            table->ReplaceProcessor(0, m_oldProcessor.get());
        m_editor->MarkWavetableChanged();
        // Comes after the old source is back, as these indexes refer to the old chain.
        Select(m_processorBefore, m_keyframeBefore);
        break;
    case 3:
        m_editor->SetKeyframeWave(m_keyframe, m_waveBefore.data(), 0, kProcessorCycleLength);
        m_editor->MarkWavetableChanged();
        break;
    case 5:
        m_editor->SetWavetable(m_oldWavetable.get(), true);
        Select(m_processorBefore, m_keyframeBefore);
        break;
    default: break;
    }
    return true;
}

CLoadWavetableCommand::CLoadWavetableCommand(IWavetableEditor* editor) : CWavetableCommand(editor) {}

// Loads a library wavetable by index. The library is that of the wavetable being edited, or the
// global one when none is open. Both an index out of range and an empty entry fail before anything
// is changed.
bool CLoadWavetableCommand::Load(int32_t libraryIndex)
{
    CVelmoraWavetable* table = m_editor->GetWavetable();
    CWaveTableManager* library = table ? static_cast<CWaveTableManager*>(table->GetManager()) : GetWaveTableManager();
    if (!library || libraryIndex < 0 || libraryIndex >= library->GetWavetableCount())
        return false;
    CVelmoraWavetable* chosen = library->GetWavetable(libraryIndex);
    if (!chosen)
        return false;
    // The library's own wavetable stays as it is: the editor works on a copy of it.
    auto* copy = new CVelmoraWavetable(library, chosen);
    // This reference is the command's own and passes to m_new below without another being added.
    // Taken before the copy is registered for the sweep, it keeps the copy from being there
    // unheld.
    copy->AddReference();
    KeepMadeWavetable(copy);
    m_processorBefore = m_editor->GetCurrentProcessor();
    m_keyframeBefore = m_editor->GetCurrentKeyframe();
    // With no wavetable open, m_old stays empty and Undo has nothing to go back to.
    if (table)
        m_old.Reset(table, false);
    m_new.Reset(copy, true);
    return Execute();
}

bool CLoadWavetableCommand::Execute()
{
    if (!m_new.get())
        return true;
    m_editor->SetWavetable(m_new.get(), true);
    m_editor->SelectKeyframe(0, 0);
    return true;
}

// Acts only if there was a wavetable before; otherwise the loaded copy stays in the editor. The
// selection is restored last, since its indexes belong to the old wavetable.
bool CLoadWavetableCommand::Undo()
{
    if (!m_new.get() || !m_old.get())
        return true;
    m_editor->SetWavetable(m_old.get(), true);
    m_editor->SelectKeyframe(m_processorBefore, m_keyframeBefore);
    return true;
}
