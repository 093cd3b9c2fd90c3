/*
 * Compares the block helpers for gain ramps, sums, copies, clears, levels and the finite check
 * with slow scalar loops and small worked numbers. The ramp and sum helpers work in whole groups
 * of four and leave a remainder as it was, so several tests look past the last full group as well
 * as inside it. A gain ramp starts at its first gain and stops one step short of its second, which
 * lets the next block carry on from there.
 */
#include "dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Slow references of the group-of-four arithmetic.
void RefRamp(const float* in, float g0, float g1, float* out, int count, bool add)
{
    // The step divides by the full count even when a remainder is left out: for 130 it is a 130th
    // of the range, though 128 samples are written.
    const float s = (g1 - g0) / static_cast<float>(count);
    float g[4] = {g0, g0 + s, g0 + 2 * s, g0 + 3 * s};
    for (int k = 0; k < count / 4; ++k)
    {
        for (int j = 0; j < 4; ++j)
        {
            const float v = in[4 * k + j] * g[j];
            out[4 * k + j] = add ? out[4 * k + j] + v : v;
        }
        // Four gains advance side by side by four steps, as vector lanes do, so rounding builds up
        // in the same way.
        for (float& x : g)
            x += 4 * s;
    }
}

std::vector<float> Ramp(int n, float base)
{
    // Eight values beyond n give the comparisons room past the end. The small uneven term keeps
    // the signal from being a plain line, so a misplaced sample shows.
    std::vector<float> v(static_cast<size_t>(n) + 8);
    for (int i = 0; i < n + 8; ++i)
        v[i] = base + 0.25f * static_cast<float>(i) - 0.01f * static_cast<float>(i * i % 7);
    return v;
}
}

TEST(VectorOps, GainRampMatchesReference)
{
    // 130 is the one count with a remainder: 32 groups and two samples left over.
    for (int count : {8, 32, 64, 130})
    {
        auto l = Ramp(count, 1), r = Ramp(count, -3);
        std::vector<float> lo(count + 8, 0.5f), ro(count + 8, 0.5f), lref = lo, rref = ro;
        WriteGainRampStereo(l.data(), r.data(), 0.2f, 0.9f, lo.data(), ro.data(), count);
        RefRamp(l.data(), 0.2f, 0.9f, lref.data(), count, false);
        RefRamp(r.data(), 0.2f, 0.9f, rref.data(), count, false);
        // Runs eight past the count, so writing into the tail, which still holds 0.5, would fail.
        for (int i = 0; i < count + 8; ++i)
        {
            ASSERT_FLOAT_EQ(lo[i], lref[i]) << count << " " << i;
            ASSERT_FLOAT_EQ(ro[i], rref[i]);
        }
        // Adds onto the results of the write above, in outputs and references alike, so the two
        // calls must keep this order.
        AddGainRampStereo(l.data(), r.data(), 1.0f, 0.0f, lo.data(), ro.data(), count);
        RefRamp(l.data(), 1.0f, 0.0f, lref.data(), count, true);
        RefRamp(r.data(), 1.0f, 0.0f, rref.data(), count, true);
        for (int i = 0; i < count + 8; ++i)
            ASSERT_FLOAT_EQ(lo[i], lref[i]);
        // The final 0 selects overwriting, so what the add left behind must be gone from the full
        // groups.
        ApplyGainRampStereo(l.data(), r.data(), 0.5f, 0.5f, lo.data(), ro.data(), count, 0);
        for (int i = 0; i < count / 4 * 4; ++i)
            ASSERT_FLOAT_EQ(lo[i], l[i] * 0.5f); // equal gains: constant
    }
}

TEST(VectorOps, RampZeroToOneOverEight)
{
    std::vector<float> one(8, 1.0f), out(8), out2(8);
    WriteGainRampStereo(one.data(), one.data(), 0.0f, 1.0f, out.data(), out2.data(), 8);
    // The last gain is 0.875; the value 1 belongs to the first sample of a following block.
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(out[i], 0.125f * i);
}

TEST(VectorOps, RemaindersAndShortCountsUntouched)
{
    alignas(16) float a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    alignas(16) float b[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    alignas(16) float d[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Six values hold one full group: d[3] becomes 4 + 1, and the last two stay zero.
    AddFloats(a, b, d, 6);
    EXPECT_EQ(d[3], 5.0f);
    EXPECT_EQ(d[4], 0.0f);
    EXPECT_EQ(d[5], 0.0f);
    AddFloats(a, b, a, 3); // count below 4: nothing
    EXPECT_EQ(a[0], 1.0f);
    // The first element is 2 * 1 + 3 * 1 = 5 and the last 2 * 4 + 3 * 1 = 11.
    MixScaled(a, 2.0f, b, 3.0f, d, 4);
    EXPECT_EQ(d[0], 5.0f);
    EXPECT_EQ(d[3], 11.0f);

    // aligned clear: remainder untouched; misaligned: exactly count
    alignas(16) float c[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    ClearFloats(c, 6);
    EXPECT_EQ(c[3], 0.0f);
    EXPECT_EQ(c[4], 1.0f);
    // The address c + 5 is not on a 16-byte boundary, so elements 5, 6 and 7 are cleared and
    // nothing more.
    ClearFloats(c + 5, 3);
    EXPECT_EQ(c[7], 0.0f);
    EXPECT_EQ(c[8], 1.0f);
    ClearFloats(c + 8, 3); // aligned, count 3: nothing
    EXPECT_EQ(c[8], 1.0f);

    alignas(16) float sl[8] = {1, 2, 3, 4, 5, 6, 7, 8}, sr[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    alignas(16) float dl[8] = {}, dr[8] = {};
    // Misaligned sources copy exactly three values; the aligned call further down copies four of
    // its six.
    CopyStereo(sl + 1, sr + 1, dl, dr, 3);
    EXPECT_EQ(dl[2], 4.0f);
    EXPECT_EQ(dr[2], 5.0f);
    EXPECT_EQ(dl[3], 0.0f);
    CopyStereo(sl, sr, dl, dr, 6);
    EXPECT_EQ(dl[3], 4.0f);
    EXPECT_EQ(dl[4], 0.0f);
}

TEST(VectorOps, InterleavedRampsAndLevel)
{
    const int frames = 16;
    std::vector<float> in(2 * frames), out(2 * frames, 1.0f);
    for (int i = 0; i < 2 * frames; ++i)
        in[i] = (i % 2 ? -0.5f : 0.25f);
    // The left channel fades in while the right fades out, and the return value is the level after
    // the gains.
    const float level = ApplyPannedGainRampInterleaved(in.data(), out.data(), 0.0f, 1.0f, 1.0f, 0.0f, frames, 0);
    const float sL = 1.0f / frames, sR = -1.0f / frames;
    double sum = 0;
    for (int i = 0; i < frames; ++i)
    {
        const float gl = i * sL, gr = 1.0f + i * sR;
        EXPECT_NEAR(out[2 * i], 0.25f * gl, 1e-6f);
        EXPECT_NEAR(out[2 * i + 1], -0.5f * gr, 1e-6f);
        sum += (0.25 * gl) * (0.25 * gl) + (0.5 * gr) * (0.5 * gr);
    }
    // The level is the root of the summed squares divided by the frame count, not the usual RMS,
    // which would divide inside the root.
    EXPECT_NEAR(level, std::sqrt(sum) / frames, 1e-6);
    // add mode with a flag whose low byte counts only
    std::vector<float> acc(2 * frames, 1.0f);
    // 0x100 has a zero low byte, so this call overwrites the ones with 0.25; the next call adds
    // and gives 0.5.
    ApplyGainRampInterleaved(in.data(), acc.data(), 1.0f, 1.0f, frames, 0x100);
    EXPECT_FLOAT_EQ(acc[0], 0.25f);
    ApplyGainRampInterleaved(in.data(), acc.data(), 1.0f, 1.0f, frames, 1);
    EXPECT_FLOAT_EQ(acc[0], 0.5f);
    std::vector<float> silent(2 * frames, 0.0f);
    // The level covers the incoming signal only, so silence gives zero although acc still holds
    // sound.
    EXPECT_EQ(ApplyGainRampInterleaved(silent.data(), acc.data(), 1.0f, 1.0f, frames, 1), 0.0f);
}

TEST(VectorOps, StereoLevel)
{
    const float l[4] = {0.5f, -0.5f, 0.5f, -0.5f};
    const float r[4] = {0.1f, -0.9f, 0.0f, 0.0f};
    // Mode 0 gives the largest magnitude in either channel. Mode 1 gives 0.5, the RMS of the left
    // channel; the right one has about 0.453.
    EXPECT_FLOAT_EQ(ComputeStereoLevel(l, r, 4, 0), 0.9f);
    EXPECT_FLOAT_EQ(ComputeStereoLevel(l, r, 4, 1), 0.5f);
    // An empty block gives zero instead of a division by the count.
    EXPECT_EQ(ComputeStereoLevel(l, r, 0, 0), 0.0f);
}

// One infinite or NaN value anywhere (in the eight-wide part or the remainder) is found; finite
// blocks, signed zeros and the largest floats included, pass.
TEST(VectorOps, FiniteBlockFindsEveryNonFiniteValue)
{
    const float specials[] = {INFINITY, -INFINITY, NAN, -NAN};
    for (int n : {0, 1, 7, 8, 9, 31, 32, 64, 1024})
    {
        std::vector<float> x(static_cast<size_t>(n));
        // Two values of 3.4e38 overflow when added, so a check that merely summed the block would
        // reject this finite data. The third value is a denormal.
        for (int i = 0; i < n; ++i)
            x[static_cast<size_t>(i)] = (i % 3 == 0) ? -0.0f : (i % 3 == 1 ? 3.4e38f : -1e-40f);
        // An empty block counts as finite.
        EXPECT_TRUE(IsFiniteBlock(x.data(), n)) << n;
        for (int at = 0; at < n; ++at)
            for (float v : specials)
            {
                std::vector<float> y = x;
                y[static_cast<size_t>(at)] = v;
                ASSERT_FALSE(IsFiniteBlock(y.data(), n)) << "n " << n << " at " << at << " value " << v;
            }
    }
}
