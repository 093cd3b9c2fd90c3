// The controls of the dialog framework, drawn with the toolkit.
#include "hosts/standalone/Mfc.h"

#include <algorithm>
#include <cstdlib>

using namespace VSTGUI;

namespace mfc {

namespace {
const CColor kText(20, 20, 20);
const CColor kDisabledText(150, 150, 150);
const CColor kBorder(140, 140, 140);
const CColor kFace(225, 225, 225);
const CColor kWhite(255, 255, 255);
const CColor kReadOnly(244, 244, 244);
const CColor kFocus(60, 110, 200);

// Leaves its fill colour, frame colour and line width set on the context, so a caller that draws
// on with other colours has to set them afterwards.
void FillRect(CDrawContext* c, const CRect& r, const CColor& fill, const CColor& frame)
{
    c->setFillColor(fill);
    c->setFrameColor(frame);
    c->setLineWidth(1);
    c->drawRect(r, kDrawFilledAndStroked);
}
} // namespace

// ---- CWnd ----

CWnd::CWnd(CDialog* dialog, const SControlTemplate& t) : CControl(t.rect), m_dialog(dialog), m_id(t.id), m_text(t.text)
{
    m_enabled = !t.disabled;
    setWantsFocus(true);
}

// Equal text returns early and saves a redraw. No Notify is sent, so text set from code does not
// reach the dialog's OnCommand as a user's edit does.
void CWnd::SetWindowText(const std::string& text)
{
    if (text == m_text)
        return;
    m_text = text;
    invalid();
}

void CWnd::EnableWindow(bool enable)
{
    if (enable == m_enabled)
        return;
    m_enabled = enable;
    invalid();
}

// Inside a frame the toolkit moves the focus. Before the control has a frame, just the flag is
// set, which is what the draw methods read for the border colour.
void CWnd::SetFocus()
{
    if (CFrame* frame = getFrame())
        frame->setFocusView(this);
    else
        m_focused = true;
}

// The colour for a disabled control is chosen here, so callers pass just text and place. Mnemonic
// marks are stripped at this point, which lets m_text keep them.
void CWnd::DrawText(CDrawContext* context, const std::string& text, const CRect& rect, CHoriTxtAlign align) const
{
    context->setFont(kNormalFont);
    context->setFontColor(m_enabled ? kText : kDisabledText);
    context->drawString(StripMnemonic(text).c_str(), rect, align);
}

// Exceptions from the dialog's handler stop here and go to ReportHandlerException, so that none
// unwinds through the toolkit's mouse handling. Without a dialog nothing is sent.
void CWnd::Notify(int code)
{
    if (!m_dialog)
        return;
    try
    {
        m_dialog->OnCommand(m_id, code);
    }
    catch (...)
    {
        m_dialog->ReportHandlerException();
    }
}

// ---- CStatic ----

void CStatic::draw(CDrawContext* context)
{
    const CRect r = getViewSize();
    if (m_group)
    {
        context->setFrameColor(CColor(180, 180, 180));
        context->setLineWidth(1);
        CRect box = r;
        // The frame starts 8 below the top so that it runs through the middle of the 16 high
        // caption: with r.top at 100 the line is at 108 and the caption covers 100 to 116.
        box.top += 8;
        context->drawRect(box, kDrawStroked);
        context->setFont(kNormalFont);
        // The font has to be set before this call, because the measured width depends on it. The
        // extra 8 leaves some room around the centred caption.
        const CCoord width = context->getStringWidth(m_text.c_str()) + 8;
        CRect label(r.left + 8, r.top, r.left + 8 + width, r.top + 16);
        // Same grey as the dialog background. Filling the caption area after the frame is drawn
        // cuts a gap in the line, so it does not run through the text.
        context->setFillColor(CColor(236, 236, 236));
        context->drawRect(label, kDrawFilled);
        DrawText(context, m_text, label, kCenterText);
    }
    else
    {
        DrawText(context, m_text, r, kLeftText);
    }
    setDirty(false);
}

// ---- CEdit ----

CEdit::~CEdit()
{
    // Releases a running text entry without reading it back: what was typed is dropped and no
    // EN_CHANGE goes to a dialog that may be closing.
    if (m_edit)
    {
        m_edit->forget();
        m_edit = nullptr;
    }
}

void CEdit::draw(CDrawContext* context)
{
    const CRect r = getViewSize();
    FillRect(context, r, m_readOnly || !m_enabled ? kReadOnly : kWhite, m_focused ? kFocus : kBorder);
    CRect inner = r;
    inner.left += 4;
    inner.right -= 2;
    // Keeps text wider than the field from running over the border and the neighbouring controls.
    context->setClipRect(inner);
    DrawText(context, m_text, inner, kLeftText);
    context->resetClipRect();
    setDirty(false);
}

// The text entry is placed in frame coordinates, while the view size is relative to the parent
// view, hence the conversion.
CRect CEdit::platformGetSize() const
{
    CRect r = getViewSize();
    localToFrame(r);
    return r;
}

CMouseEventResult CEdit::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    (void)where;
    // A set m_edit means an entry is already running; creating a second would overwrite the
    // pointer and lose the reference to the first.
    if (!buttons.isLeftButton() || !m_enabled || m_readOnly || m_edit)
        return kMouseEventHandled;
    CFrame* frame = getFrame();
    if (frame && frame->getPlatformFrame())
        m_edit = frame->getPlatformFrame()->createPlatformTextEdit(this);
    return kMouseEventHandled;
}

// Takes the same path as a loss of focus, so the typed text is stored and reported just as if the
// user had left the field.
void CEdit::EndEditing()
{
    if (m_edit)
        platformLooseFocus(false);
}

// Commits the entry. The dialog hears of an edit once, here at its end, and not per keystroke;
// text left as it was sends nothing.
void CEdit::platformLooseFocus(bool returnPressed)
{
    (void)returnPressed;
    if (!m_edit)
        return;
    // The text has to be read before the platform edit is released below.
    const std::string text = m_edit->getText();
    IPlatformTextEdit* edit = m_edit;
    // Cleared before the release, so that if releasing the edit leads back into this method, the
    // check at the top returns at once.
    m_edit = nullptr;
    edit->forget();
    if (text != m_text)
    {
        m_text = text;
        invalid();
        // Sent last, when m_text already holds the new text and m_edit is null, so the handler can
        // read the field or start something new.
        Notify(EN_CHANGE);
    }
}

// False means the key was not consumed here, which leaves it to the text entry.
bool CEdit::platformOnKeyDown(const VstKeyCode& key)
{
    (void)key;
    return false;
}

// ---- CSpinButtonCtrl ----

void CSpinButtonCtrl::draw(CDrawContext* context)
{
    const CRect r = getViewSize();
    // Rounded down so that both halves meet on a whole coordinate: top 10 and bottom 31 give 20,
    // so the halves are 10 to 20 and 20 to 31.
    const CCoord middle = std::floor((r.top + r.bottom) / 2);
    const CColor arrow = m_enabled ? kText : kDisabledText;
    // Half 0 is the upper one with its arrow pointing up, half 1 the lower one pointing down.
    for (int half = 0; half < 2; ++half)
    {
        CRect h(r.left, half ? middle : r.top, r.right, half ? r.bottom : middle);
        FillRect(context, h, kFace, kBorder);
        const CCoord cx = (h.left + h.right) / 2, cy = (h.top + h.bottom) / 2;
        CDrawContext::PointList points = half ? CDrawContext::PointList {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}}
                                              : CDrawContext::PointList {{cx - 4, cy + 2}, {cx + 4, cy + 2}, {cx, cy - 2}};
        context->setFillColor(arrow);
        context->drawPolygon(points, kDrawFilled);
    }
    setDirty(false);
}

CMouseEventResult CSpinButtonCtrl::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton() || !m_enabled)
        return kMouseEventHandled;
    const CRect r = getViewSize();
    // Coordinates grow downwards, so a click above the middle steps up by 1 and one below it steps
    // down by 1.
    const int delta = where.y < (r.top + r.bottom) / 2 ? 1 : -1;
    bool refused = false;
    if (m_dialog)
    {
        try
        {
            // The handler is given the position before the step and returns true to refuse it. If
            // it moves the control itself and returns false, the step below is added to the
            // position it left.
            refused = m_dialog->OnSpinDelta(m_id, m_pos, delta);
        }
        catch (...)
        {
            m_dialog->ReportHandlerException();
        }
    }
    if (!refused)
        SetPos(m_pos + delta);
    return kMouseEventHandled;
}

void CSpinButtonCtrl::SetPos(int pos)
{
    // The limits may be given in either order, but std::clamp needs the smaller one first. With
    // lower 100 and upper 0, a step from 100 to 101 stays at 100.
    m_pos = std::clamp(pos, std::min(m_lower, m_upper), std::max(m_lower, m_upper));
    if (m_buddy)
        m_buddy->SetWindowText(std::to_string(m_pos));
    invalid();
}

// Reads what the user typed into the buddy without changing m_pos. Leading digits are enough: with
// limits 0 and 100, "12 ms" gives 12 and "250" gives 100. Empty text or text with no leading
// number falls back to m_pos.
int CSpinButtonCtrl::GetPosFromBuddy() const
{
    if (!m_buddy)
        return m_pos;
    const std::string text = m_buddy->GetWindowText();
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
        return m_pos;
    // Clamped as a long and narrowed afterwards, so a number too large for int ends at the limit
    // instead of wrapping.
    return static_cast<int>(std::clamp<long>(v, std::min(m_lower, m_upper), std::max(m_lower, m_upper)));
}

// ---- CButton ----

void CButton::draw(CDrawContext* context)
{
    const CRect r = getViewSize();
    if (m_kind == EControlKind::kCheck || m_kind == EControlKind::kRadio)
    {
        const CCoord cy = (r.top + r.bottom) / 2;
        CRect box(r.left + 2, cy - 7, r.left + 16, cy + 7);
        context->setFillColor(m_enabled ? kWhite : kReadOnly);
        context->setFrameColor(m_focused ? kFocus : kBorder);
        if (m_kind == EControlKind::kRadio)
        {
            context->drawEllipse(box, kDrawFilledAndStroked);
            if (m_checked)
            {
                CRect dot = box;
                dot.left += 4, dot.top += 4, dot.right -= 4, dot.bottom -= 4;
                context->setFillColor(m_enabled ? kText : kDisabledText);
                context->drawEllipse(dot, kDrawFilled);
            }
        }
        else
        {
            context->drawRect(box, kDrawFilledAndStroked);
            if (m_checked)
            {
                context->setFrameColor(m_enabled ? kText : kDisabledText);
                context->setLineWidth(2);
                context->drawLine({box.left + 3, cy}, {box.left + 6, cy + 4});
                context->drawLine({box.left + 6, cy + 4}, {box.right - 3, cy - 4});
                context->setLineWidth(1);
            }
        }
        CRect label(r.left + 22, r.top, r.right, r.bottom);
        DrawText(context, m_text, label, kLeftText);
    }
    else
    {
        FillRect(context, r, kFace, m_focused ? kFocus : kBorder);
        // The default button gets a second border one unit further in, which stays visible next to
        // the focus colour of the outer one.
        if (m_kind == EControlKind::kDefButton)
        {
            CRect inner = r;
            inner.left += 1, inner.top += 1, inner.right -= 1, inner.bottom -= 1;
            context->setFrameColor(kBorder);
            context->drawRect(inner, kDrawStroked);
        }
        DrawText(context, m_text, r, kCenterText);
    }
    setDirty(false);
}

// Any non-zero value counts as checked. It sends no BN_CLICKED, so CheckRadioInGroup can clear the
// other radios without a message for each.
void CButton::SetCheck(int check)
{
    const bool checked = check != 0;
    if (checked == m_checked)
        return;
    m_checked = checked;
    invalid();
}

// The state changes before the notification, so a BN_CLICKED handler already reads the new one. A
// radio leaves the change to the dialog, which knows the neighbours that must be cleared.
void CButton::Click()
{
    if (!m_enabled)
        return;
    if (m_kind == EControlKind::kCheck)
        SetCheck(m_checked ? 0 : 1);
    else if (m_kind == EControlKind::kRadio && m_dialog)
        m_dialog->CheckRadioInGroup(this);
    Notify(BN_CLICKED);
}

CMouseEventResult CButton::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    (void)where;
    if (buttons.isLeftButton())
        Click();
    return kMouseEventHandled;
}

// ---- CComboBox ----

void CComboBox::draw(CDrawContext* context)
{
    const CRect r = getViewSize();
    FillRect(context, r, m_enabled ? kWhite : kReadOnly, m_focused ? kFocus : kBorder);
    CRect text = r;
    text.left += 4;
    // The 20 units at the right are kept free for the arrow, which is centred 10 from the edge.
    text.right -= 20;
    context->setClipRect(text);
    DrawText(context, GetLBText(m_current), text, kLeftText);
    context->resetClipRect();
    const CCoord cx = r.right - 10, cy = (r.top + r.bottom) / 2;
    context->setFillColor(m_enabled ? kText : kDisabledText);
    context->drawPolygon({{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 3}}, kDrawFilled);
    setDirty(false);
}

void CComboBox::ResetContent()
{
    m_items.clear();
    // -1 stands for no selection; GetLBText answers it with an empty string, so the closed field
    // is drawn blank.
    m_current = -1;
    invalid();
}

// Appends and returns the new index without a redraw: the closed field shows just the current
// item, which an append does not alter.
int CComboBox::AddString(const std::string& text)
{
    m_items.push_back(text);
    return static_cast<int>(m_items.size()) - 1;
}

std::string CComboBox::GetLBText(int index) const
{
    return index >= 0 && index < static_cast<int>(m_items.size()) ? m_items[size_t(index)] : std::string();
}

// An index out of range clears the selection and returns -1, the same as asking for -1: with three
// items, 3 clears it and 2 selects the last. No CBN_SELCHANGE is sent.
int CComboBox::SetCurSel(int index)
{
    if (index < -1 || index >= static_cast<int>(m_items.size()))
    {
        m_current = -1;
        invalid();
        return -1;
    }
    m_current = index;
    invalid();
    return index;
}

// Unlike SetCurSel this notifies the dialog, also when the user picks the item that was already
// current.
void CComboBox::SelectByUser(int index)
{
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return;
    SetCurSel(index);
    Notify(CBN_SELCHANGE);
}

CMouseEventResult CComboBox::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    (void)where;
    if (!buttons.isLeftButton() || !m_enabled || m_items.empty())
        return kMouseEventHandled;
    CFrame* frame = getFrame();
    if (!frame || !frame->getPlatformFrame())
        return kMouseEventHandled;
    CNativeMenu menu;
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        CNativeMenu::Row row;
        row.text = m_items[i];
        // Row ids are the item indexes and start at 0, so just a negative answer from the menu
        // means that nothing was chosen.
        row.id = static_cast<int32_t>(i);
        row.checked = static_cast<int>(i) == m_current;
        menu.rows.push_back(row);
    }
    CPoint at(getViewSize().left, getViewSize().bottom);
    localToFrame(at);
    // The frame is told before presentMenu, which returns once the menu is done with.
    frame->onStartLocalEventLoop();
    const int32_t chosen = frame->getPlatformFrame()->presentMenu(menu, at);
    if (chosen >= 0)
        SelectByUser(chosen);
    return kMouseEventHandled;
}

// ---- CStatusBar ----

void CStatusBar::SetPanes(const std::vector<int>& widths)
{
    m_widths = widths;
    // Keeps m_texts as long as m_widths, which draw relies on when it indexes both. Earlier pane
    // texts are lost, so set the panes first and the texts after.
    m_texts.assign(widths.size(), std::string());
    invalid();
}

void CStatusBar::SetPaneText(int pane, const std::string& text)
{
    if (pane < 0 || pane >= static_cast<int>(m_texts.size()) || m_texts[size_t(pane)] == text)
        return;
    m_texts[size_t(pane)] = text;
    invalid();
}

std::string CStatusBar::GetPaneText(int pane) const
{
    return pane >= 0 && pane < static_cast<int>(m_texts.size()) ? m_texts[size_t(pane)] : std::string();
}

void CStatusBar::draw(CDrawContext* context)
{
    const CRect r = getViewSize();
    context->setFillColor(CColor(228, 228, 228));
    context->drawRect(r, kDrawFilled);
    CCoord x = r.left + 2;
    for (size_t i = 0; i < m_widths.size(); ++i)
    {
        // A negative width takes the rest of the bar. For a bar from 0 to 400 with widths 100 and
        // -1, the second pane starts at 102 and gets 296. The lower bound of 0 covers panes that
        // already fill the bar.
        const CCoord w = m_widths[i] < 0 ? std::max<CCoord>(0, r.right - 2 - x) : m_widths[i];
        CRect pane(x, r.top + 2, x + w - 2, r.bottom - 2);
        context->setFrameColor(CColor(170, 170, 170));
        context->drawRect(pane, kDrawStroked);
        CRect text = pane;
        text.left += 4;
        context->setClipRect(pane);
        DrawText(context, m_texts[i], text, kLeftText);
        context->resetClipRect();
        x += w;
    }
    setDirty(false);
}

// ---- CMenuBar ----

CMenuBar::CMenuBar(CDialog* dialog, const SControlTemplate& t, SMenuTemplate menu) : CWnd(dialog, t), m_menu(std::move(menu)) {}

// Widths are estimated from the text length, not measured, so no drawing context is needed and
// drawing, hit testing and menu placement agree. A title of four characters after stripping gets
// 12 + 32 = 44; the first starts 4 from the left and the next follows at 48. An unknown index
// gives an empty rectangle.
CRect CMenuBar::GetTitleRect(int index) const
{
    const CRect r = getViewSize();
    CCoord x = r.left + 4;
    for (int i = 0; i < static_cast<int>(m_menu.popups.size()); ++i)
    {
        const CCoord w = 12 + 8 * static_cast<CCoord>(StripMnemonic(m_menu.popups[size_t(i)].text).size());
        if (i == index)
            return CRect(x, r.top, x + w, r.bottom);
        x += w;
    }
    return CRect();
}

void CMenuBar::draw(CDrawContext* context)
{
    const CRect r = getViewSize();
    context->setFillColor(CColor(246, 246, 246));
    context->drawRect(r, kDrawFilled);
    context->setFrameColor(CColor(200, 200, 200));
    context->drawLine({r.left, r.bottom - 1}, {r.right, r.bottom - 1});
    for (int i = 0; i < static_cast<int>(m_menu.popups.size()); ++i)
        DrawText(context, m_menu.popups[size_t(i)].text, GetTitleRect(i), kCenterText);
    setDirty(false);
}

// Returns the chosen command id, or 0 when there was no choice or no menu could be shown.
int CMenuBar::OpenPopup(int index)
{
    if (index < 0 || index >= static_cast<int>(m_menu.popups.size()))
        return 0;
    CFrame* frame = getFrame();
    if (!frame || !frame->getPlatformFrame())
        return 0;
    CNativeMenu menu;
    for (const auto& item : m_menu.popups[size_t(index)].items)
    {
        CNativeMenu::Row row;
        if (item.IsSeparator())
            row.separator = true;
        else
        {
            row.text = StripMnemonic(item.text);
            row.id = item.id;
        }
        menu.rows.push_back(row);
    }
    const CRect title = GetTitleRect(index);
    CPoint at(title.left, title.bottom);
    localToFrame(at);
    frame->onStartLocalEventLoop();
    const int32_t chosen = frame->getPlatformFrame()->presentMenu(menu, at);
    // Here 0 counts as no choice too, unlike in the combo box, so menu items need positive ids to
    // be delivered.
    if (chosen <= 0)
        return 0;
    if (m_dialog)
    {
        try
        {
            // Notify is not used because it would send the bar's own id; the dialog has to see the
            // id of the chosen item.
            m_dialog->OnCommand(chosen, 0);
        }
        catch (...)
        {
            m_dialog->ReportHandlerException();
        }
    }
    return chosen;
}

CMouseEventResult CMenuBar::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventHandled;
    for (int i = 0; i < static_cast<int>(m_menu.popups.size()); ++i)
        if (GetTitleRect(i).pointInside(where))
        {
            OpenPopup(i);
            break;
        }
    return kMouseEventHandled;
}

} // namespace mfc
