/*
 * Checks drawing by rendering into offscreen bitmaps and looking at the result in three ways:
 * single pixels, the text log of a recorder, and golden images. The usual path is to create a
 * COffscreenContext, draw, call endDraw and then read the context's bitmap. Drawing uses logical
 * units while pixel reads use device pixels, so tests that run at scale 2 multiply their
 * coordinates. The golden image test builds a frame of small views, each running one drawing
 * function, and renders the whole frame at both scales.
 */
#include "platform/vstgui/vstgui.h"

#include "testsupport/GoldenImages.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace VSTGUI;

namespace {

// Coordinates are device pixels of the platform bitmap, not logical units. A failed read is
// reported with its position, but the helper still returns a colour, so the calling test goes on.
CColor PixelAt(CBitmap* bitmap, int x, int y)
{
    CColor c(0, 0, 0, 0);
    EXPECT_TRUE(bitmap->getPlatformBitmap()->getPixel(x, y, c)) << x << "," << y;
    return c;
}

void ExpectMatchesGolden(CBitmap* bitmap, const std::string& name)
{
    testsupport::ExpectMatchesGolden(bitmap, VELMORA_TEST_DATA_DIR, name);
}

// A view that draws one primitive, so that a frame holds each kind.
class PrimitiveView : public CView
{
public:
    // The function must not be empty, because draw calls it without checking and an empty
    // std::function throws.
    PrimitiveView(const CRect& r, std::function<void(CDrawContext*, const CRect&)> f) : CView(r), m_f(std::move(f)) {}
    void draw(CDrawContext* context) override
    {
        // The function gets the view's own rectangle as placed in the frame, which is why the
        // primitives below work from r.left and r.top and not from zero.
        m_f(context, getViewSize());
        setDirty(false);
    }

private:
    std::function<void(CDrawContext*, const CRect&)> m_f;
};

// Lays out a grid of 40 by 40 cells, three rows of five, with gaps of 4 units. The last cell ends
// at (220, 132), so with the same margin the frame has to be 224 by 136. Moving or adding a cell
// changes the rendered picture and therefore the golden images at both scales.
void AddPrimitives(CFrame* frame)
{
    auto add = [frame](CRect r, std::function<void(CDrawContext*, const CRect&)> f) {
        // The view is handed to the frame, which takes over its initial reference; nothing here
        // releases it.
        frame->addView(new PrimitiveView(r, std::move(f)));
    };
    // Row 1: rectangles, lines, polygon
    add({4, 4, 44, 44}, [](CDrawContext* c, const CRect& r) {
        c->setFillColor(kRedCColor);
        c->drawRect(r, kDrawFilled);
    });
    add({48, 4, 88, 44}, [](CDrawContext* c, const CRect& r) {
        c->setFrameColor(kBlueCColor);
        c->setLineWidth(2);
        CRect in = r;
        // A stroke is centred on its path, so half the line width lies outside. Insetting by 1 for
        // a width of 2 puts the outer edge of the stroke exactly on the cell border.
        in.inset(1, 1);
        c->drawRect(in, kDrawStroked);
    });
    add({92, 4, 132, 44}, [](CDrawContext* c, const CRect& r) {
        c->setFillColor(kYellowCColor);
        c->setFrameColor(kBlackCColor);
        c->setLineWidth(1);
        CRect in = r;
        // Half a unit puts the centre of the one-unit stroke in the middle of a pixel at scale 1,
        // from 92 to 93 on the left side, so it covers whole pixels instead of straddling two.
        in.inset(0.5f, 0.5f);
        c->drawRect(in, kDrawFilledAndStroked);
    });
    add({136, 4, 176, 44}, [](CDrawContext* c, const CRect& r) {
        c->setFrameColor(kGreenCColor);
        c->setLineWidth(3);
        c->drawLine(r.getTopLeft(), r.getBottomRight());
        c->setLineStyle(kLineOnOffDash);
        c->setLineWidth(1);
        c->drawLine(r.getBottomLeft(), r.getTopRight());
        // Line style is state of the context, so the solid style is put back for whatever is drawn
        // through it next.
        c->setLineStyle(kLineSolid);
    });
    add({180, 4, 220, 44}, [](CDrawContext* c, const CRect& r) {
        c->setDrawMode(kAntiAliasing);
        c->setFillColor(kMagentaCColor);
        // The cell is 40 wide, so left + 20 is its middle: this triangle points up and the stroked
        // one below points down across it.
        CDrawContext::PointList pts {{r.left, r.bottom}, {r.left + 20, r.top}, {r.right, r.bottom}};
        c->drawPolygon(pts, kDrawFilled);
        c->setFrameColor(kBlackCColor);
        c->drawPolygon({{r.left, r.top}, {r.right, r.top}, {r.left + 20, r.bottom}}, kDrawStroked);
    });
    // Row 2: ellipses, arcs, paths, gradients, clear
    add({4, 48, 44, 88}, [](CDrawContext* c, const CRect& r) {
        c->setDrawMode(kAntiAliasing);
        c->setFillColor(kCyanCColor);
        c->drawEllipse(r, kDrawFilled);
    });
    add({48, 48, 88, 88}, [](CDrawContext* c, const CRect& r) {
        c->setDrawMode(kAntiAliasing);
        c->setFrameColor(kRedCColor);
        c->setLineWidth(2);
        CRect in = r;
        in.inset(2, 2);
        c->drawArc(in, 0, 90, kDrawStroked); // right to bottom, clockwise
        c->setFillColor(kBlueCColor);
        c->drawArc(in, 180, 270, kDrawFilled); // left to top
    });
    add({92, 48, 132, 88}, [](CDrawContext* c, const CRect& r) {
        c->setDrawMode(kAntiAliasing);
        // createGraphicsPath returns a reference that the caller owns. adopt takes it over without
        // counting up; a plain SharedPointer would add a second reference and the path would leak.
        auto path = SharedPointer<CGraphicsPath>::adopt(c->createGraphicsPath());
        // Starts where the arc begins: the arc box is 20 by 20 with its centre at (left + 10, top
        // + 10), so 180 degrees is (left, top + 10). The arc ends at (left + 10, top), giving a
        // shape with only its top left corner rounded.
        path->beginSubpath(CPoint(r.left, r.top + 10));
        path->addArc(CRect(r.left, r.top, r.left + 20, r.top + 20), 180, 270, true);
        path->addLine(CPoint(r.right, r.top));
        path->addLine(CPoint(r.right, r.bottom));
        path->addLine(CPoint(r.left, r.bottom));
        path->closeSubpath();
        c->setFillColor(CColor(0, 128, 0, 255));
        c->drawGraphicsPath(path, CDrawContext::kPathFilled);
        c->setFrameColor(kBlackCColor);
        c->setLineWidth(1);
        c->drawGraphicsPath(path, CDrawContext::kPathStroked);
    });
    add({136, 48, 176, 88}, [](CDrawContext* c, const CRect& r) {
        auto path = SharedPointer<CGraphicsPath>::adopt(c->createGraphicsPath());
        path->addRect(r);
        auto g = SharedPointer<CGradient>::adopt(CGradient::create({{0.0, kWhiteCColor}, {1.0, kBlueCColor}}));
        // Only the two points set the direction of the gradient. Both have the same x, so it runs
        // straight down, white at the top edge and blue at the bottom edge, and the path merely
        // limits the filled area.
        c->fillLinearGradient(path, *g, r.getTopLeft(), r.getBottomLeft());
    });
    add({180, 48, 220, 88}, [](CDrawContext* c, const CRect& r) {
        c->setFillColor(kBlackCColor);
        c->drawRect(r, kDrawFilled);
        CRect hole = r;
        hole.inset(10, 10);
        // Clears a 20 by 20 hole in the middle of the black square. The half-transparent white
        // strip drawn next covers only the left 10 units, so it ends where the hole begins and the
        // two effects stay apart.
        c->clearRect(hole);
        c->setGlobalAlpha(0.5f);
        c->setFillColor(kWhiteCColor);
        c->drawRect(CRect(r.left, r.top, r.left + 10, r.bottom), kDrawFilled);
        // Global alpha applies to later drawing too, so it goes back to fully opaque.
        c->setGlobalAlpha(1.f);
    });
    // Row 3: bitmap with offset and alpha, aliased and antialiased lines, rounded rectangle, dashes, clipping
    add({4, 92, 44, 132}, [](CDrawContext* c, const CRect& r) {
        // The source measures 20 by 20 units at scale 2, so it has 40 by 40 pixels. Its red and
        // blue halves make a wrong offset visible.
        auto src = COffscreenContext::create(nullptr, 20, 20, 2.0);
        src->setFillColor(kRedCColor);
        src->drawRect(CRect(0, 0, 10, 20), kDrawFilled);
        src->setFillColor(kBlueCColor);
        src->drawRect(CRect(10, 0, 20, 20), kDrawFilled);
        // Drawing into the source has to be finished before its bitmap is used.
        src->endDraw();
        c->drawBitmap(src->getBitmap(), CRect(r.left, r.top, r.left + 20, r.top + 20));
        // The target is 10 units wide and the offset skips the first 5, so source columns 5 to 15
        // appear: half red, half blue, both at half alpha.
        c->drawBitmap(src->getBitmap(), CRect(r.left + 20, r.top + 20, r.left + 30, r.top + 40), CPoint(5, 0), 0.5f);
    });
    add({48, 92, 88, 132}, [](CDrawContext* c, const CRect& r) {
        c->setFrameColor(kBlackCColor);
        c->setLineWidth(1);
        // The two lines have the same slope, 15 down over 40 across, and differ only in draw mode,
        // so the picture shows what antialiasing changes.
        c->setDrawMode(kAliasing);
        c->drawLine(CPoint(r.left, r.top), CPoint(r.right, r.top + 15));
        c->setDrawMode(kAntiAliasing);
        c->drawLine(CPoint(r.left, r.top + 20), CPoint(r.right, r.top + 35));
    });
    add({92, 92, 132, 132}, [](CDrawContext* c, const CRect& r) {
        c->setDrawMode(kAntiAliasing);
        auto path = SharedPointer<CGraphicsPath>::adopt(c->createGraphicsPath());
        CRect in = r;
        in.inset(2, 2);
        path->addRoundRect(in, 8);
        c->setFillColor(CColor(255, 128, 0, 255));
        c->drawGraphicsPath(path, CDrawContext::kPathFilled);
    });
    add({136, 92, 176, 132}, [](CDrawContext* c, const CRect& r) {
        c->setFrameColor(kBlueCColor);
        c->setLineWidth(2);
        c->setLineStyle(CLineStyle(CLineStyle::kLineCapButt, CLineStyle::kLineJoinMiter, 0, {2, 1}));
        CRect in = r;
        // The stroke reaches 1 unit beyond its path, so an inset of 3 leaves 2 clear units between
        // the dashes and the cell border.
        in.inset(3, 3);
        c->drawRect(in, kDrawStroked);
        c->setLineStyle(kLineSolid);
    });
    add({180, 92, 220, 132}, [](CDrawContext* c, const CRect& r) {
        CRect clip;
        // The current clip is remembered and put back at the end, since the caller may already
        // have set one. The ellipse is drawn for the full cell but only its left half may show.
        c->getClipRect(clip);
        c->setClipRect(CRect(r.left, r.top, r.left + 20, r.bottom));
        c->setDrawMode(kAntiAliasing);
        c->setFillColor(kGreenCColor);
        c->drawEllipse(r, kDrawFilled);
        c->setClipRect(clip);
    });
}

} // namespace

TEST(VstguiDrawContext, FilledRectCoversWholePixelsAtScale1And2)
{
    for (double scale : {1.0, 2.0})
    {
        auto ctx = COffscreenContext::create(nullptr, 20, 10, scale);
        // The next lines dereference the context, so a failed creation has to stop the test here.
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->getBitmap()->getPlatformBitmap()->getPixelWidth(), static_cast<int>(20 * scale));
        EXPECT_FLOAT_EQ(ctx->getBitmap()->getWidth(), 20);
        ctx->beginDraw();
        ctx->setFillColor(kRedCColor);
        ctx->drawRect(CRect(2, 2, 6, 5), kDrawFilled);
        ctx->endDraw();
        CBitmap* b = ctx->getBitmap();
        int s = static_cast<int>(scale);
        // Right and bottom edges are exclusive. At scale 2 the rectangle (2,2,6,5) covers pixels 4
        // to 11 across and 4 to 9 down, so (4,4) and (11,9) are its first and last pixels, while
        // (12,4) and (4,10) must stay transparent.
        EXPECT_EQ(PixelAt(b, 2 * s, 2 * s), kRedCColor);
        EXPECT_EQ(PixelAt(b, 6 * s - 1, 5 * s - 1), kRedCColor);
        EXPECT_EQ(PixelAt(b, 6 * s, 2 * s).alpha, 0);
        EXPECT_EQ(PixelAt(b, 2 * s, 5 * s).alpha, 0);
        EXPECT_EQ(PixelAt(b, 1 * s, 1 * s).alpha, 0);
    }
}

TEST(VstguiDrawContext, StrokeOfWidthTwoStaysInsideInsetBox)
{
    // A frame of width 2 stroked along (1,1,9,9) covers exactly the outer two pixels of (0,0,10,10).
    auto ctx = COffscreenContext::create(nullptr, 12, 12);
    ctx->setFrameColor(kBlackCColor);
    ctx->setLineWidth(2);
    ctx->drawRect(CRect(1, 1, 9, 9), kDrawStroked);
    ctx->endDraw();
    CBitmap* b = ctx->getBitmap();
    // Row 5 is far from the top and bottom strokes, so it crosses just the two sides. The left one
    // is centred on x = 1 and covers pixels 0 and 1, the right one is centred on x = 9 and covers
    // 8 and 9.
    for (int i : {0, 1, 8, 9})
        EXPECT_EQ(PixelAt(b, i, 5).alpha, 255) << i;
    for (int i : {2, 7, 10})
        EXPECT_EQ(PixelAt(b, i, 5).alpha, 0) << i;
}

TEST(VstguiDrawContext, ClipLimitsDrawingAndStateSaves)
{
    auto ctx = COffscreenContext::create(nullptr, 10, 10);
    ctx->setClipRect(CRect(0, 0, 5, 10));
    CRect clip;
    EXPECT_EQ(ctx->getClipRect(clip), CRect(0, 0, 5, 10));
    // Everything set between save and restore must be undone. The expected white, aliased and
    // width 1 are the values a new context starts with, as none of them was set before the save.
    ctx->saveGlobalState();
    ctx->setFillColor(kBlueCColor);
    ctx->setDrawMode(kAntiAliasing);
    ctx->setLineWidth(3);
    ctx->drawRect(CRect(0, 0, 10, 10), kDrawFilled);
    ctx->restoreGlobalState();
    EXPECT_EQ(ctx->getFillColor(), kWhiteCColor);
    EXPECT_EQ(ctx->getDrawMode(), CDrawMode(kAliasing));
    EXPECT_FLOAT_EQ(ctx->getLineWidth(), 1);
    ctx->endDraw();
    // The fill spans all 10 columns but the clip ends at 5, so column 4 is the last one painted.
    EXPECT_EQ(PixelAt(ctx->getBitmap(), 4, 4), kBlueCColor);
    EXPECT_EQ(PixelAt(ctx->getBitmap(), 5, 4).alpha, 0);
    ctx->resetClipRect();
    EXPECT_EQ(ctx->getClipRect(clip), CRect(0, 0, 10, 10));
}

TEST(VstguiDrawContext, TransformMovesDrawingAndClip)
{
    auto ctx = COffscreenContext::create(nullptr, 20, 20);
    {
        // The transform holds only while t is in scope, hence the inner block.
        CDrawContext::Transform t(*ctx, CGraphicsTransform().translate(10, 10));
        CRect clip;
        ctx->getClipRect(clip);
        // The clip is reported in transformed coordinates: the bitmap runs from 0 to 20, and
        // moving the origin by 10 makes that -10 to 10. The rectangle drawn at (0,0) lands on
        // pixel (10,10) for the same reason.
        EXPECT_EQ(clip, CRect(-10, -10, 10, 10));
        ctx->setFillColor(kGreenCColor);
        ctx->drawRect(CRect(0, 0, 2, 2), kDrawFilled);
    }
    ctx->endDraw();
    EXPECT_EQ(PixelAt(ctx->getBitmap(), 10, 10), kGreenCColor);
    EXPECT_EQ(PixelAt(ctx->getBitmap(), 0, 0).alpha, 0);
}

TEST(VstguiDrawContext, TextWidthAlignmentAndDirections)
{
    auto ctx = COffscreenContext::create(nullptr, 200, 100);
    ctx->setFont(kNormalFont);
    CCoord w1 = ctx->getStringWidth("Hello");
    CCoord w2 = ctx->getStringWidth("Hello, world");
    EXPECT_GT(w1, 10);
    EXPECT_GT(w2, w1);
    EXPECT_EQ(ctx->getStringWidth(""), 0);
    ctx->setFont(kNormalFont, 24);
    // Text widths depend on the font, so these checks compare sizes with each other or use loose
    // limits, not exact numbers.
    EXPECT_GT(ctx->getStringWidth("Hello"), w1 * 1.5f);
    EXPECT_FLOAT_EQ(ctx->getFontHeight(), 24);
    CCoord ascent = 0, descent = 0;
    ctx->getFontMetrics(ascent, descent);
    EXPECT_GT(ascent, descent);

    // Left-aligned text inks the left part of the box, right-aligned the right part.
    auto inkInColumns = [](CBitmap* b, int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                CColor c;
                b->getPlatformBitmap()->getPixel(x, y, c);
                n += c.alpha > 64;
            }
        return n;
    };
    ctx->setFont(kNormalFont, 12);
    ctx->setFontColor(kBlackCColor);
    ctx->drawString("Left", CRect(0, 0, 200, 20), kLeftText);
    // The second string has its own band, rows 20 to 40, so ink from one string cannot be counted
    // for the other.
    ctx->drawString("Right", CRect(0, 20, 200, 40), kRightText);
    ctx->endDraw();
    CBitmap* b = ctx->getBitmap();
    EXPECT_GT(inkInColumns(b, 0, 40, 0, 20), 10);
    EXPECT_EQ(inkInColumns(b, 100, 200, 0, 20), 0);
    EXPECT_GT(inkInColumns(b, 160, 200, 20, 40), 10);
    EXPECT_EQ(inkInColumns(b, 0, 100, 20, 40), 0);

    // Rotated text runs along the height of a tall box.
    auto tall = COffscreenContext::create(nullptr, 20, 100);
    tall->setFontColor(kBlackCColor);
    tall->drawString("Vertical text", CRect(0, 0, 20, 100), kCenterText, true, kTextDirectionBottomTop);
    tall->endDraw();
    // Both ends of the box must hold ink. Unrotated text centred in it would sit around row 50 and
    // reach neither rows 10 to 40 nor rows 60 to 90.
    EXPECT_GT(inkInColumns(tall->getBitmap(), 0, 20, 10, 40), 10);
    EXPECT_GT(inkInColumns(tall->getBitmap(), 0, 20, 60, 90), 10);
}

TEST(VstguiDrawContext, RecorderLogsPrimitives)
{
    auto ctx = COffscreenContext::create(nullptr, 10, 10);
    std::vector<std::string> log;
    ctx->setRecorder([&log](const std::string& s) { log.push_back(s); });
    ctx->drawRect(CRect(0, 0, 5, 5), kDrawFilled);
    ctx->drawLine(CPoint(0, 0), CPoint(3, 3));
    ctx->drawEllipse(CRect(1, 1, 4, 4), kDrawStroked);
    ASSERT_EQ(log.size(), 3u);
    // The strings are compared exactly, so any change to the recorder's wording or number format
    // has to be made here as well. Filled is logged as style 1 and stroked as style 0.
    EXPECT_EQ(log[0], "rect 0,0,5,5 style 1");
    EXPECT_EQ(log[1], "line 0,0 3,3");
    EXPECT_EQ(log[2], "ellipse 1,1,4,4 style 0");
}

TEST(VstguiDrawContext, RecorderLogsPathPolygonAndGradientGeometry)
{
    auto ctx = COffscreenContext::create(nullptr, 20, 20);
    std::vector<std::string> log;
    ctx->setRecorder([&log](const std::string& s) { log.push_back(s); });
    auto path = makeOwned<CGraphicsPath>();
    // Begin, arc, line and close make the 4 elements in the log, written as M, A, L and Z.
    path->beginSubpath(CPoint(0, 3));
    path->addArc(CRect(0, 0, 6, 6), 180, 270, true);
    path->addLine(CPoint(10, 0));
    path->closeSubpath();
    ctx->drawGraphicsPath(path, CDrawContext::kPathStroked);
    ctx->drawPolygon({{0, 5}, {5, 0}, {10, 5}}, kDrawFilled);
    auto gradient = SharedPointer<CGradient>::adopt(CGradient::create(0, 1, kRedCColor, CColor(0, 0, 255, 128)));
    ctx->fillLinearGradient(path, *gradient, CPoint(0, 0), CPoint(0, 10));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "path 4 elements mode 2: M 0,3 A 0,0,6,6 180 270 cw L 10,0 Z");
    EXPECT_EQ(log[1], "polygon 3 points style 1: 0,5 5,0 10,5");
    // Each stop is logged as its position followed by red, green, blue and alpha, and the path
    // geometry comes after the stops in the same form as for a drawn path.
    EXPECT_EQ(log[2], "gradient 0,0 0,10 stops 0=255,0,0,255 1=0,0,255,128: M 0,3 A 0,0,6,6 180 270 cw L 10,0 Z");
}

TEST(VstguiBitmap, LoadsPngWithHighResolutionCompanion)
{
    namespace fs = std::filesystem;
    fs::path dir = testsupport::FreshTestFolder("bitmaps");
    // Write a 4x2 red image and an 8x4 blue companion.
    {
        auto lo = COffscreenContext::create(nullptr, 4, 2, 1.0);
        lo->setFillColor(kRedCColor);
        lo->drawRect(CRect(0, 0, 4, 2), kDrawFilled);
        lo->endDraw();
        ASSERT_TRUE(lo->getBitmap()->getPlatformBitmap()->writePNG((dir / "knob.png").string()));
        // Same logical size as the plain image but scale 2, so the file holds 8 by 4 pixels. The
        // companion is found by its name, with @2x before the extension, and must be on disk
        // before the bitmap is loaded.
        auto hi = COffscreenContext::create(nullptr, 4, 2, 2.0);
        hi->setFillColor(kBlueCColor);
        hi->drawRect(CRect(0, 0, 4, 2), kDrawFilled);
        hi->endDraw();
        ASSERT_TRUE(hi->getBitmap()->getPlatformBitmap()->writePNG((dir / "knob@2x.png").string()));
    }
    auto bmp = makeOwned<CBitmap>(CResourceDescription((dir / "knob.png").string()));
    ASSERT_TRUE(bmp->isLoaded());
    // The size stays in logical units, 4 by 2, although the companion has twice the pixels.
    EXPECT_EQ(bmp->getSize(), CPoint(4, 2));
    ASSERT_EQ(bmp->getPlatformBitmaps().size(), 2u);
    EXPECT_EQ(bmp->getBestPlatformBitmapForScaleFactor(1.0)->getScaleFactor(), 1.0);
    EXPECT_EQ(bmp->getBestPlatformBitmapForScaleFactor(2.0)->getScaleFactor(), 2.0);
    // No image matches a scale of 3, so the largest one available is chosen.
    EXPECT_EQ(bmp->getBestPlatformBitmapForScaleFactor(3.0)->getScaleFactor(), 2.0);

    // Drawn at scale 2 the companion is used; at scale 1 the plain image.
    for (double scale : {1.0, 2.0})
    {
        auto ctx = COffscreenContext::create(nullptr, 10, 10, scale);
        ctx->drawBitmap(bmp, CRect(1, 1, 5, 3));
        ctx->endDraw();
        int s = static_cast<int>(scale);
        // The two files differ in colour, so one pixel tells which was used. Logical (2,1) lies
        // within the target (1,1,5,3), and x = 5 is the first column past it.
        EXPECT_EQ(PixelAt(ctx->getBitmap(), 2 * s, 1 * s), scale == 1.0 ? kRedCColor : kBlueCColor);
        EXPECT_EQ(PixelAt(ctx->getBitmap(), 5 * s, 1 * s).alpha, 0);
    }
    // Offset picks the part of the bitmap; alpha fades it.
    auto ctx = COffscreenContext::create(nullptr, 10, 10);
    ctx->drawBitmap(bmp, CRect(0, 0, 2, 2), CPoint(2, 0), 0.5f);
    ctx->endDraw();
    CColor c = PixelAt(ctx->getBitmap(), 0, 0);
    // Half of 255 is 127.5; the tolerance allows for rounding.
    EXPECT_NEAR(c.alpha, 128, 2);
    EXPECT_EQ(PixelAt(ctx->getBitmap(), 2, 0).alpha, 0);

    // A file that does not exist still gives a usable object, which reports the failure through
    // isLoaded.
    auto missing = makeOwned<CBitmap>(CResourceDescription((dir / "none.png").string()));
    EXPECT_FALSE(missing->isLoaded());
}

TEST(VstguiBitmap, OffscreenBitmapCanBeDrawnScaled)
{
    auto src = COffscreenContext::create(nullptr, 10, 10, 2.0);
    src->setFillColor(kGreenCColor);
    src->drawRect(CRect(0, 0, 10, 10), kDrawFilled);
    src->endDraw();
    SharedPointer<CBitmap> bmp = src->getBitmap();
    src = nullptr; // the bitmap outlives its context
    // The context and bmp each held a reference; with the context gone only the one in bmp
    // remains.
    EXPECT_EQ(bmp->getNbReference(), 1);
    auto dst = COffscreenContext::create(nullptr, 40, 40);
    dst->drawBitmapScaled(bmp, CRect(0, 0, 20, 20));
    dst->endDraw();
    // The 10 by 10 source is stretched to 20 by 20, so pixel 19 is still inside the target and 21
    // is outside.
    EXPECT_EQ(PixelAt(dst->getBitmap(), 19, 19), kGreenCColor);
    EXPECT_EQ(PixelAt(dst->getBitmap(), 21, 21).alpha, 0);
}

TEST(VstguiRendering, FrameOfPrimitivesMatchesGoldenImages)
{
    for (double scale : {1.0, 2.0})
    {
        auto* frame = new CFrame(CRect(0, 0, 224, 136), nullptr);
        frame->setBackgroundColor(kWhiteCColor);
        AddPrimitives(frame);
        IPlatformFrameConfig config;
        config.scaleFactor = scale;
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen, &config));
        // The cast holds because the frame was opened with the offscreen platform type.
        auto* pf = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
        // The picture must be rendered before the bitmap is compared, and both must happen before
        // close, which gives up the frame and its platform frame.
        pf->render(true);
        ExpectMatchesGolden(pf->getBitmap(), scale == 1.0 ? "primitives" : "primitives@2x");
        frame->close();
    }
}
