/*
 * Prepares and steers one voice's two-segment morphing oscillator: node parameters become plain
 * fields, decimation filters and a choice of render instantiation. The constructor looks up the
 * parameter pointers; UpdateParameters and NoteOn then use them to rebuild the unison setup and
 * segments before choosing the callbacks. A chosen callback enters through RenderEntry, which
 * refreshes pitch and drift and then calls the templated Render. Decimate turns the oversample
 * buffer into output frames, and NoteOn and SetSampleRate clear that buffer in part or in whole.
 * For an idle voice, UpdateBlockSize moves the phases instead.
 */
#include "modules/vawavetable/VAOscillator.h"

#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "waves/SegmentedWaveformChunkInstance.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <cstring>

using V = CVAOscillatorChunkInstance;

namespace
{
// 32763.904296875: keeps a curve index's table number within 0 ... 7.
constexpr float kCurveScale = 32763.904f;

// Gives null when there is no table manager, so users of m_referenceWaveform need a fallback:
// ReferenceRoot computes a root from constants and UpdateBlockSize assumes 44100 Hz.
const CSingleCycleWaveform* LibraryReferenceWaveform()
{
    CWaveTableManager* library = GetWaveTableManager();
    return library ? library->GetSingleCycleWaveform(0) : nullptr;
}
} // namespace

// The parameter lookups come first because SetUpUnison, BuildSegments and SelectRenderCallbacks
// read through m_p. The oversampling factor and base rate must likewise be set before the filters
// are designed.
CVAOscillator::CVAOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                             IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseOscillator(node, sampleRate, engine, context, layer, voice, kKindVA)
{
    V* n = GetVANode();
    m_p.volume = n->GetVintage(V::kVolume);
    m_p.pan = n->GetVintage(V::kPan);
    m_p.skew = n->GetVintage(V::kSkew);
    m_p.morph1 = n->GetVintage(V::kMorphLength);
    m_p.morph2 = n->GetVintage(V::kMorphLevel);
    m_p.morph1Spread = n->GetModulateable(V::kMorphLengthSpread);
    m_p.morph2Spread = n->GetModulateable(V::kMorphLevelSpread);
    m_p.skewSpread = n->GetModulateable(V::kSkewSpread);
    m_p.panSpread = n->GetModulateable(V::kPanSpread);
    m_p.driftAmount = n->GetModulateable(V::kDriftAmount);
    m_p.skewDrift = n->GetModulateable(V::kSkewDrift);
    m_p.morph1Drift = n->GetModulateable(V::kMorphLengthDrift);
    m_p.morph2Drift = n->GetModulateable(V::kMorphLevelDrift);
    m_p.subLevel = n->GetModulateable(V::kSubLevel);
    m_p.subPitch = n->GetModulateable(V::kSubPitch);
    m_p.subSkew = n->GetModulateable(V::kSubSkew);
    m_p.vintageAmount = n->GetModulateable(V::kVintageAmount);
    m_p.bypass = n->GetParameter(V::kBypass);
    m_p.curveSet = n->GetParameter(V::kCurveSet);
    m_p.oversampling = n->GetParameter(V::kOversampling);
    m_p.fmMode = n->GetParameter(V::kFmMode);
    m_p.secondInputMode = n->GetParameter(V::kAmMode);
    m_p.sync = n->GetParameter(V::kSync);
    m_p.detuneMode = n->GetParameter(V::kDetuneMode);
    m_p.unisonCount = n->GetParameter(V::kUnisonCount);
    m_referenceWaveform = LibraryReferenceWaveform();
    for (int j = 0; j < kMaxUnisonVoices; ++j)
    {
        m_va.PrevMorph1[j] = m_va.PrevMorph2[j] = -1.0f;
        m_va.PrevIn1[j] = m_va.PrevIn2[j] = 0.0f;
    }
    m_va.SubPrevPan = m_va.SubPrevSkew = -1.0f;
    m_hostOversampling = context ? context->GetOversamplingFactor() : 1;
    // The rate without the host's oversampling: 176400 at factor 4 gives 44100. A factor of zero
    // or less divides by 1.
    m_baseSampleRate = m_sampleRate / (m_hostOversampling > 0 ? m_hostOversampling : 1);
    DesignDecimationFir(2, m_firTable2);
    DesignDecimationFir(3, m_firTable3);
    DesignDecimationFir(4, m_firTable4);
    SetUpUnison();
    BuildSegments();
    SelectRenderCallbacks();
}

CVAOscillator::~CVAOscillator() = default;

// The cast is unchecked; CreateVAOscillatorModule tests the node's class before it constructs the
// oscillator.
CVAOscillatorChunkInstance* CVAOscillator::GetVANode() const { return static_cast<V*>(m_node); }

CResourceObject* CVAOscillator::GetWaveform(int)
{
    // The index is ignored, as there is a single reference waveform, and the result may be null.
    // The const is cast away just to fit the inherited return type.
    return const_cast<CResourceObject*>(static_cast<const CResourceObject*>(m_referenceWaveform));
}

const float* CVAOscillator::GetFirTable(int factor) const
{
    // Null for a factor without a table, including 1, where no decimation takes place.
    return factor == 2 ? m_firTable2 : (factor == 3 ? m_firTable3 : (factor == 4 ? m_firTable4 : nullptr));
}

int32_t CVAOscillator::FreshBlockFrames() const
{
    // Asks the context directly, since m_blockSize may still hold the size of an earlier block; it
    // serves as the fallback without a context.
    return m_context ? m_context->GetInternalBlockSize() : m_blockSize;
}

// Works with the index of the last unison voice, not the number of voices: a parameter value of 0
// means a single voice and 4 means indexes 0 to 4.
void CVAOscillator::SetUpUnison()
{
    V* node = GetVANode();
    int32_t last = m_p.unisonCount->GetIntValue();
    last = last < 0 ? 0 : (last > kMaxUnisonVoices - 1 ? kMaxUnisonVoices - 1 : last);
    m_unisonCount = last;
    // With last at 4 this is 0.25, so indexes 0 to 4 scale to 0 through 1. A lone voice gets 1,
    // which avoids dividing by zero.
    m_unisonCountInverse = last > 0 ? 1.0f / static_cast<float>(last) : 1.0f;
    m_noUnison = last == 0;
    m_spreadDetune = last > 0;
    auto curve = [this](CModulateableParameter* p) {
        // Each curve covers 1024 parameter steps, so 5000 selects curve 4 and 16383 selects curve
        // 15. The clamp on the next line keeps modulated values outside that range within the 16
        // curves.
        const int32_t n = ModulatedInt(p) >> 10;
        return ModulationCurveSet[n < 0 ? 0 : (n > 15 ? 15 : n)];
    };
    m_detuneCurve = curve(node->GetDetuneCurveParameter());
    m_panCurve = curve(node->GetPanCurveParameter());
    m_mixCurve = curve(node->GetMixCurveParameter());
}

// Stores each segment property as wave 1's value plus the difference to wave 2, so a morph amount
// is a multiply and an add. If one of the three waves is missing, the segments stay as they were.
void CVAOscillator::BuildSegments()
{
    V* node = GetVANode();
    CSegmentedWaveformChunkInstance* w1 = node->GetWave(V::kWave1);
    CSegmentedWaveformChunkInstance* w2 = node->GetWave(V::kWave2);
    CSegmentedWaveformChunkInstance* sub = node->GetWave(V::kSubWave);
    m_segmentCount = 2;
    if (!w1 || !w2 || !sub)
        return;
    for (int s = 0; s < 2; ++s)
    {
        SWaveSegmentParameters& a = w1->GetSegment(s);
        SWaveSegmentParameters& b = w2->GetSegment(s);
        SWaveSegmentParameters& c = sub->GetSegment(s);
        SVASegment& m = m_segments[s];
        // Unit values 0 to 1 become levels -1 to 1. A start of 0.25 in wave 1 and 0.75 in wave 2
        // gives Start -0.5 and StartSlope 1, which reaches 0.5 at full morph.
        m.Start = 2.0f * a.start.GetUnitValue() - 1.0f;
        m.StartSlope = (b.start.GetUnitValue() - a.start.GetUnitValue()) * 2.0f;
        m.End = 2.0f * a.end.GetUnitValue() - 1.0f;
        m.EndSlope = (b.end.GetUnitValue() - a.end.GetUnitValue()) * 2.0f;
        m.Curve = a.shape.GetUnitValue() * kCurveScale;
        m.CurveSlope = (b.shape.GetUnitValue() - a.shape.GetUnitValue()) * kCurveScale;
        m.Length = a.length.GetUnitValue();
        m.LengthSlope = b.length.GetUnitValue() - a.length.GetUnitValue();
        SVASegment& u = m_subSegments[s];
        // The sub wave has no second wave to morph to, so just its base values are filled in after
        // this reset.
        u = SVASegment{};
        u.Start = 2.0f * c.start.GetUnitValue() - 1.0f;
        u.End = 2.0f * c.end.GetUnitValue() - 1.0f;
        u.Curve = c.shape.GetUnitValue() * kCurveScale;
        u.Length = c.length.GetUnitValue();
    }
    // The last segment takes the rest of the cycle.
    const float l1 = w1->GetSegment(0).length.GetUnitValue();
    const float l2 = w2->GetSegment(0).length.GetUnitValue();
    // Replaces the length stored by the loop, so the drawn length of segment 1 has no effect. With
    // first lengths 0.3 and 0.5 this gives 0.7 and a slope of -0.2, ending at 0.5; the two slopes
    // cancel, so the lengths add up to one cycle at any morph.
    m_segments[1].Length = 1.0f - l1;
    m_segments[1].LengthSlope = l1 - l2;
    m_subSegments[1].Length = 1.0f - sub->GetSegment(0).length.GetUnitValue();
    m_subSegments[1].LengthSlope = 0.0f;
}

// Builds a windowed-sinc low-pass of four taps per subsample, with a Blackman window scaled by
// two. It reads m_sampleRate, m_hostOversampling and m_baseSampleRate, so those must be current
// before the call.
void CVAOscillator::DesignDecimationFir(int factor, float* table)
{
    const int n = 4 * factor;
    // Relative to the oversampled rate: 44100 at factor 2 gives 18000 / 88200, about 0.204.
    const float c = 18000.0f / (static_cast<float>(m_sampleRate) * static_cast<float>(factor));
    const double a0 = static_cast<double>(0.42f);
    const double a2 = static_cast<double>(0.08f);
    // The centre tap is proportional to c, which shrinks as the rate grows. Going from 44100 to
    // 88200 through host oversampling of 2 halves c, and a gain of 2 makes up for it; the doubling
    // above 48000 does the same for high base rates.
    float gain = static_cast<float>(m_hostOversampling);
    if (m_baseSampleRate > 48000)
        gain *= 2.0f;
    for (int i = 0; i < n; ++i)
    {
        // Distance from the sinc's centre tap; at factor 2 it runs from -4 to 3.
        const int d = i - 2 * factor;
        const float x1 = static_cast<float>(i) * 6.28318f / static_cast<float>(n - 1);
        const float x2 = static_cast<float>(i) * 12.56636f / static_cast<float>(n - 1);
        const double w = 2.0 * (a0 - 0.5 * std::cos(static_cast<double>(x1))) + 2.0 * a2 * std::cos(static_cast<double>(x2));
        float h;
        // At the centre the sinc quotient would be 0 / 0, so its limit c is used.
        if (d == 0)
            h = static_cast<float>(w * static_cast<double>(c));
        else
        {
            const double pd = static_cast<double>(d) * static_cast<double>(3.14159f);
            h = static_cast<float>(std::sin(pd * static_cast<double>(c)) * w / pd);
        }
        h *= gain;
        // The coefficient is stored twice to line up with interleaved stereo frames. A table thus
        // takes 8 * factor floats, which is the exact size of the three member arrays.
        table[2 * i] = table[2 * i + 1] = h;
    }
}

// The host factor and base rate are refreshed first, and the filters are designed after the base
// class has handled the new rate. A factor below 1 is raised to 1, as it is both a divisor and a
// filter gain.
float CVAOscillator::SetSampleRate(int32_t rate)
{
    m_hostOversampling = m_context ? m_context->GetOversamplingFactor() : 1;
    if (m_hostOversampling < 1)
        m_hostOversampling = 1;
    m_baseSampleRate = rate / m_hostOversampling;
    const float result = CBaseOscillator::SetSampleRate(rate);
    // The tables are rewritten in place, so m_decimationFir stays a valid pointer into them.
    DesignDecimationFir(2, m_firTable2);
    DesignDecimationFir(3, m_firTable3);
    DesignDecimationFir(4, m_firTable4);
    // Subsamples rendered at the old rate must not enter the filter as history at the new one.
    std::memset(m_oversampleBuffer, 0, sizeof(m_oversampleBuffer));
    return result;
}

// The base class goes first, because the phase restart and the reset below depend on note state it
// handles. Unison, reference waveform and segments are then read anew, so the note starts from
// current parameter values.
void CVAOscillator::NoteOn(int16_t note, int16_t velocity)
{
    CBaseOscillator::NoteOn(note, velocity);
    SetUpUnison();
    m_detuneCurveInput = m_p.detuneMode->IsOn();
    m_referenceWaveform = LibraryReferenceWaveform();
    m_phaseMask = static_cast<int32_t>(kOscillatorPhaseMask);
    BuildSegments();
    if (m_phaseRestart)
    {
        const uint32_t mask = static_cast<uint32_t>(m_phaseMask);
        if (m_fullRandomPhase)
        {
            // One number is drawn and dropped, so voice 0 starts from the second. Removing this
            // call would shift the start phases of all unison voices.
            NextLayerRandom();
            // All 16 slots are filled, not just those in use, and both phases of a voice get the
            // same value so that they start aligned.
            for (int j = 0; j < kMaxUnisonVoices; ++j)
                m_unison.phase[j] = m_unison.syncPhase[j] = static_cast<int32_t>(NextLayerRandom() & mask);
        }
        else
            for (int j = 0; j < kMaxUnisonVoices; ++j)
                m_unison.phase[j] = m_unison.syncPhase[j] = 0;
    }
    // The sub wave takes over the phase of unison voice 0 on every note, also when the phases were
    // not restarted.
    m_va.SubPhase = m_unison.phase[0];
    // As the oscillator base decides its own reset: a voice that starts from idle, or no legato.
    const int legato = m_layer ? m_layer->GetSettings().legato : 0;
    // A legato note on a sounding voice skips this block and keeps its previous morph, input and
    // sub values and its filter history.
    if (legato == 0 || m_stateBeforeNoteOn == kNoteIdle)
    {
        for (int j = 0; j < kMaxUnisonVoices; ++j)
        {
            m_va.PrevMorph1[j] = m_va.PrevMorph2[j] = -1.0f;
            m_va.PrevIn1[j] = m_va.PrevIn2[j] = 0.0f;
        }
        m_va.SubPrevIncrement = 0;
        m_va.SubPendingSample = 0.0f;
        m_va.SubPrevGain = 0.0f;
        m_va.SubPrevPan = m_va.SubPrevSkew = -1.0f;
        if (m_oversampleFactor > 1)
        {
            // The frames the next block takes as its filter history.
            const int64_t first = static_cast<int64_t>(FreshBlockFrames()) * m_oversampleFactor;
            // With 64-frame blocks at factor 2 and 8 taps, this clears frames 128 to 135, the tail
            // that lies behind one block of subsamples. The limits keep an odd block size from
            // writing outside the buffer.
            for (int64_t f = first; f < first + m_firTaps && f >= 0 && f < kOversampleFrames; ++f)
                m_oversampleBuffer[2 * f] = m_oversampleBuffer[2 * f + 1] = 0.0f;
        }
    }
    m_previousNoteState = kNoteHeld;
    SelectRenderCallbacks();
}

// Forgets the sub wave's running state at once; the per-unison morph and input memories are left
// for NoteOn to reset.
void CVAOscillator::Stop(bool hard)
{
    CBaseOscillator::Stop(hard);
    m_va.SubPrevIncrement = 0;
    m_va.SubPendingSample = 0.0f;
    m_va.SubPrevGain = 0.0f;
    m_va.SubPrevPan = m_va.SubPrevSkew = -1.0f;
}

// The order matters: the vintage amount is used by the later parameter getters, and the sync
// master must be settled before SelectRenderCallbacks tests it.
void CVAOscillator::UpdateParameters()
{
    m_vintageAmount = ModulatedValue(m_p.vintageAmount);
    SetUpUnison();
    RefreshScaleTable();
    int mode = m_p.oversampling->GetIntValue();
    // Rates above 48000 get at most 2x here. The test uses the rate including host oversampling,
    // so 44100 at host factor 2 counts as 88200 and is limited too.
    if (m_sampleRate > 48000 && (mode == 2 || mode == 3))
        mode = 1;
    m_oversampleMode = mode;
    switch (mode)
    {
    // Factor, tap count and table must change together, since Decimate steps by the first and
    // reads as many coefficients as the second says. Mode 0 has no filter, which makes Decimate
    // return at once.
    case 0: m_oversampleFactor = 1, m_firTaps = 0, m_decimationFir = nullptr; break;
    case 1: m_oversampleFactor = 2, m_firTaps = 8, m_decimationFir = m_firTable2; break;
    case 2: m_oversampleFactor = 3, m_firTaps = 12, m_decimationFir = m_firTable3; break;
    case 3: m_oversampleFactor = 4, m_firTaps = 16, m_decimationFir = m_firTable4; break;
    default: break; // out of range: the previous configuration stays
    }
    m_syncMode = m_p.sync->GetIntValue();
    UpdateSyncMaster();
    BuildSegments();
    SelectRenderCallbacks();
    m_parametersReady = true;
}

// A static function, so that its address fits a plain callback pointer. The render kind is split
// into template arguments at compile time, which leaves no mode tests at run time for sync and
// inputs.
template <CVAOscillator::ERender R, bool Add>
void CVAOscillator::RenderEntry(CMIDISynth* module)
{
    auto* o = static_cast<CVAOscillator*>(module);
    o->UpdatePitch();
    o->UpdateDrift();
    // Relies on the sync renders standing last in ERender; a new kind without sync has to go
    // before kSyncRender.
    constexpr bool sync = R >= kSyncRender;
    constexpr bool second = R == kSecondInputRender || R == kPhaseOffsetSecondInputRender ||
                            R == kPhaseRateSecondInputRender || R == kSyncSecondInputRender ||
                            R == kSyncPhaseRateSecondInputRender;
    constexpr int first = (R == kPhaseOffsetRender || R == kPhaseOffsetSecondInputRender) ? kVAPhaseOffset
                          : (R == kPhaseRateRender || R == kPhaseRateSecondInputRender || R == kSyncPhaseRateRender ||
                             R == kSyncPhaseRateSecondInputRender)
                              ? kVAPhaseRate
                              : kVAFirstInputNone;
    o->Render<sync, first, second>(Add);
}

// Has to run again whenever the sync master, an input connection or the FM mode changes, because
// the installed instantiation has those choices built in.
void CVAOscillator::SelectRenderCallbacks()
{
    const int32_t mode = m_p.fmMode->GetIntValue();
    const bool in1 = IsConnectedInput(m_inputs[0]);
    const bool in2 = IsConnectedInput(m_inputs[1]);
    // Input 1 needs both a connection and a known mode: 1 changes the phase rate, 0 offsets the
    // phase. Any other mode leaves the input unused.
    const bool rate = in1 && mode == 1;
    const bool offset = in1 && mode == 0;
    // Sync takes precedence and has no phase-offset variant. With a sync master, input 1 connected
    // and mode 0, the choice is therefore kSyncRender, or kSyncSecondInputRender if input 2 is
    // connected.
    ERender r;
    if (m_syncMaster)
        r = in2 ? (rate ? kSyncPhaseRateSecondInputRender : kSyncSecondInputRender)
                : (rate ? kSyncPhaseRateRender : kSyncRender);
    else if (in2)
        r = offset ? kPhaseOffsetSecondInputRender : (rate ? kPhaseRateSecondInputRender : kSecondInputRender);
    else
        r = offset ? kPhaseOffsetRender : (rate ? kPhaseRateRender : kPlainRender);
    m_render = r;
    switch (r)
    {
// Installs the replacing and the adding callback from the same kind, so the two cannot disagree
// about sync or inputs.
#define VELMORA_VA_RENDER(R)                                                                                        \
    case R:                                                                                                         \
        m_renderReplace = &RenderEntry<R, false>;                                                                   \
        m_renderAdd = &RenderEntry<R, true>;                                                                        \
        break;
        VELMORA_VA_RENDER(kPlainRender)
        VELMORA_VA_RENDER(kSecondInputRender)
        VELMORA_VA_RENDER(kPhaseOffsetRender)
        VELMORA_VA_RENDER(kPhaseOffsetSecondInputRender)
        VELMORA_VA_RENDER(kPhaseRateRender)
        VELMORA_VA_RENDER(kPhaseRateSecondInputRender)
        VELMORA_VA_RENDER(kSyncRender)
        VELMORA_VA_RENDER(kSyncSecondInputRender)
        VELMORA_VA_RENDER(kSyncPhaseRateRender)
        VELMORA_VA_RENDER(kSyncPhaseRateSecondInputRender)
#undef VELMORA_VA_RENDER
    default: break;
    }
}

// Modulation and vintage variation come first and are clamped to 0 to 1; then the layer's unison
// spread is applied, and last the spread of voice j within this oscillator. Without a voice, index
// 0 is used; without a layer, its spread is 0.
float CVAOscillator::GetVoiceMorph1(int j)
{
    const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
    float v = Clamp01(m_p.morph1->GetVintageValue(GetSources(), voice, m_vintageAmount));
    v = ApplyUnisonSpread(v, m_layer ? m_layer->GetUnisonWaveSpread() : 0.0f);
    return ComputeSpreadValue(v, ModulatedValue(m_p.morph1Spread), j, m_unisonCountInverse, m_noUnison);
}

float CVAOscillator::GetVoiceMorph2(int j)
{
    const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
    float v = Clamp01(m_p.morph2->GetVintageValue(GetSources(), voice, m_vintageAmount));
    v = ApplyUnisonSpread(v, m_layer ? m_layer->GetUnisonWaveSpread() : 0.0f);
    return ComputeSpreadValue(v, ModulatedValue(m_p.morph2Spread), j, m_unisonCountInverse, m_noUnison);
}

// Unlike the two morphs, the skew takes no spread from the layer.
float CVAOscillator::GetVoiceP1(int unison)
{
    const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
    const float v = Clamp01(m_p.skew->GetVintageValue(GetSources(), voice, m_vintageAmount));
    return ComputeSpreadValue(v, ModulatedValue(m_p.skewSpread), unison, m_unisonCountInverse, m_noUnison);
}

// One semitone is 128 * 16 = 2048 units, so base note 60 with fraction 0 gives 122880.
int32_t CVAOscillator::ReferenceRoot() const
{
    if (m_referenceWaveform)
        return (m_referenceWaveform->GetBaseNote() * 128 + m_referenceWaveform->GetBaseNoteFraction()) * 16;
    // Without a library: the same rule on the reference constants.
    const double f = 44100.0 / kOscillatorCycleLength;
    // 2215.98 is 12 * 128 / ln 2, and 7296 is 57 * 128, the note of 220 Hz; the extra 0.5 rounds.
    // A 2048-point cycle at 44100 Hz plays at about 21.53 Hz, which gives 2146 and, after the
    // factor 16, 34336.
    return static_cast<int32_t>(std::log(f / 220.0) * 2215.979582805449 + 7296.5) * 16;
}

double CVAOscillator::GetVoicePitchRatio(int unison)
{
    const int u = unison & 15;
    // With unison on, all voices share the ratio of voice 0, so voice 0 must be asked first or the
    // others get the ratio of an earlier call.
    if (unison > 0 && m_unisonCount > 0)
        return m_voicePitchRatio[0];
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    SPitchRatioInput in;
    in.pitchMode = m_pitchMode;
    in.pitch = m_pitch;
    in.notePitch = m_notePitch;
    in.pitchOffset = m_pitchOffset;
    in.root = ReferenceRoot();
    // The factor 16 matches the scaling used in ReferenceRoot.
    in.pivot = ModulatedInt(node->GetModulateable(CBaseOscillatorChunkInstance::kPivot)) * 16;
    // Taken relative to the parameter's centre, so a centred key tracking gives 0.
    in.track = ModulatedInt(node->GetModulateable(CBaseOscillatorChunkInstance::kKeytrack)) - kParameterCentre;
    SPitchRatioMemo& memo = m_pitchRatioMemo[u];
    // The ratio is recomputed when the memo does not hold for these inputs. Anything new that
    // ComputeVoicePitchRatio depends on must become part of SPitchRatioInput, or a stale ratio
    // would be returned.
    if (!memo.Holds(in))
    {
        memo.input = in;
        memo.ratio = ComputeVoicePitchRatio(in);
        memo.valid = true;
    }
    m_voicePitchRatio[u] = memo.ratio;
    return m_voicePitchRatio[u];
}

float CVAOscillator::GetVoicePan(int unison)
{
    const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
    const float offset = m_voice ? m_voice->GetModulePan() : 0.5f;
    // A module pan of 0.5 is neutral: 0.7 shifts the position by 0.2, and a missing voice shifts
    // nothing. The sum is not limited at this point.
    const float p = m_p.pan->GetVintageCenteredValue(GetSources(), voice, m_vintageAmount) + offset - 0.5f;
    return ComputeUnisonPan(p, unison, m_unisonCount, ModulatedValue(m_p.panSpread), m_panCurve);
}

// Output frame m is the weighted sum of the subsample frames from m * f on. At factor 2 with 8
// taps, frame 0 uses 0 to 7 and frame 1 uses 2 to 9, so neighbouring windows overlap.
void CVAOscillator::Decimate(bool add)
{
    const int f = m_oversampleFactor;
    const int taps = m_firTaps;
    const float* h = m_decimationFir;
    float* out = m_output;
    const int32_t n = m_blockSize;
    // Leaves the output untouched when there is nothing to filter or the block would read past the
    // buffer. The largest case, 16 + 4 * 1024 = 4112 frames, just fits; the 64-bit product keeps
    // the test itself from overflowing.
    if (!h || !out || f < 2 || taps + static_cast<int64_t>(f) * n > kOversampleFrames)
        return;
    for (int32_t m = 0; m < n; ++m)
    {
        const float* x = m_oversampleBuffer + 2 * m * f;
        float l = h[0] * x[0];
        float r = h[1] * x[1];
        for (int k = 1; k < taps; ++k)
        {
            l += h[2 * k] * x[2 * k];
            r += h[2 * k + 1] * x[2 * k + 1];
        }
        out[2 * m] = add ? l + out[2 * m] : l;
        out[2 * m + 1] = add ? r + out[2 * m + 1] : r;
    }
}

// Lets the phases of an idle voice run on by one block, so that a note without phase restart
// begins where a continuous oscillator would be.
void CVAOscillator::UpdateBlockSize()
{
    CMIDISynth::UpdateBlockSize();
    // A sounding voice's render moves the phases itself.
    if (m_voice && !m_voice->IsVoiceIdle())
        return;
    V* node = GetVANode();
    const int32_t n = FreshBlockFrames();
    if (n <= 0)
        return;
    const int count = GetUnisonVoiceCount();
    const float depth = ModulatedValue(m_p.driftAmount) * m_driftScale;
    // Drift moves on before the loop, so the detune of all voices is taken from the same drift
    // step.
    UpdateDrift();
    const float multiplier = GetPitchMultiplier();
    const float rate = m_referenceWaveform && m_referenceWaveform->GetSampleRate() > 0.0f
                           ? m_referenceWaveform->GetSampleRate()
                           : 44100.0f;
    // An oscillator that is its own master advances as if unsynced here.
    const bool sync = m_syncMaster != nullptr && m_syncMaster != this;
    // Counting up from 0 is required, as GetVoicePitchRatio hands the ratio of voice 0 to the
    // later ones.
    for (int u = 0; u < count; ++u)
    {
        const float a = multiplier * m_reciprocalSampleRate * HarmonicRatioTable[node->GetChordRatioIndex(u) & 127] * rate;
        const double b = static_cast<double>(a) * GetVoicePitchRatio(u) * static_cast<double>(GetVoiceDetune(u, depth));
        // Converts the step to 16.16 fixed point, the form of the phases: a step of 1.5 becomes
        // 98304.
        const int32_t e = TruncToInt(static_cast<float>(b) * 65536.0f);
        if (sync)
            AdvanceIdleSyncedPhase(m_unison, u, e, n, m_syncMaster->GetPhaseIncrement(u));
        else
            AdvanceIdlePhase(m_unison, u, e, n);
    }
}

// Returns null for a missing node or one of another type or class. Otherwise the caller receives a
// newly allocated module, to which no pointer is kept here.
CMIDISynth* CreateVAOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                     IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    if (!node || node->GetChunkType() != CT_VA_OSCILLATOR || !dynamic_cast<V*>(node))
        return nullptr;
    return new CVAOscillator(node, sampleRate, engine, context, layer, voice);
}
