/*
 * Delays each stereo channel by a time that an LFO sweeps, feeds part of the delayed signal back
 * and mixes the result with the dry input. The chunk instance holds the parameters and imports
 * older presets; CChorus reads them once per block and turns them into start values and per-frame
 * steps, which RunChorusLoop then applies sample by sample. Delay targets and gains are remembered
 * between blocks, so each block glides on from the last. Silent blocks are merely counted, and the
 * LFO time they owe is made up before the next audible block or rate change.
 */
#include "modules/effects/Chorus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/DspTables.h"
#include "dsp/MirroredDelayLine.h"
#include "dsp/VectorOps.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

CChorusChunkInstance::CChorusChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                           const char* key, const char* name, const char* shortName, int layerIndex,
                                           int obsoleteFrom)
    : CChunkInstance(description, CT_CHORUS, kCategoryEffect, parent, key, name, shortName, layerIndex, 0, -1,
                     obsoleteFrom, nullptr)
{
    RegisterParameters();
    SetSpecialIndexes(-1, -1, kInterface);
}

using Self = CChorusChunkInstance;
// Row order must follow the parameter enum, which the static_assert in RegisterParameters checks.
// The short strings are the keys CopyFrom uses to find the same parameters in older presets, so
// changing one breaks that import. Rows with two member pointers reach into the shared LFO group.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_lfo, &SEffectLFOParameters::depth>(kDepth, "ma"),
    Row<&Self::m_lfo, &SEffectLFOParameters::rate>(kRate, "mr"),
    Row<&Self::m_dl>(kDelayLeft, "dl"),
    Row<&Self::m_dr>(kDelayRight, "dr"),
    Row<&Self::m_am>(kAmount, "am"),
    Row<&Self::m_lfo, &SEffectLFOParameters::sync>(kSync, "sm"),
    Row<&Self::m_lfo, &SEffectLFOParameters::division>(kDivision, "bm"),
    Row<&Self::m_lfo, &SEffectLFOParameters::modifier>(kVariant, "b3"),
    Row<&Self::m_lfo, &SEffectLFOParameters::waveform>(kWaveform, "wt"),
    Row<&Self::m_fb>(kFeedback, "fb"),
    Row<&Self::m_lfo, &SEffectLFOParameters::stereoOffset>(kPhase, "ph"),
    Row<&Self::m_lfo, &SEffectLFOParameters::ratio>(kRatio, "td"),
    Row<&Self::m_sw>(kWidth, "sw"),
    Row<&Self::m_pn>(kPan, "pn"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CChorusChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kInterface + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CChorusChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    // The list is rebuilt on each call; without clearing, repeated calls would append the same six
    // entries again.
    ClearMainParameters();
    AddMainParameter("Amount", kAmount, nullptr);
    AddMainParameter("Feedback", kFeedback, nullptr);
    AddMainParameter("Speed", kRate, nullptr);
    AddMainParameter("Depth", kDepth, nullptr);
    AddMainParameter("DelayL", kDelayLeft, nullptr);
    AddMainParameter("DelayR", kDelayRight, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

bool CChorusChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // The base class gets the first try. Only when it declines does the import below run, and then
    // only for a chorus node of an earlier generation.
    if (CChunkInstance::CopyFrom(other))
        return true;
    if (other->GetChunkType() != CT_CHORUS || !other->IsEarlierGeneration())
        return false;
    const CParameter* bypass = other->FindParameter("bp");
    // The old bypass value collapses to two states: a pending value of 1 or more becomes 128,
    // while anything lower, or a missing parameter, becomes 0.
    m_bp.SetPendingValue(bypass && bypass->GetPendingValue() >= 1 ? 128 : 0);
    // These four LFO settings carry over unchanged; a key the old node lacks leaves the present
    // value alone.
    for (auto [mine, key] : {std::pair<CParameter*, const char*>{&m_lfo.sync, "sm"}, {&m_lfo.division, "bm"},
                             {&m_lfo.modifier, "b3"}, {&m_lfo.waveform, "wt"}})
        if (const CParameter* theirs = other->FindParameter(key))
            mine->SetPendingValue(theirs->GetPendingValue());
    IParameterRenameRecord* importer = other->GetMetadataGeneration() == kFirstGeneration
                                           ? FindFirstGenerationImporter(other)
                                           : FindSecondGenerationImporter(other);
    // The remaining keys go through the importer that matches the source's generation. "ui"
    // appears in neither list, being registered for the current generation only.
    RecordParameterRenames(importer, other, this, {"dl", "dr", "sw", "pn", "fb", "am", "mr", "td", "ph", "ma"});
    ApplyLegacyInterfaceSize();
    return true;
}

// Runs one block and returns the new write index, which the caller must keep for the next block.
// Delays and steps are 16.16 fixed-point sample counts, and b is advanced in place.
uint32_t RunChorusLoop(const float* inL, const float* inR, float* outL, float* outR, int frames, SChorusBlock& b,
                       float* lineL, float* lineR, uint32_t mask, uint32_t write)
{
    // The line length is a power of two, so this mask wraps a 16.16 position. With mask 8191,
    // write 10 and a delay of 100 samples, the subtraction wraps below zero and masking yields
    // slot 8102.
    const uint64_t lineMask = (static_cast<uint64_t>(mask) + 1) * 65536 - 1;
    for (int i = 0; i < frames; ++i)
    {
        const uint64_t pL = (static_cast<uint64_t>(write) * 65536 - static_cast<uint64_t>(b.delayLeft)) & lineMask;
        const uint64_t pR = (static_cast<uint64_t>(write) * 65536 - static_cast<uint64_t>(b.delayRight)) & lineMask;
        // The reader takes 14 fraction bits: a 16.16 position shifted by two keeps its phase bits.
        const float yL = ReadMirroredLine8(lineL, static_cast<uint32_t>(pL >> 2));
        const float yR = ReadMirroredLine8(lineR, static_cast<uint32_t>(pR >> 2));
        // Both inputs are copied before any output is written, so the loop also works when input
        // and output share buffers.
        const float xL = inL[i], xR = inR[i];
        // The delayed sample was read before this write, so the feedback carries the old line
        // content and not the sample being stored.
        WriteMirroredLine(lineL, write, mask, xL + b.feedback * yL);
        WriteMirroredLine(lineR, write, mask, xR + b.feedback * yR);
        outL[i] = b.dry.value * xL + b.leftToLeft.value * yL + b.rightToLeft.value * yR;
        outR[i] = b.dry.value * xR + b.leftToRight.value * yL + b.rightToRight.value * yR;
        write = (write + 1) & mask;
        b.delayLeft += b.stepLeft;
        b.delayRight += b.stepRight;
        // Gains step after use, so the first frame plays at the starting value and the target is
        // reached as the next block begins.
        for (SGainRamp* g : {&b.dry, &b.leftToLeft, &b.leftToRight, &b.rightToLeft, &b.rightToRight})
            g->value += g->step;
    }
    return write;
}

namespace
{
uint32_t ChorusLineMask(int32_t capacity)
{
    // 20 ms and the taps at the highest internal rate must stay inside one line length.
    const int32_t need = CChorus::kHighestInternalRate / 50 + kMirroredLineGuard;
    int32_t n = 1;
    // Rounds up to a power of two because wrapping is done with a mask: a need of 5000 gives 8192
    // samples and mask 8191.
    while (n < std::max(capacity, need))
        n <<= 1;
    return static_cast<uint32_t>(n - 1);
}

int64_t TruncToInt64(double x)
{
    // Written as a negated range test so that NaN fails it too and gives 0; converting NaN or an
    // out-of-range double to an integer is undefined.
    if (!(x > -9.2e18 && x < 9.2e18))
        return 0;
    return static_cast<int64_t>(x);
}
}  // namespace

CChorus::CChorus(int32_t capacity, CChunkObject* owner, const char* key, const char* name)
    : CEffect(owner, key, name, "Chorus"),
      m_lfo(m_sampleRate, &m_context, CEffectLFO::kChorusForm),
      m_mask(ChorusLineMask(capacity)),
      m_lines(new float[2 * (m_mask + 1 + kMirroredLineGuard)]())
{
    // The cast gives null when the owner's node is of another type; Process then passes the input
    // through dry.
    m_node = dynamic_cast<CChorusChunkInstance*>(GetChunkInstance());
    if (m_node)
        m_lfo.Bind(&m_node->GetLFOGroup(), m_node);
    CChorus::SetSampleRate(m_sampleRate);
    CChorus::ResetState(true);
}

void CChorus::SetSampleRate(int rate)
{
    // Blocks slept so far belong to the old rate, so they are settled before the LFO and the delay
    // scale change.
    CatchUpSleep();
    CEffect::SetSampleRate(rate);
    m_lfo.SetSampleRate(m_sampleRate);
    // A control value of 1 means 10 ms in 16.16 samples: rate / 100 * 65536. At 48000 Hz that is
    // 480 samples.
    m_delayScale = static_cast<float>(m_sampleRate) * 655.36f;
}

void CChorus::ResetState(bool clearBuffers)
{
    std::fill(std::begin(m_previousGains), std::end(m_previousGains), -1.0f);
    // A negative delay means there is no previous block, so Process starts directly at its target
    // instead of gliding there.
    m_previousLeft = m_previousRight = -1.0;
    m_write = 0;
    m_sleptBlocks = 0;
    m_lfo.Reset();
    if (clearBuffers)
        ClearBuffers();
}

void CChorus::ClearBuffers()
{
    std::memset(m_lines.get(), 0, sizeof(float) * 2 * (m_mask + 1 + kMirroredLineGuard));
}

void CChorus::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    if (frames <= 0)
        return;
    if (m_sleptBlocks > 0)
        CatchUpSleep();
    m_lfo.SetBlockLength(frames);
    CChorusChunkInstance* node = m_node;
    if (!node || IsBypassed())
    {
        // The LFO keeps running during bypass, so its phase has moved on when the effect returns;
        // the delay lines are not written.
        m_lfo.Advance();
        CopyStereo(inL, inR, outL, outR, frames);
        return;
    }
    const SourceValueTable sources = GetEffectSources(m_context, node);
    const float feedback = node->m_fb.GetModulatedTableValue(sources, BipolarCurve) * 0.99f;
    const float wet = node->m_am.GetModulatedNormalizedValue(sources);
    const SPlacementGains place = PlaceByWidthAndPan(wet, node->m_sw.GetModulatedNormalizedValue(sources),
                                                     node->m_pn.GetModulatedNormalizedValue(sources));
    float lfo[2];
    m_lfo.Tick(lfo);
    const double targetL = (static_cast<double>(node->m_dl.GetModulatedNormalizedValue(sources)) + lfo[0]) * m_delayScale;
    const double targetR = (static_cast<double>(node->m_dr.GetModulatedNormalizedValue(sources)) + lfo[1]) * m_delayScale;
    // The glide starts from the exact target of the last block, not from the loop's truncated end
    // position, so rounding in the steps cannot build up over time.
    const double startL = m_previousLeft < 0.0 ? targetL : m_previousLeft;
    const double startR = m_previousRight < 0.0 ? targetR : m_previousRight;

    SChorusBlock b;
    b.feedback = feedback;
    b.delayLeft = TruncToInt64(startL);
    b.delayRight = TruncToInt64(startR);
    // Going from 100 to 164 samples in 64 frames gives a step of 65536, one whole sample per
    // frame.
    b.stepLeft = TruncToInt64((targetL - startL) / frames);
    b.stepRight = TruncToInt64((targetR - startR) / frames);
    const float inverse = 1.0f / static_cast<float>(frames);
    // The order here must match the ramps array below, and m_previousGains uses the same index
    // from block to block.
    const float targets[5] = {1.0f - wet, place.leftToLeft, place.leftToRight, place.rightToLeft, place.rightToRight};
    SGainRamp* ramps[5] = {&b.dry, &b.leftToLeft, &b.leftToRight, &b.rightToLeft, &b.rightToRight};
    for (int k = 0; k < 5; ++k)
    {
        *ramps[k] = MakeGainRamp(m_previousGains[k], targets[k], inverse);
        m_previousGains[k] = targets[k];
    }
    float* lineL = m_lines.get();
    float* lineR = lineL + m_mask + 1 + kMirroredLineGuard;
    m_write = RunChorusLoop(inL, inR, outL, outR, frames, b, lineL, lineR, m_mask, m_write);
    m_previousLeft = targetL;
    m_previousRight = targetR;
}

// Returns true once the block is booked as slept; false means it was not counted, as with bypass,
// a missing node or an empty block.
bool CChorus::SkipSilentBlock(int frames)
{
    if (frames <= 0 || !m_node || IsBypassed())
        return false;
    // The LFO is owed these blocks; it catches up when the chorus runs again.
    if (m_sleptBlocks > 0 && frames != m_sleptFrames)
        CatchUpSleep();
    // One length stands for all counted blocks, which is why a block of a different size first
    // settles the earlier ones.
    m_sleptFrames = frames;
    ++m_sleptBlocks;
    return true;
}

void CChorus::CatchUpSleep()
{
    if (m_sleptBlocks <= 0 || !m_node)
    {
        m_sleptBlocks = 0;
        return;
    }
    // All but the last block at once; the last leaves the delays where a block would have.
    m_lfo.SetBlockLength(m_sleptFrames);
    // After ten slept blocks this skips nine, and the Tick below produces the tenth, whose LFO
    // values set the delays from which the next Process glides.
    m_lfo.Skip(m_sleptBlocks - 1);
    m_sleptBlocks = 0;
    CChorusChunkInstance* node = m_node;
    const SourceValueTable sources = GetEffectSources(m_context, node);
    float lfo[2];
    m_lfo.Tick(lfo);
    m_previousLeft = (static_cast<double>(node->m_dl.GetModulatedNormalizedValue(sources)) + lfo[0]) * m_delayScale;
    m_previousRight = (static_cast<double>(node->m_dr.GetModulatedNormalizedValue(sources)) + lfo[1]) * m_delayScale;
}

// One full line length, the time the write index needs to go round once: 8192 frames for mask
// 8191.
int32_t CChorus::GetSilenceHoldFrames() const { return static_cast<int32_t>(m_mask) + 1; }
