/*
 * Implements an XY pad and a volume meter as skinned controls. The pad keeps one plot rectangle,
 * which the drawing code uses to turn values into positions and the mouse code to turn positions
 * into values, so the two formulas must stay inverse. Mouse input writes both parameters through
 * one clamping setter, while the idle update reads modulated values and asks for a repaint only
 * after a change. Init looks up the modulateable parameters, so it belongs before the first idle
 * update. The meter turns a linear level into a frame number and redraws when that number changes.
 */
#include "gui/controls/XYView.h"

#include "dsp/Converters.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using namespace VSTGUI;

namespace
{
float MacroValue(const SSkinMacro* macro)
{
    return GetSkinMacroValue(macro, 0.0f, true);
}

// Returns null for a missing parameter, for other types and for a failed cast, so callers need
// just one null test.
CModulateableParameter* ModulateableOf(CParameter* p)
{
    if (!p || (p->GetType() != PT_MODULATEABLE && p->GetType() != PT_EASY))
        return nullptr;
    return dynamic_cast<CModulateableParameter*>(p);
}
}  // namespace

CXYView::CXYView(const CRect& rect, CBaseEditor* editor, CParameter* x, CParameter* y, CComplexMidiSynthPreset* preset,
                 CChunkInstance* node, const SSkinColor* backColor, const SSkinColor* frameColor,
                 const SSkinColor* axisColor, const SSkinColor* gridColor, const SSkinColor* pointBackColor,
                 const SSkinColor* pointFrameColor, const SSkinColor* modulatorColor, bool startIdle, bool showAxis,
                 SSkinMacro* pointSize, SSkinMacro* lineWidth, SSkinMacro* axisLineWidth, SSkinMacro* cornerRadius,
                 int margin, const char* tooltipTitle, const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, nullptr, std::array<CParameter*, 2> {x, y}.data(), 2, preset, node, tooltipTitle,
                   tooltipText, name, false, margin),
      m_backColor(backColor),
      m_frameColor(frameColor),
      m_axisColor(axisColor),
      m_gridColor(gridColor),
      m_pointBackColor(pointBackColor),
      m_pointFrameColor(pointFrameColor),
      m_modulatorColor(modulatorColor),
      m_lineWidth(lineWidth),
      m_axisLineWidth(axisLineWidth),
      m_cornerRadius(cornerRadius),
      m_pointSize(pointSize),
      m_showAxis(showAxis),
      m_startIdle(startIdle)
{
    // A virtual call from the base constructor cannot reach this class's OnContentRectChanged, so
    // the plot is computed here once the macro pointers are set.
    ComputePlot();
}

bool CXYView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CXYView") == 0) || CBaseControl::isTypeOf(className);
}

void CXYView::ComputePlot()
{
    // The cast drops the fraction, which keeps the inset in whole units: a line width of 1.5
    // insets the plot by 1.
    const double inset = static_cast<int32_t>(MacroValue(m_lineWidth));
    m_plot = m_contentRect;
    m_plot.inset(inset, inset);
}

// A missing parameter reads as 0, which puts its line at the left or bottom edge of the plot.
float CXYView::ValueOf(int index) const
{
    CParameter* p = GetParameterAt(index);
    return p ? p->GetScaledValue() : 0.0f;
}

void CXYView::Init()
{
    CBaseControl::Init();
    for (int i = 0; i < 2; ++i)
    {
        m_modulateable[i] = ModulateableOf(GetParameterAt(i));
        // Both arrays start at the parameter's own value, so the first idle pass sees a difference
        // only where modulation has moved it.
        m_shown[i] = m_modulated[i] = ValueOf(i);
    }
    if (m_startIdle)
        StartIdleUpdates();
}

void CXYView::draw(CDrawContext* context)
{
    CDrawModeScope mode(context, kAntiAliasing);
    CColor back, frame, axis, grid, pointFill, pointFrame;
    const float lw = MacroValue(m_lineWidth);
    if (!getTransparency())
    {
        const float r = MacroValue(m_cornerRadius);
        DrawRoundRect(context, m_contentRect, r, r, r, r, kDrawFilledAndStroked, lw,
                      ShadeColor(&frame, m_frameColor, 1, 1), ShadeColor(&back, m_backColor, 1, 1));
    }
    const float k = m_dragging ? 1.25f : 1.0f, a = m_dragging ? 0.75f : 0.5f;
    ShadeColor(&axis, m_axisColor, 1, 0.5f);
    ShadeColor(&grid, m_gridColor, k, a);
    ShadeColor(&pointFill, m_pointBackColor, k, a);
    ShadeColor(&pointFrame, m_pointFrameColor, k, a);
    const float left = float(m_plot.left), top = float(m_plot.top), right = float(m_plot.right),
                bottom = float(m_plot.bottom);
    if (m_showAxis)
    {
        const float aw = MacroValue(m_axisLineWidth);
        const float my = (top + bottom) / 2, mx = (left + right) / 2;
        DrawLineXY(context, left, my, right, my, &axis, aw, kLineSolid);
        DrawLineXY(context, mx, top, mx, bottom, &axis, aw, kLineSolid);
    }
    // Maps values from 0 to 1 onto the plot and draws both lines before the point, so the point
    // covers their crossing. The y term runs upwards: with top 33 and bottom 111, a y of 0.25
    // lands at 111 - 19.5 = 91.5.
    auto crosshair = [&](float x, float y, const CColor& line, const CColor& fill, const CColor& edge, float width) {
        const float px = left + x * (right - left), py = bottom + y * (top - bottom);
        DrawLineXY(context, left, py, right, py, &line, lw, kLineSolid);
        DrawLineXY(context, px, top, px, bottom, &line, lw, kLineSolid);
        const float r = MacroValue(m_pointSize);
        context->setLineWidth(width);
        context->setFillColor(fill);
        context->setFrameColor(edge);
        context->drawEllipse(CRect(px - r, py - r, px + r, py + r), kDrawFilledAndStroked);
    };
    crosshair(ValueOf(0), ValueOf(1), grid, pointFill, pointFrame, m_dragging ? 2.0f : 1.0f);
    // The modulated point comes second, on top of the set one. The flag alone is not enough,
    // because it keeps its last state while the setting is not 2 and idle passes skip the reading.
    if (GetGlobalAnimationSetting() == 2 && m_hasModulation)
    {
        CColor line, fill, edge;
        ShadeColor(&line, m_modulatorColor, 0.5f, 0.5f);
        ShadeColor(&fill, m_modulatorColor, 0.5f, 0.5f);
        ShadeColor(&edge, m_modulatorColor, 0.6f, 0.6f);
        crosshair(m_shown[0], m_shown[1], line, fill, edge, 1.0f);
    }
    setDirty(false);
}

// The parameter must be selected first, since neither setValue nor NotifyValueChanged is told the
// index. Clamping here lets callers pass positions from outside the plot.
void CXYView::SetAxis(int index, float value)
{
    SelectParameter(index);
    setValue(std::clamp(value, 0.0f, 1.0f));
    NotifyValueChanged();
}

CMouseEventResult CXYView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    SelectParameter(0);
    beginEdit();
    const bool leftAlone = (buttons.getButtonState() & kButtonMask) == kLButton;
    // Control-click or double-click with the left button alone resets both axes to 64/127, about
    // 0.504, so the point sits slightly right of and above the middle.
    if (leftAlone && ((buttons & kControl) || buttons.isDoubleClick()))
    {
        SetAxis(0, 64.0f / 127.0f);
        SetAxis(1, 64.0f / 127.0f);
        // The returned code asks for no move or up events, so onMouseUp will not close this edit
        // and it has to end here.
        endEdit();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    m_dragging = true;
    // Moves the point to the press position at once. The drag flag must already be set, or
    // onMouseMoved would return without doing anything.
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CXYView::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (!m_dragging)
        return kMouseEventNotHandled;
    const double w = m_plot.getWidth(), h = m_plot.getHeight();
    // A plot without width or height has no position to follow.
    if (w <= 0 || h <= 0)
        return kMouseEventHandled;
    SetAxis(0, float((where.x - m_plot.left) / w));
    // Both differences are negative inside the plot, so the quotient grows upwards. With top 33
    // and bottom 111, a pointer at 91.5 gives -19.5 / -78 = 0.25, the inverse of the mapping in
    // draw.
    SetAxis(1, float((where.y - m_plot.bottom) / (m_plot.top - m_plot.bottom)));
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CXYView::onMouseUp(CPoint&, const CButtonState&)
{
    m_dragging = false;
    // Repaints even if the point has not moved, because the drag colours and the thicker point
    // outline must go.
    invalid();
    endEdit();
    return kMouseEventHandled;
}

// Takes both values from one voice table, using layer 0 when there is no node. Without a table, or
// for a parameter that is not modulateable, the parameter's own value stands in, so one axis can
// move while the other stays put.
void CXYView::ReadModulatedValues()
{
    CChunkInstance* node = GetChunkInstance();
    SourceValueTable table = FindLatestVoiceTable(m_preset, node ? node->GetLayerIndex() : 0);
    m_hasModulation = table != nullptr;
    for (int i = 0; i < 2; ++i)
        m_modulated[i] = table && m_modulateable[i] ? m_modulateable[i]->GetDisplayedModulatedValue(table) : ValueOf(i);
}

bool CXYView::UpdateOnIdle()
{
    const int32_t setting = GetGlobalAnimationSetting();
    bool changed = false;
    if (setting == 2)
    {
        ReadModulatedValues();
        for (int i = 0; i < 2; ++i)
            if (m_shown[i] != m_modulated[i])
            {
                m_shown[i] = m_modulated[i];
                changed = true;
            }
    }
    // Leaving setting 2 needs one more repaint to remove the modulated point, even though no value
    // has changed.
    if (setting != m_setting)
    {
        m_setting = setting;
        changed = true;
    }
    if (changed)
        invalid();
    return true;
}

// ---- CVolumeMeterView

CVolumeMeterView::CVolumeMeterView(const CRect& rect, CBaseEditor* editor, CMyImageList* image, CParameter* parameter,
                                   const CColor& backColor, const CColor& startColor, const CColor& endColor,
                                   CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* tooltipTitle,
                                   const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_backColor(backColor),
      m_startColor(startColor),
      m_endColor(endColor)
{
}

bool CVolumeMeterView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CVolumeMeterView") == 0) || CBaseControl::isTypeOf(className);
}

void CVolumeMeterView::setValue(float value)
{
    setMin(0.001f);
    setMax(4.0f);
    // std::clamp would pass NaN through, so NaN is replaced by the minimum. The lower bound also
    // keeps zero and negative input away from the logarithm: 0.001 is -60 dB.
    m_value = std::isnan(value) ? 0.001f : std::clamp(value, 0.001f, 4.0f);
    const float level = 20.0f * std::log10(m_value);
    CMyImageList* image = GetBackgroundImageList();
    const int32_t count = image ? image->GetFrameCount() : 1;
    // A level of 0.5 is about -6 dB, 54 dB above the bottom of the 72 dB range and so three
    // quarters of the way up. Without an image the count is 1 and the range shrinks to frame 0.
    const int32_t frame = MapRangeToInt(level, -60.0f, 12.0f, 0, count - 1, false, false);
    if (frame != m_frame)
    {
        m_frame = frame;
        invalid();
    }
}

void CVolumeMeterView::draw(CDrawContext* context)
{
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_size.getTopLeft(), m_frame, 1.0f);
    setDirty(false);
}
