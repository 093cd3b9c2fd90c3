// The state-variable filter's loop over groups of voices, on both vector paths: every voice's
// output, states, cutoff position and gain equal bit for bit those of the one-voice loop, for
// every group size, both saturation models, writing and adding lanes mixed, cutoff sweeps and
// inputs far into the saturators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"
#include "modules/filters/tests/LaneTestSupport.h"
#include "modules/filters/StateVariableFilterKernels.h"
#include "modules/filters/StateVariableFilterLanes.h"

namespace
{
// The largest position a voice starts from is 8190 * 512 = 4193280, which shifted right by 8 gives
// index 16380, so reads stay inside 16384 entries.
constexpr int kTableSize = 16384;

// Coefficient tables shaped like the instance's (tangent rising to the top, fading high-pitch
// gain, character table from 0.5 to 1): the loops only index them.
struct STables
{
    std::vector<float> zdf = std::vector<float>(kTableSize), high = std::vector<float>(kTableSize),
                       scale = std::vector<float>(kTableSize / 2), unit = std::vector<float>(kTableSize / 2, 1.0f);
    STables()
    {
        for (int j = 0; j < kTableSize; ++j)
        {
            // Two entries per grid step: entry 16383 comes to about 20 kHz. The cap at 23000 keeps
            // the angle below the tangent's pole at half the 48000 rate.
            const double f = 12.303916502879625 * std::pow(2.0, (j / 2.0) / 63.9921875 / 12.0);
            zdf[size_t(j)] = float(std::tan(M_PI * std::min(f, 23000.0) / 48000.0));
            high[size_t(j)] = float(1.0 - 0.8 * j / kTableSize);
        }
        // Half the size of the other tables because the loop halves the index once more: index
        // 16380 reads entry 8190.
        for (int p = 0; p < kTableSize / 2; ++p)
            scale[size_t(p)] = float(0.5 + 0.5 * p / (kTableSize / 2));
    }
};

struct SVoiceCase
{
    // Holds raw pointers into the two vectors below, so a copied case still points at the buffers
    // of the case it came from until it is re-aimed.
    SSvfBlock block;
    std::vector<float> in, out;
    bool add = false;
};

// Each setting is drawn from the shared generator, so adding, removing or reordering a draw
// changes all the voices that follow.
SVoiceCase MakeVoice(std::mt19937& rng, const STables& t, int frames, bool loud, bool sweep)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    SVoiceCase v;
    SSvfBlock& b = v.block;
    b.frames = frames;
    v.in.resize(size_t(2 * frames));
    v.out.resize(size_t(2 * frames));
    for (float& x : v.in)
        x = (u(rng) * 2.0f - 1.0f) * (loud ? 40.0f : 1.0f);
    // The output starts as noise rather than zeros, so a lane that adds where it should write, or
    // the reverse, shows up in the comparison.
    for (float& x : v.out)
        x = u(rng) - 0.5f;
    // Now and then a silent stretch: signed zeros through the write and the add.
    if (u(rng) < 0.3f)
        for (int f = 0; f < frames / 2; ++f)
            v.in[size_t(2 * f)] = v.in[size_t(2 * f + 1)] = -0.0f;
    b.in = v.in.data();
    b.out = v.out.data();
    // Runs from 0.1 to 10; the product of two draws favours the low end. With loud input the
    // filter sees values up to about 400.
    b.inputGain = 0.1f * (1.0f + 99.0f * u(rng) * u(rng));
    const int32_t top = 8190 * 512;
    const int32_t start = int32_t(u(rng) * float(top));
    const int32_t end = sweep ? int32_t(u(rng) * float(top)) : start;
    b.position = start;
    // The distance is spread over the frames in whole position units. Without a sweep start equals
    // end and the step is 0.
    b.positionStep = TruncToInt(float(end - start) * (1.0f / float(frames)));
    b.zdfGain = t.zdf.data();
    b.highPitch = t.high.data();
    b.feedbackScale = u(rng) < 0.5f ? t.scale.data() : t.unit.data();
    // One voice in five gets full resonance. The split below puts the first 0.7 in the low part
    // and the rest in the high part: 0.9 becomes 0.7 and 0.2.
    const float r = u(rng) < 0.2f ? 1.0f : u(rng);
    b.resonanceLow = std::min(r, 0.7f);
    b.resonanceHigh = std::max(r - 0.7f, 0.0f);
    const float d = u(rng) < 0.3f ? 0.0f : u(rng);
    b.drive = d;
    b.bandDrive = 1.0f + d;
    b.outputDrive = 3.0f * d + 1.0f;
    const float g0 = u(rng), g1 = u(rng);
    b.gain = g0 * 10.0f;
    b.gainStep = (g1 - g0) / float(frames) * 10.0f;
    const int type = int(u(rng) * 5.0f);
    // Each row holds the low, band and high weights: pure low, pure high, pure band, then two
    // blends of low and high.
    const float weights[5][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0.5f, 0, 0.5f}, {0.7f, 0, 0.3f}};
    b.wLow = weights[type][0], b.wBand = weights[type][1], b.wHigh = weights[type][2];
    for (float& s : b.state)
        s = (u(rng) - 0.5f) * 0.2f;
    v.add = u(rng) < 0.5f;
    return v;
}

// Turns the two run-time flags into one of the four template instances of the one-voice loop,
// which serves as the reference.
void RunOne(SSvfBlock& b, bool table, bool add)
{
    if (table)
        add ? RenderSvfBlock<SSvfTable, SSvfAdd>(b) : RenderSvfBlock<SSvfTable, SSvfReplace>(b);
    else
        add ? RenderSvfBlock<SSvfCubic, SSvfAdd>(b) : RenderSvfBlock<SSvfCubic, SSvfReplace>(b);
}

class SvfLanesTest : public lanetest::LaneTest
{
};

TEST_F(SvfLanesTest, EveryGroupOnEveryPathMatchesTheOneVoiceLoopBitForBit)
{
    const STables tables;
    const std::vector<ESimdLevel> levels = lanetest::LevelsToCompare();
    // One generator runs on through every level, so the levels are fed different voices; each is
    // still checked against its own one-voice run.
    std::mt19937 rng(20261220);
    struct SShape
    {
        int frames;
        bool loud, sweep;
    };
    // Block lengths of 1 and 7 sit beside the usual 32 to catch loops that assume a round number
    // of frames.
    const SShape shapes[] = {{32, false, false}, {32, false, true}, {32, true, true},
                             {1, false, true},   {7, true, true},   {kSvfMaxLaneFrames, false, true}};
    for (ESimdLevel level : levels)
    {
        const SSvfLaneKernels& kernels = GetSvfLaneKernels(level);
        ASSERT_EQ(kernels.width, 8);
        // Two models, six shapes, group sizes 2 to 8 and three rounds make 252 groups per level;
        // sizes below 8 leave lanes unused.
        for (bool table : {false, true})
            for (const SShape& shape : shapes)
                for (int count = 2; count <= kernels.width; ++count)
                    for (int round = 0; round < 3; ++round)
                    {
                        SCOPED_TRACE(testing::Message() << GetSimdLevelName(level) << (table ? " table" : " cubic")
                                                        << " frames " << shape.frames << " loud " << shape.loud
                                                        << " sweep " << shape.sweep << " voices " << count
                                                        << " round " << round);
                        std::vector<SVoiceCase> lanes, ref;
                        for (int k = 0; k < count; ++k)
                            lanes.push_back(MakeVoice(rng, tables, shape.frames, shape.loud, shape.sweep));
                        // Copied before anything has run, so both sides start from the same input,
                        // old output and states.
                        ref = lanes;
                        SSvfBlock* blocks[kSvfMaxLanes];
                        uint8_t add[kSvfMaxLanes];
                        for (int k = 0; k < count; ++k)
                        {
                            // The copied block still points at the buffers in lanes; without this
                            // the reference would write its output there.
                            ref[size_t(k)].block.in = ref[size_t(k)].in.data();
                            ref[size_t(k)].block.out = ref[size_t(k)].out.data();
                            RunOne(ref[size_t(k)].block, table, ref[size_t(k)].add);
                            // Growing the vector may have copied the cases to new buffers, so
                            // these pointers are set again once the vector has its final size.
                            lanes[size_t(k)].block.in = lanes[size_t(k)].in.data();
                            lanes[size_t(k)].block.out = lanes[size_t(k)].out.data();
                            blocks[k] = &lanes[size_t(k)].block;
                            add[k] = lanes[size_t(k)].add ? 1 : 0;
                        }
                        (table ? kernels.table : kernels.cubic)(blocks, add, count, ShaperTables[0], ShaperTables[2]);
                        for (int k = 0; k < count; ++k)
                        {
                            const SVoiceCase& a = lanes[size_t(k)];
                            const SVoiceCase& r = ref[size_t(k)];
                            // Compares bytes rather than values, so 0.0 and -0.0 count as
                            // different.
                            EXPECT_TRUE(lanetest::SameBits(a.out.data(), r.out.data(), a.out.size() * sizeof(float))) << "voice " << k;
                            EXPECT_TRUE(lanetest::SameBits(a.block.state, r.block.state, sizeof(a.block.state))) << "voice " << k;
                            EXPECT_EQ(a.block.position, r.block.position) << "voice " << k;
                            EXPECT_TRUE(lanetest::SameBits(&a.block.gain, &r.block.gain, sizeof(float))) << "voice " << k;
                            // Two identical NaNs would pass the byte comparison, so this makes
                            // sure the first sample is a real number.
                            EXPECT_TRUE(std::isfinite(a.out[0])) << "voice " << k;
                        }
                    }
    }
}

TEST_F(SvfLanesTest, TheKernelsOfTheChosenPathAreTheDispatchedOnes)
{
    // The lambda asks for the dispatched kernel anew at every call, while the other two arguments
    // are the fixed kernels of the two paths.
    lanetest::ExpectDispatchFollowsTheLevel([] { return GetSvfLaneKernels().cubic; }, GetSvfLaneKernelsSse2().cubic,
                                            GetSvfLaneKernelsAvx2().cubic);
    lanetest::ExpectDispatchFollowsTheLevel([] { return GetSvfLaneKernels().table; }, GetSvfLaneKernelsSse2().table,
                                            GetSvfLaneKernelsAvx2().table);
    EXPECT_EQ(8, GetSvfLaneKernels().width);
}
}  // namespace
