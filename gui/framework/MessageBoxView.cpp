/*
 * Lays out, draws and answers a message box that lives as a view over the whole frame. Layout
 * wraps the text and computes the panel and button rectangles; it runs at construction and after
 * each size change, and draw and the mouse handlers rely on its results. Mouse and keyboard both
 * end in Answer, which passes a result code to the answer function at most once. All rectangles
 * share the frame's coordinates and already include the scale.
 */
#include "gui/framework/MessageBoxView.h"

#include <algorithm>
#include <cairo.h>
#include <cstring>

#include "foundation/MessageBox.h"

using namespace VSTGUI;

namespace
{
// Sizes at 100 % on the 4 px grid.
constexpr float kPanelWidth = 384;
// Also the gap between the icon and the text, not just the margin inside the panel's edge.
constexpr float kPadding = 16;
constexpr float kTitleHeight = 20;
constexpr float kLineHeight = 16;
constexpr float kButtonWidth = 80;
constexpr float kButtonHeight = 24;
constexpr float kButtonGap = 8;
constexpr float kIconSize = 24;
// Bounds the panel's height: ten lines make 16 + 20 + 160 + 16 + 24 + 16 = 252 at 100 %.
constexpr size_t kMaxLines = 10;
const char kFontName[] = "DejaVu Sans";

// Dark calm surfaces, the accent for the default button, red for an error's mark.
constexpr CColor kShade(0, 0, 0, 128);
constexpr CColor kPanel(44, 48, 56, 255);
constexpr CColor kRaised(60, 65, 76, 255);
constexpr CColor kOutline(112, 120, 136, 255);
constexpr CColor kText(236, 238, 242, 255);
constexpr CColor kAccent(64, 140, 220, 255);
constexpr CColor kError(214, 64, 56, 255);
constexpr CColor kWarning(226, 170, 48, 255);

CColor IconColour(int icon)
{
    switch (icon)
    {
    case kMessageBoxIconError: return kError;
    case kMessageBoxIconWarning: return kWarning;
    // Questions share the accent colour with every other kind not named above; only their mark
    // differs.
    default: return kAccent;
    }
}

const char* IconMark(int icon)
{
    switch (icon)
    {
    case kMessageBoxIconError: return "\xC3\x97";  // ×
    case kMessageBoxIconQuestion: return "?";
    case kMessageBoxIconWarning: return "!";
    default: return "i";
    }
}

// Words wrapped into lines no wider than width as the font measures them; a word wider than
// a line stays whole on its own line (the drawing clips it).
std::vector<std::string> Wrap(CDrawContext& context, const std::string& text, CCoord width)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The test includes the end of the text, so an empty text or one ending in a line break yields
    // one last empty paragraph. Empty lines at the end are dropped again further down.
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string paragraph = text.substr(start, end - start);
        // Texts with CR LF line ends break once per pair, and no stray CR reaches the font.
        paragraph.erase(std::remove(paragraph.begin(), paragraph.end(), '\r'), paragraph.end());
        std::string line;
        size_t i = 0;
        while (i < paragraph.size())
        {
            // Runs of blanks collapse to the single space put between words, and leading blanks
            // vanish.
            while (i < paragraph.size() && (paragraph[i] == ' ' || paragraph[i] == '\t'))
                ++i;
            size_t j = i;
            while (j < paragraph.size() && paragraph[j] != ' ' && paragraph[j] != '\t')
                ++j;
            // Only blanks were left in the paragraph, so there is no further word.
            if (j == i)
                break;
            const std::string word = paragraph.substr(i, j - i);
            const std::string longer = line.empty() ? word : line + " " + word;
            // If "Save the" fits but "Save the preset" is too wide, "Save the" is stored and
            // "preset" starts the next line. The test for an empty line lets an overlong word
            // stand alone without a blank line before it.
            if (!line.empty() && context.getStringWidth(longer.c_str()) > width)
            {
                lines.push_back(line);
                line = word;
            }
            else
                line = longer;
            i = j;
        }
        // Stored even when empty, which keeps blank lines between paragraphs: "a", two line breaks
        // and "b" give three lines.
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    // Twelve lines become ten, the tenth ending in an ellipsis to show that text was cut.
    if (lines.size() > kMaxLines)
    {
        lines.resize(kMaxLines);
        lines.back() += "\xE2\x80\xA6";
    }
    return lines;
}

void SetFont(CDrawContext& context, float size, int32_t style)
{
    auto* font = new CFontDesc(kFontName, size, style);
    context.setFont(font);
    // The context holds its own reference to the font, so the one from new is released here.
    font->forget();
}
}  // namespace

CMessageBoxView::CMessageBoxView(const CRect& size, float scale, const char* title, const char* text, int type,
                                 int icon, std::function<void(int)> answer)
    : CView(size), m_title(title ? title : ""), m_text(text ? text : ""), m_type(type), m_icon(icon),
      m_scale(scale > 0 ? scale : 1.0f), m_answerFunction(std::move(answer)), m_buttons(ButtonsOf(type))
{
    // Without the focus the box would not receive Return and Escape in onKeyDown.
    setWantsFocus(true);
    // Needs the scale, the text and the buttons, so it runs after all of them are set.
    Layout();
}

std::vector<CMessageBoxView::SButton> CMessageBoxView::ButtonsOf(int type)
{
    // Only the low four bits choose the set of buttons, so a type of 0x24 is handled as 4. The
    // rectangles stay empty until Layout fills them.
    switch (type & 0x0F)
    {
    case kMessageBoxOkCancel: return {{"OK", kMessageBoxResultOk, {}}, {"Cancel", kMessageBoxResultCancel, {}}};
    case kMessageBoxAbortRetryIgnore:
        return {{"Abort", kMessageBoxResultAbort, {}}, {"Retry", kMessageBoxResultRetry, {}},
                {"Ignore", kMessageBoxResultIgnore, {}}};
    case kMessageBoxYesNoCancel:
        return {{"Yes", kMessageBoxResultYes, {}}, {"No", kMessageBoxResultNo, {}},
                {"Cancel", kMessageBoxResultCancel, {}}};
    case kMessageBoxYesNo: return {{"Yes", kMessageBoxResultYes, {}}, {"No", kMessageBoxResultNo, {}}};
    case kMessageBoxRetryCancel: return {{"Retry", kMessageBoxResultRetry, {}}, {"Cancel", kMessageBoxResultCancel, {}}};
    case kMessageBoxCancelTryContinue:
        return {{"Cancel", kMessageBoxResultCancel, {}}, {"Try Again", kMessageBoxResultTryAgain, {}},
                {"Continue", kMessageBoxResultContinue, {}}};
    // An unknown type still gets a button, so the box can always be answered with the mouse.
    default: return {{"OK", kMessageBoxResultOk, {}}};
    }
}

void CMessageBoxView::setViewSize(const CRect& rect, bool invalid)
{
    CView::setViewSize(rect, invalid);
    // The mouse area must follow the new size, or clicks in a part the frame has gained would miss
    // the box.
    setMouseableArea(rect);
    Layout();
}

void CMessageBoxView::Layout()
{
    const float s = m_scale;
    const CRect whole = getViewSize();
    // At 100 % a frame 1000 wide gives the full 384, one 300 wide gives 268, and the panel never
    // gets narrower than 160.
    const CCoord width = std::min<CCoord>(kPanelWidth * s, std::max<CCoord>(whole.getWidth() - 2 * kPadding * s, 160 * s));
    // Three paddings: left of the icon, between icon and text, and right of the text. A panel of
    // 384 leaves 312 for the text.
    const CCoord textWidth = width - 3 * kPadding * s - kIconSize * s;
    // Measured with the font the panel draws with, on a scratch surface.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    {
        CDrawContext context(scratch, CRect(0, 0, 1, 1), 1.0);
        SetFont(context, 11 * s, kNormalFace);
        m_lines = Wrap(context, m_text, textWidth);
    }
    // The context lives in the block above so that it is gone before its surface is destroyed.
    cairo_surface_destroy(scratch);
    // Room for at least two lines is kept, so a short or empty text does not squeeze the panel.
    // Three lines give a height of 140 at 100 %.
    const CCoord height = kPadding * s + kTitleHeight * s + CCoord(std::max<size_t>(m_lines.size(), 2)) * kLineHeight * s +
                          kPadding * s + kButtonHeight * s + kPadding * s;
    const CCoord left = std::floor(whole.left + (whole.getWidth() - width) / 2);
    // In a frame lower than the panel the top stays at the frame's edge, so the title remains
    // visible and the overflow is at the bottom.
    const CCoord top = std::floor(whole.top + std::max<CCoord>(0, (whole.getHeight() - height) / 2));
    m_panel = CRect(left, top, left + width, top + height);
    CCoord right = m_panel.right - kPadding * s;
    // Placed from the right, so the last button ends at the padding. In a 384 panel starting at 0,
    // the last button spans 288 to 368 and the one before it 200 to 280.
    for (auto it = m_buttons.rbegin(); it != m_buttons.rend(); ++it)
    {
        it->rect = CRect(right - kButtonWidth * s, m_panel.bottom - kPadding * s - kButtonHeight * s, right,
                         m_panel.bottom - kPadding * s);
        right -= (kButtonWidth + kButtonGap) * s;
    }
}

void CMessageBoxView::draw(CDrawContext* context)
{
    const float s = m_scale;
    context->setDrawMode(kAntiAliasing);
    context->setFillColor(kShade);
    context->drawRect(getViewSize(), kDrawFilled);
    context->setFillColor(kPanel);
    context->drawRect(m_panel, kDrawFilled);
    context->setFrameColor(kOutline);
    context->setLineWidth(s);
    context->drawRect(m_panel, kDrawStroked);

    // The kind's mark in a disc at the left.
    const CRect icon(m_panel.left + kPadding * s, m_panel.top + kPadding * s, m_panel.left + (kPadding + kIconSize) * s,
                     m_panel.top + (kPadding + kIconSize) * s);
    context->setFillColor(IconColour(m_icon));
    context->drawEllipse(icon, kDrawFilled);
    SetFont(*context, 14 * s, kBoldFace);
    context->setFontColor(kText);
    context->drawString(IconMark(m_icon), icon, kCenterText);

    const CCoord textLeft = icon.right + kPadding * s;
    CRect line(textLeft, m_panel.top + kPadding * s, m_panel.right - kPadding * s,
               m_panel.top + (kPadding + kTitleHeight) * s);
    SetFont(*context, 12 * s, kBoldFace);
    context->drawString(m_title.c_str(), line, kLeftText);
    SetFont(*context, 11 * s, kNormalFace);
    for (const std::string& text : m_lines)
    {
        // The first step moves down by the title's height of 20; the rectangle is then cut to 16,
        // so later steps move by one text line.
        line.offset(0, line.getHeight());
        line.bottom = line.top + kLineHeight * s;
        context->drawString(text.c_str(), line, kLeftText);
    }

    const int defaultResult = GetMessageBoxDefaultResult(m_type);
    for (size_t i = 0; i < m_buttons.size(); ++i)
    {
        const SButton& b = m_buttons[i];
        // The default button is found by its result code, the same one that Return sends, so the
        // highlight and the key agree.
        const bool isDefault = b.result == defaultResult;
        CColor fill = isDefault ? kAccent : kRaised;
        // A held button darkens only while the pointer is over it, showing that letting go now
        // would count: the accent 64, 140, 220 becomes 48, 105, 165. Plain hovering adds 16 to
        // each channel, capped at 255.
        if (int(i) == m_pressed && int(i) == m_hovered)
            fill = CColor(uint8_t(fill.red * 3 / 4), uint8_t(fill.green * 3 / 4), uint8_t(fill.blue * 3 / 4), 255);
        else if (int(i) == m_hovered)
            fill = CColor(uint8_t(std::min(255, fill.red + 16)), uint8_t(std::min(255, fill.green + 16)),
                          uint8_t(std::min(255, fill.blue + 16)), 255);
        context->setFillColor(fill);
        context->drawRect(b.rect, kDrawFilled);
        context->setFrameColor(isDefault ? kText : kOutline);
        context->drawRect(b.rect, kDrawStroked);
        context->drawString(b.text.c_str(), b.rect, kCenterText);
    }
    setDirty(false);
}

int CMessageBoxView::ButtonAt(const CPoint& where) const
{
    for (size_t i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i].rect.pointInside(where))
            return int(i);
    // The gaps between buttons and the rest of the frame belong to no button.
    return -1;
}

CMouseEventResult CMessageBoxView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Every click is the box's: the views under the shade wait for the answer.
    m_pressed = (buttons & kLButton) ? ButtonAt(where) : -1;
    // Shows the pressed look at once, without waiting for a mouse move. Other mouse buttons set
    // both to -1.
    m_hovered = m_pressed;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CMessageBoxView::onMouseUp(CPoint& where, const CButtonState&)
{
    // The state is copied and cleared first, because Answer may remove this view and no member may
    // be touched after it. Releasing anywhere but on the pressed button cancels the click.
    const int pressed = m_pressed;
    m_pressed = -1;
    invalid();
    if (pressed >= 0 && ButtonAt(where) == pressed)
        Answer(m_buttons[size_t(pressed)].result);
    return kMouseEventHandled;
}

CMouseEventResult CMessageBoxView::onMouseMoved(CPoint& where, const CButtonState&)
{
    const int hovered = ButtonAt(where);
    // Repaints only when the pointer enters or leaves a button, not on each move.
    if (hovered != m_hovered)
    {
        m_hovered = hovered;
        invalid();
    }
    return kMouseEventHandled;
}

int32_t CMessageBoxView::onKeyDown(VstKeyCode& keyCode)
{
    if (keyCode.virt == VKEY_RETURN || keyCode.virt == VKEY_ENTER)
    {
        Answer(GetMessageBoxDefaultResult(m_type));
        return 1;
    }
    if (keyCode.virt == VKEY_ESCAPE)
    {
        Answer(GetMessageBoxRefusalResult(m_type));
        return 1;
    }
    // Other keys are reported as not handled.
    return -1;
}

void CMessageBoxView::Answer(int result)
{
    if (m_answered)
        return;
    // Set before the call, so a second key press or a nested call from the answer function returns
    // above. The function is moved into a local, which keeps it alive even if it removes the view;
    // an empty one is skipped.
    m_answered = true;
    // The function may remove this view: it runs last.
    if (auto answer = std::move(m_answerFunction))
        answer(result);
}

bool CMessageBoxView::isTypeOf(IdStringPtr className) const
{
    // A null name skips the comparison and goes to the base class.
    return (className && std::strcmp(className, "CMessageBoxView") == 0) || CView::isTypeOf(className);
}
