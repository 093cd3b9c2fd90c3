/*
 * Computes the curves drawn for a waveshaper, an LFO and a step sequencer. ApplyWaveshape and the
 * LFO renderer fill the per-thread scratch and reduce it to the requested columns with
 * ComputeMinMaxEnvelope, except that a waveshape of 2048 columns goes straight to the output. The
 * waveshaper derives its constants once per call, then ShapeLoop runs the policy of the chosen
 * type on each sample. The sequencer renderer writes its two output arrays directly and carries
 * its smoothing from step to step.
 */
#include "dsp/WaveshaperCurves.h"
#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "dsp/PreDividedTables.h"
#include "dsp/WaveshaperFormulas.h"
#include "dsp/WaveShape.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/ThreadScratch.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int32_t kScratchSize = 8192;

// Display scratch of the editor's curve renderers; one per thread so renderers never share it,
// allocated only on the threads that draw.
float* DisplayScratch()
{
    // Only a raw pointer is thread-local, so thread exit does not free the vector; ownership goes
    // to KeepUntilUnload. Contents stay from one call to the next, and a later renderer on the
    // same thread overwrites them.
    thread_local std::vector<float>* scratch = nullptr;
    if (!scratch)
        scratch = KeepUntilUnload(std::make_unique<std::vector<float>>(kScratchSize, 0.0f));
    return scratch->data();
}

// Uniform noise in [-1, 1), averaging zero.
inline float NextNoise()
{
    // The + 1 makes the range symmetric: random values 0 and 32767 give -32767/32768 and
    // 32767/32768.
    return static_cast<float>(2 * VelmoraRand() + 1 - 32768) * (1.0f / 32768.0f);
}

// Shaper table pair read with a 12-bit fraction: the 1/4096 scaling of the stored pairs cancels.
inline float ReadShaper(const float* table, int32_t position)
{
    return ReadPreDivided<SPreDividedWeights4096>(table, position);
}

inline int32_t ClampedShaperPosition(float x) { return ShaperTablePosition(x); }

// Built anew for each ApplyWaveshape call. The gains up and down apply to the positive and
// negative side and add up to 2: asymmetry 0.5 gives 1 and 1, asymmetry 1 gives 1.5 and 0.5.
struct SShapeSettings
{
    float drive, asymmetry, up, down;
    // per-type constants
    const float* table;
    float g, normal;                 // types 0, 1
    float c, knee, e, denominator;   // type 2
    float multiplier;                // types 4, 5, 6, 9
    float quantise;                  // type 10
};

// Dividing by the table's value at the drive gain means an input of 1 comes out as exactly up,
// whatever the drive.
struct SSaturate // types 0, 1
{
    static float Shape(const SShapeSettings& s, float k)
    {
        return ReadShaper(s.table, ClampedShaperPosition(k * s.g)) / s.normal * (k > 0.0f ? s.up : s.down);
    }
};
struct SKnee // type 2
{
    static float Shape(const SShapeSettings& s, float k)
    {
        const float g = k * s.c;
        return ShapeKnee(g, s.knee, s.e, g > 0.0f ? s.up : s.down) / s.denominator;
    }
};
struct SOffsetClip // type 3
{
    static float Shape(const SShapeSettings& s, float k)
    {
        return ShapeOffsetClip(k, s.drive, k > 0.0f ? s.up : s.down) / (s.drive + 1.0f);
    }
};
// The side is chosen by the sign after scaling, which matches the input's sign as long as the
// multiplier is positive.
struct SFold // types 4, 5
{
    static float Shape(const SShapeSettings& s, float k)
    {
        const float g = k * s.multiplier;
        return ShapeFoldTable(s.table, g) * (g > 0.0f ? s.up : s.down);
    }
};
struct STriangleFold // type 6
{
    static float Shape(const SShapeSettings& s, float k)
    {
        const float g = k * s.multiplier;
        return ShapeTriangleFold(g, g > 0.0f ? s.up : s.down);
    }
};
// This and the next two types pass asymmetry on as it is instead of choosing between up and down.
struct SFullRectify // type 7
{
    static float Shape(const SShapeSettings& s, float k)
    {
        const float g = k * s.drive;
        return ShapeFullRectify(g, s.asymmetry);
    }
};
struct SHalfRectify // type 8
{
    static float Shape(const SShapeSettings& s, float k)
    {
        const float g = k * s.drive;
        return ShapeHalfRectify(g, s.asymmetry);
    }
};
struct SSoftClip // type 9
{
    static float Shape(const SShapeSettings& s, float k)
    {
        const float g = k * s.multiplier;
        return ShapeSoftClip(g, s.asymmetry);
    }
};
struct SQuantise // type 10
{
    static float Shape(const SShapeSettings& s, float k)
    {
        return ShapeQuantise(k, k > 0.0f ? s.up : s.down, s.quantise, 1.0f / s.quantise);
    }
};

// The bias enters only the shaped path; the dry part uses the sample as it came. Each input is
// read before its output is written, so both may be the same buffer.
template <class Shape>
void ShapeLoop(const SShapeSettings& s, const float* input, float* output, float bias, float wet, float dry,
               int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = input[i];
        output[i] = Shape::Shape(s, x + bias) * wet + x * dry;
    }
}
} // namespace

void ApplyWaveshape(const float* input, float* output, int32_t columns, int32_t type, float drive, float bias,
                    float asymmetry, float mix, float gain, int32_t count)
{
    // A width of 2048 writes one output per input without reduction, so output must then hold
    // count values. Otherwise the samples pass through the scratch, and input beyond 8192 samples
    // is left out.
    const bool direct = columns == 2048;
    float* target = direct ? output : DisplayScratch();
    if (!direct)
        count = std::clamp(count, 0, kScratchSize);

    SShapeSettings s{};
    s.drive = drive;
    s.asymmetry = asymmetry;
    s.up = asymmetry + 0.5f;
    s.down = 1.5f - asymmetry;
    // The gain scales both parts: mix 0.25 and gain 2 give wet 0.5 and dry 1.5.
    const float dry = (1.0f - mix) * gain;
    const float wet = mix * gain;
    switch (type)
    {
    case 0:
    case 1:
        s.table = ShaperTables[type];
        // Drive 0 to 1 gives a gain of 0.25 to 10. s.g must be set before normal, which is read
        // from the table at that gain.
        s.g = 9.75f * drive + 0.25f;
        s.normal = ReadShaper(s.table, ClampedShaperPosition(s.g));
        ShapeLoop<SSaturate>(s, input, target, bias, wet, dry, count);
        break;
    case 2:
        // Each constant builds on the ones before it. At drive 0 they are 1, 0, 1 and 1; at drive
        // 1 they are 2, 0.25, 0.025 and 0.5875.
        s.c = drive + 1.0f;
        s.knee = drive / 4.0f;
        s.e = 1.0f / (39.0f * drive + 1.0f);
        s.denominator = ((s.c - s.knee) * s.e + s.knee) * s.c;
        ShapeLoop<SKnee>(s, input, target, bias, wet, dry, count);
        break;
    case 3: ShapeLoop<SOffsetClip>(s, input, target, bias, wet, dry, count); break;
    case 4:
    case 5:
        s.table = ShaperTables[type == 4 ? 3 : 4];
        // Drive 0 to 1 multiplies the input by 1 to 32 before folding.
        s.multiplier = 31.0f * drive + 1.0f;
        ShapeLoop<SFold>(s, input, target, bias, wet, dry, count);
        break;
    case 6:
        s.multiplier = 31.0f * drive + 1.0f;
        ShapeLoop<STriangleFold>(s, input, target, bias, wet, dry, count);
        break;
    case 7: ShapeLoop<SFullRectify>(s, input, target, bias, wet, dry, count); break;
    case 8: ShapeLoop<SHalfRectify>(s, input, target, bias, wet, dry, count); break;
    case 9:
        s.multiplier = 9.0f * drive + 1.0f;
        ShapeLoop<SSoftClip>(s, input, target, bias, wet, dry, count);
        break;
    case 10:
        s.quantise = ReadLevelTable(FallingBitLevelCurve, drive);
        ShapeLoop<SQuantise>(s, input, target, bias, wet, dry, count);
        break;
    default: break;
    }
    if (!direct)
        ComputeMinMaxEnvelope(target, count, false, output, columns, 0.0f, false);
}

// Walks 2048 samples from startPhase, mixes two table sets with noise, then applies
// sample-and-hold and quantising before the reduction to columns. A null table set counts as
// silence.
float RenderLFODisplayCurveFromTables(float* envelope, int32_t columns, const float* tablesA, const float* tablesB,
                                      int32_t mode, float startPhase, float pitch, float crossfade, float amount,
                                      float noiseAmount, float quantise, float hold, float endPhase)
{
    float* scratch = DisplayScratch();
    const int32_t level = ClampBandLevel44((1.0f - pitch) * 36.0f);
    const float q = ReadLevelTable(WideBitLevelCurve, quantise);
    // A new value is taken every holdSamples + 1 samples: each sample at hold 0, every 1024 at
    // hold 1.
    const float holdSamples = hold * 1023.0f;
    uint32_t phase = static_cast<uint32_t>(TruncToInt(startPhase * 134217728.0f)) & 0x7FFFFFF;
    const int64_t endPosition = static_cast<int64_t>(std::trunc(static_cast<double>(endPhase) * 134217728.0));
    float counter = holdSamples; // the first sample takes a value
    float held = 0.0f;
    for (int32_t i = 0; i < 2048; ++i)
    {
        // 2048 steps of 65536 make exactly one 27-bit cycle.
        const uint32_t next = (phase + 65536) & 0x7FFFFFF;
        float f = 0.0f;
        // Where the following phase lies beyond endPosition the waveform stays 0, but noise and
        // the mode's offset still apply.
        if (endPosition >= static_cast<int64_t>(next))
        {
            const uint32_t p16 = phase >> 11;
            const float a = tablesA ? ReadBandTable(tablesA, level, p16) : 0.0f;
            const float b = tablesB ? ReadBandTable(tablesB, level, p16) : 0.0f;
            f = a * (1.0f - crossfade) + b * crossfade;
        }
        const float n = NextNoise();
        // Moves the waveform from -1 ... 1 to 0 ... amount. Without noise, amount 0.4 then spans
        // -0.4 to 0.4 in mode 1, 0.6 to 1 in mode 2 and 0 to 0.4 otherwise.
        const float h = (f + 1.0f) * amount * 0.5f;
        float candidate;
        switch (mode)
        {
        case 1: candidate = n * noiseAmount + f * amount; break;
        case 2: candidate = h + (1.0f - amount) + n * noiseAmount; break;
        default: candidate = (n + 1.0f) * noiseAmount * 0.5f + h; break;
        }
        counter += 1.0f;
        if (counter >= holdSamples + 1.0f)
        {
            held = candidate;
            // Subtracting the period instead of resetting keeps the fraction: with holdSamples at
            // 1.5, values last 3 and 2 samples in turn and average 2.5.
            counter -= holdSamples + 1.0f;
        }
        scratch[i] = std::trunc(held * q) * (1.0f / q);
        phase = next;
    }
    return ComputeMinMaxEnvelope(scratch, 2048, false, envelope, columns, 0.0f, false);
}

namespace
{
// Interpolates along a curve by t and between neighbouring curves by c. Scaling c by 4095 keeps
// number at 15 or less, so the set needs 17 curves; c = 0.5 gives 2047, which is curve 7 with a
// blend of 255/256. The index reaches 1023 and reads one further, so each curve needs 1025 values.
float ReadModulationCurve(float c, float t)
{
    c = std::clamp(c, 0.0f, 1.0f);
    const int32_t ci = TruncToInt(c * 4095.0f);
    const int32_t number = ci >> 8;
    const float blend = static_cast<float>(ci & 255) / 256.0f;
    const int32_t position = std::clamp(TruncToInt(t * 262144.0f), 0, 0x3FFFF);
    const int32_t index = position >> 8;
    const float frac = static_cast<float>(position & 255) / 256.0f;
    auto read = [index, frac](const float* curve) { return curve[index] + (curve[index + 1] - curve[index]) * frac; };
    const float a = read(ModulationCurveSet[number]);
    const float b = read(ModulationCurveSet[std::min(number + 1, 16)]);
    return a + (b - a) * blend;
}
} // namespace

// stepCurve receives the raw step shape, outputCurve the quantised, smoothed and scaled version
// with noise. Both need room for samples values, and records needs steps entries.
void RenderSequencerLFODisplayCurve(float* stepCurve, float* outputCurve, int32_t samples, float glide, float formMix,
                                    float outputScale, float noiseAmount, float gate, float quantise, int32_t steps,
                                    const SSequencerLfoStep* records)
{
    if (samples <= 0 || steps <= 0 || !records)
        return;
    // With 257 samples and 4 steps, L is 64. Sample 64 still belongs to the first step at t = 1,
    // and the second starts with sample 65.
    const float L = static_cast<float>(samples - 1) / static_cast<float>(steps);
    const float glideSamples = std::clamp(glide, 0.0f, 1.0f) * L;
    // Chosen so that 1% of a jump remains after glideSamples samples. With glideSamples at 64 the
    // factor is about 0.93. A glide of zero skips the division and turns smoothing off.
    const float smoothing = glideSamples > 0.0f ? std::pow(0.01f, 1.0f / glideSamples) : 0.0f;
    const float q = ReadLevelTable(WideBitLevelCurve, std::clamp(quantise, 0.0f, 1.0f));
    // Declared outside the step loop so that a glide carries over into the next step; the first
    // one starts from 0.
    float v = 0.0f;
    int32_t sample = 0;
    float stepStart = 0.0f;
    for (int32_t j = 0; j < steps && sample < samples; ++j)
    {
        const float stepEnd = stepStart + L;
        // The last step runs to the last sample whatever the rounding of the accumulated ends.
        const int32_t last = j == steps - 1 ? samples - 1 : std::min(TruncToInt(stepEnd), samples - 1);
        const SSequencerLfoStep& r = records[j];
        for (; sample <= last; ++sample)
        {
            // L is 0 when only one sample is requested, and t then stays at 0.
            const float t = L > 0.0f ? (static_cast<float>(sample) - stepStart) / L : 0.0f;
            float x = 0.0f;
            // Past the gate the target falls to 0, and v glides down to it when smoothing is on.
            if (t <= gate)
            {
                const float first = r.startLevel + (r.endLevel - r.startLevel) * ReadModulationCurve(r.curve, t);
                const float second = r.startLevel2 + (r.endLevel2 - r.startLevel2) * ReadModulationCurve(r.curve2, t);
                x = second * formMix + first * (1.0f - formMix);
            }
            v = std::trunc(x * q) * (1.0f / q) * (1.0f - smoothing) + v * smoothing;
            stepCurve[sample] = x;
            outputCurve[sample] = NextNoise() * noiseAmount + v * outputScale;
        }
        stepStart = stepEnd;
    }
}
