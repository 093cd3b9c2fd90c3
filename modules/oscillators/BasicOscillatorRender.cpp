/*
 * Turns a voice's evaluated parameters into one block of interleaved stereo samples read from band
 * tables. A phase driver is chosen first (free-running, synced, linear FM or both), then a shape
 * kernel, a read position and a second input. Each choice becomes a template argument, so the
 * frame loop need not test it. Increment, pulse offset, band positions and gains start from values
 * kept in the render state or the input and move linearly to this block's targets, which are
 * stored for the next block. An eligible plain voice can instead be set up for a side-by-side
 * loop, whose set-up must match the one-voice arithmetic.
 */
#include "modules/oscillators/BasicOscillatorRender.h"
#include "modules/oscillators/BasicOscillatorKernels.h"
#include "modules/oscillators/BasicOscillatorLanes.h"
#include "dsp/DspTables.h"
#include "dsp/WaveShape.h"
#include "foundation/Numeric.h"
#include <cmath>
#include <cstring>
#include <type_traits>

// The steps divide by the frame count, so the target is reached one step after the last frame,
// where the next block begins. Example: level 1 to 0.5 at pan 0.5 over 64 frames starts left at
// 0.5 and steps by (0.25 - 0.5) / 64 = -0.00390625.
SVoiceGains ComputeVoiceGains(float a0, float t, float p0, float p1, float inverseFrames)
{
    SVoiceGains g;
    g.left = (1.0f - p0) * a0;
    g.stepLeft = ((1.0f - p1) * t - g.left) * inverseFrames;
    g.right = p0 * a0;
    g.stepRight = (p1 * t - g.right) * inverseFrames;
    return g;
}

// The result is within about 0.005 at powers of two: 1.0 gives about 0.005 and 2.0 about 1.005.
// The sign bit is ignored, and zero gives about -127 instead of minus infinity, so the result
// stays finite for any input.
float Log2Approx(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // Subtracts 128, one more than the exponent bias of 127, because the quadratic less its
    // constant runs from about 1 to about 2 over the mantissa.
    const float e = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFF) - 128);
    // Forces the exponent field to 127, which puts m in 1 up to but not including 2, the range the
    // quadratic is fitted to.
    const uint32_t mantissaBits = (bits & 0x7FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof(m));
    return (2.0246658f - 0.34484842f * m) * m + e - 0.67487758f;
}

namespace
{
// Not-a-number controls would otherwise reach the output.
float SaneUnit(float v) { return v == v ? v : 0.0f; }

int32_t ClampPosition(int32_t p) { return p < 0 ? 0 : (p > kMaxBandPosition ? kMaxBandPosition : p); }

// A stored 0 means no earlier position, so the voice starts on its target. Stored 300 with target
// 500 glides; stored 0 with target 500 does not.
bool Steady(int32_t stored, int32_t target) { return stored == 0 || stored == target; }

using namespace OscillatorKernels;

// Plain read position, under the given phase driver and second input.
template <class Kernel, class Driver, class Position, class Input>
void Run(bool add, Kernel& k, Driver& driver, Position position, const Input& input, SFrameState& f, float* out,
         int32_t frames)
{
    const SStereoGainOutput o{f.gainLeft, f.stepLeft, f.gainRight, f.stepRight};
    if (add)
        RunFrames<Kernel, Driver, Position, Input, true>(k, driver, position, input, o, f, out, frames);
    else
        RunFrames<Kernel, Driver, Position, Input, false>(k, driver, position, input, o, f, out, frames);
}

// Kernels whose raw value is what they emit (0 to 3) feed back their last two values; the pulse
// and the quantizer their latest value; the others read without feedback.
template <class K> constexpr int kFeedbackForm = 0;
// Form 1 makes RunMono read with SFeedbackReadPosition, whose two history values are carried from
// block to block.
template <bool G> constexpr int kFeedbackForm<SPlain<G>> = 1;
template <bool G> constexpr int kFeedbackForm<STwoBandsFixedSecond<G>> = 1;
template <bool G> constexpr int kFeedbackForm<STwoBands<G>> = 1;
template <bool G> constexpr int kFeedbackForm<SThreeBands<G>> = 1;
// Form 2 makes RunMono read with SLatestValueReadPosition, which takes depths but no history from
// the mono form.
template <bool G> constexpr int kFeedbackForm<SPulse<G>> = 2;
template <bool G> constexpr int kFeedbackForm<SQuantizer<G>> = 2;

// The modulator's form: mono output with a DC offset; phase modulation by the input or by the
// module's own output only on the free-running phase.
template <class Kernel, class Driver>
void RunMono(const STableVoiceInput& in, Kernel& k, Driver& driver, SFrameState& f, float* out, int32_t frames)
{
    // A reference, because the history written below has to reach the caller's form for the next
    // block.
    SMonoVoiceForm& m = *in.mono;
    const SMonoOffsetOutput o{m.level, m.levelStep, m.offset, m.offsetStep};
    // Takes the position by reference so that the history it gathers can be read back after the
    // run. Its type picks the loop's instantiation.
    auto run = [&](auto& position) {
        using P = std::decay_t<decltype(position)>;
        if (in.add)
            RunFrames<Kernel, Driver, P, SNoSecondInput, true>(k, driver, position, SNoSecondInput{}, o, f, out,
                                                               frames);
        else
            RunFrames<Kernel, Driver, P, SNoSecondInput, false>(k, driver, position, SNoSecondInput{}, o, f, out,
                                                                frames);
    };
    // Under the linear FM driver this branch is not compiled, so the feedback flag has no effect
    // there and the read position is plain.
    if constexpr (std::is_same_v<Driver, SFreeRunningPhase>)
    {
        // Feedback is tested before the FM input and returns, so the two never modulate the phase
        // together.
        if (m.feedback)
        {
            if constexpr (kFeedbackForm<Kernel> == 1)
            {
                SFeedbackReadPosition p{m.history[0], m.history[1], m.feedbackWeight[0], m.feedbackWeight[1],
                                        m.phaseDepth};
                run(p);
                m.history[0] = p.h1;
                m.history[1] = p.h2;
            }
            else if constexpr (kFeedbackForm<Kernel> == 2)
            {
                SLatestValueReadPosition p{m.fmDepth, m.phaseDepth};
                run(p);
            }
            else
            {
                // Window, one-shot and warp kernels have form 0: with feedback set they read
                // unmodulated, even when an FM input is present.
                SPlainReadPosition p;
                run(p);
            }
            return;
        }
        if (in.fmInput && !in.linearFm)
        {
            SPhaseModulatedReadPosition p{in.fmInput, m.phaseDepth};
            run(p);
            return;
        }
    }
    SPlainReadPosition p;
    run(p);
}

template <class Kernel, class Driver, class Position>
void RunInput(const STableVoiceInput& in, Kernel& k, Driver& driver, const Position& p, SFrameState& f, float* out,
              int32_t frames)
{
    // A null input is tested first, so the mode matters only when there is a signal to read.
    if (!in.amInput)
        Run(in.add, k, driver, p, SNoSecondInput{}, f, out, frames);
    else if (in.amMode == 0)
        Run(in.add, k, driver, p, SRingInput{in.amInput}, f, out, frames);
    else if (in.amMode == 2)
        Run(in.add, k, driver, p, SMixThroughInput{in.amInput, in.amScale, in.amLevelStart, in.amLevelStep}, f,
            out, frames);
    else
        Run(in.add, k, driver, p, SMixInput{in.amInput}, f, out, frames);
}

// Phase modulation moves the reads of the free-running loop only.
template <class Kernel, class Driver>
void RunInput(const STableVoiceInput& in, Kernel& k, Driver& driver, SFrameState& f, float* out, int32_t frames)
{
    // The mono form ignores the amplitude input. RenderTableVoice turns sync off for it, so the
    // synced drivers never get here with a form, and the constexpr test avoids instantiating
    // RunMono for them.
    if (in.mono)
    {
        if constexpr (std::is_same_v<Driver, SFreeRunningPhase> || std::is_same_v<Driver, SLinearFmPhase>)
            RunMono(in, k, driver, f, out, frames);
        return;
    }
    if constexpr (std::is_same_v<Driver, SFreeRunningPhase>)
        if (in.fmInput && !in.linearFm)
        {
            RunInput(in, k, driver, SPhaseModulatedReadPosition{in.fmInput}, f, out, frames);
            return;
        }
    RunInput(in, k, driver, SPlainReadPosition{}, f, out, frames);
}

template <template <bool> class Kernel, class Driver>
void RunGlide(bool glide, const STableVoiceInput& in, const SKernelSetup& s, Driver& driver, SFrameState& f,
              float* out, int32_t frames)
{
    // The kernel lives for this block only. What must outlast it goes through the driver, the
    // frame state or the mono form.
    if (glide)
    {
        Kernel<true> k(s);
        RunInput(in, k, driver, f, out, frames);
    }
    else
    {
        Kernel<false> k(s);
        RunInput(in, k, driver, f, out, frames);
    }
}
} // namespace

SShapeSetup ComputeShapeSetup(const STableVoiceInput& in)
{
    SShapeSetup s;
    // Converts pitch to bands: at 1/3 band per semitone an octave is 4 bands, so an increment of 2
    // gives about 4.02.
    const float x = 12.0f * in.bandsPerSemitone * Log2Approx(in.increment);
    int32_t p1 = 0, p2 = 0, p3 = 0;
    float w1 = 0.0f, w2 = 0.0f, w3 = 0.0f;
    // The call takes the second position and weight before the first. Keep this order, or the two
    // bands change places.
    ComputeWaveShapeParams(in.sourceKind, in.shapeType, SaneUnit(in.tone), SaneUnit(in.amount), x, &s.kernel, &p2,
                           &p1, &p3, &w2, &w1, &w3, in.bandOffset);
    // A kernel number outside 0 to 8 falls back to the plain kernel.
    if (s.kernel < 0 || s.kernel > 8)
        s.kernel = 0;
    s.position[0] = ClampPosition(p1);
    s.position[1] = ClampPosition(p2);
    s.position[2] = ClampPosition(p3);
    s.weight[0] = w1;
    s.weight[1] = w2;
    s.weight[2] = w3;
    return s;
}

namespace
{
// Declared ahead because RenderTableVoice calls it before its definition further down.
template <class Driver>
void RenderTableVoiceWith(const STableVoiceInput& in, SUnisonRenderState& st, int j, float* out, Driver& driver);
}

// The previous increment must be read before the inner render, which overwrites it with the new
// target.
void RenderTableVoice(const STableVoiceInput& in, SUnisonRenderState& st, int j, float* out)
{
    if (in.frames <= 0)
        return;
    // The increment becomes 16.16 fixed point: 1.5 table samples per frame is 98304.
    const int32_t i1 = TruncToInt(in.increment * 65536.0f);
    // A negative stored increment means there is none, so the voice starts at its target without a
    // glide.
    const int32_t i0 = st.previousIncrement[j] < 0 ? i1 : st.previousIncrement[j];
    // Going from 65536 to 98304 over 64 frames steps by 512. Truncation may leave the glide short
    // of its target, but the target itself is stored, so the shortfall does not build up in the
    // increment.
    const int32_t di = TruncToInt(static_cast<float>(WrapSub(i1, i0)) * (1.0f / static_cast<float>(in.frames)));
    const uint32_t phase = static_cast<uint32_t>(st.phase[j]) & kOscillatorPhaseMask;
    // Linear FM and sync with FM glide a float increment to the unrounded target; the modulator
    // scales it by its depth and keeps it unrounded between blocks.
    float f1 = in.increment * 65536.0f;
    float f0 = st.previousIncrement[j] < 0 ? f1 : static_cast<float>(st.previousIncrement[j]);
    if (in.mono)
    {
        // Depth scales the target only; the stored start already includes the depth of the linear
        // FM block that left it.
        f1 = f1 * in.mono->fmDepth;
        f0 = in.mono->previousIncrement >= 0.0f ? in.mono->previousIncrement : f1;
    }
    const float df = (f1 - f0) * (1.0f / static_cast<float>(in.frames));
    const bool sync = in.sync && !in.mono;
    // A synced voice treats its FM input as linear whatever the flag says, so phase modulation and
    // sync never combine.
    const bool linearFm = in.fmInput && (in.linearFm || sync);
    if (in.mono)
        in.mono->previousIncrement = linearFm ? f1 : static_cast<float>(i1);
    if (sync && linearFm)
    {
        SSyncedFmPhase d{phase,
                         kOscillatorPhaseMask,
                         f0,
                         df,
                         in.fmInput,
                         st.syncPhase[j] & static_cast<int32_t>(kOscillatorPhaseMask),
                         in.masterIncrement,
                         SSyncedPhase::Inverse(in.masterIncrement)};
        RenderTableVoiceWith(in, st, j, out, d);
        // The inner render stores the oscillator phase but not the sync phase, which only the
        // synced drivers have.
        st.syncPhase[j] = d.sync;
    }
    else if (linearFm)
    {
        SLinearFmPhase d{phase, kOscillatorPhaseMask, f0, df, in.fmInput};
        RenderTableVoiceWith(in, st, j, out, d);
    }
    else if (sync)
    {
        SSyncedPhase d{phase,
                       static_cast<uint32_t>(i0),
                       static_cast<uint32_t>(di),
                       kOscillatorPhaseMask,
                       st.syncPhase[j] & static_cast<int32_t>(kOscillatorPhaseMask),
                       in.masterIncrement,
                       SSyncedPhase::Inverse(in.masterIncrement)};
        RenderTableVoiceWith(in, st, j, out, d);
        st.syncPhase[j] = d.sync;
    }
    else
    {
        // Unsigned values make wrapping well defined. A falling step of -512 becomes 4294966784,
        // and adding it still lowers the increment by 512.
        SFreeRunningPhase d{phase, static_cast<uint32_t>(i0), static_cast<uint32_t>(di), kOscillatorPhaseMask};
        RenderTableVoiceWith(in, st, j, out, d);
    }
}

namespace
{
template <class Driver>
void RenderTableVoiceWith(const STableVoiceInput& in, SUnisonRenderState& st, int j, float* out, Driver& driver)
{
    const int32_t n = in.frames;
    if (n <= 0)
        return;
    const float invN = 1.0f / static_cast<float>(n);
    const float amount = SaneUnit(in.amount);

    const int32_t i1 = TruncToInt(in.increment * 65536.0f);
    const uint32_t mask = kOscillatorPhaseMask;

    // A caller that keeps a shape must recompute it when the tone, amount, increment or shape type
    // changes, since it is used here as it stands.
    const SShapeSetup shape = in.shape ? *in.shape : ComputeShapeSetup(in);

    // Pulse offset.
    const int32_t offset1 = TruncToInt(static_cast<float>(kOscillatorCycleLength) * 65536.0f * amount);
    // The offset is stored whichever kernel runs, so a change to the pulse kernel glides from the
    // latest amount.
    const int32_t offset0 = st.previousPhaseOffset[j] < 0 ? offset1 : st.previousPhaseOffset[j];
    const int32_t offsetStep = TruncToInt(static_cast<float>(WrapSub(offset1, offset0)) * invN);

    // Kernel 5 and 6 read speed, kernel 7 warp amount, kernel 8 step count.
    float p1Target = 0.0f;
    // Speed grows exponentially with the amount: kernel 5 runs from 1/2048 to 16/2048, kernel 6
    // from 1/2048 to 64/2048.
    if (shape.kernel == 5)
        p1Target = std::exp2(4.0f * amount) / 2048.0f;
    else if (shape.kernel == 6)
        p1Target = std::exp2(6.0f * amount) / 2048.0f;
    else if (shape.kernel == 8)
        p1Target = SaneQuantizerSteps(in.quantizerSteps);
    // Zero doubles as the mark for no earlier value, and a stored value that is not finite is
    // treated the same way.
    const float storedP1 = std::isfinite(st.previousP1Value[j]) ? st.previousP1Value[j] : 0.0f;
    const float p1Start = storedP1 == 0.0f ? p1Target : storedP1;
    int32_t warp1 = ClampWarp(ShapeAmountToFixed(in.shapeType, amount));
    const int32_t warp0 = st.previousWarpAmount[j] < 0 ? warp1 : ClampWarp(st.previousWarpAmount[j]);

    SFrameState f;
    f.pendingA = st.pendingSampleA[j];
    f.pendingB = st.pendingSampleB[j];

    // Both level ends must be zero, so that a fade in or out is still rendered.
    const bool silent = in.forceSilent || (in.levelTarget == 0.0f && in.levelStart == 0.0f) || !in.bandTables;
    int32_t stored[3] = {0, 0, 0};
    if (silent)
    {
        // An adding voice leaves the block alone, but a writing voice must fill it because later
        // voices add to its contents.
        if (!in.add)
        {
            const float* noise = in.denormalNoise;
            // The modulator's DC offset stays while it is silent.
            float offset = in.mono ? in.mono->offset : 0.0f;
            const float offsetStep = in.mono ? in.mono->offsetStep : 0.0f;
            for (int32_t i = 0; i < n; ++i)
            {
                const float v = noise ? (in.mono ? offset + noise[i] : noise[i]) : offset;
                out[2 * i] = v;
                out[2 * i + 1] = v;
                offset += offsetStep;
            }
        }
        // The phase keeps running through silence, so the voice does not resume from where it fell
        // silent.
        for (int32_t i = 0; i < n; ++i)
            driver.Advance(i);
    }
    else
    {
        const SVoiceGains g = ComputeVoiceGains(SaneGain(in.levelStart), SaneGain(in.levelTarget),
                                                SanePan(in.panStart), SanePan(in.panTarget), invN);
        f.gainLeft = g.left;
        f.stepLeft = g.stepLeft;
        f.gainRight = g.right;
        f.stepRight = g.stepRight;

        SKernelSetup s;
        s.tables = in.bandTables;
        s.weight[0] = shape.weight[0];
        s.weight[1] = shape.weight[1];
        s.weight[2] = shape.weight[2];
        s.offset = static_cast<uint32_t>(offset0);
        s.offsetStep = static_cast<uint32_t>(offsetStep);
        s.p1Start = p1Start;
        s.p1Step = (p1Target - p1Start) / static_cast<float>(n);
        // Twice the per-frame step, covering the whole change in n / 2 steps: 4 to 8 over 64
        // frames gives 0.125, applied 32 times. The warp step below is scaled the same way.
        s.quantizerStep = (p1Target - p1Start) * 2.0f / static_cast<float>(n);
        s.warp = warp0;
        s.warpStep = (warp1 - warp0) * 2 / n;
        // Shape types 9 to 13 map to tables 0 to 4; other types use table 0, which keeps the index
        // in range.
        s.window = WindowShapeTables[in.shapeType >= 9 && in.shapeType <= 13 ? in.shapeType - 9 : 0];
        s.mask = mask;

        // Stored band positions: a position glides from its stored value towards its target.
        const int32_t* target = shape.position;
        const int32_t prev[3] = {st.previousShapePosition[0][j], st.previousShapePosition[1][j],
                                 st.previousShapePosition[2][j]};
        // Integer division drops the remainder: a change of 100 over 64 frames steps by 1 and
        // covers 64, and a change smaller than n does not move within the block. The next block
        // starts from the stored target.
        auto setPosition = [&](int k, bool glide) {
            s.position[k] = glide ? prev[k] : target[k];
            s.positionStep[k] = glide ? (target[k] - prev[k]) / n : 0;
        };
        bool glide = false;
        switch (shape.kernel)
        {
        // The second position is held at its target, so only the first decides whether to glide.
        case 1:
            glide = !Steady(prev[0], target[0]);
            setPosition(0, glide);
            setPosition(1, false);
            break;
        // If either position moves, both use the gliding form; one already on its target gets a
        // step of 0.
        case 2:
            glide = !(Steady(prev[0], target[0]) && Steady(prev[1], target[1]));
            setPosition(0, glide);
            setPosition(1, glide);
            break;
        case 3:
            glide = !(Steady(prev[0], target[0]) && Steady(prev[2], target[2]));
            setPosition(0, glide);
            setPosition(1, false);
            setPosition(2, glide);
            break;
        default:
            glide = !Steady(prev[0], target[0]);
            setPosition(0, glide);
            break;
        }

        switch (shape.kernel)
        {
        case 0: RunGlide<SPlain>(glide, in, s, driver, f, out, n); break;
        case 1: RunGlide<STwoBandsFixedSecond>(glide, in, s, driver, f, out, n); break;
        case 2: RunGlide<STwoBands>(glide, in, s, driver, f, out, n); break;
        case 3: RunGlide<SThreeBands>(glide, in, s, driver, f, out, n); break;
        case 4: RunGlide<SPulse>(glide, in, s, driver, f, out, n); break;
        case 5: RunGlide<SWindow>(glide, in, s, driver, f, out, n); break;
        case 6: RunGlide<SOneShot>(glide, in, s, driver, f, out, n); break;
        case 7: RunGlide<SWarp>(glide, in, s, driver, f, out, n); break;
        default: RunGlide<SQuantizer>(glide, in, s, driver, f, out, n); break;
        }
        // Positions that the kernel does not use are stored as 0.
        const int used = shape.kernel == 3 ? 3 : (shape.kernel >= 1 && shape.kernel <= 2 ? 2 : 1);
        for (int k = 0; k < used; ++k)
            stored[k] = target[k];
    }

    st.phase[j] = static_cast<int32_t>(driver.phase & mask);
    // Stores the exact target rather than the driver's last increment, which truncated steps may
    // leave slightly off.
    st.previousIncrement[j] = i1;
    st.previousPhaseOffset[j] = offset1;
    st.previousShapePosition[0][j] = stored[0];
    st.previousShapePosition[1][j] = stored[1];
    st.previousShapePosition[2][j] = stored[2];
    st.pendingSampleA[j] = f.pendingA;
    st.pendingSampleB[j] = f.pendingB;
    // Kernels 5, 6 and 8 share this one value. Other kernels leave it as it was.
    if (shape.kernel == 5 || shape.kernel == 6 || shape.kernel == 8)
        st.previousP1Value[j] = p1Target;
    if (shape.kernel == 7)
        st.previousWarpAmount[j] = warp1;
}
} // namespace

// Every rejection comes before the first write to the state, so RenderTableVoice can still render
// a refused voice from the same start.
bool PrepareTableLaneVoice(const STableVoiceInput& in, SUnisonRenderState& st, int j, STableLaneVoice* lane)
{
    const int32_t n = in.frames;
    if (n <= 0 || in.mono || in.sync || in.fmInput || in.amInput || in.forceSilent || !in.bandTables ||
        (in.levelTarget == 0.0f && in.levelStart == 0.0f))
        return false;
    const SShapeSetup shape = in.shape ? *in.shape : ComputeShapeSetup(in);
    if (shape.kernel != 0)
        return false;
    // The same set-up as the one-voice loop, step by step.
    const int32_t i1 = TruncToInt(in.increment * 65536.0f);
    const int32_t i0 = st.previousIncrement[j] < 0 ? i1 : st.previousIncrement[j];
    // Must stay equal to the arithmetic in RenderTableVoice, since a voice may change loops
    // between blocks and would otherwise glide differently.
    const int32_t di = TruncToInt(static_cast<float>(WrapSub(i1, i0)) * (1.0f / static_cast<float>(n)));
    const float invN = 1.0f / static_cast<float>(n);
    const float amount = SaneUnit(in.amount);
    const int32_t offset1 = TruncToInt(static_cast<float>(kOscillatorCycleLength) * 65536.0f * amount);
    const SVoiceGains g = ComputeVoiceGains(SaneGain(in.levelStart), SaneGain(in.levelTarget), SanePan(in.panStart),
                                            SanePan(in.panTarget), invN);
    const int32_t target = shape.position[0];
    const int32_t prev = st.previousShapePosition[0][j];
    const bool glide = !Steady(prev, target);
    lane->tables = in.bandTables;
    lane->phase = static_cast<uint32_t>(st.phase[j]) & kOscillatorPhaseMask;
    lane->increment = static_cast<uint32_t>(i0);
    lane->step = static_cast<uint32_t>(di);
    lane->position = glide ? prev : target;
    lane->positionStep = glide ? (target - prev) / n : 0;
    lane->gainLeft = g.left;
    lane->stepLeft = g.stepLeft;
    lane->gainRight = g.right;
    lane->stepRight = g.stepRight;
    // Phase and pending value have to be copied back from the lane after the run, or the next
    // block would start from this block's phase again.
    lane->pending = st.pendingSampleA[j];
    st.previousIncrement[j] = i1;
    // The plain kernel does not use the offset, but storing it gives a later pulse kernel the same
    // start as the one-voice loop would.
    st.previousPhaseOffset[j] = offset1;
    st.previousShapePosition[0][j] = target;
    st.previousShapePosition[1][j] = 0;
    st.previousShapePosition[2][j] = 0;
    return true;
}

void RenderSilentBlock(float* out, int32_t frames, bool add)
{
    // The frame test also keeps a negative count from turning into a huge size. Each frame is two
    // floats, and all-zero bytes are 0.0f.
    if (!add && frames > 0)
        std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
}
