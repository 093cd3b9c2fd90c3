// The wavetable voice loop, written once: shape kernels that read two neighbouring frames of
// the band tables, each in three forms (everything constant, band positions gliding, frame
// position gliding), run through the basic oscillator's frame recurrence with its phase
// drivers, read positions, second inputs and stereo output. Included only by the
// WavetableRender*.cpp files, each instantiating one phase driver.
#pragma once
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/WaveShape.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/BasicOscillatorKernels.h"
#include "modules/oscillators/BasicOscillatorRender.h"
#include "modules/vawavetable/WavetableRender.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace WavetableKernels
{
using namespace OscillatorKernels;

// Half a cycle of phase units per 1.0 of the first input's channel sum.
constexpr float kOffsetScale = 0.5f * (static_cast<float>(kOscillatorCycleLength) * 65536.0f);
constexpr int32_t kFrameOne = 16384;

// NaN and values outside 0 ... 1 would reach table indexes through the shape amounts.
inline float SaneUnit(float x) { return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f; }
inline uint32_t FloatBits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof(u));
    return u;
}
inline int32_t ClampBand(int32_t p) { return p < 0 ? 0 : (p > kMaxBandPosition ? kMaxBandPosition : p); }

// The fields without a default are set for every voice; left to a default initialiser the
// whole block would be cleared first, every voice and block.
struct SSetup
{
    const float* const* frameTables;
    int32_t framePosition, frameStep;
    int32_t band[3];                 // main, second, third
    int32_t bandStep[3];
    float weight[3];                 // of the second, main and third reads
    uint32_t offset, offsetStep;     // pulse
    float scaleStart = 0.0f, scaleStep = 0.0f; // sync and squeeze speed
    const float* window = nullptr;
    int32_t warp = 0, warpStep = 0;        // bend, per pair
    float bitsStart = 4.0f, bitsStep = 0.0f; // bits, per pair
    uint32_t mask;
};

// Frame position: the two frames read and their weights. Constant forms resolve them once;
// One: the position is a whole frame, read alone (its neighbour's weight is 0).
template <bool Glide, bool One = false>
struct SFrameCursor
{
    static constexpr bool kOne = One;
    SFrameCursor(const float* const* t, int32_t p, int32_t s) : tables(t), position(p), step(s) { Locate(); }
    __attribute__((always_inline)) void Locate()
    {
        const int32_t f = position >> 14;
        t0 = tables[f];
        t1 = tables[f + 1];
        fraction = static_cast<float>(position & 0x3FFF) * (1.0f / 16384.0f);
        keep = 1.0f - fraction;
    }
    __attribute__((always_inline)) void Advance()
    {
        if constexpr (Glide)
        {
            position += step;
            Locate();
        }
    }
    const float* const* tables;
    int32_t position, step;
    const float* t0 = nullptr;
    const float* t1 = nullptr;
    float fraction = 0.0f, keep = 1.0f;
};

// Band position: the level's offset, length and the fraction towards the next level.
template <bool Glide>
struct SBandCursor
{
    SBandCursor(int32_t p, int32_t s) : position(p), step(s) { Locate(); }
    __attribute__((always_inline)) void Locate()
    {
        const int32_t l = position >> 16;
        level = l;
        base = BandLevelOffset[l];
        length = static_cast<uint32_t>(BandLevelLength[l]);
        fraction = static_cast<float>(position & 0xFFFF) * (1.0f / 65536.0f);
    }
    __attribute__((always_inline)) void Advance()
    {
        if constexpr (Glide)
        {
            position += step;
            // The level changes rarely; its fraction every frame.
            if ((position >> 16) != level)
                Locate();
            else
                fraction = static_cast<float>(position & 0xFFFF) * (1.0f / 65536.0f);
        }
    }
    int32_t position, step;
    int32_t level = 0;
    int32_t base = 0;
    uint32_t length = 0;
    float fraction = 0.0f;
};

// One read at a 16-bit cycle position from both frames.
template <class F, class B>
__attribute__((always_inline)) inline float ReadFrames(const F& f, const B& b, uint32_t u)
{
    const uint32_t x = u * b.length;
    const int32_t k = b.base + 2 * static_cast<int32_t>(x >> 16);
    const float* w = LinearXfadePairs + 2 * ((x >> 8) & 255);
    const float* p = f.t0 + k;
    const float* q = f.t1 + k;
    const float bf = b.fraction;
    if constexpr (F::kOne)
        return (p[0] + bf * p[1]) * w[0] + (p[2] + bf * p[3]) * w[1];
#if defined(__SSE2__)
    // Two frames: the same products and sums lane by lane, each frame's two (value, slope)
    // pairs in one load.
    __m128 weights = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(w));
    weights = _mm_movelh_ps(weights, weights); // w0 w1 w0 w1
    const __m128 pv = _mm_loadu_ps(p);
    const __m128 qv = _mm_loadu_ps(q);
    const __m128 values = _mm_shuffle_ps(pv, qv, _MM_SHUFFLE(2, 0, 2, 0)); // p0 p2 q0 q2
    const __m128 slopes = _mm_shuffle_ps(pv, qv, _MM_SHUFFLE(3, 1, 3, 1)); // p1 p3 q1 q3
    const __m128 t = _mm_mul_ps(_mm_add_ps(values, _mm_mul_ps(_mm_set1_ps(bf), slopes)), weights);
    const __m128 sums = _mm_add_ps(t, _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 0, 1))); // v0 . v1 .
    const float v0 = _mm_cvtss_f32(sums);
    const float v1 = _mm_cvtss_f32(_mm_movehl_ps(sums, sums));
#else
    const float v0 = (p[0] + bf * p[1]) * w[0] + (p[2] + bf * p[3]) * w[1];
    const float v1 = (q[0] + bf * q[1]) * w[0] + (q[2] + bf * q[3]) * w[1];
#endif
    return v0 * f.keep + v1 * f.fraction;
}

// Kernels. BandGlide: the kind's gliding band positions move per frame; FrameGlide: the frame
// position moves too (and the bands with it).
template <bool BandGlide, bool FrameGlide, bool One>
struct SKernelBase
{
    explicit SKernelBase(const SSetup& s)
        : frame(s.frameTables, s.framePosition, s.frameStep), main(s.band[0], s.bandStep[0])
    {
    }
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t) {}
    void EndPair() {}
    __attribute__((always_inline)) void AdvanceFrame()
    {
        main.Advance();
        frame.Advance();
    }
    SFrameCursor<FrameGlide, One> frame;
    SBandCursor<BandGlide> main;
};

// Kind 0: one read.
template <bool BG, bool FG, bool One>
struct SKind0 : SKernelBase<BG, FG, One>
{
    using SKernelBase<BG, FG, One>::SKernelBase;
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&)
    {
        a = ReadFrames(this->frame, this->main, shifted >> 11);
    }
};

// Kind 1: a read at the pitch band (held) and one at the tone band, weighted.
template <bool BG, bool FG, bool One>
struct SKind1 : SKernelBase<BG, FG, One>
{
    explicit SKind1(const SSetup& s) : SKernelBase<BG, FG, One>(s), second(s.band[1], 0), w1(s.weight[0]), w2(s.weight[1]) {}
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&)
    {
        const uint32_t u = shifted >> 11;
        a = w1 * ReadFrames(this->frame, second, u) + w2 * ReadFrames(this->frame, this->main, u);
    }
    SBandCursor<false> second;
    float w1, w2;
};

// Kind 2: two weighted reads whose bands glide together.
template <bool BG, bool FG, bool One>
struct SKind2 : SKernelBase<BG, FG, One>
{
    explicit SKind2(const SSetup& s)
        : SKernelBase<BG, FG, One>(s), second(s.band[1], s.bandStep[1]), w1(s.weight[0]), w2(s.weight[1])
    {
    }
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&)
    {
        const uint32_t u = shifted >> 11;
        a = w1 * ReadFrames(this->frame, second, u) + w2 * ReadFrames(this->frame, this->main, u);
    }
    __attribute__((always_inline)) void AdvanceFrame()
    {
        second.Advance();
        SKernelBase<BG, FG, One>::AdvanceFrame();
    }
    SBandCursor<BG> second;
    float w1, w2;
};

// Kind 3: the pitch band (held), the tone band and the shape band (gliding with the tone band).
template <bool BG, bool FG, bool One>
struct SKind3 : SKernelBase<BG, FG, One>
{
    explicit SKind3(const SSetup& s)
        : SKernelBase<BG, FG, One>(s), second(s.band[1], 0), third(s.band[2], s.bandStep[2]), w1(s.weight[0]),
          w2(s.weight[1]), w3(s.weight[2])
    {
    }
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&)
    {
        const uint32_t u = shifted >> 11;
        a = (w1 * ReadFrames(this->frame, second, u) + w2 * ReadFrames(this->frame, this->main, u)) +
            w3 * ReadFrames(this->frame, third, u);
    }
    __attribute__((always_inline)) void AdvanceFrame()
    {
        third.Advance();
        SKernelBase<BG, FG, One>::AdvanceFrame();
    }
    SBandCursor<false> second;
    SBandCursor<BG> third;
    float w1, w2, w3;
};

// Kind 4: the read minus a read a gliding fraction of a cycle further on; the two stay apart
// until the frame is written. The first read follows the phase alone.
template <bool BG, bool FG, bool One>
struct SKind4 : SKernelBase<BG, FG, One>
{
    explicit SKind4(const SSetup& s) : SKernelBase<BG, FG, One>(s), offset(s.offset), offsetStep(s.offsetStep), mask(s.mask) {}
    static float Emit(float a, float b) { return a - b; }
    __attribute__((always_inline)) void Read(uint32_t phase, uint32_t shifted, float& a, float& b)
    {
        a = ReadFrames(this->frame, this->main, phase >> 11);
        b = ReadFrames(this->frame, this->main, ((shifted + offset) & mask) >> 11);
    }
    __attribute__((always_inline)) void AdvanceFrame()
    {
        offset += offsetStep;
        SKernelBase<BG, FG, One>::AdvanceFrame();
    }
    uint32_t offset, offsetStep, mask;
};

// Kinds 5 and 6: the cycle played faster, the speed of frame k being start + k step; kind 5
// restarts it every cycle under a window, kind 6 plays it once and holds position 0.
template <bool BG, bool FG, bool One, bool Windowed>
struct SFastCycle : SKernelBase<BG, FG, One>
{
    explicit SFastCycle(const SSetup& s)
        : SKernelBase<BG, FG, One>(s), start(s.scaleStart), step(s.scaleStep), window(s.window)
    {
    }
    __attribute__((always_inline)) void Read(uint32_t phase, uint32_t, float& a, float&)
    {
        const float scale = start + static_cast<float>(index) * step;
        const int32_t y = TruncToInt(static_cast<float>(static_cast<int32_t>(phase)) * scale);
        if constexpr (Windowed)
        {
            const uint32_t i = phase >> 16;
            const float f = static_cast<float>(phase & 0xFFFF) * (1.0f / 65536.0f);
            const float w = window[i] + (window[i + 1] - window[i]) * f;
            a = ReadFrames(this->frame, this->main, static_cast<uint32_t>(y) & 0xFFFF) * w;
        }
        else
            a = ReadFrames(this->frame, this->main, static_cast<uint32_t>(y) < 65536u ? static_cast<uint32_t>(y) : 0u);
    }
    __attribute__((always_inline)) void AdvanceFrame()
    {
        ++index;
        SKernelBase<BG, FG, One>::AdvanceFrame();
    }
    float start, step;
    const float* window;
    int32_t index = 0;
};

// Kind 7: the read position bent by a blend of two curves; the blend moves once per pair.
template <bool BG, bool FG, bool One>
struct SKind7 : SKernelBase<BG, FG, One>
{
    explicit SKind7(const SSetup& s) : SKernelBase<BG, FG, One>(s), warp(s.warp), warpStep(s.warpStep) {}
    __attribute__((always_inline)) void Read(uint32_t phase, uint32_t, float& a, float&)
    {
        const uint32_t i = phase >> 16;
        const float f = static_cast<float>(phase & 0xFFFF) * (1.0f / 65536.0f);
        const float* c0 = PhaseShapeCurves[warp >> 16];
        const float* c1 = PhaseShapeCurves[(warp >> 16) + 1];
        const float g = static_cast<float>(warp & 0xFFFF) * (1.0f / 65536.0f);
        const float u0 = c0[i] + (c0[i + 1] - c0[i]) * f;
        const float u1 = c1[i] + (c1[i + 1] - c1[i]) * f;
        const int32_t u = TruncToInt(u0 + (u1 - u0) * g);
        // The curves stay within the cycle; the clamp only guards the table.
        a = ReadFrames(this->frame, this->main, u < 0 ? 0u : (u > 65536 ? 65536u : static_cast<uint32_t>(u)));
    }
    void EndPair() { warp += warpStep; }
    int32_t warp, warpStep;
};

// Kind 8: the read quantised by q, which moves once per pair; the reciprocal is the one before
// the pair's step.
template <bool BG, bool FG, bool One>
struct SKind8 : SKernelBase<BG, FG, One>
{
    explicit SKind8(const SSetup& s) : SKernelBase<BG, FG, One>(s), q(s.bitsStart), step(s.bitsStep) {}
    void BeginPair(int32_t)
    {
        r = 1.0f / q;
        q = q + step;
    }
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&)
    {
        a = static_cast<float>(TruncToInt(ReadFrames(this->frame, this->main, shifted >> 11) * q)) * r;
    }
    float q, step, r = 0.25f;
};

template <class Kernel, class Driver, class ReadPosition, class Second>
void RunAddOrWrite(bool add, Kernel& k, Driver& driver, ReadPosition& position, const Second& second,
                   const SStereoGainOutput& output, SFrameState& f, float* out, int32_t frames)
{
    if (add)
        RunFrames<Kernel, Driver, ReadPosition, Second, true, SStereoGainOutput>(k, driver, position, second, output,
                                                                                 f, out, frames);
    else
        RunFrames<Kernel, Driver, ReadPosition, Second, false, SStereoGainOutput>(k, driver, position, second,
                                                                                  output, f, out, frames);
}

// Kinds 5, 6 and 7 read at the phase itself: the first input's offset does not reach them.
template <bool BG, bool FG, bool One, class Driver, class ReadPosition, class Second>
void RunKind(int32_t kind, const SSetup& s, bool add, Driver& driver, ReadPosition& position, const Second& second,
             const SStereoGainOutput& output, SFrameState& f, float* out, int32_t frames)
{
    SPlainReadPosition plain;
    switch (kind)
    {
    case 1: { SKind1<BG, FG, One> k(s); RunAddOrWrite(add, k, driver, position, second, output, f, out, frames); break; }
    case 2: { SKind2<BG, FG, One> k(s); RunAddOrWrite(add, k, driver, position, second, output, f, out, frames); break; }
    case 3: { SKind3<BG, FG, One> k(s); RunAddOrWrite(add, k, driver, position, second, output, f, out, frames); break; }
    case 4: { SKind4<BG, FG, One> k(s); RunAddOrWrite(add, k, driver, position, second, output, f, out, frames); break; }
    case 5: { SFastCycle<BG, FG, One, true> k(s); RunAddOrWrite(add, k, driver, plain, second, output, f, out, frames); break; }
    case 6: { SFastCycle<BG, FG, One, false> k(s); RunAddOrWrite(add, k, driver, plain, second, output, f, out, frames); break; }
    case 7: { SKind7<BG, FG, One> k(s); RunAddOrWrite(add, k, driver, plain, second, output, f, out, frames); break; }
    case 8: { SKind8<BG, FG, One> k(s); RunAddOrWrite(add, k, driver, position, second, output, f, out, frames); break; }
    default: { SKind0<BG, FG, One> k(s); RunAddOrWrite(add, k, driver, position, second, output, f, out, frames); break; }
    }
}

enum EForm
{
    kFormConstant,
    kFormBandGlide,
    kFormFrameGlide,
};

template <class Driver, class ReadPosition, class Second>
void RunForm(EForm form, int32_t kind, const SSetup& s, bool add, Driver& driver, ReadPosition& position,
             const Second& second, const SStereoGainOutput& output, SFrameState& f, float* out, int32_t frames)
{
    // A whole frame position reads one frame: the neighbour's weight is 0.
    const bool one = (s.framePosition & 0x3FFF) == 0;
    if (form == kFormConstant)
        one ? RunKind<false, false, true>(kind, s, add, driver, position, second, output, f, out, frames)
            : RunKind<false, false, false>(kind, s, add, driver, position, second, output, f, out, frames);
    else if (form == kFormBandGlide)
        one ? RunKind<true, false, true>(kind, s, add, driver, position, second, output, f, out, frames)
            : RunKind<true, false, false>(kind, s, add, driver, position, second, output, f, out, frames);
    else
        RunKind<true, true, false>(kind, s, add, driver, position, second, output, f, out, frames);
}

template <class Driver, class ReadPosition>
void RunSecondInput(bool secondInput, int32_t mode, const SWavetableVoiceInput& in, float startGain, EForm form,
                    int32_t kind, const SSetup& s, Driver& driver, ReadPosition& position,
                    const SStereoGainOutput& output, SFrameState& f, float* out)
{
    const int32_t n = in.frames;
    if (!secondInput)
        RunForm(form, kind, s, in.add, driver, position, SNoSecondInput{}, output, f, out, n);
    else if (mode == 0)
        RunForm(form, kind, s, in.add, driver, position, SRingInput{in.secondInput}, output, f, out, n);
    else if (mode == 2)
    {
        const int32_t count = in.unisonCount < 1 ? 1 : in.unisonCount;
        SMixThroughInput through{in.secondInput, 0.5f / static_cast<float>(count), startGain,
                                 (in.gain - startGain) * in.inverseFrames};
        RunForm(form, kind, s, in.add, driver, position, through, output, f, out, n);
    }
    else
        RunForm(form, kind, s, in.add, driver, position, SMixInput{in.secondInput}, output, f, out, n);
}

// The kind's gliding band positions: main always, second for kind 2, third for kind 3.
inline bool Glides(int32_t kind, int which) { return which == 0 || (which == 1 && kind == 2) || (which == 2 && kind == 3); }
} // namespace WavetableKernels

template <EWavetablePhaseDriver Driver, EWavetableReadPosition Read, bool SecondInput>
void RenderWavetableVoice(const SWavetableVoiceInput& in, SUnisonRenderState& s, int j, float* out)
{
    using namespace WavetableKernels;
    const int32_t n = in.frames;
    if (n <= 0 || j < 0 || j >= kMaxUnisonVoices)
        return;
    const float inverse = in.inverseFrames;
    const uint32_t mask = kOscillatorPhaseMask;

    // Gain and pan glide from the previous block's targets.
    const float gain = in.gain;
    const float startGain = s.previousLevel[j] >= 0.0f ? s.previousLevel[j] : gain;
    const float pan = in.pan;
    const float startPan = s.previousPan[j] >= 0.0f ? s.previousPan[j] : pan;
    const int32_t mode = SecondInput ? in.secondInputMode : 1;
    const bool panOnly = SecondInput && mode != 0 && mode != 1;
    SStereoGainOutput output;
    if (panOnly)
    {
        output.gainLeft = 1.0f - startPan;
        output.stepLeft = ((1.0f - pan) - output.gainLeft) * inverse;
        output.gainRight = startPan;
        output.stepRight = (pan - output.gainRight) * inverse;
    }
    else
    {
        output.gainLeft = (1.0f - startPan) * startGain;
        output.stepLeft = ((1.0f - pan) * gain - output.gainLeft) * inverse;
        output.gainRight = startPan * startGain;
        output.stepRight = (pan * gain - output.gainRight) * inverse;
    }

    // Increment: an integer gliding by an integer step, or (driven by the input) a float at half scale.
    const float ratio = in.ratio;
    int32_t incrementTarget;
    uint32_t incrementStart = 0, incrementStep = 0;
    float rateTarget = 0.0f, rateStart = 0.0f, rateStep = 0.0f;
    if constexpr (Driver == kWavetableRatePhase)
    {
        rateTarget = ratio * 32768.0f;
        rateStart = s.previousIncrement[j] >= 0 ? static_cast<float>(s.previousIncrement[j]) : rateTarget;
        rateStep = (rateTarget - rateStart) * inverse;
        incrementTarget = TruncToInt(rateTarget);
    }
    else
    {
        incrementTarget = TruncToInt(ratio * 65536.0f);
        const int32_t start = s.previousIncrement[j] >= 0 ? s.previousIncrement[j] : incrementTarget;
        incrementStart = static_cast<uint32_t>(start);
        incrementStep = static_cast<uint32_t>(
            TruncToInt(static_cast<float>(WrapSub(incrementTarget, start)) * inverse));
    }

    // Shape offset (kind 4 reads it; every block stores it).
    const float amount = SaneUnit(in.amount);
    const float tone = SaneUnit(in.tone);
    const int32_t offsetTarget = TruncToInt(static_cast<float>(kOscillatorCycleLength) * 65536.0f * amount);
    const int32_t offsetStart = s.previousPhaseOffset[j] >= 0 ? s.previousPhaseOffset[j] : offsetTarget;
    const int32_t offsetStep = TruncToInt(static_cast<float>(WrapSub(offsetTarget, offsetStart)) * inverse);

    // Frame position, clamped to the table (NaN-born values arrive as large negatives).
    const int32_t frameCount = in.frameCount > kWavetableMaxFrames ? kWavetableMaxFrames : in.frameCount;
    const int32_t lastFrame = frameCount > 1 ? (frameCount - 1) * kFrameOne : 0;
    auto clampFrame = [lastFrame](int32_t x) { return x < 0 ? 0 : (x > lastFrame ? lastFrame : x); };
    const int32_t frameTarget = clampFrame(in.framePosition);
    const int32_t storedFrame = s.wavetableState[j];
    const int32_t frameStart =
        storedFrame >= 0 ? clampFrame(static_cast<int32_t>(static_cast<int64_t>(storedFrame) *
                                                           (frameCount > 1 ? frameCount - 1 : 0)))
                         : frameTarget;
    const bool frameConstant = storedFrame < 0 || frameStart == frameTarget;

    // The phase drivers.
    const int32_t phase = s.phase[j] & static_cast<int32_t>(mask);
    SFreeRunningPhase free{static_cast<uint32_t>(phase), incrementStart, incrementStep, mask};
    SSyncedPhase synced{static_cast<uint32_t>(phase), incrementStart, incrementStep, mask,
                        s.syncPhase[j] & static_cast<int32_t>(kOscillatorPhaseMask), in.masterIncrement,
                        SSyncedPhase::Inverse(in.masterIncrement)};
    SLinearFmPhase driven{static_cast<uint32_t>(phase), mask, rateStart, rateStep, in.firstInput};
    auto advance = [&](int32_t i) {
        if constexpr (Driver == kWavetableSyncPhase)
            synced.Advance(i);
        else if constexpr (Driver == kWavetableRatePhase)
            driven.Advance(i);
        else
            free.Advance(i);
    };
    auto phaseNow = [&]() {
        if constexpr (Driver == kWavetableSyncPhase)
            return synced.phase;
        else if constexpr (Driver == kWavetableRatePhase)
            return driven.phase;
        else
            return free.phase;
    };

    int32_t band0 = 0, band1 = 0, band2 = 0; // main, second, third
    if (IsWavetableVoiceSilent(in, s, j, SecondInput))
    {
        // The phase runs on; a writing voice writes the anti-denormal noise.
        for (int32_t i = 0; i < n; ++i)
            advance(i);
        if (!in.add)
            for (int32_t i = 0; i < n; ++i)
                out[2 * i] = out[2 * i + 1] = in.denormalNoise ? in.denormalNoise[i] : 0.0f;
    }
    else
    {
        // Shape kind and band positions from the pitch's band offset. The results go through
        // locals of their own: read back from an array written by the call, they stall the
        // loads that copy them on.
        int32_t kind = 0, mainBand = 0, secondBand = 0, thirdBand = 0;
        float secondWeight = 1.0f, mainWeight = 0.0f, thirdWeight = 0.0f;
        SWavetableShapeMemo* memo = in.shapeMemo;
        const uint32_t ratioBits = FloatBits(ratio), toneBits = FloatBits(tone), amountBits = FloatBits(amount),
                       offsetBits = FloatBits(in.oversamplingOffset);
        if (memo && memo->valid && memo->shapeType == in.shapeType && memo->ratioBits == ratioBits &&
            memo->toneBits == toneBits && memo->amountBits == amountBits && memo->offsetBits == offsetBits)
        {
            kind = memo->kind;
            mainBand = memo->mainBand;
            secondBand = memo->secondBand;
            thirdBand = memo->thirdBand;
            secondWeight = memo->secondWeight;
            mainWeight = memo->mainWeight;
            thirdWeight = memo->thirdWeight;
        }
        else
        {
            const float c = Log2Approx(ratio) * 0.33333334f * 12.0f;
            ComputeWavetableShapeParams(in.shapeType, tone, amount, c, &kind, &secondBand, &mainBand, &thirdBand,
                                        &secondWeight, &mainWeight, &thirdWeight, in.oversamplingOffset);
            if (memo)
                *memo = {true, in.shapeType, ratioBits, toneBits, amountBits, offsetBits, kind,
                         mainBand, secondBand, thirdBand, secondWeight, mainWeight, thirdWeight};
        }
        if (kind < 0 || kind > 8)
            kind = 0;
        band0 = ClampBand(mainBand);
        band1 = ClampBand(secondBand);
        band2 = ClampBand(thirdBand);
        SSetup setup;
        setup.frameTables = in.frameTables;
        setup.framePosition = frameConstant ? frameTarget : frameStart;
        setup.frameStep = frameConstant ? 0 : (frameTarget - frameStart) / n;
        setup.weight[0] = secondWeight;
        setup.weight[1] = mainWeight;
        setup.weight[2] = thirdWeight;
        auto moves = [&](int k, int32_t target) {
            const int32_t stored = s.previousShapePosition[k][j];
            return Glides(kind, k) && stored != 0 && stored != target;
        };
        const bool bandsConstant = frameConstant && !moves(0, band0) && !moves(1, band1) && !moves(2, band2);
        auto place = [&](int k, int32_t target) {
            setup.band[k] = target;
            setup.bandStep[k] = 0;
            if (!bandsConstant && Glides(kind, k))
            {
                const int32_t stored = ClampBand(s.previousShapePosition[k][j]);
                setup.band[k] = stored;
                setup.bandStep[k] = (target - stored) / n;
            }
        };
        place(0, band0);
        place(1, band1);
        place(2, band2);
        setup.offset = static_cast<uint32_t>(offsetStart);
        setup.offsetStep = static_cast<uint32_t>(offsetStep);
        setup.mask = mask;
        if (kind == 5 || kind == 6)
        {
            const float target = std::pow(2.0f, (kind == 5 ? 4.0f : 6.0f) * amount) * (1.0f / 2048.0f);
            const float start = s.previousP1Value[j] != 0.0f ? s.previousP1Value[j] : target;
            setup.scaleStart = start;
            setup.scaleStep = (target - start) / static_cast<float>(n);
            setup.window = WindowShapeTables[in.shapeType >= 9 && in.shapeType <= 13 ? in.shapeType - 9 : 0];
            s.previousP1Value[j] = target;
        }
        else if (kind == 7)
        {
            const int32_t target = ClampWarp(ShapeAmountToFixed(in.shapeType, amount));
            const int32_t start = s.previousWarpAmount[j] != -1 ? ClampWarp(s.previousWarpAmount[j]) : target;
            setup.warp = start;
            setup.warpStep = 2 * (target - start) / n;
            s.previousWarpAmount[j] = target;
        }
        else if (kind == 8)
        {
            const int32_t v = TruncToInt(amount * kParameterFullScaleFloat);
            const float target = v <= 0 ? 4.0f
                                 : v >= kParameterFullScale
                                     ? 65536.0f
                                     : ReadStepCurve(BitLevelCurve, v);
            const float start = s.previousP1Value[j] != 0.0f ? s.previousP1Value[j] : target;
            setup.bitsStart = start;
            setup.bitsStep = 2.0f * (target - start) / static_cast<float>(n);
            s.previousP1Value[j] = target;
        }
        // A frame position whose start lies below its target by less than a step per frame
        // (the stored position loses precision) reads at its start all block: the loops of a
        // fixed frame give the same frames.
        const EForm form = !frameConstant && setup.frameStep != 0 ? kFormFrameGlide
                           : bandsConstant                        ? kFormConstant
                                                                  : kFormBandGlide;
        SFrameState f;
        f.pendingA = s.pendingSampleA[j];
        f.pendingB = s.pendingSampleB[j];
        auto run = [&](auto& driver) {
            if constexpr (Read == kWavetableOffsetRead)
            {
                SPhaseModulatedReadPosition position{in.firstInput, kOffsetScale};
                RunSecondInput(SecondInput, mode, in, startGain, form, kind, setup, driver, position, output, f, out);
            }
            else
            {
                SPlainReadPosition position;
                RunSecondInput(SecondInput, mode, in, startGain, form, kind, setup, driver, position, output, f, out);
            }
        };
        if constexpr (Driver == kWavetableSyncPhase)
            run(synced);
        else if constexpr (Driver == kWavetableRatePhase)
            run(driven);
        else
            run(free);
        s.pendingSampleA[j] = f.pendingA;
        s.pendingSampleB[j] = f.pendingB;
    }

    s.phase[j] = static_cast<int32_t>(phaseNow() & mask);
    if constexpr (Driver == kWavetableSyncPhase)
        s.syncPhase[j] = synced.sync;
    s.previousIncrement[j] = incrementTarget;
    s.previousShapePosition[0][j] = band0;
    s.previousShapePosition[1][j] = band1;
    s.previousShapePosition[2][j] = band2;
    s.wavetableState[j] = frameCount > 1 ? frameTarget / (frameCount - 1) : 0;
    s.previousPhaseOffset[j] = offsetTarget;
    s.previousLevel[j] = gain;
    s.previousPan[j] = pan;
}
