/*
 * Draws the curve that one value between 0 and 1 gives an envelope stage and turns mouse input
 * into changes of that value. Every change goes through setValue, which limits it, and is then
 * announced with NotifyValueChanged inside a beginEdit and endEdit pair. A drag keeps that pair
 * open from press to release, while a double-click or a wheel step opens and closes its own.
 * DrawGraph asks Samples for one height per pixel column, so the picture follows from the current
 * value and the view's size.
 */
#include "gui/displays/CurveView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/framework/CurveSegments.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/GuiUtilities.h"

using namespace VSTGUI;

CCurveView::CCurveView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, CParameter* parameter,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, const CColor* lineColor2,
                       const CColor* lineColor, const CColor* backColor, const CColor* frameColor, bool reversed,
                       bool analogRange, float lineWidth, int inset, int cornerRadius, bool hiRes,
                       const char* tooltipTitle, const char* tooltipText, const char* name)
    : CAntialiasedControl(rect, editor, background, parameter, preset, node, tooltipTitle, tooltipText, name, false,
                          inset, hiRes),
      m_lineColor(lineColor),
      m_lineColor2(lineColor2),
      m_backColor(backColor),
      m_frameColor(frameColor),
      m_dragFactor(reversed ? 1.0f / 127.0f : -1.0f / 127.0f),
      m_reversed(reversed),
      m_analogRange(analogRange),
      m_lineWidth(lineWidth),
      m_cornerRadius(cornerRadius)
{
    // The floor of 1 keeps the division below from failing on a view without height. A view 50
    // pixels high gets a wheel step of 0.02, negative unless reversed.
    const float height = std::max(1.0f, float(rect.getHeight()));
    m_wheelStep = reversed ? 1.0f / height : -1.0f / height;
    setWheelInc(m_wheelStep);
}

void CCurveView::Init()
{
    CAntialiasedControl::Init();
    // Binding takes the parameter's own step; the wheel moves a view height's share.
    setWheelInc(m_wheelStep);
}

bool CCurveView::isTypeOf(IdStringPtr className) const
{
    // The fallback starts at CControl and so passes over the framework classes in between, which
    // is why their names are answered here too.
    if (className && (std::strcmp(className, "CCurveView") == 0 || std::strcmp(className, "CBaseControl") == 0 ||
                      std::strcmp(className, "CBaseView") == 0))
        return true;
    return CControl::isTypeOf(className);
}

void CCurveView::setValue(float value)
{
    // NaN would pass through std::clamp unchanged, so non-finite input becomes 0 before the limits
    // apply.
    CAntialiasedControl::setValue(std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f);
}

std::vector<float> CCurveView::Samples() const
{
    const float W = float(m_offscreenRect.getWidth());
    // One sample per whole pixel between the two borders: a width of 100 and a line width of 2
    // give 96. A view narrower than its borders returns an empty list.
    const int n = int(W - 2.0f * m_lineWidth);
    std::vector<float> out;
    if (n <= 0)
        return out;
    const float v = getValue();
    // The analog range squeezes the value into 0.2 to 0.45, so 0.5 becomes 0.325.
    const float shape = m_analogRange ? 0.2f + v * 0.25f : v;
    out.resize(size_t(n));
    for (int i = 0; i < n; ++i)
    {
        const float s = EvaluateModulationCurve(0.0f, 1.0f, float(i) / float(n), shape, 1.0f);
        out[size_t(i)] = m_reversed ? 1.0f - s : s;
    }
    return out;
}

void CCurveView::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    const float g = m_lineWidth;
    const float r = float(m_cornerRadius);
    CColor back, frame;
    DrawRoundRect(context, m_offscreenRect, r, r, r, r, kDrawFilledAndStroked, g,
                  ShadeColor(&frame, m_frameColor, 1.0f, 1.0f), ShadeColor(&back, m_backColor, 1.0f, 1.0f));
    const std::vector<float> samples = Samples();
    if (samples.empty())
        return;
    CRect inner = m_offscreenRect;
    inner.inset(g, g);
    // The width is cut to the sample count, so that each sample covers one pixel even when the
    // view's width is fractional.
    inner.right = inner.left + float(samples.size());
    CColor line, fill;
    DrawGradientGraph(context, inner, samples.data(), 0, 0.0f, 1.0f, 0.0f, ShadeColor(&fill, m_lineColor2, 1.0f, 1.0f),
                      &kTransparentCColor, ShadeColor(&line, m_lineColor, 1.0f, 1.0f), g);
}

CMouseEventResult CCurveView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (buttons.isLeftButton() && buttons.isDoubleClick())
    {
        const float d = getDefaultValue();
        if (d != getValue())
        {
            beginEdit();
            setValue(d);
            NotifyValueChanged();
            endEdit();
        }
        // No release will follow this return value, so the edit had to be closed above.
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    beginEdit();
    m_startValue = getValue();
    m_downPosition = m_lastPosition = where;
    // The first move is the press itself: no change, whatever modifiers are held.
    CPoint same = where;
    onMouseMoved(same, CButtonState(buttons.getButtonState()));
    return kMouseEventHandled;
}

CMouseEventResult CCurveView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (buttons.getButtonState() != kLButton || where.y == m_lastPosition.y)
        return kMouseEventHandled;
    m_lastPosition = where;
    const float factor = (buttons.getModifierState() & kShift) ? m_dragFactor * 0.1f : m_dragFactor;
    // Measured from the press, not from the last move, so rounding and clamping don't add up
    // during a drag. Without reversal, 10 pixels upward change the value by -10/127, about -0.079.
    setValue(m_startValue + float(m_downPosition.y - where.y) * factor);
    NotifyValueChanged();
    return kMouseEventHandled;
}

CMouseEventResult CCurveView::onMouseUp(CPoint&, const CButtonState&)
{
    endEdit();
    return kMouseEventHandled;
}

bool CCurveView::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance, const CButtonState& buttons)
{
    float step = getWheelInc() * GetWheelDirection(distance);
    if (buttons.getModifierState() & kShift)
        step *= 0.1f;
    const float value = getValue();
    // Skips the notification when the step is zero or too small to alter the float.
    if (value + step != value)
    {
        setValue(value + step);
        if (getListener())
        {
            beginEdit();
            NotifyValueChanged();
            endEdit();
        }
    }
    return true;
}
