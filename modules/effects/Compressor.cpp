#include "modules/effects/Compressor.h"
#include "modules/effects/EffectRack.h"

#include <algorithm>
#include <cmath>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "modules/effects/EffectKernels.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

// ---- node ----

CCompressorChunkInstance::CCompressorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex, int obsoleteFrom)
    : CChunkInstance(description, CT_COMPRESSOR, kCategoryEffect, parent, key, name, shortName, layerIndex, kBypass,
                     -1, obsoleteFrom, nullptr)
{
    RegisterParameters();
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
}

using Self = CCompressorChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_at>(kAttack, "at"),
    Row<&Self::m_rl>(kRelease, "rl"),
    Row<&Self::m_gn>(kGain, "gn"),
    Row<&Self::m_th>(kThreshold, "th"),
    Row<&Self::m_rt>(kRatio, "rt"),
    Row<&Self::m_kn>(kKnee, "kn"),
    Row<&Self::m_sc>(kSource, "sc"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CCompressorChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CCompressorChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("Ratio", kRatio, nullptr);
    AddMainParameter("Threshold", kThreshold, nullptr);
    AddMainParameter("Attack", kAttack, nullptr);
    AddMainParameter("Release", kRelease, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

void CCompressorChunkInstance::UpgradeFromVersion(int version)
{
    // The knee was stored at twice its scale before.
    if (version < 56)
        m_kn.SetPendingValue(static_cast<int16_t>(m_kn.GetPendingValue() & 0xFFFF) >> 1);
}

bool CCompressorChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    const int generation = other->GetMetadataGeneration();
    if (generation == kCurrentGeneration)
        return false;
    const CParameter* bp = other->FindParameter("bp");
    m_bp.SetPendingValue(bp && bp->GetPendingValue() >= 1 ? 128 : 0);
    const CParameter* sc = other->FindParameter("sc");
    m_sc.SetPendingValue(generation == kSecondGeneration && sc ? sc->GetPendingValue() : 0);
    // A missing importer skips the renames; the values copied above stay.
    IParameterRenameRecord* importer = generation == kSecondGeneration ? FindSecondGenerationImporter(other)
                                                                       : FindFirstGenerationImporter(other);
    RecordParameterRenames(importer, other, this, {"gn", "th", "rt", "kn", "at", "rl"});
    if (generation == kSecondGeneration)
        ApplyLegacyInterfaceSize();
    return true;
}

// ---- effect ----

CStereoCompressor::CStereoCompressor(CChunkObject* owner, const char* key, const char* name)
    : CEffect(owner, key, name, "Compressor")
{
    m_node = dynamic_cast<CCompressorChunkInstance*>(GetChunkInstance());
    SetSampleRate(m_sampleRate);
    if (m_node)
        BuildGainCurve(m_node->Knee().GetValue(), m_node->Threshold().GetValue(), m_node->Ratio().GetValue());
    else
        BuildGainCurve(0, 0, 0);
}

void CStereoCompressor::ResetState(bool)
{
    m_envelope = 0.0f;
    m_cachedKnee = m_cachedThreshold = m_cachedRatio = -1;
}

namespace
{
// 10^(x / 20) as e^(x ln 10 / 20).
constexpr float kDecibelToLog = 0.11512925464970229f;

// Where the table's amplitudes (l + 1) / 256 fall on the curve's 1/16 dB grid.
struct SAmplitudeLevels
{
    int32_t index[CStereoCompressor::kTableSize];
    float fraction[CStereoCompressor::kTableSize];
    int32_t first = 0, last = 0;
};

const SAmplitudeLevels& AmplitudeLevels()
{
    static const SAmplitudeLevels levels = [] {
        SAmplitudeLevels v;
        float a = 1.0f / 256.0f;
        for (int l = 0; l < CStereoCompressor::kTableSize; ++l)
        {
            const float x = std::log10(a) * 320.0f + 960.0f;
            v.index[l] = static_cast<int32_t>(x);
            v.fraction[l] = x - static_cast<float>(v.index[l]);
            a += 1.0f / 256.0f;
        }
        v.first = v.index[0];
        v.last = v.index[CStereoCompressor::kTableSize - 1];
        return v;
    }();
    return levels;
}
}  // namespace

void CStereoCompressor::BuildGainCurve(int32_t knee, int32_t threshold, int32_t ratio)
{
    if (knee == m_cachedKnee && threshold == m_cachedThreshold && ratio == m_cachedRatio)
        return;
    m_cachedKnee = knee;
    m_cachedThreshold = threshold;
    m_cachedRatio = ratio;
    // Plain values off the stream are not clamped.
    knee = std::clamp(knee, 0, kParameterFullScale);
    threshold = std::clamp(threshold, 0, kParameterFullScale);
    ratio = std::clamp(ratio, 0, kParameterFullScale);

    const float t = static_cast<float>(threshold) * 0.001230315f - 20.0f;
    const float r = 1.0f + static_cast<float>(ratio) * 0.0011687992f;
    // The levels -60 + i / 16 are exact, however they are summed: each point on its own.
    for (int i = 0; i < kCurvePoints; ++i)
    {
        const float d = -60.0f + static_cast<float>(i) * 0.0625f;
        m_levels[i] = d < t ? d : (d - t) / r + t;
    }
    int below = 0;  // the points before the threshold, where the curve is the level
    while (below < kCurvePoints && -60.0f + static_cast<float>(below) * 0.0625f < t)
        ++below;

    // Soft knee: a moving mean over 2 hw + 1 points; the ends keep the plain curve.
    const int hw = (knee >> 6) + 1;
    const int window = 2 * hw + 1;
    const int last = kCurvePoints - 1;
    std::copy(m_levels, m_levels + kCurvePoints, m_curve);
    // While the window lies below the threshold every sum is exact (sixteenths, small enough)
    // and the mean is the level itself: the running sum starts where the window first reaches
    // the threshold, from the exact sum it has there.
    const int exactEnd = std::clamp(below - hw, hw, std::max(hw, last - hw));
    float sum = 0.0f;
    if (exactEnd == hw)
        for (int i = 0; i < window; ++i)
            sum += m_levels[i];
    else
        sum = static_cast<float>(window) * m_levels[exactEnd - 1];
    for (int k = exactEnd; k < last - hw; ++k)
    {
        if (k > hw)
            sum += m_levels[k + hw] - m_levels[k - hw - 1];
        m_curve[k] = sum;
    }
    const float windowLength = static_cast<float>(window);
    for (int k = exactEnd; k < last - hw; ++k)
        m_curve[k] = m_curve[k] / windowLength;

    // Gains only where the table reads; the level index of each amplitude never changes.
    const SAmplitudeLevels& levels = AmplitudeLevels();
    // Below the threshold and its knee the curve is the level itself (the knee's sums of
    // sixteenths are exact there), so the gain is exactly exp(0) = 1 without calling exp.
    for (int k = levels.first; k <= levels.last + 1; ++k)
    {
        const float above = m_curve[k] - (-60.0f + static_cast<float>(k) * 0.0625f);
        m_curve[k] = above == 0.0f ? 1.0f : std::exp(above * kDecibelToLog);
    }

    m_table[0] = 1.0f;
    for (int l = 0; l < kTableSize; ++l)
    {
        const int j = levels.index[l];
        m_table[l + 1] = m_curve[j] + (m_curve[j + 1] - m_curve[j]) * levels.fraction[l];
    }
}

namespace
{
const float kZeroNoise[1024] = {};
// The largest envelope the table reads: 1023 / 256.
constexpr float kTopAmplitude = 3.99609375f;
}

void CStereoCompressor::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    if (frames <= 0)
        return;
    if (!m_node)
    {
        std::copy(inL, inL + frames, outL);
        std::copy(inR, inR + frames, outR);
        return;
    }
    CCompressorChunkInstance& n = *m_node;
    const SourceValueTable sources = GetEffectSources(m_context, m_node);
    const int32_t source = n.Source().GetIntValue();
    const int32_t knee = n.Knee().GetModulatedIntValue(sources);
    const int32_t ratio = n.Ratio().GetModulatedIntValue(sources);
    const int32_t threshold = n.Threshold().GetModulatedIntValue(sources);
    const float makeUp = n.Gain().GetModulatedTableValue(sources, GainCurve);
    const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    const float* times = tables ? tables->EnvelopeTimeSamplesCurve : nullptr;
    const double os = static_cast<double>(m_oversampling);
    // Without tables (no instance) the follower moves at once.
    const double attackSamples = times ? n.AttackTime().GetModulatedTableValue(sources, times) : 0.0;
    const double releaseSamples = times ? n.ReleaseTime().GetModulatedTableValue(sources, times) : 0.0;
    const float attack = attackSamples > 0.0 ? static_cast<float>(std::exp(-6.9078 / (attackSamples * os))) : 0.0f;
    const float release =
        releaseSamples > 0.0 ? static_cast<float>(std::exp(-6.9078 / (releaseSamples * os))) : 0.0f;

    BuildGainCurve(knee, threshold, ratio);

    const float* detL = inL;
    const float* detR = inR;
    if (source >= 1 && m_context)
        m_context->GetSideChainSource(source, &detL, &detR);
    const float* noise = m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
    if (!noise)
        noise = kZeroNoise;

    float env = m_envelope;
    const float* table = m_table + 1;
    for (int i = 0; i < frames; ++i)
    {
        const float x = std::fabs((detL[i] + detR[i]) * 0.5f);
        if (env >= x)
            env = x * (1.0f - release) + release * env + noise[i];
        else
            env = x * (1.0f - attack) + attack * env + noise[i];
        // A non-finite detector would stick in the follower and index off the table.
        if (!std::isfinite(env))
            env = 0.0f;
        // Clamped directly: the difference-of-magnitudes form loses the bound for envelopes
        // whose spacing exceeds the limit and would index past the table.
        const int32_t q = static_cast<int32_t>(std::clamp(env, 0.0f, kTopAmplitude) * 262144.0f);
        const int k = q >> 10;
        const float f = static_cast<float>(q & 1023) * (1.0f / 1024.0f);
        const float gain = table[k - 1] + (table[k] - table[k - 1]) * f;
        outL[i] = inL[i] * gain * makeUp;
        outR[i] = inR[i] * gain * makeUp;
    }
    m_envelope = env;
}

bool CStereoCompressor::SkipSilentBlock(int frames)
{
    // A side chain may be loud while the input is silent: the follower must keep tracking it.
    if (frames <= 0 || !m_node || !m_context || m_node->Source().GetIntValue() >= 1)
        return false;
    // Not before the follower has fallen to the silence level: it would wake at a stale level.
    if (!(std::fabs(m_envelope) <= kEffectSilenceLevel))
        return false;
    m_context->GetDenormalNoiseBlock();
    return true;
}
