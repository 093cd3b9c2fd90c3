/*
 * Shows text items in a scrolling list of one or more columns and handles selecting, sorting and
 * renaming them; a derived list adds a demo button to its rows. The page is described by shared
 * fields: first visible item, rows, columns, row pitch and column width. ComputeArea,
 * SetOrientation and UpdateScrollbar derive them in that order, and drawing and hit testing both
 * read them. A change in the number of items must be followed by UpdateScrollbar. Sorting waits
 * for the next draw. Clicks are reported through NotifyClick, often with a record of the item.
 */
#include "gui/controls/Listbox.h"

#include "content/PresetBank.h"
#include "content/ProductCatalogue.h"
#include "foundation/Platform.h"
#include "foundation/StringList.h"
#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace VSTGUI;

namespace
{
// Asks for 0 as the fallback, so code that divides by a macro value has to raise it to 1 itself.
int32_t MacroInt(const SSkinMacro* macro)
{
    return GetSkinMacroInt(macro, 0, true);
}

// Byte order, as the list's sort defines it.
bool TextLess(const char* a, const char* b)
{
    return std::strcmp(a, b) < 0;
}
}  // namespace

CListbox::CListbox(const CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                   CChunkInstance* node, SSkinMacro* itemHeight, SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth,
                   SSkinMacro* scrollBarSpacing, CMyImageList* image, int32_t, int32_t, int32_t columns,
                   bool canEditItems, const CColor& separatorColor, CSkinStyleImpl* backStyle,
                   CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle, CSkinStyleImpl* doubleClickItemStyle,
                   CSkinStyleImpl* scrollBarStyle, bool allowMultipleSelections, bool sorted, const char* tooltipTitle,
                   const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_columns(std::max(1, columns)),
      m_itemHeight(itemHeight),
      m_itemSpacing(itemSpacing),
      m_scrollBarSpacing(scrollBarSpacing),
      m_scrollBarWidth(scrollBarWidth),
      m_backStyle(backStyle),
      m_itemStyle(itemStyle),
      m_selectedItemStyle(selectedItemStyle),
      m_doubleClickItemStyle(doubleClickItemStyle),
      m_scrollBarStyle(scrollBarStyle),
      m_separatorColor(separatorColor),
      m_allowMultiple(allowMultipleSelections),
      m_sorted(sorted),
      m_canEditItems(canEditItems)
{
    // Without the focus the list would not get the arrow keys handled in onKeyDown.
    setWantsFocus(true);
    // The colour passed in survives only when there is neither a back style nor an item style.
    if (m_backStyle)
        m_separatorColor = m_backStyle->GetFrameColor(1.0f, 0.75f);
    else if (m_itemStyle)
        m_separatorColor = m_itemStyle->GetForeColor(1.0f, 0.75f);
    // Used later as the least length of the scroll thumb.
    m_scaledItemHeight = MacroInt(m_itemHeight);
    // Has to come before the column width, which is a share of m_itemArea.
    ComputeArea();
    // Skin counts and missing macros can give zero sizes: every divisor is at least 1.
    m_columnWidth = std::max(1, static_cast<int32_t>(m_itemArea.getWidth() / m_columns));
    // Kept as the widest a column may become when the view is resized.
    m_initialColumnWidth = m_columnWidth;
    // The pitch is the distance from one row to the next: height 18 and spacing 2 give 20.
    m_rowPitch = std::max(1, MacroInt(m_itemSpacing) + MacroInt(m_itemHeight));
    // Comes last because it needs the area, the columns and the pitch set above.
    SetOrientation(0);
}

// Layout, options and selection are taken over. A rename, a thumb drag and the hover state belong
// to the original and start afresh here; the styles and macros are shared.
CListbox::CListbox(const CListbox& other)
    : CBaseControl(other),
      m_selectedIndex(other.m_selectedIndex),
      m_firstVisible(other.m_firstVisible),
      m_columns(other.m_columns),
      m_columnWidth(other.m_columnWidth),
      m_initialColumnWidth(other.m_initialColumnWidth),
      m_rowPitch(other.m_rowPitch),
      m_visibleRows(other.m_visibleRows),
      m_visibleCount(other.m_visibleCount),
      m_horizontal(other.m_horizontal),
      m_itemArea(other.m_itemArea),
      m_track(other.m_track),
      m_thumb(other.m_thumb),
      m_itemsPerPixel(other.m_itemsPerPixel),
      m_scaledItemHeight(other.m_scaledItemHeight),
      m_itemHeight(other.m_itemHeight),
      m_itemSpacing(other.m_itemSpacing),
      m_scrollBarSpacing(other.m_scrollBarSpacing),
      m_scrollBarWidth(other.m_scrollBarWidth),
      m_backStyle(other.m_backStyle),
      m_itemStyle(other.m_itemStyle),
      m_selectedItemStyle(other.m_selectedItemStyle),
      m_doubleClickItemStyle(other.m_doubleClickItemStyle),
      m_scrollBarStyle(other.m_scrollBarStyle),
      m_separatorColor(other.m_separatorColor),
      m_allowMultiple(other.m_allowMultiple),
      m_sorted(other.m_sorted),
      m_canEditItems(other.m_canEditItems),
      m_needsSort(other.m_needsSort),
      m_hasScrollbar(other.m_hasScrollbar),
      m_highlightText(other.m_highlightText)
{
    // Items are held by unique pointers, so each one is built anew and neither list can alter the
    // other's texts.
    for (const auto& item : other.m_items)
    {
        auto copy = CreateItem(item->text, item->data);
        copy->selected = item->selected;
        m_items.push_back(std::move(copy));
    }
}

// A rename still open is dropped without writing its text to the item; just the reference to the
// text field is given back.
CListbox::~CListbox()
{
    if (m_textEdit)
    {
        m_textEdit->forget();
        m_textEdit = nullptr;
    }
}

bool CListbox::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CListbox") == 0) || CBaseControl::isTypeOf(className);
}

// A null text becomes an empty one, and longer texts are cut to 255 characters.
std::unique_ptr<SListboxItem> CListbox::CreateItem(const char* text, int64_t data)
{
    auto item = std::make_unique<SListboxItem>();
    item->data = data;
    StrCopy(item->text, text ? text : "", 255);
    return item;
}

// ---- Layout

void CListbox::ComputeArea()
{
    // Keeps the items out of the rounded corners by the whole pixels of the radius, or by one
    // pixel without a back style.
    const double inset = m_backStyle ? std::trunc(m_backStyle->GetTopLeftRadius()) : 1.0;
    m_itemArea = m_contentRect;
    m_itemArea.inset(inset, inset);
}

// Places the track along the bottom or the right edge and counts the rows that fit beside it. With
// an area 200 high, spacing 2 and pitch 20, the upright layout has 198 / 20 = 9 rows.
void CListbox::SetOrientation(int32_t horizontal)
{
    m_horizontal = horizontal ? 1 : 0;
    const int32_t spacing = MacroInt(m_scrollBarSpacing), width = MacroInt(m_scrollBarWidth);
    // These two edges are the same for both layouts and come first, because the opposite edges are
    // measured from them.
    m_track.bottom = m_itemArea.bottom - spacing;
    m_track.right = m_itemArea.right - spacing;
    if (m_horizontal)
    {
        m_track.top = m_track.bottom - width;
        m_track.left = m_itemArea.left + spacing;
        // The bar lies below the rows here, so its width and the spacing on both sides of it are
        // taken off the height.
        m_visibleRows = static_cast<int32_t>((m_itemArea.getHeight() - 2 * spacing - width) / m_rowPitch);
    }
    else
    {
        m_track.left = m_track.right - width;
        m_track.top = m_itemArea.top + spacing;
        m_visibleRows = static_cast<int32_t>((m_itemArea.getHeight() - MacroInt(m_itemSpacing)) / m_rowPitch);
    }
    // An area smaller than the bar gives a negative count, which would upset the page size below.
    m_visibleRows = std::max(m_visibleRows, 0);
    m_visibleCount = m_visibleRows * m_columns;
    UpdateScrollbar();
    invalid();
}

void CListbox::SetColumns(int columns)
{
    m_columns = std::max(1, columns);
    m_columnWidth = std::max(1, static_cast<int32_t>(m_itemArea.getWidth() / m_columns));
    m_rowPitch = std::max(1, MacroInt(m_itemSpacing) + MacroInt(m_itemHeight));
    // Rounds so that a last row counts when a little more than half of it shows: 9.75 rows become
    // 10, while 9.5 become 9.
    m_visibleRows = static_cast<int32_t>(std::floor(m_itemArea.getHeight() / m_rowPitch + 0.49));
    m_visibleCount = m_visibleRows * m_columns;
}

// The base class goes first, so that the layout is worked out from its rectangles as they stand
// after the change.
void CListbox::setViewSize(const CRect& rect, bool doInvalid)
{
    CBaseControl::setViewSize(rect, doInvalid);
    OnViewSizeChanged();
}

// Fits the number of columns to the new width while keeping them from growing beyond their initial
// width.
void CListbox::OnViewSizeChanged()
{
    ComputeArea();
    const double width = m_itemArea.getWidth();
    // At most five columns are tried first. With initial and current column width 120, a width of
    // 1000 gives 8, cut to 5, and columns of 200.
    m_columns = std::clamp(static_cast<int32_t>(width / std::max(1, m_columnWidth)), 1, 5);
    m_columnWidth = std::max(1, static_cast<int32_t>(width / m_columns));
    // Those 200 are wider than the initial 120, so the count is taken again from that width and
    // ends at 8. This second count has no upper limit of five.
    if (m_initialColumnWidth < m_columnWidth)
    {
        m_columnWidth = m_initialColumnWidth;
        m_columns = std::max(1, static_cast<int32_t>(width / m_initialColumnWidth));
    }
    // Ends in UpdateScrollbar, which divides the width by the final count and so spreads what is
    // left over the columns.
    SetOrientation(m_horizontal);
}

// Derives the thumb and the column width from the item count, the page and m_firstVisible. Must
// run after each change to one of them, except during a thumb drag, which places the thumb itself.
int32_t CListbox::UpdateScrollbar()
{
    m_hasScrollbar = m_visibleCount < ItemCount();
    if (!m_hasScrollbar)
    {
        // Without a bar the columns share the full width of the area.
        m_columnWidth = std::max(1, static_cast<int32_t>(m_itemArea.getWidth() / m_columns));
        return m_columnWidth;
    }
    const int32_t count = ItemCount();
    const double along = m_horizontal ? m_track.getWidth() : m_track.getHeight();
    // One pixel at each end of the track stays free. A track of 202 with 10 of 40 items visible
    // gives a length of 200 and a thumb of 50.
    const int32_t trackLength = static_cast<int32_t>(along - 2);
    const int32_t thumbLength =
        std::max(m_scaledItemHeight, trackLength > 0 ? m_visibleCount * trackLength / count : 0);
    // Continuing that example, 150 pixels of travel cover 40 + 1 - 10 = 31 items in one column,
    // about 0.207 items per pixel.
    const int32_t room = trackLength - thumbLength;
    // A minimum thumb that fills the track leaves nothing to scroll through: it stays put.
    m_itemsPerPixel = room > 0 ? float(count + (m_horizontal ? m_visibleRows : m_columns) - m_visibleCount) / float(room)
                               : 0.0f;
    // First visible item 30 then puts the thumb 145 pixels down the track. The test also avoids a
    // division by zero.
    const double offset = m_itemsPerPixel > 0.0f ? std::trunc(m_firstVisible / m_itemsPerPixel) : 0.0;
    if (m_horizontal)
    {
        m_thumb = CRect(m_track.left + 1 + offset, m_track.top + 1, 0, m_track.bottom - 1);
        m_thumb.right = m_thumb.left + thumbLength;
        // The bar is below the items in this layout and takes no width from them.
        m_columnWidth = std::max(1, static_cast<int32_t>(m_itemArea.getWidth() / m_columns));
    }
    else
    {
        m_thumb = CRect(m_track.left + 1, m_track.top + 1 + offset, m_track.right - 1, 0);
        m_thumb.bottom = m_thumb.top + thumbLength;
        // Here the columns end where the track begins, so they get narrower when the bar appears.
        m_columnWidth = std::max(1, static_cast<int32_t>((m_track.left - m_itemArea.left) / m_columns));
    }
    return m_columnWidth;
}

// The number of items that scroll together: one row across in the upright layout, one whole column
// in the sideways layout, or a single item if that has just one column.
int32_t CListbox::ScrollUnit() const
{
    if (!m_horizontal)
        return std::max(1, m_columns);
    return m_columns > 1 ? std::max(1, m_visibleRows) : 1;
}

int32_t CListbox::ScrollLimit() const
{
    const int32_t count = ItemCount();
    if (count <= 0)
        return 0;
    // A single column laid out column-wise is a plain column of rows: it stops with its last
    // row at the bottom. Otherwise the limit is the start of the last row (or column), so the
    // last item can always be scrolled into view whatever the item count.
    if (m_horizontal && m_columns <= 1)
        return std::max(0, count - std::max(1, m_visibleRows));
    const int32_t unit = ScrollUnit();
    // Ten items in three columns give (9 / 3) * 3 = 9, the first item of the last row.
    return ((count - 1) / unit) * unit;
}

// Rounds down to the start of a row or column: index 7 with a unit of 3 becomes 6. There is no
// upper limit here, so scrolling code clamps to ScrollLimit first, and the thumb does not move
// until UpdateScrollbar runs.
void CListbox::SetFirstVisibleItem(int index)
{
    const int32_t unit = ScrollUnit();
    if (unit > 1)
        index -= index % unit;
    m_firstVisible = std::max(0, index);
    invalid();
}

// ---- Items

void CListbox::AddItem(const char* text, intptr_t data)
{
    m_items.push_back(CreateItem(text, data));
    // The sorting itself waits for draw, so many additions cost one sort. An index noted before
    // that draw can name another item after it.
    m_needsSort = true;
    UpdateScrollbar();
    invalid();
}

// Takes the entries with the given tag. Tag 0 also takes entries of other tags, provided their
// duplicate index is 0.
void CListbox::AddItems(const CMyStringList* list, int32_t tag)
{
    if (!list)
        return;
    // Each item's data is its position at the time of adding. It stays with the item through a
    // sort and so still tells the original order.
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetTag(i) == tag || (tag == 0 && list->GetDuplicateIndex(i) == 0))
            m_items.push_back(CreateItem(list->GetText(i), ItemCount()));
    m_needsSort = true;
    UpdateScrollbar();
    invalid();
}

// Replaces an existing item and ignores an index outside the list. The text is cut to 127
// characters here.
void CListbox::SetItem(int32_t index, const char* text, int64_t data)
{
    if (!ValidIndex(index))
        return;
    StrCopy(m_items[size_t(index)]->text, text ? text : "", 127);
    m_items[size_t(index)]->data = data;
    m_needsSort = true;
    invalid();
}

// An invalid index gives 0, which cannot be told from an item whose data is 0.
intptr_t CListbox::GetItemData(int index) const
{
    return ValidIndex(index) ? static_cast<intptr_t>(m_items[size_t(index)]->data) : 0;
}

// Changes the item's flag alone. m_selectedIndex, which keys and renaming work from, stays as it
// is.
void CListbox::SetItemSelected(int index, bool selected)
{
    if (ValidIndex(index))
        m_items[size_t(index)]->selected = selected;
    invalid();
}

void CListbox::RemoveAllItems()
{
    m_items.clear();
    // An empty list has no selection; nothing may act on an index that named an item.
    m_selectedIndex = -1;
    m_firstVisible = 0;
    // With no items left this also takes the scroll bar away.
    UpdateScrollbar();
    invalid();
}

// Makes one item the whole selection: all flags are cleared first, and an index outside the list
// leaves nothing selected.
void CListbox::SetSelectedItem(int32_t index)
{
    for (auto& item : m_items)
        item->selected = false;
    m_selectedIndex = ValidIndex(index) ? index : -1;
    if (m_selectedIndex >= 0)
    {
        m_items[size_t(index)]->selected = true;
        // The page moves only when the item lies outside it, so selecting a visible item does not
        // make the list jump.
        if (index < m_firstVisible || index > m_firstVisible + m_visibleCount - 1)
        {
            // Puts the item near the middle of the page without running past either end. Item 25
            // of 40 with 10 visible gives 25 - 5 = 20, within the limit of 30.
            SetFirstVisibleItem(std::min(std::max(index - m_visibleCount / 2, 0), std::max(0, ItemCount() - m_visibleCount)));
            KeepInView(index);
            UpdateScrollbar();
        }
    }
    invalid();
}

void CListbox::KeepInView(int32_t index)
{
    // Aligning the first item to a whole row or column can leave the item just past the page.
    const int32_t unit = ScrollUnit();
    // For item 9 of 10 in three columns and two rows, the first item is 4, rounded down to 3. That
    // page ends at 8, so one more step to 6 brings item 9 in. The last test keeps the first item
    // from passing the wanted one.
    while (m_visibleCount > 0 && index > m_firstVisible + m_visibleCount - 1 && m_firstVisible + unit <= index)
        SetFirstVisibleItem(m_firstVisible + unit);
}

// Sets the flags alone and leaves m_selectedIndex unchanged.
void CListbox::SelectAll()
{
    for (auto& item : m_items)
        item->selected = true;
    invalid();
}

// Replaces the flags by those of the given data values. Each value marks the first item that
// carries it; values without an item are ignored.
void CListbox::SelectItemsByData(const int64_t* values, int32_t count)
{
    for (auto& item : m_items)
        item->selected = false;
    for (int32_t v = 0; v < count; ++v)
        for (auto& item : m_items)
            if (item->data == values[v])
            {
                item->selected = true;
                break;
            }
    invalid();
}

// The values come in the order of the list, not in the order in which they were selected.
void CListbox::GetSelectedData(std::vector<int64_t>& out) const
{
    out.clear();
    for (const auto& item : m_items)
        if (item->selected)
            out.push_back(item->data);
}

// Looks for each item's text inside the given text, so the "Bass%Lead%" form written by
// GetSelectedTexts can be read back. A shorter item such as "Ba" matches there too.
void CListbox::SelectItemsByText(const char* text)
{
    const bool any = text && *text;
    for (int32_t i = 0; i < ItemCount(); ++i)
    {
        const bool match = any && std::strstr(text, m_items[size_t(i)]->text) != nullptr;
        // In single selection the first match is selected and the search ends; without a match the
        // old selection stays. In multiple selection every flag is set anew, so a null or empty
        // text clears them all.
        if (!m_allowMultiple)
        {
            if (match)
            {
                SetSelectedItem(i);
                break;
            }
            continue;
        }
        m_items[size_t(i)]->selected = match;
    }
    invalid();
}

// Writes each selected text followed by '%', and the result is terminated after every step. A
// buffer of zero or negative length is left untouched.
void CListbox::GetSelectedTexts(char* out, int length) const
{
    if (length <= 0)
        return;
    out[0] = 0;
    int used = 0;
    for (const auto& item : m_items)
    {
        if (!item->selected)
            continue;
        const int n = static_cast<int>(std::strlen(item->text));
        // Counts the separator and the terminator. After "Bass%", "Lead" needs a length of 11:
        // with 10, 5 + 4 + 1 >= 10 ends the loop, and no partial name is written.
        if (used + n + 1 >= length)
            break;
        std::memcpy(out + used, item->text, size_t(n));
        used += n;
        out[used++] = '%';
        out[used] = 0;
    }
}

void CListbox::MoveSelectedUp()
{
    // Only a valid selection moves: after clearing, or in multiple selection, the index is -1.
    if (!ValidIndex(m_selectedIndex) || m_selectedIndex == 0)
        return;
    // The pointers are swapped, so the selected flag travels with its item and the index just has
    // to follow.
    std::swap(m_items[size_t(m_selectedIndex)], m_items[size_t(m_selectedIndex - 1)]);
    --m_selectedIndex;
    invalid();
}

void CListbox::MoveSelectedDown()
{
    if (!ValidIndex(m_selectedIndex) || m_selectedIndex + 1 >= ItemCount())
        return;
    // Mirrors MoveSelectedUp; the test above stops at the last item, so there is no wrapping
    // round.
    std::swap(m_items[size_t(m_selectedIndex)], m_items[size_t(m_selectedIndex + 1)]);
    ++m_selectedIndex;
    invalid();
}

// The item that moves up into the gap becomes the selected one. After removing the last item it is
// the one before, and in an emptied list the index ends at -1.
void CListbox::RemoveSelectedItem()
{
    if (!ValidIndex(m_selectedIndex))
        return;
    m_items.erase(m_items.begin() + m_selectedIndex);
    if (m_selectedIndex >= ItemCount())
        m_selectedIndex = ItemCount() - 1;
    if (ValidIndex(m_selectedIndex))
        m_items[size_t(m_selectedIndex)]->selected = true;
    UpdateScrollbar();
    invalid();
}

// Both ends are included, and -999 as the last index stands for the end of the list. The range is
// clamped, so one that lies outside or holds a single item changes nothing.
void CListbox::SortItems(int32_t first, int32_t last)
{
    if (last == -999)
        last = ItemCount() - 1;
    first = std::max(first, 0);
    last = std::min(last, ItemCount() - 1);
    if (first >= last)
        return;
    // One is added because the end that std::sort expects lies just past the last item.
    std::sort(m_items.begin() + first, m_items.begin() + last + 1,
              [](const std::unique_ptr<SListboxItem>& a, const std::unique_ptr<SListboxItem>& b) {
                  return TextLess(a->text, b->text);
              });
}

// Items whose text occurs in this string are drawn in another face by DrawItem. Null switches that
// off; longer strings are cut to 1023 bytes.
void CListbox::SetHighlightText(const char* text)
{
    m_highlightText = text ? std::string(text).substr(0, 1023) : std::string();
    invalid();
}

// ---- Cells

int32_t CListbox::GetRowAt(const CPoint& where) const
{
    return static_cast<int32_t>(where.y - m_itemArea.top) / m_rowPitch;
}

int32_t CListbox::GetColumnAt(const CPoint& where) const
{
    return static_cast<int32_t>(where.x - m_itemArea.left) / m_columnWidth;
}

// The inverse of GetItemRect. In three columns with first item 6, row 1 and column 2 give 6 + 3 +
// 2 = 11; sideways with 8 rows, column 1 and row 2 are 10 past the first item. The result can lie
// past the end, so callers test it with ValidIndex.
int32_t CListbox::GetItemIndexAt(const CPoint& where) const
{
    const int32_t row = GetRowAt(where), column = GetColumnAt(where);
    return m_horizontal ? m_firstVisible + column * std::max(1, m_visibleRows) + row
                        : m_firstVisible + row * m_columns + column;
}

// The cell covers the full pitch, spacing included, so cells leave no gaps between them.
CRect CListbox::GetCellRect(int32_t row, int32_t column) const
{
    const double left = m_itemArea.left + column * m_columnWidth, top = m_itemArea.top + row * m_rowPitch;
    return CRect(left, top, left + m_columnWidth, top + m_rowPitch);
}

// Expects an index at or after m_firstVisible. Five items past it in three columns is row 1,
// column 2.
CRect CListbox::GetItemRect(int32_t index) const
{
    const int32_t k = index - m_firstVisible;
    const int32_t rows = std::max(1, m_visibleRows);
    return m_horizontal ? GetCellRect(k % rows, k / rows) : GetCellRect(k / m_columns, k % m_columns);
}

// ---- Drawing

void CListbox::draw(CDrawContext* context)
{
    CFrame* frame = getFrame();
    // Multiple selection shows no focus outline; the arrow keys do nothing there either.
    const bool focused = frame && frame->getFocusView() == this && !m_allowMultiple;
    setDirty(false);
    // Sorting happens before an item is drawn, so the order on screen and the order used by the
    // next click are the same.
    if (m_sorted && m_needsSort)
    {
        SortItems(0, -999);
        m_needsSort = false;
    }
    context->saveGlobalState();
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_contentRect.getTopLeft(), -1, 1.0f);
    else
    {
        const double w = m_backStyle ? std::trunc(m_backStyle->GetLineWidth()) : 1.0;
        CRect clip = m_contentRect;
        // Widens the clip by the line width, so that the border's stroke is not cut off.
        clip.extend(w, w);
        context->setClipRect(clip);
        DrawSkinStyle(context, m_backStyle, m_contentRect, nullptr, false, 0, 0.f, 0.f, false, false);
    }
    const int32_t spacing = MacroInt(m_itemSpacing), height = MacroInt(m_itemHeight);
    if (!m_items.empty())
    {
        context->setClipRect(m_itemArea);
        const int32_t rows = m_visibleRows;
        // The inner loop follows the order of the items, down the columns when sideways and across
        // the rows otherwise. The break ends one inner pass; later passes then stop at their first
        // cell.
        for (int32_t outer = 0; outer < (m_horizontal ? m_columns : rows); ++outer)
            for (int32_t inner = 0; inner < (m_horizontal ? rows : m_columns); ++inner)
            {
                const int32_t row = m_horizontal ? inner : outer, column = m_horizontal ? outer : inner;
                const int32_t index = m_horizontal ? m_firstVisible + column * rows + row
                                                   : m_firstVisible + row * m_columns + column;
                if (index >= ItemCount())
                    break;
                // The spacing goes before each item, and the drawn height is that of the item
                // without the spacing.
                const double left = std::trunc(m_itemArea.left + column * m_columnWidth + spacing);
                const double top = std::trunc(m_itemArea.top + row * m_rowPitch + spacing);
                DrawItem(context, CRect(left, top, left + m_columnWidth, top + height), index);
            }
    }
    else if (!m_emptyText.empty() && m_itemStyle)
    {
        // Centred in the rows' place, a third of the way down.
        context->setClipRect(m_itemArea);
        CRect band = m_itemArea;
        // An area 300 high starts the text 100 pixels down.
        band.top += std::trunc(band.getHeight() / 3.0);
        m_itemStyle->DrawMultilineText(context, band, m_emptyText.c_str(), 1, 1.0f);
    }
    // Lifts the clip on the item area, which would otherwise cut into the scroll bar, separators
    // and focus outline drawn next.
    context->restoreGlobalState();
    context->saveGlobalState();
    if (m_hasScrollbar && m_scrollBarStyle)
    {
        // The bar fades in by steps: 0.25 at rest, 0.5 with the mouse in the list, 0.75 over the
        // track and 1 while dragging.
        const float a = m_thumbDrag ? 1.0f : (m_mouseOverTrack ? 0.75f : (m_mouseInside ? 0.5f : 0.25f));
        const CColor back = m_scrollBarStyle->GetBackColor(1.0f, a), line = m_scrollBarStyle->GetFrameColor(1.0f, a);
        const CColor fore = m_scrollBarStyle->GetForeColor(1.0f, a);
        const float r = m_scrollBarStyle->GetTopLeftRadius();
        DrawRoundRect(context, m_track, r, r, r, r, kDrawFilledAndStroked, m_scrollBarStyle->GetLineWidth(), &line,
                      &back);
        DrawRoundRect(context, m_thumb, r, r, r, r, kDrawFilled, 1.0f, nullptr, &fore);
    }
    if (!m_horizontal && m_columns > 1)
    {
        const float w = m_backStyle ? m_backStyle->GetLineWidth() : 1.0f;
        // Starts at 1 because lines go between columns: three columns get two lines.
        for (int32_t i = 1; i < m_columns; ++i)
        {
            const float x = std::trunc(float(m_itemArea.left) + float(i * m_columnWidth));
            DrawLineXY(context, x, float(m_itemArea.top), x, float(m_itemArea.bottom), &m_separatorColor, w,
                       kLineSolid);
        }
    }
    if (focused && m_backStyle)
    {
        const float r = std::trunc(2 * m_backStyle->GetTopLeftRadius());
        CColor highlight = FrameHighlightColor(frame);
        highlight.alpha = static_cast<uint8_t>(highlight.alpha / 2);
        DrawRoundRect(context, m_size, r, r, r, r, kDrawStroked, 2 * m_backStyle->GetLineWidth(), &highlight, nullptr);
    }
    context->restoreGlobalState();
}

void CListbox::DrawItem(CDrawContext* context, const CRect& rect, int32_t index)
{
    const SListboxItem* item = GetItem(index);
    if (!item)
        return;
    // The selected flag of the item decides, not m_selectedIndex, so multiple selection is drawn
    // the same way.
    CSkinStyleImpl* style = item->selected ? m_selectedItemStyle : m_itemStyle;
    if (!style)
        return;
    CFontRef font = style->GetFont();
    // The font object belongs to the style and is changed only for the length of this call, so its
    // face is noted here and put back at the end.
    const int32_t face = font ? font->getStyle() : 0;
    if (font && !m_highlightText.empty())
        font->setStyle(std::strstr(m_highlightText.c_str(), item->text) ? (kBoldFace | kItalicFace) : 0);
    // A name longer than its row ends in an ellipsis instead of running under the next column.
    if (font)
        context->setFont(font);
    // The border uses up the larger of line width and radius on both sides. A row of 100 with
    // inset 3 and margin 4 leaves 90 for the text; alignment 1 leaves the margin out. The font is
    // set before this because the text is measured with it.
    const double inset = std::max(style->GetLineWidth(), style->GetTopLeftRadius());
    const double margin = style->GetTextAlignment() == 1 ? 0.0 : style->GetTextMargin();
    const std::string shown = FitTextWithEllipsis(context, item->text, std::floor(rect.getWidth() - 2.0 * inset - margin));
    DrawSkinStyle(context, style, rect, shown.c_str(), false, 0, 0.f, 0.f, false, true);
    if (font && !m_highlightText.empty())
        font->setStyle(face);
}

// ---- Mouse, wheel and keys

void CListbox::FillRecord(int32_t index)
{
    // Without an item the record gets data 0 and an empty text. Row and column are those of the
    // last click, also when the wheel moved the selection.
    const SListboxItem* item = GetItem(index);
    m_click.index = index;
    m_click.row = m_lastClickedRow;
    m_click.column = m_lastClickedColumn;
    m_click.data = item ? item->data : 0;
    StrCopy(m_click.text, item ? item->text : "", 63);
}

CMouseEventResult CListbox::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton() || m_items.empty())
        return kMouseEventNotHandled;
    m_mouseDownPoint = m_lastDragPoint = where;
    m_mouseInside = true;
    invalid();
    if (m_hasScrollbar)
    {
        // The thumb lies within the track, so it has to be tested first; otherwise grabbing it
        // would count as a jump.
        if (m_thumb.pointInside(where))
        {
            m_thumbDrag = true;
            return kMouseEventHandled;
        }
        if (m_track.pointInside(where))
        {
            const double start = m_horizontal ? m_track.left : m_track.top;
            const double at = m_horizontal ? where.x : where.y;
            // Turns the pixel into an item: 100 pixels down at about 0.207 items per pixel is item
            // 20. The clamp keeps the page within the list.
            const int32_t first =
                std::clamp(static_cast<int32_t>((at - start - 1) * m_itemsPerPixel), 0, ScrollLimit());
            SetFirstVisibleItem(first);
            UpdateScrollbar();
            return kMouseEventHandled;
        }
    }
    const int32_t index = GetItemIndexAt(where);
    // A press below the last item is taken but changes neither the selection nor the record.
    if (!ValidIndex(index))
        return kMouseEventHandled;
    m_lastClickedRow = GetRowAt(where);
    m_lastClickedColumn = GetColumnAt(where);
    FillRecord(index);
    if (buttons.isDoubleClick() && m_canEditItems)
    {
        // looseFocus ends a rename, so the focus is settled before BeginRename creates the text
        // field.
        if (CFrame* frame = getFrame())
        {
            frame->setFocusView(nullptr);
            frame->setFocusView(this);
        }
        // Works on m_selectedIndex, which the first press of the double click has set in a
        // single-selection list.
        BeginRename();
        return kMouseEventHandled;
    }
    // The begin and end calls bracket the selection and its notification, so the listener sees
    // them as one edit.
    if (getListener())
        getListener()->controlBeginEdit(this);
    if (!m_allowMultiple)
        SetSelectedItem(index);
    else
    {
        // In multiple selection a click toggles this item alone and leaves the others and
        // m_selectedIndex as they are.
        m_items[size_t(index)]->selected = !m_items[size_t(index)]->selected;
        invalid();
    }
    NotifyClick(buttons & kButtonMask, &m_click);
    if (getListener())
        getListener()->controlEndEdit(this);
    return kMouseEventHandled;
}

// Without the left button this tracks the hover and the cursor; with it, it moves the page along
// with a grabbed thumb.
CMouseEventResult CListbox::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
    {
        const bool over = m_hasScrollbar && m_track.pointInside(where);
        // Asks for a redraw only when the mouse crosses the edge of the track, not on every move.
        if (over != m_mouseOverTrack)
        {
            m_mouseOverTrack = over;
            invalid();
        }
        if (CFrame* frame = getFrame())
            frame->setCursor(m_hasScrollbar && m_thumb.pointInside(where) ? (m_horizontal ? kCursorHSize : kCursorVSize)
                                                                          : kCursorDefault);
        return kMouseEventNotHandled;
    }
    if (!m_thumbDrag)
        return kMouseEventHandled;
    const double delta = std::trunc(m_horizontal ? where.x - m_lastDragPoint.x : where.y - m_lastDragPoint.y);
    const double length = m_horizontal ? m_thumb.getWidth() : m_thumb.getHeight();
    const double lo = (m_horizontal ? m_track.left : m_track.top) + 1;
    const double hi = (m_horizontal ? m_track.right : m_track.bottom) - 1 - length;
    double start = (m_horizontal ? m_thumb.left : m_thumb.top) + delta;
    // The lower limit is applied last, so a thumb as long as the track stays at its start.
    start = std::max(lo, std::min(start, hi));
    if (m_horizontal)
        m_thumb = CRect(start, m_thumb.top, start + length, m_thumb.bottom);
    else
        m_thumb = CRect(m_thumb.left, start, m_thumb.right, start + length);
    // Rounds to the nearest item: 145 pixels at about 0.207 is 29.97, which plain truncation would
    // turn into 29 instead of 30.
    const int32_t first = std::clamp(static_cast<int32_t>((start - lo) * m_itemsPerPixel + 0.5), 0, ScrollLimit());
    // UpdateScrollbar is not called here: it would snap the thumb to the position of an item and
    // away from the pointer.
    SetFirstVisibleItem(first);
    // The next move is measured from here, since the thumb has already taken this one.
    m_lastDragPoint = where;
    return kMouseEventHandled;
}

CMouseEventResult CListbox::onMouseUp(CPoint& where, const CButtonState&)
{
    if (m_items.empty())
        return kMouseEventNotHandled;
    m_mouseInside = m_size.pointInside(where);
    m_thumbDrag = false;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CListbox::onMouseEntered(CPoint&, const CButtonState&)
{
    m_mouseInside = true;
    // Hovering changes only the opacity of the bar, so a list without one needs no redraw.
    if (m_hasScrollbar)
        invalid();
    return kMouseEventHandled;
}

CMouseEventResult CListbox::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    m_mouseOverTrack = false;
    if (m_hasScrollbar)
        invalid();
    return kMouseEventHandled;
}

bool CListbox::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                       const CButtonState& buttons)
{
    if (axis != kMouseWheelAxisY || m_items.empty())
        return false;
    const int32_t s = static_cast<int32_t>(GetWheelStep(distance, 1));
    // With Control held the wheel moves the selection by one item for each event, whatever the
    // size of the step.
    if (buttons & kControl)
    {
        if (s < 0)
            SelectPrevious();
        else if (s > 0)
            SelectNext();
        invalid();
        return true;
    }
    if (m_hasScrollbar)
    {
        // Over the track the wheel moves by whole pages, elsewhere by ten items per step. The
        // result is then rounded down to a row, so ten items in three columns move the first item
        // from 0 to 9.
        const int32_t step = s * (m_track.pointInside(where) ? m_visibleCount : 10);
        SetFirstVisibleItem(std::clamp(m_firstVisible + step, 0, ScrollLimit()));
        UpdateScrollbar();
        invalid();
    }
    return true;
}

// Returns 1 for a key that was used and -1 for one left to others. An open rename takes the keys
// first.
int32_t CListbox::onKeyDown(VstKeyCode& key)
{
    if (m_textEdit)
    {
        if (key.virt == VKEY_RETURN || key.virt == VKEY_ENTER)
        {
            if (CFrame* frame = getFrame())
                frame->setFocusView(nullptr);
            // Commits the text through EndRename. If the change of focus above has already done
            // so, m_textEdit is null and this finds nothing to do.
            looseFocus();
            NotifyClick(8, &m_click);
            return 1;
        }
        if (key.virt == VKEY_ESCAPE)
        {
            // Puts the old name back into the field first, because losing the focus writes the
            // field's text to the item.
            if (const SListboxItem* item = GetItem(m_selectedIndex))
                m_textEdit->setText(item->text);
            if (CFrame* frame = getFrame())
                frame->setFocusView(nullptr);
            looseFocus();
            return 1;
        }
        // Arrow keys are swallowed during a rename, so the selection cannot move away from the
        // item being renamed.
        if (key.virt == VKEY_LEFT || key.virt == VKEY_UP || key.virt == VKEY_RIGHT || key.virt == VKEY_DOWN)
            return 1;
        return -1;
    }
    if (key.virt != VKEY_LEFT && key.virt != VKEY_UP && key.virt != VKEY_RIGHT && key.virt != VKEY_DOWN)
        return -1;
    if (m_allowMultiple || m_items.empty())
        return -1;
    const bool sideways = key.virt == VKEY_LEFT || key.virt == VKEY_RIGHT;
    int32_t step;
    // In the upright layout up and down move by a row, which is m_columns items, and sideways by
    // one item. The sideways layout swaps the roles, with a column of m_visibleRows items.
    if (!m_horizontal)
        step = sideways ? (m_columns > 1 ? 1 : 0) : m_columns;
    else
        step = sideways ? m_visibleRows : 1;
    const int32_t sign = (key.virt == VKEY_LEFT || key.virt == VKEY_UP) ? -1 : 1;
    int32_t next = m_selectedIndex + sign * step;
    // Stepping past the end selects the first item and stepping before the start selects the last,
    // whatever column the step began in.
    if (next > ItemCount() - 1)
        next = 0;
    else if (next < 0)
        next = ItemCount() - 1;
    SetSelectedItem(next);
    NotifyClick(2, nullptr);
    m_value = float(m_selectedIndex);
    return 1;
}

// Goes on to the first item from the last one, and also when nothing is selected. Returns the new
// index, or -1 for an empty list.
int32_t CListbox::SelectNext()
{
    if (m_items.empty())
        return -1;
    const int32_t next = m_selectedIndex < 0 || m_selectedIndex + 1 >= ItemCount() ? 0 : m_selectedIndex + 1;
    SetSelectedItem(next);
    FillRecord(next);
    NotifyClick(8, &m_click);
    return next;
}

// Goes to the last item from the first one, and also when nothing is selected.
int32_t CListbox::SelectPrevious()
{
    if (m_items.empty())
        return -1;
    const int32_t previous = m_selectedIndex <= 0 ? ItemCount() - 1 : m_selectedIndex - 1;
    SetSelectedItem(previous);
    FillRecord(previous);
    NotifyClick(8, &m_click);
    return previous;
}

// ---- Renaming

void CListbox::BeginRename()
{
    // One rename at a time, and only for a selected item.
    if (m_textEdit || !ValidIndex(m_selectedIndex))
        return;
    CFrame* frame = getFrame();
    // The list hands itself over as the callback: the platform field asks it for text, place, font
    // and colours through the platform methods below.
    if (frame && frame->getPlatformFrame())
        m_textEdit = frame->getPlatformFrame()->createPlatformTextEdit(this);
}

// Commits the field's text and releases the field; without an open rename it does nothing.
void CListbox::EndRename(bool notifyLoss)
{
    IPlatformTextEdit* edit = m_textEdit;
    if (!edit)
        return;
    // Cleared before the commit, because the notification there can lead back into looseFocus.
    // That second call then finds no field and returns.
    m_textEdit = nullptr;
    OnRenameDone(edit);
    edit->forget();
    // The loop ends after one round, so the message goes to the direct parent alone.
    if (notifyLoss)
        for (CView* p = getParentView(); p; p = p->getParentView())
        {
            p->onMessage("LooseFocus");
            break;
        }
}

// The text stays empty unless the value text is a word; out needs room for at least the
// terminator.
void CListbox::GetTooltipValueText(char* out, int max) const
{
    out[0] = 0;
    if (ValueTextIsAWord())
        CBaseControl::GetTooltipValueText(out, max);
}

void CListbox::looseFocus()
{
    EndRename(true);
    CBaseControl::looseFocus();
}

// Writes the field's text to the selected item and reports it. Runs at the end of a rename and
// also on each change of the text while it is open.
void CListbox::OnRenameDone(IPlatformTextEdit* edit)
{
    // Only a selected item is renamed: after clearing, or in multiple selection, nothing is.
    if (!edit || !ValidIndex(m_selectedIndex))
        return;
    const std::string text = edit->getText();
    SListboxItem* item = m_items[size_t(m_selectedIndex)].get();
    // Renamed texts are cut to 63 characters, the same limit as in the record.
    StrCopy(item->text, text.c_str(), 63);
    StrCopy(m_click.text, text.c_str(), 63);
    m_click.index = m_selectedIndex;
    m_click.row = m_lastClickedRow;
    m_click.column = m_lastClickedColumn;
    m_click.data = item->data;
    NotifyClick(8, &m_click);
    // The name is read back from the record, so a receiver of the notification that changes the
    // text there decides what the item is called.
    StrCopy(item->text, m_click.text, 63);
    invalid();
}

// The field takes the look of a selected item; without that style it is white text on black.
CColor CListbox::platformGetBackColor() const
{
    return m_selectedItemStyle ? m_selectedItemStyle->GetBackColor(1.0f, 1.0f) : CColor(0, 0, 0, 255);
}

CColor CListbox::platformGetFontColor() const
{
    return m_selectedItemStyle ? m_selectedItemStyle->GetForeColor(1.0f, 1.0f) : CColor(255, 255, 255, 255);
}

CFontRef CListbox::platformGetFont() const
{
    return m_selectedItemStyle && m_selectedItemStyle->GetFont() ? m_selectedItemStyle->GetFont() : kNormalFont;
}

// The text the field opens with: the present name, or an empty one without a selection.
UTF8StringPtr CListbox::platformGetText() const
{
    const SListboxItem* item = GetItem(m_selectedIndex);
    return item ? item->text : "";
}

// The field covers the cell of the last click, converted from the parent's to the frame's
// coordinates.
CRect CListbox::platformGetSize() const
{
    CRect r = GetCellRect(m_lastClickedRow, m_lastClickedColumn);
    if (getParentView())
        getParentView()->localToFrame(r);
    return r;
}

// Giving up the frame's focus leads to looseFocus, which commits the rename.
void CListbox::platformLooseFocus(bool)
{
    if (CFrame* frame = getFrame())
        frame->setFocusView(nullptr);
}

// onKeyDown needs a key it may modify, hence the copy. Its 1 becomes true; the -1 for ordinary
// typing becomes false and leaves the key to the field.
bool CListbox::platformOnKeyDown(const VstKeyCode& key)
{
    VstKeyCode copy = key;
    return onKeyDown(copy) == 1;
}

// Each change is written to the item at once, so the list and the receiver of the notification
// follow the typing.
void CListbox::platformTextDidChange()
{
    OnRenameDone(m_textEdit);
}

// ---- CBankListbox

CBankListbox::CBankListbox(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                           CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                           SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing,
                           CMyImageList* image, CMyImageList* playImage, const CColor& separatorColor, int32_t columns,
                           CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
                           CSkinStyleImpl* doubleClickItemStyle, CSkinStyleImpl* scrollBarStyle,
                           bool allowMultipleSelections, bool sorted, const char* tooltipTitle,
                           const char* tooltipText, const char* name)
    : CListbox(rect, editor, parameter, preset, node, itemHeight, itemSpacing, scrollBarWidth, scrollBarSpacing, image, 0,
               0, columns, false, separatorColor, backStyle, itemStyle, selectedItemStyle, doubleClickItemStyle,
               scrollBarStyle, allowMultipleSelections, sorted, tooltipTitle, tooltipText, name),
      m_playImage(playImage)
{
}

bool CBankListbox::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CBankListbox") == 0) || CListbox::isTypeOf(className);
}

// Makes the larger item type. The casts to SBankListboxItem in this class depend on its items
// coming from here.
std::unique_ptr<SListboxItem> CBankListbox::CreateItem(const char* text, int64_t data)
{
    auto item = std::make_unique<SBankListboxItem>();
    item->data = data;
    StrCopy(item->text, text ? text : "", 127);
    return item;
}

// Looks up once, while adding, whether the bank's product has a demo. The row then draws from the
// stored flag, and a later change in the product does not show. A null bank gives a row without a
// demo.
void CBankListbox::AddBankItem(const char* text, int64_t data, CPresetBank* bank)
{
    auto item = CreateItem(text, data);
    auto* bankItem = static_cast<SBankListboxItem*>(item.get());
    bankItem->bank = bank;
    CProduct* product = bank ? bank->GetProduct() : nullptr;
    bankItem->audioDemo = product && product->GetAudioDemoCount() > 0;
    m_items.push_back(std::move(item));
    UpdateScrollbar();
    invalid();
}

// An index without an item answers false, so callers need no range test of their own.
bool CBankListbox::HasDemo(int32_t index) const
{
    const auto* item = static_cast<const SBankListboxItem*>(GetItem(index));
    return item && item->audioDemo;
}

// Treats the list as a single column and counts from the top of the view: 45 pixels down at pitch
// 20 with first item 10 gives 2 + 10 = 12. The result may lie outside the list and has to be
// tested.
int32_t CBankListbox::RowAt(const CPoint& where) const
{
    const int32_t pitch = std::max(1, MacroInt(m_itemHeight) + MacroInt(m_itemSpacing));
    return static_cast<int32_t>((where.y - m_size.top) / pitch) + m_firstVisible;
}

void CBankListbox::DrawItem(CDrawContext* context, const CRect& rect, int32_t index)
{
    const auto* item = static_cast<const SBankListboxItem*>(GetItem(index));
    if (!item)
        return;
    const int32_t spacing = MacroInt(m_itemSpacing), height = MacroInt(m_itemHeight);
    const double playWidth = m_playImage ? m_playImage->GetFrameWidth() : 0;
    // Room for the button is kept at the right in every row, with or without a demo. A row of 200
    // with an image of 16 and spacing 2 leaves 200 - 16 - 4 - 1 = 179 for the text.
    CRect text(rect.left, rect.top, rect.left + rect.getWidth() - playWidth - 2 * spacing - 1, rect.top + height);
    CSkinStyleImpl* style = item->selected ? m_selectedItemStyle : m_itemStyle;
    if (style)
    {
        style->Draw(context, rect, nullptr, false, 0, 0.f, 0.f, false, false);
        style->DrawText(context, text, item->text, 0, 1.0f, 0);
    }
    if (item->audioDemo && m_playImage)
    {
        const double right = rect.right - spacing;
        // The mouse handlers compare x with these two edges, so the button can be hit once a row
        // with a demo has been drawn.
        m_playLeft = right - playWidth;
        m_playRight = right;
        // Centres the image in the row: height 18 and an image of 12 put it 3 pixels down.
        const double top = rect.top + std::trunc((height - m_playImage->GetFrameHeight()) / 2.0);
        // The buttons appear only while the mouse is in the list. Frame 1 is for the button under
        // the pointer, frame 0 for the others.
        if (m_mouseInside)
            m_playImage->Draw(context, CPoint(m_playLeft, top), index == m_hoveredRow && m_hoveredButton >= 0 ? 1 : 0,
                              1.0f);
    }
    // Filled last, so the hover colour lies over the text and the button.
    if (index == m_hoveredRow)
    {
        context->setFillColor(m_hoverColor);
        context->drawRect(rect, kDrawFilled);
    }
}

CMouseEventResult CBankListbox::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton() || m_items.empty())
        return kMouseEventNotHandled;
    // Thumb and track are left to the base class, which starts the drag or jumps to the place.
    if (m_hasScrollbar && (m_thumb.pointInside(where) || m_track.pointInside(where)))
        return CListbox::onMouseDown(where, buttons);
    const int32_t row = RowAt(where);
    if (!ValidIndex(row))
        return kMouseEventHandled;
    // Opening the demo does not end the click: the row is selected and reported as well.
    if (HasDemo(row) && where.x >= m_playLeft && where.x <= m_playRight)
        OpenAudioDemo(row);
    SetSelectedItem(row);
    NotifyClick(8, nullptr);
    return kMouseEventHandled;
}

CMouseEventResult CBankListbox::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    // No row counts as hovered while the thumb is being dragged.
    int32_t row = m_thumbDrag ? -1 : RowAt(where);
    if (!ValidIndex(row))
        row = -1;
    // Holds the row whose button is under the pointer, or -1, so a change of row or of button both
    // lead to a redraw.
    const int32_t button = row >= 0 && HasDemo(row) && where.x >= m_playLeft && where.x <= m_playRight ? row : -1;
    if (row != m_hoveredRow || button != m_hoveredButton)
    {
        m_hoveredRow = row;
        m_hoveredButton = button;
        invalid();
    }
    // The base class still has to see the move, for dragging the thumb and for the cursor.
    return CListbox::onMouseMoved(where, buttons);
}

CMouseEventResult CBankListbox::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    m_hoveredRow = -1;
    m_hoveredButton = -1;
    invalid();
    return kMouseEventHandled;
}

// Steps past either end come out at the other one, and the page turns to the one holding the row:
// row 23 with ten rows shows from 20 on.
void CBankListbox::SetHoveredRow(int32_t index)
{
    if (m_items.empty())
        return;
    if (index < 0)
        index = ItemCount() - 1;
    else if (index >= ItemCount())
        index = 0;
    m_hoveredRow = index;
    const int32_t rows = std::max(1, m_visibleRows);
    m_firstVisible = index - index % rows;
    UpdateScrollbar();
    invalid();
}

// Control moves the selection as in the base class, Shift moves the hovered row, and the plain
// wheel scrolls.
bool CBankListbox::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                           const CButtonState& buttons)
{
    if (axis != kMouseWheelAxisY || m_items.empty())
        return false;
    const int32_t s = static_cast<int32_t>(GetWheelStep(distance, 1));
    if (buttons & kControl)
        return CListbox::onWheel(where, axis, distance, buttons);
    if (buttons & kShift)
    {
        SetHoveredRow(m_hoveredRow + s);
        return true;
    }
    const int32_t step = s * (m_track.pointInside(where) ? m_visibleCount : 10);
    // The last page stays full: 40 items with 10 visible stop at first item 30. This limit differs
    // from ScrollLimit in the base class.
    m_firstVisible = std::clamp(m_firstVisible + step, 0, std::max(0, ItemCount() - m_visibleCount));
    UpdateScrollbar();
    invalid();
    return true;
}

// Opens the first demo of the bank's product. A missing item, bank, product or demo ends the call
// without effect.
void CBankListbox::OpenAudioDemo(int32_t index)
{
    const auto* item = static_cast<const SBankListboxItem*>(GetItem(index));
    CProduct* product = item && item->bank ? item->bank->GetProduct() : nullptr;
    const CAudioDemo* demo = product && product->GetAudioDemoCount() > 0 ? product->GetAudioDemo(0) : nullptr;
    if (!demo)
        return;
    char link[512];
    // The limit leaves the last of the 512 bytes for the terminator.
    StrCopy(link, demo->url.Get(), 511);
    OpenUrl(link);
}
