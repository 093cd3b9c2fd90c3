// The waveshaper: the custom curve against a builder written from its steps, the sample loop of
// every type against a one-sample-at-a-time reference, the block set-up, bypass, invalid types,
// the display range and damaged inputs.
#include "modules/filters/Waveshaper.h"
#include "modules/filters/WaveshaperChunkInstance.h"
#include "modules/filters/tests/FilterKindFixture.h"

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/VoiceModules.h"
#include "presettree/ChunkFactory.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/MetadataCheck.h"
#include "testsupport/TestFolders.h"
#include "dsp/PreDividedTables.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using N = CWaveshaperChunkInstance;

// ---- Reference custom curve: each point straight from the segment cells (natural units) ----

struct SRefSegment
{
    // Length, levels and shape are all in 0 to 1 units. The lengths share one curve span of 1, and
    // a segment whose length is not above zero takes no part.
    float length, initial, final, shape;
};

// Walks the curve point by point, carrying the offset o inside the current segment k, and returns
// 514 pairs. Pair e holds levels e and e + 1, so a reader finds both ends of its interpolation
// side by side.
std::vector<float> ReferenceCurve(bool bipolar, int lastSegment, const std::vector<SRefSegment>& all)
{
    // A bipolar curve fills all 513 points from left to right. A unipolar one computes 257 points
    // and mirrors them. b and c turn a 0 to 1 level into -1 to 1 for the bipolar case, so 0.75
    // becomes 0.5.
    const int P = bipolar ? 512 : 256;
    const float b = bipolar ? -1.0f : 0.0f, c = bipolar ? 2.0f : 1.0f, h = 1.0f / static_cast<float>(P);
    std::vector<float> level(514, 0.0f);
    auto write = [&](int j, float C) {
        if (bipolar)
            level[size_t(j)] = C;
        else
        {
            level[size_t(256 + j)] = C;
            // The mirrored half makes the curve odd. For j = 0 both writes hit entry 256 and this
            // one wins, so an initial level of 0.3 leaves -0.3 at the centre.
            level[size_t(256 - j)] = -C;
        }
    };
    // lastSegment is an index, not a count: 0 still uses one segment, a negative value is treated
    // as 0, and 100 stops at all 32.
    const int count = std::min(std::max(lastSegment, 0), 31) + 1;
    int k = 0;
    // Written as a negated comparison so that a NaN length is skipped along with zero and negative
    // ones.
    while (k < count && !(all[size_t(k)].length > 0.0f))
        ++k;
    // With no usable segment the levels keep their initial zeros, which gives a flat curve.
    if (k < count)
    {
        float L = all[size_t(k)].length, r = 1.0f / L, o = 0.0f;
        for (int j = 0; j <= P; ++j)
        {
            const SRefSegment& s = all[size_t(k)];
            const float v = s.initial * c + b, u = s.final * c + b;
            // Position inside the segment as 18-bit fixed point: the top 10 bits pick one of 1024
            // steps and the low 8 the fraction. Halfway gives 131072, so step 512 and fraction 0.
            // The upper clamp keeps e + 1 at 1024 or below.
            float pos = r * o * 262144.0f;
            pos = pos <= 0.0f ? 0.0f : (pos >= 262144.0f ? 262143.0f : pos);
            const int p = static_cast<int>(pos), e = p >> 8;
            const float frac = static_cast<float>(p & 255) / 256.0f;
            // The shape chooses a blend of two neighbouring curves. For 0.5, q is 2047, so curves
            // 7 and 8 are mixed with weight 255/256. The largest q, 4095, reads curves 15 and 16.
            const int q = s.shape <= 0.0f ? 0 : static_cast<int>(std::min(s.shape, 1.0f) * 4095.0f);
            const float* A = ModulationCurveSet[q >> 8];
            const float* B = ModulationCurveSet[(q >> 8) + 1];
            const float w = static_cast<float>(q & 255) / 256.0f;
            // Each curve is first interpolated along the segment, scaled from v to u, and only
            // then are the two blended. Another order would round differently and break the byte
            // comparison.
            const float a = v + (u - v) * (A[e] + (A[e + 1] - A[e]) * frac);
            const float bb = v + (u - v) * (B[e] + (B[e + 1] - B[e]) * frac);
            const float C = a + (bb - a) * w;
            write(j, C);
            o += h;
            bool done = false;
            // The overshoot is carried into the next segment, so boundaries between points do not
            // drift. It is a loop because one step can cross several segments shorter than h. A
            // point exactly on a boundary belongs to the following segment.
            while (o >= L)
            {
                o -= L;
                ++k;
                while (k < count && !(all[size_t(k)].length > 0.0f))
                    ++k;
                if (k >= count)
                {
                    done = true;
                    break;
                }
                L = all[size_t(k)].length;
                r = 1.0f / L;
            }
            if (done)
            {
                // Once the segments run out, the last computed level is held. A bipolar length of
                // 0.5 ends after point 255, so points 256 to 512 repeat it. The exact final level
                // is therefore not reached unless the shape gets there early.
                for (int rest = j + 1; rest <= P; ++rest)
                    write(rest, C);
                break;
            }
        }
    }
    std::vector<float> table(2 * 514);
    for (int e = 0; e < 512; ++e)
    {
        // Levels are stored divided by 4096, so the integer weights in RefRead need no further
        // scaling.
        table[size_t(2 * e)] = level[size_t(e)] * 0.000244140625f;
        table[size_t(2 * e + 1)] = level[size_t(e + 1)] * 0.000244140625f;
    }
    // The pair at the right edge repeats its level because there is no next point. The pair after
    // it holds the same level undivided, so it must not be rescaled like the others.
    table[1024] = table[1025] = level[512] * 0.000244140625f;
    table[1026] = table[1027] = level[512];
    return table;
}

// ---- Reference loop: one sample at a time from the type's steps ----

float RefRead(const float* table, int32_t p, float first)
{
    // p carries 12 fraction bits: 4194304 is entry 1024 with fraction 0. With first = 4096 the
    // weights add up to the full divisor. With 4095 they add up to 4095, so the result is lower by
    // one part in 4096, and the reference has to keep that.
    const int e = p >> 12, t = p & 4095;
    return (first - static_cast<float>(t)) * table[2 * e] + static_cast<float>(t) * table[2 * e + 1];
}
int32_t RefClamp(double p, int32_t last, int32_t centre)
{
    // NaN has to be caught first, as it fails both comparisons below and would reach the cast.
    // Infinities and large values stop at the ends, so the conversion to an integer stays in
    // range.
    if (std::isnan(p))
        return centre;
    return p <= 0.0 ? 0 : (p >= last ? last : static_cast<int32_t>(p));
}
// Scales the two polarities in opposite directions around s = 0.5, where both factors are 1. At s
// = 0.35 positive values get 0.85 and the rest 1.15. Zero and NaN take the second branch.
float RefA(float u, float s) { return u > 0.0f ? s + 0.5f : 1.5f - s; }

// g, s and rq arrive already ramped for the current frame, while the values read from b stay fixed
// for the whole block. x already includes the bias.
float RefShape(int type, const SWaveshaperBlock& b, float x, float g, float s, float rq)
{
    switch (type)
    {
    case 0:
    case 1:
    {
        const float kx = b.k * x;
        // One unit of kx is 1048576 positions, or 256 entries, so the table spans -4 to 4 with
        // zero at 4194304. An input beyond that holds the end entry.
        const int32_t p = RefClamp(1048576.0 * kx + 4194304.0, 8388607, 4194304);
        return b.normal * RefA(x, s) * RefRead(b.table, p, 4095.0f);
    }
    case 2:
    {
        // Values inside the knee pass unchanged. Beyond it the slope changes to e times the
        // asymmetry factor, and both pieces give exactly the knee at the joint, so there is no
        // jump.
        const float u = b.c * x;
        if (u > b.knee)
            return (u - b.knee) * b.e * RefA(u, s) + b.knee;
        if (u < -b.knee)
            return (u + b.knee) * b.e * RefA(u, s) - b.knee;
        return u;
    }
    case 3:
        // The line pivots on the drive level, which maps to itself. With drive 0.5, s = 0.5 and x
        // = 1 the result is 0.5 x 0.5 + 0.5 = 0.75.
        return x > 0.0f ? (x - b.drive) * (1.0f - b.drive) * RefA(x, s) + b.drive
                        : (x + b.drive) * (1.0f - b.drive) * RefA(x, s) - b.drive;
    case 4:
    case 5:
    {
        const float u = g * x;
        // A non-finite u keeps this value and reads entry 1024, just past the 0 to 1023 that the
        // mask below can give.
        int32_t p = 4194304;
        // The fmod keeps huge inputs within the range of the integer cast, and the mask then wraps
        // the position to a period of 4. For example, u = -1 and u = 3 both land on 3145728.
        if (std::isfinite(u))
            p = static_cast<int32_t>(static_cast<int64_t>(std::fmod(double(u), 4.0) * 1048576.0 + 4194304.0) &
                                     0x3FFFFF);
        return RefA(u, s) * RefRead(b.table, p, 4096.0f);
    }
    case 6:
    {
        const float u = g * x;
        // The distance from H to its nearest integer runs between 0 and 0.5, which the next line
        // stretches to -1 to 1, a triangle of period 4. With factor 1, u = 1 gives H = 0.5 and
        // output 1, while u = 3 gives H = 1 and output -1.
        const double H = 0.25 * double(RefA(u, s)) * double(u) + 0.25;
        return static_cast<float>(4.0 * (std::fabs(H - std::round(H)) - 0.25));
    }
    case 7:
    {
        // At s = 0.5 the slopes are 1 and -1, a full rectifier. Moving s makes one side steeper
        // and the other shallower.
        const float u = g * x;
        return u > 0.0f ? (1.5f - s) * u : (-0.5f - s) * u;
    }
    case 8:
    {
        // At s = 0.5 the negative side has slope 0, a half rectifier. Other values let some of the
        // negative half through.
        const float u = g * x;
        return u > 0.0f ? (1.5f - s) * u : (0.5f - s) * u;
    }
    case 9:
    {
        // The slope past 1 is 0.5 - s: zero at s = 0.5 for a hard clip, positive below that and
        // folding back above it. At s = 0.2, u = 3 gives 2 x 0.3 + 1 = 1.6.
        const float u = g * x;
        if (u > 1.0f)
            return (u - 1.0f) * (0.5f - s) + 1.0f;
        if (u < -1.0f)
            return (u + 1.0f) * (0.5f - s) - 1.0f;
        return u;
    }
    // Truncation towards zero keeps whole steps of size rq. The gain and its reciprocal ramp
    // separately, so within a moving block rq is passed in and not computed as 1 / g.
    case 10: return std::trunc(RefA(x, s) * g * x) * rq;
    default:
    {
        // The custom curve spans -1 to 1 over 512 entries with its centre at 1048576. The
        // asymmetry is not applied here, and the position is computed in float, unlike the double
        // used for types 0 and 1.
        const float p = (g * x + 1.0f) * 1048576.0f;
        const int32_t q = std::isnan(p) ? 1048576 : (p <= 0.0f ? 0 : (p >= 2097151.0f ? 2097151 : int32_t(p)));
        return RefRead(b.table, q, 4095.0f);
    }
    }
}

// Takes the block by value and changes only out and memory, so the caller decides when the filter
// state is stored back.
void ReferenceLoop(int type, SWaveshaperBlock b, bool add, const float* in, std::vector<float>& out, float memory[2])
{
    for (int i = 0; i < b.frames; ++i)
    {
        float wet = b.wet, dry = b.dry, bias = b.bias, s = b.asymmetry, g = b.gain, rq = b.reciprocal;
        // Each ramp is start plus index times step, not a running sum. Accumulating would round
        // differently and the comparison is bit for bit.
        wet += static_cast<float>(i) * b.wetStep;
        dry += static_cast<float>(i) * b.dryStep;
        bias += static_cast<float>(i) * b.biasStep;
        s += static_cast<float>(i) * b.asymmetryStep;
        g += static_cast<float>(i) * b.gainStep;
        rq += static_cast<float>(i) * b.reciprocalStep;
        for (int c = 0; c < 2; ++c)
        {
            const float x = in[2 * i + c];
            // Only type 11 scales the input ahead of the bias. Its dry part further down also
            // takes this biased signal, where the other types mix in the raw input.
            const float xb = type == 11 ? b.inputScale * x + bias : x + bias;
            const float y = RefShape(type, b, xb, g, s, rq);
            float hh = y;
            if (b.highPass)
            {
                // The memory holds w, not the output. For a steady y and r below 1, w settles at a
                // constant, the two products cancel and the output goes to zero.
                const float w = y + b.r * memory[c];
                hh = b.g0 * w - b.g0 * memory[c];
                memory[c] = w;
            }
            const float v = wet * hh + dry * (type == 11 ? xb : x);
            float& o = out[size_t(2 * i + c)];
            o = add ? o + v : v;
        }
    }
}

class WaveshaperTest : public filtertest::TFilterKindTest<N, CWaveshaper>
{
protected:
    WaveshaperTest() : TFilterKindTest("Waveshaper", "w1", "Shaper 1") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TFilterKindTest::SetUp());
        node->ApplyPendingValues();
    }
    void Make(int block = 32)
    {
        // Hides the fixture's own Make so that each test starts with a sounding note.
        TFilterKindTest::Make(block);
        shaper->NoteOn(60, 100);
    }
    void Fill(int block, int offset, float amplitude)
    {
        for (int f = 0; f < block; ++f)
        {
            // offset counts frames, so consecutive blocks continue the same wave. The right
            // channel runs at 1.3 times the frequency, which keeps the channels different and
            // would expose a swap.
            const double ph = 2.0 * M_PI * 187.0 * (offset + f) / kRate;
            in[size_t(2 * f)] = static_cast<float>(amplitude * std::sin(ph));
            in[size_t(2 * f + 1)] = static_cast<float>(amplitude * std::cos(1.3 * ph));
        }
    }
    float Shape1(float x)
    {
        // Renders one block of a constant input and returns its first left sample. That frame has
        // ramp index 0, so a parameter that has just moved may still show its starting value.
        std::fill(in.begin(), in.end(), x);
        shaper->RunRenderCallback(false);
        return out[0];
    }


    // Refers to the owning pointer itself, not to the module, so it follows whatever module the
    // fixture holds.
    std::unique_ptr<CWaveshaper>& shaper = filter;
};

TEST_F(WaveshaperTest, NodeMatchesItsMetadataAndTheFactoryMakesBothSides)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    // Segment cells fill indices 21 to 148, four for each of 32 segments, and the interface
    // parameter follows at 149.
    ASSERT_EQ(150, node->GetParameterCount());
    EXPECT_STREQ("1l", node->GetParameter(21)->GetId());
    EXPECT_STREQ("32s", node->GetParameter(148)->GetId());
    EXPECT_STREQ("ui", node->GetParameter(149)->GetId());
    EXPECT_EQ(node->GetParameter(149), node->GetInterfaceParameter());
    EXPECT_EQ(401, node->GetDisplayOrder());
    EXPECT_EQ(node->GetParameter(N::kInput), static_cast<CParameter*>(node->GetInputPort(0)));
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(i == 6 || i == 7 || i == 8 || i == 9 || i == 11 || i == 12, node->AffectsResponse(i)) << i;

    CChunkInstance* made = CreateChunkInstanceOfType(CT_WAVESHAPER, description, nullptr, "w2", "Shaper 2", "Shp2", 0,
                                                     nullptr);
    ASSERT_NE(nullptr, dynamic_cast<N*>(made));
    VoiceModuleCreator create = GetVoiceModuleCreator(CT_WAVESHAPER);
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CMIDISynth> module(create(made, kRate, nullptr, instance.get(), nullptr, nullptr));
    EXPECT_NE(nullptr, dynamic_cast<CWaveshaper*>(module.get()));
    // The module was created on this node, so it is destroyed before the node is released.
    module.reset();
    made->Release();
}

TEST_F(WaveshaperTest, CustomCurveEqualsTheStepByStepBuilderBitForBit)
{
    struct SCase
    {
        bool bipolar;
        int last;
        std::vector<SRefSegment> segments;
    };
    // The fourth case has a zero-length segment to skip and lengths adding up to 0.5, so its end
    // is held. The fifth adds up to 1.4, so the curve ends inside the third segment. The last uses
    // all 32.
    const std::vector<SCase> cases = {
        {false, 0, {{1.0f, 0.0f, 1.0f, 0.5f}}},
        {false, 0, {{1.0f, 0.3f, 0.9f, 0.1f}}},
        {true, 0, {{1.0f, 0.0f, 1.0f, 0.5f}}},
        {true, 3, {{0.25f, 0.1f, 0.6f, 0.0f}, {0.0f, 0.9f, 0.9f, 0.5f}, {0.2f, 0.6f, 0.2f, 1.0f}, {0.05f, 0.2f, 1.0f, 0.7f}}},
        {false, 2, {{0.3f, 0.0f, 1.0f, 0.9f}, {0.5f, 1.0f, 0.2f, 0.3f}, {0.6f, 0.2f, 0.8f, 0.5f}}},
        {true, 31, {{0.01f, 0.5f, 0.55f, 0.4f}}},
    };
    for (const SCase& c : cases)
    {
        // Unlisted segments get length 0, so a lastSegment beyond the list would still skip them.
        std::vector<SRefSegment> all(32, SRefSegment{0.0f, 0.0f, 0.0f, 0.5f});
        for (size_t k = 0; k < c.segments.size(); ++k)
            all[k] = c.segments[k];
        for (int k = 0; k < 32; ++k)
        {
            // Lengths here total 0.01 + 31 x 0.0312 = 0.9772, so every segment is drawn before the
            // curve runs out.
            if (c.last == 31 && k > 0)
                all[size_t(k)] = {0.0312f, 0.5f + 0.01f * k, 0.3f + 0.02f * k, 0.03f * k};
            SWaveshaperSegment& s = node->GetSegment(k);
            s.length.SetValue(all[size_t(k)].length, false, true);
            s.initialLevel.SetValue(all[size_t(k)].initial, false, true);
            s.finalLevel.SetValue(all[size_t(k)].final, false, true);
            s.shape.SetValue(all[size_t(k)].shape, false, true);
            // The builder reads the cells' own rounding.
            all[size_t(k)] = {s.length.GetScaledValue(), s.initialLevel.GetScaledValue(),
                              s.finalLevel.GetScaledValue(), s.shape.GetScaledValue()};
        }
        SetStep(N::kPolarity, c.bipolar ? 1 : 0);
        SetStep(N::kLastSegment, c.last);
        node->BuildCustomCurve();
        const std::vector<float> expected = ReferenceCurve(c.bipolar, c.last, all);
        // Comparing bytes also tells 0 from -0, so the sign left by the mirrored centre write has
        // to match too.
        ASSERT_EQ(0, std::memcmp(expected.data(), node->GetCustomCurve(), expected.size() * sizeof(float)))
            << "bipolar " << c.bipolar << " last " << c.last;
    }
}

TEST_F(WaveshaperTest, CustomCurveEdgesAndDamagedCells)
{
    // Undoes the division by 4096. Valid up to entry 512, as the pair after it is stored
    // undivided.
    auto level = [&](int e) { return node->GetCustomCurve()[2 * e] * 4096.0f; };
    SWaveshaperSegment& first = node->GetSegment(0);
    SetStep(N::kPolarity, 0);
    SetStep(N::kLastSegment, 0);
    first.length.SetValue(1.0f, false, true);
    first.initialLevel.SetValue(0.0f, false, true);
    first.finalLevel.SetValue(1.0f, false, true);
    first.shape.SetValue(0.5f, false, true);
    node->BuildCustomCurve();
    EXPECT_NEAR(-0.5f, ReadCurveTable<SPreDividedWeights4095>(node->GetCustomCurve(), -0.5f), 0.02f);
    EXPECT_NEAR(0.5f, ReadCurveTable<SPreDividedWeights4095>(node->GetCustomCurve(), 0.5f), 0.02f);
    first.initialLevel.SetValue(0.3f, false, true);
    node->BuildCustomCurve();
    EXPECT_NEAR(-0.3f, level(256), 1e-3f);  // both writes of the first point meet at the centre

    // A count far past 32 segments, negative and zero lengths: only usable segments are read.
    SetStep(N::kLastSegment, 100);
    node->GetSegment(31).length.SetIntValue(-5000);
    node->BuildCustomCurve();
    // Covers the extra undivided pair at the end as well.
    for (int e = 0; e < 2 * 514; ++e)
        ASSERT_TRUE(std::isfinite(node->GetCustomCurve()[e])) << e;
    for (int k = 0; k < 32; ++k)
        node->GetSegment(k).length.SetIntValue(k % 2 ? -100 : 0);
    node->BuildCustomCurve();
    for (int e = 0; e <= 512; ++e)
        ASSERT_EQ(0.0f, level(e)) << e;  // none usable: a flat curve

    // Lengths adding up to 0.5, bipolar: the upper half holds the last final level.
    SetStep(N::kPolarity, 1);
    SetStep(N::kLastSegment, 0);
    first.length.SetValue(0.5f, false, true);
    first.initialLevel.SetValue(0.0f, false, true);
    first.finalLevel.SetValue(0.75f, false, true);
    node->BuildCustomCurve();
    EXPECT_NEAR(0.5f, level(400), 0.01f);  // the last point drawn, just short of the final level
    // Exact equality holds because both entries are copies of the same held level.
    EXPECT_EQ(level(300), level(512));

    // The curve is rebuilt at apply only while the type is 11 (after the first build).
    const float before = level(100);
    first.finalLevel.SetValue(0.1f, false, true);
    SetStep(N::kType, 3);
    node->OnApplied();
    EXPECT_EQ(before, level(100));
    SetStep(N::kType, 11);
    node->OnApplied();
    // Entry 100 lies in the drawn half, so lowering the final level from 0.75 to 0.1 has to move
    // it.
    EXPECT_NE(before, level(100));
}

TEST_F(WaveshaperTest, EveryTypeMatchesTheReferenceLoopBitForBit)
{
    for (int type = 0; type < 12; ++type)
        for (int block : {16, 48, 128})
            for (bool add : {false, true})
                for (bool hp : {false, true})
                {
                    SetStep(N::kType, type);
                    SetStep(N::kHighPass, hp ? 1 : 0);
                    SetUnit(N::kDrive, 0.3f);
                    SetUnit(N::kBias, 0.2f);
                    SetUnit(N::kAsymmetry, 0.35f);
                    SetUnit(N::kAmount, 0.8f);
                    SetUnit(N::kLevel, 0.9f);
                    Make(block);
                    // A twin module sees the same cells and gives each block's set-up to the reference.
                    CWaveshaper twin(node, kRate, nullptr, instance.get(), nullptr, nullptr);
                    twin.SetBlockLength(block);
                    twin.NoteOn(60, 100);
                    std::vector<float> expected(size_t(2 * block), 0.0f);
                    for (int round = 0; round < 5; ++round)
                    {
                        // Moving targets; inputs past the curves' ends, then damaged ones.
                        SetUnit(N::kDrive, 0.1f + 0.2f * round);
                        SetUnit(N::kAsymmetry, 0.2f + 0.15f * round);
                        SetUnit(N::kBias, 0.05f * round);
                        SetUnit(N::kAmount, 1.0f - 0.1f * round);
                        Fill(block, round * block, round < 2 ? 0.7f : 6.0f);
                        // Damaged samples come only in the last round, because a NaN that reaches
                        // the high-pass memory would stay there and hide later differences.
                        if (round == 4)
                        {
                            in[0] = std::numeric_limits<float>::quiet_NaN();
                            in[3] = std::numeric_limits<float>::infinity();
                            in[4] = -std::numeric_limits<float>::infinity();
                            in[5] = 3.0e9f;
                            in[6] = -3.0e9f;
                        }
                        // Both buffers start from the same non-zero pattern, so replacing has to
                        // overwrite it and adding has to keep it.
                        for (int i = 0; i < 2 * block; ++i)
                            out[size_t(i)] = expected[size_t(i)] = 0.25f * static_cast<float>(i % 7);
                        SWaveshaperBlock b;
                        int t = -1;
                        ASSERT_TRUE(twin.PrepareBlock(b, add, t));
                        ASSERT_EQ(type, t);
                        b.frames = block;
                        float memory[2] = {b.memory[0], b.memory[1]};
                        ReferenceLoop(type, b, add, in.data(), expected, memory);
                        b.memory[0] = memory[0];
                        b.memory[1] = memory[1];
                        // Returns the filter state to the twin, so the next round continues from
                        // where the reference stopped.
                        twin.StoreMemories(b);
                        shaper->RunRenderCallback(add);
                        double moved = 0.0;
                        for (int i = 0; i < 2 * block; ++i)
                            moved += std::fabs(out[size_t(i)] - 0.25f * static_cast<float>(i % 7));
                        // Guards against a comparison that passes only because the render left the
                        // buffer untouched.
                        EXPECT_TRUE(moved > 0.0 || std::isnan(moved)) << "type " << type << " round " << round;
                        for (int i = 0; i < 2 * block; ++i)
                        {
                            const float e = expected[size_t(i)], o = out[size_t(i)];
                            // Two NaNs count as equal whatever their payload. Other values must
                            // agree in all 32 bits.
                            ASSERT_TRUE((std::isnan(e) && std::isnan(o)) || std::memcmp(&e, &o, 4) == 0)
                                << "type " << type << " block " << block << " add " << add << " hp " << hp
                                << " round " << round << " sample " << i << ": " << e << " vs " << o;
                        }
                    }
                }
}

TEST_F(WaveshaperTest, BlockSetUpFollowsTheTypeFormulas)
{
    Make(32);
    auto prepare = [&](int type, float d) {
        SetStep(N::kType, type);
        SetUnit(N::kDrive, d);
        // With amount and level at 1, the wet value shows just the type's own level correction.
        SetUnit(N::kAmount, 1.0f);
        SetUnit(N::kLevel, 1.0f);
        // A new module has no earlier block to ramp from, so the start values in b are already the
        // targets.
        CWaveshaper fresh(node, kRate, nullptr, instance.get(), nullptr, nullptr);
        fresh.SetBlockLength(32);
        SWaveshaperBlock b;
        int t = 0;
        EXPECT_TRUE(fresh.PrepareBlock(b, false, t));
        return b;
    };
    SWaveshaperBlock b = prepare(0, 1.0f);
    EXPECT_FLOAT_EQ(10.0f, b.k);
    EXPECT_NEAR(1.0 / std::tanh(10.0), b.normal, 1e-3);
    b = prepare(2, 1.0f);
    EXPECT_FLOAT_EQ(0.25f, b.knee);
    EXPECT_NEAR(1.0 / 0.5875, b.wet, 1e-5);  // 1 / (2 ((2 - 0.25) / 40 + 0.25))
    b = prepare(3, 0.5f);
    EXPECT_NEAR(1.0 / 1.5, b.wet, 1e-6);
    b = prepare(4, 1.0f);
    EXPECT_FLOAT_EQ(32.0f, b.gain);
    b = prepare(9, 1.0f);
    EXPECT_FLOAT_EQ(10.0f, b.gain);
    b = prepare(10, 0.0f);
    // Here more drive means fewer steps: 4096 per unit at drive 0, down to 2 at drive 1.
    EXPECT_NEAR(4096.0f, b.gain, 1.0f);
    EXPECT_NEAR(1.0f / 4096.0f, b.reciprocal, 1e-7f);
    b = prepare(10, 1.0f);
    EXPECT_NEAR(2.0f, b.gain, 1e-4f);
    b = prepare(11, 0.5f);
    EXPECT_NEAR(1.0f, b.gain, 0.03f);
    // Compares addresses: type 11 reads the node's curve in place and not a copy.
    EXPECT_EQ(node->GetCustomCurve(), b.table);
}

TEST_F(WaveshaperTest, TransferCurvesHaveTheirShapes)
{
    SetUnit(N::kAmount, 1.0f);
    SetUnit(N::kLevel, 1.0f);
    SetUnit(N::kBias, 0.0f);
    // At 0.5 the asymmetry factor is 1 on both sides, so the plain shapes show.
    SetUnit(N::kAsymmetry, 0.5f);
    SetStep(N::kHighPass, 0);
    Make(16);
    SetStep(N::kType, 2);
    SetUnit(N::kDrive, 0.0f);
    for (float x : {-0.9f, -0.1f, 0.3f, 0.8f})
    {
        EXPECT_FLOAT_EQ(x, Shape1(x)) << out[1] << " " << out[2] << " " << out[31] << " tp " << node->GetTypeParameter()->GetIntValue();
    }
    SetStep(N::kType, 6);
    const float fold[] = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f};
    for (int x = 0; x <= 4; ++x)
        EXPECT_NEAR(fold[x], Shape1(static_cast<float>(x)), 1e-6f) << x;
    SetStep(N::kType, 0);
    EXPECT_NEAR(1.0f, Shape1(1.0f), 2e-3f);
    SetStep(N::kType, 4);
    const float one = Shape1(1.0f);
    EXPECT_FLOAT_EQ(one, Shape1(5.0f));       // the fold repeats every 4
    EXPECT_FLOAT_EQ(one, Shape1(4001.0f));    // far out, still in its period
    SetStep(N::kType, 9);
    EXPECT_FLOAT_EQ(1.0f, Shape1(3.0f));       // symmetric: a hard clip
    SetStep(N::kType, 11);                      // the default curve: the straight line
    SetUnit(N::kDrive, 0.5f);                  // drive gain 1
    // A discarded block that lets the drive gain finish its ramp, since Shape1 reads the first
    // frame.
    Shape1(0.0f);
    EXPECT_NEAR(0.4f, Shape1(0.4f), 0.02f);
    EXPECT_NEAR(1.0f, Shape1(50.0f), 0.01f);
}

TEST_F(WaveshaperTest, InvalidTypeIsSilentAndBypassPassesTheInput)
{
    Make(16);
    Fill(16, 0, 0.5f);
    // The valid types are 0 to 11, so 12 is the first one past the end. Replacing then writes
    // zeros, while adding leaves the buffer as it was.
    SetStep(N::kType, 12);
    std::fill(out.begin(), out.end(), 7.0f);
    shaper->RunRenderCallback(false);
    for (float v : out)
        ASSERT_EQ(0.0f, v);
    std::fill(out.begin(), out.end(), 7.0f);
    shaper->RunRenderCallback(true);
    for (float v : out)
        ASSERT_EQ(7.0f, v);

    // The type is still 12 here, which shows that bypass is decided ahead of the type check.
    SetStep(N::kBypass, 1);
    shaper->RunRenderCallback(false);
    EXPECT_EQ(in, out);
    std::fill(out.begin(), out.end(), 1.0f);
    shaper->RunRenderCallback(true);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(1.0f + in[i], out[i]);
    // Without a connected input the add form passes nothing through.
    shaper->SetInputBuffer(nullptr, 0);
    std::fill(out.begin(), out.end(), 1.0f);
    shaper->RunRenderCallback(true);
    for (float v : out)
        ASSERT_EQ(1.0f, v);
}

TEST_F(WaveshaperTest, DisplayRangeFollowsTheInputAndCollapsesAfterTheWindow)
{
    Make(32);
    SetStep(N::kType, 0);
    std::fill(in.begin(), in.end(), 0.1f);
    // Index 7 is a right sample and index 8 a left one, so the range must be gathered over both
    // channels.
    in[7] = -0.45f;
    in[8] = 0.47f;
    shaper->RunRenderCallback(false);
    EXPECT_EQ(0.47f, node->GetInputMaximum());
    EXPECT_EQ(-0.45f, node->GetInputMinimum());
    SetStep(N::kType, 5);
    for (int b = 0; b < 100; ++b)  // 3200 frames: past the 2400-frame window
        shaper->RunRenderCallback(false);
    // The peaks are still in the input buffer, so the range falls to zero after the switch to type
    // 5 although the signal has not changed.
    EXPECT_EQ(0.0f, node->GetInputMaximum());
    EXPECT_EQ(0.0f, node->GetInputMinimum());
    shaper->NoteOn(61, 100);
    EXPECT_EQ(0.0f, node->GetInputMaximum());
}

TEST_F(WaveshaperTest, HighPassRemovesTheBiasAndItsSwitchClearsTheMemories)
{
    SetStep(N::kType, 2);
    SetUnit(N::kDrive, 0.0f);
    SetUnit(N::kBias, 1.0f);
    SetUnit(N::kAsymmetry, 0.5f);
    SetUnit(N::kAmount, 1.0f);
    SetUnit(N::kLevel, 1.0f);
    SetStep(N::kHighPass, 1);
    Make(64);
    for (int b = 0; b < 3000; ++b)  // 4 s: many time constants of 10 Hz
        shaper->RunRenderCallback(false);
    // Sample 126 is the left channel of the last of the 64 frames.
    EXPECT_NEAR(0.0f, out[126], 1e-3f);
    EXPECT_NE(0.0f, shaper->GetMemories()[0]);
    SetStep(N::kHighPass, 0);
    shaper->RunRenderCallback(false);
    EXPECT_FLOAT_EQ(0.25f, out[0]);  // unfiltered: 0.25 x the bias
    // Turning the filter off has to drop its state, otherwise turning it on again would start from
    // an old signal.
    EXPECT_EQ(0.0f, shaper->GetMemories()[0]);
}

TEST_F(WaveshaperTest, NoteOnClearsRampsButWetAndDryGlideOn)
{
    Make(16);
    shaper->RunRenderCallback(false);
    EXPECT_GE(shaper->GetPreviousCell(CWaveshaper::kWet), 0.0f);
    EXPECT_GE(shaper->GetPreviousCell(CWaveshaper::kBias), 0.0f);
    shaper->NoteOn(62, 90);
    // A negative cell means there is no earlier value to ramp from. Bias and asymmetry therefore
    // start the new note at their targets, while wet keeps its value and avoids a level jump.
    EXPECT_LT(shaper->GetPreviousCell(CWaveshaper::kBias), 0.0f);
    EXPECT_LT(shaper->GetPreviousCell(CWaveshaper::kAsymmetry), 0.0f);
    EXPECT_GE(shaper->GetPreviousCell(CWaveshaper::kWet), 0.0f);
}
}  // namespace

namespace
{
// A second-generation node imports as a custom-curve waveshaper; without a curve child the
// segments keep their values.
TEST_F(WaveshaperTest, SecondGenerationImportSetsTheCustomCurveAndSkipsAMissingCurve)
{
    const std::filesystem::path folder = testsupport::FreshTestFolder("metadata");
    for (const char* set : {"Velmora", "VelmoraOne"})
    {
        const std::string path = (folder / (std::string(set) + ".xml")).string();
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Drive Curve\">\n";
        for (const char* id : {"il", "0l", "0f", "0s", "1l", "1f", "1s", "2l", "2f", "2s", "3l", "3f", "3s"})
            xml << "<Parameter id=\"" << id << "\" name=\"" << id << "\" type=\"short\" defaultValue=\"5\"/>\n";
        xml << "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
        xml.close();
        // Both sets must be loaded before the curve nodes are made, because their descriptions are
        // looked up in them.
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
    }
    auto* second = new CDriveCurveChunkInstance(GetParameterMetadata("Velmora")->FindChunk("Drive Curve"), nullptr,
                                                "cv", "Curve", "Crv");
    auto* first = new CDriveCurveChunkInstance(GetParameterMetadata("VelmoraOne")->FindChunk("Drive Curve"), nullptr,
                                               "cv", "Curve", "Crv");
    // An arbitrary marker: if the import touched the segments, this pending value would be lost.
    node->GetSegment(0).length.SetPendingValue(777);
    EXPECT_FALSE(node->CopyFrom(first));
    EXPECT_TRUE(node->CopyFrom(second));
    // Pending list values hold 128 per step, so 1408 is type 11 and 384 is segment index 3,
    // meaning four segments.
    EXPECT_EQ(1408, node->GetTypeParameter()->GetPendingValue());
    EXPECT_EQ(384, node->GetLastSegmentParameter()->GetPendingValue());
    EXPECT_EQ(0, node->GetDriveParameter()->GetPendingValue());  // no "dt" of 1
    EXPECT_EQ(16256, node->GetAmountParameter()->GetPendingValue());
    EXPECT_EQ(128, node->GetHighPassParameter()->GetPendingValue());
    EXPECT_EQ(128, node->GetPolarityParameter()->GetPendingValue());
    EXPECT_EQ(777, node->GetSegment(0).length.GetPendingValue());  // no curve child: kept
    EXPECT_FALSE(node->CopyFrom(nullptr));
    second->Release();
    first->Release();
}
}  // namespace
