/*
 * Checks the curve class that strings segments together and renders them into an array of floats.
 * Positions and widths are held in fixed point, 1024 steps to a unit, which is why the expected
 * numbers carry a factor of 1024. The tests go from rendering in each mode, through splitting,
 * moving and interpolating, to stored points and the logarithmic axis. The last two feed in
 * extreme file values, shifts and gains and require results that stay finite.
 */
#include "waves/Line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Renders one value per unit of the line's length and maps the line's own range onto low .. high.
std::vector<float> RenderLinear(const CLine& line, float low = -1.0f, float high = 1.0f)
{
    std::vector<float> out(static_cast<size_t>(line.GetLength()));
    line.Render(out.data(), line.GetLength(), low, high, false, false, 0.0f, 0.0f);
    return out;
}
} // namespace

// The end value belongs to the point after the last one. Over 2048 points the values therefore
// stop at 1 - 2 / 2048, about 0.99902, and a repeated cycle does not sound its end point twice.
TEST(Line, StraightSegmentRisesEvenly)
{
    CLine line(2048, kLineModeStraight, -8191, 8191);
    line.AppendSegment(2048, -8191, 8191, 4096);
    const auto v = RenderLinear(line);
    EXPECT_FLOAT_EQ(v[0], -1.0f);
    EXPECT_LT(v[2047], 1.0f);
    EXPECT_NEAR(v[2047], 1.0f - 2.0f / 2048.0f, 1e-4);
    for (int j = 1; j < 2048; ++j)
        ASSERT_NEAR(v[j] - v[j - 1], 2.0f / 2048.0f, 1e-5) << j;
}

TEST(Line, ShapesBendModeZeroSegments)
{
    // Builds one rising segment whose bend comes from the shape alone. Shapes run from 0 to 8191,
    // and 4096 in the middle is straight within the tolerance below.
    auto render = [](int32_t shape) {
        CLine line(2048, kLineModeShaped, -8191, 8191);
        line.AppendSegment(2048, -8191, 8191, shape);
        return RenderLinear(line);
    };
    const auto straight = render(4096);
    for (int j = 0; j < 2048; j += 64)
        EXPECT_NEAR(straight[j], -1.0f + 2.0f * j / 2048.0f, 2e-3) << j;
    const auto fast = render(0);
    const auto slow = render(8191);
    // The most bent curves: one jumps up at once, the other stays low until the end.
    EXPECT_GT(fast[100], 0.9f);
    EXPECT_LT(slow[1900], -0.9f);
    // Even the strongest bend must not overshoot the line's range.
    for (float v : fast)
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
}

TEST(Line, OtherModes)
{
    // In this mode a segment holds its start value over its whole width and ignores its end value:
    // 20 up to point 511, then 60.
    CLine steps(1024, kLineModeSteps, 0, 100);
    steps.AppendSegment(512, 20, 80, 0);
    steps.AppendSegment(512, 60, 10, 0);
    const auto s = RenderLinear(steps, 0.0f, 100.0f);
    EXPECT_FLOAT_EQ(s[0], 20.0f);
    EXPECT_FLOAT_EQ(s[511], 20.0f);
    EXPECT_FLOAT_EQ(s[512], 60.0f);

    CLine quad(1024, kLineModeQuadratic, 0, 100);
    quad.AppendSegment(1024, 0, 0, 0);
    quad.SetControl1(0, 100);
    const auto q = RenderLinear(quad, 0.0f, 100.0f);
    EXPECT_NEAR(q[512], 50.0f, 0.1f); // 2 (1 - u) u c1 at u = 1/2
    // With controls 0 and 100 between ends 0 and 100, the middle is (0 + 3 * 0 + 3 * 100 + 100) /
    // 8 = 50.
    CLine cubic(1024, kLineModeCubic, 0, 100);
    cubic.AppendSegment(1024, 0, 100, 0);
    cubic.SetControl1(0, 0);
    cubic.SetControl2(0, 100);
    const auto c = RenderLinear(cubic, 0.0f, 100.0f);
    EXPECT_NEAR(c[512], 50.0f, 0.1f);
    cubic.SetControl2(0, 1000); // clamped to the maximum
    EXPECT_EQ(cubic.GetPoints()[0].control2, 100);
}

// Follows the segments through edits. After each one they must still join up and cover the full
// length.
TEST(Line, SplitRemoveAndMove)
{
    CLine line(2048, kLineModeStraight, -8191, 8191);
    line.AppendSegment(2048, -8191, 8191, 4096);
    // The split returns the index of the new segment. The new one keeps the old end value, while
    // the one before it now ends at the split value 0.
    EXPECT_EQ(line.SplitAt(1024, 0), 1);
    ASSERT_EQ(line.GetPointCount(), 2);
    EXPECT_EQ(line.GetPoints()[0].width, 1024 * 1024);
    EXPECT_EQ(line.GetPoints()[1].position, 1024 * 1024);
    EXPECT_EQ(line.GetPoints()[1].startValue, 0);
    EXPECT_EQ(line.GetPoints()[1].endValue, 8191);
    EXPECT_EQ(line.GetPoints()[0].endValue, 0);

    // Splitting at a segment's own start leaves a segment of width 0 before the new one.
    EXPECT_EQ(line.SplitAt(1024, 100), 2);
    EXPECT_EQ(line.GetPoints()[1].width, 0);
    // Rendering has to get past the empty segment without leaving the output range.
    for (float v : RenderLinear(line))
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f);

    // The first point holds the line's start at position 0 and cannot be removed.
    line.RemovePoint(0); // nothing
    EXPECT_EQ(line.GetPointCount(), 3);
    // The segment before takes over the end value as well as the width, so the line still ends at
    // 8191 and at its full length.
    line.RemovePoint(2); // the last gives its width to the one before
    ASSERT_EQ(line.GetPointCount(), 2);
    EXPECT_EQ(line.GetPoints()[1].position + line.GetPoints()[1].width, 2048 * 1024);
    EXPECT_EQ(line.GetPoints()[1].endValue, 8191);

    float xf = 0, vf = 0;
    // The segment hit runs from 1024 to 2048, so 1536 lies at (1536 - 1024) / 1024 = 0.5 of its
    // width.
    EXPECT_EQ(line.SplitAtWithFractions(1536, 4000, &xf, &vf), 2);
    EXPECT_FLOAT_EQ(xf, 0.5f);
    CLine flat(1024, kLineModeStraight, 0, 10);
    flat.AppendSegment(1024, 5, 5, 4096);
    // Start and end are equal here, so a fraction of the value range would mean dividing by 0.
    flat.SplitAtWithFractions(100, 5, &xf, &vf);
    EXPECT_EQ(vf, 0.0f); // a flat segment reports 0

    CLine moving(2048, kLineModeStraight, -8191, 8191);
    moving.AppendSegment(1024, 0, 100, 4096);
    moving.AppendSegment(1024, 100, 0, 4096);
    // Position 5000 is held to 2044, leaving the last segment four units, and the value to 8191.
    // With true as the last argument the end of the segment before follows, so no jump appears at
    // the join.
    moving.MovePointStart(1, 5000, 99999, true);
    EXPECT_EQ(moving.GetPoints()[1].position, (2048 - 4) * 1024); // clamped for the last segment
    EXPECT_EQ(moving.GetPoints()[1].startValue, 8191);
    EXPECT_EQ(moving.GetPoints()[0].endValue, 8191);
    EXPECT_EQ(moving.GetPoints()[0].width + moving.GetPoints()[1].width, 2048 * 1024);
    // The requested width of 1 is raised to four units, 4 * 1024 = 4096, and the next segment
    // starts where this one now ends.
    moving.MovePointEnd(0, 1, 0, false);
    EXPECT_EQ(moving.GetPoints()[0].width, 4096); // at least four units
    EXPECT_EQ(moving.GetPoints()[1].position, 4096);
    moving.MovePointStart(0, 300, 5, false);
    EXPECT_EQ(moving.GetPoints()[0].position, 0); // segment 0 stays at 0
    moving.SetShape(0, 9000);
    EXPECT_EQ(moving.GetPoints()[0].shape, 8191);

    CLine fraction(1024, kLineModeStraight, 0, 1000);
    fraction.AppendSegment(1024, 0, 1000, 4096);
    // Both fractions are taken within the segment: 0.25 of 1024 units is position 256, and 0.5 of
    // the rise from 0 to 1000 is value 500.
    EXPECT_EQ(fraction.SplitAtFraction(0, 0.25f, 0.5f), 1);
    EXPECT_EQ(fraction.GetPoints()[1].position, 256 * 1024);
    EXPECT_EQ(fraction.GetPoints()[1].startValue, 500);
}

TEST(Line, DifferencesExtremesAndInterpolation)
{
    CLine a(1024, kLineModeCubic, -100, 100);
    a.AppendSegment(512, 0, 50, 4096);
    a.AppendSegment(512, 50, 0, 4096);
    CLine b(a);
    EXPECT_FALSE(a.Differs(b));
    // A change in one control value is enough to make two lines differ.
    b.SetControl2(1, 7);
    EXPECT_TRUE(a.Differs(b));
    // A peak at the join.
    EXPECT_EQ(a.GetPoints()[0].endIsExtremum, 1);
    // The line rises to 50 and falls back, so both sides of the join are marked. The outer start
    // of the line does not count as an extreme.
    EXPECT_EQ(a.GetPoints()[1].startIsExtremum, 1);
    EXPECT_EQ(a.GetPoints()[0].startIsExtremum, 0);

    CLine c(1024, kLineModeCubic, -100, 100);
    c.AppendSegment(256, 100, -100, 4096);
    c.AppendSegment(768, -100, 100, 4096);
    // Widths and values are blended segment by segment: (512 + 256) / 2 = 384 for the first and
    // (512 + 768) / 2 = 640 for the second. They still add up to 1024, and the start value is (0 +
    // 100) / 2 = 50.
    CLine mid(a, c, 0.5f);
    ASSERT_EQ(mid.GetPointCount(), 2);
    EXPECT_EQ(mid.GetPoints()[0].width, 384 * 1024);
    EXPECT_EQ(mid.GetPoints()[1].position, 384 * 1024);
    EXPECT_EQ(mid.GetPoints()[1].position + mid.GetPoints()[1].width, 1024 * 1024);
    EXPECT_EQ(mid.GetPoints()[0].startValue, 50);
}

TEST(Line, StoredPointsRoundTripAndAreClamped)
{
    CLine a(1024, kLineModeShaped, -25600, 5120);
    a.AppendSegment(300, -2560, 5120, 1000);
    a.AppendSegment(724, 5120, -25600, 7000);
    // GetStoredPoints is given no capacity, so the array needs room for every point of the line.
    SLinePoint18 stored[2];
    int32_t count = 0;
    a.GetStoredPoints(stored, &count);
    ASSERT_EQ(count, 2);
    // Range, length and mode are not part of the stored points and have to be passed in again for
    // the lines to be equal.
    CLine b(stored, count, -25600, 5120, 1024, kLineModeShaped);
    EXPECT_FALSE(a.Differs(b));
    stored[0].startValue = 30000; // outside the line's range
    b.SetStoredPoints(stored, 2);
    EXPECT_EQ(b.GetPoints()[0].startValue, 5120);
}

TEST(Line, LogarithmicAxis)
{
    // Here a value equals its position along the line, so the rendered numbers can be read as
    // positions.
    CLine line(1024, kLineModeShaped, 0, 1024);
    line.AppendSegment(1024, 0, 1024, 4096);
    std::vector<float> v(1025);
    line.Render(v.data(), 1025, 0.0f, 1024.0f, true, false, 0.0f, 0.0f);
    // Bin 0 has no logarithm and takes the value of bin 1.
    EXPECT_EQ(v[0], v[1]);
    EXPECT_NEAR(v[1], 0.0f, 1e-3);   // value 1 at the line's start
    EXPECT_NEAR(v[1024], 1024.0f, 1.5f); // value 1024 at its end
    // The axis is logarithmic: the first octave of bins covers a tenth of the line.
    EXPECT_NEAR(v[2], 1024.0f * std::log(2.0) / std::log(1024.0), 1.5);
    // In the other modes only the first position is logarithmic; later ones step by a unit.
    CLine straight(1024, kLineModeStraight, 0, 1024);
    straight.AppendSegment(1024, 0, 1024, 4096);
    straight.Render(v.data(), 1025, 0.0f, 1024.0f, true, false, 0.0f, 0.0f);
    // Bin j lies at position j - 1 here, so bin 500 reads 499.
    EXPECT_NEAR(v[2], 1.0f, 1e-3);
    EXPECT_NEAR(v[500], 499.0f, 1e-2);
    // A shift moves the curve towards higher bins.
    std::vector<float> plain(1025), shifted(1025);
    line.Render(plain.data(), 1025, 0.0f, 1024.0f, true, false, 0.0f, 0.0f);
    line.Render(shifted.data(), 1025, 0.0f, 1024.0f, true, false, 12.0f, 0.0f);
    // The twelves cancel and leave 1024 / ln 1024, about 147.7 units. As the line's value equals
    // its position, the curve drops by the same amount at a given bin.
    const double octave = 1024.0 * 1024.0 / (std::log(1024.0) * 12.0) * 12.0 / 1024.0;
    EXPECT_NEAR(shifted[300], plain[300] - octave, 1.5);

    // Entry j belongs to bin j + 1, so the first is at 0 and the last, for bin 1024, at the line's
    // full length. The table is shared between calls and is not the caller's to free.
    const int32_t* P = CLine::LogPositions(1024);
    EXPECT_EQ(P[0], 0);
    EXPECT_EQ(P[1023], 1024 * 1024);
    EXPECT_EQ(CLine::LogPositions(1024), P); // cached

    // Converted to gains: a flat 0 dB line gives 1 everywhere.
    CLine flat(1024, kLineModeShaped, -25600, 5120);
    // The range -25600 .. 5120 maps to -100 .. 20, which is 256 steps per dB, so value 0 is a gain
    // of 1. A shift cannot change a flat line.
    flat.AppendSegment(1024, 0, 0, 4096);
    std::vector<float> g(1025);
    flat.Render(g.data(), 1025, -100.0f, 20.0f, true, true, 3.0f, 0.0f);
    for (float x : g)
        ASSERT_NEAR(x, 1.0f, 1e-5);
}

TEST(Line, FileValuesNeverOverflowTheRender)
{
    // Positions and widths from a file are kept inside the line, so their sums cannot overflow.
    const SLinePoint18 stored[] = {{0, 0x7FFFFFFF, -100, 100, 4096, 0, 0},
                                   {0x7FFFFFFF, 0x7FFFFFFF, 100, -100, 0, 0, 0},
                                   {-0x7FFFFFFF - 1, -5, -100, 100, 8191, 0, 0}};
    for (int32_t mode : {kLineModeShaped, kLineModeStraight, kLineModeCubic})
    {
        CLine line(stored, 3, -25600, 5120, 1024, mode);
        // With both at most 1024 * 1024, position plus width is at most 2097152, far below the
        // 32-bit limit.
        for (const SLinePoint& p : line.GetPoints())
        {
            EXPECT_GE(p.position, 0);
            EXPECT_LE(p.position, 1024 * 1024);
            EXPECT_GE(p.width, 0);
            EXPECT_LE(p.width, 1024 * 1024);
        }
        std::vector<float> v(1025);
        line.Render(v.data(), 1024, -100.0f, 20.0f, false, false, 0.0f, 0.0f);
        for (int j = 0; j < 1024; ++j)
            ASSERT_TRUE(v[j] >= -100.0f && v[j] <= 20.0f) << mode << " " << j;
        // The same line is also rendered as gains on the logarithmic axis with a shift and a gain,
        // where only finite values are required.
        line.Render(v.data(), 1025, -100.0f, 20.0f, true, true, 3.0f, 5.0f);
        for (float x : v)
            ASSERT_TRUE(std::isfinite(x)) << mode;
    }
}

// Shift and gain are tried one at a time with the other at 0, so a failure points to one of them.
TEST(Line, AnyShiftOrGainGivesFiniteGains)
{
    // A peak and a valley, so the gain lifts the extremes.
    CLine line(1024, kLineModeShaped, -25600, 5120);
    line.AppendSegment(300, -25600, 5120, 4096);
    line.AppendSegment(300, 5120, -25600, 4096);
    line.AppendSegment(424, -25600, 0, 4096);
    // 3e9 is an ordinary float but does not fit a 32-bit integer, so it must be limited before any
    // conversion, just like the infinities and NaN.
    const float kBad[] = {1e30f, -1e30f, NAN, INFINITY, -INFINITY, 3e9f, -3e9f};
    std::vector<float> v(1025);
    for (float bad : kBad)
    {
        line.Render(v.data(), 1025, -100.0f, 20.0f, true, true, bad, 0.0f);
        for (float x : v)
            ASSERT_TRUE(std::isfinite(x)) << "shift " << bad;
        line.Render(v.data(), 1025, -100.0f, 20.0f, true, true, 0.0f, bad);
        for (float x : v)
            ASSERT_TRUE(std::isfinite(x)) << "gain " << bad;
    }
    // Ordinary shifts keep the offset of the formula.
    for (float shift : {0.0f, 3.0f, -12.5f, 63.0f})
        EXPECT_EQ(CLine::LogShiftOffset(1024, shift),
                  -static_cast<int32_t>(1024.0 * 1024.0 * shift / (std::log(1024.0) * 12.0)))
            << shift;
    // Beyond the axis every position is past one end: the offset stays bounded.
    EXPECT_EQ(CLine::LogShiftOffset(1024, 1e30f), -2 * 1024 * 1024);
    // The bound is twice the line's length. Positions run from 0 to 1024 * 1024, so this offset
    // already carries each of them beyond an end.
    EXPECT_EQ(CLine::LogShiftOffset(1024, -1e30f), 2 * 1024 * 1024);
}
