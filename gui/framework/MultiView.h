// A container that owns several pages and shows exactly one of them; bound controls (group and
// text buttons, on/off buttons, dropdowns, up/down buttons) switch the page.
#pragma once
#include "gui/framework/BaseViewContainer.h"

#include <memory>
#include <vector>

struct SMultiViewPage
{
    VSTGUI::CView* view {nullptr};  // one reference
    char name[32] {};
    uint32_t hash {0};
};

struct SMultiViewBinding
{
    VSTGUI::CControl* control {nullptr};
    int32_t value {0};
    int32_t page {0};
};

class CMultiView : public CBaseViewContainer, public VSTGUI::IControlListener, public IRegisteredView
{
public:
    CMultiView(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor, CChunkInstance* chunk, bool hiRes,
               int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling, const char* name);
    CMultiView(const CMultiView& other);
    ~CMultiView() override;

    // Pages
    void AddView(VSTGUI::CView* page, int32_t index, const char* name);
    void RemoveView(const char* name);
    int32_t FindSortedInsertIndex(const char* name) const;
    virtual void SetViewOrder(const std::vector<const char*>& names);
    virtual void SelectView(int32_t index);
    virtual void SelectViewByName(const char* name);
    virtual void RemoveAllViews();
    // Logs every page whose reference count breaks the invariant; returns how many did.
    int32_t CheckReferences() const;

    // Controls
    void BindControl(VSTGUI::CControl* control, int32_t value, int32_t page);

    int32_t GetPageCount() const { return static_cast<int32_t>(m_pages.size()); }
    VSTGUI::CView* GetPage(int32_t index) const;
    int32_t GetCurrentIndex() const { return m_currentIndex; }
    VSTGUI::CView* GetCurrentPage() const { return m_currentPage; }
    VSTGUI::CControl* GetCurrentControl() const { return m_currentControl; }
    const char* GetMultiViewName() const { return m_viewName; }
    int32_t GetBindingCount() const { return static_cast<int32_t>(m_bindings.size()); }

    // Toolkit
    void beforeDelete() override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CMultiView(*this); }
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    void ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk) override;
    void OnParentSizeChanged(int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom,
                             VSTGUI::CView* parent) override;
    void valueChanged(VSTGUI::CControl* control) override;
    CBaseEditor* GetRegistryEditor() const override { return m_registry; }
    void SetRegistryEditor(CBaseEditor* editor) override { m_registry = editor; }

protected:
    // Puts a page on show as the only child (it holds a second reference while shown).
    void ShowAsChild(VSTGUI::CView* page);
    // Takes the shown page off; its record keeps it.
    void HideChild(VSTGUI::CView* page);
    static void SetShownMark(VSTGUI::CControl* control, bool state);

    char m_viewName[64] {};
    std::vector<std::unique_ptr<SMultiViewPage>> m_pages;
    std::vector<SMultiViewBinding> m_bindings;
    int32_t m_currentIndex {-1};
    VSTGUI::CControl* m_currentControl {nullptr};
    VSTGUI::CView* m_currentPage {nullptr};
    char m_currentName[32] {};
    bool m_changeGuard {false};
    bool m_selectGuard {false};
    // The editor whose registry maps the name to this view; it clears the link when it forgets it.
    CBaseEditor* m_registry {nullptr};
};
