/*
 * Draws five kinds of skin button and turns mouse presses into parameter values, page switches,
 * modulation links or closed dialogs. Drawing prefers the image list, whose frame follows the
 * button's state, and falls back to skin styles when there is no image. A press stores the new
 * value before listeners are told, so a listener that reads the control sees the new state. The
 * setValue overrides of the toggle and the group button also inform the multi view, so a value set
 * from elsewhere switches pages too. The group button carries its drop target from mouse move to
 * mouse up.
 */
#include "gui/controls/Buttons.h"

#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/MultiView.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace VSTGUI;

namespace
{
// The isTypeOf overrides try their own name here first and then ask the base class, so a button
// also answers to its base types.
bool IsOwnType(IdStringPtr name, const char* own)
{
    // The null test must come first, because strcmp on a null pointer is undefined.
    return name && std::strcmp(name, own) == 0;
}

// Selects the frame on the image list and then draws it, so the list stays on that frame
// afterwards. Callers must select a frame before every draw, as this helper does.
void DrawImageFrame(CDrawContext* context, CMyImageList* image, const CRect& content, int32_t frame)
{
    if (!image)
        return;
    image->SetCurrentFrame(frame);
    image->Draw(context, content.getTopLeft(), -1, 1.0f);
}

std::unique_ptr<char[]> CopyText(const char* text)
{
    // Null stays null instead of becoming an empty string, so that CTriStateButton can tell a
    // state without text from one with text.
    if (!text)
        return nullptr;
    std::unique_ptr<char[]> copy(new char[64]);
    // The limit is one less than the 64 bytes allocated, which leaves room for the terminator;
    // longer texts are cut.
    StrCopy(copy.get(), text, 63);
    return copy;
}
}  // namespace

void DrawStyleBoxWithText(CDrawContext* context, const CSkinStyleImpl* style, const CRect& rect, const char* text)
{
    DrawSkinStyle(context, style, rect, text, false, 0, 0.0f, 0.0f, false, true);
}

// ---- COnOffButton2

COnOffButton2::COnOffButton2(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                             CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image,
                             CMultiView* multiView, float offValue, float onValue, const char* text,
                             CSkinStyleImpl* offStyle, CSkinStyleImpl* onStyle, int32_t mode, const char* tooltipTitle,
                             const char* tooltipText, const char* name, int inset)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, inset),
      m_mode(mode),
      m_offStyle(offStyle),
      m_onStyle(onStyle),
      m_offValue(offValue),
      m_onValue(onValue),
      m_multiView(multiView)
{
    StrCopy(m_caption, text ? text : "", 63);
}

bool COnOffButton2::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "COnOffButton2") || CBaseControl::isTypeOf(className);
}

// Binds the button to the multi view under both of its values before the base class initialises.
// The values are truncated to int: an off value of 0 and an on value of 1 bind it to 0 and 1.
void COnOffButton2::Init()
{
    if (m_multiView)
    {
        m_multiView->BindControl(this, static_cast<int32_t>(m_offValue), 0);
        m_multiView->BindControl(this, static_cast<int32_t>(m_onValue), 1);
    }
    CBaseControl::Init();
}

void COnOffButton2::draw(CDrawContext* context)
{
    const bool on = IsOn();
    if (CMyImageList* image = GetBackgroundImageList())
    {
        DrawImageFrame(context, image, m_contentRect, on ? 1 : 0);
        // A single frame cannot show two states, so the style box with the caption goes on top of
        // it. Images with more frames are drawn without the caption.
        if (image->GetFrameCount() == 1)
            DrawStyleBoxWithText(context, on ? m_onStyle : m_offStyle, m_contentRect, m_caption);
    }
    else
        DrawStyleBoxWithText(context, on ? m_onStyle : m_offStyle, m_contentRect, m_caption);
    setDirty(false);
}

CMouseEventResult COnOffButton2::onMouseDown(CPoint&, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    // Any value other than the on value leads to on, so a parameter holding something between the
    // two values is switched on by the first click and off by the second.
    const float next = getValue() == m_onValue ? m_offValue : m_onValue;
    invalid();
    setValue(next);
    // In any other mode the click still changes the value and the page through setValue, but no
    // edit is reported to the listener.
    if (getListener() && (m_mode == 0 || m_mode == 1))
    {
        // The edit brackets make the click one complete gesture for whoever records parameter
        // changes.
        beginEdit();
        NotifyValueChanged();
        endEdit();
    }
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// Redraws only on a real change, but informs the multi view every time, so setting the same value
// again still reasserts the page. The base class stores the value first because the multi view is
// handed the control, not the number.
void COnOffButton2::setValue(float value)
{
    if (value != getValue())
        invalid();
    CBaseControl::setValue(value);
    if (m_multiView)
        m_multiView->valueChanged(this);
}

void COnOffButton2::SetCaption(const char* text)
{
    StrCopy(m_caption, text ? text : "", 63);
    invalid();
}

// ---- CGroupButton

CGroupButton::CGroupButton(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                           CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image, int inset,
                           float index, const char* modulationSourceId, const char* text, CSkinStyleImpl* normalStyle,
                           CSkinStyleImpl* selectedStyle, IControlListener* multiViewListener, const char* tooltipTitle,
                           const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, inset),
      m_index(index),
      m_normalStyle(normalStyle),
      m_selectedStyle(selectedStyle),
      m_multiViewListener(multiViewListener)
{
    StrCopy(m_caption, text ? text : "", 63);
    // The base class's value label doubles as the modulation source id. When it is empty the
    // button is a plain radio button and onMouseDown starts no drag.
    StrCopy(m_valueLabel, modulationSourceId ? modulationSourceId : "", 15);
}

// Passes the on state as 1 or 0, where the group, push and arrow buttons pass -1.
void COnOffButton2::GetTooltipValueText(char* out, int max) const { GetButtonTooltipValueText(out, max, IsOn() ? 1 : 0); }

bool CGroupButton::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CGroupButton") || CBaseControl::isTypeOf(className);
}

void CGroupButton::GetTooltipValueText(char* out, int max) const { GetButtonTooltipValueText(out, max, -1); }

void CGroupButton::draw(CDrawContext* context)
{
    const bool selected = IsSelected();
    CMyImageList* image = GetBackgroundImageList();
    if (image)
        DrawImageFrame(context, image, m_contentRect, selected ? 1 : 0);
    // The caption is drawn when there is no image or the image has just one frame. Without a
    // caption the style box is left out as well, so such a button without an image paints nothing.
    if (m_caption[0] && (!image || image->GetFrameCount() == 1))
        DrawStyleBoxWithText(context, selected ? m_selectedStyle : m_normalStyle, m_contentRect, m_caption);
    setDirty(false);
}

CMouseEventResult CGroupButton::onMouseDown(CPoint&, const CButtonState& buttons)
{
    // A double click is refused here because IsLeftButtonAlone ignores that flag; otherwise the
    // second press would select and notify again.
    if (!IsLeftButtonAlone(buttons) || buttons.isDoubleClick())
        return kMouseEventNotHandled;
    m_pressed = 1;
    // Selecting comes before the parameter test, so a button without a parameter still takes its
    // index and can switch the page through setValue.
    setValue(m_index);
    CParameter* parameter = GetParameter();
    if (getListener() && parameter)
    {
        beginEdit();
        NotifyValueChanged();
        endEdit();
        // Shift-click on a layer's tab selects the same tab in every layer.
        CChunkInstance* layer = parameter->GetOwner();
        // Copying applies only when the parameter belongs to a layer chunk and has this id; shift
        // has no effect on other groups.
        if (layer && layer->GetChunkType() == CT_LAYER && std::strcmp(parameter->GetId(), "lmt2") == 0 &&
            (buttons & kShift))
        {
            CChunkInstance* parent = layer->GetParent();
            // Siblings are found through the layer's parent, and the null test in the loop
            // condition ends it at once when there is none.
            for (int i = 0; parent && i < parent->GetChildCount(); ++i)
            {
                CChunkInstance* other = parent->GetChild(i);
                if (!other || other == layer || other->GetChunkType() != CT_LAYER)
                    continue;
                // The parameter is looked up by its index, which relies on the layers ordering
                // their parameters alike. A layer without that index is skipped.
                if (CParameter* p = other->GetParameter(parameter->GetIndex()))
                    p->SetValue(m_index, true, true);
            }
        }
    }
    // Without a source id there is nothing to drag, so the click is reported and no move or
    // release is requested.
    if (!m_valueLabel[0])
    {
        NotifyClick(buttons & kButtonMask, nullptr);
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    if (getListener())
        if (CMasterEditor* root = GetMasterEditor())
            root->ShowModulationSource(m_valueLabel, -1, true);
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorSizeAll);
    // Each drag starts without a target; a leftover one would receive a modulation if the button
    // were released without moving.
    m_dropTarget = nullptr;
    m_dropTargetParameter = nullptr;
    return kMouseEventHandled;
}

CMouseEventResult CGroupButton::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (m_pressed != 1 || m_dragCounter <= 0)
        return kMouseEventHandled;
    CFrame* frame = getFrame();
    if (!frame)
        return kMouseEventHandled;
    // The point arrives in the parent's coordinates, while the frame searches in its own, so it is
    // converted on a copy.
    CPoint p = where;
    if (getParentView())
        getParentView()->localToFrame(p);
    CView* view = frame->getViewAt(p, true);
    // The old target loses its highlight before a new one is chosen, which keeps at most one
    // control highlighted by this drag.
    if (m_dropTarget && m_dropTarget != view)
        m_dropTarget->SetStateFlags(m_dropTarget->GetStateFlags() & ~kStateDragHighlight);
    // Moving within the same target changes nothing, so the highlight is not set again on each
    // mouse move.
    if (view && view == m_dropTarget)
        return kMouseEventHandled;
    auto* control = dynamic_cast<CBaseControl*>(view);
    // A target must be another control whose parameter can be modulated. Over anything else the
    // target is cleared below, so a release there adds nothing.
    if (control && control != this && control->GetParameter() && control->GetParameter()->IsModulateable())
    {
        m_dropTarget = control;
        m_dropTargetParameter = control->GetParameter();
        control->SetStateFlags(control->GetStateFlags() | kStateDragHighlight);
    }
    else
    {
        m_dropTarget = nullptr;
        m_dropTargetParameter = nullptr;
    }
    return kMouseEventHandled;
}

// Ends the drag: a remembered target loses its highlight and its parameter is linked to this
// button's source. The parameter is cleared only after AddModulation has received it, and the
// cursor is reset whether or not there was a target.
CMouseEventResult CGroupButton::onMouseUp(CPoint&, const CButtonState&)
{
    m_pressed = 0;
    if (m_dropTarget)
    {
        m_dropTarget->SetStateFlags(m_dropTarget->GetStateFlags() & ~kStateDragHighlight);
        m_dropTarget = nullptr;
        if (getListener())
            if (CMasterEditor* root = GetMasterEditor())
                root->AddModulation(m_valueLabel, -1, m_dropTargetParameter);
        m_dropTargetParameter = nullptr;
    }
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    return kMouseEventHandled;
}

// The base class sees only real changes, but the multi view listener hears of every selection,
// even a repeated one, so clicking the current tab brings its page back. Buttons whose index
// differs from the value stay silent, so one group value does not request several pages.
void CGroupButton::setValue(float value)
{
    if (value != getValue())
        CBaseControl::setValue(value);
    if (value == m_index && m_multiViewListener)
        m_multiViewListener->valueChanged(this);
}

// Builds a key from chunk name, parameter id and index. A chunk named "A", the id "lmt2" and an
// index of 2.0 give "A.lmt2.2"; without a chunk the key is ".lmt2.2". It returns false, with an
// empty text, when there is no parameter.
bool CGroupButton::GetResourceKey(char* out, int max) const
{
    // Written before any test, so the caller finds a terminated string even on failure; out must
    // therefore have room for at least one character.
    out[0] = 0;
    CParameter* p = GetParameter();
    if (!p)
        return false;
    CChunkInstance* owner = p->GetOwner();
    CParameterChunk* chunk = owner ? owner->GetParameterChunk() : nullptr;
    char key[128];
    std::snprintf(key, sizeof(key), "%s.%s.%d", chunk ? chunk->GetName() : "", p->GetId(),
                  static_cast<int>(m_index));
    StrCopy(out, key, std::min(max, 63));
    return true;
}

// ---- CPushButton

CPushButton::CPushButton(const CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                         CChunkInstance* node, CMyImageList* image, const char* title, CSkinStyleImpl* offStyle,
                         CSkinStyleImpl* onStyle, float alpha, bool closesDialog, int32_t dialogReturnValue,
                         const char* tooltipTitle, const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_closesDialog(closesDialog),
      m_dialogReturnValue(dialogReturnValue),
      m_alpha(alpha),
      m_offStyle(offStyle),
      m_onStyle(onStyle)
{
    StrCopy(m_title, title ? title : "", 31);
}

bool CPushButton::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CPushButton") || CBaseControl::isTypeOf(className);
}

void CPushButton::GetTooltipValueText(char* out, int max) const { GetButtonTooltipValueText(out, max, -1); }

void CPushButton::draw(CDrawContext* context)
{
    // The pressed frame needs an image of exactly two frames; otherwise frame 0 is shown in every
    // state. Without image and style nothing is drawn.
    if (CMyImageList* image = GetBackgroundImageList())
        DrawImageFrame(context, image, m_contentRect, m_state != 0 && image->GetFrameCount() == 2 ? 1 : 0);
    else if (CSkinStyleImpl* style = m_state == 1 ? m_onStyle : m_offStyle)
    {
        const float a = m_hover ? m_hoverAlpha : m_alpha;
        const float r = style->GetTopLeftRadius();
        CColor frameColor = style->GetFrameColor(1.0f, a);
        CColor fillColor = style->GetBackColor(1.0f, a);
        // One radius serves all four corners, and the line width is cut to whole units: 1.5
        // becomes 1.
        DrawRoundRect(context, m_size, r, r, r, r, kDrawFilledAndStroked,
                      static_cast<float>(static_cast<int>(style->GetLineWidth())), &frameColor, &fillColor);
        style->DrawText(context, m_size, m_title, style->GetTextAlignment(), a, 0);
    }
    setDirty(false);
}

CMouseEventResult CPushButton::onMouseDown(CPoint&, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    m_pressed = 1;
    m_state = 1;
    invalid();
    // The click may open a menu, whose own loop takes the button's release (and the press that
    // closes it lands elsewhere): the button then returns to normal here instead of waiting for
    // a release that never comes.
    remember();
    // The button is already marked as pressed, so a menu opened by this call appears with the
    // button drawn down. A release handled during the call clears m_pressed.
    NotifyClick(buttons & kButtonMask, nullptr);
    CFrame* frame = getFrame();
    CPoint pointer;
    // The view size is relative to the parent and is moved to frame coordinates, because the
    // pointer position is reported in those.
    CRect area = getViewSize();
    if (CView* parent = getParentView())
        parent->localToFrame(area);
    // Reads the live mouse state, since the buttons argument describes the moment before the click
    // was handled.
    const bool held = frame && frame->getCurrentMouseButtons().isLeftButton() &&
                      frame->getCurrentMouseLocation(pointer) && area.pointInside(pointer);
    // Nothing is done if onMouseUp has already run or the view has no frame any more. If the
    // button is still held over the view, the normal release resets it later.
    if (m_pressed && frame && !held)
    {
        m_pressed = 0;
        m_state = 0;
        invalid();
    }
    // Balances remember above and must stay the last use of the members, as it may destroy the
    // button.
    forget();
    return kMouseEventHandled;
}

CMouseEventResult CPushButton::onMouseUp(CPoint&, const CButtonState&)
{
    // The container is looked up while the button is still in place, and stays null for buttons
    // that close nothing.
    CViewContainer* dialog = m_closesDialog ? GetDialogContainer() : nullptr;
    // Closing the dialog may release the button: keep it alive for the rest of the call.
    remember();
    m_pressed = 0;
    m_state = 0;
    invalid();
    // Closing comes after the state is reset and the redraw requested, since the views may be gone
    // afterwards.
    if (dialog)
        if (CMasterEditor* root = GetMasterEditor())
            root->CloseDialog(dialog);
    forget();
    return kMouseEventHandled;
}

CMouseEventResult CPushButton::onMouseEntered(CPoint&, const CButtonState&)
{
    m_hover = 1;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CPushButton::onMouseExited(CPoint&, const CButtonState&)
{
    m_hover = 0;
    invalid();
    return kMouseEventHandled;
}

void CPushButton::SetTitle(const char* title)
{
    StrCopy(m_title, title ? title : "", 31);
    invalid();
}

void CPushButton::SetState(uint8_t state)
{
    m_state = state;
    invalid();
}

// ---- CTriStateButton

CTriStateButton::CTriStateButton(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image, int inset,
                                 const char* firstText, const char* secondText, const char* thirdText,
                                 CSkinStyleImpl* firstStyle, CSkinStyleImpl* secondStyle, CSkinStyleImpl* thirdStyle)
    : CBaseControl(rect, editor, image, parameter, preset, node, nullptr, nullptr, nullptr, false, inset),
      m_styles {firstStyle, secondStyle, thirdStyle}
{
    m_texts[0] = CopyText(firstText);
    m_texts[1] = CopyText(secondText);
    m_texts[2] = CopyText(thirdText);
}

// The texts are owned by unique_ptr and cannot be copied by default, so each copy gets its own
// buffers. The styles are shared as plain pointers.
CTriStateButton::CTriStateButton(const CTriStateButton& other) : CBaseControl(other), m_mode(other.m_mode)
{
    for (int i = 0; i < 3; ++i)
    {
        m_styles[i] = other.m_styles[i];
        m_texts[i] = CopyText(other.m_texts[i].get());
    }
}

bool CTriStateButton::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CTriStateButton") || CBaseControl::isTypeOf(className);
}

void CTriStateButton::GetTooltipValueText(char* out, int max) const
{
    const int state = int(getValue());
    // The state's own text is used only for an exact state: 1.0 gives the second text, while 1.5
    // truncates to 1, fails the comparison and takes the general text.
    if (!ValueTextIsAWord() && state >= 0 && state < 3 && float(state) == getValue() && m_texts[state])
        StrCopy(out, m_texts[state].get(), max);
    else
        GetButtonTooltipValueText(out, max, -1);
}

void CTriStateButton::draw(CDrawContext* context)
{
    const float v = getValue();
    // The value comes from presets and hosts: outside the three states nothing is drawn.
    if (v >= 0.0f && v < 3.0f)
    {
        // Truncation picks the state, so 2.7 shows the third one. An image with too few frames
        // draws nothing for the states it lacks.
        const int i = static_cast<int>(v);
        if (CMyImageList* image = GetBackgroundImageList())
        {
            if (i < image->GetFrameCount())
                DrawImageFrame(context, image, m_contentRect, i);
        }
        else if (m_styles[i])
            DrawStyleBoxWithText(context, m_styles[i], m_size, m_texts[i] ? m_texts[i].get() : "");
    }
    setDirty(false);
}

// Steps backwards through the states and wraps: 2 goes to 1, 1 to 0, and 0 gives -1, which becomes
// 2. A value of 4 or more gives at least 3 and restarts at 0.
CMouseEventResult CTriStateButton::onMouseDown(CPoint&, const CButtonState&)
{
    int next = static_cast<int>(getValue() - 1.0f);
    if (next >= 3)
        next = 0;
    else if (next < 0)
        next = 2;
    setValue(static_cast<float>(next));
    invalid();
    NotifyValueChanged();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

void CTriStateButton::setValue(float value)
{
    if (value != getValue())
        CBaseControl::setValue(value);
}

// ---- CUpDownButton

CUpDownButton::CUpDownButton(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                             CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image,
                             float increment, CSkinStyleImpl* normalStyle, CSkinStyleImpl* pressedStyle, int inset,
                             const char* tooltipTitle, const char* tooltipText, const char* name, CMultiView* multiView)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, inset),
      m_increment(increment),
      m_normalStyle(normalStyle),
      m_pressedStyle(pressedStyle),
      m_multiView(multiView)
{
}

bool CUpDownButton::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CUpDownButton") || CBaseControl::isTypeOf(className);
}

void CUpDownButton::GetTooltipValueText(char* out, int max) const { GetButtonTooltipValueText(out, max, -1); }

void CUpDownButton::draw(CDrawContext* context)
{
    CSkinStyleImpl* style = m_pressed ? m_pressedStyle : m_normalStyle;
    if (CMyImageList* image = GetBackgroundImageList())
        DrawImageFrame(context, image, m_contentRect, m_pressed && image->GetFrameCount() > 1 ? 1 : 0);
    else
        DrawStyleBoxWithText(context, style, m_contentRect, m_increment > 0.0f ? "&>" : "&<");
    setDirty(false);
}

// Steps to the neighbouring page and wraps at both ends. With three pages the maximum is 2: from
// page 2 an increment of 1 gives 3 and wraps to 0, and from page 0 an increment of -1 wraps to 2.
CMouseEventResult CUpDownButton::onMouseDown(CPoint&, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    m_pressed = 1;
    invalid();
    // The range is set on each press, because the page count may have changed and the wrap below
    // reads it back.
    setMin(0.0f);
    float next;
    if (m_multiView)
    {
        setMax(static_cast<float>(m_multiView->GetPageCount() - 1));
        next = static_cast<float>(m_multiView->GetCurrentIndex()) + m_increment;
    }
    else
    {
        // Without pages the range is just 0, so the value ends at 0 either way and the press
        // serves purely as a click.
        setMax(0.0f);
        next = getValue() + m_increment;
    }
    if (next > getMax())
        next = getMin();
    else if (next < getMin())
        next = getMax();
    // Stored directly, without setValue; the multi view or the listener is informed explicitly
    // below.
    m_value = next;
    if (m_multiView)
        m_multiView->valueChanged(this);
    else if (getListener() && GetParameter())
    {
        beginEdit();
        NotifyClick(buttons & kButtonMask, nullptr);
        endEdit();
    }
    return kMouseEventHandled;
}

CMouseEventResult CUpDownButton::onMouseUp(CPoint&, const CButtonState&)
{
    m_pressed = 0;
    invalid();
    return kMouseEventHandled;
}
