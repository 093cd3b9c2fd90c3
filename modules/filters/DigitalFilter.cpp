/*
 * Renders a stereo resonant filter block by block: one or two cascaded biquad sections, a morph
 * between three responses, or two morphing filters joined by a routing control, each followed by a
 * shared limiter and a gain ramp. The type and slope choose a pair of template instances once, so
 * the sample loops do not branch on them. For each block the parameters become an SDigitalBlock
 * with ramp starts and steps, and the loop then updates the voice's section memories and envelope
 * through pointers in it. A block runs at once, or is parked with its own copies of input and
 * output, run in a group with other voices and copied back afterwards. Preparing a block advances
 * the stored ramp starts, so it must happen once per block.
 */
#include "modules/filters/DigitalFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/filters/FilterLaneGroup.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "modules/filters/DigitalFilterLanes.h"
#include "modules/filters/DigitalFilterChunkInstance.h"

namespace
{
// Input scale against resonance, falling from 1 at entry 0 to 1/6 at entry 127.
struct SCompensationTable
{
    float values[128];
    SCompensationTable()
    {
        for (int k = 0; k < 128; ++k)
            values[k] = 1.0f / (1.0f + 5.0f * static_cast<float>(k) / 127.0f);
    }
};

// The highest index is 8190 rather than 8191 because interpolation also reads the entry after it.
constexpr float kTopPosition = 8190.0f * 4096.0f;

int32_t ClampStep(int32_t v)
{
    return v < 0 ? 0 : (v > kParameterFullScale ? kParameterFullScale : v);
}
}  // namespace

// Reads a 128-entry table with linear interpolation, 128 steps per entry. For example, v = 200
// gives k = 1 and phi = 72, which is values[1] plus 72/128 of the way to values[2].
float ReadStepTable(const float* values, int32_t v)
{
    v = ClampStep(v);
    const int k = v >> 7;
    // The last entry has no right neighbour, so it is held flat instead of reading values[128].
    if (k >= 127)
        return values[127];
    const float phi = static_cast<float>(v & 127);
    return values[k] + phi * (values[k + 1] - values[k]) / 128.0f;
}

// The table is built on the first call and shared by all filters. The constructor calls this so
// that the build does not fall inside a render.
const float* GetDigitalCompensationTable()
{
    static const SCompensationTable table;
    return table.values;
}

namespace
{
// The prewarped gain g at a cutoff position, read from the tan table.
float PrewarpedGain(const float* tan, float position)
{
    // Limited in floating point first: a damaged position never becomes a wild index.
    float xf = position * 4096.0f;
    // The comparisons are written so that a NaN fails the first one and becomes 0; the cast to an
    // integer below would be undefined for it.
    xf = xf > 0.0f ? (xf < kTopPosition ? xf : kTopPosition) : 0.0f;
    // Fixed point with 12 fraction bits. A position of 100.25 gives x = 410624, so i = 100 and f =
    // 1024, a quarter of the way to entry 101.
    const int32_t x = static_cast<int32_t>(xf);
    const int32_t i = x >> 12;
    const float f = static_cast<float>(x & 4095);
    return tan[i] + (tan[i + 1] - tan[i]) * f / 4096.0f;
}
}  // namespace

// Computes one recursion shared by three responses, each with its own output scale: beta[0]
// low-pass, beta[1] band-pass, beta[2] high-pass. c1 and c2 already carry the sign with which the
// section adds them. With g = 1 and q = 1, a0 is 3, c1 is 0, c2 is -1/3 and each beta is 1/3.
SMorphCoefficients ComputeMorphCoefficients(const float* tan, float position, float q)
{
    const float g = PrewarpedGain(tan, position);
    const float g2 = g * g;
    // Every coefficient is divided by a0, so q and g must not both be zero.
    const float a0 = q * (1.0f + g2) + g;
    SMorphCoefficients c;
    c.c1 = 2.0f * q * (1.0f - g2) / a0;
    c.c2 = (g - q * (1.0f + g2)) / a0;
    c.beta[0] = q * g2 / a0;
    c.beta[1] = g / a0;
    c.beta[2] = q / a0;
    return c;
}

// Splits a morph amount into a pair of neighbouring rows and a blend between them. For example,
// 0.75 gives M = 24575, so row 1 and a fraction just under 0.5.
void ComputeMorphWeights(float m, int& row, float& fraction)
{
    m = m > 0.0f ? (m < 1.0f ? m : 1.0f) : 0.0f;
    // Scaling by 32767 rather than 32768 keeps M below 2^15, so row is 0 or 1 even at m = 1 and
    // row + 1 stays within the three rows. The fraction tops out at 16383/16384.
    const int32_t M = static_cast<int32_t>(m * 32767.0f);
    row = M >> 14;
    fraction = static_cast<float>(M & 16383) * 6.103515625e-05f;
}

// Uses the same denominator as the morph version, but for one response, with beta applied to the
// input ahead of the recursion. The low-pass has a gain of 1 at DC: its numerator sums to 4 *
// beta, which equals 1 - c1 - c2.
SDigitalCoefficients ComputeDigitalCoefficients(int response, const float* tan, float position, float q)
{
    const float g = PrewarpedGain(tan, position);
    const float g2 = g * g;
    const float a0 = q * (1.0f + g2) + g;
    SDigitalCoefficients c;
    c.c1 = 2.0f * q * (1.0f - g2) / a0;
    c.c2 = (g - q * (1.0f + g2)) / a0;
    switch (response)
    {
    case kDigitalLowPass:
        c.beta = q * g2 / a0;
        c.b0 = 1.0f, c.b1 = 2.0f, c.b2 = 1.0f;
        break;
    case kDigitalHighPass:
        c.beta = q / a0;
        c.b0 = 1.0f, c.b1 = -2.0f, c.b2 = 1.0f;
        break;
    case kDigitalBandPass:
        c.beta = g / a0;
        c.b0 = 1.0f, c.b1 = 0.0f, c.b2 = -1.0f;
        break;
    // Band reject lands here. Its scale is folded into b0 to b2, so the input enters the recursion
    // unscaled.
    default:
        c.beta = 1.0f;
        c.b0 = q * (1.0f + g2) / a0;
        c.b1 = -2.0f * q * (1.0f - g2) / a0;
        c.b2 = c.b0;
        break;
    }
    return c;
}

namespace
{
// The high-pass keeps its recursion in double precision within a block.
template <int Response>
using SectionReal = std::conditional_t<Response == kDigitalHighPass, double, float>;

// Coefficients only. The memories are passed to Run by the caller, so one set serves both channels
// and both cascaded sections.
template <class Real>
struct SSection
{
    Real beta, c1, c2, b0, b1, b2;
    void Set(const SDigitalCoefficients& c)
    {
        beta = c.beta, c1 = c.c1, c2 = c.c2, b0 = c.b0, b1 = c.b1, b2 = c.b2;
    }
    Real Run(Real u, Real& w1, Real& w2) const
    {
        const Real w0 = beta * u + c1 * w1 + c2 * w2;
        const Real y = b0 * w0 + b1 * w1 + b2 * w2;
        // The older memory is overwritten first; in the other order both would end up holding w0.
        w2 = w1;
        w1 = w0;
        return y;
    }
};
// A morphing section: the input enters unscaled, two neighbouring rows are blended at the output.
struct SMorphSection
{
    // beta0, tap1[0] and tap2[0] describe the lower row, and the entries with index 1 the row
    // above it.
    float c1, c2, beta0, beta1, tap1[2], tap2[2];
    float fraction;
    // Called once per block, because the row and fraction stay fixed within it, while Set follows
    // the moving cutoff. The row must be 0 or 1, since row + 1 is read too.
    void Configure(int row, float phi)
    {
        // Numerators by row, with a leading 1 implied: 1, 2, 1 is low-pass; 1, 0, -1 band-pass; 1,
        // -2, 1 high-pass.
        static const float kTap1[3] = {2.0f, 0.0f, -2.0f};
        static const float kTap2[3] = {1.0f, -1.0f, 1.0f};
        tap1[0] = kTap1[row], tap2[0] = kTap2[row];
        tap1[1] = kTap1[row + 1], tap2[1] = kTap2[row + 1];
        fraction = phi;
    }
    void Set(const SMorphCoefficients& c, int row)
    {
        c1 = c.c1, c2 = c.c2, beta0 = c.beta[row], beta1 = c.beta[row + 1];
    }
    // Because the input is not scaled by beta, the two memories do not depend on the row, and one
    // recursion feeds both outputs of the blend.
    float Run(float u, float& w1, float& w2) const
    {
        const float w0 = u + c1 * w1 + c2 * w2;
        const float z0 = beta0 * (w0 + tap1[0] * w1 + tap2[0] * w2);
        const float z1 = beta1 * (w0 + tap1[1] * w1 + tap2[1] * w2);
        w2 = w1;
        w1 = w0;
        return z0 + (z1 - z0) * fraction;
    }
};

template <int Response>
struct SSectionOf
{
    using Type = SSection<SectionReal<Response>>;
};
template <>
struct SSectionOf<kDigitalMorph>
{
    using Type = SMorphSection;
};

// Sets the coefficients for one cutoff position. For a morph section the non-template overload
// below is the better match, so that response never reaches ComputeDigitalCoefficients.
template <class Section>
void SetSection(Section& section, int response, const SDigitalBlock& b, float position)
{
    section.Set(ComputeDigitalCoefficients(response, b.tanTable, position, b.q));
}
inline void SetSection(SMorphSection& section, int, const SDigitalBlock& b, float position)
{
    section.Set(ComputeMorphCoefficients(b.tanTable, position, b.q), b.row);
}

// The output stage: limiter envelope over both channels, gain, optional dry term.
template <bool Shelving, bool Add>
inline void OutputStage(const SDigitalBlock& b, int f, const float y[2], const float dry[2], float& E)
{
    // One envelope follows the sum of both channels, so left and right get the same reduction and
    // the stereo balance holds.
    const float s = std::fabs(y[0]) + std::fabs(y[1]);
    // A falling level uses the decay constant and a rising one the attack constant; the nearer a
    // constant is to 1, the slower the envelope moves.
    if (E >= s)
        E = b.decay * E + (1.0f - b.decay) * s;
    else
        E = b.attack * E + (1.0f - b.attack) * s;
    // Above the threshold the level is scaled back to it: threshold 0.5 with E = 2 gives 0.25. An
    // envelope of zero takes the other branch, so there is no division by zero.
    const float lambda = E > b.threshold ? b.threshold / E : 1.0f;
    const float a = b.gain + static_cast<float>(f) * b.gainStep;
    for (int c = 0; c < 2; ++c)
    {
        // The factor 10 undoes the 0.1 in sigma. The dry term gets it too, but passes by the gain
        // and the limiter.
        float v = 10.0f * a * lambda * y[c];
        if (Shelving)
            v += 10.0f * dry[c];
        float& o = b.out[2 * f + c];
        o = Add ? o + v : v;
    }
}
}  // namespace

// Runs one block for a fixed response, slope and output mode. The section memories are worked on
// in local copies of type Real and stored back as float, so the high-pass is rounded once per
// block rather than once per sample.
template <int Response, bool TwoSections, bool Shelving, bool Add>
void RenderDigitalBlock(SDigitalBlock& b)
{
    using Real = std::conditional_t<Response == kDigitalHighPass, double, float>;
    typename SSectionOf<Response>::Type section{};
    if constexpr (Response == kDigitalMorph)
        section.Configure(b.row, b.fraction);
    // Indexed by channel, section and delay.
    Real w[2][2][2];
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                w[c][s][k] = b.channels[c].w[s][k];
    float E = *b.envelope;
    // Only whole groups of four frames are rendered: 67 frames give 64, and the last three output
    // frames are not written.
    const int frames = b.frames & ~3;
    for (int f = 0; f < frames; ++f)
    {
        if ((f & 1) == 0)
        {
            const int j = f >> 1;
            // The first two pairs both use the start position, so the ramp runs one pair late.
            // With 64 frames the last pair, j = 31, reads 30 of the 32 steps; the next block then
            // starts at the target itself.
            const float P = j < 2 ? b.position : b.position + static_cast<float>(j - 1) * b.positionStep;
            SetSection(section, Response, b, P);
        }
        // Added on every fourth frame except the first, and only for band reject.
        const float offset = (Response == kDigitalBandReject && f > 0 && (f & 3) == 0) ? b.denormalOffset : 0.0f;
        float y[2], dry[2];
        for (int c = 0; c < 2; ++c)
        {
            SDigitalChannelState& st = b.channels[c];
            const float u = b.sigma * b.in[2 * f + c] + offset;
            if (TwoSections)
            {
                // The second section runs first, on the first section's output from the previous
                // frame. The cascade is therefore one frame late, and swapping these two lines
                // would remove that delay.
                const Real out2 = section.Run(static_cast<Real>(st.section1), w[c][1][0], w[c][1][1]);
                st.section1 = static_cast<float>(section.Run(static_cast<Real>(u), w[c][0][0], w[c][0][1]));
                y[c] = static_cast<float>(static_cast<Real>(b.drive) * out2);
                // The dry sample is held back one frame as well, so it lines up with the delayed
                // cascade when shelving sums the two.
                dry[c] = st.previousInput;
                st.previousInput = u;
            }
            else
            {
                y[c] = static_cast<float>(static_cast<Real>(b.drive) * section.Run(static_cast<Real>(u), w[c][0][0],
                                                                                    w[c][0][1]));
                dry[c] = u;
            }
        }
        OutputStage<Shelving, Add>(b, f, y, dry, E);
    }
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                b.channels[c].w[s][k] = static_cast<float>(w[c][s][k]);
    *b.envelope = E;
}

// A node of another kind leaves m_digitalNode null; PrepareBlock then fails and the filter gives
// silence. The selection is read before the callbacks are chosen, as that choice depends on
// m_selectedType and m_selectedSlope.
CDigitalFilter::CDigitalFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                               IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kFilterDigital),
      m_digitalNode(dynamic_cast<CDigitalFilterChunkInstance*>(node))
{
    GetDigitalCompensationTable();
    ReadSelection();
    SelectRenderCallbacks();
}

CDigitalFilter::~CDigitalFilter() = default;

void CDigitalFilter::ClearState()
{
    for (SDigitalChannelState& c : m_channels)
        c = SDigitalChannelState{};
    m_envelope = 0.0f;
}

// Types 0 to 3 are the plain responses, 4 to 6 the first three again as shelving, 7 is the morph
// and 8 the dual filter. Slope 1 means one section and slope 3 two.
void CDigitalFilter::SelectRenderCallbacks()
{
    const int t = m_selectedType;
    const int s = m_selectedSlope;
    const bool twelve = s == 1, twentyFour = s == 3;
    // The pair is stored twice so that ParkBlock can tell whether the active callbacks are still
    // the ones m_laneLoop stands for.
    auto install = [this](PFNModuleRender replace, PFNModuleRender add, int laneLoop) {
        m_renderReplace = replace;
        m_renderAdd = add;
        m_laneReplace = replace;
        m_laneAdd = add;
        m_laneLoop = laneLoop;
    };
#define VELMORA_DIGITAL_PAIR(R, TWO, SHELF) \
    install(RenderEntry<R, TWO, SHELF, false>, RenderEntry<R, TWO, SHELF, true>, DigitalLaneLoop(R, TWO, SHELF))
    if (t == 7)
    {
        // Unlike the plain types, the morph accepts any slope; whatever is not 1 runs two
        // sections.
        if (twelve)
            VELMORA_DIGITAL_PAIR(kDigitalMorph, false, false);
        else
            VELMORA_DIGITAL_PAIR(kDigitalMorph, true, false);
        return;
    }
    if (t == 8)
    {
        install(RenderDualEntry<false>, RenderDualEntry<true>, kDigitalLaneDual);
        return;
    }
    if ((t < 0 || t > 6) || !(twelve || twentyFour))
    {
        // A selection outside the lists renders silence rather than whatever pair was left
        // installed.
        InstallSilence();
        return;
    }
    const bool shelf = t >= 4;
    const int response = shelf ? t - 4 : t;
    // The key packs response, slope and shelving. Type 5 with slope 3 gives response 1 and key 4 +
    // 2 + 1 = 7, the two-section high-pass shelf.
    switch (response * 4 + (twentyFour ? 2 : 0) + (shelf ? 1 : 0))
    {
    case 0: VELMORA_DIGITAL_PAIR(kDigitalLowPass, false, false); break;
    case 1: VELMORA_DIGITAL_PAIR(kDigitalLowPass, false, true); break;
    case 2: VELMORA_DIGITAL_PAIR(kDigitalLowPass, true, false); break;
    case 3: VELMORA_DIGITAL_PAIR(kDigitalLowPass, true, true); break;
    case 4: VELMORA_DIGITAL_PAIR(kDigitalHighPass, false, false); break;
    case 5: VELMORA_DIGITAL_PAIR(kDigitalHighPass, false, true); break;
    case 6: VELMORA_DIGITAL_PAIR(kDigitalHighPass, true, false); break;
    case 7: VELMORA_DIGITAL_PAIR(kDigitalHighPass, true, true); break;
    case 8: VELMORA_DIGITAL_PAIR(kDigitalBandPass, false, false); break;
    case 9: VELMORA_DIGITAL_PAIR(kDigitalBandPass, false, true); break;
    case 10: VELMORA_DIGITAL_PAIR(kDigitalBandPass, true, false); break;
    case 11: VELMORA_DIGITAL_PAIR(kDigitalBandPass, true, true); break;
    case 12: VELMORA_DIGITAL_PAIR(kDigitalBandReject, false, false); break;
    case 14: VELMORA_DIGITAL_PAIR(kDigitalBandReject, true, false); break;
    // Keys 13 and 15 would be a shelving band reject, which cannot arise because shelving types
    // stop at 6.
    default: InstallSilence(); break;
    }
#undef VELMORA_DIGITAL_PAIR
}

// Rebuilds the limiter constants only when the context hands out a different table object, so
// calling it for every block costs little.
void CDigitalFilter::UpdateTimeConstants()
{
    CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    if (!tables || tables == m_timeConstantSource)
        return;
    m_timeConstantSource = tables;
    for (int k = 0; k < 128; ++k)
    {
        // At least one sample, which keeps the division below finite. Each constant raised to the
        // power n is 0.001: n = 1 gives 0.001 and n = 1000 about 0.9931.
        const float n = std::max(tables->EnvelopeTimeSamplesCurve[k], 1.0f);
        m_timeConstants[k] = static_cast<float>(std::exp(-6.907755278982137 / static_cast<double>(n)));
    }
}

// Fills in everything but the input and output pointers. It returns false before changing any ramp
// when the node or a table is absent, and the caller then handles the output. Otherwise it moves
// the ramp starts in m_previous forward, so a second call for the same block would flatten the
// ramps.
bool CDigitalFilter::PrepareBlock(SDigitalBlock& b, int response, bool twoSections, bool shelving)
{
    CDigitalFilterChunkInstance* node = m_digitalNode;
    CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    if (!node || !tables || !m_context->GetCutoffTanTable())
        return false;
    UpdateTimeConstants();
    const int n = m_blockSize;
    const SourceValueTable sources = GetSources();

    const float p = GetCutoffPosition(sources);
    // A negative stored value means there is no earlier block, so the ramp starts at its target
    // and stays flat.
    const float p0 = m_previous[kPreviousCutoff] < 0.0f ? p : m_previous[kPreviousCutoff];
    b.position = p0;
    // The step is per pair of frames, hence the 2: going from 100 to 132 over 64 frames gives 1
    // per pair.
    b.positionStep = 2.0f * (p - p0) / static_cast<float>(n);
    m_previous[kPreviousCutoff] = p;

    CVintageParameter* resonance = node->GetResonanceParameter();
    const int32_t r =
        m_resonanceValue.Get(resonance, [&] { return ClampStep(resonance->GetModulatedIntValue(sources)); });
    b.q = ReadStepTable(twoSections ? tables->ResonanceRootCurve : tables->ResonanceCurve, r);
    float c = ReadStepTable(GetDigitalCompensationTable(), r);
    const bool boost = node->GetCompensationParameter()->IsOn();
    // Band reject never gets the resonance compensation and band-pass always does; for the others
    // the node's switch turns it off.
    if (response == kDigitalBandReject ||
        ((response == kDigitalLowPass || response == kDigitalHighPass || response == kDigitalMorph) && boost))
        c = 1.0f;
    // The signal runs at a tenth of its level through the sections and the limiter, and
    // OutputStage restores it.
    b.sigma = 0.1f * c;
    CModulateableParameter* drive = node->GetDriveParameter();
    b.drive = m_driveValue.Get(drive, [&] { return 1.0f + 9.0f * drive->GetModulatedNormalizedValue(sources); });

    CModulateableParameter* gain = node->GetGainParameter();
    const float gv = m_gainValue.Get(gain, [&] { return gain->GetModulatedValue(sources); });
    // A shelf adds the wet signal to the dry one, so its gain is centred: 0.5 leaves only the dry
    // signal, 0.25 subtracts half the wet and 1 adds all of it. Otherwise 0.5 is unity.
    const float a = shelving ? 2.0f * (gv - 0.5f) : 2.0f * gv;
    const float a0 = m_previous[kPreviousGain] < 0.0f ? a : m_previous[kPreviousGain];
    b.gain = a0;
    b.gainStep = (a - a0) / static_cast<float>(n);
    m_previous[kPreviousGain] = a;

    b.threshold = static_cast<float>(node->GetThresholdParameter()->GetValue()) / kParameterFullScaleFloat;
    // Two-section plain types use fixed limiter times; the others follow the node.
    if (twoSections && response != kDigitalMorph)
    {
        b.attack = m_timeConstants[kLimiterAttackStep];
        b.decay = m_timeConstants[kLimiterDecayStep];
    }
    else
    {
        // Stream reads do not limit these cells: the steps are clamped to the table.
        b.attack = ReadStepTable(m_timeConstants, node->GetAttackParameter()->GetValue());
        b.decay = ReadStepTable(m_timeConstants, node->GetDecayParameter()->GetValue());
    }
    b.denormalOffset = 0.0f;
    if (response == kDigitalBandReject)
    {
        // A congruential generator that relies on unsigned wraparound, stepped once per block.
        // Read as signed and scaled, it gives an offset of at most about 6.6e-6 either way.
        m_noise = m_noise * 1664525u + 1013904223u;
        b.denormalOffset = static_cast<float>(static_cast<int32_t>(m_noise)) * 3.0517578e-15f;
    }
    if (response == kDigitalMorph)
        ComputeMorphWeights(node->GetMorphParameter()->GetModulatedNormalizedValue(sources), b.row, b.fraction);
    b.tanTable = m_context->GetCutoffTanTable();
    // The block points into this object, so rendering updates the voice's state directly and the
    // block must not outlive the filter.
    b.channels = m_channels;
    b.envelope = &m_envelope;
    b.frames = n;
    return true;
}

// Entry point for the plain and morph types: bypass is handled first, then the block is prepared
// and rendered.
template <int Response, bool TwoSections, bool Shelving, bool Add>
void CDigitalFilter::RenderEntry(CMIDISynth* module)
{
    auto* self = static_cast<CDigitalFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    if (!self->BeginRender(Add))
        return;
    SDigitalBlock b;
    const float* in = self->GetInputBuffer(0);
    if (!in || !self->m_output || !self->PrepareBlock(b, Response, TwoSections, Shelving))
    {
        // A block that cannot be prepared is silence: replace mode has to write zeros, while add
        // mode leaves the sound already in the buffer alone.
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    b.in = in;
    b.out = self->m_output;
    RenderDigitalBlock<Response, TwoSections, Shelving, Add>(b);
}


float CDigitalFilter::GetSecondCutoffPosition()
{
    CDigitalFilterChunkInstance* node = m_digitalNode;
    if (!node)
        return 0.0f;
    const SourceValueTable sources = GetSources();
    const float spread = m_layer ? m_layer->GetUnisonCutoffSpread() : 0.0f;
    const float c = ApplyUnisonSpread(node->GetSecondCutoffParameter()->GetModulatedValue(sources), spread);
    // An offset of 128 is neutral, and each two units above or below it move the position by one
    // before key tracking: 192 gives 32.
    const int bend = ((m_layer ? m_layer->GetPitchBendOffset(m_channel) : 0) - 128) >> 1;
    const float k = node->GetKeyTrackParameter()->GetModulatedValue(sources);
    const float p = k * (m_keyPosition + static_cast<float>(bend)) + kCutoffGridTop * c;
    // std::clamp would let a NaN through, and it would then be stored as the start of the next
    // block's ramp.
    if (std::isnan(p))
        return 0.0f;
    return std::clamp(p, 0.0f, kCutoffGridTop);
}

// Prepares the first filter as a two-section morph, then adds the second cutoff ramp, its morph
// weights, the routing and the balance.
bool CDigitalFilter::PrepareDualBlock(SDigitalBlock& b)
{
    // Both filters are built on the root table (two sections' worth of quality).
    if (!PrepareBlock(b, kDigitalMorph, true, false))
        return false;
    CDigitalFilterChunkInstance* node = m_digitalNode;
    const SourceValueTable sources = GetSources();
    // The dual type's limiter follows the node's attack and decay.
    b.attack = ReadStepTable(m_timeConstants, node->GetAttackParameter()->GetValue());
    b.decay = ReadStepTable(m_timeConstants, node->GetDecayParameter()->GetValue());
    const int n = m_blockSize;
    const float p2 = GetSecondCutoffPosition();
    const float p20 = m_previous[kPreviousSecondCutoff] < 0.0f ? p2 : m_previous[kPreviousSecondCutoff];
    b.position2 = p20;
    b.positionStep2 = 2.0f * (p2 - p20) / static_cast<float>(n);
    m_previous[kPreviousSecondCutoff] = p2;
    ComputeMorphWeights(node->GetSecondMorphParameter()->GetModulatedNormalizedValue(sources), b.row2, b.fraction2);
    b.routing = node->GetRoutingParameter()->GetModulatedValue(sources);
    const float mu = node->GetBalanceParameter()->GetModulatedValue(sources);
    // The weights always sum to 2, so a balance of 0.5 leaves both filters at 1. In series they
    // multiply, giving 4 * mu * (1 - mu), which falls to 0 at either end.
    b.weight1 = 2.0f * mu;
    b.weight2 = 2.0f - 2.0f * mu;
    return true;
}

// Runs both morph filters on each channel, the first in w[0] and the second in w[1], with routing
// blending between parallel at 0 and series at 1.
template <bool Add>
void RenderDigitalDualBlock(SDigitalBlock& b)
{
    SMorphSection first{}, second{};
    first.Configure(b.row, b.fraction);
    second.Configure(b.row2, b.fraction2);
    float E = *b.envelope;
    const int frames = b.frames & ~3;
    const float rho = b.routing;
    for (int f = 0; f < frames; ++f)
    {
        if ((f & 1) == 0)
        {
            const int j = f >> 1;
            const float P = j < 2 ? b.position : b.position + static_cast<float>(j - 1) * b.positionStep;
            const float P2 = j < 2 ? b.position2 : b.position2 + static_cast<float>(j - 1) * b.positionStep2;
            first.Set(ComputeMorphCoefficients(b.tanTable, P, b.q), b.row);
            second.Set(ComputeMorphCoefficients(b.tanTable, P2, b.q), b.row2);
        }
        float y[2];
        const float dry[2] = {0.0f, 0.0f};
        for (int c = 0; c < 2; ++c)
        {
            SDigitalChannelState& st = b.channels[c];
            const float u = b.sigma * b.in[2 * f + c];
            const float F1 = b.weight1 * first.Run(u, st.w[0][0], st.w[0][1]);
            const float F1prev = st.section1;
            // At rho = 0 the second filter hears the input and both outputs are summed. At rho = 1
            // it hears only the first filter, whose direct share of the output is gone.
            const float v = (1.0f - rho) * st.previousInput + rho * F1prev;
            const float y2 = second.Run(v, st.w[1][0], st.w[1][1]);
            y[c] = b.drive * (b.weight2 * y2 + (1.0f - rho) * F1prev);
            // Stored after use, so the second filter and the output see the previous frame's
            // value. The input is delayed equally, which keeps the parallel paths in step.
            st.section1 = F1;
            st.previousInput = u;
        }
        OutputStage<false, Add>(b, f, y, dry, E);
    }
    *b.envelope = E;
}

// Follows the same sequence and failure rules as RenderEntry, with the dual preparation and loop.
template <bool Add>
void CDigitalFilter::RenderDualEntry(CMIDISynth* module)
{
    auto* self = static_cast<CDigitalFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    if (!self->BeginRender(Add))
        return;
    SDigitalBlock b;
    const float* in = self->GetInputBuffer(0);
    if (!in || !self->m_output || !self->PrepareDualBlock(b))
    {
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    b.in = in;
    b.out = self->m_output;
    RenderDigitalDualBlock<Add>(b);
}

// The loop templates are defined in this source file, so other sources can link only to instances
// named explicitly here and below.
template void RenderDigitalDualBlock<false>(SDigitalBlock&);
template void RenderDigitalDualBlock<true>(SDigitalBlock&);

#define VELMORA_DIGITAL_INSTANCE(R, TWO, SHELF)                                   \
    template void RenderDigitalBlock<R, TWO, SHELF, false>(SDigitalBlock&); \
    template void RenderDigitalBlock<R, TWO, SHELF, true>(SDigitalBlock&);
VELMORA_DIGITAL_INSTANCE(kDigitalLowPass, false, false)
VELMORA_DIGITAL_INSTANCE(kDigitalLowPass, false, true)
VELMORA_DIGITAL_INSTANCE(kDigitalLowPass, true, false)
VELMORA_DIGITAL_INSTANCE(kDigitalLowPass, true, true)
VELMORA_DIGITAL_INSTANCE(kDigitalHighPass, false, false)
VELMORA_DIGITAL_INSTANCE(kDigitalHighPass, false, true)
VELMORA_DIGITAL_INSTANCE(kDigitalHighPass, true, false)
VELMORA_DIGITAL_INSTANCE(kDigitalHighPass, true, true)
VELMORA_DIGITAL_INSTANCE(kDigitalBandPass, false, false)
VELMORA_DIGITAL_INSTANCE(kDigitalBandPass, false, true)
VELMORA_DIGITAL_INSTANCE(kDigitalBandPass, true, false)
VELMORA_DIGITAL_INSTANCE(kDigitalBandPass, true, true)
VELMORA_DIGITAL_INSTANCE(kDigitalBandReject, false, false)
VELMORA_DIGITAL_INSTANCE(kDigitalBandReject, true, false)
VELMORA_DIGITAL_INSTANCE(kDigitalMorph, false, false)
VELMORA_DIGITAL_INSTANCE(kDigitalMorph, true, false)
#undef VELMORA_DIGITAL_INSTANCE

IVoiceLaneModule::PFNRunGroup CDigitalFilter::ParkBlock(float* in, float* out)
{
    // Prepares a block for a later group run and returns the runner for its loop. A null return
    // means nothing is parked and no group run should follow for this voice.
    const bool add = GetAddMode();
    const PFNModuleRender entry = add ? m_renderAdd : m_renderReplace;
    // If the active callback is not the one installed together with the lane loop, the number does
    // not describe it and the ordinary render path is taken.
    const int loop = entry && entry == (add ? m_laneAdd : m_laneReplace) ? m_laneLoop : -1;
    if (loop < 0)
    {
        CMIDISynth::Render();
        return nullptr;
    }
    // The block size is refreshed before preparation, which divides the ramps by it.
    UpdateBlockSize();
    if (IsBypassParameterOn())
    {
        RenderBypass(add);
        return nullptr;
    }
    if (!BeginRender(add))
        return nullptr;
    // Undoes the loop numbering: below the morph loops, bit 0 is shelving, bit 1 two sections and
    // the rest the response, so 6 is the two-section high-pass. For the dual loop these values go
    // unused.
    const int response = loop >= kDigitalLaneMorph ? kDigitalMorph : loop >> 2;
    const bool twoSections = loop >= kDigitalLaneMorph ? loop == kDigitalLaneMorph + 1 : (loop & 2) != 0;
    const bool shelving = loop < kDigitalLaneMorph && (loop & 1) != 0;
    SDigitalBlock& b = m_parked;
    b = SDigitalBlock{};
    const float* source = GetInputBuffer(0);
    if (!source || !m_output ||
        !(loop == kDigitalLaneDual ? PrepareDualBlock(b) : PrepareBlock(b, response, twoSections, shelving)))
    {
        if (!add && m_output)
            std::memset(m_output, 0, sizeof(float) * 2 * static_cast<size_t>(m_blockSize));
        return nullptr;
    }
    b.in = source;
    b.out = m_output;
    // A block too long for the lane buffers, or one given no buffers, is rendered straight into
    // the voice's output.
    if (b.frames > kDigitalMaxLaneFrames || !in || !out)
    {
        RunOneDigitalBlock(b, loop, add);
        return nullptr;
    }
    // The input slice belongs to the layer, and the next voice overwrites it before the group runs.
    const size_t floats = 2 * static_cast<size_t>(b.frames);
    std::memcpy(in, b.in, sizeof(float) * floats);
    // In add mode these copied values are also what the loop adds onto, so m_output must not
    // change until FinishParkedBlock copies the result over it.
    std::memcpy(out, b.out, sizeof(float) * floats);  // frames past the loop's multiple of four keep their values
    b.in = in;
    b.out = out;
    m_parkedAdd = add ? 1 : 0;
    // Indexed by loop number, so the order must match the numbering that DigitalLaneLoop and the
    // lane kernels use.
    static constexpr PFNRunGroup kRunners[kDigitalLaneLoopCount] = {
        RunParkedGroup<0>,  RunParkedGroup<1>,  RunParkedGroup<2>,  RunParkedGroup<3>, RunParkedGroup<4>,
        RunParkedGroup<5>,  RunParkedGroup<6>,  RunParkedGroup<7>,  RunParkedGroup<8>, RunParkedGroup<9>,
        RunParkedGroup<10>, RunParkedGroup<11>, RunParkedGroup<12>, RunParkedGroup<13>, RunParkedGroup<14>,
        RunParkedGroup<15>, RunParkedGroup<16>, RunParkedGroup<17>, RunParkedGroup<18>};
    return kRunners[loop];
}

// Call after the group has run and while the lane buffer is still intact. It copies every frame,
// including the tail the loop skipped.
void CDigitalFilter::FinishParkedBlock()
{
    if (m_output)
        std::memcpy(m_output, m_parked.out, sizeof(float) * 2 * static_cast<size_t>(m_parked.frames));
}

// Turns a runtime loop number into the matching template instance, for blocks that do not go
// through the lane kernels.
void CDigitalFilter::RunOneDigitalBlock(SDigitalBlock& b, int loop, bool add)
{
#define VELMORA_DIGITAL_ONE(R, TWO, SHELF)                                                                             \
    case DigitalLaneLoop(R, TWO, SHELF):                                                                                \
        add ? RenderDigitalBlock<R, TWO, SHELF, true>(b) : RenderDigitalBlock<R, TWO, SHELF, false>(b);                \
        break;
    switch (loop)
    {
        VELMORA_DIGITAL_ONE(kDigitalLowPass, false, false)
        VELMORA_DIGITAL_ONE(kDigitalLowPass, false, true)
        VELMORA_DIGITAL_ONE(kDigitalLowPass, true, false)
        VELMORA_DIGITAL_ONE(kDigitalLowPass, true, true)
        VELMORA_DIGITAL_ONE(kDigitalHighPass, false, false)
        VELMORA_DIGITAL_ONE(kDigitalHighPass, false, true)
        VELMORA_DIGITAL_ONE(kDigitalHighPass, true, false)
        VELMORA_DIGITAL_ONE(kDigitalHighPass, true, true)
        VELMORA_DIGITAL_ONE(kDigitalBandPass, false, false)
        VELMORA_DIGITAL_ONE(kDigitalBandPass, false, true)
        VELMORA_DIGITAL_ONE(kDigitalBandPass, true, false)
        VELMORA_DIGITAL_ONE(kDigitalBandPass, true, true)
        VELMORA_DIGITAL_ONE(kDigitalBandReject, false, false)
        VELMORA_DIGITAL_ONE(kDigitalBandReject, false, true)
        VELMORA_DIGITAL_ONE(kDigitalBandReject, true, false)
        VELMORA_DIGITAL_ONE(kDigitalBandReject, true, true)
        VELMORA_DIGITAL_ONE(kDigitalMorph, false, false)
        VELMORA_DIGITAL_ONE(kDigitalMorph, true, false)
    case kDigitalLaneDual:
        add ? RenderDigitalDualBlock<true>(b) : RenderDigitalDualBlock<false>(b);
        break;
    // An unknown loop number leaves both the output and the filter state unchanged.
    default:
        break;
    }
#undef VELMORA_DIGITAL_ONE
}

// Runs voices parked with the same loop number. RunParkedFilterBlocks receives three callables:
// one to fetch a voice's block, one to run several blocks through the lane kernel and one to run a
// single block.
template <int Loop>
void CDigitalFilter::RunParkedGroup(IVoiceLaneModule* const* modules, int count)
{
    const SDigitalLaneKernels& kernels = GetDigitalLaneKernels();
    const PFNDigitalLanes lanes = kernels.loops[Loop];
    RunParkedFilterBlocks<SDigitalBlock, kDigitalMaxLanes>(
        modules, count, kernels.width,
        [](IVoiceLaneModule* m, uint8_t& add) -> SDigitalBlock& {
            // The cast is unchecked, so every module in the group must be a CDigitalFilter whose
            // ParkBlock returned this runner.
            auto* f = static_cast<CDigitalFilter*>(m);
            // The flag is kept per voice, so the kernel is told for each block whether to add or
            // replace.
            add = f->m_parkedAdd;
            return f->m_parked;
        },
        [&](SDigitalBlock* const* blocks, const uint8_t* add, int n) { lanes(blocks, add, n); },
        [](SDigitalBlock& b, bool add) { RunOneDigitalBlock(b, Loop, add); });
}
