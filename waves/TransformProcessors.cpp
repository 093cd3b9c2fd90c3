/*
 * Wavetable transforms that each compute one output cycle of 2048 samples from an input cycle and
 * the keyframes around a position. Each Process first settles the cases without input or
 * keyframes, then locates the two neighbouring keyframes, interpolates its continuous parameters
 * between them and takes its mode or window choices from keyframe 0 alone. Reads away from the
 * current sample go through one fixed-point phase, so they interpolate and wrap in the same way
 * everywhere. No running state outlives a call; what calls share is the window table, filled from
 * outside through atomics, and the envelope curves, built on first use.
 */
#include "waves/TransformProcessors.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include "dsp/DspTables.h"
#include "foundation/Numeric.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

namespace
{
constexpr int32_t N = kProcessorCycleLength;
// The mask and the shift by 16 in ReadCycle hold only for N = 2048: 11 index bits and 16 fraction
// bits make the 27 bits of a cycle. A different cycle length needs all of these changed together.
constexpr uint32_t kPhaseMask = 0x7FFFFFFu; // one cycle is 2^27
constexpr float kCycleScale = 134217728.0f;  // 2^27

// The halves are atomic because they can be replaced while a Process on another thread reads them.
// Each half needs 1025 points, as ReadWindow reads up to index 1024.
struct SWindowEntry
{
    std::atomic<const float*> rise{nullptr};
    std::atomic<const float*> fall{nullptr};
};
SWindowEntry g_windows[kMaxProcessorWindows];
// One past the highest index ever set since the last clear, not the number of filled entries:
// setting index 3 first gives 4, with entries 0 to 2 still null.
std::atomic<int32_t> g_windowCount{0};

// A phase is 27-bit fixed point: 11 bits of sample index, 16 of fraction. Every read masks it,
// so negative or overflowing phases wrap instead of reading outside the cycle.
inline float ReadCycle(const float* cycle, uint32_t phase)
{
    // A negative phase cast to unsigned is taken modulo 2^32, a multiple of 2^27, so the mask
    // leaves the right place in the cycle: -65536 becomes sample 2047.
    phase &= kPhaseMask;
    const uint32_t i = phase >> 16;
    // The sample after the last is the first: phase 0x7FF8000 gives i = 2047, fraction 0.5 and j =
    // 0, so the result lies halfway between the cycle's end and its start.
    const uint32_t j = (i + 1) & (N - 1);
    const float fraction = static_cast<float>(phase & 0xFFFFu) / 65536.0f;
    return cycle[i] + (cycle[j] - cycle[i]) * fraction;
}

// Per-sample phase step of a ratio parameter: 2^(trunc((p - 0.5) * 8192) / 1536) cycles per 2048.
int32_t RatioStep(float p)
{
    // Whole steps of 1/1536 octave: p = 0.5 gives 0 steps and 65536, one sample per sample; p =
    // 0.6875 gives 1536 steps and 131072, twice the speed. At p = 0 and p = 1 the ratio is about
    // 0.16 and 6.35.
    const int32_t steps = TruncToInt((p - 0.5f) * 8192.0f);
    const double ratio = std::pow(2.0, static_cast<double>(steps) / 1536.0);
    return TruncToInt(ratio * 65536.0);
}

// A start phase parameter, (p - 0.5) cycles either way.
uint32_t StartPhase(float p) { return static_cast<uint32_t>(TruncToInt((p - 0.5f) * kCycleScale)) & kPhaseMask; }

// Parameters that become divisors and lengths keep to 0 ... 1 (NaN as 0, their default).
float Unit(float p) { return !(p > 0.0f) ? 0.0f : (p < 1.0f ? p : 1.0f); }

// Processing in place would read samples already written.
const float* DistinctInput(const float* input, const float* output, float* copy)
{
    // Only an identical start address is detected, so buffers that overlap partly must not be
    // passed. The copy belongs to the caller and has to live as long as its sample loop.
    if (input != output)
        return input;
    std::copy(input, input + N, copy);
    return copy;
}

// Every transform writes silence without an input and passes the input on without keyframes
// (false: the frame is done); otherwise the input to read, apart from the output buffer.
bool StartTransform(int32_t keyframes, const float*& input, float* output, float* copy)
{
    if (!input)
    {
        std::fill(output, output + N, 0.0f);
        return false;
    }
    if (keyframes == 0)
    {
        std::copy(input, input + N, output);
        return false;
    }
    input = DistinctInput(input, output, copy);
    return true;
}

const float* const* PhaseCurves()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The first entry stands for the whole set: if other code has already built the curves
        // they are used as they are. call_once makes threads that arrive together wait until the
        // build is done.
        if (!EnvelopeCurveSet[0])
            BuildEnvelopeCurveSet();
    });
    return EnvelopeCurveSet;
}

// A window half read at j * 1024 / e with linear interpolation; the next index stops at 1024.
float ReadWindow(const float* curve, int32_t j, int32_t e)
{
    const float position = static_cast<float>(j * 1024) / static_cast<float>(e);
    const int32_t index = TruncToInt(position);
    // At j = e the position is exactly 1024 and the fraction 0; without the limit the read of the
    // next point would still touch index 1025.
    const int32_t next = std::min(index + 1, 1024);
    const float fraction = position - static_cast<float>(index);
    return curve[index] + (curve[next] - curve[index]) * fraction;
}
} // namespace

// Only the pointers are kept, so both arrays must stay alive while any Process may still read
// them. A null fall makes the rise curve serve for both halves.
void SetProcessorWindow(int32_t index, const float* rise, const float* fall)
{
    if (index < 0 || index >= kMaxProcessorWindows)
        return;
    g_windows[index].rise.store(rise, std::memory_order_release);
    g_windows[index].fall.store(fall ? fall : rise, std::memory_order_release);
    // The count is raised after the pointers are stored, so a reader that sees the new count also
    // sees the curves. The loop only ever raises it: a failed exchange reloads count, and a lower
    // index or a larger count from another thread ends it.
    int32_t count = g_windowCount.load(std::memory_order_acquire);
    while (count < index + 1 && !g_windowCount.compare_exchange_weak(count, index + 1))
    {
    }
}

void ClearProcessorWindows()
{
    // Zeroing the count first sends new readers down the path without windows. One that has
    // already loaded the old count but finds a null half runs at gain 1.
    g_windowCount.store(0, std::memory_order_release);
    for (SWindowEntry& entry : g_windows)
    {
        entry.rise.store(nullptr, std::memory_order_release);
        entry.fall.store(nullptr, std::memory_order_release);
    }
}

// ---- LoFi ---------------------------------------------------------------------------------

void CLoFiProcessor::SetDefaultParameters(float* parameters)
{
    // By default each sample is held for one sample and cut to steps of 1/128, and the smoothing
    // covers 99.9% of a jump per sample.
    const float defaults[7] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    std::copy(defaults, defaults + 7, parameters);
}

void CLoFiProcessor::Process(float position, const float* input, float* output)
{
    float copy[N];
    const float* in = input;
    if (!StartTransform(GetKeyframeCount(), in, output, copy))
        return;
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const float rise = Unit(InterpolateParameter(0, k0, k1, t));
    const float fall = Unit(InterpolateParameter(2, k0, k1, t));
    const float hold = Unit(InterpolateParameter(4, k0, k1, t));
    const float quantise = Unit(InterpolateParameter(5, k0, k1, t));
    const float mix = InterpolateParameter(6, k0, k1, t);
    // exp(-6.9078) is about 0.001, so a coefficient leaves 0.1% of a jump after the chosen time:
    // one sample at 0, 1024 samples at 1. The added 1 also keeps the divisor above zero.
    const float c = std::exp(-6.9078f / (rise * 1023.0f + 1.0f));
    const float m = std::exp(-6.9078f / (fall * 1023.0f + 1.0f));
    const float w = hold * 1023.0f + 1.0f;
    // The quantising step runs from 1/128 at 0 to 64/128 at 1. With a step of 0.5 a held 0.7
    // becomes trunc(1.4) * 0.5 = 0.5; truncation goes toward zero, so values below one step turn
    // silent.
    const float e = (quantise * 63.0f + 1.0f) / 128.0f;
    const float f = 1.0f / e;
    // The hold keeps its fraction in 16 bits, so it does not drift: a hold of 512.5 samples
    // alternates between 513 and 512.
    const int64_t holdStep = TruncToInt(w * 65536.0f);

    float held = in[0];
    int64_t next = holdStep;
    float nextValue = ReadCycle(in, static_cast<uint32_t>(next));
    float s = 0.0f;
    for (int32_t n = 0; n < N; ++n)
    {
        const float k = std::trunc(held * f) * e;
        // Falling toward the target uses the fall coefficient, climbing uses the rise coefficient.
        // s starts each frame at 0, so a slow rise fades the cycle in.
        if (s >= k)
            s = k * (1.0f - m) + s * m;
        else
            s = k * (1.0f - c) + s * c;
        output[n] = (1.0f - mix) * in[n] + s * mix;
        // holdStep is at least 65536, so at most one new value falls due per sample and a single
        // test is enough. The comparison is for n + 1 because the value taken here is first used
        // by the next sample; with a hold of one sample, n = 0 fetches in[1] for n = 1.
        if (static_cast<int64_t>(n + 1) * 65536 >= next)
        {
            held = nextValue;
            next += holdStep;
            nextValue = ReadCycle(in, static_cast<uint32_t>(next));
        }
    }
}

// ---- Shifter ------------------------------------------------------------------------------

void CShifterProcessor::SetDefaultParameters(float* parameters)
{
    // A shift and level of 0.5 mean no displacement, so with these defaults an input within -1 ...
    // 1 comes out unchanged.
    const float defaults[6] = {0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f};
    std::copy(defaults, defaults + 6, parameters);
}

void CShifterProcessor::Process(float position, const float* input, float* output)
{
    float copy[N];
    const float* in = input;
    if (!StartTransform(GetKeyframeCount(), in, output, copy))
        return;
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const float shift = InterpolateParameter(0, k0, k1, t);
    const float level = (InterpolateParameter(2, k0, k1, t) - 0.5f) * 2.0f;
    float mix = InterpolateParameter(5, k0, k1, t);
    const float* shared = GetKeyframe(0).parameters;
    const int32_t phaseMode = ReadProcessorChoice(shared[1], 0, 2);
    const int32_t levelMode = ReadProcessorChoice(shared[3], 0, 2);
    // A negative mix subtracts the shifted signal: the output becomes (1 + mix) * in - mix * v, so
    // in = 0.3, v = 0.5 and a mix of 1 give 0.1. NaN is tested before the conversion to an
    // integer.
    if (!std::isnan(shared[4]) && TruncToInt(shared[4]) != 0)
        mix = -mix;

    constexpr int64_t kCycle = int64_t{1} << 27;
    // The shift reaches one whole cycle either way, so within the loop the offset stays between
    // -2^27 and just under 2^28, and one correction per sample is enough.
    int64_t offset = TruncToInt((shift - 0.5f) * 268435456.0f);
    for (int32_t n = 0; n < N; ++n, offset += 65536)
    {
        int64_t q = offset;
        // Modes wrap, clamp and mirror. With shift 0.25 the offset starts at -2^26: wrapping reads
        // samples 1024, 1025 and on, mirroring reads 1024, 1023 and back, and clamping stays on
        // sample 0 until the offset turns positive.
        if (offset < 0)
            q = phaseMode == 0 ? offset + kCycle : (phaseMode == 1 ? 0 : -offset);
        else if (offset > kCycle)
            q = phaseMode == 0 ? offset - kCycle : (phaseMode == 1 ? kCycle : 2 * kCycle - offset);
        float v = ReadCycle(in, static_cast<uint32_t>(q & kPhaseMask)) + level;
        if (v > 1.0f)
            v = levelMode == 0 ? v - 2.0f : (levelMode == 1 ? 1.0f : 2.0f - v);
        else if (v < -1.0f)
            v = levelMode == 0 ? v + 2.0f : (levelMode == 1 ? -1.0f : -2.0f - v);
        output[n] = (1.0f - mix) * in[n] + v * mix;
    }
}

// ---- Modulator ----------------------------------------------------------------------------

void CModulatorProcessor::SetDefaultParameters(float* parameters)
{
    const float defaults[7] = {2.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f};
    std::copy(defaults, defaults + 7, parameters);
}

void CModulatorProcessor::Process(float position, const float* input, float* output)
{
    static const float kSilence[N] = {};
    float copy[N];
    const float* in = input;
    if (!StartTransform(GetKeyframeCount(), in, output, copy))
        return;
    const float* shared = GetKeyframe(0).parameters;
    const int32_t mode = ReadProcessorChoice(shared[0], 0, 2);
    // The library answers its first frame for numbers out of range; without a library the
    // modulating wave is silent.
    CWaveTableManager* library = m_owner ? static_cast<CWaveTableManager*>(m_owner->GetManager()) : nullptr;
    CWaveform* waveform = library ? library->GetWaveformFrame(TruncToInt(shared[1])) : nullptr;
    const float* table = waveform ? waveform->GetCycle(0) : nullptr;
    // With the silent table k is just the offset, so the modes still work as a fixed gain, a fixed
    // read speed or a fixed phase displacement.
    if (!table)
        table = kSilence;

    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const float depth = (InterpolateParameter(2, k0, k1, t) - 0.5f) * 2.0f;
    const uint32_t step = static_cast<uint32_t>(RatioStep(InterpolateParameter(3, k0, k1, t)));
    uint32_t phase = StartPhase(InterpolateParameter(4, k0, k1, t));
    const float offset = (InterpolateParameter(5, k0, k1, t) - 0.5f) * 2.0f;
    const float mix = InterpolateParameter(6, k0, k1, t);

    uint32_t readPhase = 0;
    for (int32_t n = 0; n < N; ++n)
    {
        const float k = ReadCycle(table, phase) * depth + offset;
        phase = (phase + step) & kPhaseMask;
        switch (mode)
        {
        case 0:
            // Mode 0 multiplies the input by the modulator, so a negative k also inverts it.
            output[n] = k * in[n] * mix + (1.0f - mix) * in[n];
            break;
        case 1:
            output[n] = ReadCycle(in, readPhase) * mix + (1.0f - mix) * in[n];
            // Mode 1 uses k as the read speed in samples per output sample: 1 plays the cycle as
            // it is, 2 at double speed, a negative k backwards. The advance follows the read, so
            // output starts at in[0], and the phase need not be back at 0 when the frame ends.
            readPhase = (readPhase + static_cast<uint32_t>(TruncToInt(k * 65536.0f))) & kPhaseMask;
            break;
        default:
        {
            // Mode 2 displaces the read position by k cycles without accumulating it: k = 0.25
            // reads 512 samples ahead of n.
            const uint32_t at = static_cast<uint32_t>(n) * 65536u + static_cast<uint32_t>(TruncToInt(k * kCycleScale));
            output[n] = ReadCycle(in, at) * mix + (1.0f - mix) * in[n];
            break;
        }
        }
    }
}

// ---- Sync ---------------------------------------------------------------------------------

void CSyncProcessor::SetDefaultParameters(float* parameters)
{
    const float defaults[5] = {1.0f, 0.5f, 0.5f, 0.5f, 1.0f};
    std::copy(defaults, defaults + 5, parameters);
}

void CSyncProcessor::Process(float position, const float* input, float* output)
{
    float copy[N];
    const float* in = input;
    if (!StartTransform(GetKeyframeCount(), in, output, copy))
        return;
    const int32_t windowCount = g_windowCount.load(std::memory_order_acquire);
    const int32_t window = ReadProcessorChoice(GetKeyframe(0).parameters[0], 0, std::max(windowCount - 1, 0));
    // The count is loaded before the pointers, the reverse of the order in SetProcessorWindow. An
    // index below the count can still hold null halves, which the loop takes as gain 1.
    const float* rise = windowCount > 0 ? g_windows[window].rise.load(std::memory_order_acquire) : nullptr;
    const float* fall = windowCount > 0 ? g_windows[window].fall.load(std::memory_order_acquire) : nullptr;

    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    // The edge keeps the hold at two samples or more: a wider one reads past the window halves.
    const int32_t d = std::clamp(TruncToInt(InterpolateParameter(1, k0, k1, t) * 1022.0f), 0, 1022);
    const uint32_t step = static_cast<uint32_t>(RatioStep(InterpolateParameter(2, k0, k1, t)));
    uint32_t phase = StartPhase(InterpolateParameter(3, k0, k1, t));
    const float mix = InterpolateParameter(4, k0, k1, t);
    const int32_t e = d + 1;
    // Edge and hold are tied so that the fall index n - e - f ends at d, one short of e. An edge
    // parameter of 0.5 gives d = 511, e = 512 and f = 1024: rise up to sample 512, full gain up to
    // 1536, then fall. With d = 0 the fall is never reached.
    const int32_t f = 2046 - 2 * d;

    for (int32_t n = 0; n < N; ++n)
    {
        float gain = 1.0f;
        if (rise && fall)
        {
            if (n <= e)
                gain = ReadWindow(rise, n, e);
            else if (n > e + f)
                gain = ReadWindow(fall, n - e - f, e);
        }
        // The window spans the output frame, not each repetition of the input: at twice the speed
        // two cycles lie under one window. Only the wet part is windowed.
        output[n] = gain * ReadCycle(in, phase) * mix + (1.0f - mix) * in[n];
        phase = (phase + step) & kPhaseMask;
    }
}

// ---- Bender -------------------------------------------------------------------------------

void CBendProcessor::SetDefaultParameters(float* parameters)
{
    const float defaults[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    std::copy(defaults, defaults + 4, parameters);
}

void CBendProcessor::Process(float position, const float* input, float* output)
{
    float copy[N];
    const float* in = input;
    if (!StartTransform(GetKeyframeCount(), in, output, copy))
        return;
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const float bend = InterpolateParameter(0, k0, k1, t);
    const uint32_t step = static_cast<uint32_t>(RatioStep(InterpolateParameter(1, k0, k1, t)));
    // Masked from the start too: a negative start phase would otherwise read the curves' first
    // point for the first sample.
    uint32_t phase = StartPhase(InterpolateParameter(2, k0, k1, t));
    const float mix = InterpolateParameter(3, k0, k1, t);

    // The limit of 2047 keeps choice >> 8 at 7 or less, so the pair a and b needs nine curves. A
    // bend of 0.5 gives 1023: curves 3 and 4 blended at 255/256, almost entirely curve 4.
    const int32_t choice = std::clamp(TruncToInt(std::clamp(bend, 0.0f, 1.0f) * 2047.0f), 0, 2047);
    const float* const* curves = PhaseCurves();
    const float* a = curves[choice >> 8];
    const float* b = curves[(choice >> 8) + 1];
    const float blend = static_cast<float>(choice & 255) / 256.0f;

    for (int32_t n = 0; n < N; ++n)
    {
        const uint32_t x = phase >> 9; // 18 bits: 10 of curve index, 8 of fraction
        const uint32_t i = x >> 8;
        const float fraction = static_cast<float>(x & 255u) / 256.0f;
        // i is at most 1023, so i + 1 stays inside curves of 1025 points and needs no wrap.
        const float ya = a[i] + (a[i + 1] - a[i]) * fraction;
        const float yb = b[i] + (b[i + 1] - b[i]) * fraction;
        const float y = ya + (yb - ya) * blend;
        // The blended curve maps the running phase to a read position in cycles: y = 0.5 reads
        // sample 1024, and y = 1 wraps to sample 0.
        const uint32_t at = static_cast<uint32_t>(TruncToInt(y * kCycleScale));
        output[n] = ReadCycle(in, at) * mix + (1.0f - mix) * in[n];
        phase = (phase + step) & kPhaseMask;
    }
}
