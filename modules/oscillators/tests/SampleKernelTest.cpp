// The sample render kernels against a slow reference written from their steps, bit for bit, over
// a table of regions and blocks: mono and stereo, both directions, loop types with counts,
// sustain released mid-note, the four crossfade curves, the three qualities, start positions,
// increment ramps including huge and negative targets, mix 0 and 1 and several blocks; and the
// fade record.
#include "modules/oscillators/SampleKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/DspTables.h"

namespace
{
// Rewrites the sample kernels as slow, plain code and requires the real ones to give exactly the
// same floats. RefBlock renders one block: it works out ramps for increment, pan and gain, then
// fetches frames through RefRead, which blends the loop crossfade over the interpolation done by
// RefQualityRead. RefSlices does the same for slice playback. State structs carry position,
// increment and counters between blocks, so both sides must be given the same blocks in the same
// order. Because equality is exact, the order and grouping of the float operations matter as much
// as the formulas. Both sides share sinc and crossfade tables, built once before the tests.
struct SRefFrame
{
    float l = 0.0f, r = 0.0f;
};

// Everything the reference needs, kept apart from the kernel's own types.
struct SRefRegion
{
    // Borrowed interleaved samples; the vector has to outlive the region.
    const std::vector<float>* frames = nullptr;
    int channels = 1;
    // Whole frames, shifted left by 16 before they are compared with positions. The end and
    // loopEnd are exclusive.
    int offset = 0, end = 0, loopStart = 0, loopEnd = 0, loopType = 0;
    bool sustain = false;
    int crossfade = 0;
    // Two tables of 1025 values back to back: first the gain of the incoming signal, then that of
    // the outgoing one. Read only when the loop crossfades.
    const float* curves = nullptr;
    SSampleFadeRecord fade;
};

// Reads one frame at the 16.16 position p. Quality 0 takes the frame at or below p, 1 interpolates
// linearly, and 2 applies an eight-tap filter. Position 0x28000 is frame 2 with a fraction of 0.5.
// There is no bounds check here: RefRead makes sure that the frame itself is inside the region,
// and the guard frames cover the neighbours after it.
SRefFrame RefQualityRead(const SRefRegion& R, int quality, int64_t p)
{
    const std::vector<float>& f = *R.frames;
    const int c = R.channels;
    const int64_t i = p >> 16;
    const float x = float(p & 0xFFFF) / 65536.0f;
    SRefFrame v;
    for (int ch = 0; ch < c; ++ch)
    {
        float y = 0.0f;
        if (quality == 0)
            y = f[size_t(i * c + ch)];
        else if (quality == 1)
            y = f[size_t(i * c + ch)] + (f[size_t((i + 1) * c + ch)] - f[size_t(i * c + ch)]) * x;
        else
        {
            // The top eight bits of the fraction choose one of 256 filter rows; a fraction of
            // 0x8000 gives row 128.
            const int row = int((p >> 8) & 0xFF);
            y = 0.0f;
            // The taps are added in ascending order, since float addition in another order may
            // round differently and break the exact match.
            for (int t = 0; t < 8; ++t)
                y += SincTable8[row * 8 + t] * f[size_t((i + t) * c + ch)];
        }
        (ch == 0 ? v.l : v.r) = y;
    }
    return v;
}

SRefFrame RefRead(const SRefRegion& R, int quality, bool crossfade, int64_t p)
{
    const int64_t o = int64_t(R.offset) << 16, e = int64_t(R.end) << 16;
    // Outside offset ... end the region is silent, which also keeps the array reads below in
    // range.
    if (p < o || p >= e)
        return {};
    SRefFrame cur = RefQualityRead(R, quality, p);
    // The crossfade takes up the last frames before loopEnd; elsewhere the plain read is the
    // result.
    const int64_t zone = int64_t(R.loopEnd - R.crossfade) << 16, le = int64_t(R.loopEnd) << 16;
    if (!crossfade || p < zone || p >= le)
        return cur;
    const int64_t k = R.loopEnd - R.loopStart;
    // The incoming signal is the same spot one loop length earlier. With a loop of 1000 ... 1200
    // and 64 crossfade frames, frame 1168 is blended with frame 968, so playback has already faded
    // into the lead-in to loopStart when it jumps.
    const int64_t q = p - (k << 16);
    SRefFrame pre = (q < o || q >= e) ? SRefFrame{} : RefQualityRead(R, quality, q);
    // Stretches the zone over the 1024 table steps. With 64 frames the scale is 16, so frame 1168,
    // 32 frames into the zone, lands on step 512.
    const float scale = 1024.0f / float(R.crossfade);
    int32_t s = int32_t(float(p - zone) * scale);
    // The limit is one unit short of 1024, so h is at most 1023 and h + 1 still reads the last
    // table entry.
    s = std::min(std::max(s, 0), (1024 << 16) - 1);
    const int h = s >> 16;
    const float y = float(s & 0xFFFF) / 65536.0f;
    const float* cin = R.curves;
    const float* cout = R.curves + 1025;
    const float wo = cout[h] + (cout[h + 1] - cout[h]) * y;
    const float wi = cin[h] + (cin[h + 1] - cin[h]) * y;
    return {cur.l * wo + pre.l * wi, cur.r * wo + pre.r * wi};
}

struct SRefSlot
{
    int64_t pos = 0;
    // prev starts at 0, so the first block glides up from standstill. pendL and pendR hold a frame
    // that has been read but not yet written, which makes the output lag one frame behind the
    // reading.
    float prev = 0.0f, pendL = 0.0f, pendR = 0.0f, fade = 1.0f;
    int counter = 0, dir = 1;
};

float Clamp01d(double u) { return float((std::fabs(u) - std::fabs(u - 1.0) + 1.0) / 2.0); }

// One block from the steps: set-up, then two frames per iteration with the pending value.
void RefBlock(SRefSlot& S, const SRefRegion& R, int loop, int quality, bool mod, std::vector<float>& out, int frames,
              int released, int32_t target, float mix, float p0, float p1, float g0, float g1)
{
    // A modulator is read with linear interpolation whatever quality was asked for.
    if (mod)
        quality = 1;
    // Fades belong to the linear and modulator paths; the other two qualities keep a factor of 1
    // and leave the stored fade gain alone.
    const bool fades = mod || quality == 1;
    const float inv = 1.0f / float(frames);
    // The glide starts from the previous target unless that was negative. After -3 * 65536, for
    // instance, the block runs at its new target from the first frame.
    const float cur = S.prev >= 0.0f ? S.prev : float(target);
    int64_t inc = int64_t(cur);
    // The difference is taken in 64 bits because INT32_MIN minus a positive increment would not
    // fit in 32. From 65536 to 131072 over 16 frames the step is 4096.
    const int64_t step = int64_t(float(int64_t(target) - inc) * inv);
    int64_t P = S.pos;
    float f0 = 1.0f, f1 = 1.0f;
    if (fades)
    {
        f0 = S.fade;
        // The fade at the block's end is taken at a predicted position, the mean increment times
        // the frames: going from 1 to 2 over 16 frames advances 24. Loop jumps inside the block
        // are not part of the prediction.
        f1 = R.fade.GetGain(P + (((inc + target) * frames) >> 1));
    }
    const int64_t ls = int64_t(R.loopStart) << 16, le = int64_t(R.loopEnd) << 16;
    // After the release a sustain loop jumps by zero: the position runs on through the loop end,
    // though the crossing still costs one count.
    const int64_t jump = (R.sustain && released) ? 0 : (int64_t(R.loopEnd - R.loopStart) << 16);
    int counter = S.counter;
    // Handles one step from A to B. It may move B or reverse inc, so it has to run before the next
    // increment step is added.
    auto cross = [&](int64_t A, int64_t& B) {
        if (loop == 0)
            return;
        // Upward through the loop end, type 0 jumps back while counts remain: with a loop of 1000
        // ... 1200, a step from 1199 to 1203 becomes 1003. Types 1 and 2 turn the increment and
        // leave B where it is. The jump needs a count left; the turns do not, but still use one.
        if (A < le && le <= B)
        {
            if (R.loopType == 0 && counter > 0)
                B -= jump, --counter;
            else if (R.loopType == 1)
                inc = -std::llabs(inc), --counter;
            else if (R.loopType == 2)
                inc = -inc, --counter;
        }
        else if (B < ls && ls <= A)
        {
            // The mirror case, downward through the loop start: here type 1 jumps, up to the
            // loop's end, and types 0 and 2 turn around.
            if (R.loopType == 0)
                inc = std::llabs(inc), --counter;
            else if (R.loopType == 1 && counter > 0)
                B += jump, --counter;
            else if (R.loopType == 2)
                inc = -inc, --counter;
        }
    };
    const bool xf = loop == 2;
    // Per-frame gain values, stepped after each output frame.
    int n = 0;
    float pan = p0, panStep = (p1 - p0) * inv;
    float gain = g0 * f0, gainStep = (g1 * f1 - g0 * f0) * inv;
    // For a modulator P0 and P1 are not a pan but an offset added to both channels.
    float off = p0, offStep = (p1 - p0) * inv;
    float mgain = g0 * f0, mgainStep = (g1 - g0) * inv;
    // The modulator sums both channels of a stereo sample, so half the gain keeps the level of a
    // mono one.
    if (mod && R.channels == 2)
        mgain *= 0.5f, mgainStep *= 0.5f;
    const float ga = g0 * f0, gb = g1 * f1;
    // Four gains, named output first and input second, so LR is the right input in the left
    // output. Pan 0.5 gives LL = RR = 1 and LR = RL = 0. Pan 0.25 keeps LL at 1, lowers RR to 0.5
    // and moves the other half of the right input to the left through LR = 0.5.
    float LL = (1.0f - Clamp01d(2.0 * p0 - 1.0)) * ga, LLs = ((1.0f - Clamp01d(2.0 * p1 - 1.0)) * gb - LL) * inv;
    float LR = (1.0f - Clamp01d(2.0 * p0)) * ga, LRs = ((1.0f - Clamp01d(2.0 * p1)) * gb - LR) * inv;
    float RL = Clamp01d(2.0 * p0 - 1.0) * ga, RLs = (Clamp01d(2.0 * p1 - 1.0) * gb - RL) * inv;
    float RR = Clamp01d(2.0 * p0) * ga, RRs = (Clamp01d(2.0 * p1) * gb - RR) * inv;
    auto output = [&](SRefFrame v) {
        float& L = out[size_t(2 * n)];
        float& Rr = out[size_t(2 * n + 1)];
        if (mod)
        {
            // Mix scales what the buffer already holds: 0 replaces it, 1 adds to it.
            const float m = R.channels == 2 ? v.l + v.r : v.l;
            L = mix * L + mgain * m + off;
            Rr = mix * Rr + mgain * m + off;
            mgain += mgainStep;
            off += offStep;
        }
        else if (R.channels == 1)
        {
            L = mix * L + (1.0f - pan) * gain * v.l;
            Rr = mix * Rr + pan * gain * v.l;
            // The ramps advance after the frame is written, so the first frame has the start value
            // exactly. They are summed step by step; start + n * step could round differently.
            pan += panStep;
            gain += gainStep;
        }
        else
        {
            L = mix * L + LL * v.l + LR * v.r;
            Rr = mix * Rr + RL * v.l + RR * v.r;
            LL += LLs, LR += LRs, RL += RLs, RR += RRs;
        }
        ++n;
    };
    SRefFrame pending{S.pendL, S.pendR};
    // Two frames per pass, so the frame count has to be even.
    for (int it = 0; it < frames / 2; ++it)
    {
        const SRefFrame a = RefRead(R, quality, xf, P);
        // The position advances with the increment from before this step, and the loop check comes
        // before inc += step, so a turn applies to the glide that follows.
        int64_t Q = P + inc;
        cross(P, Q);
        inc += step;
        // The frame kept from the previous pass goes out first and the one just read at P after
        // it. The read at Q waits for the next pass, or in the slot for the next block.
        output(pending);
        pending = RefRead(R, quality, xf, Q);
        int64_t P2 = Q + inc;
        cross(Q, P2);
        inc += step;
        output(a);
        P = P2;
    }
    S.pendL = pending.l;
    S.pendR = pending.r;
    S.pos = P;
    // Stores the target and not the increment reached, so the rounding of the step does not build
    // up from block to block.
    S.prev = float(target);
    if (fades)
        S.fade = f1;
    if (loop)
    {
        S.dir = inc > 0 ? 1 : -1;
        S.counter = counter;
    }
}

class SampleKernelTest : public ::testing::Test
{
protected:
    // Builds the sinc rows read by quality 2 and the crossfade curves once for all tests of the
    // fixture.
    static void SetUpTestSuite()
    {
        BuildSincTables();
        BuildSampleCrossfadeCurves(curves);
    }
    // One table per crossfade type. Types count from 1, so type t is entry t - 1.
    static std::vector<std::unique_ptr<float[]>> curves;

    // A sample made in memory: a few partials and a ramp, 64 zero guard frames after the last.
    static std::vector<float> MakeSample(int frames, int channels)
    {
        // The eight-tap read at the last frame reaches seven frames further; the zeroed guard
        // keeps it inside the vector.
        std::vector<float> s(size_t((frames + 64) * channels), 0.0f);
        // Frequency and phase differ between the channels, so swapped channels would show up in
        // the comparison.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                s[size_t(i * channels + c)] = 0.6f * std::sin(0.05f * float(i) * float(c + 1)) +
                                              0.3f * std::sin(0.31f * float(i) + float(c)) + 0.001f * float(i % 17);
        return s;
    }
};
std::vector<std::unique_ptr<float[]>> SampleKernelTest::curves;

TEST_F(SampleKernelTest, FadeRecordRisesAndFallsLinearly)
{
    SSampleFadeRecord f;
    // Region 100 ... 1100, 100 frames of fade in and 200 of fade out. Gains start from 0.001 and
    // not 0, so halfway is 0.001 + 0.999 * 0.5 = 0.5005, reached at frame 150 and again at frame
    // 1000.
    f.Set(100, 1100, 100, 200);
    EXPECT_FLOAT_EQ(0.001f, f.GetGain(int64_t(100) << 16));
    EXPECT_FLOAT_EQ(0.001f, f.GetGain(0));  // clamped to the start
    EXPECT_NEAR(0.5005f, f.GetGain(int64_t(150) << 16), 1e-6f);
    EXPECT_EQ(1.0f, f.GetGain(int64_t(500) << 16));
    EXPECT_NEAR(0.5005f, f.GetGain(int64_t(1000) << 16), 1e-6f);
    EXPECT_NEAR(0.001f, f.GetGain(int64_t(5000) << 16), 1e-6f);  // clamped to the end
    SSampleFadeRecord none;
    // Fade lengths of zero or less give slopes of zero, which means full gain throughout and no
    // division by the length.
    none.Set(0, 1000, 0, -5);
    EXPECT_EQ(0.0f, none.FadeInSlope);
    EXPECT_EQ(0.0f, none.FadeOutSlope);
    EXPECT_EQ(1.0f, none.GetGain(0));
    EXPECT_EQ(1.0f, none.GetGain(int64_t(999) << 16));
}

TEST_F(SampleKernelTest, EveryKernelMatchesTheReferenceBitForBit)
{
    struct SCase
    {
        int channels, loop, quality;
        bool mod;
        // The crossfade type counts from 1 and is used only in rows with loop 2.
        int loopType, count, xfType, xfFrames;
        bool sustain;
        int64_t start;  // 16.16
        // Each block glides from the target before it, so one row covers several ramps and the
        // state carried between them.
        std::vector<int32_t> targets;  // one per block
        int releaseAt;                 // block index of the release, -1 none
        float mix;
    };
    const int kFrames = 3000;
    const std::vector<float> mono = MakeSample(kFrames, 1), stereo = MakeSample(kFrames, 2);
    const int32_t kUnit = 65536;
    // The rows with loops start at 900 or 950, just below the loop of 1000 ... 1200, so the
    // 64-frame runs enter and cross it. Other rows run backwards from close to the region's end,
    // or jump between INT32_MAX and INT32_MIN to stress the 64-bit position.
    const std::vector<SCase> cases = {
        {1, 0, 0, false, 0, 0, 0, 0, false, int64_t(200) << 16, {kUnit, kUnit, kUnit}, -1, 0.0f},
        {1, 0, 1, false, 0, 0, 0, 0, false, (int64_t(100) << 16) + 12345, {kUnit / 3, 2 * kUnit, 3 * kUnit}, -1, 1.0f},
        {1, 0, 2, false, 0, 0, 0, 0, false, int64_t(2900) << 16, {-kUnit, -3 * kUnit, -3 * kUnit, -5 * kUnit}, -1, 0.0f},
        {2, 0, 0, false, 0, 0, 0, 0, false, int64_t(40) << 16, {kUnit * 7 / 5, kUnit}, -1, 1.0f},
        {2, 0, 1, false, 0, 0, 0, 0, false, int64_t(10) << 16, {INT32_MAX, INT32_MIN, 0}, -1, 0.0f},
        {2, 0, 2, false, 0, 0, 0, 0, false, int64_t(0), {kUnit, kUnit / 2}, -1, 0.0f},
        {1, 1, 0, false, 0, 2, 0, 0, false, int64_t(900) << 16, {4 * kUnit, 4 * kUnit, 4 * kUnit, 4 * kUnit}, -1, 0.0f},
        {1, 1, 1, false, 1, 3, 0, 0, false, int64_t(900) << 16, {5 * kUnit, 5 * kUnit, -5 * kUnit, -5 * kUnit}, -1, 1.0f},
        {2, 1, 2, false, 2, 65536, 0, 0, false, int64_t(950) << 16, {6 * kUnit, 6 * kUnit, 6 * kUnit, 6 * kUnit}, -1, 0.0f},
        {2, 1, 1, false, 0, 65536, 0, 0, true, int64_t(900) << 16, {5 * kUnit, 5 * kUnit, 5 * kUnit, 5 * kUnit, 5 * kUnit}, 2, 0.0f},
        {1, 2, 0, false, 0, 65536, 1, 64, false, int64_t(900) << 16, {3 * kUnit, 3 * kUnit, 3 * kUnit, 3 * kUnit}, -1, 0.0f},
        {1, 2, 1, false, 0, 65536, 2, 100, true, int64_t(900) << 16, {4 * kUnit, 4 * kUnit, 4 * kUnit, 4 * kUnit}, 1, 1.0f},
        {2, 2, 2, false, 2, 65536, 3, 33, false, int64_t(950) << 16, {5 * kUnit, 5 * kUnit, 5 * kUnit}, -1, 0.0f},
        {2, 2, 1, false, 1, 4, 4, 1, false, int64_t(900) << 16, {6 * kUnit, 6 * kUnit, 6 * kUnit, 6 * kUnit}, -1, 0.0f},
        {1, 0, 1, true, 0, 0, 0, 0, false, int64_t(500) << 16, {kUnit, kUnit * 2}, -1, 0.0f},
        {2, 1, 2, true, 0, 2, 0, 0, false, int64_t(900) << 16, {4 * kUnit, 4 * kUnit, 4 * kUnit}, -1, 1.0f},
        {2, 2, 0, true, 2, 65536, 3, 50, false, int64_t(950) << 16, {5 * kUnit, 5 * kUnit, 5 * kUnit}, -1, 0.0f},
    };
    int index = 0;
    for (const SCase& c : cases)
    {
        for (int frames : {16, 64})
        {
            SRefRegion R;
            R.frames = c.channels == 1 ? &mono : &stereo;
            R.channels = c.channels;
            // The region starts and ends 50 frames inside the sample, so a read beyond its limits
            // would find signal where the reference has silence.
            R.offset = 50;
            R.end = 2950;
            R.loopStart = 1000;
            R.loopEnd = 1200;
            R.loopType = c.loopType;
            R.sustain = c.sustain;
            R.crossfade = c.xfFrames;
            R.curves = c.loop == 2 ? curves[size_t(c.xfType - 1)].get() : nullptr;
            R.fade.Set(R.offset, R.end, 300, 200);

            SSampleRegionView V;
            V.Frames = R.frames->data();
            V.Offset = R.offset;
            V.End = R.end;
            V.LoopStart = R.loopStart;
            V.LoopEnd = R.loopEnd;
            V.LoopType = R.loopType;
            V.Sustain = R.sustain;
            V.CrossfadeFrames = R.crossfade;
            V.Curves = R.curves;
            V.Fade = R.fade;

            SampleKernel kernel = SelectSampleKernel(c.channels, c.loop, c.quality, c.mod);
            ASSERT_NE(nullptr, kernel);
            SSampleSlotState slot;
            slot.Position = c.start;
            slot.LoopCounter = c.count;
            // The kernel carries the fade gain from block to block, so the first block needs the
            // gain at its start position. Fields not set here rely on both state structs having
            // the same defaults.
            slot.FadeGain = R.fade.GetGain(c.start);
            SRefSlot ref;
            ref.pos = c.start;
            ref.counter = c.count;
            ref.fade = slot.FadeGain;

            std::vector<float> out(size_t(2 * frames)), expect(size_t(2 * frames));
            bool sounded = false;
            for (size_t b = 0; b < c.targets.size(); ++b)
            {
                // A nonzero pattern in the buffer shows whether mix 1 keeps the old contents and
                // mix 0 removes them.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = expect[i] = 0.01f * float(i % 9);
                const int released = (c.releaseAt >= 0 && int(b) >= c.releaseAt) ? 1 : 0;
                // Pan and gain of one block end where the next one's begin: block 0 pans from 0.2
                // to 0.3 and block 1 from 0.3 to 0.4.
                const float p0 = 0.2f + 0.1f * float(b), p1 = 0.3f + 0.1f * float(b);
                const float g0 = 0.9f - 0.1f * float(b), g1 = 0.8f - 0.1f * float(b);
                SSampleBlock block;
                block.Output = out.data();
                block.Frames = frames;
                block.InvFrames = 1.0f / float(frames);
                block.Released = released;
                block.Target = c.targets[b];
                block.Mix = c.mix;
                block.P0 = p0;
                block.P1 = p1;
                block.G0 = g0;
                block.G1 = g1;
                kernel(slot, V, block);
                RefBlock(ref, R, c.loop, c.quality, c.mod, expect, frames, released, c.targets[b], c.mix, p0, p1, g0,
                         g1);
                for (size_t i = 0; i < out.size(); ++i)
                {
                    // Exact equality on purpose, with no tolerance; the message names the table
                    // row, block length, block and sample.
                    ASSERT_EQ(expect[i], out[i]) << "case " << index << " frames " << frames << " block " << b
                                                 << " i " << i;
                    sounded |= std::fabs(out[i] - 0.01f * float(i % 9)) > 1e-3f;
                }
                // State is compared after each block, so a wrong position or count is reported
                // where it arises and not blocks later.
                ASSERT_EQ(ref.pos, slot.Position);
                ASSERT_EQ(ref.counter, slot.LoopCounter);
                ASSERT_EQ(ref.fade, slot.FadeGain);
            }
            EXPECT_TRUE(sounded) << "case " << index;
        }
        ++index;
    }
}

TEST_F(SampleKernelTest, ForwardLoopWrapsItsCountThenPlaysOnAndFallsSilent)
{
    const std::vector<float> mono = MakeSample(400, 1);
    SSampleRegionView V;
    V.Frames = mono.data();
    V.Offset = 0;
    V.End = 400;
    V.LoopStart = 100;
    V.LoopEnd = 200;
    V.LoopType = 0;
    V.Fade.Set(0, 400, 0, 0);
    SampleKernel kernel = SelectSampleKernel(1, kSampleLoop, kSampleLow, false);
    SSampleSlotState slot;
    slot.Position = int64_t(150) << 16;
    slot.LoopCounter = 2;
    // Starting from one frame per frame, and not from 0, makes the first block glide from 1 to 8.
    slot.PrevIncrement = 65536.0f;
    std::vector<float> out(32);
    SSampleBlock block;
    block.Output = out.data();
    block.Frames = 16;
    block.InvFrames = 1.0f / 16.0f;
    block.Target = 8 * 65536;
    block.G0 = block.G1 = 1.0f;
    std::vector<int64_t> seen;
    // Traced: the first block adds 68.5 frames, 150 to 218.5, and wraps to 118.5. The second adds
    // 128 and wraps from 246.5 to 146.5, which uses the last count. The third runs through 200 to
    // 274.5, and the fourth passes the end at 402.5.
    for (int b = 0; b < 10; ++b)
    {
        kernel(slot, V, block);
        seen.push_back(slot.Position >> 16);
    }
    // 150 + 128 per block: wraps at 200 twice (counter 2 -> 0), then plays past 200 to the end.
    EXPECT_EQ(0, slot.LoopCounter);
    EXPECT_GT(seen.back(), 400);
    // The blocks share one buffer, so this looks at the tenth block, long after the sample ended.
    for (float v : out)
        EXPECT_EQ(0.0f, v);
}
}  // namespace

namespace
{
TEST_F(SampleKernelTest, SetUpClampsUntrustedOpcodesAndChoosesTheKernel)
{
    const float* xf[4] = {curves[0].get(), curves[1].get(), curves[2].get(), curves[3].get()};
    const std::vector<float> mono = MakeSample(1000, 1);
    struct SCase
    {
        const char* what;
        SSampleRegionOpcodes op;
        // Start point as a share of the region, measured from its end when playing in reverse.
        float fraction;
        bool ok;
        int loop;
        int offset, end, loopStart, loopEnd;
        int start;
    };
    // The frame count is fixed at 1000, so offsets and loop points above that are out of range and
    // must be pulled back in.
    auto make = [](int offset, int end, int mode, int ls, int le, int xfType, int xfFrames, int direction) {
        SSampleRegionOpcodes o;
        o.FrameCount = 1000;
        o.Offset = offset;
        o.End = end;
        o.LoopMode = mode;
        o.LoopStart = ls;
        o.LoopEnd = le;
        o.CrossfadeType = xfType;
        o.CrossfadeFrames = xfFrames;
        o.Direction = direction;
        return o;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Start points, traced: 0.55 is frame 550, which is 450 past the loop start at 100; 450 modulo
    // the loop length of 100 is 50, so playback starts at 150. In reverse, 0.95 is 1000 - 950 =
    // 50, moved up by one loop length to 150. Limits are applied first: an offset of 5000 becomes
    // 1000, and the loop points follow it.
    std::vector<SCase> cases = {
        {"plain", make(0, 1000, 0, 0, 0, 0, 0, 0), 0.25f, true, kSampleNoLoop, 0, 1000, 0, 0, 250},
        {"offset and end past the sample", make(5000, 90000, 0, 0, 0, 0, 0, 0), 0.5f, true, kSampleNoLoop, 1000, 1000,
         1000, 1000, 1000},
        {"negative offset", make(-40, 500, 0, 0, 0, 0, 0, 0), 0.0f, true, kSampleNoLoop, 0, 500, 0, 0, 0},
        {"loop points past the end", make(0, 1000, 2, 900, 5000, 0, 0, 0), 0.0f, true, kSampleLoop, 0, 1000, 900,
         1000, 0},
        {"loop of no length does not loop or fold", make(0, 1000, 2, 300, 300, 0, 0, 0), 0.9f, true, kSampleNoLoop, 0,
         1000, 300, 300, 900},
        {"reversed loop points", make(0, 1000, 3, 600, 200, 1, 50, 0), 0.9f, true, kSampleNoLoop, 0, 1000, 600, 200,
         900},
        {"forward start folded into the loop", make(0, 1000, 2, 100, 200, 0, 0, 0), 0.55f, true, kSampleLoop, 0, 1000,
         100, 200, 150},
        {"reverse start folded into the loop", make(0, 1000, 2, 100, 200, 0, 0, 1), 0.95f, true, kSampleLoop, 0, 1000,
         100, 200, 150},
        {"reverse from the end", make(100, 900, 0, 0, 0, 0, 0, 1), 0.0f, true, kSampleNoLoop, 100, 900, 100, 100, 900},
        {"NaN fraction starts at the offset", make(100, 900, 0, 0, 0, 0, 0, 0), nan, true, kSampleNoLoop, 100, 900,
         100, 100, 100},
        {"crossfade", make(0, 1000, 2, 400, 800, 3, 64, 0), 0.0f, true, kSampleCrossfadeLoop, 0, 1000, 400, 800, 0},
        {"crossfade of no frames", make(0, 1000, 2, 400, 800, 3, 0, 0), 0.0f, true, kSampleLoop, 0, 1000, 400, 800, 0},
        {"crossfade type out of range", make(0, 1000, 2, 400, 800, 9, 64, 0), 0.0f, true, kSampleLoop, 0, 1000, 400,
         800, 0},
        {"unknown loop mode", make(0, 1000, 7, 0, 0, 0, 0, 0), 0.0f, false, 0, 0, 1000, 0, 0, 0},
    };
    SSampleRegionOpcodes badQuality = make(0, 1000, 0, 0, 0, 0, 0, 0);
    badQuality.Quality = 5;
    cases.push_back({"unknown quality", badQuality, 0.0f, false, kSampleNoLoop, 0, 1000, 0, 0, 0});
    for (const SCase& c : cases)
    {
        SSampleSetup s;
        // A refused region both returns false and leaves the kernel null, and the null pointer
        // must not be called, hence the continue below.
        ASSERT_EQ(c.ok, PrepareSampleRegion(c.op, mono.data(), xf, c.fraction, s)) << c.what;
        if (!c.ok)
        {
            EXPECT_EQ(nullptr, s.Kernel) << c.what;
            continue;
        }
        EXPECT_EQ(c.loop, s.Loop) << c.what;
        EXPECT_EQ(c.offset, s.View.Offset) << c.what;
        EXPECT_EQ(c.end, s.View.End) << c.what;
        EXPECT_EQ(c.loopStart, s.View.LoopStart) << c.what;
        EXPECT_EQ(c.loopEnd, s.View.LoopEnd) << c.what;
        EXPECT_EQ(int64_t(c.start) << 16, s.Position) << c.what;
        // The opcodes built by make() leave the quality alone, and its default is the normal one.
        EXPECT_EQ(SelectSampleKernel(1, c.loop, kSampleNormal, false), s.Kernel) << c.what;
        EXPECT_EQ(c.op.Direction == 1 ? -1 : 1, s.Direction);
        EXPECT_EQ(65536, s.LoopCounter);

        // Whatever the opcodes, a played block stays inside the frames (the guard included).
        std::vector<float> out(64, 0.0f);
        SSampleBlock block;
        block.Output = out.data();
        block.Frames = 32;
        block.InvFrames = 1.0f / 32.0f;
        // The sign follows the direction, so reverse cases move downwards. After the first block
        // each one covers 96 frames, and twenty of them carry a region without a loop far beyond
        // its 1000 frames.
        block.Target = 3 * 65536 * s.Direction;
        block.G0 = block.G1 = 1.0f;
        SSampleSlotState slot;
        slot.Position = s.Position;
        slot.LoopCounter = s.LoopCounter;
        slot.Direction = s.Direction;
        for (int b = 0; b < 20; ++b)
            s.Kernel(slot, s.View, block);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v)) << c.what;
    }

    // The modulator always takes its own kernels at normal quality; a stereo sample the stereo ones.
    SSampleRegionOpcodes m = make(0, 1000, 2, 100, 200, 0, 0, 0);
    m.Modulator = true;
    m.Quality = 2;
    SSampleSetup s;
    ASSERT_TRUE(PrepareSampleRegion(m, mono.data(), xf, 0.0f, s));
    EXPECT_EQ(SelectSampleKernel(1, kSampleLoop, kSampleNormal, true), s.Kernel);
    m.Modulator = false;
    // Only the choice of kernel is checked from here on and nothing is played, so the mono buffer
    // can stand behind a stereo region.
    m.Channels = 2;
    ASSERT_TRUE(PrepareSampleRegion(m, mono.data(), xf, 0.0f, s));
    EXPECT_EQ(SelectSampleKernel(2, kSampleLoop, kSampleHigh, false), s.Kernel);
    // Shows that quality does change the kernel; otherwise the equality above would prove little.
    EXPECT_NE(SelectSampleKernel(2, kSampleLoop, kSampleLow, false), s.Kernel);
    // Huge fades from a user file neither overflow nor leave the gain range.
    SSampleFadeRecord f;
    // Both fades are far longer than the region, so they overlap completely; start, middle and end
    // must all stay within 0 ... 1.
    f.Set(0, 1000, INT32_MAX, INT32_MAX);
    for (int64_t p : {int64_t(0), int64_t(500) << 16, int64_t(1000) << 16})
    {
        const float g = f.GetGain(p);
        EXPECT_TRUE(std::isfinite(g));
        EXPECT_GE(g, 0.0f);
        EXPECT_LE(g, 1.0f);
    }
}
}  // namespace

namespace
{
// Slice playback from the steps, one frame at a time.
void RefSlices(SSampleSliceState& S, const std::vector<float>& f, int ch, int offset, int end,
               const std::vector<int32_t>& markers, float clockStep, float fadeIn, float fadeOut,
               std::vector<float>& out, int frames, int32_t target, float mix, float p0, float p1, float g0, float g1)
{
    // Slice s lies between marker s - 1 and marker s; the first begins at the offset and the last
    // stops at the end, so n markers make n + 1 slices. Both edges are held to offset ... end,
    // which turns a marker of 99999 into 1900 in the test below.
    auto sliceStart = [&](int s) {
        int v = s <= 0 ? offset : (s - 1 < int(markers.size()) ? markers[size_t(s - 1)] : end);
        return std::min(std::max(v, offset), end);
    };
    auto sliceEnd = [&](int s) {
        int v = s >= 0 && s < int(markers.size()) ? markers[size_t(s)] : end;
        return std::min(std::max(v, offset), end);
    };
    const float inv = 1.0f / float(frames);
    int64_t inc = int64_t(S.PrevIncrement >= 0.0f ? S.PrevIncrement : float(target));
    const int64_t step = int64_t(float(int64_t(target) - inc) * inv);
    int64_t P = S.Position;
    int s = S.SliceIndex;
    // Two separate movements: the clock counts in frames at the tempo's pace and decides when a
    // slice ends, while P moves at the pitch's pace and decides what is heard.
    float start = float(sliceStart(s)), stop = float(sliceEnd(s)), clock = S.SliceClock;
    const float invIn = 1.0f / fadeIn, invOut = 1.0f / fadeOut;
    float pan = p0, panStep = (p1 - p0) * inv, gain = g0, gainStep = (g1 - g0) * inv;
    float LL = (1.0f - Clamp01d(2.0 * p0 - 1.0)) * g0, LLs = ((1.0f - Clamp01d(2.0 * p1 - 1.0)) * g1 - LL) * inv;
    float LR = (1.0f - Clamp01d(2.0 * p0)) * g0, LRs = ((1.0f - Clamp01d(2.0 * p1)) * g1 - LR) * inv;
    float RL = Clamp01d(2.0 * p0 - 1.0) * g0, RLs = (Clamp01d(2.0 * p1 - 1.0) * g1 - RL) * inv;
    float RR = Clamp01d(2.0 * p0) * g0, RRs = (Clamp01d(2.0 * p1) * g1 - RR) * inv;
    for (int n = 0; n < frames; ++n)
    {
        const int64_t i = P >> 16;
        const float x = float(P & 0xFFFF) / 65536.0f;
        float v[2] = {0.0f, 0.0f};
        // Reading stops at the end of the slice, not of the sample. If the pitch outruns the
        // clock, the rest of the slice is silent.
        if (float(i) < stop && P >= (int64_t(offset) << 16))
            for (int c = 0; c < ch; ++c)
                v[c] = f[size_t(i * ch + c)] + (f[size_t((i + 1) * ch + c)] - f[size_t(i * ch + c)]) * x;
        // The fade out is tested first, so it wins where a short slice makes both overlap. For
        // slice 100 ... 300 with fades of 24 and 48, the gain is one half at clock 112 and again
        // at 276.
        const float env = clock > stop - fadeOut ? 1.0f - (clock - (stop - fadeOut)) * invOut
                          : clock >= start + fadeIn ? 1.0f
                                                    : (clock - start) * invIn;
        clock += clockStep;
        P += inc;
        inc += step;
        v[0] *= env;
        v[1] *= env;
        float& L = out[size_t(2 * n)];
        float& R = out[size_t(2 * n + 1)];
        if (ch == 1)
        {
            L = mix * L + (1.0f - pan) * gain * v[0];
            R = mix * R + pan * gain * v[0];
            pan += panStep, gain += gainStep;
        }
        else
        {
            L = mix * L + LL * v[0] + LR * v[1];
            R = mix * R + RL * v[0] + RR * v[1];
            LL += LLs, LR += LRs, RL += RLs, RR += RRs;
        }
        // Checked after the frame is written, so even a slice of no length lasts one frame. The
        // position and clock both restart at the new slice's edge, dropping any overshoot, while
        // the increment's glide goes on. After the last slice comes slice 0.
        if (clock >= stop)
        {
            s = s >= int(markers.size()) ? 0 : s + 1;
            start = float(sliceStart(s));
            stop = float(sliceEnd(s));
            P = int64_t(sliceStart(s)) << 16;
            clock = start;
        }
    }
    S.SliceIndex = s;
    S.SliceClock = clock;
    S.Position = P;
    S.PrevIncrement = float(target);
}

TEST_F(SampleKernelTest, SliceClockFollowsTheTempoAndADamagedSliceTempoRunsAtTheSampleSpeed)
{
    // The first argument counts beats per second: 2 equals 120 a minute, so the clock moves one
    // frame per output frame, and 4 doubles that.
    EXPECT_EQ(1.0f, SampleSliceClockStep(2.0f, 48000.0f, 48000.0f, 120.0f));
    EXPECT_EQ(2.0f, SampleSliceClockStep(4.0f, 48000.0f, 48000.0f, 120.0f));
    EXPECT_FLOAT_EQ(44100.0f / 48000.0f, SampleSliceClockStep(2.0f, 44100.0f, 48000.0f, 120.0f));
    // For a zero, negative or NaN slice tempo the tempo factor is dropped and the ratio of the
    // sample rates remains.
    for (float bad : {0.0f, -120.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FLOAT_EQ(44100.0f / 48000.0f, SampleSliceClockStep(2.0f, 44100.0f, 48000.0f, bad)) << bad;
}

TEST_F(SampleKernelTest, SliceKernelsMatchTheReferenceBitForBitAtSeveralTempos)
{
    const std::vector<float> mono = MakeSample(2000, 1), stereo = MakeSample(2000, 2);
    // Markers out of order and past the end, as a damaged file may hold them.
    const std::vector<int32_t> markers = {300, 700, 650, 1200, 99999};
    // The clock step and the pitch target vary independently, which would expose a kernel that
    // mixes the two up. With INT32_MIN the position falls below the offset, so the output turns
    // silent while the clock still changes slices.
    for (int ch : {1, 2})
        for (float clockStep : {1.0f, 2.0f, 0.5f})
            for (int32_t target : {65536, 3 * 65536, 65536 / 2, INT32_MIN})
            {
                SSampleSliceView v;
                v.Frames = ch == 1 ? mono.data() : stereo.data();
                v.Channels = ch;
                v.Offset = 100;
                v.End = 1900;
                v.Markers = markers.data();
                v.MarkerCount = int32_t(markers.size());
                v.ClockStep = clockStep;
                v.FadeIn = 24.0f;
                v.FadeOut = 48.0f;
                SSampleSliceState slot, ref;
                // Position is 16.16 and the clock a plain frame number, and both must start at the
                // edge of slice 0.
                slot.Position = ref.Position = int64_t(100) << 16;
                slot.SliceClock = ref.SliceClock = 100.0f;
                std::vector<float> out(128), expect(128);
                int changes = 0, last = 0;
                // 60 blocks are 3840 frames. At the slowest clock, 0.5, one round through the
                // slices takes about 3700, so even that run returns to slice 0.
                for (int b = 0; b < 60; ++b)
                {
                    // Every third block replaces the buffer and the others add to it.
                    const float mix = b % 3 == 0 ? 0.0f : 1.0f;
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = expect[i] = 0.02f * float(i % 5);
                    SSampleBlock block;
                    block.Output = out.data();
                    block.Frames = 64;
                    block.InvFrames = 1.0f / 64.0f;
                    block.Target = target;
                    block.Mix = mix;
                    block.P0 = 0.3f;
                    block.P1 = 0.4f;
                    block.G0 = 0.9f;
                    block.G1 = 0.8f;
                    RenderSampleSlices(slot, v, block);
                    RefSlices(ref, ch == 1 ? mono : stereo, ch, 100, 1900, markers, clockStep, 24.0f, 48.0f, expect,
                              64, target, mix, 0.3f, 0.4f, 0.9f, 0.8f);
                    for (size_t i = 0; i < out.size(); ++i)
                    {
                        ASSERT_EQ(expect[i], out[i]) << ch << " " << clockStep << " " << target << " block " << b;
                        ASSERT_TRUE(std::isfinite(out[i]));
                    }
                    ASSERT_EQ(ref.SliceIndex, slot.SliceIndex);
                    changes += slot.SliceIndex != last;
                    last = slot.SliceIndex;
                }
                // Makes sure that the run crossed a slice boundary, which is where the two sides
                // are most likely to differ.
                EXPECT_GT(changes, 0);
            }

    // At the slice tempo the clock moves one frame per frame, so slice 0 (100..300) lasts 200
    // frames; at twice the tempo it lasts 100.
    for (float clockStep : {1.0f, 2.0f})
    {
        SSampleSliceView v;
        v.Frames = mono.data();
        v.Offset = 100;
        v.End = 1900;
        v.Markers = markers.data();
        // Limits the list to the marker at 300, which makes two slices.
        v.MarkerCount = 1;
        v.ClockStep = clockStep;
        v.FadeIn = v.FadeOut = 4.0f;
        SSampleSliceState slot;
        slot.Position = int64_t(100) << 16;
        slot.SliceClock = 100.0f;
        std::vector<float> out(32);
        SSampleBlock block;
        block.Output = out.data();
        block.Frames = 16;
        block.InvFrames = 1.0f / 16.0f;
        block.Target = 65536;
        int frames = 0;
        // The limit of 1000 frames ends the test with a failure, not a hang, if the slice never
        // changes.
        while (slot.SliceIndex == 0 && frames < 1000)
        {
            RenderSampleSlices(slot, v, block);
            frames += 16;
        }
        // 200 frames need 12.5 blocks of 16, so the change is seen after 13 blocks, at 208; 100
        // frames need 6.25, so after 7 blocks, at 112.
        EXPECT_EQ(clockStep == 1.0f ? 208 : 112, frames) << clockStep;  // first block boundary after the switch
    }
}
}  // namespace
