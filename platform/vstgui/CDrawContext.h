// Drawing of our GUI toolkit layer on cairo and pango: fonts, line styles, gradients, paths, bitmaps,
// the drawing context and the offscreen context that draws into a bitmap.
#pragma once
#include "platform/vstgui/VSTGUIBase.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace VSTGUI {

class CFrame;

enum CDrawStyle : uint32_t
{
    kDrawStroked = 0,
    kDrawFilled = 1,
    kDrawFilledAndStroked = 2,
};

enum CHoriTxtAlign : int32_t
{
    kLeftText = 0,
    kCenterText = 1,
    kRightText = 2,
};

enum CTxtFace : int32_t
{
    kNormalFace = 0,
    kBoldFace = 1 << 1,
    kItalicFace = 1 << 2,
    kUnderlineFace = 1 << 3,
    kStrikethroughFace = 1 << 4,
};

// Text directions of drawString: 0 left to right, 1 top to bottom, 2 bottom to top.
enum CTextDirection : int32_t
{
    kTextDirectionLeftRight = 0,
    kTextDirectionTopBottom = 1,
    kTextDirectionBottomTop = 2,
};

enum CDrawModeFlags : uint32_t
{
    kAliasing = 0,
    kAntiAliasing = 1,
    kNonIntegralMode = 0xF0000000,
};

// Draw mode: aliased or antialiased, in integral mode (coordinates snap to device pixels) unless
// kNonIntegralMode is added.
class CDrawMode
{
public:
    constexpr CDrawMode(uint32_t mode = kAliasing) : m_mode(mode) {}
    uint32_t modeIgnoringIntegralMode() const { return m_mode & ~kNonIntegralMode; }
    bool integralMode() const { return (m_mode & kNonIntegralMode) == 0; }
    constexpr operator uint32_t() const { return m_mode; }
    bool operator==(const CDrawMode& o) const { return m_mode == o.m_mode; }
    bool operator!=(const CDrawMode& o) const { return m_mode != o.m_mode; }

private:
    uint32_t m_mode;
};

class CLineStyle
{
public:
    enum LineCap { kLineCapButt = 0, kLineCapRound, kLineCapSquare };
    enum LineJoin { kLineJoinMiter = 0, kLineJoinRound, kLineJoinBevel };
    using CoordVector = std::vector<CCoord>;

    CLineStyle(LineCap cap = kLineCapButt, LineJoin join = kLineJoinMiter, CCoord dashPhase = 0,
               CoordVector dashLengths = {})
        : m_cap(cap), m_join(join), m_dashPhase(dashPhase), m_dashLengths(std::move(dashLengths))
    {
    }
    LineCap getLineCap() const { return m_cap; }
    LineJoin getLineJoin() const { return m_join; }
    CCoord getDashPhase() const { return m_dashPhase; }
    const CoordVector& getDashLengths() const { return m_dashLengths; }
    void setLineCap(LineCap c) { m_cap = c; }
    void setLineJoin(LineJoin j) { m_join = j; }
    void setDashPhase(CCoord p) { m_dashPhase = p; }
    void setDashLengths(CoordVector d) { m_dashLengths = std::move(d); }
    bool operator==(const CLineStyle& o) const
    {
        return m_cap == o.m_cap && m_join == o.m_join && m_dashPhase == o.m_dashPhase && m_dashLengths == o.m_dashLengths;
    }
    bool operator!=(const CLineStyle& o) const { return !(*this == o); }

private:
    LineCap m_cap;
    LineJoin m_join;
    CCoord m_dashPhase;
    CoordVector m_dashLengths;
};

extern const CLineStyle kLineSolid;
extern const CLineStyle kLineOnOffDash;

// Affine transform: x' = m11 x + m12 y + dx, y' = m21 x + m22 y + dy.
struct CGraphicsTransform
{
    double m11 {1}, m12 {0}, m21 {0}, m22 {1}, dx {0}, dy {0};

    CGraphicsTransform() = default;
    CGraphicsTransform(double a, double b, double c, double d, double tx, double ty)
        : m11(a), m12(b), m21(c), m22(d), dx(tx), dy(ty)
    {
    }
    // These apply after what the transform already does.
    CGraphicsTransform& translate(double x, double y) { dx += x; dy += y; return *this; }
    CGraphicsTransform& scale(double sx, double sy)
    {
        m11 *= sx; m12 *= sx; dx *= sx;
        m21 *= sy; m22 *= sy; dy *= sy;
        return *this;
    }
    CGraphicsTransform& rotate(double degrees);
    bool isInvariant() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
    CPoint& transform(CPoint& p) const
    {
        double x = m11 * p.x + m12 * p.y + dx;
        double y = m21 * p.x + m22 * p.y + dy;
        p.x = static_cast<CCoord>(x);
        p.y = static_cast<CCoord>(y);
        return p;
    }
    // The bounding box of the transformed rectangle.
    CRect& transform(CRect& r) const;
    CGraphicsTransform inverse() const;
    // (a * b) applies b first, then a.
    CGraphicsTransform operator*(const CGraphicsTransform& b) const
    {
        return {m11 * b.m11 + m12 * b.m21, m11 * b.m12 + m12 * b.m22, m21 * b.m11 + m22 * b.m21,
                m21 * b.m12 + m22 * b.m22, m11 * b.dx + m12 * b.dy + dx, m21 * b.dx + m22 * b.dy + dy};
    }
    bool operator==(const CGraphicsTransform& o) const
    {
        return m11 == o.m11 && m12 == o.m12 && m21 == o.m21 && m22 == o.m22 && dx == o.dx && dy == o.dy;
    }
};

class CFontDesc : public CBaseObject
{
public:
    CFontDesc(UTF8StringPtr name = "Sans", CCoord size = 12, int32_t style = kNormalFace)
        : m_name(name ? name : ""), m_size(size), m_style(style)
    {
    }
    CFontDesc(const CFontDesc& o) = default;
    const std::string& getName() const { return m_name; }
    CCoord getSize() const { return m_size; }
    int32_t getStyle() const { return m_style; }
    void setName(UTF8StringPtr n) { m_name = n ? n : ""; }
    void setSize(CCoord s) { m_size = s; }
    void setStyle(int32_t s) { m_style = s; }
    // A new font (one reference for the caller) like this one at another size.
    CFontDesc* copyWithSize(CCoord size) const
    {
        auto* f = new CFontDesc(*this);
        f->m_size = size;
        return f;
    }
    bool operator==(const CFontDesc& o) const { return m_name == o.m_name && m_size == o.m_size && m_style == o.m_style; }

private:
    std::string m_name;
    CCoord m_size;
    int32_t m_style;
};
using CFontRef = CFontDesc*;

// The eight standard font roles; they live for the whole process.
extern const CFontRef kSystemFont;
extern const CFontRef kNormalFontVeryBig;
extern const CFontRef kNormalFontBig;
extern const CFontRef kNormalFont;
extern const CFontRef kNormalFontSmall;
extern const CFontRef kNormalFontSmaller;
extern const CFontRef kNormalFontVerySmall;
extern const CFontRef kSymbolFont;

class CGradient : public CBaseObject
{
public:
    using ColorStopMap = std::multimap<double, CColor>;
    static CGradient* create(const ColorStopMap& stops) { return new CGradient(stops); }
    static CGradient* create(double start, double end, const CColor& c1, const CColor& c2)
    {
        return new CGradient({{start, c1}, {end, c2}});
    }
    void addColorStop(double offset, const CColor& c) { m_stops.emplace(offset, c); }
    const ColorStopMap& getColorStops() const { return m_stops; }

private:
    explicit CGradient(ColorStopMap stops) : m_stops(std::move(stops)) {}
    ColorStopMap m_stops;
};

// A path of lines, arcs, ellipses and curves; angles in degrees, clockwise from the positive x axis.
class CGraphicsPath : public CBaseObject
{
public:
    struct Element
    {
        enum Type { kBeginSubpath, kLine, kArc, kEllipse, kRect, kRoundRect, kBezier, kClose } type;
        CRect rect;
        CPoint p1, p2, p3;
        double a1 {0}, a2 {0};
        bool clockwise {true};
    };

    CGraphicsPath() = default;
    void beginSubpath(const CPoint& start);
    void addLine(const CPoint& to);
    void addArc(const CRect& rect, double startAngle, double endAngle, bool clockwise);
    void addEllipse(const CRect& rect);
    void addRect(const CRect& rect);
    void addRoundRect(const CRect& rect, CCoord radius);
    void addBezierCurve(const CPoint& control1, const CPoint& control2, const CPoint& end);
    void closeSubpath();
    void addPath(const CGraphicsPath& other, const CGraphicsTransform* transform = nullptr);
    CPoint getCurrentPosition() const { return m_current; }
    CRect getBoundingBox() const;
    bool isEmpty() const { return m_elements.empty(); }
    const std::vector<Element>& getElements() const { return m_elements; }

private:
    std::vector<Element> m_elements;
    CPoint m_current;
    CPoint m_subpathStart;
};

// Pixels of one resolution: a cairo image surface and its scale factor (pixels per logical unit).
class IPlatformBitmap : public CBaseObject
{
public:
    IPlatformBitmap(int32_t pixelWidth, int32_t pixelHeight, double scaleFactor = 1.0);
    explicit IPlatformBitmap(cairo_surface_t* adoptedSurface, double scaleFactor = 1.0);
    ~IPlatformBitmap() override;
    // Pixels a picture may hold unless the caller gives its own bound (a PNG of a few kilobytes can
    // declare gigabytes of pixels).
    static constexpr int64_t kDefaultMaxPNGPixels = int64_t(16) << 20;
    // Decodes a regular file only, and only when its header declares at most maxPixels pixels.
    static IPlatformBitmap* createFromPNG(const std::string& path, double scaleFactor = 1.0,
                                          int64_t maxPixels = kDefaultMaxPNGPixels);
    // The width and height a PNG file's header declares; false when it is no PNG file.
    static bool readPNGSize(const std::string& path, int32_t& width, int32_t& height);
    // PNG files this process began to decode (for diagnostics and tests).
    static int64_t getPNGDecodeCount();

    CPoint getSize() const { return {static_cast<CCoord>(m_width), static_cast<CCoord>(m_height)}; }
    int32_t getPixelWidth() const { return m_width; }
    int32_t getPixelHeight() const { return m_height; }
    double getScaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(double s) { m_scaleFactor = s; }
    cairo_surface_t* getSurface() const { return m_surface; }
    // Straight (not premultiplied) colour of one pixel; false outside the bitmap.
    bool getPixel(int32_t x, int32_t y, CColor& out) const;
    bool setPixel(int32_t x, int32_t y, const CColor& c);
    bool writePNG(const std::string& path) const;

private:
    cairo_surface_t* m_surface {nullptr};
    int32_t m_width {0}, m_height {0};
    double m_scaleFactor {1.0};
};

// A bitmap named by a file path or by a number.
class CResourceDescription
{
public:
    enum Type { kStringType, kIntegerType };
    CResourceDescription() = default;
    CResourceDescription(UTF8StringPtr n) : type(kStringType), name(n ? n : "") {}
    CResourceDescription(const std::string& n) : type(kStringType), name(n) {}
    CResourceDescription(int32_t i) : type(kIntegerType), id(i) {}
    Type type {kIntegerType};
    std::string name;
    int32_t id {0};
};

// A picture in one or more resolutions; sizes are in logical units (the 1x size).
class CBitmap : public CBaseObject
{
public:
    // Loads a PNG file and, when present, its "@2x" companion ("knob.png" and "knob@2x.png").
    explicit CBitmap(const CResourceDescription& desc);
    CBitmap(CCoord width, CCoord height);
    CBitmap(const CPoint& size, double scaleFactor);
    explicit CBitmap(IPlatformBitmap* platformBitmap);
    ~CBitmap() override;

    CCoord getWidth() const { return m_size.x; }
    CCoord getHeight() const { return m_size.y; }
    CPoint getSize() const { return m_size; }
    bool isLoaded() const { return !m_bitmaps.empty(); }
    const CResourceDescription& getResourceDescription() const { return m_desc; }
    IPlatformBitmap* getPlatformBitmap() const { return m_bitmaps.empty() ? nullptr : m_bitmaps.front(); }
    // Adds another resolution; false when one of that scale factor is there already.
    bool addBitmap(IPlatformBitmap* platformBitmap);
    IPlatformBitmap* getBestPlatformBitmapForScaleFactor(double scaleFactor) const;
    const std::vector<IPlatformBitmap*>& getPlatformBitmaps() const { return m_bitmaps; }
    void draw(class CDrawContext* context, const CRect& rect, const CPoint& offset = {}, float alpha = 1.f);

private:
    CResourceDescription m_desc;
    CPoint m_size;
    std::vector<IPlatformBitmap*> m_bitmaps;
};

// Drawing on a cairo surface. Coordinates are logical; the current transform maps them to device pixels
// (views draw in their parent's coordinates; the scale factor turns units into pixels).
class CDrawContext : public CBaseObject
{
public:
    using PointList = std::vector<CPoint>;
    using LinePair = std::pair<CPoint, CPoint>;
    using LineList = std::vector<LinePair>;
    enum PathDrawMode { kPathFilled = 0, kPathFilledEvenOdd, kPathStroked };

    CDrawContext(cairo_surface_t* surface, const CRect& surfaceRect, double scaleFactor = 1.0);
    ~CDrawContext() override;

    virtual void beginDraw() {}
    virtual void endDraw();

    void drawLine(const CPoint& start, const CPoint& end);
    void drawLine(const LinePair& line) { drawLine(line.first, line.second); }
    void drawLines(const LineList& lines);
    // An open polyline when stroked; closed when filled.
    void drawPolygon(const PointList& points, CDrawStyle style = kDrawStroked);
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked);
    // Angles in degrees, clockwise from the positive x axis.
    void drawArc(const CRect& rect, float startAngle, float endAngle, CDrawStyle style = kDrawStroked);
    void drawEllipse(const CRect& rect, CDrawStyle style = kDrawStroked);
    void drawPoint(const CPoint& point, const CColor& color);
    // Makes the rectangle fully transparent.
    void clearRect(const CRect& rect);
    void drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset = {}, float alpha = 1.f);
    // Draws the whole bitmap scaled into dest.
    void drawBitmapScaled(CBitmap* bitmap, const CRect& dest, float alpha = 1.f);

    void drawString(UTF8StringPtr string, const CRect& rect, CHoriTxtAlign align = kCenterText,
                    bool antialias = true, int32_t textDirection = kTextDirectionLeftRight);
    // Draws with the baseline's left end at point.
    void drawString(UTF8StringPtr string, const CPoint& point, bool antialias = true);
    CCoord getStringWidth(UTF8StringPtr string);
    CCoord getFontHeight() const;
    // Ascent and descent of the current font in logical units.
    void getFontMetrics(CCoord& ascent, CCoord& descent);

    void setDrawMode(CDrawMode mode);
    CDrawMode getDrawMode() const { return m_state.drawMode; }
    void setClipRect(const CRect& clip);
    CRect& getClipRect(CRect& clip) const;
    void resetClipRect();
    void setFillColor(const CColor& c) { m_state.fillColor = c; }
    CColor getFillColor() const { return m_state.fillColor; }
    void setFrameColor(const CColor& c) { m_state.frameColor = c; }
    CColor getFrameColor() const { return m_state.frameColor; }
    void setFontColor(const CColor& c) { m_state.fontColor = c; }
    CColor getFontColor() const { return m_state.fontColor; }
    void setLineWidth(CCoord w) { m_state.lineWidth = w; }
    CCoord getLineWidth() const { return m_state.lineWidth; }
    void setLineStyle(const CLineStyle& s) { m_state.lineStyle = s; }
    const CLineStyle& getLineStyle() const { return m_state.lineStyle; }
    // size 0 keeps the font's size, style -1 keeps its style.
    void setFont(const CFontRef font, const CCoord& size = 0, const int32_t& style = -1);
    CFontRef getFont() const { return m_state.font.get(); }
    void setGlobalAlpha(float a) { m_state.globalAlpha = std::clamp(a, 0.f, 1.f); }
    float getGlobalAlpha() const { return m_state.globalAlpha; }
    void saveGlobalState();
    void restoreGlobalState();

    CGraphicsPath* createGraphicsPath() { return new CGraphicsPath; }
    void drawGraphicsPath(CGraphicsPath* path, PathDrawMode mode = kPathFilled, CGraphicsTransform* transform = nullptr);
    void fillLinearGradient(CGraphicsPath* path, const CGradient& gradient, const CPoint& startPoint,
                            const CPoint& endPoint, bool evenOdd = false, CGraphicsTransform* transform = nullptr);

    double getScaleFactor() const { return m_scaleFactor; }
    const CRect& getSurfaceRect() const { return m_surfaceRect; }
    const CGraphicsTransform& getCurrentTransform() const { return m_state.transform; }
    cairo_t* getCairo() const { return m_cairo; }

    // Logs every primitive as one line ("rect 0,0,10,10 filled"); for tests.
    void setRecorder(std::function<void(const std::string&)> recorder) { m_recorder = std::move(recorder); }

    // Applies a transform in addition to the current one for its lifetime; the clip follows.
    class Transform
    {
    public:
        Transform(CDrawContext& context, const CGraphicsTransform& t);
        ~Transform();

    private:
        CDrawContext& m_context;
        CGraphicsTransform m_saved;
        CRect m_savedClip;
    };

protected:
    struct State
    {
        CDrawMode drawMode {kAliasing};
        CColor fillColor {kWhiteCColor};
        CColor frameColor {kBlackCColor};
        CColor fontColor {kBlackCColor};
        CCoord lineWidth {1};
        CLineStyle lineStyle;
        SharedPointer<CFontDesc> font;
        float globalAlpha {1.f};
        CGraphicsTransform transform;
        CRect clipDevice; // clip in device pixels
    };

    void setSurface(cairo_surface_t* surface);
    void beginPrimitive();
    void endPrimitive();
    // Drawing in the primitive that follows goes through t (user space to device pixels).
    void setCairoTransform(const CGraphicsTransform& t);
    void setSourceColor(const CColor& c);
    void applyLineStyle();
    CPoint toDevice(CPoint p, bool forStroke) const;
    double deviceScale() const;
    void buildPath(const CGraphicsPath& path);
    void record(const std::string& line);
    void* createLayout(UTF8StringPtr string);
    void showLayout(void* layout);

    cairo_surface_t* m_surface {nullptr};
    cairo_t* m_cairo {nullptr};
    CRect m_surfaceRect;
    double m_scaleFactor {1.0};
    State m_state;
    std::vector<State> m_stack;
    std::function<void(const std::string&)> m_recorder;
};

// Draws into a bitmap of its own; width and height are logical, the bitmap has scale factor x the pixels.
class COffscreenContext : public CDrawContext
{
public:
    static SharedPointer<COffscreenContext> create(CFrame* frame, CCoord width, CCoord height, double scaleFactor = 1.0);
    explicit COffscreenContext(CBitmap* bitmap);
    ~COffscreenContext() override;
    CBitmap* getBitmap() const { return m_bitmap; }
    CCoord getWidth() const { return m_bitmap->getWidth(); }
    CCoord getHeight() const { return m_bitmap->getHeight(); }
    void endDraw() override;

private:
    CBitmap* m_bitmap;
};

} // namespace VSTGUI
