// A small control that shows the shape one slope or curvature value gives an envelope stage, and
// changes that value by a vertical drag or the wheel; a double-click resets it.
#pragma once
#include "gui/framework/AntialiasedControl.h"

#include <new>
#include <vector>

// The value runs from 0 to 1, and reversed flips both the drawn curve and the direction in which
// drag and wheel change it.
class CCurveView : public CAntialiasedControl
{
public:
    CCurveView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, CParameter* parameter,
               CComplexMidiSynthPreset* preset, CChunkInstance* node, const VSTGUI::CColor* lineColor2,
               const VSTGUI::CColor* lineColor, const VSTGUI::CColor* backColor, const VSTGUI::CColor* frameColor,
               bool reversed, bool analogRange, float lineWidth, int inset, int cornerRadius, bool hiRes,
               const char* tooltipTitle, const char* tooltipText, const char* name);
    // A memberwise copy is enough, since the colours are plain pointers that the copy shares with
    // the original.
    CCurveView(const CCurveView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CCurveView(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    // Limits the value to 0 to 1, so drag and wheel code may pass results beyond the ends.
    void setValue(float value) override;
    bool UpdateOnIdle() override { return false; }
    void Init() override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;

    // The curve's samples for the current value, as drawn.
    std::vector<float> Samples() const;

private:
    // The four colours are read through these pointers at each draw, so they must outlive the view
    // and its copies.
    const VSTGUI::CColor* m_lineColor = nullptr;
    const VSTGUI::CColor* m_lineColor2 = nullptr;
    const VSTGUI::CColor* m_backColor = nullptr;
    const VSTGUI::CColor* m_frameColor = nullptr;
    // Drag state, set by onMouseDown: the press position and m_startValue stay fixed until the
    // next press, while m_lastPosition follows the mouse to filter out moves without vertical
    // change.
    VSTGUI::CPoint m_downPosition;
    VSTGUI::CPoint m_lastPosition;
    float m_startValue = 0.0f;
    // Value change per pixel, so 127 pixels cover the full range; Shift cuts it to a tenth.
    float m_dragFactor = -1.0f / 127.0f;
    bool m_reversed = false;
    bool m_analogRange = false;
    float m_lineWidth = 2.0f;
    int m_cornerRadius = 2;
    // Kept apart from the control's own wheel increment because Init has to restore it after
    // binding.
    float m_wheelStep = -1.0f / 127.0f;
};
