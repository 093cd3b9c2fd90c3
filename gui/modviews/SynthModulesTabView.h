// A strip of tabs, one per child of a collection (the layers, a layer's modules or its sources),
// with up to five header buttons (add, delete, tab list, next, previous). Choosing a tab shows the
// page of that name in a linked multi view, or binds a linked template view to that child, and
// keeps the tab's key in a text parameter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/framework/BaseViewContainer.h"
#include "gui/framework/ChunkListener.h"
#include "gui/modviews/RegisteredName.h"
#include "gui/framework/ViewPointer.h"

class CComplexMidiSynthPreset;
class CMenuBuilder;
class CMultiView;
class CSkinStyleImpl;
class CViewTemplateImpl;
namespace tinyxml2
{
class XMLElement;
}

// Children arrive and leave through the CChunkListener callbacks OnChildAdded and OnChildRemoved,
// while the container base holds the views. The chunk being listened to is itself the collection,
// as Collection() shows, so there is no second pointer to keep in step with it.
class CSynthModulesTabView : public CBaseControlContainer, public CChunkListener, public CRegisteredName
{
public:
    enum EMode
    {
        kModeAll = 0,
        kModeGenerators = 1,
        kModeEffects = 2,
        kModeSources = 3,
        kModeLayers = 4,
    };
    // The values serve as array indexes: IsButtonShown reads m_shown with them, and the header
    // rectangles at the front of m_rects take the same numbers. Reordering them means reordering
    // SLook::images too.
    enum EButton
    {
        kAdd = 0,
        kDelete = 1,
        kList = 2,
        kNext = 3,
        kPrevious = 4,
        // The number of buttons, not a button. It sizes m_shown and m_intensity and equals the
        // offset of the first tab in m_rects.
        kButtons = 5,
    };
    struct SLook
    {
        // The first five entries follow EButton, so images[kList] is the list image. The tab image
        // comes after them at index 5, which is kButtons.
        CMyImageList* images[6] = {};  // add, delete, list, next, previous, tab
        CSkinStyleImpl* tabStyle = nullptr;
        CSkinStyleImpl* selectedTabStyle = nullptr;
        int32_t tabWidth = 0;
        int32_t tabSpacing = 4;
        int32_t buttonWidth = 0;
    };

    CSynthModulesTabView(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                         CSkinStyle* backgroundStyle, CComplexMidiSynthPreset* preset, CChunkInstance* collection,
                         CParameter* tabParameter, CViewTemplateImpl* owner, const tinyxml2::XMLElement* tabLayout,
                         CMultiView* multiView, CBaseViewContainer* templateView, int mode, const SLook& look, bool hiRes);
    ~CSynthModulesTabView() override;
    CSynthModulesTabView(const CSynthModulesTabView&) = delete;
    CSynthModulesTabView& operator=(const CSynthModulesTabView&) = delete;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // Gives null in line with the deleted copy constructor, so code that clones views gets no
    // second strip.
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void beforeDelete() override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk) override;
    void SetText(const char* text) override;

    void OnChildAdded(CChunkInstance* child) override;
    void OnChildRemoved(CChunkInstance* child) override;

    void SelectTab(int position);
    void ScrollTabsTo(int first);
    void SetDropHighlight(const char* draggedKey, const char* hoveredKey);
    bool CanAddTab() const;
    // The header menus, built without showing them, and the answer to a chosen tag.
    void BuildAddMenu(CMenuBuilder& menu) const;
    void BuildRemoveMenu(CMenuBuilder& menu) const;
    void BuildListMenu(CMenuBuilder& menu) const;
    void Choose(const CMenuBuilder& menu, int32_t tag);

    int GetTabCount() const { return int(m_tabs.size()); }
    // An index out of range gives an empty string, so the result of GetSelectedTab() can be passed
    // on even when it is -1. The range is tested against m_tabs but the key is read from m_keys,
    // so both vectors must have the same length. The pointer belongs to the stored string and ends
    // with it.
    const char* GetTabKey(int i) const { return i >= 0 && i < GetTabCount() ? m_keys[size_t(i)].c_str() : ""; }
    int GetSelectedTab() const { return m_selected; }
    int GetFirstVisible() const { return m_first; }
    int GetLastVisible() const { return m_last; }
    int GetVisibleCount() const { return m_visible; }
    int GetHovered() const { return m_hovered; }
    int GetDropHighlight() const { return m_dropHighlight; }
    bool IsButtonShown(int button) const { return button >= 0 && button < kButtons && m_shown[button]; }
    // Takes an index into m_rects, not a tab number: tab 2 is at 5 + 2 = 7. The caller must keep
    // the index within the vector, and the reference lasts only until m_rects is rebuilt.
    const VSTGUI::CRect& GetRect(int i) const { return m_rects[size_t(i)]; }

private:
    void BuildTabs();
    void ClearTabs();
    void AddTab(CChunkInstance* child, int at);
    void UpdateButtons();
    void ComputeCounts();
    void UpdateHover(const VSTGUI::CPoint& local);
    void RunMenu(int button);
    void StoreKey(const char* key);
    // The listened chunk is the single record of which collection is shown.
    CChunkInstance* Collection() const { return GetListenedChunk(); }

    CComplexMidiSynthPreset* m_preset;
    CViewTemplateImpl* m_owner;
    // A tinyxml2 element belongs to its document, so that document must live as long as this
    // pointer is used.
    const tinyxml2::XMLElement* m_tabLayout;
    TViewPointer<CMultiView> m_multiView;
    TViewPointer<CBaseViewContainer> m_templateView;
    int m_mode;
    SLook m_look;
    std::vector<VSTGUI::CView*> m_tabs;
    // Parallel to m_tabs: entry i is the key of tab i, so insertions and removals must touch both.
    std::vector<std::string> m_keys;
    std::vector<VSTGUI::CRect> m_rects;  // 0..4 header buttons, 5 + i tab i
    int m_hovered = -1;
    int m_selected = -1;
    int m_first = 0;
    // Starts one below m_first, which makes the range empty: -1 - 0 + 1 = 0 tabs, in agreement
    // with m_visible.
    int m_last = -1;
    int m_dropHighlight = -1;
    int m_tabHeight = 0;
    int m_margin = 1;
    int m_countFive = 0;
    int m_countTwo = 0;
    int m_visible = 0;
    // Indexed by EButton; no button counts as shown until this is filled in.
    bool m_shown[kButtons] = {};
    float m_intensity[kButtons] = {};
    bool m_adding = false;
    bool m_removing = false;
    bool m_horizontal = false;
    bool m_overflow = false;
    bool m_mouseInside = false;
};

void RegisterTabViewBuilder();
