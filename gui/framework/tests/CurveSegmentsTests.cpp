/*
 * Checks the curve samplers, the edit point builders and the curve fit against slow references and
 * against values worked out by hand. RefCurve does one table lookup; RefSampleChain walks a chain
 * of segment lengths and RefEnvelope walks segment durations with smoothing, and both look up a
 * curve value for each column. Sampler results are compared bit for bit, so the order of the float
 * operations in the references is part of what is tested: a mathematically equal rewrite can make
 * the tests fail. References and samplers read the same global tables, which the fixture prepares
 * before each test.
 */
#include "gui/framework/CurveSegments.h"
#include "gui/framework/tests/DrawTestSupport.h"

#include "dsp/Converters.h"
#include "dsp/DspTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace VSTGUI;

namespace {

// ---- Slow reference, step by step as the samplers are described

float RefCurve(float* const* tables, int N, int M, float s, float e, float p, float k)
{
    // The position counts in 1/256 of a table interval. With p 0.3 and N 1024, X is about 78643.2,
    // which gives interval 307 and the fraction 51/256.
    float X = p * N * 256;
    // Written as a negated comparison so that NaN becomes 0 too; converting NaN to int would be
    // undefined.
    if (!(X > 0))
        X = 0;
    // Stopping one step short keeps i at N - 1 or below, so i + 1 never reads past point N.
    if (X >= N * 256)
        X = N * 256 - 1;
    int xi = int(X);
    int i = xi / 256;
    float fx = float(xi % 256) / 256;
    if (k > 1)
        k = 1;
    // The shape is quantised in the same way. With 17 tables, shape 1 gives 4095, which is table
    // 15 with 255/256 of table 16, so t + 1 stays within the set. A NaN shape fails k > 0 and ends
    // as 0.
    float C = k > 0 ? k * ((M - 1) * 256 - 1) : 0;
    int ci = int(C);
    int t = ci / 256;
    float fc = float(ci % 256) / 256;
    float a = tables[t][i] + (tables[t][i + 1] - tables[t][i]) * fx;
    float b = tables[t + 1][i] + (tables[t + 1][i + 1] - tables[t + 1][i]) * fx;
    // The levels are applied to each table's value before the two are blended. Blending first
    // would be equal on paper but round differently.
    float va = s + (e - s) * a;
    float vb = s + (e - s) * b;
    return va + (vb - va) * fc;
}

// Applies no cut; callers that need one test the position themselves, as RefEnvelope does.
float RefModulation(float s, float e, float p, float k) { return RefCurve(ModulationCurveSet, 1024, 17, s, e, p, k); }

// Needs at least one segment, and with skipEmpty at least one whose length is not 0, because
// segs[cur] is read before any check against the end.
std::vector<float> RefSampleChain(const std::vector<SCurveSegment>& segs, int n, bool bipolar, bool skipEmpty,
                                  float* const* tables, int N, int M)
{
    std::vector<float> values(n, 0.0f);
    size_t cur = 0;
    if (skipEmpty)
        while (cur < segs.size() && segs[cur].length == 0)
            cur++;
    // Position inside the current segment, as a fraction of the whole width. It is carried over
    // from segment to segment.
    float pos = 0;
    for (int j = 0; j < n; j++)
    {
        float s = segs[cur].startLevel, e = segs[cur].endLevel;
        if (bipolar)
        {
            s = 2 * s - 1;
            e = 2 * e - 1;
        }
        // A leading segment of length 0 gives 0 / 0 here; RefCurve turns the NaN into position 0,
        // so column 0 shows that segment's start level.
        values[j] = RefCurve(tables, N, M, s, e, pos / segs[cur].length, segs[cur].curve);
        // The step is accumulated on purpose: computing j / n afresh would round differently and
        // break the comparison of bits.
        pos = pos + 1.0f / n;
        // Strictly greater, so a column exactly on a segment's end still belongs to that segment.
        // It is a loop because one column step can pass several short segments.
        while (pos > segs[cur].length)
        {
            pos = pos - segs[cur].length;
            cur++;
            if (skipEmpty)
                while (cur < segs.size() && segs[cur].length == 0)
                    cur++;
            if (cur == segs.size())
            {
                // The chain is used up before the columns are, for instance when the normalised
                // lengths add up to slightly less than 1; the last value fills the rest.
                for (int k = j + 1; k < n; k++)
                    values[k] = values[j];
                return values;
            }
        }
    }
    return values;
}

std::vector<float> RefEnvelope(const std::vector<SEnvelopeSegment>& segs, int n, float start, float end, float smooth)
{
    std::vector<float> values(n);
    float dt = (end - start) / n;
    // The smoothing time expressed in columns. If it is 0, or NaN from 0 / 0, the test below gives
    // coefficient 0 and the curve stays unsmoothed.
    float E = smooth / dt;
    // Chosen so that 1% of a step remains after E columns: for E = 2 the coefficient is 0.01 to
    // the power 1/2, which is 0.1.
    float c = E > 0 ? std::pow(0.01f, 1.0f / E) : 0;
    float t = 0;
    size_t cur = 0;
    // With a start of 0, as the test below passes, this only steps over leading segments of
    // duration 0. The last segment is never left, so cur stays valid.
    while ((t < start || t >= start + segs[cur].duration) && cur + 1 < segs.size())
    {
        t = t + segs[cur].duration;
        cur++;
    }
    t = t - start;
    float z = 0;
    for (int j = 0; j < n; j++)
    {
        float p = t / segs[cur].duration;
        // On a last segment of duration 0 a positive t gives an infinite p, which lies beyond any
        // finite cut and yields 0.
        float raw = p > segs[cur].cut ? 0 : RefModulation(segs[cur].startLevel, segs[cur].endLevel, p, segs[cur].curve);
        // The filter starts from z = 0, so a smoothed envelope rises from zero even when its first
        // level is high.
        z = (1 - c) * raw + z * c;
        values[j] = z;
        t = t + dt;
        while (t > segs[cur].duration && cur + 1 < segs.size())
        {
            t = t - segs[cur].duration;
            cur++;
        }
    }
    return values;
}

// Comparing bytes is stricter than ==, since it tells 0 from -0, yet it accepts NaNs with equal
// bits. The length of a sets the range, so b must hold at least as many values. A mismatch ends
// this helper, not the calling test.
void ExpectSameBits(const std::vector<float>& a, const float* b, const char* what)
{
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << what << " column " << i << ": " << a[i] << " vs " << b[i];
}

std::vector<SCurveSegment> RandomChain(std::mt19937& rng, int count, bool withEmpty)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<SCurveSegment> segs(count);
    float total = 0;
    for (auto& s : segs)
    {
        // In chains with empty segments about a quarter get length 0, anywhere in the chain,
        // including the front.
        s.length = (withEmpty && u(rng) < 0.25f) ? 0 : u(rng);
        s.startLevel = u(rng);
        s.endLevel = u(rng);
        s.curve = u(rng) * 1.2f - 0.1f; // beyond both ends too
        total += s.length;
    }
    // Scales the lengths to a sum of about 1, the full display width. When every segment is empty
    // they stay 0 rather than becoming NaN.
    for (auto& s : segs)
        s.length = total > 0 ? s.length / total : 0;
    return segs;
}

class CurveSegments : public ::testing::Test
{
protected:
    void SetUp() override { drawtest::EnsureCurveTables(); }
};

} // namespace

TEST_F(CurveSegments, CurveValueUsesNeighbouringTablesInSteps)
{
    // Shape 0.5: table 7 with 255/256 of table 8 (almost linear).
    const float p = 0.3f;
    const int xi = int(p * 1024 * 256), i = xi / 256;
    const float fx = (xi % 256) / 256.0f;
    // Interpolates along one table as RefCurve does; with levels 0 and 1 the level mapping drops
    // out, so these values can be compared directly.
    auto at = [&](int t) { return ModulationCurveSet[t][i] + (ModulationCurveSet[t][i + 1] - ModulationCurveSet[t][i]) * fx; };
    const float a = at(7), b = at(8);
    EXPECT_EQ(EvaluateModulationCurve(0, 1, p, 0.5f, 1), a + (b - a) * (255.0f / 256.0f));
    EXPECT_NEAR(EvaluateModulationCurve(0, 1, p, 0.5f, 1), p, 0.01f);
    // Shape 1: table 15 with 255/256 of table 16.
    EXPECT_EQ(EvaluateModulationCurve(0, 1, p, 1.0f, 1), at(15) + (at(16) - at(15)) * (255.0f / 256.0f));
    // Position 1 reads point 1023 at 255/256, never point 1024.
    const float linear = 2048.5f / 4095.0f;
    // The shape 2048.5 / 4095 scales back to about 2048.5 and is cut to 2048, which is table 8
    // with nothing of table 9. The extra half keeps a rounding error from falling to 2047.
    EXPECT_EQ(EvaluateModulationCurve(0, 1, 1.0f, linear, 1), 1023.0f / 1024 + (1.0f / 1024) * (255.0f / 256));
    // The cut: beyond it 0, on it the curve.
    EXPECT_EQ(EvaluateModulationCurve(0.2f, 1, 0.6f, 0.3f, 0.5f), 0.0f);
    EXPECT_EQ(EvaluateModulationCurve(0.2f, 1, 0.5f, 0.3f, 0.5f), RefModulation(0.2f, 1, 0.5f, 0.3f));
    // NaN positions and shapes read as 0.
    EXPECT_EQ(EvaluateModulationCurve(0.25f, 1, NAN, NAN, 1), 0.25f);
}

TEST_F(CurveSegments, SamplersMatchTheReferenceBitForBit)
{
    // The fixed seed gives the same engine sequence on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round)
    {
        const bool withEmpty = round % 2 == 1;
        auto segs = RandomChain(rng, 1 + round % 7, withEmpty);
        const int n = 37 + round * 11;
        // The width of n + 0.75 must give n columns, not n + 1: the buffer holds exactly n values
        // and rounding up would write past it.
        const CRect rect(5, 0, 5 + n + 0.75f, 40);
        std::vector<float> out(n);
        // Every third round is bipolar and every second has empty segments, so rounds such as 3
        // and 9 combine the two.
        const bool bipolar = round % 3 == 0;
        SampleCurveSegments(segs.data(), int(segs.size()), out.data(), rect, bipolar);
        ExpectSameBits(RefSampleChain(segs, n, bipolar, false, ModulationCurveSet, 1024, 17), out.data(), "curve");
        // The reference cannot start on an all-empty chain; the sampler writes zeros there (tested below).
        bool anyLength = false;
        for (auto& s : segs)
            anyLength |= s.length != 0;
        if (anyLength)
        {
            SampleNonEmptyCurveSegments(segs.data(), int(segs.size()), out.data(), rect, bipolar);
            ExpectSameBits(RefSampleChain(segs, n, bipolar, true, ModulationCurveSet, 1024, 17), out.data(), "non-empty");
        }
        for (int set : {0, 1})
        {
            // Waveforms take no bipolar argument; the reference passes true because their levels
            // are stretched from 0..1 to -1..1.
            SampleWaveformSegments(segs.data(), int(segs.size()), out.data(), rect, set);
            ExpectSameBits(RefSampleChain(segs, n, true, false, set == 0 ? ShapeCurveSetA : ShapeCurveSetB, 2048, 9),
                           out.data(), "waveform");
        }
    }
}

TEST_F(CurveSegments, MorphedWaveformBlendsLevelsAndMovesTheSplitAlongItsCurve)
{
    SCurveSegment a[2] = {{0.3f, 0.0f, 1.0f, 0.2f}, {0.7f, 1.0f, 0.0f, 0.8f}};
    SCurveSegment b[2] = {{0.6f, 0.5f, 0.9f, 0.6f}, {0.4f, 0.1f, 0.5f, 0.4f}};
    const int n = 200;
    std::vector<float> out(n);
    // The two blends differ so that swapping them would show: timeBlend moves only the split
    // between the segments, levelBlend moves levels and shapes.
    const float split = 0.3f, timeBlend = 0.25f, levelBlend = 0.75f;
    SampleMorphedWaveformSegments(a, b, 2, split, timeBlend, levelBlend, out.data(), CRect(0, 0, n, 10), 1);

    std::vector<SCurveSegment> chain(2);
    for (int i = 0; i < 2; i++)
    {
        chain[i].startLevel = a[i].startLevel + (b[i].startLevel - a[i].startLevel) * levelBlend;
        chain[i].endLevel = a[i].endLevel + (b[i].endLevel - a[i].endLevel) * levelBlend;
        chain[i].curve = a[i].curve + (b[i].curve - a[i].curve) * levelBlend;
    }
    // The split position blends to 0.3 + 0.3 * 0.25 = 0.375 and is then bent by shape (0.3 + 0.5)
    // / 2 = 0.4. This lookup uses set A although the waveform itself is drawn from set B.
    chain[0].length = RefCurve(ShapeCurveSetA, 2048, 9, 0, 1, a[0].length + (b[0].length - a[0].length) * timeBlend,
                               (split + 0.5f) / 2);
    // The second segment takes what remains, so the chain fills the width exactly; the second
    // lengths of a and b do not enter.
    chain[1].length = 1 - chain[0].length;
    ExpectSameBits(RefSampleChain(chain, n, true, false, ShapeCurveSetB, 2048, 9), out.data(), "morphed");
}

TEST_F(CurveSegments, ChainEdgeCases)
{
    std::vector<float> out(101, 99.0f);
    // One segment of length 1 writes exactly one value per column.
    SCurveSegment one[1] = {{1.0f, 0.0f, 1.0f, 0.5f}};
    // A width of 100.9 gives 100 columns, so the marker value 99 in the extra last element must
    // survive.
    SampleCurveSegments(one, 1, out.data(), CRect(0, 0, 100.9f, 10), false);
    EXPECT_EQ(out[100], 99.0f);
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(out[i], 99.0f);

    // A column exactly on a segment's end still reads the ending segment (at its end).
    SCurveSegment halves[2] = {{0.5f, 0.0f, 1.0f, 0.5f}, {0.5f, 0.2f, 0.2f, 0.5f}};
    // Four columns lie 0.25 apart: column 2 is at 0.5, the end of the first half, and column 3 is
    // the first inside the flat second half.
    SampleCurveSegments(halves, 2, out.data(), CRect(0, 0, 4, 10), false);
    EXPECT_EQ(out[2], RefModulation(0, 1, 1.0f, 0.5f));
    EXPECT_EQ(out[3], 0.2f);

    // A chain shorter than the display repeats its last value.
    SCurveSegment shortChain[1] = {{0.5f, 0.0f, 1.0f, 0.5f}};
    // Columns lie 0.1 apart, so column 6 would be at about 0.6, past the only segment.
    SampleCurveSegments(shortChain, 1, out.data(), CRect(0, 0, 10, 10), false);
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ(out[i], out[5]);

    // Bipolar levels 0 to 1 run from -1 to about 1.
    SampleCurveSegments(one, 1, out.data(), CRect(0, 0, 100, 10), true);
    EXPECT_EQ(out[0], -1.0f);
    // The last column is at 0.99, where a straight line would reach 2 * 0.99 - 1 = 0.98; the
    // tolerance also covers the slight bend of shape 0.5.
    EXPECT_NEAR(out[99], 1.0f, 0.03f);

    // Empty segments: passed over by the non-empty sampler only.
    SCurveSegment leading[2] = {{0.0f, 1.0f, 1.0f, 0.5f}, {1.0f, 0.25f, 0.25f, 0.5f}};
    SampleCurveSegments(leading, 2, out.data(), CRect(0, 0, 4, 10), false);
    EXPECT_EQ(out[0], 1.0f);
    SampleNonEmptyCurveSegments(leading, 2, out.data(), CRect(0, 0, 4, 10), false);
    EXPECT_EQ(out[0], 0.25f);
}

TEST_F(CurveSegments, EmptyInputsGiveZerosAndNoPoints)
{
    // The filler 5 shows that zeros are really written rather than left over.
    std::vector<float> out(20, 5.0f);
    SCurveSegment empty[2] = {{0.0f, 1.0f, 1.0f, 0.5f}, {0.0f, 1.0f, 1.0f, 0.5f}};
    SampleNonEmptyCurveSegments(empty, 2, out.data(), CRect(0, 0, 20, 10), false);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    std::fill(out.begin(), out.end(), 5.0f);
    SampleCurveSegments(empty, 0, out.data(), CRect(0, 0, 20, 10), false);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    std::fill(out.begin(), out.end(), 5.0f);
    SampleEnvelopeCurve(nullptr, 0, out.data(), CRect(0, 0, 20, 10), 0, 1, 0);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    // A negative width writes nothing.
    std::fill(out.begin(), out.end(), 5.0f);
    // The right edge 0 lies left of the left edge 20, so the width is -20.
    SampleCurveSegments(empty, 2, out.data(), CRect(20, 0, 0, 10), false);
    EXPECT_EQ(out[0], 5.0f);

    float values[1] = {0.5f};
    SEnvelopeSegment seg;
    EXPECT_FALSE(FitCurveToValues(&seg, values, 0));
}

TEST_F(CurveSegments, EnvelopeMatchesTheReferenceAndSmoothsToOnePercent)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int round = 0; round < 40; ++round)
    {
        std::vector<SEnvelopeSegment> segs(1 + round % 6);
        float total = 0;
        for (auto& s : segs)
        {
            // Every fourth round starts with a segment of duration 0. In rounds 0, 12, 24 and 36
            // it is also the only one, so the total time is 0.
            s.duration = round % 4 == 0 && &s == &segs.front() ? 0 : u(rng) * 2;
            s.startLevel = u(rng);
            s.endLevel = u(rng);
            s.curve = u(rng);
            s.cut = u(rng) < 0.3f ? u(rng) : 1;
            total += s.duration;
        }
        const int n = 50 + round * 13;
        std::vector<float> out(n);
        // Unsmoothed in every third and every fifth round, otherwise 2% to 8% of the total time.
        const float smoothing = round % 3 == 0 ? 0 : total * 0.02f * (round % 5);
        SampleEnvelopeCurve(segs.data(), int(segs.size()), out.data(), CRect(0, 0, float(n), 10), 0, total, smoothing);
        ExpectSameBits(RefEnvelope(segs, n, 0, total, smoothing), out.data(), "envelope");
    }
    // Smoothing over 2 columns: coefficient 0.1, the first column is 0.9 of its raw value.
    SEnvelopeSegment flat[1];
    flat[0].startLevel = flat[0].endLevel = 0.8f;
    flat[0].duration = 1;
    std::vector<float> out(10);
    SampleEnvelopeCurve(flat, 1, out.data(), CRect(0, 0, 10, 10), 0, 1, 0.2f);
    EXPECT_NEAR(out[0], 0.9f * 0.8f, 1e-6f);
    // The second column is 0.9 of the raw value plus 0.1 of the first result: 0.9 + 0.09 = 0.99,
    // so 1% is missing after the two smoothing columns.
    EXPECT_NEAR(out[1], 0.99f * 0.8f, 1e-6f);
    SampleEnvelopeCurve(flat, 1, out.data(), CRect(0, 0, 10, 10), 0, 1, 0);
    EXPECT_EQ(out[0], 0.8f);
}

TEST_F(CurveSegments, EnvelopeWhoseLastSegmentHasNoDurationEnds)
{
    // The last segment stays current once the chain is used up, even when its duration is 0.
    SEnvelopeSegment segs[2];
    segs[0].startLevel = 0;
    segs[0].endLevel = 1;
    segs[0].curve = 0.5f;
    segs[0].duration = 1;
    segs[1].startLevel = segs[1].endLevel = 0.5f;
    segs[1].duration = 0;
    std::vector<float> out(8);
    // Columns are 0.25 apart over a time of 2, so from column 5 on the time is past the first
    // segment and the one without duration is current.
    SampleEnvelopeCurve(segs, 2, out.data(), CRect(0, 0, 8, 10), 0, 2, 0);
    EXPECT_EQ(out[0], 0.0f);
    // A segment without duration has no curve to read past its cut.
    EXPECT_EQ(out[7], 0.0f);
}

TEST_F(CurveSegments, EditPointsOfChainsAndEnvelopes)
{
    constexpr int kCapacity = 12;
    CRect rects[kCapacity];
    int32_t kinds[kCapacity];
    uint8_t visible[kCapacity];
    int32_t count = -1;
    SCurvePointArrays out {rects, kinds, visible, kCapacity, &count};

    SEnvelopeSegment env[3];
    for (int i = 0; i < 3; ++i)
    {
        env[i].startLevel = i * 0.25f;
        env[i].endLevel = (i + 1) * 0.25f;
        env[i].duration = 1;
        env[i].curve = 0.5f;
    }
    // 60 pixels for a time of 3 make 20 pixels per unit, and level 0 lies at y 100.
    const CRect display(10, 0, 70, 100);
    BuildEnvelopePath(env, 3, display, out, 0, 3, 2);
    // One start point, then a handle and an end for each of the three segments: 1 + 2 * 3.
    ASSERT_EQ(count, 7);
    const int32_t expectedKinds[7] = {0, 1, 0, 1, 0, 1, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(kinds[i], expectedKinds[i]);
    EXPECT_EQ(rects[0], CRect(8, 98, 12, 102)); // start: x 10, level 0 at the bottom
    EXPECT_FLOAT_EQ(rects[1].left + 2, 20);     // handle at the first segment's middle
    EXPECT_FLOAT_EQ(rects[1].top + 2, 100 - 100 * RefModulation(0, 0.25f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(rects[6].left + 2, 70);
    BuildStepCurvePoints(env, 3, display, out, 0, 3, 2);
    // Step segments share no points, so each brings its own three.
    EXPECT_EQ(count, 9);

    // Points beyond the display rectangle are flagged invisible.
    BuildEnvelopePath(env, 3, display, out, 0, 2, 2);
    // A time of 2 over 60 pixels makes 30 per unit. A point on the right edge still counts as
    // visible; one beyond it is stored but flagged.
    EXPECT_EQ(visible[4], 1); // end of segment 2 at x 70
    EXPECT_EQ(visible[6], 0); // end of segment 3 at x 100

    // Curve handles: three per segment; bipolar maps level 0 to the bottom, 1 to the top.
    SCurveSegment chain[2] = {{0.25f, 0.5f, 1.0f, 0.5f}, {0.75f, 1.0f, 0.0f, 0.3f}};
    BuildCurveHandles(chain, 2, CRect(0, 0, 100, 50), out, 1, true);
    ASSERT_EQ(count, 6);
    // Level 0.5 lies halfway up the 50 pixels, at y 25, and the radius of 1 gives the box its
    // sides of 2.
    EXPECT_EQ(rects[0], CRect(-1, 24, 1, 26));
    EXPECT_FLOAT_EQ(rects[1].left + 1, 12.5f);
    EXPECT_FLOAT_EQ(rects[3].left + 1, 25);
    EXPECT_FLOAT_EQ(rects[5].left + 1, 100);

    // Waveform handles of the second set stretch the shape to 2k - 1.
    SCurveSegment wave[1] = {{1.0f, 0.0f, 1.0f, 0.75f}};
    BuildWaveformHandles(wave, 1, CRect(0, 0, 100, 100), out, 0, 1);
    ASSERT_EQ(count, 3);
    // The radius is 0, so top is the curve's y itself. Shape 0.75 becomes 2 * 0.75 - 1 = 0.5 in
    // the second set, while the first set below keeps 0.75.
    EXPECT_FLOAT_EQ(rects[1].top, MapRange(RefCurve(ShapeCurveSetB, 2048, 9, -1, 1, 0.5f, 0.5f), -1, 1, 100, 0, false));
    BuildWaveformHandles(wave, 1, CRect(0, 0, 100, 100), out, 0, 0);
    EXPECT_FLOAT_EQ(rects[1].top, MapRange(RefCurve(ShapeCurveSetA, 2048, 9, -1, 1, 0.5f, 0.75f), -1, 1, 100, 0, false));
}

TEST_F(CurveSegments, EditPointsStopAtTheArraysCapacity)
{
    CRect rects[5];
    int32_t kinds[5];
    uint8_t visible[5];
    const CRect guard(-7, -7, -7, -7);
    // The fifth elements are guards: the arrays are passed with a capacity of 4, so a write past
    // it would change them.
    rects[4] = guard;
    kinds[4] = 42;
    visible[4] = 42;
    int32_t count = 0;
    SCurvePointArrays out {rects, kinds, visible, 4, &count};
    SEnvelopeSegment env[3];
    for (auto& e : env)
        e.duration = 1;
    // Three step segments would need nine points; the count must report the four stored, not the
    // nine wanted.
    BuildStepCurvePoints(env, 3, CRect(0, 0, 30, 10), out, 0, 3, 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(rects[4], guard);
    EXPECT_EQ(kinds[4], 42);
    EXPECT_EQ(visible[4], 42);
    SCurveSegment chain[3] = {{0.3f, 0, 1, 0.5f}, {0.3f, 1, 0, 0.5f}, {0.4f, 0, 1, 0.5f}};
    BuildCurveHandles(chain, 3, CRect(0, 0, 30, 10), out, 1, false);
    EXPECT_EQ(count, 4);
    BuildWaveformHandles(chain, 3, CRect(0, 0, 30, 10), out, 1, 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(rects[4], guard);
}

TEST_F(CurveSegments, FitFindsTheShapeAndFillsUndrawnStart)
{
    // Values drawn along shape 5/16 from 0.1 to 0.9 fit that shape.
    std::vector<float> values(100);
    for (int l = 0; l < 99; ++l)
        values[l] = RefModulation(0.1f, 0.9f, l / 100.0f, 5.0f / 16);
    // The end level is taken from the last value, so it is set to the curve's end rather than to
    // its value at 0.99.
    values[99] = 0.9f;
    SEnvelopeSegment seg;
    ASSERT_TRUE(FitCurveToValues(&seg, values.data(), 100));
    // Exact equality is possible because 5/16 has an exact binary representation.
    EXPECT_EQ(seg.curve, 5.0f / 16);
    EXPECT_EQ(seg.startLevel, values[0]);
    EXPECT_EQ(seg.endLevel, values[99]);

    // Eleven undrawn values: 100 / 12 is 8, too few.
    std::vector<float> missing = values;
    // A value of -1 marks a column as not drawn.
    for (int i = 0; i < 11; ++i)
        missing[i] = -1;
    EXPECT_FALSE(FitCurveToValues(&seg, missing.data(), 100));
    // Nine: filled backwards along the slope of the first two drawn values.
    missing = values;
    for (int i = 0; i < 9; ++i)
        missing[i] = -1;
    // Here 100 / 10 is 10, which is enough. The call writes the filled values into the array it is
    // given, which is why missing is read afterwards.
    ASSERT_TRUE(FitCurveToValues(&seg, missing.data(), 100));
    // The curve rises, so d is negative and each step back lowers the value; nine steps lead from
    // value 9 to value 0.
    const float d = values[9] - values[10];
    EXPECT_FLOAT_EQ(missing[0], values[9] + 9 * d);
    EXPECT_EQ(seg.startLevel, missing[0]);

    std::vector<float> none(20, -1.0f);
    // With nothing drawn there is no slope to extend backwards.
    EXPECT_FALSE(FitCurveToValues(&seg, none.data(), 20));
}
