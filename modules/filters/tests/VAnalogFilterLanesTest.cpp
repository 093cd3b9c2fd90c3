// The virtual-analog filter's loops over groups of voices, single and dual, on both vector paths:
// every voice's output, cascade states, cutoff positions and carried values equal bit for bit
// those of the one-voice loops, for every group size, every model, writing and adding lanes
// mixed, routings from parallel to serial, cutoff
// sweeps past both ends of the grid, reads stopped at the tables' end, odd block lengths,
// inputs far into the saturators and beyond, and non-numbers in the input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"
#include "modules/filters/tests/LaneTestSupport.h"
#include "modules/filters/VAnalogFilterKernels.h"
#include "modules/filters/VAnalogFilterLanes.h"

namespace
{
// A cell is at most 8190 and a rate offset at most 64 * 24 = 1536, so the highest entry read is
// 9726, the last of the 9727 in kEntries.
constexpr int kGrid = 8191;
constexpr int kEntries = kGrid + 64 * 24;

// Tables shaped like the instance's (the bilinear pole and gain of a prewarped one-pole,
// compensation tables falling towards the top, a trim table with a knee): the loops only
// index them.
struct STables
{
    // The trim table is indexed by the cell alone, so it needs no room for the rate offset as the
    // other coefficient tables do. The noise table holds one value per channel for the longest
    // block.
    std::vector<float> pole = std::vector<float>(kEntries), gain = std::vector<float>(kEntries),
                       comp0 = std::vector<float>(kEntries), comp1 = std::vector<float>(kEntries),
                       trim = std::vector<float>(kGrid), noise = std::vector<float>(2 * kVaMaxLaneFrames);
    STables()
    {
        for (int e = 0; e < kEntries; ++e)
        {
            // There are 64 entries to a semitone from 8 Hz up: entry 768 is 16 Hz. Capping the
            // frequency at 23000 Hz keeps the angle at 0.753, below a quarter of pi, so g stays
            // under 1 and the pole stays positive.
            const double f = 8.0 * std::pow(2.0, e / 64.0 / 12.0);
            const double g = std::tan(M_PI * std::min(f, 23000.0) / 96000.0);
            pole[size_t(e)] = float((1.0 - g) / (1.0 + g));
            gain[size_t(e)] = float(g / (1.0 + g));
            comp0[size_t(e)] = float(1.0 - 0.7 * e / kEntries);
            comp1[size_t(e)] = float(1.0 - 0.75 * e / kEntries);
        }
        for (int c = 0; c < kGrid; ++c)
            trim[size_t(c)] = c < 6000 ? 0.0f : float(-0.4993 * (c - 6000) / (kGrid - 6000));
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1e-18f, 1e-18f);
        for (float& x : noise)
            x = u(rng);
    }
};

// The level follows from this in MakeVoice: 1 for kQuiet, 40 for kLoud, a million for the other
// two. kHuge adds an infinity and a value near the float limit, kNotANumber a single NaN at a
// random sample.
enum EInput
{
    kQuiet,
    kLoud,
    kHuge,
    kNotANumber,
};

// The block points into in and out, so after copying a case its block still refers to the buffers
// of the source. Whoever copies one must set block.in and block.out again before running it.
struct SVoiceCase
{
    SVaBlock block;
    std::vector<float> in, out;
    bool add = false;
};

SVoiceCase MakeVoice(std::mt19937& rng, const STables& t, int frames, EInput input, bool sweep, int model)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    SVoiceCase v;
    SVaBlock& b = v.block;
    b.frames = frames;
    v.in.resize(size_t(2 * frames));
    v.out.resize(size_t(2 * frames));
    const float level = input == kQuiet ? 1.0f : input == kLoud ? 40.0f : 1e6f;
    for (float& x : v.in)
        x = (u(rng) * 2.0f - 1.0f) * level;
    if (input == kHuge)
        v.in[0] = std::numeric_limits<float>::infinity(), v.in[3] = -3e38f;
    if (input == kNotANumber)
        v.in[size_t(u(rng) * float(2 * frames - 1))] = std::numeric_limits<float>::quiet_NaN();
    // The output starts with random content, so an adding lane has something to add to and a
    // replacing lane that adds by mistake is noticed.
    for (float& x : v.out)
        x = u(rng) - 0.5f;
    // Negative zeros differ from positive ones in the bit comparison, so a vector path that loses
    // the sign of a zero fails.
    if (u(rng) < 0.3f)
        for (int f = 0; f < frames / 2; ++f)
            v.in[size_t(2 * f)] = v.in[size_t(2 * f + 1)] = -0.0f;
    b.in = v.in.data();
    b.out = v.out.data();
    // About one voice in five has no noise table, so a group may mix lanes with and without one.
    b.noise = u(rng) < 0.8f ? t.noise.data() : nullptr;
    b.pole = t.pole.data();
    b.gain = t.gain.data();
    b.comp0 = t.comp0.data();
    b.comp1 = t.comp1.data();
    b.trim = t.trim.data();
    b.rateOffset = 64 * int(u(rng) * 24.0f);
    // With the shorter limit of 8291, cell 8000 at offset 640 would want entry 8640 and must read
    // 8291 instead.
    b.lastEntry = u(rng) < 0.3f ? kGrid + 100 : kEntries - 1;  // now and then the reads stop at the end
    const float w = std::min(5.0f * u(rng), model == 0 ? 4.35f : 4.75f);
    b.w = w;
    // The trim weight starts from zero at w = 3.99, so it has no jump there; at w = 4.35 it is
    // about 0.09.
    b.A = w >= 3.99f ? (w - 3.99f) * 0.2506265640258789f : 0.0f;
    // The low seven bits of 256 * w become a fraction in [0, 1). For w = 1.3 the product truncates
    // to 332, the mask leaves 76, and phi is 0.59375.
    b.phi = float(int32_t(256.0f * w) & 127) / 128.0f;
    b.inputGain = 0.1f * (1.0f + 99.0f * u(rng) * u(rng));
    b.drive = model == 0 ? 1.0f + 9.0f * u(rng) : std::pow(1.0f + u(rng), 0.25f);
    b.dcGain = 0.99934f, b.dcPole = 0.99869f;
    const float start = u(rng) * 8190.0f;
    const float end = sweep ? u(rng) * 8400.0f - 100.0f : start;  // sweeps may pass the grid's ends
    b.cutoff[0].position = start;
    // The position moves once per pair of frames, hence the factor 2: over 32 frames there are 16
    // steps, each a sixteenth of the distance.
    b.cutoff[0].positionStep = 2.0f * (end - start) / float(frames);
    for (int k = 0; k < 5; ++k)
    {
        b.taps[0][k] = (u(rng) - 0.3f) * 20.0f;
        b.tapSteps[0][k] = (u(rng) - 0.5f) * 0.5f;
    }
    // The dual configuration's second filter, routing and carried values.
    const float start2 = u(rng) * 8190.0f;
    const float end2 = sweep ? u(rng) * 8400.0f - 100.0f : start2;
    b.cutoff[1].position = start2;
    b.cutoff[1].positionStep = 2.0f * (end2 - start2) / float(frames);
    for (int k = 0; k < 5; ++k)
    {
        b.taps[1][k] = (u(rng) - 0.3f) * 20.0f;
        b.tapSteps[1][k] = (u(rng) - 0.5f) * 0.5f;
    }
    // Exactly 1 and exactly 0 are drawn on purpose, since a uniform draw would hardly ever give a
    // purely serial or purely parallel routing.
    b.routing = u(rng) < 0.2f ? 1.0f : u(rng) < 0.2f ? 0.0f : u(rng);
    for (int c = 0; c < 2; ++c)
    {
        b.lastMix[c] = (u(rng) - 0.5f) * 2.0f;
        b.lastInput[c] = (u(rng) - 0.5f) * 0.2f;
    }
    // States start away from zero, so a lane that loads another voice's state, or none, gives a
    // wrong output from the first frame.
    for (auto& filter : b.cascade)
        for (auto& c : filter)
        {
            for (float& s : c.s)
                s = (u(rng) - 0.5f) * 0.2f;
            c.y4 = (u(rng) - 0.5f) * 0.2f;
            c.h = (u(rng) - 0.5f) * 0.2f;
        }
    v.add = u(rng) < 0.5f;
    return v;
}

// Runs the one-voice loop that belongs to a lane loop index. The dual stage clip is the default
// case, so a new loop index must get its own case or it would be compared with the wrong
// reference.
template <class Output>
void RunOneAs(SVaBlock& b, int loop)
{
    switch (loop)
    {
    case kVaLaneInputSaturation:
        return RenderVaBlock<SVaInputSaturation, Output>(b);
    case kVaLaneStageClip:
        return RenderVaBlock<SVaStageClip, Output>(b);
    case kVaLaneStageSaturation:
        return RenderVaBlock<SVaStageSaturation, Output>(b);
    case kVaLaneDualInputSaturation:
        return RenderVaDualBlock<SVaDualInputSaturation, Output>(b);
    default:
        return RenderVaDualBlock<SVaDualStageClip, Output>(b);
    }
}

// Bytes of floats compared as floats, any two non-numbers equal.
bool SameFloatBits(const void* a, const void* b, size_t bytes)
{
    // The byte count is turned into a float count, so only memory made up wholly of floats may be
    // passed.
    return lanetest::SameBitsOrBothNaN(static_cast<const float*>(a), static_cast<const float*>(b), bytes / sizeof(float));
}

class VaLanesTest : public lanetest::LaneTest
{
};

TEST_F(VaLanesTest, EveryGroupOnEveryPathMatchesTheOneVoiceLoopBitForBit)
{
    // The blocks keep raw pointers into these tables, so the tables must outlive all the voices
    // made below.
    const STables tables;
    const std::vector<ESimdLevel> levels = lanetest::LevelsToCompare();
    std::mt19937 rng(20261221);
    struct SShape
    {
        int frames;
        EInput input;
        bool sweep;
    };
    // Seven frames end on half a pair, two frames are a single pair, and the last shape fills the
    // noise table completely.
    const SShape shapes[] = {{32, kQuiet, false}, {32, kQuiet, true}, {32, kLoud, true},  {32, kHuge, true},
                             {32, kNotANumber, true}, {2, kLoud, true}, {7, kLoud, true}, {kVaMaxLaneFrames, kQuiet, true}};
    for (ESimdLevel level : levels)
    {
        const SVaLaneKernels& kernels = GetVaLaneKernels(level);
        // The arrays below have kVaMaxLanes places, and count runs up to the width, so the two
        // must agree.
        ASSERT_EQ(kernels.width, kVaMaxLanes);
        for (int loop = 0; loop < kVaLaneLoopCount; ++loop)
            for (const SShape& shape : shapes)
                for (int count = 2; count <= kernels.width; ++count)
                    for (int round = 0; round < 2; ++round)
                    {
                        SCOPED_TRACE(testing::Message() << GetSimdLevelName(level) << " loop " << loop << " frames "
                                                        << shape.frames << " input " << shape.input << " sweep "
                                                        << shape.sweep << " voices " << count << " round " << round);
                        std::vector<SVoiceCase> lanes, ref;
                        for (int k = 0; k < count; ++k)
                            lanes.push_back(MakeVoice(rng, tables, shape.frames, shape.input, shape.sweep,
                                                      loop == kVaLaneInputSaturation || loop == kVaLaneDualInputSaturation ? 0 : 1));
                        // The copy is taken before either side runs, so both start from equal
                        // inputs, outputs and carried states.
                        ref = lanes;
                        SVaBlock* blocks[kVaMaxLanes];
                        uint8_t add[kVaMaxLanes];
                        for (int k = 0; k < count; ++k)
                        {
                            SVoiceCase& r = ref[size_t(k)];
                            // The copied block still points at the lanes' buffers. Without setting
                            // both pointers, the one-voice loop would write into the output that
                            // the group loop is about to use.
                            r.block.in = r.in.data();
                            r.block.out = r.out.data();
                            r.add ? RunOneAs<SVaAdd>(r.block, loop) : RunOneAs<SVaReplace>(r.block, loop);
                            SVoiceCase& a = lanes[size_t(k)];
                            a.block.in = a.in.data();
                            a.block.out = a.out.data();
                            blocks[k] = &a.block;
                            add[k] = a.add ? 1 : 0;
                        }
                        kernels.loops[loop](blocks, add, count, ShaperTables[0]);
                        for (int k = 0; k < count; ++k)
                        {
                            const SVoiceCase& a = lanes[size_t(k)];
                            const SVoiceCase& r = ref[size_t(k)];
                            EXPECT_TRUE(SameFloatBits(a.out.data(), r.out.data(), a.out.size() * sizeof(float))) << "voice " << k;
                            // Both filters' cascades are compared for the single loops too, so a
                            // group loop that alters the second filter's states differently from
                            // the one-voice loop is caught.
                            EXPECT_TRUE(SameFloatBits(a.block.cascade, r.block.cascade, sizeof(a.block.cascade))) << "voice " << k;
                            EXPECT_TRUE(SameFloatBits(&a.block.cutoff[0].position, &r.block.cutoff[0].position, sizeof(float)))
                                << "voice " << k;
                            EXPECT_TRUE(SameFloatBits(&a.block.cutoff[1].position, &r.block.cutoff[1].position, sizeof(float)))
                                << "voice " << k;
                            EXPECT_TRUE(SameFloatBits(a.block.lastMix, r.block.lastMix, sizeof(a.block.lastMix))) << "voice " << k;
                            EXPECT_TRUE(SameFloatBits(a.block.lastInput, r.block.lastInput, sizeof(a.block.lastInput)))
                                << "voice " << k;
                        }
                        // Equal buffers full of zeros would also pass the comparison, so the quiet
                        // shapes require the first reference voice to have some output.
                        if (shape.input == kQuiet)
                        {
                            float peak = 0.0f;
                            for (float x : ref[0].out)
                                peak = std::max(peak, std::fabs(x));
                            EXPECT_GT(peak, 0.0f);
                        }
                    }
    }
}

TEST_F(VaLanesTest, TheKernelsOfTheChosenPathAreTheDispatchedOnes)
{
    // The first loop's address stands for its whole kernel set: the dispatched one must be that of
    // the SSE2 or the AVX2 set, according to the level.
    lanetest::ExpectDispatchFollowsTheLevel([] { return GetVaLaneKernels().loops[0]; }, GetVaLaneKernelsSse2().loops[0],
                                            GetVaLaneKernelsAvx2().loops[0]);
}
}  // namespace
