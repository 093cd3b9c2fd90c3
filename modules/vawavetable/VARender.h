// The virtual-analog render's per-frame arithmetic: a cycle of two curved segments split at a
// warped breakpoint, read at a 27-bit phase, written one frame late, optionally oversampled.
// One frame loop serves every switch combination as a template over small compile-time choices.
#pragma once
#include <cstdint>

#include "foundation/Numeric.h"

// One segment of a drawn wave: Wave 1's values and their slopes towards Wave 2.
struct SVASegment
{
    float Start = 0.0f;
    float StartSlope = 0.0f;
    float End = 0.0f;
    float EndSlope = 0.0f;
    float Curve = 0.0f;
    float CurveSlope = 0.0f;
    float Length = 0.0f;
    float LengthSlope = 0.0f;
};

// How a render reads the first input.
enum EVAFirstInput : int
{
    kVAFirstInputNone = 0,
    kVAPhaseOffset = 1,
    kVAPhaseRate = 2,
};
// How a render uses the second input: not at all, multiplied, or added.
enum EVASecondInput : int
{
    kVASecondInputNone = 0,
    kVARing = 1,
    kVAMix = 2,
};

// The breakpoint of a cycle from the segment-0 length and the skew, through the plain curve
// set; NaN and out-of-range inputs read the nearest end of the tables.
float WarpBreakpoint(float length, float skew);

// Per-subsample factor of the input interpolation of an oversampled frame.
inline float VAInputStepFactor(int factor) { return factor == 2 ? 0.5f : (factor == 3 ? 0.33333331f : 0.25f); }

// Segment value at phase p with morph amount m, the segment split at `boundary`.
__attribute__((always_inline)) inline float VASegmentValue(const SVASegment* segments, float* const* tables,
                                                           int32_t p, int32_t boundary, const int32_t* starts,
                                                           const float* scales, float m)
{
    const int seg = p >= boundary ? 1 : 0;
    const SVASegment& rec = segments[seg];
    const int32_t pos = TruncToInt(static_cast<float>(p - starts[seg]) * scales[seg]);
    const int32_t idx = pos >> 16;
    const int32_t phi = pos & 0xFFFF;
    const float w1 = static_cast<float>(phi) * (1.0f / 65536.0f);
    const float w0 = static_cast<float>(phi ^ 0xFFFF) * (1.0f / 65536.0f);
    int32_t ci = TruncToInt(m * rec.CurveSlope + rec.Curve);
    // A curve index outside the nine tables (or NaN, which gives the minimum) reads the nearest one.
    ci = ci < 0 ? 0 : (ci > 32767 ? 32767 : ci);
    const float* t0 = tables[ci >> 12];
    const float* t1 = tables[(ci >> 12) + 1];
    const float cf = static_cast<float>(ci & 0xFFF) * (1.0f / 4096.0f);
    const float s = m * rec.StartSlope + rec.Start;
    const float span = (m * rec.EndSlope + rec.End) - s;
    const float a = (w0 * t0[idx] + w1 * t0[idx + 1]) * span + s;
    const float b = (w0 * t1[idx] + w1 * t1[idx + 1]) * span + s;
    return cf * (b - a) + a;
}

// What one unison voice (or the sub wave) carries through a block.
struct SVAFrameRun
{
    uint32_t phase = 0;
    uint32_t mask = 0x7FFFFFF;
    int32_t increment = 0, incrementStep = 0;
    float rateIncrement = 0.0f, rateIncrementStep = 0.0f; // half-scale, phase-rate mode
    uint32_t syncPhase = 0;
    int32_t masterIncrement = 0;
    float masterInverse = 0.0f;
    float morph = 0.0f, morphStep = 0.0f;
    float left = 0.0f, leftStep = 0.0f, right = 0.0f, rightStep = 0.0f;
    float volume = 1.0f, volumeStep = 0.0f; // second input's volume factor
    float pending = 0.0f;
    float writeFactor = 0.0f;
    bool writesNoise = false;
    float run1 = 0.0f, previous1 = 0.0f, run2 = 0.0f;
    const SVASegment* segments = nullptr;
    float* const* tables = nullptr;
    // The control step's split: segment starts {0, boundary} and position scales.
    int32_t boundary = 0;
    int32_t starts[2] = {0, 0};
    float scales[2] = {1.0f, 1.0f};
};

// One control step of `frames` output frames: each output frame writes F subsamples into out
// (the output block itself at F = 1, the oversampling buffer otherwise).
template <bool Sync, int FirstInput, int SecondInput, int F, bool Silent>
void RunVAFrames(SVAFrameRun& r, float* out, int frames, const float* in1, const float* in2, const float* noise)
{
    const uint32_t mask = r.mask;
    auto advance = [&](float y) {
        if constexpr (Sync)
        {
            const uint32_t s = (r.syncPhase + static_cast<uint32_t>(r.masterIncrement)) & mask;
            if (s < r.syncPhase)
            {
                // The master wrapped: restart at the part of the step after its wrap, kept in the cycle.
                const float step = FirstInput == kVAPhaseRate ? 2.0f * r.rateIncrement : static_cast<float>(r.increment);
                r.phase = static_cast<uint32_t>(TruncToInt(static_cast<float>(s) * step * r.masterInverse)) & mask;
            }
            else if constexpr (FirstInput == kVAPhaseRate)
                r.phase = (r.phase + static_cast<uint32_t>(TruncToInt(y * r.rateIncrement))) & mask;
            else
                r.phase = (r.phase + static_cast<uint32_t>(r.increment)) & mask;
            r.syncPhase = s;
        }
        else if constexpr (FirstInput == kVAPhaseRate)
            r.phase = (r.phase + static_cast<uint32_t>(TruncToInt(y * r.rateIncrement))) & mask;
        else
        {
            (void)y;
            r.phase = (r.phase + static_cast<uint32_t>(r.increment)) & mask;
        }
    };
    auto read = [&](float y) {
        uint32_t p = r.phase;
        if constexpr (FirstInput == kVAPhaseOffset)
            p = (p + static_cast<uint32_t>(TruncToInt(y * 67108864.0f))) & mask;
        else
            (void)y;
        return VASegmentValue(r.segments, r.tables, static_cast<int32_t>(p), r.boundary, r.starts, r.scales, r.morph);
    };
    // The pending value as written, combined with the second input's value x.
    auto combine = [&](float x) {
        if constexpr (SecondInput == kVARing)
            return r.pending * x;
        else if constexpr (SecondInput == kVAMix)
            return r.volume * r.pending + x;
        else
        {
            (void)x;
            return r.pending;
        }
    };
    const float wf = r.writeFactor;
    if constexpr (F == 1)
    {
        for (int k = 0; k < frames; ++k)
        {
            float* o = out + 2 * k;
            if constexpr (Silent)
            {
                if (r.writesNoise)
                    o[0] = o[1] = noise[k];
            }
            else
            {
                float x = 0.0f;
                if constexpr (SecondInput != kVASecondInputNone)
                    x = (in2[2 * k] + in2[2 * k + 1]) * 0.5f;
                const float v = combine(x);
                o[0] = r.left * v + wf * o[0];
                o[1] = r.right * v + wf * o[1];
                r.pending = read(r.previous1);
            }
            float y = 0.0f;
            if constexpr (FirstInput != kVAFirstInputNone)
                y = in1[2 * k] + in1[2 * k + 1];
            if constexpr (FirstInput == kVAPhaseOffset)
                r.previous1 = y;
            advance(y);
            r.increment = static_cast<int32_t>(static_cast<uint32_t>(r.increment) + static_cast<uint32_t>(r.incrementStep));
            if constexpr (FirstInput == kVAPhaseRate)
                r.rateIncrement += r.rateIncrementStep;
            r.morph += r.morphStep;
            r.left += r.leftStep;
            r.right += r.rightStep;
            if constexpr (SecondInput == kVAMix)
                r.volume += r.volumeStep;
        }
    }
    else
    {
        const float step = VAInputStepFactor(F);
        for (int k = 0; k < frames; ++k)
        {
            float v1 = r.run1, d1 = 0.0f;
            if constexpr (FirstInput != kVAFirstInputNone)
                d1 = ((in1[2 * k] + in1[2 * k + 1]) - v1) * step;
            float v2 = r.run2, d2 = 0.0f;
            if constexpr (SecondInput != kVASecondInputNone && !Silent)
                d2 = ((in2[2 * k] + in2[2 * k + 1]) * 0.5f - v2) * step;
            float* o = out + 2 * F * k;
            for (int s = 0; s < F; ++s)
            {
                if constexpr (Silent)
                {
                    if (r.writesNoise)
                        o[2 * s] = o[2 * s + 1] = noise[k];
                }
                else
                {
                    const float v = combine(v2);
                    o[2 * s] = r.left * v + wf * o[2 * s];
                    o[2 * s + 1] = r.right * v + wf * o[2 * s + 1];
                    r.pending = read(r.previous1);
                }
                if constexpr (FirstInput == kVAPhaseOffset)
                    r.previous1 = v1;
                advance(v1);
                if constexpr (FirstInput != kVAFirstInputNone)
                    v1 += d1;
                if constexpr (SecondInput != kVASecondInputNone && !Silent)
                    v2 += d2;
            }
            if constexpr (FirstInput != kVAFirstInputNone)
                r.run1 = v1;
            if constexpr (SecondInput != kVASecondInputNone && !Silent)
                r.run2 = v2;
            r.increment = static_cast<int32_t>(static_cast<uint32_t>(r.increment) + static_cast<uint32_t>(r.incrementStep));
            if constexpr (FirstInput == kVAPhaseRate)
                r.rateIncrement += r.rateIncrementStep;
            r.morph += r.morphStep;
            r.left += r.leftStep;
            r.right += r.rightStep;
            if constexpr (SecondInput == kVAMix)
                r.volume += r.volumeStep;
        }
    }
}
