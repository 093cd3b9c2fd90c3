// A named style of a skin: colours with shading factors, corner radii, line widths, margins, a
// font and an alignment. Views draw their boxes, texts and line symbols through it; the skin owns
// it and reads it at factor 1 under its name and at factor 2 under the name with ".2".
#pragma once
#include "gui/framework/SkinServices.h"
#include "platform/vstgui/vstgui.h"

#include <cstdint>

class CSkin;
struct SSkinColor;
namespace tinyxml2
{
class XMLElement;
}

// Style flag bits of the skins' "style" words.
enum ESkinStyleFlags : int32_t
{
    kStyleHorizontal = 1,
    kStyleVertical = 2,
    kStyleShadowText = 4,
    kStyleLeft = 8,
    kStyleRight = 16,
    kStyleTop = 32,
    kStyleBottom = 64,
    kStyle3DIn = 128,
    kStyle3DOut = 256,
    kStylePopup = 512,
    kStyleChecked = 1024,
    kStyleNoText = 2048,
    kStyleNoDraw = 4096,
    kStyleDoubleClick = 8192,
    kStyleNoFrame = 16384,
};

// The skin library's style: the framework's style interface filled from a Styles entry.
class CSkinStyleImpl : public CSkinStyle
{
public:
    CSkinStyleImpl(CSkin* skin, const tinyxml2::XMLElement* element, int32_t factor);
    ~CSkinStyleImpl() override;
    CSkinStyleImpl(const CSkinStyleImpl&) = delete;
    CSkinStyleImpl& operator=(const CSkinStyleImpl&) = delete;

    // Overwrites every field from element (a reload reads the style in place).
    void Read(const tinyxml2::XMLElement* element);

    void Draw(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text, bool multiLine,
              int32_t minLineHeight, float offsetX, float offsetY, bool noBox, bool useAlternative) const;
    void DrawText(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text, int32_t alignment,
                  float alphaFactor, int32_t direction) const;
    void DrawMultilineText(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text,
                           int32_t alignment, float alphaFactor) const;

    VSTGUI::CColor GetBackColor(float intensity, float alpha) const;
    VSTGUI::CColor GetForeColor(float intensity, float alpha) const;
    VSTGUI::CColor GetFrameColor(float intensity, float alpha) const;
    VSTGUI::CColor GetShadowColor(float intensity, float alpha) const;

    float GetSymbolLineWidth() const;
    float GetTopRightRadius() const;
    float GetBottomLeftRadius() const;
    float GetBottomRightRadius() const;
    float GetTextMargin() const;
    float GetTextMarginY() const;

    const char* GetName() const { return m_name; }
    int32_t GetFactor() const { return m_factor; }
    VSTGUI::CFontRef GetFont() const { return m_font; }
    VSTGUI::CFontRef GetSmallerFont() const { return m_smallerFont; }
    bool HasFont() const { return m_hasFont; }
    int32_t GetFontSize() const { return m_fontSize; }
    bool HasFontSize() const { return m_hasFontSize; }
    int32_t GetFontStyleBits() const { return m_fontStyle; }
    int32_t GetTextAlignment() const { return m_alignment; }
    bool HasTextAlignment() const { return m_hasAlignment; }
    int32_t GetStyleFlags() const { return m_styleFlags; }
    bool HasStyleFlags() const { return m_hasStyleFlags; }
    bool IsTransparent() const { return m_transparent; }
    bool HasTransparent() const { return m_hasTransparent; }
    const SSkinColor* GetBackColorEntry() const { return m_back; }
    const SSkinColor* GetForeColorEntry() const { return m_fore; }
    const SSkinColor* GetFrameColorEntry() const { return m_frameColor; }
    const SSkinColor* GetShadowColorEntry() const { return m_shadow; }

    // The framework's interface.
    float GetLineWidth() const override;
    float GetTopLeftRadius() const override;
    void GetBackColor(VSTGUI::CColor& out, float intensity, float alpha) const override;
    void GetFrameColor(VSTGUI::CColor& out, float intensity, float alpha) const override;
    void GetForeColor(VSTGUI::CColor& out, float intensity, float alpha) const override;
    void DrawText(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text,
                  float alpha) const override;
    void DrawBox(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text) const override;

private:
    float ScaleRounded(float value, float minimum) const;
    void ReleaseFonts();
    // One line: shadow first, then the text, the long form replaced by its short one when too wide.
    void DrawFittedLine(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, char* text, int32_t alignment,
                        bool split, const VSTGUI::CColor& fore, const VSTGUI::CColor& shadow,
                        int32_t direction) const;
    void DrawSymbolText(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text,
                        const VSTGUI::CColor& fore, const VSTGUI::CColor& shadow) const;
    void DrawWrapped(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text, int32_t lineHeight,
                     int32_t alignment, const VSTGUI::CColor& fore, const VSTGUI::CColor& shadow) const;

    CSkin* m_skin;
    char m_name[64] {};
    int32_t m_factor;
    const SSkinColor* m_back {nullptr};
    const SSkinColor* m_fore {nullptr};
    const SSkinColor* m_frameColor {nullptr};
    const SSkinColor* m_shadow {nullptr};
    float m_backIntensity {1.f}, m_backAlpha {1.f};
    float m_foreIntensity {1.f}, m_foreAlpha {1.f};
    float m_frameIntensity {1.f}, m_frameAlpha {1.f};
    float m_shadowIntensity {1.f}, m_shadowAlpha {1.f};
    float m_topLeftRadius {0}, m_topRightRadius {0}, m_bottomLeftRadius {0}, m_bottomRightRadius {0};
    float m_lineWidth {1.f};
    float m_symbolLineWidth {1.f};
    int32_t m_textMargin {0};
    int32_t m_textMarginY {0};
    int32_t m_alignment {1};
    bool m_hasAlignment {false};
    VSTGUI::CFontRef m_font {nullptr};
    VSTGUI::CFontRef m_smallerFont {nullptr};
    bool m_hasFont {false};
    int32_t m_fontStyle {0};
    int32_t m_styleFlags {0};
    bool m_hasStyleFlags {false};
    int32_t m_fontSize;
    bool m_hasFontSize {false};
    bool m_transparent {false};
    bool m_hasTransparent {false};
};

// The style-flag reader of skin elements: a decimal number, or the sum of the bits of every flag
// word found anywhere in the text.
int32_t ParseStyleFlags(const char* text);

// Draws the style's box and text; nothing without a style.
void DrawSkinStyle(VSTGUI::CDrawContext* context, const CSkinStyleImpl* style, const VSTGUI::CRect& rect,
                   const char* text, bool multiLine, int32_t minLineHeight, float offsetX, float offsetY, bool noBox,
                   bool useAlternative);
