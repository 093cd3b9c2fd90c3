/*
 * Scales each channel by an LFO gain that ramps across the block, and holds the parameter node
 * that the LFO is bound to. Process ticks the LFO once per block and keeps the two gains as the
 * start of the next block's ramps. SkipSilentBlock only counts silent blocks, and CatchUpSleep
 * later pays that debt to the LFO in one go. Whatever depends on the LFO's position, its block
 * length or the sample rate must therefore settle the debt first, as Process, SetSampleRate and
 * ResetState do.
 */
#include "modules/effects/Tremolo.h"

#include "dsp/VectorOps.h"
#include "engine/RenderContext.h"
#include "modules/effects/EffectKernels.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

CTremoloChunkInstance::CTremoloChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                             const char* key, const char* name, const char* shortName, int layerIndex,
                                             int obsoleteFrom)
    : CChunkInstance(description, CT_TREMOLO, kCategoryEffect, parent, key, name, shortName, layerIndex, 0, -1,
                     obsoleteFrom, nullptr)
{
    // The base constructor cannot reach this override, because virtual calls made during its run
    // stop at the base class, so the registration is done here.
    RegisterParameters();
    SetSpecialIndexes(-1, -1, 9);
}

using Self = CTremoloChunkInstance;
// Row order must match the enum in the header, and the nine LFO rows bind straight into the
// members of m_lfo. CopyFrom looks up and renames by these same keys, so a changed key has to
// change there too.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_lfo, &SEffectLFOParameters::off>(kBypass, "bp"),
    Row<&Self::m_lfo, &SEffectLFOParameters::depth>(kDepth, "am"),
    Row<&Self::m_lfo, &SEffectLFOParameters::rate>(kRate, "rt"),
    Row<&Self::m_lfo, &SEffectLFOParameters::waveform>(kWaveform, "wt"),
    Row<&Self::m_lfo, &SEffectLFOParameters::sync>(kSync, "sm"),
    Row<&Self::m_lfo, &SEffectLFOParameters::division>(kDivision, "bm"),
    Row<&Self::m_lfo, &SEffectLFOParameters::modifier>(kVariant, "b3"),
    Row<&Self::m_lfo, &SEffectLFOParameters::stereoOffset>(kPhase, "ph"),
    Row<&Self::m_lfo, &SEffectLFOParameters::ratio>(kRatio, "td"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CTremoloChunkInstance::RegisterParameters()
{
    // Fails the build when the rows and the enum drift apart: ten rows, kBypass = 0 to kInterface
    // = 9.
    static_assert(ParameterRowsInOrder(kParameterRows, kInterface + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CTremoloChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    // 1 and 2 are list positions, kDepth and kRate; they must follow the enum if it is reordered.
    AddMainParameter("Amount", 1, nullptr);
    AddMainParameter("Speed", 2, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

bool CTremoloChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    // Only a tremolo node of an earlier generation gets past the base copy; anything else is
    // refused.
    if (other->GetChunkType() != CT_TREMOLO || !other->IsEarlierGeneration())
        return false;
    // These five cells carry over by key as pending values, and a key the old node lacks leaves
    // the cell as it was. The other four LFO cells go through the rename record below.
    for (auto [mine, key] : {std::pair<CParameter*, const char*>{&m_lfo.off, "bp"}, {&m_lfo.division, "bm"},
                             {&m_lfo.modifier, "b3"}, {&m_lfo.sync, "sm"}, {&m_lfo.waveform, "wt"}})
        if (const CParameter* theirs = other->FindParameter(key))
            mine->SetPendingValue(theirs->GetPendingValue());
    IParameterRenameRecord* importer = other->GetMetadataGeneration() == kFirstGeneration
                                           ? FindFirstGenerationImporter(other)
                                           : FindSecondGenerationImporter(other);
    RecordParameterRenames(importer, other, this, {"td", "ph", "am", "rt"});
    return true;
}

// frames must be above zero because of the division; Process returns early otherwise. A channel
// may be processed in place, but outL must not be the inR buffer, since outL[i] is written before
// inR[i] is read.
void RunTremoloLoop(const float* inL, const float* inR, float* outL, float* outR, int frames, float startL,
                    float endL, float startR, float endR)
{
    const float inverse = 1.0f / static_cast<float>(frames);
    SGainRamp l = MakeGainRamp(startL, endL, inverse), r = MakeGainRamp(startR, endR, inverse);
    for (int i = 0; i < frames; ++i)
    {
        outL[i] = inL[i] * l.value;
        outR[i] = inR[i] * r.value;
        l.value += l.step;
        r.value += r.step;
    }
}

CTremolo::CTremolo(CChunkObject* owner, const char* key, const char* name)
    : CEffect(owner, key, name, "Tremolo"), m_lfo(m_sampleRate, &m_context, CEffectLFO::kTremoloForm)
{
    // With a node of another type the cast gives null and the LFO stays unbound.
    if (auto* node = dynamic_cast<CTremoloChunkInstance*>(GetChunkInstance()))
        m_lfo.Bind(&node->GetLFOGroup(), node);
    CTremolo::SetSampleRate(m_sampleRate);
}

void CTremolo::SetSampleRate(int rate)
{
    // The slept blocks passed at the old rate, so they are settled before the rate changes.
    CatchUpSleep();
    CEffect::SetSampleRate(rate);
    m_lfo.SetSampleRate(m_sampleRate);
}

void CTremolo::ResetState(bool)
{
    // The LFO runs on through a reset: the blocks slept through still count.
    CatchUpSleep();
    // Must follow the catch-up, which writes both values itself. -1 is also what they hold after
    // construction.
    m_previousLeft = -1.0f;
    m_previousRight = -1.0f;
}

void CTremolo::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    if (frames <= 0)
        return;
    // Has to precede SetBlockLength, because the catch-up sets the LFO's block length to that of
    // the slept blocks.
    if (m_sleptBlocks > 0)
        CatchUpSleep();
    m_lfo.SetBlockLength(frames);
    if (IsBypassed())
    {
        // The LFO keeps moving under bypass, so its position is right when the effect is switched
        // back on.
        m_lfo.Advance();
        CopyStereo(inL, inR, outL, outR, frames);
        return;
    }
    float gains[2];
    m_lfo.Tick(gains);
    RunTremoloLoop(inL, inR, outL, outR, frames, m_previousLeft, gains[0], m_previousRight, gains[1]);
    m_previousLeft = gains[0];
    m_previousRight = gains[1];
}

bool CTremolo::SkipSilentBlock(int frames)
{
    if (frames <= 0 || IsBypassed())
        return false;
    // The LFO is owed these blocks; it catches up when the tremolo runs again.
    if (m_sleptBlocks > 0 && frames != m_sleptFrames)
        CatchUpSleep();
    // One length is stored for the whole run, hence the catch-up above when it changes. After
    // three blocks of 128, a block of 64 first settles the three, then starts a new run with a
    // count of 1.
    m_sleptFrames = frames;
    ++m_sleptBlocks;
    return true;
}

void CTremolo::CatchUpSleep()
{
    if (m_sleptBlocks <= 0)
        return;
    // All but the last block at once, then the last as a block would leave it: its gains are
    // where the next block's ramps start.
    m_lfo.SetBlockLength(m_sleptFrames);
    // Five slept blocks give Skip(4) and one Tick; a single one gives Skip(0) and the Tick.
    m_lfo.Skip(m_sleptBlocks - 1);
    float gains[2];
    m_lfo.Tick(gains);
    m_previousLeft = gains[0];
    m_previousRight = gains[1];
    m_sleptBlocks = 0;
}
