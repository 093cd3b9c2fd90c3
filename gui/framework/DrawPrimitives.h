// The drawing functions every view, control and display shares: boxes, rounded boxes, tabs, lines,
// line symbols and step bars, with one pixel geometry (frames inside their box, whole-pixel steps
// along outlines) and antialiasing switched on around each call.
#pragma once
#include "platform/vstgui/vstgui.h"

#include <cstdint>

class CMyImageList;

// The draw mode the functions below draw in; they restore the caller's mode before returning.
inline constexpr VSTGUI::CDrawMode kAntialiasDrawMode {VSTGUI::kAntiAliasing};

// Sets a draw mode for its lifetime, then puts the context's earlier mode back (on every way out).
class CDrawModeScope
{
public:
    CDrawModeScope(VSTGUI::CDrawContext* context, VSTGUI::CDrawMode mode)
        : m_context(context), m_saved(context->getDrawMode())
    {
        context->setDrawMode(mode);
    }
    ~CDrawModeScope() { m_context->setDrawMode(m_saved); }
    CDrawModeScope(const CDrawModeScope&) = delete;
    CDrawModeScope& operator=(const CDrawModeScope&) = delete;

private:
    VSTGUI::CDrawContext* m_context;
    VSTGUI::CDrawMode m_saved;
};

// Dims a colour: red, green and blue times intensity, alpha times alphaFactor, each truncated and
// limited to 0..255. A null source gives transparent black. Returns out.
VSTGUI::CColor* ShadeColor(VSTGUI::CColor* out, const VSTGUI::CColor* source, float intensity, float alphaFactor);

// Colours are passed by pointer; a null colour or one of alpha 0 skips its part (fill or frame).
// style: kDrawStroked frames, kDrawFilled fills, kDrawFilledAndStroked does both.
void DrawRectangle(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, uint32_t style, float lineWidth,
                   const VSTGUI::CColor* frameColor, const VSTGUI::CColor* fillColor);
// The frame lies inside the box: its radii shrink by half the line width, and a radius not larger
// than the line width becomes a square corner.
void DrawRoundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, float topLeftRadius,
                   float topRightRadius, float bottomLeftRadius, float bottomRightRadius, uint32_t style,
                   float lineWidth, const VSTGUI::CColor* frameColor, const VSTGUI::CColor* fillColor);
// A rounded box with a 45-degree pointer on the side that faces tip (expected outside the box).
void DrawRoundRectWithPointer(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const VSTGUI::CPoint& tip,
                              float radius, uint32_t style, float lineWidth, const VSTGUI::CColor* frameColor,
                              const VSTGUI::CColor* fillColor);
// A panel whose selected tab rises from its top edge; draws nothing unless both tops are equal.
// The radius is accepted for symmetry with the other boxes: tab corners are square.
void DrawTabOutline(VSTGUI::CDrawContext* context, const VSTGUI::CRect& panel, const VSTGUI::CRect& tab,
                    uint32_t style, float radius, float lineWidth, const VSTGUI::CColor* frameColor,
                    const VSTGUI::CColor* fillColor);
// One line in the context's current draw mode; the line style stays set on the context.
void DrawLine(VSTGUI::CDrawContext* context, const VSTGUI::CPoint& start, const VSTGUI::CPoint& end,
              const VSTGUI::CColor* color, float lineWidth, VSTGUI::CLineStyle lineStyle);
void DrawLineXY(VSTGUI::CDrawContext* context, float x1, float y1, float x2, float y2, const VSTGUI::CColor* color,
                float lineWidth, VSTGUI::CLineStyle lineStyle);
// Line symbols of the skins ("&|", "&_", "&x", "&^", "&>" ...) in the current frame colour and line
// width; an "f" right after the "&" is ignored; unknown codes draw nothing.
void DrawSymbol(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* code);
// A diamond in the context's current colours and draw mode.
void DrawDiamond(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, uint32_t style);
// A cell with a bar over [start, start + length) of total, running along the cell's longer side.
void DrawStepBar(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const VSTGUI::CColor* backColor,
                 const VSTGUI::CColor* barColor, const VSTGUI::CColor* frameColor, int32_t start, int32_t length,
                 int32_t total);
// One frame of an image list centred in rect, aliased; frame -1 draws the list's current frame.
void DrawImageCentered(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, CMyImageList* imageList,
                       int32_t frame);
// The square (x - halfSize, y - halfSize, x + halfSize, y + halfSize).
void GetPointRect(float x, float y, int32_t halfSize, VSTGUI::CRect& out);
