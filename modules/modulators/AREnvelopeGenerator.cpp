/*
 * Computes a delay-attack-release envelope, one value per Process call. Each call takes the start
 * level and target of the current stage and reads the curve between them at the stage counter
 * divided by the stage length in control blocks. A retriggering NoteOn rewinds to the delay, the
 * attack ends in a hold at its peak, and NoteOff starts the release from the current value. Times,
 * curves and the final level come from the owner's stage block with modulation applied, so a
 * length can change while its stage runs.
 */
#include "modules/modulators/AREnvelopeGenerator.h"

#include <algorithm>

#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/modulators/GeneratorFrame.h"

namespace
{
// Global setting "Tie notes in Mono mode".
constexpr int kTieNotesSetting = 55;
}  // namespace

CAREnvelopeGenerator::CAREnvelopeGenerator(CChunkInstance* owner, int32_t sampleRate, CMidiSynthEngine* engine,
                                           IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CMIDISynth(owner, sampleRate, engine, context, layer, voice, 0)
{
    m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
    DisconnectInputs();
    // Process writes m_cells[0], so m_output shows the new value without a further copy.
    m_output = &m_cells[0];
    m_secondOutput = &m_cells[1];
    // Resolved once: the block is a member of the owning node for the node's whole life.
    if (auto* stages = dynamic_cast<CEnvelopeStageOwner*>(owner))
        m_stages = stages->GetEnvelopeStages();
}

SourceValueTable CAREnvelopeGenerator::Sources() const
{
    // Static because the returned pointer has to outlive this call.
    static const SModulationValues none;
    return m_modulationValues ? m_modulationValues->values : none.values;
}

// Stage 0's level and curve, stage 1's level, stage 3's time and curve are fixed; stage 3's
// level equals stage 2's.
float CAREnvelopeGenerator::StageLevel(int stage) const
{
    if (stage <= 0 || !m_stages)
        return 0.0f;
    if (stage == 1)
        return static_cast<float>(kAttackPeak) / static_cast<float>(kParameterFullScale);
    return m_stages->stages[2].level.GetModulatedValue(Sources());
}

int32_t CAREnvelopeGenerator::StageTime(int stage) const
{
    if (stage >= 3 || stage < 0 || !m_stages)
        return kStraightCurve;
    return m_stages->stages[stage].time.GetModulatedIntValue(Sources());
}

int32_t CAREnvelopeGenerator::StageCurve(int stage) const
{
    if (stage <= 0 || stage >= 3 || !m_stages)
        return kStraightCurve;
    return m_stages->stages[stage].curve.GetModulatedIntValue(Sources());
}

float CAREnvelopeGenerator::ReadTime(const float* t, int32_t v) const
{
    if (!t)
        return 0.0f;
    v = std::clamp<int32_t>(v, 0, kParameterFullScale);
    return ReadStepCurve(t, v);
}

int32_t CAREnvelopeGenerator::GetStageLength(int stage) const
{
    const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : GetSampleRateTables();
    const int32_t block = m_context ? std::max(1, m_context->GetInternalBlockSize()) : std::max(1, m_blockSize);
    const int factor = m_context ? m_context->GetOversamplingFactor() : 1;
    const float t = ReadTime(tables ? tables->EnvelopeTimeSamplesCurve : nullptr, StageTime(stage));
    // Whole blocks plus one: 1000 samples with block 64 and factor 1 give 15.6, cut to 15, so 16
    // blocks. The result is at least 1, which Process needs when it divides by it.
    const int32_t n = TruncToInt(static_cast<float>(factor) * (1.0f / static_cast<float>(block)) * t);
    // A length past the 32-bit range (or NaN) still ends: one block.
    return n >= 0 && n < 0x7FFFFFFF ? n + 1 : 1;
}

void CAREnvelopeGenerator::Advance()
{
    ++m_stage;
    m_stageCounter = 0;
    // Stage 2 is entered here only with the key still down, so the envelope waits at the peak
    // until NoteOff clears the flag. NoteOff sets stage 2 itself and does not pass through here.
    if (m_stage == m_releaseStage || m_stage == m_endStage)
        m_holding = 1;
}

void CAREnvelopeGenerator::Process()
{
    m_stage = std::clamp<int32_t>(m_stage, 0, m_endStage);
    const int32_t S = m_stage;
    // A soft retrigger of a note that was not idle glides from its old level to 0 during the
    // delay. A release starts at the level NoteOff captured, whichever stage it interrupted.
    float l0;
    if (S == 0)
        l0 = (m_softRetrigger && m_stateBeforeNoteOn != kNoteIdle) ? m_startLevel : 0.0f;
    else if (S == m_releaseStage && m_noteState == kNoteReleased)
        l0 = m_releaseLevel;
    else
        l0 = StageLevel(S - 1);
    if (S == m_endStage)
    {
        m_value = m_cells[0] = l0;
        // Only an exact 0 finishes the envelope; any other final level keeps being output.
        if (l0 == 0.0f)
        {
            m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
            m_startLevel = 0.0f;
            m_finished = 1;
        }
        return;
    }
    int32_t n = GetStageLength(m_stage);
    // Modulation may have shortened the stage below the counter. The loop stops at stage 3 at the
    // latest, because Advance sets m_holding there.
    while (!m_holding && m_stageCounter >= n)
    {
        Advance();
        n = GetStageLength(m_stage);
    }
    const float l1 = StageLevel(S);
    const int32_t c = StageCurve(S);
    // 18-bit curve position: counter 1 of 4 blocks gives 65536, a quarter of the way.
    const int32_t i = std::clamp<int32_t>(
        TruncToInt(static_cast<float>(m_stageCounter) * 262144.0f / static_cast<float>(n)), 0, 262143);
    m_value = m_cells[0] = CurveShapeAt(l0, l1, i, c);
    if (!m_holding && ++m_stageCounter >= n)
        Advance();
    m_previousNoteState = m_noteState;
}

void CAREnvelopeGenerator::NoteOn(int16_t note, int16_t velocity)
{
    CMIDISynth::NoteOn(note, velocity);
    const bool mono = m_layer && m_layer->IsMono();
    const bool tie = m_engine && m_engine->GetGlobalSetting(kTieNotesSetting) != 0;
    // A tied mono note starts at the very time the last one ended, so the state NoteOff saved is
    // put back and the release never shows. Without m_retrigger the stage then simply continues.
    if (mono && tie && m_noteOnTime > 0 && m_noteOnTime == m_noteOffTime)
    {
        m_finished = m_snapshot.finished;
        m_holding = m_snapshot.holding;
        m_stage = m_snapshot.stage;
        m_stageCounter = m_snapshot.stageCounter;
        m_value = m_snapshot.value;
        m_releaseLevel = m_snapshot.releaseLevel;
    }
    m_softRetrigger = (m_layer && m_layer->GetSettings().legato == 1) ? 1 : 0;
    m_appl = m_layer ? m_layer->GetSettings().generation : 2;
    m_finished = 0;
    m_startLevel = m_value;
    m_endStage = 3;
    m_releaseStage = 2;
    m_releaseLevel = -1.0f;
    m_noteState = kNoteHeld;
    if (m_retrigger)
    {
        m_stage = 0;
        m_stageCounter = 0;
        m_holding = 0;
    }
}

void CAREnvelopeGenerator::NoteOff(int16_t velocity)
{
    CMIDISynth::NoteOff(velocity);
    // Saved before anything below changes, also for a finished envelope, so a tied NoteOn can undo
    // this release.
    m_snapshot.finished = m_finished;
    m_snapshot.holding = m_holding;
    m_snapshot.stage = m_stage;
    m_snapshot.stageCounter = m_stageCounter;
    m_snapshot.value = m_value;
    m_snapshot.releaseLevel = m_releaseLevel;
    if (m_finished)
        return;
    // Released before the delay counted a single block: nothing has sounded, so the envelope
    // finishes at 0.
    if (m_stage == 0 && m_stageCounter == 0)
    {
        m_value = 0.0f;
        m_finished = 1;
    }
    m_stage = m_releaseStage;
    m_releaseLevel = m_value;
    m_noteState = m_previousNoteState = kNoteReleased;
    m_holding = 0;
    m_stageCounter = 0;
}

void CAREnvelopeGenerator::Stop(bool hard)
{
    CMIDISynth::Stop(hard);
    if (hard)
    {
        m_stage = 0;
        m_stageCounter = 0;
        m_holding = 0;
    }
}

float CAREnvelopeGenerator::StoredSeconds(int stage) const
{
    if (!m_stages)
        return 0.0f;
    const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : GetSampleRateTables();
    if (!tables)
        return 0.0f;
    // Uses the stored time without modulation; 22050 samples at a rate of 44100 give 0.5 seconds.
    const float* t = m_appl != 0 ? tables->EnvelopeTimeSamplesCurve : tables->ShortTimeSamplesCurve;
    const float rate = m_engine ? static_cast<float>(m_engine->GetSampleRate()) : m_sampleRateFloat;
    return rate > 0.0f ? ReadTime(t, m_stages->stages[stage].time.GetValue()) / rate : 0.0f;
}

float CAREnvelopeGenerator::GetAttackTime() { return StoredSeconds(0); }

float CAREnvelopeGenerator::GetReleaseTime() { return StoredSeconds(1); }
