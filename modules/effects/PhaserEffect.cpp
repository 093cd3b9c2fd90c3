/*
 * Sends a stereo signal through 4, 8, 12 or 16 first-order all-pass stages whose coefficients
 * follow a two-channel LFO, and mixes the result with the dry input. For a block, Process settles
 * any skipped blocks, lets ReadBlock advance the LFO and compute the coefficients, and hands them
 * to RunPhaser, which runs the loop built for that stage count. The LFO and m_state carry on
 * between blocks. Silent blocks are merely counted, and CatchUpSleep must settle that debt before
 * the block length or sample rate changes or sound is processed again.
 */
#include "modules/effects/PhaserEffect.h"

#include <algorithm>

#include "dsp/ParameterScale.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

// ---- node ----

CPhaserChunkInstance::CPhaserChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                           const char* key, const char* name, const char* shortName,
                                           int layerIndex, int obsoleteFrom)
    : CChunkInstance(description, CT_PHASER, kCategoryEffect, parent, key, name, shortName, layerIndex, kBypass, -1,
                     obsoleteFrom, nullptr)
{
    RegisterParameters();
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
    // GetMainParameters replaces this list with other labels and another order, so these entries
    // hold until its first call.
    AddMainParameter("PhaserMix", kMix, nullptr);
    AddMainParameter("PhaserMod", kDepth, nullptr);
    AddMainParameter("PhaserFeedback", kFeedback, nullptr);
    AddMainParameter("PhaserLRDiff", kPhase, nullptr);
}

using Self = CPhaserChunkInstance;
// Rows follow the index enum, not the members: the LFO's fields sit in one struct but are spread
// over the table. RegisterParameters checks the order at compile time.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_ns>(kStages, "ns"),
    Row<&Self::m_cf>(kCutoff, "cf"),
    Row<&Self::m_sp>(kSpread, "sp"),
    Row<&Self::m_cd>(kDepth, "cd"),
    Row<&Self::m_sd>(kLfoSpread, "sd"),
    Row<&Self::m_lfo, &SEffectLFOParameters::rate>(kRate, "mr"),
    Row<&Self::m_am>(kMix, "am"),
    Row<&Self::m_lfo, &SEffectLFOParameters::sync>(kSync, "sm"),
    Row<&Self::m_lfo, &SEffectLFOParameters::division>(kMultiplier, "bm"),
    Row<&Self::m_lfo, &SEffectLFOParameters::modifier>(kVariant, "b3"),
    Row<&Self::m_lfo, &SEffectLFOParameters::waveform>(kWaveform, "wt"),
    Row<&Self::m_fb>(kFeedback, "fb"),
    Row<&Self::m_lfo, &SEffectLFOParameters::stereoOffset>(kPhase, "ph"),
    Row<&Self::m_lfo, &SEffectLFOParameters::ratio>(kRatio, "td"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CPhaserChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CPhaserChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("Mix", kMix, nullptr);
    AddMainParameter("Feedback", kFeedback, nullptr);
    AddMainParameter("Depth", kDepth, nullptr);
    AddMainParameter("Phase", kPhase, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

void CPhaserChunkInstance::UpgradeFromVersion(int version)
{
    // The feedback was stored unipolar before.
    if (version < 56)
        m_fb.SetPendingValue(((m_fb.GetPendingValue() >> 1) + 8192) & 0xFFFF);
}

namespace
{
// Accepts a null node, so callers need to test just the returned parameter.
CParameter* Find(CChunkInstance* node, const char* key) { return node ? node->FindParameter(key) : nullptr; }

// A key missing on either side is skipped, and the target then keeps the value it had.
void CopyPending(CChunkInstance* from, CChunkInstance* to, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
    {
        CParameter* a = Find(from, key);
        CParameter* b = Find(to, key);
        if (a && b)
            b->SetPendingValue(a->GetPendingValue());
    }
}
}  // namespace

bool CPhaserChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    const int generation = other->GetMetadataGeneration();
    if (generation == kCurrentGeneration)
        return false;
    const CParameter* bp = Find(other, "bp");
    // Whatever the older generation, any value from 1 up becomes 128, and a missing "bp" becomes
    // 0.
    m_bp.SetPendingValue(bp && bp->GetPendingValue() >= 1 ? 128 : 0);
    CopyPending(other, this, {"cd", "sd", "ns", "bm", "b3", "sm", "wt"});
    // A missing importer skips the renames; the values copied above stay.
    IParameterRenameRecord* importer = generation == kSecondGeneration ? FindSecondGenerationImporter(other)
                                                                       : FindFirstGenerationImporter(other);
    // These keys go through the importer, whereas the ones above mean the same in both nodes and
    // are copied raw.
    RecordParameterRenames(importer, other, this, {"cf", "sp", "fb", "am", "td", "ph", "mr"});
    ApplyLegacyInterfaceSize();
    return true;
}

// ---- frame loop ----

float PhaserCoefficient(float cutoffIndex, const float* tangents, const float* onePoles)
{
    // The index is cut to a whole entry without interpolation, so 100.9 reads entry 100. The clamp
    // is needed because the LFO and the stage spread can push the index past either end.
    const int32_t i = std::clamp(TruncToInt(cutoffIndex), 0, 8190);
    return (1.0f - tangents[i]) * onePoles[i];
}

namespace
{
// The stage count is a template argument so that the inner loops have a fixed length. N must be at
// least 2, as the first two stages are written out by hand.
template <int N>
void RunStages(const SPhaserBlock& b, SPhaserState& st, const float* const* in, float* const* out, const float* noise,
               int frames)
{
    float a[2][N], inc[2][N], s[2][N], y[2];
    // Coefficients move once per pair of frames, so 64 frames make 32 steps, each 1/32 of the way.
    const float ramp = 2.0f / static_cast<float>(frames);
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < N; ++k)
        {
            const float target = b.coefficient[c][k];
            const float previous = st.previous[c][k];
            // The first block after a reset runs at its targets without a ramp.
            a[c][k] = previous == -1.0f ? target : previous;
            inc[c][k] = previous == -1.0f ? 0.0f : (target - previous) * ramp;
            s[c][k] = st.stage[c][k];
        }
        y[c] = st.last[c];
    }
    const float fb = b.feedback, wet = b.wet, dry = b.dry;
    // Frames are handled in pairs, so the block length must be even.
    for (int i = 0; i < frames; i += 2)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < N; ++k)
                a[c][k] += inc[c][k];
        for (int j = i; j < i + 2; ++j)
        {
            for (int c = 0; c < 2; ++c)
            {
                const float x = in[c][j];
                // One stage computes (a - z^-1) / (1 - a z^-1), which changes phase but not level.
                // It inverts DC, and the even number of stages turns it back. The noise keeps the
                // recursive states away from denormals.
                float w = x + noise[j] + a[c][0] * s[c][0];
                float v = a[c][0] * w - s[c][0];
                s[c][0] = w;
                // The feedback is the chain's output from the previous frame and enters at the
                // second stage, so it does not pass through the first one again.
                w = v + fb * y[c] + a[c][1] * s[c][1];
                v = a[c][1] * w - s[c][1];
                s[c][1] = w;
                for (int k = 2; k < N; ++k)
                {
                    w = v + a[c][k] * s[c][k];
                    v = a[c][k] * w - s[c][k];
                    s[c][k] = w;
                }
                y[c] = v;
                out[c][j] = dry * x + wet * v;
            }
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < N; ++k)
        {
            // Stages from N upwards are not written back; if the stage count rises later, they go
            // on from the values they last had.
            st.stage[c][k] = s[c][k];
            st.previous[c][k] = b.coefficient[c][k];
        }
        st.last[c] = y[c];
    }
}

const float kZeroNoise[1024] = {};
}  // namespace

void RunPhaser(const SPhaserBlock& block, SPhaserState& state, const float* inL, const float* inR, float* outL,
               float* outR, int frames, const float* noise)
{
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    if (!noise)
        noise = kZeroNoise;
    switch (block.stages)
    {
    case 16:
        RunStages<16>(block, state, in, out, noise, frames);
        break;
    case 12:
        RunStages<12>(block, state, in, out, noise, frames);
        break;
    case 8:
        RunStages<8>(block, state, in, out, noise, frames);
        break;
    // Four stages, and also the fallback for any other count.
    default:
        RunStages<4>(block, state, in, out, noise, frames);
        break;
    }
}

// ---- effect ----

CPhaserEffect::CPhaserEffect(CChunkObject* owner, const char* key, const char* name)
    : CEffect(owner, key, name, "Phaser")
{
    // The cast gives null for a node of another type; the LFO is then left unbound.
    m_node = dynamic_cast<CPhaserChunkInstance*>(GetChunkInstance());
    m_lfo = new CEffectLFO(m_sampleRate, &m_context, CEffectLFO::kChorusForm);
    if (m_node)
    {
        // A new phaser starts with a triangle LFO.
        m_node->GetLfoParameters()->waveform.SetPendingValue(128);
        m_node->GetLfoParameters()->waveform.ApplyPendingValue();
        m_lfo->Bind(m_node->GetLfoParameters(), m_node);
    }
    // Has to come after the LFO is created, since SetSampleRate uses it without a null check.
    SetSampleRate(m_sampleRate);
    m_lfo->Reset();
    m_state.Reset();
}

CPhaserEffect::~CPhaserEffect() { delete m_lfo; }

void CPhaserEffect::SetSampleRate(int rate)
{
    // The skipped blocks ran at the old rate, so the sweep is moved on before the rate changes.
    CatchUpSleep();
    CEffect::SetSampleRate(rate);
    m_lfo->SetSampleRate(m_sampleRate);
}

void CPhaserEffect::ResetState(bool)
{
    // Dropping the owed blocks keeps them from pushing the freshly reset sweep forward.
    m_sleptBlocks = 0;
    m_lfo->Reset();
    m_state.Reset();
}

// Not a plain read: each call moves the LFO on by one block, so it must be called once per block.
// The tick comes before the node test, so the LFO advances even without a node.
SPhaserBlock CPhaserEffect::ReadBlock(int frames)
{
    SPhaserBlock b;
    m_lfo->SetBlockLength(frames);
    float lfo[2] = {0.0f, 0.0f};
    m_lfo->Tick(lfo);
    if (!m_node)
        return b;
    SourceValueTable sources = nullptr;
    if (m_context)
        if (const SModulationValues* values = m_context->GetModulationValues(m_node->GetLayerIndex()))
            sources = values->values;
    CPhaserChunkInstance& n = *m_node;
    // Stored steps above 3 would run past the sixteen stages.
    b.stages = 4 * std::clamp(n.Stages().GetIntValue(), 0, 3) + 4;
    b.wet = n.Mix().GetModulatedNormalizedValue(sources);
    b.dry = 1.0f - b.wet;
    // Maps 0..1 to -0.98..0.98 with no feedback at 0.5. Staying below 1 in magnitude lets the loop
    // die away, because the all-pass stages add no gain.
    b.feedback = (n.Feedback().GetModulatedNormalizedValue(sources) - 0.5f) * 1.96f;
    const float base = 1.0f + 8190.0f * n.Cutoff().GetModulatedNormalizedValue(sources);
    const float depth = n.Depth().GetModulatedNormalizedValue(sources) * 8192.0f;
    const float spread = n.Spread().GetModulatedNormalizedValue(sources) * 768.0f;
    const float lfoSpread = n.LfoSpread().GetModulatedNormalizedValue(sources) * 768.0f;
    const float* tangents = m_context ? m_context->GetCutoffTanTable() : nullptr;
    const float* onePoles = m_context ? m_context->GetCutoffOnePoleTable() : nullptr;
    for (int c = 0; c < 2; ++c)
    {
        const float l = lfo[c];
        for (int k = 0; k < b.stages; ++k)
        {
            // Worked in table index units. With cutoff 0.5, depth 0.25, spread 0.5, LFO spread
            // 0.25 and an LFO value of 0.5, the fourth stage (k = 3) gets 4096 + 1024 + 3 * (384 +
            // 96) = 6560.
            const float index = base + depth * l + static_cast<float>(k) * (spread + lfoSpread * l);
            // Without the tables a coefficient of 0 turns the stage into an inverted one-frame
            // delay.
            b.coefficient[c][k] = tangents && onePoles ? PhaserCoefficient(index, tangents, onePoles) : 0.0f;
        }
    }
    return b;
}

void CPhaserEffect::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    // Must precede ReadBlock, which ticks the LFO for the present block and would otherwise do so
    // from a stale position.
    if (m_sleptBlocks > 0)
        CatchUpSleep();
    const SPhaserBlock block = ReadBlock(frames);
    const float* noise = m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
    RunPhaser(block, m_state, inL, inR, outL, outR, frames, noise);
}

// Costs next to nothing per silent block: the stage states and the last output stay as they are,
// and just the LFO's progress is noted as owed.
bool CPhaserEffect::SkipSilentBlock(int frames)
{
    if (frames <= 0)
        return false;
    // The sweep is owed these blocks; it catches up when the phaser runs again.
    if (m_sleptBlocks > 0 && frames != m_sleptFrames)
        CatchUpSleep();
    m_sleptFrames = frames;
    ++m_sleptBlocks;
    // Requested and dropped, so that the context gets one request per block as it does from
    // Process.
    if (m_context)
        m_context->GetDenormalNoiseBlock();
    return true;
}

void CPhaserEffect::CatchUpSleep()
{
    if (m_sleptBlocks <= 0)
        return;
    // All but the last block at once; the last leaves the coefficients where a block would have.
    m_lfo->SetBlockLength(m_sleptFrames);
    // With five blocks owed this skips four, and the tick inside ReadBlock makes the fifth.
    // Parameters and modulation are read as they are now, not as they were during the silence.
    m_lfo->Skip(m_sleptBlocks - 1);
    m_sleptBlocks = 0;
    const SPhaserBlock block = ReadBlock(m_sleptFrames);
    // Setting the previous coefficients makes the next block ramp from where the sweep has got to,
    // not from where it stood before the silence.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < block.stages && k < 16; ++k)
            m_state.previous[c][k] = block.coefficient[c][k];
}
