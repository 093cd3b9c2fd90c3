/*
 * Holds the echo's saved settings and its sound processing. The settings class registers its
 * parameters in a table, converts values stored by older versions or generations, and owns a
 * drive-curve child. For each block the effect reads those settings into an SEchoBlock, ramps five
 * mix gains from the last block's targets to new ones, places both read positions behind the write
 * position and runs one of four frame loops. Both delay lines share one allocation sized in
 * SetSampleRate, which has to happen before Process does more than copy its input.
 */
#include "modules/effects/Echo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "dsp/VectorOps.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

namespace
{
// Leaves mine at its present value when there is no source or the source lacks the key, so older
// nodes may miss some parameters.
void CopyPending(CParameter& mine, CChunkInstance* source, const char* key)
{
    if (const CParameter* theirs = source ? source->FindParameter(key) : nullptr)
        mine.SetPendingValue(theirs->GetPendingValue());
}
}  // namespace

CEchoChunkInstance::CEchoChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                       const char* name, const char* shortName, int layerIndex, int obsoleteFrom)
    : CContainerChunkInstance(description, CT_ECHO, kCategoryEffect, parent, key, name, shortName, layerIndex, 0, -1,
                              obsoleteFrom, nullptr)
{
    RegisterParameters();
    SetSpecialIndexes(-1, -1, kInterface);
    m_curve = AddDriveCurveChild(this);
}

CEchoChunkInstance::~CEchoChunkInstance()
{
    // The child obtained in the constructor is given up here; the other users of m_curve also
    // allow for it being null.
    if (m_curve)
        m_curve->Release();
}

using Self = CEchoChunkInstance;
// Rows must stand in the order of the enum, which the static_assert in RegisterParameters checks
// at compile time. The short keys are also what CopyFrom looks up in older nodes, so changing one
// breaks that import. Note that the high cutoff uses the key "lp".
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_dl>(kNoteLeft, "dl"),
    Row<&Self::m_fb>(kFeedback, "fb"),
    Row<&Self::m_tone, &SToneFilterParameters::lowCutoff>(kLowCutoff, "lc"),
    Row<&Self::m_tone, &SToneFilterParameters::lowType>(kLowType, "lt"),
    Row<&Self::m_tone, &SToneFilterParameters::lowGain>(kLowGain, "lg"),
    Row<&Self::m_tone, &SToneFilterParameters::highCutoff>(kHighCutoff, "lp"),
    Row<&Self::m_tone, &SToneFilterParameters::highType>(kHighType, "ht"),
    Row<&Self::m_tone, &SToneFilterParameters::highGain>(kHighGain, "hg"),
    Row<&Self::m_dr>(kDrive, "dr"),
    Row<&Self::m_am>(kAmount, "am"),
    Row<&Self::m_sw>(kWidth, "sw"),
    Row<&Self::m_pn>(kPan, "pn"),
    Row<&Self::m_sm>(kSync, "sm"),
    Row<&Self::m_ld>(kDelayLeft, "ld"),
    Row<&Self::m_rd>(kDelayRight, "rd"),
    Row<&Self::m_d2>(kNoteRight, "d2"),
    Row<&Self::m_pp>(kPingPong, "pp"),
    Row<&Self::m_on>(kDriveOn, "on"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CEchoChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kInterface + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CEchoChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    // The list is rebuilt on each call because its content depends on the sync switch: the free
    // delay times are offered only while sync is off, when they are the ones GetReadPositions
    // uses.
    ClearMainParameters();
    AddMainParameter("Amount", kAmount, nullptr);
    AddMainParameter("Feedback", kFeedback, nullptr);
    AddMainParameter("LowFreq", kLowCutoff, nullptr);
    AddMainParameter("HighFreq", kHighCutoff, nullptr);
    if (m_sm.IsOff())
    {
        AddMainParameter("DelayL", kDelayLeft, nullptr);
        AddMainParameter("DelayR", kDelayRight, nullptr);
    }
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

void CEchoChunkInstance::UpgradeFromVersion(int version)
{
    CContainerChunkInstance::UpgradeFromVersion(version);
    // The steps run oldest first and build on each other: a preset older than 21 passes through
    // both blocks.
    if (version < 21)
    {
        // One tone control in "lp": above the centre a high cut opening with it, below a low cut
        // rising as it falls.
        const int32_t s = m_tone.highCutoff.GetPendingValue() >> 7;
        // The old value has already been read into s, since both branches overwrite highCutoff. A
        // stored 12800 gives s = 100 and a high cutoff of 100 * 256 - 16384 = 9216. A stored 4096
        // gives s = 32 and a low cutoff of 16384 - 8192 = 8192.
        if (s >= 64)
        {
            m_tone.lowType.SetPendingValue(0);
            m_tone.lowGain.SetPendingValue(8192);
            m_tone.lowCutoff.SetPendingValue(128);
            m_tone.highCutoff.SetPendingValue(s * 256 - 16384);
            m_tone.highType.SetPendingValue(128);
            m_tone.highGain.SetPendingValue(8192);
        }
        else
        {
            m_tone.highType.SetPendingValue(0);
            m_tone.highGain.SetPendingValue(8192);
            m_tone.highCutoff.SetPendingValue(16128);
            // At s = 0 the formula reaches 16384, so the result is held to full scale.
            m_tone.lowCutoff.SetPendingValue(std::min(16384 - s * 256, kParameterFullScale));
            m_tone.lowType.SetPendingValue(128);
            m_tone.lowGain.SetPendingValue(8192);
        }
    }
    if (version < 23)
    {
        const int32_t am = m_am.GetPendingValue();
        // Maps a fraction x of full scale to x / (1 + x), the wet share of a mix of one part dry
        // to x parts wet. Full scale becomes a half, and a half becomes a third.
        m_am.SetPendingValue(TruncToInt(static_cast<float>(am) / (static_cast<float>(am) / kParameterFullScaleFloat + 1.0f)));
    }
}

bool CEchoChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // The base class gets the first try; the conversion below runs only when it declines, and then
    // only for an echo of an earlier generation.
    if (CContainerChunkInstance::CopyFrom(other))
        return true;
    if (other->GetChunkType() != CT_ECHO || !other->IsEarlierGeneration())
        return false;
    const bool first = other->GetMetadataGeneration() == kFirstGeneration;
    const CParameter* bypass = other->FindParameter("bp");
    // Any stored value of 1 or more counts as on and becomes 128; a missing bypass parameter
    // counts as off.
    m_bp.SetPendingValue(bypass && bypass->GetPendingValue() >= 1 ? 128 : 0);
    for (auto [mine, key] : {std::pair<CParameter*, const char*>{&m_dl, "dl"}, {&m_d2, "d2"}, {&m_pp, "pp"},
                             {&m_sm, "sm"}, {&m_tone.lowType, "lt"}, {&m_tone.highType, "ht"}})
        CopyPending(*mine, other, key);
    // The spare tone cells have no keys: only a node of this class carries them over.
    if (auto* legacy = dynamic_cast<CEchoChunkInstance*>(other))
    {
        m_tone.spare0.SetPendingValue(legacy->m_tone.spare0.GetPendingValue());
        m_tone.spare1.SetPendingValue(legacy->m_tone.spare1.GetPendingValue());
    }
    if (first)
    {
        // The first generation's rename list below has no "dr", so the drive is set to off and
        // zero here instead of keeping what this node held.
        m_on.SetPendingValue(0);
        m_dr.SetPendingValue(0);
        RecordParameterRenames(FindFirstGenerationImporter(other), other, this,
                               {"ld", "rd", "fb", "am", "pn", "lc", "lg", "lp", "hg"});
    }
    else
    {
        CopyPending(m_on, other, "on");
        // A source without its curve child keeps ours.
        auto* container = other->IsContainer() ? static_cast<CContainerChunkInstance*>(other) : nullptr;
        CChunkInstance* curve = container ? container->FindChildOfType(CT_DRIVE_CURVE) : nullptr;
        if (curve && m_curve)
            m_curve->CopyFrom(curve);
        RecordParameterRenames(FindSecondGenerationImporter(other), other, this,
                               {"ld", "rd", "fb", "dr", "am", "pn", "lc", "lg", "lp", "hg"});
    }
    ApplyLegacyInterfaceSize();
    return true;
}

namespace
{
// Both lines are read and filtered before either is written, so yL and yR depend only on earlier
// frames. The drive shapes only what is heard: the lines receive the undriven yL and yR, so
// distortion does not build up through the feedback. The noise value z goes into the filters and
// the line writes to keep decaying tails out of the denormal range.
template <bool PingPong, bool Drive>
void EchoLoop(const float* inL, const float* inR, float* outL, float* outR, int frames, SEchoBlock& b, SEchoState& s,
              float* lineL, float* lineR, int32_t length)
{
    const SToneFilterCoefficients& k = b.tone;
    for (int i = 0; i < frames; ++i)
    {
        const float z = b.noise[i];
        const float yL = RunToneFilter(k, lineL[s.readL], z, s.lowL, s.highL);
        const float yR = RunToneFilter(k, lineR[s.readR], z, s.lowR, s.highR);
        const float xL = inL[i], xR = inR[i];
        if constexpr (PingPong)
        {
            // The input enters the left line as mono, the left output feeds the right line at full
            // level, and only the return to the left is scaled by feedback. With delays of 100 and
            // 200 frames, a click is heard left at 100, right at 300 and left again at 400.
            lineL[s.write] = (xL + xR) * 0.5f + b.feedback * yR + z;
            lineR[s.write] = yL + z;
        }
        else
        {
            lineL[s.write] = xL + b.feedback * yL + z;
            lineR[s.write] = xR + b.feedback * yR + z;
        }
        float zL = yL, zR = yR;
        if constexpr (Drive)
        {
            // The curve position is centred on 1048576: a driven signal of -1 lands on 0, silence
            // on the centre and +1 on 2097152. The DC blocker then removes any constant offset the
            // curve adds.
            const float cL = ReadDriveCurveAt<SPreDividedWeights4095>(b.curve, (yL * b.drive + 1.0f) * 1048576.0f);
            const float cR = ReadDriveCurveAt<SPreDividedWeights4095>(b.curve, (yR * b.drive + 1.0f) * 1048576.0f);
            zL = RunDcBlocker(b.dc, cL, z, s.dcL);
            zR = RunDcBlocker(b.dc, cR, z, s.dcR);
        }
        outL[i] = b.dry.value * xL + b.leftToLeft.value * zL + b.rightToLeft.value * zR;
        outR[i] = b.dry.value * xR + b.leftToRight.value * zL + b.rightToRight.value * zR;
        if (++s.write >= length)
            s.write = 0;
        if (++s.readL >= length)
            s.readL = 0;
        if (++s.readR >= length)
            s.readR = 0;
        // Gains step after the frame has been mixed, so the first frame uses each ramp's starting
        // value.
        for (SGainRamp* g : {&b.dry, &b.leftToLeft, &b.leftToRight, &b.rightToLeft, &b.rightToRight})
            g->value += g->step;
    }
}
}  // namespace

// The two switches are resolved once a block into a template instance, which keeps them out of the
// frame loop.
void RunEchoLoop(bool pingPong, bool drive, const float* inL, const float* inR, float* outL, float* outR, int frames,
                 SEchoBlock& b, SEchoState& s, float* lineL, float* lineR, int32_t length)
{
    if (pingPong)
        (drive ? EchoLoop<true, true> : EchoLoop<true, false>)(inL, inR, outL, outR, frames, b, s, lineL, lineR, length);
    else
        (drive ? EchoLoop<false, true> : EchoLoop<false, false>)(inL, inR, outL, outR, frames, b, s, lineL, lineR,
                                                                 length);
}

namespace
{
// Limited in floating point, so a huge or NaN delay never becomes a wild index; then made even.
int32_t LimitDelay(double d, int32_t low, int32_t limit)
{
    // The negated comparison is also true for NaN, which therefore becomes low. With low 2 and
    // limit 100, 57.8 is cut to 57 and then made 56, while 1e12 becomes 100.
    if (!(d >= static_cast<double>(low)))
        d = low;
    if (d >= static_cast<double>(limit) + 1.0)
        d = limit;
    return static_cast<int32_t>(d) & ~1;
}
}  // namespace

int32_t SyncedEchoDelay(int n, double rate, double beatsPerSecond, int32_t limit)
{
    // The clamp keeps the table indexes in range. Each group of three note values shares a beat
    // multiplier and differs by variant: n = 7 reads multiplier 3 and variant 1, and n = 44 reads
    // multiplier 15 and variant 2. The product is in cycles per second, so dividing the rate by it
    // gives frames.
    n = std::clamp(n, 0, 44);
    const double cycles = kSyncBeatMultipliers[n / 3 + 1] * kSyncVariants[n % 3] * beatsPerSecond;
    return LimitDelay(rate / cycles, 2, limit);
}

int32_t FreeEchoDelay(float time, double rate, int32_t limit)
{
    // A time of 0.25 at 48000 gives 2 * 48000 * 0.25 = 24000 frames, half a second.
    return LimitDelay(std::trunc(2.0 * rate * static_cast<double>(time)), 0, limit);
}

CEcho::CEcho(CChunkObject* owner, const char* key, const char* name) : CEffect(owner, key, name, "Echo")
{
    m_node = dynamic_cast<CEchoChunkInstance*>(GetChunkInstance());
    const int32_t rate = m_sampleRate;
    m_sampleRate = 0;  // so that the first setting allocates
    CEcho::SetSampleRate(rate);
}

void CEcho::SetSampleRate(int rate)
{
    // An unchanged rate returns early, so the echoes still in the lines are kept.
    if (rate == m_sampleRate && m_lines)
        return;
    CEffect::SetSampleRate(rate);
    const int32_t host = std::max(1, m_sampleRate / std::max(1, m_oversampling));
    // Lines for the highest internal rate this host rate allows: an oversampling change (made
    // inside the block process) then never allocates.
    const int32_t highest = host * (host > 48000 ? 2 : 4);
    // At a host rate of 44100 the highest rate is 176400, giving 705600 frames a line. The second
    // term keeps the capacity from falling below m_length if the current rate is higher still.
    const int32_t capacity = std::max(4 * highest, 4 * m_sampleRate);
    if (!m_lines || host != m_hostRate || capacity > m_capacity)
    {
        m_lines.reset(new float[2 * static_cast<size_t>(capacity)]());
        m_capacity = capacity;
        m_hostRate = host;
    }
    m_length = 4 * m_sampleRate;
    // A new length makes the old positions and contents meaningless, so everything restarts from
    // zero, even when the allocation was kept.
    CEcho::ResetState(true);
}

void CEcho::ResetState(bool clearBuffers)
{
    std::fill(std::begin(m_previousGains), std::end(m_previousGains), -1.0f);
    m_state = SEchoState();
    if (clearBuffers)
        ClearBuffers();
}

void CEcho::ClearBuffers()
{
    // Clears both lines over their whole capacity, beyond the part m_length uses now, so a later,
    // longer length finds no old sound.
    if (m_lines)
        std::memset(m_lines.get(), 0, sizeof(float) * 2 * static_cast<size_t>(m_capacity));
}

void CEcho::GetReadPositions(int32_t* left, int32_t* right)
{
    CEchoChunkInstance* node = m_node;
    int32_t d[2] = {0, 0};
    if (node)
    {
        const SourceValueTable sources = GetEffectSources(m_context, node);
        const double rate = m_sampleRate;
        if (node->m_sm.IsOn())
        {
            // Without a context the tempo is taken as 2 beats per second, which is 120 beats per
            // minute.
            const double bps = m_context ? m_context->GetBeatsPerSecond() : 2.0;
            d[0] = SyncedEchoDelay(node->m_dl.GetIntValue(), rate, bps, m_length - 2);
            d[1] = SyncedEchoDelay(node->m_d2.GetIntValue(), rate, bps, m_length - 2);
        }
        else
        {
            d[0] = FreeEchoDelay(node->m_ld.GetModulatedNormalizedValue(sources), rate, m_length - 2);
            d[1] = FreeEchoDelay(node->m_rd.GetModulatedNormalizedValue(sources), rate, m_length - 2);
        }
    }
    int32_t r[2];
    for (int k = 0; k < 2; ++k)
    {
        // With a length of 192000, a write position of 1000 and a delay of 24000, the difference
        // is -23000 and wraps to 169000. Adding the length once is enough because the delay is at
        // most m_length - 2.
        r[k] = m_state.write - d[k];
        if (r[k] < 0)
            r[k] += m_length;
    }
    *left = r[0];
    *right = r[1];
}

void CEcho::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    if (frames <= 0)
        return;
    CEchoChunkInstance* node = m_node;
    if (!node || IsBypassed() || !m_lines)
    {
        CopyStereo(inL, inR, outL, outR, frames);
        return;
    }
    // Keeps the frame index inside m_silence, which has 1024 entries and stands in for the noise
    // block when there is no context.
    frames = std::min(frames, 1024);
    const SourceValueTable sources = GetEffectSources(m_context, node);
    SToneFilterParameters& tone = node->GetToneGroup();
    const SToneFilterSettings t = ReadToneFilter(tone, sources, m_rateTableOffset);
    const float* tan = m_context && m_context->GetRateTables() ? m_context->GetRateTables()->CutoffTables64[0].data()
                                                                 : nullptr;
    SEchoBlock b;
    b.tone = ComputeToneFilter(tan, t.lowIndex, t.lowGain, t.lowShelf, t.highIndex, t.highGain, t.highShelf);
    b.dc = ComputeDcBlocker(m_sampleRate);
    const float fbk = node->m_fb.GetModulatedTableValue(sources, BipolarCurve) * 0.99f;
    // Tone gains above zero reduce the feedback, to offset the boost the filter adds on every pass
    // round the loop. With 0.495 before the division and a larger gain of 1, the feedback becomes
    // 0.2475. Negative gains count as zero, so a cut never raises it.
    b.feedback = fbk / (std::max({t.lowGain, 0.0f, t.highGain}) + 1.0f);
    b.drive = node->m_dr.GetModulatedTableValue(sources, ExpOneToHundredCurve) * 0.25f;
    const bool drive = node->m_on.IsOn();
    const bool pingPong = node->m_pp.IsOn();
    CDriveCurveChunkInstance* curve = node->GetDriveCurve();
    b.curve = curve ? curve->GetCurveTable() : nullptr;
    b.noise = m_context ? m_context->GetDenormalNoiseBlock() : m_silence;
    const float wet = node->m_am.GetModulatedNormalizedValue(sources);
    const SPlacementGains place = PlaceByWidthAndPan(wet, node->m_sw.GetModulatedValue(sources),
                                                     node->m_pn.GetModulatedValue(sources));
    const float inverse = 1.0f / static_cast<float>(frames);
    const float targets[5] = {1.0f - wet, place.leftToLeft, place.leftToRight, place.rightToLeft, place.rightToRight};
    // The order here must match targets, since m_previousGains is indexed by the same k. Storing
    // each target as the next block's start keeps the gains continuous across blocks.
    SGainRamp* ramps[5] = {&b.dry, &b.leftToLeft, &b.leftToRight, &b.rightToLeft, &b.rightToRight};
    for (int k = 0; k < 5; ++k)
    {
        *ramps[k] = MakeGainRamp(m_previousGains[k], targets[k], inverse);
        m_previousGains[k] = targets[k];
    }
    // Must come before the loop: read positions are derived afresh from the write position each
    // block, so a changed delay time takes effect at the block boundary.
    GetReadPositions(&m_state.readL, &m_state.readR);
    float* lineL = m_lines.get();
    // The right line starts at m_capacity, not m_length, matching the allocation. Drive is dropped
    // when there is no curve table, because the loop would read through a null pointer.
    float* lineR = lineL + m_capacity;
    RunEchoLoop(pingPong, drive && b.curve, inL, inR, outL, outR, frames, b, m_state, lineL, lineR, m_length);
}

bool CEcho::SkipSilentBlock(int frames)
{
    if (frames <= 0 || !m_node || IsBypassed() || !m_lines)
        return false;
    // The result is discarded; the call means the context gets one noise request for this block,
    // just as it does from Process. The lines, positions and gains stay as they were.
    if (m_context)
        m_context->GetDenormalNoiseBlock();
    return true;
}

int32_t CEcho::GetSilenceHoldFrames() const
{
    // The longest delay an echo may still be travelling through.
    return m_length;
}
