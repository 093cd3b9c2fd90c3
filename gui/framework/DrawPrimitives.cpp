/*
 * Draws the flat shapes of the user interface onto a VSTGUI context. Boxes with round corners,
 * pointers or tabs become paths: SBoxPaths makes one for the fill, the frame or both, an outline
 * is traced through COutlineWalker, and Draw paints the fill before the frame so that the frame
 * stays on top. Rectangles, lines, symbols, diamonds and step bars call the context directly. A
 * null context ends a drawing function at once, before CDrawModeScope reads the mode from it.
 * Colours, line width and line style set along the way stay on the context.
 */
#include "gui/framework/DrawPrimitives.h"

#include "dsp/Converters.h"
#include "foundation/Numeric.h"
#include "gui/framework/ImageList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace VSTGUI;

namespace {

bool Visible(const CColor* c) { return c && c->alpha != 0; }
bool StyleFills(uint32_t style) { return style == kDrawFilled || style == kDrawFilledAndStroked; }
bool StyleFrames(uint32_t style) { return style == kDrawStroked || style == kDrawFilledAndStroked; }

// Walks an outline in whole-pixel steps: a step's length is truncated toward zero, and a step of 0
// in both directions adds nothing, so empty sides leave no degenerate segments.
class COutlineWalker
{
public:
    // The path is borrowed and must outlive the walker. The point is tracked here as well because
    // the walks read X() and Y() to place the next corner.
    COutlineWalker(CGraphicsPath* path, float x, float y) : m_path(path), m_x(x), m_y(y)
    {
        path->beginSubpath(CPoint(x, y));
    }
    void Step(float dx, float dy)
    {
        // A step of (10.7, -0.4) moves the point by (10, 0). The dropped fraction is not carried
        // into the next step, so an outline can stop short of its nominal edge.
        const int32_t sx = TruncToInt(dx), sy = TruncToInt(dy);
        if (sx == 0 && sy == 0)
            return;
        m_x += static_cast<float>(sx);
        m_y += static_cast<float>(sy);
        m_path->addLine(CPoint(m_x, m_y));
    }
    // Measures from the tracked point, not from the last requested target: from 0.5 to 110 the
    // step is 109 and the point lands on 109.5.
    void StepTo(float x, float y) { Step(x - m_x, y - m_y); }
    // A quarter arc in the given square; the point then moves by the radius truncated to whole pixels.
    void Arc(const CRect& square, double from, double to, float radius, int signX, int signY)
    {
        // The square must be built so that the arc starts at the tracked point. Angles run
        // clockwise with 0 at the right and 90 at the bottom, as y grows downwards.
        m_path->addArc(square, from, to, true);
        const float r = static_cast<float>(TruncToInt(radius));
        m_x += signX * r;
        m_y += signY * r;
    }
    void Close() { m_path->closeSubpath(); }
    float X() const { return m_x; }
    float Y() const { return m_y; }

private:
    CGraphicsPath* m_path;
    float m_x, m_y;
};

struct SRadii
{
    // Filled by position in braces: bottom left stands before bottom right, although the walk
    // reaches bottom right first.
    float tl, tr, bl, br;
};

// The clockwise walk of a rounded box from (L, T + tl).
void WalkRoundRect(CGraphicsPath* path, const CRect& r, const SRadii& radii)
{
    const float L = r.left, T = r.top, R = r.right, B = r.bottom;
    // Two radii on one side must fit into its length: 6 and 6 on a side of 10 give a step of -2,
    // which runs back over the outline.
    COutlineWalker w(path, L, T + radii.tl);
    // A zero radius has no arc: the two steps then meet in a square corner.
    if (radii.tl != 0)
        w.Arc(CRect(L, T, L + 2 * radii.tl, T + 2 * radii.tl), 180, 270, radii.tl, 1, -1);
    w.Step((R - L) - radii.tl - radii.tr, 0);
    // The later squares hang on the walker's point rather than on R and B, because truncated steps
    // may stop short: in a box from 0 to 20.6 with radii of 4 the top step is 12, and this arc
    // starts at 16 instead of 16.6.
    if (radii.tr != 0)
        w.Arc(CRect(w.X() - radii.tr, w.Y(), w.X() + radii.tr, w.Y() + 2 * radii.tr), 270, 360, radii.tr, 1, 1);
    w.Step(0, (B - T) - radii.tr - radii.br);
    if (radii.br != 0)
        w.Arc(CRect(w.X() - 2 * radii.br, w.Y() - radii.br, w.X(), w.Y() + radii.br), 0, 90, radii.br, -1, 1);
    w.Step(-((R - L) - radii.bl - radii.br), 0);
    if (radii.bl != 0)
        w.Arc(CRect(w.X() - radii.bl, w.Y() - 2 * radii.bl, w.X() + radii.bl, w.Y()), 90, 180, radii.bl, -1, -1);
    w.Step(0, -((B - T) - radii.bl - radii.tl));
    // Closing joins the final point to the start, which also bridges any fraction the steps
    // dropped.
    w.Close();
}

enum class ESide
{
    kTop,
    kRight,
    kBottom,
    kLeft
};

// The walk of a rounded box with one radius whose pointer side runs to the first base point, the
// tip and the second base point before it goes on to its corner.
void WalkPointerRect(CGraphicsPath* path, const CRect& r, float radius, ESide side, const CPoint& tip, int32_t d)
{
    const float L = r.left, T = r.top, R = r.right, B = r.bottom;
    const float fd = static_cast<float>(d);
    COutlineWalker w(path, L, T + radius);
    // Walks one side: a plain step, or via the pointer to where the plain step would have ended.
    auto side_ = [&](ESide which, float dx, float dy, CPoint base1, CPoint base2) {
        if (which != side)
        {
            w.Step(dx, dy);
            return;
        }
        // The plain end is worked out before the pointer moves the walker, since the next corner
        // takes its square from X() and Y() and expects them where a side without a pointer would
        // leave them.
        const float endX = w.X() + static_cast<float>(TruncToInt(dx));
        const float endY = w.Y() + static_cast<float>(TruncToInt(dy));
        // For a box with its bottom at 100, a tip at (50, 110) and d = 10, the bottom side runs
        // through (60, 100), (50, 110) and (40, 100), so both slopes cover as much x as y.
        w.StepTo(base1.x, base1.y);
        w.StepTo(tip.x, tip.y);
        w.StepTo(base2.x, base2.y);
        w.StepTo(endX, endY);
    };
    if (radius != 0)
        w.Arc(CRect(L, T, L + 2 * radius, T + 2 * radius), 180, 270, radius, 1, -1);
    // Base points are given in walking order: left to right on top, downwards on the right, right
    // to left at the bottom, upwards on the left. Swapping a pair would make the pointer cross
    // itself.
    side_(ESide::kTop, (R - L) - 2 * radius, 0, CPoint(tip.x - fd, T), CPoint(tip.x + fd, T));
    if (radius != 0)
        w.Arc(CRect(w.X() - radius, w.Y(), w.X() + radius, w.Y() + 2 * radius), 270, 360, radius, 1, 1);
    side_(ESide::kRight, 0, (B - T) - 2 * radius, CPoint(R, tip.y - fd), CPoint(R, tip.y + fd));
    if (radius != 0)
        w.Arc(CRect(w.X() - 2 * radius, w.Y() - radius, w.X(), w.Y() + radius), 0, 90, radius, -1, 1);
    side_(ESide::kBottom, -((R - L) - 2 * radius), 0, CPoint(tip.x + fd, B), CPoint(tip.x - fd, B));
    if (radius != 0)
        w.Arc(CRect(w.X() - radius, w.Y() - 2 * radius, w.X() + radius, w.Y()), 90, 180, radius, -1, -1);
    side_(ESide::kLeft, 0, -((B - T) - 2 * radius), CPoint(L, tip.y + fd), CPoint(L, tip.y - fd));
    w.Close();
}

// The fill and frame paths of one box, each made only when wanted; released at the end of the call.
struct SBoxPaths
{
    SharedPointer<CGraphicsPath> fill, frame;

    // A part that is not wanted keeps a null pointer, and the callers test that pointer before
    // they walk the outline.
    SBoxPaths(CDrawContext* context, bool wantFill, bool wantFrame)
    {
        if (wantFill)
            fill = SharedPointer<CGraphicsPath>::adopt(context->createGraphicsPath());
        if (wantFrame)
            frame = SharedPointer<CGraphicsPath>::adopt(context->createGraphicsPath());
    }
    // Colours wanted by a box: a style that asks for the part and a colour that shows.
    static SBoxPaths ForColours(CDrawContext* context, uint32_t style, const CColor* frameColor,
                                const CColor* fillColor)
    {
        return SBoxPaths(context, Visible(fillColor) && StyleFills(style), Visible(frameColor) && StyleFrames(style));
    }
    void Draw(CDrawContext* context, float lineWidth, const CColor* frameColor, const CColor* fillColor) const
    {
        if (fill && fillColor)
        {
            context->setFillColor(*fillColor);
            context->drawGraphicsPath(fill, CDrawContext::kPathFilled);
        }
        if (frame && frameColor)
        {
            context->setFrameColor(*frameColor);
            context->setLineWidth(lineWidth);
            context->drawGraphicsPath(frame, CDrawContext::kPathStroked);
        }
    }
};

// With h as half the line width a stroke stays inside the box: a frame 2 wide on a box from 0 to
// 100 runs along 1 and 99 and covers 0 to 2 and 98 to 100.
CRect Inset(const CRect& r, float h) { return CRect(r.left + h, r.top + h, r.right - h, r.bottom - h); }

} // namespace

// The source is read completely before the result is written, so out and source may be the same
// colour.
CColor* ShadeColor(CColor* out, const CColor* source, float intensity, float alphaFactor)
{
    if (!out)
        return out;
    if (!source)
    {
        *out = CColor(0, 0, 0, 0);
        return out;
    }
    // The limit comes before the narrowing to 8 bits: 200 at an intensity of 1.5 gives 300 and
    // ends at 255, where a bare cast would wrap to 44. 255 at 0.5 gives 127.5 and becomes 127.
    auto shade = [](uint8_t channel, float factor) {
        const int32_t v = TruncToInt(static_cast<float>(channel) * factor);
        return static_cast<uint8_t>(std::clamp(v, 0, 255));
    };
    *out = CColor(shade(source->red, intensity), shade(source->green, intensity), shade(source->blue, intensity),
                  shade(source->alpha, alphaFactor));
    return out;
}

void DrawRectangle(CDrawContext* context, const CRect& rect, uint32_t style, float lineWidth, const CColor* frameColor,
                   const CColor* fillColor)
{
    if (!context)
        return;
    CDrawModeScope mode(context, kAntialiasDrawMode);
    // The fill takes the whole box and only the frame is inset, so with both drawn the frame
    // covers the outermost lineWidth pixels of the fill.
    if (StyleFills(style) && Visible(fillColor))
    {
        context->setFillColor(*fillColor);
        context->drawRect(rect, kDrawFilled);
    }
    if (StyleFrames(style) && Visible(frameColor))
    {
        const float h = lineWidth / 2;
        context->setLineWidth(lineWidth);
        context->setFrameColor(*frameColor);
        context->drawRect(Inset(rect, h), kDrawStroked);
    }
}

void DrawRoundRect(CDrawContext* context, const CRect& rect, float topLeftRadius, float topRightRadius,
                   float bottomLeftRadius, float bottomRightRadius, uint32_t style, float lineWidth,
                   const CColor* frameColor, const CColor* fillColor)
{
    if (!context)
        return;
    // Parts that would not show get no path, so a call with two transparent colours only switches
    // the draw mode and back.
    const SBoxPaths paths = SBoxPaths::ForColours(context, style, frameColor, fillColor);
    // With a line width of 1, a frame radius of 5 becomes floor(4.5) = 4 and one of 1 becomes 0. A
    // fill radius of 4.5 becomes floor(4.99) = 4 and one of 4.6 becomes 5. Whole radii keep the
    // walker's point on the arc's end, since Arc moves it by whole pixels.
    const float h = lineWidth / 2;
    // The frame's radii follow the inset outline; a radius that does not exceed the line width
    // would fold over itself, so that corner goes square.
    auto frameRadius = [&](float r) { return r > lineWidth ? std::floor(r - h) : 0.f; };
    // 0.49 rather than 0.5, so that a half radius rounds down.
    auto fillRadius = [](float r) { return std::floor(r + 0.49f); };
    CDrawModeScope mode(context, kAntialiasDrawMode);
    if (paths.fill)
        WalkRoundRect(paths.fill, rect,
                      {fillRadius(topLeftRadius), fillRadius(topRightRadius), fillRadius(bottomLeftRadius),
                       fillRadius(bottomRightRadius)});
    if (paths.frame)
        WalkRoundRect(paths.frame, Inset(rect, h),
                      {frameRadius(topLeftRadius), frameRadius(topRightRadius), frameRadius(bottomLeftRadius),
                       frameRadius(bottomRightRadius)});
    paths.Draw(context, lineWidth, frameColor, fillColor);
}

void DrawRoundRectWithPointer(CDrawContext* context, const CRect& rect, const CPoint& tip, float radius,
                              uint32_t style, float lineWidth, const CColor* frameColor, const CColor* fillColor)
{
    if (!context)
        return;
    const SBoxPaths paths = SBoxPaths::ForColours(context, style, frameColor, fillColor);
    const float h = lineWidth / 2;
    const float frameRadius = radius > lineWidth ? radius - h : 0.f;
    CDrawModeScope mode(context, kAntialiasDrawMode);

    ESide side;
    float distance;
    // A tip level with the box, edges included, goes to the right or left side. Any other tip goes
    // to the top or bottom, however far to the side it lies.
    if (tip.y >= rect.top && tip.y <= rect.bottom)
    {
        side = tip.x >= rect.left ? ESide::kRight : ESide::kLeft;
        // Measured outwards from the chosen side: a tip at x = 120 beside a right edge at 100
        // gives 20.
        distance = side == ESide::kRight ? tip.x - rect.right : rect.left - tip.x;
    }
    else if (tip.y > rect.bottom)
    {
        side = ESide::kBottom;
        distance = tip.y - rect.bottom;
    }
    else
    {
        side = ESide::kTop;
        distance = rect.top - tip.y;
    }
    // A whole-pixel distance keeps the pointer's edges at 45 degrees. A tip inside the box gives no
    // pointer rather than one folded back into the box.
    const int32_t d = std::max(0, TruncToInt(distance));

    if (paths.fill)
        WalkPointerRect(paths.fill, rect, radius, side, tip, d);
    if (paths.frame)
        WalkPointerRect(paths.frame, Inset(rect, h), frameRadius, side, tip, d);
    paths.Draw(context, lineWidth, frameColor, fillColor);
}

void DrawTabOutline(CDrawContext* context, const CRect& panel, const CRect& tab, uint32_t style, float radius,
                    float lineWidth, const CColor* frameColor, const CColor* fillColor)
{
    (void)radius;
    if (!context)
        return;
    // Tabs test no alpha: a transparent part still builds its path.
    const SBoxPaths paths(context, StyleFills(style) && fillColor, StyleFrames(style) && frameColor);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    // The comparison is exact, so a tab off by a fraction draws nothing. The walk relies on equal
    // tops because it takes the tab's height off the panel's height to find the shoulder beside
    // the tab.
    if (panel.top != tab.top)
        return;
    const float th = tab.bottom - tab.top;
    // A panel (0, 0, 100, 80) with a tab (20, 0, 50, 20) has th = 20 and runs (0, 80), (0, 20),
    // (20, 20), (20, 0), (50, 0), (50, 20), (100, 20), (100, 80) and back.
    auto walk = [th](CGraphicsPath* path, float L, float T, float R, float B, float QL, float QR) {
        COutlineWalker w(path, L, B);
        w.Step(0, -((B - T) - th));
        w.StepTo(QL, w.Y());
        w.Step(0, -th);
        w.StepTo(QR, w.Y());
        w.Step(0, th);
        w.StepTo(R, w.Y());
        w.Step(0, (B - T) - th);
        w.StepTo(L, w.Y());
        w.Close();
    };
    const float h = lineWidth / 2;
    if (paths.fill)
        walk(paths.fill, panel.left, panel.top, panel.right, panel.bottom, tab.left, tab.right);
    // The frame moves the outer edges inwards by h but keeps th, so the shoulder drops by h too:
    // with a line width of 1 it lies at 20.5 in the example above.
    if (paths.frame)
        walk(paths.frame, panel.left + h, panel.top + h, panel.right - h, panel.bottom - h, tab.left + h, tab.right - h);
    paths.Draw(context, lineWidth, frameColor, fillColor);
}

void DrawLine(CDrawContext* context, const CPoint& start, const CPoint& end, const CColor* color, float lineWidth,
              CLineStyle lineStyle)
{
    if (!context)
        return;
    context->setLineWidth(lineWidth);
    // A null colour leaves the context's present frame colour in use.
    if (color)
        context->setFrameColor(*color);
    context->setLineStyle(lineStyle);
    context->drawLine(start, end);
}

void DrawLineXY(CDrawContext* context, float x1, float y1, float x2, float y2, const CColor* color, float lineWidth,
                CLineStyle lineStyle)
{
    DrawLine(context, CPoint(x1, y1), CPoint(x2, y2), color, lineWidth, std::move(lineStyle));
}

void DrawSymbol(CDrawContext* context, const CRect& rect, const char* code)
{
    if (!context || !code || code[0] != '&')
        return;
    // "&f^" draws as "&^".
    char symbol[8] = {'&'};
    const char* rest = code + 1;
    if (*rest == 'f')
        ++rest;
    // At most two characters may follow the ampersand, so the copy takes four bytes with its
    // terminator. A longer code is rejected rather than cut, since its start could match another
    // symbol.
    if (std::strlen(rest) > 2)
        return;
    std::strcpy(symbol + 1, rest);

    const float L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
    const float cx = (L + R) / 2, cy = (T + B) / 2;
    struct SLine
    {
        float x1, y1, x2, y2;
    };
    // Two entries are enough because no symbol below adds more than two lines; add does not check,
    // so a symbol with three needs a larger array.
    SLine lines[2];
    int count = 0;
    auto is = [&](const char* s) { return std::strcmp(symbol, s) == 0; };
    auto add = [&](float x1, float y1, float x2, float y2) { lines[count++] = {x1, y1, x2, y2}; };
    // The codes picture the shape: a bar before the dash is the left edge and one after it the
    // right edge, so "&|_" is left and bottom, "&_|" bottom and right. Codes are compared whole,
    // so the order of the tests does not matter.
    if (is("&|"))
        add(L, T, L, B);
    else if (is("&_"))
        add(L, B, R, B);
    else if (is("&-"))
        add(L, T, R, T);
    else if (is("&_|"))
        add(L, B, R, B), add(R, B, R, T);
    else if (is("&|_"))
        add(L, T, L, B), add(L, B, R, B);
    else if (is("&-|"))
        add(L, T, R, T), add(R, T, R, B);
    else if (is("&|-"))
        add(L, B, L, T), add(L, T, R, T);
    else if (is("&\\"))
        add(L, T, R, B);
    else if (is("&/"))
        add(R, T, L, B);
    else if (is("&x"))
        add(L, T, R, B), add(R, T, L, B);
    else if (is("&+"))
    {
        // The cross is centred on whole pixels: a box from 0 to 9 has its middle at 4.5, and the
        // line goes to 4.
        const float x = static_cast<float>(TruncToInt(cx)), y = static_cast<float>(TruncToInt(cy));
        add(x, T, x, B), add(L, y, R, y);
    }
    else if (is("&^") || is("&^|"))
        add(L, B, cx, T), add(cx, T, R, B);
    else if (is("&v") || is("&v|"))
        add(L, T, cx, B), add(cx, B, R, T);
    else if (is("&<") || is("&<|"))
        add(R, T, L, cy), add(L, cy, R, B);
    else if (is("&>") || is("&|>"))
        add(L, T, R, cy), add(R, cy, L, B);
    // An unknown code, or an ampersand alone, leaves before the draw mode is touched.
    if (count == 0)
        return;
    CDrawModeScope mode(context, kAntialiasDrawMode);
    for (int i = 0; i < count; ++i)
        context->drawLine(CPoint(lines[i].x1, lines[i].y1), CPoint(lines[i].x2, lines[i].y2));
}

void DrawDiamond(CDrawContext* context, const CRect& rect, uint32_t style)
{
    if (!context)
        return;
    // One list for the process, reused at every call (GUI thread only), so redraws do not allocate.
    static CDrawContext::PointList points(5);
    const float cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
    // The fifth point repeats the first, so that a stroked outline closes. All five are rewritten
    // at each call, so nothing carries over from the diamond before.
    points[0] = CPoint(rect.left, cy);
    points[1] = CPoint(cx, rect.top);
    points[2] = CPoint(rect.right, cy);
    points[3] = CPoint(cx, rect.bottom);
    points[4] = CPoint(rect.left, cy);
    context->drawPolygon(points, static_cast<CDrawStyle>(style));
}

// A bar that would span the whole total is left out: a length of 8 out of 8 shows the bare cell.
void DrawStepBar(CDrawContext* context, const CRect& rect, const CColor* backColor, const CColor* barColor,
                 const CColor* frameColor, int32_t start, int32_t length, int32_t total)
{
    if (!context)
        return;
    CDrawModeScope mode(context, kAntialiasDrawMode);
    if (Visible(backColor))
    {
        context->setFillColor(*backColor);
        // Without a frame colour the border is still stroked, in whatever frame colour the context
        // holds.
        if (frameColor)
            context->setFrameColor(*frameColor);
        context->setLineWidth(1);
        context->drawRect(rect, kDrawFilledAndStroked);
    }
    // An empty total has no scale to map the bar onto.
    if (length == total || total == 0 || !barColor)
        return;
    // One pixel in on each side leaves room for the border, which is 1 wide.
    CRect inner(rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1);
    CRect bar = inner;
    const float t = static_cast<float>(total);
    // The sum is made in floats, so a large start and length cannot overflow an integer.
    const float from = static_cast<float>(start), to = static_cast<float>(start) + static_cast<float>(length);
    // Only a cell higher than wide runs vertically; a square one counts as horizontal.
    if (rect.getHeight() > rect.getWidth())
    {
        bar.top = MapRange(from, 0, t, inner.top, inner.bottom, false);
        bar.bottom = MapRange(to, 0, t, inner.top, inner.bottom, false);
    }
    else
    {
        bar.left = MapRange(from, 0, t, inner.left, inner.right, false);
        bar.right = MapRange(to, 0, t, inner.left, inner.right, false);
    }
    context->setFillColor(*barColor);
    context->drawRect(bar, kDrawFilled);
}

void DrawImageCentered(CDrawContext* context, const CRect& rect, CMyImageList* imageList, int32_t frame)
{
    if (!context || !imageList)
        return;
    CDrawModeScope mode(context, CDrawMode(kAliasing));
    // A frame 30 wide in a box from 10 to 45 gets (35 - 30) / 2 + 10 = 12.5, cut to 12, so the
    // image starts on a whole pixel. A frame larger than the box sticks out on both sides.
    const float x = static_cast<float>(TruncToInt((rect.right - rect.left - imageList->GetFrameWidth()) / 2 + rect.left));
    const float y = static_cast<float>(TruncToInt((rect.bottom - rect.top - imageList->GetFrameHeight()) / 2 + rect.top));
    imageList->Draw(context, CPoint(x, y), frame, 1.0f);
}

// The side is twice halfSize: 3 gives a square of 6 around the point, 0 an empty one.
void GetPointRect(float x, float y, int32_t halfSize, CRect& out)
{
    const float s = static_cast<float>(halfSize);
    out = CRect(x - s, y - s, x + s, y + s);
}
