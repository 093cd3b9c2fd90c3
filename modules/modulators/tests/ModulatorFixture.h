// A layer with a modulator module "m1" over the installed metadata, twin runtime modules with
// equal random streams, and slow references of the modulator's render routines written from
// the render steps frame by frame.
#pragma once
#include "modules/modulators/ModulatorChunkInstance.h"
#include "modules/modulators/ModulatorOscillator.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SampledNoise.h"
#include "dsp/WaveShape.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "modules/oscillators/OscillatorMath.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace modtest
{
using M = CModulatorChunkInstance;
using O = CModulatorOscillator;
constexpr int kRate = 48000;

// A modulator whose block size, scale keys and input the test sets.
class CProbe : public CModulatorOscillator
{
public:
    using CModulatorOscillator::CModulatorOscillator;
    // The block size and its reciprocal are stored separately and must change together, or ramps
    // would be spread over the wrong number of frames.
    void SetBlock(int32_t n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
    void SetScaleKeys(const int32_t* keys) { m_scaleKeyTable = keys; }
    void SetFmInput(const float* in)
    {
        SetInputBuffer(in, 0);
        // The render routine depends on the input, so it is selected again after the input
        // changes.
        SelectRenderCallbacks();
    }
};

// Compares bytes, so 0.0 differs from -0.0 and equal NaN patterns match.
inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The self marker the routing stores in an input a module feeds itself.
inline const float* SelfMarker() { return reinterpret_cast<const float*>(~static_cast<uintptr_t>(0)); }

// A small recorded noise whose segments the tests know.
struct SFakeNoise
{
    // noise.samples points into this vector, so a copy of the struct would still read the first
    // object's table.
    std::vector<float> table;
    SSampledNoise noise;
    explicit SFakeNoise(int length = 600)
    {
        table.resize(static_cast<size_t>(length));
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = 0.8f * std::sin(0.37f * static_cast<float>(i));
        noise.samples = table.data();
        noise.sampleCount = length;
        const int32_t b[5] = {3, 40, 77, 300, 590};
        noise.crossingCount = 5;
        // Crossings are limited to the last sample: a length of 100 gives 3, 40, 77, 99, 99.
        for (int i = 0; i < 5; ++i)
            noise.crossings[i] = std::min(b[i], length - 1);
    }
};

// Subtracts with wraparound; the signed difference could overflow, which is undefined.
inline int32_t Sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A quadratic approximation on the mantissa plus the exponent, not an exact logarithm: 1 gives
// about 0.005 and 2 about 1.005. Using std::log2 would shift the band positions built from it. The
// sign bit is ignored.
inline float RefLog2(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const int32_t biased = static_cast<int32_t>((bits >> 23) & 255);
    uint32_t mb = (bits & 0x7FFFFF) | (127u << 23);
    float m;
    std::memcpy(&m, &mb, 4);
    return (2.0246658f - 0.34484842f * m) * m + static_cast<float>(biased - 128) - 0.67487758f;
}

inline float RangeOf(int32_t mb) { return mb == 1 ? 2.0f : (mb == 2 ? 4.0f : 1.0f); }

enum ETableForm
{
    // Plain reading, with the phase moving at the oscillator's pitch.
    kPlain,
    // The input, scaled by depth, drives the phase advance itself.
    kFm,
    // The input shifts the reading position while the phase runs on as in the plain form.
    kPm,
    // The module's own recent output shifts the reading position.
    kFeedback
};

// One block of a table routine from the render steps. x is the FM input (both channels).
inline void ReferenceTable(O& o, M* node, CMidiSynthPlugin& synth, ETableForm form, bool add, const float* x,
                           float* out)
{
    // A reference to the module's live state, updated at the end. The module passed in must
    // therefore be a twin of the one under test, not the same one.
    O::SRenderState& s = o.GetRenderState();
    const int32_t N = o.GetBlockSize();
    const float invN = 1.0f / static_cast<float>(N);
    const float* const* src = o.GetSources();
    auto mod = [&](int i) { return node->GetModulateable(i)->GetModulatedValue(src); };
    auto step = [&](int i) { return node->GetParameter(i)->GetIntValue(); };
    const uint32_t mask = 0x7FFFFFF;
    const float span = 2048.0f * 65536.0f;

    const float base = node->GetParameter(M::kBypass)->IsOn() ? 0.0f : mod(M::kLevel) * 0.5f * RangeOf(step(M::kRange));
    const float transpose = o.GetTransposeRatio();
    const float D1 = mod(M::kOffset) * 0.5f;
    // A negative stored value means no block came before, so the ramp starts on its target and
    // stays flat. Level, phase offset and warp amount use the same marker.
    float D = s.previousDcOffset < 0.0f ? D1 : s.previousDcOffset;
    const float dD = (D1 - D) * invN;
    const float t = o.GetHighPitchGain() * base;
    const float a0 = s.previousLevel < 0.0f ? t : s.previousLevel;
    const float da = (t - a0) * invN;
    const float driftAmount = mod(M::kDriftAmount) * o.GetDriftScale();
    const double ratio = o.GetPitchRatio();
    const double detune = o.GetDetuneRatio(driftAmount);
    // Both ends of the level ramp have to be 0. A fade down to 0 still renders its last block.
    const bool silent = t == 0.0f && a0 == 0.0f;
    const CSingleCycleWaveform* W = o.GetWaveform();
    const int32_t hn = step(M::kHarmonic);
    // 0 or less stops the phase, 1 to 32 multiply the pitch, and anything higher counts as 1.
    const int32_t m = hn <= 0 ? 0 : (hn <= 32 ? hn : 1);
    float inc = static_cast<float>(m) * (1.0f / static_cast<float>(kRate)) * W->GetSampleRate();
    inc = static_cast<float>(static_cast<double>(inc) * ratio * detune * static_cast<double>(transpose));
    // The increment as 16.16 fixed point in points of a 2048-point cycle: 1.5 points a frame
    // becomes 98304.
    const int32_t I1 = TruncToInt(inc * 65536.0f);
    const int32_t I0 = s.previousIncrement >= 0.0f ? TruncToInt(s.previousIncrement) : I1;
    const int32_t dI = TruncToInt(static_cast<float>(Sub(I1, I0)) * invN);
    const float fb = mod(M::kFmDepth);
    // The FM form ramps this depth-scaled increment instead of the plain one, and it is what that
    // form stores for the next block.
    const float F1 = inc * 65536.0f * fb;
    float F = s.previousIncrement >= 0.0f ? s.previousIncrement : F1;
    const float dF = (F1 - F) * invN;
    uint32_t phi = static_cast<uint32_t>(s.phase) & mask;
    uint32_t incr = static_cast<uint32_t>(I0);
    auto xin = [&](int f) { return x[2 * f] + x[2 * f + 1]; };
    // In the FM form the step is the summed input times F, so the phase stands still when the
    // input is 0 and runs backwards when it is negative.
    auto advance = [&](int f) {
        if (form == kFm)
        {
            phi = (phi + static_cast<uint32_t>(TruncToInt(xin(f) * F))) & mask;
            F += dF;
        }
        else
        {
            phi = (phi + incr) & mask;
            incr += static_cast<uint32_t>(dI);
        }
    };

    const int32_t shape = step(M::kShapeType);
    const float tone = mod(M::kTone), amount = mod(M::kShapeAmount);
    const int32_t kind = W->GetIndex() == 0 ? 0 : step(M::kWaveType);
    // Four band steps for each doubling of the increment.
    const float bandX = 12.0f * (1.0f / 3.0f) * RefLog2(inc);
    int32_t kernel = 0, q1 = 0, q2 = 0, q3 = 0;
    float w1 = 0, w2 = 0, w3 = 0;
    // Mind the argument order: the second layer's position and weight (q2, w2) come before the
    // first's (q1, w1).
    ComputeWaveShapeParams(kind, shape, tone, amount, bandX, &kernel, &q2, &q1, &q3, &w2, &w1, &w3, 0.0f);
    if (kernel < 0 || kernel > 8)
        kernel = 0;
    int32_t target[3] = {q1, q2, q3};
    for (int32_t& tg : target)
        tg = std::clamp(tg, 0, 44 << 16);
    // Distance between the two reads of kernel 4: an amount of 0.25 is 33554432, a quarter of the
    // cycle.
    const int32_t P1 = TruncToInt(span * amount);
    const int32_t P0 = s.previousPhaseOffset < 0 ? P1 : s.previousPhaseOffset;
    const int32_t dP = TruncToInt(static_cast<float>(Sub(P1, P0)) * invN);
    // Per-kernel control value. For kernels 5 and 6 it turns the 27-bit phase into a 16-bit
    // position: amount 0 reads one cycle per period, while amount 0.5 reads at 4 times that speed
    // in kernel 5 and 8 times in kernel 6. For kernel 8 it is the number of quantising levels, at
    // least 4.
    float S1 = 0.0f;
    if (kernel == 5)
        S1 = std::pow(2.0f, 4.0f * amount) / 2048.0f;
    if (kernel == 6)
        S1 = std::pow(2.0f, 6.0f * amount) / 2048.0f;
    if (kernel == 8)
        S1 = shape == 16 ? std::clamp(node->GetModulateable(M::kPhase)->GetModulatedTableValue(src, BitLevelCurve),
                                      4.0f, 65536.0f)
                         : 4.0f;
    // Here 0 marks a missing previous value; a real S1 of the kernels that store it is above 0.
    const float S0 = s.previousP1Value == 0.0f ? S1 : s.previousP1Value;
    // The limit keeps A >> 16 at 0 or 1, so the warp reads curves 0 to 2.
    const int32_t A1 = std::clamp(ShapeAmountToFixed(shape, amount), 0, 0x1FFFF);
    const int32_t A0 = s.previousWarpAmount < 0 ? A1 : std::clamp(s.previousWarpAmount, 0, 0x1FFFF);
    // Noise is mixed in only when the silent branch overwrites the buffer. In add mode the pointer
    // is null and is not read.
    const float* noise = add ? nullptr : synth.GetDenormalNoiseBlock();

    // Samples are written one frame after they are computed, so the last frame's samples are
    // carried into the next block here.
    float pa = s.pendingSampleA, pb = s.pendingSampleB;
    float h1 = s.feedbackHistory[0], h2 = s.feedbackHistory[1];
    const bool smooth = o.GetFeedbackSmoothing() == 1;
    // With smoothing the feedback is the mean of the last two samples; without it, the last one
    // alone.
    const float fw1 = smooth ? 0.5f : 1.0f, fw2 = smooth ? 0.5f : 0.0f;
    const float B = span * fb;
    const float pmDepth = 0.5f * span * fb;
    // Stays 0 after a silent block and for layers the kernel does not use. The next block takes 0
    // as no earlier position and starts on its target instead of gliding.
    int32_t stored[3] = {0, 0, 0};
    if (silent)
    {
        for (int f = 0; f < N; ++f)
        {
            if (!add)
                out[2 * f] = out[2 * f + 1] = D + noise[f];
            D += dD;
            // The phase keeps running through silence, so the sound returns in step.
            advance(f);
        }
    }
    else
    {
        const float g = W->GetOutputGain(o.GetPitchMode() != 0);
        float a = a0 * g;
        const float dA = da * g;
        const int32_t prev[3] = {s.previousShapePosition[0], s.previousShapePosition[1], s.previousShapePosition[2]};
        auto steady = [&](int k) { return prev[k] == 0 || prev[k] == target[k]; };
        // The layers that can glide depend on the kernel: 0 and 1 together for kernel 2, 0 and 2
        // together for kernel 3, and layer 0 alone otherwise. In a pair, one moving layer makes
        // both glide. The remaining layers jump to their target.
        bool glides[3] = {false, false, false};
        if (kernel == 2)
            glides[0] = glides[1] = !(steady(0) && steady(1));
        else if (kernel == 3)
            glides[0] = glides[2] = !(steady(0) && steady(2));
        else
            glides[0] = !steady(0);
        const float* T = W->GetBandTables(kCurrentPresetVersion);
        float speed = S0;
        const float speedStep = (S1 - S0) / static_cast<float>(N);
        // Kernels 7 and 8 change their control once in two frames, so their steps are twice the
        // per-frame size. The integer version truncates: a change of 1000 over 32 frames gives 62.
        const float qStep = (S1 - S0) * 2.0f / static_cast<float>(N);
        const int32_t dA7 = (A1 - A0) * 2 / N;
        for (int f = 0; f < N; ++f)
        {
            // Uses the previous frame's result, as the new sample is computed further down.
            const float y = kernel == 4 ? pa - pb : pa;
            const float v = y * a + D;
            out[2 * f] = add ? v + out[2 * f] : v;
            out[2 * f + 1] = add ? v + out[2 * f + 1] : v;
            a += dA;
            D += dD;
            int32_t pos[3];
            for (int k = 0; k < 3; ++k)
                pos[k] = glides[k] ? prev[k] + f * ((target[k] - prev[k]) / N) : target[k];
            uint32_t d = 0;
            if (form == kPm)
                d = static_cast<uint32_t>(TruncToInt(xin(f) * pmDepth));
            else if (form == kFeedback && kernel <= 3)
                d = static_cast<uint32_t>(TruncToInt((fw1 * h1 + fw2 * h2) * B));
            else if (form == kFeedback && (kernel == 4 || kernel == 8))
                d = static_cast<uint32_t>(TruncToInt(fb * pa * B));
            // Drops 11 of the 27 phase bits to get the 16-bit position the table reader takes.
            const uint32_t u = ((phi + d) & mask) >> 11;
            const int pair = f / 2;
            switch (kernel)
            {
            case 0: pa = ReadBandTable(T, pos[0], u); break;
            case 1:
            case 2: pa = w2 * ReadBandTable(T, pos[1], u) + w1 * ReadBandTable(T, pos[0], u); break;
            case 3:
                pa = w2 * ReadBandTable(T, pos[1], u) + w1 * ReadBandTable(T, pos[0], u) +
                     w3 * ReadBandTable(T, pos[2], u);
                break;
            case 4:
            {
                // Unsigned arithmetic lets a falling offset wrap; the mask below brings it back
                // into the cycle. Feedback or PM moves the second read but not the first.
                const uint32_t off = static_cast<uint32_t>(P0) + static_cast<uint32_t>(f) * static_cast<uint32_t>(dP);
                pa = ReadBandTable(T, pos[0], phi >> 11);
                pb = ReadBandTable(T, pos[0], ((phi + off + d) & mask) >> 11);
                break;
            }
            case 5:
            {
                // The faster position wraps at 16 bits, so several cycles fit into one period,
                // while the window below follows the plain phase and fades them once per period.
                const uint32_t c = static_cast<uint32_t>(TruncToInt(static_cast<float>(phi) * speed)) & 0xFFFF;
                const float* wnd = WindowShapeTables[shape >= 9 && shape <= 13 ? shape - 9 : 0];
                const uint32_t i = phi >> 16;
                // i goes up to 2047 and i + 1 is read as well, so a window needs 2049 entries.
                const float fr = static_cast<float>(phi & 0xFFFF) / 65536.0f;
                pa = ReadBandTable(T, pos[0], c) * (wnd[i] + (wnd[i + 1] - wnd[i]) * fr);
                break;
            }
            case 6:
            {
                const int32_t tt = TruncToInt(static_cast<float>(phi) * speed);
                // Plays the cycle once at the higher speed, then rests on position 0 until the
                // phase wraps.
                pa = ReadBandTable(T, pos[0], tt >= 0 && tt < 65536 ? static_cast<uint32_t>(tt) : 0u);
                break;
            }
            case 7:
            {
                // Upper bits choose two neighbouring warp curves and the low 16 blend them:
                // 0x18000 is half way between curves 1 and 2. The blended value becomes the
                // reading position.
                const int32_t A = A0 + pair * dA7;
                const uint32_t i = phi >> 16;
                const float fr = static_cast<float>(phi & 0xFFFF) / 65536.0f;
                const float* c0 = PhaseShapeCurves[A >> 16];
                const float* c1 = PhaseShapeCurves[(A >> 16) + 1];
                const float wc = c0[i] + (c0[i + 1] - c0[i]) * fr;
                const float wc1 = c1[i] + (c1[i + 1] - c1[i]) * fr;
                const int32_t w = TruncToInt((wc1 - wc) * (static_cast<float>(A & 0xFFFF) / 65536.0f) + wc);
                pa = ReadBandTable(T, pos[0], static_cast<uint32_t>(std::clamp(w, 0, 65536)));
                break;
            }
            default:
            {
                // The pair + 1 makes the last pair arrive exactly at S1. At q = 4 a sample of 0.6
                // becomes 2.4, then 2, then 0.5.
                const float q = S0 + static_cast<float>(pair + 1) * qStep;
                pa = std::trunc(ReadBandTable(T, pos[0], u) * q) / q;
                break;
            }
            }
            if (form == kFeedback && kernel <= 3)
            {
                // The older sample moves first, or both entries would hold the new one.
                h2 = h1;
                h1 = pa;
            }
            advance(f);
            speed += speedStep;
        }
        const int used = kernel == 3 ? 3 : (kernel == 1 || kernel == 2 ? 2 : 1);
        for (int k = 0; k < used; ++k)
            stored[k] = target[k];
    }
    s.phase = phi & mask;
    // The FM form stores its depth-scaled value and the others the truncated increment, each
    // matching what its own next block ramps from.
    s.previousIncrement = form == kFm ? F1 : static_cast<float>(I1);
    s.previousPhaseOffset = P1;
    for (int k = 0; k < 3; ++k)
        s.previousShapePosition[k] = stored[k];
    s.pendingSampleA = pa;
    s.pendingSampleB = pb;
    // Kernels that do not use these values leave them untouched, so a later return to such a
    // kernel ramps from its last own value.
    if (kernel == 5 || kernel == 6 || kernel == 8)
        s.previousP1Value = S1;
    if (kernel == 7)
        s.previousWarpAmount = A1;
    if (form == kFeedback)
    {
        s.feedbackHistory[0] = h1;
        s.feedbackHistory[1] = h2;
    }
    s.previousLevel = t;
    s.previousDcOffset = D1;
}

// One block of a noise routine from the render steps (colour 5: the recorded noise). The white
// generator's sample is read after its step: its seed is random, so only where the sequence
// starts differs from reading before the step.
inline void ReferenceNoise(O& o, M* node, CMidiSynthPlugin& synth, int colour, bool add, float* out)
{
    O::SRenderState& s = o.GetRenderState();
    const int32_t N = o.GetBlockSize();
    const float invN = 1.0f / static_cast<float>(N);
    const float* const* src = o.GetSources();
    auto mod = [&](int i) { return node->GetModulateable(i)->GetModulatedValue(src); };
    auto step = [&](int i) { return node->GetParameter(i)->GetIntValue(); };
    // Bypass leaves a tiny level here rather than the 0 of the table routine. Level and offset are
    // also not halved as they are there.
    float base = node->GetParameter(M::kBypass)->IsOn() ? 0.0000001f : mod(M::kLevel) * RangeOf(step(M::kRange));
    if (colour == 5 && o.GetPitchMode() == 0)
        base *= 2.0f;
    const float D1 = mod(M::kOffset);
    float D = s.previousDcOffset < 0.0f ? D1 : s.previousDcOffset;
    const float dD = (D1 - D) * invN;
    const float t = o.GetHighPitchGain() * base;
    float a = s.previousLevel < 0.0f ? t : s.previousLevel;
    const float da = (t - a) * invN;
    const float* tan = synth.GetCutoffTanTable();
    // Index into the tangent table: 0.5 gives 4096. A NaN fails v > 0 and gives 0, so the index
    // stays within 0 to 8192.
    auto entry = [](float v) { return v > 0.0f ? (v >= 1.0f ? 8192 : TruncToInt(v * 8192.0f)) : 0; };
    struct SCoefficients
    {
        float a, gl, gh;
    };
    // One-pole filter from the tangent k, worked out in double and then rounded: a is the
    // feedback, gl the low-pass gain and gh the high-pass gain. For k = 1 they are 0, 0.5 and 0.5.
    auto coefficients = [](float k) {
        const double kd = k;
        return SCoefficients{static_cast<float>((1.0 - kd) / (1.0 + kd)), static_cast<float>(kd / (1.0 + kd)),
                             static_cast<float>(1.0 / (1.0 + kd))};
    };
    const float tn = mod(M::kTone), r1 = mod(M::kShapeAmount);
    const SCoefficients k1 = coefficients(tan[entry(tn)]), k2 = coefficients(tan[entry(r1)]);
    // Fixed filter that colours the noise, used by colours 2 and 3. The tone filters k1 and k2
    // follow the parameters instead.
    const SCoefficients k0 = coefficients(tan[colour == 2 ? 384 : 8064]);
    // Shelf gain from 0.1 to 10: an amount of 0.5 gives 1, and the shelf then changes nothing.
    const float G = std::pow(10.0f, 2.0f * r1 - 1.0f);
    const float* pinkP = nullptr;
    const float* pinkQ = nullptr;
    const float* blueP = nullptr;
    const float* blueQ = nullptr;
    synth.GetPinkNoiseFilter(&pinkP, &pinkQ);
    synth.GetBlueNoiseFilter(&blueP, &blueQ);
    // These references keep filter memory across blocks: s1 and s2 for the tone filters, s0 for
    // the colouring one.
    float& s1 = s.noiseFilter[0];
    float& s2 = s.noiseFilter[1];
    float& s0 = s.noiseFilter[2];
    const int32_t al = step(M::kShapeType);
    // Integer division: 48000 / 44100 is 1, so the recording advances one sample per frame.
    const float step_ = kRate / 44100 >= 1 ? 1.0f / static_cast<float>(kRate / 44100) : 1.0f;
    for (int f = 0; f < N; ++f)
    {
        float w = 0.0f;
        if (colour <= 4)
        {
            s.noiseState = s.noiseState * 196314165u + 907633515u;
            // The generator's upper 16 bits, read as signed, give -1 to just below 1. The recorded
            // colour skips this and leaves noiseState alone.
            w = static_cast<float>(static_cast<int32_t>(s.noiseState) >> 16) * (1.0f / 32768.0f);
        }
        float c = 0.0f, u = 0.0f;
        switch (colour)
        {
        case 0: c = w; break;
        case 1:
        case 4:
        {
            u = 2.0f * w;
            const bool blue = colour == 4;
            // Six one-pole sections run side by side on the same input and their outputs are
            // summed. Adding old and new state makes a low-pass, subtracting makes a high-pass.
            for (int i = 0; i < 6; ++i)
            {
                const float p = blue ? blueP[i] : pinkP[i];
                // Blue sections are high-passes: the bank's weight over g.
                const float q = blue ? blueQ[i] * ((1.0f + p) / (1.0f - p)) : pinkQ[i];
                const float next = p * s.noiseBank[i] + u;
                c += q * (blue ? next - s.noiseBank[i] : s.noiseBank[i] + next);
                s.noiseBank[i] = next;
            }
            break;
        }
        case 2:
        {
            const float v = k0.a * s0 + 4.0f * w;
            c = k0.gl * (v + s0);
            s0 = v;
            break;
        }
        case 3:
        {
            const float v = k0.a * s0 + 2.0f * w;
            c = k0.gh * (v - s0);
            s0 = v;
            break;
        }
        default:
        {
            const SSampledNoise* d = s.noiseDefinition;
            // Without a recording c stays 0, but the tone filter and offset below still run.
            if (!d)
                break;
            const int32_t len = d->sampleCount;
            // Position in 1/256ths of a sample: 12.5 gives 3200, so sample 12 and a blend of
            // 128/256.
            const int32_t i = TruncToInt(s.segmentPosition * 256.0f);
            const int32_t k = i >> 8;
            // A sample index that hides the filter k1 inside this case. The last sample blends
            // toward the first.
            const int32_t k1 = k + 1 == len ? 0 : k + 1;
            c = d->samples[k] + (d->samples[k1] - d->samples[k]) * (static_cast<float>(i & 255) / 256.0f);
            s.segmentPosition += step_;
            // Sends a position outside the recording, or a NaN, to 0, so the next read stays
            // inside the table.
            auto sane = [&](float p) { return p >= 0.0f && p < static_cast<float>(len) ? p : 0.0f; };
            if (s.segmentPosition >= s.segmentEnd)
            {
                ReadNoisePair(s.noiseDefinition, s.noiseSeed, s.segmentPosition, s.segmentEnd);
                s.segmentPosition = sane(s.segmentPosition);
            }
            else if (s.segmentPosition >= static_cast<float>(len))
                s.segmentPosition = sane(static_cast<float>(d->crossings[0]));
            break;
        }
        }
        // Passes a constant input at gain 1 once settled, while the high-pass below turns it into
        // 0. Both update the state handed in, so a frame must run each filter once.
        auto lp = [](const SCoefficients& k, float in, float& st) {
            const float v = k.a * st + in;
            const float y = k.gl * (v + st);
            st = v;
            return y;
        };
        auto hp = [](const SCoefficients& k, float in, float& st) {
            const float v = k.a * st + in;
            const float y = k.gh * (v - st);
            st = v;
            return y;
        };
        float y;
        switch (al)
        {
        case 1: y = hp(k1, c, s1); break;
        // Shelf: the filtered part is added G - 1 times, so the low end has gain G and the rest
        // stays as it is.
        case 2: y = c + (G - 1.0f) * lp(k1, c, s1); break;
        case 3: y = c + (G - 1.0f) * hp(k1, c, s1); break;
        // Low-pass first, then high-pass, leaving the band between them; each has its own state.
        case 4: y = hp(k2, lp(k1, c, s1), s2); break;
        case 5:
            // A low and a high part in parallel. Colour 0 takes the low part from k1 and the high
            // part from k2; the others swap them. Colour 4 feeds its high part with the unfiltered
            // u, not the bank's output.
            if (colour == 0)
                y = hp(k2, c, s2) + lp(k1, c, s1);
            else if (colour == 4)
                y = hp(k1, u, s1) + lp(k2, c, s2);
            else
                y = hp(k1, c, s1) + lp(k2, c, s2);
            break;
        default: y = lp(k1, c, s1); break;
        }
        const float v = y * a + D;
        out[2 * f] = add ? v + out[2 * f] : v;
        out[2 * f + 1] = add ? v + out[2 * f + 1] : v;
        a += da;
        D += dD;
    }
    s.previousLevel = t;
    s.previousDcOffset = D1;
}

// Appends a line for each differing field and reports success if the text is empty, so the caller
// must pass in an empty string.
inline bool SameState(const O::SRenderState& a, const O::SRenderState& b, std::string* what)
{
    auto f = [&](float x, float y, const char* name) {
        if (!SameBits(x, y))
            *what += std::string(name) + " " + std::to_string(x) + " vs " + std::to_string(y) + "; ";
    };
    auto i = [&](int64_t x, int64_t y, const char* name) {
        // 64-bit arguments hold both signed and unsigned 32-bit fields without changing them.
        if (x != y)
            *what += std::string(name) + " " + std::to_string(x) + " vs " + std::to_string(y) + "; ";
    };
    for (int k = 0; k < 3; ++k)
        f(a.noiseFilter[k], b.noiseFilter[k], "noiseFilter");
    for (int k = 0; k < 6; ++k)
        f(a.noiseBank[k], b.noiseBank[k], "noiseBank");
    i(a.noiseState, b.noiseState, "noiseState");
    for (int k = 0; k < 3; ++k)
        i(a.previousShapePosition[k], b.previousShapePosition[k], "previousShapePosition");
    i(a.previousWarpAmount, b.previousWarpAmount, "previousWarpAmount");
    f(a.previousDcOffset, b.previousDcOffset, "previousDcOffset");
    f(a.pendingSampleA, b.pendingSampleA, "pendingSampleA");
    f(a.pendingSampleB, b.pendingSampleB, "pendingSampleB");
    f(a.previousP1Value, b.previousP1Value, "previousP1Value");
    f(a.previousLevel, b.previousLevel, "previousLevel");
    f(a.previousIncrement, b.previousIncrement, "previousIncrement");
    f(a.feedbackHistory[0], b.feedbackHistory[0], "feedbackHistory0");
    f(a.feedbackHistory[1], b.feedbackHistory[1], "feedbackHistory1");
    i(a.previousPhaseOffset, b.previousPhaseOffset, "previousPhaseOffset");
    i(a.phase, b.phase, "phase");
    i(a.noiseSeed, b.noiseSeed, "noiseSeed");
    f(a.segmentPosition, b.segmentPosition, "segmentPosition");
    f(a.segmentEnd, b.segmentEnd, "segmentEnd");
    return what->empty();
}

// The layer of the initial preset with "m1" added to its modules, a saw and a sine to play.
class ModulatorTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        // Registered before the base class builds the tree, so that the key "m1" can be created
        // from the list below.
        RegisterModulatorModuleCreators();
        treetest::TreeTest::SetUp();
        CSynthModuleCollectionChunkInstance* modules = Layer()->GetModules();
        std::string keys;
        // The list replaces the collection's contents, so the keys already there are repeated in
        // front of "m1".
        for (int i = 0; i < modules->GetChildCount(); ++i)
            keys += std::string(modules->GetChild(i)->GetKey()) + ",";
        modules->SetItemsFromKeyList((keys + "m1").c_str(), false);
        ASSERT_TRUE(preset->ApplyPendingChanges());
        node = dynamic_cast<M*>(modules->FindChild("m1"));
        ASSERT_NE(nullptr, node);
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (auto* m = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
                m->ClearModulations();
        std::vector<float> saw(2048), sine(2048);
        for (int i = 0; i < 2048; ++i)
        {
            saw[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
            sine[i] = static_cast<float>(std::sin(6.283185307179586 * i / 2048.0));
        }
        sawWave = std::make_unique<CSingleCycleWaveform>(&library, saw.data());
        sawWave->AddReference();
        sineWave = std::make_unique<CSingleCycleWaveform>(&library, sine.data());
        sineWave->AddReference();
        UseWave(sawWave.get());
    }
    void TearDown() override
    {
        // A load may have replaced the node.
        CLayerChunkInstance* layer = root ? Layer() : nullptr;
        CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
        node = modules ? dynamic_cast<M*>(modules->FindChild("m1")) : nullptr;
        // The slot is emptied before the fixture gives up its references; the waves themselves go
        // later, with the members.
        if (node)
            node->GetWaveformParameter()->SetResource(nullptr);
        if (sawWave)
            sawWave->Release();
        if (sineWave)
            sineWave->Release();
        treetest::TreeTest::TearDown();
    }
    void UseWave(CSingleCycleWaveform* w) { node->GetWaveformParameter()->SetResource(w); }
    void Raw(int index, int32_t v)
    {
        CParameter* p = node->GetParameter(index);
        p->SetPendingValue(v);
        p->ApplyPendingValue();
    }
    // Goes through the raw value, 128 to a step: step 3 is raw 384.
    void Step(int index, int32_t s) { Raw(index, s * 128); }
    // Takes 0..1 and truncates: 0.5 is raw 8128.
    void Unit(int index, float x) { Raw(index, TruncToInt(x * 16256.0f)); }
    // A module with its own instance; the random streams start from the seed.
    struct SModule
    {
        // Declared before the module that points to it, so the module is destroyed first.
        std::unique_ptr<CMidiSynthPlugin> synth;
        std::unique_ptr<CProbe> module;
    };
    SModule Make(uint32_t seed, int32_t block)
    {
        // Seeding comes before the instance and module are built, so two calls with the same seed
        // yield twins whose random draws agree.
        VelmoraSeedRandom(seed);
        SModule m;
        m.synth = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        m.module = std::make_unique<CProbe>(node, kRate, nullptr, m.synth.get(), nullptr, nullptr);
        m.module->SetBlock(block);
        return m;
    }

    M* node = nullptr;
    // Declared before the waves made with it, so it is destroyed after them.
    CWaveTableManager library;
    std::unique_ptr<CSingleCycleWaveform> sawWave, sineWave;
};
}  // namespace modtest
