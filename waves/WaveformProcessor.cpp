/*
 * Keeps the keyframe track of a wavetable processor: a list in ascending position on an axis from
 * 0 to 1, where a keyframe covers the span up to the next one and owns a heap array of parameters.
 * Insertion, deletion and moving adjust neighbouring spans together so that they keep meeting,
 * which the binary search relies on. Readers locate a pair of keyframes with a fraction and blend
 * parameters between them; edits ask the owning wavetable to prepare itself again. All processors
 * share one set of FFT buffers, counted by living processors and guarded by a mutex, which the
 * spectral morph borrows. A factory at the end maps type numbers to the concrete processors.
 */
#include "waves/WaveformProcessor.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "dsp/Fft.h"
#include "foundation/Numeric.h"
#include "waves/VelmoraWavetable.h"

namespace
{
// Guards the living count as well as the contents of the shared buffers. It is not recursive, so a
// thread must not create or destroy a processor while it holds an analysis scope.
std::mutex g_analysisLock;
SProcessorAnalysis* g_analysis = nullptr;
int32_t g_livingProcessors = 0;
constexpr float kTwoPi = 6.28318530717958647692f;

// The first living processor builds the buffers and later ones only raise the count. The spectrum
// holds interleaved real and imaginary parts, so bin k sits at 2k and 2k + 1.
void AcquireAnalysis()
{
    std::lock_guard<std::mutex> lock(g_analysisLock);
    if (g_livingProcessors++ == 0)
    {
        g_analysis = new SProcessorAnalysis;
        g_analysis->fft = new CFFT(kProcessorCycleLength, 0);
        g_analysis->spectrum.assign(2 * kProcessorCycleLength, 0.0f);
        g_analysis->scratch.assign(kProcessorCycleLength, 0.0f);
        g_analysis->levelA.assign(kProcessorBinCount, 0.0f);
        g_analysis->levelDiff.assign(kProcessorBinCount, 0.0f);
        g_analysis->phaseA.assign(kProcessorBinCount, 0.0f);
        g_analysis->phaseDiff.assign(kProcessorBinCount, 0.0f);
    }
}

// The last processor to go frees the buffers. The pointer returns to null and the next processor
// builds a new set.
void ReleaseAnalysis()
{
    std::lock_guard<std::mutex> lock(g_analysisLock);
    if (--g_livingProcessors == 0)
    {
        delete g_analysis->fft;
        delete g_analysis;
        g_analysis = nullptr;
    }
}

// Power of a bin in decibels, floored at -120. A bin of (0.1, 0) has power 0.01 and gives -20; an
// empty bin gives minus infinity from the logarithm, which the floor turns into -120.
float BinLevel(const float* bin)
{
    const float power = bin[0] * bin[0] + bin[1] * bin[1];
    const float level = 10.0f * std::log10(power);
    return level < -120.0f ? -120.0f : level;
}
} // namespace

// Holds the lock for as long as the scope lives, so the buffers belong to one user at a time. The
// state is null unless some processor is alive.
SProcessorAnalysisScope::SProcessorAnalysisScope() : m_lock(g_analysisLock), m_state(g_analysis) {}

// The negated comparison sends NaN to the low bound. Both bounds are tested before the conversion,
// so no value too large for an integer reaches it.
int32_t ReadProcessorChoice(float value, int32_t lo, int32_t hi)
{
    if (!(value >= static_cast<float>(lo)))
        return lo;
    if (value >= static_cast<float>(hi))
        return hi;
    return TruncToInt(value);
}

CWaveformProcessor::CWaveformProcessor(const char* name, int32_t kind, int32_t type, int32_t parameterCount,
                                       int32_t frameCount, CVelmoraWavetable* owner)
    : m_frameCount(frameCount), m_parameterCount(parameterCount), m_owner(owner), m_kind(kind), m_type(type)
{
    // Zeroing the whole name and copying at most one character less than its size leaves a
    // terminator even for a name that is cut short.
    std::memset(m_name, 0, sizeof(m_name));
    if (name)
        std::strncpy(m_name, name, sizeof(m_name) - 1);
    AcquireAnalysis();
}

CWaveformProcessor::~CWaveformProcessor()
{
    ClearKeyframes();
    ReleaseAnalysis();
}

// The stored index can outlast the keyframes it was chosen for, for example after the list is
// cleared and refilled, so it is clamped on each read. An empty list also gives 0, so callers must
// test for that before indexing.
int32_t CWaveformProcessor::CurrentIndex() const
{
    if (m_keyframes.empty())
        return 0;
    return std::clamp(m_currentKeyframe, 0, GetKeyframeCount() - 1);
}

// Index of the keyframe covering x, with NaN read as 0. With keyframes at 0, 0.5 and 1, the last
// having span 0, x = 1 fails the middle one because the next keyframe already sits there, and the
// search ends at index 2.
int32_t CWaveformProcessor::FindKeyframe(float x) const
{
    const int32_t n = GetKeyframeCount();
    if (n <= 1)
        return 0;
    if (std::isnan(x))
        x = 0.0f;
    // A keyframe ending at (or within float error of) 1 holds the rest of the axis, unless the
    // next keyframe already sits there.
    auto contains = [this, n, x](int32_t k) {
        const float p = m_keyframes[k].position;
        const float end = p + m_keyframes[k].span;
        return x >= p && (x < end || (end > 0.9999f && (k == n - 1 || x < m_keyframes[k + 1].position)));
    };
    int32_t lo;
    int32_t hi;
    const int32_t m = (n - 1) / 2;
    if (x < m_keyframes[m].position)
    {
        lo = 0;
        hi = m - 1;
    }
    else if (!contains(m))
    {
        lo = m + 1;
        hi = n - 1;
    }
    else
        return m;
    // A position outside every keyframe (out of range, or spans that do not meet) empties the
    // range: the keyframe below it answers.
    while (lo <= hi)
    {
        const int32_t mid = lo + ((hi - lo) >> 1);
        if (contains(mid))
            return mid;
        if (x >= m_keyframes[mid].position)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // When nothing contains x, hi has stopped at the last keyframe starting at or below it, or at
    // -1 when x lies before them all, which the clamp turns into 0.
    return std::clamp(hi, 0, n - 1);
}

// Splits the keyframe covering x and returns the index of the keyframe now there, which may be an
// existing one left untouched. The first keyframe ignores x and takes the whole axis, so the track
// starts at 0.
int32_t CWaveformProcessor::InsertKeyframe(float x, float value, const float* parameters, int32_t count,
                                           const void*)
{
    // A count of zero or less, or one too large, means a full set, so the array passed in must
    // then hold at least the processor's parameter count.
    const int32_t copyCount = (count <= 0 || count > m_parameterCount) ? m_parameterCount : count;
    if (m_keyframes.empty())
    {
        SProcessorKeyframe keyframe{0.0f, 1.0f, value, new float[static_cast<size_t>(m_parameterCount)]};
        SetDefaultParameters(keyframe.parameters);
        if (parameters)
            std::copy(parameters, parameters + copyCount, keyframe.parameters);
        m_keyframes.push_back(keyframe);
        return 0;
    }
    if (std::isnan(x))
        x = 0.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    const int32_t k = FindKeyframe(x);
    SProcessorKeyframe& found = m_keyframes[k];
    // A keyframe already sits there: a second one would leave a span of zero.
    if (x <= found.position)
        return k;
    // With a single keyframe over 0 to 1, x = 0.25 leaves it a span of 0.25 and gives the new one
    // 0.75. At x = 1 the old one keeps its span and the new one gets 0.
    const float oldEnd = found.position + found.span;
    if (x >= oldEnd && k + 1 < GetKeyframeCount())
        return k + 1;
    SProcessorKeyframe keyframe{x, oldEnd - x, value, new float[static_cast<size_t>(m_parameterCount)]};
    if (keyframe.span < 0.0f)
        keyframe.span = 0.0f;
    SetDefaultParameters(keyframe.parameters);
    // This must come before the insertion, which may reallocate the list and leave the reference
    // dangling.
    found.span = x - found.position;
    m_keyframes.insert(m_keyframes.begin() + k + 1, keyframe);
    // A partial set leaves the remaining parameters at their defaults. Without a set, the new
    // keyframe repeats the one it was split from.
    if (parameters)
        std::copy(parameters, parameters + copyCount, m_keyframes[k + 1].parameters);
    else
        CopyKeyframeParameters(k, k + 1);
    return k + 1;
}

// Spreads n keyframes evenly and appends them, so for n above 1 the list should be empty
// beforehand. For n = 3 the positions are 0, 0.5 and 1 with spans 0.5, 0.5 and 0; the last
// position is written as exactly 1 rather than computed.
void CWaveformProcessor::InitKeyframes(int32_t n)
{
    if (n == 1)
    {
        InsertKeyframe(0.0f, 0.5f, nullptr, 0, nullptr);
        return;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        SProcessorKeyframe keyframe{};
        keyframe.position = i == n - 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(n - 1);
        const float next = i + 1 >= n - 1 ? 1.0f : static_cast<float>(i + 1) / static_cast<float>(n - 1);
        keyframe.span = i == n - 1 ? 0.0f : next - keyframe.position;
        keyframe.parameters = new float[static_cast<size_t>(m_parameterCount)];
        InitKeyframe(keyframe);
        m_keyframes.push_back(keyframe);
    }
}

// The first keyframe cannot be removed, since the track must start at 0. The previous keyframe
// absorbs the span, so no gap is left.
void CWaveformProcessor::DeleteKeyframe(int32_t i)
{
    if (i <= 0 || i >= GetKeyframeCount())
        return;
    m_keyframes[i - 1].span += m_keyframes[i].span;
    delete[] m_keyframes[i].parameters;
    m_keyframes.erase(m_keyframes.begin() + i);
    if (m_currentKeyframe >= GetKeyframeCount())
        m_currentKeyframe = GetKeyframeCount() - 1;
}

// Moves a keyframe between its neighbours, keeping one frame of distance; the last may go up to 1.
// With 101 frames the step is 0.01, so a keyframe between neighbours at 0 and 1 can range from
// 0.01 to 0.99. The first keyframe stays fixed.
void CWaveformProcessor::MoveKeyframe(int32_t i, float x, bool notify)
{
    if (i <= 0 || i >= GetKeyframeCount())
        return;
    const float step = 1.0f / static_cast<float>(std::max(m_frameCount - 1, 1));
    SProcessorKeyframe& previous = m_keyframes[i - 1];
    SProcessorKeyframe& keyframe = m_keyframes[i];
    const float lower = previous.position + step;
    const float upper = i == GetKeyframeCount() - 1 ? 1.0f : keyframe.position + keyframe.span - step;
    // Neighbours closer than two frames leave no room: the keyframe stays where it is.
    if (upper < lower || std::isnan(x))
        return;
    const float moved = std::min(std::max(lower, x), upper);
    // The span is worked out from the old position, so it has to be updated before the position is
    // overwritten. The end of the keyframe stays where it was.
    keyframe.span = keyframe.position + keyframe.span - moved;
    keyframe.position = moved;
    previous.span = moved - previous.position;
    if (notify)
        NotifyOwner();
}

void CWaveformProcessor::SetKeyframeValue(int32_t index, float value, bool notify)
{
    if (index < 0 || index >= GetKeyframeCount())
        return;
    // NaN is handled separately because a clamp would let it through.
    m_keyframes[index].value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    if (notify)
        NotifyOwner();
}

// Turns a position into the two keyframes to blend and the weight of the second. With a keyframe
// at 0 of span 0.5, x = 0.125 gives a fraction of 0.25. An empty list also yields indices of 0, so
// callers must have a keyframe before interpolating.
void CWaveformProcessor::LocateKeyframes(float x, int32_t& k0, int32_t& k1, float& fraction) const
{
    if (GetKeyframeCount() <= 1)
    {
        k0 = k1 = 0;
        fraction = 0.0f;
        return;
    }
    k0 = FindKeyframe(x);
    // The last keyframe is paired with itself, so blending gives its own parameters whatever the
    // fraction.
    k1 = k0 < GetKeyframeCount() - 1 ? k0 + 1 : k0;
    const SProcessorKeyframe& keyframe = m_keyframes[k0];
    fraction = keyframe.span > 0.0f ? (x - keyframe.position) / keyframe.span : 0.0f;
    // Positions outside the axis read the nearest keyframe rather than extrapolating.
    if (!(fraction > 0.0f))
        fraction = 0.0f;
    else if (fraction > 1.0f)
        fraction = 1.0f;
}

// Linear blend without bounds checks; the indices are expected to come from LocateKeyframes.
// Values 0.2 and 0.6 at fraction 0.25 give 0.3.
float CWaveformProcessor::InterpolateParameter(int32_t parameter, int32_t k0, int32_t k1, float fraction) const
{
    const float a = m_keyframes[k0].parameters[parameter];
    const float b = m_keyframes[k1].parameters[parameter];
    return a + (b - a) * fraction;
}

// Keyframes hold raw pointers and do not free them themselves, so the arrays must go before the
// list is cleared.
void CWaveformProcessor::ClearKeyframes()
{
    for (SProcessorKeyframe& keyframe : m_keyframes)
        delete[] keyframe.parameters;
    m_keyframes.clear();
}

float CWaveformProcessor::GetParameter(int32_t index)
{
    if (m_keyframes.empty() || index < 0 || index >= m_parameterCount)
        return 0.0f;
    return m_keyframes[CurrentIndex()].parameters[index];
}

// A shared parameter is written to every keyframe so they cannot disagree; any other goes to the
// current keyframe only. The rebuild request goes straight to the owner, without the attached test
// that NotifyOwner makes.
void CWaveformProcessor::SetParameter(int32_t index, float value)
{
    if (index < 0 || index >= m_parameterCount)
        return;
    if (IsSharedParameter(index))
        for (SProcessorKeyframe& keyframe : m_keyframes)
            keyframe.parameters[index] = value;
    else if (!m_keyframes.empty())
        m_keyframes[CurrentIndex()].parameters[index] = value;
    if (ParameterNeedsRebuild(index) && m_owner)
        m_owner->Prepare(true);
}

bool CWaveformProcessor::ParameterNeedsRebuild(int32_t) { return true; }

// Rebuilds nothing itself; it raises the flag that lets NotifyOwner reach the owner.
void CWaveformProcessor::Invalidate() { m_attached = true; }

// Compares positions, spans and parameters exactly, without tolerance. Equal types are taken to
// have equal parameter counts, as this processor's count is used to read both arrays.
bool CWaveformProcessor::Differs(CWaveformProcessor* other)
{
    if (!other || other->m_type != m_type || other->GetKeyframeCount() != GetKeyframeCount())
        return true;
    for (size_t i = 0; i < m_keyframes.size(); ++i)
    {
        const SProcessorKeyframe& a = m_keyframes[i];
        const SProcessorKeyframe& b = other->m_keyframes[i];
        if (a.position != b.position || a.span != b.span)
            return true;
        for (int32_t j = 0; j < m_parameterCount; ++j)
            if (a.parameters[j] != b.parameters[j])
                return true;
    }
    return false;
}

// Replaces the target's keyframes with deep copies. The target must have the same parameter count
// and must not be this processor, whose list would be emptied before it is read.
void CWaveformProcessor::CopyKeyframesTo(CWaveformProcessor* target) const
{
    target->ClearKeyframes();
    for (const SProcessorKeyframe& keyframe : m_keyframes)
    {
        SProcessorKeyframe copy = keyframe;
        // The struct copy still points at the source's array; without a new one both processors
        // would delete the same memory.
        copy.parameters = new float[static_cast<size_t>(m_parameterCount)];
        std::copy(keyframe.parameters, keyframe.parameters + m_parameterCount, copy.parameters);
        target->m_keyframes.push_back(copy);
    }
}

// The copy is created without default keyframes because the source's are copied in. It takes the
// source's frame count, not the new owner's, and belongs to the caller. An unknown type gives
// null.
CWaveformProcessor* CWaveformProcessor::Clone(CVelmoraWavetable* newOwner)
{
    CWaveformProcessor* clone = CreateWaveformProcessor(m_type, newOwner, false);
    if (!clone)
        return nullptr;
    clone->m_frameCount = m_frameCount;
    clone->m_bypassed = m_bypassed;
    clone->m_attached = true;
    CopyKeyframesTo(clone);
    return clone;
}

// The parameter array must already be allocated, since the defaults are written into it.
void CWaveformProcessor::InitKeyframe(SProcessorKeyframe& keyframe)
{
    keyframe.value = 0.5f;
    SetDefaultParameters(keyframe.parameters);
}

void CWaveformProcessor::NotifyOwner()
{
    if (m_attached && m_owner)
        m_owner->Prepare(true);
}

void CWaveformProcessor::CopyKeyframeParameters(int32_t from, int32_t to)
{
    std::copy(m_keyframes[from].parameters, m_keyframes[from].parameters + m_parameterCount,
              m_keyframes[to].parameters);
}

// Setting the same state again returns early and so causes no rebuild.
void CWaveformProcessor::SetBypass(bool on, bool notify)
{
    if (on == m_bypassed)
        return;
    m_bypassed = on;
    if (notify)
        NotifyOwner();
}

// Blends two cycles bin by bin, with levels interpolated in decibels rather than amplitude. Phases
// are zero in mode 0, run from a to b in mode 1, come from the reference wave in mode 2 and follow
// a fixed quadratic curve in mode 3. The shared buffers stay locked for the whole call.
void CWaveformProcessor::SpectralMorph(const float* a, const float* b, float t, int32_t phaseMode,
                                       const float* referenceWave, float* output)
{
    // Shared by all processors and filled on first use; the analysis scope taken below keeps two
    // threads from filling it at once.
    static float quadraticPhases[kProcessorBinCount];
    static bool quadraticReady = false;
    SProcessorAnalysisScope state;
    float* spectrum = state->spectrum.data();
    float* levelA = state->levelA.data();
    float* levelDiff = state->levelDiff.data();
    float* phaseA = state->phaseA.data();
    float* phaseDiff = state->phaseDiff.data();
    CFFT& fft = *state->fft;
    phaseMode = std::clamp(phaseMode, 0, 3);

    fft.Forward(a, spectrum);
    // The levels of a must be saved now, because the transforms of the reference wave and of b
    // reuse the same spectrum buffer.
    for (int32_t k = 0; k < kProcessorBinCount; ++k)
        levelA[k] = BinLevel(spectrum + 2 * k);
    switch (phaseMode)
    {
    case 1:
        for (int32_t k = 0; k < kProcessorBinCount; ++k)
            phaseA[k] = std::atan2(spectrum[2 * k + 1], spectrum[2 * k]);
        break;
    case 2:
        if (referenceWave)
        {
            fft.Forward(referenceWave, spectrum);
            for (int32_t k = 0; k < kProcessorBinCount; ++k)
                phaseA[k] = std::atan2(spectrum[2 * k + 1], spectrum[2 * k]);
        }
        else
            std::fill(phaseA, phaseA + kProcessorBinCount, 0.0f);
        break;
    case 3:
        if (!quadraticReady)
        {
            // The remainder keeps each phase below one full turn: k = 3 gives 9/2048 of a turn,
            // and k = 64 gives 4096, which wraps to 0.
            for (int32_t k = 0; k < kProcessorBinCount; ++k)
                quadraticPhases[k] = static_cast<float>((k * k) % 2048) * kTwoPi / 2048.0f;
            quadraticReady = true;
        }
        std::copy(quadraticPhases, quadraticPhases + kProcessorBinCount, phaseA);
        break;
    default:
        std::fill(phaseA, phaseA + kProcessorBinCount, 0.0f);
        break;
    }
    fft.Forward(b, spectrum);
    for (int32_t k = 0; k < kProcessorBinCount; ++k)
    {
        // Both levels are floored, so the difference stays finite. Going from silence to -20 dB, t
        // = 0.5 gives -70 dB.
        levelDiff[k] = BinLevel(spectrum + 2 * k) - levelA[k];
        if (phaseMode == 1)
        {
            const float phaseB = std::atan2(spectrum[2 * k + 1], spectrum[2 * k]);
            const float d1 = phaseB - phaseA[k];
            // Also tries the phase of b one turn higher and keeps the smaller change. From 3.0 to
            // -3.0 the direct change is -6.0, while the raised one is about 0.28, so the phase
            // does not sweep back through nearly a full turn.
            const float d2 = (phaseB > 0.0f ? phaseB : phaseB + kTwoPi) - phaseA[k];
            phaseDiff[k] = std::fabs(d1) >= std::fabs(d2) ? d2 : d1;
        }
        else
            phaseDiff[k] = 0.0f;
    }
    for (int32_t k = 0; k < kProcessorBinCount; ++k)
    {
        const float level = levelA[k] + t * levelDiff[k];
        // For t from 0 to 1, a single turn is enough to bring the phase into range; -1.0 becomes
        // about 5.28.
        float phase = phaseA[k] + t * phaseDiff[k];
        if (phase < 0.0f)
            phase += kTwoPi;
        else if (phase >= kTwoPi)
            phase -= kTwoPi;
        // Bins at the floor are silence: made at -120 dB they would add a noise floor that
        // keeps the morph of a wave with itself from giving the wave back.
        if (level > -120.0f)
            fft.MakeBin(level, phase, spectrum + 2 * k);
        else
            spectrum[2 * k] = spectrum[2 * k + 1] = 0.0f;
    }
    fft.Inverse(spectrum, output, true, false);
}

#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/TransformProcessors.h"
#include "waves/WaveSourceProcessor.h"

// Creates the processor for a type number, owned by the caller, or null for an unknown type. Clone
// passes a processor's stored type back in, so these numbers must match the types the classes
// carry. Construction takes the analysis lock, so this must not be called inside an analysis
// scope.
CWaveformProcessor* CreateWaveformProcessor(int32_t type, CVelmoraWavetable* owner, bool withDefaultKeyframes)
{
    const int32_t frames = owner ? owner->GetFrameCount() : 0;
    CWaveformProcessor* processor = nullptr;
    switch (type)
    {
    case 0: processor = new CWaveSourceProcessor("Wave Source", frames, owner); break;
    case 1: processor = new CLineSourceProcessor("Line Source", frames, owner); break;
    case 2: processor = new CFileSourceProcessor("File Source", frames, owner); break;
    case 3: processor = new CWaveshaperProcessor("Waveshaper", frames, owner); break;
    case 4: processor = new CLoFiProcessor("LoFi", frames, owner); break;
    case 5: processor = new CShifterProcessor("Shifter", frames, owner); break;
    case 6: processor = new CModulatorProcessor("Modulator", frames, owner); break;
    case 7: processor = new CSyncProcessor("Sync", frames, owner); break;
    case 8: processor = new CBendProcessor("Bender", frames, owner); break;
    case 9: processor = new CSpectralFilterProcessor("Spectral Filter", frames, owner); break;
    case 10: processor = new CMasterFilterProcessor("Master Filter", frames, owner); break;
    default: return nullptr;
    }
    // Types 3 and up get keyframes at 0 and 1 here; types 0 to 2 get none from this step, even
    // when defaults are asked for.
    if (type >= 3 && withDefaultKeyframes)
        processor->InitKeyframes(2);
    return processor;
}
