/*
 * Shows a parameter as text in a styled box that can be changed by typing, dragging or the mouse
 * wheel, and draws a separate two-line tooltip panel. For the box, m_text holds the text shown:
 * setValue refreshes it from the value, while SetText parses a typed text into m_value and writes
 * the accepted form back. An open platform edit, m_edit, takes over the display; takeFocus creates
 * it, and looseFocus detaches it, commits its text and releases it. Commits, drags and wheel steps
 * reach the listener between beginEdit and endEdit. UpdateOnIdle computes the marker position that
 * draw paints for modulated parameters.
 */
#include "gui/controls/TextBox.h"

#include "dsp/Converters.h"
#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace VSTGUI;

namespace
{
// Kinds whose control value runs over 0..1 while the text shows a whole number from
// m_minimum..m_maximum.
bool IsContinuousKind(int type)
{
    return type == PT_CONTINUOUS || type == PT_MODULATEABLE;
}

// Kinds whose control value is itself the number, so no mapping through m_minimum and m_maximum
// takes place.
bool IsIntegerKind(int type)
{
    return type == PT_DISCRETE || type == PT_INTEGER || type == PT_SHORT;
}
}  // namespace

// ---- CTextboxControl

CTextboxControl::CTextboxControl(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                                 const SSkinColor* valueColor, const CColor* modulatorColor,
                                 const CColor* highlightColor, int32_t alignment, bool multiLine, float minimum,
                                 float maximum, int32_t decimals, bool, CMyImageList* image, int32_t styleBits,
                                 const char* tooltipTitle, const char* tooltipText, const char* name, int margin,
                                 int32_t markerRadius, int32_t barHeight)
    : CModulateableControl(rect, editor, parameter, preset, node, image, modulatorColor, highlightColor, tooltipTitle,
                           tooltipText, name, false, margin),
      m_multiLine(multiLine),
      m_styleBits(styleBits),
      m_style(textStyle),
      m_alignment(alignment),
      m_valueColor(valueColor),
      m_minimum(minimum),
      m_maximum(maximum),
      m_decimals(decimals),
      m_markerRadius(markerRadius),
      m_barHeight(barHeight)
{
    setMin(minimum);
    setMax(maximum);
    // A box more than twice as high as wide gets orientation 2, turned text: 20 by 50 gives 2.5
    // and is turned, 20 by 40 gives exactly 2.0 and is not. Testing the width first avoids a
    // division by zero.
    m_orientation = rect.getWidth() > 0 && rect.getHeight() / rect.getWidth() > 2.0 ? 2 : 0;
    if (parameter)
    {
        if (parameter->GetType() == PT_STRING)
        {
            // At least two bytes, so that one character and the terminating zero fit whatever
            // length the parameter reports.
            if (auto* text = dynamic_cast<CStringParameter*>(parameter))
                m_capacity = std::max(2, text->GetMaxLength());
            setWantsFocus(true);
        }
        else if (parameter->IsContinuousType())
        {
            // The control itself works on 0..1 here, replacing the limits set above; m_minimum and
            // m_maximum keep the range for display. If both are zero the display becomes 0..100,
            // so a value of 0.25 reads as 25.
            setMin(0.0f);
            setMax(1.0f);
            m_decimals = 0;
            if (m_minimum == 0.0f && m_maximum == 0.0f)
                m_maximum = 100.0f;
        }
        m_parameterType = parameter->GetType();
    }
    // Allocated last because a string parameter may have changed m_capacity above. The zero fill
    // makes the text empty until a value or text arrives.
    m_text.assign(size_t(m_capacity), 0);
}

// m_edit and m_editFont are left out on purpose of ownership: the destructor releases both, so a
// copy must not hold the same pointers. The style and colour pointers are shared, and the text is
// copied so that the new box shows the same content at once.
CTextboxControl::CTextboxControl(const CTextboxControl& other)
    : CModulateableControl(other),
      m_multiLine(other.m_multiLine),
      m_styleBits(other.m_styleBits),
      m_style(other.m_style),
      m_alignment(other.m_alignment),
      m_orientation(other.m_orientation),
      m_valueColor(other.m_valueColor),
      m_parameterType(other.m_parameterType),
      m_text(other.m_text),
      m_capacity(other.m_capacity),
      m_minimum(other.m_minimum),
      m_maximum(other.m_maximum),
      m_decimals(other.m_decimals),
      m_markerRadius(other.m_markerRadius),
      m_barHeight(other.m_barHeight)
{
}

CTextboxControl::~CTextboxControl()
{
    // An entry still open when the view goes (its window closed under it) is dropped quietly:
    // looseFocus would take and release a reference on a view already being deleted, deleting it
    // a second time, and would notify owners that are going with the window.
    if (IPlatformTextEdit* edit = m_edit)
    {
        // Cleared before the release, so that a looseFocus call reached from forget() would return
        // at its first test.
        m_edit = nullptr;
        edit->forget();
    }
    if (m_editFont)
        m_editFont->forget();
}

bool CTextboxControl::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CTextboxControl") == 0) || CModulateableControl::isTypeOf(className);
}

// Turns a 0..1 value into an x position inside the content rectangle, leaving out the corner
// radius at both ends. With edges at 0 and 100 and a radius of 4, 0.25 gives 4 + 0.25 * 92 = 27.
// Values outside 0..1 stop at the ends, so callers may pass unclamped modulation sums.
float CTextboxControl::BarX(float value) const
{
    const double r = m_style ? std::trunc(m_style->GetTopLeftRadius()) : 2.0;
    const double left = m_contentRect.left + r, right = m_contentRect.right - r;
    return float(left + std::clamp(value, 0.0f, 1.0f) * (right - left));
}

// ---- Values and texts

int32_t CTextboxControl::ShownInteger() const
{
    if (IsContinuousKind(m_parameterType))
        return MapRangeToInt(getValue(), 0.0f, 1.0f, static_cast<int32_t>(m_minimum), static_cast<int32_t>(m_maximum),
                             true, true);
    return static_cast<int32_t>(getValue());
}

bool CTextboxControl::IntegerToValue(float n, float& value) const
{
    // A range of one point has no position on 0..1: the value stays.
    if (m_maximum == m_minimum)
        return false;
    // The fraction is dropped first, so 40.7 is treated as 40. On a false result callers must not
    // use the output, which may hold NaN; SetText therefore receives it in a local variable.
    value = MapRange(std::trunc(n), m_minimum, m_maximum, 0.0f, 1.0f, false);
    return !std::isnan(value);
}

void CTextboxControl::setValue(float value)
{
    CModulateableControl::setValue(value);
    // The text stays as it is while a modulation depth is being edited, since the incoming value
    // is then not the one the text stands for. String parameters match neither branch below, so
    // their text changes through SetText instead.
    if (!IsEditingDepth() && m_current)
    {
        // Passing m_text itself makes GetValueText format in place and skip its final copy.
        if (IsIntegerKind(m_parameterType) || m_parameterType == PT_FLOAT)
            GetValueText(m_text.data(), 31);
        else if (IsContinuousKind(m_parameterType))
        {
            char number[32];
            IntToText(ShownInteger(), number);
            StrCopy(m_text.data(), number, m_capacity - 1);
        }
    }
    invalid();
}

// Formats into m_text first and copies to the caller's buffer afterwards, so asking for the text
// of a numeric parameter also refreshes the text the box shows. Kinds without a branch here return
// m_text as it stands.
void CTextboxControl::GetValueText(char* out, int length)
{
    if (m_current && (m_parameterType == PT_INTEGER || m_parameterType == PT_SHORT))
        FormatInt(static_cast<int32_t>(getValue()), m_text.data(), nullptr, 0, 31, false);
    else if (m_current && m_parameterType == PT_FLOAT)
        FormatValue(getValue(), m_text.data(), nullptr, m_decimals, 0, 31, false, true);
    else if (m_current && m_parameterType == PT_DISCRETE && m_text[0] == 0)
        CModulateableControl::GetParameterText(m_text.data(), std::min(31, m_capacity - 1));
    if (out != m_text.data())
        StrCopy(out, m_text.data(), length);
}

// Parses by parameter kind, limits the number, and stores both value and text. It writes m_value
// directly and notifies nobody; CommitText adds the notification. On a display range of 0..100,
// typing 250 gives the text 100 and the value 1.0.
void CTextboxControl::SetText(const char* text)
{
    // Null clears both the value and the text, whatever the parameter kind.
    if (!text)
    {
        m_value = 0.0f;
        m_text[0] = 0;
    }
    else if (m_current)
    {
        // Two zero limits mean that no range was given, so the number is taken unclamped.
        const bool ranged = m_minimum != 0.0f || m_maximum != 0.0f;
        if (IsIntegerKind(m_parameterType))
        {
            // Text that does not begin with a number parses as 0, which the clamp may then move
            // into the range.
            int32_t n = std::atoi(text);
            if (ranged)
                n = std::clamp(n, static_cast<int32_t>(m_minimum), static_cast<int32_t>(m_maximum));
            m_value = float(n);
            FormatInt(n, m_text.data(), nullptr, 0, 31, false);
        }
        else if (m_parameterType == PT_FLOAT)
        {
            float x = static_cast<float>(std::atof(text));
            if (ranged)
                x = std::clamp(x, m_minimum, m_maximum);
            m_value = x;
            FormatValue(x, m_text.data(), nullptr, m_decimals, 0, 31, false, true);
        }
        else if (IsContinuousKind(m_parameterType))
        {
            float n = float(std::atoi(text));
            // The limits are put in order because a display range may run downwards, for example
            // from 100 to 0, and std::clamp needs the lower one first.
            if (ranged)
                n = std::clamp(n, std::min(m_minimum, m_maximum), std::max(m_minimum, m_maximum));
            float v = 0.0f;
            // If the number has no position on 0..1, m_value keeps its old value while the text
            // below still shows the clamped number.
            if (IntegerToValue(n, v))
                m_value = v;
            char number[32];
            IntToText(static_cast<int32_t>(n), number);
            StrCopy(m_text.data(), number, m_capacity - 1);
        }
        else
        {
            StrCopy(m_text.data(), text, m_capacity - 1);
            // A single-line box keeps what stands before the first line break: two pasted lines
            // leave just the first.
            if (!m_multiLine)
                if (char* end = std::strpbrk(m_text.data(), "\r\n"))
                    *end = 0;
        }
    }
    // An open entry is given the accepted form of the text. Should that raise another change
    // notice, CommitText finds both texts equal and stops, which ends the loop. During looseFocus
    // m_edit is already null and this step is skipped.
    if (m_edit)
        m_edit->setText(m_text.data());
    invalid();
}

// ---- Drawing

void CTextboxControl::draw(CDrawContext* context)
{
    // With an entry open the platform edit shows the text, and drawing here as well would put a
    // second copy beneath it.
    if (m_edit || !m_style)
    {
        setDirty(false);
        return;
    }
    if (!getTransparency())
        m_style->Draw(context, m_contentRect, nullptr, false, 0, 0.f, 0.f, false, false);
    if (m_multiLine)
        m_style->DrawMultilineText(context, m_contentRect, m_text.data(), m_alignment, 1.0f);
    else
        m_style->DrawText(context, m_contentRect, m_text.data(), m_alignment, 1.0f, m_orientation);
    // What follows is painted over the text: the value bar along the top edge, the modulation
    // range and the marker dot.
    if (m_parameterType == PT_MODULATEABLE)
    {
        CDrawModeScope mode(context, kAntiAliasing);
        const float w = m_style->GetLineWidth();
        const float r = std::trunc(m_style->GetTopLeftRadius());
        CColor fillHighlight, frameHighlight, range, bar, dot;
        GetHighlightColor(&fillHighlight, 1.0f, 0.5f);
        GetHighlightColor(&frameHighlight, 1.2f, 0.6f);
        GetModulatorColor(&range, 0.75f, 0.75f);
        ShadeColor(&bar, m_valueColor, 1.0f, 1.0f);
        GetModulatorColor(&dot, 0.825f, 0.5625f);
        const double top = m_contentRect.top - 1, bottom = top + m_barHeight;
        // Accepts its two values in either order, so a bar can grow left or right from its
        // starting point. BarX limits both ends to the box.
        auto band = [&](float a, float b, const CColor& c) {
            const float x0 = BarX(a), x1 = BarX(b);
            context->setFillColor(c);
            context->drawRect(CRect(std::min(x0, x1), top, std::max(x0, x1), bottom), kDrawFilled);
        };
        auto* main = dynamic_cast<CModulateableParameter*>(m_mainParameter);
        if (m_stateFlags & kStateDragHighlight)
            DrawRoundRect(context, m_contentRect, r, r, r, r, kDrawFilledAndStroked, w, &frameHighlight,
                          &fillHighlight);
        else
        {
            const float v = m_baseValue;
            // A range that spans zero draws its bar from the middle: on -100..100 a value of 0.75
            // fills from 0.5 to 0.75. Other ranges fill from the left end.
            if (m_minimum < 0.0f && m_maximum > 0.0f)
                band(0.5f, v, bar);
            else
                band(0.0f, v, bar);
            const SDrawnRouting& routing = ReadRoutingForDraw();
            if (main && routing.modulated)
            {
                DrawRoundRect(context, m_contentRect, r, r, r, r, kDrawFilledAndStroked, w, &frameHighlight,
                              &fillHighlight);
                if (routing.slot >= 0)
                {
                    const float lo = routing.low, hi = routing.high;
                    const float d = routing.depth;
                    float a, b;
                    if (routing.bipolar)
                    {
                        // A bipolar source swings around the value: value 0.5, depth 0.2 and
                        // limits -1 and 1 give 0.3 to 0.7. A negative depth reverses the ends,
                        // hence the swap.
                        a = v + d * lo;
                        b = v + d * hi;
                        if (a > b)
                            std::swap(a, b);
                    }
                    else
                    {
                        // Otherwise the source scales the value down from its upper limit: value
                        // 0.8, limit 1 and depth 0.25 give a band from 0.6 to 0.8. The lower limit
                        // plays no part.
                        b = v * hi;
                        a = (1.0f - d) * b;
                    }
                    band(a, b, range);
                }
            }
            else
                m_markerX = -1;
        }
        // A negative m_markerX means no dot. The dot is centred on the top edge of the content
        // rectangle, so half of it lies above the box.
        if (m_markerX >= 0)
        {
            const double rr = m_markerRadius;
            context->setFillColor(dot);
            context->drawEllipse(CRect(m_markerX - rr, m_contentRect.top - rr, m_markerX + rr, m_contentRect.top + rr),
                                 kDrawFilled);
        }
    }
    setDirty(false);
}

bool CTextboxControl::UpdateOnIdle()
{
    CModulateableControl::UpdateOnIdle();
    // A negative display value stands for nothing to show. Comparing whole pixels avoids a repaint
    // when the value moves by less than the dot can show.
    const int32_t x = m_displayValue >= 0.0f ? static_cast<int32_t>(BarX(m_displayValue)) : -1;
    if (x != m_markerX)
    {
        m_markerX = x;
        invalid();
    }
    return true;
}

// ---- Mouse and wheel

CMouseEventResult CTextboxControl::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_dragging = false;
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    CFrame* frame = getFrame();
    // With the entry open and focused, the click is not handled here, so it neither starts a drag
    // nor opens a second entry.
    if (frame && frame->getFocusView() == this && m_edit)
        return kMouseEventNotHandled;
    // Without the double-click style one click opens the entry. With it, a single press goes on to
    // start a drag and the double click opens the entry.
    if (!(m_styleBits & kDoubleClickEdit) || buttons.isDoubleClick())
    {
        takeFocus();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    // Without a display range there is nothing to drag through, so the press is consumed and has
    // no further effect.
    if (m_minimum == 0.0f && m_maximum == 0.0f)
        return kMouseEventHandled;
    m_dragStartValue = getValue();
    m_dragging = true;
    m_pressPoint = where;
    m_pressTicks = frame ? frame->getTicks() : 0;
    if (frame)
        frame->setCursor(kCursorVSize);
    // Opens the gesture that onMouseUp closes, so the listener receives the whole drag as one
    // edit.
    beginEdit();
    return kMouseEventHandled;
}

CMouseEventResult CTextboxControl::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (m_dragging)
    {
        // The factor is 1/128, so 128 pixels upwards cover the full 0..1 and 32 pixels add 0.25.
        // The distance is measured from the press point and the starting value, so rounding does
        // not add up and dragging back past a limit retraces the same values.
        setValue(std::clamp(m_dragStartValue + float(m_pressPoint.y - where.y) * 0.0078125f, 0.0f, 1.0f));
        NotifyValueChanged();
    }
    return kMouseEventHandled;
}

CMouseEventResult CTextboxControl::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (m_dragging)
    {
        m_dragging = false;
        CFrame* frame = getFrame();
        if (frame)
            frame->setCursor(kCursorDefault);
        const uint32_t now = frame ? frame->getTicks() : 0;
        auto* main = dynamic_cast<CModulateableParameter*>(m_mainParameter);
        // Compares the press with this release in time and place. If they count as a double click,
        // and the left button is the one reported, the modulation dialog opens for a parameter
        // that has at least one modulation.
        if (IsDoubleClick(m_pressTicks, m_pressPoint, now, where) &&
            (buttons.getButtonState() & kButtonMask) == kLButton && main && main->IsModulateable() &&
            main->GetModulationCount() > 0)
            if (CMasterEditor* root = GetMasterEditor())
                root->ShowParameterModulationsDialog(m_mainParameter, this);
    }
    endEdit();
    return kMouseEventHandled;
}

bool CTextboxControl::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance, const CButtonState&)
{
    const bool numeric = IsContinuousKind(m_parameterType) || IsIntegerKind(m_parameterType) ||
                         m_parameterType == PT_FLOAT;
    // Returning false leaves the wheel event to others, as for string parameters.
    if (!numeric || GetWheelDirection(distance) == 0.0f)
        return false;
    // Steps the whole number shown rather than the raw value. On 0..100 a value of 0.25 reads 25,
    // and a step of 1 leads to 26 and back to 0.26. A float value loses its fraction first: 2.7
    // becomes 2, then 3.
    float n = float(ShownInteger()) + GetWheelDirection(distance);
    if (m_minimum != 0.0f || m_maximum != 0.0f)
        n = std::clamp(n, std::min(m_minimum, m_maximum), std::max(m_minimum, m_maximum));
    float value = n;
    // A range of one point cannot move; the event still counts as handled, so nothing behind the
    // box scrolls instead.
    if (IsContinuousKind(m_parameterType) && !IntegerToValue(n, value))
        return true;
    setValue(value);
    if (getListener())
    {
        beginEdit();
        NotifyValueChanged();
        endEdit();
    }
    return true;
}

// ---- Entry

void CTextboxControl::takeFocus()
{
    CFrame* frame = getFrame();
    if (!frame)
        return;
    // The entry is created before the frame is asked for focus, because wantsFocus of a
    // double-click box refuses until m_edit exists. The two tests also make a nested call
    // harmless: it finds the entry made and the focus set.
    if (!m_edit && frame->getPlatformFrame())
        m_edit = frame->getPlatformFrame()->createPlatformTextEdit(this);
    if (frame->getFocusView() != this)
        frame->setFocusView(this);
    CModulateableControl::takeFocus();
}

bool CTextboxControl::wantsFocus() const
{
    // Keeps focus changes from reaching a double-click box unless its entry has been opened.
    if ((m_styleBits & kDoubleClickEdit) && !m_edit)
        return false;
    return CModulateableControl::wantsFocus();
}

void CTextboxControl::CommitEdit()
{
    CommitText(m_edit);
}

// Takes the edit as an argument because looseFocus commits after clearing m_edit. The edit is read
// but not released; that stays with the caller.
void CTextboxControl::CommitText(IPlatformTextEdit* edit)
{
    if (!edit)
        return;
    const std::string typed = edit->getText();
    // An unchanged text causes no notification, so opening and leaving an entry does not count as
    // an edit. Escape relies on this.
    if (typed == m_text.data())
        return;
    beginEdit();
    SetText(typed.c_str());
    NotifyValueChanged();
    endEdit();
}

void CTextboxControl::beginEdit()
{
    // The editor hears of the gesture directly: the frame's focus stays with the entry.
    if (getListener())
        getListener()->controlBeginEdit(this);
}

void CTextboxControl::endEdit()
{
    if (getListener())
        getListener()->controlEndEdit(this);
}

void CTextboxControl::EndEntry()
{
    if (CFrame* frame = getFrame())
        frame->setFocusView(nullptr);
    // Covers a frame whose focus was elsewhere and so did not call looseFocus above. If it did,
    // m_edit is already null and this call returns at once.
    looseFocus();
}

// Returns 1 for a key used here and -1 for one that should go on, including all keys while no
// entry is open.
int32_t CTextboxControl::onKeyDown(VstKeyCode& key)
{
    if (!m_edit)
        return -1;
    if (key.virt == VKEY_RETURN || key.virt == VKEY_ENTER)
    {
        // A text that followed every keystroke has nothing left to commit: its owner still hears
        // that the entry was confirmed (the value dialog applies the text then).
        const bool followed = !platformIsNumeric();
        // Ending the entry runs listener code that may drop the last other reference to this box.
        // The extra reference keeps it alive for the notification below, until forget().
        remember();
        EndEntry();
        // The frame is asked for again because the box may have been taken out of its window while
        // the entry ended.
        if (followed && getFrame())
        {
            beginEdit();
            NotifyValueChanged();
            endEdit();
        }
        forget();
        return 1;
    }
    if (key.virt == VKEY_ESCAPE)
    {
        // Escape cancels: the edit gets the stored text back, so nothing is committed.
        m_edit->setText(m_text.data());
        EndEntry();
        return 1;
    }
    return -1;
}

void CTextboxControl::looseFocus()
{
    if (!m_edit)
        return;
    // Holds the box through the commit and the messages, which may remove it from its parent. The
    // matching forget() has to stay the last step, since it may delete the object.
    remember();
    // Detached first: whatever the commit sets off finds no open entry to end again.
    IPlatformTextEdit* edit = m_edit;
    m_edit = nullptr;
    CommitText(edit);
    edit->forget();
    // Sent after the commit, so that the receiver finds the new value in place. The frame stands
    // in when there is no parent view.
    CView* receiver = getParentView() ? getParentView() : getFrame();
    if (receiver)
        receiver->onMessage("LooseFocus");
    CModulateableControl::looseFocus();
    invalid();
    forget();
}

void CTextboxControl::setViewSize(const CRect& rect, bool doInvalid)
{
    CModulateableControl::setViewSize(rect, doInvalid);
    // An open edit is a platform object of its own and has to be told to follow the new size.
    if (m_edit)
        m_edit->updateSize();
}

void CTextboxControl::platformLooseFocus(bool)
{
    // Needed across both calls below: the first may already end the entry and release other
    // references, and m_edit is read after it.
    remember();
    if (CFrame* frame = getFrame())
        frame->setFocusView(nullptr);
    // The frame's focus change ends the entry; a frame that did not focus us ends it here.
    if (m_edit)
        looseFocus();
    forget();
}

bool CTextboxControl::platformOnKeyDown(const VstKeyCode& key)
{
    // onKeyDown takes a changeable key, so it gets a copy. True tells the platform edit that the
    // key was used.
    VstKeyCode copy = key;
    return onKeyDown(copy) == 1;
}

void CTextboxControl::platformTextDidChange()
{
    // Text parameters follow every keystroke; numbers take effect when the entry ends.
    if (m_edit && !platformIsNumeric())
        CommitEdit();
}

// The answer also decides when typing takes effect: true waits for the end of the entry, false
// commits on each change and makes Return notify once more in onKeyDown.
bool CTextboxControl::platformIsNumeric()
{
    return m_parameterType == PT_CONTINUOUS || m_parameterType == PT_MODULATEABLE || m_parameterType == PT_INTEGER ||
           m_parameterType == PT_SHORT;
}

CColor CTextboxControl::platformGetBackColor() const
{
    return m_style ? m_style->GetBackColor(1.0f, 1.0f) : CColor(255, 255, 255, 255);
}

CColor CTextboxControl::platformGetFontColor() const
{
    return m_style ? m_style->GetForeColor(1.0f, 1.0f) : CColor(0, 0, 0, 255);
}

CFontRef CTextboxControl::platformGetFont() const
{
    return m_style && m_style->GetFont() ? m_style->GetFont() : kNormalFont;
}

CHoriTxtAlign CTextboxControl::platformGetHoriTxtAlign() const
{
    // 0 is left and 2 is right; any other number is centred.
    return m_alignment == 0 ? kLeftText : (m_alignment == 2 ? kRightText : kCenterText);
}

CRect CTextboxControl::platformGetSize() const
{
    // The edit is inset by the line width so that it does not cover the frame the style draws.
    const double w = m_style ? std::trunc(m_style->GetLineWidth()) : 1.0;
    CRect r = m_contentRect;
    r.inset(w, w);
    // The edit is not turned like the drawn text, so a high box gets a wide entry around the same
    // centre: 20 by 100 becomes 100 by 20.
    if (m_orientation == 2)
    {
        const CPoint c = r.getCenter();
        const double hw = r.getHeight() / 2, hh = r.getWidth() / 2;
        r = CRect(c.x - hw, c.y - hh, c.x + hw, c.y + hh);
    }
    // The platform edit is placed in frame coordinates, while the content rectangle is relative to
    // the parent view.
    if (getParentView())
        getParentView()->localToFrame(r);
    return r;
}

CRect CTextboxControl::platformGetVisibleSize() const
{
    CRect r = getVisibleViewSize();
    if (getParentView())
        getParentView()->localToFrame(r);
    return r;
}

// ---- CTooltipText

CTooltipText::CTooltipText(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                           CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image,
                           CSkinStyleImpl* backStyle, CSkinStyleImpl* labelStyle, CSkinStyleImpl* valueStyle,
                           int32_t textOffset, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, nullptr, nullptr, name, false, 0),
      m_backStyle(backStyle),
      m_labelStyle(labelStyle),
      m_valueStyle(valueStyle),
      m_textOffset(textOffset)
{
    setDirty(true);
}

bool CTooltipText::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CTooltipText") == 0)
        return true;
    return CControl::isTypeOf(className);
}

// Stores a new text and reports whether it differs from the old one. The line must be a buffer of
// 128 bytes, because the whole array is copied. Null gives an empty line, and a text is cut at the
// first backslash followed by a percent sign.
bool CTooltipText::SetLine(char* line, const char* text)
{
    char next[128] = {};
    if (text)
    {
        StrCopy(next, text, 127);
        if (char* cut = std::strstr(next, "\\%"))
            *cut = 0;
    }
    if (std::strcmp(next, line) == 0)
        return false;
    std::memcpy(line, next, sizeof(next));
    return true;
}

void CTooltipText::SetLabelText(const char* text)
{
    // Repaints on a real change, so setting the same text repeatedly costs no drawing.
    if (SetLine(m_label, text))
        invalid();
}

void CTooltipText::SetValueText(const char* text)
{
    if (SetLine(m_valueText, text))
        invalid();
}

void CTooltipText::draw(CDrawContext* context)
{
    // A back style takes precedence; the image is the fallback without one.
    if (m_backStyle)
        DrawSkinStyle(context, m_backStyle, m_size, nullptr, false, 0, 0.f, 0.f, false, false);
    else if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_size.getTopLeft(), -1, 1.0f);
    // An empty label hides the value line as well.
    if (m_label[0])
    {
        const int32_t o = m_textOffset;
        const int32_t top = static_cast<int32_t>(m_size.top + o), bottom = static_cast<int32_t>(m_size.bottom - o);
        const int32_t left = static_cast<int32_t>(m_size.left + o), right = static_cast<int32_t>(m_size.right - o);
        // Splits the inset area in half: from 0 to 40 with an offset of 4, the label takes 4 to 20
        // and the value 21 to 36.
        const int32_t m = top + (bottom - top) / 2;
        if (m_labelStyle)
            DrawSkinStyle(context, m_labelStyle, CRect(left, top, right, m), m_label, false, 0, 0.f, 0.f, true, true);
        if (m_valueStyle)
            DrawSkinStyle(context, m_valueStyle, CRect(left, m + 1, right, bottom), m_valueText, false, 0, 0.f, 0.f,
                          true, true);
    }
    setDirty(false);
}
