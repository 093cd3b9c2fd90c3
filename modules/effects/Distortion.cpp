/*
 * Drives a stereo signal through a tabulated curve and mixes the result with the dry input. The
 * node holds the stored parameters plus a child node with the curve, and converts nodes of earlier
 * generations. For each block the effect turns those parameters into one set of plain
 * coefficients, then the frame loop runs pre filter, follower, curve, DC blocker and post filter
 * in that order. Filter memories, the follower level and the last mix gains live in a state struct
 * that carries over from block to block, and the silence check reads the same struct.
 */
#include "modules/effects/Distortion.h"
#include "modules/effects/EffectRack.h"

#include <algorithm>
#include <cmath>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

// ---- node ----

CDistortionChunkInstance::CDistortionChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex, int obsoleteFrom)
    : CContainerChunkInstance(description, CT_DISTORTION, kCategoryEffect, parent, key, name, shortName, layerIndex,
                              kBypass, -1, obsoleteFrom, nullptr)
{
    // Called from this constructor because a virtual call made while the base is being constructed
    // would not reach this class's table.
    RegisterParameters();
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
    // Without the metadata set the curve child is still created, with a null description.
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    m_curve = new CDriveCurveChunkInstance(set ? set->FindChunk("Drive Curve") : nullptr, this, "cv", "Curve", "Crv",
                                           layerIndex);
    AddChild(m_curve, false, 0);
}

CDistortionChunkInstance::~CDistortionChunkInstance()
{
    // The curve was created with new in the constructor but is given up through Release, not
    // delete.
    if (m_curve)
        m_curve->Release();
}

using Self = CDistortionChunkInstance;
// Each row ties an enum index to a member and its stored key; the two-pointer rows reach into a
// tone filter group. The keys are also what CopyFrom looks up in older nodes, so changing one
// breaks both uses. The spare cells of the groups have no row.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_am>(kMix, "am"),
    Row<&Self::m_pre, &SToneFilterParameters::lowCutoff>(kPreLowCutoff, "lc"),
    Row<&Self::m_pre, &SToneFilterParameters::lowType>(kPreLowType, "lt"),
    Row<&Self::m_pre, &SToneFilterParameters::lowGain>(kPreLowGain, "lg"),
    Row<&Self::m_pre, &SToneFilterParameters::highCutoff>(kPreHighCutoff, "hc"),
    Row<&Self::m_pre, &SToneFilterParameters::highType>(kPreHighType, "ht"),
    Row<&Self::m_pre, &SToneFilterParameters::highGain>(kPreHighGain, "hg"),
    Row<&Self::m_post, &SToneFilterParameters::lowCutoff>(kBassCutoff, "1c"),
    Row<&Self::m_post, &SToneFilterParameters::lowType>(kBassType, "1t"),
    Row<&Self::m_post, &SToneFilterParameters::lowGain>(kBassGain, "1g"),
    Row<&Self::m_post, &SToneFilterParameters::highCutoff>(kTrebleCutoff, "2c"),
    Row<&Self::m_post, &SToneFilterParameters::highType>(kTrebleType, "2t"),
    Row<&Self::m_post, &SToneFilterParameters::highGain>(kTrebleGain, "2g"),
    Row<&Self::m_dr>(kDrive, "dr"),
    Row<&Self::m_bs>(kBias, "bs"),
    Row<&Self::m_at>(kAttack, "at"),
    Row<&Self::m_de>(kDecay, "de"),
    Row<&Self::m_wt>(kStoredWt, "wt"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CDistortionChunkInstance::RegisterParameters()
{
    // Stops the build when a row is missing or out of step with the enum, since parameters are
    // addressed by these indexes.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CDistortionChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("Mix", kMix, nullptr);
    AddMainParameter("Drive", kDrive, nullptr);
    // Bass and Treble are the low and high gains of the post filter; the pre filter's gains are
    // not offered here.
    AddMainParameter("Bass", kBassGain, nullptr);
    AddMainParameter("Treble", kTrebleGain, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

namespace
{
// Leaves the target untouched when the source is null or lacks the key.
void CopyPending(CParameter& mine, CChunkInstance* source, const char* key)
{
    if (const CParameter* theirs = source ? source->FindParameter(key) : nullptr)
        mine.SetPendingValue(theirs->GetPendingValue());
}
}  // namespace

// The base class tries first; the conversion below runs only if it declines and the source is of
// an earlier generation. Returning false means nothing was converted here.
bool CDistortionChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CContainerChunkInstance::CopyFrom(other))
        return true;
    if (!other->IsEarlierGeneration())
        return false;
    const bool first = other->GetMetadataGeneration() == kFirstGeneration;
    // A source without its curve child keeps our curve.
    auto* container = other->IsContainer() ? static_cast<CContainerChunkInstance*>(other) : nullptr;
    if (CChunkInstance* curve = container ? container->FindChildOfType(CT_DRIVE_CURVE) : nullptr)
        if (m_curve)
            for (int i = 0; i < CDriveCurveChunkInstance::kParameterCount; ++i)
            {
                // Values are matched by index, so this relies on both curve nodes numbering their
                // parameters alike; an index absent on either side is skipped.
                const CParameter* from = curve->GetParameter(i);
                CParameter* to = m_curve->GetParameter(i);
                if (from && to)
                    to->SetPendingValue(from->GetPendingValue());
            }
    const CParameter* bypass = other->FindParameter("bp");
    // Any stored value of 1 or more becomes 128, and a missing key becomes 0, so an old 1 reads as
    // 128 here.
    m_bp.SetPendingValue(bypass && bypass->GetPendingValue() >= 1 ? 128 : 0);
    for (auto [mine, key] : {std::pair<CParameter*, const char*>{&m_pre.lowType, "lt"}, {&m_pre.highType, "ht"},
                             {&m_post.lowType, "1t"}, {&m_post.highType, "2t"}})
        CopyPending(*mine, other, key);
    // The spare tone cells have no keys: only a node of this class carries them over.
    if (auto* legacy = dynamic_cast<CDistortionChunkInstance*>(other))
        for (auto [mine, theirs] : {std::pair{&m_pre, &legacy->m_pre}, {&m_post, &legacy->m_post}})
        {
            mine->spare0.SetPendingValue(theirs->spare0.GetPendingValue());
            mine->spare1.SetPendingValue(theirs->spare1.GetPendingValue());
        }
    // With the bias at 0 the follower's target in RunDistortion is 0 as well, so the zeroed attack
    // and decay have nothing to shape.
    if (first)
    {
        // No bias in that generation.
        m_at.SetPendingValue(0);
        m_de.SetPendingValue(0);
        m_bs.SetPendingValue(0);
        RecordParameterRenames(FindFirstGenerationImporter(other), other, this,
                               {"am", "dr", "hc", "hg", "lc", "lg", "2c", "2g", "1c", "1g"});
    }
    else
    {
        CopyPending(m_at, other, "at");
        CopyPending(m_de, other, "de");
        // Unlike the first generation's list this one includes "bs", because here the source's
        // bias is carried over instead of being zeroed.
        RecordParameterRenames(FindSecondGenerationImporter(other), other, this,
                               {"am", "dr", "bs", "hc", "hg", "lc", "lg", "2c", "2g", "1c", "1g"});
    }
    return true;
}

// ---- frame loop ----

float DistortionTimeConstant(const float* table, int32_t value)
{
    // Stream reads are not clamped: keep the value on the table.
    value = std::clamp(value, 0, kParameterFullScale);
    // Linear interpolation between entries 128 steps apart: 200 gives k = 1 and a remainder of 72,
    // so entry 1 plus 72/128 of the way to entry 2. In segment 127 the slope is 0, which keeps the
    // read off entry 128.
    const int k = value >> 7;
    const float slope = k < 127 ? (table[k + 1] - table[k]) * (1.0f / 128.0f) : 0.0f;
    return table[k] + static_cast<float>(value & 127) * slope;
}

namespace
{
// Used when the caller has no noise; it is read once per frame, so it covers blocks of up to 1024
// frames.
const float kZeroNoise[1024] = {};
}

// Only the wet and dry gains are ramped across the block; drive, bias, time constants and filter
// coefficients hold still and change at block edges.
void RunDistortion(const SDistortionBlock& b, SDistortionState& st, const float* inL, const float* inR, float* outL,
                   float* outR, int frames, const float* noise)
{
    if (!noise)
        noise = kZeroNoise;
    const float inverse = 1.0f / static_cast<float>(frames);
    SGainRamp wet = MakeGainRamp(st.wet, b.wet, inverse), dry = MakeGainRamp(st.dry, b.dry, inverse);
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    // Working copies of the state. Anything added here must also be written back after the loop,
    // or it restarts from its old value in the next block.
    float pre[2][2], post[2][2], dc[2];
    for (int c = 0; c < 2; ++c)
    {
        pre[c][0] = st.pre[c][0];
        pre[c][1] = st.pre[c][1];
        post[c][0] = st.post[c][0];
        post[c][1] = st.post[c][1];
        dc[c] = st.dc[c];
    }
    float env = st.envelope;
    for (int i = 0; i < frames; ++i)
    {
        const float z = noise[i];
        wet.value += wet.step;
        dry.value += dry.step;
        float y[2];
        // Both channels are filtered before the follower runs, because its level needs the pair.
        for (int c = 0; c < 2; ++c)
            y[c] = RunToneFilter(b.pre, in[c][i], z, pre[c][0], pre[c][1]);
        // One follower serves both channels, so they get the same shift. With y at 0.4 and -0.2
        // and b.bias at 0.5, the level is 0.3.
        const float level = (std::fabs(y[0]) + std::fabs(y[1])) * b.bias;
        // The coefficient is the share of the old envelope that is kept: 0 jumps straight to the
        // level, values near 1 move slowly.
        const float k = env >= level ? b.decay : b.attack;
        env = k * env + (1.0f - k) * level;
        for (int c = 0; c < 2; ++c)
        {
            // The envelope shifts the signal along the curve before the drive multiplies both. A
            // sum of 0 lands on position 1048576; 0.25 at a drive of 2 gives 1.5 * 1048576 =
            // 1572864. Without a curve the shaper delivers 0, while the dry path still passes.
            const float shaped = b.curve ? ReadDriveCurveAt<SPreDividedWeights4096>(
                                               b.curve, ((y[c] + env) * b.drive + 1.0f) * 1048576.0f)
                                         : 0.0f;
            // The follower's one-sided shift can leave a constant offset in the shaped signal, so
            // it is removed before the post filter and the mix.
            const float h = RunDcBlocker(b.dc, shaped, z, dc[c]);
            const float p = RunToneFilter(b.post, h, z, post[c][0], post[c][1]);
            // The input sample is read in the same statement that overwrites the output, so a
            // channel may be processed in place.
            out[c][i] = dry.value * in[c][i] + wet.value * p;
        }
    }
    // The exact targets are stored, not the ramps' summed values, so rounding does not build up
    // over blocks.
    st.wet = b.wet;
    st.dry = b.dry;
    st.envelope = env;
    for (int c = 0; c < 2; ++c)
    {
        st.pre[c][0] = pre[c][0];
        st.pre[c][1] = pre[c][1];
        st.post[c][0] = post[c][0];
        st.post[c][1] = post[c][1];
        st.dc[c] = dc[c];
    }
}

// ---- effect ----

CDistortionEffect::CDistortionEffect(CChunkObject* owner, const char* key, const char* name)
    : CEffect(owner, key, name, "Distortion")
{
    m_node = dynamic_cast<CDistortionChunkInstance*>(GetChunkInstance());
    SetSampleRate(m_sampleRate);
    m_state = SDistortionState();
}

// The flag makes no difference: the filter memories, follower and ramp start values all return to
// their defaults.
void CDistortionEffect::ResetState(bool) { m_state = SDistortionState(); }

// Gathers the block's values once, so the frame loop never touches the node. Without a node the
// defaults are returned and Process still runs on them.
SDistortionBlock CDistortionEffect::ReadBlock() const
{
    SDistortionBlock b;
    if (!m_node)
        return b;
    CDistortionChunkInstance& n = *m_node;
    const SourceValueTable sources = GetEffectSources(m_context, m_node);
    b.wet = n.Mix().GetModulatedNormalizedValue(sources);
    b.dry = 1.0f - b.wet;
    b.drive = n.Drive().GetModulatedTableValue(sources, ExpOneToHundredCurve);
    // The half turns the follower's sum of two magnitudes into their mean.
    b.bias = n.Bias().GetModulatedNormalizedValue(sources) * 0.5f;
    const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    if (tables)
    {
        // Attack and decay are read without modulation, unlike mix, drive and bias. Without rate
        // tables both keep the block's defaults.
        b.attack = DistortionTimeConstant(tables->SmoothingCoefficientTable, n.Attack().GetValue());
        b.decay = DistortionTimeConstant(tables->SmoothingCoefficientTable, n.Decay().GetValue());
    }
    const float* tan = tables ? tables->CutoffTables64[0].data() : nullptr;
    const SToneFilterSettings pre = ReadToneFilter(n.PreGroup(), sources, m_rateTableOffset);
    const SToneFilterSettings post = ReadToneFilter(n.PostGroup(), sources, m_rateTableOffset);
    b.pre = ComputeToneFilter(tan, pre.lowIndex, pre.lowGain, pre.lowShelf, pre.highIndex, pre.highGain, pre.highShelf);
    // Must follow ComputeToneFilter, which fills these coefficients. Only the pre filter is
    // scaled, so equal pre and post settings do not give equal responses.
    b.pre.highA *= 0.25f;
    b.pre.highD *= 0.25f;
    b.post = ComputeToneFilter(tan, post.lowIndex, post.lowGain, post.lowShelf, post.highIndex, post.highGain,
                               post.highShelf);
    b.dc = ComputeDcBlocker(m_sampleRate);
    CDriveCurveChunkInstance* curve = n.GetDriveCurve();
    // Fetched anew for each block; the pointer is borrowed and used only while that block runs.
    b.curve = curve ? curve->GetCurveTable() : nullptr;
    return b;
}

void CDistortionEffect::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    const SDistortionBlock block = ReadBlock();
    const float* noise = m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
    RunDistortion(block, m_state, inL, inR, outL, outR, frames, noise);
}

// A skipped block leaves the state as it is, so the next processed block ramps its mix from the
// last processed one.
bool CDistortionEffect::SkipSilentBlock(int frames)
{
    if (frames <= 0)
        return false;
    // Not before the follower and every filter state have fallen to the silence level: the drive
    // would amplify what they hold when the input returns.
    const SDistortionState& st = m_state;
    float held = std::fabs(st.envelope);
    for (int c = 0; c < 2; ++c)
        held = std::max({held, std::fabs(st.pre[c][0]), std::fabs(st.pre[c][1]), std::fabs(st.post[c][0]),
                         std::fabs(st.post[c][1]), std::fabs(st.dc[c])});
    // Written as a negated comparison so that a NaN envelope, which stays in front through each
    // max, counts as not silent.
    if (!(held <= kEffectSilenceLevel))
        return false;
    // Process requests one noise block per call; the same request here keeps the count equal
    // whether or not a block is skipped.
    if (m_context)
        m_context->GetDenormalNoiseBlock();
    return true;
}
