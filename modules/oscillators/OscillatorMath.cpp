/*
 * Turns plain parameter values into pitches, gains, pans and phase steps. Pitch sums are formed in
 * 64 bits and wrapped to 32, and the curve-based functions go through ReadModulationCurve, which
 * keeps the index inside the curve. Detune runs in two steps, a part without drift and then an
 * offset with it, before it becomes a ratio. The idle functions move the phases in
 * SUnisonRenderState without making sound. BuildOscillatorPitchTables has to run before
 * ComputePitchMultiplier, which reads the ratio table it fills.
 */
#include "modules/oscillators/OscillatorMath.h"
#include "dsp/Converters.h"
#include "engine/SampledNoises.h"
#include "foundation/Random.h"
#include "modules/oscillators/BasicOscillatorKernels.h"
#include "engine/Tuning.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/OscillatorTables.h"
#include <atomic>
#include <cmath>

// Limits without a branch: 1.5 gives (1.5 - 0.5 + 1) / 2 = 1, and -0.5 gives (0.5 - 1.5 + 1) / 2 =
// 0.
float Clamp01(float x) { return (std::fabs(x) - std::fabs(x - 1.0f) + 1.0f) * 0.5f; }

float ReadModulationCurve(const float* curve, int32_t x)
{
    if (!curve)
        return 0.0f;
    // Spread amounts outside 0 ... 1 (or not numbers) would read outside the curve.
    if (x < 0)
        x = 0;
    if (x > 262143)
        x = 262143;
    // The largest x gives i = 1023, so i + 1 is still the last of the 1025 entries. For x = 640, i
    // is 2 and the result lies halfway to entry 3.
    const int32_t i = x >> 8;
    return curve[i] + static_cast<float>(x & 255) * (1.0f / 256.0f) * (curve[i + 1] - curve[i]);
}

SPitchResult ComputeOscillatorPitch(const SPitchInput& in)
{
    // Wide arithmetic, wrapped to 32 bits as the fixed-point values are.
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
    SPitchResult r;
    // Without a key table this offset and the note pitch below add up to r.pitch.
    // ComputeVoicePitchRatio relies on the split to track the note alone.
    r.pitchOffset = wrap((static_cast<int64_t>(in.coarse) + in.bend) * 16 + in.fine);
    r.notePitch = wrap(static_cast<int64_t>(in.notePitch128) * 16 + in.deviation);
    if (!in.keyTable)
    {
        r.pitch = wrap((static_cast<int64_t>(in.coarse) + in.bend + in.notePitch128) * 16 + in.fine + in.deviation);
    }
    else
    {
        // The shift by 11 turns 1/2048 semitones into a whole key: 123880 gives key 60. Bend is
        // left out here and added after the lookup, so bending does not switch to another key.
        int64_t k = ((static_cast<int64_t>(in.coarse) + in.notePitch128) * 16 + in.fine + in.deviation) >> 11;
        // The key table has 128 keys; notes beyond it play its ends.
        k = k < 0 ? 0 : (k > 127 ? 127 : k);
        r.pitch = wrap((static_cast<int64_t>(in.keyTable[k]) + in.bend) * 16);
    }
    r.pitchFine = r.pitch >> 4;
    return r;
}

float ComputeHighPitchGain(int32_t harmonicPitch, int32_t pitchFine, int32_t oversampling)
{
    const int32_t p = static_cast<int32_t>((static_cast<int64_t>(harmonicPitch) + pitchFine) >> 7);
    const int32_t hi = 139 + 12 * oversampling;
    const int32_t lo = 127 + 12 * oversampling;
    if (p > hi)
        return 0.0f;
    if (p < lo)
        return 1.0f;
    // The factor is 1/12. With oversampling 1 the limits are 139 and 151, so note 145 gets 6/12 =
    // 0.5.
    return static_cast<float>(hi - p) * 0.0833333358f;
}

float ComputeUnisonGain(int32_t u, int32_t unisonCount, bool noUnison, float mixAmount, const float* mixCurve)
{
    if (noUnison || unisonCount <= 1)
        return 1.0f;
    // At least 2 voices reach this line, so half is 1 or more and the division below is defined.
    const int32_t half = unisonCount / 2;
    const float m = mixAmount * 0.9921875f + 0.0078125f;
    // Folds the stack around its middle: of 8 voices, 2 and 6 both get distance 2. The distance
    // does not exceed half, so x stays within the curve.
    const int32_t d = u <= half ? u : unisonCount - u;
    const int32_t x = TruncToInt(static_cast<float>(d) / static_cast<float>(half) * 262143.0f);
    const float c = ReadModulationCurve(mixCurve, x);
    return c * (1.0f - m) + m;
}

float ComputeSpreadValue(float v, float spread, int32_t u, float unisonCountInverse, bool noUnison)
{
    if (noUnison)
        return v;
    const float s = spread * 0.5f;
    const float lo = Clamp01(v - s);
    const float hi = Clamp01(v + s);
    // The shift gives two neighbours one value. With v 0.5, spread 0.4 and 4 voices the range is
    // 0.3 to 0.7; voices 0 and 1 get 0.3, voices 2 and 3 get 0.4.
    return lo + (hi - lo) * static_cast<float>(u >> 1) * unisonCountInverse;
}

float ComputeUnisonPan(float c, int32_t u, int32_t unisonCount, float a, const float* panCurve)
{
    if (unisonCount <= 0)
        return Clamp01(c);
    // Runs from -0.5 up to just below 0.5. The doubled curve range 524286 maps a distance of 0.5
    // to the curve's end when the spread is 1.
    const float g = static_cast<float>(u) / static_cast<float>(unisonCount) - 0.5f;
    float d;
    if (g >= 0.0f)
        d = 0.5f * ReadModulationCurve(panCurve, TruncToInt(g * 524286.0f * a));
    else
        d = -0.5f * ReadModulationCurve(panCurve, TruncToInt(a * -524286.0f * g));
    return Clamp01(c + d);
}

float ComputeDetunePart(const SDetuneInput& in, int32_t u)
{
    if (!in.spreadDetune)
        return in.perVoiceDetune;
    const float a = in.spreadAmount;
    // The spread amount acts in one place: either it scales the position on the curve at full
    // depth, or it scales the depth.
    const float e = in.curveInput ? 1016.0f : a * 1016.0f;
    const float factor = in.curveInput ? a : 1.0f;
    const float h = static_cast<float>(in.unisonCount) * 0.5f;
    const float g = static_cast<float>(u);
    // Voices from the middle up are detuned upwards, those below it downwards. Of 4 voices with
    // factor 1, voice 0 reads the curve's end and voice 3 about its middle.
    if (g >= h)
    {
        const int32_t x = TruncToInt(factor * 524286.0f * (g - h) * in.unisonCountInverse);
        return ReadModulationCurve(in.detuneCurve, x) * e;
    }
    const int32_t x = TruncToInt(factor * 524286.0f * (h - g) * in.unisonCountInverse);
    return -ReadModulationCurve(in.detuneCurve, x) * e;
}

int32_t ComputeDetuneOffset(const SDetuneInput& in, float part)
{
    const float b = in.driftAmount * in.driftValue * 4096.0f;
    // The per-voice form is centred on 8192 and counts in eighths, so 8192 without drift gives 0
    // and 8992 gives 100.
    if (!in.spreadDetune)
        return (TruncToInt(b + part) - 8192) >> 3;
    return TruncToInt(part + b);
}

float ComputeDetuneRatio(const SDetuneInput& in, int32_t u)
{
    return PitchOffsetToRatio(ComputeDetuneOffset(in, ComputeDetunePart(in, u)));
}

float ComputePitchMultiplier(float octave, bool harmonic, float semitones)
{
    const int32_t o = MapRangeToInt(octave, 0.0f, 1.0f, -4, 4, true, true);
    const float f = OctaveFactorTable[o + 4];
    if (harmonic)
        return static_cast<float>(MapRangeToInt(semitones, 0.0f, 1.0f, 1, 32, true, true)) * f;
    const int32_t s = MapRangeToInt(semitones, 0.0f, 1.0f, 0, 60, true, true);
    // Zero semitones must bypass the table, because entry 32 holds harmonic 32 and not a ratio of
    // 1.
    return s < 1 ? f : f * HarmonicRatioTable[32 + s];
}

double ComputeVoicePitchRatio(const SPitchRatioInput& in)
{
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
    // In mode 0 tracking acts on the note alone and the pitch offset is multiplied in afterwards;
    // in other modes the whole pitch is tracked.
    const int32_t from = in.pitchMode == 0 ? in.notePitch : in.pitch;
    // A track of 8064 cancels the pivot and leaves from - root; a track of 0 leaves the fixed
    // pivot - root.
    const int32_t x = wrap((static_cast<int64_t>(from) - in.pivot) * in.track / 8064 + in.pivot - in.root);
    if (in.pitchMode == 0)
        return static_cast<double>(PitchOffsetToRatio(in.pitchOffset) * PitchOffsetToRatio(x));
    return static_cast<double>(PitchOffsetToRatio(x));
}

float WrapStartPhase(float u)
{
    if (u >= 1.0f)
        return u - 1.0f;
    if (u < 0.0f)
        return u + 1.0f;
    return u;
}

namespace
{
// The increment glides from the previous block's to e over n frames: the start increment and the step per frame.
uint32_t IdleGlide(const SUnisonRenderState& s, int u, int32_t e, int32_t n, uint32_t& start)
{
    const int32_t f0 = s.previousIncrement[u] < 0 ? e : s.previousIncrement[u];
    start = static_cast<uint32_t>(f0);
    // A steady increment glides by 0 (0 x 1 / n): no division.
    if (e == f0 && n > 0)
        return 0u;
    // The unsigned subtraction wraps where a signed one could overflow.
    return static_cast<uint32_t>(
        TruncToInt(static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(e) - static_cast<uint32_t>(f0))) *
                   (1.0f / static_cast<float>(n))));
}
}  // namespace

void AdvanceIdlePhase(SUnisonRenderState& s, int u, int32_t e, int32_t n)
{
    uint32_t f = 0;
    const uint32_t g = IdleGlide(s, u, e, n, f);
    uint32_t h = static_cast<uint32_t>(s.phase[u]) & kOscillatorPhaseMask;
    // The sum of n / 4 steps of h += 4 f + 6 g, f += 4 g in closed form; wrapping 32-bit
    // arithmetic gives the loop's bits.
    const uint32_t k = n >= 4 ? static_cast<uint32_t>(n / 4) : 0u;
    h = h + 4u * k * f + 8u * g * k * (k - 1u) + 6u * g * k;
    s.previousIncrement[u] = e;
    s.phase[u] = static_cast<int32_t>(h & kOscillatorPhaseMask);
}

void AdvanceIdleSyncedPhase(SUnisonRenderState& s, int u, int32_t e, int32_t n, int32_t j)
{
    uint32_t f = 0;
    const uint32_t g = IdleGlide(s, u, e, n, f);
    // The render loops' synced phase, so an idle voice restarts as a sounding one does.
    OscillatorKernels::SSyncedPhase d{static_cast<uint32_t>(s.phase[u]) & kOscillatorPhaseMask,
                                      f,
                                      g,
                                      kOscillatorPhaseMask,
                                      s.syncPhase[u] & static_cast<int32_t>(kOscillatorPhaseMask),
                                      j,
                                      OscillatorKernels::SSyncedPhase::Inverse(j)};
    // Sync can restart the phase inside the block, so the frames are stepped one by one, over the
    // same whole groups of four as in AdvanceIdlePhase.
    for (int32_t k = 0; k < (n / 4) * 4; ++k)
        d.Advance(k);
    s.syncPhase[u] = d.sync;
    s.previousIncrement[u] = e;
    s.phase[u] = static_cast<int32_t>(d.phase & kOscillatorPhaseMask);
}

void ReadNoisePair(SSampledNoise* noise, uint32_t& x, float& start, float& end)
{
    const int32_t count = noise ? noise->crossingCount : 0;
    const int32_t l = count < 0 ? 0 : (count > 256 ? 256 : count);
    if (l > 0)
    {
        // Every source of every instance shares the cursor; it is only ever stored in range.
        std::atomic_ref<int32_t> cursor(noise->startIndex);
        int32_t p = cursor.load(std::memory_order_relaxed);
        p = ((p < 0 ? 0 : p) + static_cast<int32_t>((x >> 8) & 15) + 15) % l;
        // Load and store are two separate steps, so two threads may start from the same place;
        // each still stores an index below l.
        cursor.store(p, std::memory_order_relaxed);
        start = static_cast<float>(noise->crossings[p]);
        // The remainder can be negative but is above -l, so adding l once is enough. With l = 10,
        // p = 3 and random bits 8, -6 becomes 4.
        int32_t k = (p - static_cast<int32_t>((x >> 16) & 15) - 1) % l;
        if (k < 0)
            k += l;
        end = static_cast<float>(noise->crossings[k]);
    }
    else
    {
        start = end = 0.0f;
    }
    // The random state moves on even without a noise, so its sequence does not depend on the
    // definition.
    x = NextRandomState(x);
}
