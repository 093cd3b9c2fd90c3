// Drawing context on cairo (shapes, paths, gradients, bitmaps) and pango (text).
#include "platform/vstgui/CDrawContext.h"
#include "foundation/LeakCheck.h"

#include <cairo.h>
#include <dlfcn.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>

// Fontconfig and pango keep their font caches until the process ends; leak checks must not count them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its name, so the name, the C linkage and the visibility
    // must stay. Each line is one pattern matched against the stack of an allocation.
    return "leak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz.so\n";
}

namespace VSTGUI {

const CLineStyle kLineSolid;
const CLineStyle kLineOnOffDash(CLineStyle::kLineCapButt, CLineStyle::kLineJoinMiter, 0, {1, 1});

namespace {
CFontRef MakeStandardFont(const char* name, CCoord size, int32_t style = kNormalFace)
{
    // Never freed: the standard fonts live as long as the process.
    return KeepForProcessLifetime(new CFontDesc(name, size, style));
}
constexpr double kPi = 3.14159265358979323846;
double Radians(double degrees) { return degrees * kPi / 180.0; }

// Enums and counts are converted to double by the parameter types, so formats must use %g or
// another floating conversion and never %d. Results are cut at 159 characters, which is why
// callers append free text outside it.
std::string Fmt(const char* fmt, double a = 0, double b = 0, double c = 0, double d = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof(buf), fmt, a, b, c, d);
    return buf;
}

// The geometry of a path for the recorder, so tests can check exact outlines:
// "M x,y", "L x,y", "A l,t,r,b from to cw|ccw", "E l,t,r,b", "R l,t,r,b", "RR l,t,r,b radius",
// "C x,y x,y x,y", "Z", separated by spaces.
std::string DescribePath(const CGraphicsPath& path)
{
    using E = CGraphicsPath::Element;
    // A closed triangle comes out as "M 0,0 L 10,0 L 10,5 Z".
    std::string out;
    auto rect = [](const CRect& r) { return Fmt("%g,%g,%g,%g", r.left, r.top, r.right, r.bottom); };
    auto point = [](const CPoint& p) { return Fmt("%g,%g", p.x, p.y); };
    for (const auto& e : path.getElements())
    {
        if (!out.empty())
            out += ' ';
        switch (e.type)
        {
        case E::kBeginSubpath: out += "M " + point(e.p1); break;
        case E::kLine: out += "L " + point(e.p1); break;
        case E::kArc: out += "A " + rect(e.rect) + Fmt(" %g %g ", e.a1, e.a2) + (e.clockwise ? "cw" : "ccw"); break;
        case E::kEllipse: out += "E " + rect(e.rect); break;
        case E::kRect: out += "R " + rect(e.rect); break;
        case E::kRoundRect: out += "RR " + rect(e.rect) + Fmt(" %g", e.a1); break;
        case E::kBezier: out += "C " + point(e.p1) + " " + point(e.p2) + " " + point(e.p3); break;
        case E::kClose: out += "Z"; break;
        }
    }
    return out;
}
} // namespace

const CFontRef kSystemFont = MakeStandardFont("Sans", 12);
const CFontRef kNormalFontVeryBig = MakeStandardFont("Sans", 18);
const CFontRef kNormalFontBig = MakeStandardFont("Sans", 14);
const CFontRef kNormalFont = MakeStandardFont("Sans", 12);
const CFontRef kNormalFontSmall = MakeStandardFont("Sans", 11);
const CFontRef kNormalFontSmaller = MakeStandardFont("Sans", 10);
const CFontRef kNormalFontVerySmall = MakeStandardFont("Sans", 9);
const CFontRef kSymbolFont = MakeStandardFont("Symbol", 12);

// ---- CGraphicsTransform

CGraphicsTransform& CGraphicsTransform::rotate(double degrees)
{
    double r = Radians(degrees);
    double c = std::cos(r), s = std::sin(r);
    // With y growing downwards, positive angles turn clockwise on screen: 90 degrees takes the
    // direction (1,0) to (0,1).
    CGraphicsTransform rot(c, -s, s, c, 0, 0);
    *this = rot * *this;
    return *this;
}

// Maps all four corners and returns the upright box around them, since a CRect cannot be tilted. A
// 10x10 square turned by 45 degrees becomes about 14.14 wide, so applying the inverse afterwards
// does not bring the first rectangle back.
CRect& CGraphicsTransform::transform(CRect& r) const
{
    CPoint p[4] = {r.getTopLeft(), r.getTopRight(), r.getBottomLeft(), r.getBottomRight()};
    for (auto& q : p)
        transform(q);
    r = CRect(p[0].x, p[0].y, p[0].x, p[0].y);
    for (auto& q : p)
    {
        r.left = std::min(r.left, q.x);
        r.top = std::min(r.top, q.y);
        r.right = std::max(r.right, q.x);
        r.bottom = std::max(r.bottom, q.y);
    }
    return r;
}

CGraphicsTransform CGraphicsTransform::inverse() const
{
    // A zero determinant means the plane is flattened to a line or a point and cannot be undone; a
    // default transform is returned instead of dividing by zero.
    double det = m11 * m22 - m12 * m21;
    if (det == 0)
        return {};
    double i11 = m22 / det, i12 = -m12 / det, i21 = -m21 / det, i22 = m11 / det;
    // The offset is passed through the inverted matrix and negated. With scale 2 and dx 10, x = 3
    // maps to 16; the inverse has 0.5 and -5, and 8 - 5 gives 3 again.
    return {i11, i12, i21, i22, -(i11 * dx + i12 * dy), -(i21 * dx + i22 * dy)};
}

// ---- CGraphicsPath

void CGraphicsPath::beginSubpath(const CPoint& start)
{
    Element e {Element::kBeginSubpath, {}, start, {}, {}};
    m_elements.push_back(e);
    // The start is kept apart from the current point so that closeSubpath can return there after
    // any number of lines.
    m_current = m_subpathStart = start;
}

void CGraphicsPath::addLine(const CPoint& to)
{
    Element e {Element::kLine, {}, to, {}, {}};
    m_elements.push_back(e);
    m_current = to;
}

void CGraphicsPath::addArc(const CRect& rect, double startAngle, double endAngle, bool clockwise)
{
    Element e {Element::kArc, rect, {}, {}, {}};
    e.a1 = startAngle;
    e.a2 = endAngle;
    e.clockwise = clockwise;
    m_elements.push_back(e);
    // The current point moves to the end of the arc. The angle is taken on a unit circle stretched
    // to the rectangle, as buildPath draws it: in 0,0,20,10 an end angle of 90 degrees lands on
    // (10,10).
    CPoint c = rect.getCenter();
    double r = Radians(endAngle);
    m_current = CPoint(static_cast<CCoord>(c.x + std::cos(r) * rect.getWidth() / 2),
                       static_cast<CCoord>(c.y + std::sin(r) * rect.getHeight() / 2));
}

void CGraphicsPath::addEllipse(const CRect& rect)
{
    m_elements.push_back({Element::kEllipse, rect, {}, {}, {}});
}

void CGraphicsPath::addRect(const CRect& rect)
{
    m_elements.push_back({Element::kRect, rect, {}, {}, {}});
    m_current = rect.getTopLeft();
}

void CGraphicsPath::addRoundRect(const CRect& rect, CCoord radius)
{
    Element e {Element::kRoundRect, rect, {}, {}, {}};
    // A round rectangle keeps its radius in a1, the field that holds the start angle for an arc.
    e.a1 = radius;
    m_elements.push_back(e);
}

void CGraphicsPath::addBezierCurve(const CPoint& control1, const CPoint& control2, const CPoint& end)
{
    m_elements.push_back({Element::kBezier, {}, control1, control2, end});
    m_current = end;
}

void CGraphicsPath::closeSubpath()
{
    m_elements.push_back({Element::kClose, {}, {}, {}, {}});
    m_current = m_subpathStart;
}

void CGraphicsPath::addPath(const CGraphicsPath& other, const CGraphicsTransform* transform)
{
    // Each element is copied by value, so the transform changes the copy and leaves the other path
    // as it was. The points and the rectangle are mapped whatever the type, and buildPath reads
    // just those its type uses.
    for (auto e : other.m_elements)
    {
        if (transform)
        {
            transform->transform(e.p1);
            transform->transform(e.p2);
            transform->transform(e.p3);
            transform->transform(e.rect);
        }
        m_elements.push_back(e);
    }
    m_current = other.m_current;
}

CRect CGraphicsPath::getBoundingBox() const
{
    // The box may be larger than the drawn outline but does not cut into it: a curve lies within
    // its end points and control points, and an arc counts with the full rectangle of its ellipse.
    // Line width is not included. A path without geometry gives a default rectangle.
    CRect box;
    bool first = true;
    auto add = [&](const CRect& r) {
        if (first)
            box = r;
        else
        {
            box.left = std::min(box.left, r.left);
            box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right);
            box.bottom = std::max(box.bottom, r.bottom);
        }
        first = false;
    };
    for (const auto& e : m_elements)
    {
        switch (e.type)
        {
        case Element::kBeginSubpath:
        case Element::kLine: add(CRect(e.p1.x, e.p1.y, e.p1.x, e.p1.y)); break;
        case Element::kBezier:
            add(CRect(e.p1.x, e.p1.y, e.p1.x, e.p1.y));
            add(CRect(e.p2.x, e.p2.y, e.p2.x, e.p2.y));
            add(CRect(e.p3.x, e.p3.y, e.p3.x, e.p3.y));
            break;
        case Element::kArc:
        case Element::kEllipse:
        case Element::kRect:
        case Element::kRoundRect: add(e.rect); break;
        case Element::kClose: break;
        }
    }
    return box;
}

// ---- CDrawContext

CDrawContext::CDrawContext(cairo_surface_t* surface, const CRect& surfaceRect, double scaleFactor)
    : m_surfaceRect(surfaceRect), m_scaleFactor(scaleFactor > 0 ? scaleFactor : 1.0)
{
    // The base transform takes logical units to device pixels, and later transforms are combined
    // with it, so the surface scale is already part of deviceScale().
    m_state.transform.scale(m_scaleFactor, m_scaleFactor);
    m_state.font = kSystemFont;
    // Comes last because it resets the clip, which is worked out from m_surfaceRect and
    // m_scaleFactor.
    setSurface(surface);
}

CDrawContext::~CDrawContext()
{
    if (m_cairo)
        cairo_destroy(m_cairo);
}

// The surface pointer is kept without taking a reference; the cairo context holds its own. A null
// surface leaves m_cairo null, and drawing calls then record but paint nothing. Transform, colours
// and font carry over to the new surface, while the clip is reset.
void CDrawContext::setSurface(cairo_surface_t* surface)
{
    if (m_cairo)
        cairo_destroy(m_cairo);
    m_surface = surface;
    m_cairo = surface ? cairo_create(surface) : nullptr;
    resetClipRect();
}

void CDrawContext::endDraw()
{
    if (m_surface)
        cairo_surface_flush(m_surface);
}

// The square root of the area factor, so rotation does not alter it. A scale of 2 by 2 gives 2,
// and 2 by 0.5 gives 1.
double CDrawContext::deviceScale() const
{
    const auto& t = m_state.transform;
    return std::sqrt(std::fabs(t.m11 * t.m22 - t.m12 * t.m21));
}

void CDrawContext::record(const std::string& line)
{
    if (m_recorder)
        m_recorder(line);
}

// Starts each paint from a known cairo state: device coordinates, the clip from m_state and the
// chosen antialiasing. It must be paired with endPrimitive, so drawing methods do their early
// returns before calling it.
void CDrawContext::beginPrimitive()
{
    cairo_save(m_cairo);
    cairo_identity_matrix(m_cairo);
    const CRect& c = m_state.clipDevice;
    cairo_rectangle(m_cairo, c.left, c.top, c.getWidth(), c.getHeight());
    cairo_clip(m_cairo);
    cairo_set_antialias(m_cairo, m_state.drawMode.modeIgnoringIntegralMode() == kAntiAliasing ? CAIRO_ANTIALIAS_DEFAULT
                                                                                               : CAIRO_ANTIALIAS_NONE);
}

// Drops whatever the primitive changed in cairo, such as matrix, clip, operator and dash, so
// nothing leaks into the next one.
void CDrawContext::endPrimitive() { cairo_restore(m_cairo); }

void CDrawContext::setCairoTransform(const CGraphicsTransform& t)
{
    cairo_matrix_t m;
    // Cairo takes the matrix column by column, so m21 comes before m12. Swapping them would turn
    // rotations the other way.
    cairo_matrix_init(&m, t.m11, t.m21, t.m12, t.m22, t.dx, t.dy);
    cairo_set_matrix(m_cairo, &m);
}

void CDrawContext::setSourceColor(const CColor& c)
{
    // Global alpha multiplies the colour's own: half of a half-transparent colour paints at a
    // quarter.
    cairo_set_source_rgba(m_cairo, c.normRed(), c.normGreen(), c.normBlue(), c.normAlpha() * m_state.globalAlpha);
}

void CDrawContext::applyLineStyle()
{
    const auto& ls = m_state.lineStyle;
    // Both tables are indexed by the line style's enum values, so their order must follow those
    // enums, and a value past the third entry would read outside them.
    static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
    cairo_set_line_cap(m_cairo, caps[ls.getLineCap()]);
    cairo_set_line_join(m_cairo, joins[ls.getLineJoin()]);
    // Dash lengths are in line widths, as the toolkit's line style gives them.
    std::vector<double> dashes;
    // The width used for dashes is at least 1, so a zero line width does not make all dashes zero,
    // which cairo treats as an error.
    double lw = std::max<double>(m_state.lineWidth, 1.0);
    for (auto d : ls.getDashLengths())
        dashes.push_back(d * lw);
    // An empty list passes a count of 0, which turns dashing off and gives a solid line.
    cairo_set_dash(m_cairo, dashes.empty() ? nullptr : dashes.data(), static_cast<int>(dashes.size()),
                   ls.getDashPhase() * lw);
}

// Logical point to device pixels; in integral mode snapped so that fills cover whole pixels and
// strokes of odd pixel width run along pixel centres.
CPoint CDrawContext::toDevice(CPoint p, bool forStroke) const
{
    m_state.transform.transform(p);
    if (m_state.drawMode.integralMode())
    {
        long w = std::lround(m_state.lineWidth * deviceScale());
        if (forStroke && (w % 2) == 1)
        {
            p.x = std::floor(p.x) + 0.5f;
            p.y = std::floor(p.y) + 0.5f;
        }
        else
            p.makeIntegral();
    }
    return p;
}

void CDrawContext::setDrawMode(CDrawMode mode) { m_state.drawMode = mode; }

// Replaces the former clip rather than cutting it down further. The result is kept in device
// pixels, so changing the transform later does not move it, and it is bounded by the surface.
// Under a rotation it is the upright box around the turned rectangle.
void CDrawContext::setClipRect(const CRect& clip)
{
    CRect r = clip;
    m_state.transform.transform(r);
    CRect surface(0, 0, static_cast<CCoord>(m_surfaceRect.getWidth() * m_scaleFactor),
                  static_cast<CCoord>(m_surfaceRect.getHeight() * m_scaleFactor));
    r.bound(surface);
    m_state.clipDevice = r;
}

CRect& CDrawContext::getClipRect(CRect& clip) const
{
    // Converted with the transform in force now, which may differ from the one at setClipRect.
    // Under a rotation the answer is a surrounding box and can be larger than the real clip.
    clip = m_state.clipDevice;
    m_state.transform.inverse().transform(clip);
    return clip;
}

void CDrawContext::resetClipRect()
{
    m_state.clipDevice = CRect(0, 0, static_cast<CCoord>(m_surfaceRect.getWidth() * m_scaleFactor),
                               static_cast<CCoord>(m_surfaceRect.getHeight() * m_scaleFactor));
}

void CDrawContext::setFont(const CFontRef font, const CCoord& size, const int32_t& style)
{
    if (!font)
        return;
    // A size above 0 or a style of 0 and up overrides the font's own. The change is made on a
    // copy, because the font passed in may be shared, as the standard fonts are.
    if ((size > 0 && size != font->getSize()) || (style >= 0 && style != font->getStyle()))
    {
        auto* f = new CFontDesc(*font);
        if (size > 0)
            f->setSize(size);
        if (style >= 0)
            f->setStyle(style);
        m_state.font = SharedPointer<CFontDesc>::adopt(f);
    }
    else
        m_state.font = font;
}

// Pushes the whole state, with transform, clip, colours and font, onto a stack kept apart from
// cairo's save and restore.
void CDrawContext::saveGlobalState() { m_stack.push_back(m_state); }

void CDrawContext::restoreGlobalState()
{
    // A restore without a matching save is ignored and keeps the current state.
    if (m_stack.empty())
        return;
    m_state = m_stack.back();
    m_stack.pop_back();
}

void CDrawContext::drawLine(const CPoint& start, const CPoint& end)
{
    // Recorded before the check for a surface, so a context without one still reports its drawing
    // calls. The other primitives do the same.
    record(Fmt("line %g,%g %g,%g", start.x, start.y, end.x, end.y));
    if (!m_cairo)
        return;
    beginPrimitive();
    CPoint a = toDevice(start, true), b = toDevice(end, true);
    cairo_move_to(m_cairo, a.x, a.y);
    cairo_line_to(m_cairo, b.x, b.y);
    // The matrix is identity while this is drawn, so the logical width has to be scaled to pixels
    // by hand.
    cairo_set_line_width(m_cairo, m_state.lineWidth * deviceScale());
    applyLineStyle();
    setSourceColor(m_state.frameColor);
    cairo_stroke(m_cairo);
    endPrimitive();
}

void CDrawContext::drawLines(const LineList& lines)
{
    for (const auto& l : lines)
        drawLine(l.first, l.second);
}

void CDrawContext::drawPolygon(const PointList& points, CDrawStyle style)
{
    // Checked here, though record() checks as well, so that the point list is not formatted when
    // nobody listens.
    if (m_recorder)
    {
        std::string line = Fmt("polygon %g points style %g:", static_cast<double>(points.size()), style);
        for (const auto& p : points)
            line += Fmt(" %g,%g", p.x, p.y);
        record(line);
    }
    if (!m_cairo || points.size() < 2)
        return;
    beginPrimitive();
    // Traced once for the fill and again for the stroke, because toDevice snaps the two
    // differently.
    auto trace = [&](bool stroke) {
        cairo_new_path(m_cairo);
        for (size_t i = 0; i < points.size(); ++i)
        {
            CPoint p = toDevice(points[i], stroke);
            if (i == 0)
                cairo_move_to(m_cairo, p.x, p.y);
            else
                cairo_line_to(m_cairo, p.x, p.y);
        }
    };
    if (style == kDrawFilled || style == kDrawFilledAndStroked)
    {
        trace(false);
        cairo_close_path(m_cairo);
        setSourceColor(m_state.fillColor);
        cairo_fill(m_cairo);
    }
    if (style == kDrawStroked || style == kDrawFilledAndStroked)
    {
        // Unlike the fill, the stroked outline is not closed. It closes visually if the caller
        // repeats the first point at the end.
        trace(true);
        cairo_set_line_width(m_cairo, m_state.lineWidth * deviceScale());
        applyLineStyle();
        setSourceColor(m_state.frameColor);
        cairo_stroke(m_cairo);
    }
    endPrimitive();
}

void CDrawContext::drawRect(const CRect& rect, CDrawStyle style)
{
    record(Fmt("rect %g,%g,%g,%g", rect.left, rect.top, rect.right, rect.bottom) + Fmt(" style %g", style));
    if (!m_cairo)
        return;
    beginPrimitive();
    if (style == kDrawFilled || style == kDrawFilledAndStroked)
    {
        CPoint a = toDevice(rect.getTopLeft(), false), b = toDevice(rect.getBottomRight(), false);
        // The size comes from the two snapped corners, so in integral mode rectangles that share
        // an edge meet on the same pixel line.
        cairo_rectangle(m_cairo, a.x, a.y, b.x - a.x, b.y - a.y);
        setSourceColor(m_state.fillColor);
        cairo_fill(m_cairo);
    }
    if (style == kDrawStroked || style == kDrawFilledAndStroked)
    {
        // In integral mode, with width 1 at scale 1, a rectangle from 0 to 10 is stroked from 0.5
        // to 10.5. The outline thus covers pixels 0 to 10, one more than the fill.
        CPoint a = toDevice(rect.getTopLeft(), true), b = toDevice(rect.getBottomRight(), true);
        cairo_rectangle(m_cairo, a.x, a.y, b.x - a.x, b.y - a.y);
        cairo_set_line_width(m_cairo, m_state.lineWidth * deviceScale());
        applyLineStyle();
        setSourceColor(m_state.frameColor);
        cairo_stroke(m_cairo);
    }
    endPrimitive();
}

void CDrawContext::drawArc(const CRect& rect, float startAngle, float endAngle, CDrawStyle style)
{
    record(Fmt("arc %g,%g,%g,%g", rect.left, rect.top, rect.right, rect.bottom) +
           Fmt(" %g %g style %g", startAngle, endAngle, style));
    if (!m_cairo || rect.getWidth() <= 0 || rect.getHeight() <= 0)
        return;
    auto path = makeOwned<CGraphicsPath>();
    CPoint c = rect.getCenter();
    // A filled arc starts at the centre and is closed, which makes a wedge; a plain stroke stays
    // an open curve. When filled and stroked, the outline includes both straight sides.
    if (style != kDrawStroked)
        path->beginSubpath(c);
    path->addArc(rect, startAngle, endAngle, true);
    if (style != kDrawStroked)
        path->closeSubpath();
    // The recorder is set aside while the path calls below do the painting, so the arc does not
    // also appear as path lines. It has to be put back before returning.
    auto recorder = std::move(m_recorder);
    if (style == kDrawFilled || style == kDrawFilledAndStroked)
        drawGraphicsPath(path, kPathFilled);
    if (style == kDrawStroked || style == kDrawFilledAndStroked)
        drawGraphicsPath(path, kPathStroked);
    m_recorder = std::move(recorder);
}

void CDrawContext::drawEllipse(const CRect& rect, CDrawStyle style)
{
    record(Fmt("ellipse %g,%g,%g,%g", rect.left, rect.top, rect.right, rect.bottom) + Fmt(" style %g", style));
    if (!m_cairo || rect.getWidth() <= 0 || rect.getHeight() <= 0)
        return;
    auto path = makeOwned<CGraphicsPath>();
    path->addEllipse(rect);
    // As in drawArc, this keeps the inner path calls out of the record.
    auto recorder = std::move(m_recorder);
    if (style == kDrawFilled || style == kDrawFilledAndStroked)
        drawGraphicsPath(path, kPathFilled);
    if (style == kDrawStroked || style == kDrawFilledAndStroked)
        drawGraphicsPath(path, kPathStroked);
    m_recorder = std::move(recorder);
}

void CDrawContext::drawPoint(const CPoint& point, const CColor& color)
{
    record(Fmt("point %g,%g", point.x, point.y));
    if (!m_cairo)
        return;
    beginPrimitive();
    CPoint p = point;
    m_state.transform.transform(p);
    double s = deviceScale();
    // Covers one logical unit but at least one whole pixel: 2x2 at scale 2, and still 1x1 at scale
    // 0.25. The position is floored whatever the draw mode.
    cairo_rectangle(m_cairo, std::floor(p.x), std::floor(p.y), std::max(1.0, std::round(s)), std::max(1.0, std::round(s)));
    setSourceColor(color);
    cairo_fill(m_cairo);
    endPrimitive();
}

void CDrawContext::clearRect(const CRect& rect)
{
    record(Fmt("clear %g,%g,%g,%g", rect.left, rect.top, rect.right, rect.bottom));
    if (!m_cairo)
        return;
    beginPrimitive();
    CPoint a = toDevice(rect.getTopLeft(), false), b = toDevice(rect.getBottomRight(), false);
    cairo_rectangle(m_cairo, a.x, a.y, b.x - a.x, b.y - a.y);
    // Clears to transparent and ignores the fill colour and global alpha. The operator lasts until
    // endPrimitive restores the old one.
    cairo_set_operator(m_cairo, CAIRO_OPERATOR_CLEAR);
    cairo_fill(m_cairo);
    endPrimitive();
}

void CDrawContext::drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset, float alpha)
{
    record(Fmt("bitmap %g,%g,%g,%g", dest.left, dest.top, dest.right, dest.bottom) + Fmt(" alpha %g", alpha));
    if (!m_cairo || !bitmap)
        return;
    // Picks by the current scale, zoom included, so a view drawn at twice its size can use the 2x
    // pixels.
    IPlatformBitmap* pb = bitmap->getBestPlatformBitmapForScaleFactor(deviceScale());
    if (!pb || !pb->getSurface())
        return;
    beginPrimitive();
    const auto& t = m_state.transform;
    setCairoTransform(t);
    CRect d = dest;
    if (m_state.drawMode.integralMode())
    {
        // Snap the destination to whole device pixels so that bitmaps stay sharp.
        CRect dev = d;
        // The snapping is done in device space and mapped back, because the matrix already set in
        // cairo will apply the transform again.
        t.transform(dev);
        dev.makeIntegral();
        t.inverse().transform(dev);
        d = dev;
    }
    cairo_rectangle(m_cairo, d.left, d.top, d.getWidth(), d.getHeight());
    cairo_clip(m_cairo);
    // The clip is set before the origin moves, so it stays on the destination. The bitmap's point
    // at offset then lands on the top left corner: with offset 0,64 a strip of 64-unit frames
    // shows its second frame.
    cairo_translate(m_cairo, d.left - offset.x, d.top - offset.y);
    double s = pb->getScaleFactor();
    // Makes one bitmap pixel 1/s logical units, so 200 pixels of a 2x bitmap cover 100 units.
    cairo_scale(m_cairo, 1.0 / s, 1.0 / s);
    cairo_set_source_surface(m_cairo, pb->getSurface(), 0, 0);
    // When the scales agree no smoothing is wanted, and the nearest filter avoids blur; otherwise
    // the pixels are resampled.
    bool exact = std::fabs(deviceScale() - s) < 1e-6;
    // The filter belongs to the source pattern, so it can be set just after the source is in
    // place.
    cairo_pattern_set_filter(cairo_get_source(m_cairo), exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(m_cairo, std::clamp(alpha, 0.f, 1.f) * m_state.globalAlpha);
    endPrimitive();
}

void CDrawContext::drawBitmapScaled(CBitmap* bitmap, const CRect& dest, float alpha)
{
    record(Fmt("bitmap scaled %g,%g,%g,%g", dest.left, dest.top, dest.right, dest.bottom));
    if (!m_cairo || !bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0)
        return;
    IPlatformBitmap* pb = bitmap->getBestPlatformBitmapForScaleFactor(deviceScale());
    if (!pb || !pb->getSurface())
        return;
    beginPrimitive();
    const auto& t = m_state.transform;
    setCairoTransform(t);
    cairo_rectangle(m_cairo, dest.left, dest.top, dest.getWidth(), dest.getHeight());
    cairo_clip(m_cairo);
    cairo_translate(m_cairo, dest.left, dest.top);
    // Stretches by the real pixel count, whatever the bitmap's scale factor: 200 pixels into a
    // 50-unit destination give 0.25. The proportions follow the destination, not the bitmap.
    cairo_scale(m_cairo, dest.getWidth() / pb->getPixelWidth(), dest.getHeight() / pb->getPixelHeight());
    cairo_set_source_surface(m_cairo, pb->getSurface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(m_cairo), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(m_cairo, std::clamp(alpha, 0.f, 1.f) * m_state.globalAlpha);
    endPrimitive();
}

// Draws a text layout at the current point in the font colour, then releases it.
void CDrawContext::showLayout(void* textLayout)
{
    auto* layout = static_cast<PangoLayout*>(textLayout);
    setSourceColor(m_state.fontColor);
    // Brings the layout in line with the matrix and options cairo has now; it was made earlier and
    // the rotation in drawString may have come since.
    pango_cairo_update_layout(m_cairo, layout);
    pango_cairo_show_layout(m_cairo, layout);
    // Ends the layout's life for the caller, which must not use or release it afterwards.
    g_object_unref(layout);
}

namespace {
// Pango registers its types and interns its static strings in glib, which never unloads, and
// keeps its font map (holding cairo's fonts) for the thread: a plug-in module unloaded by its
// host would take the text libraries with it and leave glib pointing into them, so the next load
// crashes on its first text. Once text is drawn, pangocairo (and with it every library it needs)
// stays loaded for the process, as it does in a host that draws text itself.
bool KeepTextLibrariesLoaded()
{
    // Any address within pangocairo would do; it serves to find the path under which the library
    // was loaded.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&pango_cairo_create_layout), &info) || !info.dli_fname)
        return false;
    // RTLD_NOLOAD gives a handle just if the library is already in memory, and RTLD_NODELETE then
    // marks that loaded copy to stay. The handle is not closed.
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
} // namespace

void* CDrawContext::createLayout(UTF8StringPtr string)
{
    // A local static, so this runs once, at the first text that is measured or drawn. m_cairo must
    // not be null here, which the callers check. The layout returned belongs to the caller, to be
    // released by showLayout or g_object_unref.
    static const bool kept = KeepTextLibrariesLoaded();
    (void)kept;
    PangoLayout* layout = pango_cairo_create_layout(m_cairo);
    cairo_font_options_t* opts = cairo_font_options_create();
    // No hinting: text measures the same at every scale factor.
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
    cairo_font_options_destroy(opts);
    // Options changed on the context do not reach an existing layout until it is told to compute
    // itself anew.
    pango_layout_context_changed(layout);

    CFontRef font = m_state.font ? m_state.font.get() : kSystemFont;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font->getName().c_str());
    // An absolute size is in cairo user units and not in points, so the screen resolution does not
    // change it. Size 12 is passed as 12288, since PANGO_SCALE is 1024.
    pango_font_description_set_absolute_size(desc, font->getSize() * PANGO_SCALE);
    if (font->getStyle() & kBoldFace)
        pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
    if (font->getStyle() & kItalicFace)
        pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (font->getStyle() & (kUnderlineFace | kStrikethroughFace))
    {
        // An attribute covers the whole text unless given a range. The list takes ownership of
        // what is inserted, and the layout keeps its own reference, so just the list is released
        // here.
        PangoAttrList* attrs = pango_attr_list_new();
        if (font->getStyle() & kUnderlineFace)
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (font->getStyle() & kStrikethroughFace)
            pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, string ? string : "", -1);
    return layout;
}

CCoord CDrawContext::getStringWidth(UTF8StringPtr string)
{
    if (!m_cairo || !string || !*string)
        return 0;
    cairo_save(m_cairo);
    // Measured without the transform, so the width is in logical units and does not vary with
    // zoom. The save and restore put the matrix back.
    cairo_identity_matrix(m_cairo);
    auto* layout = static_cast<PangoLayout*>(createLayout(string));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    cairo_restore(m_cairo);
    return static_cast<CCoord>(logical.width) / PANGO_SCALE;
}

void CDrawContext::getFontMetrics(CCoord& ascent, CCoord& descent)
{
    ascent = descent = 0;
    if (!m_cairo)
        return;
    cairo_save(m_cairo);
    cairo_identity_matrix(m_cairo);
    // Pango's logical rectangle spans the line height of the font, not the ink of these letters,
    // so ascent and descent add up to that height. Both stay 0 without a surface.
    auto* layout = static_cast<PangoLayout*>(createLayout("Ag"));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    int baseline = pango_layout_get_baseline(layout);
    g_object_unref(layout);
    cairo_restore(m_cairo);
    ascent = static_cast<CCoord>(baseline - logical.y) / PANGO_SCALE;
    descent = static_cast<CCoord>(logical.y + logical.height - baseline) / PANGO_SCALE;
}

// This is the nominal font size, not the sum of ascent and descent, and it needs no surface.
CCoord CDrawContext::getFontHeight() const
{
    CFontRef font = m_state.font ? m_state.font.get() : kSystemFont;
    return font->getSize();
}

// Lays out one text, centres it vertically in the rectangle and places it sideways by align. The
// rectangle does not clip or wrap, so text that is too long runs past it, up to the context's
// clip.
void CDrawContext::drawString(UTF8StringPtr string, const CRect& rect, CHoriTxtAlign align, bool antialias,
                              int32_t textDirection)
{
    record(Fmt("text %g,%g,%g,%g", rect.left, rect.top, rect.right, rect.bottom) +
           Fmt(" align %g dir %g '", align, textDirection) + (string ? string : "") + "'");
    if (!m_cairo || !string || !*string)
        return;
    beginPrimitive();
    const auto& t = m_state.transform;
    setCairoTransform(t);
    auto* layout = static_cast<PangoLayout*>(createLayout(string));
    // Done before measuring, so that the extents used for alignment belong to the text as it will
    // be drawn.
    if (!antialias)
    {
        cairo_font_options_t* opts = cairo_font_options_create();
        cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_NONE);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
        cairo_font_options_destroy(opts);
        pango_layout_context_changed(layout);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double w = static_cast<double>(logical.width) / PANGO_SCALE;
    double h = static_cast<double>(logical.height) / PANGO_SCALE;
    double boxW = rect.getWidth(), boxH = rect.getHeight();
    double ox = rect.left, oy = rect.top;
    if (textDirection == kTextDirectionTopBottom || textDirection == kTextDirectionBottomTop)
    {
        CPoint c = rect.getCenter();
        // The origin moves to the centre and turns by a quarter, so the text runs along the
        // rectangle's height and the box sides swap. A rectangle 20 wide and 100 high gives boxW
        // 100, ox -50 and oy -10.
        cairo_translate(m_cairo, c.x, c.y);
        cairo_rotate(m_cairo, textDirection == kTextDirectionTopBottom ? kPi / 2 : -kPi / 2);
        std::swap(boxW, boxH);
        ox = -boxW / 2;
        oy = -boxH / 2;
    }
    // With a box 100 wide and text 40 wide, centring adds 30 and right alignment adds 60. Text
    // wider than the box gets a negative shift.
    double x = ox;
    if (align == kCenterText)
        x = ox + (boxW - w) / 2;
    else if (align == kRightText)
        x = ox + boxW - w;
    double y = oy + (boxH - h) / 2;
    // The logical rectangle need not begin at the layout's origin, so its own offset is taken off
    // to put its corner at x, y.
    cairo_move_to(m_cairo, x - static_cast<double>(logical.x) / PANGO_SCALE, y - static_cast<double>(logical.y) / PANGO_SCALE);
    showLayout(layout);
    endPrimitive();
}

void CDrawContext::drawString(UTF8StringPtr string, const CPoint& point, bool antialias)
{
    record(Fmt("text at %g,%g '", point.x, point.y) + (string ? string : "") + "'");
    if (!m_cairo || !string || !*string)
        return;
    beginPrimitive();
    const auto& t = m_state.transform;
    setCairoTransform(t);
    auto* layout = static_cast<PangoLayout*>(createLayout(string));
    (void)antialias;
    // The point given is on the baseline, but pango draws from the top left of the layout, so the
    // start moves up by the baseline's depth.
    int baseline = pango_layout_get_baseline(layout);
    cairo_move_to(m_cairo, point.x, point.y - static_cast<double>(baseline) / PANGO_SCALE);
    showLayout(layout);
    endPrimitive();
}

// Replays the elements into cairo's current path and leaves the fill or stroke to the caller.
// Cairo maps points as they are added, so the transform must be set beforehand.
void CDrawContext::buildPath(const CGraphicsPath& path)
{
    cairo_new_path(m_cairo);
    using E = CGraphicsPath::Element;
    for (const auto& e : path.getElements())
    {
        switch (e.type)
        {
        case E::kBeginSubpath: cairo_new_sub_path(m_cairo); cairo_move_to(m_cairo, e.p1.x, e.p1.y); break;
        case E::kLine: cairo_line_to(m_cairo, e.p1.x, e.p1.y); break;
        case E::kArc:
        case E::kEllipse:
        {
            double w = e.rect.getWidth() / 2, h = e.rect.getHeight() / 2;
            // A scale of zero has no inverse and would put the cairo context in an error state
            // that stops later drawing, so the element is skipped.
            if (w <= 0 || h <= 0)
                break;
            CPoint c = e.rect.getCenter();
            cairo_matrix_t saved;
            cairo_get_matrix(m_cairo, &saved);
            cairo_translate(m_cairo, c.x, c.y);
            // The arc is drawn as part of a unit circle stretched to the rectangle. The matrix is
            // put back afterwards, so a later stroke keeps an even line width.
            cairo_scale(m_cairo, w, h);
            if (e.type == E::kEllipse)
            {
                // Without a new subpath a line would run from the previous point to the start of
                // the ellipse.
                cairo_new_sub_path(m_cairo);
                cairo_arc(m_cairo, 0, 0, 1, 0, 2 * kPi);
                cairo_close_path(m_cairo);
            }
            else if (e.clockwise)
                cairo_arc(m_cairo, 0, 0, 1, Radians(e.a1), Radians(e.a2));
            else
                cairo_arc_negative(m_cairo, 0, 0, 1, Radians(e.a1), Radians(e.a2));
            cairo_set_matrix(m_cairo, &saved);
            break;
        }
        case E::kRect: cairo_rectangle(m_cairo, e.rect.left, e.rect.top, e.rect.getWidth(), e.rect.getHeight()); break;
        case E::kRoundRect:
        {
            // The radius is held to half the shorter side, so corners cannot overlap: 8 in a 40x10
            // rectangle becomes 5 and gives round ends.
            double r = std::min<double>({e.a1, e.rect.getWidth() / 2, e.rect.getHeight() / 2});
            double l = e.rect.left, t = e.rect.top, rr = e.rect.right, b = e.rect.bottom;
            cairo_new_sub_path(m_cairo);
            // The corners go clockwise from the top right, and cairo joins each arc to the next
            // with the straight side between them.
            cairo_arc(m_cairo, rr - r, t + r, r, -kPi / 2, 0);
            cairo_arc(m_cairo, rr - r, b - r, r, 0, kPi / 2);
            cairo_arc(m_cairo, l + r, b - r, r, kPi / 2, kPi);
            cairo_arc(m_cairo, l + r, t + r, r, kPi, 3 * kPi / 2);
            cairo_close_path(m_cairo);
            break;
        }
        case E::kBezier: cairo_curve_to(m_cairo, e.p1.x, e.p1.y, e.p2.x, e.p2.y, e.p3.x, e.p3.y); break;
        case E::kClose: cairo_close_path(m_cairo); break;
        }
    }
}

void CDrawContext::drawGraphicsPath(CGraphicsPath* path, PathDrawMode mode, CGraphicsTransform* transform)
{
    if (m_recorder)
        record(Fmt("path %g elements mode %g", path ? static_cast<double>(path->getElements().size()) : 0, mode) +
               (path ? ": " + DescribePath(*path) : std::string()));
    if (!m_cairo || !path)
        return;
    beginPrimitive();
    // The optional transform is combined with the context's for this call alone; m_state is not
    // changed.
    CGraphicsTransform t = transform ? m_state.transform * *transform : m_state.transform;
    setCairoTransform(t);
    buildPath(*path);
    if (mode == kPathStroked)
    {
        // The matrix is in force here, so the width is left in logical units and cairo scales it,
        // unlike in drawLine. The outline is not snapped to pixels, even in integral mode.
        cairo_set_line_width(m_cairo, m_state.lineWidth);
        applyLineStyle();
        setSourceColor(m_state.frameColor);
        cairo_stroke(m_cairo);
    }
    else
    {
        // Under even-odd, a shape inside another leaves a hole whichever way it runs; under
        // winding, it does so just when it runs the opposite way.
        cairo_set_fill_rule(m_cairo, mode == kPathFilledEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        setSourceColor(m_state.fillColor);
        cairo_fill(m_cairo);
    }
    endPrimitive();
}

void CDrawContext::fillLinearGradient(CGraphicsPath* path, const CGradient& gradient, const CPoint& startPoint,
                                      const CPoint& endPoint, bool evenOdd, CGraphicsTransform* transform)
{
    // Stops are recorded with their colour channels as stored, before global alpha, so the text
    // describes the request and not the blended result.
    if (m_recorder)
    {
        std::string line = Fmt("gradient %g,%g %g,%g stops", startPoint.x, startPoint.y, endPoint.x, endPoint.y);
        for (const auto& [offset, c] : gradient.getColorStops())
            line += Fmt(" %g=", offset) + Fmt("%g,%g,", c.red, c.green) + Fmt("%g,%g", c.blue, c.alpha);
        record(line + (path ? ": " + DescribePath(*path) : std::string()));
    }
    if (!m_cairo || !path)
        return;
    beginPrimitive();
    CGraphicsTransform t = transform ? m_state.transform * *transform : m_state.transform;
    setCairoTransform(t);
    buildPath(*path);
    // The end points are read in the same coordinates as the path, because the source is set under
    // the same matrix. Past either end the outermost colour carries on.
    cairo_pattern_t* pat = cairo_pattern_create_linear(startPoint.x, startPoint.y, endPoint.x, endPoint.y);
    for (const auto& [offset, c] : gradient.getColorStops())
        cairo_pattern_add_color_stop_rgba(pat, offset, c.normRed(), c.normGreen(), c.normBlue(),
                                          c.normAlpha() * m_state.globalAlpha);
    cairo_set_source(m_cairo, pat);
    cairo_set_fill_rule(m_cairo, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(m_cairo);
    // Cairo holds its own reference to the source, so this one can be dropped right after use.
    cairo_pattern_destroy(pat);
    endPrimitive();
}

// Applies t for the life of this object. Nested ones must end in the reverse order of their
// creation, as locals in a scope do, or an old transform would be put back too early.
CDrawContext::Transform::Transform(CDrawContext& context, const CGraphicsTransform& t)
    : m_context(context), m_saved(context.m_state.transform), m_savedClip(context.m_state.clipDevice)
{
    m_context.m_state.transform = m_saved * t;
}

CDrawContext::Transform::~Transform()
{
    // The transform and the clip return to their former values, so a clip set within the scope
    // ends with it. Colours, font and line settings changed meanwhile stay.
    m_context.m_state.transform = m_saved;
    m_context.m_state.clipDevice = m_savedClip;
}

} // namespace VSTGUI
