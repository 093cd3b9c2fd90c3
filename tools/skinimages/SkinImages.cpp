/*
 * Draws a skin's images with cairo from the named colours in its colors.xml, and writes them as
 * PNG strips together with an images.xml that lists them. WriteSkinImages reads a CPalette, then
 * hands each SImageSpec of one fixed table to DrawStrip at scales 1 and 2. A spec gives the size
 * of one frame, the number of frames and a draw callback; DrawStrip stacks the frames downwards
 * and sets clip and transform, so a callback draws at the origin in 100 % units whatever the
 * scale. ImagesXml walks the same table, which keeps names, sizes and frame counts in step with
 * the strips. The table is built on first use and shared from then on.
 */
#include "SkinImages.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace skinimages
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// The knob control's own sweep: the modulation ring and the live-value dot it draws over the
// image start at 130 degrees and span 280, so the arc here does the same.
constexpr double kArcStart = 130.0;
// Cairo's y axis points down, so angles grow clockwise: the arc runs from 130 degrees at the lower
// left over the top (270) to 410, that is 50, at the lower right. The 80 degrees at the bottom
// stay open.
constexpr double kArcSweep = 280.0;

double Radians(double degrees) { return degrees * kPi / 180.0; }

// Accepts RRGGBB or RRGGBBAA without a leading sign such as '#', and scales each pair to 0..1:
// "FF8000" gives 1, 0.502, 0 and alpha 1. The output is written only on success.
bool ParseHex(const char* text, SColor& out)
{
    const size_t n = std::strlen(text);
    if (n != 6 && n != 8)
        return false;
    // Alpha starts at 255, so a text of six digits is opaque.
    unsigned v[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < n / 2; ++i)
    {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        v[i] = static_cast<unsigned>(std::strtoul(pair, &end, 16));
        // strtoul stops at the first character that is no hex digit; "G0" leaves end at the start
        // of the pair and is refused.
        if (end != pair + 2)
            return false;
    }
    out = {v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
    return true;
}

// Blends all four channels, alpha included: t = 0 gives a, t = 1 gives b. t is not clamped, so
// callers keep it within 0..1.
SColor Mix(const SColor& a, const SColor& b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Multiplies the alpha the colour already has and does not replace it: a shadow of 0.45 taken at
// 0.6 ends at 0.27.
SColor WithAlpha(SColor c, double alpha)
{
    c.a *= alpha;
    return c;
}

const SColor kWhite {1, 1, 1, 1};
const SColor kBlack {0, 0, 0, 1};

void Use(cairo_t* cr, const SColor& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Adds a closed rounded rectangle to the path and paints nothing. The radius is cut to half the
// shorter side, so the corners cannot overlap: 10 x 4 with radius 3 is drawn with 2. The new
// sub-path keeps cairo from joining the first arc to an earlier point; the straight sides come
// from cairo_arc, which draws a line to the start of each arc.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// A rectangle with square top corners and rounded bottom ones (keys).
void KeyShape(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y);
    // The radius is not cut to the size here as RoundRect does it; callers pass one that fits the
    // key.
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_close_path(cr);
}

// Fills the current path with a gradient from y0 to y1 and leaves the path in place, so the caller
// can stroke the same shape as its outline. A caller that wants another shape next must clear the
// path first, as DrawKnob does.
void FillVertical(cairo_t* cr, double y0, double y1, const SColor& top, const SColor& bottom)
{
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, bottom.a);
    cairo_set_source(cr, p);
    cairo_fill_preserve(cr);
    // Drops only this function's reference; the context keeps its own for as long as the pattern
    // is its source.
    cairo_pattern_destroy(p);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
}

// The face of knobs, handles and wheels: lit from above, a little lighter than the raised surface.
struct SFace
{
    // The shadow already carries an alpha that depends on the theme; the drawing functions scale
    // it down further.
    SColor top, bottom, outline, shadow;
};

SFace FaceOf(const CPalette& p)
{
    const SColor raised = p.Get("Raised");
    // Dark skins lift the top edge by only 10 % towards white and need a stronger shadow (0.45);
    // light skins go 60 % towards white with a faint one (0.16).
    if (p.IsDark())
        return {Mix(raised, kWhite, 0.10), Mix(raised, p.Get("Panel"), 0.35), p.Get("Outline"),
                WithAlpha(kBlack, 0.45)};
    return {Mix(raised, kWhite, 0.6), Mix(raised, p.Get("Background"), 0.45), p.Get("Outline"),
            WithAlpha(kBlack, 0.16)};
}

// ---- knobs -------------------------------------------------------------------------------------

struct SKnobGeometry
{
    double ringSpace;  // left free for the modulation ring the control draws
    double track;      // width of the track and value arc
    double gap;        // between the arc and the body
    double pointer;    // pointer line width
    double inner;      // where the pointer starts, as a part of the body's radius
};

// Three brackets: 48 and up, 32 to 47, and below 32. In the table's sizes 48, 32 and 24 they leave
// body radii of exactly 15, 8 and 6 pixels in DrawKnob.
SKnobGeometry KnobGeometry(int size)
{
    if (size >= 48)
        return {3.0, 3.5, 2.5, 2.5, 0.35};
    if (size >= 32)
        return {3.0, 3.0, 2.0, 2.0, 0.3};
    return {2.0, 2.5, 1.5, 1.75, 0.1};
}

// Draws one knob position, working inwards: track, value arc, shadow, body, outline, pointer.
// Frames 0 to 100 are percent of the sweep; frame 50 puts the pointer at 130 + 140 = 270 degrees,
// straight up. A bipolar knob measures its value arc from that centre, the others from the start
// of the track.
void DrawKnob(cairo_t* cr, const CPalette& p, int frame, int size, bool bipolar)
{
    const SKnobGeometry g = KnobGeometry(size);
    const double v = frame / 100.0;
    const double c = size / 2.0;
    // Radius of the middle of the track, so that its outer edge stays ringSpace away from the
    // image edge. At size 48: 24 - 3 - 1.75 = 19.25.
    const double rt = c - g.ringSpace - g.track / 2;
    const double a0 = Radians(kArcStart), a1 = Radians(kArcStart + kArcSweep);
    const double av = Radians(kArcStart + kArcSweep * v);
    const bool dark = p.IsDark();

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, g.track);
    Use(cr, dark ? Mix(p.Get("Raised"), p.Get("Outline"), 0.45) : Mix(p.Get("Background"), p.Get("Outline"), 0.55));
    cairo_arc(cr, c, c, rt, a0, a1);
    cairo_stroke(cr);

    const double origin = bipolar ? Radians(kArcStart + kArcSweep * 0.5) : a0;
    // Skips an arc of no length, which the round caps would still paint as a dot. A unipolar knob
    // at frame 0 therefore shows the bare track; a bipolar one at frame 50 gets the short mark
    // below.
    if (std::fabs(av - origin) > 1e-6)
    {
        Use(cr, p.Get("Accent"));
        // cairo_arc runs towards larger angles and adds a full turn when the end lies before the
        // start, so the two ends are swapped for values below the origin.
        if (av > origin)
            cairo_arc(cr, c, c, rt, origin, av);
        else
            cairo_arc(cr, c, c, rt, av, origin);
        cairo_stroke(cr);
    }
    else if (bipolar)
    {
        // The centre itself: a short mark, so the origin reads at a glance.
        Use(cr, WithAlpha(p.Get("Accent"), 0.8));
        cairo_arc(cr, c, c, rt, origin - 0.04, origin + 0.04);
        cairo_stroke(cr);
    }

    const double rb = rt - g.track / 2 - g.gap;
    const SFace face = FaceOf(p);
    // The shadow is the body's disc moved one pixel down and painted first, so only a thin
    // crescent shows below the body.
    cairo_arc(cr, c, c + 1.0, rb, 0, 2 * kPi);
    Use(cr, WithAlpha(face.shadow, 0.6));
    cairo_fill(cr);
    cairo_arc(cr, c, c, rb, 0, 2 * kPi);
    FillVertical(cr, c - rb, c + rb, face.top, face.bottom);
    // FillVertical left the body's path behind; without this the full-size circle would be stroked
    // along with the smaller one. At rb - 0.5 the 1 px outline ends exactly at the body's edge.
    cairo_new_path(cr);
    cairo_set_line_width(cr, 1.0);
    cairo_arc(cr, c, c, rb - 0.5, 0, 2 * kPi);
    Use(cr, face.outline);
    cairo_stroke(cr);

    cairo_set_line_width(cr, g.pointer);
    Use(cr, p.Get("Text"));
    // The pointer's outer end stops short by the outline and by half the line width, so its round
    // cap stays inside the outline. At size 48 it runs from 5.25 to 12.75 in a body of radius 15.
    const double r0 = rb * g.inner, r1 = rb - 1.0 - g.pointer / 2;
    Line(cr, c + std::cos(av) * r0, c + std::sin(av) * r0, c + std::cos(av) * r1, c + std::sin(av) * r1);
    cairo_stroke(cr);
}

// ---- handles, wheel, switches, meter -----------------------------------------------------------

void DrawHandle(cairo_t* cr, const CPalette& p, int w, int h)
{
    const SFace face = FaceOf(p);
    // Outline on whole pixels, the lowest row left to the shadow: the lower edge is as crisp as
    // the upper one, also where the handle stands at the end of its travel.
    RoundRect(cr, 0.5, 1.5, w - 1.0, h - 2.0, 2.5);
    Use(cr, WithAlpha(face.shadow, 0.6));
    cairo_fill(cr);
    // For h = 20 the outline runs from 0.5 to 18.5 and the shadow from 1.5 to 19.5, so the last
    // pixel row holds shadow alone.
    RoundRect(cr, 0.5, 0.5, w - 1.0, h - 2.0, 2.5);
    FillVertical(cr, 0, h - 1, face.top, face.bottom);
    Use(cr, face.outline);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    // The value line across the middle, two whole rows or columns.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 2.0);
    Use(cr, p.Get("Accent"));
    // The value line crosses the direction of the longer side only in colour, not in angle: it
    // runs along the longer side. At 10 x 20 it stands at x = 5 from y 4 to 15; at 20 x 10 it lies
    // at y = 5. A 2 px line centred on a whole coordinate fills two whole pixel rows or columns.
    if (h > w)
        Line(cr, w / 2.0, 4.0, w / 2.0, h - 5.0);
    else
        Line(cr, 4.0, std::floor((h - 1) / 2.0) + 1.0, w - 4.0, std::floor((h - 1) / 2.0) + 1.0);
    cairo_stroke(cr);
}

// Paints a vertical gradient that is darkest or flattest at both ends, then the outline, then the
// ridges over it; the ridges come last because the gradient would cover them.
void DrawWheel(cairo_t* cr, const CPalette& p, int w, int h)
{
    RoundRect(cr, 0.5, 0.5, w - 1.0, h - 1.0, 4.0);
    // A cylinder lit from the front: dark at both ends, near the raised surface in the middle.
    const SColor well = p.IsDark() ? p.Get("Display") : Mix(p.Get("Background"), p.Get("Outline"), 0.6);
    const SColor lit = p.IsDark() ? Mix(well, p.Get("Raised"), 0.8) : p.Get("Raised");
    cairo_pattern_t* pat = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgba(pat, 0.0, well.r, well.g, well.b, 1);
    cairo_pattern_add_color_stop_rgba(pat, 0.5, lit.r, lit.g, lit.b, 1);
    cairo_pattern_add_color_stop_rgba(pat, 1.0, well.r, well.g, well.b, 1);
    cairo_set_source(cr, pat);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(pat);
    Use(cr, p.Get("Outline"));
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    // Ridges of the cylinder, densest and brightest at its front.
    const SColor ridge = p.IsDark() ? kBlack : p.Get("Outline");
    // The rows are a fixed 4 px apart and only their alpha varies with the sine: for h = 100 it is
    // about 0.22 at y = 6 and 0.5 at y = 50, the middle.
    for (int y = 6; y <= h - 6; y += 4)
    {
        const double t = std::sin(kPi * y / h);
        Use(cr, WithAlpha(ridge, 0.15 + 0.35 * t));
        cairo_rectangle(cr, 3, y, w - 6, 1);
        cairo_fill(cr);
    }
}

void DrawWheelHandle(cairo_t* cr, const CPalette& p, int w, int h) { DrawHandle(cr, p, w, h); }

// Frame 0 is the empty box and returns early; any other frame is the filled box with a tick. The
// tick's points are fractions of the size, so one shape serves the 16 and the 12 px box.
void DrawToggle(cairo_t* cr, const CPalette& p, int frame, int size)
{
    const double r = size >= 16 ? 3.0 : 2.5;
    RoundRect(cr, 0.5, 0.5, size - 1.0, size - 1.0, r);
    cairo_set_line_width(cr, 1.0);
    if (frame == 0)
    {
        Use(cr, p.Get("Raised"));
        cairo_fill_preserve(cr);
        Use(cr, p.Get("Outline"));
        cairo_stroke(cr);
        return;
    }
    Use(cr, p.Get("Accent"));
    cairo_fill_preserve(cr);
    Use(cr, Mix(p.Get("Accent"), kBlack, 0.2));
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, size >= 16 ? 2.0 : 1.6);
    Use(cr, p.Get("AccentText"));
    cairo_move_to(cr, 0.27 * size, 0.53 * size);
    cairo_line_to(cr, 0.43 * size, 0.69 * size);
    cairo_line_to(cr, 0.74 * size, 0.33 * size);
    cairo_stroke(cr);
}

// Paints well, zones and gaps in that order. The level runs from the bottom at frame 0 to the top
// at the last frame. With h = 100 the scale spans y 98 to 2, the warning zone starts at y = 34 and
// the clip zone at y = 18.
void DrawMeter(cairo_t* cr, const CPalette& p, int frame, int w, int h, int frames)
{
    RoundRect(cr, 0.5, 0.5, w - 1.0, h - 1.0, 2.0);
    Use(cr, p.Get("Display"));
    cairo_fill_preserve(cr);
    Use(cr, p.Get("Outline"));
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    // Frames map -60 dB .. +12 dB; -12 dB and 0 dB sit at 48/72 and 60/72 of the height.
    const double top = 2, bottom = h - 2.0, height = bottom - top;
    const double level = bottom - height * frame / (frames - 1.0);
    const double warnAt = bottom - height * 48.0 / 72.0, clipAt = bottom - height * 60.0 / 72.0;
    struct SZone
    {
        double y0, y1;
        SColor color;
    };
    const SZone zones[] = {{warnAt, bottom, p.Get("MeterSafe")},
                           {clipAt, warnAt, p.Get("MeterWarn")},
                           {top, clipAt, p.Get("Clip")}};
    for (const SZone& z : zones)
    {
        Use(cr, WithAlpha(z.color, 0.14));
        cairo_rectangle(cr, 2, z.y0, w - 4, z.y1 - z.y0);
        cairo_fill(cr);
        // Only the part of a zone below the level is lit; the rest keeps the faint tint. Frame 36
        // of 72 puts the level near y = 49.3, so the safe zone is lit from there down and the two
        // above it stay dim.
        const double lit0 = std::max(z.y0, level);
        if (lit0 < z.y1)
        {
            Use(cr, z.color);
            cairo_rectangle(cr, 2, lit0, w - 4, z.y1 - lit0);
            cairo_fill(cr);
        }
    }
    // Segment gaps every 3 px.
    Use(cr, p.Get("Display"));
    // Painted over the zones in the well's colour, which cuts the lit bar and the tint into
    // segments alike. This has to follow the zone loop.
    for (double y = bottom - 3; y > top; y -= 3)
    {
        cairo_rectangle(cr, 2, y, w - 4, 1);
        cairo_fill(cr);
    }
}

// ---- keys --------------------------------------------------------------------------------------

void DrawKey(cairo_t* cr, const CPalette& p, int frame, int w, int h, bool black)
{
    const bool held = (frame & 1) != 0;
    const bool inScale = (frame & 2) != 0;
    const SColor accent = p.Get("Accent");
    const SColor white = p.Get("KeyWhite"), blackKey = p.Get("KeyBlack");
    cairo_set_line_width(cr, 1.0);
    if (!black)
    {
        const SColor body = held ? Mix(white, accent, p.IsDark() ? 0.45 : 0.35) : white;
        // The shape is w - 2 wide, so the stroke ends one pixel before the right edge. At w = 16
        // column 15 stays empty and separates the key from its neighbour.
        KeyShape(cr, 0.5, 0, w - 2.0, h - 0.5, 2.5);
        FillVertical(cr, 0, h, Mix(body, kBlack, 0.06), body);
        Use(cr, WithAlpha(blackKey, 0.55));
        cairo_stroke(cr);
        // The key bed's shadow over the top of the key.
        cairo_pattern_t* s = cairo_pattern_create_linear(0, 0, 0, held ? 10 : 6);
        // A held key gets a deeper and stronger shadow, 10 px at 0.35 against 6 px at 0.25, so it
        // looks pushed down.
        cairo_pattern_add_color_stop_rgba(s, 0, 0, 0, 0, held ? 0.35 : 0.25);
        cairo_pattern_add_color_stop_rgba(s, 1, 0, 0, 0, 0);
        cairo_set_source(cr, s);
        cairo_rectangle(cr, 1, 0, w - 3.0, held ? 10 : 6);
        cairo_fill(cr);
        cairo_pattern_destroy(s);
        if (!held)
        {
            // The lit front edge.
            Use(cr, WithAlpha(kBlack, 0.10));
            cairo_rectangle(cr, 1.5, h - 4.0, w - 4.0, 1);
            cairo_fill(cr);
        }
        if (inScale)
        {
            // A held key is already tinted with the accent, so its dot is darkened to stay
            // visible.
            Use(cr, held ? Mix(accent, kBlack, 0.35) : accent);
            // Centred on the drawn key, not on the image, as the last column is empty: x = 7.5 for
            // w = 16.
            cairo_arc(cr, (w - 1) / 2.0, h - 10.0, 2.5, 0, 2 * kPi);
            cairo_fill(cr);
        }
        return;
    }
    const SColor body = held ? Mix(blackKey, accent, 0.55) : blackKey;
    KeyShape(cr, 0.5, 0, w - 1.0, h - 0.5, 2.0);
    FillVertical(cr, 0, h, body, Mix(body, kWhite, 0.08));
    Use(cr, Mix(blackKey, kBlack, 0.4));
    cairo_stroke(cr);
    // The front face catches a little light; it is shorter when the key is held down.
    const double front = held ? 3.0 : 5.0;
    // The light fades in downwards over the front face. With h = 44 the face covers y 38 to 43, or
    // 40 to 43 when the key is held.
    cairo_pattern_t* f = cairo_pattern_create_linear(0, h - front - 1.0, 0, h - 1.0);
    cairo_pattern_add_color_stop_rgba(f, 0, 1, 1, 1, 0.0);
    cairo_pattern_add_color_stop_rgba(f, 1, 1, 1, 1, held ? 0.10 : 0.14);
    cairo_set_source(cr, f);
    cairo_rectangle(cr, 1.5, h - front - 1.0, w - 3.0, front);
    cairo_fill(cr);
    cairo_pattern_destroy(f);
    Use(cr, WithAlpha(kWhite, held ? 0.12 : 0.18));
    cairo_rectangle(cr, 1.5, h - front - 1.5, w - 3.0, 0.5);
    cairo_fill(cr);
    if (inScale)
    {
        Use(cr, held ? p.Get("AccentText") : accent);
        // The dot is placed from the front face and so moves down with a held key: y = 32 at rest
        // and 34 held, for h = 44.
        cairo_arc(cr, w / 2.0, h - front - 7.0, 2.0, 0, 2 * kPi);
        cairo_fill(cr);
    }
}

// ---- icons -------------------------------------------------------------------------------------

// Icons are drawn in a 16 x 16 box with 1.5 px lines.
struct SIconPen
{
    // Used for outlines and also for solid parts such as the eye's pupil; a pen is made for each
    // frame from the palette.
    SColor line;
    SColor fill;  // for the solid parts of "on" frames
    bool on = false;
};

// Strokes the path built so far and clears it, so each call ends one part of an icon. Caps and
// joins are set every time, which keeps the icons independent of what was drawn before.
void Stroke(cairo_t* cr, const SIconPen& pen, double width = 1.5)
{
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    Use(cr, pen.line);
    cairo_stroke(cr);
}

void Fill(cairo_t* cr, const SColor& c)
{
    Use(cr, c);
    cairo_fill(cr);
}

// Centres the visible ink of the text on (cx, cy), not its advance width. The bearings are taken
// off because the ink does not start at the pen position: with width 6, bearing 1 and cx 8 the pen
// goes to x = 4 and the ink covers 5 to 11. The glyphs are added to the path and filled, so the
// path must be empty on entry.
void Text(cairo_t* cr, const char* text, double size, double cx, double cy, const SColor& c)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
    cairo_text_path(cr, text);
    Fill(cr, c);
}

void IconAdd(cairo_t* cr, const SIconPen& pen)
{
    // Both bars go into one stroke, so the crossing is painted once even in a translucent colour.
    Line(cr, 8, 3, 8, 13);
    Line(cr, 3, 8, 13, 8);
    Stroke(cr, pen, 2.0);
}

void IconDelete(cairo_t* cr, const SIconPen& pen)
{
    Line(cr, 2.5, 4.5, 13.5, 4.5);
    // Line leaves the current point at its end, and the two cairo_line_to calls continue from
    // there to form the handle on the lid.
    Line(cr, 6, 4.5, 6.5, 2.5);
    cairo_line_to(cr, 9.5, 2.5);
    cairo_line_to(cr, 10, 4.5);
    Stroke(cr, pen);
    cairo_move_to(cr, 4, 4.5);
    cairo_line_to(cr, 4.8, 13.5);
    cairo_line_to(cr, 11.2, 13.5);
    cairo_line_to(cr, 12, 4.5);
    Stroke(cr, pen);
    Line(cr, 6.7, 7, 6.9, 11);
    Line(cr, 9.3, 7, 9.1, 11);
    Stroke(cr, pen, 1.2);
}

// Shared by IconShow and both frames of IconHidden, so the eye stays identical where a slash is
// added.
void Eye(cairo_t* cr, const SIconPen& pen)
{
    cairo_move_to(cr, 1.5, 8);
    cairo_curve_to(cr, 4, 3.5, 12, 3.5, 14.5, 8);
    cairo_curve_to(cr, 12, 12.5, 4, 12.5, 1.5, 8);
    cairo_close_path(cr);
    Stroke(cr, pen);
    cairo_arc(cr, 8, 8, 2.2, 0, 2 * kPi);
    Fill(cr, pen.line);
}

void IconShow(cairo_t* cr, const SIconPen& pen) { Eye(cr, pen); }

void Chevron(cairo_t* cr, const SIconPen& pen, bool right)
{
    // The two directions are mirror images about x = 8, the middle of the icon box.
    const double x0 = right ? 6 : 10, x1 = right ? 10.5 : 5.5;
    cairo_move_to(cr, x0, 3.5);
    cairo_line_to(cr, x1, 8);
    cairo_line_to(cr, x0, 12.5);
    Stroke(cr, pen, 2.0);
}

void IconNext(cairo_t* cr, const SIconPen& pen) { Chevron(cr, pen, true); }
void IconPrev(cairo_t* cr, const SIconPen& pen) { Chevron(cr, pen, false); }

void IconTab(cairo_t* cr, const SIconPen& pen)
{
    // A page with a row of tabs, the first one in front.
    RoundRect(cr, 1.5, 6, 13, 8, 1.5);
    Stroke(cr, pen);
    RoundRect(cr, 1.5, 2.5, 5, 4.5, 1);
    Fill(cr, pen.line);
    // Left open at the bottom, because the page's top edge at y = 6 already closes this tab.
    cairo_move_to(cr, 8, 6);
    cairo_line_to(cr, 8, 3.5);
    cairo_line_to(cr, 12, 3.5);
    cairo_line_to(cr, 12, 6);
    Stroke(cr, pen, 1.25);
}

void IconEdit(cairo_t* cr, const SIconPen& pen)
{
    cairo_move_to(cr, 3, 13);
    cairo_line_to(cr, 3.5, 10);
    cairo_line_to(cr, 10.5, 3);
    cairo_line_to(cr, 13, 5.5);
    cairo_line_to(cr, 6, 12.5);
    cairo_close_path(cr);
    Stroke(cr, pen);
    Line(cr, 9, 4.5, 11.5, 7);
    Stroke(cr, pen, 1.2);
}

void Document(cairo_t* cr, const SIconPen& pen)
{
    cairo_move_to(cr, 3.5, 1.5);
    cairo_line_to(cr, 9.5, 1.5);
    cairo_line_to(cr, 12.5, 4.5);
    cairo_line_to(cr, 12.5, 14.5);
    cairo_line_to(cr, 3.5, 14.5);
    cairo_close_path(cr);
    Stroke(cr, pen);
    // The fold meets the cut corner of the outline at (9.5, 1.5) and (12.5, 4.5); moving the
    // corner means moving both.
    cairo_move_to(cr, 9.5, 1.5);
    cairo_line_to(cr, 9.5, 4.5);
    cairo_line_to(cr, 12.5, 4.5);
    Stroke(cr, pen, 1.2);
}

void IconNew(cairo_t* cr, const SIconPen& pen)
{
    Document(cr, pen);
    Line(cr, 8, 7, 8, 12);
    Line(cr, 5.5, 9.5, 10.5, 9.5);
    Stroke(cr, pen);
}

// Draws a die of side s at (x, y) showing five, with pips of radius pip on the quarter points:
// side 12 at x = 2 puts them at 5, 8 and 11. Sides of 8 or less get a thinner outline, as for the
// small die on IconLoadRandom.
void Die(cairo_t* cr, const SIconPen& pen, double x, double y, double s, double pip)
{
    RoundRect(cr, x, y, s, s, s * 0.2);
    Stroke(cr, pen, s > 8 ? 1.5 : 1.2);
    const double q = s / 4;
    const double pts[5][2] = {{x + q, y + q}, {x + 3 * q, y + q}, {x + 2 * q, y + 2 * q}, {x + q, y + 3 * q},
                              {x + 3 * q, y + 3 * q}};
    for (const auto& pt : pts)
    {
        cairo_arc(cr, pt[0], pt[1], pip, 0, 2 * kPi);
        Fill(cr, pen.line);
    }
}

void IconRandom(cairo_t* cr, const SIconPen& pen) { Die(cr, pen, 2, 2, 12, 1.15); }

void IconArrows(cairo_t* cr, const SIconPen& pen)
{
    cairo_move_to(cr, 4, 6.5);
    cairo_line_to(cr, 8, 2.5);
    cairo_line_to(cr, 12, 6.5);
    Stroke(cr, pen, 1.75);
    cairo_move_to(cr, 4, 9.5);
    cairo_line_to(cr, 8, 13.5);
    cairo_line_to(cr, 12, 9.5);
    Stroke(cr, pen, 1.75);
}

void IconSettings(cairo_t* cr, const SIconPen& pen)
{
    // A gear of eight teeth around a hole.
    const int teeth = 8;
    cairo_new_path(cr);
    for (int i = 0; i < teeth; ++i)
    {
        const double a = 2 * kPi * i / teeth;
        const double half = kPi / teeth * 0.5;
        // The tip of a tooth spans 11.25 degrees to either side of a multiple of 45. cairo_arc
        // joins each arc to the one before with a straight line, which makes the flanks.
        cairo_arc(cr, 8, 8, 6.5, a - half, a + half);
        cairo_arc(cr, 8, 8, 4.8, a + half * 2.0, a + 2 * kPi / teeth - half * 2.0);
    }
    cairo_close_path(cr);
    cairo_new_sub_path(cr);
    cairo_arc_negative(cr, 8, 8, 2.2, 2 * kPi, 0);
    // Under this rule the inner circle is cut out of the gear as a hole. The rule is context
    // state, so the default is put back after the fill.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    Fill(cr, pen.line);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void IconLock(cairo_t* cr, const SIconPen& pen)
{
    RoundRect(cr, 3, 7, 10, 7.5, 1.5);
    Fill(cr, pen.line);
    // With y pointing down, pi to 2 pi is the upper half circle. The legs end at y = 7.5, inside
    // the body that starts at y = 7, so no gap shows.
    cairo_arc(cr, 8, 6.5, 3, kPi, 2 * kPi);
    cairo_move_to(cr, 5, 6.5);
    cairo_line_to(cr, 5, 7.5);
    cairo_move_to(cr, 11, 6.5);
    cairo_line_to(cr, 11, 7.5);
    Stroke(cr, pen, 1.75);
}

void IconHelp(cairo_t* cr, const SIconPen& pen)
{
    cairo_arc(cr, 8, 8, 6.25, 0, 2 * kPi);
    Stroke(cr, pen);
    Text(cr, "?", 10, 8, 8.2, pen.line);
}

void Folder(cairo_t* cr, const SIconPen& pen)
{
    // The back of the folder is an open line; the front flap that follows is a closed shape
    // sharing the corner at (1.5, 13).
    cairo_move_to(cr, 1.5, 13);
    cairo_line_to(cr, 1.5, 3.5);
    cairo_line_to(cr, 6, 3.5);
    cairo_line_to(cr, 7.5, 5);
    cairo_line_to(cr, 13, 5);
    cairo_line_to(cr, 13, 7);
    Stroke(cr, pen);
    cairo_move_to(cr, 1.5, 13);
    cairo_line_to(cr, 4, 7.5);
    cairo_line_to(cr, 14.5, 7.5);
    cairo_line_to(cr, 12, 13);
    cairo_close_path(cr);
    Stroke(cr, pen);
}

void IconLoad(cairo_t* cr, const SIconPen& pen) { Folder(cr, pen); }

void IconLoadRandom(cairo_t* cr, const SIconPen& pen)
{
    cairo_move_to(cr, 1.5, 12);
    cairo_line_to(cr, 1.5, 2.5);
    cairo_line_to(cr, 5.5, 2.5);
    cairo_line_to(cr, 7, 4);
    cairo_line_to(cr, 11, 4);
    cairo_line_to(cr, 11, 6);
    Stroke(cr, pen);
    // The flap stops at x = 8 and is left open, to make room for the die that starts at 8.5.
    cairo_move_to(cr, 1.5, 12);
    cairo_line_to(cr, 3.5, 6.5);
    cairo_line_to(cr, 8, 6.5);
    Stroke(cr, pen);
    Die(cr, pen, 8.5, 8.5, 7, 0.8);
}

void IconView(cairo_t* cr, const SIconPen& pen)
{
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
        {
            RoundRect(cr, 2.5 + i * 6.5, 2.5 + j * 6.5, 4.5, 4.5, 1);
            Stroke(cr, pen);
        }
}

void IconZoom(cairo_t* cr, const SIconPen& pen)
{
    cairo_arc(cr, 6.75, 6.75, 4.25, 0, 2 * kPi);
    Stroke(cr, pen);
    // The handle starts just outside the lens, whose edge on this diagonal is at about 9.76.
    Line(cr, 10, 10, 13.5, 13.5);
    Stroke(cr, pen, 2.25);
}

void IconAddEffect(cairo_t* cr, const SIconPen& pen)
{
    // A wave through a slot, and the plus that adds one.
    cairo_move_to(cr, 1.5, 9);
    cairo_curve_to(cr, 3.5, 3.5, 5.5, 3.5, 6.5, 9);
    cairo_curve_to(cr, 7.5, 14.5, 9.5, 14.5, 10, 11);
    Stroke(cr, pen);
    Line(cr, 12.5, 1.5, 12.5, 7.5);
    Line(cr, 9.5, 4.5, 15.5, 4.5);
    Stroke(cr, pen, 1.75);
}

void IconGrip(cairo_t* cr, const SIconPen& pen)
{
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
        {
            cairo_arc(cr, 6 + 4 * i, 4 + 4 * j, 1.25, 0, 2 * kPi);
            Fill(cr, pen.line);
        }
}

void IconBypass(cairo_t* cr, const SIconPen& pen)
{
    // From -50 degrees clockwise through the bottom to 230, which leaves an 80 degree gap at the
    // top for the upright bar.
    cairo_arc(cr, 8, 8.5, 5.25, Radians(-50), Radians(230));
    Stroke(cr, pen, 1.75);
    Line(cr, 8, 2, 8, 8);
    Stroke(cr, pen, 1.75);
}

// When on, the box is filled with the line colour and the letter takes pen.fill to stand out from
// it; when off, outline and letter both use the line colour.
void Letter(cairo_t* cr, const SIconPen& pen, const char* letter)
{
    RoundRect(cr, 1.5, 1.5, 13, 13, 2.5);
    if (pen.on)
    {
        Fill(cr, pen.line);
        Text(cr, letter, 10, 8, 8, pen.fill);
        return;
    }
    Stroke(cr, pen, 1.25);
    Text(cr, letter, 10, 8, 8, pen.line);
}

void IconSolo(cairo_t* cr, const SIconPen& pen) { Letter(cr, pen, "S"); }
void IconMute(cairo_t* cr, const SIconPen& pen) { Letter(cr, pen, "M"); }

void IconFavourite(cairo_t* cr, const SIconPen& pen)
{
    cairo_new_path(cr);
    // Ten corners 36 degrees apart, starting straight up and alternating between radius 6.5 and
    // 2.8, give a star with five points. The first cairo_line_to acts as a move because the path
    // was just cleared.
    for (int i = 0; i < 10; ++i)
    {
        const double a = -kPi / 2 + kPi * i / 5;
        const double r = (i % 2 == 0) ? 6.5 : 2.8;
        cairo_line_to(cr, 8 + std::cos(a) * r, 8.6 + std::sin(a) * r);
    }
    cairo_close_path(cr);
    if (pen.on)
    {
        Use(cr, pen.line);
        // Keeps the path for the stroke below, which both frames share, so the star has the same
        // size on and off.
        cairo_fill_preserve(cr);
    }
    Stroke(cr, pen, 1.25);
}

void IconPlay(cairo_t* cr, const SIconPen& pen)
{
    cairo_move_to(cr, 4.5, 2.5);
    cairo_line_to(cr, 13, 8);
    cairo_line_to(cr, 4.5, 13.5);
    cairo_close_path(cr);
    if (pen.on)
    {
        Use(cr, pen.line);
        cairo_fill_preserve(cr);
    }
    Stroke(cr, pen, 1.5);
}

void IconHidden(cairo_t* cr, const SIconPen& pen)
{
    Eye(cr, pen);
    if (pen.on)
    {
        Line(cr, 2.5, 14, 13.5, 2);
        Stroke(cr, pen, 1.75);
    }
}

// ---- product mark ------------------------------------------------------------------------------

void DrawProduct(cairo_t* cr, const CPalette& p)
{
    // All coordinates here are fixed for the 100 x 100 frame the table gives this image; they do
    // not follow a size passed in.
    const SColor accent = p.Get("Accent");
    const SColor deep = Mix(accent, kBlack, 0.55);
    RoundRect(cr, 2, 2, 96, 96, 20);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 2, 0, 98);
    cairo_pattern_add_color_stop_rgba(g, 0, accent.r, accent.g, accent.b, 1);
    cairo_pattern_add_color_stop_rgba(g, 1, deep.r, deep.g, deep.b, 1);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // Three voices of one wave, the front one brightest.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double phases[] = {0.9, 0.45, 0.0};
    const double alphas[] = {0.3, 0.55, 1.0};
    for (int k = 0; k < 3; ++k)
    {
        cairo_new_path(cr);
        for (int i = 0; i <= 64; ++i)
        {
            const double x = 14 + 72.0 * i / 64;
            // One and a half periods under a half-sine envelope. The envelope is zero at both
            // ends, so the three curves meet there at y = 36. At i = 32 with phase 0 the sine is
            // -1 and the envelope 1, which gives y = 50, the lowest point.
            const double y = 36 - 14 * std::sin(2 * kPi * (i / 64.0) * 1.5 + phases[k]) * std::sin(kPi * i / 64.0);
            cairo_line_to(cr, x, y);
        }
        cairo_set_line_width(cr, k == 2 ? 4.0 : 3.0);
        Use(cr, WithAlpha(kWhite, alphas[k]));
        cairo_stroke(cr);
    }
    Text(cr, "V3", 36, 50, 71, kWhite);
}

// ---- the table ---------------------------------------------------------------------------------

using FIcon = void (*)(cairo_t*, const SIconPen&);

// Makes a spec with a single frame from a plain icon function, drawn in the text colour.
SImageSpec Icon(const char* index, const char* file, FIcon icon)
{
    return {index, file, 16, 16, 1, [icon](cairo_t* cr, const CPalette& p, int, double) {
                icon(cr, {p.Get("Text"), p.Get("AccentText"), false});
            }};
}

// Two frames: off in the secondary text colour, on in the accent (or the on colour given).
SImageSpec IconPair(const char* index, const char* file, FIcon icon, const char* onColor = "Accent")
{
    // The callback lives on in the table, so it holds its own copy of the name and not the
    // caller's pointer.
    const std::string on = onColor;
    return {index, file, 16, 16, 2, [icon, on](cairo_t* cr, const CPalette& p, int frame, double) {
                // TextOn chooses the letter colour against the actual on colour, since that can be
                // one other than the accent, for which AccentText alone need not be readable.
                if (frame == 0)
                    icon(cr, {p.Get("TextSecondary"), p.Get("AccentText"), false});
                else
                    icon(cr, {p.Get(on), TextOn(p, p.Get(on)), true});
            }};
}

// The 101 frames belong to DrawKnob's division by 100: frame 100 is the end of the sweep. Change
// the two together.
SImageSpec Knob(const char* index, const char* file, int size, bool bipolar)
{
    return {index, file, size, size, 101, [size, bipolar](cairo_t* cr, const CPalette& p, int frame, double) {
                DrawKnob(cr, p, frame, size, bipolar);
            }};
}

// Builds the table that both the PNG writer and ImagesXml go through, in this order. Where a
// lambda repeats a size or frame count, it must equal the numbers in its own entry, or the drawing
// no longer fits its frame.
std::vector<SImageSpec> MakeSpecs()
{
    std::vector<SImageSpec> s;
    s.push_back(Knob("knob48", "knob48.png", 48, false));
    s.push_back(Knob("knob32", "knob32.png", 32, false));
    s.push_back(Knob("knob48Bi", "knob48bi.png", 48, true));
    s.push_back(Knob("knob32Bi", "knob32bi.png", 32, true));
    // At 24 px the plain name is the bipolar knob and the variant with "Uni" is the other, the
    // reverse of the larger sizes.
    s.push_back(Knob("knobMatrix24", "knobmatrix24.png", 24, true));
    s.push_back(Knob("knobMatrixUni24", "knobmatrixuni24.png", 24, false));
    s.push_back({"sliderHandleV", "sliderhandlev.png", 10, 20, 1,
                 [](cairo_t* cr, const CPalette& p, int, double) { DrawHandle(cr, p, 10, 20); }});
    s.push_back({"sliderHandleH", "sliderhandleh.png", 20, 10, 1,
                 [](cairo_t* cr, const CPalette& p, int, double) { DrawHandle(cr, p, 20, 10); }});
    s.push_back({"wheel", "wheel.png", 20, 100, 1,
                 [](cairo_t* cr, const CPalette& p, int, double) { DrawWheel(cr, p, 20, 100); }});
    s.push_back({"wheelHandle", "wheelhandle.png", 20, 12, 1,
                 [](cairo_t* cr, const CPalette& p, int, double) { DrawWheelHandle(cr, p, 20, 12); }});
    s.push_back({"toggle16", "toggle16.png", 16, 16, 2,
                 [](cairo_t* cr, const CPalette& p, int f, double) { DrawToggle(cr, p, f, 16); }});
    s.push_back({"toggle12", "toggle12.png", 12, 12, 2,
                 [](cairo_t* cr, const CPalette& p, int f, double) { DrawToggle(cr, p, f, 12); }});
    // 72 is both the number of frames and the value DrawMeter scales by, so that frame 71 reaches
    // the top.
    s.push_back({"meter", "meter.png", 10, 100, 72,
                 [](cairo_t* cr, const CPalette& p, int f, double) { DrawMeter(cr, p, f, 10, 100, 72); }});
    s.push_back({"keyWhite", "keywhite.png", 16, 72, 4,
                 [](cairo_t* cr, const CPalette& p, int f, double) { DrawKey(cr, p, f, 16, 72, false); }});
    s.push_back({"keyBlack", "keyblack.png", 10, 44, 4,
                 [](cairo_t* cr, const CPalette& p, int f, double) { DrawKey(cr, p, f, 10, 44, true); }});
    s.push_back(Icon("iconAdd", "iconadd.png", IconAdd));
    s.push_back(Icon("iconDelete", "icondelete.png", IconDelete));
    s.push_back(Icon("iconShow", "iconshow.png", IconShow));
    s.push_back(Icon("iconNext", "iconnext.png", IconNext));
    s.push_back(Icon("iconPrev", "iconprev.png", IconPrev));
    s.push_back(Icon("iconTab", "icontab.png", IconTab));
    s.push_back(Icon("iconEdit", "iconedit.png", IconEdit));
    s.push_back(Icon("iconNew", "iconnew.png", IconNew));
    s.push_back(Icon("iconRandom", "iconrandom.png", IconRandom));
    s.push_back(Icon("iconArrows", "iconarrows.png", IconArrows));
    s.push_back(Icon("iconSettings", "iconsettings.png", IconSettings));
    s.push_back(Icon("iconLock", "iconlock.png", IconLock));
    s.push_back(Icon("iconHelp", "iconhelp.png", IconHelp));
    s.push_back(Icon("iconLoad", "iconload.png", IconLoad));
    s.push_back(Icon("iconLoadRandom", "iconloadrandom.png", IconLoadRandom));
    s.push_back(Icon("iconView", "iconview.png", IconView));
    s.push_back(Icon("iconZoom", "iconzoom.png", IconZoom));
    s.push_back(Icon("iconAddEffect", "iconaddeffect.png", IconAddEffect));
    s.push_back(Icon("iconGrip", "icongrip.png", IconGrip));
    s.push_back(IconPair("iconBypass", "iconbypass.png", IconBypass));
    s.push_back(IconPair("iconSolo", "iconsolo.png", IconSolo, "MeterWarn"));
    s.push_back(IconPair("iconMute", "iconmute.png", IconMute));
    s.push_back(IconPair("iconFavourite", "iconfavourite.png", IconFavourite, "MeterWarn"));
    s.push_back(IconPair("iconPlay", "iconplay.png", IconPlay));
    s.push_back(IconPair("iconHidden", "iconhidden.png", IconHidden));
    s.push_back({"product", "product.png", 100, 100, 1,
                 [](cairo_t* cr, const CPalette& p, int, double) { DrawProduct(cr, p); }});
    return s;
}

std::string HighResolutionName(const std::string& file)
{
    const size_t dot = file.rfind('.');
    return (dot == std::string::npos ? file : file.substr(0, dot)) + "@2x.png";
}
}  // namespace

// Ratio of the two relative luminances, from 1 for equal colours to 21 for black on white. The
// order of the arguments does not matter, and alpha is ignored.
double Contrast(const SColor& a, const SColor& b)
{
    auto luminance = [](const SColor& c) {
        auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Returns whichever of the palette's two text colours contrasts more with the fill; on a tie it is
// AccentText.
SColor TextOn(const CPalette& palette, const SColor& fill)
{
    const SColor accentText = palette.Get("AccentText"), text = palette.Get("Text");
    return Contrast(accentText, fill) >= Contrast(text, fill) ? accentText : text;
}

// Adds the colours under NamedColors to the map; a repeated name takes the last value. The first
// unreadable entry ends the read with false, and entries read before it stay in the map, so a
// palette is usable only after true. The error pointer may be null.
bool CPalette::Read(const std::string& path, std::string* error)
{
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
    {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    const tinyxml2::XMLElement* section = doc.RootElement()->FirstChildElement("NamedColors");
    if (!section)
    {
        if (error)
            *error = path + " has no NamedColors";
        return false;
    }
    for (auto* e = section->FirstChildElement(); e; e = e->NextSiblingElement())
    {
        const char* name = e->Attribute("name");
        const char* value = e->Attribute("color");
        SColor c;
        // Attribute gives null when the attribute is absent, so the name is tested again before it
        // goes into the message.
        if (!name || !value || !ParseHex(value, c))
        {
            if (error)
                *error = path + ": unreadable colour " + (name ? name : "(no name)");
            return false;
        }
        m_colors[name] = c;
    }
    return true;
}

// A name that is not in the palette gives opaque magenta and no error, so a missing colour shows
// up in the image itself.
SColor CPalette::Get(const std::string& name) const
{
    auto it = m_colors.find(name);
    return it == m_colors.end() ? SColor {1, 0, 1, 1} : it->second;
}

// Compares the plain channel sums of background and text. Equal sums, as when both names are
// missing, count as light.
bool CPalette::IsDark() const
{
    const SColor b = Get("Background"), t = Get("Text");
    return b.r + b.g + b.b < t.r + t.g + t.b;
}

const std::vector<SImageSpec>& ImageSpecs()
{
    // Built on the first call and kept, so references to the table stay valid for the rest of the
    // run.
    static const std::vector<SImageSpec> specs = MakeSpecs();
    return specs;
}

// Returns a new surface that the caller must destroy. All frames share one image, stacked
// downwards: the 48 px knob at scale 2 is 96 wide and 48 * 101 * 2 = 9696 high.
cairo_surface_t* DrawStrip(const SImageSpec& spec, const CPalette& palette, int scale)
{
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec.width * scale, spec.height * spec.frames * scale);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    // Without hinting the glyphs are not fitted to the pixel grid, so text keeps the same shape
    // and place at both scales.
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    for (int f = 0; f < spec.frames; ++f)
    {
        // Save and restore undo the clip, the transform and whatever line or colour settings a
        // frame made, so each frame starts from the same state.
        cairo_save(cr);
        // The clip is set before the transform and is therefore in strip pixels; it keeps a
        // drawing that overshoots out of the neighbouring frames.
        cairo_rectangle(cr, 0, f * spec.height * scale, spec.width * scale, spec.height * scale);
        cairo_clip(cr);
        // The shift comes before the scaling because it already includes the scale: frame 2 of a
        // 48 px image at scale 2 starts at 192. The other way round it would be doubled.
        cairo_translate(cr, 0, f * spec.height * scale);
        cairo_scale(cr, scale, scale);
        spec.draw(cr, palette, f, scale);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// Lists one line for each table entry with the size of a single frame at scale 1; the "@2x" files
// are not listed. Names go in without XML escaping, so the table must keep to plain characters.
std::string ImagesXml()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!-- Written by the image program (make skin-images): sizes are one frame at 100 %. -->\n"
                      "<vstgui-ui-description>\n<Images>\n";
    for (const SImageSpec& s : ImageSpecs())
    {
        char line[256];
        // snprintf cuts an entry at 255 characters, so index and file names have to stay short.
        std::snprintf(line, sizeof(line),
                      "  <Image index=\"%s\" name=\"%s\" numberOfImages=\"%d\" width=\"%d\" height=\"%d\"/>\n",
                      s.index.c_str(), s.file.c_str(), s.frames, s.width, s.height);
        xml += line;
    }
    xml += "</Images>\n</vstgui-ui-description>\n";
    return xml;
}

// Reads the palette first, so a bad colors.xml fails before anything is written. Then come two
// PNGs for each spec and images.xml last. The first failure stops the run with a message in error;
// files written up to then remain.
bool WriteSkinImages(const std::string& skinFolder, const std::string& outFolder, std::string& error)
{
    namespace fs = std::filesystem;
    CPalette palette;
    if (!palette.Read((fs::path(skinFolder) / "colors.xml").string(), &error))
        return false;
    std::error_code ec;
    // With an error code the call does not throw, and the code is not looked at: if the folder
    // cannot be made, the first PNG write fails and reports it.
    fs::create_directories(outFolder, ec);
    for (const SImageSpec& spec : ImageSpecs())
        for (int scale : {1, 2})
        {
            const std::string name = scale == 1 ? spec.file : HighResolutionName(spec.file);
            const std::string path = (fs::path(outFolder) / name).string();
            cairo_surface_t* strip = DrawStrip(spec, palette, scale);
            const cairo_status_t status = cairo_surface_write_to_png(strip, path.c_str());
            // Destroyed before the status is tested, so the failing path frees the surface too.
            cairo_surface_destroy(strip);
            if (status != CAIRO_STATUS_SUCCESS)
            {
                error = "cannot write " + path + ": " + cairo_status_to_string(status);
                return false;
            }
        }
    const std::string xmlPath = (fs::path(outFolder) / "images.xml").string();
    std::ofstream out(xmlPath, std::ios::binary | std::ios::trunc);
    out << ImagesXml();
    if (!out)
    {
        error = "cannot write " + xmlPath;
        return false;
    }
    return true;
}
}  // namespace skinimages
