// The tree list: rows named by backslash-separated paths in levels, a "+" or "-" box that
// collapses or expands a row with children, one or several selected rows written and read as
// paths joined by "%", its own scroll bar, sorted top-level rows and bold highlighted rows.
#pragma once
#include "foundation/Sortable.h"
#include "gui/framework/BaseControl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "gui/framework/ViewPointer.h"

class CMyStringList;
class CSkinStyleImpl;
class CTreeView;

// The path identifies a node and the name is what is shown. Parent and child links are plain
// pointers to nodes owned by the tree, so nodes must not outlive one another's use of them.
class CTreeNode : public CSortable
{
public:
    CTreeNode(const char* path, int64_t value, CTreeView* tree, void* data);
    ~CTreeNode() override = default;
    int Compare(const CSortable* other) const override;

    void SetExpanded(bool expanded);
    void SetSelected(bool selected);
    void ToggleSelected() { SetSelected(!m_selected); }
    void ToggleExpanded() { SetExpanded(!m_expanded); }
    int32_t CountShownRows() const;
    void SetName(const char* name);
    void SetValue(int64_t value) { m_value = value; }
    void SetData(void* data) { m_data = data; }
    void SetVisible(bool visible);
    // draw sets this again for the rows it shows, so a value set from outside does not last there;
    // use the tree's highlight text.
    void SetHighlighted(bool highlighted) { m_highlighted = highlighted; }
    // Stores the pointer and nothing else: the child's constructor sets its own parent and level.
    void AddChild(CTreeNode* child) { m_children.push_back(child); }

    const char* GetName() const { return m_name; }
    const char* GetPath() const { return m_path; }
    int32_t GetLevel() const { return m_level; }
    CTreeNode* GetParent() const { return m_parent; }
    bool IsExpanded() const { return m_expanded; }
    bool IsSelected() const { return m_selected; }
    bool IsVisible() const { return m_visible; }
    int32_t GetRow() const { return m_row; }
    int64_t GetValue() const { return m_value; }
    void* GetData() const { return m_data; }
    int32_t GetChildCount() const { return static_cast<int32_t>(m_children.size()); }
    // No range check here, unlike GetNode and GetRowNode in the tree: i must be below
    // GetChildCount().
    CTreeNode* GetChild(int i) const { return m_children[size_t(i)]; }
    // The three rectangles date from the last layout that included this node; a node hidden since
    // then keeps its old ones.
    const VSTGUI::CRect& GetRowRect() const { return m_rowRect; }
    const VSTGUI::CRect& GetTextRect() const { return m_textRect; }
    const VSTGUI::CRect& GetExpanderRect() const { return m_expanderRect; }

private:
    // The tree writes rows and rectangles during layout and sets m_selected directly, without the
    // redraw and parent opening of SetSelected.
    friend class CTreeView;
    char m_name[32] = {};
    char m_path[128] = {};
    int32_t m_level = 0;
    TViewPointer<CTreeView> m_tree;
    // Null at the top level, including when the path has a backslash but its parent was not found.
    CTreeNode* m_parent = nullptr;
    bool m_expanded = false;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_visible = true;
    int32_t m_row = -1;
    // One past the last row of this branch: a node at row 3 with two collapsed children shown has
    // 6 here.
    int32_t m_rowEnd = 0;
    int64_t m_value = 0;
    // Handed to NotifyClick and compared by address; the tree neither reads through it nor frees
    // it.
    void* m_data = nullptr;
    VSTGUI::CRect m_rowRect, m_textRect, m_expanderRect;
    std::vector<CTreeNode*> m_children;
};

// Node indexes and row indexes are separate: GetNode and RenameNode count in m_nodes, GetRowNode
// and SelectRow in the shown rows. A collapsed or sorted tree makes them differ.
class CTreeView : public CBaseControl
{
public:
    CTreeView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
              CChunkInstance* node, CMyImageList* image, int32_t itemHeight, int32_t itemSpacing,
              CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
              CSkinStyleImpl* scrollBarStyle, bool multipleSelection, int32_t scrollBarWidth,
              int32_t scrollBarSpacing, bool sorted, const char* tooltipTitle, const char* tooltipText,
              const char* name);
    // The copy takes the settings and the highlight text, and no nodes.
    CTreeView(const CTreeView& other);
    ~CTreeView() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CTreeView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    // The text of this control is its selection: what GetValueText writes can be passed back here.
    void SetText(const char* text) override { SelectPath(text); }
    virtual void GetValueText(char* out, int length) const { GetSelectedPaths(out, length); }
    void OnContentRectChanged(const VSTGUI::CRect&) override { Layout(); }

    CTreeNode* AddNode(const char* path, int64_t value, void* data);
    void AddNodes(const CMyStringList* list, int32_t tag);
    CTreeNode* FindNode(const char* text) const;
    // The node of exactly this path, null when none.
    CTreeNode* FindNodeByPath(const char* path) const;
    void Clear();
    void SelectPath(const char* paths);
    void GetSelectedPaths(char* out, int length) const;
    void SelectRow(int32_t index);
    void SelectNext();
    void SelectPrevious();
    void SelectNodeByData(void* data);
    void ClearSelection();
    int32_t GetSelectedRow() const { return m_selectedRow; }
    int32_t GetNodeCount() const { return static_cast<int32_t>(m_nodes.size()); }
    CTreeNode* GetNode(int i) const { return i >= 0 && i < GetNodeCount() ? m_nodes[size_t(i)].get() : nullptr; }
    CTreeNode* GetRowNode(int i) const { return i >= 0 && i < RowCount() ? m_rows[size_t(i)] : nullptr; }
    int32_t IndexOfNode(const CTreeNode* node) const;
    int32_t IndexOfData(void* data) const;
    void RenameNode(int32_t index, const char* name, int64_t value);
    void RenameNode(int32_t index, const char* name);
    void SetHighlightText(const char* text);
    void SetHighlightTexts(const std::vector<std::string>& texts);
    void SetFirstRow(int32_t index);
    // Switches the mode alone; nodes already selected stay so until the selection is changed or
    // cleared.
    void SetMultipleSelection(bool multiple) { m_multiple = multiple; }
    // Marks the layout as due without asking for a redraw; draw does the work when it next runs.
    void SetNeedsLayout(bool needs) { m_needsLayout = needs; }
    void Sort();
    void Layout();
    void UpdateScrollbar();

    // After AddNode this counts new top-level nodes at once, but new children not before the next
    // Layout.
    int32_t RowCount() const { return static_cast<int32_t>(m_rows.size()); }
    int32_t GetFirstRow() const { return m_firstRow; }
    int32_t GetRowsPerPage() const { return m_rowsPerPage; }
    bool IsScrollbarShown() const { return m_scrollbarShown; }
    const VSTGUI::CRect& GetTrack() const { return m_track; }
    const VSTGUI::CRect& GetHandle() const { return m_handle; }
    float GetRowsPerPixel() const { return m_rowsPerPixel; }

private:
    double LayoutNode(CTreeNode* node, const VSTGUI::CRect& rect);
    void ClickRow(int32_t row, const VSTGUI::CButtonState& buttons);

    CSkinStyleImpl* m_backStyle = nullptr;
    CSkinStyleImpl* m_itemStyle = nullptr;
    CSkinStyleImpl* m_selectedItemStyle = nullptr;
    CSkinStyleImpl* m_scrollBarStyle = nullptr;
    int32_t m_itemHeight = 12;
    int32_t m_itemSpacing = 1;
    bool m_multiple = false;
    bool m_sorted = false;
    VSTGUI::CRect m_inner;
    // Placed by the constructor even when no bar is shown; Layout then lets the rows run over that
    // space.
    VSTGUI::CRect m_track;
    // Meaningful while m_scrollbarShown is set, since UpdateScrollbar returns before computing it
    // otherwise.
    VSTGUI::CRect m_handle;
    int32_t m_rowsPerPage = 1;
    int32_t m_minimumHandle = 12;
    int32_t m_firstRow = 0;
    // A row index, or -1 for none. With multiple selection a click changes the node's own flag and
    // leaves this alone.
    int32_t m_selectedRow = -1;
    // Rows scrolled per pixel of handle travel; 0 when the handle fills the track, a case
    // UpdateScrollbar checks before dividing by it.
    float m_rowsPerPixel = 0.0f;
    bool m_mouseInside = false;
    bool m_overTrack = false;
    bool m_dragging = false;
    bool m_scrollbarShown = false;
    double m_lastDragY = 0;
    bool m_needsSort = false;
    bool m_needsLayout = true;
    // Owns the nodes. Held by unique_ptr so that their addresses survive growth of the vector and
    // sorting, which the links between nodes and m_rows rely on.
    std::vector<std::unique_ptr<CTreeNode>> m_nodes;
    // The shown nodes from top to bottom, not owned. Whatever removes a node from m_nodes has to
    // drop it here too.
    std::vector<CTreeNode*> m_rows;
    std::string m_highlightText;
};
