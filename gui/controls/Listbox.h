// The scrollable list: text items in one or more columns drawn with the skin's styles, a single
// or multiple selection, its own scroll bar, wheel and arrow keys, byte-order sorting and renaming
// an item in place through the toolkit's text edit. Clicks and renames reach the editor through
// the control's click callback with the click record.
#pragma once
#include "gui/framework/BaseControl.h"
#include "gui/framework/EditorServices.h"
#include "platform/vstgui/IPlatformTextEdit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Keeps owned text items in a flat vector and presents them as a grid of rows and columns with
// selection, scrolling and in-place rename. Layout results (item area, scroll track, thumb, row
// pitch, column width) are stored in fields, so a change of size or columns has to refresh them
// before drawing or hit testing relies on them. Rows are addressed by their index in the vector,
// with -1 for none; sorting, moving or removing items changes which item an index names. The bank
// list derives from the general list and replaces item creation, row drawing and mouse handling,
// adding a hovered row and a play button.
class CMyStringList;
class CPresetBank;
class CSkinStyleImpl;
struct SSkinMacro;

// The record a click or rename hands on. It holds a copy of the item's text instead of a pointer,
// so it doesn't depend on the item staying in the list. An index of -1 means that no item is
// named.
struct SListboxClick
{
    int32_t row = 0;
    int32_t column = 0;
    int32_t index = -1;
    int64_t data = 0;
    // Room for 63 bytes and the terminator. Item texts may take up to 255 bytes, so a copy into
    // this field has to be bounded by its own size, not the item's.
    char text[64] = {};
};

struct SListboxItem
{
    // Needed because the list owns its items through base pointers: deleting an SBankListboxItem
    // that way is undefined without a virtual destructor.
    virtual ~SListboxItem() = default;
    int64_t data = 0;
    char text[256] = {};
    // The per-item half of the selection state. With multiple selection several items can carry
    // it, while m_selectedIndex names a single current one, so code that changes either must keep
    // the two in step.
    bool selected = false;
};

// The list is itself the callback of its rename edit, so an open edit must not outlive it.
class CListbox : public CBaseControl, public VSTGUI::IPlatformTextEditCallback, public IListBox
{
public:
    // The four macros share one type, as do the five styles, so swapped arguments still compile.
    // Here the scroll bar width comes before its spacing, while the fields are declared the other
    // way round.
    CListbox(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
             CChunkInstance* node, SSkinMacro* itemHeight, SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth,
             SSkinMacro* scrollBarSpacing, CMyImageList* image, int32_t viewType, int32_t itemLayout, int32_t columns,
             bool canEditItems, const VSTGUI::CColor& separatorColor, CSkinStyleImpl* backStyle,
             CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle, CSkinStyleImpl* doubleClickItemStyle,
             CSkinStyleImpl* scrollBarStyle, bool allowMultipleSelections, bool sorted, const char* tooltipTitle,
             const char* tooltipText, const char* name);
    // The copy owns copies of the items and no text edit.
    CListbox(const CListbox& other);
    ~CListbox() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // Each derived list has to override this too, or a copy made through the base would lose its
    // derived type and fields.
    VSTGUI::CView* newCopy() const override { return new CListbox(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    // The toolkit reads 1 as handled and -1 as not handled, which lets an unused key travel on to
    // other views.
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    // The spelling is the toolkit's own; a corrected name would no longer override its focus
    // callback.
    void looseFocus() override;
    // Text set from outside picks items and doesn't rename them. It is the counterpart of
    // GetValueText, which returns the texts of the selected items.
    void SetText(const char* text) override { SelectItemsByText(text); }
    virtual void GetValueText(char* out, int max) const { GetSelectedTexts(out, max); }
    // A list's hint names the list: its rows are what it shows, not its parameter's number.
    void GetTooltipValueText(char* out, int max) const override;
    void OnContentRectChanged(const VSTGUI::CRect&) override { OnViewSizeChanged(); }
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;

    virtual void DrawItem(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, int32_t index);
    virtual int32_t SelectNext();
    virtual int32_t SelectPrevious();
    virtual void RemoveAllItems();
    // Virtual so that a derived list can put its own item type into the shared vector. During
    // CListbox's constructors a call reaches this version, not the derived one, since the derived
    // part doesn't exist yet.
    virtual std::unique_ptr<SListboxItem> CreateItem(const char* text, int64_t data);
    virtual void OnRenameDone(VSTGUI::IPlatformTextEdit* edit);

    void AddItems(const CMyStringList* list, int32_t tag);
    void SetItem(int32_t index, const char* text, int64_t data);
    void SetSelectedItem(int32_t index);
    void SelectAll();
    void SelectItemsByData(const int64_t* values, int32_t count);
    void GetSelectedData(std::vector<int64_t>& out) const;
    void SelectItemsByText(const char* text);
    void GetSelectedTexts(char* out, int length) const;
    void MoveSelectedUp();
    void MoveSelectedDown();
    void RemoveSelectedItem();
    void SortItems(int32_t first, int32_t last);
    void SetOrientation(int32_t horizontal);
    int32_t UpdateScrollbar();
    void BeginRename();
    int32_t GetItemIndexAt(const VSTGUI::CPoint& where) const;
    int32_t GetRowAt(const VSTGUI::CPoint& where) const;
    int32_t GetColumnAt(const VSTGUI::CPoint& where) const;
    VSTGUI::CRect GetItemRect(int32_t index) const;
    VSTGUI::CRect GetCellRect(int32_t row, int32_t column) const;
    void SetHighlightText(const char* text);
    void OnViewSizeChanged();

    // Out-of-range indexes, including the -1 of an empty selection, give null, so
    // GetItem(GetSelectedIndex()) needs a null check. The list keeps ownership, and the pointer
    // ends with the item.
    const SListboxItem* GetItem(int32_t index) const
    {
        return index >= 0 && index < ItemCount() ? m_items[size_t(index)].get() : nullptr;
    }
    int32_t GetSelectedIndex() const { return m_selectedIndex; }
    int32_t GetColumns() const { return m_columns; }
    int32_t GetColumnWidth() const { return m_columnWidth; }
    int32_t GetRowPitch() const { return m_rowPitch; }
    int32_t GetVisibleCount() const { return m_visibleCount; }
    bool HasScrollbar() const { return m_hasScrollbar; }
    const VSTGUI::CRect& GetTrack() const { return m_track; }
    const VSTGUI::CRect& GetThumb() const { return m_thumb; }
    const VSTGUI::CRect& GetItemArea() const { return m_itemArea; }
    float GetItemsPerPixel() const { return m_itemsPerPixel; }
    // Refers to the list's one record, which later clicks overwrite; copy it to keep the values.
    const SListboxClick& GetClickRecord() const { return m_click; }
    bool IsRenaming() const { return m_textEdit != nullptr; }
    VSTGUI::IPlatformTextEdit* GetTextEdit() const { return m_textEdit; }

    // IListBox
    void SetColumns(int columns) override;
    int GetItemCount() const override { return ItemCount(); }
    // What the list says in place of its rows while it has none ("" says nothing).
    void SetEmptyText(const char* text) { m_emptyText = text ? text : ""; }
    const std::string& GetEmptyText() const { return m_emptyText; }
    // Appends an item; a sorted list sorts at the next drawing.
    void AddItem(const char* text, intptr_t data) override;
    // On a 32-bit build intptr_t is narrower than the item's 64-bit data; wider values have to be
    // read through GetItem.
    intptr_t GetItemData(int index) const override;
    void SetItemSelected(int index, bool selected) override;
    int GetCurrentIndex() const override { return m_selectedIndex; }
    void SetCurrentIndex(int index) override { SetSelectedItem(index); }
    int GetFirstVisibleItem() const override { return m_firstVisible; }
    int GetVisibleRows() const override { return m_visibleRows; }
    void SetFirstVisibleItem(int index) override;
    void Redraw() override { invalid(); }

    // Text edit callbacks
    VSTGUI::CColor platformGetBackColor() const override;
    VSTGUI::CColor platformGetFontColor() const override;
    VSTGUI::CFontRef platformGetFont() const override;
    VSTGUI::CHoriTxtAlign platformGetHoriTxtAlign() const override { return VSTGUI::kLeftText; }
    VSTGUI::UTF8StringPtr platformGetText() const override;
    VSTGUI::CRect platformGetSize() const override;
    VSTGUI::CRect platformGetVisibleSize() const override { return platformGetSize(); }
    VSTGUI::CPoint platformGetTextInset() const override { return VSTGUI::CPoint(1, 1); }
    void platformLooseFocus(bool returnPressed) override;
    bool platformOnKeyDown(const VSTGUI::VstKeyCode& key) override;
    void platformTextDidChange() override;
    bool platformIsMultiLine() override { return false; }
    // One less than the size of SListboxClick::text, leaving room for the terminator.
    int32_t platformGetMaxChars() override { return 63; }
    bool platformIsNumeric() override { return false; }

protected:
    // The cast to a signed count matters for the index checks: compared with a size_t, -1 would
    // convert to a huge value.
    int32_t ItemCount() const { return static_cast<int32_t>(m_items.size()); }
    bool ValidIndex(int32_t i) const { return i >= 0 && i < ItemCount(); }
    void ComputeArea();
    int32_t ScrollLimit() const;
    // The items the list scrolls by at once: a row of a vertical list, a column of a horizontal
    // one that shows several columns, one item (a row) of a horizontal list of a single column.
    int32_t ScrollUnit() const;
    // Moves the first visible item on by whole rows (columns) until the item is on the page.
    void KeepInView(int32_t index);
    void EndRename(bool notifyLoss);
    // Fills m_click, the record GetClickRecord exposes, so it has to run before the click callback
    // reads it.
    void FillRecord(int32_t index);

    std::vector<std::unique_ptr<SListboxItem>> m_items;
    int32_t m_selectedIndex = -1;
    // An item index, not a row number. In a vertical list of three columns the scroll step is one
    // row of three items, so it goes 0, 3, 6.
    int32_t m_firstVisible = 0;
    int32_t m_columns = 1;
    int32_t m_columnWidth = 1;
    int32_t m_initialColumnWidth = 1;
    // Starts at 1, like the column widths, so that a position divided by it is defined even before
    // the first layout.
    int32_t m_rowPitch = 1;
    int32_t m_visibleRows = 0;
    int32_t m_visibleCount = 0;
    int32_t m_horizontal = 0;
    VSTGUI::CRect m_itemArea;
    VSTGUI::CRect m_track;
    VSTGUI::CRect m_thumb;
    float m_itemsPerPixel = 0.0f;
    int32_t m_scaledItemHeight = 0;
    SSkinMacro* m_itemHeight = nullptr;
    SSkinMacro* m_itemSpacing = nullptr;
    SSkinMacro* m_scrollBarSpacing = nullptr;
    SSkinMacro* m_scrollBarWidth = nullptr;
    CSkinStyleImpl* m_backStyle = nullptr;
    CSkinStyleImpl* m_itemStyle = nullptr;
    CSkinStyleImpl* m_selectedItemStyle = nullptr;
    CSkinStyleImpl* m_doubleClickItemStyle = nullptr;
    CSkinStyleImpl* m_scrollBarStyle = nullptr;
    VSTGUI::CColor m_separatorColor;
    bool m_allowMultiple = false;
    bool m_sorted = false;
    bool m_canEditItems = false;
    // Marks a sort put off until the next drawing, so adding many items costs one sort. Indexes
    // taken before that drawing may name other items after it.
    bool m_needsSort = false;
    bool m_hasScrollbar = false;
    bool m_thumbDrag = false;
    bool m_mouseInside = false;
    bool m_mouseOverTrack = false;
    VSTGUI::CPoint m_mouseDownPoint;
    VSTGUI::CPoint m_lastDragPoint;
    int32_t m_lastClickedRow = 0;
    int32_t m_lastClickedColumn = 0;
    std::string m_highlightText;
    std::string m_emptyText;
    // Non-null exactly while IsRenaming reports true, so it must be cleared when the edit closes.
    // Toolkit edits are reference counted and are released with forget(), not delete.
    VSTGUI::IPlatformTextEdit* m_textEdit = nullptr;
    SListboxClick m_click;
};

// The list of preset banks: one bank per row, with a play button for banks whose product has an
// audio demo, and a hovered row the wheel can move with Shift.
struct SBankListboxItem : SListboxItem
{
    bool audioDemo = false;
    // Not owned: destroying the item leaves the bank alone, so the bank has to outlive its use
    // through the row.
    CPresetBank* bank = nullptr;
};

class CBankListbox : public CListbox
{
public:
    // The order differs from the base constructor: the separator colour precedes the column count.
    // View type, item layout and item editing aren't parameters here, so the constructor has to
    // supply them to the base.
    CBankListbox(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                 CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                 SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing, CMyImageList* image,
                 CMyImageList* playImage, const VSTGUI::CColor& separatorColor, int32_t columns,
                 CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
                 CSkinStyleImpl* doubleClickItemStyle, CSkinStyleImpl* scrollBarStyle, bool allowMultipleSelections,
                 bool sorted, const char* tooltipTitle, const char* tooltipText, const char* name);
    // The base copy constructor duplicates the items; the members added here are copied plainly,
    // so both lists share the play image and the copy starts with the same hover state.
    CBankListbox(const CBankListbox& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CBankListbox(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void DrawItem(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, int32_t index) override;
    // Returns the base pointer type because unique_ptr return types can't be covariant. Code that
    // needs the bank fields must cast the item back.
    std::unique_ptr<SListboxItem> CreateItem(const char* text, int64_t data) override;

    void AddBankItem(const char* text, int64_t data, CPresetBank* bank);
    void SetHoveredRow(int32_t index);
    // Neither step checks bounds: from the last row this passes the item count, and HoverPrevious
    // passes -2 when nothing is hovered. SetHoveredRow therefore receives indexes outside the
    // list.
    void HoverNext() { SetHoveredRow(m_hoveredRow + 1); }
    void HoverPrevious() { SetHoveredRow(m_hoveredRow - 1); }
    int32_t GetHoveredRow() const { return m_hoveredRow; }
    bool IsPlayHovered() const { return m_hoveredButton >= 0; }
    void OpenAudioDemo(int32_t index);

private:
    int32_t RowAt(const VSTGUI::CPoint& where) const;
    bool HasDemo(int32_t index) const;

    int32_t m_hoveredRow = -1;
    int32_t m_hoveredButton = -1;
    CMyImageList* m_playImage = nullptr;
    double m_playLeft = 0;
    // Right starts below left, so the range from 0 to -1 is empty and no x position falls on the
    // button until real edges are stored.
    double m_playRight = -1;
    // Mid grey at alpha 32 of 255, about 13 percent, so what lies beneath the tint stays readable.
    VSTGUI::CColor m_hoverColor {128, 128, 128, 32};
};
