/*
 * Turns a chain of up to 32 points into a block-rate modulation value and registers the node and
 * generator creators for it. The node holds the parameters and can take over values from a
 * second-generation node. In the generator, NoteOn and NoteOff choose the stage, the start level
 * and the loop mode. Each rendered block then evaluates the current segment, passes its level
 * through the output stage and moves the time on. Stage s runs towards point s, and the stage
 * after the last point holds. With trigger 0 or 1 a generator inside a voice computes nothing
 * itself and mirrors the layer's generator for the same node.
 */
#include "modules/modulators/MultistageEnvelope.h"

#include <algorithm>
#include <cstdio>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/VoiceModules.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/modulators/GeneratorFrame.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

namespace
{
using M = CMultistageEnvelopeChunkInstance;
constexpr int kTieNotesSetting = 55;
// Loop counts of 1 to 32 are counted down; 33 and above repeat until the note is released.
constexpr int kEndlessLoops = 33;

// "0l", "0f", "0s" ... "31l", "31f", "31s", in registration order.
const char* PointKey(int point, int part)
{
    // The longest key, such as "31l", takes three characters and the terminator, which fills a
    // cell exactly. The keys live in static storage, so the returned pointers stay valid after the
    // call.
    static char keys[M::kPointCount][3][4];
    static const bool built = [] {
        for (int i = 0; i < M::kPointCount; ++i)
            for (int k = 0; k < 3; ++k)
                std::snprintf(keys[i][k], sizeof(keys[i][k]), "%d%c", i, "lfs"[k]);
        return true;
    }();
    (void)built;
    return keys[point][part];
}

constexpr SParameterRow<CParameter[3]> kPointCells[] = {
    CellRow<0, CParameter, 3>(0),
    CellRow<1, CParameter, 3>(1),
    CellRow<2, CParameter, 3>(2),
};
}  // namespace

CMultistageEnvelopeChunkInstance::CMultistageEnvelopeChunkInstance(CParameterChunk* description,
                                                                   CContainerChunkInstance* parent, const char* key,
                                                                   const char* name, const char* shortName,
                                                                   int layerIndex, int flags)
    : CModulationSourceChunkInstance(description, CT_MULTISTAGE_ENVELOPE, parent, key, name, shortName, layerIndex,
                                     flags, kBypass, kTrigger, kBipolar, "Envelopes")
{
    RegisterParameters();
    m_nameIndex = kName;
    SetSpecialIndexes(-1, -1, kInterface);
}

using Self = CMultistageEnvelopeChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_il>(kInitialLevel, "il"),
    Row<&Self::m_ks>(kKeyScale, "ks"),
    Row<&Self::m_av>(kAv, "av"),
    Row<&Self::m_lv>(kLv, "lv"),
    Row<&Self::m_sb>(kTempoSync, "sb"),
    Row<&Self::m_ea>(kAmount, "ea"),
    Row<&Self::m_dr>(kDrift, "dr"),
    Row<&Self::m_bd>(kQuantize, "bd"),
    Row<&Self::m_bp>(kBipolar, "bp"),
    Row<&Self::m_ri>(kRetrigger, "ri"),
    Row<&Self::m_st>(kStage, "st"),
    Row<&Self::m_el>(kLength, "el"),
    Row<&Self::m_nl>(kLoops, "nl"),
    Row<&Self::m_ls>(kLoopStart, "ls"),
    Row<&Self::m_le>(kLoopEnd, "le"),
    Row<&Self::m_tr>(kTrigger, "tr"),
    Row<&Self::m_lg>(kLag, "lg"),
    Row<&Self::m_by>(kBypass, "by"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_ns>(kLastPoint, "ns"),
    RepeatRow<&Self::m_pointParameters, kPointCells, &PointKey>(kFirstPoint),
    Row<&Self::m_ll>(kLl, "ll"),
    Row<&Self::m_ui>(kInterface, "ui"),
};

void CMultistageEnvelopeChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    // When registration returns false, the point pointers and the modulateable lookups below are
    // not set up.
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    // The pointers refer to this node's own members, so they hold only while the node stays at its
    // address. CopyFrom writes the points through them.
    for (int i = 0; i < kPointCount; ++i)
        for (int k = 0; k < 3; ++k)
            m_points[i][k] = &m_pointParameters[i][k];
    m_modulateable.Resolve(*this);
}

void CMultistageEnvelopeChunkInstance::UpgradeFromVersion(int version)
{
    if (version <= 70)
        ApplyLegacyInterfaceSize();
}

// Tries the base copy first and falls back to a conversion by key, which accepts just this chunk
// type from second-generation metadata. It returns false when nothing was copied, including for
// null or for the node itself.
bool CMultistageEnvelopeChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    if (other->GetChunkType() != CT_MULTISTAGE_ENVELOPE ||
        other->GetMetadataGeneration() != kSecondGeneration)
        return false;
    for (int i = 0; i < kPointCount; ++i)
        for (int k = 0; k < 3; ++k)
        {
            // The conversion takes over points 0 to 15. Points 16 to 31, and a key that the other
            // node lacks, get 8192 so that no old value of this node remains.
            CParameter* theirs = i < 16 ? other->FindParameter(PointKey(i, k)) : nullptr;
            m_points[i][k]->SetPendingValue(theirs ? theirs->GetPendingValue() : 8192);
        }
    auto* master = dynamic_cast<CMasterChunkInstance*>(other->GetRoot(1));
    for (const char* key : {"el", "ea", "dr", "bd", "lg"})
    {
        CParameter* theirs = other->FindParameter(key);
        CParameter* mine = FindParameter(key);
        if (!theirs || !mine)
            continue;
        // These five values also go through the master's rename list, which pairs the old
        // parameter with the new one. Without a master chunk the value is still copied.
        if (master)
            master->AddParameterRename(theirs, mine);
        mine->SetPendingValue(theirs->GetPendingValue());
    }
    // Parameters absent from the other node keep their present value. This node registers every
    // key in the list, so its own lookup is used without a null test.
    for (const char* key : {"il", "lv", "ks", "av", "sb", "ns", "ls", "le", "nl", "ri", "st", "tr", "bp"})
        if (CParameter* theirs = other->FindParameter(key))
            FindParameter(key)->SetPendingValue(theirs->GetPendingValue());
    GetParameter(kLl)->SetPendingValue(0);
    GetParameter(kBypass)->SetPendingValue(0);
    ApplyLegacyInterfaceSize();
    return true;
}

// The write and add callbacks are the same function, because a block produces a control value and
// does not mix audio. The position pointer refers to m_display[1], which therefore has to keep its
// meaning as stage plus progress.
CMultistageEnvelopeGenerator::CMultistageEnvelopeGenerator(CMultistageEnvelopeChunkInstance* node,
                                                           int32_t sampleRate, CMidiSynthEngine* engine,
                                                           IRenderContext* context, CMidiLayer* layer,
                                                           CComplexMidiSynth* voice)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0),
      CModulationSource(node ? node->GetName(true) : "", "Envelopes", 0.0f, 1.0f,
                        node ? node->GetSourceIndex() : kFirstModuleSourceNumber, 0.0f, this),
      m_envNode(node)
{
    m_drift.SetSegmentRange(5000, 20000);
    SetPositionPointer(&m_display[1]);
    m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
    m_renderReplace = Render;
    m_renderAdd = Render;
}

void CMultistageEnvelopeGenerator::Render(CMIDISynth* module)
{
    static_cast<CMultistageEnvelopeGenerator*>(module)->RenderBlock();
}

SourceValueTable CMultistageEnvelopeGenerator::Sources() const
{
    static const SModulationValues none;
    return m_modulationValues ? m_modulationValues->values : none.values;
}

// The result is at least 1, since the lag computation divides by it and the segment clock advances
// by it.
int32_t CMultistageEnvelopeGenerator::BlockSize() const
{
    const int32_t n = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    return n > 0 ? n : 1;
}

float CMultistageEnvelopeGenerator::PointLevel(int s) const
{
    return static_cast<float>(m_envNode->GetPointLevel(s)->GetValue()) / static_cast<float>(kParameterFullScale);
}

// The floor of 1/127 keeps a length modulated to zero or below from collapsing or reversing the
// segments.
float CMultistageEnvelopeGenerator::LengthScale() const
{
    const float e = m_envNode->GetModulateable(M::kLength)->GetModulatedValue(Sources());
    return e < 1.0f / 127.0f ? 1.0f / 127.0f : e;
}

// Returns the length in samples, scaled by e. With tempo sync the value counts sixteenths of a
// beat in steps of 128: v = 256 gives (2 + 1) / 16 of a beat, or 4500 samples at 24000 samples per
// beat. Otherwise the time comes from the rate's curve, multiplied by the oversampling factor.
float CMultistageEnvelopeGenerator::GetSegmentLength(int s, float e) const
{
    const int32_t v = std::clamp<int32_t>(m_envNode->GetPointLength(s)->GetValue(), 0, kParameterFullScale);
    float length;
    if (m_tempoSync)
    {
        const float samplesPerBeat = m_context ? m_context->GetSamplesPerBeat() : 0.0f;
        length = samplesPerBeat * static_cast<float>((v >> 7) + 1) / 16.0f;
    }
    else
    {
        const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : GetSampleRateTables();
        const float* t = tables ? tables->EnvelopeTimeSamplesCurve : nullptr;
        const float T = t ? ReadStepCurve(t, v) : 0.0f;
        const int factor = m_context ? m_context->GetOversamplingFactor() : 1;
        length = static_cast<float>(factor) * T;
    }
    // At least one sample, so RenderBlock can divide by the length and its catch-up loop, which
    // subtracts a length per pass, comes to an end even in an endless loop.
    return std::max(length * e, 1.0f);
}

// Derives the stage limits and the loop mode: 0 runs straight through, 1 counts loops, 2 repeats
// endlessly and 3 sustains. With ns = 3 the end stage is 4; ls = le = 2 with nl = 1 then holds at
// the start of stage 2, the level of point 1. The sustain branch leaves m_noLoop alone, so callers
// clear it first.
void CMultistageEnvelopeGenerator::SetUpLoops()
{
    // Presets may hold any value: the points are 0-31 and the stages 0-32.
    const int32_t ns = std::clamp(m_envNode->GetPlain(M::kLastPoint)->GetIntValue(), 0, M::kPointCount - 1);
    m_endStage = ns + 1;
    m_loopStart = std::clamp(m_envNode->GetPlain(M::kLoopStart)->GetIntValue(), 0, m_endStage);
    m_loopEnd = std::clamp(m_envNode->GetPlain(M::kLoopEnd)->GetIntValue(), 0, m_endStage);
    const int32_t nl = std::max(0, m_envNode->GetPlain(M::kLoops)->GetIntValue());
    m_loopsLeft = nl;
    if (m_loopStart == m_loopEnd && nl > 0)
    {
        m_sustainStage = m_loopStart;
        m_loopMode = 3;
    }
    else
    {
        m_sustainStage = -1;
        m_noLoop = nl == 0 ? 1 : 0;
        m_loopMode = nl == 0 ? 0 : (nl < kEndlessLoops ? 1 : 2);
    }
}

// Shapes m_level into the published value in a fixed order: polarity, amount, drift, quantize,
// lag. Quantizing before the lag lets the lag smooth the steps as well.
void CMultistageEnvelopeGenerator::RunOutputStage()
{
    const SourceValueTable src = Sources();
    const bool bipolar = m_envNode->GetPlain(M::kBipolar)->IsOn();
    const bool bypass = m_envNode->GetPlain(M::kBypass)->IsOn();
    const float A = m_envNode->GetModulateable(M::kAmount)->GetModulatedValue(src);
    const float d = m_envNode->GetModulateable(M::kDrift)->GetModulatedValue(src) * m_driftScale;
    const float Q = m_envNode->GetModulateable(M::kQuantize)->GetModulatedTableValue(src, QuantizeStepsCurve);
    const float level = static_cast<float>(m_level);
    float x = bypass ? 0.0f : (bipolar ? 2.0f * level - 1.0f : level);
    x *= A;
    if (d > 0.0f)
        x *= 1.0f + d * m_drift.Next(1.0f);
    // Truncation goes towards zero, so both polarities step symmetrically: with Q = 4, 0.6 becomes
    // 0.5 and -0.6 becomes -0.5.
    x = static_cast<float>(TruncToInt(x * Q)) / Q;
    const float L = m_envNode->GetModulateable(M::kLag)->GetModulatedTableValue(src, FadeCurve) * m_sampleRateFloat /
                    static_cast<float>(BlockSize());
    // L is the lag in blocks. The coefficient leaves 1% of a jump after L blocks, for example
    // about 0.955 for L = 100, and 0 passes the value straight through. The power is recomputed
    // just when L changes, so m_lagBlocks and m_lagCoefficient must be reset together.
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

void CMultistageEnvelopeGenerator::RenderBlock()
{
    if (!m_envNode)
        return;
    const int trigger = m_envNode->GetPlain(M::kTrigger)->GetIntValue();
    if ((trigger == 0 || trigger == 1) && m_voice)
    {
        CMultistageEnvelopeGenerator* wide = nullptr;
        if (m_layer)
        {
            CMIDISynth* synth =
                m_layer->GetLayerGeneratorSynth(m_envNode->GetSourceIndex() - CMidiLayer::kFirstGeneratorSource);
            // The layer's slot has to hold a different synth built from this same node; that match
            // is what makes the downcast valid. With no match the voice publishes 0 and the range
            // 0 to 1.
            if (synth && synth != this && synth->GetChunkInstance() == m_envNode)
                wide = static_cast<CMultistageEnvelopeGenerator*>(synth);
        }
        SetOwnValue(wide ? wide->GetOwnValue() : 0.0f);
        m_display[0] = wide ? wide->m_display[0] : 1.0f;
        m_display[1] = wide ? wide->m_display[1] : 0.0f;
        m_rangeMinimum = wide ? wide->m_rangeMinimum : 0.0f;
        m_rangeMaximum = wide ? wide->m_rangeMaximum : 1.0f;
        HoldPeak();
        return;
    }
    const int32_t B = BlockSize();
    m_stage = std::clamp<int32_t>(m_stage, 0, m_endStage);
    const int32_t S = m_stage;
    const float e = LengthScale();
    // Start level of the current segment. Stage 0 starts from the initial level after idle or with
    // full legato, otherwise from the level at note-on. The stage entered by a release starts from
    // the level captured there, which avoids a jump. Other stages start from the point before
    // them.
    float l0;
    if (S == 0)
        l0 = (m_fromIdle || m_legatoFull)
                 ? static_cast<float>(m_envNode->GetPlain(M::kInitialLevel)->GetValue()) / float(kParameterFullScale)
                 : m_startLevel;
    else if (S == m_loopEnd && m_noteState == kNoteReleased)
        l0 = m_releaseLevel;
    else
        l0 = PointLevel(S - 1);
    // Sustain holds the level without advancing m_elapsed. Once NoteOff changes the note state
    // this test fails, and the same stage runs as the first release segment.
    if (S == m_sustainStage && m_noteState == kNoteHeld)
    {
        m_level = l0;
        RunOutputStage();
        return;
    }
    if (S == m_endStage)
    {
        m_level = l0;
        RunOutputStage();
        // Exactly zero ends the envelope; any other level keeps being output. A mono layer with
        // full legato and no loop stays in the held state, so the finished run is not marked idle.
        if (l0 == 0.0f)
        {
            const uint32_t state = (m_mono && m_legatoFull && m_noLoop) ? kNoteHeld : kNoteIdle;
            m_noteState = m_previousNoteState = m_stateBeforeNoteOn = state;
            m_startLevel = 0.0f;
            m_finished = 1;
        }
        return;
    }
    float t = GetSegmentLength(S, e);
    const float p = std::clamp(m_elapsed / t, 0.0f, 1.0f);
    const int32_t c = std::clamp<int32_t>(m_envNode->GetPointCurve(S)->GetValue(), 0, kParameterFullScale);
    // The shape position is in units of 1/262144 of the segment, so p = 0.25 gives 65536. The
    // level belongs to the start of the block, because the time moves on afterwards.
    m_level = CurveShapeAt(l0, PointLevel(S), TruncToInt(p * 262144.0f), c);
    m_display[1] = static_cast<float>(S) + p;
    RunOutputStage();

    m_elapsed += static_cast<float>(B);
    bool ended = false;
    // Carries the remainder into the next stage, so timing does not round to blocks: 900 + 128
    // samples in a segment of 1000 leaves 28 for the next. Several short stages can pass in one
    // block. Reaching the loop end jumps back while loops remain, so nl = 2 plays the section
    // three times.
    while (m_elapsed >= t)
    {
        ++m_stage;
        m_elapsed -= t;
        if (m_stage == m_loopEnd)
        {
            if (m_loopMode == 2)
                m_stage = m_loopStart;
            else if (m_loopMode == 1 && m_loopsLeft > 0)
            {
                m_stage = m_loopStart;
                --m_loopsLeft;
            }
        }
        if (m_stage >= m_endStage)
        {
            m_stage = m_endStage;
            m_elapsed = 0.0f;
            ended = true;
            break;
        }
        t = GetSegmentLength(m_stage, e);
    }
    float p2 = ended ? 0.0f : m_elapsed / t;
    if (p2 >= 1.0f)
    {
        m_elapsed = t - static_cast<float>(B);
        p2 = 1.0f;
    }
    m_previousNoteState = m_noteState;
    // Stage plus progress, for instance 2.25 a quarter of the way through stage 2; m_display[0]
    // gives the stage count it runs up to.
    m_display[1] = static_cast<float>(m_stage) + p2;
    m_display[0] = static_cast<float>(m_endStage);
    HoldPeak();
}

void CMultistageEnvelopeGenerator::NoteOn(int16_t note, int16_t velocity)
{
    CMIDISynth::NoteOn(note, velocity);
    if (!m_envNode)
        return;
    const bool mono = m_layer && m_layer->IsMono();
    const bool tie = m_engine && m_engine->GetGlobalSetting(kTieNotesSetting) != 0;
    // Equal on and off times mean one note ended just as this one began. Restoring what NoteOff
    // saved undoes its jump to the release stage, so the envelope continues where it was.
    if (mono && tie && m_noteOnTime > 0 && m_noteOnTime == m_noteOffTime)
    {
        m_releaseLevel = m_snapshot.releaseLevel;
        m_stage = m_snapshot.stage;
        m_elapsed = m_snapshot.elapsed;
        m_level = m_snapshot.level;
    }
    m_smoothedOutput = m_lagCoefficient = m_lagBlocks = 0.0f;
    m_finished = 0;
    m_mono = mono ? 1 : 0;
    m_legatoFull = (m_layer && m_layer->GetSettings().legato == 2) ? 1 : 0;
    m_tempoSync = m_envNode->GetPlain(M::kTempoSync)->IsOn() ? 1 : 0;
    m_noLoop = 0;
    SetUpLoops();
    // Without a retrigger the stage and time carry on from the previous note, while the loop
    // settings and loop count above are fresh.
    if (m_retrigger)
    {
        m_stage = 0;
        m_elapsed = 0.0f;
    }
    m_fromIdle = m_stateBeforeNoteOn == kNoteIdle ? 1 : 0;
    if (m_fromIdle)
        m_level = m_smoothedOutput = 0.0f;
    // Taken after the tie and idle handling, so stage 0 can start from the level still sounding.
    m_startLevel = static_cast<float>(m_level);
    m_noteState = kNoteHeld;
}

void CMultistageEnvelopeGenerator::NoteOff(int16_t velocity)
{
    CMIDISynth::NoteOff(velocity);
    // Saved before any early return or release change, since a tied NoteOn needs the state as it
    // was at this moment.
    m_snapshot.level = static_cast<float>(m_level);
    m_snapshot.releaseLevel = m_releaseLevel;
    m_snapshot.stage = m_stage;
    m_snapshot.elapsed = m_elapsed;
    if (m_finished)
        return;
    // A note released before its time has moved past one sample goes to the end stage without
    // running release segments.
    if (m_stage == 0 && m_elapsed <= 1.0f)
    {
        m_finished = 1;
        m_level = 0.0;
        m_releaseLevel = 0.0f;
        m_stage = m_endStage;
        return;
    }
    // With a loop count of 0 the release is ignored and the envelope runs on to its last point.
    if (m_noLoop)
        return;
    // Release skips whatever is left before the loop end. With le = 3, a note released in stage 1
    // at level 0.7 enters stage 3 at 0.7 and heads for point 3. The next advance moves beyond the
    // loop end, so the loop is not entered again.
    m_stage = m_loopEnd;
    m_elapsed = 0.0f;
    m_releaseLevel = static_cast<float>(m_level);
    m_noteState = m_previousNoteState = kNoteReleased;
}

void CMultistageEnvelopeGenerator::Stop(bool hard)
{
    CMIDISynth::Stop(hard);
    // A hard stop rewinds to stage 0 and refills the loop count; a soft one leaves the envelope's
    // position alone.
    if (hard && m_envNode)
    {
        m_stage = 0;
        m_elapsed = 0.0f;
        m_smoothedOutput = m_lagCoefficient = m_lagBlocks = 0.0f;
        m_finished = 0;
        m_noLoop = 0;
        SetUpLoops();
    }
}

// Uses the unmodulated amount, whereas RunOutputStage uses the modulated one. The call also
// overwrites the stored range, which holds until the next block writes it again. Either pointer
// may be null.
void CMultistageEnvelopeGenerator::GetRange(float* minimum, float* maximum) const
{
    const float A = m_envNode ? m_envNode->GetPlain(M::kAmount)->GetScaledValue() : 1.0f;
    const bool bipolar = m_envNode && m_envNode->GetPlain(M::kBipolar)->IsOn();
    m_rangeMinimum = bipolar ? -A : 0.0f;
    m_rangeMaximum = A;
    if (minimum)
        *minimum = m_rangeMinimum;
    if (maximum)
        *maximum = m_rangeMaximum;
}

CMultistageEnvelopeGenerator* CreateMultistageEnvelopeGenerator(CChunkInstance* node, IRenderContext* context,
                                                                CMidiLayer* layer, CComplexMidiSynth* voice)
{
    auto* envelope = dynamic_cast<CMultistageEnvelopeChunkInstance*>(node);
    // A null node or one of another type gives null. Otherwise the caller receives a newly
    // allocated generator.
    if (!envelope)
        return nullptr;
    const int rate = context ? context->GetInternalSampleRate() : 44100;
    return new CMultistageEnvelopeGenerator(envelope, rate, context ? context->GetEngine() : nullptr, context,
                                            layer, voice);
}

namespace
{
CChunkInstance* MakeNode(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name,
                         const char* shortName, int layerIndex, int extra, const float*)
{
    return new CMultistageEnvelopeChunkInstance(d, parent, key, name, shortName, layerIndex, extra);
}

CModulationSource* MakeGenerator(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                 CComplexMidiSynth* voice)
{
    return CreateMultistageEnvelopeGenerator(node, context, layer, voice);
}
}  // namespace

void RegisterMultistageEnvelopeCreators()
{
    // Both creators use the same chunk type, so the nodes made by the first pass the cast in the
    // second.
    SetChunkInstanceCreator(CT_MULTISTAGE_ENVELOPE, MakeNode);
    SetVoiceSourceCreator(CT_MULTISTAGE_ENVELOPE, MakeGenerator);
}
