// Bitmaps on cairo image surfaces, PNG reading and writing, and the offscreen context.
#include "platform/vstgui/CDrawContext.h"

#include "foundation/Files.h"

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace VSTGUI {

// A negative size becomes 0, and the recorded size may then be smaller than the surface.
IPlatformBitmap::IPlatformBitmap(int32_t pixelWidth, int32_t pixelHeight, double scaleFactor)
    : m_width(std::max(0, pixelWidth)), m_height(std::max(0, pixelHeight)), m_scaleFactor(scaleFactor)
{
    // The surface is at least 1x1 even for an empty bitmap, while m_width and m_height stay 0, so
    // getPixel and setPixel refuse each coordinate of it.
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, m_width), std::max(1, m_height));
}

// Takes over the caller's reference to the surface, which the destructor gives back, so the caller
// must not destroy it too. It has to be an image surface, because the size is read from it.
IPlatformBitmap::IPlatformBitmap(cairo_surface_t* adoptedSurface, double scaleFactor)
    : m_surface(adoptedSurface), m_scaleFactor(scaleFactor)
{
    if (m_surface)
    {
        m_width = cairo_image_surface_get_width(m_surface);
        m_height = cairo_image_surface_get_height(m_surface);
    }
}

IPlatformBitmap::~IPlatformBitmap()
{
    if (m_surface)
        cairo_surface_destroy(m_surface);
}

namespace {
// Consumes 24 bytes, so a caller that goes on to decode must rewind first. width and height are
// written just on success.
bool ReadPNGHeader(FILE* file, int32_t& width, int32_t& height)
{
    // Signature, then the IHDR chunk: length 13, type, width and height (big-endian).
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[24];
    if (std::fread(head, 1, sizeof head, file) != sizeof head || std::memcmp(head, kSignature, 8) != 0 ||
        std::memcmp(head + 8, "\0\0\0\x0dIHDR", 8) != 0)
        return false;
    // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not
    // run into the sign bit of int. The bytes 00 00 01 40 give 320.
    auto be32 = [&](int at) {
        return (uint32_t(head[at]) << 24) | (uint32_t(head[at + 1]) << 16) | (uint32_t(head[at + 2]) << 8) |
               uint32_t(head[at + 3]);
    };
    // Eight signature bytes, four of length and four of type put the width at 16 and the height at
    // 20.
    const uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu)
        return false;
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

// Counts decodes for the whole process. Relaxed order is enough because no other data is published
// through it.
std::atomic<int64_t> g_pngDecodes{0};

// Cairo's read callback must deliver the full length or report an error, so a truncated file ends
// the decode here.
cairo_status_t ReadFromFile(void* closure, unsigned char* data, unsigned int length)
{
    return std::fread(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                               : CAIRO_STATUS_READ_ERROR;
}
} // namespace

int64_t IPlatformBitmap::getPNGDecodeCount() { return g_pngDecodes.load(std::memory_order_relaxed); }

// Reads the header alone: no pixels are made and the decode count does not move.
bool IPlatformBitmap::readPNGSize(const std::string& path, int32_t& width, int32_t& height)
{
    FILE* file = OpenStdioFile(path.c_str(), "rb");
    if (!file)
        return false;
    const bool ok = ReadPNGHeader(file, width, height);
    std::fclose(file);
    return ok;
}

IPlatformBitmap* IPlatformBitmap::createFromPNG(const std::string& path, double scaleFactor, int64_t maxPixels)
{
    // Never a FIFO or device, and the size is judged from the header before any pixel is made.
    FILE* file = OpenStdioFile(path.c_str(), "rb");
    if (!file)
        return nullptr;
    int32_t width = 0, height = 0;
    // Widening before the product matters: 70000 x 70000 is 4,900,000,000, beyond 32 bits. The
    // rewind lets the decoder see the signature again.
    if (!ReadPNGHeader(file, width, height) || int64_t(width) * height > maxPixels || std::fseek(file, 0, SEEK_SET) != 0)
    {
        std::fclose(file);
        return nullptr;
    }
    // Counted before decoding, so a file with a good header and damaged pixel data counts as well.
    g_pngDecodes.fetch_add(1, std::memory_order_relaxed);
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadFromFile, file);
    std::fclose(file);
    // On failure cairo returns a surface in an error state, not null, and that still has to be
    // destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // Always work on ARGB32, whatever the file held.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32)
    {
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        cairo_surface_t* c = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(c);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        s = c;
    }
    return new IPlatformBitmap(s, scaleFactor);
}

bool IPlatformBitmap::getPixel(int32_t x, int32_t y, CColor& out) const
{
    if (!m_surface || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return false;
    // Drawing that cairo still holds back must reach memory before the pixels are read directly.
    cairo_surface_flush(m_surface);
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    int stride = cairo_image_surface_get_stride(m_surface);
    uint32_t v = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    uint8_t a = static_cast<uint8_t>(v >> 24);
    // Cairo stores colours multiplied by alpha, and this divides them back with rounding: 64 at
    // alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0 gives 0 and avoids the division.
    auto unmul = [a](uint32_t c) { return static_cast<uint8_t>(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
    out = CColor(unmul((v >> 16) & 0xff), unmul((v >> 8) & 0xff), unmul(v & 0xff), a);
    return true;
}

bool IPlatformBitmap::setPixel(int32_t x, int32_t y, const CColor& c)
{
    if (!m_surface || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return false;
    cairo_surface_flush(m_surface);
    unsigned char* data = cairo_image_surface_get_data(m_surface);
    int stride = cairo_image_surface_get_stride(m_surface);
    // Premultiplies as cairo expects. 200 at alpha 128 is stored as 100 and getPixel returns 199,
    // so partly transparent colours may not survive a round trip exactly.
    auto mul = [&c](uint32_t v) { return (v * c.alpha + 127) / 255; };
    uint32_t v = (static_cast<uint32_t>(c.alpha) << 24) | (mul(c.red) << 16) | (mul(c.green) << 8) | mul(c.blue);
    *reinterpret_cast<uint32_t*>(data + y * stride + x * 4) = v;
    // Tells cairo that the memory changed behind its back, so it drops anything cached from the
    // old pixels.
    cairo_surface_mark_dirty(m_surface);
    return true;
}

bool IPlatformBitmap::writePNG(const std::string& path) const
{
    if (!m_surface)
        return false;
    cairo_surface_flush(m_surface);
    return cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// ---- CBitmap

namespace {
bool FileExists(const std::string& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "dir/knob.png" -> "dir/knob@2x.png"
std::string Companion2x(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + "@2x";
    return path.substr(0, dot) + "@2x" + path.substr(dot);
}
} // namespace

// Loads the named file and its @2x companion, either of which may be missing. If neither loads,
// the bitmap list stays empty.
CBitmap::CBitmap(const CResourceDescription& desc) : m_desc(desc)
{
    if (desc.type != CResourceDescription::kStringType || desc.name.empty())
        return;
    if (FileExists(desc.name))
    {
        if (auto* pb = IPlatformBitmap::createFromPNG(desc.name, 1.0))
        {
            // The reference that comes with a new bitmap passes to the list, so there is no
            // remember() here; the destructor's forget() balances it.
            m_bitmaps.push_back(pb);
            m_size = pb->getSize();
        }
    }
    std::string hi = Companion2x(desc.name);
    if (FileExists(hi))
    {
        if (auto* pb = IPlatformBitmap::createFromPNG(hi, 2.0))
        {
            // m_size is in logical units and the plain file sets it if present. With the companion
            // alone, 96 pixels count as 48.
            if (m_bitmaps.empty())
                m_size = CPoint(pb->getSize().x / 2, pb->getSize().y / 2);
            m_bitmaps.push_back(pb);
        }
    }
}

CBitmap::CBitmap(CCoord width, CCoord height) : CBitmap(CPoint(width, height), 1.0) {}

CBitmap::CBitmap(const CPoint& size, double scaleFactor) : m_size(size)
{
    if (scaleFactor <= 0)
        scaleFactor = 1.0;
    // Rounded up so the pixels cover the whole logical size: 10.5 at scale 1.5 is 15.75 and takes
    // 16 pixels, while m_size stays 10.5.
    m_bitmaps.push_back(new IPlatformBitmap(static_cast<int32_t>(std::ceil(size.x * scaleFactor)),
                                            static_cast<int32_t>(std::ceil(size.y * scaleFactor)), scaleFactor));
}

CBitmap::CBitmap(IPlatformBitmap* platformBitmap)
{
    if (platformBitmap)
    {
        // The caller keeps its own reference, so the list needs one for the destructor to give
        // back.
        platformBitmap->remember();
        m_bitmaps.push_back(platformBitmap);
        double s = platformBitmap->getScaleFactor();
        m_size = CPoint(static_cast<CCoord>(platformBitmap->getPixelWidth() / s),
                        static_cast<CCoord>(platformBitmap->getPixelHeight() / s));
    }
}

CBitmap::~CBitmap()
{
    for (auto* b : m_bitmaps)
        b->forget();
}

bool CBitmap::addBitmap(IPlatformBitmap* platformBitmap)
{
    if (!platformBitmap)
        return false;
    // One bitmap per scale factor. A refusal comes before remember(), so the caller's reference
    // count is unchanged.
    for (auto* b : m_bitmaps)
        if (b->getScaleFactor() == platformBitmap->getScaleFactor())
            return false;
    platformBitmap->remember();
    if (m_bitmaps.empty())
    {
        double s = platformBitmap->getScaleFactor();
        m_size = CPoint(static_cast<CCoord>(platformBitmap->getPixelWidth() / s),
                        static_cast<CCoord>(platformBitmap->getPixelHeight() / s));
    }
    m_bitmaps.push_back(platformBitmap);
    return true;
}

// The smallest resolution at or above the wanted one, else the largest there is.
IPlatformBitmap* CBitmap::getBestPlatformBitmapForScaleFactor(double scaleFactor) const
{
    // With 1.0 and 2.0 held, a wanted 1.5 starts at 1.0 and moves to 2.0, while 3.0 climbs to 2.0
    // as the largest. The 1e-6 slack lets a computed scale such as 2.0000001 still match 2.0. An
    // empty list gives null.
    IPlatformBitmap* best = nullptr;
    for (auto* b : m_bitmaps)
    {
        if (!best)
            best = b;
        else if (b->getScaleFactor() >= scaleFactor - 1e-6)
        {
            if (best->getScaleFactor() < scaleFactor - 1e-6 || b->getScaleFactor() < best->getScaleFactor())
                best = b;
        }
        else if (best->getScaleFactor() < scaleFactor - 1e-6 && b->getScaleFactor() > best->getScaleFactor())
            best = b;
    }
    return best;
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha)
{
    if (context)
        context->drawBitmap(this, rect, offset, alpha);
}

// ---- COffscreenContext

SharedPointer<COffscreenContext> COffscreenContext::create(CFrame* frame, CCoord width, CCoord height, double scaleFactor)
{
    (void)frame;
    if (width <= 0 || height <= 0)
        return {};
    // adopt() takes the creation reference. The context remembers the bitmap itself, so it
    // outlives this local pointer.
    auto bitmap = SharedPointer<CBitmap>::adopt(new CBitmap(CPoint(width, height), scaleFactor));
    return SharedPointer<COffscreenContext>::adopt(new COffscreenContext(bitmap));
}

// Draws into the platform bitmap's surface at that bitmap's scale, so callers work in logical
// units. Without a bitmap the surface is null and nothing is drawn.
COffscreenContext::COffscreenContext(CBitmap* bitmap)
    : CDrawContext(bitmap && bitmap->getPlatformBitmap() ? bitmap->getPlatformBitmap()->getSurface() : nullptr,
                   CRect(0, 0, bitmap ? bitmap->getWidth() : 0, bitmap ? bitmap->getHeight() : 0),
                   bitmap && bitmap->getPlatformBitmap() ? bitmap->getPlatformBitmap()->getScaleFactor() : 1.0),
      m_bitmap(bitmap)
{
    if (m_bitmap)
        m_bitmap->remember();
}

COffscreenContext::~COffscreenContext()
{
    endDraw();
    if (m_cairo)
    {
        // The cairo context goes before the bitmap whose surface it draws on, and is nulled so the
        // base destructor does not destroy it again.
        cairo_destroy(m_cairo);
        m_cairo = nullptr;
    }
    if (m_bitmap)
        m_bitmap->forget();
}

void COffscreenContext::endDraw()
{
    CDrawContext::endDraw();
    if (m_bitmap && m_bitmap->getPlatformBitmap())
        cairo_surface_mark_dirty(m_bitmap->getPlatformBitmap()->getSurface());
}

} // namespace VSTGUI
