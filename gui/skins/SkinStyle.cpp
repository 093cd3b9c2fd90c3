/*
 * Reads one style element of a skin's XML and draws boxes, symbols and text with it. Read resolves
 * colours and fonts through the owning CSkin and stores unscaled measures; the getters scale these
 * when asked, and the draw methods use the getters. Draw, DrawText and DrawMultilineText set the
 * font and inset the rectangle, then pass on to DrawSymbolText, DrawFittedLine or DrawWrapped. The
 * style keeps a plain pointer to its skin, which must outlive it, and owns one reference to each
 * of its two fonts.
 */
#include "gui/skins/SkinStyle.h"

#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/skins/Skin.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace VSTGUI;

namespace
{
// Turns a whole percentage into a factor: "50" gives 0.5. A missing or unreadable attribute gives
// 1, which leaves the colour's intensity or alpha unchanged when multiplied.
float PercentAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    int value = 100;
    if (const char* text = e->Attribute(name))
        if (std::sscanf(text, "%d", &value) != 1)
            value = 100;
    return static_cast<float>(value) * 0.01f;
}

float FloatAttribute(const tinyxml2::XMLElement* e, const char* name, float fallback)
{
    float value = fallback;
    if (const char* text = e->Attribute(name))
        if (std::sscanf(text, "%f", &value) != 1)
            value = fallback;
    return value;
}

// Limit for a font size before the factor is applied; at factor 2 the drawn size may reach 1024.
constexpr int32_t kMaxFontSize = 512;

int32_t IntAttribute(const tinyxml2::XMLElement* e, const char* name, int32_t fallback)
{
    int value = fallback;
    if (const char* text = e->Attribute(name))
        if (std::sscanf(text, "%d", &value) != 1)
            value = fallback;
    return value;
}

// A colour the skin doesn't have becomes fully transparent, and the draw methods skip text,
// symbols and frames whose alpha is 0. The entry is converted on each call, so nothing shaded is
// cached.
CColor Shade(const SSkinColor* entry, float intensity, float alpha)
{
    CColor out(0, 0, 0, 0);
    if (!entry)
        return out;
    const CColor source = entry->ToColor();
    ShadeColor(&out, &source, intensity, alpha);
    return out;
}

// Codes are 0 for left and 2 for right; any other value centres, including the 1 that Read stores
// when textAlign is missing.
CHoriTxtAlign ToAlign(int32_t alignment)
{
    return alignment == 0 ? kLeftText : alignment == 2 ? kRightText : kCenterText;
}
}  // namespace

// The font size is preset because Read returns at once for a null element; such a style still
// reports 10, or 20 at factor 2.
CSkinStyleImpl::CSkinStyleImpl(CSkin* skin, const tinyxml2::XMLElement* element, int32_t factor)
    : m_skin(skin), m_factor(factor), m_fontSize(10 * factor)
{
    Read(element);
}

CSkinStyleImpl::~CSkinStyleImpl()
{
    ReleaseFonts();
}

// Gives back the style's reference to each font and clears the pointers, so Read and the
// destructor can both call it without releasing a font twice.
void CSkinStyleImpl::ReleaseFonts()
{
    if (m_font)
        m_font->forget();
    if (m_smallerFont)
        m_smallerFont->forget();
    m_font = m_smallerFont = nullptr;
}

void CSkinStyleImpl::Read(const tinyxml2::XMLElement* e)
{
    if (!e)
        return;
    StrCopy(m_name, e->Attribute("name") ? e->Attribute("name") : "", 63);
    // Keeps the double-size style apart from the normal one by name: "Knob" becomes "Knob.2".
    if (m_factor == 2)
        StrAppend(m_name, ".2", 63);
    const char* align = e->Attribute("textAlign");
    // The m_has flags record whether the attribute was present, which the stored default alone
    // can't tell: a missing textAlign and a centred one may both leave 1.
    m_hasAlignment = align != nullptr;
    m_alignment = align ? m_skin->GetTextAlignment(align) : 1;
    m_fore = m_skin->FindColor(e->Attribute("foreColor"));
    m_back = m_skin->FindColor(e->Attribute("backColor"));
    m_frameColor = m_skin->FindColor(e->Attribute("frameColor"));
    m_shadow = m_skin->FindColor(e->Attribute("shadowColor"));
    m_foreIntensity = PercentAttribute(e, "foreColorIntensity");
    m_foreAlpha = PercentAttribute(e, "foreColorAlpha");
    m_backIntensity = PercentAttribute(e, "backColorIntensity");
    m_backAlpha = PercentAttribute(e, "backColorAlpha");
    m_frameIntensity = PercentAttribute(e, "frameColorIntensity");
    m_frameAlpha = PercentAttribute(e, "frameColorAlpha");
    m_shadowIntensity = PercentAttribute(e, "shadowColorIntensity");
    m_shadowAlpha = PercentAttribute(e, "shadowColorAlpha");
    const char* transparent = e->Attribute("transparent");
    m_hasTransparent = transparent != nullptr;
    m_transparent = transparent && std::strcmp(transparent, "true") == 0;

    // Used when the element names no font, or one the skin doesn't know, and gives no fontFamily.
    char family[64] = "Normal Font";
    // A font attribute takes precedence: fontFamily, fontSize and fontStyle are then not read at
    // all. An unknown font name falls back to size 10 with no style bits.
    if (const char* fontName = e->Attribute("font"))
    {
        const SSkinFont* font = m_skin->FindFont(fontName);
        if (font)
        {
            StrCopy(family, font->GetFamily(), 63);
            m_fontStyle = font->GetStyleBits();
            m_fontSize = std::min(font->GetSize(true), kMaxFontSize) * m_factor;
        }
        else
        {
            m_fontStyle = 0;
            m_fontSize = 10 * m_factor;
        }
        m_hasFontSize = true;
    }
    else
    {
        if (const char* f = e->Attribute("fontFamily"))
            StrCopy(family, f, 63);
        const char* size = e->Attribute("fontSize");
        m_hasFontSize = size != nullptr;
        // Clamped before the multiplication, so a huge number in the file can't overflow:
        // 2000000000 becomes 512, then 1024 at factor 2. Negative values pass here and are raised
        // to 1 below.
        m_fontSize = std::clamp(IntAttribute(e, "fontSize", 10), -kMaxFontSize, kMaxFontSize) * m_factor;
        const char* style = e->Attribute("fontStyle");
        m_fontStyle = style ? m_skin->GetFontStyleBits(style) : 0;
    }
    // Drops fonts of an earlier Read before the pointers are overwritten.
    ReleaseFonts();
    // A size no text can be drawn at (a damaged file): the nearest that can.
    m_fontSize = std::clamp(m_fontSize, 1, kMaxFontSize * m_factor);
    m_font = m_skin->CreateFont(family, m_fontSize, m_fontStyle);
    // One unit smaller, for DrawFittedLine to fall back on when a line is too wide.
    m_smallerFont = m_skin->CreateFont(family, m_fontSize - 1, m_fontStyle);
    m_hasFont = m_font != nullptr;

    m_textMargin = IntAttribute(e, "textMargin", 0);
    m_textMarginY = IntAttribute(e, "textMarginY", 0);
    m_lineWidth = FloatAttribute(e, "lineWidth", 1.f);
    m_symbolLineWidth = FloatAttribute(e, "symbolLineWidth", 1.f);
    m_topLeftRadius = FloatAttribute(e, "topLeftRadius", 0.f);
    m_topRightRadius = FloatAttribute(e, "topRightRadius", 0.f);
    m_bottomLeftRadius = FloatAttribute(e, "bottomLeftRadius", 0.f);
    m_bottomRightRadius = FloatAttribute(e, "bottomRightRadius", 0.f);
    const char* flags = e->Attribute("style");
    m_hasStyleFlags = flags != nullptr;
    m_styleFlags = 0;
    // Only a leading decimal number is understood here; words give 0. ParseStyleFlags is the
    // function that knows the words.
    if (flags && std::sscanf(flags, "%d", &m_styleFlags) != 1)
        m_styleFlags = 0;
}

// The minimum goes to the skin's scaling, before the factor, so it grows with the factor too.
float CSkinStyleImpl::ScaleRounded(float value, float minimum) const
{
    return m_skin->ScaleFloat(value, true, minimum) * static_cast<float>(m_factor);
}

float CSkinStyleImpl::GetLineWidth() const
{
    return ScaleRounded(m_lineWidth, 1.f);
}
float CSkinStyleImpl::GetSymbolLineWidth() const
{
    return ScaleRounded(m_symbolLineWidth, 1.f);
}
// A radius of 0 stays square: the minimum applies to rounded corners only.
float CSkinStyleImpl::GetTopLeftRadius() const
{
    return m_topLeftRadius > 0 ? ScaleRounded(m_topLeftRadius, 2.f) : 0.f;
}
float CSkinStyleImpl::GetTopRightRadius() const
{
    return m_topRightRadius > 0 ? ScaleRounded(m_topRightRadius, 2.f) : 0.f;
}
float CSkinStyleImpl::GetBottomLeftRadius() const
{
    return m_bottomLeftRadius > 0 ? ScaleRounded(m_bottomLeftRadius, 2.f) : 0.f;
}
float CSkinStyleImpl::GetBottomRightRadius() const
{
    return m_bottomRightRadius > 0 ? ScaleRounded(m_bottomRightRadius, 2.f) : 0.f;
}
// A negative margin in the file is treated as 0, so text isn't pushed out of its box.
float CSkinStyleImpl::GetTextMargin() const
{
    return std::max(0.f, ScaleRounded(static_cast<float>(m_textMargin), 0.f));
}
float CSkinStyleImpl::GetTextMarginY() const
{
    return std::max(0.f, ScaleRounded(static_cast<float>(m_textMarginY), 0.f));
}

CColor CSkinStyleImpl::GetBackColor(float intensity, float alpha) const
{
    return Shade(m_back, m_backIntensity * intensity, m_backAlpha * alpha);
}
CColor CSkinStyleImpl::GetForeColor(float intensity, float alpha) const
{
    return Shade(m_fore, m_foreIntensity * intensity, m_foreAlpha * alpha);
}
CColor CSkinStyleImpl::GetFrameColor(float intensity, float alpha) const
{
    return Shade(m_frameColor, m_frameIntensity * intensity, m_frameAlpha * alpha);
}
CColor CSkinStyleImpl::GetShadowColor(float intensity, float alpha) const
{
    return Shade(m_shadow, m_shadowIntensity * intensity, m_shadowAlpha * alpha);
}
void CSkinStyleImpl::GetBackColor(CColor& out, float intensity, float alpha) const
{
    out = GetBackColor(intensity, alpha);
}
void CSkinStyleImpl::GetFrameColor(CColor& out, float intensity, float alpha) const
{
    out = GetFrameColor(intensity, alpha);
}
void CSkinStyleImpl::GetForeColor(CColor& out, float intensity, float alpha) const
{
    out = GetForeColor(intensity, alpha);
}

// Draws the symbol in a square as wide as the font size, centred in rect. In a 40 x 20 rectangle
// with size 10 the square starts 15 from the left and 5 from the top. It may extend past a
// rectangle smaller than the font.
void CSkinStyleImpl::DrawSymbolText(CDrawContext* context, const CRect& rect, const char* text, const CColor& fore,
                                    const CColor& shadow) const
{
    const CCoord f = m_fontSize;
    const CCoord left = rect.left + (rect.getWidth() - f) * 0.5;
    const CCoord top = rect.top + (rect.getHeight() - f) * 0.5;
    const CRect square(left, top, left + f, top + f);
    context->setLineWidth(GetSymbolLineWidth());
    // The shadow goes first, one unit right and down, so that the symbol covers it.
    if ((m_styleFlags & kStyleShadowText) && shadow.alpha > 0)
    {
        CRect moved = square;
        moved.offset(1, 1);
        context->setFrameColor(shadow);
        DrawSymbol(context, moved, text);
    }
    if (fore.alpha > 0)
    {
        context->setFrameColor(fore);
        DrawSymbol(context, square, text);
    }
}

// Draws one line, switching to a shorter text or the smaller font if it is too wide. The text must
// be writable when split is set, which is why the callers pass a copy in a local buffer. The
// caller must also have set the font, since the width is measured with the current one.
void CSkinStyleImpl::DrawFittedLine(CDrawContext* context, const CRect& rect, char* text, int32_t alignment,
                                    bool split, const CColor& fore, const CColor& shadow, int32_t direction) const
{
    const char* alternative = nullptr;
    // A backslash followed by a percent sign separates the long text from its short form. The zero
    // written over the backslash ends the long text, and the short one begins two characters
    // later.
    if (split)
        if (char* mark = std::strstr(text, "\\%"))
        {
            *mark = 0;
            alternative = mark + 2;
        }
    const char* shown = text;
    const int32_t available = static_cast<int32_t>(rect.getWidth());
    // Rounded to the nearest whole unit, so a width of 80.4 still fits into 80.
    const int32_t width = static_cast<int32_t>(std::floor(context->getStringWidth(text) + 0.5));
    if (width > available)
    {
        // The short form is preferred and keeps the normal font; the smaller font is used only
        // when there is no short form or it is empty. That font stays set in the context
        // afterwards, so each drawing method sets m_font again before it starts.
        if (alternative && *alternative)
            shown = alternative;
        else if (m_smallerFont)
            context->setFont(m_smallerFont);
    }
    if ((m_styleFlags & kStyleShadowText) && shadow.alpha > 0)
    {
        CRect moved = rect;
        moved.offset(1, 1);
        context->setFontColor(shadow);
        context->drawString(shown, moved, ToAlign(alignment), true, direction);
    }
    if (fore.alpha > 0)
    {
        context->setFontColor(fore);
        context->drawString(shown, rect, ToAlign(alignment), true, direction);
    }
}

// Wraps at the rectangle's width and draws from the top, leaving out lines that don't fit
// completely. Text beyond 4095 characters is cut.
void CSkinStyleImpl::DrawWrapped(CDrawContext* context, const CRect& rect, const char* text, int32_t lineHeight,
                                 int32_t alignment, const CColor& fore, const CColor& shadow) const
{
    // Guards the division by lineHeight below.
    if (lineHeight <= 0)
        return;
    char buffer[4096];
    StrCopy(buffer, text, 4095);
    char* lines[256];
    const int32_t count = WrapTextLines(buffer, lines, 256, context, 0, static_cast<float>(rect.getWidth()));
    // Whole lines only: a height of 50 with lines of 12 leaves room for 4.
    const int32_t fit = static_cast<int32_t>(rect.getHeight()) / lineHeight;
    for (int32_t i = 0; i < std::min(count, fit); ++i)
    {
        CRect line(rect.left, rect.top + i * lineHeight, rect.right, rect.top + (i + 1) * lineHeight);
        if ((m_styleFlags & kStyleShadowText) && shadow.alpha > 0)
        {
            CRect moved = line;
            moved.offset(1, 1);
            context->setFontColor(shadow);
            context->drawString(lines[i], moved, ToAlign(alignment), true);
        }
        if (fore.alpha > 0)
        {
            context->setFontColor(fore);
            context->drawString(lines[i], line, ToAlign(alignment), true);
        }
    }
}

// Draws the box first and the text over it. A null or empty text still gets its box, and noBox
// draws the text alone.
void CSkinStyleImpl::Draw(CDrawContext* context, const CRect& rect, const char* text, bool multiLine,
                          int32_t minLineHeight, float offsetX, float offsetY, bool noBox, bool useAlternative) const
{
    if (!context)
        return;
    const CColor back = GetBackColor(1.f, 1.f);
    const CColor fore = GetForeColor(1.f, 1.f);
    const CColor frame = GetFrameColor(1.f, 1.f);
    const CColor shadow = GetShadowColor(1.f, 1.f);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    const float lineWidth = GetLineWidth();
    const float topLeft = GetTopLeftRadius();
    if (!noBox)
    {
        // The frame is left out if the flag forbids it or its colour is transparent; the box is
        // then filled only, without a frame colour.
        const bool framed = !(m_styleFlags & kStyleNoFrame) && frame.alpha > 0;
        DrawRoundRect(context, rect, topLeft, GetTopRightRadius(), GetBottomLeftRadius(), GetBottomRightRadius(),
                      framed ? kDrawFilledAndStroked : kDrawFilled, lineWidth, framed ? &frame : nullptr, &back);
    }
    if (!text || !*text)
        return;
    if (m_font)
        context->setFont(m_font);
    // A leading ampersand marks a symbol, which is centred in the whole rectangle without insets,
    // offsets or margin.
    if (text[0] == '&')
    {
        DrawSymbolText(context, rect, text, fore, shadow);
        return;
    }
    // Keeps the text clear of both border and rounding by using the larger of the two. The top
    // left radius stands in for all four corners.
    const float d = std::max(lineWidth, topLeft);
    CRect r(rect.left + d + offsetX, rect.top + d + offsetY, rect.right - d + offsetX, rect.bottom - d);
    int32_t alignment = m_alignment;
    const float margin = GetTextMargin();
    if (multiLine)
    {
        r.left += margin;
        // Wrapped text is set to the left whatever the style's alignment; a single line keeps it,
        // with the margin applied on the aligned side only.
        alignment = 0;
    }
    else if (alignment == 0)
        r.left += margin;
    else if (alignment == 2)
        r.right -= margin;
    if (multiLine)
    {
        // Lines take 120 % of the font size unless the caller asks for more: size 10 gives 12, and
        // a minLineHeight of 15 gives 15.
        const int32_t lineHeight = std::max(m_fontSize * 120 / 100, minLineHeight);
        DrawWrapped(context, r, text, lineHeight, alignment, fore, shadow);
        return;
    }
    char buffer[4096];
    StrCopy(buffer, text, 4095);
    DrawFittedLine(context, r, buffer, alignment, useAlternative, fore, shadow, kTextDirectionLeftRight);
}

// Draws text without a box, using the caller's alignment and direction. alphaFactor fades text and
// shadow together, and at 0 both are skipped.
void CSkinStyleImpl::DrawText(CDrawContext* context, const CRect& rect, const char* text, int32_t alignment,
                              float alphaFactor, int32_t direction) const
{
    if (!context || !text || !*text)
        return;
    const CColor fore = GetForeColor(1.f, alphaFactor);
    const CColor shadow = GetShadowColor(1.f, alphaFactor);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    if (m_font)
        context->setFont(m_font);
    if (text[0] == '&')
    {
        DrawSymbolText(context, rect, text, fore, shadow);
        return;
    }
    const float topLeft = GetTopLeftRadius();
    const float lineWidth = GetLineWidth();
    // Insets the sides by the corner radius and the top by the line width plus the vertical
    // margin, so textMarginY moves the line down.
    const CRect r(rect.left + topLeft, rect.top + lineWidth + GetTextMarginY(), rect.right - topLeft,
                  rect.bottom - lineWidth);
    char buffer[256];
    // At most 255 characters are drawn here, against 4095 in Draw.
    StrCopy(buffer, text, 255);
    DrawFittedLine(context, r, buffer, alignment, true, fore, shadow, direction);
}

void CSkinStyleImpl::DrawMultilineText(CDrawContext* context, const CRect& rect, const char* text,
                                       int32_t alignment, float alphaFactor) const
{
    if (!context || !text || !*text)
        return;
    // Must come before getFontMetrics, which reports on the font currently set.
    if (m_font)
        context->setFont(m_font);
    const CColor fore = GetForeColor(1.f, alphaFactor);
    const CColor shadow = GetShadowColor(1.f, alphaFactor);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    CCoord ascent = 0, descent = 0;
    context->getFontMetrics(ascent, descent);
    // Rounds the font's height up to whole units and adds a little room: ascent 9 and descent 3
    // give 12.49, cut to 12, then 13.
    const int32_t measured = static_cast<int32_t>(ascent + descent + 0.49) + 1;
    const int32_t scaledSize = m_fontSize * 125 / 100;
    // The measured height is used when it exceeds the font size. Otherwise, for instance when the
    // metrics come back as 0, it is too small to be plausible and 125 % of the size is taken: 12
    // for size 10.
    const int32_t lineHeight = m_fontSize >= measured ? scaledSize : measured;
    const float inset = std::max(GetLineWidth(), GetTopLeftRadius());
    CRect r(rect.left + inset, rect.top + inset, rect.right - inset, rect.bottom - inset);
    if (alignment == 0)
        r.left += GetTextMargin();
    else if (alignment == 2)
        r.right -= GetTextMargin();
    DrawWrapped(context, r, text, lineHeight, alignment, fore, shadow);
}

// Shorthand that uses the alignment read from the style and draws left to right.
void CSkinStyleImpl::DrawText(CDrawContext* context, const CRect& rect, const char* text, float alpha) const
{
    DrawText(context, rect, text, m_alignment, alpha, kTextDirectionLeftRight);
}

// Single line with box, no offsets, and the short form of the text allowed.
void CSkinStyleImpl::DrawBox(CDrawContext* context, const CRect& rect, const char* text) const
{
    Draw(context, rect, text, false, 0, 0.f, 0.f, false, true);
}

// Accepts either a decimal number or words. Text starting with a digit is taken as the finished
// bit mask, except that a word such as "3DIn" in first place is also read as a number, giving 3.
int32_t ParseStyleFlags(const char* text)
{
    if (!text || !*text)
        return 0;
    if (*text >= '0' && *text <= '9')
        return static_cast<int32_t>(std::strtol(text, nullptr, 10));
    static const struct
    {
        const char* word;
        int32_t bit;
    } kWords[] = {{"Horizontal", 1}, {"Vertical", 2},  {"ShadowText", 4}, {"Left", 8},      {"Right", 16},
                  {"Top", 32},       {"Bottom", 64},   {"3DIn", 128},     {"3DOut", 256},   {"Popup", 512},
                  {"Checked", 1024}, {"NoText", 2048}, {"NoDraw", 4096},  {"DoubleClick", 8192},
                  {"NoFrame", 16384}};
    int32_t flags = 0;
    // Words are found anywhere in the text, so any separator works, but case matters. "ShadowText
    // NoFrame" gives 4 + 16384 = 16388; unknown words are ignored.
    for (const auto& w : kWords)
        if (std::strstr(text, w.word))
            flags |= w.bit;
    return flags;
}

// Lets callers draw without checking whether they have a style: null draws nothing.
void DrawSkinStyle(CDrawContext* context, const CSkinStyleImpl* style, const CRect& rect, const char* text,
                   bool multiLine, int32_t minLineHeight, float offsetX, float offsetY, bool noBox,
                   bool useAlternative)
{
    if (style)
        style->Draw(context, rect, text, multiLine, minLineHeight, offsetX, offsetY, noBox, useAlternative);
}
