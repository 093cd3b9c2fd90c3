// The modulation matrix page: the matrix entries as a paged list of rows, each row built from the
// skin's item template and bound to its entry, filtered by scope, source or target, with its own
// scrollbar and one highlighted entry; and the editor of one entry, which keeps the row's source
// menu current and turns its remove button into an undoable removal.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/framework/BaseViewContainer.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/EditorServices.h"
#include "gui/modviews/RegisteredName.h"

class CComplexMidiSynthPreset;
class CModMatrixEntryChunkInstance;
class CSkinStyleImpl;
class CViewTemplateImpl;
namespace tinyxml2
{
class XMLElement;
}

// The source menu of a row, which reloads the source names of its entry's layer.
class IModMatrixSourceList
{
public:
    virtual void RefreshSourceList() = 0;

protected:
    ~IModMatrixSourceList() = default;
};

struct SModMatrixListSettings
{
    CViewTemplateImpl* owner = nullptr;                 // the template that reads the item element
    const tinyxml2::XMLElement* itemElement = nullptr;  // one row
    CComplexMidiSynthPreset* preset = nullptr;
    int32_t columnWidth = 0;
    int32_t rowHeight = 0;
    int32_t itemsPerPage = 4;
    int32_t padding = 4;
    VSTGUI::CColor separatorColor {0, 0, 0, 0};
    CSkinStyleImpl* scrollbarStyle = nullptr;
    CSkinStyleImpl* scrollbarHandleStyle = nullptr;
    int32_t scrollbarSize = 16;
    int32_t scrollbarPadding = 4;
    float scale = 1.0f;  // the skin's: the highlight frame's width and gap follow it
};

class CModMatrixViewContainer : public CBaseViewContainer,
                                public CChunkListener,
                                public IModMatrixView,
                                public CRegisteredName
{
public:
    CModMatrixViewContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CMyImageList* background,
                            CSkinStyle* backgroundStyle, CChunkInstance* matrix, CBaseEditor* editor,
                            const SModMatrixListSettings& settings, int32_t totalWidth, int32_t totalHeight, bool hiRes,
                            int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling);
    ~CModMatrixViewContainer() override;
    CModMatrixViewContainer(const CModMatrixViewContainer&) = delete;
    CModMatrixViewContainer& operator=(const CModMatrixViewContainer&) = delete;

    // The list's own operations.
    void Clear();
    void Rebuild();
    void SetFilter(int mode, int scope, int source, uint32_t targetHash) override;
    void HighlightEntry(int entryIndex);
    void ScrollTo(int first);

    // IModMatrixView
    void SelectEntry(int entryIndex) override { HighlightEntry(entryIndex); }
    void ScrollPage(int direction) override { ScrollTo(m_first + direction * m_itemsPerPage); }
    void RebuildSourceMenus() override;

    // Toolkit
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    void beforeDelete() override;

    // CChunkListener
    void OnChildAdded(CChunkInstance* child) override;
    void OnChildRemoved(CChunkInstance* child) override;

    // State for the editor root and tests.
    int GetRowCount() const { return int(m_rows.size()); }
    VSTGUI::CView* GetRow(int i) const { return i >= 0 && i < GetRowCount() ? m_rows[size_t(i)] : nullptr; }
    const std::vector<int32_t>& GetFiltered() const { return m_filtered; }
    int GetFirstShown() const { return m_first; }
    int GetHighlightedEntry() const { return m_highlighted; }
    int GetItemsPerPage() const { return m_itemsPerPage; }
    bool IsScrollbarShown() const { return m_scrollbarShown; }
    bool IsHorizontal() const { return m_horizontal; }
    const VSTGUI::CRect& GetTrackRect() const { return m_track; }
    const VSTGUI::CRect& GetHandleRect() const { return m_handle; }
    // The entry index a shown row stands for; -1 for none.
    int EntryOfRow(const VSTGUI::CView* row) const;

private:
    void AddRow(CModMatrixEntryChunkInstance* entry, int at);
    void RemoveRow(CChunkInstance* entry);
    void FollowEntryOrder();
    void UpdateScrollbar();
    void LayOutPage(int first);
    bool TreeApplied() const;
    bool TreeBusy() const;
    CChunkInstance* Matrix() const;

    SModMatrixListSettings m_settings;
    CBaseEditor* m_matrixEditor = nullptr;
    std::vector<VSTGUI::CView*> m_rows;
    std::vector<uint32_t> m_rowKeys;
    std::vector<int32_t> m_filtered;
    VSTGUI::CRect m_track;
    VSTGUI::CRect m_handle;
    float m_entriesPerPixel = 0.0f;
    bool m_scrollbarShown = false;
    int m_highlighted = -1;
    int m_first = 0;
    int m_columnWidth;
    int m_rowHeight;
    int m_padding;
    int m_itemsPerPage;
    bool m_horizontal = false;
    bool m_mouseInside = false;
    bool m_overHandle = false;
    bool m_built = false;
    int m_lastMode = 0;
    int m_lastScope = 0;
    int m_lastSource = 0;
    uint32_t m_lastTarget = 0;
    bool m_handlePressed = false;
    int m_firstAtPress = 0;
    VSTGUI::CPoint m_lastPoint;
};

// The editor of one matrix entry.
class CModMatrixEditor : public CBaseEditor
{
public:
    CModMatrixEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    void RefreshControls() override;
    void OnValueEdited(CParameter* parameter, float oldValue, float newValue) override;
    // The row's remove button: an undoable removal through the editor root.
    static bool OnRemoveClicked(void* context, struct SControlEvent* event);
};

void RegisterModMatrixViewBuilder();
