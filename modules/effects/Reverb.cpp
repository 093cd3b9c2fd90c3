/*
 * Turns a stereo block into dry signal, early reflections and a late tail, and keeps the node's
 * parameters loadable from older presets. Process writes the input into a pair of power-of-two
 * rings at m_write, refreshes the tail settings and the tap geometry, then mixes the dry and
 * reflection taps into the output before the late tap feeds the diffuser and lines. The taps hold
 * their own read positions and stay in step with m_write because both move by the same multiple of
 * four frames. Silent blocks are merely counted, and CatchUpSleep settles the owed modulation
 * before the rate or block size they were counted under changes. A change of rate reallocates what
 * is needed and then resets everything that points into the rings.
 */
#include "modules/effects/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/RingTaps.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/effects/EffectKernels.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

// ---- node ----

CReverbChunkInstance::CReverbChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                           const char* key, const char* name, const char* shortName, int layerIndex,
                                           int obsoleteFrom)
    : CChunkInstance(description, CT_REVERB, kCategoryEffect, parent, key, name, shortName, layerIndex, kBypass, -1,
                     obsoleteFrom, nullptr)
{
    RegisterParameters();
    // An earlier-generation node gets -1 here because the "ui" row is registered for the current
    // generation alone, so it has no interface cell to point at.
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
    AddMainParameter("ReverbMix", kAmount, nullptr);
    AddMainParameter("ReverbTime", kTime, nullptr);
    AddMainParameter("ReverbSize", kSize, nullptr);
    AddMainParameter("ReverbDistance", kDistance, nullptr);
}

using Self = CReverbChunkInstance;
// Rows must follow the order of the enum, which RegisterParameters checks at compile time; a new
// parameter needs both an enum entry and a row at the same place. The spare1 cell of each EQ group
// serves as that EQ's on/off switch. The cells spare0, lowType and highType have no row and so no
// key, which is why CopyFrom carries them separately.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_df>(kDiffusion, "df"),
    Row<&Self::m_dn>(kDensity, "dn"),
    Row<&Self::m_dr>(kModulationDepth, "dr"),
    Row<&Self::m_ms>(kModulationSpeed, "ms"),
    Row<&Self::m_sw>(kWidth, "sw"),
    Row<&Self::m_ss>(kSpare, "ss"),
    Row<&Self::m_pn>(kPan, "pn"),
    Row<&Self::m_el>(kEarlyLate, "el"),
    Row<&Self::m_ds>(kDistance, "ds"),
    Row<&Self::m_am>(kAmount, "am"),
    Row<&Self::m_rt>(kRoomType, "rt"),
    Row<&Self::m_sz>(kSize, "sz"),
    Row<&Self::m_tm>(kTime, "tm"),
    Row<&Self::m_lp>(kDamping, "lp"),
    Row<&Self::m_late, &SToneFilterParameters::spare1>(kLateEQ, "le"),
    Row<&Self::m_late, &SToneFilterParameters::lowCutoff>(kLateLowFrequency, "hp"),
    Row<&Self::m_late, &SToneFilterParameters::lowGain>(kLateLowGain, "hg"),
    Row<&Self::m_late, &SToneFilterParameters::highCutoff>(kLateHighFrequency, "l2"),
    Row<&Self::m_late, &SToneFilterParameters::highGain>(kLateHighGain, "lg"),
    Row<&Self::m_early, &SToneFilterParameters::spare1>(kEarlyEQ, "ee"),
    Row<&Self::m_early, &SToneFilterParameters::lowCutoff>(kEarlyLowFrequency, "ef"),
    Row<&Self::m_early, &SToneFilterParameters::lowGain>(kEarlyLowGain, "ei"),
    Row<&Self::m_early, &SToneFilterParameters::highCutoff>(kEarlyHighFrequency, "er"),
    Row<&Self::m_early, &SToneFilterParameters::highGain>(kEarlyHighGain, "tg"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CReverbChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kInterface + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CReverbChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    // The list filled by the constructor is dropped first; without this the four entries would be
    // added again on each call. The rebuilt list has other labels and puts distance before size.
    ClearMainParameters();
    AddMainParameter("Amount", kAmount, nullptr);
    AddMainParameter("Time", kTime, nullptr);
    AddMainParameter("Distance", kDistance, nullptr);
    AddMainParameter("Size", kSize, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

void CReverbChunkInstance::UpgradeFromVersion(int version)
{
    // The steps below are cumulative and run oldest first, so a version 20 preset passes through
    // all three. They work on pending values.
    CChunkInstance::UpgradeFromVersion(version);
    if (version < 21)
    {
        // The room type became a size.
        const int32_t step = static_cast<int16_t>(static_cast<uint32_t>(m_rt.GetPendingValue() >> 7) & 0xFFFFu);
        // With a stored room type of 384, the shift by 7 gives step 3 and the size becomes 3 *
        // 2048 = 6144.
        m_sz.SetPendingValue(step * 2048);
    }
    if (version < 23)
    {
        // Bends the amount as am / (1 + am / 16256): small values hardly change, while 16256 comes
        // out at about half, 8128. The result is truncated to a whole number.
        const float am = static_cast<float>(m_am.GetPendingValue());
        m_am.SetPendingValue(TruncToInt(am / (am * 6.1515748e-5f + 1.0f)));
    }
    if (version < 26)
    {
        // Presets older than this get fixed modulation depth and speed, whatever they had stored
        // in these two cells.
        m_dr.SetPendingValue(2048);
        m_ms.SetPendingValue(8064);
    }
}

bool CReverbChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // When the base class manages the copy, nothing below runs. The rest is for a reverb node of
    // the first or second generation, and any other source is refused before a cell is touched.
    if (CChunkInstance::CopyFrom(other))
        return true;
    const int generation = other->GetMetadataGeneration();
    if (other->GetChunkType() != CT_REVERB || (generation != kFirstGeneration && generation != kSecondGeneration))
        return false;
    const CParameter* bypass = other->FindParameter("bp");
    // Bypass is normalised to two values: a stored 1 or more becomes 128, and zero, a negative
    // value or a missing cell becomes 0.
    m_bp.SetPendingValue(bypass && bypass->GetPendingValue() >= 1 ? 128 : 0);
    // These cells have the same key and meaning on both sides, so the raw pending value is taken
    // over. A key the source lacks leaves this node's value as it was.
    for (auto [mine, key] : {std::pair<CParameter*, const char*>{&m_rt, "rt"}, {&m_df, "df"}, {&m_dn, "dn"},
                             {&m_dr, "dr"}, {&m_ms, "ms"}, {&m_late.spare1, "le"}, {&m_early.spare1, "ee"}})
        if (const CParameter* theirs = other->FindParameter(key))
            mine->SetPendingValue(theirs->GetPendingValue());
    // Cells without keys: only a node of this class carries them over.
    if (auto* legacy = dynamic_cast<CReverbChunkInstance*>(other))
    {
        for (auto [mine, theirs] : {std::pair<SToneFilterParameters*, SToneFilterParameters*>{&m_late, &legacy->m_late},
                                    {&m_early, &legacy->m_early}})
        {
            mine->spare0.SetPendingValue(theirs->spare0.GetPendingValue());
            mine->lowType.SetPendingValue(theirs->lowType.GetPendingValue());
            mine->highType.SetPendingValue(theirs->highType.GetPendingValue());
        }
    }
    // A missing importer skips the renames; the values copied above stay.
    IParameterRenameRecord* importer = generation == kSecondGeneration ? FindSecondGenerationImporter(other)
                                                                       : FindFirstGenerationImporter(other);
    // The keys listed are the modulateable cells and the EQ frequencies and gains. They are
    // recorded with the importer rather than copied by value like the plain cells above.
    RecordParameterRenames(importer, other, this,
                           {"sz", "ds", "am", "tm", "sw", "ss", "pn", "el", "lp", "hp", "hg", "l2", "lg", "ef", "ei",
                            "er", "tg"});
    ApplyLegacyInterfaceSize();
    return true;
}

// ---- early reflections ----

namespace
{
constexpr float kMinimumLineDelayMs = 34.013607f;
// Counted in floats: 16 of them make 64 bytes.
constexpr int32_t kRightRingStagger = 16;
constexpr float kMaximumLineDelayMs = 68.027214f;
// Metres the longest tap may reach beyond the direct path (the largest room gives about 82).
constexpr double kLongestExtraMetres = 110.0;

float Hypot(float a, float b)
{
    return std::sqrt(a * a + b * b);
}

// Gives the bit pattern for the tap cache's comparison. The reset mark 0xFFFFFFFF is the pattern
// of a NaN, and Unit turns NaN into 0, so no real size or distance can match it.
uint32_t Bits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof(u));
    return u;
}

// Doubles from least until x fits, so least must itself be a power of two for the result to work
// as a ring mask. For example x = 20000 with least = 16384 gives 32768. Growth stops at 2^30 even
// if x is larger.
int32_t NextPowerOfTwo(double x, int32_t least)
{
    int32_t n = least;
    while (static_cast<double>(n) < x && n < (1 << 30))
        n <<= 1;
    return n;
}
}  // namespace

void ComputeReverbTaps(float size, float distance, int32_t rate, int32_t w, int32_t mask, SReverbTap taps[kReverbTaps],
                       int32_t* longestDelay)
{
    // Size 0 gives a room of 5 by 3 metres and size 1 one of 50 by 40. The two points in it lie
    // half a metre apart along the length and b + 1 metres apart along the width, so D is at least
    // about 1.12 and can safely divide and be divided.
    const float s = size, r = distance;
    const float Lr = 45.0f * s + 5.0f;
    const float Wr = 37.0f * s + 3.0f;
    const float xs = Lr / 2.0f;
    const float xl = xs - 0.5f;
    const float b = 0.5f * r * 37.0f * s;
    const float ys = b + 2.0f;
    // Samples per metre of path, about 129.7 at 44100 Hz.
    const float G = static_cast<float>(static_cast<double>(rate) * (1.0 / 340.0));
    const float D = Hypot(xl - xs, b + 1.0f);
    const float paths[kReverbReflections] = {
        Hypot(xl + xs, b + 1.0f),                          // K
        Hypot(2.0f * Lr - xl - xs, b + 1.0f),              // L
        Hypot(ys + 1.0f, xl - xs),                         // H
        Hypot(2.0f * Wr - ys - 1.0f, xl - xs),             // I
        Hypot(ys + 1.0f, xl + xs),                         // J
        Hypot(xl - 2.0f * Lr + xs, 2.0f * Wr - ys - 1.0f), // F
        Hypot(-xl - 2.0f * Lr + xs, b + 1.0f),             // E
        Hypot(2.0f * Wr - xl + 1.0f, xl - xs),             // C
        Hypot(ys - 2.0f * Wr - 1.0f, xl + xs),             // B
        Hypot(ys + 1.0f, 2.0f * Lr - xl - xs),             // A
    };
    // A tap never reads ahead of the write position (a late feed shorter than the direct path
    // would) nor further back than the ring holds beside a block of 1024.
    const int32_t limit = std::max(0, (mask + 1 - 1024 - 4) & ~3);
    // Rounding down to a multiple of four keeps each tap on a group boundary of the ring, which
    // TapDryAndReflections relies on when it loads four floats at once. This also needs w to be a
    // multiple of four.
    auto delayOf = [&](float extra) { return std::clamp(TruncToInt(extra * G) & ~3, 0, limit); };
    // The direct tap starts at the write position itself, so the ring must receive the block's
    // input before the taps are read.
    SReverbTap& direct = taps[kReverbDirectTap];
    direct.extra = 0.0f;
    direct.gain = 1.0f;
    direct.delay = 0;
    direct.position = w & mask;
    float longest = std::max(paths[0], 0.0f);
    int32_t kept = 0;
    float greatest = 0.0f;
    for (int k = 0; k < kReverbReflections; ++k)
    {
        SReverbTap& t = taps[1 + k];
        // At size 0 and 44100 Hz the first path is 4.61 metres against D = 1.118. The extra 3.49
        // metres make 452.9 samples, stored as 452, and the gain is 1.118 / 4.61 = 0.243.
        t.extra = paths[k] - D;
        t.gain = D / paths[k];
        t.delay = delayOf(t.extra);
        t.position = (w - t.delay) & mask;
        greatest = std::max(greatest, paths[k]);
        // Tracks the delay of the longest path among all but the last reflection, which is
        // compared after the loop. On equal lengths the earlier tap is kept.
        if (k == 0)
            kept = t.delay;
        else if (k < kReverbReflections - 1 && paths[k] > longest)
        {
            longest = paths[k];
            kept = t.delay;
        }
    }
    *longestDelay = paths[kReverbReflections - 1] > longest ? taps[kReverbReflections].delay : kept;
    // The late path is set 5 percent beyond the longest reflection, then shortened by the 11.56
    // metres that sound covers in kMinimumLineDelayMs at 0.34 metres per millisecond. At size 0
    // the longest path is 9.55 and Lmax 10.03, which is below that threshold, so the tap falls
    // back to 0.1 metres past the direct path: 12 samples at 44100 Hz.
    const float Lmax = 1.05f * greatest;
    const float threshold = 0.34f * kMinimumLineDelayMs;
    const float path = Lmax >= threshold ? Lmax - threshold : D + 0.1f;
    SReverbTap& late = taps[kReverbLateTap];
    late.extra = path - D;
    // The gain follows the full length Lmax, not the shortened path used for the delay.
    late.gain = D / Lmax;
    late.delay = delayOf(late.extra);
    late.position = (w - late.delay) & mask;
}

// ---- effect ----

CReverb::CReverb(CChunkObject* owner, const char* key, const char* name) : CEffect(owner, key, name, "Reverb")
{
    // If the node is not a reverb node, m_node and both EQs stay null and Process passes the input
    // through.
    m_node = dynamic_cast<CReverbChunkInstance*>(GetChunkInstance());
    CChunkInstance* layerNode = m_node ? m_node->GetLayerChunkInstance() : nullptr;
    if (m_node)
    {
        m_lateEQ = new CEQ2Effect(owner, &m_node->GetLateGroup(), layerNode);
        m_earlyEQ = new CEQ2Effect(owner, &m_node->GetEarlyGroup(), layerNode);
    }
    // Process cuts this into segments of 1024 floats, which is why it handles at most 1024 frames
    // per call.
    m_temps.Allocate(8 * 1024);
    m_minimumLineDelay = kMinimumLineDelayMs;
    m_maximumLineDelay = kMaximumLineDelayMs;
    m_blockSize = 32;
    const int32_t rate = m_sampleRate;
    m_sampleRate = 0;  // so that the first setting sizes the buffers
    CReverb::SetSampleRate(rate);
}

CReverb::~CReverb()
{
    if (m_lateEQ)
        m_lateEQ->Release();
    if (m_earlyEQ)
        m_earlyEQ->Release();
}

void CReverb::Allocate()
{
    // m_sampleRate is the internal rate, so dividing by the oversampling gives back the host rate.
    const int32_t host = std::max(1, m_sampleRate / std::max(1, m_oversampling));
    // Sized for the highest internal rate this host rate allows: an oversampling change, made
    // inside the block process, then never allocates.
    const double highest = std::max(static_cast<double>(host) * (host > 48000 ? 2 : 4), double(m_sampleRate));
    // At a 48000 Hz host the highest rate is 192000: 110 metres make about 62118 samples, and with
    // the block and margin 63150, so the ring gets 65536. The 1024 leaves room for a block being
    // written ahead of the oldest tap.
    const int32_t ring = NextPowerOfTwo(kLongestExtraMetres * highest / 340.0 + 1024.0 + 8.0, 16384);
    // Main line: the longest nominal delay and modulation (about 70 ms); allpass: its longest
    // prime and twice its depth. 16.16 positions reach 65536 frames at most.
    const int32_t line = std::min(NextPowerOfTwo(0.072 * highest + 8.0, 32768), 65536);
    const int32_t allpass = std::min(NextPowerOfTwo(0.0038 * highest + 1856.0, 16384), 65536);
    // An oversampling change at the same host rate finds both tests false and keeps the ring.
    // m_hostRate is updated at the end for this comparison to see the old value.
    if (host != m_hostRate || ring > m_ringLength || !m_rings.Get())
    {
        // The right ring a cache line past a power of two from the left: both are written at
        // the same index.
        m_rings.Allocate(2 * ring + kRightRingStagger);
        m_ringLength = ring;
    }
    // Taking the larger of the needed and the present length means the late buffers never shrink.
    m_late.Allocate(std::max(line, m_late.GetLineLength()), std::max(allpass, m_late.GetAllpassBufferLength()));
    m_hostRate = host;
}

void CReverb::SetSampleRate(int rate)
{
    const int32_t factor = m_context ? std::clamp(m_context->GetOversamplingFactor(), 1, 4) : m_oversampling;
    const int32_t host = std::max(1, rate / factor);
    // Nothing changed, so the tail that is sounding is left alone; going on would clear it.
    if (rate == m_sampleRate && host == m_hostRate && m_rings.Get())
        return;
    // The owed modulation was counted at the old rate, so it must be settled before the base class
    // takes the new one.
    CatchUpSleep();
    CEffect::SetSampleRate(rate);
    if (m_lateEQ)
        m_lateEQ->SetSampleRate(m_sampleRate);
    if (m_earlyEQ)
        m_earlyEQ->SetSampleRate(m_sampleRate);
    Allocate();
    m_late.SetOversampling(m_oversampling);
    // Tap positions and m_write may refer to a ring of another length, and delays in samples
    // belong to the old rate, so both must be rebuilt.
    CReverb::ResetState(true);
}

void CReverb::ResetState(bool clearBuffers)
{
    m_sleptBlocks = 0;
    // The taps are zeroed below, gains included. Invalidating the cache makes the next Process
    // recompute them; otherwise unchanged size and distance would leave all of them silent at
    // position 0.
    m_cachedSize = 0xFFFFFFFFu;
    m_cachedDistance = 0xFFFFFFFFu;
    m_write = 0;
    for (auto& channel : m_taps)
        for (SReverbTap& tap : channel)
            tap = SReverbTap();
    m_late.Reset();
    if (clearBuffers)
        ClearBuffers();
}

void CReverb::ClearBuffers()
{
    m_rings.Clear();
    m_temps.Clear();
    m_late.ClearBuffers();
}

float CReverb::GetTailLength()
{
    // The sum is done in 64 bits, so adding and doubling cannot overflow an int32_t. The result is
    // in samples at the internal rate.
    return static_cast<float>((static_cast<int64_t>(m_late.GetDecaySamples()) + m_longestEarlyDelay) * 2);
}

namespace
{
// Raw values of plain cells as stored (stream reads are not clamped), kept inside their range.
int32_t RawValue(const CParameter& p)
{
    return std::clamp(p.GetValue(), 0, kParameterFullScale);
}

float UnitValue(const CParameter& p)
{
    return static_cast<float>(RawValue(p)) * (1.0f / kParameterFullScaleFloat);
}

// A modulated 0..1 value; NaN reads as 0.
float Unit(float x)
{
    return x >= 0.0f ? std::min(x, 1.0f) : 0.0f;
}
}  // namespace

void CReverb::UpdateLateParameters(SourceValueTable sources)
{
    // Process must set m_blockSize before this call. The decay time is the one value here that
    // follows the modulation sources; the others are read as stored and clamped to their range.
    SReverbLateInputs in;
    in.rate = static_cast<float>(m_sampleRate);
    in.frames = m_blockSize;
    in.oversampling = m_oversampling;
    in.decaySeconds = m_node->m_tm.GetModulatedTableValue(sources, LfoRateCurve);
    in.diffusion = UnitValue(m_node->m_df);
    in.density = UnitValue(m_node->m_dn);
    in.depth = UnitValue(m_node->m_dr);
    in.damping = RawValue(m_node->m_lp);
    in.speed = RawValue(m_node->m_ms);
    m_late.Update(in, m_context->GetCutoffTanTable());
}

void CReverb::UpdateEarlyReflections(SourceValueTable sources)
{
    const float s = Unit(m_node->m_sz.GetModulatedValue(sources));
    const float r = Unit(m_node->m_ds.GetModulatedTableValue(sources, LinearCurve));
    // The geometry depends on the distance just through b, so b is cached instead of r. At size 0,
    // b is 0 for any distance, and moving the distance then recomputes nothing.
    const float b = 0.5f * r * 37.0f * s;
    if (Bits(b + 1.0f) == m_cachedDistance && Bits(s) == m_cachedSize)
        return;
    m_cachedDistance = Bits(b + 1.0f);
    m_cachedSize = Bits(s);
    // Positions are laid out from m_write, so this belongs after the ring write and before m_write
    // moves on. While the cache matches, the taps simply continue from where the last block left
    // them.
    ComputeReverbTaps(s, r, m_sampleRate, m_write, m_ringLength - 1, m_taps[0], &m_longestEarlyDelay);
    // Both channels use the same geometry but need their own copy, as each channel's reads advance
    // its own positions.
    std::copy(std::begin(m_taps[0]), std::end(m_taps[0]), std::begin(m_taps[1]));
}

void CReverb::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    if (frames <= 0)
        return;
    const float* tangents = m_context ? m_context->GetCutoffTanTable() : nullptr;
    if (!m_node || !tangents || !m_lateEQ || !m_earlyEQ || !m_rings.Get())
    {
        // memmove because the output buffers may be the input buffers.
        std::memmove(outL, inL, sizeof(float) * static_cast<size_t>(frames));
        std::memmove(outR, inR, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    if (m_sleptBlocks > 0)
        CatchUpSleep();
    const int layer = m_node->GetLayerIndex();
    // 1. Bypass passes the input exactly; its end clears the EQ and damping states.
    if (m_node->m_bp.IsOn())
    {
        // Returning here leaves the rings, taps and lines standing still for as long as bypass
        // lasts.
        m_bypassed = true;
        std::memmove(outL, inL, sizeof(float) * static_cast<size_t>(frames));
        std::memmove(outR, inR, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    if (m_bypassed)
    {
        m_lateEQ->ResetState(true);
        m_earlyEQ->ResetState(true);
        m_late.ClearLowPassStates();
        m_bypassed = false;
    }
    // The taps work in groups of four frames; the rack's blocks are such. Any frames past the
    // last group (or past 1024) pass dry.
    const int n = std::min(frames, 1024) & ~3;
    // A call with 1030 frames processes 1024 and copies 6; one with 30 processes 28 and copies 2.
    // The copied frames do not enter the rings.
    if (n < frames)
    {
        std::memmove(outL + n, inL + n, sizeof(float) * static_cast<size_t>(frames - n));
        std::memmove(outR + n, inR + n, sizeof(float) * static_cast<size_t>(frames - n));
    }
    if (n == 0)
        return;
    // Set after CatchUpSleep, which still needs the length the slept blocks were counted in.
    m_blockSize = n;
    // 2. The input into the rings.
    const int32_t mask = m_ringLength - 1;
    float* ringL = m_rings.Get();
    float* ringR = ringL + m_ringLength + kRightRingStagger;
    // All input is stored before the first write to the output, so working in place is fine from
    // here on.
    for (int i = 0; i < n; ++i)
    {
        const int32_t p = (m_write + i) & mask;
        ringL[p] = inL[i];
        ringR[p] = inR[i];
    }
    // 3. This block's parameters.
    const SourceValueTable sources = GetEffectSources(m_context, m_node);
    UpdateLateParameters(sources);
    UpdateEarlyReflections(sources);
    const bool earlyEQ = m_node->GetEarlyGroup().spare1.IsOn();
    const bool lateEQ = m_node->GetLateGroup().spare1.IsOn();
    const float t = Unit(m_node->m_am.GetModulatedTableValue(sources, LinearCurve));
    const float v = Unit(m_node->m_el.GetModulatedValue(sources));
    // The balance v shares the wet amount out: at t = 0.5 and v = 0.5 the dry, early and late
    // gains are all 0.5, and at v = 1 the early part drops to the 1e-10 floor while the late gain
    // is 2t. The floor keeps both gains above zero.
    const float earlyGain = (2.0f - 2.0f * v) * t + 1.0e-10f;
    const float lateGain = 2.0f * v * t + 1.0e-10f;
    float* temp = m_temps.Get();
    float* earlyL = temp;
    float* earlyR = temp + 1024;
    float* feedL = temp + 2 * 1024;
    float* feedR = temp + 3 * 1024;
    float* postL = temp + 4 * 1024;
    float* postR = temp + 5 * 1024;
    float* diffused = temp + 6 * 1024;
    SReverbTap* tl = m_taps[0];
    SReverbTap* tr = m_taps[1];
    // 4. Dry and 5. early reflections.
    float gains[kReverbReflections];
    // The left taps' gains serve both channels, since UpdateEarlyReflections makes the two sets
    // equal.
    for (int k = 1; k <= kReverbReflections; ++k)
        gains[k - 1] = earlyGain * tl[k].gain;
    if (!earlyEQ)
    {
        TapDryAndReflections(ringL, outL, tl, mask, n, 1.0f - t, gains);
        TapDryAndReflections(ringR, outR, tr, mask, n, 1.0f - t, gains);
    }
    else
    {
        // The dry signal goes straight to the output, so that the EQ colours the reflections
        // alone. The first reflection overwrites the scratch buffers and the rest add to it, which
        // saves clearing them.
        ReadRingTapsStereo(ringL, ringR, outL, outR, &tl[kReverbDirectTap].position, &tr[kReverbDirectTap].position,
                           mask, n, 1.0f - t);
        for (int k = 1; k <= kReverbReflections; ++k)
        {
            if (k == 1)
                ReadRingTapsStereo(ringL, ringR, earlyL, earlyR, &tl[k].position, &tr[k].position, mask, n, gains[0]);
            else
                AddRingTapsStereo(ringL, ringR, earlyL, earlyR, &tl[k].position, &tr[k].position, mask, n,
                                  gains[k - 1]);
        }
        m_earlyEQ->ProcessAdd(earlyL, earlyR, outL, outR, n, layer);
    }
    // 6. Late feed.
    const float feedGain =
        static_cast<float>(static_cast<double>(lateGain * tl[kReverbLateTap].gain) + 1.0e-10);
    // SkipSilentBlock counts the noise blocks taken from here to the end of the method; a block
    // added or dropped here must be matched there.
    const float* noise = m_context->GetDenormalNoiseBlock();
    if (lateEQ)
    {
        ReadRingTapsStereoWithNoise(ringL, ringR, noise, feedL, feedR, &tl[kReverbLateTap].position,
                                    &tr[kReverbLateTap].position, mask, n, feedGain);
        m_lateEQ->ProcessWrite(feedL, feedR, postL, postR, n, layer);
    }
    else
    {
        ReadRingTapsStereoWithNoise(ringL, ringR, noise, postL, postR, &tl[kReverbLateTap].position,
                                    &tr[kReverbLateTap].position, mask, n, feedGain);
    }
    // 7. Diffuser and lines.
    m_late.ProcessDiffuser(postL, postR, diffused, n, m_context->GetDenormalNoiseBlock());
    // One noise block per pair of lines.
    const float* lineNoise[kReverbLineCount / 2];
    for (const float*& block : lineNoise)
        block = m_context->GetDenormalNoiseBlock();
    m_late.ProcessLines(diffused, outL, outR, n, lineNoise);
    // The write position moves by n, the same step as the taps, and stays a multiple of four.
    m_write = (m_write + n) & mask;
}

void TapDryAndReflections(const float* ring, float* out, SReverbTap* taps, int32_t mask, int frames, float dryGain,
                          const float gains[kReverbReflections])
{
    // Positions and delays are multiples of four: a group of four never passes the ring's end.
    int32_t p[1 + kReverbReflections];
    __m128 g[1 + kReverbReflections];
    for (int k = 0; k <= kReverbReflections; ++k)
    {
        // Works on copies of the positions; dryGain stands in for the direct tap's own gain.
        p[k] = taps[k].position & mask & ~3;
        g[k] = _mm_set1_ps(k == 0 ? dryGain : gains[k - 1]);
    }
    // With a ring of 16384 the last group starts at 16380, and the next position, (16380 + 4) &
    // 16383, is 0, so no load straddles the end. frames should be a multiple of four: leftover
    // frames are not written, yet the taps below move by the full count.
    for (int i = 0; i + 4 <= frames; i += 4)
    {
        __m128 sum = _mm_mul_ps(_mm_loadu_ps(ring + p[0]), g[0]);
        for (int k = 1; k <= kReverbReflections; ++k)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(ring + p[k]), g[k]));
        _mm_storeu_ps(out + i, sum);
        for (int32_t& position : p)
            position = (position + 4) & mask;
    }
    // The direct tap and the ten reflections move on here; the late tap is advanced by its own
    // read in Process.
    if (frames >= 4)
        for (int k = 0; k <= kReverbReflections; ++k)
            taps[k].position = (taps[k].position + frames) & mask;
}

bool CReverb::SkipSilentBlock(int frames)
{
    // The same conditions as in Process must hold. A pending m_bypassed also refuses the skip,
    // since the clearing of filter states after bypass happens in Process.
    const float* tangents = m_context ? m_context->GetCutoffTanTable() : nullptr;
    if (frames <= 0 || !m_node || !tangents || !m_lateEQ || !m_earlyEQ || !m_rings.Get() || m_node->m_bp.IsOn() ||
        m_bypassed)
        return false;
    const int n = std::min(frames, 1024) & ~3;
    if (n == 0)
        return false;
    // The rings, taps and lines stand still together; the line modulation is owed and caught
    // up at once when the reverb wakes (or the block length changes).
    if (m_sleptBlocks > 0 && n != m_blockSize)
        CatchUpSleep();
    // After ten slept blocks of 32 frames, a block of 64 first settles those ten and then starts a
    // new count at the new length.
    m_blockSize = n;
    ++m_sleptBlocks;
    // The noise blocks of the late feed, the diffuser, the twelve line pairs and the EQs.
    int blocks = 2 + kReverbLineCount / 2;
    blocks += m_node->GetEarlyGroup().spare1.IsOn() ? 1 : 0;
    blocks += m_node->GetLateGroup().spare1.IsOn() ? 1 : 0;
    // Moves the context's noise on by as many blocks as Process would have used.
    m_context->SkipDenormalNoiseBlocks(blocks);
    return true;
}

void CReverb::CatchUpSleep()
{
    if (m_sleptBlocks <= 0 || !m_node)
    {
        m_sleptBlocks = 0;
        return;
    }
    // The drift needs just the rate, block length and speed, and the rest stays zero. The speed
    // read now is applied to the whole sleep.
    SReverbLateInputs in{};
    in.rate = static_cast<float>(m_sampleRate);
    in.frames = m_blockSize;
    in.speed = RawValue(m_node->m_ms);
    m_late.SkipDrift(in, m_sleptBlocks);
    m_sleptBlocks = 0;
}

int32_t CReverb::GetSilenceHoldFrames() const
{
    // Input still in the ring, then one pass through a line and its allpass.
    return m_ringLength + m_late.GetLineLength() + m_late.GetAllpassBufferLength();
}
