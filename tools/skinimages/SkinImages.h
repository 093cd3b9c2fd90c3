// Draws the installed skins' images from each skin's own palette (its colors.xml): knob, switch,
// meter and key strips, icons and the product mark, at 100 % and natively at 200 %.
#pragma once
#include <cairo.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace skinimages
{
struct SColor
{
    double r = 0, g = 0, b = 0, a = 0;  // 0..1, not premultiplied
};

// The named colours of one skin.
class CPalette
{
public:
    // Reads the NamedColors section of a colors.xml; false when the file or section is missing.
    bool Read(const std::string& path, std::string* error = nullptr);
    void Set(const std::string& name, const SColor& color) { m_colors[name] = color; }
    bool Has(const std::string& name) const { return m_colors.count(name) != 0; }
    // A missing name gives opaque magenta, so that a gap shows at once in the images.
    SColor Get(const std::string& name) const;
    bool IsDark() const;  // Background darker than Text

private:
    std::map<std::string, SColor> m_colors;
};

// WCAG contrast ratio of two opaque colours.
double Contrast(const SColor& a, const SColor& b);
// The text colour for symbols on a fill: "AccentText" or "Text", whichever contrasts more.
SColor TextOn(const CPalette& palette, const SColor& fill);

// One image entry: its index, file, frame size at 100 % and frame count.
struct SImageSpec
{
    std::string index;
    std::string file;  // "knob48.png"; the 200 % file is "knob48@2x.png"
    int width = 0;
    int height = 0;
    int frames = 1;
    // Draws frame `frame` into the unit square of width x height (already scaled and translated).
    std::function<void(cairo_t*, const CPalette&, int frame, double scale)> draw;
};

// Every image of the installed skins, in the order of images.xml.
const std::vector<SImageSpec>& ImageSpecs();

// The whole strip of one image at scale 1 or 2: width * scale by height * frames * scale pixels.
cairo_surface_t* DrawStrip(const SImageSpec& spec, const CPalette& palette, int scale);

// The text of images.xml for ImageSpecs().
std::string ImagesXml();

// Draws every image of one skin folder (reading its colors.xml) and writes the PNGs and images.xml
// into outFolder. False, with a message, on the first failure.
bool WriteSkinImages(const std::string& skinFolder, const std::string& outFolder, std::string& error);
}  // namespace skinimages
