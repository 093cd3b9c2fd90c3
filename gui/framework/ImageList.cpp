/*
 * Turns a PNG holding a vertical strip of frames into one bitmap already resampled to its
 * on-screen size, so drawing a frame only needs an offset into the strip. Loading from a skin
 * entry picks a file, decodes it under a pixel limit and redraws it through an offscreen context;
 * the other constructors start from a bitmap in memory. The list holds one reference to its bitmap
 * and gives it back in the destructor. Loading fills in size and count last, so a failed load
 * leaves zero frames.
 */
#include "gui/framework/ImageList.h"

#include "gui/framework/GuiUtilities.h"

#include <algorithm>
#include <sys/stat.h>

using namespace VSTGUI;

namespace {
bool IsFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// A skin's file may hold its declared size at twice the resolution, drawn at down to half the
// skin's scale; a file declaring more pixels than that is refused before it is decoded.
int64_t MaxPixels(const SImageListSource& source)
{
    if (source.declaredWidth <= 0 || source.declaredHeight <= 0)
        return IPlatformBitmap::kDefaultMaxPNGPixels;
    // Width and height are one frame's; a strip holds imageCount frames.
    const int64_t limit = IPlatformBitmap::kDefaultMaxPNGPixels;
    const int64_t frame = int64_t(source.declaredWidth) * source.declaredHeight;
    const int64_t frames = std::max<int32_t>(1, source.imageCount);
    // The 16 is four times the pixels for double resolution and four times again for half scale:
    // 50 x 40 with 100 frames allows 2000 * 100 * 16 = 3,200,000 pixels, if the default limit is
    // not lower. Testing the frame first and dividing the limit keeps the products inside 64 bits.
    if (frame > limit || frames > limit / std::max<int64_t>(1, frame * 16))
        return limit;
    return std::min<int64_t>(limit, std::max<int64_t>(frame * frames * 16, int64_t(1) << 20));
}
} // namespace

CMyImageList::CMyImageList(const char* name, SImageListSource& source, int32_t scalePercent, bool highResolution,
                           CFrame* frame)
{
    (void)name;
    // The "@2x" file gives the sharper result when drawing above 100 %; between 101 and 199 % a very
    // tall strip would make an offscreen image too large, so the plain file serves there.
    bool useHigh = (highResolution || scalePercent > 100) && source.hasHighResolution;
    if (scalePercent > 100 && scalePercent < 200 && source.declaredHeight > 16384)
        useHigh = false;
    source.used = true;
    const std::string& path = useHigh ? source.highResolutionPath : source.path;
    if (!IsFile(path))
        return;
    auto* platformBitmap = IPlatformBitmap::createFromPNG(path, 1.0, MaxPixels(source));
    if (!platformBitmap)
        return;
    auto loaded = SharedPointer<CBitmap>::adopt(new CBitmap(platformBitmap));
    platformBitmap->forget();

    // A skin that declares no frames still holds one picture.
    const int32_t n = source.imageCount > 0 ? source.imageCount : 1;
    const int64_t frameW = static_cast<int64_t>(loaded->getWidth());
    const int64_t frameH = static_cast<int64_t>(loaded->getHeight()) / n;
    const int64_t scale = scalePercent;
    // Halving makes up for the double size of the "@2x" file. Adding 49 rounds to nearest with an
    // exact half going down: a plain frame 33 wide at 150 % gives (4950 + 49) / 100 = 49. The
    // height is rounded per frame and multiplied by n afterwards, so the frame height used for
    // drawing stays a whole number.
    const int64_t w = useHigh ? ((frameW * scale) / 2 + 49) / 100 : (frameW * scale + 49) / 100;
    const int64_t h = useHigh ? ((frameH * scale) / 2 + 49) / 100 : (frameH * scale + 49) / 100;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h * n > INT32_MAX)
        return;

    auto offscreen = COffscreenContext::create(frame, static_cast<CCoord>(w), static_cast<CCoord>(h * n), 1.0);
    if (!offscreen)
        return;
    offscreen->beginDraw();
    offscreen->setDrawMode(kAliasing);
    offscreen->drawBitmapScaled(loaded, CRect(0, 0, static_cast<CCoord>(w), static_cast<CCoord>(h * n)), 1.0f);
    offscreen->endDraw();
    CBitmap* strip = offscreen->getBitmap();
    // The offscreen context goes away when this constructor returns; the extra reference keeps its
    // bitmap alive for the list.
    strip->remember();
    m_bitmaps.push_back(strip);
    m_frameCount = n;
    m_frameWidth = static_cast<int32_t>(w);
    m_frameHeight = static_cast<int32_t>(h);
}

CMyImageList::CMyImageList(const CMyImageList& source, int32_t width, int32_t height, CFrame* frame)
    : m_frameWidth(width), m_frameHeight(height), m_frameCount(source.m_frameCount)
{
    CBitmap* from = source.m_frameCount > 0 ? source.Strip() : nullptr;
    if (!from)
        return;
    const IPlatformBitmap* pb = from->getPlatformBitmap();
    const int32_t scale = pb ? static_cast<int32_t>(pb->getScaleFactor()) : 1;
    if (CBitmap* scaled = CreateScaledBitmap(from, width, height * m_frameCount, frame, scale))
        m_bitmaps.push_back(scaled);
}

CMyImageList::CMyImageList(CBitmap* bitmap)
{
    if (!bitmap)
        return;
    m_bitmaps.push_back(bitmap);
    m_frameWidth = static_cast<int32_t>(bitmap->getWidth());
    m_frameHeight = static_cast<int32_t>(bitmap->getHeight());
    m_frameCount = 1;
}

CMyImageList::~CMyImageList()
{
    for (CBitmap* b : m_bitmaps)
        b->forget();
}

void CMyImageList::SetCurrentFrame(int32_t index)
{
    if (index < 0)
        index = 0;
    if (index >= m_frameCount)
        index = m_frameCount - 1;
    m_currentFrame = index;
}

CBitmap* CMyImageList::GetBitmap() const { return GetBitmapForFrame(m_currentFrame); }

CBitmap* CMyImageList::GetBitmapForFrame(int32_t index) const
{
    // A valid index yields the whole strip, not a cut-out frame, and the caller gets no reference
    // of its own.
    return index >= 0 && index < m_frameCount ? Strip() : nullptr;
}

void CMyImageList::Draw(CDrawContext* context, const CPoint& topLeft, int32_t frame, float alpha) const
{
    if (frame < 0)
        frame = m_currentFrame;
    CBitmap* strip = Strip();
    // The current frame can itself be -1 on an empty list, so the lower bound is tested again
    // after the substitution.
    if (!context || frame < 0 || frame >= m_frameCount || !strip)
        return;
    const CRect dest(topLeft.x, topLeft.y, topLeft.x + static_cast<CCoord>(m_frameWidth),
                     topLeft.y + static_cast<CCoord>(m_frameHeight));
    // Frame 3 of a list 40 pixels high starts at row 120 of the strip.
    context->drawBitmap(strip, dest, CPoint(0, static_cast<CCoord>(frame) * static_cast<CCoord>(m_frameHeight)), alpha);
}
