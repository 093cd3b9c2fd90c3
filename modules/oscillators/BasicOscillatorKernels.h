// The frame recurrence of the basic oscillator's table path, written once over small kernel
// types. A kernel defines the value read at a phase and how its own ramps move; the loop
// emits each value one frame late through an output form (the oscillators' stereo gains, the
// modulator's level and DC offset) and advances the phase.
// Every kernel comes in a fixed and a gliding band-position form.
#pragma once
#include "dsp/DspTables.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/OscillatorRenderState.h"
#include "waves/WaveTableManager.h"
#include <cmath>
#include <cstdint>

namespace OscillatorKernels
{
// 32-bit difference that wraps instead of overflowing.
inline int32_t WrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline float SaneGain(float g) { return std::isfinite(g) ? g : 0.0f; }
inline float SanePan(float p) { return std::isfinite(p) ? p : 0.5f; }
// The quantizer's step curve runs from 4 to 65536 steps.
inline float SaneQuantizerSteps(float q) { return q >= 4.0f ? (q <= 65536.0f ? q : 65536.0f) : 4.0f; }
// Warp amounts select curve pairs 0-1 or 1-2.
inline int32_t ClampWarp(int32_t a) { return a < 0 ? 0 : (a > 0x1FFFF ? 0x1FFFF : a); }

struct SFrameState
{
    float gainLeft = 0.0f, stepLeft = 0.0f;
    float gainRight = 0.0f, stepRight = 0.0f;
    float pendingA = 0.0f, pendingB = 0.0f;
};

// Output forms. The oscillators: a gain per channel that carries level and pan.
struct SStereoGainOutput
{
    float gainLeft, stepLeft, gainRight, stepRight;
    template <bool Add>
    __attribute__((always_inline)) void Write(float* o, float y)
    {
        if constexpr (Add)
        {
            o[0] = y * gainLeft + o[0];
            o[1] = y * gainRight + o[1];
        }
        else
        {
            o[0] = y * gainLeft;
            o[1] = y * gainRight;
        }
        gainLeft += stepLeft;
        gainRight += stepRight;
    }
};

// The modulator module: one value on both channels, its level and a DC offset gliding per frame.
struct SMonoOffsetOutput
{
    float level, levelStep, offset, offsetStep;
    template <bool Add>
    __attribute__((always_inline)) void Write(float* o, float y)
    {
        const float v = y * level + offset;
        if constexpr (Add)
        {
            o[0] = v + o[0];
            o[1] = v + o[1];
        }
        else
        {
            o[0] = v;
            o[1] = v;
        }
        level += levelStep;
        offset += offsetStep;
    }
};

struct SKernelSetup
{
    const float* tables = nullptr;
    int32_t position[3] = {0, 0, 0}; // start values
    int32_t positionStep[3] = {0, 0, 0};
    float weight[3] = {0.0f, 0.0f, 0.0f};
    uint32_t offset = 0, offsetStep = 0;  // pulse
    float p1Start = 0.0f, p1Step = 0.0f;  // window and one-shot speed
    float quantizerStep = 0.0f;           // per pair
    int32_t warp = 0, warpStep = 0;       // per pair
    const float* window = nullptr;
    uint32_t mask = kOscillatorPhaseMask;
};

// Band-limited read at a 16.16 band position and a 16-bit cycle position; the fixed form
// locates its band once per block.
template <bool Glide>
class CBandReader
{
public:
    CBandReader(const float* tables, int32_t position, int32_t step)
        : m_tables(tables), m_position(position), m_step(step)
    {
        Locate();
    }
    // Forced inline, as the frame step is: kernels with several readers had them called per frame.
    __attribute__((always_inline)) float Read(uint32_t u)
    {
        if constexpr (Glide)
        {
            // The band moves rarely; its fraction every frame.
            if ((m_position >> 16) != m_band)
                Locate();
            m_frac = static_cast<float>(m_position & 0xFFFF) * (1.0f / 65536.0f);
        }
        const uint32_t s = m_length * u;
        const float* w = LinearXfadePairs + 2 * ((s >> 8) & 255);
        const float* t = m_base + 2 * (s >> 16);
        const float s0 = t[0] + m_frac * t[1];
        const float s1 = t[2] + m_frac * t[3];
        return s0 * w[0] + s1 * w[1];
    }
    __attribute__((always_inline)) void Advance()
    {
        if constexpr (Glide)
            m_position += m_step;
    }

private:
    void Locate()
    {
        const int32_t b = m_position >> 16;
        m_band = b;
        m_frac = static_cast<float>(m_position & 0xFFFF) * (1.0f / 65536.0f);
        m_base = m_tables + BandLevelOffset[b];
        m_length = static_cast<uint32_t>(BandLevelLength[b]);
    }
    const float* m_tables;
    int32_t m_position;
    int32_t m_step;
    const float* m_base = nullptr;
    uint32_t m_length = 0;
    int32_t m_band = 0;
    float m_frac = 0.0f;
};

// Kernel 0: plain band read.
template <bool Glide>
struct SPlain
{
    explicit SPlain(const SKernelSetup& s) : b1(s.tables, s.position[0], s.positionStep[0]) {}
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t) {}
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&) { a = b1.Read(shifted >> 11); }
    void AdvanceFrame() { b1.Advance(); }
    void EndPair() {}
    CBandReader<Glide> b1;
};

// Kernel 1: toned read mixed with a fixed full-band read.
template <bool Glide>
struct STwoBandsFixedSecond
{
    explicit STwoBandsFixedSecond(const SKernelSetup& s)
        : b1(s.tables, s.position[0], s.positionStep[0]), b2(s.tables, s.position[1], 0), w1(s.weight[0]),
          w2(s.weight[1])
    {
    }
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t) {}
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&)
    {
        const uint32_t u = shifted >> 11;
        a = w2 * b2.Read(u) + w1 * b1.Read(u);
    }
    void AdvanceFrame() { b1.Advance(); }
    void EndPair() {}
    CBandReader<Glide> b1;
    CBandReader<false> b2;
    float w1, w2;
};

// Kernel 2: two toned reads gliding together.
template <bool Glide>
struct STwoBands
{
    explicit STwoBands(const SKernelSetup& s)
        : b1(s.tables, s.position[0], s.positionStep[0]), b2(s.tables, s.position[1], s.positionStep[1]),
          w1(s.weight[0]), w2(s.weight[1])
    {
    }
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t) {}
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&)
    {
        const uint32_t u = shifted >> 11;
        a = w2 * b2.Read(u) + w1 * b1.Read(u);
    }
    void AdvanceFrame()
    {
        b1.Advance();
        b2.Advance();
    }
    void EndPair() {}
    CBandReader<Glide> b1, b2;
    float w1, w2;
};

// Kernel 3: three reads; positions 1 and 3 glide together, position 2 holds.
template <bool Glide>
struct SThreeBands
{
    explicit SThreeBands(const SKernelSetup& s)
        : b1(s.tables, s.position[0], s.positionStep[0]), b2(s.tables, s.position[1], 0),
          b3(s.tables, s.position[2], s.positionStep[2]), w1(s.weight[0]), w2(s.weight[1]), w3(s.weight[2])
    {
    }
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t) {}
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&)
    {
        const uint32_t u = shifted >> 11;
        a = w2 * b2.Read(u) + w1 * b1.Read(u) + w3 * b3.Read(u);
    }
    void AdvanceFrame()
    {
        b1.Advance();
        b3.Advance();
    }
    void EndPair() {}
    CBandReader<Glide> b1;
    CBandReader<false> b2;
    CBandReader<Glide> b3;
    float w1, w2, w3;
};

// Kernel 4: the table minus a copy shifted by a gliding fraction of a cycle.
template <bool Glide>
struct SPulse
{
    explicit SPulse(const SKernelSetup& s)
        : b1(s.tables, s.position[0], s.positionStep[0]), offset(s.offset), offsetStep(s.offsetStep), mask(s.mask)
    {
    }
    static float Emit(float a, float b) { return a - b; }
    void BeginPair(int32_t) {}
    __attribute__((always_inline)) void Read(uint32_t phase, uint32_t shifted, float& a, float& b)
    {
        a = b1.Read(phase >> 11);
        b = b1.Read(((shifted + offset) & mask) >> 11);
    }
    void AdvanceFrame()
    {
        b1.Advance();
        offset += offsetStep;
    }
    void EndPair() {}
    CBandReader<Glide> b1;
    uint32_t offset, offsetStep, mask;
};

// Kernel 5: the table run 1 to 16 times per cycle under a window.
template <bool Glide>
struct SWindow
{
    explicit SWindow(const SKernelSetup& s)
        : b1(s.tables, s.position[0], s.positionStep[0]), speed(s.p1Start), speedStep(s.p1Step), window(s.window)
    {
    }
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t) {}
    __attribute__((always_inline)) void Read(uint32_t phase, uint32_t, float& a, float&)
    {
        const uint32_t c = static_cast<uint32_t>(TruncToInt(static_cast<float>(phase) * speed)) & 0xFFFF;
        const uint32_t i = phase >> 16;
        const float f = static_cast<float>(phase & 0xFFFF) * (1.0f / 65536.0f);
        const float w = window[i] + (window[i + 1] - window[i]) * f;
        a = b1.Read(c) * w;
    }
    void AdvanceFrame()
    {
        b1.Advance();
        speed += speedStep;
    }
    void EndPair() {}
    CBandReader<Glide> b1;
    float speed, speedStep;
    const float* window;
};

// Kernel 6: the table played once, faster than the cycle, then its first sample held.
template <bool Glide>
struct SOneShot
{
    explicit SOneShot(const SKernelSetup& s)
        : b1(s.tables, s.position[0], s.positionStep[0]), speed(s.p1Start), speedStep(s.p1Step)
    {
    }
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t) {}
    __attribute__((always_inline)) void Read(uint32_t phase, uint32_t, float& a, float&)
    {
        const int32_t t = TruncToInt(static_cast<float>(phase) * speed);
        a = b1.Read(t >= 0 && t < 65536 ? static_cast<uint32_t>(t) : 0u);
    }
    void AdvanceFrame()
    {
        b1.Advance();
        speed += speedStep;
    }
    void EndPair() {}
    CBandReader<Glide> b1;
    float speed, speedStep;
};

// Kernel 7: the read position bent by a blend of two phase-warp curves; the blend moves per pair.
template <bool Glide>
struct SWarp
{
    explicit SWarp(const SKernelSetup& s)
        : b1(s.tables, s.position[0], s.positionStep[0]), warp(s.warp), warpStep(s.warpStep)
    {
    }
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t) {}
    __attribute__((always_inline)) void Read(uint32_t phase, uint32_t, float& a, float&)
    {
        const uint32_t i = phase >> 16;
        const float f = static_cast<float>(phase & 0xFFFF) * (1.0f / 65536.0f);
        const int32_t c = warp >> 16;
        const float blend = static_cast<float>(warp & 0xFFFF) * (1.0f / 65536.0f);
        const float* c0 = PhaseShapeCurves[c];
        const float* c1 = PhaseShapeCurves[c + 1];
        const float w0 = c0[i] + (c0[i + 1] - c0[i]) * f;
        const float w1 = c1[i] + (c1[i + 1] - c1[i]) * f;
        const int32_t u = TruncToInt((w1 - w0) * blend + w0);
        a = b1.Read(u < 0 ? 0u : (u > 65536 ? 65536u : static_cast<uint32_t>(u)));
    }
    void AdvanceFrame() { b1.Advance(); }
    void EndPair() { warp += warpStep; }
    CBandReader<Glide> b1;
    int32_t warp, warpStep;
};

// Kernel 8: the read quantised to a step count that moves per pair.
template <bool Glide>
struct SQuantizer
{
    explicit SQuantizer(const SKernelSetup& s)
        : b1(s.tables, s.position[0], s.positionStep[0]), start(s.p1Start), step(s.quantizerStep)
    {
    }
    static float Emit(float a, float) { return a; }
    void BeginPair(int32_t pair) { q = start + static_cast<float>(pair + 1) * step; }
    __attribute__((always_inline)) void Read(uint32_t, uint32_t shifted, float& a, float&) { a = std::trunc(b1.Read(shifted >> 11) * q) / q; }
    void AdvanceFrame() { b1.Advance(); }
    void EndPair() {}
    CBandReader<Glide> b1;
    float start, step, q = 1.0f;
};

// Phase driver: the free-running integer increment, gliding by a fixed step every frame.
struct SFreeRunningPhase
{
    uint32_t phase, increment, step, mask;
    void Advance(int32_t) // frame index, for drivers that read an input
    {
        phase = (phase + increment) & mask;
        increment += step;
    }
};

// Phase driver with hard sync: a copy of the master's phase advances by the master's increment;
// when it wraps, the phase restarts at the part of its own increment that lies past the wrap.
// The restart is masked too, so a negative or whole-cycle increment stays inside the cycle.
struct SSyncedPhase
{
    uint32_t phase, increment, step, mask;
    int32_t sync;          // tracked master phase, 27 bits
    int32_t master;        // master increment
    float inverseMaster;   // 1 / float(master), once per block
    static float Inverse(int32_t m) { return 1.0f / static_cast<float>(m); }
    void Advance(int32_t)
    {
        const int32_t next = static_cast<int32_t>((static_cast<uint32_t>(sync) + static_cast<uint32_t>(master)) &
                                                  kOscillatorPhaseMask);
        if (next < sync)
            phase = static_cast<uint32_t>(TruncToInt(static_cast<float>(next) *
                                                     static_cast<float>(static_cast<int32_t>(increment)) *
                                                     inverseMaster)) &
                    mask;
        else
            phase = (phase + increment) & mask;
        sync = next;
        increment += step;
    }
};

// Phase driver of linear FM: the float increment F glides unrounded and each frame advances by
// T(x F), x the FM input's channel sum; x 1 plays the plain pitch, 0 holds, negative runs back.
// A not-a-number or out-of-range product is -2^31, a whole number of cycles: the phase holds.
struct SLinearFmPhase
{
    uint32_t phase, mask;
    float increment, step;
    const float* in;
    void Advance(int32_t i)
    {
        const float x = in[2 * i] + in[2 * i + 1];
        phase = (phase + static_cast<uint32_t>(TruncToInt(x * increment))) & mask;
        increment += step;
    }
};

// Phase driver of hard sync with the FM input: linear FM between the restarts of the master.
struct SSyncedFmPhase
{
    uint32_t phase, mask;
    float increment, step;
    const float* in;
    int32_t sync, master;
    float inverseMaster;
    void Advance(int32_t i)
    {
        const int32_t next = static_cast<int32_t>((static_cast<uint32_t>(sync) + static_cast<uint32_t>(master)) &
                                                  kOscillatorPhaseMask);
        if (next < sync)
            phase = static_cast<uint32_t>(TruncToInt(static_cast<float>(next) * increment * inverseMaster)) & mask;
        else
            phase = (phase + static_cast<uint32_t>(TruncToInt((in[2 * i] + in[2 * i + 1]) * increment))) & mask;
        sync = next;
        increment += step;
    }
};

// Read position under phase modulation: the read moves by x times depth (x the FM input's
// channel sum; the oscillators move one whole cycle per 1.0); the phase itself never takes the
// offset. Offset sees the kernel's latest value and Observe each new one, for the forms that
// feed the output back.
struct SPhaseModulatedReadPosition
{
    static constexpr bool kShifts = true;
    const float* in;
    float depth = static_cast<float>(kOscillatorCycleLength) * 65536.0f;
    __attribute__((always_inline)) uint32_t Offset(int32_t i, float) const
    {
        return static_cast<uint32_t>(TruncToInt((in[2 * i] + in[2 * i + 1]) * depth));
    }
    static void Observe(float) {}
};

// Read position moved by the module's own output: the weighted last two raw values (h1 the
// latest) times depth. A not-a-number value gives -2^31, a whole number of cycles.
struct SFeedbackReadPosition
{
    static constexpr bool kShifts = true;
    float h1, h2, w1, w2, depth;
    __attribute__((always_inline)) uint32_t Offset(int32_t, float) const
    {
        return static_cast<uint32_t>(TruncToInt((w1 * h1 + w2 * h2) * depth));
    }
    __attribute__((always_inline)) void Observe(float raw)
    {
        h2 = h1;
        h1 = raw;
    }
};

// Feedback of the kernels whose raw value is not what they emit (pulse, quantizer): the read
// moves by scale times their latest value times depth.
struct SLatestValueReadPosition
{
    static constexpr bool kShifts = true;
    float scale, depth;
    __attribute__((always_inline)) uint32_t Offset(int32_t, float latest) const
    {
        return static_cast<uint32_t>(TruncToInt(scale * latest * depth));
    }
    static void Observe(float) {}
};

// Read position: the plain cycle position (no phase-modulation input).
struct SPlainReadPosition
{
    static constexpr bool kShifts = false;
    static constexpr uint32_t Offset(int32_t, float) { return 0; }
    static void Observe(float) {}
};

// Second input: none; the kernel's value is emitted as it is.
struct SNoSecondInput
{
    static float Apply(float y, int32_t) { return y; }
};

// Amplitude input, S the frame's channel sum. Ring: 0.5 S x.
struct SRingInput
{
    const float* in;
    float Apply(float x, int32_t i) const { return 0.5f * (in[2 * i] + in[2 * i + 1]) * x; }
};
// Mix: 0.5 S + x.
struct SMixInput
{
    const float* in;
    float Apply(float x, int32_t i) const { return 0.5f * (in[2 * i] + in[2 * i + 1]) + x; }
};
// Mix through: scale S + level x, the level gliding per frame; the scale is 0.5 / (unison
// voices), so the stack passes the input once whatever the oscillator's level.
struct SMixThroughInput
{
    const float* in;
    float scale, level, step;
    float Apply(float x, int32_t i)
    {
        const float y = scale * (in[2 * i] + in[2 * i + 1]) + level * x;
        level += step;
        return y;
    }
};

// The frame recurrence over pairs of frames, one instantiation per combination of kernel,
// phase driver, read position, second input, output form and write or add. Add: out += the
// output's value; else out = that value (the block's earlier content is never read when writing).
template <class Kernel, class Driver, class ReadPosition, class SecondInput, bool Add, class Output>
inline void RunFrames(Kernel& k, Driver& phaseDriver, ReadPosition& readPosition, SecondInput input, Output output,
                      SFrameState& f, float* out, int32_t frames)
{
    Driver driver = phaseDriver; // local copies stay in registers
    ReadPosition position = readPosition;
    float a = f.pendingA, b = f.pendingB;
    // Forced inline: with many instantiations the compiler otherwise calls the frame per frame.
    auto frame = [&](int32_t i) __attribute__((always_inline)) {
        output.template Write<Add>(out + 2 * i, input.Apply(Kernel::Emit(a, b), i));
        const uint32_t phase = driver.phase;
        if constexpr (ReadPosition::kShifts)
        {
            k.Read(phase, (phase + position.Offset(i, a)) & driver.mask, a, b);
            position.Observe(a);
        }
        else
            k.Read(phase, phase, a, b);
        driver.Advance(i);
        k.AdvanceFrame();
    };
    const int32_t pairs = frames >> 1;
    for (int32_t p = 0; p < pairs; ++p)
    {
        k.BeginPair(p);
        frame(2 * p);
        frame(2 * p + 1);
        k.EndPair();
    }
    if (frames & 1)
    {
        k.BeginPair(pairs);
        frame(2 * pairs);
        k.EndPair();
    }
    phaseDriver = driver;
    readPosition = position;
    f.pendingA = a;
    f.pendingB = b;
}
} // namespace OscillatorKernels
