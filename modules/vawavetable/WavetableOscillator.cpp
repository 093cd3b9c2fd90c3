/*
 * Plays a wavetable oscillator as a first voice plus unison voices, all mixed into one output
 * block. A note start or parameter change refreshes the shared unison settings and the wavetable
 * reference, and the chosen entry function updates pitch and drift before it renders. RenderBlock
 * first prepares gain, pan, detune, tone, amount and frame position for the voices, from caches
 * where one value serves them all. It then renders voices either singly or, on the plain read, in
 * side-by-side groups that can reuse the previous block's preparation. While the voice is idle,
 * UpdateBlockSize moves the phases on instead.
 */
#include "modules/vawavetable/WavetableOscillator.h"

#include "dsp/DspTables.h"
#include "engine/Tuning.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "modules/oscillators/BasicOscillatorLanes.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ResourceParameter.h"
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <cstring>

using N = CBaseOscillatorChunkInstance;

namespace
{
// Gives null for a missing node, a missing parameter or one that cannot be modulated, so callers
// test only one pointer. The static cast depends on the IsModulateable check before it.
CModulateableParameter* ModulateableAt(CChunkInstance* node, int index)
{
    CParameter* p = node ? node->GetParameter(index) : nullptr;
    return p && p->IsModulateable() ? static_cast<CModulateableParameter*>(p) : nullptr;
}

// Cache keys compare floats by bit pattern, not by value. An unchanged NaN therefore matches
// itself and does not force a recalculation each block, while 0.0 and -0.0 count as different.
uint32_t Bits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof(u));
    return u;
}
} // namespace

CWavetableOscillator::CWavetableOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                           IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseOscillator(node, sampleRate, engine, context, layer, voice, kKindWavetable)
{
    CWaveTableManager* library = GetWaveTableManager();
    if (library && library->GetSingleCycleWaveformCount() > 0)
        m_referenceWaveform = library->GetSingleCycleWaveform(0);
    else
    {
        // Without a library the reference keeps its constants: 2048 points at 44100 Hz.
        static const CSingleCycleWaveform fallback;
        m_referenceWaveform = &fallback;
    }
    m_framePosition = ModulateableAt(node, kFramePosition);
    m_frameSpread = ModulateableAt(node, kFrameSpread);
    m_frameInterpolation = node ? node->GetParameter(kFrameInterpolation) : nullptr;
    m_detuneMode = node ? node->GetParameter(kDetuneMode) : nullptr;
    // The checked cast leaves null when the parameter is of another type; RefreshWavetable then
    // sees no resource and the frame count becomes 0.
    m_wavetableParameter = node ? dynamic_cast<CResourceParameter*>(node->GetParameter(kWavetable)) : nullptr;
    if (N* n = GetOscillatorNode())
    {
        m_mix = n->GetMixParameter();
        m_pan = n->GetPanParameter(0);
        m_panSpread = n->GetPanSpreadParameter();
        m_detuneSpread = n->GetDetuneSpreadParameter();
        m_tone = n->GetToneParameter(0);
        m_toneSpread = n->GetToneSpreadParameter();
        m_amount = n->GetShapeAmountParameter(0);
        m_phaseSpread = n->GetPhaseSpreadParameter();
        m_volume = n->GetModulateable(N::kVolume);
        m_driftAmount = n->GetModulateable(N::kDriftAmount);
        m_bypass = n->GetParameter(N::kBypass);
        m_chordMode = n->GetParameter(kChordMode);
    }
    // Sets both render pointers already here, so they hold an entry before the first NoteOn
    // chooses again.
    SelectRenderCallbacks();
}

CWavetableOscillator::~CWavetableOscillator() = default;

CResourceObject* CWavetableOscillator::GetWaveform(int)
{
    // The object may be the static const fallback shared by all oscillators, so callers must only
    // read through this pointer.
    return const_cast<CSingleCycleWaveform*>(m_referenceWaveform);
}

// Reads the settings shared by all unison voices. m_unisonCount counts the voices beyond the
// first, so m_unisonCount + 1 voices are rendered, and the limit of kMaxUnisonVoices - 1 keeps
// that sum within the per-voice arrays.
void CWavetableOscillator::SetUpShared(bool atNoteStart)
{
    N* node = GetOscillatorNode();
    m_unisonCount = node->GetUnisonCount();
    if (m_unisonCount < 0)
        m_unisonCount = 0;
    if (m_unisonCount > kMaxUnisonVoices - 1)
        m_unisonCount = kMaxUnisonVoices - 1;
    // With no extra voices the inverse is 1, which avoids a division by zero; the formulas that
    // use it then multiply by a harmless 1.
    m_unisonCountInverse = m_unisonCount > 0 ? 1.0f / static_cast<float>(m_unisonCount) : 1.0f;
    m_noUnison = m_unisonCount == 0;
    m_spreadDetune = m_unisonCount > 0;
    // The detune mode is latched at note start. Parameter updates pass false, so switching the
    // mode during a held note does not make its detune jump.
    if (atNoteStart)
        m_detuneCurveInput = m_detuneMode && m_detuneMode->IsOn();
    auto curve = [this](CModulateableParameter* p) {
        // Each curve covers 1024 parameter steps, and the clamp keeps the index within the sixteen
        // used here: 5000 gives curve 4, while 20000 would give 19 and reads curve 15.
        const int32_t n = ModulatedInt(p) >> 10;
        return ModulationCurveSet[n < 0 ? 0 : (n > 15 ? 15 : n)];
    };
    m_detuneCurve = curve(node->GetDetuneCurveParameter());
    m_panCurve = curve(node->GetPanCurveParameter());
    m_mixCurve = curve(node->GetMixCurveParameter());
}

// Takes over the current wavetable and its frame count, and returns true only when the resource,
// its type or the count has changed. A count that changes behind an unchanged resource is noticed
// too. A missing resource or one of another type gives a null wavetable and 0 frames.
bool CWavetableOscillator::RefreshWavetable()
{
    CResourceObject* resource = m_wavetableParameter ? m_wavetableParameter->GetResource() : nullptr;
    // The type is looked at only when the reference changes.
    CVelmoraWavetable* wavetable = m_wavetable;
    if (resource != m_wavetableResource)
        wavetable = dynamic_cast<CVelmoraWavetable*>(resource);
    int32_t count = wavetable ? wavetable->GetFrameCount() : 0;
    if (count > kWavetableMaxFrames)
        count = kWavetableMaxFrames;
    if (count < 0)
        count = 0;
    if (resource == m_wavetableResource && wavetable == m_wavetable && count == m_frameCount)
        return false;
    m_wavetableResource = resource;
    m_wavetable = wavetable;
    m_frameCount = count;
    return true;
}

// Fills the table pointers for frames first to last and one entry beyond, so a frame's upper
// neighbour can be read even at the top, where the last frame is repeated. With 4 frames and a
// request for 2 to 3, entries 2, 3 and 4 are filled, and entry 4 again points to frame 3.
// m_frameTables thus needs one entry more than the largest frame count.
void CWavetableOscillator::LoadFrameTables(int32_t first, int32_t last)
{
    if (!m_wavetable || m_frameCount < 1)
        return;
    const int32_t top = m_frameCount - 1;
    first = first < 0 ? 0 : (first > top ? top : first);
    last = last < first ? first : (last > top ? top : last);
    for (int32_t i = first; i <= last + 1; ++i)
        m_frameTables[i] = m_wavetable->GetFrameBandTables(i < top ? i : top);
}

// Gives each possible unison voice a new start phase, with its sync phase set to the same value.
// The loops run over kMaxUnisonVoices and not over the voices in use, so the number of random
// draws, and with it the layer's later random sequence, does not depend on the unison count.
void CWavetableOscillator::RestartPhases()
{
    const uint32_t mask = static_cast<uint32_t>(m_phaseMask);
    if (m_fullRandomPhase)
    {
        NextLayerRandom(); // drawn and not used
        for (int j = 0; j < kMaxUnisonVoices; ++j)
        {
            const uint32_t v = NextLayerRandom() & mask;
            m_unison.phase[j] = m_unison.syncPhase[j] = static_cast<int32_t>(v);
        }
        return;
    }
    CModulateableParameter* random = GetOscillatorNode()->GetModulateable(N::kRandomPhase);
    for (int j = 0; j < kMaxUnisonVoices; ++j)
    {
        const float p = GetVoiceP1(j);
        const float r = random ? random->GetModulatedNormalizedValue(GetSources()) : 0.0f;
        const uint32_t v = NextLayerRandom();
        // The low 15 random bits become a value from -1 to just under 1, scaled by the random
        // amount r and added to the start phase p. One turn is enough to bring the sum back into
        // the cycle while p and r lie within 0 to 1. With bits 0x6000, r = 1 and p = 0.75 the sum
        // is 0.5 + 0.75 = 1.25, which wraps to 0.25 and gives phase 33554432 before the mask.
        float g = static_cast<float>(static_cast<int32_t>(v & 0x7FFF) - 0x4000) * (1.0f / 16384.0f) * r + p;
        if (g >= 1.0f)
            g = g - 1.0f;
        else if (g < 0.0f)
            g = g + 1.0f;
        const uint32_t phase = static_cast<uint32_t>(TruncToInt(g * 134217728.0f)) & mask;
        m_unison.phase[j] = m_unison.syncPhase[j] = static_cast<int32_t>(phase);
    }
}

// The mask must be set before RestartPhases, which applies it to each phase it stores. Without a
// phase restart the phases carry on from where they stand. The render is chosen last, from the
// inputs and sync state as they are at this note.
void CWavetableOscillator::NoteOn(int16_t note, int16_t velocity)
{
    CBaseOscillator::NoteOn(note, velocity);
    SetUpShared(true);
    RefreshWavetable();
    m_phaseMask = static_cast<int32_t>(kOscillatorPhaseMask);
    if (m_phaseRestart)
        RestartPhases();
    m_previousNoteState = kNoteHeld;
    SelectRenderCallbacks();
}

void CWavetableOscillator::UpdateParameters()
{
    // Passing false keeps the detune mode latched by NoteOn.
    SetUpShared(false);
    RefreshScaleTable();
    RefreshWavetable();
    RefreshSync();
}

// Static bridge between the plain function pointers of the module interface and the member
// renders. The static cast is valid because SelectRenderCallbacks installs these entries only on
// objects of this class. Pitch and drift are updated first, since the render reads them for its
// ratios. Add chooses between adding to the output and replacing it.
template <CWavetableOscillator::ERender Which, bool Add>
void CWavetableOscillator::Entry(CMIDISynth* module)
{
    auto* o = static_cast<CWavetableOscillator*>(module);
    o->UpdatePitch();
    o->UpdateDrift();
    if constexpr (Which == kRenderSync)
        o->RenderSync(Add);
    else if constexpr (Which == kRenderSyncAmInput)
        o->RenderSyncAmInput(Add);
    else if constexpr (Which == kRenderFmDrivenAmInput)
        o->RenderFmDrivenAmInput(Add);
    else if constexpr (Which == kRenderPhaseModAmInput)
        o->RenderPhaseModAmInput(Add);
    else if constexpr (Which == kRenderAmInput)
        o->RenderAmInput(Add);
    else if constexpr (Which == kRenderFmDriven)
        o->RenderFmDriven(Add);
    else if constexpr (Which == kRenderPhaseMod)
        o->RenderPhaseMod(Add);
    else
        o->Render(Add);
}

void CWavetableOscillator::SelectRenderCallbacks()
{
    // Sync takes precedence: with a sync master the first input plays no part, and only the second
    // input still matters. Without sync, mode 1 drives the phase rate and mode 0 offsets the read.
    // Any other mode leaves the first input unused, so mode 2 with a connected second input
    // selects kRenderAmInput. The choice is stored, so this has to run again after a change of
    // connection or mode.
    const bool sync = m_syncMode == 1 && m_syncMaster != nullptr;
    const bool second = IsConnectedInput(m_inputs[1]);
    const bool first = IsConnectedInput(m_inputs[0]);
    const int32_t mode = StepOf(N::kFmMode);
    const bool rate = first && mode == 1;
    const bool offset = first && mode == 0;
    ERender r;
    if (sync)
        r = second ? kRenderSyncAmInput : kRenderSync;
    else if (second)
        r = rate ? kRenderFmDrivenAmInput : (offset ? kRenderPhaseModAmInput : kRenderAmInput);
    else
        r = rate ? kRenderFmDriven : (offset ? kRenderPhaseMod : kRenderPlain);
    m_render = r;
    switch (r)
    {
// The render must be a compile-time constant to name an Entry instance, so each value needs a case
// of its own, which sets the replacing and the adding pointer as a pair.
#define VELMORA_WAVETABLE_RENDER(R)                                                                                 \
    case R:                                                                                                         \
        m_renderReplace = &Entry<R, false>;                                                                         \
        m_renderAdd = &Entry<R, true>;                                                                              \
        break;
        VELMORA_WAVETABLE_RENDER(kRenderSync)
        VELMORA_WAVETABLE_RENDER(kRenderSyncAmInput)
        VELMORA_WAVETABLE_RENDER(kRenderFmDrivenAmInput)
        VELMORA_WAVETABLE_RENDER(kRenderPhaseModAmInput)
        VELMORA_WAVETABLE_RENDER(kRenderAmInput)
        VELMORA_WAVETABLE_RENDER(kRenderFmDriven)
        VELMORA_WAVETABLE_RENDER(kRenderPhaseMod)
        VELMORA_WAVETABLE_RENDER(kRenderPlain)
#undef VELMORA_WAVETABLE_RENDER
    }
}

// Turns a position d of 0 to 1 into a frame position with 14 fraction bits, where 16384 is one
// frame. Under unison the voices step upward in pairs from the lower edge of the window d - w to d
// + w. With 5 frames, m_unisonCount 4, d = 0.5 and w = 0.25, voices 2 and 3 get 0.5 * 1 * 0.25 +
// 0.25 = 0.375, that is 24576 or frame 1.5. There must be at least one frame, which both callers
// check, or the upper limit would be negative.
int32_t CWavetableOscillator::FramePositionOf(int j, float d, float w, bool whole) const
{
    if (!m_noUnison)
    {
        const float lo = Clamp01(d - w);
        const float hi = Clamp01(d + w);
        d = (hi - lo) * static_cast<float>(j >> 1) * m_unisonCountInverse + lo;
    }
    const int32_t last = (m_frameCount - 1) * 16384;
    int32_t x = TruncToInt(static_cast<float>(m_frameCount - 1) * 16384.0f * d);
    // A position that is not a number reads the first frame.
    x = x < 0 ? 0 : (x > last ? last : x);
    // Clearing the fraction rounds down to a whole frame: 24576 becomes 16384, frame 1.
    if (whole)
        x &= ~0x3FFF;
    return x;
}

// Answers for a single voice with the same inputs and formula as PrepareFramePositions uses for
// the block, so a change to one belongs in the other. A missing interpolation parameter counts as
// whole frames.
int32_t CWavetableOscillator::GetFramePosition(int j)
{
    if (m_frameCount < 1)
        return 0;
    const bool whole = !m_frameInterpolation || m_frameInterpolation->GetIntValue() == 0;
    const float position = m_framePosition ? m_framePosition->GetModulatedNormalizedValue(GetSources()) : 0.0f;
    const float d = ApplyUnisonSpread(position, m_layer ? m_layer->GetUnisonWaveSpread() : 0.0f);
    const float w = m_noUnison ? 0.0f : ModulatedValue(m_frameSpread) * 0.5f;
    return FramePositionOf(j, d, w, whole);
}

// QueryPerVoice returns true when one mix value serves all voices, and then only mix[0] is read.
// That case goes through the cache, keyed by everything the gains depend on, including count,
// since only that many entries are filled. Otherwise the gains are worked out anew into the block
// array. RenderBlock later compares m_gains with the cache's address to learn which way was taken,
// and the other Prepare methods follow the same scheme.
void CWavetableOscillator::PrepareGains(int count)
{
    float mix[kMaxUnisonVoices];
    if (QueryPerVoice(m_mix, count, mix, [this] { return ModulatedValue(m_mix); }))
    {
        const uint32_t key[6] = {Bits(mix[0]), static_cast<uint32_t>(m_unisonCount), m_noUnison ? 1u : 0u, 0, 0,
                                 static_cast<uint32_t>(count)};
        if (!m_gainCache.Matches(key, m_mixCurve))
            for (int j = 0; j < count; ++j)
                m_gainCache.value[j] = ComputeUnisonGain(j, m_unisonCount, m_noUnison, mix[0], m_mixCurve);
        m_gains = m_gainCache.value;
        return;
    }
    for (int j = 0; j < count; ++j)
        m_blockGain[j] = ComputeUnisonGain(j, m_unisonCount, m_noUnison, mix[j], m_mixCurve);
    m_gains = m_blockGain;
}

void CWavetableOscillator::PreparePans(int count)
{
    const float offset = m_voice ? m_voice->GetModulePan() : 0.5f;
    float centre[kMaxUnisonVoices];
    const bool oneCentre = QueryPerVoice(m_pan, count, centre, [this] {
        return m_pan ? m_pan->GetModulatedCenteredValue(GetSources()) : 0.5f;
    });
    if (m_unisonCount > 0 && m_mix)
    {
        float spread[kMaxUnisonVoices];
        const bool oneSpread =
            QueryPerVoice(m_panSpread, count, spread, [this] { return ModulatedValue(m_panSpread); });
        if (oneCentre && oneSpread)
        {
            // The cache is keyed by the sum, so a centre and an offset that change but cancel out
            // keep the stored pans.
            const float c = centre[0] + offset - 0.5f;
            const uint32_t key[6] = {Bits(c), Bits(spread[0]), static_cast<uint32_t>(m_unisonCount), 0, 0,
                                     static_cast<uint32_t>(count)};
            if (!m_panCache.Matches(key, m_panCurve))
                for (int j = 0; j < count; ++j)
                    m_panCache.value[j] = ComputeUnisonPan(c, j, m_unisonCount, spread[0], m_panCurve);
            m_pans = m_panCache.value;
            return;
        }
        for (int j = 0; j < count; ++j)
            m_blockPan[j] = ComputeUnisonPan(centre[oneCentre ? 0 : j] + offset - 0.5f, j, m_unisonCount,
                                             spread[oneSpread ? 0 : j], m_panCurve);
        m_pans = m_blockPan;
        return;
    }
    for (int j = 0; j < count; ++j)
        m_blockPan[j] = Clamp01(centre[oneCentre ? 0 : j] + offset - 0.5f);
    m_pans = m_blockPan;
}

void CWavetableOscillator::PrepareDetunes(int count)
{
    // The part of the detune that the drift does not move: the spread curve's offset (in
    // 1/1024 semitone), or the centre of a per-voice detune (the node has none).
    auto part = [this](int j, float a) -> float {
        // 8192 stands for no detune here; DetuneRatio subtracts it again on the branch without
        // spread.
        if (!m_spreadDetune)
            return 8192.0f;
        // The spread amount a scales either the place where the curve is read or the height of its
        // result, never both. With a = 0.5 and m_unisonCount 4, voice 4 lies 2 above the middle:
        // the first way reads the curve at 131071 and multiplies by 1016, the second reads at
        // 262143 and multiplies by 508. Voice 0 mirrors it with a negative sign, and voice 2 reads
        // the curve at 0.
        const float e = m_detuneCurveInput ? 1016.0f : a * 1016.0f;
        const float factor = m_detuneCurveInput ? a : 1.0f;
        const float h = static_cast<float>(m_unisonCount) * 0.5f;
        const float g = static_cast<float>(j);
        if (g >= h)
            return ReadModulationCurve(m_detuneCurve, TruncToInt(factor * 524286.0f * (g - h) * m_unisonCountInverse)) * e;
        return -ReadModulationCurve(m_detuneCurve, TruncToInt(factor * 524286.0f * (h - g) * m_unisonCountInverse)) * e;
    };
    float spread[kMaxUnisonVoices];
    if (QueryPerVoice(m_detuneSpread, count, spread, [this] { return ModulatedValue(m_detuneSpread); }))
    {
        const uint32_t key[6] = {Bits(spread[0]), static_cast<uint32_t>(m_unisonCount), Bits(m_unisonCountInverse),
                                 (m_spreadDetune ? 1u : 0u) | (m_detuneCurveInput ? 2u : 0u), 0,
                                 static_cast<uint32_t>(count)};
        if (!m_detuneCache.Matches(key, m_detuneCurve))
            for (int j = 0; j < count; ++j)
                m_detuneCache.value[j] = part(j, spread[0]);
        m_detunes = m_detuneCache.value;
        return;
    }
    for (int j = 0; j < count; ++j)
        m_blockDetune[j] = part(j, spread[j]);
    m_detunes = m_blockDetune;
}

// Adds the drift to the prepared detune and converts the sum to a frequency ratio. It reads
// m_detunes, so PrepareDetunes must have run first with a count above j.
float CWavetableOscillator::DetuneRatio(int j, float depth)
{
    // The index is folded to the 16 drift values. Without spread, m_detunes[j] is 8192, which
    // keeps the sum positive for moderate drift so that truncation rounds down on both sides of
    // zero. A drift of 100 then gives (8292 - 8192) >> 3 = 12.
    const float b = depth * m_driftValue[j & 15] * 4096.0f;
    const int32_t offset =
        m_spreadDetune ? TruncToInt(m_detunes[j] + b) : ((TruncToInt(b + m_detunes[j]) - 8192) >> 3);
    // The drift moves the sum a little each block; the offset changes far less often.
    if (!m_detuneKept[j] || offset != m_detuneOffset[j])
    {
        m_detuneOffset[j] = offset;
        m_detuneRatio[j] = PitchOffsetToRatio(offset);
        m_detuneKept[j] = true;
    }
    return m_detuneRatio[j];
}

// Serves both tone and amount, each with its own cache and block array. The value is clamped to 0
// to 1 before the spread is applied, the spread itself is not. The returned pointer leads into one
// of those two arrays and its contents last until the next call with the same pair.
const float* CWavetableOscillator::PrepareSpread(SUnisonCache<float>& cache, CModulateableParameter* value,
                                                 CModulateableParameter* spread, int count, float* block)
{
    float v[kMaxUnisonVoices], s[kMaxUnisonVoices];
    const bool oneValue = QueryPerVoice(value, count, v, [&] { return Clamp01(ModulatedValue(value)); });
    const bool oneSpread = QueryPerVoice(spread, count, s, [&] { return ModulatedValue(spread); });
    if (oneValue && oneSpread)
    {
        const uint32_t key[6] = {Bits(v[0]), Bits(s[0]), m_noUnison ? 1u : 0u, Bits(m_unisonCountInverse), 0,
                                 static_cast<uint32_t>(count)};
        if (!cache.Matches(key, nullptr))
            for (int j = 0; j < count; ++j)
                cache.value[j] = ComputeSpreadValue(v[0], s[0], j, m_unisonCountInverse, m_noUnison);
        return cache.value;
    }
    for (int j = 0; j < count; ++j)
        block[j] = ComputeSpreadValue(v[oneValue ? 0 : j], s[oneSpread ? 0 : j], j, m_unisonCountInverse, m_noUnison);
    return block;
}

void CWavetableOscillator::PrepareFramePositions(int count)
{
    if (m_frameCount < 1)
    {
        // Nothing to read: every position is 0 and no parameter is asked.
        for (int j = 0; j < count; ++j)
            m_blockFrame[j] = 0;
        m_frames = m_blockFrame;
        return;
    }
    const bool whole = !m_frameInterpolation || m_frameInterpolation->GetIntValue() == 0;
    const float layerSpread = m_layer ? m_layer->GetUnisonWaveSpread() : 0.0f;
    float position[kMaxUnisonVoices], w[kMaxUnisonVoices];
    const bool onePosition = QueryPerVoice(m_framePosition, count, position, [this] {
        return m_framePosition ? m_framePosition->GetModulatedNormalizedValue(GetSources()) : 0.0f;
    });
    // Without unison the spread parameter is not asked: a width of 0 that counts as a single value
    // still lets the cached path below be taken.
    bool oneSpread = true;
    w[0] = 0.0f;
    if (!m_noUnison)
        oneSpread = QueryPerVoice(m_frameSpread, count, w, [this] { return ModulatedValue(m_frameSpread) * 0.5f; });
    if (onePosition && oneSpread)
    {
        const float d = ApplyUnisonSpread(position[0], layerSpread);
        const uint32_t key[6] = {Bits(d), Bits(w[0]), static_cast<uint32_t>(m_frameCount),
                                 (whole ? 1u : 0u) | (m_noUnison ? 2u : 0u), Bits(m_unisonCountInverse),
                                 static_cast<uint32_t>(count)};
        if (!m_frameCache.Matches(key, nullptr))
            for (int j = 0; j < count; ++j)
                m_frameCache.value[j] = FramePositionOf(j, d, w[0], whole);
        m_frames = m_frameCache.value;
        return;
    }
    for (int j = 0; j < count; ++j)
        m_blockFrame[j] = FramePositionOf(j, ApplyUnisonSpread(position[onePosition ? 0 : j], layerSpread),
                                          w[oneSpread ? 0 : j], whole);
    m_frames = m_blockFrame;
}

// Stores per voice the chord's frequency ratio, corrected for a sample rate other than 44100 Hz: a
// ratio of 1 becomes 0.5 at 88200 Hz. All kMaxUnisonVoices entries are filled, so the voice count
// is not part of the key. The chord indices are read again only when the mode or the rate changes.
void CWavetableOscillator::PrepareChordRatios()
{
    const int32_t mode = m_chordMode ? m_chordMode->GetIntValue() : 0;
    const float inverseRate = m_reciprocalSampleRate;
    const uint32_t key[6] = {static_cast<uint32_t>(mode), Bits(inverseRate), 0, 0, 0, 0};
    if (m_chordCache.Matches(key, nullptr))
        return;
    N* node = GetOscillatorNode();
    for (int j = 0; j < kMaxUnisonVoices; ++j)
        m_chordCache.value[j] = HarmonicRatioTable[node->GetChordRatioIndex(j) & 127] * inverseRate * 44100.0f;
}

// Loads a range of frames unless the current block has already loaded it. The limits are clamped
// before the comparison, exactly as LoadFrameTables clamps them, so that the remembered range
// describes what was really filled.
void CWavetableOscillator::LoadFrameTablesOnce(int32_t first, int32_t last)
{
    if (!m_wavetable || m_frameCount < 1)
        return;
    const int32_t top = m_frameCount - 1;
    first = first < 0 ? 0 : (first > top ? top : first);
    last = last < first ? first : (last > top ? top : last);
    if (first >= m_loadedFirst && last <= m_loadedLast)
        return;
    LoadFrameTables(first, last);
    // Voices share positions by pairs and glide over neighbouring frames: one range mostly
    // covers them all.
    if (m_loadedFirst <= m_loadedLast && first <= m_loadedLast + 1 && last + 1 >= m_loadedFirst)
    {
        // Ranges are joined only when they overlap or touch, so the remembered range never spans a
        // frame that was not loaded. After 2 to 4, a request for 5 to 6 gives 2 to 6, but a
        // request for 8 starts a new range and 2 to 4 would be loaded again if asked for.
        m_loadedFirst = first < m_loadedFirst ? first : m_loadedFirst;
        m_loadedLast = last > m_loadedLast ? last : m_loadedLast;
    }
    else
    {
        m_loadedFirst = first;
        m_loadedLast = last;
    }
}

float CWavetableOscillator::OversamplingOffset()
{
    const int32_t factor = m_context ? m_context->GetOversamplingFactor() : 1;
    if (factor != m_oversamplingFactor)
    {
        m_oversamplingFactor = factor;
        // Each doubling of the factor adds one ninth: factor 4 gives 2 / 9, about 0.222, and
        // factor 1 gives 0. The logarithm is taken only when the factor changes.
        m_oversamplingOffset =
            factor > 0 ? static_cast<float>(std::log2(static_cast<double>(factor)) / 9.0) : 0.0f;
    }
    return m_oversamplingOffset;
}

// Renders one block for all unison voices. The template choices decide which inputs are handed
// over and whether voices may be grouped. The Prepare calls have to come before the voice loop,
// because the loop reads their results through the m_gains, m_pans and similar pointers.
template <EWavetablePhaseDriver Driver, EWavetableReadPosition Read, bool SecondInput>
void CWavetableOscillator::RenderBlock(bool addFlag)
{
    N* node = GetOscillatorNode();
    float* out = m_output;
    const int32_t n = m_blockSize;
    if (!out || n <= 0 || m_unisonCount < 0)
        return;
    const bool idle = m_voice && m_voice->GetVoiceState() == kNoteIdle;
    // A bypassed or idle voice does not return early: it runs through the loop with volume 0, so
    // its state is still handled and a replacing render still reaches the voice renderer.
    const bool bypassedOrIdle = m_bypass->IsOn() || idle;
    const float volume = bypassedOrIdle ? 0.0f : ModulatedValue(m_volume);
    const float multiplier = GetPitchMultiplier();
    const float depth = ModulatedValue(m_driftAmount) * m_driftScale;
    const int count = m_unisonCount + 1;

    // Everything the voices read that only parameter changes move, once for the block.
    PrepareGains(count);
    PreparePans(count);
    PrepareDetunes(count);
    m_tones = PrepareSpread(m_toneCache, m_tone, m_toneSpread, count, m_blockTone);
    m_amounts = PrepareSpread(m_amountCache, m_amount, m_phaseSpread, count, m_blockAmount);
    PrepareFramePositions(count);
    PrepareChordRatios();
    // Unison voices play the first one's source: its pitch ratio, level and shape.
    const double pitchRatio = GetVoicePitchRatio(0);
    const bool oneSource = m_mix && m_unisonCount > 0;
    const int32_t oversampling = m_context ? m_context->GetOversamplingFactor() : 1;
    const float firstLevel = ComputeHighPitchGain(HarmonicPitchTable[0], m_pitchFine, oversampling) * volume;
    const int32_t shapeType = node->GetShapeType(0);

    SWavetableVoiceInput in;
    in.frameCount = m_frameCount;
    in.frameTables = m_frameCount > 0 && m_wavetable ? m_frameTables : nullptr;
    in.oversamplingOffset = OversamplingOffset();
    in.bypassedOrIdle = bypassedOrIdle;
    in.frames = n;
    in.inverseFrames = m_reciprocalBlockSize;
    in.unisonCount = count;
    in.shapeType = shapeType;
    if constexpr (Driver == kWavetableRatePhase || Read == kWavetableOffsetRead)
        in.firstInput = m_inputs[0];
    if constexpr (SecondInput)
    {
        in.secondInput = m_inputs[1];
        in.secondInputMode = StepOf(N::kAmMode);
    }
    const bool sync = Driver == kWavetableSyncPhase && m_syncMaster;
    const float* noise = nullptr;
    bool noiseTaken = false;
    // The frames' tables are published and retired by the wave library: pointers are taken
    // and used inside this scope only.
    CBandTableReadScope readScope;
    // First above last marks an empty range. It is reset for each block because table pointers
    // taken under an earlier read scope must not be used again.
    m_loadedFirst = 1;
    m_loadedLast = 0;
    // Consecutive voices on the plain read of one whole frame run side by side, in unison order.
    constexpr bool kPlain = Driver == kWavetableFreePhase && Read == kWavetablePlainRead && !SecondInput;
    // A null pointer here means that every voice is rendered alone, and it switches off the stored
    // lanes as well. Grouping needs the plain read, the side-by-side switch and at least two
    // voices.
    const STableLaneKernels* lanes = kPlain && m_sideBySide && count > 1 ? &GetTableLaneKernels() : nullptr;
    STableLaneVoice group[kMaxUnisonVoices];
    int groupVoice[kMaxUnisonVoices];
    int grouped = 0;
    bool groupWrites = false;
    // Runs the collected voices and copies phase and pending sample back, since the kernel works
    // on copies in group. An empty group is skipped, so calling this too often does no harm.
    auto flush = [&] {
        if (grouped == 0)
            return;
        lanes->run(group, grouped, out, n, groupWrites);
        for (int k = 0; k < grouped; ++k)
        {
            m_unison.phase[groupVoice[k]] = static_cast<int32_t>(group[k].phase);
            m_unison.pendingSampleA[groupVoice[k]] = group[k].pending;
        }
        grouped = 0;
    };
    // Every voice's inputs follow from the kept per-voice values and these, without drift.
    bool sameBlock = false;
    // The shortcut for a whole block applies only if nothing can differ without the key showing
    // it: no drift, one source for all voices, and each prepared array taken from its cache. The
    // cache generations then stand in for the arrays' contents. If one value came from a block
    // array instead, the key is dropped, and the next eligible block has to compare voice by voice
    // again.
    if (lanes && depth == 0.0f && oneSource && m_gains == m_gainCache.value && m_pans == m_panCache.value &&
        m_detunes == m_detuneCache.value && m_tones == m_toneCache.value && m_amounts == m_amountCache.value &&
        m_frames == m_frameCache.value)
    {
        uint64_t ratioBits;
        std::memcpy(&ratioBits, &pitchRatio, sizeof(ratioBits));
        SLaneBlockKey key;
        key.wavetable = m_wavetable;
        key.generation[0] = m_gainCache.generation;
        key.generation[1] = m_panCache.generation;
        key.generation[2] = m_detuneCache.generation;
        key.generation[3] = m_toneCache.generation;
        key.generation[4] = m_amountCache.generation;
        key.generation[5] = m_frameCache.generation;
        key.generation[6] = m_chordCache.generation;
        key.volume = Bits(volume);
        key.multiplier = Bits(multiplier);
        key.level = Bits(firstLevel);
        key.ratioLow = static_cast<uint32_t>(ratioBits);
        key.ratioHigh = static_cast<uint32_t>(ratioBits >> 32);
        key.offset = Bits(in.oversamplingOffset);
        key.inverse = Bits(in.inverseFrames);
        key.frames = n;
        key.count = count;
        key.unisonCount = m_unisonCount;
        key.frameCount = m_frameCount;
        key.shapeType = shapeType;
        // The key is compared byte by byte with memcmp, so even this field needs a fixed value, or
        // equal blocks could look different.
        key.unused = 0;
        sameBlock = m_laneKeyValid && std::memcmp(&key, &m_laneKey, sizeof(key)) == 0;
        // A stored lane confirmed under the old key must not pass under the new one. Clearing the
        // mark sends each voice through the full comparison or a new preparation, which sets it
        // again.
        if (!sameBlock)
            for (SVoiceLaneMemo& v : m_voiceLanes)
                v.keyed = false;
        m_laneKey = key;
        m_laneKeyValid = true;
    }
    else
        m_laneKeyValid = false;

    for (int j = 0; j < count; ++j)
    {
        if (sameBlock)
        {
            // A stored lane remembers the state it was prepared from (the read values) and the
            // state it left behind. If the block key and the starting state are both the same bit
            // for bit, preparing again would give the same lane, so gain, ratio and the rest are
            // not even worked out. A voice that is still gliding starts from a different state and
            // fails this test.
            SVoiceLaneMemo& v = m_voiceLanes[j];
            SUnisonRenderState& st = m_unison;
            if (v.valid && v.keyed && v.readLevel == Bits(st.previousLevel[j]) && v.readPan == Bits(st.previousPan[j]) &&
                v.readIncrement == st.previousIncrement[j] && v.readFrame == st.wavetableState[j] &&
                v.readPosition == st.previousShapePosition[0][j])
            {
                // The tables are taken inside this block's read scope, as every voice's.
                LoadFrameTablesOnce(v.frame, v.frame);
                // The library may have published other tables since the lane was stored. If the
                // pointer differs, nothing has been changed yet and the voice falls through to the
                // full path below.
                if (m_frameTables[v.frame] == v.lane.tables)
                {
                    STableLaneVoice& lane = group[grouped];
                    lane = v.lane;
                    // Phase and pending sample move on with each block, so they come from the live
                    // state and not from the stored lane.
                    lane.phase = static_cast<uint32_t>(st.phase[j]) & kOscillatorPhaseMask;
                    lane.pending = st.pendingSampleA[j];
                    // Leaves the state as a full preparation would have left it, because the next
                    // block starts from these values.
                    st.previousIncrement[j] = v.increment;
                    for (int k = 0; k < 3; ++k)
                        st.previousShapePosition[k][j] = v.position[k];
                    st.wavetableState[j] = v.frameState;
                    st.previousPhaseOffset[j] = v.phaseOffset;
                    st.previousLevel[j] = v.gainValue;
                    st.previousPan[j] = v.panValue;
                    // Only a group that begins with voice 0 may replace the output, and only when
                    // the caller did not ask for adding.
                    if (grouped == 0)
                        groupWrites = j == 0 && !addFlag;
                    groupVoice[grouped++] = j;
                    if (grouped == lanes->width)
                        flush();
                    continue;
                }
            }
        }
        const float level =
            oneSource || j == 0
                ? firstLevel
                : ComputeHighPitchGain(HarmonicPitchTable[j & 15], m_pitchFine, oversampling) * volume;
        in.add = j > 0 || addFlag;
        in.gain = m_gains[j] * level;
        in.pan = m_pans[j];
        const double ratio = j == 0 || oneSource ? pitchRatio : GetVoicePitchRatio(j);
        in.ratio = static_cast<float>(static_cast<double>(m_chordCache.value[j]) * ratio *
                                      static_cast<double>(DetuneRatio(j, depth)) * static_cast<double>(multiplier));
        in.tone = m_tones[j];
        in.amount = m_amounts[j];
        in.framePosition = m_frames[j];
        in.masterIncrement = sync ? m_syncMaster->GetPhaseIncrement(j) : 0;
        in.shapeMemo = &m_shapeMemo[j];
        const bool silent = IsWavetableVoiceSilent(in, m_unison, j, SecondInput);
        // Noise is fetched only when a silent voice has to replace the output, and at most once
        // per block. The separate flag is needed because the result may be null, which would
        // otherwise cause a new request for each voice.
        if (silent && !in.add && !noiseTaken)
        {
            noise = m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
            noiseTaken = true;
        }
        in.denormalNoise = noise;
        if (!silent)
        {
            // The frames this voice's position passes through this block.
            const int32_t stored = m_unison.wavetableState[j];
            // The stored position does not depend on the frame count: 8192 in a table of 5 frames
            // becomes 8192 * 4 = 32768, frame 2. A negative value means that no position is kept,
            // so the voice starts at its target. A glide from there to 49152 loads frames 2 to 3
            // and, through LoadFrameTables, entry 4.
            const int32_t from = stored >= 0 ? stored * (m_frameCount > 1 ? m_frameCount - 1 : 0) : in.framePosition;
            const int32_t a = from < in.framePosition ? from : in.framePosition;
            const int32_t b = from < in.framePosition ? in.framePosition : from;
            LoadFrameTablesOnce(a >> 14, b >> 14);
            SVoiceLaneMemo& v = m_voiceLanes[j];
            SUnisonRenderState& st = m_unison;
            // The full comparison for one voice, used when the block key could not vouch for it,
            // for instance after another voice's value changed or while drift is on. All inputs,
            // the table pointer and the starting state must match before the stored lane is
            // reused.
            if (lanes && v.valid && v.gain == Bits(in.gain) && v.pan == Bits(in.pan) && v.ratio == Bits(in.ratio) &&
                v.tone == Bits(in.tone) && v.amount == Bits(in.amount) && v.offset == Bits(in.oversamplingOffset) &&
                v.framePosition == in.framePosition && v.frameCount == in.frameCount &&
                v.shapeType == in.shapeType && v.frames == n && v.inverse == Bits(in.inverseFrames) &&
                in.frameTables[v.frame] == v.lane.tables &&
                v.readLevel == Bits(st.previousLevel[j]) && v.readPan == Bits(st.previousPan[j]) &&
                v.readIncrement == st.previousIncrement[j] && v.readFrame == st.wavetableState[j] &&
                v.readPosition == st.previousShapePosition[0][j])
            {
                STableLaneVoice& lane = group[grouped];
                lane = v.lane;
                lane.phase = static_cast<uint32_t>(st.phase[j]) & kOscillatorPhaseMask;
                lane.pending = st.pendingSampleA[j];
                st.previousIncrement[j] = v.increment;
                for (int k = 0; k < 3; ++k)
                    st.previousShapePosition[k][j] = v.position[k];
                st.wavetableState[j] = v.frameState;
                st.previousPhaseOffset[j] = v.phaseOffset;
                st.previousLevel[j] = v.gainValue;
                st.previousPan[j] = v.panValue;
                // The lane has now been checked under the current block key, so the next block may
                // take the short path if that key still holds.
                v.keyed = m_laneKeyValid;
                if (grouped == 0)
                    groupWrites = !in.add;
                groupVoice[grouped++] = j;
                if (grouped == lanes->width)
                    flush();
                continue;
            }
            // The starting state is copied before the preparation, which moves it to the end of
            // the block. Read afterwards, these would be the same values as the results stored
            // below, and a glide could be mistaken for a steady voice.
            const uint32_t readLevel = Bits(st.previousLevel[j]), readPan = Bits(st.previousPan[j]);
            const int32_t readIncrement = st.previousIncrement[j], readFrame = st.wavetableState[j];
            const int32_t readPosition = st.previousShapePosition[0][j];
            int32_t frame = 0;
            // The lane is built in the next free slot but counts only once grouped is raised. If
            // the voice cannot run as a lane, the slot is simply overwritten later and the voice
            // is rendered alone.
            if (lanes && PrepareWavetableLaneVoice(in, m_unison, j, &group[grouped], &frame))
            {
                v.lane = group[grouped];
                v.frame = frame;
                v.gainValue = in.gain;
                v.panValue = in.pan;
                v.gain = Bits(in.gain);
                v.pan = Bits(in.pan);
                v.ratio = Bits(in.ratio);
                v.tone = Bits(in.tone);
                v.amount = Bits(in.amount);
                v.offset = Bits(in.oversamplingOffset);
                v.framePosition = in.framePosition;
                v.frameCount = in.frameCount;
                v.shapeType = in.shapeType;
                v.frames = n;
                v.inverse = Bits(in.inverseFrames);
                v.readLevel = readLevel;
                v.readPan = readPan;
                v.readIncrement = readIncrement;
                v.readFrame = readFrame;
                v.readPosition = readPosition;
                v.increment = st.previousIncrement[j];
                for (int k = 0; k < 3; ++k)
                    v.position[k] = st.previousShapePosition[k][j];
                v.frameState = st.wavetableState[j];
                v.phaseOffset = st.previousPhaseOffset[j];
                v.valid = true;
                v.keyed = m_laneKeyValid;
                if (grouped == 0)
                    groupWrites = !in.add;
                groupVoice[grouped++] = j;
                if (grouped == lanes->width)
                    flush();
                continue;
            }
        }
        // The waiting group must run before a voice is rendered alone. It may hold voice 0 and
        // replace the output, which would wipe out anything this voice had added first. It also
        // keeps the voices summed in unison order.
        if (lanes)
            flush();
        RenderWavetableVoice<Driver, Read, SecondInput>(in, m_unison, j, out);
    }
    // Runs the voices left over when the count is not a multiple of the lane width.
    if (lanes)
        flush();
}

// Keeps the phases of an idle voice moving by one block, so that a later note without phase
// restart does not find them where the last one stopped. A sounding voice returns early, or its
// phases would be advanced twice. Drift, detunes and chord ratios are prepared before the loop
// because DetuneRatio and the product below read them.
void CWavetableOscillator::UpdateBlockSize()
{
    CMIDISynth::UpdateBlockSize();
    // A sounding voice's render moves the phases itself.
    if (m_voice && !m_voice->IsVoiceIdle())
        return;
    const int32_t n = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    if (n <= 0)
        return;
    const int count = GetUnisonVoiceCount();
    const float depth = ModulatedValue(m_driftAmount) * m_driftScale;
    UpdateDrift();
    PrepareDetunes(count);
    PrepareChordRatios();
    // An oscillator that is its own master is advanced as a free one here.
    const bool sync = m_syncMode == 1 && m_syncMaster != nullptr && m_syncMaster != this;
    for (int u = 0; u < count; ++u)
    {
        const double b =
            static_cast<double>(m_chordCache.value[u]) * GetVoicePitchRatio(u) * static_cast<double>(DetuneRatio(u, depth));
        // The step per frame has 16 fraction bits: a ratio of 1.5 gives 98304. At ratio 1 a 27-bit
        // cycle takes 2048 steps, the point count of the reference wave.
        const int32_t e = TruncToInt(static_cast<float>(b) * 65536.0f);
        if (sync)
            AdvanceIdleSyncedPhase(m_unison, u, e, n, m_syncMaster->GetPhaseIncrement(u));
        else
            AdvanceIdlePhase(m_unison, u, e, n);
    }
}

// Returns null for a missing node or one of another chunk type, so the constructor sees only
// wavetable nodes. The caller owns the new object.
CMIDISynth* CreateWavetableOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                            IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    if (!node || node->GetChunkType() != CT_WAVETABLE_OSCILLATOR)
        return nullptr;
    return new CWavetableOscillator(node, sampleRate, engine, context, layer, voice);
}
