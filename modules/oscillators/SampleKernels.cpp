/*
 * Plays recorded frames into interleaved stereo blocks, as one region with optional loops or as a
 * chain of slices. PrepareSampleRegion forces the region's bounds into order, chooses a kernel and
 * finds the start position. The kernel reads frames through SReader, lets SLoopState bend the
 * position at the loop ends, and leaves position, increment and pending frame in the slot for the
 * next block. RenderSampleSlices is a separate path with its own slot and a second clock for the
 * slice timing. Positions on both paths carry 16 fractional bits in 64-bit integers.
 */
#include "modules/oscillators/SampleKernels.h"

#include <cmath>

#include "dsp/DspTables.h"
#include "foundation/Numeric.h"

void SSampleFadeRecord::Set(int32_t offset, int32_t end, int32_t fadeIn, int32_t fadeOut)
{
    StartFixed = static_cast<int64_t>(offset) << 16;
    EndFixed = static_cast<int64_t>(end) << 16;
    Start = offset;
    End = end;
    // Wide sums: fade lengths come from user files.
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    // Negative fade lengths count as 0. An offset of 100 with a fade-in of 50 ends the fade at
    // frame 150.
    FadeInEnd = narrow(static_cast<int64_t>(offset) + (fadeIn > 0 ? fadeIn : 0));
    FadeOutStart = narrow(static_cast<int64_t>(end) - (fadeOut > 0 ? fadeOut : 0));
    // The comparison also guards the division: the fade end lies beyond the start only when fadeIn
    // is above 0. The next line does the same for the fade-out.
    FadeInSlope = FadeInEnd > Start ? 0.999f / static_cast<float>(fadeIn) : 0.0f;
    FadeOutSlope = End > FadeOutStart ? 0.999f / static_cast<float>(fadeOut) : 0.0f;
}

float SSampleFadeRecord::GetGain(int64_t p) const
{
    // Positions outside the region take the gain of its nearest edge.
    if (p < StartFixed)
        p = StartFixed;
    if (p > EndFixed)
        p = EndFixed;
    const int32_t i = static_cast<int32_t>(p >> 16);
    const float x = static_cast<float>(p & 0xFFFF) / 65536.0f;
    // Rises from 0.001 to 1 and, being tested first, wins where the two fades overlap.
    if (i < FadeInEnd)
        return (static_cast<float>(static_cast<int64_t>(i) - Start) + x) * FadeInSlope + 0.001f;
    if (i > FadeOutStart)
        return 1.0f - (static_cast<float>(static_cast<int64_t>(i) - FadeOutStart) + x) * FadeOutSlope;
    return 1.0f;
}

namespace
{
// Mono readers fill l and leave r at 0.
struct SFrame
{
    float l = 0.0f, r = 0.0f;
};

// Reads without a bounds check of its own. Besides frame i the normal quality touches the next
// frame and the high quality the following seven, so the frame data has to reach beyond the last
// position played.
template <int Channels, int Quality>
inline SFrame ReadAt(const float* frames, int64_t p)
{
    const int64_t i = p >> 16;
    SFrame v;
    if constexpr (Quality == kSampleLow)
    {
        v.l = frames[i * Channels];
        if constexpr (Channels == 2)
            v.r = frames[i * 2 + 1];
    }
    else if constexpr (Quality == kSampleNormal)
    {
        const float x = static_cast<float>(p & 0xFFFF) / 65536.0f;
        const float* f = frames + i * Channels;
        v.l = f[0] + (f[Channels] - f[0]) * x;
        if constexpr (Channels == 2)
            v.r = f[1] + (f[3] - f[1]) * x;
    }
    else
    {
        // The upper 8 bits of the fraction choose one of 256 rows with 8 weights each.
        const float* taps = SincTable8 + ((p >> 8) & 0xFF) * 8;
        const float* f = frames + i * Channels;
        for (int t = 0; t < 8; ++t)
        {
            v.l += taps[t] * f[t * Channels];
            if constexpr (Channels == 2)
                v.r += taps[t] * f[t * Channels + 1];
        }
    }
    return v;
}

// Gives the frame at a position, silence outside the region and, in a crossfade loop, a blend near
// the loop end. Loop mode and quality are fixed at compile time.
template <int Channels, int Loop, int Quality>
struct SReader
{
    const float* frames;
    int64_t o, e;
    // Crossfade zone.
    int64_t zone = 0, le = 0, back = 0;
    float scale = 0.0f;
    const float* curves = nullptr;

    SFrame Plain(int64_t p) const
    {
        if (p < o || p >= e)
            return SFrame{};
        return ReadAt<Channels, Quality>(frames, p);
    }
    SFrame operator()(int64_t p) const
    {
        if constexpr (Loop != kSampleCrossfadeLoop)
            return Plain(p);
        else
        {
            if (p < o || p >= e)
                return SFrame{};
            SFrame cur = ReadAt<Channels, Quality>(frames, p);
            // The blend covers the stretch from zone to the loop end. The frame mixed in lies one
            // loop length earlier and is silent if that falls before the region.
            if (p < zone || p >= le)
                return cur;
            // The material before the loop start fades in towards the loop end.
            const SFrame pre = Plain(p - back);
            // Maps the zone onto 1024 curve steps with 16 fractional bits. In a zone of 100 frames
            // the scale is 10.24, so frame 50 lands on step 512.
            int32_t s = static_cast<int32_t>(static_cast<float>(p - zone) * scale);
            if (s < 0)
                s = 0;
            // Keeps h at 1023 or below, so h + 1 stays inside the 1025 points of a curve.
            if (s > (1024 << 16) - 1)
                s = (1024 << 16) - 1;
            const int h = s >> 16;
            const float y = static_cast<float>(s & 0xFFFF) / 65536.0f;
            // Two curves lie one after the other: the first weights the earlier material, the
            // second the current frame.
            const float* cin = curves;
            const float* cout = curves + 1025;
            const float wo = cout[h] + (cout[h + 1] - cout[h]) * y;
            const float wi = cin[h] + (cin[h + 1] - cin[h]) * y;
            SFrame v;
            v.l = cur.l * wo + pre.l * wi;
            if constexpr (Channels == 2)
                v.r = cur.r * wo + pre.r * wi;
            return v;
        }
    }
};

// Watches each move of the position for a crossing of the loop's start or end and applies the loop
// type. It works on the caller's position and increment, so the kernel has to call it after every
// frame.
struct SLoopState
{
    int64_t ls = 0, le = 0, jump = 0;
    int32_t type = 0;
    int32_t counter = 0;

    // From a to b = a + inc; may move b or turn inc.
    void Cross(int64_t a, int64_t& b, int64_t& inc)
    {
        if (a < le && le <= b)
        {
            // Type 0 jumps back by the loop length, keeping the fraction: in a loop from 100 to
            // 200, 200.5 becomes 100.5. Once the counter is 0 the position runs on past the end.
            if (type == 0)
            {
                if (counter > 0)
                {
                    b -= jump;
                    --counter;
                }
            }
            else if (type == 1)
            {
                // Type 1 plays the loop backwards, so reaching the end just turns the direction; b
                // stays where it is and falls back with the next step.
                if (inc > 0)
                    inc = -inc;
                --counter;
            }
            else if (type == 2)
            {
                inc = -inc;
                --counter;
            }
        }
        else if (b < ls && ls <= a)
        {
            if (type == 0)
            {
                // Entering the start backwards turns a type 0 loop forwards, the mirror of type 1
                // at the end.
                if (inc < 0)
                    inc = -inc;
                --counter;
            }
            else if (type == 1)
            {
                if (counter > 0)
                {
                    // Type 1 repeats from here: the position moves up by the loop length until the
                    // counter is used up, then plays on towards the region's start.
                    b += jump;
                    --counter;
                }
            }
            else if (type == 2)
            {
                inc = -inc;
                --counter;
            }
        }
    }
};

// The balance law's channel weights min(max(2p, 0), 1) and min(max(2p - 1, 0), 1), formed in
// double and stored in single.
inline float LeftWeight(float p)
{
    const double u = 2.0 * static_cast<double>(p);
    return static_cast<float>((std::fabs(u) - std::fabs(u - 1.0) + 1.0) * 0.5);
}
inline float RightWeight(float p)
{
    const double u = 2.0 * static_cast<double>(p) - 1.0;
    return static_cast<float>((std::fabs(u) - std::fabs(u - 1.0) + 1.0) * 0.5);
}

// Renders one block for a fixed combination of channels, loop, quality and output kind. Everything
// that must survive the block is read from the slot at the start and written back at the end.
template <int Channels, int Loop, int Quality, bool Mod>
void RenderKernel(SSampleSlotState& slot, const SSampleRegionView& region, const SSampleBlock& block)
{
    constexpr int Q = Mod ? kSampleNormal : Quality;
    // Only the normal quality and the modulator output apply the region's fades; the others keep
    // both gains at 1 and leave slot.FadeGain alone.
    constexpr bool Fades = Mod || Quality == kSampleNormal;
    const int32_t frames = block.Frames;
    const float inv = block.InvFrames;
    const int32_t target = block.Target;

    SReader<Channels, Loop, Q> read{region.Frames, static_cast<int64_t>(region.Offset) << 16,
                                    static_cast<int64_t>(region.End) << 16};
    SLoopState loop;
    if constexpr (Loop != kSampleNoLoop)
    {
        loop.ls = static_cast<int64_t>(region.LoopStart) << 16;
        loop.le = static_cast<int64_t>(region.LoopEnd) << 16;
        // After release a sustain loop gets a jump of 0, so crossing its end no longer moves the
        // position and playback continues into the rest of the region.
        loop.jump = (region.Sustain && block.Released != 0)
                        ? 0
                        : static_cast<int64_t>(region.LoopEnd - region.LoopStart) << 16;
        loop.type = region.LoopType;
        loop.counter = slot.LoopCounter;
    }
    if constexpr (Loop == kSampleCrossfadeLoop)
    {
        // At least one frame, so the scale below does not divide by zero.
        const int32_t x = region.CrossfadeFrames > 0 ? region.CrossfadeFrames : 1;
        read.zone = static_cast<int64_t>(region.LoopEnd - x) << 16;
        read.le = loop.le;
        read.back = static_cast<int64_t>(region.LoopEnd - region.LoopStart) << 16;
        read.scale = 1024.0f / static_cast<float>(x);
        read.curves = region.Curves;
    }

    // A negative stored increment starts the block at the target without a glide. A negative
    // target, as for backward playback, leads to this in the following block.
    const float cur = slot.PrevIncrement >= 0.0f ? slot.PrevIncrement : static_cast<float>(target);
    int64_t inc = static_cast<int64_t>(cur);
    // From 65536 to 131072 over 64 frames the step is 1024 per frame.
    const int64_t step = static_cast<int64_t>(static_cast<float>(static_cast<int64_t>(target) - inc) * inv);
    int64_t P = slot.Position;

    float f0 = 1.0f, f1 = 1.0f;
    if constexpr (Fades)
    {
        f0 = slot.FadeGain;
        // Estimates where the block will end from the mean increment, without regard to loop
        // jumps: increments 65536 and 131072 over 64 frames move 96 frames. The fade is then a
        // straight ramp between the gains at both ends.
        f1 = region.Fade.GetGain(P + (((inc + static_cast<int64_t>(target)) * frames) >> 1));
    }

    // Gain ramps.
    float* out = block.Output;
    const float mix = block.Mix;
    float gA = 0, gAStep = 0, gB = 0, gBStep = 0, gC = 0, gCStep = 0, gD = 0, gDStep = 0;
    if constexpr (Mod)
    {
        // gA gain, gB offset.
        const float half = Channels == 2 ? 0.5f : 1.0f;
        gA = block.G0 * f0 * half;
        gAStep = (block.G1 - block.G0) * inv * half;
        gB = block.P0;
        gBStep = (block.P1 - block.P0) * inv;
    }
    else if constexpr (Channels == 1)
    {
        // gA pan, gB gain.
        gA = block.P0;
        gAStep = (block.P1 - block.P0) * inv;
        // Fade and level are multiplied at the two block ends, and the product is ramped.
        gB = block.G0 * f0;
        gBStep = (block.G1 * f1 - gB) * inv;
    }
    else
    {
        // Four gains carry each source channel to each output. A pan of 0.5 gives LL and RR 1 and
        // the cross terms 0; at 0.75 half of the left channel moves over to the right output,
        // while the right channel stays in full.
        const float ga = block.G0 * f0, gb = block.G1 * f1;
        const float LL0 = (1.0f - RightWeight(block.P0)) * ga, LL1 = (1.0f - RightWeight(block.P1)) * gb;
        const float LR0 = (1.0f - LeftWeight(block.P0)) * ga, LR1 = (1.0f - LeftWeight(block.P1)) * gb;
        const float RL0 = RightWeight(block.P0) * ga, RL1 = RightWeight(block.P1) * gb;
        const float RR0 = LeftWeight(block.P0) * ga, RR1 = LeftWeight(block.P1) * gb;
        gA = LL0;
        gAStep = (LL1 - LL0) * inv;
        gB = LR0;
        gBStep = (LR1 - LR0) * inv;
        gC = RL0;
        gCStep = (RL1 - RL0) * inv;
        gD = RR0;
        gDStep = (RR1 - RR0) * inv;
    }

    // Writes one frame and then moves the gains. A mix of 0 replaces the output and a mix of 1
    // adds to it.
    auto emit = [&](const SFrame& v) {
        if constexpr (Mod)
        {
            // A modulator sends one value to both outputs; with the halved gain a stereo frame
            // counts as the mean of its channels.
            const float m = Channels == 2 ? v.l + v.r : v.l;
            out[0] = mix * out[0] + gA * m + gB;
            out[1] = mix * out[1] + gA * m + gB;
            gA += gAStep;
            gB += gBStep;
        }
        else if constexpr (Channels == 1)
        {
            out[0] = mix * out[0] + (1.0f - gA) * gB * v.l;
            out[1] = mix * out[1] + gA * gB * v.l;
            gA += gAStep;
            gB += gBStep;
        }
        else
        {
            out[0] = mix * out[0] + gA * v.l + gB * v.r;
            out[1] = mix * out[1] + gC * v.l + gD * v.r;
            gA += gAStep;
            gB += gBStep;
            gC += gCStep;
            gD += gDStep;
        }
        out += 2;
    };

    // Output runs one frame behind reading. Four positions p0 to p3 emit the stored frame, p0, p1
    // and p2, and p3 waits in the slot for the next block.
    SFrame pending{slot.PendingLeft, slot.PendingRight};
    // Frames are taken in pairs, so an odd count leaves its last frame unwritten.
    for (int32_t k = 0; k < frames / 2; ++k)
    {
        // P is read before the move, since the crossing test can shift the following position or
        // turn the increment.
        const SFrame a = read(P);
        int64_t Q2 = P + inc;
        if constexpr (Loop != kSampleNoLoop)
            loop.Cross(P, Q2, inc);
        inc += step;
        emit(pending);
        pending = read(Q2);
        int64_t next = Q2 + inc;
        if constexpr (Loop != kSampleNoLoop)
            loop.Cross(Q2, next, inc);
        inc += step;
        emit(a);
        P = next;
    }

    slot.PendingLeft = pending.l;
    slot.PendingRight = pending.r;
    slot.Position = P;
    // Storing the target drops the rounding of the truncated steps, so the next glide starts at
    // the exact value.
    slot.PrevIncrement = static_cast<float>(target);
    if constexpr (Fades)
        slot.FadeGain = f1;
    if constexpr (Loop != kSampleNoLoop)
    {
        // A turn inside the loop shows in inc but not in the stored target, so the direction is
        // kept separately.
        slot.Direction = inc > 0 ? 1 : -1;
        slot.LoopCounter = loop.counter;
    }
}

// Modulators ignore the requested quality, which spares two kernels per loop type. For audio an
// unknown quality gives null.
template <int Channels, int Loop, bool Mod>
SampleKernel ByQuality(int quality)
{
    if constexpr (Mod)
        return RenderKernel<Channels, Loop, kSampleNormal, true>;
    else
    {
        switch (quality)
        {
        case kSampleLow:
            return RenderKernel<Channels, Loop, kSampleLow, false>;
        case kSampleNormal:
            return RenderKernel<Channels, Loop, kSampleNormal, false>;
        case kSampleHigh:
            return RenderKernel<Channels, Loop, kSampleHigh, false>;
        default:
            return nullptr;
        }
    }
}

// Turns the run-time loop mode into a template argument before ByQuality does the same for the
// quality. An unknown mode gives null, which PrepareSampleRegion reports as failure.
template <int Channels, bool Mod>
SampleKernel ByLoop(int loop, int quality)
{
    switch (loop)
    {
    case kSampleNoLoop:
        return ByQuality<Channels, kSampleNoLoop, Mod>(quality);
    case kSampleLoop:
        return ByQuality<Channels, kSampleLoop, Mod>(quality);
    case kSampleCrossfadeLoop:
        return ByQuality<Channels, kSampleCrossfadeLoop, Mod>(quality);
    default:
        return nullptr;
    }
}
}  // namespace

SampleKernel SelectSampleKernel(int channels, int loop, int quality, bool modulatorOutput)
{
    if (channels == 1)
        return modulatorOutput ? ByLoop<1, true>(loop, quality) : ByLoop<1, false>(loop, quality);
    return modulatorOutput ? ByLoop<2, true>(loop, quality) : ByLoop<2, false>(loop, quality);
}

// On false the setup is only partly filled: View is written, Kernel and Position are not. Callers
// have to test the result before they render.
bool PrepareSampleRegion(const SSampleRegionOpcodes& op, const float* frames, const float* const* crossfadeCurves,
                         float startFraction, SSampleSetup& setup)
{
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
    SSampleRegionView& v = setup.View;
    const int32_t count = op.FrameCount > 0 ? op.FrameCount : 0;
    v.Frames = frames;
    // The order matters, as each limit uses the one before. With 1000 frames an End of 1200
    // becomes 1000, and an Offset of 1100 is then cut to 1000 too.
    v.End = clamp(op.End, 0, count);
    v.Offset = clamp(op.Offset, 0, v.End);
    v.LoopStart = clamp(op.LoopStart, v.Offset, v.End);
    v.LoopEnd = clamp(op.LoopEnd, v.Offset, v.End);
    v.LoopType = op.LoopType;
    v.Sustain = op.LoopMode == 3;
    v.Fade.Set(v.Offset, v.End, op.FadeIn, op.FadeOut);

    if (op.LoopMode < 0 || op.LoopMode > 3)
        return false;
    // The loop must have a length above 0, which also keeps the remainder by L further down
    // defined.
    const bool looping = (op.LoopMode == 2 || op.LoopMode == 3) && v.LoopEnd > v.LoopStart;
    // If the type, the length or the curve is unusable, the region falls back to a plain loop.
    const bool crossfade = looping && op.CrossfadeType >= 1 && op.CrossfadeType <= 4 && op.CrossfadeFrames >= 1 &&
                           crossfadeCurves && crossfadeCurves[op.CrossfadeType - 1];
    setup.Loop = !looping ? kSampleNoLoop : (crossfade ? kSampleCrossfadeLoop : kSampleLoop);
    v.CrossfadeFrames = crossfade ? op.CrossfadeFrames : 0;
    v.Curves = crossfade ? crossfadeCurves[op.CrossfadeType - 1] : nullptr;
    const int quality = op.Modulator ? kSampleNormal : op.Quality;
    SampleKernel kernel = SelectSampleKernel(op.Channels == 1 ? 1 : 2, setup.Loop, quality, op.Modulator);
    if (!kernel)
        return false;
    setup.Kernel = kernel;

    // A count of 0 or less stands for 65536 passes.
    setup.LoopCounter = op.LoopCount > 0 ? op.LoopCount : 65536;
    const bool reverse = op.Direction == 1;
    setup.Direction = reverse ? -1 : 1;
    float f = startFraction;
    // Written as a negated test so that a value that is not a number also becomes 0.
    if (!(f > 0.0f))
        f = 0.0f;
    if (f > 1.0f)
        f = 1.0f;
    const float o = static_cast<float>(v.Offset), e = static_cast<float>(v.End);
    // Backward playback measures the fraction from the end: between 100 and 500 a fraction of 0.25
    // starts at 200 forwards and at 400 backwards.
    int32_t s = reverse ? TruncToInt(e + (o - e) * f) : TruncToInt(o + (e - o) * f);
    // Large frame numbers lose digits in single precision, so the result is limited once more.
    s = clamp(s, v.Offset, v.End);
    if (looping)
    {
        const int32_t L = v.LoopEnd - v.LoopStart;
        // Folds a start beyond the loop into it. For a loop from 100 to 200, a forward start at
        // 250 becomes 150, and so does a backward start at 50.
        if (!reverse && s > v.LoopEnd)
            s = v.LoopStart + (s - v.LoopEnd) % L;
        else if (reverse && s < v.LoopStart)
            s = v.LoopEnd - (v.LoopStart - s) % L;
    }
    setup.Position = static_cast<int64_t>(s) << 16;
    return true;
}

float SampleSliceClockStep(float beatsPerSecond, float sampleRate, float outputRate, float sliceTempo)
{
    const float ratio = outputRate > 0.0f ? sampleRate / outputRate : 1.0f;
    if (!(sliceTempo > 0.0f))
        return ratio;
    // Beats per second times 60 is the tempo per minute. At 2 beats per second, a slice tempo of
    // 60 and equal rates the clock moves 2 sample frames per output frame.
    return beatsPerSecond * (ratio * 60.0f) / sliceTempo;
}

// Markers are the inner borders, so n markers make n + 1 slices. With offset 0, end 300 and
// markers at 100 and 200, slice 1 starts at 100; a slice without its marker starts at the end and
// is empty.
int32_t SampleSliceStart(const SSampleSliceView& v, int32_t slice)
{
    int32_t s = v.Offset;
    if (slice > 0)
        s = slice - 1 < v.MarkerCount && v.Markers ? v.Markers[slice - 1] : v.End;
    return s < v.Offset ? v.Offset : (s > v.End ? v.End : s);
}

// Slice n ends at marker n and the last one at the region's end. Both functions limit the result,
// so stray markers stay inside the region.
int32_t SampleSliceEnd(const SSampleSliceView& v, int32_t slice)
{
    int32_t s = v.End;
    if (slice >= 0 && slice < v.MarkerCount && v.Markers)
        s = v.Markers[slice];
    return s < v.Offset ? v.Offset : (s > v.End ? v.End : s);
}

namespace
{
// Keeps two positions: P reads the audio at the pitch increment, while the clock runs at the tempo
// step and decides envelope and slice changes. Pitch can therefore change without moving the slice
// borders in time.
template <int Channels>
void RenderSlices(SSampleSliceState& slot, const SSampleSliceView& view, const SSampleBlock& block)
{
    const int32_t frames = block.Frames;
    const float inv = block.InvFrames;
    const int32_t target = block.Target;
    const float cur = slot.PrevIncrement >= 0.0f ? slot.PrevIncrement : static_cast<float>(target);
    int64_t inc = static_cast<int64_t>(cur);
    const int64_t step = static_cast<int64_t>(static_cast<float>(static_cast<int64_t>(target) - inc) * inv);
    int64_t P = slot.Position;
    // Fades last at least one frame, which keeps the two reciprocals finite.
    const float fadeIn = view.FadeIn >= 1.0f ? view.FadeIn : 1.0f;
    const float fadeOut = view.FadeOut >= 1.0f ? view.FadeOut : 1.0f;
    const float invIn = 1.0f / fadeIn, invOut = 1.0f / fadeOut;
    const int32_t last = view.MarkerCount > 0 ? view.MarkerCount : 0;
    // An index outside the present slices restarts at the first.
    int32_t S = slot.SliceIndex < 0 || slot.SliceIndex > last ? 0 : slot.SliceIndex;
    float start = static_cast<float>(SampleSliceStart(view, S));
    float end = static_cast<float>(SampleSliceEnd(view, S));
    float clock = slot.SliceClock;
    const int64_t lowest = static_cast<int64_t>(view.Offset) << 16;

    float* out = block.Output;
    const float mix = block.Mix;
    float gA, gAStep, gB, gBStep, gC = 0, gCStep = 0, gD = 0, gDStep = 0;
    if constexpr (Channels == 1)
    {
        gA = block.P0;
        gAStep = (block.P1 - block.P0) * inv;
        gB = block.G0;
        gBStep = (block.G1 - block.G0) * inv;
    }
    else
    {
        // The same pan matrix as in RenderKernel, without a fade gain, because the slice envelope
        // does that work.
        const float LL0 = (1.0f - RightWeight(block.P0)) * block.G0, LL1 = (1.0f - RightWeight(block.P1)) * block.G1;
        const float LR0 = (1.0f - LeftWeight(block.P0)) * block.G0, LR1 = (1.0f - LeftWeight(block.P1)) * block.G1;
        const float RL0 = RightWeight(block.P0) * block.G0, RL1 = RightWeight(block.P1) * block.G1;
        const float RR0 = LeftWeight(block.P0) * block.G0, RR1 = LeftWeight(block.P1) * block.G1;
        gA = LL0;
        gAStep = (LL1 - LL0) * inv;
        gB = LR0;
        gBStep = (LR1 - LR0) * inv;
        gC = RL0;
        gCStep = (RL1 - RL0) * inv;
        gD = RR0;
        gDStep = (RR1 - RR0) * inv;
    }

    for (int32_t n = 0; n < frames; ++n)
    {
        const int64_t i = P >> 16;
        // Audio that reaches the slice's end before the clock does stays silent until the next
        // slice starts.
        float vl = 0.0f, vr = 0.0f;
        // A position below the region (a damaged increment) reads silence as one past its end does.
        if (static_cast<float>(i) < end && P >= lowest)
        {
            const float x = static_cast<float>(P & 0xFFFF) / 65536.0f;
            const float* f = view.Frames + i * Channels;
            vl = f[0] + (f[Channels] - f[0]) * x;
            if constexpr (Channels == 2)
                vr = f[1] + (f[3] - f[1]) * x;
        }
        // The fade-out is tested first, so it wins in a slice shorter than both fades. With end
        // 200, a fade-out of 20 and the clock at 190 the gain is 0.5.
        float env;
        if (clock > end - fadeOut)
            env = 1.0f - (clock - (end - fadeOut)) * invOut;
        else if (clock >= start + fadeIn)
            env = 1.0f;
        else
            env = (clock - start) * invIn;
        clock += view.ClockStep;
        P += inc;
        inc += step;
        vl *= env;
        vr *= env;
        if constexpr (Channels == 1)
        {
            out[0] = mix * out[0] + (1.0f - gA) * gB * vl;
            out[1] = mix * out[1] + gA * gB * vl;
            gA += gAStep;
            gB += gBStep;
        }
        else
        {
            out[0] = mix * out[0] + gA * vl + gB * vr;
            out[1] = mix * out[1] + gC * vl + gD * vr;
            gA += gAStep;
            gB += gBStep;
            gC += gCStep;
            gD += gDStep;
        }
        out += 2;
        if (clock >= end)
        {
            // After the last slice the first follows again. At most one slice is passed per frame,
            // so an empty one still takes a frame.
            S = S >= last ? 0 : S + 1;
            const int32_t s = SampleSliceStart(view, S);
            start = static_cast<float>(s);
            end = static_cast<float>(SampleSliceEnd(view, S));
            // Audio position and clock both return to the slice's start, which ends any drift
            // between them and drops the clock's overshoot.
            P = static_cast<int64_t>(s) << 16;
            clock = start;
        }
    }
    slot.SliceIndex = S;
    slot.SliceClock = clock;
    slot.Position = P;
    slot.PrevIncrement = static_cast<float>(target);
}
}  // namespace

void RenderSampleSlices(SSampleSliceState& slot, const SSampleSliceView& view, const SSampleBlock& block)
{
    // Without frame data the output block and the slot stay untouched.
    if (!view.Frames)
        return;
    view.Channels == 1 ? RenderSlices<1>(slot, view, block) : RenderSlices<2>(slot, view, block);
}
