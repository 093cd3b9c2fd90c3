/*
 * Splits a modulator signal into sixteen frequency bands, follows the loudness of each band and
 * uses it to scale the matching band of a carrier. CStereoVocoder runs one CVocoderBandBank per
 * channel, both reading the same parameter node. For each block a bank redesigns its filters if
 * spacing or shift moved, reads the parameters into an SVocoderBlock, and then runs the bands
 * either one after another or four to a register. Filter memories, envelopes and coefficients live
 * in the bank's bands and carry over between blocks. A bank needs its block size and modulator set
 * before Process is called.
 */
#include "modules/effects/StereoVocoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/effects/EffectKernels.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

// ---- node ----

namespace
{
// The band number is one hexadecimal digit, so band 10 stores its level under "Av" and band 15
// under "Fv". CopyFrom looks parameters up by these same strings, so changing one breaks the
// transfer from older nodes.
const char* const kLevelKeys[CVocoderChunkInstance::kBands] = {"0v", "1v", "2v", "3v", "4v", "5v", "6v", "7v",
                                                               "8v", "9v", "Av", "Bv", "Cv", "Dv", "Ev", "Fv"};
const char* const kMapKeys[CVocoderChunkInstance::kBands] = {"0m", "1m", "2m", "3m", "4m", "5m", "6m", "7m",
                                                             "8m", "9m", "Am", "Bm", "Cm", "Dm", "Em", "Fm"};

// The repeat rows call these with a band index and a second argument that plays no part here; the
// index must lie in 0 .. kBands - 1, as nothing checks it.
const char* LevelKey(int band, int) { return kLevelKeys[band]; }
const char* MapKey(int band, int) { return kMapKeys[band]; }
constexpr SParameterRow<CParameter> kBandRows[] = {EntryRow<CParameter>(0)};
}  // namespace

// Centres in Hz before the shift is applied. The first and last entries are the corners of a
// low-pass and a high-pass, the fourteen between them centres of band-passes.
const float kVocoderBandFrequencies[CVocoderChunkInstance::kBands] = {
    125.0f, 185.0f, 270.0f, 350.0f, 430.0f, 530.0f, 630.0f, 780.0f,
    950.0f, 1150.0f, 1380.0f, 1680.0f, 2070.0f, 2780.0f, 3800.0f, 5400.0f};

CVocoderChunkInstance::CVocoderChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                             const char* key, const char* name, const char* shortName, int layerIndex,
                                             int obsoleteFrom)
    : CChunkInstance(description, CT_VOCODER, kCategoryEffect, parent, key, name, shortName, layerIndex, kBypass, -1,
                     obsoleteFrom, nullptr)
{
    RegisterParameters();
    // An earlier-generation node passes -1 in place of the interface index, in line with the "ui"
    // row, which is flagged for the current generation only.
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
}

using Self = CVocoderChunkInstance;
// The rows follow the parameter indexes: a new parameter needs its index and its row at the same
// place, which the static_assert in RegisterParameters checks.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_cm>(kModulator, "cm"),
    Row<&Self::m_cc>(kStored, "cc"),
    Row<&Self::m_ea>(kMix, "ea"),
    Row<&Self::m_ci>(kShift, "ci"),
    Row<&Self::m_cf>(kSpacing, "cf"),
    Row<&Self::m_ca>(kAttack, "ca"),
    Row<&Self::m_cd>(kRelease, "cd"),
    RepeatRow<&Self::m_levels, kBandRows, &LevelKey>(kFirstLevel),
    RepeatRow<&Self::m_maps, kBandRows, &MapKey>(kFirstMap),
    Row<&Self::m_gn>(kGain, "gn"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CVocoderChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

// The list is cleared and refilled on each call, and the base class then hands it out with the
// caller's limit max.
int CVocoderChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("VocodeMix", kMix, nullptr);
    AddMainParameter("VocodeGain", kGain, nullptr);
    AddMainParameter("VocodeFreq", kShift, nullptr);
    AddMainParameter("VocodeSpace", kSpacing, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

// Takes values over from another node and returns whether it did. Null, the node itself, another
// chunk type and any generation but the first two give false, with nothing copied by the code
// below.
bool CVocoderChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // The base class gets the first try; the conversion below runs only for sources it turns down.
    if (CChunkInstance::CopyFrom(other))
        return true;
    // Only a node of the same kind is a source.
    if (other->GetChunkType() != GetChunkType())
        return false;
    const int generation = other->GetMetadataGeneration();
    if (generation != kSecondGeneration && generation != kFirstGeneration)
        return false;
    // Moves the pending value, not the current one, and leaves the target as it is when either
    // node lacks the key. The keys listed in renamed do not pass through here but through
    // RecordParameterRenames.
    auto copy = [&](const char* key) {
        const CParameter* from = other->FindParameter(key);
        CParameter* to = FindParameter(key);
        if (from && to)
            to->SetPendingValue(from->GetPendingValue());
    };
    const CParameter* bp = other->FindParameter("bp");
    // A source without a "bp" parameter counts as not bypassed.
    const int32_t bypass = bp ? bp->GetPendingValue() : 0;
    copy("cm");
    copy("cc");
    for (const char* key : kLevelKeys)
        copy(key);
    // A missing importer skips the renames; the values copied above stay.
    const std::initializer_list<const char*> renamed = {"gn", "ea", "cf", "ci", "ca", "cd"};
    if (generation == kSecondGeneration)
    {
        // Any second-generation bypass value of 1 or more becomes 128, the rest 0; the
        // first-generation branch takes the number over unchanged.
        m_bp.SetPendingValue(bypass >= 1 ? 128 : 0);
        for (const char* key : kMapKeys)
            copy(key);
        RecordParameterRenames(FindSecondGenerationImporter(other), other, this, renamed);
        ApplyLegacyInterfaceSize();
    }
    else
    {
        // The first generation had no band remapping.
        m_bp.SetPendingValue(bypass);
        // Gives the identity map at 128 stored units per band: band 3 gets 384 and band 15 gets
        // 1920.
        for (int b = 0; b < kBands; ++b)
            m_maps[b].SetPendingValue(b * 128);
        RecordParameterRenames(FindFirstGenerationImporter(other), other, this, renamed);
    }
    return true;
}

// ---- band bank ----

namespace
{
// Stands in for noise when there is no context and for a side-chain channel that is absent. Its
// length has to cover the largest block, so it must grow together with the 2048 limits in
// SetBlockSize and CStereoVocoder::Process.
const float kZeroBlock[2048] = {};

// A raw stored value read through a 128-step table, kept on the table (streams are read unclamped).
float RawTableValue(const CParameter& p, const float* table)
{
    const int32_t v = std::clamp(p.GetValue(), 0, kParameterFullScale);
    return ReadStepCurve(table, v);
}

// The comparisons are arranged so that a NaN fails the first one and yields 0.
float Unit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// One second-order section in direct form II: m1 and m2 hold the last two values of v, not past
// inputs or outputs. The feedback terms are added, so DesignBands stores a1 and a2 with the sign
// already turned. The noise n enters inside the recursion, which keeps the memories from decaying
// into denormals.
inline float Section(const SVocoderBand& k, SVocoderSection& s, float x, float n)
{
    const float v = x + k.a1 * s.m1 + k.a2 * s.m2 + n;
    const float y = k.b0 * v + k.b1 * s.m1 + k.b2 * s.m2;
    // y must be formed before this shift, and m2 must take the old m1 before m1 is overwritten.
    s.m2 = s.m1;
    s.m1 = v;
    return y;
}

// The sections share one set of coefficients but each has its own memory, and the noise is added
// again in each. The array s must hold at least Sections entries.
template <int Sections>
inline float Cascade(const SVocoderBand& k, SVocoderSection* s, float x, float n)
{
    for (int i = 0; i < Sections; ++i)
        x = Section(k, s[i], x, n);
    return x;
}

// One band's block: the first band writes the output (with the dry carrier), the others add.
template <bool First, int Analysis, int Synthesis>
void RunBand(SVocoderBand& band, const SVocoderBand& synthesis, const float* modulator, const float* carrier,
             float* out, const float* noise, int frames, float R, float dry, float A, float B)
{
    // The running values stay in locals and are stored after the loop. When a band maps to itself,
    // band and synthesis are the same object; that works because only the coefficients of
    // synthesis are read here, while all state belongs to band.
    float h = band.envelope, l = band.synthesisOutput, peak = 0.0f;
    for (int j = 0; j < frames; ++j)
    {
        const float n = noise[j];
        // The output uses h and l from the frame before, since both are updated further down. The
        // first frame of a block therefore plays the values saved at the end of the last one;
        // moving this below the updates would shift the wet signal by a frame.
        if constexpr (First)
            out[j] = R * h * l + dry * carrier[j] + n;
        else
            out[j] += R * h * l + n;
        const float y = std::fabs(Cascade<Analysis>(band, band.analysis, modulator[j], n));
        // One-pole follower with B while falling and A while rising; a larger coefficient moves
        // more slowly. With h = 1, y = 0 and B = 0.9 the envelope goes to 0.9, then 0.81, apart
        // from the noise. A coefficient of 0 jumps straight to y.
        if (h >= y)
            h = y * (1.0f - B) + h * B + n;
        else
            h = y * (1.0f - A) + h * A + n;
        l = Cascade<Synthesis>(synthesis, band.synthesis, carrier[j], n);
        peak = std::max(peak, h);
    }
    band.envelope = h;
    band.synthesisOutput = l;
    band.peak4 = 4.0f * peak;
}

using FRunBand = void (*)(SVocoderBand&, const SVocoderBand&, const float*, const float*, float*, const float*, int,
                          float, float, float, float);

// The fourteen inner bands (three analysis and three synthesis sections each) four to a register,
// frame by frame beside the two edge bands: every band takes RunBand's operations in their order,
// and each frame's output sums the bands' terms in band order, so the bits are RunBand's.
constexpr int kInnerBands = CVocoderChunkInstance::kBands - 2;
// Rounds up: fourteen bands need (14 + 3) / 4 = 4 registers, which leaves two of the sixteen lanes
// without a band.
constexpr int kInnerRegisters = (kInnerBands + 3) / 4;

// Lane k of register r holds band 1 + 4r + k. The struct lives for one call: it is filled from the
// bands before the frame loop and its state is written back afterwards.
struct alignas(16) SInnerLanes
{
    // [register][section] per lane; coefficients of the band itself (analysis) and of its
    // synthesis band.
    __m128 aa1[kInnerRegisters], aa2[kInnerRegisters], ab0[kInnerRegisters], ab1[kInnerRegisters],
        ab2[kInnerRegisters];
    // Taken from the band that maps[b] names, while the synthesis memories below stay with band b
    // itself.
    __m128 sa1[kInnerRegisters], sa2[kInnerRegisters], sb0[kInnerRegisters], sb1[kInnerRegisters],
        sb2[kInnerRegisters];
    __m128 am1[kInnerRegisters][3], am2[kInnerRegisters][3], sm1[kInnerRegisters][3], sm2[kInnerRegisters][3];
    __m128 h[kInnerRegisters], l[kInnerRegisters], peak[kInnerRegisters], level[kInnerRegisters];
};

// Gathers one coefficient for four bands, from the bands themselves when index is null and
// otherwise from the bands it names. In register 3 the lanes stand for b = 13, 14, 15 and 16; the
// last two get 0, and the test comes before index[b] because index has only sixteen entries.
inline __m128 Lanes(const SVocoderBand* bands, const int* index, int r, float SVocoderBand::*field)
{
    alignas(16) float v[4];
    for (int k = 0; k < 4; ++k)
    {
        const int b = 1 + 4 * r + k;
        v[k] = b <= kInnerBands ? bands[index ? index[b] : b].*field : 0.0f;
    }
    return _mm_load_ps(v);
}

// Section for four bands at once. The additions keep Section's grouping, because float sums depend
// on their order and a regrouped one would give different low bits.
inline __m128 SectionLanes(__m128 a1, __m128 a2, __m128 b0, __m128 b1, __m128 b2, __m128& m1, __m128& m2, __m128 x,
                           __m128 n)
{
    const __m128 v = _mm_add_ps(_mm_add_ps(_mm_add_ps(x, _mm_mul_ps(a1, m1)), _mm_mul_ps(a2, m2)), n);
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, v), _mm_mul_ps(b1, m1)), _mm_mul_ps(b2, m2));
    m2 = m1;
    m1 = v;
    return y;
}

// Bands 0 and last as RunBand runs them (sections by their synthesis band), the inner ones in lanes.
// Each band has its own noise block (the context hands out the next one at each ask).
void RunBandsSideBySide(SVocoderBand* bands, const int* maps, const float* levels, const float* modulator,
                        const float* carrier, float* out, const float* const* noises, int frames, float dry, float A,
                        float B)
{
    constexpr int kLast = CVocoderChunkInstance::kBands - 1;
    SInnerLanes z;
    // Turns the per-band structs into lanes. From here to the write-back after the frame loop, the
    // inner bands' fields in memory are out of date.
    for (int r = 0; r < kInnerRegisters; ++r)
    {
        z.aa1[r] = Lanes(bands, nullptr, r, &SVocoderBand::a1);
        z.aa2[r] = Lanes(bands, nullptr, r, &SVocoderBand::a2);
        z.ab0[r] = Lanes(bands, nullptr, r, &SVocoderBand::b0);
        z.ab1[r] = Lanes(bands, nullptr, r, &SVocoderBand::b1);
        z.ab2[r] = Lanes(bands, nullptr, r, &SVocoderBand::b2);
        z.sa1[r] = Lanes(bands, maps, r, &SVocoderBand::a1);
        z.sa2[r] = Lanes(bands, maps, r, &SVocoderBand::a2);
        z.sb0[r] = Lanes(bands, maps, r, &SVocoderBand::b0);
        z.sb1[r] = Lanes(bands, maps, r, &SVocoderBand::b1);
        z.sb2[r] = Lanes(bands, maps, r, &SVocoderBand::b2);
        alignas(16) float v[8][4];
        for (int k = 0; k < 4; ++k)
        {
            const int b = 1 + 4 * r + k;
            const bool real = b <= kInnerBands;
            v[0][k] = real ? bands[b].envelope : 0.0f;
            v[1][k] = real ? bands[b].synthesisOutput : 0.0f;
            v[2][k] = real ? levels[b] : 0.0f;
        }
        z.h[r] = _mm_load_ps(v[0]);
        z.l[r] = _mm_load_ps(v[1]);
        z.level[r] = _mm_load_ps(v[2]);
        z.peak[r] = _mm_setzero_ps();
        for (int i = 0; i < 3; ++i)
        {
            for (int k = 0; k < 4; ++k)
            {
                // Lanes without a band load band 14's memories, which keeps the index inside the
                // array. Their coefficients are 0, and their results are neither summed nor stored
                // back.
                const int b = std::min(1 + 4 * r + k, kInnerBands);
                v[4][k] = bands[b].analysis[i].m1;
                v[5][k] = bands[b].analysis[i].m2;
                v[6][k] = bands[b].synthesis[i].m1;
                v[7][k] = bands[b].synthesis[i].m2;
            }
            z.am1[r][i] = _mm_load_ps(v[4]);
            z.am2[r][i] = _mm_load_ps(v[5]);
            z.sm1[r][i] = _mm_load_ps(v[6]);
            z.sm2[r][i] = _mm_load_ps(v[7]);
        }
    }
    SVocoderBand& first = bands[0];
    SVocoderBand& last = bands[kLast];
    const SVocoderBand& firstSynthesis = bands[maps[0]];
    const SVocoderBand& lastSynthesis = bands[maps[kLast]];
    // The edge bands always use one synthesis section, but the number of analysis sections depends
    // on the mapped band. With maps[0] = 5, band 0 runs three analysis sections with its own
    // coefficients and one synthesis section with band 5's.
    const bool firstEdge = maps[0] == 0 || maps[0] == kLast;
    const bool lastEdge = maps[kLast] == 0 || maps[kLast] == kLast;
    float h0 = first.envelope, l0 = first.synthesisOutput, peak0 = 0.0f;
    float hL = last.envelope, lL = last.synthesisOutput, peakL = 0.0f;
    const float R0 = levels[0], RL = levels[kLast];
    // Clears only the sign bit, which is fabs for four lanes.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 attack = _mm_set1_ps(A), release = _mm_set1_ps(B);
    const __m128 attackRest = _mm_set1_ps(1.0f - A), releaseRest = _mm_set1_ps(1.0f - B);
    const float* inner[4 * kInnerRegisters];
    // The two spare lanes point at band 14's noise so that the gather in the frame loop always
    // reads through a valid pointer.
    for (int k = 0; k < 4 * kInnerRegisters; ++k)
        inner[k] = noises[std::min(1 + k, kInnerBands)];
    for (int j = 0; j < frames; ++j)
    {
        const float n = noises[0][j];
        const float nLast = noises[kLast][j];
        const __m128 m = _mm_set1_ps(modulator[j]);
        const __m128 c = _mm_set1_ps(carrier[j]);
        alignas(16) float terms[4 * kInnerRegisters];
        for (int r = 0; r < kInnerRegisters; ++r)
        {
            const __m128 nv = _mm_setr_ps(inner[4 * r][j], inner[4 * r + 1][j], inner[4 * r + 2][j], inner[4 * r + 3][j]);
            // Formed before h and l move on, so it uses the previous frame's values as RunBand
            // does, and multiplies in the same order: level by envelope, then by the synthesis
            // output.
            _mm_store_ps(terms + 4 * r, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(z.level[r], z.h[r]), z.l[r]), nv));
            __m128 x = m;
            for (int i = 0; i < 3; ++i)
                x = SectionLanes(z.aa1[r], z.aa2[r], z.ab0[r], z.ab1[r], z.ab2[r], z.am1[r][i], z.am2[r][i], x, nv);
            const __m128 y = _mm_and_ps(x, magnitude);
            // Both candidates are computed and the mask picks one per lane. With a NaN the compare
            // is false and the attack branch is taken, just as the scalar h >= y would do.
            const __m128 falling = _mm_cmpge_ps(z.h[r], y);
            const __m128 down = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, releaseRest), _mm_mul_ps(z.h[r], release)), nv);
            const __m128 up = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, attackRest), _mm_mul_ps(z.h[r], attack)), nv);
            z.h[r] = _mm_or_ps(_mm_and_ps(falling, down), _mm_andnot_ps(falling, up));
            __m128 w = c;
            for (int i = 0; i < 3; ++i)
                w = SectionLanes(z.sa1[r], z.sa2[r], z.sb0[r], z.sb1[r], z.sb2[r], z.sm1[r][i], z.sm2[r][i], w, nv);
            z.l[r] = w;
            // The operand order matters: _mm_max_ps returns its second operand when one is NaN, so
            // a NaN envelope leaves the peak alone, like std::max(peak, h).
            z.peak[r] = _mm_max_ps(z.h[r], z.peak[r]);
        }
        // Band 0 writes, with the dry carrier; the others add in band order.
        float sum = R0 * h0 * l0 + dry * carrier[j] + n;
        {
            const float y = std::fabs(firstEdge ? Cascade<1>(first, first.analysis, modulator[j], n)
                                                : Cascade<3>(first, first.analysis, modulator[j], n));
            h0 = h0 >= y ? y * (1.0f - B) + h0 * B + n : y * (1.0f - A) + h0 * A + n;
            l0 = Cascade<1>(firstSynthesis, first.synthesis, carrier[j], n);
            peak0 = std::max(peak0, h0);
        }
        // Stops at the fourteen real bands, so the noise-only terms of the two spare lanes stay
        // out of the sum.
        for (int b = 0; b < kInnerBands; ++b)
            sum += terms[b];
        // The product and its noise are added together first and then joined to the sum, as in
        // RunBand's out[j] += line.
        sum += RL * hL * lL + nLast;
        {
            const float y = std::fabs(lastEdge ? Cascade<1>(last, last.analysis, modulator[j], nLast)
                                               : Cascade<3>(last, last.analysis, modulator[j], nLast));
            hL = hL >= y ? y * (1.0f - B) + hL * B + nLast : y * (1.0f - A) + hL * A + nLast;
            lL = Cascade<1>(lastSynthesis, last.synthesis, carrier[j], nLast);
            peakL = std::max(peakL, hL);
        }
        // The single write per frame comes after every band has read modulator[j] and carrier[j].
        out[j] = sum;
    }
    first.envelope = h0;
    first.synthesisOutput = l0;
    first.peak4 = 4.0f * peak0;
    last.envelope = hL;
    last.synthesisOutput = lL;
    last.peak4 = 4.0f * peakL;
    for (int r = 0; r < kInnerRegisters; ++r)
    {
        alignas(16) float v[7][4];
        _mm_store_ps(v[0], z.h[r]);
        _mm_store_ps(v[1], z.l[r]);
        _mm_store_ps(v[2], z.peak[r]);
        for (int k = 0; k < 4; ++k)
        {
            const int b = 1 + 4 * r + k;
            // These are the spare lanes: band 15 was already stored from hL and lL above, and 16
            // lies past the end of the array.
            if (b > kInnerBands)
                continue;
            bands[b].envelope = v[0][k];
            bands[b].synthesisOutput = v[1][k];
            bands[b].peak4 = 4.0f * v[2][k];
        }
        for (int i = 0; i < 3; ++i)
        {
            _mm_store_ps(v[3], z.am1[r][i]);
            _mm_store_ps(v[4], z.am2[r][i]);
            _mm_store_ps(v[5], z.sm1[r][i]);
            _mm_store_ps(v[6], z.sm2[r][i]);
            for (int k = 0; k < 4; ++k)
            {
                const int b = 1 + 4 * r + k;
                if (b > kInnerBands)
                    continue;
                bands[b].analysis[i].m1 = v[3][k];
                bands[b].analysis[i].m2 = v[4][k];
                bands[b].synthesis[i].m1 = v[5][k];
                bands[b].synthesis[i].m2 = v[6][k];
            }
        }
    }
}

// Treats both blocks as half-open ranges: equal pointers overlap, while b == a + frames only
// touches and does not. A null pointer overlaps nothing.
bool Overlaps(const float* a, const float* b, int frames)
{
    return a && b && a < b + frames && b < a + frames;
}
}  // namespace

// Keeps the address of the owner's context pointer rather than the context, so a context set later
// is seen too; that pointer has to outlive the bank. A rate of 0 or less becomes 44100.
CVocoderBandBank::CVocoderBandBank(int rate, IRenderContext* const* context, CVocoderChunkInstance* node)
    : m_sampleRate(rate > 0 ? rate : 44100), m_node(node), m_context(context)
{
}

void CVocoderBandBank::SetSampleRate(int rate)
{
    m_sampleRate = rate > 0 ? rate : 44100;
    // The coefficients depend on the rate. Setting both cached values to -1 makes the next
    // UpdateFilters design again even if the parameters have not moved.
    m_cachedSpacing = m_cachedShift = -1;
}

// Clears the signal state but not the coefficients; the cleared cache has them designed anew at
// the next Process.
void CVocoderBandBank::Reset()
{
    for (SVocoderBand& b : m_bands)
    {
        for (SVocoderSection& s : b.analysis)
            s = SVocoderSection();
        for (SVocoderSection& s : b.synthesis)
            s = SVocoderSection();
        b.envelope = 0.0f;
        b.synthesisOutput = 0.0f;
        b.peak4 = 0.0f;
    }
    m_cachedSpacing = m_cachedShift = -1;
}

void CVocoderBandBank::SetBlockSize(int frames)
{
    // The upper limit is the length of kZeroBlock. A negative count becomes 0, which Process takes
    // as nothing to do, and the inverse is then 0 instead of a division by zero.
    m_blockSize = static_cast<int16_t>(std::clamp(frames, 0, 2048));
    m_inverseBlockSize = m_blockSize > 0 ? 1.0f / static_cast<float>(m_blockSize) : 0.0f;
}

void CVocoderBandBank::DesignBands(int32_t spacing, int32_t shiftValue)
{
    // One octave either way around 8192: the factor is 1 / 8192 per unit, so 0 gives 0.5, 8192
    // gives 1 and 16384 gives 2.
    const double shift = std::pow(2.0, static_cast<double>(shiftValue - 8192) * 0.0001220703125);
    // The factor is 1 / 4064: spacing 0 gives e = 1 and 16256 gives e = 5. The inner bands have a
    // Q of 2e, so these are Q 2 and Q 10, and more spacing means narrower bands.
    const double e = static_cast<float>(static_cast<double>(spacing) * 0.00024606299212598425 + 1.0);
    const double rate = static_cast<double>(m_sampleRate);
    // The float 0.7f widened to double is slightly below 0.7; writing 0.7 directly would change
    // the low bits of the edge coefficients.
    const double q = static_cast<double>(0.7f);
    for (int k = 0; k < CVocoderChunkInstance::kBands; ++k)
    {
        // Shifted centres stay below 0.45 of the rate: at Nyquist the tangent runs away.
        const double f = std::min(static_cast<double>(kVocoderBandFrequencies[k]) * shift, 0.45 * rate);
        // Bilinear-transform prewarping, which puts the digital filter's centre or corner exactly
        // at f.
        const double w = std::tan(f * M_PI / rate);
        SVocoderBand& b = m_bands[k];
        if (k == 0 || k == CVocoderChunkInstance::kBands - 1)
        {
            // Second-order low-pass and high-pass with Q 0.7, sharing one denominator. They differ
            // only in the numerator: b1 = 2 b0 gives gain 1 at DC, b1 = -2 b0 blocks DC.
            const double den = w + q * w * w + q;
            b.a1 = static_cast<float>((2.0 * q - 2.0 * q * w * w) / den);
            b.a2 = static_cast<float>((w - q * w * w - q) / den);
            if (k == 0)
            {
                b.b0 = b.b2 = static_cast<float>(q * w * w / den);
                b.b1 = 2.0f * b.b0;
            }
            else
            {
                b.b0 = b.b2 = static_cast<float>(q / den);
                b.b1 = -2.0f * b.b0;
            }
        }
        else
        {
            // Band-pass with gain 1 at its centre. The numerator 1, 0, -1 puts zeros at DC and at
            // Nyquist, so b2 must remain the exact negative of b0.
            const double den = w + 2.0 * e * (1.0 + w * w);
            b.a1 = static_cast<float>(4.0 * e * (1.0 - w * w) / den);
            b.a2 = static_cast<float>((w - 2.0 * e * (1.0 + w * w)) / den);
            b.b0 = static_cast<float>(w / den);
            b.b1 = 0.0f;
            b.b2 = -b.b0;
        }
    }
}

// Samples the modulated spacing and shift once per block and redesigns all bands only when one of
// them changed, which saves the tangents on steady blocks. The coefficients switch at the block's
// start without a ramp.
void CVocoderBandBank::UpdateFilters()
{
    if (!m_node)
        return;
    const SourceValueTable sources = GetEffectSources(Context(), m_node);
    const int32_t spacing = m_node->Spacing().GetModulatedIntValue(sources);
    const int32_t shift = m_node->Shift().GetModulatedIntValue(sources);
    if (spacing == m_cachedSpacing && shift == m_cachedShift)
        return;
    m_cachedSpacing = spacing;
    m_cachedShift = shift;
    DesignBands(spacing, shift);
}

// Collects what the band loops need for one block. Without a node, or without rate tables for the
// two time coefficients, the fields keep the defaults of SVocoderBlock.
SVocoderBlock CVocoderBandBank::ReadBlock() const
{
    SVocoderBlock b;
    if (!m_node)
        return b;
    IRenderContext* context = Context();
    const SourceValueTable sources = GetEffectSources(context, m_node);
    CVocoderChunkInstance& n = *m_node;
    const float mix = Unit(n.Mix().GetModulatedValue(sources));
    // The wet gain already contains the mix and a factor of 4: at mix 0.5 the curve value is
    // doubled and dry is 0.5.
    b.gain = n.Gain().GetModulatedTableValue(sources, GainCurve) * mix * 4.0f;
    b.dry = 1.0f - mix;
    const CSampleRateTables* tables = context ? context->GetRateTables() : nullptr;
    if (tables)
    {
        b.attack = n.AttackTime().GetModulatedTableValue(sources, tables->SmoothingCoefficientTable);
        b.release = n.ReleaseTime().GetModulatedTableValue(sources, tables->SmoothingCoefficientTable);
    }
    for (int i = 0; i < CVocoderChunkInstance::kBands; ++i)
    {
        // The clamp guards the use of the map as an index into m_bands.
        b.maps[i] = std::clamp(n.Map(i).GetIntValue(), 0, CVocoderChunkInstance::kBands - 1);
        // The common gain is folded into each level here, so the band loops multiply by a single
        // factor.
        b.levels[i] = RawTableValue(n.Level(i), GainCurve) * b.gain;
    }
    return b;
}

void CVocoderBandBank::Process(const float* carrier, float* out)
{
    UpdateFilters();
    const int frames = m_blockSize;
    if (frames <= 0)
        return;
    const SVocoderBlock b = ReadBlock();
    IRenderContext* context = Context();
    // With no modulator set, the carrier shapes itself.
    const float* modulator = m_modulator ? m_modulator : carrier;
    constexpr int kLast = CVocoderChunkInstance::kBands - 1;
    // Side by side unless the output overwrites an input the later bands still read.
    if (m_sideBySide && !Overlaps(out, carrier, frames) && !Overlaps(out, modulator, frames))
    {
        const float* noises[CVocoderChunkInstance::kBands];
        // One block per band, asked for in band order as in the loop below, so both paths give a
        // band the same noise. SkipSilentBlock counts on this number of requests.
        for (const float*& noise : noises)
            noise = context ? context->GetDenormalNoiseBlock() : kZeroBlock;
        RunBandsSideBySide(m_bands, b.maps, b.levels, modulator, carrier, out, noises, frames, b.dry, b.attack,
                           b.release);
        // Maps 4 times the peak to a 0 .. 1 meter over four decades: 0.001 gives 0, 1 gives 0.75
        // and 10 gives 1. A band peaking at 0.25 therefore shows 0.75, and the lower clamp keeps
        // log10 away from 0.
        for (int i = 0; i < CVocoderChunkInstance::kBands; ++i)
            m_levels[i] = 0.25f * std::log10(std::clamp(m_bands[i].peak4, 0.001f, 10.0f)) + 0.75f;
        return;
    }
    for (int i = 0; i < CVocoderChunkInstance::kBands; ++i)
    {
        const int g = b.maps[i];
        const float* noise = context ? context->GetDenormalNoiseBlock() : kZeroBlock;
        const bool edgeSynthesis = g == 0 || g == kLast;
        FRunBand run;
        // Only the First variant writes the output and adds the dry carrier, so band 0 has to run
        // before the others add to it. The section counts match those in RunBandsSideBySide.
        if (i == 0)
            run = edgeSynthesis ? &RunBand<true, 1, 1> : &RunBand<true, 3, 1>;
        else if (i == kLast)
            run = edgeSynthesis ? &RunBand<false, 1, 1> : &RunBand<false, 3, 1>;
        else
            run = &RunBand<false, 3, 3>;
        run(m_bands[i], m_bands[g], modulator, carrier, out, noise, frames, b.levels[i], b.dry, b.attack, b.release);
    }
    for (int i = 0; i < CVocoderChunkInstance::kBands; ++i)
        m_levels[i] = 0.25f * std::log10(std::clamp(m_bands[i].peak4, 0.001f, 10.0f)) + 0.75f;
}

// True only if every envelope, output and filter memory is strictly below level in magnitude. A
// NaN fails the comparison and so counts as not quiet.
bool CVocoderBandBank::IsStateBelow(float level) const
{
    auto below = [level](float x) { return std::fabs(x) < level; };
    for (const SVocoderBand& b : m_bands)
    {
        if (!below(b.envelope) || !below(b.synthesisOutput))
            return false;
        for (const SVocoderSection& s : b.analysis)
            if (!below(s.m1) || !below(s.m2))
                return false;
        for (const SVocoderSection& s : b.synthesis)
            if (!below(s.m1) || !below(s.m2))
                return false;
    }
    return true;
}

// ---- effect ----

CStereoVocoder::CStereoVocoder(CChunkObject* owner, const char* key, const char* name)
    : CEffect(owner, key, name, "Vocoder")
{
    // Null if the chunk instance is of another class; the banks and the methods below test for
    // that.
    m_node = dynamic_cast<CVocoderChunkInstance*>(GetChunkInstance());
    m_left = new CVocoderBandBank(m_sampleRate, &m_context, m_node);
    m_right = new CVocoderBandBank(m_sampleRate, &m_context, m_node);
    SetSampleRate(m_sampleRate);
    ResetState(true);
}

CStereoVocoder::~CStereoVocoder()
{
    delete m_left;
    delete m_right;
}

void CStereoVocoder::SetSampleRate(int rate)
{
    CEffect::SetSampleRate(rate);
    // The banks get m_sampleRate as the base class leaves it, not the raw argument.
    if (m_left)
        m_left->SetSampleRate(m_sampleRate);
    if (m_right)
        m_right->SetSampleRate(m_sampleRate);
}

void CStereoVocoder::Reset()
{
    m_left->Reset();
    m_right->Reset();
}

void CStereoVocoder::ResetState(bool) { Reset(); }

namespace
{
// A band's state the block after waking multiplies by at most the band level and the other
// state (each about 1 or less): this far below the rack's bound it cannot show.
constexpr float kVocoderStateQuiet = 1.0e-9f;
}  // namespace

// Returns true when the block may be left out. It checks only the banks' own state and the
// modulator choice; that the input is silent is for the caller to know.
bool CStereoVocoder::SkipSilentBlock(int frames)
{
    if (frames <= 0 || !m_node || !m_context || !m_left || !m_right)
        return false;
    // A side-chain modulator moves the envelopes under a silent carrier.
    if (m_node->Modulator().GetIntValue() >= 1)
        return false;
    if (!m_left->IsStateBelow(kVocoderStateQuiet) || !m_right->IsStateBelow(kVocoderStateQuiet))
        return false;
    // Each band of both banks takes a noise block in a processed block.
    m_context->SkipDenormalNoiseBlocks(2 * CVocoderChunkInstance::kBands);
    // Reached only once skipping is certain: it moves the noise sequence on by 2 * 16 = 32 blocks,
    // so whatever asks next gets the same noise as after a processed block.
    return true;
}

void CStereoVocoder::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    frames = std::min(frames, 2048);
    if (frames <= 0)
        return;
    const float* modL = inL;
    const float* modR = inR;
    const int source = m_node ? m_node->Modulator().GetIntValue() : 0;
    if (source >= 1)
    {
        // From source 1 upwards the modulator is the side chain. If the context or one of its
        // channels is absent, silence takes its place, not the effect's own input.
        modL = modR = kZeroBlock;
        if (m_context)
        {
            const float* l = nullptr;
            const float* r = nullptr;
            m_context->GetSideChainSource(source, &l, &r);
            modL = l ? l : kZeroBlock;
            modR = r ? r : kZeroBlock;
        }
    }
    // Block size and modulator must be set before Process, which reads both. The left bank runs to
    // its end before the right one, so it takes its sixteen noise blocks first.
    m_left->SetBlockSize(frames);
    m_left->SetCarrier(inL);
    m_left->SetModulator(modL);
    m_left->Process(inL, outL);
    m_right->SetBlockSize(frames);
    m_right->SetCarrier(inR);
    m_right->SetModulator(modR);
    m_right->Process(inR, outR);
    // The meter output is optional and receives the mean of both channels' levels, refreshed only
    // in blocks that are processed.
    if (m_levelOutput)
        for (int k = 0; k < CVocoderChunkInstance::kBands; ++k)
            m_levelOutput[k] = (m_left->GetLevels()[k] + m_right->GetLevels()[k]) * 0.5f;
}
