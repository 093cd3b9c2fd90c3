/*
 * Checks the graph drawing functions in two ways: a recording context logs each draw call as text
 * for exact comparison, and rendered bitmaps are compared by pixel or with golden images. The
 * graphs take one value per pixel column of the rectangle, so the arrays here are sized to the
 * rectangle's width. Values map upwards from the bottom edge: in a rectangle 100 high with a range
 * of 0 to 1, 0.25 lands at y 75. Each recording starts with an empty log, and the expected strings
 * depend on the order of the calls as well as on their coordinates.
 */
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/tests/DrawTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace VSTGUI;
using namespace drawtest;

namespace {
const CColor kBar {40, 120, 200, 255};
const CColor kLine {250, 250, 250, 255};
const CColor kFirst {200, 100, 50, 255};
const CColor kSecond {10, 20, 30, 255};
} // namespace

// Four columns, x 10 to 13. 0.5 gives y 50, 2.0 is limited to 1 and gives y 0, and -1.0 is limited
// to 0, which still logs a bar of no length at y 100. Four values make three line segments, logged
// after all the bars.
TEST(GraphDrawing, BarGraphLimitsValuesAndDrawsBarsThenTheLine)
{
    SRecording r;
    r.context->setDrawMode(kAliasing);
    const float values[] = {0.5f, 2.0f, -1.0f, 1.0f};
    DrawGraph(r.context, CRect(10, 0, 14, 100), values, 0, 0, 1, 0, &kBar, &kLine, 2);
    EXPECT_EQ(r.log, (std::vector<std::string> {"line 10,100 10,50", "line 11,100 11,0", "line 12,100 12,100",
                                                "line 13,100 13,0", "line 10,50 11,0", "line 11,0 12,100",
                                                "line 12,100 13,0"}));
    // The draw mode is the one set before the call, but the line width stays at the 2 passed in,
    // so a caller cannot count on its own width surviving.
    EXPECT_EQ(r.context->getDrawMode(), CDrawMode(kAliasing));
    EXPECT_EQ(r.context->getLineWidth(), 2);

    // Interleaved: the second float of each pair is the value.
    SRecording p;
    // Reading the wrong half of a pair would show at once, as 9 lies far above the range. Without
    // a line colour only the bars are drawn.
    const float pairs[] = {9, 0.25f, 9, 0.75f};
    DrawGraph(p.context, CRect(0, 0, 2, 100), pairs, 1, 0, 1, 0, &kBar, nullptr, 1);
    EXPECT_EQ(p.log, (std::vector<std::string> {"line 0,100 0,75", "line 1,100 1,25"}));
}

TEST(GraphDrawing, GradientStopsFollowTheBaseline)
{
    const float values[] = {0.2f, 0.8f, 0.4f};
    // A baseline on either edge gives two stops in the same order; one in between puts the second
    // colour at the baseline and the first at both ends. A transparent second colour is replaced
    // by the first with all four channels halved: 200,100,50,255 becomes 100,50,25,127.
    struct Case
    {
        float baseline;
        const CColor* second;
        std::string gradient;
    } cases[] = {
        {0, &kSecond, "gradient 0,0 0,100 stops 0=200,100,50,255 1=10,20,30,255"},
        {1, &kSecond, "gradient 0,0 0,100 stops 0=200,100,50,255 1=10,20,30,255"},
        {0.5f, &kSecond, "gradient 0,0 0,100 stops 0=200,100,50,255 0.5=10,20,30,255 1=200,100,50,255"},
        {0, &kTransparentCColor, "gradient 0,0 0,100 stops 0=200,100,50,255 1=100,50,25,127"},
    };
    for (const auto& c : cases)
    {
        SRecording r;
        DrawGradientGraph(r.context, CRect(0, 0, 3, 100), values, 0, 0, 1, c.baseline, &kFirst, c.second, &kLine, 1);
        ASSERT_EQ(r.log.size(), 2u);
        // Only the text before the colon, the gradient's geometry and stops, is compared here; the
        // area's path follows below.
        EXPECT_EQ(r.log[0].substr(0, r.log[0].find(':')), c.gradient);
        EXPECT_EQ(r.context->getDrawMode(), CDrawMode(kAliasing));
    }
    // The area closes along the baseline; the line runs through the values only.
    SRecording r;
    // The baseline 0.5 lies at y 50 and the values at 80, 20 and 60. The area closes at x 3, the
    // right edge, although the last value sits at x 2.
    DrawGradientGraph(r.context, CRect(0, 0, 3, 100), values, 0, 0, 1, 0.5f, &kFirst, &kSecond, &kLine, 1);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0].substr(r.log[0].find(':')), ": M 0,50 L 0,80 L 1,20 L 2,60 L 3,50 Z");
    EXPECT_EQ(r.log[1], "path 3 elements mode 2: M 0,80 L 1,20 L 2,60");
}

TEST(GraphDrawing, GradientGraphWithoutAreaColourDrawsOnlyLineSegments)
{
    SRecording r;
    const float values[] = {0.2f, 0.8f, 0.4f};
    // Only the alpha of the first colour is 0. That alone drops the area, even with an opaque
    // second colour, and the line comes as separate segments instead of one path.
    const CColor clear(200, 100, 50, 0);
    DrawGradientGraph(r.context, CRect(0, 0, 3, 100), values, 0, 0, 1, 0, &clear, &kSecond, &kLine, 1);
    EXPECT_EQ(r.log, (std::vector<std::string> {"line 0,80 1,20", "line 1,20 2,60"}));
}

TEST(GraphDrawing, LoopedGraphDrawsTheSamePixelsAsTheGradientGraph)
{
    std::vector<float> pairs;
    for (int i = 0; i < 64; ++i)
    {
        // In the interleaved runs -5 is the half to be skipped; in the others it is read as every
        // second value, far below the range. 64 pairs are enough for 64 columns either way.
        pairs.push_back(-5);
        pairs.push_back(0.5f + 0.45f * std::sin(i * 0.2f));
    }
    const CColor clear(0, 0, 0, 0);
    for (const CColor* first : {&kFirst, &clear})
        for (int interleaved : {0, 1})
        {
            // A generic lambda, so both functions get exactly the same arguments. The 64 by 40
            // area at scale 2 makes the 128 by 80 pixels compared below.
            auto draw = [&](auto fn) {
                return Render(64, 40, 2.0, [&](CDrawContext* c) {
                    fn(c, CRect(0, 4, 64, 36), pairs.data(), interleaved, 0, 1, 0.5f, first, &kTransparentCColor,
                       &kLine, 1.5f);
                });
            };
            auto a = draw(DrawGradientGraph);
            auto b = draw(DrawLoopedGraph);
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 128; ++x)
                    ASSERT_EQ(PixelAt(a, x, y), PixelAt(b, x, y)) << x << "," << y;
        }
}

TEST(GraphDrawing, RangeGraphColoursColumnsInsideTheRange)
{
    const CColor inside(255, 0, 0, 255), outside(0, 0, 255, 255);
    // Full-height bars, so the pixel at y 5 shows each column's colour. 20 columns over 0 to 100
    // are 5 units apart: the range 25 to 50 covers columns 5 to 10, both ends included, and a
    // reversed range covers none.
    std::vector<float> values(20, 1.0f);
    struct Case
    {
        float rangeStart, rangeEnd;
        int firstInside, lastInside; // -1: none
    } cases[] = {
        {0, 100, 0, 19},
        {25, 50, 5, 10},
        {60, 40, -1, -1},
        {-50, 500, 0, 19},
    };
    for (const auto& c : cases)
    {
        auto bitmap = Render(20, 10, 1.0, [&](CDrawContext* ctx) {
            DrawRangeGraph(ctx, CRect(0, 0, 20, 10), values.data(), 0, 0, 100, c.rangeStart, c.rangeEnd, 0, 1, 0,
                           &inside, &outside);
        });
        for (int x = 0; x < 20; ++x)
        {
            const bool in = c.firstInside >= 0 && x >= c.firstInside && x <= c.lastInside;
            EXPECT_EQ(PixelAt(bitmap, x, 5), in ? inside : outside) << x << " in range " << c.rangeStart;
        }
    }
    // Values are not limited and the baseline is mapped to whole pixels without rounding.
    SRecording r;
    // 2.0 gives 100 - 200 = -100 and -1.0 gives 200. The baseline 0.255 is 25.5 pixels, cut to 25,
    // so the bars start at y 75.
    const float two[] = {2.0f, -1.0f};
    DrawRangeGraph(r.context, CRect(0, 0, 2, 100), two, 0, 0, 2, 0, 2, 0, 1, 0.255f, &inside, &outside);
    EXPECT_EQ(r.log, (std::vector<std::string> {"line 0,75 0,-100", "line 1,75 1,200"}));
}

TEST(GraphDrawing, MinMaxGraphDrawsBarsAndBothLines)
{
    SRecording r;
    // Each pair is one column's low and high value. Equal ones still log a bar of no length, and
    // here both lines coincide.
    const float pairs[] = {0.5f, 0.5f, 0.25f, 0.25f};
    DrawMinMaxGraph(r.context, CRect(0, 0, 2, 100), pairs, 0, 1, &kBar, &kLine, 1);
    EXPECT_EQ(r.log, (std::vector<std::string> {"line 0,50 0,50", "line 1,75 1,75", "line 0,50 1,75", "line 0,50 1,75"}));
    SRecording s;
    // These values are not limited either: -0.5 lands at y 150 and 1.5 at -50, outside the
    // rectangle.
    const float spread[] = {-0.5f, 1.5f, 0.0f, 1.0f};
    DrawMinMaxGraph(s.context, CRect(0, 0, 2, 100), spread, 0, 1, &kBar, nullptr, 1);
    EXPECT_EQ(s.log, (std::vector<std::string> {"line 0,150 0,-50", "line 1,100 1,0"}));
}

TEST(GraphDrawing, RectanglesWithoutColumnsDrawNothing)
{
    const float values[8] = {};
    // A reversed rectangle, one narrower than a whole column and a reversed one left of zero.
    for (CRect rect : {CRect(10, 0, 5, 50), CRect(0, 0, 0.5f, 50), CRect(-20, 0, -40, 50)})
    {
        SRecording r;
        DrawGraph(r.context, rect, values, 0, 0, 1, 0, &kBar, &kLine, 1);
        DrawGradientGraph(r.context, rect, values, 0, 0, 1, 0, &kFirst, &kSecond, &kLine, 1);
        DrawLoopedGraph(r.context, rect, values, 1, 0, 1, 0, &kFirst, &kSecond, &kLine, 1);
        DrawRangeGraph(r.context, rect, values, 0, 0, 1, 0, 1, 0, 1, 0, &kBar, &kLine);
        DrawMinMaxGraph(r.context, rect, values, 0, 1, &kBar, &kLine, 1);
        EXPECT_TRUE(r.log.empty()) << rect.left << " " << rect.right << ": " << (r.log.empty() ? "" : r.log[0]);
        EXPECT_EQ(r.context->getDrawMode(), CDrawMode(kAliasing));
    }
}

namespace {
// An envelope, a spectrum, a keyboard-range view and a waveform overview as the displays draw them.
void DrawGraphsPanel(CDrawContext* c)
{
    // Must equal the width of the four graph rectangles below: 112 - 8 = 224 - 120 = 104.
    const int n = 104;
    std::vector<float> env(n), spectrum(n), wave(2 * n), range(n);
    for (int i = 0; i < n; ++i)
    {
        const float t = i / float(n);
        // Rises to 1 at t 0.1, falls to 1 - 0.3 * 1.2 = 0.64 at 0.4, holds until 0.8 and reaches 0
        // at 1, so the pieces join without a jump.
        env[i] = t < 0.1f ? t / 0.1f : (t < 0.4f ? 1.0f - (t - 0.1f) * 1.2f : (t < 0.8f ? 0.64f : 0.64f * (1 - (t - 0.8f) * 5)));
        spectrum[i] = std::max(0.0f, 0.9f * std::exp(-t * 3.0f) * (0.6f + 0.4f * std::cos(i * 0.9f)));
        const float s = std::sin(i * 0.25f) * std::exp(-t * 1.5f);
        // Low value first, high value second. The 0.05 on each side keeps a bar visible where the
        // wave crosses zero.
        wave[2 * i] = -std::fabs(s) - 0.05f;
        wave[2 * i + 1] = std::fabs(s) * 0.9f + 0.05f;
        range[i] = 0.3f + 0.6f * (0.5f + 0.5f * std::sin(i * 0.12f));
    }
    const CColor grid(44, 54, 74, 255);
    c->setFillColor(kPanel);
    for (CRect r : {CRect(8, 8, 112, 64), CRect(120, 8, 224, 64), CRect(8, 72, 112, 128), CRect(120, 72, 224, 128)})
        c->drawRect(r, kDrawFilled);
    CColor envFill = kAccent;
    envFill.alpha = 200;
    DrawLoopedGraph(c, CRect(8, 12, 112, 60), env.data(), 0, 0, 1, 0, &envFill, &kTransparentCColor, &kHighlight, 1.5f);
    DrawGraph(c, CRect(120, 12, 224, 60), spectrum.data(), 0, 0, 1, 0, &kAccent, &kHighlight, 1);
    DrawRangeGraph(c, CRect(8, 76, 112, 124), range.data(), 0, 0, 127, 36, 84, 0, 1, 0, &kModulator, &grid);
    DrawMinMaxGraph(c, CRect(120, 76, 224, 124), wave.data(), -1, 1, &kAccent, &kHighlight, 1);
}
} // namespace

TEST(GraphDrawing, PanelOfGraphsMatchesGoldenImages)
{
    // Each scale has its own golden image, so a change in drawing has to be right in both.
    for (double scale : {1.0, 2.0})
    {
        auto bitmap = Render(232, 136, scale, DrawGraphsPanel);
        ExpectMatchesGolden(bitmap, scale == 1.0 ? "graphs" : "graphs@2x");
    }
}
