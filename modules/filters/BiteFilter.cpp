/*
 * Renders one voice of a saturating two-pole filter, block by block. SelectRenderCallbacks turns
 * the selected type and mode into a pair of RenderEntry instantiations, one that replaces the
 * output and one that adds to it. For each block RenderEntry deals with bypass, lets PrepareBlock
 * turn the parameters into an SBiteBlock, runs RenderBiteBlock on it and copies the filter states
 * back. Cutoff and gain ramp from the previous block's targets, kept in m_previous, where a
 * negative value means there is none yet.
 */
#include "modules/filters/BiteFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/DspTables.h"
#include "dsp/PreDividedTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/filters/BiteFilterChunkInstance.h"

namespace
{
template <int Saturator>
inline float Saturate(const SBiteBlock& b, float w)
{
    if constexpr (Saturator == kBiteLowCubic)
    {
        // The limits are where the curve's slope reaches zero; NaN reads the low limit.
        const float z = w > -1.0100499f ? (w < 0.99004996f ? w : 0.99004996f) : -1.0100499f;
        // The square term makes the curve asymmetric: the output settles near 0.657 at the high
        // limit and -0.677 at the low one.
        return z - 0.01f * z * z - z * z * z / 3.0f;
    }
    else if constexpr (Saturator == kBiteHighCubic)
    {
        // Both comparisons fail for NaN, so it becomes -1 and cannot reach the filter states. The
        // output stays within -2/3 and 2/3.
        const float z = w > -1.0f ? (w < 1.0f ? w : 1.0f) : -1.0f;
        return z - z * z * z / 3.0f;
    }
    else
    {
        return ReadPreDivided<SPreDividedWeights4095>(b.tanhTable, ShaperTablePosition(w));
    }
}
}  // namespace

// Works on a linear solution of the feedback loop, then saturates it. The second stage's high-pass
// of K times the third stage's low-pass is fed back to the saturator's input; solving for that
// input gives q, with J taken as 1 - G.
template <bool HighPass, int Saturator, bool Add>
void RenderBiteBlock(SBiteBlock& b)
{
    for (int i = 0; i < b.frames; ++i)
    {
        const int32_t U = b.position + i * b.positionStep;
        // Two table resolutions share one position: U = 1000 reads entry 3 of the half-step tables
        // and entry 1 of the whole-step feedback table.
        const int32_t j = U >> 8;
        const int32_t P = U >> 9;
        const float J = b.onePole[j];
        const float G = b.zdfGain[j] * J;
        const float K = (b.excess * b.highPitch[j] + b.resonance) * b.feedbackScale[P];
        const float Rs = K * (1.0f - G) * J;
        // The denominator is 1 - K * G * (1 - G). As G * (1 - G) never exceeds 1/4, it stays
        // positive while K is below 4.
        const float S = 1.0f / (1.0f - G * K + G * G * K);
        const float gain = b.gain + static_cast<float>(i) * b.gainStep;
        for (int c = 0; c < 2; ++c)
        {
            float* s = b.state[c];
            const float x = b.inputGain * b.in[2 * i + c];
            const float d1 = (x - s[0]) * G;
            const float l1 = d1 + s[0];
            // Trapezoidal update: the state moves by twice d1, while l1, halfway, is the stage's
            // output. The other two stages do the same.
            s[0] = l1 + d1;
            const float node = HighPass ? x - l1 : l1;
            const float q = (node - J * s[1] + Rs * s[2]) * S;
            const float y = Saturate<Saturator>(b, b.saturatorIn * q) * b.saturatorOut;
            const float d3 = (y - s[2]) * G;
            const float l3 = d3 + s[2];
            s[2] = l3 + d3;
            // This stage needs the new l3, so it must run after the third stage although its state
            // comes second.
            const float d2 = (K * l3 - s[1]) * G;
            s[1] = s[1] + 2.0f * d2;
            // High-pass output is taken straight after the saturator, low-pass output after the
            // third stage.
            const float v = (HighPass ? y : l3) * gain;
            float& o = b.out[2 * i + c];
            o = Add ? o + v : v;
        }
    }
}

CBiteFilter::CBiteFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kFilterBite),
      m_biteNode(dynamic_cast<CBiteFilterChunkInstance*>(node))
{
    // ReadSelection comes first because SelectRenderCallbacks switches on the selection. If the
    // node is of another class, m_biteNode is null and PrepareBlock refuses each block.
    ReadSelection();
    SelectRenderCallbacks();
}

CBiteFilter::~CBiteFilter() = default;

void CBiteFilter::ClearState()
{
    for (auto& channel : m_states)
        std::fill(std::begin(channel), std::end(channel), 0.0f);
}

// The cubic depends on the response, while modes 1 and 2 share the tanh table. Both callbacks must
// always be set together, or replacing and adding would sound different.
void CBiteFilter::SelectRenderCallbacks()
{
    const bool high = m_selectedType != 0;
    switch (m_selectedMode)
    {
    case 0:
        if (high)
            m_renderReplace = RenderEntry<true, kBiteHighCubic, false>, m_renderAdd = RenderEntry<true, kBiteHighCubic, true>;
        else
            m_renderReplace = RenderEntry<false, kBiteLowCubic, false>, m_renderAdd = RenderEntry<false, kBiteLowCubic, true>;
        break;
    case 1:
    case 2:
        if (high)
            m_renderReplace = RenderEntry<true, kBiteTanh, false>, m_renderAdd = RenderEntry<true, kBiteTanh, true>;
        else
            m_renderReplace = RenderEntry<false, kBiteTanh, false>, m_renderAdd = RenderEntry<false, kBiteTanh, true>;
        break;
    default:
        // A saturator outside the list renders silence rather than a stale routine.
        InstallSilence();
        break;
    }
}

// Call once per block: it moves the ramp targets on. The early return happens before any target
// changes.
bool CBiteFilter::PrepareBlock(SBiteBlock& b)
{
    CBiteFilterChunkInstance* node = m_biteNode;
    CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    if (!node || !tables || !m_context->GetZdfGainTable() || !m_context->GetZdfOnePoleTable() ||
        !m_context->GetHighPitchGainTable())
        return false;
    const int n = m_blockSize;
    const SourceValueTable sources = GetSources();

    // The factor 0.1 brings the signal down for the saturator; the factor 10 in the output gain
    // undoes it.
    b.inputGain = 0.1f * node->GetPregainParameter()->GetModulatedTableValue(sources, ExpOneToHundredCurve);
    const float d = node->GetDriveParameter()->GetModulatedNormalizedValue(sources);
    const float E = 3.0f * d;
    b.saturatorIn = 1.0f + E;
    // Full drive, d = 1, gives E = 3, an input scale of 4 and an output scale of 1.3 / 4 = 0.325.
    // Small signals thus gain 1.3, not 4.
    b.saturatorOut = static_cast<float>((0.1 * static_cast<double>(E) + 1.0) / (static_cast<double>(E) + 1.0));

    float rho = node->GetResonanceParameter()->GetVintageNormalizedValue(GetVoiceIndex(), m_vintageAmount);
    // Also turns NaN into 0.
    rho = rho > 0.0f ? (rho < 1.0f ? rho : 1.0f) : 0.0f;
    const float R = 2.2f * rho;
    const float L = 1.8f - 0.1f * E;
    // Resonance above the limit L is kept apart so that the loop can scale it by highPitch. At
    // full resonance without drive, R = 2.2 and L = 1.8, leaving an excess of 0.4; full drive
    // lowers L to 1.5.
    b.excess = R > L ? R - L : 0.0f;
    b.resonance = std::min(R, L);
    b.feedbackScale = node->GetCharacterParameter()->IsOn() ? tables->ResonanceCompensationTables[2].data()
                                                             : tables->ResonanceCompensationTables[3].data();

    const float target = 512.0f * GetCutoffPosition();
    const int32_t start = TruncToInt(m_previous[kPreviousCutoff] < 0.0f ? target : m_previous[kPreviousCutoff]);
    b.position = start;
    // The integer step drops its fraction, and the next block starts from the stored target, so
    // the error cannot build up. From 1000 to 1100 over 64 frames the step is 1, the last frame
    // uses 1063 and the next block starts at 1100.
    b.positionStep = TruncToInt((target - static_cast<float>(start)) / static_cast<float>(n));
    m_previous[kPreviousCutoff] = target;

    const float a = GetOutputGain();
    const float a0 = m_previous[kPreviousGain] < 0.0f ? a : m_previous[kPreviousGain];
    b.gain = 10.0f * a0;
    b.gainStep = 10.0f * ((a - a0) / static_cast<float>(n));
    m_previous[kPreviousGain] = a;

    b.zdfGain = m_context->GetZdfGainTable();
    b.onePole = m_context->GetZdfOnePoleTable();
    b.highPitch = m_context->GetHighPitchGainTable();
    b.tanhTable = ShaperTables[2];
    b.frames = n;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
            b.state[c][k] = m_states[c][k];
    return true;
}

// If preparation fails, the states stay as they were; a replacing call clears the output and an
// adding call leaves it alone.
template <bool HighPass, int Saturator, bool Add>
void CBiteFilter::RenderEntry(CMIDISynth* module)
{
    auto* self = static_cast<CBiteFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    if (!self->BeginRender(Add))
        return;
    SBiteBlock b;
    const float* in = self->GetInputBuffer(0);
    if (!in || !self->m_output || !self->PrepareBlock(b))
    {
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    b.in = in;
    b.out = self->m_output;
    RenderBiteBlock<HighPass, Saturator, Add>(b);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
            self->m_states[c][k] = b.state[c][k];
}

// The template's body is in this source file, so other files can link against just these eight
// combinations. A new pairing of response and saturator needs its own two lines here.
template void RenderBiteBlock<false, kBiteLowCubic, false>(SBiteBlock&);
template void RenderBiteBlock<false, kBiteLowCubic, true>(SBiteBlock&);
template void RenderBiteBlock<true, kBiteHighCubic, false>(SBiteBlock&);
template void RenderBiteBlock<true, kBiteHighCubic, true>(SBiteBlock&);
template void RenderBiteBlock<false, kBiteTanh, false>(SBiteBlock&);
template void RenderBiteBlock<false, kBiteTanh, true>(SBiteBlock&);
template void RenderBiteBlock<true, kBiteTanh, false>(SBiteBlock&);
template void RenderBiteBlock<true, kBiteTanh, true>(SBiteBlock&);
