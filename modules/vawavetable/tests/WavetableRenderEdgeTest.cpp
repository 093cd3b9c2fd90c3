// Edge cases of the wavetable voice render: silence rules, a one-frame table, sync restarts for
// increments that would leave the cycle, positions that are not numbers, and mix-through.
#include "modules/vawavetable/WavetableRender.h"

#include "dsp/DspTables.h"
#include "waves/WaveTableManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t kN = 32;

// One voice's complete render input, state and output over noise tables. Tests change in and state
// after construction, then call the render directly, so no module or node is involved. The
// constructor needs at least one frame, since the last frame is repeated at the end of the list.
struct SVoice
{
    SVoice(int frames)
    {
        BuildStaticTables();
        // Reaches past the start of band level 44 by twice its length plus 8 floats, so the noise
        // fills the levels up to there.
        const int32_t size = BandLevelOffset[44] + 2 * BandLevelLength[44] + 8;
        // The fixed seed gives each SVoice the same tables, which lets two voices be compared bit
        // for bit.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int i = 0; i < 3; ++i)
        {
            sets[i].resize(static_cast<size_t>(size));
            for (float& x : sets[i])
                x = u(rng);
        }
        // The list has one entry more than there are frames, and the extra one repeats the last
        // frame, so a read of the next frame stays valid at the end. For 4 frames the sets are 0,
        // 1, 2, 0, 0.
        for (int i = 0; i <= frames; ++i)
            list.push_back(sets[(i < frames ? i : frames - 1) % 3].data());
        // Comes first so that a test can overwrite single previous values afterwards, such as the
        // level a glide starts from.
        state.ResetVoice(0);
        in.frameTables = list.data();
        in.frameCount = frames;
        in.ratio = 3.3f;
        in.gain = 0.8f;
        in.pan = 0.3f;
        in.frames = kN;
        in.inverseFrames = 1.0f / kN;
        out.assign(2 * kN, 0.0f);
    }
    // list points into these buffers and in.frameTables points into list. A copied SVoice would
    // still read the original's tables, so build a new one instead.
    std::vector<float> sets[3];
    std::vector<const float*> list;
    SUnisonRenderState state{};
    SWavetableVoiceInput in;
    std::vector<float> out;
};
} // namespace

TEST(WavetableRenderEdges, SilenceRules)
{
    // A voice is silent when both ends of its gain glide are 0: going from 0.1 to 0 still sounds
    // for a block. A previous level of -1 means there is none, and the target stands in for it.
    // Zero frames win over everything, even mix-through.
    const struct
    {
        float gain, previous;
        bool second;
        int32_t mode;
        bool bypassedOrIdle;
        int frames;
        bool silent;
    } cases[] = {
        {0.0f, 0.0f, false, 0, false, 2, true},   {0.0f, 0.1f, false, 0, false, 2, false},
        {0.2f, 0.0f, false, 0, false, 2, false},  {0.0f, -1.0f, false, 0, false, 2, true}, // no previous: the target
        {0.0f, 0.0f, true, 0, false, 2, true},    {0.0f, 0.0f, true, 3, false, 2, true},
        // Mix through passes the input at gain 0 until the oscillator is bypassed or idle.
        {0.0f, 0.0f, true, 2, false, 2, false},   {0.0f, 0.0f, true, 2, true, 2, true},
        {0.5f, 0.5f, false, 0, false, 0, true},   {0.5f, 0.5f, true, 2, false, 0, true}, // no frames
    };
    for (const auto& c : cases)
    {
        // Zero frames would make the constructor index the sets with -1, so it builds one frame
        // and the count is overwritten below.
        SVoice v(c.frames > 0 ? c.frames : 1);
        v.in.frameCount = c.frames;
        v.in.gain = c.gain;
        v.state.previousLevel[0] = c.previous;
        v.in.secondInputMode = c.mode;
        v.in.bypassedOrIdle = c.bypassedOrIdle;
        EXPECT_EQ(c.silent, IsWavetableVoiceSilent(v.in, v.state, 0, c.second))
            << c.gain << " " << c.previous << " " << c.second << " " << c.mode;
    }
}

TEST(WavetableRenderEdges, SilentVoiceWritesNoiseOrNothingAndKeepsItsPhaseRunning)
{
    for (bool add : {false, true})
    {
        SVoice v(4);
        v.in.gain = 0.0f;
        v.state.previousLevel[0] = 0.0f;
        // A marker: the silent path must not consume or clear the pending sample.
        v.state.pendingSampleA[0] = 0.7f;
        std::vector<float> noise(kN);
        // The values differ from frame to frame, so a shifted or repeated copy of the noise would
        // show.
        for (int i = 0; i < kN; ++i)
            noise[i] = 1e-18f * static_cast<float>(i);
        v.in.denormalNoise = noise.data();
        v.in.add = add;
        // The fill tells the two modes apart: adding must keep the 3.0, replacing must overwrite
        // it with the noise.
        std::fill(v.out.begin(), v.out.end(), 3.0f);
        const int32_t phase = v.state.phase[0] = 1000;
        RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(v.in, v.state, 0, v.out.data());
        for (int i = 0; i < kN; ++i)
        {
            EXPECT_EQ(add ? 3.0f : noise[i], v.out[2 * i]);
            EXPECT_EQ(add ? 3.0f : noise[i], v.out[2 * i + 1]);
        }
        // The increment glides from 0 (note-on reset) to its target over the block.
        const int32_t target = static_cast<int32_t>(3.3f * 65536.0f);
        // 3.3 x 65536 cut to an integer is 216268. The silent block must store it, or the next
        // audible block would glide from an outdated increment.
        EXPECT_EQ(target, v.state.previousIncrement[0]);
        EXPECT_NE(phase, v.state.phase[0]);
        EXPECT_EQ(0.7f, v.state.pendingSampleA[0]);
        EXPECT_EQ(0, v.state.previousShapePosition[0][0]);
    }
}

TEST(WavetableRenderEdges, OneFrameTableStoresPositionZero)
{
    SVoice v(1);
    // Any non-zero position serves here, as a table with one frame has no neighbour to move
    // towards.
    v.in.framePosition = 12345;
    RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(v.in, v.state, 0, v.out.data());
    EXPECT_EQ(0, v.state.wavetableState[0]);
    for (float x : v.out)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(WavetableRenderEdges, SyncRestartStaysInsideTheCycle)
{
    // Masters that run backwards, restart every frame, or come from a product that was not a
    // number: the slave's restart phase is masked into the cycle.
    for (int32_t master : {-90000, INT32_MIN, 1 << 27, (1 << 27) - 1, 7})
        for (float ratio : {3.3f, -5.0f, 1e9f})
        {
            // A fresh voice for each pair, so a bad phase from one case can't carry into the next.
            SVoice v(3);
            v.in.masterIncrement = master;
            v.in.ratio = ratio;
            // Several blocks in a row also test the phases that one block hands to the next.
            for (int b = 0; b < 8; ++b)
            {
                RenderWavetableVoice<kWavetableSyncPhase, kWavetablePlainRead, false>(v.in, v.state, 0, v.out.data());
                // The unsigned cast turns a negative phase into a large number, so this one bound
                // also rejects values below 0.
                ASSERT_LE(static_cast<uint32_t>(v.state.phase[0]), 0x7FFFFFFu) << master << " " << ratio;
                ASSERT_LE(static_cast<uint32_t>(v.state.syncPhase[0]), 0x7FFFFFFu);
                for (float x : v.out)
                    ASSERT_TRUE(std::isfinite(x)) << master << " " << ratio;
            }
        }
}

TEST(WavetableRenderEdges, PositionsThatAreNotNumbersReadTheLowEnd)
{
    // A frame position or shape amount born of NaN reads as the first frame / amount 0.
    const struct
    {
        int32_t shape;
        float amount;
        int32_t frame;
    } cases[] = {{0, 0.0f, INT32_MIN}, {16, kNaN, 0}, {7, kNaN, INT32_MIN}, {14, kNaN, -5}, {9, kNaN, 0}};
    for (const auto& c : cases)
    {
        // Voice a gets the bad values and voice b the plain zeros they must act like.
        SVoice a(5), b(5);
        a.in.shapeType = b.in.shapeType = c.shape;
        a.in.amount = c.amount;
        a.in.framePosition = c.frame;
        b.in.amount = 0.0f;
        b.in.framePosition = 0;
        a.in.tone = kNaN;
        b.in.tone = 0.0f;
        // Repeating the block shows that no NaN stays behind in the state and surfaces later.
        for (int k = 0; k < 3; ++k)
        {
            RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(a.in, a.state, 0, a.out.data());
            RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(b.in, b.state, 0, b.out.data());
            // Compares bytes, so even a different sign of zero would fail.
            EXPECT_EQ(0, std::memcmp(a.out.data(), b.out.data(), a.out.size() * sizeof(float))) << c.shape;
        }
    }
}

TEST(WavetableRenderEdges, MixThroughPassesTheInputOnceOverTheUnisonVoices)
{
    // Gain 0, four voices: each adds (left + right) / 8 of the input, placed by its pan.
    SVoice v(2);
    // Target and previous gain are both 0, so the oscillator adds nothing and the output is the
    // input alone.
    v.in.gain = 0.0f;
    v.state.previousLevel[0] = 0.0f;
    // Equal to the target pan, so no pan glide runs and each frame has the same expected value.
    v.state.previousPan[0] = 0.3f;
    v.in.secondInputMode = 2;
    v.in.unisonCount = 4;
    std::vector<float> input(2 * kN);
    for (int i = 0; i < kN; ++i)
    {
        input[2 * i] = 0.4f;
        input[2 * i + 1] = 0.2f;
    }
    v.in.secondInput = input.data();
    RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, true>(v.in, v.state, 0, v.out.data());
    for (int i = 0; i < kN; ++i)
    {
        // (0.4 + 0.2) / 8 = 0.075, and pan 0.3 puts 0.7 of it left and 0.3 right: 0.0525 and
        // 0.0225. Four such voices add up to 0.3, the mean of the two input channels.
        EXPECT_NEAR(0.7f * 0.6f / 8.0f, v.out[2 * i], 1e-6f);
        EXPECT_NEAR(0.3f * 0.6f / 8.0f, v.out[2 * i + 1], 1e-6f);
    }
}
