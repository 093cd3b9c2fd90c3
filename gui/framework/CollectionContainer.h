// A strip of module panels, one per child of a collection node (the sound modules or modulation
// sources of a layer, the effects of a rack), each built from a template chosen by the child's
// chunk type and panel size; above it a bar with add, delete and view-size buttons and a scrollbar
// that is at the same time a miniature of the strip.
#pragma once
#include "gui/framework/BaseViewContainer.h"

#include <string>
#include <vector>

class CComplexMidiSynthPreset;

class CBaseCollectionContainer : public CBaseViewContainer, public CChunkListener
{
public:
    enum EViewMode : int32_t { kMinimized = 0, kNarrow = 1, kDefault = 2, kWide = 3 };
    enum EArea : int32_t
    {
        kNone = -1,
        kAddButton = 0,
        kDeleteButton = 1,
        kViewButton = 2,
        kNextButton = 3,
        kPreviousButton = 4,
        kTrack = 5,
        kThumb = 6,
    };
    static constexpr int32_t kButtons = 5;

    CBaseCollectionContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                             CChunkInstance* collection, bool hiRes, int32_t anchors, int32_t horizontalScaling,
                             int32_t verticalScaling, int32_t templateCount, CViewTemplate* const* templates,
                             const int32_t* templateChunkTypes, const int32_t* templateModes,
                             CMyImageList* const* buttonImages, CSkinStyle* backgroundStyle,
                             CSkinStyle* scrollbarStyle, int32_t scrollbarWidth, int32_t scrollbarHeight,
                             int32_t scrollbarPosition, int32_t spacing, int32_t viewModeParameterIndex);
    CBaseCollectionContainer(const CBaseCollectionContainer& other);
    ~CBaseCollectionContainer() override;

    virtual void Init();
    virtual void DrawButtons(VSTGUI::CDrawContext* context);
    virtual void DrawScrollbar(VSTGUI::CDrawContext* context);
    virtual int32_t HitTestBar(const VSTGUI::CPoint& where) const;
    virtual void UpdateHover(const VSTGUI::CPoint& where);
    virtual void ScrollTo(int32_t position);
    virtual void LayoutBar();
    virtual bool CanAdd() const { return false; }
    virtual bool CanDelete() const { return false; }
    virtual VSTGUI::CMouseEventResult OnAddButton() { return VSTGUI::kMouseEventNotHandled; }
    virtual VSTGUI::CMouseEventResult OnDeleteButton() { return VSTGUI::kMouseEventNotHandled; }
    virtual VSTGUI::CMouseEventResult OnViewButton();
    virtual VSTGUI::CMouseEventResult OnNextButton() { return VSTGUI::kMouseEventNotHandled; }
    virtual VSTGUI::CMouseEventResult OnPreviousButton() { return VSTGUI::kMouseEventNotHandled; }
    virtual void AddItemView(CChunkInstance* child);
    virtual bool RemoveItemView(CChunkInstance* child);
    virtual void CreateItemViews();
    virtual void DestroyItemViews();
    virtual void LayoutItems();
    virtual int32_t FindItem(const char* key) const;
    virtual int32_t FindInsertPosition(CChunkInstance* child) const;
    virtual bool IsItemShown(int32_t chunkType) const { (void)chunkType; return true; }
    virtual void SetViewMode(int32_t mode) { m_viewMode = mode; }
    virtual int32_t GetItemAt(int32_t displayPosition) const;
    // Shows a menu of (text, tag) entries below rect (parent coordinates); the chosen tag or -1.
    virtual int32_t RunPopupMenu(const std::vector<std::pair<std::string, int32_t>>& entries,
                                 const VSTGUI::CRect& rect);
    virtual void SortItems();

    CViewTemplate* FindTemplate(int32_t chunkType, int32_t mode, bool exact) const;

    // State for tests and subclasses
    int32_t GetItemCount() const { return static_cast<int32_t>(m_itemViews.size()); }
    VSTGUI::CView* GetItemView(int32_t i) const;
    const char* GetItemKey(int32_t i) const;
    int32_t GetItemMode(int32_t i) const;
    const std::vector<int32_t>& GetDisplayOrder() const { return m_displayOrder; }
    int32_t GetScrollPosition() const { return m_scrollPosition; }
    int32_t GetStripWidth() const { return m_stripWidth; }
    bool IsScrollbarVisible() const { return m_scrollbarVisible; }
    bool IsButtonVisible(int32_t button) const;
    int32_t GetHoveredArea() const { return m_hoveredArea; }
    float GetBrightness(int32_t area) const;
    const VSTGUI::CRect& GetViewport() const { return m_viewport; }
    const VSTGUI::CRect& GetBar() const { return m_bar; }
    const VSTGUI::CRect& GetTrackRect() const { return m_trackRect; }
    const VSTGUI::CRect& GetThumbRect() const { return m_thumbRect; }
    const VSTGUI::CRect& GetButtonRect(int32_t button) const;
    CChunkInstance* GetCollection() const { return m_collection; }
    int32_t GetViewMode() const { return m_viewMode; }

    // Toolkit
    void beforeDelete() override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CBaseCollectionContainer(*this); }
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void OnSizeChanged() override;
    void ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk) override;
    bool GetResourceKey(char* key, int32_t size) const override;

    // Listener
    void OnChildAdded(CChunkInstance* child) override;
    void OnChildRemoved(CChunkInstance* child) override;
    void OnChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild) override;
    void OnParameterChanged(CParameter* parameter) override;
    void OnNotify(int32_t, int32_t) override {}

protected:
    void ComputeRegions();
    void ComputeThumb();
    // Takes every panel off the container; the item list keeps them.
    void RemoveChildViews();
    // Places a panel as a child view (it holds a reference of its own while it is one).
    void AddChildView(VSTGUI::CView* view);
    // A panel for the child in a mode, from the template that mode falls back to; one reference.
    VSTGUI::CView* InstantiatePanel(CChunkInstance* child, int32_t mode, int32_t* templateMode);
    void ReplacePanel(int32_t index, VSTGUI::CView* panel, int32_t mode);
    CChunkInstance* ChildOfItem(int32_t index) const;
    static int32_t ModeOf(CChunkInstance* child);
    float LineWidth() const;
    void ReleaseItems();
    // Names panel k after its child, places it at (x, top of the viewport) with its own size,
    // shows it only where it meets the viewport and adds it as a child; its rectangle.
    VSTGUI::CRect PlacePanel(int32_t k, float x);

    CMyImageList* m_buttonImages[kButtons] {};
    bool m_buttonVisible[kButtons] {};
    float m_brightness[7] {};
    VSTGUI::CRect m_buttonRects[kButtons];
    VSTGUI::CRect m_trackRect;
    VSTGUI::CRect m_thumbRect;
    VSTGUI::CRect m_viewport;
    VSTGUI::CRect m_bar;
    std::vector<CViewTemplate*> m_templates;
    std::vector<int32_t> m_templateChunkTypes;
    std::vector<int32_t> m_templateModes;
    CComplexMidiSynthPreset* m_rootPreset {nullptr};
    CChunkInstance* m_collection {nullptr};
    int32_t m_viewModeParameterIndex;
    CSkinStyle* m_scrollbarStyle;
    int32_t m_viewMode {kDefault};
    int32_t m_scrollbarWidth;
    int32_t m_scrollbarHeight;
    int32_t m_scrollbarPosition;
    int32_t m_scrollPosition {-1};
    int32_t m_spacing;
    int32_t m_stripWidth {0};
    int32_t m_hoveredArea {kNone};
    int32_t m_thumbStart {0};
    uint32_t m_pressTime {0};
    VSTGUI::CPoint m_pressPoint;
    bool m_scrollbarVisible {false};
    bool m_thumbDragging {false};
    std::vector<VSTGUI::CView*> m_itemViews;
    std::vector<std::string> m_itemKeys;
    std::vector<int32_t> m_itemModes;
    std::vector<int32_t> m_displayOrder;
};

// Linear maps between ranges that treat an empty source range as mapping everything to the
// start of the target range (a strip or track of no length).
int32_t MapIntRangeSafe(int32_t value, int32_t fromLow, int32_t fromHigh, int32_t toLow, int32_t toHigh, bool clamp);
int32_t MapRangeToIntSafe(float value, float fromLow, float fromHigh, int32_t toLow, int32_t toHigh, bool clamp);
