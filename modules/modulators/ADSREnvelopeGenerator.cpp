/*
 * Produces one envelope value per internal block and publishes it with SetOwnValue for use as a
 * modulation source. RenderBlock fills m_block, which the stage code reads, and calls RunStep.
 * That copies a layer-wide generator, runs a table-driven exponential model, or runs a stage
 * machine with timed curves; the last two pass their level through RunOutputStage. Note events do
 * not compute output: they set the stage, counter and levels that the next step starts from. Once
 * a step is shown to change nothing, later blocks are skipped until an input changes, so code that
 * alters state between blocks must clear m_steady.
 */
#include "modules/modulators/ADSREnvelopeGenerator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/EngineResources.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/GeneratorFrame.h"

namespace
{
using E = CADSREnvelopeChunkInstance;

// Global setting "Tie notes in Mono mode".
constexpr int kTieNotesSetting = 55;
// Keeps the first smoother off denormal values while it settles.
constexpr float kAntiDenormal = 1.0e-20f;

// Shared by all generators in the process. Relaxed order is enough because no other data is handed
// over through this flag.
std::atomic<bool> g_steadySkipAllowed{true};

// Comparing bit patterns makes a NaN equal to itself and tells 0 from -0, unlike a float
// comparison. The memcpy avoids reading the float through a pointer of the wrong type.
uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

// A model curve of N + 1 points read at x in 0..1.
float ReadModelCurve(const float* curve, int32_t size, float x)
{
    if (!curve || size < 1)
        return 0.0f;
    // The curve has size segments of 256 steps. Stopping one step short keeps e + 1 at or below
    // size, the last point. With size 4, x = 0.5 gives j = 512 and returns curve[2] exactly, while
    // x = 1 is held at j = 1023 and reads 255/256 of the way through the last segment.
    const int32_t top = size * 256 - 1;
    const int32_t j = std::clamp<int32_t>(TruncToInt(static_cast<double>(x) * size * 256.0), 0, top);
    const int32_t e = j >> 8;
    return curve[e] + (curve[e + 1] - curve[e]) * static_cast<float>(j & 255) / 256.0f;
}

}  // namespace

CADSREnvelopeGenerator::CADSREnvelopeGenerator(CADSREnvelopeChunkInstance* node, int32_t sampleRate,
                                               CMidiSynthEngine* engine, IRenderContext* context,
                                               CMidiLayer* layer, CComplexMidiSynth* voice)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0),
      CModulationSource(node ? node->GetName(true) : "", "Envelopes", 0.0f, 1.0f,
                        node ? node->GetSourceIndex() : kFirstModuleSourceNumber, 0.0f, this),
      m_envelopeNode(node)
{
    m_drift.SetSegmentRange(5000, 10000);
    // The position is stage plus fraction, so 1.5 means halfway through the decay.
    SetPositionPointer(&m_display[1]);
    m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
    if (m_layer)
        m_legatoFull = m_layer->GetSettings().legato == 2 ? 1 : 0;
    // A provisional choice, using the same generation value that NoteOn assumes without a layer;
    // NoteOn selects again from the node's type.
    m_model = SelectModel(1, 2);
    // Both modes share one function because a step publishes a single value and has no audio to
    // replace or add to.
    m_renderReplace = Render;
    m_renderAdd = Render;
}

CADSREnvelopeGenerator::~CADSREnvelopeGenerator() = default;

SourceValueTable CADSREnvelopeGenerator::GetSources() const
{
    // Without a voice every source reads 0.
    static const SModulationValues none;
    return m_modulationValues ? m_modulationValues->values : none.values;
}

int32_t CADSREnvelopeGenerator::GetVoiceIndex() const { return m_voice ? m_voice->GetVoiceIndex() : 0; }

// Never less than 1, because stage lengths and the lag divide by it.
int32_t CADSREnvelopeGenerator::GetInternalBlockSize() const
{
    const int32_t n = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    return n > 0 ? n : 1;
}

// Collected once per block so that all parts of a step work from the same sources, voice and block
// size.
CADSREnvelopeGenerator::SBlockContext CADSREnvelopeGenerator::MakeBlockContext() const
{
    SBlockContext c;
    c.sources = GetSources();
    c.voice = GetVoiceIndex();
    c.blockSize = GetInternalBlockSize();
    return c;
}

// Types count from 1, so type 1 selects model 0 and type 0 has no model. A null result also covers
// a missing engine.
const SAnalogEnvelopeModel* CADSREnvelopeGenerator::SelectModel(int type, int32_t appl) const
{
    // An envelope type outside the engine's model list plays the digital engine.
    if (!m_engine || type < 1)
        return nullptr;
    return m_engine->GetEnvelopeModel(appl == 0, type - 1);
}

// The entries are lengths in samples. m_appl picks the table here just as it picks the model set
// in SelectModel.
const float* CADSREnvelopeGenerator::GetTimeTable() const
{
    const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : GetSampleRateTables();
    if (!tables)
        return nullptr;
    return m_appl != 0 ? tables->EnvelopeTimeSamplesCurve : tables->ShortTimeSamplesCurve;
}

// Returns 0 samples when there are no tables; StageLength then raises the stage to one block.
float CADSREnvelopeGenerator::ReadTime(int32_t v) const
{
    const float* t = GetTimeTable();
    if (!t)
        return 0.0f;
    v = std::clamp<int32_t>(v, 0, kParameterFullScale);
    return ReadStepCurve(t, v);
}

// Uses the stored value without modulation or vintage offsets, which suits the time estimates that
// are asked for outside a step.
float CADSREnvelopeGenerator::ReadStoredTime(int index) const
{
    const CParameter* p = m_envelopeNode ? m_envelopeNode->GetPlain(index) : nullptr;
    return p ? ReadTime(p->GetValue()) : 0.0f;
}

// Refreshes m_block first because StageLength reads it and this call may come outside a render
// step.
int32_t CADSREnvelopeGenerator::GetStageLength(int stage)
{
    m_block = MakeBlockContext();
    return StageLength(stage);
}

// Gives the stage length in blocks, not samples. The caller must have filled m_block.
int32_t CADSREnvelopeGenerator::StageLength(int stage)
{
    if (!m_envelopeNode || stage < 0 || stage > 2)
        return 1;
    CVintageParameter* time = m_envelopeNode->GetStageTime(stage);
    const float reciprocal = 1.0f / static_cast<float>(m_block.blockSize);
    int32_t length;
    if (m_tempoSync)
    {
        const int32_t v = time->GetModulatedIntValue(m_block.sources);
        const float samplesPerBeat = m_context ? m_context->GetSamplesPerBeat() : 0.0f;
        // Every 128 units of the value add a sixteenth of a beat, starting from one sixteenth.
        // With v = 1920 the factor is 16 / 16, one beat; at 24000 samples per beat and 64-sample
        // blocks that is 375 blocks.
        length = TruncToInt(samplesPerBeat * reciprocal * static_cast<float>((v >> 7) + 1) * 0.0625f);
    }
    else
    {
        const int32_t v = std::clamp<int32_t>(
            time->GetVintageRawValue(m_block.sources, m_block.voice, m_vintageAmount), 0, kParameterFullScale);
        const int factor = m_context ? m_context->GetOversamplingFactor() : 1;
        // The table length is scaled by the oversampling factor before it is turned into blocks:
        // 9600 samples at factor 2 with 64-sample blocks give 300.
        length = TruncToInt(static_cast<float>(factor) * reciprocal * ReadTime(v));
    }
    // At least one block, since RunDigital divides by the length and relies on a counter of 0
    // being below it.
    return std::max(1, length);
}

// Turns block k of n into a position of 0 to 262143 on the curve: k = 3 of n = 12 gives 65536. The
// product is formed in double because in 32-bit integers it would overflow from k = 8192 on.
float CADSREnvelopeGenerator::CurveShape(float l0, float l1, int32_t k, int32_t n, int32_t c) const
{
    const int32_t i = std::clamp<int32_t>(TruncToInt(static_cast<double>(k) * 262144.0 / std::max(n, 1)), 0, 262143);
    return CurveShapeAt(l0, l1, i, c);
}

// Leaves the state of a voice at rest. NoteOn tests m_stateBeforeNoteOn for kNoteIdle to decide
// whether to start from the initial level.
void CADSREnvelopeGenerator::FinishIdle()
{
    m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
    m_startLevel = 0.0f;
    m_finished = 1;
    m_holding = 0;
}

void CADSREnvelopeGenerator::Render(CMIDISynth* module) { static_cast<CADSREnvelopeGenerator*>(module)->RenderBlock(); }

// Switching this off also makes RenderBlock clear m_steady on the next full step, so after
// switching it on again a generator has to prove itself steady anew.
void CADSREnvelopeGenerator::SetSteadySkipAllowed(bool allowed)
{
    g_steadySkipAllowed.store(allowed, std::memory_order_relaxed);
}

// Records what a digital step can change. A new member that such a step modifies must be added
// here, or a step that still moves could pass as steady. The analog filter state can stay out
// because NoteSteadyState turns analog steps away before comparing.
void CADSREnvelopeGenerator::CaptureStepState(SStepState* state) const
{
    // The structs are compared with memcmp, so padding bytes need a known value too.
    std::memset(state, 0, sizeof(*state));
    state->stage = m_stage;
    state->stageCounter = m_stageCounter;
    state->level = m_level;
    state->startLevel = m_startLevel;
    state->releaseLevel = m_releaseLevel;
    state->smoothedOutput = m_smoothedOutput;
    state->lagCoefficient = m_lagCoefficient;
    state->lagBlocks = m_lagBlocks;
    state->vintageAmount = m_vintageAmount;
    state->display[0] = m_display[0];
    state->display[1] = m_display[1];
    state->rangeMinimum = m_rangeMinimum;
    state->rangeMaximum = m_rangeMaximum;
    state->output = GetOwnValue();
    state->noteState = m_noteState;
    state->previousNoteState = m_previousNoteState;
    state->stateBeforeNoteOn = m_stateBeforeNoteOn;
    state->finished = m_finished;
    state->holding = m_holding;
}

// Holds the inputs from outside the node, which the node's parameter stamp does not cover. The
// pointers need no test because RenderBlock calls NoteSteadyState only with a voice, layer and
// context.
CADSREnvelopeGenerator::SSteadyContext CADSREnvelopeGenerator::MakeSteadyContext() const
{
    // Only voice generators of an instance's layer get here.
    SSteadyContext c;
    c.tables = m_context->GetRateTables();
    c.samplesPerBeat = m_context->GetSamplesPerBeat();
    c.sampleRate = m_sampleRateFloat;
    c.blockSize = m_context->GetInternalBlockSize();
    c.factor = m_context->GetOversamplingFactor();
    c.voice = m_voice->GetVoiceIndex();
    return c;
}

bool CADSREnvelopeGenerator::SkipsSteadyBlock(uint64_t tick)
{
    // A second step inside one render (or steps driven outside the layer's render) run whole.
    if (tick == m_lastTick || !g_steadySkipAllowed.load(std::memory_order_relaxed))
        return false;
    // The node computes its stamp once per layer and tick, so further voices of the same layer get
    // it from a cheap comparison.
    if (m_envelopeNode->GetSteadyInputStamp(m_layer, tick) != m_steadyStamp)
        return false;
    const SSteadyContext& c = m_steadyContext;
    return m_context->GetRateTables() == c.tables && m_context->GetInternalBlockSize() == c.blockSize &&
           m_context->GetOversamplingFactor() == c.factor && m_voice->GetVoiceIndex() == c.voice &&
           Bits(m_context->GetSamplesPerBeat()) == Bits(c.samplesPerBeat) &&
           Bits(m_sampleRateFloat) == Bits(c.sampleRate);
}

// Takes the state captured before the step and decides whether the following blocks may be
// skipped.
void CADSREnvelopeGenerator::NoteSteadyState(const SStepState& before, uint64_t tick)
{
    // Steady: a digital step of a sustaining or ended envelope, no drift, nothing routed to
    // what it reads, and the step changed nothing. The same inputs then give the same step.
    m_steady = 0;
    // With trigger 0 or 1 the value comes from another generator, which can move while this node's
    // parameters stay the same.
    const int trigger = m_envelopeNode->GetPlain(E::kTrigger)->GetIntValue();
    if (trigger == 0 || trigger == 1 || (m_analog && m_model) || m_driftStepped)
        return;
    // These are the two situations in which the digital engine no longer advances its counter.
    if (!((m_stage == kSustainStage && m_holding && m_stageCounter == 0) || m_stage == kEndStage))
        return;
    SStepState after;
    CaptureStepState(&after);
    // This also waits for the lag: while m_smoothedOutput still moves towards its target, the
    // states differ and the blocks keep running.
    if (std::memcmp(&before, &after, sizeof(after)) != 0)
        return;
    // The stamp has to be read before SteadyInputsAreRouted, which reports the routings as of the
    // last stamp. A routed input may follow its source without any change in the stamp, so it
    // rules out skipping.
    const uint32_t stamp = m_envelopeNode->GetSteadyInputStamp(m_layer, tick);
    if (m_envelopeNode->SteadyInputsAreRouted())
        return;
    m_steady = 1;
    m_steadyStamp = stamp;
    m_steadyContext = MakeSteadyContext();
}

// Writes one word that stands for the parameters a resting envelope reads. Returns the number of
// words written, 0 without a node or layer, or -1 when the buffer has no room.
int CADSREnvelopeGenerator::ReadRestInputs(uint32_t* out, int capacity)
{
    if (!m_envelopeNode || !m_layer)
        return 0;
    if (capacity < 1)
        return -1;
    out[0] = m_envelopeNode->GetSteadyInputStamp(m_layer, m_layer->GetRenderTick());
    return 1;
}

void CADSREnvelopeGenerator::RenderBlock()
{
    if (!m_envelopeNode)
        return;
    // Only the voices' generators inside a layer's render take the steady path.
    const bool inVoice = m_voice && m_layer && m_context;
    const uint64_t tick = inVoice ? m_layer->GetRenderTick() : 0;
    if (m_steady && inVoice && SkipsSteadyBlock(tick))
    {
        // Noted on skipped blocks as well, so that a second step in the same render runs whole.
        m_lastTick = tick;
        ++m_skippedBlocks;
        // The peak is held on skipped blocks too, just as after a full step.
        HoldPeak();
        return;
    }
    m_block = MakeBlockContext();
    const bool watch = inVoice && g_steadySkipAllowed.load(std::memory_order_relaxed);
    SStepState before;
    if (watch)
        CaptureStepState(&before);
    // RunOutputStage sets this again if it advances the drift, and NoteSteadyState reads it after
    // the step.
    m_driftStepped = 0;
    RunStep();
    HoldPeak();
    if (watch)
        NoteSteadyState(before, tick);
    else
        m_steady = 0;
    m_lastTick = tick;
}

// Trigger 0 or 1 makes a voice follow the layer's shared generator; other settings run the voice's
// own envelope.
void CADSREnvelopeGenerator::RunStep()
{
    const int trigger = m_envelopeNode->GetPlain(E::kTrigger)->GetIntValue();
    if ((trigger == 0 || trigger == 1) && m_voice)
    {
        // Looked up every block: the layer rebuilds its generators when its sources change.
        CADSREnvelopeGenerator* wide = m_layerWide;
        if (!wide && m_layer)
        {
            // Only ADSR generators are made for ADSR nodes.
            CMIDISynth* layerWide =
                m_layer->GetLayerGeneratorSynth(m_envelopeNode->GetSourceIndex() - CMidiLayer::kFirstGeneratorSource);
            // The chunk type is checked before the cast, since the layer returns a plain
            // CMIDISynth pointer.
            CChunkInstance* node = layerWide ? layerWide->GetChunkInstance() : nullptr;
            if (node && node->GetChunkType() == CT_ADSR_ENVELOPE)
                wide = static_cast<CADSREnvelopeGenerator*>(layerWide);
        }
        if (wide && wide != this)
        {
            // The copied value already has amount, drift and lag applied, so RunOutputStage must
            // not run on it again. It is whatever the shared generator last published, so that one
            // has to step first for the value to belong to the current block.
            SetOwnValue(wide->GetOwnValue());
            m_display[0] = wide->m_display[0];
            m_display[1] = wide->m_display[1];
            m_rangeMinimum = wide->m_rangeMinimum;
            m_rangeMaximum = wide->m_rangeMaximum;
            m_finished = wide->m_finished;
        }
        else
        {
            // Without a shared generator the voice outputs 0 and leaves m_finished as it was.
            SetOwnValue(0.0f);
            m_display[0] = 1.0f;
            m_display[1] = 0.0f;
            m_rangeMinimum = 0.0f;
            m_rangeMaximum = 1.0f;
        }
    }
    else if (m_analog && m_model)
    {
        RunAnalog();
    }
    else
    {
        RunDigital();
    }
}

// Finds the segment's start and end levels, moves on if its time is over, reads the curve at the
// counter and then advances the counter. Sustain is not a separate segment: m_holding stops the
// counter, so the same curve point is computed in each block.
void CADSREnvelopeGenerator::RunDigital()
{
    const SourceValueTable sources = m_block.sources;
    const int vi = m_block.voice;
    if (auto* va = m_envelopeNode->GetModulateable(E::kVintageAmount))
        m_vintageAmount = va->GetModulatedValue(sources);
    m_stage = std::clamp<int32_t>(m_stage, 0, kEndStage);
    const int32_t S = m_stage;

    // An attack starts from the initial level, or from the level at note-on when a sounding note
    // is retriggered without full legato. A release after key-up starts from the level captured in
    // NoteOff. Other stages start from the level of the stage before. For a final level counted as
    // zero the vintage amount is passed as 0, because endBlock finishes the voice only at exactly
    // 0.
    float l0;
    if (S == 0)
        l0 = (m_fromIdle || m_legatoFull) ? m_envelopeNode->GetModulateable(E::kInitialLevel)->GetModulatedValue(sources)
                                          : m_startLevel;
    else if (S == kReleaseStage && m_noteState == kNoteReleased)
        l0 = m_releaseLevel;
    else
        l0 = m_envelopeNode->GetStageLevel(S - 1)->GetVintageValue(
            sources, vi, (S == kEndStage && m_finalLevelZero) ? 0.0f : m_vintageAmount);

    // The output is computed before the note states go idle. A final level other than 0 does not
    // finish the voice, which goes on at that level.
    auto endBlock = [&]() {
        m_level = l0;
        RunOutputStage();
        if (l0 == 0.0f)
        {
            FinishIdle();
            m_previousNoteState = kNoteIdle;
        }
    };
    if (S == kEndStage)
    {
        endBlock();
        return;
    }
    int32_t n = StageLength(m_stage);
    // The end of a step normally moves to the next stage already, so this catches a time that has
    // become shorter than the blocks already played. It runs at most once: the counter returns to
    // 0 and a length is at least 1.
    while (!m_holding && m_stageCounter >= n)
    {
        ++m_stage;
        m_stageCounter = 0;
        if (m_stage == kEndStage)
        {
            m_holding = 1;
            n = 1;
            break;
        }
        m_holding = (m_stage == kSustainStage && !m_oneShot) ? 1 : 0;
        n = StageLength(m_stage);
    }
    if (m_stage == kEndStage)
    {
        endBlock();
        return;
    }
    const float l1 = m_envelopeNode->GetStageLevel(m_stage)->GetVintageValue(sources, vi, m_vintageAmount);
    const int32_t c = m_envelopeNode->GetStageCurve(m_stage)->GetModulatedIntValue(sources);
    m_level = CurveShape(l0, l1, m_stageCounter, n, c);
    // For example, block 30 of 120 in the decay shows as 1.25.
    m_display[1] = static_cast<float>(m_stage) + static_cast<float>(m_stageCounter) / static_cast<float>(n);
    RunOutputStage();
    // Advancing after the output means that a stage of 4 blocks is read at 0, 1/4, 1/2 and 3/4.
    // Its end level appears as the start of the next stage.
    if (!m_holding && ++m_stageCounter >= n)
    {
        ++m_stage;
        m_stageCounter = 0;
        m_holding = ((m_stage == kSustainStage && !m_oneShot) || m_stage == kEndStage) ? 1 : 0;
    }
    m_previousNoteState = m_noteState;
}

// Two one-pole smoothers in series pull the level towards h, a point beyond the real end level e,
// and the result is cut off at e. An exponential does not arrive at its own target, so the
// distance between h and e decides how curved the segment is. Requires m_model, which RunStep has
// checked.
void CADSREnvelopeGenerator::RunAnalog()
{
    const SourceValueTable sources = m_block.sources;
    const int vi = m_block.voice;
    if (auto* va = m_envelopeNode->GetModulateable(E::kVintageAmount))
        m_vintageAmount = va->GetModulatedValue(sources);
    const SAnalogEnvelopeModel& m = *m_model;
    const int32_t N = m.tableSize;
    if (m_stage >= kEndStage)
    {
        // Only reachable when the type changed to analog after the digital engine ended: hold.
        m_finished = 1;
        RunOutputStage();
        return;
    }
    const int s = std::clamp<int32_t>(m_stage, 0, 2);
    auto normalized = [&](int index) {
        return m_envelopeNode->GetModulateable(index)->GetModulatedNormalizedValue(sources);
    };
    // Vintage offsets can push the value above full scale, so it is capped at the end of the
    // table.
    auto vintageNormalized = [&](int index) {
        return std::min(m_envelopeNode->GetVintage(index)->GetVintageValue(sources, vi, m_vintageAmount), 1.0f);
    };
    float x, h, e, g, f;
    const float* timeCurve;
    if (s == 0)
    {
        x = normalized(E::kAttackCurve);
        e = 1.0f;
        h = 1.0f + ReadModelCurve(m.levelTable, N, x);
        g = vintageNormalized(E::kAttackTime);
        timeCurve = m.attackTable;
        f = m.attackShaping;
    }
    else if (s == 1)
    {
        x = normalized(E::kDecayCurve);
        e = ReadModelCurve(m.sustainTable, N, vintageNormalized(E::kSustainLevel));
        h = e - ReadModelCurve(m.levelTable, N, x);
        g = vintageNormalized(E::kDecayTime);
        timeCurve = m.decayTable;
        f = m.decayShaping;
    }
    else
    {
        x = normalized(E::kReleaseCurve);
        e = ReadModelCurve(m.sustainTable, N, normalized(E::kFinalLevel));
        h = e - ReadModelCurve(m.levelTable, N, x);
        g = vintageNormalized(E::kReleaseTime);
        timeCurve = m.releaseTable;
        f = m.releaseShaping;
    }
    const float l = ReadModelCurve(m.logTable, N, x) * m.curveFactor;
    const float block = static_cast<float>(m_block.blockSize);
    float D;
    // D is the duration in blocks. In tempo sync a full-scale time is 8 beats: g = 0.5 at 24000
    // samples per beat with 64-sample blocks gives 1500. Otherwise the time table holds seconds.
    if (m_tempoSync)
        D = (m_context ? m_context->GetSamplesPerBeat() : 0.0f) * 8.0f * g / block;
    else
        D = ReadModelCurve(timeCurve, N, g) * m_sampleRateFloat / block;
    // The exponentials are recomputed only when the duration differs from the cached one. NoteOn
    // clears the cache and both coefficients together, so a duration of 0 keeps them at 0 and the
    // level jumps straight to e.
    if (D != m_analogDuration)
    {
        // The second smoother takes the share f of the duration and the first is shortened by half
        // of that. With D = 100 and f = 0.2 they get 20 and 90 blocks. If the share rounds to less
        // than one block, the second smoother is switched off with coefficient 0.
        const float w = std::floor(D * f + 0.5f);
        if (w >= 1.0f)
        {
            m_analogCoefficient1 = std::exp(l / std::floor((1.0f - f / 2.0f) * D + 0.5f));
            m_analogCoefficient2 = std::exp(l / w);
        }
        else
        {
            m_analogCoefficient1 = std::exp(l / std::max(std::floor(D + 0.5f), 1.0f));
            m_analogCoefficient2 = 0.0f;
        }
        m_analogDuration = D;
    }
    const float k1 = m_analogCoefficient1, k2 = m_analogCoefficient2;
    const bool finishedAtStart = m_finished != 0;
    if (!finishedAtStart)
    {
        // With h = 1.25, k1 = 0.5 and a state of 0.8, the new state is 0.625 + 0.4 = 1.025. If k2
        // is 0, y is the same, and the next lines cut a rising level off at e = 1.
        m_analogState = (1.0f - k1) * h + k1 * m_analogState + kAntiDenormal;
        const float y = (1.0f - k2) * m_analogState + k2 * m_level;
        m_level = m_level >= e ? std::max(y, e) : std::min(y, e);
    }
    ++m_stageCounter;
    // The small tolerance ends the attack even if the level only creeps towards e. Both smoothers
    // are then set to e so that the decay starts without a leftover difference between them.
    if (s == 0 && m_level >= e - 0.0005f)
    {
        m_stage = 1;
        m_stageCounter = 0;
        m_analogState = m_level = e;
    }
    else if (s == 1 && m_level <= e + 0.0005f && m_oneShot)
    {
        // Only a one-shot leaves the decay by itself. Otherwise stage 1 keeps running as the
        // sustain and follows changes of the sustain level.
        m_stage = 2;
        m_stageCounter = 0;
        m_analogState = m_level = e;
    }
    else if (s == 2 && !finishedAtStart && e >= m_level)
    {
        // finishedAtStart keeps this from being repeated in the blocks after the end, when the
        // level is frozen.
        m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
        m_finished = 1;
        m_level = e;
    }
    RunOutputStage();
    m_display[0] = 3.0f;
    m_display[1] =
        static_cast<float>(m_stage) + std::min(static_cast<float>(m_stageCounter) / std::max(D, 1e-30f), 1.0f);
    m_analogTarget = e;
    m_previousNoteState = m_noteState;
}

// Turns m_level into the published value: bypass or polarity, then amount, drift and lag.
void CADSREnvelopeGenerator::RunOutputStage()
{
    const SourceValueTable sources = m_block.sources;
    const bool bipolar = m_envelopeNode->GetPlain(E::kBipolar)->IsOn();
    const bool bypass = m_envelopeNode->GetPlain(E::kBypass)->IsOn();
    const float A = m_envelopeNode->GetVintage(E::kAmount)->GetVintageValue(sources, m_block.voice, m_vintageAmount);
    const float d = m_envelopeNode->GetModulateable(E::kDrift)->GetModulatedValue(sources) * m_driftScale;
    // Bipolar maps 0..1 to -1..1, so a level of 0.25 becomes -0.5, and -0.25 at amount 0.5. Bypass
    // feeds 0 into the lag, so the output glides to 0 when a lag is set.
    float x = bypass ? 0.0f : (bipolar ? 2.0f * m_level - 1.0f : m_level);
    x *= A;
    if (d > 0.0f)
    {
        // Drift changes from step to step, so the flag keeps NoteSteadyState from declaring the
        // envelope steady.
        x *= 1.0f + d * m_drift.Next(1.0f);
        m_driftStepped = 1;
    }
    const float L = m_envelopeNode->GetModulateable(E::kLag)->GetModulatedTableValue(sources, FadeCurve) *
                    m_sampleRateFloat / static_cast<float>(m_block.blockSize);
    // L is the lag in blocks. The coefficient leaves 1% of a jump after L blocks: L = 2 gives 0.1,
    // so 10% remains after one block and 1% after two. Without a lag it is 0 and the value passes
    // straight through.
    if (L != m_lagBlocks)
    {
        m_lagBlocks = L;
        m_lagCoefficient = L > 0.0f ? std::pow(0.01f, 1.0f / L) : 0.0f;
    }
    m_smoothedOutput = (1.0f - m_lagCoefficient) * x + m_lagCoefficient * m_smoothedOutput;
    SetOwnValue(m_smoothedOutput);
    m_rangeMinimum = bipolar ? -A : 0.0f;
    m_rangeMaximum = A;
}

// Reports the range from the stored amount without modulation; RunOutputStage keeps the modulated
// range of the current block. Either pointer may be null.
void CADSREnvelopeGenerator::GetRange(float* minimum, float* maximum) const
{
    float a = 1.0f;
    bool bipolar = false;
    if (m_envelopeNode)
    {
        a = m_envelopeNode->GetPlain(E::kAmount)->GetScaledValue();
        bipolar = m_envelopeNode->GetPlain(E::kBipolar)->IsOn();
    }
    if (minimum)
        *minimum = bipolar ? -a : 0.0f;
    if (maximum)
        *maximum = a;
}

void CADSREnvelopeGenerator::NoteOn(int16_t note, int16_t velocity)
{
    m_steady = 0;
    CMIDISynth::NoteOn(note, velocity);
    if (!m_envelopeNode)
        return;
    const int legato = m_layer ? m_layer->GetSettings().legato : 0;
    // Legato 0 treats every note as a fresh start from zero. Legato 1 on a sounding note restarts
    // the attack from the current level. Legato 2 on a held note does neither, and the envelope
    // simply continues.
    m_fromIdle = (legato == 0 || m_stateBeforeNoteOn == kNoteIdle) ? 1 : 0;
    m_restart = (legato != 2 || m_stateBeforeNoteOn != kNoteHeld) ? 1 : 0;
    // Stored values below 128 count as zero, which lets RunDigital keep vintage offsets away from
    // the final level.
    m_finalLevelZero = m_envelopeNode->GetPlain(E::kFinalLevel)->GetValue() < 128 ? 1 : 0;
    if (auto* va = m_envelopeNode->GetModulateable(E::kVintageAmount))
        m_vintageAmount = va->GetModulatedValue(GetSources());

    const bool mono = m_layer && m_layer->IsMono();
    const bool tie = m_engine && m_engine->GetGlobalSetting(kTieNotesSetting) != 0;
    // A note that starts at the very time the previous one ended is a tie. The state saved by
    // NoteOff is put back, so the envelope continues as if the key had not been lifted.
    if (mono && tie && m_noteOnTime > 0 && m_noteOnTime == m_noteOffTime)
    {
        m_finished = m_snapshot.finished;
        m_holding = m_snapshot.holding;
        m_stage = m_snapshot.stage;
        m_stageCounter = m_snapshot.stageCounter;
        m_level = m_snapshot.level;
        m_analogState = m_snapshot.analogState;
        m_smoothedOutput = m_snapshot.smoothedOutput;
        m_releaseLevel = m_snapshot.releaseLevel;
    }
    // Taken after the tie restore, so a retriggered attack begins at the restored level.
    m_startLevel = m_level;
    // Zeroing the duration forgets the previous note's coefficients; the next analog step computes
    // new ones for any duration other than 0.
    m_analogDuration = m_analogCoefficient1 = m_analogCoefficient2 = 0.0f;
    m_lagBlocks = m_lagCoefficient = 0.0f;

    m_mono = mono ? 1 : 0;
    m_legatoFull = legato == 2 ? 1 : 0;
    m_tempoSync = m_envelopeNode->GetPlain(E::kTempoSync)->IsOn() ? 1 : 0;
    m_releaseLevel = -1.0f;
    // Must be set before SelectModel below, and it also chooses the time table for the new note.
    m_appl = m_layer ? m_layer->GetSettings().generation : 2;
    const int type = m_envelopeNode->GetPlain(E::kEnvelopeType)->GetIntValue();
    m_model = SelectModel(type, m_appl);
    m_analog = m_model ? 1 : 0;
    m_oneShot = m_envelopeNode->GetPlain(E::kOneShot)->IsOn() ? 1 : 0;

    if (m_oneShot && m_mono && m_legatoFull && m_finished && m_stateBeforeNoteOn == kNoteHeld)
        m_restart = 0;
    m_finished = 0;
    if (m_restart)
    {
        m_stage = 0;
        m_stageCounter = 0;
        m_holding = 0;
    }
    // Comes last so that a fresh start also discards levels restored by a tie.
    if (m_fromIdle)
        m_level = m_analogState = m_smoothedOutput = m_analogTarget = 0.0f;
}

void CADSREnvelopeGenerator::NoteOff(int16_t velocity)
{
    m_steady = 0;
    CMIDISynth::NoteOff(velocity);
    // Saved before the release changes anything, so that a tied NoteOn can undo this note-off.
    m_snapshot.finished = m_finished;
    m_snapshot.holding = m_holding;
    m_snapshot.stage = m_stage;
    m_snapshot.stageCounter = m_stageCounter;
    m_snapshot.level = m_level;
    m_snapshot.analogState = m_analogState;
    m_snapshot.smoothedOutput = m_smoothedOutput;
    m_snapshot.releaseLevel = m_releaseLevel;
    if (m_finished)
        return;
    bool released = false;
    if (m_analog)
    {
        // The analog model needs no release level, because its smoothers continue from their
        // present state. A one-shot ignores the key-up.
        if (!m_oneShot)
        {
            m_stage = kReleaseStage;
            m_stageCounter = 0;
            released = true;
        }
    }
    else if (m_stage == 0 && m_stageCounter <= 1)
    {
        // A key lifted while the attack counter is still 0 or 1 ends the envelope at once. This is
        // tested before the one-shot setting, so it applies to one-shots too.
        m_stage = kEndStage;
        m_level = m_analogState = 0.0f;
        m_releaseLevel = 0.0f;
        m_finished = 1;
        return;
    }
    else if (!m_oneShot)
    {
        m_stage = kReleaseStage;
        m_stageCounter = 0;
        m_releaseLevel = m_level;
        released = true;
    }
    if (released)
    {
        // A held stage does not advance its counter, so the hold must end for the release to move.
        // RunDigital uses kNoteReleased to start from m_releaseLevel.
        m_holding = 0;
        m_noteState = m_previousNoteState = kNoteReleased;
    }
}

// A soft stop leaves the stage alone; a hard one returns it to the start of the attack.
void CADSREnvelopeGenerator::Stop(bool hard)
{
    m_steady = 0;
    CMIDISynth::Stop(hard);
    if (hard)
    {
        m_holding = 0;
        m_stage = m_stageCounter = 0;
    }
}

void CADSREnvelopeGenerator::Reset()
{
    m_steady = 0;
    CMIDISynth::Reset();
}

float CADSREnvelopeGenerator::SetSampleRate(int32_t rate)
{
    m_steady = 0;
    return CMIDISynth::SetSampleRate(rate);
}

int32_t CADSREnvelopeGenerator::HandleMidiEvent(const SNoteEvent* event)
{
    m_steady = 0;
    return CMIDISynth::HandleMidiEvent(event);
}

void CADSREnvelopeGenerator::SetNoteState(uint32_t state)
{
    // The note state is in neither the parameter stamp nor the steady context, so a skipped block
    // would not notice this change.
    m_steady = 0;
    CMIDISynth::SetNoteState(state);
}

void CADSREnvelopeGenerator::SetPreviousNoteState(uint32_t state)
{
    m_steady = 0;
    CMIDISynth::SetPreviousNoteState(state);
}

// Estimates in seconds how long attack and decay take, from stored values. A one-shot adds the
// release, which follows without a key-up.
float CADSREnvelopeGenerator::GetAttackTime()
{
    if (!m_envelopeNode)
        return 0.0f;
    const bool oneShot = m_envelopeNode->GetPlain(E::kOneShot)->IsOn();
    const int type = m_envelopeNode->GetPlain(E::kEnvelopeType)->GetIntValue();
    if (const SAnalogEnvelopeModel* m = SelectModel(type, m_appl))
    {
        auto at = [&](const float* curve, int index) {
            const float position = static_cast<float>(m_envelopeNode->GetPlain(index)->GetValue());
            return ReadModelCurve(curve, m->tableSize, position / float(kParameterFullScale));
        };
        float t = at(m->attackTable, E::kAttackTime) + at(m->decayTable, E::kDecayTime);
        if (oneShot)
            t += at(m->releaseTable, E::kReleaseTime);
        return t;
    }
    const float rate = static_cast<float>(m_engine ? m_engine->GetSampleRate() : m_sampleRate);
    float samples = ReadStoredTime(E::kAttackTime) + ReadStoredTime(E::kDecayTime);
    if (oneShot)
        samples += ReadStoredTime(E::kReleaseTime);
    // The digital tables count samples, unlike the analog ones: 4410 + 22050 samples at 44100 Hz
    // give 0.6 seconds.
    return samples / rate;
}

float CADSREnvelopeGenerator::GetReleaseTime()
{
    if (!m_envelopeNode)
        return 0.0f;
    const int type = m_envelopeNode->GetPlain(E::kEnvelopeType)->GetIntValue();
    if (const SAnalogEnvelopeModel* m = SelectModel(type, m_appl))
        return ReadModelCurve(m->releaseTable, m->tableSize,
                              static_cast<float>(m_envelopeNode->GetPlain(E::kReleaseTime)->GetValue()) /
                                  float(kParameterFullScale));
    const float rate = static_cast<float>(m_engine ? m_engine->GetSampleRate() : m_sampleRate);
    return ReadStoredTime(E::kReleaseTime) / rate;
}

// Returns null for a node of another class. The generator is allocated with new and not kept here,
// so the caller takes it over. Without a context there is no engine either, so no analog model is
// found and the digital engine plays.
CADSREnvelopeGenerator* CreateADSREnvelopeGenerator(CChunkInstance* node, IRenderContext* context,
                                                    CMidiLayer* layer, CComplexMidiSynth* voice)
{
    auto* envelope = dynamic_cast<CADSREnvelopeChunkInstance*>(node);
    if (!envelope)
        return nullptr;
    const int rate = context ? context->GetInternalSampleRate() : 44100;
    return new CADSREnvelopeGenerator(envelope, rate, context ? context->GetEngine() : nullptr, context, layer,
                                      voice);
}
