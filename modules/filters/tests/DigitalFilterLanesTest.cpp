// The digital filter's loops over groups of voices, on both vector paths: every voice's output,
// section states and limiter envelope equal bit for bit those of the one-voice loop, for every
// group size, every response with one and two sections, plain and shelving (the high-pass with
// its recursion in doubles), the morph on both rows, the dual type from parallel to serial,
// writing and adding lanes mixed, cutoff sweeps past both ends, the limiter engaging, block
// lengths that are not a multiple of four, loud inputs and non-numbers.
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
#include "modules/filters/DigitalFilter.h"
#include "modules/filters/DigitalFilterLanes.h"

namespace
{
// Positions are clamped to 8190 and the interpolation also reads the next entry, so index 8191
// must exist.
constexpr int kTanSize = 8192;

// A tan table for a 48 kHz rate with 64 entries to the semitone: entry 0 is 8 Hz, entry 768 is 16
// Hz and the last is near 13 kHz. Both sides of the comparison read it, so it need not equal the
// table the filter uses in play.
struct STables
{
    std::vector<float> tan = std::vector<float>(kTanSize);
    STables()
    {
        for (int i = 0; i < kTanSize; ++i)
        {
            const double f = 8.0 * std::pow(2.0, i / 64.0 / 12.0);
            tan[size_t(i)] = float(std::tan(M_PI * std::min(f, 23000.0) / 48000.0));
        }
    }
};

enum EInput
{
    kQuiet,
    kLoud,
    kNotANumber,
};

// One voice with all the memory its block points at. A copied block still points into the old
// case, so Bind must set the pointers again in the copy.
struct SVoiceCase
{
    SDigitalBlock block;
    SDigitalChannelState channels[2];
    float envelope = 0.0f;
    std::vector<float> in, out;
    bool add = false;
};

// Draws one voice's settings, states and signals from the shared generator. The order and number
// of draws fix every later voice, so a change here changes all the cases that follow.
SVoiceCase MakeVoice(std::mt19937& rng, const STables& t, int frames, EInput input, bool sweep)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    SVoiceCase v;
    SDigitalBlock& b = v.block;
    b.frames = frames;
    v.in.resize(size_t(2 * frames));
    v.out.resize(size_t(2 * frames));
    // Only the quiet input stays within 1; the NaN case shares the level of 40 with the loud one.
    const float level = input == kQuiet ? 1.0f : 40.0f;
    for (float& x : v.in)
        x = (u(rng) * 2.0f - 1.0f) * level;
    // The index stays inside the buffer even if the generator rounds up to 1: 32 frames give at
    // most 63.
    if (input == kNotANumber)
        v.in[size_t(u(rng) * float(2 * frames - 1))] = std::numeric_limits<float>::quiet_NaN();
    for (float& x : v.out)
        x = u(rng) - 0.5f;
    // About a third of the voices start with negative zeros in both channels, whose sign is lost
    // if a kernel adds or masks differently from the one-voice loop.
    if (u(rng) < 0.3f)
        for (int f = 0; f < frames / 2; ++f)
            v.in[size_t(2 * f)] = v.in[size_t(2 * f + 1)] = -0.0f;
    b.tanTable = t.tan.data();
    const float start = u(rng) * 8190.0f;
    // The end lies between -100 and 8300, so a sweep can leave the table at both ends and needs
    // the clamp.
    const float end = sweep ? u(rng) * 8400.0f - 100.0f : start;
    b.position = start;
    // One step covers two frames: 32 frames take 16 steps, hence the factor 2.
    b.positionStep = 2.0f * (end - start) / float(frames);
    // The product of two draws favours low values in the range 0.3 to 20.3.
    b.q = 0.3f + 20.0f * u(rng) * u(rng);
    b.sigma = 0.1f * (0.2f + 0.8f * u(rng));
    b.drive = 1.0f + 9.0f * u(rng);
    b.gain = 2.0f * u(rng);
    b.gainStep = (2.0f * u(rng) - b.gain) / float(frames);
    b.threshold = u(rng) < 0.5f ? 0.05f + 0.3f * u(rng) : 1.0f;  // now and then the limiter works hard
    b.attack = 0.5f + 0.5f * u(rng);
    b.decay = 0.9f + 0.1f * u(rng);
    b.denormalOffset = float(int32_t(rng())) * 3.0517578e-15f;
    // A morph blends row and row + 1 of three, so 1 is the highest start row.
    b.row = u(rng) < 0.5f ? 0 : 1;
    b.fraction = u(rng);
    // The dual type's second filter, routing and weights.
    const float start2 = u(rng) * 8190.0f;
    const float end2 = sweep ? u(rng) * 8400.0f - 100.0f : start2;
    b.position2 = start2;
    b.positionStep2 = 2.0f * (end2 - start2) / float(frames);
    b.row2 = u(rng) < 0.5f ? 0 : 1;
    b.fraction2 = u(rng);
    // Exactly 1 in about a fifth of the voices and exactly 0 in a further 16 percent, since the
    // second draw happens only when the first fails; the exact ends would hardly come up by
    // chance.
    b.routing = u(rng) < 0.2f ? 1.0f : u(rng) < 0.2f ? 0.0f : u(rng);
    // The two weights sum to 2: a draw of 0.5 gives 1 and 1, a draw of 0.75 gives 1.5 and 0.5.
    const float mu = u(rng);
    b.weight1 = 2.0f * mu;
    b.weight2 = 2.0f - 2.0f * mu;
    // Non-zero starting states make the kernels load each lane's own history as well as store it.
    for (SDigitalChannelState& c : v.channels)
    {
        for (auto& s : c.w)
            for (float& x : s)
                x = (u(rng) - 0.5f) * 0.2f;
        c.section1 = (u(rng) - 0.5f) * 0.2f;
        c.previousInput = (u(rng) - 0.5f) * 0.2f;
    }
    v.envelope = u(rng) * 0.5f;
    v.add = u(rng) < 0.5f;
    return v;
}

// Call this only when the case has reached its final place: envelope and channels lie inside the
// object, and a growing vector would move them away from under the pointers.
void Bind(SVoiceCase& v)
{
    v.block.in = v.in.data();
    v.block.out = v.out.data();
    v.block.channels = v.channels;
    v.block.envelope = &v.envelope;
}

template <int R, bool Two, bool Shelf>
void RunOneAs(SDigitalBlock& b, bool add)
{
    add ? RenderDigitalBlock<R, Two, Shelf, true>(b) : RenderDigitalBlock<R, Two, Shelf, false>(b);
}

// Maps a loop index to its one-voice routine. Low-pass, high-pass, band-pass and band-reject have
// four loops each, where 2 is added for two sections and 1 for shelving; 16 and 17 are the morph,
// and what remains is the dual type.
void RunOne(SDigitalBlock& b, int loop, bool add)
{
    switch (loop)
    {
    case 0: return RunOneAs<kDigitalLowPass, false, false>(b, add);
    case 1: return RunOneAs<kDigitalLowPass, false, true>(b, add);
    case 2: return RunOneAs<kDigitalLowPass, true, false>(b, add);
    case 3: return RunOneAs<kDigitalLowPass, true, true>(b, add);
    case 4: return RunOneAs<kDigitalHighPass, false, false>(b, add);
    case 5: return RunOneAs<kDigitalHighPass, false, true>(b, add);
    case 6: return RunOneAs<kDigitalHighPass, true, false>(b, add);
    case 7: return RunOneAs<kDigitalHighPass, true, true>(b, add);
    case 8: return RunOneAs<kDigitalBandPass, false, false>(b, add);
    case 9: return RunOneAs<kDigitalBandPass, false, true>(b, add);
    case 10: return RunOneAs<kDigitalBandPass, true, false>(b, add);
    case 11: return RunOneAs<kDigitalBandPass, true, true>(b, add);
    case 12: return RunOneAs<kDigitalBandReject, false, false>(b, add);
    case 13: return RunOneAs<kDigitalBandReject, false, true>(b, add);
    case 14: return RunOneAs<kDigitalBandReject, true, false>(b, add);
    case 15: return RunOneAs<kDigitalBandReject, true, true>(b, add);
    case 16: return RunOneAs<kDigitalMorph, false, false>(b, add);
    case 17: return RunOneAs<kDigitalMorph, true, false>(b, add);
    default: return add ? RenderDigitalDualBlock<true>(b) : RenderDigitalDualBlock<false>(b);
    }
}

using lanetest::SameBitsOrBothNaN;

class DigitalLanesTest : public lanetest::LaneTest
{
};

TEST_F(DigitalLanesTest, TheLoopIndexesNameTheirResponses)
{
    struct SCase
    {
        int response;
        bool two, shelf;
        int loop;
    };
    // The last two entries ask for pairs that have no loop, a shelving morph and an unknown
    // response, and expect -1.
    const SCase cases[] = {{kDigitalLowPass, false, false, 0},  {kDigitalLowPass, true, true, 3},
                           {kDigitalHighPass, false, false, 4}, {kDigitalHighPass, true, true, 7},
                           {kDigitalBandPass, false, true, 9},  {kDigitalBandReject, true, false, 14},
                           {kDigitalMorph, false, false, 16},   {kDigitalMorph, true, false, 17},
                           {kDigitalMorph, false, true, -1},    {5, false, false, -1}};
    EXPECT_EQ(kDigitalLaneDual, kDigitalLaneLoopCount - 1);
    for (const SCase& c : cases)
        EXPECT_EQ(c.loop, DigitalLaneLoop(c.response, c.two, c.shelf)) << c.response << " " << c.two << " " << c.shelf;
}

TEST_F(DigitalLanesTest, EveryGroupOnEveryPathMatchesTheOneVoiceLoopBitForBit)
{
    const STables tables;
    const std::vector<ESimdLevel> levels = lanetest::LevelsToCompare();
    std::mt19937 rng(20261222);
    struct SShape
    {
        int frames;
        EInput input;
        bool sweep;
    };
    const SShape shapes[] = {{32, kQuiet, false}, {32, kQuiet, true}, {32, kLoud, true}, {32, kNotANumber, true},
                             {6, kLoud, true},    {13, kQuiet, true}, {kDigitalMaxLaneFrames, kQuiet, true}};
    for (ESimdLevel level : levels)
    {
        const SDigitalLaneKernels& kernels = GetDigitalLaneKernels(level);
        ASSERT_EQ(kernels.width, kDigitalMaxLanes);
        // Groups start at two voices, since a single voice is what RunOne already does.
        for (int loop = 0; loop < kDigitalLaneLoopCount; ++loop)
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
                        // Copied before any Bind, so both sets begin with equal signals and states
                        // but end up pointing at their own.
                        ref = lanes;
                        SDigitalBlock* blocks[kDigitalMaxLanes];
                        uint8_t add[kDigitalMaxLanes];
                        for (int k = 0; k < count; ++k)
                        {
                            SVoiceCase& r = ref[size_t(k)];
                            Bind(r);
                            RunOne(r.block, loop, r.add);
                            SVoiceCase& a = lanes[size_t(k)];
                            Bind(a);
                            blocks[k] = &a.block;
                            add[k] = a.add ? 1 : 0;
                        }
                        kernels.loops[loop](blocks, add, count);
                        for (int k = 0; k < count; ++k)
                        {
                            const SVoiceCase& a = lanes[size_t(k)];
                            const SVoiceCase& r = ref[size_t(k)];
                            EXPECT_TRUE(SameBitsOrBothNaN(a.out.data(), r.out.data(), a.out.size())) << "voice " << k;
                            // The states are compared as a plain array of floats, so a member of
                            // another type or padding in SDigitalChannelState would break this.
                            EXPECT_TRUE(SameBitsOrBothNaN(reinterpret_cast<const float*>(a.channels),
                                                 reinterpret_cast<const float*>(r.channels),
                                                 2 * sizeof(SDigitalChannelState) / sizeof(float)))
                                << "voice " << k;
                            EXPECT_TRUE(SameBitsOrBothNaN(&a.envelope, &r.envelope, 1)) << "voice " << k;
                        }
                        // Two silent outputs would match as well, so the first quiet voice must
                        // give some sound.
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

TEST_F(DigitalLanesTest, TheKernelsOfTheChosenPathAreTheDispatchedOnes)
{
    // Each loop's entry is looked up on its own, so a table with a single wrong pointer is found.
    for (int loop = 0; loop < kDigitalLaneLoopCount; ++loop)
        lanetest::ExpectDispatchFollowsTheLevel([loop] { return GetDigitalLaneKernels().loops[loop]; },
                                                GetDigitalLaneKernelsSse2().loops[loop],
                                                GetDigitalLaneKernelsAvx2().loops[loop]);
}
}  // namespace
