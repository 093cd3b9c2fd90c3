/*
 * Draws a parameter curve with editable points and turns mouse gestures into parameter changes.
 * Geometry for the text, graph and points is kept in offscreen pixels, so mouse positions are
 * converted on arrival and points are converted back when painted. Subclasses fill in the curve
 * and points and choose the dragged parameters; a press records start values and factors, and
 * later moves compute new values from them. The drag indices, with -1 for none, connect the press,
 * move and release handlers. Separately, idle updates compare modulated values and switch the
 * overlay on or off.
 */
#include "gui/framework/DisplayBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Converters.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/GuiUtilities.h"
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterValueList.h"

using namespace VSTGUI;

namespace
{
// Graph sizes below a pixel count as one pixel when they divide a mouse movement.
float AtLeastOnePixel(float size)
{
    // A zero or negative size, as when the corner insets exceed the width, also becomes 1, so the
    // drag factors stay finite and keep their sign.
    return size < 1.0f ? 1.0f : size;
}
}  // namespace

CBaseDisplay::CBaseDisplay(const CRect& rect, CBaseEditor* editor, CMyImageList* background, bool hiRes,
                           CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                           const char* tooltipTitle, const char* tooltipText, const char* name, bool showsMidi,
                           int inset, const SDisplayColors& colors, const SDisplaySettings& settings)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                          showsMidi, inset, hiRes)
{
    // The caller's colours are const, so the loop entries are cleared in a copy.
    SDisplayColors withoutLoop = colors;
    withoutLoop.loopBack = withoutLoop.loopLine = nullptr;
    Construct(withoutLoop, settings, true);
}

CBaseDisplay::CBaseDisplay(const CRect& rect, CBaseEditor* editor, CMyImageList* background, bool hiRes,
                           CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                           const char* tooltipTitle, const char* tooltipText, const char* name, bool showsMidi,
                           int inset, const SDisplayColors& colors, const SDisplaySettings& settings, bool)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                          showsMidi, inset, hiRes)
{
    // Without a text style the text height is dropped, and the layout gives that space to the
    // graph.
    Construct(colors, settings, settings.textStyle != nullptr);
}

void CBaseDisplay::Construct(const SDisplayColors& colors, const SDisplaySettings& settings, bool keepTextHeight)
{
    m_colors = colors;
    m_valueLow = settings.valueLow;
    m_valueHigh = settings.valueHigh;
    m_pointSize = settings.pointSize;
    m_idleUpdates = settings.idleUpdates;
    m_lineWidth = settings.lineWidth;
    m_graphLineWidth = settings.graphLineWidth;
    m_cornerRadius = settings.cornerRadius;
    m_editablePoints = settings.editablePoints;
    m_textHeight = keepTextHeight ? settings.textHeight : nullptr;
    m_textStyle = settings.textStyle;
    m_textOnTop = settings.textOnTop;
    m_curveHandles = settings.curveHandles;
    m_separateEndPoints = settings.separateEndPoints;
    // Each curve handle or separate end point adds one rectangle per group, so the size runs from
    // 1 to 3. Point insertion uses it as the stride through m_pointRects.
    m_groupSize = 1 + (m_curveHandles ? 1 : 0) + (m_separateEndPoints ? 1 : 0);
    m_pointCount = 0;
    // This comes last because the layout reads the line width, corner radius, text height and text
    // position set above. Called during construction, it runs this class's version, not a subclass
    // override.
    OnContentRectChanged(m_contentRect);
}

bool CBaseDisplay::isTypeOf(IdStringPtr className) const
{
    if (className && (std::strcmp(className, "CBaseDisplay") == 0 || std::strcmp(className, "CBaseControl") == 0 ||
                      std::strcmp(className, "CBaseView") == 0))
        return true;
    return CAntialiasedControl::isTypeOf(className);
}

CColor* CBaseDisplay::GetBackColor(CColor* out, float i, float a) const { return ShadeColor(out, m_colors.back, i, a); }
CColor* CBaseDisplay::GetFrameColor(CColor* out, float i, float a) const { return ShadeColor(out, m_colors.frame, i, a); }
CColor* CBaseDisplay::GetLineColor(CColor* out, float i, float a) const { return ShadeColor(out, m_colors.line, i, a); }
CColor* CBaseDisplay::GetLineColor2(CColor* out, float i, float a) const { return ShadeColor(out, m_colors.line2, i, a); }
CColor* CBaseDisplay::GetPointFrameColor(CColor* out, float i, float a) const
{
    return ShadeColor(out, m_colors.pointFrame, i, a);
}
CColor* CBaseDisplay::GetPointBackColor(CColor* out, float i, float a) const
{
    return ShadeColor(out, m_colors.pointBack, i, a);
}
CColor* CBaseDisplay::GetSegmentColor(CColor* out, float i, float a) const
{
    return ShadeColor(out, m_colors.segment, i, a);
}
CColor* CBaseDisplay::GetLoopLineColor(CColor* out, float i, float a) const
{
    return ShadeColor(out, m_colors.loopLine, i, a);
}
CColor* CBaseDisplay::GetLoopBackColor(CColor* out, float i, float a) const
{
    return ShadeColor(out, m_colors.loopBack, i, a);
}

SCurvePointArrays CBaseDisplay::GetPointArrays()
{
    // The result points into this display's own members, so builders write the points in place and
    // must not outlive the display. Writing through count bypasses the clamp in SetPointCount, so
    // builders have to respect capacity themselves.
    SCurvePointArrays arrays;
    arrays.rects = m_pointRects;
    arrays.kinds = m_pointKinds;
    arrays.visible = m_pointVisible;
    arrays.capacity = kMaxPoints;
    arrays.count = &m_pointCount;
    return arrays;
}

void CBaseDisplay::SetPointCount(int32_t count)
{
    // A count of 300 becomes 256 and a negative one 0. The hovered index is dropped when it falls
    // outside the new count, so that it never names a removed point.
    m_pointCount = std::clamp(count, 0, kMaxPoints);
    if (m_hoveredPoint >= m_pointCount)
        m_hoveredPoint = -1;
}

CPoint CBaseDisplay::ViewToOffscreen(const CPoint& p) const
{
    return CPoint(MapRange(p.x, m_contentRect.left, m_contentRect.right, m_offscreenRect.left, m_offscreenRect.right,
                           false),
                  MapRange(p.y, m_contentRect.top, m_contentRect.bottom, m_offscreenRect.top,
                           m_offscreenRect.bottom, false));
}

CPoint CBaseDisplay::OffscreenToView(const CPoint& p) const
{
    return CPoint(MapRange(p.x, m_offscreenRect.left, m_offscreenRect.right, m_contentRect.left, m_contentRect.right,
                           false),
                  MapRange(p.y, m_offscreenRect.top, m_offscreenRect.bottom, m_contentRect.top,
                           m_contentRect.bottom, false));
}

void CBaseDisplay::OnContentRectChanged(const CRect& content)
{
    CAntialiasedControl::OnContentRectChanged(content);
    // With scale 2, line width 1, radius 4, text height 12 and a 200 by 100 offscreen, text on top
    // spans y 2 to 26 and the graph y 28 to 98, leaving one scaled pixel between them. Both span x
    // 8 to 192.
    const float s = float(m_renderScale);
    const float W = m_offscreenRect.getWidth(), H = m_offscreenRect.getHeight();
    const float lw = std::trunc(MacroValue(m_lineWidth) * s);
    const float inset = std::trunc(MacroValue(m_cornerRadius) * s);
    const float th = s * float(m_textHeight ? m_textHeight->GetInt() : 0);
    m_graphRect.left = m_textRect.left = inset;
    m_graphRect.right = m_textRect.right = W - inset;
    if (m_textOnTop)
    {
        m_textRect.top = lw;
        m_textRect.bottom = lw + th;
        m_graphRect.top = lw + th + s;
        m_graphRect.bottom = H - lw;
    }
    else
    {
        m_textRect.top = H - lw - th;
        m_textRect.bottom = H - lw;
        m_graphRect.top = lw;
        m_graphRect.bottom = H - lw - th - s;
    }
    // A skin whose radius is wider than half the display leaves no columns, never a negative count.
    m_graphWidth = std::max(0, int32_t(std::trunc(m_graphRect.right - m_graphRect.left)));
    // A graph 184 columns wide gets 372 zeroed floats, and one with no columns still gets 4.
    // Resizing can move the storage, so pointers from GetCurveValues must be fetched again after a
    // layout change.
    m_curveValues.assign(size_t(2 * m_graphWidth + 4), 0.0f);
    m_modulatedCurveValues.assign(size_t(2 * m_graphWidth + 4), 0.0f);
}

void CBaseDisplay::GetOuterRect(CRect& out) const
{
    // Points centred on the edge stick out of the view, so the rectangle grows by the point size
    // on every side: 100 by 50 with size 6 becomes 112 by 62.
    out = m_size;
    const float p = MacroValue(m_pointSize);
    out.inset(-p, -p);
}

void CBaseDisplay::ApplyChanges()
{
    if (!m_node)
        return;
    // The pending values are applied while the tree is locked; any early exit added between these
    // calls must still unlock it.
    m_node->LockTree();
    m_node->ApplyPendingValues();
    m_node->UnlockTree();
}

void CBaseDisplay::PickDragParameters(const CPoint&, const CButtonState&)
{
    // The base chooses nothing, so a press starts no edit and a move changes no value. An override
    // sets these indices together with the limits and directions that the drag reads.
    m_dragX = m_dragX2 = m_dragY = m_dragY2 = -1;
}

bool CBaseDisplay::UpdateHoverPoint(const CPoint& position)
{
    float distance = 1000.0f;
    const int32_t nearest = FindNearestRect(position, m_pointRects, m_pointCount, &distance, nullptr);
    // A point counts as hovered within 20 pixels times the render scale, so 40 offscreen pixels at
    // scale 2. The return value reports only a change of point, which lets the caller skip
    // needless redraws.
    const int32_t hovered = nearest >= 0 && distance <= 20.0f * float(m_renderScale) ? nearest : -1;
    const bool changed = hovered != m_hoveredPoint;
    m_hoveredPoint = hovered;
    return changed;
}

bool CBaseDisplay::IsLinkedDrag(const CButtonState& buttons) const
{
    // Only groups of three need Control for a linked drag; smaller groups are always linked.
    return m_groupSize > 2 ? (buttons.getModifierState() & kControl) != 0 : true;
}

void CBaseDisplay::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    const float s = float(m_renderScale);
    if (!getTransparency())
    {
        CColor frame, back;
        const float r = MacroValue(m_cornerRadius) * s;
        DrawRoundRect(context, m_offscreenRect, r, r, r, r, kDrawFilledAndStroked, MacroValue(m_lineWidth) * s,
                      GetFrameColor(&frame, 1.0f, 1.0f), GetBackColor(&back, 1.0f, 1.0f));
    }
    // The curve must be refreshed before the next call reads m_curveValues. Mode 0 takes the
    // parameter values, not the modulated ones.
    UpdateGraph(0);
    CColor line, line2;
    DrawLoopedGraph(context, m_graphRect, m_curveValues.data(), 0, m_valueLow, m_valueHigh, 0.0f,
                    GetLineColor2(&line2, 1.0f, 1.0f), &kTransparentCColor, GetLineColor(&line, 1.0f, 1.0f),
                    MacroValue(m_graphLineWidth) * s);
    DrawForeground(context);
}

void CBaseDisplay::draw(CDrawContext* context)
{
    ResumeIdleUpdates();
    CAntialiasedControl::draw(context);
    // Points are painted over the finished graph, not into the offscreen. Testing the button too
    // keeps them visible when a drag leaves the view.
    if (m_mouseInside || m_mouseDown)
        DrawPoints(context);
    if (IsModulationShown())
        DrawOverlay(context);
}

void CBaseDisplay::DrawPoints(CDrawContext* context)
{
    const float s = float(m_renderScale);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    context->setLineStyle(kLineSolid);
    for (int32_t i = 0; i < m_pointCount; ++i)
    {
        CRect r = m_pointRects[size_t(i)];
        float intensity = 1.0f, alpha = 0.75f, width = 1.0f;
        // The hovered point grows by one scaled pixel on each side and is drawn brighter, more
        // opaque and with a thicker frame.
        if (i == m_hoveredPoint)
        {
            r.inset(-s, -s);
            intensity = 1.25f;
            alpha = 1.0f;
            width = 2.0f;
        }
        // The rectangles are stored in offscreen pixels while this context draws in view
        // coordinates, so both corners are mapped back.
        const CPoint topLeft = OffscreenToView(r.getTopLeft());
        const CPoint bottomRight = OffscreenToView(CPoint(r.right, r.bottom));
        const CRect view(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
        CColor fill, frame;
        context->setFillColor(*GetPointBackColor(&fill, intensity, alpha));
        context->setFrameColor(*GetPointFrameColor(&frame, intensity, alpha));
        context->setLineWidth(width);
        if (m_pointKinds[size_t(i)] != 0)
            context->drawEllipse(view, kDrawFilledAndStroked);
        else
            context->drawRect(view, kDrawFilledAndStroked);
    }
}

void CBaseDisplay::ApplyDragValue(int32_t index, float value)
{
    // The selection has to come first, because setValue and the listener work on the control's
    // current parameter.
    SelectParameter(index);
    setValue(value);
    if (getListener())
        getListener()->valueChanged(this);
}

CMouseEventResult CBaseDisplay::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const CPoint position = ViewToOffscreen(where);
    const int32_t pressed = buttons.getButtonState();
    m_mouseDown = true;
    // Choices left from hovering are cleared here and made again below, after a possible insertion
    // or deletion has changed the points.
    m_dragX = m_dragX2 = m_dragY = m_dragY2 = -1;
    m_lastMouse = CPoint(-1, -1);
    m_altAtPress = (buttons.getModifierState() & kAlt) != 0;
    m_controlAtPress = (buttons.getModifierState() & kControl) != 0;
    m_linkedDrag = IsLinkedDrag(buttons);
    // A press starts its drag where it is, also without a hover move before it.
    m_hoverPosition = position;
    if (m_editablePoints && pressed == kLButton && buttons.isDoubleClick() && !m_pointGrabbed)
    {
        // The position must lie at least one pixel inside both centres: for centres 40 and 80, x
        // from 41 to 79 fits. True means the segment was found, even if InsertPoint refused, so
        // the search stops there.
        auto tryInsert = [&](int32_t first, int32_t second) {
            const float x1 = m_pointRects[size_t(first)].getCenter().x;
            const float x2 = m_pointRects[size_t(second)].getCenter().x;
            if (!(x1 <= position.x - 1.0f && x2 >= position.x + 1.0f))
                return false;
            if (InsertPoint(first, position))
            {
                m_dirty = true;
                // The graph is updated before the hover test, since that test searches the point
                // rectangles. The new point can then be picked and dragged by the same press.
                UpdateGraph(0);
                UpdateHoverPoint(position);
                invalid();
            }
            return true;
        };
        const int32_t n = m_pointCount;
        if (m_groupSize == 1)
        {
            for (int32_t i = 0; i + 1 < n; ++i)
                if (tryInsert(i, i + 1))
                    break;
        }
        else if (m_groupSize == 2)
        {
            // With two entries per group the main points have even indices: five entries give the
            // pairs 0 and 2, then 2 and 4.
            for (int32_t k = 0; k < (n - 1) / 2; ++k)
                if (tryInsert(2 * k, 2 * k + 2))
                    break;
        }
        else
        {
            // With three entries per group, the first and last entry of the same group bound the
            // segment: six entries give the pairs 0 and 2, then 3 and 5.
            for (int32_t k = 0; k < n / 3; ++k)
                if (tryInsert(3 * k, 3 * k + 2))
                    break;
        }
    }
    else if (m_hoveredPoint >= 0 && m_editablePoints && pressed == kRButton)
    {
        if (DeletePoint(m_hoveredPoint, position))
        {
            // The returned result asks for no move or release events, so the pressed state must be
            // cleared here. A refused deletion falls through and is handled as an ordinary press.
            m_mouseDown = m_mouseInside = false;
            m_dirty = true;
            invalid();
            return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        }
    }
    PickDragParameters(position, buttons);
    m_dirty = true;
    invalid();
    // One edit is begun per press, for the x parameter if there is one, otherwise for y. onMouseUp
    // tests the same indices before ending it.
    if (m_dragX >= 0)
    {
        SelectParameter(m_dragX);
        beginEdit();
    }
    else if (m_dragY >= 0)
    {
        SelectParameter(m_dragY);
        beginEdit();
    }
    const float width = AtLeastOnePixel(m_graphRect.right - m_graphRect.left);
    const float height = AtLeastOnePixel(m_graphRect.bottom - m_graphRect.top);
    // Gives the value change per offscreen pixel. At width 200 an ordinary parameter moves 0.005
    // per pixel, its full range across the graph; a list of 20 items moves 0.05, half its entries.
    // A missing list counts as 128 items.
    auto xFactor = [&](int32_t index, bool direction) {
        CParameter* p = GetParameterAt(index);
        float f;
        if (p && p->IsListType())
        {
            CParameterValueList* list = p->GetValueList();
            f = float(list ? list->GetItemCount() : 128) * 0.5f / width;
        }
        else
        {
            f = 1.0f / width;
        }
        return direction ? f : -f;
    };
    if (m_dragX >= 0)
    {
        // Moves are computed from this start value and not accumulated, so clamping leaves no
        // drift and returning the mouse restores the value.
        m_xStart = EntryValue(m_dragX);
        m_xFactor = xFactor(m_dragX, m_xDirection);
    }
    if (m_dragX2 >= 0)
    {
        m_x2Start = EntryValue(m_dragX2);
        m_x2Factor = xFactor(m_dragX2, m_x2Direction);
    }
    if (m_dragY >= 0)
    {
        m_yStart = EntryValue(m_dragY);
        // The lower limit is reset on every press, after PickDragParameters, so a different
        // minimum set there does not last; m_yMax is kept.
        m_yMin = 0.0f;
        CParameter* p = GetParameterAt(m_dragY);
        // Offscreen y grows downwards, so the negative factor raises the value when the mouse
        // moves up: 10 pixels at height 100 add 0.1. A list moves one entry per four pixels,
        // upwards in index as the mouse moves down.
        m_yFactor = p && p->IsListType() ? 0.25f : -1.0f / height;
        if (!m_yDirection)
            m_yFactor = -m_yFactor;
    }
    if (m_dragY2 >= 0)
    {
        // Control first copies the first y parameter's value to the second, so this needs a valid
        // m_dragY. The start value is read afterwards, so both begin equal.
        if (m_controlAtPress)
        {
            SelectParameter(m_dragY2);
            setValue(EntryValue(m_dragY));
            NotifyValueChanged();
        }
        m_y2Start = EntryValue(m_dragY2);
    }
    // With the last position equal to the current one, the move handler below sees no movement and
    // leaves the values as they are.
    m_lastMouse = where;
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CBaseDisplay::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    const CPoint position = ViewToOffscreen(where);
    if (!m_mouseDown)
    {
        m_hoverPosition = position;
        if (UpdateHoverPoint(position))
        {
            m_dirty = true;
            invalid();
        }
        PickDragParameters(position, buttons);
        return kMouseEventHandled;
    }
    // Shift reduces the factors to a tenth. They multiply the whole distance since the press, not
    // just the latest step.
    const bool fine = (buttons.getModifierState() & kShift) != 0;
    const float xf = fine ? m_xFactor * 0.1f : m_xFactor;
    const float x2f = fine ? m_x2Factor * 0.1f : m_x2Factor;
    const float yf = fine ? m_yFactor * 0.1f : m_yFactor;
    // During a drag m_hoverPosition stays at the press point, so these are total distances in
    // whole offscreen pixels.
    const float dx = std::trunc(position.x - m_hoverPosition.x);
    const float dy = std::trunc(position.y - m_hoverPosition.y);
    bool changed = false;
    if (where.x != m_lastMouse.x && m_dragX >= 0)
    {
        // The axis test uses the last event, so a purely vertical move leaves x alone. From 0.4,
        // 50 pixels at 0.005 give 0.65. The inner max keeps the upper bound from falling below the
        // lower, which std::clamp requires.
        ApplyDragValue(m_dragX, std::clamp(dx * xf + m_xStart, m_xMin, std::max(m_xMin, m_xMax)));
        if (m_dragX2 >= 0)
            ApplyDragValue(m_dragX2, std::clamp(dx * x2f + m_x2Start, m_x2Min, std::max(m_x2Min, m_x2Max)));
        changed = true;
    }
    if (where.y != m_lastMouse.y && m_dragY >= 0)
    {
        const float hi = std::max(m_yMin, m_yMax);
        // The second y parameter shares the factor and limits of the first and differs only in its
        // start value.
        ApplyDragValue(m_dragY, std::clamp(dy * yf + m_yStart, m_yMin, hi));
        if (m_dragY2 >= 0)
            ApplyDragValue(m_dragY2, std::clamp(dy * yf + m_y2Start, m_yMin, hi));
        changed = true;
    }
    if (changed)
    {
        invalid();
        // Applied once after both axes, so one move locks the tree a single time.
        ApplyChanges();
    }
    m_lastMouse = where;
    return kMouseEventHandled;
}

CMouseEventResult CBaseDisplay::onMouseUp(CPoint&, const CButtonState&)
{
    m_mouseDown = m_altAtPress = m_controlAtPress = false;
    m_dirty = true;
    invalid();
    if (m_dragX >= 0 || m_dragY >= 0)
        endEdit();
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    return kMouseEventHandled;
}

CMouseEventResult CBaseDisplay::onMouseEntered(CPoint& where, const CButtonState&)
{
    m_mouseInside = true;
    // The hover is found on entry, so the right point is highlighted before the first move.
    UpdateHoverPoint(ViewToOffscreen(where));
    m_dirty = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CBaseDisplay::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    m_dirty = true;
    invalid();
    return kMouseEventHandled;
}

void CBaseDisplay::Init()
{
    CAntialiasedControl::Init();
    CollectModulateable(m_displayModulateable);
    m_readValues.assign(size_t(m_count), 0.0f);
    m_appliedValues.resize(size_t(m_count));
    // Both lists start equal, so the first idle comparison reports only real changes.
    for (int i = 0; i < m_count; ++i)
        m_readValues[size_t(i)] = m_appliedValues[size_t(i)] = EntryValue(i);
    if (m_idleUpdates)
        StartIdleUpdates();
}

void CBaseDisplay::ReadModulatedValues()
{
    m_displayVoiceFound = ReadValues(m_displayModulateable, m_readValues);
}

bool CBaseDisplay::UpdateOnIdle()
{
    const int a = GetGlobalAnimationSetting();
    bool changed = false;
    if (a == 2)
    {
        // Modulated values are read only at animation setting 2; at other settings the comparison
        // is skipped as well.
        ReadModulatedValues();
        for (size_t i = 0; i < m_readValues.size() && i < m_appliedValues.size(); ++i)
        {
            if (m_readValues[i] != m_appliedValues[i])
            {
                m_appliedValues[i] = m_readValues[i];
                changed = true;
            }
        }
    }
    if (a != m_animationSetting)
    {
        m_animationSetting = a;
        changed = true;
    }
    // The overlay needs the setting, a voice found by the last read and a voice table for this
    // layer. Testing the setting first keeps an old voice result from counting.
    const bool shown = a == 2 && m_displayVoiceFound && FindLatestVoiceTable(m_preset, m_layerIndex) != nullptr;
    // Switching the overlay already redraws, so a value change in the same pass needs no second
    // request. Unlike the mouse handlers, this leaves m_dirty untouched.
    if (shown != IsModulationShown())
    {
        SetModulationShown(shown);
        invalid();
    }
    else if (changed)
    {
        invalid();
    }
    return true;
}
