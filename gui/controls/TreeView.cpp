/*
 * Builds a tree from backslash-separated paths, flattens its expanded part into rows, and draws,
 * scrolls and selects in those rows. m_nodes owns the nodes, while m_rows holds plain pointers to
 * the shown ones and is rebuilt by Layout, so a node index and a row index are different things.
 * Edits mark the sort order or the layout as stale and ask for a redraw; draw then sorts, lays out
 * and updates the scroll bar, in that order. A node looks up its parent once, in its constructor,
 * so parents have to be added before their children.
 */
#include "gui/controls/TreeView.h"

#include "foundation/StringList.h"
#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/SkinStyle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace VSTGUI;

// ---- CTreeNode

CTreeNode::CTreeNode(const char* path, int64_t value, CTreeView* tree, void* data)
    : m_tree(tree), m_value(value), m_data(data)
{
    // m_path has 128 zeroed bytes, so copying at most 127 leaves a closing zero. A longer path is
    // cut, and the cut text is what lookups compare.
    StrCopy(m_path, path ? path : "", 127);
    const char* last = std::strrchr(m_path, '\\');
    // For "Bass\Deep\Sub" the parent path is "Bass\Deep", the name "Sub" and, if "Bass\Deep" is at
    // level 1, the level 2.
    if (last)
    {
        // The parent is the node of exactly the path before the last part; without one the node
        // stays at the top level rather than joining a node that merely contains that text.
        std::string parentPath(m_path, size_t(last - m_path));
        m_parent = tree ? tree->FindNodeByPath(parentPath.c_str()) : nullptr;
        StrCopy(m_name, last + 1, 31);
        if (m_parent)
        {
            // The parent keeps children in the order they were added; Sort does not touch this
            // list.
            m_parent->AddChild(this);
            m_level = m_parent->m_level + 1;
            m_visible = false;
            return;
        }
    }
    else
        StrCopy(m_name, m_path, 31);
    // Reached by a path without a backslash and also by one whose parent was not found. The second
    // kind shows just its last part as the name.
    m_level = 0;
    m_visible = true;
}

int CTreeNode::Compare(const CSortable* other) const
{
    // Compares full paths byte by byte, so capitals come before small letters, and "Bass" before
    // "Bass\Deep". The cast requires that other really is a CTreeNode.
    const auto* o = static_cast<const CTreeNode*>(other);
    return std::strcmp(m_path, o->m_path);
}

void CTreeNode::SetExpanded(bool expanded)
{
    m_expanded = expanded;
    // Changes the direct children alone; deeper nodes keep their own state, so a branch reopens as
    // it was left. The row list stays as it is until the next Layout, and the caller has to ask
    // for the redraw.
    for (CTreeNode* child : m_children)
        child->SetVisible(expanded);
    if (m_tree)
        m_tree->SetNeedsLayout(true);
}

void CTreeNode::SetSelected(bool selected)
{
    // Leaves the other nodes' selection alone, which is what multiple selection needs. Single
    // selection goes through SelectRow instead.
    m_selected = selected;
    if (selected && m_parent)
        m_parent->SetExpanded(true);
    if (m_tree)
        m_tree->invalid();
}

int32_t CTreeNode::CountShownRows() const
{
    // The node counts itself, so a collapsed one gives 1. An expanded node with two plain children
    // and a third that is expanded over two more gives 1 + 1 + 1 + 3 = 6.
    int32_t n = 1;
    if (m_expanded)
        for (const CTreeNode* child : m_children)
            n += child->CountShownRows();
    return n;
}

void CTreeNode::SetName(const char* name)
{
    // Changes the shown text but not the path, which lookup, sorting and GetSelectedPaths go on
    // using.
    StrCopy(m_name, name ? name : "", 31);
}

void CTreeNode::SetVisible(bool visible)
{
    m_visible = visible;
    // A hidden node has no row; a shown one gets its number from the next LayoutNode.
    if (!visible)
        m_row = -1;
}

// ---- CTreeView

CTreeView::CTreeView(const CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                     CChunkInstance* node, CMyImageList* image, int32_t itemHeight, int32_t itemSpacing,
                     CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
                     CSkinStyleImpl* scrollBarStyle, bool multipleSelection, int32_t scrollBarWidth,
                     int32_t scrollBarSpacing, bool sorted, const char* tooltipTitle, const char* tooltipText,
                     const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_backStyle(backStyle),
      m_itemStyle(itemStyle),
      m_selectedItemStyle(selectedItemStyle),
      m_scrollBarStyle(scrollBarStyle),
      m_itemHeight(std::max(1, itemHeight)),
      m_itemSpacing(std::max(0, itemSpacing)),
      m_multiple(multipleSelection),
      m_sorted(sorted),
      m_minimumHandle(std::max(1, itemHeight))
{
    setWantsFocus(true);
    // Insets the rows by the corner radius so that they stay clear of rounded corners.
    const double inset = m_backStyle ? std::trunc(m_backStyle->GetTopLeftRadius()) : 1.0;
    m_inner = m_size;
    m_inner.inset(inset, inset);
    // The track is measured from the right edge: with an inner right of 200, spacing 2 and width
    // 10 it runs from 188 to 198.
    m_track = CRect(m_inner.right - scrollBarSpacing - scrollBarWidth, m_inner.top + scrollBarSpacing,
                    m_inner.right - scrollBarSpacing, m_inner.bottom - scrollBarSpacing);
    // Counts whole rows: an inner height of 100 with items of 12 and spacing 1 gives 100 / 13, so
    // 7. The item height is at least 1 and the spacing at least 0, so the divisor cannot be zero.
    m_rowsPerPage = std::max(1, static_cast<int32_t>(m_inner.getHeight() / (m_itemHeight + m_itemSpacing)));
}

// Nodes belong to one tree through unique_ptr and point back to it, so they cannot be shared.
// Members not listed here start from their in-class defaults, with no selection and a layout due.
CTreeView::CTreeView(const CTreeView& other)
    : CBaseControl(other),
      m_backStyle(other.m_backStyle),
      m_itemStyle(other.m_itemStyle),
      m_selectedItemStyle(other.m_selectedItemStyle),
      m_scrollBarStyle(other.m_scrollBarStyle),
      m_itemHeight(other.m_itemHeight),
      m_itemSpacing(other.m_itemSpacing),
      m_multiple(other.m_multiple),
      m_sorted(other.m_sorted),
      m_inner(other.m_inner),
      m_track(other.m_track),
      m_rowsPerPage(other.m_rowsPerPage),
      m_minimumHandle(other.m_minimumHandle),
      m_highlightText(other.m_highlightText)
{
}

CTreeView::~CTreeView() = default;

bool CTreeView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CTreeView") == 0) || CBaseControl::isTypeOf(className);
}

// ---- Nodes

CTreeNode* CTreeView::AddNode(const char* path, int64_t value, void* data)
{
    // The node is built before it joins m_nodes, so its parent lookup cannot find the node itself.
    // A repeated path makes a second node; later children join the first match.
    auto node = std::make_unique<CTreeNode>(path, value, this, data);
    CTreeNode* n = node.get();
    m_nodes.push_back(std::move(node));
    // Top-level nodes become rows at once, so RowCount and the empty checks in the mouse handlers
    // see them before the next layout. Children enter through Layout.
    if (n->GetLevel() == 0)
        m_rows.push_back(n);
    m_needsSort = m_needsLayout = true;
    invalid();
    return n;
}

void CTreeView::AddNodes(const CMyStringList* list, int32_t tag)
{
    if (!list)
        return;
    std::string lastText;
    CTreeNode* lastNode = nullptr;
    for (int i = 0; i < list->GetCount(); ++i)
    {
        // Tag 0 is wider than a plain filter: it also takes entries with another tag whose
        // GetDuplicateIndex is 0.
        const bool used = list->GetTag(i) == tag || (tag == 0 && (list->GetDuplicateIndex(i) == 0 || list->GetTag(i) == 0));
        if (!used)
            continue;
        const char* text = list->GetText(i);
        // A text starting with a backslash makes no node but extends the name of the last one
        // added by this call: "Bass" followed by "\Deep" is shown as "Bass\Deep". With no node
        // before it, the entry is dropped.
        if (text[0] == '\\')
        {
            if (lastNode)
            {
                std::string name = std::string(lastNode->GetName()) + text;
                lastNode->SetName(name.c_str());
            }
            continue;
        }
        // Makes a missing top level on demand, and just that one: for "Bass\Deep\Sub" it adds
        // "Bass", so "Bass\Deep" has to come earlier in the list. The added node carries the index
        // of the entry that called for it.
        if (const char* slash = std::strchr(text, '\\'))
        {
            const std::string top(text, size_t(slash - text));
            if (!FindNodeByPath(top.c_str()))
                AddNode(top.c_str(), i, nullptr);
        }
        lastText = text;
        lastNode = AddNode(text, i, nullptr);
    }
    m_needsSort = m_needsLayout = true;
    invalid();
}

CTreeNode* CTreeView::FindNode(const char* text) const
{
    if (!text)
        return nullptr;
    // Matches part of a path and returns the first hit in stored order, so "Bass" can find
    // "SubBass". Use FindNodeByPath for an exact match.
    for (const auto& node : m_nodes)
        if (std::strstr(node->GetPath(), text))
            return node.get();
    return nullptr;
}

CTreeNode* CTreeView::FindNodeByPath(const char* path) const
{
    if (!path)
        return nullptr;
    for (const auto& node : m_nodes)
        if (std::strcmp(node->GetPath(), path) == 0)
            return node.get();
    return nullptr;
}

void CTreeView::Clear()
{
    // Rows point into m_nodes, so both lists have to be emptied together. Node pointers returned
    // earlier by AddNode are dead after this.
    m_rows.clear();
    m_nodes.clear();
    m_firstRow = 0;
    m_selectedRow = -1;
    invalid();
}

int32_t CTreeView::IndexOfNode(const CTreeNode* node) const
{
    for (int32_t i = 0; i < GetNodeCount(); ++i)
        if (m_nodes[size_t(i)].get() == node)
            return i;
    return -1;
}

int32_t CTreeView::IndexOfData(void* data) const
{
    // Searches the shown rows and returns a row index, unlike IndexOfNode, whose result indexes
    // m_nodes. Data in a collapsed branch gives -1.
    for (int32_t i = 0; i < RowCount(); ++i)
        if (m_rows[size_t(i)]->GetData() == data)
            return i;
    return -1;
}

void CTreeView::RenameNode(int32_t index, const char* name, int64_t value)
{
    // The index counts in m_nodes, not in rows, and Sort can change it. An index out of range does
    // nothing.
    if (CTreeNode* node = GetNode(index))
    {
        node->SetName(name);
        node->SetValue(value);
        m_needsSort = true;
        invalid();
    }
}

void CTreeView::RenameNode(int32_t index, const char* name)
{
    if (CTreeNode* node = GetNode(index))
    {
        node->SetName(name);
        m_needsSort = true;
        invalid();
    }
}

void CTreeView::SetHighlightText(const char* text)
{
    m_highlightText = text ? std::string(text).substr(0, 1023) : std::string();
    invalid();
}

void CTreeView::SetHighlightTexts(const std::vector<std::string>& texts)
{
    // "Bass" and "Lead" become "Bass%Lead%". draw looks for a row's name in this string, which is
    // cut at 1023 bytes.
    std::string joined;
    for (const auto& t : texts)
        joined += t + "%";
    m_highlightText = joined.substr(0, 1023);
    invalid();
}

void CTreeView::SetFirstRow(int32_t index)
{
    if (index == m_firstRow)
        return;
    // Stored without clamping, and draw starts reading m_rows from it, so the caller must not pass
    // a negative index.
    m_firstRow = index;
    m_needsLayout = true;
    invalid();
}

void CTreeView::Sort()
{
    // Stable, so equal paths keep the order they were added in. Moving the unique_ptrs leaves the
    // nodes at their addresses, so parent, child and row pointers stay valid.
    std::stable_sort(m_nodes.begin(), m_nodes.end(),
                     [](const std::unique_ptr<CTreeNode>& a, const std::unique_ptr<CTreeNode>& b) {
                         return a->Compare(b.get()) < 0;
                     });
}

// ---- Layout and scroll bar

double CTreeView::LayoutNode(CTreeNode* node, const CRect& rect)
{
    const double d = std::trunc(rect.getHeight());
    node->m_rowRect = rect;
    // The row count before the push is this node's own index.
    node->m_row = RowCount();
    m_rows.push_back(node);
    // Indents by one box width plus 1 per level: with height 12, left 5 and level 2 the box runs
    // from 31 to 43 and the text starts at 44.
    const double x = (d + 1) * node->GetLevel() + rect.left;
    node->m_expanderRect = CRect(x, rect.top, x + d, rect.bottom);
    node->m_textRect = CRect(x + d + 1, rect.top, rect.right, rect.bottom);
    double y = rect.top + d + m_itemSpacing;
    // Children get the full row width, since their indent comes from their level. The returned y
    // is where the next row starts, after the whole open branch.
    if (node->GetChildCount() > 0 && node->IsExpanded())
        for (int i = 0; i < node->GetChildCount(); ++i)
            y = LayoutNode(node->GetChild(i), CRect(rect.left, y, rect.right, y + d));
    node->m_rowEnd = RowCount();
    return y;
}

void CTreeView::Layout()
{
    m_rows.clear();
    const double h = m_itemHeight, s = m_itemSpacing;
    const double right = m_scrollbarShown ? m_track.left : m_inner.right;
    // Scrolling starts the first row above the view: with a first row of 5, height 12 and spacing
    // 1 it lies 65 above the inner top. Rows outside the page get rectangles too.
    double y = m_inner.top - (h + s) * m_firstRow;
    for (const auto& node : m_nodes)
        if (node->GetLevel() == 0)
            y = LayoutNode(node.get(), CRect(m_inner.left + s, y, right - s, y + h));
    m_needsLayout = false;
}

void CTreeView::UpdateScrollbar()
{
    const int32_t n = RowCount();
    const bool shown = m_rowsPerPage < n;
    if (shown != m_scrollbarShown)
    {
        // Set before Layout, which reads it to choose the rows' right edge. The number of rows
        // does not change, so n stays valid.
        m_scrollbarShown = shown;
        // Rows make room for the track (or take it back).
        Layout();
    }
    if (!shown)
        return;
    const double t = m_track.getHeight();
    // With a track of 100, 7 rows per page and 28 rows the handle is 7 * 98 / 28 = 24 long. That
    // leaves 74 pixels for 21 rows, about 0.28 rows per pixel, so a first row of 7 puts the handle
    // 24 below its top position.
    const int32_t length = std::max(static_cast<int32_t>(m_rowsPerPage * (t - 2) / n), m_minimumHandle);
    const double room = t - 2 - length;
    // A minimum handle that fills the track leaves nothing to scroll: it stays at the top.
    m_rowsPerPixel = room > 0 ? float(n - m_rowsPerPage) / float(room) : 0.0f;
    const double top = (m_rowsPerPixel > 0 ? std::trunc(m_firstRow / m_rowsPerPixel) : 0) + m_track.top + 1;
    m_handle = CRect(m_track.left + 1, top, m_track.right - 1, top + length);
}

// ---- Selection

void CTreeView::SelectRow(int32_t index)
{
    for (CTreeNode* row : m_rows)
        row->m_selected = false;
    // An index past the end selects the last row; a negative one selects none, as does an empty
    // list.
    index = std::min(index, RowCount() - 1);
    m_selectedRow = index;
    if (index >= 0)
    {
        CTreeNode* node = m_rows[size_t(index)];
        node->m_selected = true;
        if (node->GetParent())
            node->GetParent()->SetExpanded(true);
    }
    // Scrolls when the row is off the page and puts it near the middle: row 20 of 28 with 7 per
    // page gives 20 - 3 = 17. Index -1 also lands here and scrolls to the top.
    if (m_selectedRow < m_firstRow || m_selectedRow > m_firstRow + m_rowsPerPage - 1)
    {
        m_firstRow = std::clamp(m_selectedRow - m_rowsPerPage / 2, 0, std::max(0, RowCount() - m_rowsPerPage));
        m_needsLayout = true;
        Layout();
        UpdateScrollbar();
    }
    invalid();
}

void CTreeView::SelectNext()
{
    const int32_t next = m_selectedRow + 1;
    SelectRow(next >= GetNodeCount() ? 0 : next);
}

void CTreeView::SelectPrevious()
{
    const int32_t previous = m_selectedRow - 1;
    // From the first row, or with none selected, it goes to the last. The node count can exceed
    // the rows; SelectRow cuts it down.
    SelectRow(previous < 0 ? GetNodeCount() - 1 : previous);
}

void CTreeView::SelectNodeByData(void* data)
{
    SelectRow(IndexOfData(data));
}

void CTreeView::ClearSelection()
{
    // Walks the nodes rather than the rows, so collapsed branches are cleared too. The scroll
    // position stays.
    for (const auto& node : m_nodes)
        node->m_selected = false;
    m_selectedRow = -1;
    invalid();
}

void CTreeView::SelectPath(const char* paths)
{
    if (m_multiple)
        ClearSelection();
    else
        SelectRow(-1);
    if (!paths || !*paths)
        return;
    std::string copy(paths);
    if (copy.size() > 2047)
        copy.resize(2047);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= copy.size() && parts.size() < 64)
    {
        size_t end = copy.find('%', start);
        if (end == std::string::npos)
            end = copy.size();
        std::string part = copy.substr(start, end - start);
        const size_t first = part.find_first_not_of(" \t"), last = part.find_last_not_of(" \t");
        part = first == std::string::npos ? "" : part.substr(first, last - first + 1);
        // Drops the empty rest after a closing "%", so "A%B%" as written by GetSelectedPaths gives
        // two parts.
        if (!(end == copy.size() && part.empty()))
            parts.push_back(part);
        start = end + 1;
    }
    // A part may be a full path or a bare name, and a bare name can match in several branches.
    auto matches = [](const CTreeNode* node, const std::string& part) {
        return part == node->GetPath() || part == node->GetName();
    };
    // Opens the ancestors of each match first, because the search below runs over m_rows, and a
    // node in a collapsed branch gets no row from Layout.
    for (const std::string& part : parts)
        for (const auto& node : m_nodes)
            if (matches(node.get(), part) && node->GetLevel() >= 1)
                for (CTreeNode* up = node->GetParent(); up; up = up->GetParent())
                    up->SetExpanded(true);
    Layout();
    UpdateScrollbar();
    for (const std::string& part : parts)
    {
        bool done = false;
        for (int32_t i = 0; i < RowCount(); ++i)
        {
            CTreeNode* row = m_rows[size_t(i)];
            if (!matches(row, part))
                continue;
            // Single selection takes the first matching row and tries a later part just when the
            // earlier ones matched none. It leaves the loop at once, since SelectRow may rebuild
            // m_rows.
            if (!m_multiple)
            {
                SelectRow(i);
                done = true;
                break;
            }
            row->m_selected = true;
            if (row->GetParent())
                row->GetParent()->SetExpanded(true);
        }
        if (done)
            break;
    }
    invalid();
}

void CTreeView::GetSelectedPaths(char* out, int length) const
{
    if (length <= 0)
        return;
    out[0] = 0;
    int used = 0;
    for (const auto& node : m_nodes)
    {
        if (!node->IsSelected())
            continue;
        const int n = static_cast<int>(std::strlen(node->GetPath()));
        // Needs room for the path, the "%" and the closing zero: 8 characters fit a length of 10
        // exactly. A path is not cut; the first one that does not fit ends the list.
        if (used + n + 1 >= length)
            break;
        std::memcpy(out + used, node->GetPath(), size_t(n));
        used += n;
        out[used++] = '%';
        out[used] = 0;
    }
}

// ---- Drawing

void CTreeView::draw(CDrawContext* context)
{
    // Sorting comes before the layout, which walks m_nodes in order.
    if (m_needsSort && m_sorted)
    {
        Sort();
        m_needsSort = false;
        m_needsLayout = true;
    }
    if (m_needsLayout)
        Layout();
    // During a drag onMouseMoved places the handle; recomputing it from whole rows would make it
    // jump under the pointer.
    if (!m_dragging)
        UpdateScrollbar();
    context->saveGlobalState();
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_size.getTopLeft(), -1, 1.0f);
    else
    {
        const double w = m_backStyle ? std::trunc(m_backStyle->GetLineWidth()) : 1.0;
        CRect clip = m_size;
        clip.extend(w, w);
        context->setClipRect(clip);
        DrawSkinStyle(context, m_backStyle, m_size, nullptr, false, 0, 0.f, 0.f, false, false);
    }
    if (!m_rows.empty())
    {
        context->setClipRect(m_inner);
        // Draws one row more than a full page, so a partly visible last row appears, cut by the
        // clip.
        for (int32_t i = m_firstRow; i <= m_firstRow + m_rowsPerPage && i < RowCount(); ++i)
        {
            CTreeNode* node = m_rows[size_t(i)];
            node->SetHighlighted(!m_highlightText.empty() && std::strstr(m_highlightText.c_str(), node->GetName()));
            CSkinStyleImpl* style = node->IsSelected() ? m_selectedItemStyle : m_itemStyle;
            if (!style)
                continue;
            CFontRef font = style->GetFont();
            const int32_t face = font ? font->getStyle() : 0;
            // The font belongs to the style and serves other rows as well, so its face is put back
            // after the text is drawn.
            if (font && node->m_highlighted)
                font->setStyle(face | kBoldFace);
            style->Draw(context, node->GetRowRect(), nullptr, false, 0, 0.f, 0.f, false, false);
            if (node->GetChildCount() > 0)
                style->Draw(context, node->GetExpanderRect(), node->IsExpanded() ? "-" : "+", false, 0, 0.f, 0.f, true,
                            false);
            style->Draw(context, node->GetTextRect(), node->GetName(), false, 0, 0.f, 0.f, true, true);
            if (font && node->m_highlighted)
                font->setStyle(face);
        }
    }
    // Lifts the clip to the inner area, which would otherwise cut the focus outline drawn below.
    context->restoreGlobalState();
    if (m_scrollbarShown && m_scrollBarStyle)
    {
        const float a = !m_mouseInside ? 0.25f : (m_dragging ? 1.0f : (m_overTrack ? 0.75f : 0.5f));
        context->setFillColor(m_scrollBarStyle->GetBackColor(1.0f, a));
        context->drawRect(m_track, kDrawFilled);
        const CColor fore = m_scrollBarStyle->GetForeColor(1.0f, a), frame = m_scrollBarStyle->GetFrameColor(1.0f, a);
        DrawRectangle(context, m_handle, kDrawFilledAndStroked, 2.0f, &frame, &fore);
    }
    if (CFrame* frame = getFrame(); frame && frame->getFocusView() == this && !m_multiple && m_backStyle)
    {
        const float r = 2 * std::trunc(m_backStyle->GetTopLeftRadius());
        CColor highlight = FrameHighlightColor(frame);
        highlight.alpha = static_cast<uint8_t>(highlight.alpha / 2);
        DrawRoundRect(context, m_size, r, r, r, r, kDrawStroked, 2 * m_backStyle->GetLineWidth(), &highlight, nullptr);
    }
    setDirty(false);
}

// ---- Mouse, wheel and keys

void CTreeView::ClickRow(int32_t row, const CButtonState& buttons)
{
    // Fetched before SelectRow, which can rebuild m_rows; the node itself lives on in m_nodes. The
    // click is reported between begin and end edit, after the selection has changed.
    CTreeNode* node = m_rows[size_t(row)];
    if (getListener())
        getListener()->controlBeginEdit(this);
    if (m_multiple)
        node->SetSelected(!node->IsSelected());
    else
        SelectRow(row);
    NotifyClick(buttons & kButtonMask, node->GetData());
    if (getListener())
        getListener()->controlEndEdit(this);
}

CMouseEventResult CTreeView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton() || m_rows.empty())
        return kMouseEventNotHandled;
    m_mouseInside = true;
    invalid();
    if (m_scrollbarShown && m_handle.pointInside(where))
    {
        m_dragging = true;
        m_lastDragY = where.y;
        return kMouseEventHandled;
    }
    for (int32_t i = 0; i < RowCount(); ++i)
    {
        CTreeNode* node = m_rows[size_t(i)];
        if (!node->GetRowRect().pointInside(where))
            continue;
        // The box area of a row without children counts as part of the row, so a click there
        // selects it.
        if (node->GetExpanderRect().pointInside(where) && node->GetChildCount() > 0)
        {
            node->ToggleExpanded();
            invalid();
            return kMouseEventHandled;
        }
        // Returns straight after, since the click may have rebuilt the list being walked.
        ClickRow(i, buttons);
        return kMouseEventHandled;
    }
    return kMouseEventHandled;
}

CMouseEventResult CTreeView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
    {
        const bool over = m_track.pointInside(where);
        if (over != m_overTrack)
        {
            m_overTrack = over;
            invalid();
        }
        if (CFrame* frame = getFrame())
            frame->setCursor(m_scrollbarShown && m_handle.pointInside(where) ? kCursorVSize : kCursorDefault);
        return kMouseEventNotHandled;
    }
    if (!m_dragging || m_rows.empty())
        return kMouseEventNotHandled;
    if (where.y != m_lastDragY)
    {
        const double length = m_handle.getHeight();
        double top = m_handle.top + std::trunc(where.y - m_lastDragY);
        // Keeps the whole handle within the track. Its top then converts back to a row: 37 pixels
        // down at 21 / 74 rows per pixel is 10.5, so row 10.
        top = std::max<double>(m_track.top + 1, std::min<double>(top, m_track.bottom - 1 - length));
        m_handle = CRect(m_handle.left, top, m_handle.right, top + length);
        const int32_t first = std::clamp(static_cast<int32_t>((top - m_track.top - 1) * m_rowsPerPixel), 0,
                                         std::max(0, RowCount() - m_rowsPerPage));
        if (first != m_firstRow)
        {
            m_firstRow = first;
            m_needsLayout = true;
            invalid();
        }
    }
    m_lastDragY = where.y;
    return kMouseEventHandled;
}

CMouseEventResult CTreeView::onMouseUp(CPoint& where, const CButtonState&)
{
    if (m_rows.empty())
        return kMouseEventNotHandled;
    m_mouseInside = m_size.pointInside(where);
    // With the drag over, the next draw calls UpdateScrollbar again and settles the handle on the
    // position of the first row.
    m_dragging = false;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CTreeView::onMouseEntered(CPoint&, const CButtonState&)
{
    m_mouseInside = true;
    if (m_scrollbarShown)
        invalid();
    return kMouseEventHandled;
}

CMouseEventResult CTreeView::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    if (m_scrollbarShown)
        invalid();
    return kMouseEventHandled;
}

bool CTreeView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState&)
{
    if (m_rows.empty())
        return false;
    if (m_scrollbarShown)
    {
        // With 7 rows per page a step moves 3 rows over the list and 7 over the track. The clamp
        // stops the last page at the bottom.
        const int32_t step = static_cast<int32_t>(GetWheelStep(distance, axis));
        // Over the rows a notch moves at most half a page, so no row is ever stepped over unseen.
        const int32_t perStep =
            m_track.pointInside(where) ? m_rowsPerPage : std::clamp(m_rowsPerPage / 2, 1, 10);
        m_firstRow = std::clamp(m_firstRow + step * perStep, 0, std::max(0, RowCount() - m_rowsPerPage));
        m_needsLayout = true;
    }
    invalid();
    return true;
}

int32_t CTreeView::onKeyDown(VstKeyCode& key)
{
    // The arrow keys move a single selected row, so with multiple selection they are left to
    // others.
    if (m_multiple)
        return -1;
    if (key.virt == VKEY_UP || key.virt == VKEY_DOWN)
    {
        if (key.virt == VKEY_UP)
            SelectRow(m_selectedRow - 1);
        else
            SelectRow(std::min(m_selectedRow + 1, RowCount() - 1));
        m_value = float(m_selectedRow);
        // Reported like a left click but without node data, so the receiver has to ask the tree
        // for the row.
        NotifyClick(kLButton, nullptr);
        return 1;
    }
    if (key.virt == VKEY_LEFT || key.virt == VKEY_RIGHT)
    {
        // Right opens and left closes the row. A row without children still uses up the key.
        if (CTreeNode* node = GetRowNode(m_selectedRow); node && node->GetChildCount() > 0)
        {
            node->SetExpanded(key.virt == VKEY_RIGHT);
            invalid();
        }
        return 1;
    }
    return -1;
}
