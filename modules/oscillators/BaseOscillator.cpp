/*
 * Keeps one oscillator voice's control state: note handling, pitch, drift, sync and the per-unison
 * answers for the render loops. NoteOn and UpdateParameters take settings from the parameter node.
 * UpdatePitch stores the pitch that GetVoicePitchRatio and GetVoiceHighPitchGain read, and
 * UpdateDrift stores the values that GetVoiceDetune reads, so both must run before those queries.
 * One index serves unison voices and independent sources alike; m_noUnison and m_unisonCount
 * decide whether it means a spread copy of source 0 or a source of its own.
 */
#include "modules/oscillators/BaseOscillator.h"

#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "engine/SampledNoises.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/oscillators/VectorOscillatorChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "samples/Scale.h"
#include "waves/SingleCycleWaveform.h"

#include <cstring>

namespace
{
constexpr int kStateBlockFloats = 16;

uint32_t CRandom() { return static_cast<uint32_t>(VelmoraRand()); }
} // namespace

CBaseOscillator::CBaseOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                 IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice,
                                 int32_t kind)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0)
{
    DisconnectInputs();
    m_oscillatorKind = kind;
    // Seeded before the first NextLayerRandom call, which advances this state when the voice has
    // no layer.
    m_ownRandom = CRandom();
    BuildOscillatorPitchTables();
    m_randomWord = CRandom();
    m_phaseMask = static_cast<int32_t>(kOscillatorPhaseMask);
    // One draw serves all the subclass phases, so they start in step; each unison voice below
    // draws its own phase.
    const int32_t r = static_cast<int32_t>(NextLayerRandom() & kOscillatorPhaseMask);
    for (int32_t& p : m_subclassPhase)
        p = r;
    for (int u = 0; u < kMaxUnisonVoices; ++u)
    {
        m_unison.ResetVoice(u);
        m_driftGenerators[u].SetSegmentRange(5000, 10000);
        const uint32_t phase = NextLayerRandom() & kOscillatorPhaseMask;
        m_unison.phase[u] = m_unison.syncPhase[u] = static_cast<int32_t>(phase);
        // The divisor is 2^27, so a phase of 67108864 is stored as a start phase of 0.5.
        m_unison.startPhase[u] = static_cast<float>(phase) / 134217728.0f;
        m_unison.voiceRandom[u] = CRandom();
        // The empty parentheses zero the block. This object owns it until the destructor frees it.
        m_stateBlock[u] = new float[kStateBlockFloats]();
        StartRecordedNoise(u, 0);
    }
    // Replaces the fixed 5000 to 10000 range set in the loop with one scaled to the sample rate.
    RefreshDriftRanges();
    m_spreadDetune = false;
    m_detuneCurveInput = true;
}

CBaseOscillator::~CBaseOscillator()
{
    for (float*& block : m_stateBlock)
    {
        delete[] block;
        block = nullptr;
    }
}

CBaseOscillatorChunkInstance* CBaseOscillator::GetOscillatorNode() const
{
    // The cast is unchecked: an oscillator must be built on a node derived from
    // CBaseOscillatorChunkInstance.
    return static_cast<CBaseOscillatorChunkInstance*>(m_node);
}

const float* const* CBaseOscillator::NoSources()
{
    // Without a voice or layer every source reads 0.
    static float zero = 0.0f;
    // Built once, on the first call. Every entry points at the same static zero, so callers can
    // index and dereference any source without a null check.
    static const SModulationValues none = [] {
        SModulationValues v;
        for (float*& p : v.values)
            p = &zero;
        return v;
    }();
    return none.values;
}

int32_t CBaseOscillator::StepOf(int parameterIndex) const
{
    const CParameter* p = m_node ? m_node->GetParameter(parameterIndex) : nullptr;
    return p ? p->GetIntValue() : 0;
}

// With a layer, each call advances a stream that belongs to the layer, so adding or reordering
// draws here changes the values drawn afterwards. Without one it advances m_ownRandom, which
// StartRecordedNoise also uses when there is no context.
uint32_t CBaseOscillator::NextLayerRandom()
{
    if (m_layer)
        return static_cast<uint32_t>(m_layer->NextLayerRandom());
    m_ownRandom = NextRandomState(m_ownRandom);
    return m_ownRandom;
}

void CBaseOscillator::ResetRenderState()
{
    m_randomWord = CRandom();
    for (int u = 0; u < kMaxUnisonVoices; ++u)
    {
        m_unison.ResetVoice(u);
        // The size is in floats and must match the allocation in the constructor.
        if (m_stateBlock[u])
            std::memset(m_stateBlock[u], 0, sizeof(float) * kStateBlockFloats);
        m_noiseFilterState1[u] = m_noiseFilterState2[u] = m_noiseColourState[u] = 0.0f;
    }
}

// Draws a 16-bit random state, picks the noise and reads its first pair of samples. The number is
// clamped to the list: with three noises, 5 picks index 2 and -1 picks index 0. An empty list
// leaves the definition null.
void CBaseOscillator::StartRecordedNoise(int i, int number)
{
    const std::vector<SSampledNoise*>& noises = GetSampledNoises();
    if (m_context)
        m_noiseRandom[i] = m_context->NextRandom(0xFFFF);
    else
        m_noiseRandom[i] = (m_ownRandom = NextRandomState(m_ownRandom)) & 0xFFFF;
    SSampledNoise* noise = nullptr;
    if (!noises.empty())
    {
        const size_t n = number < 0 ? 0 : static_cast<size_t>(number);
        noise = noises[n < noises.size() ? n : noises.size() - 1];
    }
    m_noiseDefinitions[i] = noise;
    ReadNoisePair(noise, m_noiseRandom[i], m_noiseSampleA[i], m_noiseSampleB[i]);
}

void CBaseOscillator::RefreshDriftRanges()
{
    // The 5000 and 10000 samples are meant at 44100 Hz; at 48000 they become 5442 and 10884. The
    // 64-bit product keeps sample rates above 214748 from overflowing.
    const int32_t lo = static_cast<int32_t>(static_cast<int64_t>(m_sampleRate) * 5000 / 44100);
    const int32_t hi = static_cast<int32_t>(static_cast<int64_t>(m_sampleRate) * 10000 / 44100);
    for (CDriftGenerator& g : m_driftGenerators)
        g.SetSegmentRange(lo, hi);
}

// Looks up the master only in sync mode 1 and leaves null in every other case. The oscillator is
// never its own master, and IsOscillator guards the cast from the general synth type.
void CBaseOscillator::UpdateSyncMaster()
{
    CBaseOscillator* master = nullptr;
    if (m_syncMode == 1 && m_voice)
    {
        CMIDISynth* m = m_voice->FindSyncMasterOscillator();
        if (m && m != this && m->IsOscillator())
            master = static_cast<CBaseOscillator*>(m);
    }
    m_syncMaster = master;
}

// Takes a snapshot of the settings that hold for the whole note, such as the pitch mode and random
// phase, then decides separately whether phases restart and whether render state is cleared.
// Without a layer the note plays as non-legato with phase restart on.
void CBaseOscillator::NoteOn(int16_t note, int16_t velocity)
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    m_vintageAmount = ModulatedValue(static_cast<CModulateableParameter*>(node->GetVintageAmountParameter()));
    CMIDISynth::NoteOn(note, velocity);
    node->SetLastNote(note, velocity);
    RefreshScaleTable();

    const SLayerSettings* settings = m_layer ? &m_layer->GetSettings() : nullptr;
    const int legato = settings ? settings->legato : 0;
    const int phaseRestartMode = settings ? int(settings->voiceMode) : 1;
    m_pitchMode = settings ? settings->generation : 2;
    m_monoAtNoteOn = settings && settings->playMode == 1;
    m_fullRandomPhase = StepOf(CBaseOscillatorChunkInstance::kRandomPhase) >= 126;
    m_syncMode = StepOf(CBaseOscillatorChunkInstance::kSync);
    UpdateSyncMaster();
    if (m_syncMode == 0)
        m_syncMaster = nullptr;

    const bool wasIdle = m_stateBeforeNoteOn == kNoteIdle;
    const bool retrigger = legato == 0 || wasIdle;
    // Needs voice mode 1. Legato 0 then restarts on every note, and legato 1 or 2 unless the
    // previous note was still held. This is wider than retrigger: with legato 1 and a released but
    // sounding note, phases restart while filter and noise state carry on, because the note was
    // not idle.
    m_phaseRestart =
        phaseRestartMode == 1 && (legato == 0 || ((legato == 1 || legato == 2) && m_stateBeforeNoteOn != kNoteHeld));
    if (retrigger)
        ResetRenderState();
    m_previousNoteState = kNoteHeld;
}

void CBaseOscillator::NoteOff(int16_t velocity)
{
    CMIDISynth::NoteOff(velocity);
    // Set after the base call so that both states read released, whatever that call left in them.
    m_noteState = kNoteReleased;
    m_previousNoteState = kNoteReleased;
}

void CBaseOscillator::Stop(bool hard)
{
    CMIDISynth::Stop(hard);
    ResetRenderState();
}

float CBaseOscillator::SetSampleRate(int32_t rate)
{
    if (rate == m_sampleRate)
        return m_sampleRateFloat;
    // The base call goes first, since RefreshDriftRanges works from m_sampleRate.
    const float result = CMIDISynth::SetSampleRate(rate);
    RefreshDriftRanges();
    return result;
}

void CBaseOscillator::UpdateParameters()
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    m_vintageAmount = ModulatedValue(static_cast<CModulateableParameter*>(node->GetVintageAmountParameter()));
    RefreshScaleTable();
    RefreshSync();
}

void CBaseOscillator::RefreshScaleTable()
{
    // Cleared first, so that each early exit leaves the voice without a scale table.
    m_scaleKeyTable = nullptr;
    const CParameter* p = m_node ? m_node->GetParameter(CBaseOscillatorChunkInstance::kScale) : nullptr;
    // The number is one-based and 0 means no scale: a value of 3 fetches scale 2 from the engine.
    const int32_t number = p ? p->GetValue() : 0;
    CMidiSynthEngine* engine = m_engine ? m_engine : (m_context ? m_context->GetEngine() : nullptr);
    if (number == 0 || !engine)
        return;
    if (const CScale* scale = engine->GetScale(number - 1))
    {
        // Every root's tables are built when the scale loads; the root only selects them here.
        const int root = (m_context ? m_context->GetMasterSettings().scaleRoot : 0) + 48;
        m_scaleKeyTable = scale->GetPitchTable(root);
    }
}

void CBaseOscillator::RefreshSync()
{
    const int32_t mode = StepOf(CBaseOscillatorChunkInstance::kSync);
    CBaseOscillator* previous = m_syncMaster;
    const int32_t previousMode = m_syncMode;
    // Must be stored before UpdateSyncMaster, which decides by m_syncMode. The old mode and master
    // are kept above so that callbacks are chosen again only after a real change.
    m_syncMode = mode;
    UpdateSyncMaster();
    if (m_syncMode != previousMode || m_syncMaster != previous)
        SelectRenderCallbacks();
}

int32_t CBaseOscillator::GetPhaseIncrement(int unison)
{
    const int count = GetUnisonVoiceCount();
    // Wraps the index into the voice count even when negative: with four voices, -1 gives 3 and 5
    // gives 1. Outside pitch mode 2, voice 0 answers for all.
    const int u = (m_pitchMode == 2 && count > 0) ? ((unison % count) + count) % count : 0;
    return m_unison.previousIncrement[u];
}

// Gathers note, bend, layer deviation, coarse, fine and scale table into one input, and stores the
// result for the per-voice queries. The return value is the base class's pitch, not the computed
// one.
float CBaseOscillator::UpdatePitch()
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    const float n = CMIDISynth::UpdatePitch();
    SPitchInput in;
    // Pitch is counted in 1/128 of a note, so 60.0 becomes 7680. The voice's tune offset is added
    // here so that the deviation lookup below already sees it.
    in.notePitch128 = TruncToInt(n * 128.0f) + (m_voice ? m_voice->GetVoiceTuneOffset() : 0);
    in.bend = m_layer ? m_layer->GetPitchBendOffset(m_channel) : 0;
    in.deviation = m_layer ? m_layer->GetVoicePitch(in.notePitch128, m_voice ? m_voice->GetUnisonIndex() : 0) : 0;
    in.coarse = ModulatedInt(node->GetModulateable(CBaseOscillatorChunkInstance::kCoarse)) - kParameterCentre;
    const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
    CVintageParameter* fine = node->GetVintage(CBaseOscillatorChunkInstance::kFine);
    // The shift divides the centred value by eight and rounds down on the usual arithmetic shift:
    // 12 gives 1 and -1 gives -1.
    in.fine = (fine->GetVintageRawValue(GetSources(), voice, m_vintageAmount) - kParameterCentre) >> 3;
    in.keyTable = m_scaleKeyTable;
    const SPitchResult r = ComputeOscillatorPitch(in);
    m_pitch = r.pitch;
    m_notePitch = r.notePitch;
    m_pitchOffset = r.pitchOffset;
    m_pitchFine = r.pitchFine;
    return n;
}

void CBaseOscillator::UpdateDrift(int count)
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    const float rate =
        node->GetModulateable(CBaseOscillatorChunkInstance::kDriftRate)->GetModulatedTableValue(GetSources(),
                                                                                                LfoRateCurve);
    // The segment range moves only with the rate, the block size or the sample rate.
    uint32_t rateBits;
    // Comparing bit patterns makes the test exact. The block size and sample rate start at -1,
    // which forces the first computation.
    std::memcpy(&rateBits, &rate, sizeof(rateBits));
    SDriftRange& d = m_driftRange;
    if (rateBits != d.rateBits || m_blockSize != d.blockSize || m_sampleRate != d.sampleRate)
    {
        // Segment length counted in blocks, with 10 percent of play either way around half of it.
        // A sample rate of 48000, a rate of 2 and blocks of 64 give 375, hence a range of 168 to
        // 206.
        const float blocks = static_cast<float>(m_sampleRate) / (rate * static_cast<float>(m_blockSize));
        d = {rateBits, m_blockSize, m_sampleRate, TruncToInt(blocks * 0.45f), TruncToInt(blocks * 0.55f)};
    }
    for (int u = 0; u < count && u < kMaxUnisonVoices; ++u)
        m_driftValue[u] = m_driftGenerators[u].NextWithRange(d.lo, d.hi, 0.2f);
}

float CBaseOscillator::GetVoiceHighPitchGain(int index)
{
    const int32_t o = m_context ? m_context->GetOversamplingFactor() : 1;
    return ComputeHighPitchGain(HarmonicPitchTable[index & 127], m_pitchFine, o);
}

namespace
{
float SpreadOf(CBaseOscillator*, CModulateableParameter* value, CModulateableParameter* spread,
               const float* const* sources, int unison, float inverse, bool noUnison)
{
    // Only the base value is clamped to 0..1; the spread goes to ComputeSpreadValue as it is. A
    // missing parameter counts as 0.
    const float v = Clamp01(value ? value->GetModulatedValue(sources) : 0.0f);
    const float s = spread ? spread->GetModulatedValue(sources) : 0.0f;
    return ComputeSpreadValue(v, s, unison, inverse, noUnison);
}
} // namespace

float CBaseOscillator::GetVoiceP1(int unison)
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    // Without unison each index has its own parameter, with indexes above 7 sharing the last. With
    // unison every voice starts from parameter 0 and the spread sets them apart.
    const int i = m_noUnison ? (unison < 7 ? unison : 7) : 0;
    return SpreadOf(this, node->GetPhaseParameter(i), node->GetPhaseSpreadParameter(), GetSources(), unison,
                    m_unisonCountInverse, m_noUnison);
}

float CBaseOscillator::GetVoiceR1(int unison)
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    const int i = m_noUnison ? (unison < 7 ? unison : 7) : 0;
    // The shape amount has no spread of its own here and follows the phase spread.
    return SpreadOf(this, node->GetShapeAmountParameter(i), node->GetPhaseSpreadParameter(), GetSources(), unison,
                    m_unisonCountInverse, m_noUnison);
}

float CBaseOscillator::GetVoiceN1(int unison)
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    const int i = m_noUnison ? (unison < 7 ? unison : 7) : 0;
    return SpreadOf(this, node->GetToneParameter(i), node->GetToneSpreadParameter(), GetSources(), unison,
                    m_unisonCountInverse, m_noUnison);
}

float CBaseOscillator::GetVoiceUnisonGain(int unison)
{
    return ComputeUnisonGain(unison, m_unisonCount, m_noUnison,
                             ModulatedValue(GetOscillatorNode()->GetMixParameter()), m_mixCurve);
}

double CBaseOscillator::GetVoicePitchRatio(int unison)
{
    const int u = unison & 15;
    // For these kinds the voices above 0 reuse voice 0's stored ratio, so voice 0 must be queried
    // first in each round. Additive and vector sources go on to compute their own, as each may
    // play a waveform with another base note.
    if (unison > 0 && m_unisonCount > 0 &&
        (m_oscillatorKind == kKindBasic || m_oscillatorKind == kKindWavetable || m_oscillatorKind == kKindVA))
        return m_voicePitchRatio[0];
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    SPitchRatioInput in;
    in.pitchMode = m_pitchMode;
    in.pitch = m_pitch;
    in.notePitch = m_notePitch;
    in.pitchOffset = m_pitchOffset;
    // Brings the base note to 1/2048 of a note: note 60 with fraction 64 gives (7680 + 64) * 16 =
    // 123904. The pivot below is scaled by the same 16.
    if (const CSingleCycleWaveform* w = GetSingleCycleWaveform(GetSourceIndex(unison)))
        in.root = (w->GetBaseNote() * 128 + w->GetBaseNoteFraction()) * 16;
    in.pivot = ModulatedInt(node->GetModulateable(CBaseOscillatorChunkInstance::kPivot)) * 16;
    in.track = ModulatedInt(node->GetModulateable(CBaseOscillatorChunkInstance::kKeytrack)) - kParameterCentre;
    // Between notes and without modulation the inputs stay put block after block.
    SPitchRatioMemo& memo = m_pitchRatioMemo[u];
    // A field added to the input must also be compared in Holds, or a stale ratio would be
    // returned after it changes.
    if (!memo.Holds(in))
    {
        memo.input = in;
        memo.ratio = ComputeVoicePitchRatio(in);
        memo.valid = true;
    }
    m_voicePitchRatio[u] = memo.ratio;
    return m_voicePitchRatio[u];
}

float CBaseOscillator::GetVoiceLevel(int index)
{
    const float g = GetVoiceHighPitchGain(index);
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    if (m_oscillatorKind == kKindAdditive)
        return g * ModulatedValue(node->GetSourceLevelParameter(index));
    // An index outside the vector's sources skips the weights, which keeps w from being read out
    // of bounds, and gets the plain gain.
    if (m_oscillatorKind == kKindVector && index >= 0 && index < CVectorOscillatorChunkInstance::kSourceCount)
    {
        // Only the vector module runs this kind, always on a vector node.
        auto* vector = static_cast<CVectorOscillatorChunkInstance*>(node);
        float w[CVectorOscillatorChunkInstance::kSourceCount];
        ComputeVectorWeights(vector->GetVectorXParameter()->GetModulatedNormalizedValue(GetSources()),
                             vector->GetVectorYParameter()->GetModulatedNormalizedValue(GetSources()),
                             vector->GetVectorModeParameter()->IsOn(), w);
        return g * w[index];
    }
    return g;
}

float CBaseOscillator::GetVoicePan(int unison)
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    const float offset = m_voice ? m_voice->GetModulePan() : 0.5f;
    if (m_unisonCount > 0 && node->GetMixParameter())
    {
        CModulateableParameter* pan = node->GetPanParameter(0);
        // Both pans are centred on 0.5, so one centre is subtracted from their sum: 0.75 with a
        // module pan of 0.25 gives 0.5. The unison spread is then laid around this shared centre.
        const float c = (pan ? pan->GetModulatedCenteredValue(GetSources()) : 0.5f) + offset - 0.5f;
        return ComputeUnisonPan(c, unison, m_unisonCount, ModulatedValue(node->GetPanSpreadParameter()), m_panCurve);
    }
    CModulateableParameter* pan = node->GetPanParameter(unison);
    return Clamp01((pan ? pan->GetModulatedCenteredValue(GetSources()) : 0.5f) + offset - 0.5f);
}

float CBaseOscillator::GetVoiceDetune(int unison, float driftAmount)
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    SDetuneInput in;
    in.driftAmount = driftAmount;
    // Holds the value from the last UpdateDrift call, so a voice beyond the count given there
    // keeps its older drift.
    in.driftValue = m_driftValue[unison & 15];
    in.spreadDetune = m_spreadDetune;
    in.curveInput = m_detuneCurveInput;
    in.spreadAmount = ModulatedValue(node->GetDetuneSpreadParameter());
    in.unisonCount = m_unisonCount;
    in.unisonCountInverse = m_unisonCountInverse;
    in.detuneCurve = m_detuneCurve;
    CModulateableParameter* detune = node->GetDetuneParameter(unison);
    in.perVoiceDetune = detune ? detune->GetModulatedValue(GetSources()) * float(kParameterFullScale) : 8192.0f;
    return ComputeDetuneRatio(in, unison);
}

float CBaseOscillator::GetPitchMultiplier()
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    const float octave = ModulatedValue(node->GetModulateable(CBaseOscillatorChunkInstance::kOctave));
    const bool harmonic = node->GetParameter(CBaseOscillatorChunkInstance::kHarmonicSwitch)->IsOn();
    const float semitones = ModulatedValue(node->GetModulateable(CBaseOscillatorChunkInstance::kSemitones));
    STransposeMemo& m = m_transposeMemo;
    uint32_t o, s;
    std::memcpy(&o, &octave, sizeof(o));
    std::memcpy(&s, &semitones, sizeof(s));
    // The harmonic field starts at -1, so the first call computes a ratio even when octave and
    // semitones are both 0.0, whose bits equal the initial zeros.
    if (m.octave != o || m.semitones != s || m.harmonic != (harmonic ? 1 : 0))
    {
        m.ratio = ComputePitchMultiplier(octave, harmonic, semitones);
        m.octave = o;
        m.semitones = s;
        m.harmonic = harmonic ? 1 : 0;
    }
    return m.ratio;
}

// Additive and vector nodes report their fixed number of sources as voices. Other nodes give the
// extra voices on top of the first, so 0 means one voice; the sum is held between 1 and
// kMaxUnisonVoices.
int CBaseOscillator::GetUnisonVoiceCount()
{
    const int type = m_node ? m_node->GetChunkType() : CT_BASIC_OSCILLATOR;
    if (type == CT_ADDITIVE_OSCILLATOR)
        return 8;
    if (type == CT_VECTOR_OSCILLATOR)
        return 4;
    const int count = GetOscillatorNode()->GetUnisonCount() + 1;
    return count < 1 ? 1 : (count > kMaxUnisonVoices ? kMaxUnisonVoices : count);
}

// In unison all voices play source 0, under the same condition that GetVoicePan uses for its
// shared centre. Otherwise the index is the source, wrapped at 16.
int CBaseOscillator::GetSourceIndex(int unison)
{
    if (GetOscillatorNode()->GetMixParameter() && m_unisonCount > 0)
        return 0;
    return unison & 15;
}

CResourceObject* CBaseOscillator::GetWaveform(int) { return nullptr; }
