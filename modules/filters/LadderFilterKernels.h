// The transistor- and diode-ladder sample loops, each written once over two small policies:
// the saturation model and replace or add output. Frames run in pairs sharing one set of
// coefficients; both channels of a frame see the same operations in the same order.
#pragma once
#include <algorithm>
#include <cstdint>

#include "dsp/DspTables.h"
#include "dsp/PreDividedTables.h"
#include "foundation/Numeric.h"
#include "modules/filters/LadderFilterBlock.h"

namespace ladder
{
// The limits are the two zeros of the cubic's slope 1 - 0.02q - q^2, at -0.01 minus and plus
// sqrt(1.0001). Past them the curve would turn back and a louder input would give a smaller
// output.
constexpr float kCubicLow = -1.0100499391555786f;
constexpr float kCubicHigh = 0.9900499582290649f;
constexpr float kThird = 1.0f / 3.0f;

// The asymmetric cubic q - 0.01 q^2 - q^3 / 3 on its monotonic range.
inline float AsymmetricCubic(float x)
{
    // The argument order decides what a NaN becomes: std::max returns its first argument when the
    // comparison fails, so a NaN turns into kCubicLow instead of reaching the stage states.
    const float q = std::min(kCubicHigh, std::max(kCubicLow, x));
    return q - 0.01f * (q * q) - (q * q * q) * kThird;
}

// z - z^3 / 3 with z = clamp(y, -1, 1).
inline float SoftClip(float y)
{
    // The slope is zero at both limits, so the clamp adds no corner and the result stays within
    // -2/3 to 2/3.
    const float z = std::min(1.0f, std::max(-1.0f, y));
    return z - (z * z * z) * kThird;
}

inline float Tanh(float x)
{
    return ReadPreDivided<SPreDividedWeights4095>(ShaperTables[0], ShaperTablePosition(x));
}

// One trapezoidal one-pole stage: returns y, keeps s' (plus the frame's anti-denormal value n,
// which keeps a decaying state off the subnormal range even where a shaper reads tiny inputs as 0).
inline float Stage(float w, float& s, float G, float n)
{
    // G is g / (1 + g) and the new state is 2y - s plus n. With w = 1, s = 0, G = 0.25 and n = 0,
    // y is 0.25 and s becomes 0.5; a second frame gives y = 0.625 and s = 0.75.
    const float d = (w - s) * G;
    const float y = s + d;
    s = (y + d) + n;
    return y;
}

inline float OutputGain(const SLadderBlock& b, int frame)
{
    // The factor 10 cancels the 0.1 held in inputGain. Multiplying by the frame number, rather
    // than accumulating the step, keeps rounding errors from building up along the ramp.
    return 10.0f * (b.gain + static_cast<float>(frame) * b.gainStep);
}

inline int32_t HighPitchIndex(const SLadderBlock& b, int32_t j)
{
    // Only the upper end is limited, so j plus the shift must not be negative.
    return std::min(j + b.highPitchShift, b.highPitchLast);
}
}  // namespace ladder

// Transistor-ladder models: stage inputs from the zero-delay ladder input u; tap 0 is returned.
struct SLadderInputSaturation
{
    static float Run(const SLadderBlock& b, float u, float* s, float G, float n, float& y2, float& y4)
    {
        // The make-up is applied ahead of the four linear stages, so the returned tap and the
        // stage outputs carry the same shaping and level.
        const float x1 = b.makeup * ladder::Tanh(b.driveGain * u);
        const float y1 = ladder::Stage(x1, s[0], G, n);
        y2 = ladder::Stage(y1, s[1], G, n);
        const float y3 = ladder::Stage(y2, s[2], G, n);
        y4 = ladder::Stage(y3, s[3], G, n);
        return x1;
    }
};

// The make-up multiplies the fourth stage's input alone; y2 and the returned u do not contain it.
struct SLadderStageClip
{
    static float Run(const SLadderBlock& b, float u, float* s, float G, float n, float& y2, float& y4)
    {
        const float y1 = ladder::Stage(ladder::AsymmetricCubic(b.driveGain * u), s[0], G, n);
        y2 = ladder::Stage(ladder::SoftClip(y1), s[1], G, n);
        const float y3 = ladder::Stage(ladder::SoftClip(y2), s[2], G, n);
        y4 = ladder::Stage(b.makeup * ladder::SoftClip(y3), s[3], G, n);
        return u;
    }
};

struct SLadderStageSaturation
{
    static float Run(const SLadderBlock& b, float u, float* s, float G, float n, float& y2, float& y4)
    {
        const float y1 = ladder::Stage(ladder::Tanh(b.driveGain * u), s[0], G, n);
        y2 = ladder::Stage(ladder::Tanh(y1), s[1], G, n);
        const float y3 = ladder::Stage(ladder::Tanh(y2), s[2], G, n);
        y4 = ladder::Stage(b.makeup * ladder::Tanh(y3), s[3], G, n);
        return u;
    }
};

struct SLadderReplace
{
    static void Write(float* out, float value) { *out = value; }
};

struct SLadderAdd
{
    static void Write(float* out, float value) { *out += value; }
};

template <class Model, class Output>
void RenderLadderBlock(SLadderBlock& b)
{
    const int frames = b.frames;
    int32_t position = b.position;
    for (int f = 0; f < frames; f += 2)
    {
        // A position of 60.5 is stored as 30976: shifted by 8 it gives index 121 in the half-step
        // tables, shifted by 9 index 60 in the feedback table.
        const int32_t j = position >> 8;
        const float G = b.onePole[j] * b.zdfGain[j];
        const float k = (b.resonanceExcess * b.highPitch[ladder::HighPitchIndex(b, j)] + b.resonanceLinear) *
                        b.feedbackScale[position >> 9];
        // A stage passes on G * w + s / (1 + g), so the states' share of the fourth output is S /
        // (1 + g). Folding that factor into k here saves a multiplication per sample.
        const float ko = b.onePole[j] * k;
        const float G2 = G * G;
        const float G3 = G2 * G;
        // Solves u = in - k * y4 without a delay, treating the stages as linear; the model's
        // shapers act afterwards. With G = 0.5 and k = 4, the divisor is 1 + 4 * 0.0625 = 1.25 and
        // norm is 0.8.
        const float norm = 1.0f / (1.0f + k * (G2 * G2));
        // Feedback lowers the linear ladder's gain at zero frequency to 1 / (1 + k); this factor
        // restores it.
        const float makeupK = 1.0f + k;
        const int end = std::min(f + 2, frames);
        for (int i = f; i < end; ++i)
        {
            const float e = ladder::OutputGain(b, i) * makeupK;
            for (int c = 0; c < 2; ++c)
            {
                float* s = b.state + 4 * c;
                // S has to be taken before the model runs, because each stage overwrites its
                // state.
                const float S = G3 * s[0] + G2 * s[1] + G * s[2] + s[3];
                const float n = b.noise ? b.noise[2 * i + c] : 0.0f;
                const float u = (b.inputGain * b.in[2 * i + c] - ko * S) * norm;
                float y2, y4;
                const float tap0 = Model::Run(b, u, s, G, n, y2, y4);
                Output::Write(b.out + 2 * i + c, (b.tapInput * tap0 + b.tap2 * y2 + b.tap4 * y4) * e);
            }
        }
        // A last pair with one frame still advances a full step: 5 frames move the position three
        // times.
        position += b.positionStep;
    }
    b.position = position;
}

// Diode-ladder input saturators.
struct SDiodeInputClip
{
    static float Shape(const SLadderBlock& b, float u) { return b.makeup * ladder::AsymmetricCubic(b.driveGain * u); }
};

struct SDiodeInputSaturation
{
    static float Shape(const SLadderBlock& b, float u) { return b.makeup * ladder::Tanh(b.driveGain * u); }
};

template <class Model, class Output>
void RenderDiodeLadderBlock(SLadderBlock& b)
{
    const int frames = b.frames;
    int32_t position = b.position;
    for (int f = 0; f < frames; f += 2)
    {
        const int32_t j = position >> 8;
        const float g = b.zdfGain[j];
        const float e = 0.5f * g;
        const float o = b.onePole[j];
        const float G = o * g;
        const float g1 = b.gamma1[j], g2 = b.gamma2[j], g3 = b.gamma3[j];
        const float a3 = g3 * e, b4 = e * o, a2 = g2 * e;
        const float c34 = a3 * b4, c23 = a2 * a3;
        const float c234 = c23 * b4, c1 = g1 * g * a2;
        const float k = (b.resonanceExcess * b.highPitch[ladder::HighPitchIndex(b, j)] + b.resonanceLinear) *
                        b.feedbackScale[position >> 9];
        // c1 * c34 is the linear gain from the shaped input to the fourth output within one frame,
        // the counterpart of G^4 in the transistor ladder.
        const float norm = 1.0f / (1.0f + k * c1 * c34);
        const float makeupK = 1.0f + k;
        const int end = std::min(f + 2, frames);
        for (int i = f; i < end; ++i)
        {
            const float gain = ladder::OutputGain(b, i) * makeupK;
            for (int c = 0; c < 2; ++c)
            {
                float* s = b.state + 4 * c;
                // Each stage also depends on the one after it, so the state contributions are
                // resolved from the fourth stage back to the first. They must be computed before
                // the stages below change the states.
                const float t4 = o * s[3];
                const float t3 = g3 * (e * t4 + s[2]);
                const float t2 = g2 * (e * t3 + s[1]);
                const float t1 = g1 * (g * t2 + s[0]);
                // This is the fourth output for a zero input. It already contains the one-pole
                // factors, so the feedback uses k directly.
                const float S = c234 * t1 + c34 * t2 + b4 * t3 + t4;
                const float n = b.noise ? b.noise[2 * i + c] : 0.0f;
                const float u = (b.inputGain * b.in[2 * i + c] - k * S) * norm;
                const float x = Model::Shape(b, u);
                // The first stage is driven by x plus the second output, which is not known yet.
                // That output is t2 + a2 * (t1 + g1 * g * x), which gives the terms here; the next
                // two stages eliminate their successor in the same way.
                const float y1 = ladder::Stage((1.0f + c1) * x + t2 + a2 * t1, s[0], G, n);
                const float y2 = ladder::Stage(0.5f * (a3 * t2 + t3 + (1.0f + c23) * y1), s[1], G, n);
                const float y3 = ladder::Stage(0.5f * ((1.0f + c34) * y2 + t4 + b4 * t3), s[2], G, n);
                const float y4 = ladder::Stage(0.5f * y3, s[3], G, n);
                Output::Write(b.out + 2 * i + c, y4 * gain);
            }
        }
        position += b.positionStep;
    }
    b.position = position;
}
