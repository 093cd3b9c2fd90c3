#include "modules/effects/EQ4Effect.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "dsp/ButterworthKernels.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/effects/EffectKernels.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

// ---- node ----

CEQChunkInstance::CEQChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                   const char* name, const char* shortName, int layerIndex, int obsoleteFrom)
    : CChunkInstance(description, CT_EQ, kCategoryEffect, parent, key, name, shortName, layerIndex, kBypass, -1,
                     obsoleteFrom, nullptr)
{
    RegisterParameters();
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
}

using Self = CEQChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_0t>(kHighPassOn, "0t"),
    Row<&Self::m_0s>(kHighPassSlope, "0s"),
    Row<&Self::m_0f>(kHighPassCutoff, "0f"),
    Row<&Self::m_1t>(kLowType, "1t"),
    Row<&Self::m_1f>(kLowFrequency, "1f"),
    Row<&Self::m_1g>(kLowGain, "1g"),
    Row<&Self::m_2f>(kPeak2Frequency, "2f"),
    Row<&Self::m_2g>(kPeak2Gain, "2g"),
    Row<&Self::m_2r>(kPeak2Resonance, "2r"),
    Row<&Self::m_3f>(kPeak3Frequency, "3f"),
    Row<&Self::m_3g>(kPeak3Gain, "3g"),
    Row<&Self::m_3r>(kPeak3Resonance, "3r"),
    Row<&Self::m_4t>(kHighType, "4t"),
    Row<&Self::m_4f>(kHighFrequency, "4f"),
    Row<&Self::m_4g>(kHighGain, "4g"),
    Row<&Self::m_5t>(kLowPassOn, "5t"),
    Row<&Self::m_5s>(kLowPassSlope, "5s"),
    Row<&Self::m_5f>(kLowPassCutoff, "5f"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CEQChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CEQChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("LowFreq", kLowFrequency, nullptr);
    AddMainParameter("LowGain", kLowGain, nullptr);
    AddMainParameter("HighFreq", kHighFrequency, nullptr);
    AddMainParameter("HighGain", kHighGain, nullptr);
    AddMainParameter("HPFreq", kHighPassCutoff, nullptr);
    AddMainParameter("LPFreq", kLowPassCutoff, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

void CEQChunkInstance::UpgradeFromVersion(int version)
{
    // The gains were linear before; half their distance from the centre keeps their dB values
    // under the squared law.
    if (version <= 25)
        for (CParameter* gain : {&m_4g, &m_1g, &m_2g, &m_3g})
            gain->SetPendingValue(((gain->GetPendingValue() - 8192) >> 1) + 8192);
}

bool CEQChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    // Only a node of the same kind is a source.
    if (other->GetChunkType() != GetChunkType())
        return false;
    const int generation = other->GetMetadataGeneration();
    if (generation == kCurrentGeneration)
        return false;
    const CParameter* bp = other->FindParameter("bp");
    m_bp.SetPendingValue(bp && bp->GetPendingValue() >= 1 ? 128 : 0);
    for (const char* key : {"1t", "4t", "5t", "5s", "0t", "0s"})
    {
        const CParameter* from = other->FindParameter(key);
        CParameter* to = FindParameter(key);
        if (from && to)
            to->SetPendingValue(from->GetPendingValue());
    }
    // A missing importer skips the renames; the values copied above stay.
    IParameterRenameRecord* importer = generation == kSecondGeneration ? FindSecondGenerationImporter(other)
                                                                       : FindFirstGenerationImporter(other);
    RecordParameterRenames(importer, other, this,
                           {"1f", "1g", "4f", "4g", "2f", "2g", "2r", "3f", "3g", "3r", "5f", "0f"});
    ApplyLegacyInterfaceSize();
    return true;
}

// ---- sections ----

namespace
{
double Tangent(const float* tangents, float index)
{
    // NaN reads the bottom entry.
    const int32_t i = std::clamp(TruncToInt(index), 0, 8190);
    return tangents[i];
}

void DesignPeak(double w, double gain, double q, float& a, float& b, float& k)
{
    const double G = gain * gain;
    // A cut narrows the band: its quality is multiplied by the squared gain.
    const double Q = std::min(G, 1.0) * q;
    const double K = (w * w + 1.0) * Q;
    const double den = K + w;
    a = static_cast<float>(2.0 * Q * (1.0 - w * w) / den);
    b = static_cast<float>((w - K) / den);
    k = static_cast<float>((G - 1.0) * w / den);
}

// Slope steps above 2 would ask for sections the band limits do not have.
int OrderOfSlope(int32_t step) { return std::clamp(step, 0, 2) + 1; }
}  // namespace

SEQ4Coefficients DesignEQ4Sections(const float* tangents, const float f[4], const float g[4], float q2, float q3)
{
    SEQ4Coefficients c;
    const double w1 = Tangent(tangents, f[0]), w2 = Tangent(tangents, f[1]);
    const double w3 = Tangent(tangents, f[2]), w4 = Tangent(tangents, f[3]);
    const double g1 = g[0], g4 = g[3];
    c.k1 = static_cast<float>((g1 * g1 - 1.0) * w1 / (1.0 + w1));
    c.p1 = static_cast<float>((1.0 - w1) / (1.0 + w1));
    DesignPeak(w2, g[1], q2, c.a2, c.b2, c.k2);
    DesignPeak(w3, g[2], q3, c.a3, c.b3, c.k3);
    c.k4 = static_cast<float>((g4 * g4 - 1.0) / (1.0 + w4));
    c.p4 = static_cast<float>((1.0 - w4) / (1.0 + w4));
    return c;
}

// ---- effect ----

CEQ4Effect::CEQ4Effect(CChunkObject* owner, const char* key, const char* name) : CEffect(owner, key, name, "EQ")
{
    m_node = dynamic_cast<CEQChunkInstance*>(GetChunkInstance());
    for (int c = 0; c < 2; ++c)
    {
        m_tempA[c].assign(kMaxFrames, 0.0f);
        m_tempB[c].assign(kMaxFrames, 0.0f);
    }
    SetSampleRate(m_sampleRate);
    ResetState(true);
}

void CEQ4Effect::ResetState(bool)
{
    m_firstBlock = true;
    m_previousHighPass = -1.0f;
    m_previousLowPass = -1.0f;
    m_previous = SEQ4Coefficients();
    m_sections[0] = m_sections[1] = SEQ4SectionState();
    std::memset(m_highPassState, 0, sizeof(m_highPassState));
    std::memset(m_lowPassState, 0, sizeof(m_lowPassState));
}

SEQ4Block CEQ4Effect::ReadBlock() const
{
    SEQ4Block b;
    if (!m_node || !m_context)
        return b;
    const SourceValueTable sources = GetEffectSources(m_context, m_node);
    CEQChunkInstance& n = *m_node;
    const float* index = CutoffIndexTable();
    b.lowPass = n.LowPassOn().IsOn();
    b.lowPassCutoff = n.LowPassCutoff().GetModulatedTableValue(sources, index);
    b.lowPassOrder = OrderOfSlope(n.LowPassSlope().GetIntValue());
    b.highPass = n.HighPassOn().IsOn();
    b.highPassCutoff = n.HighPassCutoff().GetModulatedTableValue(sources, index);
    b.highPassOrder = OrderOfSlope(n.HighPassSlope().GetIntValue());
    const float f[4] = {n.LowFrequency().GetModulatedTableValue(sources, index),
                        n.PeakFrequency(2).GetModulatedTableValue(sources, index),
                        n.PeakFrequency(3).GetModulatedTableValue(sources, index),
                        n.HighFrequency().GetModulatedTableValue(sources, index)};
    const CSampleRateTables* tables = m_context->GetRateTables();
    const float* root = tables ? tables->ResonanceRootCurve : nullptr;
    const float q2 = root ? n.PeakResonance(2).GetModulatedTableValue(sources, root) : 0.70710678f;
    const float q3 = root ? n.PeakResonance(3).GetModulatedTableValue(sources, root) : 0.70710678f;
    const float g[4] = {n.LowGain().GetModulatedTableValue(sources, GainCurve),
                        n.PeakGain(2).GetModulatedTableValue(sources, GainCurve),
                        n.PeakGain(3).GetModulatedTableValue(sources, GainCurve),
                        n.HighGain().GetModulatedTableValue(sources, GainCurve)};
    b.target = DesignEQ4Sections(m_context->GetCutoffTanTable(), f, g, q2, q3);
    return b;
}

void RunEQ4Sections(const float start[10], const float step[10], const float* inL, const float* inR, float* outL,
                    float* outR, const float* noise, int frames, SEQ4SectionState& left, SEQ4SectionState& right)
{
    // Both channels side by side in one register (lanes 0 and 1): the same coefficients, the
    // same noise and each channel's own states, in the order of the one-channel loop.
    __m128 v[10], dv[10];
    for (int k = 0; k < 10; ++k)
    {
        v[k] = _mm_set1_ps(start[k]);
        dv[k] = _mm_set1_ps(step[k]);
    }
    __m128 low = _mm_setr_ps(left.low, right.low, 0.0f, 0.0f);
    __m128 m20 = _mm_setr_ps(left.m2[0], right.m2[0], 0.0f, 0.0f);
    __m128 m21 = _mm_setr_ps(left.m2[1], right.m2[1], 0.0f, 0.0f);
    __m128 m30 = _mm_setr_ps(left.m3[0], right.m3[0], 0.0f, 0.0f);
    __m128 m31 = _mm_setr_ps(left.m3[1], right.m3[1], 0.0f, 0.0f);
    __m128 high = _mm_setr_ps(left.high, right.high, 0.0f, 0.0f);
    for (int i = 0; i < frames; ++i)
    {
        const __m128 xi = _mm_unpacklo_ps(_mm_load_ss(inL + i), _mm_load_ss(inR + i));
        const __m128 z = _mm_set1_ps(noise[i]);
        const __m128 sv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v[1], low), xi), z);
        const __m128 y1 = _mm_add_ps(xi, _mm_mul_ps(v[0], _mm_add_ps(sv, low)));
        low = sv;
        const __m128 m2 =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v[3], m21), z), _mm_mul_ps(v[2], m20)), y1);
        const __m128 y2 = _mm_add_ps(y1, _mm_mul_ps(v[4], _mm_sub_ps(m2, m21)));
        m21 = m20;
        m20 = m2;
        const __m128 m3 =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v[6], m31), z), _mm_mul_ps(v[5], m30)), y2);
        const __m128 y3 = _mm_add_ps(y2, _mm_mul_ps(v[7], _mm_sub_ps(m3, m31)));
        m31 = m30;
        m30 = m3;
        const __m128 h = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v[9], high), y3), z);
        const __m128 o = _mm_add_ps(y3, _mm_mul_ps(v[8], _mm_sub_ps(h, high)));
        high = h;
        _mm_store_ss(outL + i, o);
        _mm_store_ss(outR + i, _mm_shuffle_ps(o, o, _MM_SHUFFLE(1, 1, 1, 1)));
        for (int k = 0; k < 10; ++k)
            v[k] = _mm_add_ps(v[k], dv[k]);
    }
    alignas(16) float lanes[6][4];
    _mm_store_ps(lanes[0], low);
    _mm_store_ps(lanes[1], m20);
    _mm_store_ps(lanes[2], m21);
    _mm_store_ps(lanes[3], m30);
    _mm_store_ps(lanes[4], m31);
    _mm_store_ps(lanes[5], high);
    SEQ4SectionState* states[2] = {&left, &right};
    for (int c = 0; c < 2; ++c)
    {
        states[c]->low = lanes[0][c];
        states[c]->m2[0] = lanes[1][c];
        states[c]->m2[1] = lanes[2][c];
        states[c]->m3[0] = lanes[3][c];
        states[c]->m3[1] = lanes[4][c];
        states[c]->high = lanes[5][c];
    }
}

void CEQ4Effect::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    frames = std::min(frames, kMaxFrames);
    if (frames <= 0)
        return;
    if (!m_node || !m_context)
    {
        std::memmove(outL, inL, sizeof(float) * size_t(frames));
        std::memmove(outR, inR, sizeof(float) * size_t(frames));
        return;
    }
    const SEQ4Block b = ReadBlock();
    const float* tangents = m_context->GetCutoffTanTable();
    const float* noise = m_context->GetDenormalNoiseBlock();

    // Band limits. The kernels run whole groups of four frames; blocks are whole sub-blocks (multiples
    // of 16), and the last frames of any other count pass a stage unfiltered rather than stale.
    const int whole = frames & ~3;
    auto passTail = [whole, frames](const float* l, const float* r, float* ol, float* orr) {
        for (int i = whole; i < frames; ++i)
        {
            ol[i] = l[i];
            orr[i] = r[i];
        }
    };
    const float* x[2] = {inL, inR};
    auto highPass = [&](const float* l, const float* r, float* ol, float* orr) {
        const float start = m_previousHighPass < 0.0f ? b.highPassCutoff : m_previousHighPass;
        double(*s)[4] = m_highPassState;
        ProcessHighpassCascadeStereo(l, r, ol, orr, noise, uint32_t(frames), b.highPassOrder, start, b.highPassCutoff,
                                     tangents, s[0], s[1], s[2], s[3], s[4], s[5]);
        passTail(l, r, ol, orr);
    };
    auto lowPass = [&](const float* l, const float* r, float* ol, float* orr) {
        const float start = m_previousLowPass < 0.0f ? b.lowPassCutoff : m_previousLowPass;
        float(*s)[4] = m_lowPassState;
        ProcessLowpassCascadeStereo(l, r, ol, orr, noise, uint32_t(frames), b.lowPassOrder, start, b.lowPassCutoff,
                                    tangents, s[0], s[1], s[2], s[3], s[4], s[5]);
        passTail(l, r, ol, orr);
    };
    if (b.highPass)
    {
        highPass(inL, inR, m_tempA[0].data(), m_tempA[1].data());
        if (b.lowPass)
        {
            lowPass(m_tempA[0].data(), m_tempA[1].data(), m_tempB[0].data(), m_tempB[1].data());
            x[0] = m_tempB[0].data();
            x[1] = m_tempB[1].data();
        }
        else
        {
            x[0] = m_tempA[0].data();
            x[1] = m_tempA[1].data();
        }
    }
    else if (b.lowPass)
    {
        lowPass(inL, inR, m_tempA[0].data(), m_tempA[1].data());
        x[0] = m_tempA[0].data();
        x[1] = m_tempA[1].data();
    }

    // Coefficient ramps: the first block after a reset starts at its targets.
    const SEQ4Coefficients& to = b.target;
    const SEQ4Coefficients& from = m_firstBlock ? to : m_previous;
    const float inv = 1.0f / static_cast<float>(frames);
    const float start[10] = {from.k1, from.p1, from.a2, from.b2, from.k2, from.a3, from.b3, from.k3, from.k4, from.p4};
    const float end[10] = {to.k1, to.p1, to.a2, to.b2, to.k2, to.a3, to.b3, to.k3, to.k4, to.p4};
    float step[10];
    for (int k = 0; k < 10; ++k)
        step[k] = (end[k] - start[k]) * inv;
    RunEQ4Sections(start, step, x[0], x[1], outL, outR, noise, frames, m_sections[0], m_sections[1]);
    m_previous = to;
    m_firstBlock = false;
    m_previousHighPass = b.highPassCutoff;
    m_previousLowPass = b.lowPassCutoff;
}

bool CEQ4Effect::SkipSilentBlock(int frames)
{
    if (frames <= 0 || !m_node || !m_context)
        return false;
    m_context->GetDenormalNoiseBlock();
    return true;
}
