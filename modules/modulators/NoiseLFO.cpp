/*
 * Produces one control value per block from quantised noise and an optional second modulation
 * source. RenderBlock first updates the held value from the noise of the previous block, then
 * draws and filters new noise, moves the smoothed value towards the held one and multiplies it by
 * the envelope. Filter and smoothing coefficients are rebuilt when their inputs change, and NoteOn
 * sets the remembered inputs to -1 to force that on the next block. The node half of the code
 * supplies the parameters, whose table has to follow the order of the index enum.
 */
#include "modules/modulators/NoiseLFO.h"

#include <algorithm>
#include <cmath>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "engine/VoiceModules.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/modulators/AREnvelopeGenerator.h"
#include "modules/modulators/LFOGenerator.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"

namespace
{
using N = CNoiseLFOChunkInstance;
constexpr float kTwoPi = 6.28318530717958647692f;
// Cutoff-table entries of the brown and violet sections.
constexpr int kBrownEntry = 3072;
constexpr int kVioletEntry = 7680;
}  // namespace

// ---- Node -------------------------------------------------------------------------------------

CNoiseLFOChunkInstance::CNoiseLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                               const char* key, const char* name, const char* shortName,
                                               int layerIndex, int flags)
    : CModulationSourceChunkInstance(description, CT_NOISE_LFO, parent, key, name, shortName, layerIndex, flags,
                                     kBypass, kTrigger, kPolarity, "Noise")
{
    // Virtual calls inside a constructor stop at the class being built, so this runs this class's
    // version even if a further class derives from it.
    RegisterParameters();
    m_nameIndex = kName;
    SetSpecialIndexes(-1, -1, kInterface);
}

// Rows must stand in enum order, which RegisterParameters checks at compile time. The single stage
// row stands for six indexes, kDelayTime to kFinalLevel (15 to 20), so kTrigger follows at 21.
constexpr SParameterRow<N> N::kParameterRows[] = {
    Row<&N::m_st>(kKept, "st"),
    Row<&N::m_md>(kPolarity, "md"),
    Row<&N::m_fq>(kRate, "fq"),
    Row<&N::m_sh>(kSmoothingMode, "sh"),
    Row<&N::m_sa>(kRiseLength, "sa"),
    Row<&N::m_sr>(kFallLength, "sr"),
    Row<&N::m_ex>(kExternalSource, "ex"),
    Row<&N::m_vl>(kExternalLevel, "vl"),
    Row<&N::m_nv>(kNoiseLevel, "nv"),
    Row<&N::m_nt>(kNoiseType, "nt"),
    Row<&N::m_op>(kOperation, "op"),
    Row<&N::m_bd>(kBitDepth, "bd"),
    Row<&N::m_sm>(kSync, "sm"),
    Row<&N::m_bm>(kSyncMultiplier, "bm"),
    Row<&N::m_b3>(kSyncModifier, "b3"),
    TableRow<&N::m_stages, kEnvelopeStageRows>(kDelayTime),
    Row<&N::m_tr>(kTrigger, "tr"),
    Row<&N::m_by>(kBypass, "by"),
    Row<&N::m_name>(kName, "name"),
    Row<&N::m_ui>(kInterface, "ui"),
};
static_assert(EnvelopeStagesInPlace<N>());

void CNoiseLFOChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    // Reached only when the table registration returns true; after a false result the modulateable
    // lookup is left as it was.
    m_modulateable.Resolve(*this);
}

void CNoiseLFOChunkInstance::UpgradeFromVersion(int version)
{
    if (version < 71)
        ApplyLegacyInterfaceSize();
}

// ---- Generator --------------------------------------------------------------------------------

CNoiseLFO::CNoiseLFO(CNoiseLFOChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                     IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CControlGenerator(node, "Noise", 8, sampleRate, engine, context, layer, voice), m_noiseNode(node)
{
}

// When synced, the period is the sample rate divided by steps per second, and fq scales that rate.
// With 44100 Hz, 2 beats per second and both multipliers at 1, fq = 16256 gives a factor of 1 and
// 22050 samples. The added 128 keeps fq = 0 at a factor of 1/128 instead of a division by zero.
float CNoiseLFO::GetPeriod(int32_t fq) const
{
    const float F = m_sampleRateFloat;
    if (m_noiseNode->GetPlain(N::kSync)->IsOn())
    {
        const int bm = std::clamp(m_noiseNode->GetPlain(N::kSyncMultiplier)->GetIntValue(), 0, 15);
        const int b3 = std::clamp(m_noiseNode->GetPlain(N::kSyncModifier)->GetIntValue(), 0, 2);
        // Without a context the tempo is taken as 2 beats per second, which is 120 BPM.
        const double bps = m_context ? m_context->GetTempoBeatsPerSecond() : 2.0;
        return static_cast<float>(static_cast<double>(F) /
                                  (bps * static_cast<double>(SyncMultipliers[bm]) * SyncModeMultipliers[b3] *
                                   static_cast<double>(fq + 128) / 16384.0));
    }
    // 1 ms at full scale, an octave longer every 1536 values: semitone and fine steps of the
    // engine's ratio tables (index 128 is a ratio of 1).
    const int32_t r = kParameterFullScale - std::clamp<int32_t>(fq, 0, kParameterFullScale);
    // The upper bits of r count semitones and the lower seven bits 128ths of a semitone. For r =
    // 1536 the indexes are 128 + 12 and 128 + 0, a ratio of 2, so the period is 2 ms or 88.2
    // samples at 44.1 kHz.
    return F * SemitoneRatioTable[128 + (r >> 7)] * FineRatioTable[128 + (r & 127)] * 0.001f;
}

// Types 1 and 4 use four filter sections, types 2 and 3 only the first. Other types leave the old
// coefficients in place, which does no harm because RenderBlock then skips the filter.
void CNoiseLFO::SetNoiseType(int type)
{
    m_noiseType = type;
    const float F = m_sampleRateFloat;
    if (type == 1 || type == 4)
    {
        static const float kCorners[4] = {171.875f, 687.5f, 2750.0f, 11000.0f};
        double gains[4], sum = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            // The sections fall by 6 dB each: gains of about 1, 0.501, 0.251 and 0.126 with a sum
            // of 1.878. The norm below is practically 1 / sum, about 0.532, so the scaled gains
            // add up to 1, or to 2 for type 1.
            gains[k] = std::pow(10.0, -6.0 * k / 20.0);
            sum += gains[k];
        }
        double norm = std::pow(10.0, -1.0000000149 * std::log10(sum));
        if (type == 1)
            norm *= 2.0;
        for (int k = 0; k < 4; ++k)
        {
            // Type 1 gives the largest gain to the lowest corner; type 4 reads the corners
            // backwards, so its largest gain goes to the highest one.
            const float corner = type == 1 ? kCorners[k] : kCorners[3 - k];
            // Below 44 kHz the top corner would pass the tangent's pole (a division by zero, then
            // unstable sections): the angle stays below pi / 2.
            const float angle = std::min(kTwoPi * corner / F, kNoiseCornerAngleLimit);
            const float g = std::tan(angle);
            const double c = 1.0 / (1.0 + static_cast<double>(g));
            m_filterCoefficient[k] = static_cast<float>((1.0 - static_cast<double>(g)) * c);
            // For type 1 the factor g * c cancels the gain of the recursion: a constant input X
            // settles at gains[k] * norm * X per section, so the four together reach 2X.
            m_filterWeight[k] = static_cast<float>(gains[k] * norm * (static_cast<double>(g) * c));
        }
        return;
    }
    if (type == 2 || type == 3)
    {
        const float* tan = m_context ? m_context->GetCutoffTanTable() : nullptr;
        // Without a table g is 0: type 2 then has a weight of 0 and outputs nothing, while type 3
        // has weight and coefficient 1 and hands on the unfiltered noise.
        const float g = tan ? tan[type == 2 ? kBrownEntry : kVioletEntry] : 0.0f;
        const float c = 1.0f / (g + 1.0f);
        m_filterWeight[0] = type == 2 ? 4.0f * g * c : c;
        m_filterCoefficient[0] = (1.0f - g) * c;
    }
}

void CNoiseLFO::RenderBlock()
{
    const int trigger = m_noiseNode->GetPlain(N::kTrigger)->GetIntValue();
    // When this returns true the block is finished here, so the noise, the hold timer and the
    // smoothing of this instance do not advance.
    if (FollowLayerWide(trigger))
        return;
    const SourceValueTable src = Sources();
    const int32_t B = InternalBlockSize();
    m_blockSize = B;
    m_reciprocalBlockSize = 1.0f / static_cast<float>(B);
    const float Bf = static_cast<float>(B);

    // The voice's list for a voice, the layer's for the layer-wide instance.
    const int e = m_noiseNode->GetPlain(N::kExternalSource)->GetIntValue() - 1;
    // A parameter value of 0 makes e = -1 and means no source. Then x and f are 0, so operation 0
    // holds the noise alone and operation 1 holds 0. The tests must come before src[e] is read.
    const float x = (e >= 0 && e < SModulationValues::kCount && m_modulationValues) ? *src[e] : 0.0f;

    const float f = m_noiseNode->GetModulateable(N::kExternalLevel)->GetModulatedValue(src) * x;
    const float g = m_noiseNode->GetModulateable(N::kNoiseLevel)->GetModulatedValue(src);
    const int32_t fq = m_noiseNode->GetModulateable(N::kRate)->GetModulatedIntValue(src);
    const int mode = m_noiseNode->GetPlain(N::kSmoothingMode)->GetIntValue();
    const int type = m_noiseNode->GetPlain(N::kNoiseType)->GetIntValue();
    const int op = m_noiseNode->GetPlain(N::kOperation)->GetIntValue();
    const bool bipolar = m_noiseNode->GetPlain(N::kPolarity)->IsOn();
    const bool bypass = m_noiseNode->GetPlain(N::kBypass)->IsOn();
    const int mdStep = m_noiseNode->GetPlain(N::kPolarity)->GetIntValue();

    float Lv = LfoBitLevels(m_noiseNode->GetModulateable(N::kBitDepth)->GetModulatedValue(src));
    float w = 1.0f / Lv;
    const float a = bipolar ? 1.0f : 0.5f;
    const float z = bipolar ? 0.0f : 1.0f;
    if (type != m_noiseType)
        SetNoiseType(type);
    const float P = GetPeriod(fq);
    // Unipolar noise is halved later by a, so it is quantised with half as many levels to end up
    // with the same step size. With Lv = 8 the step is 1/8 when bipolar; when unipolar it is 1/4
    // here and 1/8 after the halving.
    if (!bipolar)
    {
        Lv = Lv / 2.0f;
        w = 2.0f * w;
    }

    m_holdAccumulator += Bf;
    if (m_holdAccumulator >= P / 2.0f)
    {
        // m_noiseState still holds the noise of the previous block here, because the new draw
        // comes further down. Operations 2 and 3 compare strictly, so equal inputs give 0 in both;
        // an unknown operation keeps the held value.
        switch (op)
        {
            case 0: m_heldValue = f + m_noiseState; break;
            case 1: m_heldValue = f * m_noiseState; break;
            case 2: m_heldValue = f > m_noiseState ? 1.0f : 0.0f; break;
            case 3: m_heldValue = f < m_noiseState ? 1.0f : 0.0f; break;
            default: break;
        }
        // Subtracting instead of clearing carries the remainder over and keeps the average rate
        // right. With P = 200 and blocks of 32, the fourth block reaches 128, updates and leaves
        // 28, so the next update comes after three blocks.
        m_holdAccumulator -= P / 2.0f;
    }

    AdvanceNoise();
    // The low 15 bits become a value from -1 to just below 1, which is then cut to whole steps.
    // With Lv = 8, bits of 26000 give 0.587, then 4.695, then 4, and X = 0.5.
    const float X = static_cast<float>(TruncToInt(
                        static_cast<float>(static_cast<int32_t>(m_noiseSeed & 0x7FFF) - 16384) / 16384.0f * Lv)) *
                    w;
    float G = X;
    float* s = m_filterState;
    const float* c = m_filterCoefficient;
    const float* b = m_filterWeight;
    switch (m_noiseType)
    {
        case 1:
        case 4:
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
            {
                const float y = s[k] * c[k] + X;
                // Adding the previous state makes the section a low-pass, subtracting it a
                // high-pass, so s[k] must not be overwritten before this line.
                sum += b[k] * (m_noiseType == 1 ? y + s[k] : y - s[k]);
                s[k] = y;
            }
            G = sum;
            break;
        }
        case 2:
        case 3:
        {
            const float y = s[0] * c[0] + X;
            G = b[0] * (m_noiseType == 2 ? y + s[0] : y - s[0]);
            s[0] = y;
            break;
        }
        default: break;
    }
    // In unipolar mode z and a map -1 to 0 and 1 to g; in bipolar mode they leave G unchanged
    // apart from g.
    m_noiseState = (G + z) * a * g;

    // The lengths are fractions of the period, converted to blocks, so the smoothing follows the
    // rate: a length of 0.5 with P = 6400 and B = 32 gives 100 blocks.
    const float Ha = m_noiseNode->GetModulateable(N::kRiseLength)->GetModulatedValue(src) * P / Bf;
    const float Hr = m_noiseNode->GetModulateable(N::kFallLength)->GetModulatedValue(src) * P / Bf;
    // The power is recomputed only after a change. For 100 blocks mode 1 gets about 0.955, which
    // leaves 1% of the distance after those 100 blocks; the other modes get a fixed step of 0.01
    // per block, limited to 0.5 for short lengths.
    if (Ha != m_previousAttackBlocks || mode != m_previousSmoothingMode)
    {
        if (mode == 1)
            m_attackCoefficient = Ha > 0.0f ? std::pow(0.01f, 1.0f / Ha) : 0.0f;
        else
            m_attackCoefficient = Ha > 2.0f ? 1.0f / Ha : 0.5f;
    }
    if (Hr != m_previousReleaseBlocks || mode != m_previousSmoothingMode)
    {
        // Mode 2 is exponential for falling values but linear for rising ones, so this test must
        // match the one used for the fall further down.
        if (mode == 1 || mode == 2)
            m_releaseCoefficient = Hr > 0.0f ? std::pow(0.01f, 1.0f / Hr) : 0.0f;
        else
            m_releaseCoefficient = Hr > 2.0f ? 1.0f / Hr : 0.5f;
    }

    const float env = DriveEnvelope(bypass);

    const float T = m_heldValue;
    float v = m_currentValue;
    if (bypass)
    {
        v = 0.0f;
    }
    else if (T > v)
    {
        const float ka = m_attackCoefficient;
        if (mode == 1)
            v = (1.0f - ka) * T + ka * v;
        else
            v = std::fabs(T - v) >= ka ? v + ka : T;
    }
    else
    {
        const float kr = m_releaseCoefficient;
        if (mode == 1 || mode == 2)
            v = (1.0f - kr) * T + kr * v;
        else
            v = std::fabs(T - v) >= kr ? v - kr : T;
    }
    m_currentValue = v;

    m_rangeMinimum = mdStep != 0 ? -g : 0.0f;
    m_rangeMaximum = g;
    SetOwnValue(env * m_currentValue);

    m_previousAttackBlocks = Ha;
    m_previousReleaseBlocks = Hr;
    m_previousSmoothingMode = mode;
    m_display[0] = 1.0f;
    m_display[1] = 0.0f;
    HoldPeak();
}

void CNoiseLFO::NoteOn(int16_t note, int16_t velocity)
{
    CControlGenerator::NoteOn(note, velocity);
    // The two flags clear different state. Retrigger restarts the half-period timer, so the first
    // combination comes half a period later; restart clears the smoothed value and the filter, and
    // without it the glide goes on from the old level.
    if (m_retrigger)
    {
        m_holdAccumulator = 0.0f;
        m_heldValue = 0.0f;
    }
    if (m_restart)
    {
        m_currentValue = 0.0f;
        for (float& s : m_filterState)
            s = 0.0f;
    }
    m_noiseState = 0.0f;
    // These -1 values differ from real settings, so the next RenderBlock rebuilds the smoothing
    // and filter coefficients that are zeroed or outdated here.
    m_previousAttackBlocks = m_previousReleaseBlocks = -1.0f;
    m_previousSmoothingMode = m_noiseType = -1;
    m_attackCoefficient = m_releaseCoefficient = 0.0f;
    StartEnvelope(note, velocity);
}

void CNoiseLFO::Stop(bool hard)
{
    CControlGenerator::Stop(hard);
    if (hard)
    {
        m_holdAccumulator = 0.0f;
        m_heldValue = 0.0f;
    }
    StopEnvelope(hard);
}

float CNoiseLFO::CycleSeconds() const
{
    // Four cycles of the LFO's own rate formulas, not the period above.
    const float hz = NodeRateHz(m_noiseNode);
    // A rate of 0.5 Hz gives 8 seconds; a rate of 0 or less gives 0 instead of dividing by it.
    return hz > 0.0f ? 4.0f / hz : 0.0f;
}

float CNoiseLFO::GetAttackTime() { return EnvelopeTimeAtLeast(true, CycleSeconds()); }

float CNoiseLFO::GetReleaseTime() { return EnvelopeTimeAtLeast(false, CycleSeconds()); }

void CNoiseLFO::GetRange(float* minimum, float* maximum) const
{
    // Uses the noise level as set on the node, whereas the range stored by RenderBlock includes
    // its modulation.
    RangeOfMode(m_noiseNode->GetPlain(N::kPolarity)->GetIntValue(),
                m_noiseNode->GetPlain(N::kNoiseLevel)->GetScaledValue(), minimum, maximum);
}

CNoiseLFO* CreateNoiseLFO(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                          CComplexMidiSynth* voice)
{
    return CreateControlGenerator<CNoiseLFO, CNoiseLFOChunkInstance>(node, context, layer, voice);
}

void RegisterNoiseLfoCreators()
{
    // The node and its generator are registered under the same chunk type, so both lines must keep
    // naming the same one.
    SetChunkInstanceCreator(CT_NOISE_LFO, MakeNodeWithoutTable<CNoiseLFOChunkInstance>);
    SetVoiceSourceCreator(CT_NOISE_LFO, MakeControlGenerator<CNoiseLFO, CNoiseLFOChunkInstance>);
}
