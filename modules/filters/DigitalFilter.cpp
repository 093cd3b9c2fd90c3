#include "modules/filters/DigitalFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/filters/DigitalFilterChunkInstance.h"

namespace
{
struct SCompensationTable
{
    float values[128];
    SCompensationTable()
    {
        for (int k = 0; k < 128; ++k)
            values[k] = 1.0f / (1.0f + 5.0f * static_cast<float>(k) / 127.0f);
    }
};

constexpr float kTopPosition = 8190.0f * 4096.0f;

int32_t ClampStep(int32_t v)
{
    return v < 0 ? 0 : (v > 16256 ? 16256 : v);
}
}  // namespace

float ReadStepTable(const float* values, int32_t v)
{
    v = ClampStep(v);
    const int k = v >> 7;
    if (k >= 127)
        return values[127];
    const float phi = static_cast<float>(v & 127);
    return values[k] + phi * (values[k + 1] - values[k]) / 128.0f;
}

const float* GetDigitalCompensationTable()
{
    static const SCompensationTable table;
    return table.values;
}

SDigitalCoefficients ComputeDigitalCoefficients(int response, const float* tan, float position, float q)
{
    // Limited in floating point first: a damaged position never becomes a wild index.
    float xf = position * 4096.0f;
    xf = xf > 0.0f ? (xf < kTopPosition ? xf : kTopPosition) : 0.0f;
    const int32_t x = static_cast<int32_t>(xf);
    const int32_t i = x >> 12;
    const float f = static_cast<float>(x & 4095);
    const float g = tan[i] + (tan[i + 1] - tan[i]) * f / 4096.0f;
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
        w2 = w1;
        w1 = w0;
        return y;
    }
};
}  // namespace

template <int Response, bool TwoSections, bool Shelving, bool Add>
void RenderDigitalBlock(SDigitalBlock& b)
{
    using Real = SectionReal<Response>;
    SSection<Real> section{};
    Real w[2][2][2];
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                w[c][s][k] = b.channels[c].w[s][k];
    float E = *b.envelope;
    const int frames = b.frames & ~3;
    for (int f = 0; f < frames; ++f)
    {
        if ((f & 1) == 0)
        {
            const int j = f >> 1;
            const float P = j < 2 ? b.position : b.position + static_cast<float>(j - 1) * b.positionStep;
            section.Set(ComputeDigitalCoefficients(Response, b.tanTable, P, b.q));
        }
        const float offset = (Response == kDigitalBandReject && f > 0 && (f & 3) == 0) ? b.denormalOffset : 0.0f;
        float y[2], dry[2];
        for (int c = 0; c < 2; ++c)
        {
            SDigitalChannelState& st = b.channels[c];
            const float u = b.sigma * b.in[2 * f + c] + offset;
            if (TwoSections)
            {
                const Real out2 = section.Run(static_cast<Real>(st.section1), w[c][1][0], w[c][1][1]);
                st.section1 = static_cast<float>(section.Run(static_cast<Real>(u), w[c][0][0], w[c][0][1]));
                y[c] = static_cast<float>(static_cast<Real>(b.drive) * out2);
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
        const float s = std::fabs(y[0]) + std::fabs(y[1]);
        if (E >= s)
            E = b.decay * E + (1.0f - b.decay) * s;
        else
            E = b.attack * E + (1.0f - b.attack) * s;
        const float lambda = E > b.threshold ? b.threshold / E : 1.0f;
        const float a = b.gain + static_cast<float>(f) * b.gainStep;
        for (int c = 0; c < 2; ++c)
        {
            float v = 10.0f * a * lambda * y[c];
            if (Shelving)
                v += 10.0f * dry[c];
            float& o = b.out[2 * f + c];
            o = Add ? o + v : v;
        }
    }
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                b.channels[c].w[s][k] = static_cast<float>(w[c][s][k]);
    *b.envelope = E;
}

CDigitalFilter::CDigitalFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                               CMidiSynthPlugin* instance, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseFilter(node, sampleRate, engine, instance, layer, voice, kFilterDigital),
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

void CDigitalFilter::SelectRenderCallbacks()
{
    const int t = m_selectedType;
    const int s = m_selectedSlope;
    const bool twelve = s == 1, twentyFour = s == 3;
    auto install = [this](PFNModuleRender replace, PFNModuleRender add) {
        m_renderReplace = replace;
        m_renderAdd = add;
    };
#define VELMORA_DIGITAL_PAIR(R, TWO, SHELF) \
    install(RenderEntry<R, TWO, SHELF, false>, RenderEntry<R, TWO, SHELF, true>)
    if ((t < 0 || t > 6) || !(twelve || twentyFour))
    {
        // A selection outside the lists (the morphing and dual types are not available yet)
        // renders silence rather than whatever pair was left installed.
        InstallSilence();
        return;
    }
    const bool shelf = t >= 4;
    const int response = shelf ? t - 4 : t;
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
    default: InstallSilence(); break;
    }
#undef VELMORA_DIGITAL_PAIR
}

void CDigitalFilter::UpdateTimeConstants()
{
    CSampleRateTables* tables = m_instance ? m_instance->GetRateTables() : nullptr;
    if (!tables || tables == m_timeConstantSource)
        return;
    m_timeConstantSource = tables;
    for (int k = 0; k < 128; ++k)
    {
        const float n = std::max(tables->EnvelopeTimeSamplesCurve[k], 1.0f);
        m_timeConstants[k] = static_cast<float>(std::exp(-6.907755278982137 / static_cast<double>(n)));
    }
}

bool CDigitalFilter::PrepareBlock(SDigitalBlock& b, int response, bool twoSections, bool shelving)
{
    CDigitalFilterChunkInstance* node = m_digitalNode;
    CSampleRateTables* tables = m_instance ? m_instance->GetRateTables() : nullptr;
    if (!node || !tables || !m_instance->GetCutoffTanTable())
        return false;
    UpdateTimeConstants();
    const int n = m_blockSize;
    const SourceValueTable sources = GetSources();

    const float p = GetCutoffPosition();
    const float p0 = m_previous[kPreviousCutoff] < 0.0f ? p : m_previous[kPreviousCutoff];
    b.position = p0;
    b.positionStep = 2.0f * (p - p0) / static_cast<float>(n);
    m_previous[kPreviousCutoff] = p;

    const int32_t r = ClampStep(node->GetResonanceParameter()->GetModulatedIntValue(sources));
    b.q = ReadStepTable(twoSections ? tables->ResonanceRootCurve : tables->ResonanceCurve, r);
    float c = ReadStepTable(GetDigitalCompensationTable(), r);
    const bool boost = node->GetCompensationParameter()->IsOn();
    if (response == kDigitalBandReject || ((response == kDigitalLowPass || response == kDigitalHighPass) && boost))
        c = 1.0f;
    b.sigma = 0.1f * c;
    b.drive = 1.0f + 9.0f * node->GetDriveParameter()->GetModulatedNormalizedValue(sources);

    const float gv = node->GetGainParameter()->GetModulatedValue(sources);
    const float a = shelving ? 2.0f * (gv - 0.5f) : 2.0f * gv;
    const float a0 = m_previous[kPreviousGain] < 0.0f ? a : m_previous[kPreviousGain];
    b.gain = a0;
    b.gainStep = (a - a0) / static_cast<float>(n);
    m_previous[kPreviousGain] = a;

    b.threshold = static_cast<float>(node->GetThresholdParameter()->GetValue()) / 16256.0f;
    if (twoSections)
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
        m_noise = m_noise * 1664525u + 1013904223u;
        b.denormalOffset = static_cast<float>(static_cast<int32_t>(m_noise)) * 3.0517578e-15f;
    }
    b.tanTable = m_instance->GetCutoffTanTable();
    b.channels = m_channels;
    b.envelope = &m_envelope;
    b.frames = n;
    return true;
}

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
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    b.in = in;
    b.out = self->m_output;
    RenderDigitalBlock<Response, TwoSections, Shelving, Add>(b);
}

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
#undef VELMORA_DIGITAL_INSTANCE
