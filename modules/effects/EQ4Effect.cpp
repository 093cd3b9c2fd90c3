/*
 * Runs a stereo equaliser: an optional high-pass and an optional low-pass, then a low shelf, two
 * peaks and a high shelf. For each block, Process reads the node's modulated settings through
 * ReadBlock, ramps the band coefficients from the previous block's targets to the new ones, and
 * takes one of two routes. With steady cutoffs and a frame count divisible by four, all stages run
 * in a single pass; otherwise the band limits go through the cascade kernels into temporary
 * buffers before the bands. Both routes use the same filter memories, so they can alternate from
 * block to block. The node part registers the parameters and converts settings from earlier
 * generations.
 */
#include "modules/effects/EQ4Effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "dsp/Biquad.h"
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
    // Nodes of an earlier generation get no interface index, in step with the \"ui\" row, which is
    // marked for the current generation only.
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
}

using Self = CEQChunkInstance;
// Row order has to follow the enum, which RegisterParameters checks at compile time. The short
// keys are also what CopyFrom looks parameters up by, so a key changed here but not there is
// silently skipped in the conversion.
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
    // The six entries are added anew on each call, so the list is emptied first. The two peaks are
    // not among them.
    ClearMainParameters();
    AddMainParameter("LowFreq", kLowFrequency, nullptr);
    AddMainParameter("LowGain", kLowGain, nullptr);
    AddMainParameter("HighFreq", kHighFrequency, nullptr);
    AddMainParameter("HighGain", kHighGain, nullptr);
    AddMainParameter("HPFreq", kHighPassCutoff, nullptr);
    AddMainParameter("LPFreq", kLowPassCutoff, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

// Works on the stored value around the centre 8192: 12288 becomes (4096 >> 1) + 8192 = 10240, 4096
// becomes 6144, and 8192 stays. Halving the dB value makes up for the squaring, which doubles it.
// The shift rounds downwards, so 8191 also stays as it is.
void CEQChunkInstance::UpgradeFromVersion(int version)
{
    // The gains were linear before; half their distance from the centre keeps their dB values
    // under the squared law.
    if (version <= 25)
        for (CParameter* gain : {&m_4g, &m_1g, &m_2g, &m_3g})
            gain->SetPendingValue(((gain->GetPendingValue() - 8192) >> 1) + 8192);
}

// The base class gets the first try; the conversion below serves only nodes of the same type from
// an earlier generation that it did not accept. A false result means that this function converted
// nothing.
bool CEQChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    // Only a node of the same kind is a source.
    if (other->GetChunkType() != GetChunkType())
        return false;
    // A current-generation node that the base copy turned down has no older layout to convert
    // from.
    const int generation = other->GetMetadataGeneration();
    if (generation == kCurrentGeneration)
        return false;
    const CParameter* bp = other->FindParameter("bp");
    // Any earlier value of 1 or more counts as on and becomes 128; a missing parameter counts as
    // off.
    m_bp.SetPendingValue(bp && bp->GetPendingValue() >= 1 ? 128 : 0);
    // These switches, types and slopes are copied as plain values. A key that either node lacks is
    // skipped and leaves the target as it was.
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
    // The frequencies, gains and resonances go through the rename record instead of the plain copy
    // above. Between them, the two lists and the bypass cover every row except \"ui\".
    RecordParameterRenames(importer, other, this,
                           {"1f", "1g", "4f", "4g", "2f", "2g", "2r", "3f", "3g", "3r", "5f", "0f"});
    ApplyLegacyInterfaceSize();
    return true;
}

// ---- sections ----

namespace
{
// Truncates without interpolating, so 4096.9 reads entry 4096. The table needs at least 8191
// entries.
double Tangent(const float* tangents, float index)
{
    // NaN reads the bottom entry.
    const int32_t i = std::clamp(TruncToInt(index), 0, 8190);
    return tangents[i];
}

// Designs 1 + k(1 - z^-2) / (1 - a z^-1 - b z^-2). The numerator vanishes at zero frequency and at
// half the sample rate, so only the band around the centre changes, by the squared gain. Example:
// w = 1, gain 2, q 1 give G = 4, K = 2, den = 3, hence a = 0, b = -1/3, k = 1. At the centre, a
// quarter of the sample rate, that makes 1 + 2 / (2/3) = 4, which is G.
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

// Entries 0 to 3 of f and g belong to the low shelf, peak 2, peak 3 and the high shelf. The
// shelves have the poles of ComputeEQ2 but square the gain, as the peaks do. A gain of 1 makes the
// k factors 0, so each section passes its input on unchanged.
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
    // The cast gives null for a node of another kind; Process then copies its input through.
    m_node = dynamic_cast<CEQChunkInstance*>(GetChunkInstance());
    for (int c = 0; c < 2; ++c)
    {
        // Sized once for the longest block, so Process never has to allocate.
        m_tempA[c].assign(kMaxFrames, 0.0f);
        m_tempB[c].assign(kMaxFrames, 0.0f);
    }
    SetSampleRate(m_sampleRate);
    ResetState(true);
}

void CEQ4Effect::ResetState(bool)
{
    // Sets up a start without a glide: the next block takes its own targets as starting
    // coefficients, and the negative cutoffs tell Process that there is no earlier position. The
    // cached designs stay, because they depend only on their inputs and not on the signal.
    m_firstBlock = true;
    m_previousHighPass = -1.0f;
    m_previousLowPass = -1.0f;
    m_previous = SEQ4Coefficients();
    m_sections[0] = m_sections[1] = SEQ4SectionState();
    std::memset(m_highPassState, 0, sizeof(m_highPassState));
    std::memset(m_lowPassState, 0, sizeof(m_lowPassState));
}

SEQ4Block CEQ4Effect::ReadBlock()
{
    SEQ4Block b;
    if (!m_node || !m_context)
        return b;
    // One set of modulation sources serves all reads of this block, so the settings belong to the
    // same moment.
    const SourceValueTable sources = GetEffectSources(m_context, m_node);
    CEQChunkInstance& n = *m_node;
    const float* index = CutoffIndexTable();
    b.lowPass = n.LowPassOn().IsOn();
    b.lowPassCutoff = n.LowPassCutoff().GetModulatedTableValue(sources, index);
    // Slope steps 0, 1 and 2 become 1, 2 and 3 second-order sections, that is 12, 24 and 36 dB per
    // octave.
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
    // Without rate tables there is no resonance curve, and both peaks use the quality 1/sqrt(2).
    const float q2 = root ? n.PeakResonance(2).GetModulatedTableValue(sources, root) : 0.70710678f;
    const float q3 = root ? n.PeakResonance(3).GetModulatedTableValue(sources, root) : 0.70710678f;
    const float g[4] = {n.LowGain().GetModulatedTableValue(sources, GainCurve),
                        n.PeakGain(2).GetModulatedTableValue(sources, GainCurve),
                        n.PeakGain(3).GetModulatedTableValue(sources, GainCurve),
                        n.HighGain().GetModulatedTableValue(sources, GainCurve)};
    // Designed again only when an input moved (bit for bit).
    SDesignInputs in{};
    std::copy(f, f + 4, in.f);
    std::copy(g, g + 4, in.g);
    in.q2 = q2;
    in.q3 = q3;
    // The rate and the table pointer are part of the key because the same cutoff positions lead to
    // other coefficients once either changes.
    in.rate = m_sampleRate;
    in.tangents = m_context->GetCutoffTanTable();
    const SDesignInputs& was = m_designedFrom;
    // Comparing bytes instead of values means that a NaN equals itself and does not force a new
    // design each block, while 0.0 and -0.0 count as different.
    const bool same = std::memcmp(in.f, was.f, sizeof(in.f)) == 0 && std::memcmp(in.g, was.g, sizeof(in.g)) == 0 &&
                      std::memcmp(&in.q2, &was.q2, sizeof(float)) == 0 &&
                      std::memcmp(&in.q3, &was.q3, sizeof(float)) == 0 && in.rate == was.rate &&
                      in.tangents == was.tangents;
    if (!m_designValid || !same)
    {
        // The inputs are stored together with the result; the next comparison is only meaningful
        // if the two always match.
        m_designed = DesignEQ4Sections(in.tangents, f, g, q2, q3);
        m_designedFrom = in;
        m_designValid = true;
    }
    b.target = m_designed;
    return b;
}

namespace
{
// The four sections' states of both channels, in lanes 0 and 1.
struct SSectionLanes
{
    // m20 and m30 hold a peak's newest memory, m21 and m31 the one from a frame earlier.
    __m128 low, m20, m21, m30, m31, high;

    void Load(const SEQ4SectionState& left, const SEQ4SectionState& right)
    {
        // The upper two lanes are computed along with the others although nothing reads them, so
        // they start from 0 rather than from leftover values.
        low = _mm_setr_ps(left.low, right.low, 0.0f, 0.0f);
        m20 = _mm_setr_ps(left.m2[0], right.m2[0], 0.0f, 0.0f);
        m21 = _mm_setr_ps(left.m2[1], right.m2[1], 0.0f, 0.0f);
        m30 = _mm_setr_ps(left.m3[0], right.m3[0], 0.0f, 0.0f);
        m31 = _mm_setr_ps(left.m3[1], right.m3[1], 0.0f, 0.0f);
        high = _mm_setr_ps(left.high, right.high, 0.0f, 0.0f);
    }

    void Store(SEQ4SectionState& left, SEQ4SectionState& right) const
    {
        // _mm_store_ps needs an address aligned to 16 bytes.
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

    // One frame through the four sections with coefficients v; z is the frame's noise.
    inline __m128 Step(__m128 xi, __m128 z, const __m128* v)
    {
        // v holds k1, p1, a2, b2, k2, a3, b3, k3, k4, p4 in this order, which the start and end
        // arrays in Process must follow. The low shelf adds k1 times the sum of its new and old
        // memory. The k factors act on what leaves a memory, not on what enters it, so the
        // memories themselves do not depend on them.
        const __m128 sv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v[1], low), xi), z);
        const __m128 y1 = _mm_add_ps(xi, _mm_mul_ps(v[0], _mm_add_ps(sv, low)));
        low = sv;
        const __m128 m2 = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v[3], m21), z), _mm_mul_ps(v[2], m20)), y1);
        // Needs the memory from two frames ago, so the shift below comes afterwards, older value
        // first; the other way round, m21 would receive the new value.
        const __m128 y2 = _mm_add_ps(y1, _mm_mul_ps(v[4], _mm_sub_ps(m2, m21)));
        m21 = m20;
        m20 = m2;
        const __m128 m3 = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v[6], m31), z), _mm_mul_ps(v[5], m30)), y2);
        const __m128 y3 = _mm_add_ps(y2, _mm_mul_ps(v[7], _mm_sub_ps(m3, m31)));
        m31 = m30;
        m30 = m3;
        const __m128 h = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v[9], high), y3), z);
        // The difference of new and old memory cancels for a constant signal, so the high shelf
        // leaves zero frequency alone.
        const __m128 o = _mm_add_ps(y3, _mm_mul_ps(v[8], _mm_sub_ps(h, high)));
        high = h;
        return o;
    }
};

inline void StoreStereo(__m128 o, float* outL, float* outR, int i)
{
    // Single-lane stores write exactly one float per channel and need no alignment; the shuffle
    // brings the right channel down to lane 0.
    _mm_store_ss(outL + i, o);
    _mm_store_ss(outR + i, _mm_shuffle_ps(o, o, _MM_SHUFFLE(1, 1, 1, 1)));
}
}  // namespace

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
    SSectionLanes sections;
    sections.Load(left, right);
    for (int i = 0; i < frames; ++i)
    {
        // Both inputs are read before either output of the frame is written, so the block may be
        // processed in place.
        const __m128 xi = _mm_unpacklo_ps(_mm_load_ss(inL + i), _mm_load_ss(inR + i));
        StoreStereo(sections.Step(xi, _mm_set1_ps(noise[i]), v), outL, outR, i);
        for (int k = 0; k < 10; ++k)
            v[k] = _mm_add_ps(v[k], dv[k]);
    }
    sections.Store(left, right);
}

SEQ4BandLimit DesignEQ4BandLimit(bool highPass, int sections, float position, const float* tangents)
{
    SEQ4BandLimit c;
    const float* qs = GetButterworthQualities(sections);
    const float* q2s = GetButterworthDoubleQualities(sections);
    // Returns the default band limit, the same value Process uses for a stage that is off.
    if (!qs || !q2s || sections > 3 || !tangents)
        return c;
    c.sections = sections;
    // The single-precision design of the band-limit kernels, term for term.
    const float k = LookupCutoffTangent(tangents, position);
    for (int s = 0; s < sections; ++s)
    {
        const float q = qs[s], q2 = q2s[s];
        const float kk = k * k;
        // Normalises the section to gain 1 in its pass band. Example for the low-pass: k = 1 and q
        // = 0.7071 give r = 0.4142, b0 = 0.2929, b1 = 0.5858, c1 = 0 and c2 = -0.1716; the gain at
        // zero frequency is 4 * 0.2929 / (1 + 0.1716) = 1.
        const float r = 1.0f / (q * (kk + 1.0f) + k);
        c.b0[s] = highPass ? q * r : q * kk * r;
        c.b1[s] = highPass ? -2.0f * c.b0[s] : 2.0f * c.b0[s];
        c.b2[s] = c.b0[s];
        // The feedback factors already carry their sign: the loops add c1 and c2 times the
        // memories.
        c.c1[s] = (q2 - q2 * kk) * r;
        c.c2[s] = (k - q * (kk + 1.0f)) * r;
    }
    return c;
}

namespace
{
// H high-pass and L low-pass sections (0 to 3 each) before the four bands; Ramp: the band
// coefficients move. The high-pass runs in double precision and rounds each section's output to
// single, as its kernel does; both band limits take one noise value per group of four frames.
template <int H, int L, bool Ramp>
void RunChain(const SEQ4BandLimit& hp, const SEQ4BandLimit& lp, const float start[10], const float step[10],
              const float* inL, const float* inR, float* outL, float* outR, const float* noise, int frames,
              double hs[6][4], float ls[6][4], SEQ4SectionState& left, SEQ4SectionState& right)
{
    // C++ has no arrays of length zero, so a stage that is off still gets one element, which its
    // loops never touch.
    constexpr int HN = H > 0 ? H : 1;
    constexpr int LN = L > 0 ? L : 1;
    __m128d hb0[HN], hb1[HN], hc1[HN], hc2[HN], h1[HN], h2[HN], h3[HN];
    for (int s = 0; s < H; ++s)
    {
        hb0[s] = _mm_set1_pd(static_cast<double>(hp.b0[s]));  // b2 equals b0
        hb1[s] = _mm_set1_pd(static_cast<double>(hp.b1[s]));
        hc1[s] = _mm_set1_pd(static_cast<double>(hp.c1[s]));
        hc2[s] = _mm_set1_pd(static_cast<double>(hp.c2[s]));
        // Rows 0 and 1 of the state hold the newest memory of left and right, rows 2 and 3 the
        // next older, rows 4 and 5 the oldest; the column is the section. The cascade kernels
        // receive the same six rows, so this layout cannot change on one side only.
        h1[s] = _mm_setr_pd(hs[0][s], hs[1][s]);
        h2[s] = _mm_setr_pd(hs[2][s], hs[3][s]);
        h3[s] = _mm_setr_pd(hs[4][s], hs[5][s]);
    }
    __m128 lb0[LN], lb1[LN], lc1[LN], lc2[LN], l1[LN], l2[LN], l3[LN];
    for (int s = 0; s < L; ++s)
    {
        lb0[s] = _mm_set1_ps(lp.b0[s]);
        lb1[s] = _mm_set1_ps(lp.b1[s]);
        lc1[s] = _mm_set1_ps(lp.c1[s]);
        lc2[s] = _mm_set1_ps(lp.c2[s]);
        l1[s] = _mm_setr_ps(ls[0][s], ls[1][s], 0.0f, 0.0f);
        l2[s] = _mm_setr_ps(ls[2][s], ls[3][s], 0.0f, 0.0f);
        l3[s] = _mm_setr_ps(ls[4][s], ls[5][s], 0.0f, 0.0f);
    }
    SSectionLanes sections;
    sections.Load(left, right);
    __m128 v[10], dv[10];
    for (int k = 0; k < 10; ++k)
    {
        v[k] = _mm_set1_ps(start[k]);
        dv[k] = _mm_set1_ps(step[k]);
    }
    auto frame = [&](int i) {
        __m128 x = _mm_unpacklo_ps(_mm_load_ss(inL + i), _mm_load_ss(inR + i));
        if constexpr (H > 0)
        {
            __m128d u = _mm_cvtps_pd(x);
            const __m128d d = _mm_set1_pd(static_cast<double>(noise[i >> 2]));
            for (int s = 0; s < H; ++s)
            {
                // The output is formed from the three stored memories before the new one is
                // computed, so each section delays the signal by one frame. The low-pass sections
                // below do the same.
                const __m128d y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(hb0[s], h1[s]), _mm_mul_pd(hb1[s], h2[s])),
                                             _mm_mul_pd(hb0[s], h3[s]));
                const __m128d w = _mm_add_pd(_mm_add_pd(_mm_add_pd(u, d), _mm_mul_pd(hc1[s], h1[s])),
                                             _mm_mul_pd(hc2[s], h2[s]));
                // Oldest first, or a value would be overwritten before it has moved on.
                h3[s] = h2[s];
                h2[s] = h1[s];
                h1[s] = w;
                u = _mm_cvtps_pd(_mm_cvtpd_ps(y));
            }
            x = _mm_cvtpd_ps(u);
        }
        if constexpr (L > 0)
        {
            const __m128 d = _mm_set1_ps(noise[i >> 2]);
            for (int s = 0; s < L; ++s)
            {
                const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(lb0[s], l1[s]), _mm_mul_ps(lb1[s], l2[s])),
                                            _mm_mul_ps(lb0[s], l3[s]));
                const __m128 w = _mm_add_ps(_mm_add_ps(_mm_add_ps(x, d), _mm_mul_ps(lc1[s], l1[s])),
                                            _mm_mul_ps(lc2[s], l2[s]));
                l3[s] = l2[s];
                l2[s] = l1[s];
                l1[s] = w;
                x = y;
            }
        }
        StoreStereo(sections.Step(x, _mm_set1_ps(noise[i]), v), outL, outR, i);
    };
    int i = 0;
    if constexpr (!Ramp)
    {
        // Steps of zero: after the first frame the coefficients hold start + step.
        frame(i++);
        // Adding a zero step can at most turn -0 into +0, and adding it again changes nothing, so
        // one addition stands for one per frame. The first frame runs without a test, which is why
        // frames must be at least 1.
        for (int k = 0; k < 10; ++k)
            v[k] = _mm_add_ps(v[k], dv[k]);
        for (; i < frames; ++i)
            frame(i);
    }
    else
    {
        for (; i < frames; ++i)
        {
            frame(i);
            for (int k = 0; k < 10; ++k)
                v[k] = _mm_add_ps(v[k], dv[k]);
        }
    }
    sections.Store(left, right);
    alignas(16) double hl[2];
    for (int s = 0; s < H; ++s)
    {
        // Same order as the loading above: newest, middle, oldest into row pairs 0, 2 and 4.
        const __m128d* regs[3] = {&h1[s], &h2[s], &h3[s]};
        for (int r = 0; r < 3; ++r)
        {
            _mm_store_pd(hl, *regs[r]);
            hs[2 * r][s] = hl[0];
            hs[2 * r + 1][s] = hl[1];
        }
    }
    alignas(16) float ll[4];
    for (int s = 0; s < L; ++s)
    {
        const __m128* regs[3] = {&l1[s], &l2[s], &l3[s]};
        for (int r = 0; r < 3; ++r)
        {
            _mm_store_ps(ll, *regs[r]);
            ls[2 * r][s] = ll[0];
            ls[2 * r + 1][s] = ll[1];
        }
    }
}

using ChainLoop = void (*)(const SEQ4BandLimit&, const SEQ4BandLimit&, const float*, const float*, const float*,
                           const float*, float*, float*, const float*, int, double[6][4], float[6][4],
                           SEQ4SectionState&, SEQ4SectionState&);

// By high-pass sections, low-pass sections and ramp.
constexpr ChainLoop kChainLoops[4][4][2] = {
    {{&RunChain<0, 0, false>, &RunChain<0, 0, true>},
     {&RunChain<0, 1, false>, &RunChain<0, 1, true>},
     {&RunChain<0, 2, false>, &RunChain<0, 2, true>},
     {&RunChain<0, 3, false>, &RunChain<0, 3, true>}},
    {{&RunChain<1, 0, false>, &RunChain<1, 0, true>},
     {&RunChain<1, 1, false>, &RunChain<1, 1, true>},
     {&RunChain<1, 2, false>, &RunChain<1, 2, true>},
     {&RunChain<1, 3, false>, &RunChain<1, 3, true>}},
    {{&RunChain<2, 0, false>, &RunChain<2, 0, true>},
     {&RunChain<2, 1, false>, &RunChain<2, 1, true>},
     {&RunChain<2, 2, false>, &RunChain<2, 2, true>},
     {&RunChain<2, 3, false>, &RunChain<2, 3, true>}},
    {{&RunChain<3, 0, false>, &RunChain<3, 0, true>},
     {&RunChain<3, 1, false>, &RunChain<3, 1, true>},
     {&RunChain<3, 2, false>, &RunChain<3, 2, true>},
     {&RunChain<3, 3, false>, &RunChain<3, 3, true>}},
};
}  // namespace

// Picks the loop compiled for these section counts, so a frame spends no time on stages that are
// off. ramp must be true when any step is nonzero: the other loop would stop at start + step.
void RunEQ4Chain(const SEQ4BandLimit& highPass, const SEQ4BandLimit& lowPass, const float start[10],
                 const float step[10], bool ramp, const float* inL, const float* inR, float* outL, float* outR,
                 const float* noise, int frames, double highPassState[6][4], float lowPassState[6][4],
                 SEQ4SectionState& left, SEQ4SectionState& right)
{
    if (frames <= 0)
        return;
    const int h = std::clamp(highPass.sections, 0, 3), l = std::clamp(lowPass.sections, 0, 3);
    kChainLoops[h][l][ramp ? 1 : 0](highPass, lowPass, start, step, inL, inR, outL, outR, noise, frames,
                                    highPassState, lowPassState, left, right);
}

void CEQ4Effect::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    // The temporary buffers hold kMaxFrames samples; output beyond that is not written.
    frames = std::min(frames, kMaxFrames);
    if (frames <= 0)
        return;
    if (!m_node || !m_context)
    {
        // memmove, because the output may be the input buffer itself, and memcpy does not allow
        // overlap.
        std::memmove(outL, inL, sizeof(float) * size_t(frames));
        std::memmove(outR, inR, sizeof(float) * size_t(frames));
        return;
    }
    const SEQ4Block b = ReadBlock();
    const float* tangents = m_context->GetCutoffTanTable();
    const float* noise = m_context->GetDenormalNoiseBlock();
    const float highPassStart = m_previousHighPass < 0.0f ? b.highPassCutoff : m_previousHighPass;
    const float lowPassStart = m_previousLowPass < 0.0f ? b.lowPassCutoff : m_previousLowPass;

    // Coefficient ramps: the first block after a reset starts at its targets.
    const SEQ4Coefficients& to = b.target;
    // The coefficients are copied into start before finish overwrites m_previous, to which from
    // may refer.
    const SEQ4Coefficients& from = m_firstBlock ? to : m_previous;
    const float inv = 1.0f / static_cast<float>(frames);
    const float start[10] = {from.k1, from.p1, from.a2, from.b2, from.k2, from.a3, from.b3, from.k3, from.k4, from.p4};
    const float end[10] = {to.k1, to.p1, to.a2, to.b2, to.k2, to.a3, to.b3, to.k3, to.k4, to.p4};
    float step[10];
    bool ramp = false;
    for (int k = 0; k < 10; ++k)
    {
        // Frame i uses start + i * step: from 0 to 1 over four frames gives 0, 0.25, 0.5 and 0.75,
        // and the next block begins at 1.
        step[k] = (end[k] - start[k]) * inv;
        ramp = ramp || step[k] != 0.0f;
    }
    // Has to run after the filters on both routes. It stores the exact targets rather than the
    // ramped values, so rounding does not build up over blocks. The cutoffs are stored even for a
    // limit that is off, so switching it on later does not start a glide from an old position.
    auto finish = [&] {
        m_previous = to;
        m_firstBlock = false;
        m_previousHighPass = b.highPassCutoff;
        m_previousLowPass = b.lowPassCutoff;
    };
    // Band limits whose cutoff stays put run in the same pass as the sections (the kernels glide
    // a cutoff that moves by more than a thousandth of a step).
    auto steady = [](float from, float to) { return !(static_cast<double>(std::fabs(from - to)) > 0.001); };
    // A limit that is off cannot hold up the single pass, whatever its cutoff does. The frame
    // count must be a multiple of four because the kernels work in such groups.
    if (frames >= 4 && (frames & 3) == 0 && (!b.highPass || steady(highPassStart, b.highPassCutoff)) &&
        (!b.lowPass || steady(lowPassStart, b.lowPassCutoff)))
    {
        // Has no sections, which selects the loops without that stage.
        static const SEQ4BandLimit kOff;
        const SEQ4BandLimit& highPass =
            b.highPass ? DesignBandLimit(m_highPassDesign, true, b.highPassOrder, highPassStart, tangents) : kOff;
        const SEQ4BandLimit& lowPass =
            b.lowPass ? DesignBandLimit(m_lowPassDesign, false, b.lowPassOrder, lowPassStart, tangents) : kOff;
        RunEQ4Chain(highPass, lowPass, start, step, ramp, inL, inR, outL, outR, noise, frames, m_highPassState,
                    m_lowPassState, m_sections[0], m_sections[1]);
        finish();
        return;
    }

    // Band limits. The kernels run whole groups of four frames; blocks are whole sub-blocks (multiples
    // of 16), and the last frames of any other count pass a stage unfiltered rather than stale.
    const int whole = frames & ~3;
    // With 18 frames, whole is 16 and frames 16 and 17 are copied from the stage's input.
    auto passTail = [whole, frames](const float* l, const float* r, float* ol, float* orr) {
        for (int i = whole; i < frames; ++i)
        {
            ol[i] = l[i];
            orr[i] = r[i];
        }
    };
    // Points to the output of the last band limit that ran; with both off, the bands read the
    // input directly.
    const float* x[2] = {inL, inR};
    auto highPass = [&](const float* l, const float* r, float* ol, float* orr) {
        double(*s)[4] = m_highPassState;
        ProcessHighpassCascadeStereo(l, r, ol, orr, noise, uint32_t(frames), b.highPassOrder, highPassStart,
                                     b.highPassCutoff, tangents, s[0], s[1], s[2], s[3], s[4], s[5]);
        passTail(l, r, ol, orr);
    };
    auto lowPass = [&](const float* l, const float* r, float* ol, float* orr) {
        float(*s)[4] = m_lowPassState;
        ProcessLowpassCascadeStereo(l, r, ol, orr, noise, uint32_t(frames), b.lowPassOrder, lowPassStart,
                                    b.lowPassCutoff, tangents, s[0], s[1], s[2], s[3], s[4], s[5]);
        passTail(l, r, ol, orr);
    };
    if (b.highPass)
    {
        highPass(inL, inR, m_tempA[0].data(), m_tempA[1].data());
        if (b.lowPass)
        {
            // Reads one buffer pair and writes the other, so passTail still finds the stage's
            // input intact.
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
    RunEQ4Sections(start, step, x[0], x[1], outL, outR, noise, frames, m_sections[0], m_sections[1]);
    finish();
}

// Designs again only when an input changed. highPass is not part of the comparison, so one cache
// must always serve the same kind of filter. The returned reference points into that cache and
// changes with its next design; the two limits have separate caches, so Process can hold both at
// once.
const SEQ4BandLimit& CEQ4Effect::DesignBandLimit(SBandLimitDesign& design, bool highPass, int order, float position,
                                                 const float* tangents)
{
    if (!design.valid || design.order != order || std::memcmp(&design.position, &position, sizeof(float)) != 0 ||
        design.tangents != tangents || design.rate != m_sampleRate)
    {
        design.limit = DesignEQ4BandLimit(highPass, order, position, tangents);
        design.order = order;
        design.position = position;
        design.tangents = tangents;
        design.rate = m_sampleRate;
        design.valid = true;
    }
    return design.limit;
}

// Returns false where Process would do nothing or merely copy. The filter memories and previous
// targets stay as they are, so the next processed block ramps on from the last one that ran.
bool CEQ4Effect::SkipSilentBlock(int frames)
{
    if (frames <= 0 || !m_node || !m_context)
        return false;
    // Process requests one noise block per call; a skipped block makes the same request and drops
    // the result.
    m_context->GetDenormalNoiseBlock();
    return true;
}
