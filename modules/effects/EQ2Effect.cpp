/*
 * Filters a stereo block through a low shelf followed by a high shelf, either replacing the output
 * or adding to it. For each block the effect reads the two cutoffs and gains from its tone-filter
 * group, turns them into four coefficients and runs the same loop on the left and then the right
 * channel. The coefficients stay fixed within a block, while the section memories in m_state carry
 * over to the next. An effect without a render context tries to take its layer's before each
 * computation.
 */
#include "modules/effects/EQ2Effect.h"

#include <algorithm>

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/effects/EffectKernels.h"
#include "modules/effects/ToneFilterParameters.h"

// Both shelves are flat at gain 1, where lowGain and highGain become 0. Example for the low shelf:
// tangent 1 and gain 2 give pole 0 and factor 0.5, so a constant input x leaves the loop as x +
// 0.5x + 0.5x = 2x.
SEQ2Coefficients ComputeEQ2(float lowTangent, float lowGain, float highTangent, float highGain)
{
    // Worked out in double and rounded once per coefficient: for small tangents the poles lie
    // close to 1, where lost digits matter most.
    const double wL = lowTangent, wH = highTangent;
    SEQ2Coefficients k;
    k.lowPole = static_cast<float>((1.0 - wL) / (1.0 + wL));
    k.lowGain = static_cast<float>(wL * (static_cast<double>(lowGain) - 1.0) / (1.0 + wL));
    k.highPole = static_cast<float>((1.0 - wH) / (1.0 + wH));
    k.highGain = static_cast<float>((static_cast<double>(highGain) - 1.0) / (1.0 + wH));
    return k;
}

namespace
{
template <bool Add>
void EQ2Loop(const SEQ2Coefficients& k, const float* in, float* out, const float* noise, int frames, float& e,
             float& q)
{
    for (int i = 0; i < frames; ++i)
    {
        // The input is read before out[i] is written, so the replacing form can run in place.
        const float x = in[i];
        // Low shelf: x plus (gL - 1) times a bilinear low-pass of x.
        const float eNew = x * k.lowGain + k.lowPole * e + noise[i];
        // e is still the previous frame's value here; the sum of both is the bilinear zero, so e
        // may only be updated afterwards.
        const float y1 = eNew + x + e;
        // High shelf: y1 plus (gH - 1) times a bilinear high-pass of y1.
        const float qNew = y1 * k.highGain + k.highPole * q + noise[i];
        const float y2 = y1 + qNew - q;
        e = eNew;
        q = qNew;
        if constexpr (Add)
            out[i] += y2;
        else
            out[i] = y2;
    }
}
}  // namespace

void RunEQ2(bool add, const SEQ2Coefficients& k, const float* inL, const float* inR, float* outL, float* outR,
            const float* noise, int frames, SEQ2State& s)
{
    // The left channel finishes its whole block before the right one starts, so outL must not
    // overlap inR.
    auto* loop = add ? EQ2Loop<true> : EQ2Loop<false>;
    loop(k, inL, outL, noise, frames, s.lowLeft, s.highLeft);
    loop(k, inR, outR, noise, frames, s.lowRight, s.highRight);
}

CEQ2Effect::CEQ2Effect(CChunkObject* owner, SToneFilterParameters* group, CChunkInstance* layerNode)
    : CEffect(owner, nullptr, nullptr, nullptr), m_group(group), m_layerNode(layerNode)
{
    // An owner outside any layer (the master's effects) passes none: the first layer stands in.
    if (!m_layerNode && m_context && m_context->GetLayerCount() > 0)
        if (CMidiLayer* first = m_context->GetLayer(0))
            m_layerNode = first->GetChunkInstance();
    CEffect::SetSampleRate(m_context ? m_context->GetInternalSampleRate() : m_sampleRate);
    m_state = SEQ2State();
}

void CEQ2Effect::ResetState(bool)
{
    m_state = SEQ2State();
}

void CEQ2Effect::FollowLayerContext()
{
    // Tried again before each computation until a context is there; from then on this test ends
    // the call at once.
    if (m_context || !m_layerNode)
        return;
    if (auto* layer = dynamic_cast<CMidiLayer*>(m_layerNode->GetChunkObject()))
        AdoptContext(layer->GetRenderContext());
}

SEQ2Coefficients CEQ2Effect::ComputeCoefficients(int layerIndex)
{
    FollowLayerContext();
    const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    // The size test makes entry 8190, the highest index the clamps below allow, readable. The
    // default coefficients returned otherwise have zero gains, which leaves both shelves flat.
    if (!tables || !m_group || tables->CutoffTables64[0].size() < 8191)
        return SEQ2Coefficients();
    SourceValueTable sources = nullptr;
    if (const SModulationValues* values = m_context->GetModulationValues(layerIndex))
        sources = values->values;
    // The engine's own tangent table, not the oversampled view: the index is clamped in it, so
    // the shelves stop near 5 kHz without oversampling and near 10 kHz at twice the rate.
    const float* tangent = tables->CutoffTables64[0].data();
    const float* index = CutoffIndexTable();
    // Clamped after the offset is taken off: with an offset of 1024, a table value of 600.7 gives
    // -423 and reads entry 0.
    const int32_t lowIndex =
        std::clamp(TruncToInt(m_group->lowCutoff.GetModulatedTableValue(sources, index) - m_rateTableOffset), 0, 8190);
    const int32_t highIndex =
        std::clamp(TruncToInt(m_group->highCutoff.GetModulatedTableValue(sources, index) - m_rateTableOffset), 0, 8190);
    const float lowGain = m_group->lowGain.GetModulatedTableValue(sources, GainCurve);
    const float highGain = m_group->highGain.GetModulatedTableValue(sources, GainCurve);
    return ComputeEQ2(tangent[lowIndex], lowGain, tangent[highIndex], highGain);
}

void CEQ2Effect::Run(bool add, const float* inL, const float* inR, float* outL, float* outR, int frames,
                     int layerIndex)
{
    if (frames <= 0)
        return;
    // m_silence holds 1024 samples, so a block is cut to that length and output beyond it is not
    // written.
    frames = std::min(frames, 1024);
    const SEQ2Coefficients k = ComputeCoefficients(layerIndex);
    // Read after ComputeCoefficients, which may have just adopted the context. The noise keeps the
    // decaying memories out of the slow denormal range.
    const float* noise = m_context ? m_context->GetDenormalNoiseBlock() : m_silence;
    RunEQ2(add, k, inL, inR, outL, outR, noise, frames, m_state);
}

void CEQ2Effect::ProcessWrite(const float* inL, const float* inR, float* outL, float* outR, int frames, int layerIndex)
{
    Run(false, inL, inR, outL, outR, frames, layerIndex);
}

void CEQ2Effect::ProcessAdd(const float* inL, const float* inR, float* outL, float* outR, int frames, int layerIndex)
{
    Run(true, inL, inR, outL, outR, frames, layerIndex);
}
