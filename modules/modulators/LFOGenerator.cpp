/*
 * Computes one control value per block for an LFO. RenderBlock reads the modulated settings, takes
 * the waveform at the current phase, mixes in noise, scales to the output mode, quantises,
 * optionally holds, and multiplies by the envelope before it publishes the value and advances the
 * phase. The phase, hold accumulator and held value persist between blocks; a retriggering NoteOn
 * and a hard Stop reset them. Waveforms are looked up through a small cache, so a type check runs
 * only when a resource changes.
 */
#include "modules/modulators/LFOGenerator.h"

#include <algorithm>

#include "dsp/BandLevels.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/modulators/AREnvelopeGenerator.h"
#include "modules/modulators/LFOChunkInstance.h"
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"

namespace
{
using L = CLFOChunkInstance;
constexpr int32_t kTableVersion = 71;
// One full cycle in phase units. kPhaseMask is this minus one, so masking a sum wraps it to the
// start of the cycle.
constexpr float kPhaseScale = 134217728.0f;  // 2^27
}  // namespace

float LfoRateHz(int32_t v)
{
    // The shared table holds slopes per 64 values; the LFO reads half of them (the rate's text
    // reads the same function).
    return WideRateLfoHz(v);
}

float LfoBitLevels(float depth)
{
    // Positions at or beyond either end are answered from the table directly, so ReadStepCurve is
    // given only positions strictly between them.
    const int32_t x = TruncToInt(depth * static_cast<float>(kParameterFullScale));
    if (x <= 0)
        return WideBitLevelCurve[0];
    if (x >= kParameterFullScale)
        return WideBitLevelCurve[127];
    return ReadStepCurve(WideBitLevelCurve, x);
}

float ReadLfoBand(const float* tables, int32_t band, float f, uint32_t u)
{
    // The product is a 16.16 position in the band. With a length of 256 and u = 32832, k is 128
    // and w is 64 / 256 = 0.25, a quarter of the way from point 128 to point 129.
    const uint32_t s = static_cast<uint32_t>(BandLevelLength[band]) * u;
    const uint32_t k = s >> 16;
    const float w = static_cast<float>((s >> 8) & 255) / 256.0f;
    // A point is two floats, a value and the change that f scales towards the next band. The read
    // also touches point k + 1, so a band needs one point after its last.
    const float* t = tables + BandLevelOffset[band] + 2 * k;
    return (t[0] + f * t[1]) * (1.0f - w) + (t[2] + f * t[3]) * w;
}

CLFOGenerator::CLFOGenerator(CLFOChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                             IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CControlGenerator(node, "LFOs", 8, sampleRate, engine, context, layer, voice), m_lfoNode(node)
{
}

const CSingleCycleWaveform* CLFOGenerator::Waveform(int i)
{
    // The cast is repeated only when the resource pointer differs from the one seen last; a null
    // or foreign resource yields null.
    const CResourceObject* r = m_lfoNode->GetWaveform(i)->GetResource();
    if (r != m_resource[i])
    {
        m_resource[i] = r;
        m_waveform[i] = dynamic_cast<const CSingleCycleWaveform*>(r);
    }
    return m_waveform[i];
}

// Result is in cycles per sample. Synced, with fq = 16256, both multipliers 1, 2 beats per second
// and 48000 Hz, it is 2 * (16384 / 16384) / 48000, or two cycles a second. Without a context, 2
// beats per second are assumed.
float CLFOGenerator::Increment(int32_t fq) const
{
    const float F = m_sampleRateFloat;
    if (m_lfoNode->GetPlain(L::kSync)->IsOn())
    {
        // The clamps keep a stray setting inside the multiplier tables.
        const int bm = std::clamp(m_lfoNode->GetPlain(L::kSyncMultiplier)->GetIntValue(), 0, 15);
        const int b3 = std::clamp(m_lfoNode->GetPlain(L::kSyncModifier)->GetIntValue(), 0, 2);
        const float bps = m_context ? m_context->GetTempoBeatsPerSecond() : 2.0f;
        const float inner = static_cast<float>(fq + 128) / 16384.0f / F;
        return static_cast<float>(static_cast<double>(bps) * static_cast<double>(SyncMultipliers[bm]) *
                                  (SyncModeMultipliers[b3] * static_cast<double>(inner)));
    }
    return LfoRateHz(fq) / F;
}

void CLFOGenerator::RenderBlock()
{
    const int trigger = m_lfoNode->GetPlain(L::kTrigger)->GetIntValue();
    if (FollowLayerWide(trigger))
        return;
    const SourceValueTable src = Sources();
    const int32_t B = InternalBlockSize();
    m_blockSize = B;
    m_reciprocalBlockSize = 1.0f / static_cast<float>(B);

    const int mode = m_lfoNode->GetPlain(L::kWaveMode)->GetIntValue();
    const float vl = m_lfoNode->GetModulateable(L::kLevel)->GetModulatedValue(src);
    const float nv = m_lfoNode->GetModulateable(L::kNoiseLevel)->GetModulatedValue(src);
    const float smooth = m_lfoNode->GetModulateable(L::kSmoothness)->GetModulatedValue(src);
    // A hold step is 128 raw units, so raw values 0 to 127 give 0, which turns holding off.
    const int32_t sh = m_lfoNode->GetModulateable(L::kSampleHold)->GetModulatedIntValue(src) >> 7;
    const uint32_t G = static_cast<uint32_t>(
        TruncToInt(m_lfoNode->GetModulateable(L::kGate)->GetModulatedValue(src) * kPhaseScale));
    const uint32_t O = static_cast<uint32_t>(
        TruncToInt(m_lfoNode->GetModulateable(L::kPhase)->GetModulatedValue(src) * kPhaseScale));
    const bool bypass = m_lfoNode->GetPlain(L::kBypass)->IsOn();
    const int om = m_lfoNode->GetPlain(L::kOutputMode)->GetIntValue();
    const int32_t fq = m_lfoNode->GetModulateable(L::kRate)->GetModulatedIntValue(src);

    // The offset moves only the reading position; the gate test and the stored phase ignore it.
    const uint32_t pos = (m_phase + O) & kPhaseMask;
    const float inc = Increment(fq);
    // Hold time in samples: sh = 63 gives 64 / 256, a quarter of a cycle, whatever the rate.
    const float holdLength = (static_cast<float>(sh + 1) / 256.0f) / inc;

    // Less smoothness selects a higher band: 1 gives band 0, 0.5 gives 18 and 0 gives 36. The
    // position is split as 16.16 into the band and its fraction f.
    const float x = std::clamp((1.0f - smooth) * 36.0f, 0.0f, 44.0f);
    const int32_t P = TruncToInt(x * 65536.0f);
    const int32_t band = P >> 16;
    const float f = static_cast<float>(P & 0xFFFF) / 65536.0f;
    const float Lv = LfoBitLevels(m_lfoNode->GetModulateable(L::kBitDepth)->GetModulatedValue(src));

    float K = 0.0f;
    // With bypass on or the gate passed, K stays 0, the middle of the wave. Outside bipolar mode
    // that still yields a level above zero: vl / 2 from the wave part in mode 0.
    if (!bypass && m_phase <= G)
    {
        // Dropping 11 of the 27 phase bits leaves the 16-bit position ReadLfoBand expects. The
        // table pointers below are used only within the read scope.
        const uint32_t u = pos >> 11;
        CBandTableReadScope scope;
        const CSingleCycleWaveform* w1 = Waveform(0);
        const float* t1 = w1 ? w1->GetBandTables(kTableVersion) : nullptr;
        if (mode == 0)
        {
            if (t1)
                K = ReadLfoBand(t1, band, f, u) * w1->GetOutputGain(m_appl != 0);
        }
        else
        {
            const CSingleCycleWaveform* w2 = Waveform(1);
            const float* t2 = w2 ? w2->GetBandTables(kTableVersion) : nullptr;
            const float wi = m_lfoNode->GetModulateable(L::kMorph)->GetModulatedValue(src);
            const float a = t1 ? ReadLfoBand(t1, band, f, u) : 0.0f;
            const float b = t2 ? ReadLfoBand(t2, band, f, u) : 0.0f;
            // Linear mix: wi = 0.25 takes a quarter of the second wave and three quarters of the
            // first. A missing waveform counts as 0, and the output gain of mode 0 is not applied.
            K = b * wi + a * (1.0f - wi);
        }
    }

    const float n = NoiseValue();
    float M;
    if (om == kOutputBipolar)
    {
        M = K * vl + n * nv;
        m_rangeMinimum = -(vl + nv);
        m_rangeMaximum = vl + nv;
    }
    else if (om == kOutputUnit)
    {
        // The level pulls the low end up towards 1: with vl = 0.5, K from -1 to 1 gives 0.5 to 1
        // before noise.
        M = (K + 1.0f) * vl / 2.0f + (1.0f - vl) + n * nv;
        m_rangeMinimum = 0.0f;
        m_rangeMaximum = 1.0f;
    }
    else
    {
        // Mode 0, and what unknown modes play.
        M = ((K + 1.0f) * vl + (n + 1.0f) * nv) / 2.0f;
        // K and n at 1 give (2 * vl + 2 * nv) / 2, hence the upper bound vl + nv.
        m_rangeMinimum = 0.0f;
        m_rangeMaximum = vl + nv;
    }
    // Rounds to steps of 1 / Lv: with Lv = 4, M = 0.6 becomes 2 / 4 = 0.5.
    const float q = static_cast<float>(TruncToInt(M * Lv)) * (1.0f / Lv);
    if (sh == 0)
    {
        m_heldValue = q;
    }
    else
    {
        m_holdAccumulator += static_cast<float>(B);
        if (m_holdAccumulator >= holdLength)
        {
            // Subtracting instead of clearing keeps the remainder, so the average hold time stays
            // right. Blocks of 32 against a hold of 100 fire at 128 and carry 28 over.
            m_holdAccumulator -= holdLength;
            m_heldValue = q;
        }
    }
    // The envelope is applied after the hold, so it keeps moving while the wave value stands
    // still.
    const float e = DriveEnvelope(bypass);
    SetOwnValue(e * m_heldValue);
    // The phase advances after the read, so the first block of a retriggered note plays its exact
    // start phase.
    m_phase = (m_phase + static_cast<uint32_t>(TruncToInt(static_cast<float>(B) * inc * kPhaseScale))) & kPhaseMask;
    AdvanceNoise();
    m_display[0] = 1.0f;
    m_display[1] = static_cast<float>(m_phase) / kPhaseScale;
    HoldPeak();
}

void CLFOGenerator::NoteOn(int16_t note, int16_t velocity)
{
    const int trigger = m_lfoNode->GetPlain(L::kTrigger)->GetIntValue();
    CControlGenerator::NoteOn(note, velocity);
    m_appl = m_layer ? m_layer->GetSettings().generation : 2;
    if (m_retrigger)
    {
        // With trigger 3, a random result r starts the wave at r / 2048 of the cycle; 1024 is the
        // middle. Otherwise it starts at 0.
        m_phase = (trigger == 3 && m_context) ? (m_context->NextRandom(2047) * 65536u) & kPhaseMask : 0u;
        m_holdAccumulator = 0.0f;
        // With holding on, the output stays 0 until the first hold time has run out.
        m_heldValue = 0.0f;
    }
    StartEnvelope(note, velocity);
}

void CLFOGenerator::Stop(bool hard)
{
    CControlGenerator::Stop(hard);
    // A soft stop leaves the phase running, so the wave goes on during the release.
    if (hard)
    {
        m_phase = 0;
        m_holdAccumulator = 0.0f;
        m_heldValue = 0.0f;
    }
    StopEnvelope(hard);
}

float CLFOGenerator::CycleSeconds() const
{
    const float hz = NodeRateHz(m_lfoNode);
    // A rate of zero reports no cycle length instead of dividing by it.
    return hz > 0.0f ? 1.0f / hz : 0.0f;
}

float CLFOGenerator::GetAttackTime() { return EnvelopeTimeAtLeast(true, CycleSeconds()); }

float CLFOGenerator::GetReleaseTime() { return EnvelopeTimeAtLeast(false, CycleSeconds()); }

void CLFOGenerator::GetRange(float* minimum, float* maximum) const
{
    // Works from the node's own settings without the source table, so it does not follow
    // modulation as the range set in RenderBlock does.
    const float A = m_lfoNode->GetPlain(L::kLevel)->GetScaledValue();
    const float N = m_lfoNode->GetPlain(L::kNoiseLevel)->GetScaledValue() / 2.0f;
    RangeOfMode(m_lfoNode->GetPlain(L::kOutputMode)->GetIntValue(), A + N, minimum, maximum);
}

CLFOGenerator* CreateLFOGenerator(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                  CComplexMidiSynth* voice)
{
    return CreateControlGenerator<CLFOGenerator, CLFOChunkInstance>(node, context, layer, voice);
}
