// The children of a collection node as a row or column of equal items built from one template,
// paged through whole items with a scrollbar when they do not all fit.
#pragma once
#include "gui/framework/BaseViewContainer.h"

#include <vector>

// Keeps three things in step: the list of items, the index of the first visible one and the
// scrollbar rectangles. Code that changes the first two must call ScrollTo and then
// UpdateScrollbar.
class CCollectionViewContainer : public CBaseViewContainer, public CChunkListener
{
public:
    CCollectionViewContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CMyImageList* background,
                             CSkinStyle* backgroundStyle, CChunkInstance* collection, CBaseEditor* editor,
                             CViewTemplate* creator, const CSkinElement* itemElement, int32_t itemWidth,
                             int32_t itemHeight, int32_t itemGap, CSkinStyle* scrollbarStyle, int32_t scrollbarSize,
                             int32_t scrollbarMargin, int32_t totalHeight, int32_t totalWidth, bool hiRes,
                             int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling);
    // Builds new items from the same node and template, and takes over the scroll position.
    CCollectionViewContainer(const CCollectionViewContainer& other);
    ~CCollectionViewContainer() override;

    // False when the item could not be built or its root is not a container.
    bool AddItem(CChunkInstance* child);
    // Takes any index and bounds it so that the last page stays full.
    void ScrollTo(int32_t first);
    // Reads the current first index and page size, so it belongs after ScrollTo when either may
    // have changed.
    void UpdateScrollbar();

    int32_t GetItemCount() const { return static_cast<int32_t>(m_items.size()); }
    // Returns null for an index out of range. The caller gets no reference of its own.
    VSTGUI::CView* GetItem(int32_t i) const { return i >= 0 && i < GetItemCount() ? m_items[size_t(i)] : nullptr; }
    int32_t GetFirstVisible() const { return m_firstVisible; }
    int32_t GetItemsPerPage() const { return m_itemsPerPage; }
    bool IsVertical() const { return m_vertical; }
    bool IsScrollbarShown() const { return m_scrollbarShown; }
    const VSTGUI::CRect& GetTrackRect() const { return m_trackRect; }
    const VSTGUI::CRect& GetThumbRect() const { return m_thumbRect; }

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CCollectionViewContainer(*this); }
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void OnParentSizeChanged(int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom,
                             VSTGUI::CView* parent) override;
    void OnChildAdded(CChunkInstance* child) override;
    void OnChildRemoved(CChunkInstance* child) override;

private:
    void ComputeItemsPerPage();
    bool OverThumb(const VSTGUI::CPoint& where) const;
    // Drops the references held by m_items, not those held as children.
    void ReleaseItems();

    CViewTemplate* m_creator;
    CBaseEditor* m_collectionEditor;
    CSkinStyle* m_scrollbarStyle;
    const CSkinElement* m_itemElement;
    // Owns one reference to each item, besides the one the child list holds.
    std::vector<VSTGUI::CView*> m_items;
    // Key hashes parallel to m_items: entry i belongs to item i, so insert and erase in both.
    std::vector<uint32_t> m_itemKeys;
    int32_t m_firstVisible {0};
    int32_t m_itemWidth;
    int32_t m_itemHeight;
    int32_t m_itemGap;
    // Number of whole items that fit; zero when not even one does.
    int32_t m_itemsPerPage {0};
    int32_t m_scrollbarSize;
    int32_t m_scrollbarMargin;
    // First index when the thumb was grabbed; drag distances are added to it.
    int32_t m_firstVisibleAtDragStart {0};
    // True for a column, fixed at construction from the item's proportions.
    bool m_vertical;
    bool m_scrollbarShown {false};
    // Set from a press on the thumb until the release, even while the pointer is outside.
    bool m_handleDragging {false};
    bool m_mouseInside {false};
    bool m_overHandle {false};
    // In the same coordinates as m_size, and valid only while m_scrollbarShown is set.
    VSTGUI::CRect m_trackRect;
    VSTGUI::CRect m_thumbRect;
};
