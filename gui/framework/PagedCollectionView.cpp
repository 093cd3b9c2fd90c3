/*
 * Builds one view for each child of a collection node that its template can turn into a container,
 * lays them out in one row or column and shows a page of whole items at a time. AddItem stores the
 * views in m_items and their key hashes in m_itemKeys; ScrollTo positions them and hides those
 * outside the page; UpdateScrollbar derives the track and thumb from m_firstVisible. Thumb drags,
 * the wheel and child notifications all end in ScrollTo followed by UpdateScrollbar, so the thumb
 * is computed from the bounded position. The scrollbar is no child view: drawRect paints it and
 * OverThumb does its hit test.
 */
#include "gui/framework/PagedCollectionView.h"

#include "foundation/Hash.h"
#include "gui/framework/CollectionContainer.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "presettree/ChunkInstance.h"
#include "presettree/MasterChunkInstance.h"

#include <algorithm>
#include <cstring>

using namespace VSTGUI;

namespace
{
// Drops the fraction toward zero, so 3.9 gives 3 and -0.5 gives 0.
int32_t Trunc(float v) { return static_cast<int32_t>(v); }

// Identifies an item by its node's key rather than by the node's address. A null node or a null
// key hashes like an empty key.
uint32_t KeyHash(CChunkInstance* node)
{
    const char* key = node ? node->GetKey() : nullptr;
    return HashString(key ? key : "");
}
}  // namespace

// Items wider than they are high stack in a column; square or taller ones form a row. m_vertical
// reads the two bounded item sizes, so those members must stay declared before it.
CCollectionViewContainer::CCollectionViewContainer(const CRect& size, CFrame* frame, CMyImageList* background,
                                                   CSkinStyle* backgroundStyle, CChunkInstance* collection,
                                                   CBaseEditor* editor, CViewTemplate* creator,
                                                   const CSkinElement* itemElement, int32_t itemWidth,
                                                   int32_t itemHeight, int32_t itemGap, CSkinStyle* scrollbarStyle,
                                                   int32_t scrollbarSize, int32_t scrollbarMargin, int32_t totalHeight,
                                                   int32_t totalWidth, bool hiRes, int32_t anchors,
                                                   int32_t horizontalScaling, int32_t verticalScaling)
    : CBaseViewContainer(size, frame, editor, background, backgroundStyle, collection, totalWidth, totalHeight, hiRes,
                         anchors, horizontalScaling, verticalScaling, nullptr, 0),
      CChunkListener(collection, true, false),
      m_creator(creator),
      m_collectionEditor(collection ? EditorOf(collection) : editor),
      m_scrollbarStyle(scrollbarStyle),
      m_itemElement(itemElement),
      // A user skin giving items no size would divide by zero: the least size is one pixel.
      m_itemWidth(std::max(1, itemWidth)),
      m_itemHeight(std::max(1, itemHeight)),
      m_itemGap(std::max(0, itemGap)),
      m_scrollbarSize(scrollbarSize),
      m_scrollbarMargin(scrollbarMargin),
      m_vertical(m_itemHeight < m_itemWidth)
{
    // The page size has to be known before UpdateScrollbar and ScrollTo, which both compare it
    // with the item count.
    ComputeItemsPerPage();
    if (collection)
        for (int32_t i = 0; i < collection->GetChildCount(); ++i)
            AddItem(collection->GetChild(i));
    UpdateScrollbar();
    ScrollTo(0);
    if (m_collectionEditor)
        m_collectionEditor->AddListener(this, true, false);
}

// m_items and m_itemKeys are left out of the initialisers and start empty, so the AddItem calls
// below fill both in step. The page size is copied instead of computed, since the copy has the
// same item size, gap and bounds.
CCollectionViewContainer::CCollectionViewContainer(const CCollectionViewContainer& other)
    : CBaseViewContainer(other),
      CChunkListener(other.m_chunkInstance, true, false),
      m_creator(other.m_creator),
      m_collectionEditor(other.m_collectionEditor),
      m_scrollbarStyle(other.m_scrollbarStyle),
      m_itemElement(other.m_itemElement),
      m_itemWidth(other.m_itemWidth),
      m_itemHeight(other.m_itemHeight),
      m_itemGap(other.m_itemGap),
      m_itemsPerPage(other.m_itemsPerPage),
      m_scrollbarSize(other.m_scrollbarSize),
      m_scrollbarMargin(other.m_scrollbarMargin),
      m_vertical(other.m_vertical)
{
    // The copy builds items of its own rather than sharing the copied container's.
    removeAll(true);
    if (m_chunkInstance)
        for (int32_t i = 0; i < m_chunkInstance->GetChildCount(); ++i)
            AddItem(m_chunkInstance->GetChild(i));
    UpdateScrollbar();
    ScrollTo(other.m_firstVisible);
}

// Each item can carry two references: removeAll(true) gives back the one held as a child,
// ReleaseItems the one held by m_items.
CCollectionViewContainer::~CCollectionViewContainer()
{
    removeAll(true);
    ReleaseItems();
}

// Gives back only the list's references; the child references must be dropped separately. Both
// lists are cleared together because an index into one is an index into the other.
void CCollectionViewContainer::ReleaseItems()
{
    for (CView* v : m_items)
        v->forget();
    m_items.clear();
    m_itemKeys.clear();
}

// Counts the items that fit completely along the scroll direction. With a height of 90, items of
// 20 and a gap of 5 the step is 25, and 90 / 25 = 3.6 gives 3. A container shorter than one step
// gives 0, and ScrollTo then shows no item.
void CCollectionViewContainer::ComputeItemsPerPage()
{
    const int32_t step = std::max(1, (m_vertical ? m_itemHeight : m_itemWidth) + m_itemGap);
    m_itemsPerPage = Trunc((m_vertical ? getHeight() : getWidth()) / static_cast<float>(step));
}

// Appends the new item at the end of the list, wherever the child stands in its node. It does not
// lay out the page: the caller must run ScrollTo and UpdateScrollbar afterwards, which lets the
// constructors add many items and lay them out once.
bool CCollectionViewContainer::AddItem(CChunkInstance* child)
{
    if (!child || !m_creator)
        return false;
    // The preset handed to the template comes from the master node above the child. Where that top
    // node is not a master, the cast yields null and the item is built without a preset.
    CChunkInstance* root = child->GetRoot(0);
    auto* master = dynamic_cast<CMasterChunkInstance*>(root ? root : child->GetTopmost());
    // getFrame() gives null while this view is not attached, as during construction, so the frame
    // kept in m_frame stands in.
    CView* view = m_creator->Instantiate(getFrame() ? getFrame() : m_frame, this, m_editor, child,
                                         master ? master->GetPreset() : nullptr, m_hiRes, m_itemElement);
    if (!view)
        return false;
    auto* item = dynamic_cast<CBaseViewContainer*>(view);
    if (!item)
    {
        // An item template whose root is not a container cannot be sized or named: refused.
        view->forget();
        return false;
    }
    // Only the size across the scroll direction is fitted, leaving one gap on either side: a
    // column 200 wide with a gap of 5 gets items 190 wide. Along the scroll direction the item
    // keeps the size its template gave it.
    const auto gap2 = static_cast<float>(2 * m_itemGap);
    if (m_vertical)
        item->Resize(Trunc(getWidth() - gap2), Trunc(item->getHeight()));
    else
        item->Resize(Trunc(item->getWidth()), Trunc(getHeight() - gap2));
    m_items.push_back(item);
    m_itemKeys.push_back(KeyHash(child));
    // The reference from Instantiate belongs to m_items; this second one is for the child list. If
    // addView refuses the item, the second is given back at once and the list still owns its own.
    item->remember();
    if (!addView(item))
        item->forget();
    return true;
}

// Lays out all items, not just the visible ones, so that the item at the first visible index lands
// one gap from the edge. It can be called with any index, and calling it again with the current
// one re-applies the layout after items came or went.
void CCollectionViewContainer::ScrollTo(int32_t first)
{
    const int32_t n = GetItemCount();
    // The outer max has the last word because the upper bound can be negative. Ten items with four
    // per page allow 0 to 6; three items with four per page give -1, which becomes 0.
    m_firstVisible = std::max(0, std::min(first, n - m_itemsPerPage));
    const int32_t x0 = m_vertical ? 0 : m_firstVisible * (m_itemWidth + m_itemGap);
    const int32_t y0 = m_vertical ? m_firstVisible * (m_itemHeight + m_itemGap) : 0;
    // Starts far enough before the edge for the skipped items. With a height of 20, a gap of 2 and
    // a first index of 3, y starts at 2 - 66 = -64, and three steps of 22 bring item 3 to 2. This
    // holds as long as the views really have the configured item size.
    auto x = static_cast<float>(m_itemGap - x0), y = static_cast<float>(m_itemGap - y0);
    for (int32_t i = 0; i < n; ++i)
    {
        CView* item = m_items[static_cast<size_t>(i)];
        const CRect r(x, y, x + item->getWidth(), y + item->getHeight());
        item->setViewSize(r, true);
        // The toolkit keeps the mouse area apart from the view rectangle, so it has to be moved
        // along or clicks would still go to the old place.
        item->setMouseableArea(r);
        item->setVisible(i >= m_firstVisible && i < m_firstVisible + m_itemsPerPage);
        if (m_vertical)
            y = r.bottom + static_cast<float>(m_itemGap);
        else
            x = r.right + static_cast<float>(m_itemGap);
    }
    invalid();
}

// Shows the scrollbar only when the items exceed one page and a style exists. When it is hidden
// the two rectangles keep their former values, so readers must test m_scrollbarShown first.
void CCollectionViewContainer::UpdateScrollbar()
{
    const int32_t n = GetItemCount();
    m_scrollbarShown = n > m_itemsPerPage && m_scrollbarStyle;
    if (!m_scrollbarShown)
        return;
    const int32_t p = m_scrollbarMargin, s = m_scrollbarSize;
    const int32_t B = Trunc(m_size.bottom - static_cast<float>(p));
    const int32_t R = Trunc(m_size.right - static_cast<float>(p));
    // Signed arithmetic, and a track of no length keeps the thumb at its start.
    auto part = [n](int32_t length, int32_t count) {
        // Maps a number of items to pixels of the track. With a track of 200 and ten items, a
        // first index of 3 gives an offset of 60 and a page of four gives a thumb of 80. The
        // product is taken in 64 bits so that it cannot overflow before the division.
        return length > 0 ? static_cast<int32_t>(static_cast<int64_t>(length) * std::max(0, count) / n) : 0;
    };
    if (m_vertical)
    {
        const int32_t T = Trunc(static_cast<float>(p) + m_size.top);
        m_trackRect = CRect(static_cast<float>(R - s), static_cast<float>(T), static_cast<float>(R), static_cast<float>(B));
        const int32_t L = B - T;
        const int32_t top = T + 2 + part(L, m_firstVisible);
        // The thumb is inset by 2 pixels on both sides across the track.
        m_thumbRect = CRect(static_cast<float>(R - s + 2), static_cast<float>(top), static_cast<float>(R - 2),
                            static_cast<float>(top + part(L, m_itemsPerPage)));
    }
    else
    {
        const int32_t X = Trunc(static_cast<float>(p) + m_size.left);
        m_trackRect = CRect(static_cast<float>(X), static_cast<float>(B - s), static_cast<float>(R), static_cast<float>(B));
        const int32_t L = R - X;
        const int32_t left = X + 2 + part(L, m_firstVisible);
        m_thumbRect = CRect(static_cast<float>(left), static_cast<float>(B - s + 2),
                            static_cast<float>(left + part(L, m_itemsPerPage)), static_cast<float>(B - 2));
    }
}

// The flag is tested first because a hidden scrollbar leaves an old thumb rectangle behind.
bool CCollectionViewContainer::OverThumb(const CPoint& where) const
{
    return m_scrollbarShown && m_thumbRect.pointInside(where);
}

bool CCollectionViewContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CCollectionViewContainer") == 0) ||
           CBaseViewContainer::isTypeOf(className);
}

// The items are painted first so that the scrollbar lies on top of them.
void CCollectionViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    CBaseViewContainer::drawRect(context, updateRect);
    if (!context || !m_scrollbarShown || !m_scrollbarStyle)
        return;
    // Opacity tells the state: 0.25 with the mouse outside, 0.5 inside, 0.75 over the thumb and 1
    // while dragging.
    const float a = !m_mouseInside ? 0.25f : (m_handleDragging ? 1.f : (m_overHandle ? 0.75f : 0.5f));
    CColor frame, back, fore;
    m_scrollbarStyle->GetFrameColor(frame, 1.f, a);
    m_scrollbarStyle->GetBackColor(back, 1.f, a);
    m_scrollbarStyle->GetForeColor(fore, 1.f, a);
    const auto r = static_cast<float>(Trunc(m_scrollbarStyle->GetTopLeftRadius()));
    CRect oldClip;
    context->getClipRect(oldClip);
    // Painting is limited to the part shared by the update area, this view and the clip already
    // set by the caller. The early return comes before the clip is changed, so nothing has to be
    // restored there.
    CRect area = updateRect;
    area.bound(m_size);
    area.bound(oldClip);
    if (area.isEmpty())
        return;
    context->setClipRect(area);
    DrawRoundRect(context, m_trackRect, r, r, r, r, kDrawFilledAndStroked, m_scrollbarStyle->GetLineWidth(), &frame,
                  &back);
    // The thumb is drawn without anti-aliasing to keep its edges sharp; the former mode and clip
    // are put back for whatever is drawn next.
    const CDrawMode mode = context->getDrawMode();
    context->setDrawMode(kAliasing);
    context->setFillColor(fore);
    context->drawRect(m_thumbRect, kDrawFilled);
    context->setDrawMode(mode);
    context->setClipRect(oldClip);
}

// Only refreshes the highlight and does not claim the event.
CMouseEventResult CCollectionViewContainer::onMouseEntered(CPoint& where, const CButtonState&)
{
    m_mouseInside = true;
    m_overHandle = OverThumb(where);
    invalid();
    return kMouseEventNotImplemented;
}

CMouseEventResult CCollectionViewContainer::onMouseExited(CPoint&, const CButtonState&)
{
    // A drag goes on when the pointer leaves the view, so the highlight stays until onMouseUp
    // works out the state again.
    if (!m_handleDragging)
    {
        m_mouseInside = false;
        m_overHandle = false;
        invalid();
    }
    return kMouseEventNotImplemented;
}

CMouseEventResult CCollectionViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (OverThumb(where))
    {
        // Moves are measured from this fixed start and not from the last event, so rounding errors
        // do not add up during a drag.
        m_firstVisibleAtDragStart = m_firstVisible;
        m_mouseDownPoint = where;
        m_handleDragging = true;
        m_dragging = false;
        return kMouseEventHandled;
    }
    return CBaseViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult CCollectionViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_handleDragging)
    {
        const bool over = OverThumb(where);
        if (over != m_overHandle)
        {
            m_overHandle = over;
            invalid();
        }
        return CBaseViewContainer::onMouseMoved(where, buttons);
    }
    // The pointer's distance is scaled from track pixels to items. On a track of 200 with ten
    // items, a move of 45 gives 2.25; added to a start index of 3 that is 5.25, so item 5 comes
    // first.
    const int32_t n = GetItemCount();
    int32_t f = m_firstVisibleAtDragStart;
    if (m_vertical)
    {
        const float length = m_trackRect.bottom - m_trackRect.top;
        // An empty track maps every drag to where it started.
        if (length > 0.f)
            f = Trunc((where.y - m_mouseDownPoint.y) * static_cast<float>(n) / length +
                      static_cast<float>(m_firstVisibleAtDragStart));
        f = std::max(0, f);
        if (n > m_itemsPerPage)
            f = std::min(f, n - m_itemsPerPage);
    }
    else
    {
        const float length = m_trackRect.right - m_trackRect.left;
        if (length > 0.f)
            f = Trunc((where.x - m_mouseDownPoint.x) * static_cast<float>(n) / length +
                      static_cast<float>(m_firstVisibleAtDragStart));
    }
    // Many small moves map to the same index; comparing first avoids a new layout for those.
    // ScrollTo bounds the index again in both directions.
    if (f != m_firstVisible)
    {
        ScrollTo(f);
        UpdateScrollbar();
    }
    return kMouseEventHandled;
}

CMouseEventResult CCollectionViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    // A release over the thumb is consumed even without a drag. After a drag the pointer may be
    // anywhere, so both highlight flags are taken from its position.
    if (m_handleDragging || OverThumb(where))
    {
        m_mouseInside = getViewSize().pointInside(where);
        m_overHandle = OverThumb(where);
        m_handleDragging = false;
        invalid();
        return kMouseEventHandled;
    }
    return CBaseViewContainer::onMouseUp(where, buttons);
}

// Inherited handling goes first, and only a wheel event it leaves unhandled scrolls this list. A
// positive direction moves toward the first item; ScrollTo stops at both ends, and the event
// counts as handled even there.
bool CCollectionViewContainer::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                       const CButtonState& buttons)
{
    if (CBaseViewContainer::onWheel(where, axis, distance, buttons))
        return true;
    if (distance == 0.f || !m_scrollbarShown)
        return false;
    ScrollTo(m_firstVisible - Trunc(GetWheelDirection(distance)));
    UpdateScrollbar();
    return true;
}

// Refreshes the page size only. Items and scrollbar stay where they are until ScrollTo and
// UpdateScrollbar run.
void CCollectionViewContainer::setViewSize(const CRect& rect, bool doInvalid)
{
    CBaseViewContainer::setViewSize(rect, doInvalid);
    ComputeItemsPerPage();
}

void CCollectionViewContainer::OnParentSizeChanged(int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom,
                                                   CView* parent)
{
    const CRect old = m_size;
    CBaseViewContainer::OnParentSizeChanged(dLeft, dTop, dRight, dBottom, parent);
    // An unchanged size keeps the scroll position; a changed one returns to the first item.
    if (m_size == old)
        return;
    UpdateScrollbar();
    ScrollTo(0);
}

// ScrollTo with the current index gives the new item its place and visibility without moving the
// page.
void CCollectionViewContainer::OnChildAdded(CChunkInstance* child)
{
    AddItem(child);
    UpdateScrollbar();
    ScrollTo(m_firstVisible);
    UpdateScrollbar();
}

// Looks the item up by key hash, so the child's key must still be the one it had in AddItem. The
// first match is removed; without a match the list stays as it is.
void CCollectionViewContainer::OnChildRemoved(CChunkInstance* child)
{
    const uint32_t hash = KeyHash(child);
    for (size_t i = 0; i < m_itemKeys.size(); ++i)
    {
        if (m_itemKeys[i] != hash)
            continue;
        CView* item = m_items[i];
        m_items.erase(m_items.begin() + static_cast<ptrdiff_t>(i));
        m_itemKeys.erase(m_itemKeys.begin() + static_cast<ptrdiff_t>(i));
        // The child reference exists only if addView accepted the item, hence the test. The list's
        // own reference goes last, which keeps the pointer valid through removeView.
        if (isChild(item))
            removeView(item, true);
        item->forget();
        break;
    }
    UpdateScrollbar();
    // Removing an item can lower the last allowed index: ten items with four per page scrolled to
    // 6 become nine, and ScrollTo moves to 5. The thumb is then computed again from that index.
    ScrollTo(m_firstVisible);
    UpdateScrollbar();
}
