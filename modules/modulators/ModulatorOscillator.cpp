/*
 * Renders a one-voice oscillator whose output modulates other modules. NoteOn caches the node's
 * settings, sets the phase and picks a pair of render callbacks; each block one of them ramps
 * level and offset from the previous block's values to new targets, and passes the work to the
 * table, noise or sample map renderer. Pitch glide and drift move once per block as they are read,
 * so those reads may not be repeated. While the voice is idle, UpdateBlockSize moves the phase
 * instead, and the idle step record lets a caller replace identical idle blocks with one jump.
 */
#include "modules/modulators/ModulatorOscillator.h"

#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampledNoise.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "engine/Tuning.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "modules/modulators/ModulatorChunkInstance.h"
#include "modules/oscillators/BasicOscillatorRender.h"
#include "modules/oscillators/NoiseRender.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorRenderState.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/ModulateableParameter.h"
#include "samples/Scale.h"
#include "samples/SfzFile.h"
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <cstring>

using M = CModulatorChunkInstance;

namespace
{
// One oscillator cycle in phase units with 16 fraction bits; it turns a modulation depth given in
// cycles into a phase distance.
constexpr float kSpan = static_cast<float>(kOscillatorCycleLength) * 65536.0f;
// The noise sources' level when bypassed or idle: noise at -140 dB.
constexpr float kNoiseFloor = 0.0000001f;

uint32_t CRandom() { return static_cast<uint32_t>(VelmoraRand()); }

// An address with all bits set stands for the module's own output as its input. It is a marker and
// not a buffer, so test for it before reading through an input pointer.
bool IsSelfMarker(const float* input)
{
    return reinterpret_cast<uintptr_t>(input) == ~static_cast<uintptr_t>(0);
}

// Output range 1, 2 or 4 by the "mb" value; stored values outside the list play x 1.
float RangeFactor(int32_t mb) { return mb == 1 ? 2.0f : (mb == 2 ? 4.0f : 1.0f); }

const float* const* NoSources()
{
    static float zero = 0.0f;
    static const SModulationValues none = [] {
        SModulationValues v;
        for (float*& p : v.values)
            p = &zero;
        return v;
    }();
    return none.values;
}

// Intervals of the harmonic multipliers 0 ... 32 in 1/128 semitone, built once.
const int32_t* HarmonicIntervals()
{
    static const struct STable
    {
        int32_t v[33];
        STable()
        {
            // Multipliers 0 and 1 store 0, since the logarithm of 0 has no finite value and 1 is
            // no transposition. Multiplier 2 gives 1536, twelve semitones of 128 units, and 3
            // gives 2434 after truncation.
            for (int m = 0; m < 33; ++m)
                v[m] = m >= 2 ? static_cast<int32_t>(1536.0 * std::log2(static_cast<double>(m))) : 0;
        }
    } table;
    return table.v;
}
}  // namespace

// The result stays within 0 to 32, which HarmonicInterval relies on to index its 33 entries. A
// multiplier of 0 makes the increment zero, so the phase stands still.
int32_t CModulatorOscillator::HarmonicMultiplier(int32_t hn)
{
    // Stored values beyond the 128 entries of the list read its ends.
    if (hn <= 0)
        return 0;
    return hn <= 32 ? hn : 1;
}

int32_t CModulatorOscillator::HarmonicInterval(int32_t hn) { return HarmonicIntervals()[HarmonicMultiplier(hn)]; }

// Leaves the module in a renderable state before its first note: inputs disconnected, waveform 0
// and noise definition 0 loaded, and callbacks chosen.
CModulatorOscillator::CModulatorOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                           IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0)
{
    DisconnectInputs();
    m_kind = 2;
    // Seeded before the noise seed below is drawn, because NextLayerRandom falls back to this
    // state when there is no layer.
    m_ownRandom = CRandom();
    BuildOscillatorPitchTables();
    m_drift.SetSegmentRange(5000, 20000);
    m_state.noiseState = CRandom();
    if (CWaveTableManager* library = GetWaveTableManager())
        TakeResource(library->GetSingleCycleWaveform(0));
    m_state.noiseDefinition = m_engine ? m_engine->GetNoiseDefinition(0) : nullptr;
    m_state.noiseSeed = m_context ? m_context->NextRandom(0xFFFF) : (NextLayerRandom() & 0xFFFF);
    ReadNoisePair(m_state.noiseDefinition, m_state.noiseSeed, m_state.segmentPosition, m_state.segmentEnd);
    // Owned by this module and deleted in the destructor. It exists for each wave type, so a later
    // switch to a sample map needs no allocation.
    m_samplePlayer = new CSamplePlayer(engine, this, 0);
    SelectRenderCallbacks();
}

CModulatorOscillator::~CModulatorOscillator() { delete m_samplePlayer; }

// Starts the sample player on the current note with the controller values of the module's channel.
// A resource that is not a sample map reaches the player as null through the dynamic_cast.
void CModulatorOscillator::StartSamplePlayer(CResourceObject* resource, bool resetPosition, bool resetHistory)
{
    const float* controllers = nullptr;
    if (m_context)
    {
        // Clamped because the channel selects a row of the controller array: channel -1 reads row
        // 0, and channel 3 starts at three times kControllersPerChannel.
        const int channel = m_channel < 0 ? 0 : (m_channel > 15 ? 15 : m_channel);
        controllers = m_context->GetControllerValues() + channel * IRenderContext::kControllersPerChannel;
    }
    // The context counts beats per second, so 2.0 becomes 120 per minute, which is also the tempo
    // used without a context.
    const float bpm = m_context ? m_context->GetBeatsPerSecond() * 60.0f : 120.0f;
    m_samplePlayer->NoteOn(m_note, m_velocity, controllers, dynamic_cast<CSfzFile*>(resource), Modulated(M::kPhase),
                           resetPosition, resetHistory, true, bpm);
}

CModulatorChunkInstance* CModulatorOscillator::GetNode() const { return static_cast<CModulatorChunkInstance*>(m_node); }

const float* const* CModulatorOscillator::GetSources() const
{
    return m_modulationValues ? m_modulationValues->values : NoSources();
}

// Reading a routed parameter advances its smoothing, so take the value once per block and keep it
// rather than calling this again.
float CModulatorOscillator::Modulated(int index) const
{
    CModulateableParameter* p = GetNode()->GetModulateable(index);
    return p ? p->GetModulatedValue(GetSources()) : 0.0f;
}

// A missing parameter gives the centre value, which callers subtract for coarse tuning and key
// tracking, so it then counts as zero.
int32_t CModulatorOscillator::ModulatedInt(int index) const
{
    CModulateableParameter* p = GetNode()->GetModulateable(index);
    return p ? p->GetModulatedIntValue(GetSources()) : kParameterCentre;
}

// Reads the stored value without modulation, for switches and lists; a missing node or parameter
// reads as 0.
int32_t CModulatorOscillator::StepOf(int index) const
{
    const CParameter* p = m_node ? m_node->GetParameter(index) : nullptr;
    return p ? p->GetIntValue() : 0;
}

// Draws from the layer's shared sequence when there is a layer, and otherwise steps the module's
// own generator.
uint32_t CModulatorOscillator::NextLayerRandom()
{
    if (m_layer)
        return static_cast<uint32_t>(m_layer->NextLayerRandom());
    m_ownRandom = NextRandomState(m_ownRandom);
    return m_ownRandom;
}

// Value 0 means no scale and value s selects scale s - 1. A null key table is what sends
// GetPitchRatio down its unscaled path, so this has to run before the pitch is computed.
void CModulatorOscillator::ReadScale()
{
    // The scale's tables of every root are built when the engine reads it: selecting one here
    // rewrites nothing another instance reads.
    const int32_t s = GetNode()->GetParameter(M::kScale)->GetValue();
    const CScale* scale = s > 0 && m_engine ? m_engine->GetScale(s - 1) : nullptr;
    const int root = m_context ? m_context->GetMasterSettings().scaleRoot : 0;
    m_scaleKeyTable = scale ? scale->GetPitchTable(48 + root) : nullptr;
}

// Keeps the plain pointer to detect a changed resource and the typed one for rendering. With a
// sample map the typed pointer is null, and the pitch code then works without a waveform root.
void CModulatorOscillator::TakeResource(CResourceObject* resource)
{
    m_resource = resource;
    m_waveform = dynamic_cast<const CSingleCycleWaveform*>(resource);
}

// Noise types from 5 up are definitions counted from 0, so type 7 uses definition 2. The new seed
// and definition have to be in place before the first pair is read from them.
void CModulatorOscillator::StartDefinedNoise()
{
    m_state.noiseSeed = m_context ? m_context->NextRandom(0xFFFF) : (NextLayerRandom() & 0xFFFF);
    m_state.noiseDefinition = m_engine ? m_engine->GetNoiseDefinition(m_noiseType - 5) : nullptr;
    ReadNoisePair(m_state.noiseDefinition, m_state.noiseSeed, m_state.segmentPosition, m_state.segmentEnd);
}

// Clears what the renderers carry from block to block, but not the phase, which NoteOn sets by its
// own condition.
void CModulatorOscillator::ResetRenderState()
{
    SRenderState& s = m_state;
    for (float& v : s.noiseFilter)
        v = 0.0f;
    for (float& v : s.noiseBank)
        v = 0.0f;
    s.noiseState = CRandom();
    s.previousShapePosition[0] = s.previousShapePosition[1] = s.previousShapePosition[2] = 0;
    s.previousWarpAmount = -1;
    s.previousP1Value = 0.0f;
    // A level of 0 makes the first block ramp up from silence, while a negative value would start
    // it at the target level.
    s.previousLevel = 0.0f;
    s.previousIncrement = 0.0f;
    // A negative value makes the next block start at its own offset instead of ramping from the
    // old one.
    s.previousDcOffset = -1.0f;
    s.pendingSampleA = s.pendingSampleB = 0.0f;
    s.feedbackHistory[0] = s.feedbackHistory[1] = 0.0f;
    s.previousPhaseOffset = -1;
}

// Caches the stepped settings, loads the source, then treats phase and render state separately
// according to the layer's legato setting. The callbacks are chosen last because they depend on
// the wave type, noise type and input mode read here.
void CModulatorOscillator::NoteOn(int16_t note, int16_t velocity)
{
    CMIDISynth::NoteOn(note, velocity);
    M* node = GetNode();
    // From 126 up the start phase is drawn from the whole cycle, and the phase parameter is
    // ignored.
    m_fullRandomPhase = StepOf(M::kRandomPhase) >= 126;
    m_fmMode = StepOf(M::kFmMode);
    m_waveType = StepOf(M::kWaveType);
    m_shapeType = StepOf(M::kShapeType);
    m_feedbackSmoothing = StepOf(M::kFeedbackSmoothing);
    const SLayerSettings* settings = m_layer ? &m_layer->GetSettings() : nullptr;
    // Holds the layer's generation, or 2 without a layer. The renderers use it to pick the
    // waveform's output gain and to double noise colour 5 in generation 0.
    m_pitchMode = settings ? settings->generation : 2;
    ReadScale();
    CWaveformParameter* wf = node->GetWaveformParameter();
    if (m_waveType == kWaveNoise)
    {
        m_noiseType = wf->GetValue();
        if (m_noiseType >= 5)
            StartDefinedNoise();
    }
    else
    {
        m_noiseType = 0;
        TakeResource(wf->GetResource());
        if (m_waveType == kWaveSampleMap)
            StartSamplePlayer(m_resource, m_restart != 0, m_retrigger != 0);
    }
    const int legato = settings ? settings->legato : 0;
    // Render state is cleared on each note without legato, and otherwise only when the voice was
    // idle. A released voice retaken in legato mode 1 therefore gets a new phase but keeps its
    // level, filters and history, so the level ramp goes on without a jump.
    const bool retrigger = legato == 0 || m_stateBeforeNoteOn == kNoteIdle;
    // Legato modes 1 and 2 set a new phase unless the voice was still held; other nonzero modes
    // let the phase run on.
    const bool restart = legato == 0 || ((legato == 1 || legato == 2) && m_stateBeforeNoteOn != kNoteHeld);
    if (restart)
    {
        if (m_fullRandomPhase)
        {
            m_state.phase = NextLayerRandom() & kOscillatorPhaseMask;
        }
        else
        {
            // Both branches draw exactly one number, so the layer's random sequence moves on
            // equally whichever is taken.
            const uint32_t r = NextLayerRandom();
            // The low 15 bits become a value from -1 to just under 1, scaled by the random amount
            // and added to the phase parameter. With bits 24576, amount 0.5 and phase 0.25 this
            // gives 0.5 * 0.5 + 0.25 = 0.5.
            float t = static_cast<float>(static_cast<int32_t>(r & 0x7FFF) - 16384) / 16384.0f *
                          Modulated(M::kRandomPhase) +
                      Modulated(M::kPhase);
            t = WrapStartPhase(t);
            // One cycle is 2^27 phase units, so a start of 0.5 becomes 67108864. The mask brings a
            // value of exactly one cycle back to 0.
            m_state.phase = static_cast<uint32_t>(TruncToInt(t * 134217728.0f)) & kOscillatorPhaseMask;
        }
    }
    if (retrigger)
        ResetRenderState();
    m_previousNoteState = kNoteHeld;
    SelectRenderCallbacks();
}

// Only marks the note as released and tells the sample player. Table and noise sources go on at
// their level, since the level code silences a voice when it is idle, not when it is released.
void CModulatorOscillator::NoteOff(int16_t velocity)
{
    CMIDISynth::NoteOff(velocity);
    m_noteState = kNoteReleased;
    m_previousNoteState = kNoteReleased;
    if (m_waveType == kWaveSampleMap)
        m_samplePlayer->NoteOff();
}

// Follows edits made while a note sounds by comparing the node with the cached values, so that an
// unchanged source is not restarted. The input mode and feedback smoothing are not reread here;
// NoteOn takes them.
void CModulatorOscillator::UpdateParameters()
{
    M* node = GetNode();
    ReadScale();
    m_shapeType = StepOf(M::kShapeType);
    const int32_t w = StepOf(M::kWaveType);
    CWaveformParameter* wf = node->GetWaveformParameter();
    CResourceObject* resource = wf->GetResource();
    const int32_t v = wf->GetValue();
    if (w != m_waveType)
    {
        m_waveType = w;
        m_noiseType = w == kWaveNoise ? v : 0;
        if (w == kWaveNoise)
        {
            if (m_noiseType >= 5)
                StartDefinedNoise();
        }
        else
        {
            TakeResource(resource);
            // The player has no running note for this map yet, so it starts with both position and
            // history reset.
            if (w == kWaveSampleMap)
                StartSamplePlayer(resource, true, true);
        }
    }
    else if (w == kWaveNoise)
    {
        // Compared first, because starting a definition again draws a new seed and would break off
        // the running noise.
        if (v != m_noiseType)
        {
            m_noiseType = v;
            if (v >= 5)
                StartDefinedNoise();
        }
    }
    else if (resource != m_resource)
    {
        TakeResource(resource);
        // Only the map changed, so the player gets the new one through SetMap instead of a new
        // note.
        if (w == kWaveSampleMap)
            m_samplePlayer->SetMap(dynamic_cast<CSfzFile*>(resource));
    }
}

// One static function per routine and output mode, so the choice is settled when the pointer is
// stored and not per block. Add false replaces the output buffer, and true mixes into it.
template <CModulatorOscillator::ERoutine Routine, bool Add>
void CModulatorOscillator::RenderCallback(CMIDISynth* module)
{
    auto* o = static_cast<CModulatorOscillator*>(module);
    switch (Routine)
    {
    case kRenderSampleMap: o->RenderSampleMap(Add); break;
    case kRenderWhiteNoise: o->RenderWhiteNoise(Add); break;
    case kRenderPinkNoise: o->RenderPinkNoise(Add); break;
    case kRenderBrownNoise: o->RenderBrownNoise(Add); break;
    case kRenderVioletNoise: o->RenderVioletNoise(Add); break;
    case kRenderBlueNoise: o->RenderBlueNoise(Add); break;
    case kRenderDefinedNoise: o->RenderDefinedNoise(Add); break;
    case kRenderPlain: o->RenderPlain(Add); break;
    case kRenderFeedbackPm: o->RenderFeedbackPm(Add); break;
    case kRenderPm: o->RenderPm(Add); break;
    default: o->RenderFm(Add); break;
    }
}

// Sample maps and noise ignore the input. For the table waves, mode 0 modulates the phase and
// accepts the module's own output as feedback; the other modes modulate the frequency, and there a
// self connection plays plain. Call this again whenever wave type, noise type, mode or input
// changes.
void CModulatorOscillator::SelectRenderCallbacks()
{
    const float* in = m_inputs[0];
    ERoutine r;
    // Noise types 0 to 4 are added to kRenderWhiteNoise, so those five enumerators must stay
    // consecutive and in the order of the types. Values outside that range use the defined noise.
    if (m_waveType == kWaveSampleMap)
        r = kRenderSampleMap;
    else if (m_waveType == kWaveNoise)
        r = m_noiseType >= 0 && m_noiseType <= 4 ? static_cast<ERoutine>(kRenderWhiteNoise + m_noiseType)
                                                 : kRenderDefinedNoise;
    else if (!in)
        r = kRenderPlain;
    else if (m_fmMode == 0)
        r = IsSelfMarker(in) ? kRenderFeedbackPm : kRenderPm;
    else
        r = IsSelfMarker(in) || in == m_output ? kRenderPlain : kRenderFm;
    m_routine = r;
    switch (r)
    {
// Template arguments must be constants, so each routine needs a case of its own. A routine not
// listed here would leave the previous callbacks in place.
#define VELMORA_ROUTINE(R)                                                                                          \
    case R:                                                                                                         \
        m_renderReplace = &RenderCallback<R, false>;                                                                \
        m_renderAdd = &RenderCallback<R, true>;                                                                     \
        break;
        VELMORA_ROUTINE(kRenderSampleMap)
        VELMORA_ROUTINE(kRenderWhiteNoise)
        VELMORA_ROUTINE(kRenderPinkNoise)
        VELMORA_ROUTINE(kRenderBrownNoise)
        VELMORA_ROUTINE(kRenderVioletNoise)
        VELMORA_ROUTINE(kRenderBlueNoise)
        VELMORA_ROUTINE(kRenderDefinedNoise)
        VELMORA_ROUTINE(kRenderPlain)
        VELMORA_ROUTINE(kRenderFeedbackPm)
        VELMORA_ROUTINE(kRenderPm)
        VELMORA_ROUTINE(kRenderFm)
#undef VELMORA_ROUTINE
    default: break;
    }
}

// Works out this block's pitch and returns the playback ratio. It leaves m_pitch in 1/2048
// semitone and m_modulePitch in 1/128 semitone for GetHighPitchGain and the idle step. The base
// call moves the glide on, so call it once per block or restore the glide afterwards as
// ReadIdleStep does.
double CModulatorOscillator::GetPitchRatio()
{
    const float n = CMIDISynth::UpdatePitch();
    const int32_t bend = m_layer ? m_layer->GetPitchBendOffset(m_channel) : 0;
    const int32_t c = ModulatedInt(M::kCoarse);
    const int32_t o = m_voice ? m_voice->GetVoiceTuneOffset() : 0;
    const int unison = m_voice ? m_voice->GetUnisonIndex() : 0;
    // Wide arithmetic, wrapped to 32 bits as the fixed-point values are.
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
    const int32_t note = TruncToInt(n * 128.0f);
    if (!m_scaleKeyTable)
    {
        // Everything is summed in 1/128 semitone. Note 60 with centred coarse tuning and no bend
        // or offset gives 7680, and with no voice deviation m_pitch becomes 122880.
        const int32_t p = wrap(static_cast<int64_t>(note) + c + bend + o - kParameterCentre);
        const int32_t dev = m_layer ? m_layer->GetVoicePitch(p, unison) : 0;
        m_pitch = wrap(static_cast<int64_t>(p) * 16 + dev);
        m_modulePitch = m_pitch >> 4;
    }
    else
    {
        // The bend is left out here and added after the table lookup, so bending slides the pitch
        // instead of stepping from key to key of the scale.
        const int32_t p = wrap(static_cast<int64_t>(note) + c + o - kParameterCentre);
        const int32_t dev = m_layer ? m_layer->GetVoicePitch(p, unison) : 0;
        // Shifting by 11 bits turns 1/2048 semitone into whole keys, so 122880 gives key 60. The
        // voice deviation counts only in this choice of key; the pitch itself then comes from the
        // table.
        int64_t k = (static_cast<int64_t>(p) * 16 + dev) >> 11;
        // The key table has 128 keys; notes beyond it play its ends.
        k = k < 0 ? 0 : (k > 127 ? 127 : k);
        m_modulePitch = wrap(static_cast<int64_t>(m_scaleKeyTable[k]) + bend);
        m_pitch = wrap(static_cast<int64_t>(m_modulePitch) * 16);
    }
    SPitchRatioInput in;
    // The ratio is computed in mode 2 whatever the layer's generation is.
    in.pitchMode = 2;
    in.pitch = m_pitch;
    if (m_waveform)
        in.root = (m_waveform->GetBaseNote() * 128 + m_waveform->GetBaseNoteFraction()) * 16;
    // Root and pivot are multiplied by 16 to match the 1/2048 semitone unit of the pitch.
    in.pivot = ModulatedInt(M::kPivot) * 16;
    in.track = ModulatedInt(M::kKeytrack) - kParameterCentre;
    return ComputeVoicePitchRatio(in);
}

// Sets how many blocks a drift segment lasts, 45 to 55 percent of one period of the rate. At 44100
// Hz, blocks of 64 frames and rate 1 a period is about 689 blocks, so segments last 310 to 378.
void CModulatorOscillator::UpdateDriftRange(float rate)
{
    // The segment range moves only with the rate, the block size or the sample rate.
    uint32_t rateBits;
    std::memcpy(&rateBits, &rate, sizeof(rateBits));
    if (rateBits != m_driftRateBits || m_blockSize != m_driftBlock || m_sampleRate != m_driftRate)
    {
        const float blocks = static_cast<float>(m_sampleRate) / (rate * static_cast<float>(m_blockSize));
        m_driftRateBits = rateBits;
        m_driftBlock = m_blockSize;
        m_driftRate = m_sampleRate;
        m_driftLo = TruncToInt(blocks * 0.45f);
        m_driftHi = TruncToInt(blocks * 0.55f);
    }
}

float CModulatorOscillator::DriftRate()
{
    CModulateableParameter* ds = GetNode()->GetModulateable(M::kDriftRate);
    return ds ? ds->GetModulatedTableValue(GetSources(), LfoRateCurve) : 1.0f;
}

// Adds fine tuning and drift before removing the centre. A drift of 0.5 at amount 0.25 adds 512,
// which is 64 after the shift. It changes no drift state, so the idle check can call it with a
// drift of 0.
double CModulatorOscillator::DetuneRatioOf(float drift, float driftAmount)
{
    const int32_t e = TruncToInt(Modulated(M::kFine) * kParameterFullScaleFloat + drift * driftAmount * 4096.0f) - kParameterCentre;
    return static_cast<double>(PitchOffsetToRatio(e >> 3));
}

// Takes the next value of the drift generator, even at amount 0, so each block must call it
// exactly once to keep the drift in step. The range is refreshed first because the generator uses
// it for this value.
double CModulatorOscillator::GetDetuneRatio(float driftAmount)
{
    UpdateDriftRange(DriftRate());
    const float d = m_drift.NextWithRange(m_driftLo, m_driftHi, 0.2f);
    return DetuneRatioOf(d, driftAmount);
}

float CModulatorOscillator::GetTransposeRatio()
{
    return ComputePitchMultiplier(Modulated(M::kOctave), GetNode()->GetParameter(M::kHarmonicSwitch)->IsOn(),
                                  Modulated(M::kSemitones));
}

// Fades out notes near the top of the range over twelve semitones, counting the harmonic's
// interval. At oversampling factor 1 the gain is 1 up to 127 and 0 from 139, so 133 gives 6 / 12 =
// 0.5. It uses the pitch left by the last GetPitchRatio call, so a renderer that calls it first
// works with the previous block's pitch.
float CModulatorOscillator::GetHighPitchGain()
{
    const int32_t h = HarmonicInterval(StepOf(M::kHarmonic));
    const int32_t p = static_cast<int32_t>((static_cast<int64_t>(m_modulePitch) + h) >> 7);
    const int32_t f = m_context ? m_context->GetOversamplingFactor() : 1;
    const int32_t top = 12 * f + 127;
    const int32_t knee = 12 * f + 115;
    if (p > top)
        return 0.0f;
    if (p < knee)
        return 1.0f;
    return static_cast<float>(top - p) * 0.0833333358f;
}

namespace
{
// The pitch inputs an idle step reads.
constexpr int kIdlePitchReads[] = {M::kDriftAmount, M::kCoarse, M::kPivot,     M::kKeytrack,
                                   M::kDriftRate,   M::kFine,   M::kOctave,    M::kSemitones};
// Unmodulated parameters the idle step depends on. A new parameter read in FillIdleStep or the
// pitch code belongs in this list or the one above, or ReadRestInputs will not report its change.
constexpr int kIdleStepReads[] = {M::kHarmonic, M::kHarmonicSwitch, M::kWaveType, M::kWaveform, M::kScale};

// Gives floats as raw bits, so that records holding them can be compared with memcmp.
uint32_t FloatBits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}
}  // namespace

bool CModulatorOscillator::IdleInputsRouted() const
{
    // A routed input smooths at every read: checked before anything is read.
    for (int index : kIdlePitchReads)
        if (const CModulateableParameter* p = GetNode()->GetModulateable(index))
            if (p->GetModulationCount() > 0)
                return true;
    return false;
}

// Records how far one idle block moves the phase, with everything that distance depends on, so
// that two equal records mean two equal blocks. The pitch must be computed first, because m_pitch
// and m_modulePitch are copied from the module.
void CModulatorOscillator::FillIdleStep(SIdleStep* step, double ratio, double detune, float driftAmount)
{
    const int32_t n = m_blockSize;
    const float transpose = GetTransposeRatio();
    const float rate = m_waveform ? m_waveform->GetSampleRate() : 44100.0f;
    const float a = static_cast<float>(HarmonicMultiplier(StepOf(M::kHarmonic))) * m_reciprocalSampleRate * rate;
    const float inc = static_cast<float>(static_cast<double>(a) * ratio * detune * static_cast<double>(transpose));
    const int32_t i1 = TruncToInt(inc * 65536.0f);
    // The previous increment is already in 16-bit fixed point. A negative one means there is none,
    // and the step then runs at a constant speed.
    const int32_t i0 = m_state.previousIncrement >= 0.0f ? TruncToInt(m_state.previousIncrement) : i1;
    // The difference is taken unsigned so that it wraps instead of overflowing, then read as
    // signed to allow a falling increment.
    const uint32_t di = static_cast<uint32_t>(TruncToInt(
        static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(i1) - static_cast<uint32_t>(i0))) *
        (1.0f / static_cast<float>(n))));
    // n frames of phase += increment, increment += di, in closed form (wrapping arithmetic).
    const uint32_t k = static_cast<uint32_t>(n);
    // With 4 frames, a start of 100 and a change of 10 per frame this is 400 + 10 * 6 = 460, the
    // same as 100 + 110 + 120 + 130.
    step->phaseStep = k * static_cast<uint32_t>(i0) + di * (k * (k - 1u) / 2u);
    step->increment = i1;
    step->previousIncrement = i0;
    step->blockSize = n;
    step->pitch = m_pitch;
    step->modulePitch = m_modulePitch;
    step->currentPitch = FloatBits(m_currentPitch);
    step->linearGlideSteps = m_linearGlideSteps;
    step->exponentialGlideSteps = m_exponentialGlideSteps;
    step->driftRateBits = m_driftRateBits;
    step->driftLo = m_driftLo;
    step->driftHi = m_driftHi;
    step->driftAmount = FloatBits(driftAmount);
    // Pointers are stored as two 32-bit halves, so a different waveform or scale table also makes
    // the records differ.
    const uint64_t w = reinterpret_cast<uintptr_t>(m_waveform);
    step->waveformLow = static_cast<uint32_t>(w);
    step->waveformHigh = static_cast<uint32_t>(w >> 32);
    const uint64_t t = reinterpret_cast<uintptr_t>(m_scaleKeyTable);
    step->scaleLow = static_cast<uint32_t>(t);
    step->scaleHigh = static_cast<uint32_t>(t >> 32);
    // Only a step with no drift and no routed input repeats.
    step->valid = driftAmount == 0.0f && !IdleInputsRouted() ? 1u : 0u;
}

// Keeps the phase of an idle voice running, so a note that does not restart it finds it where
// steady playing would have brought it. The previous increment is left alone, which is why
// successive idle blocks can add the same step.
void CModulatorOscillator::UpdateBlockSize()
{
    CMIDISynth::UpdateBlockSize();
    SIdleStep now;
    // A sounding voice's render routine moves the phase itself; noise has none.
    if ((m_voice && !m_voice->IsVoiceIdle()) || m_blockSize <= 0)
    {
        m_idleStep = now;
        m_idleSteady = false;
        return;
    }
    if (m_waveType == kWaveNoise)
    {
        now.valid = 1;
        now.noise = 1;
        now.blockSize = m_blockSize;
    }
    else
    {
        const float driftAmount = Modulated(M::kDriftAmount) * m_driftScale;
        // These calls move glide and drift on by one block, and they come before FillIdleStep,
        // which records the results.
        const double ratio = GetPitchRatio();
        const double detune = GetDetuneRatio(driftAmount);
        FillIdleStep(&now, ratio, detune, driftAmount);
        m_state.phase = (static_cast<uint32_t>(m_state.phase) + now.phaseStep) & kOscillatorPhaseMask;
    }
    // The comparison needs the old record, so it comes before the assignment below.
    m_idleSteady = now.valid != 0 && std::memcmp(&now, &m_idleStep, sizeof(now)) == 0;
    m_idleStep = now;
}

// Works out the next idle step as a trial without moving anything. It returns false where that
// cannot be done, with a routed input or a nonzero drift amount.
bool CModulatorOscillator::ReadIdleStep(SIdleStep* step)
{
    if (IdleInputsRouted())
        return false;
    const float driftAmount = Modulated(M::kDriftAmount) * m_driftScale;
    if (driftAmount != 0.0f)
        return false;
    // What the next step would read, leaving the glide, the pitch and the drift as they are.
    const float currentPitch = m_currentPitch;
    // Everything GetPitchRatio and UpdateDriftRange change must be saved here and restored below.
    // A field left out would move on at each trial and put the voice out of step with real blocks.
    const int32_t linear = m_linearGlideSteps, exponential = m_exponentialGlideSteps;
    const float linearStep = m_linearPitchStep;
    const int32_t pitch = m_pitch, modulePitch = m_modulePitch;
    const uint32_t rateBits = m_driftRateBits;
    const int32_t driftBlock = m_driftBlock, driftRate = m_driftRate, lo = m_driftLo, hi = m_driftHi;
    const double ratio = GetPitchRatio();
    UpdateDriftRange(DriftRate());
    // Uses DetuneRatioOf with a drift of 0 instead of GetDetuneRatio, which would use up a value
    // of the drift generator. The result is the same because the amount is 0 here.
    FillIdleStep(step, ratio, DetuneRatioOf(0.0f, driftAmount), driftAmount);
    m_currentPitch = currentPitch;
    m_linearGlideSteps = linear;
    m_linearPitchStep = linearStep;
    m_exponentialGlideSteps = exponential;
    m_pitch = pitch;
    m_modulePitch = modulePitch;
    m_driftRateBits = rateBits;
    m_driftBlock = driftBlock;
    m_driftRate = driftRate;
    m_driftLo = lo;
    m_driftHi = hi;
    return true;
}

// Tells whether the next idle block would do just what the last one did. It needs a steady record,
// an idle voice and an unchanged block size; a source that changed between noise and another type
// fails the check.
bool CModulatorOscillator::IdleUpkeepRepeats()
{
    if (!m_idleSteady || !m_voice || !m_voice->IsVoiceIdle() || !m_context ||
        m_blockSize != m_context->GetInternalBlockSize() || m_blockSize != m_idleStep.blockSize)
        return false;
    if ((m_waveType == kWaveNoise) != (m_idleStep.noise != 0))
        return false;
    // Noise has no phase to move, so there is nothing more to compare.
    if (m_waveType == kWaveNoise)
        return true;
    SIdleStep next;
    return ReadIdleStep(&next) && std::memcmp(&next, &m_idleStep, sizeof(next)) == 0;
}

// Catches up on idle blocks that were not run one by one. It counts on IdleUpkeepRepeats having
// held for them, since it applies the last recorded step to each.
void CModulatorOscillator::TakeRestedBlocks(int32_t blocks)
{
    if (blocks <= 0 || !m_idleStep.valid || m_idleStep.noise)
        return;
    // Each idle block would have taken one drift value even at amount 0, so the generator skips as
    // many with the same range.
    m_drift.SkipWithRange(blocks, m_idleStep.driftLo, m_idleStep.driftHi, 0.2f);
    // Each rested block adds the same step; the phase wraps in 27 bits, a divisor of 2^32.
    const uint32_t h = static_cast<uint32_t>(m_state.phase) + static_cast<uint32_t>(blocks) * m_idleStep.phaseStep;
    m_state.phase = h & kOscillatorPhaseMask;
}

// Writes the inputs the idle step depends on as plain words and returns their count, so that two
// snapshots can be compared. Parameters are read by stored value and not by modulated value, which
// leaves their smoothing alone. A buffer too small for the largest case gets nothing and returns
// -1.
int CModulatorOscillator::ReadRestInputs(uint32_t* out, int capacity)
{
    constexpr int kPitchWords = 2 * static_cast<int>(sizeof(kIdlePitchReads) / sizeof(kIdlePitchReads[0]));
    constexpr int kStepWords = static_cast<int>(sizeof(kIdleStepReads) / sizeof(kIdleStepReads[0]));
    // The largest case is 16 + 5 + 3 + 16 = 40 words. With a layer and a single channel in use, 25
    // are written.
    constexpr int kWords = kPitchWords + kStepWords + 3 + 16;  // rate, root, channels, bends
    if (capacity < kWords)
        return -1;
    int n = 0;
    M* node = GetNode();
    for (int index : kIdlePitchReads)
    {
        const CModulateableParameter* p = node->GetModulateable(index);
        out[n++] = p ? static_cast<uint32_t>(p->GetValue()) : 0u;
        // The number of routings is recorded beside the value, because adding one can change the
        // result while the stored value stays the same.
        out[n++] = p ? static_cast<uint32_t>(p->GetModulationCount()) : 0u;
    }
    for (int index : kIdleStepReads)
    {
        const CParameter* p = node->GetParameter(index);
        out[n++] = p ? static_cast<uint32_t>(p->GetValue()) : 0u;
    }
    // The waveform's own rate and root, which its editor may change in place.
    const CSingleCycleWaveform* w = m_waveform;
    out[n++] = w ? FloatBits(w->GetSampleRate()) : 0u;
    out[n++] = w ? static_cast<uint32_t>(w->GetBaseNote() * 128 + w->GetBaseNoteFraction()) : 0u;
    // The bend of each channel this module's copies in the layer's voices play on (a voice's
    // pitch takes its own channel's, the low four bits of it); every channel's when a copy is
    // not found.
    int position = -1;
    // Finds this module's place in its own voice, which is then used to look up its copies in the
    // layer's other voices.
    for (int i = 0; m_voice && i < m_voice->GetModuleCount() && position < 0; ++i)
        if (m_voice->GetModule(i) == this)
            position = i;
    uint32_t channels = m_layer ? 0u : 0xFFFFu;
    for (int v = 0; m_layer && v < m_layer->GetVoiceCount() && channels != 0xFFFFu; ++v)
    {
        const CComplexMidiSynth* voice = m_layer->GetVoice(v);
        const CMIDISynth* copy =
            voice && position >= 0 && position < voice->GetModuleCount() ? voice->GetModule(position) : nullptr;
        // Channel 18 sets bit 2, as its low four bits are 2. A missing copy sets all sixteen bits,
        // which also ends the loop.
        channels |= copy ? 1u << (static_cast<uint32_t>(copy->GetMidiChannel()) & 15u) : 0xFFFFu;
    }
    // The mask goes before the bends, so a change in the set of channels shows even if the number
    // of bends stays the same.
    out[n++] = channels;
    for (int channel = 0; m_layer && channel < 16; ++channel)
        if (channels & (1u << channel))
            out[n++] = static_cast<uint32_t>(m_layer->GetPitchBendOffset(channel));
    return n;
}

// Bypass and idle give a level of 0 instead of skipping the block, so the output ramps down to
// silence and the phase keeps moving. Otherwise a level of 1 with range value 2 gives 1 * 0.5 * 4
// = 2.
float CModulatorOscillator::TableBaseLevel()
{
    const bool idle = m_voice && m_voice->GetVoiceState() == kNoteIdle;
    if (GetNode()->GetParameter(M::kBypass)->IsOn() || idle)
        return 0.0f;
    return Modulated(M::kLevel) * 0.5f * RangeFactor(StepOf(M::kRange));
}

void CModulatorOscillator::RenderPlain(bool addFlag) { RenderTable(kTablePlain, addFlag); }
void CModulatorOscillator::RenderFm(bool addFlag) { RenderTable(kTableFm, addFlag); }
void CModulatorOscillator::RenderPm(bool addFlag) { RenderTable(kTablePm, addFlag); }
void CModulatorOscillator::RenderFeedbackPm(bool addFlag) { RenderTable(kTableFeedback, addFlag); }

// Shared body of the four table routines. It gathers targets and ramps for one voice, copies the
// voice's state into slot 0 of the unison state, lets RenderTableVoice do the frames and copies
// the state back.
void CModulatorOscillator::RenderTable(ETableForm form, bool addFlag)
{
    float* out = m_output;
    const int32_t n = m_blockSize;
    if (!out || n <= 0)
        return;
    SRenderState& s = m_state;
    const float invN = 1.0f / static_cast<float>(n);
    const float base = TableBaseLevel();
    const float transpose = GetTransposeRatio();
    const float d1 = Modulated(M::kOffset) * 0.5f;
    const float d0 = s.previousDcOffset < 0.0f ? d1 : s.previousDcOffset;
    const float t = GetHighPitchGain() * base;
    const float a0 = s.previousLevel < 0.0f ? t : s.previousLevel;
    // Change per frame that takes the level from the last block's end to the new target: from 0 to
    // 0.5 over 64 frames it is 0.0078125.
    const float da = (t - a0) * invN;
    const float driftAmount = Modulated(M::kDriftAmount) * m_driftScale;
    // These two calls also move the glide and the drift on by one block, so they run here even
    // when the level is 0.
    const double ratio = GetPitchRatio();
    const double detune = GetDetuneRatio(driftAmount);
    const CSingleCycleWaveform* w = m_waveform;
    const float rate = w ? w->GetSampleRate() : 44100.0f;
    const float a = static_cast<float>(HarmonicMultiplier(StepOf(M::kHarmonic))) * m_reciprocalSampleRate * rate;
    const float fb = Modulated(M::kFmDepth);
    const float g = w ? w->GetOutputGain(m_pitchMode != 0) : 1.0f;
    if (m_context)
    {
        const int32_t factor = m_context->GetOversamplingFactor();
        // The logarithm is worked out again only when the oversampling factor changes.
        if (factor != m_bandOffsetFactor)
        {
            m_bandOffsetFactor = factor;
            m_bandOffset = factor > 0 ? static_cast<float>(std::log(static_cast<double>(factor)) * 0.16029944898766255)
                                      : 0.0f;
        }
    }

    // Stays open until the routine returns, so it covers both fetching the band tables and
    // rendering from them.
    CBandTableReadScope readScope;
    SMonoVoiceForm mono;
    // The waveform's output gain is part of this level and its step, whereas the levels in the
    // voice input further down are without it.
    mono.level = a0 * g;
    mono.levelStep = da * g;
    mono.offset = d0;
    mono.offsetStep = (d1 - d0) * invN;
    mono.fmDepth = fb;
    mono.previousIncrement = s.previousIncrement;
    if (form == kTableFeedback)
    {
        mono.feedback = true;
        // Feedback can shift the phase by a whole cycle at full depth, and modulation from another
        // module by half a cycle. Smoothing value 1 weighs the last two history values equally;
        // any other value uses the first alone.
        mono.phaseDepth = kSpan * fb;
        mono.feedbackWeight[0] = m_feedbackSmoothing == 1 ? 0.5f : 1.0f;
        mono.feedbackWeight[1] = m_feedbackSmoothing == 1 ? 0.5f : 0.0f;
        mono.history[0] = s.feedbackHistory[0];
        mono.history[1] = s.feedbackHistory[1];
    }
    else if (form == kTablePm)
    {
        mono.phaseDepth = 0.5f * kSpan * fb;
    }

    STableVoiceInput in;
    in.bandTables = w ? w->GetBandTables(kCurrentPresetVersion) : nullptr;
    // Waveform 0 is rendered as source kind 0 whatever the wave type says.
    in.sourceKind = w && w->GetIndex() == 0 ? 0 : m_waveType;
    in.shapeType = m_shapeType;
    in.tone = Modulated(M::kTone);
    in.amount = Modulated(M::kShapeAmount);
    in.increment = static_cast<float>(static_cast<double>(a) * ratio * detune * static_cast<double>(transpose));
    in.bandOffset = m_bandOffset;
    // Shape type 16 takes its quantizer steps from the phase parameter through a curve of its own.
    if (m_shapeType == 16)
        in.quantizerSteps = GetNode()->GetModulateable(M::kPhase)->GetModulatedTableValue(GetSources(), BitLevelCurve);
    in.levelStart = a0;
    in.levelTarget = t;
    in.add = addFlag;
    // Passed only when the output is replaced; when mixing into a buffer none is given.
    in.denormalNoise = !addFlag && m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
    in.frames = n;
    // The routing may change the input after the routine was chosen; the marker is never read.
    const float* input = IsSelfMarker(m_inputs[0]) ? nullptr : m_inputs[0];
    in.fmInput = form == kTableFm || form == kTablePm ? input : nullptr;
    in.linearFm = form == kTableFm;
    in.mono = &mono;

    // The table path's state of its one voice.
    SUnisonRenderState& u = m_unison;
    // The table renderer works on arrays with one entry per unison voice. This module uses entry
    // 0, so each field copied in here must also be copied back after the call.
    u.pendingSampleA[0] = s.pendingSampleA;
    u.pendingSampleB[0] = s.pendingSampleB;
    u.previousP1Value[0] = s.previousP1Value;
    u.previousPhaseOffset[0] = s.previousPhaseOffset;
    for (int k = 0; k < 3; ++k)
        u.previousShapePosition[k][0] = s.previousShapePosition[k];
    u.previousWarpAmount[0] = s.previousWarpAmount;
    // Stored as a whole number, with -1 meaning that no previous increment exists.
    u.previousIncrement[0] = s.previousIncrement >= 0.0f ? TruncToInt(s.previousIncrement) : -1;
    u.phase[0] = static_cast<int32_t>(s.phase & kOscillatorPhaseMask);
    RenderTableVoice(in, u, 0, out);
    s.pendingSampleA = u.pendingSampleA[0];
    s.pendingSampleB = u.pendingSampleB[0];
    s.previousP1Value = u.previousP1Value[0];
    s.previousPhaseOffset = u.previousPhaseOffset[0];
    for (int k = 0; k < 3; ++k)
        s.previousShapePosition[k] = u.previousShapePosition[k][0];
    s.previousWarpAmount = u.previousWarpAmount[0];
    s.phase = static_cast<uint32_t>(u.phase[0]) & kOscillatorPhaseMask;
    // Taken from the mono form, which holds the increment as a float, and not from the truncated
    // integer in slot 0.
    s.previousIncrement = mono.previousIncrement;
    if (form == kTableFeedback)
    {
        s.feedbackHistory[0] = mono.history[0];
        s.feedbackHistory[1] = mono.history[1];
    }
    // The targets become the next block's starting points, which keeps level and offset continuous
    // across blocks.
    s.previousLevel = t;
    s.previousDcOffset = d1;
}

// Same scheme of ramps as the table path, but the level and offset are not halved, and bypass or
// idle falls to the noise floor instead of 0.
void CModulatorOscillator::RenderNoise(int32_t colour, bool addFlag)
{
    float* out = m_output;
    const int32_t n = m_blockSize;
    if (!out || n <= 0)
        return;
    SRenderState& s = m_state;
    const float invN = 1.0f / static_cast<float>(n);
    const bool idle = m_voice && m_voice->GetVoiceState() == kNoteIdle;
    float base = kNoiseFloor;
    if (!GetNode()->GetParameter(M::kBypass)->IsOn() && !idle)
        base = Modulated(M::kLevel) * RangeFactor(StepOf(M::kRange));
    if (colour == 5 && m_pitchMode == 0)
        base = base * 2.0f;
    const float d1 = Modulated(M::kOffset);
    const float d0 = s.previousDcOffset < 0.0f ? d1 : s.previousDcOffset;
    const float t = GetHighPitchGain() * base;
    const float a0 = s.previousLevel < 0.0f ? t : s.previousLevel;

    SNoiseSetup setup;
    setup.noiseType = colour;
    setup.shapeType = m_shapeType;
    setup.tone = Modulated(M::kTone);
    setup.amount = Modulated(M::kShapeAmount);
    if (m_context)
    {
        setup.tanTable = m_context->GetCutoffTanTable();
        m_context->GetPinkNoiseFilter(&setup.pinkPoles, &setup.pinkGains);
        m_context->GetBlueNoiseFilter(&setup.bluePoles, &setup.blueGains);
    }
    setup.recordedStep = RecordedNoiseStep(m_sampleRate);
    // The renderer works on its own state record. Random state, filters and segment position are
    // copied back afterwards, so the noise goes on where it stopped instead of repeating.
    SNoiseVoiceState st;
    st.random = s.noiseState;
    st.filter1 = s.noiseFilter[0];
    st.filter2 = s.noiseFilter[1];
    st.colour = s.noiseFilter[2];
    st.bank = s.noiseBank;
    st.definition = s.noiseDefinition;
    st.noiseRandom = s.noiseSeed;
    st.position = s.segmentPosition;
    st.segmentEnd = s.segmentEnd;
    SNoiseMonoOutput o;
    o.level = a0;
    o.levelStep = (t - a0) * invN;
    o.offset = d0;
    o.offsetStep = (d1 - d0) * invN;
    RenderModulatorNoise(setup, st, out, n, addFlag, o);
    s.noiseState = st.random;
    s.noiseFilter[0] = st.filter1;
    s.noiseFilter[1] = st.filter2;
    s.noiseFilter[2] = st.colour;
    s.noiseSeed = st.noiseRandom;
    s.segmentPosition = st.position;
    s.segmentEnd = st.segmentEnd;
    s.previousLevel = t;
    s.previousDcOffset = d1;
}

// The sample player does the rendering; this routine supplies the level and offset ramps and keeps
// the block state up to date.
void CModulatorOscillator::RenderSampleMap(bool addFlag)
{
    float* out = m_output;
    const int32_t n = m_blockSize;
    if (!out || n <= 0)
        return;
    SRenderState& s = m_state;
    const float base = TableBaseLevel();
    const float t = GetHighPitchGain() * base;
    const float d1 = Modulated(M::kOffset) * 0.5f;
    const float d0 = s.previousDcOffset < 0.0f ? d1 : s.previousDcOffset;
    const float driftAmount = Modulated(M::kDriftAmount) * m_driftScale;
    // The results are dropped, but the calls are needed: they move the glide and drift on and
    // refresh the pitch that GetHighPitchGain reads in the next block.
    GetPitchRatio();
    GetDetuneRatio(driftAmount);
    const float a0 = s.previousLevel < 0.0f ? t : s.previousLevel;
    // The add flag is passed as a number, 1 to mix into the output and 0 to replace it.
    m_samplePlayer->Render(driftAmount, out, addFlag ? 1.0f : 0.0f, d0, d1, a0, t);
    s.previousDcOffset = d1;
    s.previousLevel = t;
}
