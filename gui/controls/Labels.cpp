/*
 * Draws the skins' small text and indicator controls and answers the mouse for them. Text is cut
 * into items or lines when it is set, so drawing just walks the stored pieces. Each draw clears
 * the dirty flag on its way out, and setting a new text calls invalid() to ask for the next one.
 * The scrolling block ties hovering to idle updates: entering starts them, each tick moves the
 * offset, and leaving puts the text back at the top. The resize grip turns press, move and release
 * into begin, continue and end calls on the editor frame and holds a reference to the frame in
 * between.
 */
#include "gui/controls/Labels.h"

#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace VSTGUI;

namespace
{
// A null name matches nothing here, so each isTypeOf falls through to its base class in that case.
bool IsOwnType(IdStringPtr name, const char* own)
{
    return name && std::strcmp(name, own) == 0;
}

// A view that is not attached to a frame reads tick 0, which keeps the scrolling in UpdateOnIdle
// at rest.
uint32_t TicksOf(const CView* view)
{
    CFrame* frame = view->getFrame();
    return frame ? frame->getTicks() : 0;
}
}  // namespace

// ---- CLabelView

CLabelView::CLabelView(const CRect& rect, CBaseEditor* editor, CMyImageList* image, CParameter* parameter,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* style, const char* text,
                       char separator, bool multiLine, SSkinMacro* lineHeight, int32_t horizontalAlignment,
                       int32_t verticalAlignment, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, nullptr, nullptr, name, false, 0),
      m_horizontalAlignment(horizontalAlignment),
      m_verticalAlignment(verticalAlignment),
      m_style(style),
      m_separator(separator),
      m_lineHeight(lineHeight),
      m_multiLine(multiLine)
{
    // Direction 2 is for tall, narrow labels: 20 wide and 50 high gives 50 > 40 and so 2, while 20
    // by 40 stays at 0. Only the single-line branch of draw passes it on.
    m_textDirection = rect.getHeight() > 2 * rect.getWidth() ? 2 : 0;
    m_text.reserve(32);
    m_items.push_back({});
    // The exact text "#index#" is a marker, not something to show. The label starts as "1" and
    // draw replaces that with its real position once the view tree is there to count.
    if (text && std::strcmp(text, "#index#") == 0)
    {
        m_indexMode = true;
        CLabelView::SetText("1");
    }
    else
        CLabelView::SetText(text ? text : "");
}

// m_redraws is left out on purpose of the list: the copy starts at 0, so its first SetText goes
// through even with the same text. The style and line height pointers are shared with the
// original.
CLabelView::CLabelView(const CLabelView& other)
    : CBaseControl(other),
      m_horizontalAlignment(other.m_horizontalAlignment),
      m_verticalAlignment(other.m_verticalAlignment),
      m_textDirection(other.m_textDirection),
      m_style(other.m_style),
      m_text(other.m_text),
      m_separator(other.m_separator),
      m_lineHeight(other.m_lineHeight),
      m_items(other.m_items),
      m_multiLine(other.m_multiLine),
      m_indexMode(other.m_indexMode)
{
}

bool CLabelView::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CLabelView") || CBaseControl::isTypeOf(className);
}

// Splits the stored text again at once, so GetItem and GetItemCount agree with the new separator.
void CLabelView::SetSeparator(char separator)
{
    m_separator = separator;
    Split();
}

// Null counts as an empty text. Setting the text that is already shown costs nothing: no split and
// no redraw.
void CLabelView::SetText(const char* text)
{
    const char* t = text ? text : "";
    // The counter test lets the very first call through. Without it an empty text would equal the
    // default m_text and be dropped.
    if (m_text == t && !m_items.empty() && m_redraws > 0)
        return;
    m_text = t;
    ++m_redraws;
    invalid();
    Split();
}

// Rebuilds m_items from m_text and leaves at least one item, even for an empty text. With the
// separator '|', "a|b||c" becomes "a", "b", "" and "c"; the empty item is kept here and skipped
// when drawing.
void CLabelView::Split()
{
    m_items.clear();
    // Without wrapping or without a separator the whole text is the one item.
    if (!m_multiLine || m_separator == 0)
    {
        m_items.push_back(m_text);
        return;
    }
    // At most 64 items: the last one keeps the rest of the text, separators included.
    size_t start = 0;
    while (true)
    {
        const size_t at = m_text.find(m_separator, start);
        // The limit is tested before storing: with 63 items in place the remainder becomes item 64
        // and the loop ends.
        if (at == std::string::npos || static_cast<int>(m_items.size()) == kMaxItems - 1)
        {
            m_items.push_back(m_text.substr(start));
            break;
        }
        m_items.push_back(m_text.substr(start, at - start));
        // Steps over the separator. If it was the last character, start equals the length, and
        // substr then yields one empty closing item.
        start = at + 1;
    }
}

// In index mode this is the position found by the latest draw, or "1" before that.
void CLabelView::GetValueText(char* out, int max) const
{
    StrCopy(out, m_text.c_str(), max);
}

// Picks one of several ways to draw, in order: image, nothing without a style, empty box, wrapped
// text, flowing items, single line. The focus outline comes last, over the styled variants.
void CLabelView::draw(CDrawContext* context)
{
    // An image stands in for the text and the style, and the early return skips the focus outline
    // as well.
    if (CMyImageList* image = GetBackgroundImageList())
    {
        image->Draw(context, m_contentRect.getTopLeft(), -1, 1.0f);
        setDirty(false);
        return;
    }
    // Nothing can be drawn without a style, but the flag is still cleared. The rest of the method
    // relies on m_style being set.
    if (!m_style)
    {
        setDirty(false);
        return;
    }
    // A macro that yields zero or less is raised to one pixel.
    const int32_t lineHeight = std::max(1, GetSkinMacroInt(m_lineHeight, 12, true));
    if (m_text.empty())
        m_style->Draw(context, m_contentRect, nullptr, false, 0, 0.f, 0.f, false, false);
    else if (m_multiLine && m_separator == 0)
        m_style->Draw(context, m_contentRect, m_text.c_str(), true, lineHeight, m_style->GetTextMargin(), 0.f, false,
                      true);
    else if (m_multiLine)
    {
        // The box is drawn first without text, so that the items can be placed one by one on top
        // of it.
        m_style->Draw(context, m_contentRect, nullptr, false, 0, 0.f, 0.f, false, false);
        const double m = std::trunc(std::max(m_style->GetTopLeftRadius(), m_style->GetLineWidth()));
        const double left = std::trunc(m_contentRect.left + m), top = std::trunc(m_contentRect.top + m);
        const double right = std::trunc(m_contentRect.right - m);
        // This is the lowest top edge at which a row still fits. With a content bottom of 60,
        // margin 4 and line height 12 it is 44, so rows starting at 4, 17, 30 and 43 are drawn and
        // the one at 56 is not.
        const double bottom = std::trunc(m_contentRect.bottom - m) - lineHeight;
        if (m_style->GetFont())
            context->setFont(m_style->GetFont());
        context->setFontColor(m_style->GetForeColor(1.0f, 1.0f));
        double x = left, y = top;
        for (const std::string& item : m_items)
        {
            if (item.empty())
                continue;
            // An item takes its text width plus one font size as the gap to the next: width 30.4
            // at size 10 gives floor(40.4) + 1 = 41.
            const double advance = std::floor(context->getStringWidth(item.c_str()) + m_style->GetFontSize()) + 1;
            // The test x > left keeps an item wider than the whole row at the start of its row.
            // Without it such an item would first leave an empty row behind.
            if (x + advance > right && x > left)
            {
                x = left;
                y += lineHeight + 1;
                // The items that are left do not fit any more and are not drawn. The first row is
                // drawn without this test, even in a very low view.
                if (y > bottom)
                    break;
            }
            // The point handed over is the lower left corner of the row, hence the added line
            // height.
            context->drawString(item.c_str(), CPoint(x, y + lineHeight), true);
            x += advance;
        }
    }
    else
    {
        if (!getTransparency())
            m_style->Draw(context, m_contentRect, nullptr, false, 0, 0.f, 0.f, false, false);
        // The number is the place of the label's parent among the grandparent's children, so a
        // label in the third entry of a list shows "3". It is counted on each draw and so follows
        // a reordering with the next redraw. Without a grandparent the last text stays.
        if (m_indexMode)
        {
            CView* parent = getParentView();
            auto* grand = parent ? dynamic_cast<CViewContainer*>(parent->getParentView()) : nullptr;
            if (grand)
            {
                int position = 0;
                for (CView* child : grand->getChildren())
                {
                    ++position;
                    if (child == parent)
                    {
                        char number[16];
                        std::snprintf(number, sizeof(number), "%d", position);
                        // Text and items are written directly because SetText would count a change
                        // and call invalid() in the middle of drawing.
                        m_text = number;
                        m_items.assign(1, m_text);
                        break;
                    }
                }
            }
        }
        m_style->DrawText(context, m_contentRect, m_text.c_str(), m_horizontalAlignment, 1.0f, m_textDirection);
    }
    // The outline goes round the whole view rectangle rather than the content rectangle, with
    // twice the style's radius and line width and half of the highlight's opacity.
    if (CFrame* frame = getFrame(); frame && frame->getFocusView() == this)
    {
        const float r = 2 * m_style->GetTopLeftRadius();
        CColor highlight = FrameHighlightColor(frame);
        highlight.alpha = static_cast<uint8_t>(highlight.alpha / 2);
        DrawRoundRect(context, m_size, r, r, r, r, kDrawStroked, 2 * m_style->GetLineWidth(), &highlight, nullptr);
    }
    setDirty(false);
}

CMouseEventResult CLabelView::onMouseDown(CPoint&, const CButtonState& buttons)
{
    // Only the button bits are passed on, and the record is null because a label has no item to
    // report. The return code tells the frame that no move or release is wanted.
    NotifyClick(buttons & kButtonMask, nullptr);
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// ---- CMultiLabel

CMultiLabel::CMultiLabel(const CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                         CChunkInstance* node, const std::vector<std::string>& texts, CSkinStyleImpl* style,
                         int32_t horizontalAlignment, int32_t verticalAlignment, CMyImageList* image)
    : CBaseControl(rect, editor, image, parameter, preset, node, nullptr, nullptr, nullptr, false, 0),
      m_style(style),
      m_horizontalAlignment(horizontalAlignment),
      m_verticalAlignment(verticalAlignment)
{
    // At most 32 texts: an element with more keeps the first 32.
    for (const std::string& t : texts)
    {
        if (static_cast<int>(m_texts.size()) == kMaxTexts)
            break;
        // Each text is cut to 63 bytes.
        m_texts.push_back(t.substr(0, 63));
    }
}

bool CMultiLabel::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CMultiLabel") || CBaseControl::isTypeOf(className);
}

// The value is an index, not a fraction: 2.9 is cut to 2 and shows the third text or image frame.
void CMultiLabel::draw(CDrawContext* context)
{
    const float v = getValue();
    // Presets and hosts set the value: one outside the texts (or frames) draws nothing.
    if (v >= 0.0f)
    {
        const int i = static_cast<int>(v);
        if (CMyImageList* image = GetBackgroundImageList())
        {
            if (i < image->GetFrameCount())
                image->Draw(context, m_contentRect.getTopLeft(), i, 1.0f);
        }
        else if (m_style && i < GetTextCount())
            m_style->DrawText(context, m_contentRect, m_texts[size_t(i)].c_str(), m_horizontalAlignment, 1.0f, 0);
    }
    setDirty(false);
}

// An unchanged value stops here and does not reach the base class.
void CMultiLabel::setValue(float value)
{
    if (value != getValue())
        CBaseControl::setValue(value);
}

// ---- CMultiLineLabel

CMultiLineLabel::CMultiLineLabel(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* texts,
                                 SSkinMacro* lineHeight, int32_t columns, CSkinStyleImpl* style, CMyImageList* image,
                                 const char* tooltipTitle, const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_style(style),
      m_columns(std::max(1, columns)),
      m_lineHeight(lineHeight),
      m_clipRect(rect)
{
    // Has to be set before SetText, whose Recompute reads it.
    m_viewHeight = static_cast<int32_t>(rect.getHeight());
    CMultiLineLabel::SetText(texts);
    // SetText returns early for a null or empty text, so the derived heights are worked out here
    // for that case.
    Recompute();
}

bool CMultiLineLabel::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CMultiLineLabel") || CBaseControl::isTypeOf(className);
}

int32_t CMultiLineLabel::LineHeight() const
{
    // A skin without the macro still steps by whole lines.
    return std::max(1, GetSkinMacroInt(m_lineHeight, 12, true));
}

// Scrolling needs an overflow of more than one line. With line height 12 and a view of 40 the
// limit is 52: four lines (48) stay still, five (60) scroll. Must run after each change to the
// lines.
void CMultiLineLabel::Recompute()
{
    const int32_t h = LineHeight();
    m_totalHeight = h * GetLineCount();
    m_scrollable = h + m_viewHeight < m_totalHeight;
    m_visibleLines = m_viewHeight / h;
}

// A null or empty text leaves the present lines in place. Other text is cut to 4095 bytes and
// split at '%', so "a%b" gives two lines and a closing '%' adds an empty one.
void CMultiLineLabel::SetText(const char* text)
{
    if (!text || !*text)
        return;
    std::string t(text);
    if (t.size() > 4095)
        t.resize(4095);
    m_lines.clear();
    size_t start = 0;
    while (true)
    {
        const size_t at = t.find('%', start);
        m_lines.push_back(t.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    Recompute();
    invalid();
}

// The image and the styled box can both appear here, image first. Lines fill the columns row by
// row: in two columns, line index 3 lands in the second column of the second row.
void CMultiLineLabel::draw(CDrawContext* context)
{
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_contentRect.getTopLeft(), -1, 1.0f);
    if (m_style)
    {
        m_style->Draw(context, m_size, nullptr, false, 0, 0.f, 0.f, false, false);
        // The clip set below would otherwise stay in force for whatever is drawn next with this
        // context.
        context->saveGlobalState();
        context->setClipRect(m_clipRect);
        const int32_t h = LineHeight();
        const int32_t columnWidth = std::max<int32_t>(1, static_cast<int32_t>(m_clipRect.getWidth()) / m_columns);
        for (int i = 0; i < GetLineCount(); ++i)
        {
            const double x = m_clipRect.left + (i % m_columns) * columnWidth;
            const double y = m_clipRect.top - m_scrollOffset + (i / m_columns) * h;
            const CRect cell(x, y, x + columnWidth, y + h);
            // Cells scrolled out of the clip rectangle are skipped instead of being drawn and cut
            // away.
            if (!cell.rectOverlap(m_clipRect))
                continue;
            m_style->Draw(context, cell, m_lines[size_t(i)].c_str(), false, 0, 0.f, 0.f, true, false);
        }
        context->restoreGlobalState();
    }
    setDirty(false);
}

// A text that fits never registers for idle updates. Setting the last scroll time to 0 lets the
// first idle call move the text as soon as the tick count is above 30.
CMouseEventResult CMultiLineLabel::onMouseEntered(CPoint&, const CButtonState&)
{
    if (m_scrollable)
    {
        m_scrolling = true;
        m_scrollOffset = 0;
        m_lastScrollTime = 0;
        StartIdleUpdates();
    }
    return kMouseEventHandled;
}

// Undoes what entering started and shows the text from its top again.
CMouseEventResult CMultiLineLabel::onMouseExited(CPoint&, const CButtonState&)
{
    if (IsIdleRegistered())
        StopIdleUpdates();
    m_scrolling = false;
    m_scrollOffset = 0;
    invalid();
    return kMouseEventHandled;
}

// Moves two pixels whenever more than 30 ticks have passed, however often idle calls arrive.
// Returns false once the mouse has left and true while scrolling goes on.
bool CMultiLineLabel::UpdateOnIdle()
{
    if (!m_scrolling)
        return false;
    const uint32_t now = TicksOf(this);
    // The subtraction is unsigned, so the interval stays right when the tick counter wraps round
    // to 0.
    if (now - m_lastScrollTime > 30)
    {
        m_scrollOffset += 2;
        // With a total height of 60 the offset runs up to 58, and the step to 60 starts again from
        // 0.
        if (m_scrollOffset >= m_totalHeight)
            m_scrollOffset = 0;
        m_lastScrollTime = now;
        invalid();
    }
    return true;
}

// ---- CProgressLabelView

CProgressLabelView::CProgressLabelView(const CRect& rect, CBaseEditor* editor, CMyImageList* image,
                                       CParameter* parameter, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                       CSkinStyleImpl* style, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, nullptr, nullptr, name, false, 0), m_style(style)
{
}

bool CProgressLabelView::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CProgressLabelView") || CBaseControl::isTypeOf(className);
}

// Stretches from the inner left edge by the value's share of the inner width. For left 10, right
// 110, line width 1 and value 0.25 the right edge is 11 + 0.25 * 98 = 35.5. Values from 0 to 1
// keep the bar inside the border.
CRect CProgressLabelView::GetBarRect() const
{
    const double w = m_style ? m_style->GetLineWidth() : 1.0;
    const double x = m_size.left + w + getValue() * ((m_size.right - w) - (m_size.left + w));
    return CRect(m_size.left + w, m_size.top + w, x, m_size.bottom - w);
}

// An image replaces the styled box, but the bar still needs the style for its colour.
void CProgressLabelView::draw(CDrawContext* context)
{
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_contentRect.getTopLeft(), -1, 1.0f);
    else if (m_style)
        m_style->Draw(context, m_size, nullptr, false, 0, 0.f, 0.f, false, false);
    if (m_style)
    {
        const CRect bar = GetBarRect();
        // At value 0 the bar has no width and nothing is filled.
        if (bar.right > bar.left)
        {
            context->setFillColor(m_style->GetForeColor(1.0f, 1.0f));
            context->drawRect(bar, kDrawFilled);
        }
    }
    setDirty(false);
}

// ---- CResizeView

CResizeView::CResizeView(const CRect& rect, CBaseEditor* editor, CMyImageList* image, CParameter* parameter,
                         CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSkinColor* highlightColor,
                         int32_t resizeType, const char* tooltipTitle, const char* tooltipText)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, nullptr, false, 0),
      m_resizeType(resizeType),
      m_highlightColor(highlightColor)
{
}

// The drag frame is not copied: the copy took no reference and its destructor must not release
// one. Hover and press state start cleared too.
CResizeView::CResizeView(const CResizeView& other)
    : CBaseControl(other), m_resizeType(other.m_resizeType), m_highlightColor(other.m_highlightColor)
{
}

// Releases the frame when the grip goes away in the middle of a drag.
CResizeView::~CResizeView()
{
    if (m_dragFrame)
        m_dragFrame->forget();
}

bool CResizeView::isTypeOf(IdStringPtr className) const
{
    return IsOwnType(className, "CResizeView") || CBaseControl::isTypeOf(className);
}

void CResizeView::draw(CDrawContext* context)
{
    // Opacity rises from 0.5 at rest to 0.75 under the mouse and 1 while pressed. The plain colour
    // fill uses half of that.
    const float a = m_pressed ? 1.0f : (m_hover ? 0.75f : 0.5f);
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_size.getTopLeft(), 0, a);
    else if (m_highlightColor)
    {
        CColor c;
        ShadeColor(&c, m_highlightColor, 1.0f, a / 2);
        context->setFillColor(c);
        context->drawRect(m_size, kDrawFilled);
    }
    setDirty(false);
}

// Mouse points arrive in the parent's coordinates, while the editor frame is given its own.
// Without a parent the point is passed unchanged.
CPoint CResizeView::ToFrame(const CPoint& where) const
{
    CPoint p = where;
    if (getParentView())
        getParentView()->localToFrame(p);
    return p;
}

CMouseEventResult CResizeView::onMouseEntered(CPoint&, const CButtonState&)
{
    m_hover = 1;
    if (CFrame* frame = getFrame())
        frame->setCursor(m_resizeType == kResizeFrameWidth ? kCursorHSize : kCursorSizeAll);
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CResizeView::onMouseExited(CPoint&, const CButtonState&)
{
    m_hover = 0;
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CResizeView::onMouseDown(CPoint& where, const CButtonState&)
{
    // The reference keeps the frame alive until the release. A second press without a release in
    // between finds m_dragFrame set and takes no second reference.
    if (!m_dragFrame && getFrame())
    {
        m_dragFrame = getFrame();
        m_dragFrame->remember();
    }
    if (IEditorFrame* f = EditorFrameOf(m_dragFrame))
        f->BeginResize(m_resizeType, ToFrame(where));
    m_pressPoint = where;
    m_pressed = 1;
    m_moved = 1;
    invalid();
    return kMouseEventHandled;
}

// Moves without a press are swallowed and do not touch the editor's size.
CMouseEventResult CResizeView::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (!m_pressed)
        return kMouseEventHandled;
    if (IEditorFrame* f = EditorFrameOf(m_dragFrame))
        f->ContinueResize(ToFrame(where));
    m_lastPoint = where;
    return kMouseEventHandled;
}

CMouseEventResult CResizeView::onMouseUp(CPoint& where, const CButtonState&)
{
    m_pressed = 0;
    m_moved = 0;
    const CPoint p = ToFrame(where);
    if (CFrame* frame = m_dragFrame)
    {
        // The reference passes to the local variable before EndResize runs, so anything reached
        // from that call sees the drag as over, and forget() balances the one remember() of the
        // press.
        m_dragFrame = nullptr;
        if (IEditorFrame* f = EditorFrameOf(frame))
            f->EndResize(p);
        frame->forget();
    }
    invalid();
    return kMouseEventHandled;
}

// Both buffers are emptied first, so a grip without a resource key has no tooltip. Otherwise the
// base class fills them in.
void CResizeView::GetTooltip(char* title, char* text, int max) const
{
    title[0] = text[0] = 0;
    char key[128];
    if (!GetResourceKey(key, sizeof(key)))
        return;
    CBaseControl::GetTooltip(title, text, max);
    // Only the resource string speaks for the grip: its own texts are not shown.
    char ownTitle[128] = {}, ownText[128] = {};
    StrCopy(ownTitle, m_tooltipTitle, 127);
    StrCopy(ownText, m_tooltipText, 127);
    // Getting exactly the control's own texts back means that no resource string replaced them, so
    // both are cleared.
    if (std::strcmp(title, ownTitle) == 0 && std::strcmp(text, ownText) == 0)
        title[0] = text[0] = 0;
}
