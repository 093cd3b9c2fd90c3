/*
 * Checks the shape-drawing helpers in two ways, by the calls they make and by the pixels they
 * leave. The tests of single shapes draw into an SRecording, whose context logs calls as text such
 * as "rect 0,0,10,10 style 1", so coordinates, order and style can be compared exactly. A recorder
 * used for several checks has to have its log cleared in between. Several tests also read the draw
 * mode back, because the helpers have to restore it. The last test renders one panel of the
 * primitives at two scales and compares it with stored images.
 */
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/tests/DrawTestSupport.h"

#include <gtest/gtest.h>

using namespace VSTGUI;
using namespace drawtest;

namespace {
const CColor kFrame {10, 20, 30, 255};
const CColor kFill {200, 100, 50, 255};
const CColor kClear {200, 100, 50, 0};
} // namespace

TEST(DrawPrimitives, ShadeColorScalesChannelsAndLimitsThem)
{
    // 200 * 2 = 400 stops at 255, and 255 * 0.5 = 127.5 is cut to 127. A negative intensity gives
    // 0, and an alpha factor of 3 stays at 255.
    struct Case
    {
        CColor source;
        float intensity, alpha;
        CColor expected;
    } cases[] = {
        {{200, 100, 0, 255}, 2.0f, 1.0f, {255, 200, 0, 255}},
        {{200, 100, 0, 255}, 0.5f, 1.0f, {100, 50, 0, 255}},
        {{200, 100, 50, 255}, 1.0f, 0.5f, {200, 100, 50, 127}},
        {{200, 100, 50, 255}, -1.0f, 3.0f, {0, 0, 0, 255}},
    };
    for (const auto& c : cases)
    {
        CColor out;
        EXPECT_EQ(*ShadeColor(&out, &c.source, c.intensity, c.alpha), c.expected);
    }
    // Filled beforehand, so a null source has to write four zeros rather than leave the output
    // alone.
    CColor out(1, 2, 3, 4);
    EXPECT_EQ(*ShadeColor(&out, nullptr, 1, 1), CColor(0, 0, 0, 0));
}

TEST(DrawPrimitives, RectangleFrameLiesInsideTheBoxAndStyleChoosesTheParts)
{
    SRecording r;
    r.context->setDrawMode(kAliasing);
    // The fill covers the whole box and the frame goes on top. A stroke is centred on its path, so
    // a width of 2 needs an inset of 1 to stay inside.
    DrawRectangle(r.context, CRect(0, 0, 10, 10), kDrawFilledAndStroked, 2, &kFrame, &kFill);
    EXPECT_EQ(r.log, (std::vector<std::string> {"rect 0,0,10,10 style 1", "rect 1,1,9,9 style 0"}));
    EXPECT_EQ(r.context->getDrawMode(), CDrawMode(kAliasing));

    r.log.clear();
    // In the first two calls the wanted part has alpha 0, and the opaque colour belongs to the
    // part the style leaves out. The third has no colours at all.
    DrawRectangle(r.context, CRect(0, 0, 10, 10), kDrawStroked, 1, &kClear, &kFill);
    DrawRectangle(r.context, CRect(0, 0, 10, 10), kDrawFilled, 1, &kFrame, &kClear);
    DrawRectangle(r.context, CRect(0, 0, 10, 10), kDrawFilledAndStroked, 1, nullptr, nullptr);
    EXPECT_TRUE(r.log.empty());
}

TEST(DrawPrimitives, RoundRectPathsFollowTheRadiusRules)
{
    // Paths start on the left side below the top-left corner and run clockwise. A corner of radius
    // 3 is a quarter arc in a 6 by 6 box, which is also what 3.5 fills with. A frame of radius 4
    // and width 2 is inset by 1 and keeps radius 3, hence the arc box 1,1,7,7.
    struct Case
    {
        const char* what;
        CRect rect;
        float radius, lineWidth;
        uint32_t style;
        std::vector<std::string> expected;
    } cases[] = {
        {"radius 0 is a plain box", CRect(0, 0, 10, 10), 0, 1, kDrawFilled,
         {"path 6 elements mode 0: M 0,0 L 10,0 L 10,10 L 0,10 L 0,0 Z"}},
        {"a radius not above the line width frames square, fills round", CRect(0, 0, 10, 10), 2, 2,
         kDrawFilledAndStroked,
         {"path 10 elements mode 0: M 0,2 A 0,0,4,4 180 270 cw L 8,0 A 6,0,10,4 270 360 cw L 10,8 A 6,6,10,10 0 90 cw "
          "L 2,10 A 0,6,4,10 90 180 cw L 0,2 Z",
          "path 6 elements mode 2: M 1,1 L 9,1 L 9,9 L 1,9 L 1,1 Z"}},
        {"a half radius fills with the radius below", CRect(0, 0, 20, 20), 3.5f, 1, kDrawFilled,
         {"path 10 elements mode 0: M 0,3 A 0,0,6,6 180 270 cw L 17,0 A 14,0,20,6 270 360 cw L 20,17 "
          "A 14,14,20,20 0 90 cw L 3,20 A 0,14,6,20 90 180 cw L 0,3 Z"}},
        {"frame radius shrinks by half the line width", CRect(0, 0, 20, 20), 4, 2, kDrawStroked,
         {"path 10 elements mode 2: M 1,4 A 1,1,7,7 180 270 cw L 16,1 A 13,1,19,7 270 360 cw L 19,16 "
          "A 13,13,19,19 0 90 cw L 4,19 A 1,13,7,19 90 180 cw L 1,4 Z"}},
    };
    for (const auto& c : cases)
    {
        SRecording r;
        DrawRoundRect(r.context, c.rect, c.radius, c.radius, c.radius, c.radius, c.style, c.lineWidth, &kFrame, &kFill);
        EXPECT_EQ(r.log, c.expected) << c.what;
        EXPECT_EQ(r.context->getDrawMode(), CDrawMode(kAliasing)) << c.what;
    }
    // Radii per corner, a side of length 0 adds no line.
    SRecording r;
    // The two top radii use up the whole width, 4 + 4 = 8, so no line joins their arcs and the
    // path has seven elements instead of ten.
    DrawRoundRect(r.context, CRect(0, 0, 8, 8), 4, 4, 0, 0, kDrawFilled, 1, &kFrame, &kFill);
    EXPECT_EQ(r.log, (std::vector<std::string> {
                         "path 7 elements mode 0: M 0,4 A 0,0,8,8 180 270 cw A 0,0,8,8 270 360 cw L 8,8 L 0,8 L 0,4 Z"}));
}

TEST(DrawPrimitives, PointerBoxPointsAtTheTipWithA45DegreeBase)
{
    // The base reaches as far to each side as the tip lies from the box. (50, 15) is 10 right of
    // the edge, so the base runs from y 5 to 25; (-4, 10) is 4 left of it, so from 6 to 14.
    struct Case
    {
        CPoint tip;
        std::string expected;
    } cases[] = {
        {{50, 15}, "path 9 elements mode 0: M 0,0 L 40,0 L 40,5 L 50,15 L 40,25 L 40,30 L 0,30 L 0,0 Z"},
        {{20, 36}, "path 9 elements mode 0: M 0,0 L 40,0 L 40,30 L 26,30 L 20,36 L 14,30 L 0,30 L 0,0 Z"},
        {{-4, 10}, "path 9 elements mode 0: M 0,0 L 40,0 L 40,30 L 0,30 L 0,14 L -4,10 L 0,6 L 0,0 Z"},
        {{30, -8}, "path 9 elements mode 0: M 0,0 L 22,0 L 30,-8 L 38,0 L 40,0 L 40,30 L 0,30 L 0,0 Z"},
    };
    for (const auto& c : cases)
    {
        SRecording r;
        DrawRoundRectWithPointer(r.context, CRect(0, 0, 40, 30), c.tip, 0, kDrawFilled, 1, &kFrame, &kFill);
        ASSERT_EQ(r.log.size(), 1u);
        EXPECT_EQ(r.log[0], c.expected);
    }
    // The frame runs inside the box; its apex is the tip itself.
    SRecording r;
    // Only the box sides move in by half the line width, to 1 and 39; the base still runs from y 5
    // to 25.
    DrawRoundRectWithPointer(r.context, CRect(0, 0, 40, 30), CPoint(50, 15), 0, kDrawStroked, 2, &kFrame, &kFill);
    EXPECT_EQ(r.log, (std::vector<std::string> {
                         "path 9 elements mode 2: M 1,1 L 39,1 L 39,5 L 50,15 L 39,25 L 39,29 L 1,29 L 1,1 Z"}));
}

TEST(DrawPrimitives, TabOutlineNeedsPanelAndTabToShareTheirTop)
{
    SRecording r;
    // The body starts at the tab's bottom edge, y = 12, and the tab rises from it between x 20 and
    // 60. The frame is the same outline moved 1 pixel inwards, to 13, 21 and 59.
    DrawTabOutline(r.context, CRect(0, 0, 100, 50), CRect(20, 0, 60, 12), kDrawFilledAndStroked, 4, 2, &kFrame, &kFill);
    EXPECT_EQ(r.log, (std::vector<std::string> {
                         "path 10 elements mode 0: M 0,50 L 0,12 L 20,12 L 20,0 L 60,0 L 60,12 L 100,12 L 100,50 L 0,50 Z",
                         "path 10 elements mode 2: M 1,49 L 1,13 L 21,13 L 21,1 L 59,1 L 59,13 L 99,13 L 99,49 L 1,49 Z"}));
    r.log.clear();
    // The tab's top is 1 and the panel's is 0, which is enough to draw neither fill nor frame.
    DrawTabOutline(r.context, CRect(0, 0, 100, 50), CRect(20, 1, 60, 12), kDrawFilledAndStroked, 4, 2, &kFrame, &kFill);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.context->getDrawMode(), CDrawMode(kAliasing));
}

TEST(DrawPrimitives, LineSetsWidthColourAndStyle)
{
    SRecording r;
    const CColor c(1, 2, 3, 255);
    // Colour, width and style stay set on the context after the call, so later drawing inherits
    // them unless it sets its own.
    DrawLineXY(r.context, 1, 2, 30, 4, &c, 3, kLineOnOffDash);
    EXPECT_EQ(r.log, (std::vector<std::string> {"line 1,2 30,4"}));
    EXPECT_EQ(r.context->getFrameColor(), c);
    EXPECT_EQ(r.context->getLineWidth(), 3);
    EXPECT_EQ(r.context->getLineStyle(), kLineOnOffDash);
}

TEST(DrawPrimitives, SymbolsDrawTheirLines)
{
    const CRect rect(0, 0, 10, 6);
    // The 10 by 6 box puts the middle at x 5 and y 3. A bar after ^, v or <, or before >, is
    // accepted but adds no line. Codes without the leading & or with an unknown rest draw nothing.
    struct Case
    {
        const char* code;
        std::vector<std::string> lines;
    } cases[] = {
        {"&|", {"line 0,0 0,6"}},
        {"&_", {"line 0,6 10,6"}},
        {"&-", {"line 0,0 10,0"}},
        {"&_|", {"line 0,6 10,6", "line 10,6 10,0"}},
        {"&|_", {"line 0,0 0,6", "line 0,6 10,6"}},
        {"&-|", {"line 0,0 10,0", "line 10,0 10,6"}},
        {"&|-", {"line 0,6 0,0", "line 0,0 10,0"}},
        {"&\\", {"line 0,0 10,6"}},
        {"&/", {"line 10,0 0,6"}},
        {"&x", {"line 0,0 10,6", "line 10,0 0,6"}},
        {"&^", {"line 0,6 5,0", "line 5,0 10,6"}},
        {"&f^", {"line 0,6 5,0", "line 5,0 10,6"}},
        {"&^|", {"line 0,6 5,0", "line 5,0 10,6"}},
        {"&v", {"line 0,0 5,6", "line 5,6 10,0"}},
        {"&v|", {"line 0,0 5,6", "line 5,6 10,0"}},
        {"&<", {"line 10,0 0,3", "line 0,3 10,6"}},
        {"&<|", {"line 10,0 0,3", "line 0,3 10,6"}},
        {"&>", {"line 0,0 10,3", "line 10,3 0,6"}},
        {"&|>", {"line 0,0 10,3", "line 10,3 0,6"}},
        {"&", {}},
        {"&^x", {}},
        {"^", {}},
        {"&fx|", {}},
    };
    for (const auto& c : cases)
    {
        SRecording r;
        DrawSymbol(r.context, rect, c.code);
        EXPECT_EQ(r.log, c.lines) << c.code;
        EXPECT_EQ(r.context->getDrawMode(), CDrawMode(kAliasing)) << c.code;
    }
    SRecording r;
    // Half of 5 is 2.5, cut to 2, so the cross sits on whole coordinates.
    DrawSymbol(r.context, CRect(0, 0, 5, 5), "&+");
    EXPECT_EQ(r.log, (std::vector<std::string> {"line 2,0 2,5", "line 0,2 5,2"}));
}

TEST(DrawPrimitives, DiamondIsAClosedPolygonInTheCurrentColours)
{
    SRecording r;
    // Takes no colours of its own. The polygon starts at the left corner, runs over the top, and
    // repeats its first point to close.
    DrawDiamond(r.context, CRect(0, 0, 10, 8), kDrawFilled);
    DrawDiamond(r.context, CRect(10, 10, 14, 14), kDrawStroked);
    EXPECT_EQ(r.log, (std::vector<std::string> {"polygon 5 points style 1: 0,4 5,0 10,4 5,8 0,4",
                                                "polygon 5 points style 0: 10,12 12,10 14,12 12,14 10,12"}));
}

TEST(DrawPrimitives, StepBarMapsItsRangeOntoTheInnerCell)
{
    const CColor back(30, 30, 30, 255), bar(200, 0, 0, 255), frame(90, 90, 90, 255);
    // The inset of 1 leaves 100 pixels for ten units, so start 2 and length 3 run from 1 + 20 = 21
    // to 51, along the longer side. A range as long as the total draws no bar, and neither does a
    // total of 0, which could not be divided by.
    struct Case
    {
        CRect rect;
        int start, length, total;
        std::vector<std::string> expected;
    } cases[] = {
        {{0, 0, 102, 10}, 2, 3, 10, {"rect 0,0,102,10 style 2", "rect 21,1,51,9 style 1"}},
        {{0, 0, 10, 102}, 2, 3, 10, {"rect 0,0,10,102 style 2", "rect 1,21,9,51 style 1"}},
        {{0, 0, 102, 10}, 0, 10, 10, {"rect 0,0,102,10 style 2"}},
        {{0, 0, 102, 10}, 0, 3, 0, {"rect 0,0,102,10 style 2"}},
    };
    for (const auto& c : cases)
    {
        SRecording r;
        r.context->setDrawMode(kAliasing);
        DrawStepBar(r.context, c.rect, &back, &bar, &frame, c.start, c.length, c.total);
        EXPECT_EQ(r.log, c.expected);
        EXPECT_EQ(r.context->getDrawMode(), CDrawMode(kAliasing));
    }
    // A transparent back colour leaves out the cell.
    SRecording r;
    const CColor none(0, 0, 0, 0);
    // The opaque frame disappears too, since cell and frame are one rect call.
    DrawStepBar(r.context, CRect(0, 0, 102, 10), &none, &bar, &frame, 2, 3, 10);
    EXPECT_EQ(r.log, (std::vector<std::string> {"rect 21,1,51,9 style 1"}));
}

TEST(DrawPrimitives, PointRectIsASquareAroundThePoint)
{
    CRect r;
    // The size is the distance to each side, so 3 gives a square 6 wide.
    GetPointRect(10.5f, 4, 3, r);
    EXPECT_EQ(r, CRect(7.5f, 1, 13.5f, 7));
}

namespace {
// A sequencer-like strip of the primitives in the dark palette.
void DrawPrimitivesPanel(CDrawContext* c)
{
    CColor panelFill = kPanel, raised = kRaised;
    // Panel with a selected tab.
    DrawTabOutline(c, CRect(8, 8, 232, 112), CRect(16, 8, 72, 24), kDrawFilledAndStroked, 0, 1, &kOutline, &panelFill);
    // Rounded section boxes, one with uneven corners.
    DrawRoundRect(c, CRect(16, 32, 112, 72), 6, 6, 6, 6, kDrawFilledAndStroked, 1, &kOutline, &raised);
    DrawRoundRect(c, CRect(120, 32, 224, 72), 8, 0, 0, 8, kDrawFilledAndStroked, 2, &kAccent, &raised);
    // A popup bubble pointing at its button.
    DrawRoundRectWithPointer(c, CRect(132, 80, 220, 108), CPoint(126, 94), 4, kDrawFilledAndStroked, 1, &kHighlight,
                             &raised);
    // Eight sequencer steps with range bars.
    const CColor back = kBackground;
    // The cells are taller than wide, so the bars run vertically. Step 7 starts at 7 with length 2
    // + 3 = 5 and ends exactly at the total of 12.
    for (int i = 0; i < 8; ++i)
        DrawStepBar(c, CRect(16 + i * 12.f, 80, 24 + i * 12.f, 108), &back, i % 3 == 0 ? &kModulator : &kAccent,
                    &kOutline, i, 2 + (i % 4), 12);
    // Symbols and diamonds.
    c->setFrameColor(kText);
    // DrawSymbol takes no colour or width, so both have to be set on the context first.
    c->setLineWidth(1.5f);
    const char* symbols[] = {"&^", "&v", "&<", "&>", "&x", "&+"};
    for (int i = 0; i < 6; ++i)
        DrawSymbol(c, CRect(24 + i * 14.f, 48, 32 + i * 14.f, 56), symbols[i]);
    c->setFillColor(kModulator);
    c->setFrameColor(kModulator);
    c->setDrawMode(kAntialiasDrawMode);
    DrawDiamond(c, CRect(136, 44, 152, 60), kDrawFilled);
    // Only the fill changes, so the second diamond keeps its frame in the modulator colour.
    c->setFillColor(kHighlight);
    DrawDiamond(c, CRect(160, 44, 176, 60), kDrawFilledAndStroked);
    DrawRectangle(c, CRect(188, 44, 204, 60), kDrawFilledAndStroked, 2, &kHighlight, &panelFill);
    CColor dim;
    ShadeColor(&dim, &kText, 0.6f, 1.0f);
    DrawLine(c, CPoint(16, 76), CPoint(224, 76), &dim, 1, kLineOnOffDash);
}
} // namespace

TEST(DrawPrimitives, PanelOfPrimitivesMatchesGoldenImages)
{
    // Both scales draw the same 240 by 120 coordinates, so one drawing function serves both
    // images.
    for (double scale : {1.0, 2.0})
    {
        auto bitmap = Render(240, 120, scale, DrawPrimitivesPanel);
        ExpectMatchesGolden(bitmap, scale == 1.0 ? "draw_primitives" : "draw_primitives@2x");
    }
}
