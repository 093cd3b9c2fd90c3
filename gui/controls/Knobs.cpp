/*
 * Draws knobs and sliders and turns mouse, wheel and arrow keys into value changes; a slider
 * variant plays MIDI instead of a parameter. A press records the start of a drag, moves compute a
 * value and pass it through setValue, which picks the background frame, and the release tells a
 * click from a drag and closes the edit. Changes then go out through NotifyValueChanged or, for
 * MIDI, SendMidiValue. Meanwhile UpdateOnIdle converts m_displayValue into a live angle or marker
 * and invalidates when that changed, and draw paints it over the modulation range. Slider geometry
 * hangs on ComputeHandleRect, which has to run before ValueToPoint.
 */
#include "gui/controls/Knobs.h"

#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterValueList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace VSTGUI;

namespace
{
bool IsOwnType(IdStringPtr name, const char* own)
{
    // A null name matches no type. The isTypeOf overrides try their own name first and then ask
    // the base class, so a control also answers to the names of its ancestors.
    return name && std::strcmp(name, own) == 0;
}

bool LeftAlone(const CButtonState& buttons)
{
    // The mask leaves modifier keys out of the comparison, so Shift, Alt or Control with the left
    // button still passes; a second mouse button held down does not.
    return (buttons.getButtonState() & kButtonMask) == kLButton;
}

uint32_t TicksOf(const CView* view)
{
    // A view outside a frame has no clock and reads 0.
    CFrame* frame = view->getFrame();
    return frame ? frame->getTicks() : 0;
}

// The number of list entries minus one for list-type parameters (1 otherwise); a list of one
// entry keeps the value where it is instead of dividing by zero.
float ListNormalised(const CBaseControl* control, float value, bool& valid)
{
    // Callers must check valid before using the result: 0 is also the proper answer for the first
    // list entry.
    valid = true;
    CParameter* p = control->GetParameter();
    if (!p || !p->IsListType())
        return value;
    // The control's own list takes precedence over the parameter's, so the divisor fits the
    // entries this control offers.
    CParameterValueList* list = control->GetValueList() ? control->GetValueList() : p->GetValueList();
    const int count = list ? list->GetItemCount() : 0;
    if (count < 2)
    {
        valid = false;
        return 0.0f;
    }
    // List values are entry indices: with five entries, index 2 gives 2 / 4 = 0.5.
    return value / float(count - 1);
}

// Left and down step back, up and right forward; other keys are not the control's (0).
float ArrowKeySteps(const VstKeyCode& key)
{
    if (key.virt == VKEY_LEFT || key.virt == VKEY_DOWN)
        return -1.0f;
    if (key.virt == VKEY_UP || key.virt == VKEY_RIGHT)
        return 1.0f;
    return 0.0f;
}

}  // namespace

// Computes the range a..b that modulation of depth d covers around the value v. The additive form
// spreads from v by the source's limits: v 0.5, d 0.4, lo -1, hi 1 gives 0.1..0.9. The scaling
// form takes v * hi as the top and lowers it by the depth: v 0.8, d 0.25, hi 1 gives 0.6..0.8.
// Only the additive form looks at lo and clamp.
void ModulationArc(float v, float d, bool additive, float lo, float hi, bool clamp, float& a, float& b)
{
    if (additive)
    {
        a = v + d * lo;
        b = v + d * hi;
        // A negative depth turns the limits round; callers draw from a to b and rely on a being
        // the smaller.
        if (a > b)
            std::swap(a, b);
        if (clamp)
        {
            a = std::clamp(a, 0.0f, 1.0f);
            b = std::clamp(b, 0.0f, 1.0f);
        }
    }
    else
    {
        b = v * hi;
        a = (1.0f - d) * b;
    }
}

// ---- CMultiKnob

CMultiKnob::CMultiKnob(const CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                       CChunkInstance* node, CMyImageList* image, const CColor* modulatorColor,
                       const CColor* highlightColor, bool fineDrag, int32_t innerRadius, int32_t outerRadius,
                       int32_t ringWidth, int32_t dotRadius, bool changeValueOnMouseUp, const char* tooltipTitle,
                       const char* tooltipText, const char* name)
    : CModulateableControl(rect, editor, parameter, preset, node, image, modulatorColor, highlightColor, tooltipTitle,
                           tooltipText, name, false, 0),
      m_fineDrag(fineDrag),
      m_innerRadiusSet(innerRadius > 0),
      m_changeValueOnMouseUp(changeValueOnMouseUp),
      m_innerRadius(innerRadius),
      m_outerRadius(outerRadius),
      m_ringWidth(ringWidth),
      m_dotRadius(dotRadius)
{
    m_frameCount = image ? image->GetFrameCount() : 0;
    // The radius around the centre that hitTest leaves to whatever lies there. A frame 64 wide
    // with an outer radius of 8 gives 32 - 8 = 24. Without an image it is 0.
    m_hitRadius = image ? image->GetFrameWidth() / 2 - outerRadius : 0;
}

bool CMultiKnob::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CMultiKnob") || CModulateableControl::isTypeOf(className);
}

bool CMultiKnob::HasSelectedRouting()
{
    // Read as a draw reads it: a hover never waits for, nor races, a preset being applied.
    return ReadRoutingForDraw().slot >= 0;
}

bool CMultiKnob::GetRingAngles(int32_t& start, int32_t& end) const
{
    // Takes its own reading of the routing, whereas draw passes RingAnglesOf the one it already
    // holds, so a single paint works from one consistent state.
    return RingAnglesOf(ReadRouting(), start, end);
}

// Converts the modulation range into whole degrees along the knob's arc. On false, start and end
// are left untouched, so the caller has to initialise or ignore them.
bool CMultiKnob::RingAnglesOf(const SDrawnRouting& routing, int32_t& start, int32_t& end) const
{
    if (!routing.modulated || routing.slot < 0)
        return false;
    float a, b;
    // Clamped, so a deep modulation stops at the ends of the arc instead of running past them.
    ModulationArc(m_baseValue, routing.depth, routing.bipolar, routing.low, routing.high, true, a, b);
    // The fraction is truncated to a degree: with an arc starting at 135 and sweeping 270, 0.5
    // gives 135 + 135 = 270.
    start = m_arcStart + static_cast<int32_t>(float(m_arcSweep) * a);
    end = m_arcStart + static_cast<int32_t>(float(m_arcSweep) * b);
    return true;
}

void CMultiKnob::draw(CDrawContext* context)
{
    if (!isVisible())
        return;
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_contentRect.getTopLeft(), m_currentFrame, 1.0f);
    CDrawModeScope mode(context, kAntiAliasing);
    CColor fill, frame;
    // The drag highlight replaces the routing display altogether; m_liveAngle keeps its value
    // meanwhile, so the dot can return when the highlight goes.
    if (m_stateFlags & kStateDragHighlight)
    {
        CRect r = m_contentRect;
        r.extend(2, 2);
        context->setLineWidth(2);
        context->setFillColor(*GetHighlightColor(&fill, 1.0f, 0.5f));
        context->setFrameColor(*GetHighlightColor(&frame, 1.2f, 0.6f));
        context->drawEllipse(r, kDrawFilledAndStroked);
    }
    else if (m_mainParameter)
    {
        // One reading serves the whole paint: the MIDI-learn circle, the modulation disc and the
        // ring.
        const SDrawnRouting& routing = ReadRoutingForDraw();
        if (routing.midiLearned)
        {
            const float w = FrameScaleValue(getFrame(), 2.0f);
            CRect r = m_contentRect;
            // The stroke is centred on its outline, so insetting by half its width keeps it inside
            // the content rectangle.
            r.inset(w / 2, w / 2);
            context->setLineWidth(w);
            context->setFrameColor(*GetHighlightColor(&frame, 0.5f, 0.5f));
            context->drawEllipse(r, kDrawStroked);
        }
        if (routing.modulated)
        {
            context->setLineWidth(2);
            context->setFillColor(*GetHighlightColor(&fill, 1.0f, 0.5f));
            context->setFrameColor(*GetHighlightColor(&frame, 1.2f, 0.6f));
            context->drawEllipse(m_size, kDrawFilledAndStroked);
            int32_t start = 0, end = 0;
            if (RingAnglesOf(routing, start, end))
            {
                CRect r = m_contentRect;
                r.extend(2, 2);
                r.inset(m_ringWidth, m_ringWidth);
                // Whole-pixel bounds keep the ring from shifting by fractions of a pixel against
                // the knob's picture.
                r = CRect(std::trunc(r.left), std::trunc(r.top), std::trunc(r.right), std::trunc(r.bottom));
                context->setLineWidth(m_ringWidth);
                context->setFrameColor(*GetModulatorColor(&frame, 0.75f, 0.75f));
                // A depth of zero gives equal angles and draws no arc.
                if (end > start)
                    context->drawArc(r, float(start), float(end), kDrawStroked);
            }
        }
        else
            m_liveAngle = -1;
    }
    else
        m_liveAngle = -1;
    if (m_liveAngle >= 0 && !(m_stateFlags & kStateDragHighlight))
    {
        const double h = m_contentRect.getWidth() / 2;
        const double cx = m_contentRect.left + h, cy = m_contentRect.top + h;
        const double angle = double(m_liveAngle) * M_PI / 180.0;
        // The dot's centre sits one dot radius inside the circle, so its outer edge touches the
        // rim. Angles start at the right and run clockwise, since y grows downwards. Half the
        // width serves for both axes, which presumes square content.
        const double dist = h - m_dotRadius;
        const double x = cx + std::cos(angle) * dist, y = cy + std::sin(angle) * dist;
        context->setFillColor(*GetModulatorColor(&fill, 0.825f, 0.5625f));
        context->drawEllipse(CRect(x - m_dotRadius, y - m_dotRadius, x + m_dotRadius, y + m_dotRadius), kDrawFilled);
    }
    setDirty(false);
}

bool CMultiKnob::UpdateOnIdle()
{
    CModulateableControl::UpdateOnIdle();
    // A negative display value means there is nothing live to show and becomes -1. Otherwise the
    // angle wraps at 360: an arc from 135 over 270 degrees ends at 405, stored as 45, so that -1
    // stays the only negative value.
    const int32_t angle =
        m_displayValue >= 0.0f ? (m_arcStart + static_cast<int32_t>(float(m_arcSweep) * m_displayValue)) % 360 : -1;
    // Comparing whole degrees avoids a repaint on idle ticks where the dot would not visibly move.
    if (angle != m_liveAngle)
    {
        m_liveAngle = angle;
        invalid();
    }
    return true;
}

bool CMultiKnob::hitTest(const CPoint& where, const CButtonState&)
{
    if (!m_contentRect.pointInside(where))
        return false;
    // With an inner radius given, the whole content rectangle takes the mouse. Without one only
    // points farther from the centre than m_hitRadius do, which leaves the middle to another
    // control, such as a smaller knob set inside this one.
    if (m_innerRadiusSet)
        return true;
    const CPoint c = m_contentRect.getCenter();
    return std::hypot(where.x - c.x, where.y - c.y) > m_hitRadius;
}

CMouseEventResult CMultiKnob::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // A press on the ring edits the modulation depth, any other press the main parameter. The
    // hover zone comes from the moves before the press, and onMouseUp switches back to the main
    // parameter.
    SelectParameterByTag(m_hoverZone == 1 && m_depthParameter ? int32_t(m_depthTag) : int32_t(m_mainTag));
    // Read after the selection, because the drag has to start from the value of the parameter just
    // chosen.
    m_startValue = getValue();
    m_dragging = 1;
    m_pressTime = m_lastMoveTime = TicksOf(this);
    m_pressPoint = m_lastPoint = where;
    SetHelpText("");
    // m_lastPoint already equals the pointer, so this call returns before it computes a value; a
    // press alone changes nothing.
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CMultiKnob::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_dragging)
    {
        // Zones are 2 outside the view, 1 on the ring and 0 elsewhere inside. The ring begins two
        // pixels inside its drawn width: content 64 wide with a ring of 4 counts from a distance
        // of 26. It exists only while a routing is selected, as there is no depth to edit
        // otherwise.
        int32_t zone = 2;
        if (m_size.pointInside(where))
        {
            const CPoint c = m_contentRect.getCenter();
            const double h = m_contentRect.getWidth() / 2;
            const int d = static_cast<int>(std::hypot(where.x - c.x, where.y - c.y));
            zone = d >= h - m_ringWidth - 2 && HasSelectedRouting() ? 1 : 0;
        }
        // The cursor is set only when the zone changes, not on each move.
        if (zone != m_hoverZone)
        {
            m_hoverZone = zone;
            if (CFrame* frame = getFrame())
                frame->setCursor(zone == 1 ? kCursorVSize : kCursorDefault);
        }
        return kMouseEventHandled;
    }
    if (!LeftAlone(buttons))
        return kMouseEventHandled;
    if (where == m_lastPoint)
        return kMouseEventHandled;
    m_lastPoint = where;
    m_lastMoveTime = TicksOf(this);
    if (!m_changeValueOnMouseUp)
        beginEdit();
    const double dx = std::fabs(std::trunc(where.x) - (m_size.left + m_size.right) / 2);
    const double w = m_size.getWidth();
    // The farther the pointer is to the side, the finer the drag. Within one view width of the
    // centre the factor is 1; at two widths it is 1 - 0.4 = 0.6, and from 4.5 widths on it stays
    // at 0.1.
    const double f = dx < w ? 1.0 : std::max(1.0 - 0.2 * dx / w, 0.1);
    double s;
    // Fine drag runs at a fixed quarter speed and ignores both Shift and the sideways distance.
    if (m_fineDrag)
        s = getWheelInc() * 0.25;
    else
        s = getWheelInc() * ((buttons & kShift) ? 0.1 : f);
    // Computed from the press point rather than added up move by move, so neither rounding nor
    // clamping accumulates. Since the factor applies to the whole distance, moving sideways or
    // pressing Shift also shifts the value.
    float value = float(m_startValue + (m_pressPoint.y - std::trunc(where.y)) * s);
    value = std::clamp(value, getMin(), getMax());
    // Snaps to the 128 steps of a MIDI value, rounding down: 0.5 becomes 63 / 127, about 0.496.
    // Alt asks for it, unless Shift wants the finer movement.
    if (m_fineDrag || ((buttons & kAlt) && !(buttons & kShift)))
    {
        const int q = std::clamp(static_cast<int>(value * 127.0f), 0, 127);
        value = float(q) / 127.0f;
    }
    setValue(value);
    // With change on mouse up, the drag only shows the new value; onMouseUp reports it.
    if (!m_changeValueOnMouseUp)
        NotifyValueChanged();
    return kMouseEventHandled;
}

CMouseEventResult CMultiKnob::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    const uint32_t now = TicksOf(this);
    m_lastMoveTime = now;
    // Compares the press with its own release, so click means the button came up soon and close to
    // where it went down. A real double click is asked for separately through the button state.
    const bool click = IsDoubleClick(m_pressTime, m_pressPoint, now, where);
    CMasterEditor* root = GetMasterEditor();
    CParameter* main = m_mainParameter;
    // A click on a modulateable parameter ends in this branch even if no dialog opens. Control
    // wins over Alt, and Alt on a parameter that is not vintage opens nothing, because the
    // modulations dialog requires Alt to be up.
    if (click && LeftAlone(buttons) && main && main->IsModulateable())
    {
        auto* mp = dynamic_cast<CModulateableParameter*>(main);
        if (root && (buttons & kControl))
            root->ShowParameterValueDialog(main, this);
        else if (root && (buttons & kAlt) && mp && mp->IsVintage() && main->GetOwner() &&
                 main->GetOwner()->GetVintageAmountParameter())
            root->ShowVoiceModifiersDialog(main, this);
        else if (root && mp && mp->GetModulationCount() > 0 && !(buttons & kAlt))
            root->ShowParameterModulationsDialog(main, this);
        // Closes the edit that small moves during the click may have begun.
        endEdit();
    }
    else if (click && buttons.isDoubleClick())
    {
        if (getDefaultValue() != getValue())
        {
            beginEdit();
            setValue(getDefaultValue());
            NotifyValueChanged();
            endEdit();
        }
    }
    else
    {
        // The value held back during the drag is reported here, inside an edit of its own.
        if (!click && m_changeValueOnMouseUp)
        {
            beginEdit();
            NotifyValueChanged();
        }
        endEdit();
    }
    m_dragging = 0;
    // Comes after endEdit, so an edit of the depth is closed while the depth is still the selected
    // parameter.
    SelectParameterByTag(int32_t(m_mainTag));
    return kMouseEventHandled;
}

// Shared by wheel and arrow keys. A step that the limits swallow returns early, so no empty edit
// is reported. Without a listener the value still changes on screen, but nobody is told.
void CMultiKnob::StepBy(float steps, bool shift)
{
    const float step = steps * getWheelInc() * (shift ? 0.1f : 1.0f);
    const float next = std::clamp(getValue() + step, getMin(), getMax());
    if (next == getValue())
        return;
    setValue(next);
    if (getListener())
    {
        beginEdit();
        NotifyValueChanged();
        endEdit();
    }
}

bool CMultiKnob::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance, const CButtonState& buttons)
{
    StepBy(GetWheelDirection(distance), (buttons & kShift) != 0);
    // Handled even at the limit, so the wheel does not go on to a view behind the knob.
    return true;
}

int32_t CMultiKnob::onKeyDown(VstKeyCode& key)
{
    const float steps = ArrowKeySteps(key);
    // In VSTGUI -1 means the key was not handled, which lets other views have it; 1 means it was
    // used up.
    if (steps == 0.0f)
        return -1;
    StepBy(steps, (key.modifier & MODIFIER_SHIFT) != 0);
    return 1;
}

void CMultiKnob::setValue(float value)
{
    CModulateableControl::setValue(value);
    // While the depth is being edited the value is not the knob's position, so the picture's frame
    // must stay; only the ring needs repainting.
    if (IsEditingDepth())
    {
        invalid();
        return;
    }
    bool valid = true;
    const float v = ListNormalised(this, getValue(), valid);
    if (!valid || m_frameCount <= 0)
        return;
    // The last frame belongs to 1.0 alone: with 128 frames, 0.5 gives 63.5 and so frame 63. An
    // unchanged frame needs no repaint.
    const int32_t frame = std::clamp(static_cast<int32_t>(float(m_frameCount - 1) * v), 0, m_frameCount - 1);
    if (frame == m_currentFrame)
        return;
    m_currentFrame = frame;
    invalid();
}

// ---- CSliderControl

CSliderControl::CSliderControl(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                               CComplexMidiSynthPreset* preset, CChunkInstance* node, int32_t minPos, int32_t maxPos,
                               CMyImageList* handleImage, CMyImageList* background, const CColor* modulatorColor,
                               const CColor* highlightColor, int32_t barWidth, int32_t markerRadius,
                               int32_t cornerRadius, const char* tooltipTitle, const char* tooltipText,
                               const char* name, const CPoint& offset, int32_t style)
    : CModulateableControl(rect, editor, parameter, preset, node, background, modulatorColor, highlightColor,
                           tooltipTitle, tooltipText, name, false, 0),
      m_style(style),
      m_handleImage(handleImage),
      m_offsetHandle(offset),
      m_barWidth(barWidth),
      m_cornerRadius(cornerRadius),
      m_markerRadius(markerRadius)
{
    // Without a direction in the style the shape decides; a square becomes horizontal. This has to
    // come before the first IsHorizontal below.
    if (!(m_style & (kHorizontal | kVertical)))
        m_style |= rect.getWidth() >= rect.getHeight() ? kHorizontal : kVertical;
    if (m_handleImage)
    {
        // The slider holds a reference to the handle image for its lifetime; the destructor gives
        // it back.
        m_handleImage->remember();
        m_handleSize = CPoint(m_handleImage->GetFrameWidth(), m_handleImage->GetFrameHeight());
    }
    else
    {
        // Without an image the handle is a square as thick as the slider, so the geometry still
        // has a size to work with.
        const double t = IsHorizontal() ? rect.getHeight() : rect.getWidth();
        m_handleSize = CPoint(t, t);
    }
    m_travel = float(maxPos - minPos);
    // minPos and maxPos share the coordinates of rect; the start is kept relative to the view's
    // edge. The handle size, travel and start must all be set before SetOffset, which derives the
    // clamps from them.
    m_travelStart = float(minPos) - float(IsHorizontal() ? rect.left : rect.top);
    CPoint track(0, 0);
    // Centres the handle image across the track; along the track the offset stays 0.
    if (m_handleImage)
    {
        if (IsHorizontal())
            track.y = (rect.getHeight() - m_handleSize.y) / 2;
        else
            track.x = (rect.getWidth() - m_handleSize.x) / 2;
    }
    SetOffset(track);
    m_viewSize = CPoint(rect.getWidth(), rect.getHeight());
    m_backgroundFrameCount = background ? background->GetFrameCount() : 0;
}

CSliderControl::CSliderControl(const CSliderControl& other)
    : CModulateableControl(other),
      m_style(other.m_style),
      m_handleImage(other.m_handleImage),
      m_handleSize(other.m_handleSize),
      m_travel(other.m_travel),
      m_travelStart(other.m_travelStart),
      m_trackOffset(other.m_trackOffset),
      m_minClamp(other.m_minClamp),
      m_maxClamp(other.m_maxClamp),
      m_handleRect(other.m_handleRect),
      m_offsetHandle(other.m_offsetHandle),
      m_viewSize(other.m_viewSize),
      m_backgroundFrameCount(other.m_backgroundFrameCount),
      m_lastBackgroundFrame(other.m_lastBackgroundFrame),
      m_barWidth(other.m_barWidth),
      m_cornerRadius(other.m_cornerRadius),
      m_markerRadius(other.m_markerRadius),
      m_zoomFactor(other.m_zoomFactor),
      m_drawTransparentHandle(other.m_drawTransparentHandle),
      m_freeClick(other.m_freeClick)
{
    // Both sliders now point to the same image, and each destructor calls forget, so the copy
    // needs a reference of its own.
    if (m_handleImage)
        m_handleImage->remember();
}

CSliderControl::~CSliderControl()
{
    if (m_handleImage)
        m_handleImage->forget();
}

bool CSliderControl::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CSliderControl") || CModulateableControl::isTypeOf(className);
}

// Sets the track's offset and derives the limits of the handle's edges. The upper limit includes
// the handle's length: a start of 0, travel of 60 and handle of 12 give 0..72. Returns that upper
// limit.
float CSliderControl::SetOffset(const CPoint& offset)
{
    m_trackOffset = offset;
    const float along = float(IsHorizontal() ? offset.x : offset.y);
    m_minClamp = m_travelStart + along;
    m_maxClamp = m_minClamp + m_travel + float(IsHorizontal() ? m_handleSize.x : m_handleSize.y);
    return m_maxClamp;
}

// Maps 0..1 to where the handle's centre would lie, half a handle in from either end: a view from
// 0 to 100 with a handle of 20 puts 0.25 at 10 + 0.25 * 80 = 30. Values grow to the right or
// upwards. It reads m_handleRect, so ComputeHandleRect must have run.
CPoint CSliderControl::ValueToPoint(float value) const
{
    const float v = std::clamp(value, 0.0f, 1.0f);
    if (IsHorizontal())
    {
        const double w = m_handleRect.getWidth() / 2;
        return CPoint(m_size.left + w + v * (m_size.right - w - (m_size.left + w)), m_size.top);
    }
    const double h = m_handleRect.getHeight() / 2;
    return CPoint(m_size.left, m_size.bottom - h - v * (m_size.bottom - h - (m_size.top + h)));
}

void CSliderControl::ComputeHandleRect()
{
    const bool fromMin = (m_style & (kMinLeft | kMinTop)) != 0;
    // A control without range rests at its minimum instead of dividing by zero.
    const float n = getRange() > 0.0f ? (getValue() - getMin()) / getRange() : 0.0f;
    // With the minimum at the left or top the position grows with the value, otherwise it is
    // mirrored: travel 60 and a value of 0.25 give 15 or 45.
    const float p = std::trunc((fromMin ? n : 1.0f - n) * m_travel);
    CRect r;
    if (IsHorizontal())
    {
        r.left = std::max<double>(p + m_trackOffset.x, m_minClamp);
        r.right = std::min<double>(r.left + m_handleSize.x, m_maxClamp);
        r.top = m_trackOffset.y;
        r.bottom = r.top + m_handleSize.y;
    }
    else
    {
        r.top = std::max<double>(p + m_trackOffset.y, m_minClamp);
        r.bottom = std::min<double>(r.top + m_handleSize.y, m_maxClamp);
        r.left = m_trackOffset.x;
        r.right = r.left + m_handleSize.x;
    }
    // Until here the rectangle is relative to the view, like the clamps.
    r.offset(m_size.left, m_size.top);
    m_handleRect = r;
}

void CSliderControl::draw(CDrawContext* context)
{
    CMyImageList* background = GetBackgroundImageList();
    int32_t frame = 0;
    if (m_backgroundFrameCount > 1)
    {
        bool valid = true;
        const float v = ListNormalised(this, getValue(), valid);
        frame = valid ? std::clamp(static_cast<int32_t>(float(m_backgroundFrameCount - 1) * v), 0,
                                   m_backgroundFrameCount - 1)
                      : 0;
    }
    // Needed before the handle is drawn and before ValueToPoint places the modulation bar.
    ComputeHandleRect();
    if (background)
        background->Draw(context, m_size.getTopLeft(), frame, 1.0f);
    if (m_handleImage)
        m_handleImage->Draw(context, m_handleRect.getTopLeft(), -1, 1.0f);
    CDrawModeScope mode(context, kAntiAliasing);
    CColor fill, line;
    if (!ReceivesMidi() && m_mainParameter)
    {
        const float r = float(m_cornerRadius);
        const SDrawnRouting& routing = ReadRoutingForDraw();
        if (m_stateFlags & kStateDragHighlight)
        {
            const CColor grey(127, 127, 127, 255);
            GetHighlightColor(&fill, 1.0f, 0.6f);
            DrawRoundRect(context, m_size, r, r, r, r, kDrawFilledAndStroked, 2.0f, &grey, &fill);
        }
        else if (routing.modulated)
        {
            const CColor grey(127, 127, 127, 32), white(255, 255, 255, 32);
            DrawRoundRect(context, m_size, r, r, r, r, kDrawFilledAndStroked, 2.0f, &grey, &white);
            if (routing.slot >= 0)
            {
                float a, b;
                const float v = getRange() > 0.0f ? (getValue() - getMin()) / getRange() : 0.0f;
                // No clamping needed here, as ValueToPoint limits both ends to the track.
                ModulationArc(v, routing.depth, routing.bipolar, routing.low, routing.high, false, a, b);
                context->setFillColor(*GetModulatorColor(&fill, 0.75f, 0.75f));
                if (IsHorizontal())
                {
                    const CPoint pa = ValueToPoint(a), pb = ValueToPoint(b);
                    context->drawRect(CRect(pa.x, pa.y + 1, pb.x, pa.y + 1 + m_barWidth), kDrawFilled);
                }
                else
                {
                    // The larger value lies higher up, so b gives the top edge and a the bottom.
                    const CPoint pb = ValueToPoint(b), pa = ValueToPoint(a);
                    context->drawRect(CRect(pb.x + 1, pb.y, pb.x + 1 + m_barWidth, pa.y), kDrawFilled);
                }
            }
        }
        else
            m_liveMarker = -1;
    }
    else
        m_liveMarker = -1;
    if (m_liveMarker >= 0)
    {
        // The marker is stored in half pixels: 61 stands for 30.5.
        const double m = m_liveMarker / 2.0, r = m_markerRadius;
        CRect e = IsHorizontal() ? CRect(m - r, m_size.top + 1, m + r, m_size.top + 1 + 2 * r)
                                 : CRect(m_size.left + 1, m - r, m_size.left + 1 + 2 * r, m + r);
        context->setLineWidth(1);
        context->setFillColor(*GetModulatorColor(&fill, 0.825f, 0.5625f));
        context->setFrameColor(*GetModulatorColor(&line, 0.675f, 0.375f));
        context->drawEllipse(e, kDrawFilledAndStroked);
    }
    setDirty(false);
}

bool CSliderControl::UpdateOnIdle()
{
    CModulateableControl::UpdateOnIdle();
    int32_t marker = -1;
    if (m_displayValue >= 0.0f)
    {
        // An idle tick may come before the first draw or after a change of value, so the handle
        // rectangle is refreshed before ValueToPoint uses it.
        ComputeHandleRect();
        const CPoint p = ValueToPoint(m_displayValue);
        marker = static_cast<int32_t>(2 * (IsHorizontal() ? p.x : p.y));
    }
    if (marker != m_liveMarker)
    {
        m_liveMarker = marker;
        invalid();
    }
    return true;
}

CMouseEventResult CSliderControl::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_pressTime = m_lastMoveTime = TicksOf(this);
    m_pressPoint = m_lastPoint = where;
    SetHelpText("");
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    const bool horizontal = IsHorizontal();
    const float origin = float(horizontal ? m_trackOffset.x + m_size.left : m_trackOffset.y + m_size.top);
    const float handleLength = float(horizontal ? m_handleSize.x : m_handleSize.y);
    // A free click brings the handle's middle to the pointer. Otherwise the distance between
    // pointer and handle position is kept, so the handle does not jump: a press at 130 with the
    // handle 30 along the travel stores 100, and moving to 145 gives 45 of travel.
    if (m_freeClick)
        m_grabDelta = origin + handleLength / 2 - 1;
    else
    {
        const bool fromMin = (m_style & (kMinLeft | kMinTop)) != 0;
        const float n = getRange() > 0.0f ? (getValue() - getMin()) / getRange() : 0.0f;
        m_grabDelta = float(horizontal ? where.x : where.y) - std::trunc((fromMin ? n : 1.0f - n) * m_travel);
    }
    // Just a value outside the range; the first move replaces it because m_anchorShift is false.
    m_anchor = getMin() - 1.0f;
    m_anchorShift = false;
    m_oldButtons = buttons;
    m_dragging = 1;
    // Applies the press at once, so a free click sets the value without any movement.
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CSliderControl::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_dragging || !LeftAlone(buttons))
        return kMouseEventHandled;
    // A track without travel or a control without range has no position to follow.
    if (m_travel <= 0.0f || getRange() <= 0.0f)
        return kMouseEventHandled;
    const float n = (getValue() - getMin()) / getRange();
    const bool shift = (buttons & kShift) != 0;
    // The anchor follows the value until Shift goes down and then stays, so fine dragging starts
    // from where the slider was. A change in the buttons or modifiers sets it anew.
    if (!shift || !m_anchorShift || int32_t(buttons) != m_oldButtons)
    {
        m_anchor = n;
        m_oldButtons = buttons;
    }
    m_anchorShift = shift;
    float l = (float(IsHorizontal() ? where.x : where.y) - m_grabDelta) / m_travel;
    if (m_style & (kMinRight | kMinBottom))
        l = 1.0f - l;
    // Shrinks the distance from the anchor: anchor 0.5, zoom factor 10 and a pointer at 0.7 give
    // 0.52. A factor of 0 turns fine dragging off.
    if (shift && m_zoomFactor != 0.0f)
        l = (l - m_anchor) / m_zoomFactor + m_anchor;
    const float value = std::clamp(getMin() + l * getRange(), getMin(), getMax());
    if (value != getValue())
    {
        beginEdit();
        setValue(value);
        // setValue skips the repaint while the background frame stays the same, but the handle has
        // moved all the same.
        invalid();
        if (ReceivesMidi())
            SendMidiValue();
        else
            NotifyValueChanged();
    }
    return kMouseEventHandled;
}

CMouseEventResult CSliderControl::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    const uint32_t now = TicksOf(this);
    m_lastMoveTime = now;
    const bool click = IsDoubleClick(m_pressTime, m_pressPoint, now, where);
    CMasterEditor* root = GetMasterEditor();
    CParameter* main = m_mainParameter;
    // Stays null for a parameter that cannot be modulated, and with it the dialogs and the
    // double-click reset below are out of reach.
    auto* mp = main && main->IsModulateable() ? dynamic_cast<CModulateableParameter*>(main) : nullptr;
    if (click && LeftAlone(buttons) && mp)
    {
        if (root && (buttons & kControl))
            root->ShowParameterValueDialog(main, this);
        else if (root && (buttons & kAlt) && mp->IsVintage() && main->GetOwner() &&
                 main->GetOwner()->GetVintageAmountParameter())
            root->ShowVoiceModifiersDialog(main, this);
        else if (root && mp->GetModulationCount() > 0 && !(buttons & kAlt))
            root->ShowParameterModulationsDialog(main, this);
        endEdit();
    }
    else if (click && buttons.isDoubleClick() && mp)
    {
        if (getDefaultValue() != getValue())
        {
            beginEdit();
            setValue(getDefaultValue());
            NotifyValueChanged();
            endEdit();
        }
    }
    else if (!click || !mp)
    {
        endEdit();
        if (!click)
        {
            // Cleared before the hook, so OnDragReleased already runs as outside a drag.
            m_dragging = 0;
            OnDragReleased();
        }
    }
    m_dragging = 0;
    if (m_mainTag)
        SelectParameterByTag(int32_t(m_mainTag));
    return kMouseEventHandled;
}

void CSliderControl::ApplyStep(float steps, bool shift)
{
    const float before = getValue();
    setValue(before + steps * getWheelInc() * (shift ? 0.1f : 1.0f));
    // Brings the value back into the range before the comparison, so a step against the limit
    // counts as no change and sends nothing.
    bounceValue();
    if (getValue() == before || !getListener())
        return;
    if (ReceivesMidi())
        SendMidiValue();
    else
    {
        beginEdit();
        NotifyValueChanged();
        endEdit();
    }
}

bool CSliderControl::onWheel(const CPoint&, const float& distance, const CButtonState& buttons)
{
    ApplyStep(GetWheelDirection(distance), (buttons & kShift) != 0);
    return true;
}

int32_t CSliderControl::onKeyDown(VstKeyCode& key)
{
    const float steps = ArrowKeySteps(key);
    if (steps == 0.0f)
        return -1;
    ApplyStep(steps, (key.modifier & MODIFIER_SHIFT) != 0);
    return 1;
}

void CSliderControl::setViewSize(const CRect& rect, bool doInvalid)
{
    // The differences are taken against the old m_size, so the base class, which receives the new
    // rectangle, is called last. A view growing from 100 to 120 lengthens a travel of 60 to 80.
    if (IsHorizontal())
    {
        m_travelStart += float(rect.left - m_size.left);
        m_travel += float(rect.getWidth() - m_size.getWidth());
    }
    else
    {
        m_travelStart += float(rect.top - m_size.top);
        m_travel += float(rect.getHeight() - m_size.getHeight());
    }
    m_viewSize = CPoint(rect.getWidth(), rect.getHeight());
    CModulateableControl::setViewSize(rect, doInvalid);
}

void CSliderControl::setValue(float value)
{
    CModulateableControl::setValue(value);
    if (IsEditingDepth())
    {
        invalid();
        return;
    }
    // With several background frames a repaint is requested only when the frame changes; with one
    // or none, each call requests it.
    if (m_backgroundFrameCount >= 2)
    {
        bool valid = true;
        const float v = ListNormalised(this, getValue(), valid);
        if (!valid)
            return;
        const int32_t frame =
            std::clamp(static_cast<int32_t>(float(m_backgroundFrameCount - 1) * v), 0, m_backgroundFrameCount - 1);
        if (frame == m_lastBackgroundFrame)
            return;
        m_lastBackgroundFrame = frame;
    }
    else
        m_lastBackgroundFrame = 0;
    invalid();
}

// ---- CMidiSlider

CMidiSlider::CMidiSlider(const CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                         CChunkInstance* node, int16_t channel, int16_t controller, int32_t messageType,
                         int32_t minPos, int32_t maxPos, CMyImageList* handleImage, CMyImageList* background,
                         const char* tooltipTitle, const char* tooltipText, const char* name, const CPoint& offset,
                         int32_t style)
    : CSliderControl(rect, editor, parameter, preset, node, minPos, maxPos, handleImage, background, nullptr, nullptr,
                     1, 1, 1, tooltipTitle, tooltipText, name, offset, style),
      m_messageType(messageType),
      m_channel(channel),
      m_controller(controller)
{
    m_showsMidi = true;
    // 14 is the MIDI message type of pitch bend, whose neutral position is the middle and not
    // zero.
    if (m_messageType == 14)
    {
        m_value = 0.5f;
        setDefaultValue(0.5f);
    }
}

bool CMidiSlider::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CMidiSlider") || CSliderControl::isTypeOf(className);
}

void CMidiSlider::Init()
{
    CSliderControl::Init();
    // A bound slider keeps the range and value of its parameter; only an unbound one gets the
    // plain wheel range.
    if (!m_mainParameter)
        Rest();
    // The root editor hands it the MIDI of its layer while it is attached.
    if (CMasterEditor* root = GetMasterEditor())
        root->AddMidiView(this);
}

void CMidiSlider::Rest()
{
    // A wheel plays MIDI rather than a parameter: its range is 0..1 whatever the binding left (a
    // "short" state parameter would leave 0..32767), and the pitch wheel rests at its centre.
    setMin(0.0f);
    setMax(1.0f);
    // One wheel or key step equals one step of a 7-bit controller.
    setWheelInc(1.0f / 127.0f);
    setDefaultValue(m_messageType == 14 ? 0.5f : 0.0f);
    // Written directly rather than through setValue, so no repaint is requested here. Wheels other
    // than pitch bend keep their position, limited to the new range.
    m_value = m_messageType == 14 ? 0.5f : std::clamp(m_value, 0.0f, 1.0f);
}

void CMidiSlider::Attach()
{
    // Asked before the base attaches, since the answer may differ afterwards. A slider that had no
    // binding goes back to the wheel's range.
    const bool wasBound = IsBound();
    CSliderControl::Attach();
    if (!wasBound)
        Rest();
}

CMidiSlider::~CMidiSlider()
{
    // The editor must not keep a pointer to a destroyed view. After a full Detach this asks for
    // the removal a second time.
    if (CMasterEditor* root = GetMasterEditor())
        root->RemoveMidiView(this);
}

void CMidiSlider::Detach(int32_t tag)
{
    CSliderControl::Detach(tag);
    // Only a detach with tag 0 ends the MIDI feed; one for a specific tag leaves it running.
    if (tag == 0)
        if (CMasterEditor* root = GetMasterEditor())
            root->RemoveMidiView(this);
}

bool CMidiSlider::OnMidiEvent(int type, int, int data1, int data2, int, int, int, double)
{
    // During a drag the user's hand wins and incoming events are refused, so the handle does not
    // jump under the pointer.
    if (type != m_messageType || m_dragging)
        return false;
    float value;
    if (type == 14)
    {
        // The MIDI centre is the wheel's rest exactly (8192 / 16383 is a hair above it).
        const int bend = data2 * 128 + data1;
        value = bend == 8192 ? 0.5f : float(bend) / 16383.0f;
    }
    else
    {
        if (data1 != m_controller)
            return false;
        value = float(data2) / 127.0f;
    }
    if (value != getValue())
    {
        // Only the display follows; nothing is sent from here, so a received event is not echoed
        // back.
        setValue(value);
        invalid();
    }
    return true;
}

void CMidiSlider::OnDragReleased()
{
    // The pitch wheel springs back to its centre.
    if (m_messageType != 14)
        return;
    // Sent as well as shown, or the sound would stay bent after the release.
    setValue(0.5f);
    invalid();
    SendMidiValue();
}

void CMidiSlider::SendMidiValue()
{
    CMasterEditor* root = GetMasterEditor();
    if (!root)
        return;
    const float v = std::clamp(getValue(), 0.0f, 1.0f);
    // The status byte holds the type in its upper four bits and the channel in the lower: type 11
    // on channel 2 gives 178.
    const int status = m_messageType * 16 + (m_channel & 15);
    if (m_messageType == 14)
    {
        // Rounded, so the wheel at rest sends the MIDI centre 8192 and leaves no detune.
        const int n = static_cast<int>(std::lround(v * 16383.0f));
        root->SendMidiEvent(status, n & 127, (n >> 7) & 127, 0);
    }
    else
        root->SendMidiEvent(status, m_controller & 127, static_cast<int>(v * 127.0f), 0);
}
