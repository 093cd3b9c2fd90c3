// The virtual-analog filter's sample loops: a cascade of four bilinear one-poles with feedback
// from the fourth stage and a five-tap output mixer, written once over the analog model and
// replace or add output; the dual configuration runs two cascades in one loop.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/DspTables.h"
#include "dsp/PreDividedTables.h"
#include "foundation/Numeric.h"
#include "modules/filters/VAnalogFilterBlock.h"

namespace va
{
inline float Tanh(float x)
{
    return ReadPreDivided<SPreDividedWeights4095>(ShaperTables[0], ShaperTablePosition(x));
}
inline float Tanh4096(float x)
{
    return ReadPreDivided<SPreDividedWeights4096>(ShaperTables[0], ShaperTablePosition(x));
}

// clamp(u, -1, 1) as (|u + 1| - |u - 1|) / 2
inline float Clamp1(float u) { return (std::fabs(u + 1.0f) - std::fabs(u - 1.0f)) * 0.5f; }

inline float Cubic(float q) { return q - (q * q * q) * (1.0f / 3.0f); }

inline SVaCoefficients Coefficients(const SVaBlock& b, float position)
{
    const int32_t c = std::clamp<int32_t>(TruncToInt(position), 0, 8190);
    const int32_t e = std::min(c + b.rateOffset, b.lastEntry);
    SVaCoefficients k;
    k.E = b.pole[e];
    k.F = b.gain[e];
    k.G = b.w * (b.comp0[e] + (b.comp1[e] - b.comp0[e]) * b.phi) * (1.0f + b.A * b.trim[c]);
    k.v = b.inputGain * (1.0f + k.G) / (1.0f + b.w);
    return k;
}

// One bilinear one-pole: s' = E s + F u, y = s' + s; the state keeps s' plus the frame's
// anti-denormal value d, so a decaying state never reaches the subnormal range even where a
// shaper reads tiny inputs as 0.
inline float Stage(float u, float& s, float E, float F, float d)
{
    const float n = E * s + F * u;
    const float y = n + s;
    s = n + d;
    return y;
}

inline float Mix(const float* c, float t0, float y1, float y2, float y3, float y4)
{
    return c[0] * t0 + c[1] * y1 + c[2] * y2 + c[3] * y3 + c[4] * y4;
}

// The DC-blocked value of x through the cascade's 10 Hz high-pass.
inline float DcBlock(const SVaBlock& b, float x, float& h)
{
    const float n = x + b.dcPole * h;
    const float y = b.dcGain * (n - h);
    h = n;
    return y;
}
}  // namespace va

// Models: one frame of one cascade from its summed input x; returns the mixed output.
struct SVaInputSaturation
{
    static float Run(const SVaBlock& b, const SVaCoefficients& k, const float* c, float x, float d, SVaCascade& q)
    {
        const float V = va::Tanh(b.drive * x);
        const float y1 = va::Stage(V, q.s[0], k.E, k.F, d);
        const float y2 = va::Stage(y1, q.s[1], k.E, k.F, d);
        const float y3 = va::Stage(y2, q.s[2], k.E, k.F, d);
        q.y4 = va::Stage(y3, q.s[3], k.E, k.F, d);
        return va::Mix(c, V, y1, y2, y3, q.y4);
    }
};

struct SVaStageClip
{
    static float Run(const SVaBlock& b, const SVaCoefficients& k, const float* c, float x, float d, SVaCascade& q)
    {
        const float xdc = va::DcBlock(b, x, q.h);
        const float D = b.drive;
        const float y1 = va::Stage(va::Cubic(D * va::Clamp1(D * xdc)), q.s[0], k.E, k.F, d);
        const float y2 = va::Stage(va::Cubic(D * va::Clamp1(y1)), q.s[1], k.E, k.F, d);
        const float y3 = va::Stage(va::Cubic(D * va::Clamp1(y2)), q.s[2], k.E, k.F, d);
        q.y4 = va::Stage(va::Cubic(D * va::Clamp1(y3)), q.s[3], k.E, k.F, d);
        return va::Mix(c, xdc, y1, y2, y3, q.y4);
    }
};

struct SVaStageSaturation
{
    static float Run(const SVaBlock& b, const SVaCoefficients& k, const float* c, float x, float d, SVaCascade& q)
    {
        const float D = b.drive;
        const float y1 = va::Stage(va::Tanh(D * x), q.s[0], k.E, k.F, d);
        const float y2 = va::Stage(va::Tanh(D * y1), q.s[1], k.E, k.F, d);
        const float y3 = va::Stage(va::Tanh(D * y2), q.s[2], k.E, k.F, d);
        q.y4 = va::Stage(va::Tanh(D * y3), q.s[3], k.E, k.F, d);
        return va::Mix(c, x, y1, y2, y3, q.y4);
    }
};

// Dual models: tanh (weights 4096 - f and f) in front of linear stages, tap 0 the shaped value;
// or the DC-blocked input with the cubic clip in every stage (drive is not read).
struct SVaDualInputSaturation
{
    static float Run(const SVaBlock& b, const SVaCoefficients& k, const float* c, float x, float d, SVaCascade& q)
    {
        const float V = va::Tanh4096(b.drive * x);
        const float y1 = va::Stage(V, q.s[0], k.E, k.F, d);
        const float y2 = va::Stage(y1, q.s[1], k.E, k.F, d);
        const float y3 = va::Stage(y2, q.s[2], k.E, k.F, d);
        q.y4 = va::Stage(y3, q.s[3], k.E, k.F, d);
        return va::Mix(c, V, y1, y2, y3, q.y4);
    }
    // The second filter's tap 0 is its unshaped sum.
    static float Run2(const SVaBlock& b, const SVaCoefficients& k, const float* c, float x, float d, SVaCascade& q)
    {
        const float V = va::Tanh4096(b.drive * x);
        const float y1 = va::Stage(V, q.s[0], k.E, k.F, d);
        const float y2 = va::Stage(y1, q.s[1], k.E, k.F, d);
        const float y3 = va::Stage(y2, q.s[2], k.E, k.F, d);
        q.y4 = va::Stage(y3, q.s[3], k.E, k.F, d);
        return va::Mix(c, x, y1, y2, y3, q.y4);
    }
};

struct SVaDualStageClip
{
    static float Run(const SVaBlock& b, const SVaCoefficients& k, const float* c, float x, float d, SVaCascade& q)
    {
        const float xdc = va::DcBlock(b, x, q.h);
        const float y1 = va::Stage(va::Cubic(va::Clamp1(xdc)), q.s[0], k.E, k.F, d);
        const float y2 = va::Stage(va::Cubic(va::Clamp1(y1)), q.s[1], k.E, k.F, d);
        const float y3 = va::Stage(va::Cubic(va::Clamp1(y2)), q.s[2], k.E, k.F, d);
        q.y4 = va::Stage(va::Cubic(va::Clamp1(y3)), q.s[3], k.E, k.F, d);
        return va::Mix(c, xdc, y1, y2, y3, q.y4);
    }
    static float Run2(const SVaBlock& b, const SVaCoefficients& k, const float* c, float x, float d, SVaCascade& q)
    {
        return Run(b, k, c, x, d, q);
    }
};

struct SVaReplace
{
    static void Write(float* out, float value) { *out = value; }
};

struct SVaAdd
{
    static void Write(float* out, float value) { *out += value; }
};

template <class Model, class Output>
void RenderVaBlock(SVaBlock& b)
{
    float position = b.cutoff[0].position;
    float c[5];
    std::copy(b.taps[0], b.taps[0] + 5, c);
    for (int f = 0; f < b.frames; f += 2)
    {
        const SVaCoefficients k = va::Coefficients(b, position);
        const int end = std::min(f + 2, b.frames);
        for (int i = f; i < end; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                SVaCascade& q = b.cascade[0][ch];
                const float d = b.noise ? b.noise[2 * i + ch] : 0.0f;
                const float x = k.v * b.in[2 * i + ch] - k.G * q.y4;
                Output::Write(b.out + 2 * i + ch, Model::Run(b, k, c, x, d, q));
            }
        position += b.cutoff[0].positionStep;
        for (int t = 0; t < 5; ++t)
            c[t] += b.tapSteps[0][t];
    }
    b.cutoff[0].position = position;
}

// Two cascades, parallel to serial: each output frame comes from both filters' results for the
// frame before, so the configuration runs one frame late.
template <class Model, class Output>
void RenderVaDualBlock(SVaBlock& b)
{
    float p1 = b.cutoff[0].position, p2 = b.cutoff[1].position;
    float c1[5], c2[5];
    std::copy(b.taps[0], b.taps[0] + 5, c1);
    std::copy(b.taps[1], b.taps[1] + 5, c2);
    const float fp = b.routing;
    for (int f = 0; f < b.frames; f += 2)
    {
        const SVaCoefficients k1 = va::Coefficients(b, p1);
        const SVaCoefficients k2 = va::Coefficients(b, p2);
        const float K1 = (1.0f + k1.G) / (1.0f + b.w), K2 = (1.0f + k2.G) / (1.0f + b.w);
        const int end = std::min(f + 2, b.frames);
        for (int i = f; i < end; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                // Filter 2 on the previous frame's filter-1 output and input.
                const float d = b.noise ? b.noise[2 * i + ch] : 0.0f;
                SVaCascade& q2 = b.cascade[1][ch];
                const float o1 = b.lastMix[ch];
                const float x2 = K2 * (fp * o1 + (1.0f - fp) * b.lastInput[ch]) - k2.G * q2.y4;
                const float o2 = Model::Run2(b, k2, c2, x2, d, q2);
                Output::Write(b.out + 2 * i + ch, o2 + (1.0f - fp) * o1);
                // Filter 1 on this frame.
                SVaCascade& q1 = b.cascade[0][ch];
                const float scaled = b.inputGain * b.in[2 * i + ch];
                const float x1 = K1 * scaled - k1.G * q1.y4;
                b.lastMix[ch] = Model::Run(b, k1, c1, x1, d, q1);
                b.lastInput[ch] = scaled;
            }
        p1 += b.cutoff[0].positionStep;
        p2 += b.cutoff[1].positionStep;
        for (int t = 0; t < 5; ++t)
        {
            c1[t] += b.tapSteps[0][t];
            c2[t] += b.tapSteps[1][t];
        }
    }
    b.cutoff[0].position = p1;
    b.cutoff[1].position = p2;
}
