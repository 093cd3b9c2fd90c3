// The skins' images: the committed files are what the program draws from the committed palettes,
// and the strips show what their frames promise (knob arcs grow from their origin, the meter
// fills with its frame, two-frame icons change).
#include "SkinImages.h"
#include "testsupport/TestFolders.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using namespace skinimages;

// The skins in the source tree serve twice: their colors.xml files feed the drawing, and their
// images are what the drawing is compared with.
const fs::path kSkins = fs::path(VELMORA_SOURCE_DIR) / "data" / "Resources" / "Skins";
const char* const kSkinNames[] = {"VL 3.5 Tranquil Blue", "VL3 Default"};

std::string HighResolutionName(const std::string& file) { return file.substr(0, file.rfind('.')) + "@2x.png"; }

// Binary mode keeps line endings as stored, so the comparison is byte for byte. A file that can't
// be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Owns one cairo surface and releases it at the end of the scope. Copying is disabled because two
// owners would release the same surface twice.
struct SSurface
{
    cairo_surface_t* s = nullptr;
    explicit SSurface(cairo_surface_t* surface) : s(surface) {}
    // Cairo reports a missing or broken PNG through the surface's status rather than a null
    // pointer, so check Ok() before reading pixels.
    explicit SSurface(const fs::path& png) : s(cairo_image_surface_create_from_png(png.c_str())) {}
    ~SSurface() { cairo_surface_destroy(s); }
    SSurface(const SSurface&) = delete;
    SSurface& operator=(const SSurface&) = delete;
    bool Ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(s); }
    int Height() const { return cairo_image_surface_get_height(s); }
    // Premultiplied ARGB in native order.
    uint32_t Pixel(int x, int y) const
    {
        // The stride counts bytes and may exceed width * 4, so the row is found on the byte
        // pointer before the cast to 32-bit pixels. Nothing checks the range: x and y must lie
        // inside the surface.
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }
};

CPalette PaletteOf(const char* skin)
{
    // EXPECT is used because ASSERT can't leave a function that returns a value. After a failed
    // read the test goes on with whatever the palette holds, and missing names come out magenta.
    CPalette palette;
    std::string error;
    EXPECT_TRUE(palette.Read((kSkins / skin / "colors.xml").string(), &error)) << error;
    return palette;
}

const SImageSpec& Spec(const std::string& index)
{
    for (const SImageSpec& s : ImageSpecs())
        if (s.index == index)
            return s;
    // An unknown index fails the test but still has to return a valid reference, so the first spec
    // stands in. This needs a non-empty list.
    ADD_FAILURE() << "no image " << index;
    return ImageSpecs().front();
}

// Pixels of one frame whose colour is near the given one and mostly opaque.
int CountNear(const SSurface& strip, int frame, int frameHeight, const SColor& c)
{
    // Frames are stacked downwards, so frame 2 of height 48 covers rows 96 to 143. The height is
    // in pixels of the strip: at scale 2 the caller passes the doubled value.
    int n = 0;
    for (int y = frame * frameHeight; y < (frame + 1) * frameHeight; ++y)
        for (int x = 0; x < strip.Width(); ++x)
        {
            const uint32_t p = strip.Pixel(x, y);
            const double a = (p >> 24) / 255.0;
            // Leaves out antialiased edges, and also keeps the divisions below away from a zero
            // alpha.
            if (a < 0.9)
                continue;
            // Undoes the premultiplication so that the colour compares with the palette's. With
            // alpha 240 and a red byte of 120, a is 0.941 and r is 0.471 / 0.941 = 0.5.
            const double r = ((p >> 16) & 255) / 255.0 / a, g = ((p >> 8) & 255) / 255.0 / a,
                         b = (p & 255) / 255.0 / a;
            // All three channels must be within 0.06, about 15 steps of 255.
            if (std::fabs(r - c.r) < 0.06 && std::fabs(g - c.g) < 0.06 && std::fabs(b - c.b) < 0.06)
                ++n;
        }
    return n;
}

// The largest difference over the four bytes, alpha included: 0xFF102030 against 0xFE132030 gives
// 3, from red. The casts to int let the subtraction go below zero instead of wrapping.
int ChannelDifference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
    return worst;
}

// Cairo and fontconfig keep the fonts of the symbol glyphs in caches of their own until told to
// let them go; nothing else in this program uses them.
class CCairoCaches : public ::testing::Environment
{
public:
    void TearDown() override
    {
        // Cairo must have no live objects at this point; the surfaces are locals of the tests and
        // gone by now. It goes before FcFini because its font caches hold fontconfig objects.
        cairo_debug_reset_static_data();
        FcFini();
    }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto* const g_cairoCaches = ::testing::AddGlobalTestEnvironment(new CCairoCaches);

// Exact comparison: one pixel that differs by one step is enough, unlike the tolerance used
// against the committed files.
bool FramesDiffer(const SSurface& strip, int a, int b, int frameHeight)
{
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < strip.Width(); ++x)
            if (strip.Pixel(x, a * frameHeight + y) != strip.Pixel(x, b * frameHeight + y))
                return true;
    return false;
}
}  // namespace

// After changing a palette or the drawing, run make skin-images and commit the files.
TEST(SkinImages, CommittedFilesAreWhatTheProgramDraws)
{
    for (const char* skin : kSkinNames)
    {
        const fs::path out = testsupport::FreshTestFolder(skin);
        std::string error;
        // ASSERT, because without the drawn files the comparisons below would have nothing to
        // read.
        ASSERT_TRUE(WriteSkinImages((kSkins / skin).string(), out.string(), error)) << error;
        EXPECT_EQ(ReadAll(out / "images.xml"), ReadAll(kSkins / skin / "images.xml")) << skin;
        for (const SImageSpec& spec : ImageSpecs())
            for (int scale : {1, 2})
            {
                const std::string file = scale == 1 ? spec.file : HighResolutionName(spec.file);
                SCOPED_TRACE(std::string(skin) + "/" + file);
                const SSurface drawn(out / file);
                const SSurface committed(kSkins / skin / file);
                ASSERT_TRUE(drawn.Ok());
                ASSERT_TRUE(committed.Ok()) << "missing: run make skin-images";
                // The size checks are ASSERTs since the pixel loops below index both surfaces with
                // the same coordinates and would read outside the smaller one.
                ASSERT_EQ(committed.Width(), spec.width * scale);
                ASSERT_EQ(committed.Height(), spec.height * spec.frames * scale);
                ASSERT_EQ(drawn.Width(), committed.Width());
                ASSERT_EQ(drawn.Height(), committed.Height());
                // A channel may round by 1 between builds of the rasteriser; anything more is a change.
                int differing = 0, firstX = -1, firstY = -1;
                for (int y = 0; y < drawn.Height(); ++y)
                    for (int x = 0; x < drawn.Width(); ++x)
                        if (ChannelDifference(drawn.Pixel(x, y), committed.Pixel(x, y)) > 1 && differing++ == 0)
                            firstX = x, firstY = y;
                EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY << ": run make skin-images";
            }
    }
}

TEST(SkinImages, KnobArcsGrowFromTheirOrigin)
{
    struct SCase
    {
        const char* index;
        bool bipolar;
    };
    const SCase cases[] = {{"knob48", false},   {"knob32", false},      {"knob48Bi", true},
                           {"knob32Bi", true},  {"knobMatrix24", true}, {"knobMatrixUni24", false}};
    for (const char* skin : kSkinNames)
    {
        const CPalette palette = PaletteOf(skin);
        for (const SCase& c : cases)
            for (int scale : {1, 2})
            {
                SCOPED_TRACE(std::string(skin) + " " + c.index + " x" + std::to_string(scale));
                const SImageSpec& spec = Spec(c.index);
                // The loops below go up to frame 100, so fewer frames would read past the strip.
                ASSERT_EQ(spec.frames, 101);
                const SSurface strip(DrawStrip(spec, palette, scale));
                const int h = spec.height * scale;
                auto lit = [&](int frame) { return CountNear(strip, frame, h, palette.Get("Accent")); };
                // Bipolar knobs start from the middle of frames 0 to 100, the others from frame 0.
                const int origin = c.bipolar ? 50 : 0;
                // Away from the origin the value arc only grows, on both sides for bipolar knobs.
                for (int f = origin + 10; f <= 100; f += 10)
                    EXPECT_GT(lit(f), lit(f - 10)) << "frame " << f;
                if (c.bipolar)
                {
                    // The same check running down from the origin: frame 40 must light more than
                    // 50, then 30 more than 40, down to frame 0.
                    for (int f = origin - 10; f >= 0; f -= 10)
                        EXPECT_GT(lit(f), lit(f + 10)) << "frame " << f;
                    // Mirror frames light about as much.
                    EXPECT_NEAR(lit(20), lit(80), std::max(4, lit(80) / 10));
                }
                else
                    EXPECT_EQ(lit(0), 0);
                // Every frame shows its own pointer.
                for (int f = 1; f <= 100; ++f)
                    ASSERT_TRUE(FramesDiffer(strip, f - 1, f, h)) << "frame " << f;
            }
    }
}

TEST(SkinImages, MeterFillsWithItsFrameAndTurnsRedAboveZeroDecibels)
{
    for (const char* skin : kSkinNames)
    {
        SCOPED_TRACE(skin);
        const CPalette palette = PaletteOf(skin);
        const SImageSpec& spec = Spec("meter");
        ASSERT_EQ(spec.frames, 72);
        const SSurface strip(DrawStrip(spec, palette, 1));
        auto count = [&](int frame, const char* colour) {
            return CountNear(strip, frame, spec.height, palette.Get(colour));
        };
        struct SCase
        {
            int frame;
            // Whether the frame shows any pixel near the palette's MeterSafe, MeterWarn and Clip
            // colours.
            bool safe, warn, clip;
        };
        // 0 dB is frame 59; -12 dB frame 47.
        const SCase cases[] = {{0, false, false, false}, {30, true, false, false}, {52, true, true, false},
                               {59, true, true, false},  {62, true, true, true},   {71, true, true, true}};
        for (const SCase& c : cases)
        {
            EXPECT_EQ(count(c.frame, "MeterSafe") > 0, c.safe) << "frame " << c.frame;
            EXPECT_EQ(count(c.frame, "MeterWarn") > 0, c.warn) << "frame " << c.frame;
            EXPECT_EQ(count(c.frame, "Clip") > 0, c.clip) << "frame " << c.frame;
        }
        // The three colours are summed so that a pixel changing from one to another isn't a loss.
        // Equal counts pass, so a step may light nothing new but must not darken.
        for (int f = 4; f < 72; f += 4)
            EXPECT_GE(count(f, "MeterSafe") + count(f, "MeterWarn") + count(f, "Clip"),
                      count(f - 4, "MeterSafe") + count(f - 4, "MeterWarn") + count(f - 4, "Clip"))
                << "frame " << f;
    }
}

TEST(SkinImages, EveryFrameDrawsAndStateFramesDiffer)
{
    for (const char* skin : kSkinNames)
    {
        const CPalette palette = PaletteOf(skin);
        for (const SImageSpec& spec : ImageSpecs())
        {
            SCOPED_TRACE(std::string(skin) + " " + spec.index);
            const SSurface strip(DrawStrip(spec, palette, 2));
            const int h = spec.height * 2;
            for (int f = 0; f < spec.frames; ++f)
            {
                int opaque = 0;
                for (int y = f * h; y < (f + 1) * h; ++y)
                    for (int x = 0; x < strip.Width(); ++x)
                        opaque += (strip.Pixel(x, y) >> 24) > 200;
                // More than 2 % of the frame must be opaque: at 96 by 96 pixels, 9216 / 50 gives
                // 184, so 185 are needed.
                EXPECT_GT(opaque, h * strip.Width() / 50) << "frame " << f << " is nearly empty";
                // A missing palette entry draws magenta.
                EXPECT_EQ(CountNear(strip, f, h, {1, 0, 1, 1}), 0) << "frame " << f;
            }
            // Compares neighbours, so single-frame images skip this loop.
            for (int f = 1; f < spec.frames; ++f)
                EXPECT_TRUE(FramesDiffer(strip, f - 1, f, h)) << "frames " << f - 1 << " and " << f;
        }
    }
}

TEST(SkinImages, SymbolsOnFilledOnFramesKeepTheirContrast)
{
    for (const char* skin : kSkinNames)
    {
        const CPalette palette = PaletteOf(skin);
        // The fills of the on frames: switches and most icons, and the solo and favourite icons.
        for (const char* fill : {"Accent", "MeterWarn"})
            EXPECT_GE(Contrast(TextOn(palette, palette.Get(fill)), palette.Get(fill)), 4.5) << skin << " " << fill;
    }
    // The better of the two text colours is taken.
    CPalette p;
    p.Set("AccentText", {1, 1, 1, 1});
    p.Set("Text", {0.1, 0.1, 0.1, 1});
    // On this light fill the dark text reaches about 9.4 to 1 and white about 1.9. On the dark
    // blue below, white wins with about 8.2 against 2.1.
    EXPECT_DOUBLE_EQ(TextOn(p, {0.95, 0.7, 0.2, 1}).r, 0.1);
    EXPECT_DOUBLE_EQ(TextOn(p, {0.1, 0.3, 0.6, 1}).r, 1.0);
    // White on black is the largest possible ratio: (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(Contrast({1, 1, 1, 1}, {0, 0, 0, 1}), 21.0, 1e-9);
}

TEST(SkinImages, UnreadablePalettesAreRefusedWithAMessage)
{
    const fs::path folder = testsupport::FreshTestFolder("palettes");
    struct SCase
    {
        const char* name;
        const char* text;  // null: no file
        // A part of the expected error text; for a bad entry it is the colour's name, so the
        // message must say which one failed.
        const char* message;
    };
    const SCase cases[] = {
        {"missing", nullptr, "cannot read"},
        {"not xml", "<<<", "cannot read"},
        {"no section", "<x><Other/></x>", "no NamedColors"},
        {"bad colour", "<x><NamedColors><Color name=\"Text\" color=\"12345G\"/></NamedColors></x>", "Text"},
        {"no value", "<x><NamedColors><Color name=\"Panel\"/></NamedColors></x>", "Panel"},
    };
    for (const SCase& c : cases)
    {
        const fs::path path = folder / (std::string(c.name) + ".xml");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // Read opens it.
        if (c.text)
            std::ofstream(path) << c.text;
        // A new palette and message for each case, so that nothing left from the one before can
        // satisfy the checks.
        CPalette palette;
        std::string error;
        EXPECT_FALSE(palette.Read(path.string(), &error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // A skin folder without colors.xml writes nothing.
    std::string error;
    EXPECT_FALSE(WriteSkinImages((folder / "none").string(), (folder / "out").string(), error));
    EXPECT_FALSE(fs::exists(folder / "out" / "images.xml"));
}
