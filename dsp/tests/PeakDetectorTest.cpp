#include "dsp/PeakDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
std::vector<float> Constant(int n, float v)
{
    return std::vector<float>(static_cast<size_t>(n), v);
}
}

TEST(PeakDetector, NewDetectorIsZero)
{
    CPeakDetector d;
    float l = 1, r = 1;
    d.GetLevels(&l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(PeakDetector, AttackRisesTowardPeakAndReleaseFalls60dBInReleaseTime)
{
    for (int block : {16, 64, 128})
    {
        CPeakDetector d;
        d.Init(48000, 5, 300);
        auto one = Constant(block, 1.0f);
        auto half = Constant(block, -0.5f);
        float l, r, prev = 0;
        for (int i = 0; i < 5; ++i)
        {
            d.Process(one.data(), half.data(), block);
            d.GetLevels(&l, &r);
            EXPECT_GT(l, prev);
            EXPECT_LE(l, 1.0f + 1e-6f);
            prev = l;
        }
        // after about 5 ms the attack covers 60 dB
        for (int i = 0; i < 48000 / block; ++i)
            d.Process(one.data(), half.data(), block);
        d.GetLevels(&l, &r);
        EXPECT_NEAR(l, 1.0f, 1e-4f);
        EXPECT_NEAR(r, 0.5f, 1e-4f);
        // 300 ms of silence: down by 60 dB whatever the block length
        auto zero = Constant(block, 0.0f);
        const int blocks = 48000 * 300 / 1000 / block;
        for (int i = 0; i < blocks; ++i)
            d.Process(zero.data(), zero.data(), block);
        d.GetLevels(&l, &r);
        EXPECT_NEAR(20 * std::log10(l), -60.0, 0.5) << block;
    }
}

TEST(PeakDetector, TimesAreClampedAndInitKeepsReportedLevels)
{
    // attack 0 ms behaves as 1 ms, release 50 ms as 100 ms
    CPeakDetector a, b;
    a.Init(44100, 0, 50);
    b.Init(44100, 1, 100);
    auto x = Constant(64, 0.8f);
    auto z = Constant(64, 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        a.Process(x.data(), x.data(), 64);
        b.Process(x.data(), x.data(), 64);
    }
    a.Process(z.data(), z.data(), 64);
    b.Process(z.data(), z.data(), 64);
    float la, ra, lb, rb;
    a.GetLevels(&la, &ra);
    b.GetLevels(&lb, &rb);
    EXPECT_EQ(la, lb);

    a.Init(44100, 5, 300);
    float l2, r2;
    a.GetLevels(&l2, &r2);
    EXPECT_EQ(l2, la); // reported levels stay until the next block
    a.Process(z.data(), z.data(), 64);
    a.GetLevels(&l2, &r2);
    EXPECT_FLOAT_EQ(l2, 1e-11f); // envelope restarted from 0
}

TEST(PeakDetector, BlockLengthChangeAndEmptyBlock)
{
    CPeakDetector d;
    d.Init(44100, 5, 300);
    auto x = Constant(128, 0.5f);
    d.Process(x.data(), x.data(), 64);
    d.Process(x.data(), x.data(), 128);
    d.Process(x.data(), x.data(), 64);
    float l, r;
    d.GetLevels(&l, &r);
    // same as a detector that saw the same sequence of block lengths
    CPeakDetector e;
    e.Init(44100, 5, 300);
    e.Process(x.data(), x.data(), 64);
    e.Process(x.data(), x.data(), 128);
    e.Process(x.data(), x.data(), 64);
    float l2, r2;
    e.GetLevels(&l2, &r2);
    EXPECT_EQ(l, l2);
    // an empty block keeps the envelope but for the offset
    d.Process(nullptr, nullptr, 0);
    float l3, r3;
    d.GetLevels(&l3, &r3);
    EXPECT_FLOAT_EQ(l3, l + 1e-11f);
}

// The block peak against the running max(peak, |x|) it stands for, bit for bit: blocks of
// every length up to 37 with signed zeros, infinities, NaN and denormals in any lane.
TEST(PeakDetector, BlockPeakMatchesTheRunningMaximum)
{
    const float specials[] = {0.0f, -0.0f, 1e-40f, -3.0f, 2.5f, INFINITY, -INFINITY, NAN, -NAN, 0.75f};
    uint32_t seed = 7u;
    auto next = [&seed] { return seed = seed * 196314165u + 907633515u; };
    for (int count = 1; count <= 37; ++count)
        for (int trial = 0; trial < 20; ++trial)
        {
            std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
            {
                left[size_t(i)] = specials[next() % 10];
                right[size_t(i)] = static_cast<float>(static_cast<int32_t>(next())) * 1e-9f;
            }
            float reference[2] = {0.0f, 0.0f};
            for (int i = 0; i < count; ++i)
            {
                reference[0] = std::max(reference[0], std::fabs(left[size_t(i)]));
                reference[1] = std::max(reference[1], std::fabs(right[size_t(i)]));
            }
            // The attack coefficient of a fresh detector takes the peak in one step from 0
            // when 1 ms is shorter than the block; compare through a detector of the same
            // settings fed the reference peaks instead.
            CPeakDetector d, e;
            d.Init(48000, 1, 100);
            e.Init(48000, 1, 100);
            d.Process(left.data(), right.data(), count);
            std::vector<float> l(static_cast<size_t>(count), 0.0f), r(static_cast<size_t>(count), 0.0f);
            l[0] = reference[0];
            r[0] = reference[1];
            e.Process(l.data(), r.data(), count);
            float dl, dr, el, er;
            d.GetLevels(&dl, &dr);
            e.GetLevels(&el, &er);
            ASSERT_EQ(std::memcmp(&dl, &el, sizeof(float)), 0) << count << " " << trial;
            ASSERT_EQ(std::memcmp(&dr, &er, sizeof(float)), 0) << count << " " << trial;
        }
}
