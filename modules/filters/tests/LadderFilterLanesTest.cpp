// The ladder and diode-ladder loops over groups of voices, on both vector paths: every voice's
// output, states and cutoff position equal bit for bit those of the one-voice loop, for every
// group size, every model, writing and adding lanes mixed, cutoff sweeps, odd block lengths,
// inputs far into the saturators and past the shaper's range, and non-numbers in the input.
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
#include "modules/filters/LadderFilterKernels.h"
#include "modules/filters/LadderFilterLanes.h"

namespace
{
constexpr int kTableSize = 16384;
// The high-pitch read lies up to 384 entries above the cutoff index. The highest index here is
// 16380, so 16764 still falls inside the 16784 entries.
constexpr int kHighSize = 16384 + 400;

// Coefficient tables shaped like the instance's (tangent rising to the top, its one-pole
// reciprocal, coupling factors near 1, fading high-pitch gain, a character table): the loops
// only index them.
struct STables
{
    // The tables indexed by position >> 8 have the full size; the feedback scale is read with
    // position >> 9 and needs only half of it.
    std::vector<float> zdf = std::vector<float>(kTableSize), onePole = std::vector<float>(kTableSize),
                       g1 = std::vector<float>(kTableSize), g2 = std::vector<float>(kTableSize),
                       g3 = std::vector<float>(kTableSize), high = std::vector<float>(kHighSize),
                       scale = std::vector<float>(kTableSize / 2), unit = std::vector<float>(kTableSize / 2, 1.0f),
                       noise = std::vector<float>(2 * kLadderMaxLaneFrames);
    STables()
    {
        for (int j = 0; j < kTableSize; ++j)
        {
            // Two entries make one pitch step, and the last entry lies near 20 kHz.
            const double f = 12.303916502879625 * std::pow(2.0, (j / 2.0) / 63.9921875 / 12.0);
            // The limit of 16 kHz keeps the tangent away from its pole at 24 kHz; the largest
            // value is tan(60 degrees), about 1.73.
            const double g = std::tan(M_PI * std::min(f, 16000.0) / 48000.0);
            zdf[size_t(j)] = float(g);
            onePole[size_t(j)] = float(1.0 / (1.0 + g));
            g1[size_t(j)] = float(1.0 / (1.0 + g * (0.5 + 0.1 * g)));
            g2[size_t(j)] = float(1.0 / (1.0 + g * (0.5 + 0.2 * g)));
            g3[size_t(j)] = float(1.0 / (1.0 + g * 0.5));
        }
        for (int j = 0; j < kHighSize; ++j)
            high[size_t(j)] = float(j < 384 ? 1.0 : 1.0 - 0.8 * j / kHighSize);
        // Rises from 0.25 to almost 0.8, so a lane that reads another lane's entry gets a
        // different feedback.
        for (int p = 0; p < kTableSize / 2; ++p)
            scale[size_t(p)] = float(0.25 + 0.55 * p / (kTableSize / 2));
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1e-18f, 1e-18f);
        for (float& x : noise)
            x = u(rng);
    }
};

enum EInput
{
    kQuiet,
    kLoud,      // far into the saturators
    kHuge,      // past the shaper's range and to infinity
    kNotANumber,
};

// The block points into this struct's own vectors. Copying a case copies those pointers unchanged,
// so they have to be set again before the copy is rendered.
struct SVoiceCase
{
    SLadderBlock block;
    std::vector<float> in, out;
    bool add = false;
};

// Every voice draws from one generator, so the order of the draws decides all later voices too.
// Needs at least two frames, since sample 3 is written, and at most kLadderMaxLaneFrames, the
// length of the noise table.
SVoiceCase MakeVoice(std::mt19937& rng, const STables& t, int frames, EInput input, bool sweep)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    SVoiceCase v;
    SLadderBlock& b = v.block;
    b.frames = frames;
    v.in.resize(size_t(2 * frames));
    v.out.resize(size_t(2 * frames));
    const float level = input == kQuiet ? 1.0f : input == kLoud ? 40.0f : 1e6f;
    for (float& x : v.in)
        x = (u(rng) * 2.0f - 1.0f) * level;
    // Puts infinity in the first left sample and a value near the float limit in the right sample
    // of the second frame.
    if (input == kHuge)
        v.in[0] = std::numeric_limits<float>::infinity(), v.in[3] = -3e38f;
    // The index is scaled by 2 * frames - 1, so even a draw of 1 stays inside the buffer.
    if (input == kNotANumber)
        v.in[size_t(u(rng) * float(2 * frames - 1))] = std::numeric_limits<float>::quiet_NaN();
    for (float& x : v.out)
        x = u(rng) - 0.5f;
    // Now and then a silent stretch: signed zeros through the write and the add.
    if (u(rng) < 0.3f)
        for (int f = 0; f < frames / 2; ++f)
            v.in[size_t(2 * f)] = v.in[size_t(2 * f + 1)] = -0.0f;
    b.in = v.in.data();
    b.out = v.out.data();
    b.noise = u(rng) < 0.8f ? t.noise.data() : nullptr;
    b.inputGain = 0.1f * (1.0f + 99.0f * u(rng) * u(rng));
    // The highest cutoff position: shifted right by 9 it gives 8190, shifted by 8 it gives 16380.
    const int32_t top = 8190 * 512;
    const int32_t start = int32_t(u(rng) * float(top));
    const int32_t end = sweep ? int32_t(u(rng) * float(top)) : start;
    b.position = start;
    // The position moves once for every two frames, hence the factor 2. Over 32 frames a distance
    // of 16000 gives 16 steps of 1000, so the sweep never passes its end.
    b.positionStep = TruncToInt(float(end - start) * 2.0f / float(frames));
    b.zdfGain = t.zdf.data();
    b.onePole = t.onePole.data();
    b.gamma1 = t.g1.data();
    b.gamma2 = t.g2.data();
    b.gamma3 = t.g3.data();
    b.highPitch = t.high.data();
    // One drive value sets the table shift, the resonance limit, the drive gain and the makeup
    // together, so the combinations stay consistent.
    const float d = u(rng) < 0.3f ? 0.0f : u(rng);
    b.highPitchShift = TruncToInt(384.0f * d);
    b.highPitchLast = u(rng) < 0.3f ? kTableSize - 10 : kHighSize - 1;  // now and then the read stops at the end
    b.feedbackScale = u(rng) < 0.5f ? t.scale.data() : t.unit.data();
    // One voice in five gets full resonance; the ranges 5 and 18 are those of the ladder and the
    // diode ladder.
    const float r = (u(rng) < 0.2f ? 1.0f : u(rng)) * (u(rng) < 0.5f ? 5.0f : 18.0f);
    const float limit = 3.0f - d;
    // The resonance is split at the limit: r = 5 with d = 1 gives a linear part of 2 and an excess
    // of 3. Only the excess is weighted by the high-pitch table.
    b.resonanceLinear = std::min(r, limit);
    b.resonanceExcess = std::max(r - limit, 0.0f);
    b.driveGain = 1.0f + 3.0f * d;
    b.makeup = (1.0f + d * 0.1f) / (1.0f + 3.0f * d);
    // Each row weights the input, the second stage and the fourth stage; {0, 0, 1} takes the
    // fourth stage alone.
    const float taps[6][3] = {{1, -1, 0}, {1, 0, -1}, {0, -0.8f, 1}, {1, 0.8f, -1}, {0, 3.5f, 0}, {0, 0, 1}};
    const int type = int(u(rng) * 5.99f);
    b.tapInput = taps[type][0], b.tap2 = taps[type][1], b.tap4 = taps[type][2];
    const float g0 = u(rng), g1 = u(rng);
    b.gain = g0;
    b.gainStep = (g1 - g0) / float(frames);
    for (float& s : b.state)
        s = (u(rng) - 0.5f) * 0.2f;
    // Drawn for each voice, so writing and adding lanes meet in one group.
    v.add = u(rng) < 0.5f;
    return v;
}

// Turns the loop number used as index into the kernel table into the matching one-voice template.
// The numbering of both has to agree, and the default case takes the diode's input saturation.
template <class Output>
void RunOneAs(SLadderBlock& b, int loop)
{
    switch (loop)
    {
    case kLadderLaneInputSaturation:
        return RenderLadderBlock<SLadderInputSaturation, Output>(b);
    case kLadderLaneStageClip:
        return RenderLadderBlock<SLadderStageClip, Output>(b);
    case kLadderLaneStageSaturation:
        return RenderLadderBlock<SLadderStageSaturation, Output>(b);
    case kDiodeLaneInputClip:
        return RenderDiodeLadderBlock<SDiodeInputClip, Output>(b);
    default:
        return RenderDiodeLadderBlock<SDiodeInputSaturation, Output>(b);
    }
}

void RunOne(SLadderBlock& b, int loop, bool add) { add ? RunOneAs<SLadderAdd>(b, loop) : RunOneAs<SLadderReplace>(b, loop); }

class LadderLanesTest : public lanetest::LaneTest
{
};

TEST_F(LadderLanesTest, EveryGroupOnEveryPathMatchesTheOneVoiceLoopBitForBit)
{
    const STables tables;
    const std::vector<ESimdLevel> levels = lanetest::LevelsToCompare();
    std::mt19937 rng(20261220);
    struct SShape
    {
        int frames;
        EInput input;
        bool sweep;
    };
    // Lengths 2 and 7 test short and odd blocks, and the last shape fills the longest block
    // allowed.
    const SShape shapes[] = {{32, kQuiet, false}, {32, kQuiet, true}, {32, kLoud, true},  {32, kHuge, true},
                             {32, kNotANumber, true}, {2, kLoud, true}, {7, kLoud, true}, {kLadderMaxLaneFrames, kQuiet, true}};
    for (ESimdLevel level : levels)
    {
        const SLadderLaneKernels& kernels = GetLadderLaneKernels(level);
        // The arrays below are sized by kLadderMaxLanes, so the width has to be settled before a
        // group is built.
        ASSERT_EQ(kernels.width, kLadderMaxLanes);
        for (int loop = 0; loop < kLadderLaneLoopCount; ++loop)
            for (const SShape& shape : shapes)
                for (int count = 2; count <= kernels.width; ++count)
                    for (int round = 0; round < 2; ++round)
                    {
                        SCOPED_TRACE(testing::Message() << GetSimdLevelName(level) << " loop " << loop << " frames "
                                                        << shape.frames << " input " << shape.input << " sweep "
                                                        << shape.sweep << " voices " << count << " round " << round);
                        std::vector<SVoiceCase> lanes, ref;
                        for (int k = 0; k < count; ++k)
                            lanes.push_back(MakeVoice(rng, tables, shape.frames, shape.input, shape.sweep));
                        // Copied before anything renders, so both sides start with equal inputs,
                        // old outputs and states.
                        ref = lanes;
                        SLadderBlock* blocks[kLadderMaxLanes];
                        uint8_t add[kLadderMaxLanes];
                        for (int k = 0; k < count; ++k)
                        {
                            SVoiceCase& r = ref[size_t(k)];
                            // The copied block still points at the buffers in lanes. Without this
                            // the reference would write into the very output it is compared with.
                            r.block.in = r.in.data();
                            r.block.out = r.out.data();
                            RunOne(r.block, loop, r.add);
                            SVoiceCase& a = lanes[size_t(k)];
                            a.block.in = a.in.data();
                            a.block.out = a.out.data();
                            blocks[k] = &a.block;
                            add[k] = a.add ? 1 : 0;
                        }
                        // One call renders the whole group; each lane's add flag decides whether
                        // its output is added or written.
                        kernels.loops[loop](blocks, add, count, ShaperTables[0]);
                        for (int k = 0; k < count; ++k)
                        {
                            const SVoiceCase& a = lanes[size_t(k)];
                            const SVoiceCase& r = ref[size_t(k)];
                            // Comparing bits also works for lanes that turned into NaN, which
                            // would never compare equal as floats.
                            EXPECT_TRUE(lanetest::SameBits(a.out.data(), r.out.data(), a.out.size() * sizeof(float))) << "voice " << k;
                            EXPECT_TRUE(lanetest::SameBits(a.block.state, r.block.state, sizeof(a.block.state))) << "voice " << k;
                            EXPECT_EQ(a.block.position, r.block.position) << "voice " << k;
                        }
                        // A quiet input must really sound: bits equal because both loops did nothing are no check.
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

TEST_F(LadderLanesTest, TheKernelsOfTheChosenPathAreTheDispatchedOnes)
{
    // The address of loop 0 identifies a kernel set, so comparing it shows which path the dispatch
    // picked.
    lanetest::ExpectDispatchFollowsTheLevel([] { return GetLadderLaneKernels().loops[0]; },
                                            GetLadderLaneKernelsSse2().loops[0], GetLadderLaneKernelsAvx2().loops[0]);
}
}  // namespace
