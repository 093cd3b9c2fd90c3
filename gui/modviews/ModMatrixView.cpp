/*
 * Shows the entries of a modulation matrix as a filtered, paged list of rows, and supplies the
 * editor behind each row and the builder for the skin element. Rows are made from a skin template
 * when the list is attached, and tree notifications add or remove them afterwards. SetFilter turns
 * the entries into m_filtered, a list of indices; LayOutPage puts one page of these into the view
 * tree, and UpdateScrollbar derives the handle from the same list. m_rows and m_rowKeys run in
 * parallel and must change together. Pages are laid out only while the root of the tree is in its
 * applied state.
 */
#include "gui/modviews/ModMatrixView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/MidiSynthPlugin.h"
#include "foundation/Hash.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/LayerCommands.h"
#include "gui/framework/MasterEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkTypes.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// These numbers must agree with the entry's own numbering: the mode is compared with a parameter's
// index, while the others look up controls in the entry's editor.
constexpr int kEntrySource = 1;
constexpr int kEntryMode = 3;
constexpr int kEntryAmount = 4;
constexpr int kEntryRemove = 8;

// Climbs to the node that has no parent. A null node gives null, so callers test the result, not
// the argument.
CChunkInstance* RootOf(CChunkInstance* node)
{
    while (node && node->GetParent())
        node = node->GetParent();
    return node;
}
}  // namespace

// Negative sizes from the skin become 0, and a row height or column width of 0 means that AddRow
// takes it from the first row it builds.
CModMatrixViewContainer::CModMatrixViewContainer(const CRect& size, CFrame* frame, CMyImageList* background,
                                                 CSkinStyle* backgroundStyle, CChunkInstance* matrix,
                                                 CBaseEditor* editor, const SModMatrixListSettings& settings,
                                                 int32_t totalWidth, int32_t totalHeight, bool hiRes, int32_t anchors,
                                                 int32_t horizontalScaling, int32_t verticalScaling)
    : CBaseViewContainer(size, frame, editor, background, backgroundStyle, matrix, totalWidth, totalHeight, hiRes,
                         anchors, horizontalScaling, verticalScaling, settings.owner, 0),
      CChunkListener(matrix, true, false),
      m_settings(settings),
      m_columnWidth(std::max(0, settings.columnWidth)),
      m_rowHeight(std::max(0, settings.rowHeight)),
      m_padding(std::max(0, settings.padding)),
      // A skin's 0 rows per page would leave the page search without an end.
      m_itemsPerPage(std::max(1, settings.itemsPerPage))
{
    m_matrixEditor = matrix ? EditorOf(matrix) : nullptr;
    // The list runs sideways only if more than two columns fit: with a column width of 100, a view
    // 201 wide is horizontal and one 200 wide is vertical. A width of 0 gives a vertical list, and
    // AddRow does not revise this when it learns the real width.
    m_horizontal = m_columnWidth > 0 && getViewSize().getWidth() > 2.0 * m_columnWidth;
    UpdateScrollbar();
}

CModMatrixViewContainer::~CModMatrixViewContainer()
{
    // beforeDelete may have done both steps already. Clear empties m_rows, so a second run finds
    // no row to forget again.
    LeaveRegistry();
    Clear();
}

bool CModMatrixViewContainer::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CModMatrixViewContainer") == 0)
        return true;
    return CBaseViewContainer::isTypeOf(className);
}

// The listener base holds the matrix, so there is one pointer to it and not two that could differ.
// It can be null, and the callers test for that.
CChunkInstance* CModMatrixViewContainer::Matrix() const
{
    return GetListenedChunk();
}

// ScrollTo and HighlightEntry ask this before they touch the page. Without a matrix the answer is
// false.
bool CModMatrixViewContainer::TreeApplied() const
{
    CChunkInstance* root = RootOf(Matrix());
    return root && root->GetState() == kChunkStateApplied;
}

// This is not the opposite of TreeApplied: without a matrix, or in a further state, both are
// false. SetFilter then still computes the list, but ScrollTo lays nothing out.
bool CModMatrixViewContainer::TreeBusy() const
{
    CChunkInstance* root = RootOf(Matrix());
    return root && (root->GetState() == kChunkStateReset || root->GetState() == kChunkStateReading);
}

// Rows are made once the list stands in the view tree: while the skin builds the page, its
// template cannot build the rows as well.
bool CModMatrixViewContainer::attached(CView* parent)
{
    const bool result = CBaseViewContainer::attached(parent);
    // m_built keeps the rows when the view is detached and attached again; without it Rebuild
    // would append a second set.
    if (result && !m_built)
        Rebuild();
    return result;
}

void CModMatrixViewContainer::beforeDelete()
{
    // The rows have to go before the base class takes the container down, because m_rows still
    // holds its reference to each of them.
    LeaveRegistry();
    Clear();
    CBaseViewContainer::beforeDelete();
}

void CModMatrixViewContainer::Clear()
{
    if (CChunkInstance* matrix = Matrix())
        if (CBaseEditor* editor = EditorOf(matrix))
            editor->RemoveListener(this);
    // The argument false takes the rows out of the view tree without releasing them. The reference
    // kept in m_rows is released in the loop below, once for each row, whether it was on the page
    // or not.
    removeAll(false);
    for (CView* row : m_rows)
        row->forget();
    m_rows.clear();
    m_rowKeys.clear();
    m_filtered.clear();
    m_highlighted = -1;
    m_first = 0;
    // Lets the next attached() build the rows afresh.
    m_built = false;
    UpdateScrollbar();
}

// Appends to m_rows without emptying it first, so it must run on an empty list; attached() sees to
// that through m_built.
void CModMatrixViewContainer::Rebuild()
{
    CChunkInstance* matrix = Matrix();
    auto* m = dynamic_cast<CModMatrixChunkInstance*>(matrix);
    m_matrixEditor = matrix ? EditorOf(matrix) : nullptr;
    if (m_matrixEditor)
    {
        // Removing first keeps the list registered once, even if Rebuild runs again for the same
        // editor.
        m_matrixEditor->RemoveListener(this);
        m_matrixEditor->AddListener(this, true, false);
    }
    // Set before the type test, so a node that is not a matrix counts as built and is not tried
    // again at the next attach.
    m_built = true;
    if (!m)
        return;
    for (int i = 0; i < m->GetEntryCount(); ++i)
        AddRow(m->GetEntry(i), -1);
    if (m->GetEntryCount() > 0)
    {
        // Mode 0 with scope 0 admits every entry. If the tree is busy the call does nothing, and
        // the indices pushed by AddRow remain in force.
        SetFilter(0, 0, 0, 0);
        ScrollTo(0);
    }
    UpdateScrollbar();
}

// Builds the row for one entry and inserts it at the given place; a negative or too large position
// appends. Without a template, an item element or a resulting view, nothing is stored and the
// lists stay in step.
void CModMatrixViewContainer::AddRow(CModMatrixEntryChunkInstance* entry, int at)
{
    if (!entry || !m_settings.owner || !m_settings.itemElement)
        return;
    // The row gets the entry's own editor and node, so its controls work on that entry and not on
    // the matrix. The stored m_frame serves while the list has no frame of its own yet.
    CView* row = m_settings.owner->InstantiateElement(getFrame() ? getFrame() : m_frame, this, EditorOf(entry), entry,
                                                      m_settings.preset, IsHiRes(), m_settings.itemElement);
    if (!row)
        return;
    if (m_rowHeight == 0)
        m_rowHeight = int(row->getViewSize().getHeight());
    if (m_columnWidth == 0)
        m_columnWidth = int(row->getViewSize().getWidth());
    if (at < 0 || at > GetRowCount())
        at = GetRowCount();
    m_rows.insert(m_rows.begin() + at, row);
    // The hash of the entry's key is what links a row to its entry later on, when positions may
    // have shifted.
    m_rowKeys.insert(m_rowKeys.begin() + at, HashString(entry->GetKey()));
    // During Rebuild this appends 0, 1, 2 and so on, so each row counts as admitted until
    // SetFilter makes the list anew.
    m_filtered.push_back(int32_t(m_filtered.size()));
}

void CModMatrixViewContainer::FollowEntryOrder()
{
    // A load can tell of its entries in another order than the matrix ends up holding them (and
    // tell of some before they stand in it): the rows are put back in the matrix's order, so
    // that every format shows them alike and row i is entry i.
    auto* matrix = dynamic_cast<CModMatrixChunkInstance*>(Matrix());
    if (!matrix)
        return;
    std::vector<CView*> rows;
    std::vector<uint32_t> keys;
    rows.reserve(m_rows.size());
    keys.reserve(m_rowKeys.size());
    // Marks rows already claimed, so that two entries with the same key hash get two different
    // rows.
    std::vector<bool> taken(m_rows.size(), false);
    for (int i = 0; i < matrix->GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = matrix->GetEntry(i);
        // A missing entry claims no row: the search below does not run for it.
        const uint32_t key = e ? HashString(e->GetKey()) : 0;
        for (size_t r = 0; e && r < m_rowKeys.size(); ++r)
            if (!taken[r] && m_rowKeys[r] == key)
            {
                taken[r] = true;
                rows.push_back(m_rows[r]);
                keys.push_back(key);
                break;
            }
    }
    // The sizes are compared first because a shorter list could match the beginning and still lack
    // rows.
    if (rows.size() == m_rows.size() && std::equal(rows.begin(), rows.end(), m_rows.begin()))
        return;
    // Rows without an entry go to the end in their old order, so their references are not lost.
    // With rows A, C, B and entries A, B the result is A, B, C.
    for (size_t r = 0; r < m_rows.size(); ++r)
        if (!taken[r])
        {
            rows.push_back(m_rows[r]);
            keys.push_back(m_rowKeys[r]);
        }
    // Only the rows and their keys are reordered. m_filtered and m_highlighted stay, since
    // SetFilter and HighlightEntry fill them with entry indices.
    m_rows.swap(rows);
    m_rowKeys.swap(keys);
}

// Finds the row by key hash and not by position, so it does not need the entry to stand in the
// matrix still.
void CModMatrixViewContainer::RemoveRow(CChunkInstance* entry)
{
    const uint32_t hash = entry ? HashString(entry->GetKey()) : 0;
    auto it = std::find(m_rowKeys.begin(), m_rowKeys.end(), hash);
    if (!entry || it == m_rowKeys.end())
        return;
    const int index = int(it - m_rowKeys.begin());
    auto f = std::find(m_filtered.begin(), m_filtered.end(), index);
    if (f != m_filtered.end())
        m_filtered.erase(f);
    // Later rows move down one place, and their indices with them: removing row 2 turns a filter
    // of 0, 2, 3 into 0, 2.
    for (int32_t& k : m_filtered)
        if (k > index)
            --k;
    CView* row = m_rows[size_t(index)];
    // Only rows on the current page are children. The view is taken out without being released,
    // and the forget below then gives up the list's reference.
    if (isChild(row))
        removeView(row, false);
    row->forget();
    m_rows.erase(m_rows.begin() + index);
    m_rowKeys.erase(it);
    // The highlight stays on the same entry: it is dropped if that entry went and lowered by one
    // if an earlier one did.
    if (m_highlighted == index)
        m_highlighted = -1;
    else if (m_highlighted > index)
        --m_highlighted;
    ScrollTo(0);
    UpdateScrollbar();
}

void CModMatrixViewContainer::OnChildAdded(CChunkInstance* child)
{
    auto* entry = dynamic_cast<CModMatrixEntryChunkInstance*>(child);
    auto* matrix = dynamic_cast<CModMatrixChunkInstance*>(Matrix());
    if (!entry || !matrix)
        return;
    // An undone removal puts its entry back mid-matrix: the row goes where the entry stands.
    const int at = matrix->IndexOfEntry(entry);
    for (int32_t& k : m_filtered)
        if (at >= 0 && k >= at)
            ++k;
    AddRow(entry, at);
    // Applies the last filter again, so the new row shows only if that filter admits it.
    SetFilter(m_lastMode, m_lastScope, m_lastSource, m_lastTarget);
}

void CModMatrixViewContainer::OnChildRemoved(CChunkInstance* child)
{
    RemoveRow(child);
}

// Mode 0 filters by scope, mode 1 by scope and source, mode 2 by target alone; other modes admit
// nothing. Scope 0 is everything, 1 and 2 are the two effect buses, and from 3 on each layer has a
// pair: 3 is layer 0, 4 its effect rack, 5 is layer 1.
void CModMatrixViewContainer::SetFilter(int mode, int scope, int source, uint32_t targetHash)
{
    // Entries cannot be relied on while the tree is reset or read. The request is dropped
    // entirely: not even the remembered filter changes.
    if (TreeBusy())
        return;
    // OnChildAdded passes these four values back in when an entry appears.
    m_lastMode = mode;
    m_lastScope = scope;
    m_lastSource = source;
    m_lastTarget = targetHash;
    // Has to come before the loop, which takes row i to be entry i.
    FollowEntryOrder();
    m_filtered.clear();
    auto* matrix = dynamic_cast<CModMatrixChunkInstance*>(Matrix());
    auto* root = dynamic_cast<CMasterChunkInstance*>(RootOf(Matrix()));
    // Null means no limit by scope. That is why a missing layer must be given some node below:
    // left at null it would admit every entry.
    CChunkInstance* scopeNode = nullptr;
    int layer = -1;
    if (root)
    {
        if (scope == 1 || scope == 2)
            scopeNode = root->GetFxBus(scope - 1);
        else if (scope >= 3)
        {
            layer = (scope - 3) / 2;
            CLayerChunkInstance* l = root->GetLayerNode(layer);
            scopeNode = l ? ((scope - 3) % 2 == 0 ? static_cast<CChunkInstance*>(l) : l->GetEffectRack()) : nullptr;
            // A layer that does not exist admits nothing.
            if (!scopeNode)
                scopeNode = root->GetModMatrix();
        }
    }
    // The smaller count guards the case where an entry has no row yet.
    const int count = std::min(matrix ? matrix->GetEntryCount() : 0, GetRowCount());
    for (int i = 0; i < count; ++i)
    {
        CModMatrixEntryChunkInstance* e = matrix->GetEntry(i);
        if (!e)
            continue;
        CParameter* target = e->GetTargetParameter();
        // An entry without a target is in scope only when there is no limit.
        bool inScope = !scopeNode;
        // Layer 0 also takes in targets that belong directly to the root, which no layer owns.
        if (scopeNode && target)
            inScope = scopeNode->OwnsParameter(target) || (layer == 0 && target->GetOwner() == root);
        bool admit = false;
        switch (mode)
        {
        case 0: admit = inScope; break;
        // The source argument is one higher than the entry's number: 5 finds entries whose source
        // or via number is 4.
        case 1: admit = inScope && (e->GetSourceNumber() + 1 == source || e->GetViaNumber() + 1 == source); break;
        // The scope plays no part here. An entry without a target counts as hash 0, so asking for
        // 0 lists those entries.
        case 2: admit = (target ? target->GetIdHash() : 0u) == targetHash; break;
        default: break;
        }
        if (admit)
            m_filtered.push_back(i);
    }
    ScrollTo(0);
    UpdateScrollbar();
}

void CModMatrixViewContainer::LayOutPage(int first)
{
    FollowEntryOrder();
    const int count = int(m_filtered.size());
    // The last page is kept full: with 10 entries and 4 a page, a start of 9 becomes 6. With only
    // 3 entries this gives -1, so the test against 0 must come second.
    if (first >= count - m_itemsPerPage)
        first = count - m_itemsPerPage;
    if (first < 0)
        first = 0;
    m_first = first;
    // A row shown already keeps its controls as they are: they show the user's latest edits,
    // which the tree may not hold yet while the render has still to apply them.
    std::vector<CView*> shown;
    // Must be collected before removeAll, after which no row is a child any more.
    for (CView* row : m_rows)
        if (row && isChild(row))
            shown.push_back(row);
    // Takes the old page out without releasing its rows; m_rows goes on owning them.
    removeAll(false);
    // The first cell starts one gap in, and each further one lies a gap plus a cell on: with a gap
    // of 4 and a height of 20 the tops are 4, 28 and 52.
    CRect cell(m_padding, m_padding, m_padding + m_columnWidth, m_padding + m_rowHeight);
    for (int j = first; j < first + m_itemsPerPage && j < count; ++j)
    {
        const int index = m_filtered[size_t(j)];
        CView* row = GetRow(index);
        if (!row)
            continue;
        auto* matrix = dynamic_cast<CModMatrixChunkInstance*>(Matrix());
        const bool wasShown = std::find(shown.begin(), shown.end(), row) != shown.end();
        // Only a row that was not on the page is refreshed from its entry.
        if (CModMatrixEntryChunkInstance* e = matrix && !wasShown ? matrix->GetEntry(index) : nullptr)
            if (CBaseEditor* editor = EditorOf(e))
                editor->RefreshControls();
        row->setViewSize(cell);
        // The mouse area is kept apart from the view size and has to follow it, or clicks would be
        // tested against the row's former place.
        row->setMouseableArea(cell);
        addView(row);
        if (m_horizontal)
            cell.offset(m_padding + m_columnWidth, 0);
        else
            cell.offset(0, m_padding + m_rowHeight);
    }
    invalid();
}

void CModMatrixViewContainer::ScrollTo(int first)
{
    // Until the tree is applied the page and m_first stay as they are.
    if (!TreeApplied())
        return;
    LayOutPage(first);
}

void CModMatrixViewContainer::HighlightEntry(int entryIndex)
{
    if (entryIndex == m_highlighted)
        return;
    m_highlighted = entryIndex;
    invalid();
    // Steps through whole pages from 0. With 7 entries and 4 a page, position 6 is found on the
    // page starting at 4, which LayOutPage moves back to 3, so the entry is still shown. An index
    // that the filter left out scrolls nothing.
    for (int p = 0; p < int(m_filtered.size()); p += m_itemsPerPage)
    {
        const int end = std::min(int(m_filtered.size()), p + m_itemsPerPage);
        if (std::find(m_filtered.begin() + p, m_filtered.begin() + end, entryIndex) == m_filtered.begin() + end)
            continue;
        if (TreeApplied())
        {
            LayOutPage(p);
            UpdateScrollbar();
        }
        return;
    }
}

// Goes through m_rows and not through the children, so rows on other pages get the new source list
// too.
void CModMatrixViewContainer::RebuildSourceMenus()
{
    for (CView* row : m_rows)
        if (auto* container = dynamic_cast<CViewContainer*>(row))
        {
            std::vector<CView*> stack {container};
            while (!stack.empty())
            {
                // The cast holds because only containers are pushed. The stack replaces recursion
                // for containers nested in a row.
                auto* c = static_cast<CViewContainer*>(stack.back());
                stack.pop_back();
                for (uint32_t i = 0; i < c->getNbViews(); ++i)
                {
                    CView* v = c->getView(i);
                    if (auto* list = dynamic_cast<IModMatrixSourceList*>(v))
                        list->RefreshSourceList();
                    if (auto* inner = dynamic_cast<CViewContainer*>(v))
                        stack.push_back(inner);
                }
            }
        }
}

void CModMatrixViewContainer::UpdateScrollbar()
{
    const int n = int(m_filtered.size());
    // The flag is set for a horizontal list as well: it has no bar to draw, but onWheel uses the
    // flag to tell whether there is anything to scroll.
    m_scrollbarShown = m_itemsPerPage < n && m_settings.scrollbarStyle;
    if (!m_scrollbarShown || m_horizontal)
        return;
    const CRect v = getViewSize();
    const CRect local(0, 0, v.getWidth(), v.getHeight());
    const float s = float(m_settings.scrollbarSize), q = float(m_settings.scrollbarPadding);
    m_track = CRect(local.right - q - s, local.top + q, local.right - q, local.bottom - q);
    // One pixel is left free at each end of the track.
    const float length = float(m_track.getHeight()) - 2.0f;
    // The handle takes the page's share of the length: with 16 entries, 4 a page and a length of
    // 200 it is 50 high. The 150 pixels left cover 12 starting positions, 0.08 entries a pixel, so
    // a first entry of 6 puts it about 75 pixels down.
    const float handle = float(m_itemsPerPage) * length / float(n);
    m_entriesPerPixel = length - handle > 0.0f ? float(n - m_itemsPerPage) / (length - handle) : 0.0f;
    const float top = float(m_track.top) + 1.0f + (m_entriesPerPixel > 0.0f ? std::trunc(float(m_first) / m_entriesPerPixel) : 0.0f);
    m_handle = CRect(m_track.left + 1, top, m_track.right - 1, top + handle);
}

// Gives the index in m_rows, or -1 for a view that is not one of the rows.
int CModMatrixViewContainer::EntryOfRow(const CView* row) const
{
    for (int i = 0; i < GetRowCount(); ++i)
        if (m_rows[size_t(i)] == row)
            return i;
    return -1;
}

// ---- Drawing and mouse -------------------------------------------------------------------------

void CModMatrixViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    CBaseViewContainer::drawRect(context, updateRect);
    // Row rectangles, track and handle are in the list's own coordinates, so the origin moves to
    // its corner once the base class has drawn.
    CDrawContext::Transform transform(*context, CGraphicsTransform().translate(getViewSize().left, getViewSize().top));
    const int scale = std::max(1, int(m_settings.scale));
    // A highlighted entry may be filtered out or on another page; its row is then no child and
    // gets no frame.
    if (CView* row = GetRow(m_highlighted); row && isChild(row) && row->isVisible())
    {
        CRect r = row->getViewSize();
        // The negative inset widens the frame, 2 pixels a side at scale 1, so it stands around the
        // row.
        r.inset(-2.0 * scale, -2.0 * scale);
        CColor frame = m_settings.separatorColor;
        frame.alpha = uint8_t(float(frame.alpha) * 0.2f);
        DrawRectangle(context, r, kDrawStroked, 3.0f * float(scale), &frame, nullptr);
    }
    if (m_scrollbarShown && m_settings.scrollbarStyle && !m_horizontal)
    {
        // The bar grows stronger from 0.25 with the mouse outside, through 0.5 inside and 0.75
        // over the handle, to 1.0 while pressed. onMouseExited keeps m_mouseInside during a drag,
        // so a drag beyond the edge stays at 1.0.
        const float k = !m_mouseInside ? 0.25f : (m_handlePressed ? 1.0f : (m_overHandle ? 0.75f : 0.5f));
        CSkinStyleImpl* s = m_settings.scrollbarStyle;
        const CColor back = s->GetBackColor(k, k);
        const CColor frame = s->GetFrameColor(k, k);
        const CColor fore = s->GetForeColor(k, k);
        const float radius = s->GetTopLeftRadius();
        DrawRoundRect(context, m_track, radius, radius, radius, radius, kDrawFilledAndStroked, s->GetLineWidth(),
                      &frame, &back);
        DrawRectangle(context, m_handle, kDrawFilled, 0.0f, nullptr, &fore);
    }
}

CMouseEventResult CModMatrixViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const CPoint local(where.x - getViewSize().left, where.y - getViewSize().top);
    // The handle is tested before the children, so a row lying beneath it cannot take the press.
    if (m_scrollbarShown && !m_horizontal && m_handle.pointInside(local))
    {
        m_handlePressed = true;
        m_firstAtPress = m_first;
        m_lastPoint = local;
        return kMouseEventHandled;
    }
    const CMouseEventResult children = CBaseViewContainer::onMouseDown(where, buttons);
    if (children == kMouseEventHandled)
        return children;
    // A press that no child handled selects the entry whose row it hit. Only rows on the page and
    // visible can be hit, and the press counts as handled even without a master editor.
    for (int32_t index : m_filtered)
    {
        CView* row = GetRow(index);
        if (!row || !isChild(row) || !row->isVisible() || row->getAlphaValue() <= 0.0f)
            continue;
        if (!row->getViewSize().pointInside(local))
            continue;
        if (CMasterEditor* root = m_editor ? m_editor->GetRootEditor()->AsMasterEditor() : nullptr)
            root->SelectModulationEntry(index);
        return kMouseEventHandled;
    }
    return children;
}

CMouseEventResult CModMatrixViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    const CPoint local(where.x - getViewSize().left, where.y - getViewSize().top);
    if (m_handlePressed)
    {
        const double dy = local.y - m_lastPoint.y;
        const double h = m_handle.getHeight();
        m_handle.offset(0, dy);
        // Both stops set the opposite edge from the saved height, so the handle keeps its size at
        // either end.
        if (m_handle.top < m_track.top + 1)
        {
            m_handle.top = m_track.top + 1;
            m_handle.bottom = m_handle.top + h;
        }
        if (m_handle.bottom > m_track.bottom - 1)
        {
            m_handle.bottom = m_track.bottom - 1;
            m_handle.top = m_handle.bottom - h;
        }
        const int count = int(m_filtered.size());
        // Adding 0.5 rounds to the nearest entry: 70 pixels at 0.08 entries a pixel give 5.6, so
        // the page starts at 6.
        int first = int((m_handle.top - m_track.top - 1) * m_entriesPerPixel + 0.5);
        if (first < 0)
            first = 0;
        if (m_itemsPerPage < count && first > count - m_itemsPerPage)
            first = count - m_itemsPerPage;
        // A new page is laid out only when the start changes. UpdateScrollbar is not called, as it
        // would snap the handle from the mouse to the place computed from m_first.
        if (first != m_first)
        {
            ScrollTo(first);
            invalid();
        }
        m_lastPoint = local;
        return kMouseEventHandled;
    }
    const bool over = m_scrollbarShown && m_handle.pointInside(local);
    if (over != m_overHandle)
    {
        m_overHandle = over;
        invalid();
    }
    return CBaseViewContainer::onMouseMoved(where, buttons);
}

CMouseEventResult CModMatrixViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (!m_handlePressed)
        return CBaseViewContainer::onMouseUp(where, buttons);
    const CPoint local(where.x - getViewSize().left, where.y - getViewSize().top);
    // Leaving the list during the drag was ignored, so both hover flags are worked out again from
    // where the button was released.
    m_mouseInside = CRect(0, 0, getViewSize().getWidth(), getViewSize().getHeight()).pointInside(local);
    m_overHandle = m_scrollbarShown && m_handle.pointInside(local);
    m_handlePressed = false;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CModMatrixViewContainer::onMouseEntered(CPoint& where, const CButtonState&)
{
    m_mouseInside = true;
    const CPoint local(where.x - getViewSize().left, where.y - getViewSize().top);
    m_overHandle = m_scrollbarShown && m_handle.pointInside(local);
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CModMatrixViewContainer::onMouseExited(CPoint&, const CButtonState&)
{
    // During a drag the flags stay until onMouseUp sets them.
    if (!m_handlePressed)
    {
        m_mouseInside = false;
        m_overHandle = false;
        invalid();
    }
    return kMouseEventHandled;
}

bool CModMatrixViewContainer::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                      const CButtonState& buttons)
{
    // The controls in the rows come first; the list scrolls only when the base class leaves the
    // wheel unhandled.
    if (CBaseViewContainer::onWheel(where, axis, distance, buttons))
        return true;
    const CMouseWheelAxis wanted = m_horizontal ? kMouseWheelAxisX : kMouseWheelAxisY;
    if (distance == 0.0f || !m_scrollbarShown || axis != wanted)
        return false;
    // No range check is needed here, because LayOutPage limits the start at both ends.
    // UpdateScrollbar then brings the handle to the new page.
    ScrollTo(m_first + int(GetWheelStep(distance, axis == kMouseWheelAxisY ? 1 : 0)));
    UpdateScrollbar();
    return true;
}

// ---- The entry's editor ------------------------------------------------------------------------

void CModMatrixEditor::RefreshControls()
{
    // Without a source list among the controls the whole refresh is left out, the base class's
    // part included.
    auto* source = dynamic_cast<IModMatrixSourceList*>(FindControl(kEntrySource));
    if (!source)
        return;
    // The list is renewed first, so the menu is current when the base class refreshes the
    // controls.
    source->RefreshSourceList();
    CBaseEditor::RefreshControls();
    // Set again at each refresh, with this editor as the context that OnRemoveClicked casts back.
    SetClickCallback(m_node, kEntryRemove, this, OnRemoveClicked);
}

void CModMatrixEditor::OnValueEdited(CParameter* parameter, float oldValue, float newValue)
{
    // The entry writes the change into its target's slot as every editor has it do; a routing
    // value goes to the render by the editor's ring, and the entry's hook runs where the value is
    // set (the render's block, or the poster when no render runs), never here beside the render.
    if (!CMidiSynthPlugin::IsRenderValueParameter(parameter))
        CBaseEditor::OnValueEdited(parameter, oldValue, newValue);
    // The amount's strip depends on the mode, so a mode change must redraw the amount although its
    // value is the same. This runs for routing values too.
    if (parameter && parameter->GetIndex() == kEntryMode)
        if (CControlGroup* amounts = FindControlGroup(kEntryAmount))
            amounts->InvalidateControls();
}

bool CModMatrixEditor::OnRemoveClicked(void* context, SControlEvent*)
{
    auto* editor = static_cast<CModMatrixEditor*>(context);
    auto* entry = editor ? dynamic_cast<CModMatrixEntryChunkInstance*>(editor->GetChunkInstance()) : nullptr;
    // Each step is tested through the one before it: a null context, another kind of node or a
    // root that is no master editor all end in false with nothing removed.
    CMasterEditor* root = entry ? editor->GetRootEditor()->AsMasterEditor() : nullptr;
    if (!root)
        return false;
    // Removal goes through a command so that it can be undone. The list is not touched here: its
    // row follows through OnChildRemoved, and after an undo through OnChildAdded.
    root->DoCommand(new CRemoveModMatrixEntryCommand(entry));
    return true;
}

// ---- Builder -----------------------------------------------------------------------------------

namespace
{
// Reads the skin element's attributes into the settings, with fallbacks such as 4 entries a page.
// Column width and row height have no fallback named here, since the list can take a 0 from its
// first row.
CView* BuildModMatrixView(const SElementRecord& r)
{
    SModMatrixListSettings s;
    s.owner = r.Pointer<CViewTemplateImpl>("template");
    s.itemElement = static_cast<const tinyxml2::XMLElement*>(r.Pointer<void>("itemElement"));
    s.preset = r.Pointer<CComplexMidiSynthPreset>("preset");
    s.columnWidth = r.Int("columnWidth");
    s.rowHeight = r.Int("rowHeight");
    s.itemsPerPage = r.Int("entriesPerPage", 4);
    s.padding = r.Int("gap", 4);
    if (const SSkinValue* v = r.Find("rowSeparatorColor"))
        s.separatorColor = v->color;
    s.scrollbarStyle = r.Pointer<CSkinStyleImpl>("scrollbarStyle");
    s.scrollbarHandleStyle = r.Pointer<CSkinStyleImpl>("scrollbarHandleStyle");
    s.scrollbarSize = r.Int("scrollbarSize", 16);
    s.scrollbarPadding = r.Int("scrollbarPadding", 4);
    const CRect& rect = r.rect;
    // The total size is never less than the element's rectangle. The allocation does not throw, so
    // the result has to be tested before use.
    auto* view = new (std::nothrow) CModMatrixViewContainer(
        rect, r.Pointer<CFrame>("frame"), r.Pointer<CMyImageList>("image"), r.Pointer<CSkinStyleImpl>("backgroundStyle"),
        r.node, r.editor, s, std::max<int32_t>(int32_t(rect.getWidth()), r.Int("totalWidth")),
        std::max<int32_t>(int32_t(rect.getHeight()), r.Int("totalHeight")), r.Bool("hiRes"), r.anchor,
        r.horizontalScaling, r.verticalScaling);
    if (!view)
        return nullptr;
    // Named where its element was built (the main window's editor finds "MM"), not in the matrix's.
    CBaseEditor* element = r.Pointer<CBaseEditor>("@elementEditor");
    // Falls back on the record's editor when no element editor was passed along.
    view->RegisterIn(element ? element : r.editor, r.id.c_str(), view);
    return view;
}
}  // namespace

// Ties the element name to the builder above; a skin element is matched by this exact string.
void RegisterModMatrixViewBuilder()
{
    RegisterElementBuilder("CModMatrixView", SElementBuilder {BuildModMatrixView, nullptr});
}
