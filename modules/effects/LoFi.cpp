/*
 * Quantises a stereo signal to fewer levels, can hold samples at a lower rate, low-passes the
 * result and mixes it with the dry input. Process has ReadBlock turn the node's modulated
 * parameters into plain block values, and RunLoFi then picks one of two builds of the frame loop
 * by the hold step. Filter states, held samples, hold phase and last gains travel between blocks
 * in m_state; SkipSilentBlock has to move the phase and gains on as a processed block would. The
 * node half binds members to indexes and keys and converts values from earlier preset generations.
 */
#include "modules/effects/LoFi.h"
#include "modules/effects/EffectRack.h"

#include <algorithm>
#include <cmath>

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

// ---- node ----

CLoFiChunkInstance::CLoFiChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                       const char* name, const char* shortName, int layerIndex, int obsoleteFrom)
    : CChunkInstance(description, CT_LOFI, kCategoryEffect, parent, key, name, shortName, layerIndex, kBypass, -1,
                     obsoleteFrom, nullptr)
{
    RegisterParameters();
    // Earlier generations get -1 because their table leaves out the "ui" row, so there is no
    // interface cell to point at.
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
}

using Self = CLoFiChunkInstance;
// Rows follow the order of the index enum, which RegisterParameters checks at compile time; a new
// parameter needs its enum entry and its row at the same place.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_am>(kMix, "am"),
    Row<&Self::m_bd>(kBits, "bd"),
    Row<&Self::m_sh>(kSampleHold, "sh"),
    Row<&Self::m_po>(kStoredPo, "po"),
    Row<&Self::m_cf>(kCutoff, "cf"),
    Row<&Self::m_re>(kResonance, "re"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CLoFiChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CLoFiChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    // The list is rebuilt on every call, so clearing first keeps repeated calls from piling up
    // entries.
    ClearMainParameters();
    AddMainParameter("Mix", kMix, nullptr);
    AddMainParameter("Bits", kBits, nullptr);
    AddMainParameter("SampleHold", kSampleHold, nullptr);
    AddMainParameter("Cutoff", kCutoff, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

// The base class gets the first try. If it declines, a source of the current generation is a real
// failure, while an older one is converted here key by key.
bool CLoFiChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    const int generation = other->GetMetadataGeneration();
    if (generation == kCurrentGeneration)
        return false;
    const CParameter* bp = other->FindParameter("bp");
    // A source without "bp" counts as not bypassed.
    const int32_t bypass = bp ? bp->GetPendingValue() : 0;
    // The second generation's bypass was a plain switch; the first one's is taken as stored.
    m_bp.SetPendingValue(generation == kSecondGeneration ? (bypass >= 1 ? 128 : 0) : bypass);
    if (const CParameter* po = other->FindParameter("po"))
        m_po.SetPendingValue(po->GetPendingValue());
    IParameterRenameRecord* importer = generation == kSecondGeneration ? FindSecondGenerationImporter(other)
                                                                       : FindFirstGenerationImporter(other);
    // These five keys go through the generation's importer instead of being copied raw like "po".
    RecordParameterRenames(importer, other, this, {"am", "bd", "sh", "cf", "re"});
    ApplyLegacyInterfaceSize();
    return true;
}

// ---- frame loop ----

namespace
{
// Compile-time switches for RunFrames: the hold branch is chosen with if constexpr, so the loop
// carries no test per frame.
struct SHold
{
    static constexpr bool kHold = true;
};
struct SNoHold
{
    static constexpr bool kHold = false;
};

// Stands in for a missing noise block, so without noise a block may have at most 1024 frames.
const float kZeroNoise[1024] = {};

template <class Policy>
void RunFrames(const SLoFiBlock& b, SLoFiState& st, const float* const* in, float* const* out, int frames,
               const float* noise)
{
    const float wetTarget = b.wet, dryTarget = b.dry;
    // -1 marks gains not yet set after a reset; the first block then starts at its targets and
    // does not fade in. The exact comparison works because the marker is stored, never computed.
    float wet = st.wet == -1.0f ? wetTarget : st.wet;
    float dry = st.dry == -1.0f ? dryTarget : st.dry;
    const float inv = 1.0f / static_cast<float>(frames);
    const float wetStep = (wetTarget - wet) * inv, dryStep = (dryTarget - dry) * inv;
    const float L = b.levels, invL = b.inverseLevels;
    float phase = st.phase;
    float held[2] = {st.held[0], st.held[1]};
    float aa[2][2][2], o[2][2];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k)
        {
            o[c][k] = st.out[c][k];
            for (int s = 0; s < 2; ++s)
                aa[c][s][k] = st.aa[c][s][k];
        }
    for (int i = 0; i < frames; ++i)
    {
        // Stepping before use makes the last frame land on the target: from 0 to 1 over four
        // frames the gains are 0.25, 0.5, 0.75 and 1.
        wet += wetStep;
        dry += dryStep;
        const float n = noise[i];
        float u[2];
        if constexpr (Policy::kHold)
        {
            float a[2];
            for (int c = 0; c < 2; ++c)
            {
                float x = in[c][i];
                for (int s = 0; s < 2; ++s)
                {
                    // Two second-order sections in series, each keeping its last two w values. The
                    // noise enters the recursion itself, where decaying values would otherwise
                    // become denormal.
                    const float w = b.g0 * x + b.k1 * aa[c][s][0] + b.k2 * aa[c][s][1] + n;
                    x = w + 2.0f * aa[c][s][0] + aa[c][s][1];
                    // The older state must take the newer one before that is overwritten.
                    aa[c][s][1] = aa[c][s][0];
                    aa[c][s][0] = w;
                }
                a[c] = x;
            }
            phase += b.step;
            if (phase >= 1.0f)
            {
                // Subtracting 1 instead of clearing keeps the fraction, so uneven ratios average
                // out: a step of 0.625 takes five new samples in eight frames. One subtraction is
                // enough because this branch runs with steps below 1.
                phase -= 1.0f;
                // Truncation is towards zero: with four levels 0.6 becomes 2.4, then 2, then 0.5,
                // and -0.6 becomes -0.5. Anything smaller than 0.25 in magnitude gives zero.
                for (int c = 0; c < 2; ++c)
                    held[c] = std::trunc(a[c] * L) * invL;
            }
            u[0] = held[0];
            u[1] = held[1];
        }
        else
        {
            // Without a hold the phase, held samples and anti-aliasing states are left untouched
            // and go on from there when a hold returns.
            for (int c = 0; c < 2; ++c)
                u[c] = std::trunc(in[c][i] * L) * invL;
        }
        for (int c = 0; c < 2; ++c)
        {
            const float w = b.b0 * u[c] + b.c1 * o[c][0] + b.c2 * o[c][1] + n;
            const float y = w + 2.0f * o[c][0] + o[c][1];
            o[c][1] = o[c][0];
            o[c][0] = w;
            // The dry sample is read before its slot is written, so a channel may be processed in
            // place.
            out[c][i] = wet * y + dry * in[c][i];
        }
    }
    st.wet = wetTarget;
    st.dry = dryTarget;
    st.phase = phase;
    st.held[0] = held[0];
    st.held[1] = held[1];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k)
        {
            st.out[c][k] = o[c][k];
            for (int s = 0; s < 2; ++s)
                st.aa[c][s][k] = aa[c][s][k];
        }
}
}  // namespace

void RunLoFi(const SLoFiBlock& block, SLoFiState& state, const float* inL, const float* inR, float* outL, float* outR,
             int frames, const float* noise)
{
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    if (!noise)
        noise = kZeroNoise;
    // A step of 1 or more would take a new sample on every frame, so the hold and its
    // anti-aliasing are left out.
    if (block.step >= 1.0f)
        RunFrames<SNoHold>(block, state, in, out, frames, noise);
    else
        RunFrames<SHold>(block, state, in, out, frames, noise);
}

// ---- effect ----

CLoFiEffect::CLoFiEffect(CChunkObject* owner, const char* key, const char* name) : CEffect(owner, key, name, "LoFi")
{
    m_node = dynamic_cast<CLoFiChunkInstance*>(GetChunkInstance());
    SetSampleRate(m_sampleRate);
    m_state.Reset();
}

void CLoFiEffect::ResetState(bool) { m_state.Reset(); }

SLoFiBlock CLoFiEffect::ReadBlock() const
{
    SLoFiBlock b;
    // With no node of the expected type the default block applies: wet 0 and dry 1 pass the input
    // through.
    if (!m_node)
        return b;
    SourceValueTable sources = nullptr;
    if (m_context)
        if (const SModulationValues* values = m_context->GetModulationValues(m_node->GetLayerIndex()))
            sources = values->values;
    CLoFiChunkInstance& n = *m_node;
    b.wet = n.Mix().GetModulatedNormalizedValue(sources);
    b.dry = 1.0f - b.wet;
    b.levels = n.Bits().GetModulatedTableValue(sources, WideBitLevelCurve);
    b.inverseLevels = 1.0f / b.levels;
    const float factor = n.SampleHold().GetModulatedTableValue(sources, SampleHoldCurve);
    const int os = std::clamp(m_oversampling, 1, 4);
    // The hold length is kept in tenths of a frame and scaled by the oversampling, so it lasts as
    // long in time at a higher rate. Factor 1.5 at oversampling 2 gives 30 tenths, a step of 1/3.
    // The minimum of 1 avoids a division by zero; ten tenths or fewer mean no hold.
    const int32_t tenths = std::max(TruncToInt(static_cast<float>(os) * factor * 10.0f), 1);
    b.step = 10.0f / static_cast<float>(tenths);

    // Output low-pass, designed in double precision.
    const float* tangents = m_context ? m_context->GetCutoffTanTable() : nullptr;
    const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    // Full cutoff computes 8191, which the clamp brings back to the highest index used, 8190.
    const int32_t index = std::clamp(TruncToInt(1.0f + 8190.0f * n.Cutoff().GetModulatedNormalizedValue(sources)), 0, 8190);
    const double T = tangents ? tangents[index] : 1.0;
    const double Q = tables ? n.Resonance().GetModulatedTableValue(sources, tables->ResonanceRootCurve) : 0.7071;
    // Bilinear low-pass with T as the warped cutoff. The feedback terms are added in the loop, so
    // their signs are already turned. The gain at DC is 1, as 4 * b0 equals 1 - c1 - c2: T = 1 and
    // Q = 0.7071 give b0 = 0.2929, c1 = 0 and c2 = -0.1716.
    const double D = T + Q * (T * T + 1.0);
    b.b0 = static_cast<float>(Q * T * T / D);
    b.c1 = static_cast<float>(2.0 * Q * (1.0 - T * T) / D);
    b.c2 = static_cast<float>((T - Q * (T * T + 1.0)) / D);

    // Anti-aliasing sections just below the held rate's Nyquist frequency.
    static float* const kAntiAliasing[4] = {DecimationCutoffCurve, DecimationCutoffCurve2, DecimationCutoffCurve3,
                                            DecimationCutoffCurve4};
    // One curve per oversampling factor; the clamp of os to 1..4 keeps this index inside the
    // array.
    const float K = n.SampleHold().GetModulatedTableValue(sources, kAntiAliasing[os - 1]);
    const float q = 0.707f;
    // The same design as the output filter with K for T and a fixed q; 1.414 is 2q. Both sections
    // share these values.
    const float M = q * K * K + q;
    b.g0 = q * K * K / (M + K);
    b.k1 = (1.414f - 2.0f * q * K * K) / (M + K);
    b.k2 = (K - M) / (M + K);
    return b;
}

void CLoFiEffect::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    const SLoFiBlock block = ReadBlock();
    const float* noise = m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
    RunLoFi(block, m_state, inL, inR, outL, outR, frames, noise);
}

bool CLoFiEffect::SkipSilentBlock(int frames)
{
    if (frames <= 0)
        return false;
    // Not before every filter state and the held sample have fallen to the silence level.
    const SLoFiState& st = m_state;
    float held = std::max(std::fabs(st.held[0]), std::fabs(st.held[1]));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k)
            held = std::max({held, std::fabs(st.out[c][k]), std::fabs(st.aa[c][0][k]), std::fabs(st.aa[c][1][k])});
    if (!(held <= kEffectSilenceLevel))
        return false;
    // The hold clock runs on frame by frame, as the block would run it; the gains end at their
    // targets.
    const SLoFiBlock block = ReadBlock();
    // The block is not used here, but Process fetches one per call too, so the context sees the
    // same number of requests.
    if (m_context)
        m_context->GetDenormalNoiseBlock();
    if (block.step < 1.0f)
    {
        // Added up frame by frame because one multiplication would round differently from the
        // frame loop and shift later hold points.
        float phase = m_state.phase;
        for (int i = 0; i < frames; ++i)
        {
            phase += block.step;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
        m_state.phase = phase;
    }
    m_state.wet = block.wet;
    m_state.dry = block.dry;
    return true;
}
