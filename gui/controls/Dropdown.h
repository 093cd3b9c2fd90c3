// The menu control: shows the current entry of a list parameter as text or an image frame and, on
// a click, pops up the native menu built from the parameter's value list, with sub-menus for the
// list's folders and the parameter's MIDI-learn entries last. Every chooser of the editor derives
// from it; it can switch the pages of a multi view and step through its entries with two arrows.
#pragma once
#include "gui/framework/BaseControl.h"
#include "gui/framework/GuiUtilities.h"
#include "platform/vstgui/IPlatformDropdown.h"

#include <cstdint>
#include <vector>
#include "gui/framework/ViewPointer.h"

class CMultiView;
class CSkinStyleImpl;
struct SValueListItem;

// The menu lives in m_items: IDropdown is the side that fills it and IDropdownMenu the side the
// platform reads. The lower-case getNbEntries and getEntry forward to the virtual upper-case
// methods, so an override in a derived chooser also changes what the platform menu sees.
class CDropdown : public CBaseControl, public IDropdown, public VSTGUI::IDropdownMenu
{
public:
    // The tags of the MIDI-learn entries.
    enum EMidiTags : int32_t
    {
        // The MIDI entries use negative tags so that they cannot be mistaken for a list value.
        // CInsertDropdown and CPopupMenu rely on this and take only a tag of 0 or more as the new
        // value.
        kTagRemoveMidiLink = -1,
        kTagLearnGlobal = -2,
        kTagLearnPreset = -3,
    };
    enum EStyle : int32_t
    {
        // Single bits that are combined in m_styleFlags, for example 1024 | 2048 = 3072, so test
        // them with & and not with ==.
        kMultipleCheck = 1,
        kCheckCurrent = 1024,
        kImageStrip = 2048,
    };

    // The form for one parameter, and the only one of the two that accepts a value list from its
    // caller.
    CDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
              CChunkInstance* node, CSkinStyleImpl* textStyle, int32_t horizontalAlignment, int margin,
              CParameterValueList* ownedList, CMyImageList* image, VSTGUI::CBitmap* pressedBitmap, int32_t styleFlags,
              CMultiView* multiView, bool showArrows, int32_t arrowLineWidth, int32_t arrowPadding,
              int32_t arrowSpacing, CSkinStyleImpl* firstItemStyle, const char* tooltipTitle,
              const char* tooltipText, const char* name);
    // The array form: one control stands for count parameters. CAntialiasedDropdown uses it to
    // show several values at once.
    CDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
              CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
              int32_t horizontalAlignment, int margin, CMyImageList* image, VSTGUI::CBitmap* pressedBitmap,
              int32_t styleFlags, CMultiView* multiView, bool showArrows, int32_t arrowLineWidth, int32_t arrowPadding,
              int32_t arrowSpacing, CSkinStyleImpl* firstItemStyle, const char* tooltipTitle,
              const char* tooltipText, const char* name);
    CDropdown(const CDropdown& other);
    ~CDropdown() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // Goes through the copy constructor. A derived class with state of its own needs its own
    // newCopy as well, otherwise the copy is a plain CDropdown.
    VSTGUI::CView* newCopy() const override { return new CDropdown(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;
    void Init() override;

    virtual void BuildMenu();
    // Only records the flag; no menu is rebuilt by this call.
    virtual void SetMenuDirty(bool dirty) { m_menuDirty = dirty; }
    VSTGUI::CDropdownMenuItem* AddEntry(const char* title, int32_t tag) override;
    // Attaches a submenu that already exists, unlike the IDropdown overload below, which takes a
    // name and flags.
    virtual VSTGUI::CDropdownMenuItem* AddSubMenu(CDropdown* submenu, const char* title);
    // Takes over the caller's reference.
    virtual VSTGUI::CDropdownMenuItem* AddItem(VSTGUI::CDropdownMenuItem* item, int32_t index);
    virtual VSTGUI::CDropdownMenuItem* CreateSubMenu(const char* title, int32_t styleFlags);
    // IDropdown wants no result, so this drops the item that AddSeparatorItem returns. Override
    // AddSeparatorItem to change both.
    void AddSeparator() override { AddSeparatorItem(); }
    virtual VSTGUI::CDropdownMenuItem* AddSeparatorItem();
    virtual VSTGUI::CDropdownMenuItem* GetCurrent() const;
    virtual int32_t GetCurrentIndex(bool countSeparators) const;
    virtual VSTGUI::CDropdownMenuItem* GetEntry(int32_t index) const;
    virtual int32_t GetNbEntries() const { return static_cast<int32_t>(m_items.size()); }
    virtual bool SetCurrent(int32_t index, bool countSeparators);
    virtual bool RemoveEntry(int32_t index);
    virtual bool RemoveAllEntries();
    virtual bool CheckEntry(int32_t index, bool state);
    virtual bool CheckEntryAlone(int32_t index);
    virtual bool IsCheckEntry(int32_t index) const;
    virtual void SetNbItemsPerColumn(int32_t count) { m_itemsPerColumn = count; }
    virtual int32_t GetNbItemsPerColumn() const { return m_itemsPerColumn; }
    virtual void SetPrefixNumbers(int32_t mode);
    // Hook for refusing a picked entry. CInsertDropdown asks it before it writes the tag to the
    // parameter; this default lets each value through.
    virtual bool AcceptsValue(float) { return true; }
    virtual void DrawArrows(VSTGUI::CDrawContext* context);
    virtual void HitTestArrows(const VSTGUI::CPoint& where);

    // A true result does not yet mean that an entry was picked: the callers also check that
    // m_lastResult is not negative and m_lastItem is not null before they read the tag.
    bool PopupMenu();
    CDropdown* FindSubMenu(const char* title) override;
    CDropdown* GetSubMenu(int32_t index) const;
    CDropdown* GetLastItemMenu(int32_t& value) const;
    int32_t GetStyle() const { return m_styleFlags; }
    int32_t GetLastResult() const { return m_lastResult; }
    VSTGUI::CDropdownMenuItem* GetLastItem() const { return m_lastItem; }
    const char* GetDisplayText() const { return m_displayText; }
    bool IsMenuDirty() const { return m_menuDirty; }
    bool ShowsArrows() const { return m_showArrows; }
    int32_t GetHoveredArrow() const { return m_hoveredArrow; }
    // There is no range check, so i must be 0, 1 or 2.
    const VSTGUI::CRect& GetArrowRect(int i) const { return m_arrowRects[i]; }
    bool IsPlainChange() const { return m_plainChange; }
    CParameterValueList* GetMenuList() const;

    // IDropdown (what the framework's menu builder fills)
    CDropdown* AddSubMenu(const char* name, int32_t flags) override;

    // IDropdownMenu (what the platform menu reads)
    int32_t getDropdownStyle() const override { return m_styleFlags; }
    int32_t getNbEntries() const override { return GetNbEntries(); }
    VSTGUI::CDropdownMenuItem* getEntry(int32_t index) const override { return GetEntry(index); }
    // Hands out the stored index directly, so an override of the virtual GetCurrentIndex does not
    // affect it. It is -1 until an entry becomes current.
    int32_t getCurrentIndex() const override { return m_currentIndex; }
    int32_t getItemsPerColumn() const override { return m_itemsPerColumn; }
    int32_t getPrefixNumbers() const override { return m_prefixNumbers; }
    VSTGUI::CRect getDropdownRect() const override;
    // The control is its own menu object, so holding the menu takes a reference on the view itself
    // and keeps it alive while the platform uses it.
    void rememberMenu() override { remember(); }
    void forgetMenu() override { forget(); }

protected:
    void ComputeArrows();
    void ComputePlainChange();
    // The item of the list the value stands for, null when none.
    const SValueListItem* CurrentListItem() const;
    void ArmMidiLearn(bool global);
    void Commit(float value);

    TViewPointer<CMultiView> m_multiView;
    // Belongs with m_lastResult and is read right after PopupMenu to get at the chosen tag.
    VSTGUI::CDropdownMenuItem* m_lastItem = nullptr;
    CSkinStyleImpl* m_textStyle = nullptr;
    CSkinStyleImpl* m_firstItemStyle = nullptr;
    int32_t m_horizontalAlignment = 1;
    char m_displayText[64 + 2 + 32] = {}; // an item's display text, "\%" and its short text
    bool m_menuDirty = true;
    bool m_showArrows = false;
    int32_t m_arrowLineWidth = 1;
    int32_t m_arrowPadding = 2;
    int32_t m_arrowSpacing = 4;
    int32_t m_hoveredArrow = -1;
    bool m_mouseInside = false;
    int32_t m_arrowCount = 0;
    uint32_t m_listStamp = 0;
    VSTGUI::CRect m_arrowArea;
    VSTGUI::CRect m_arrowRects[3];
    const char* m_arrowSymbols[3] = {"&<|", "&|>", ""};
    int32_t m_styleFlags = 0;
    std::vector<VSTGUI::CDropdownMenuItem*> m_items;
    // Position in the menu. It hides CBaseControl::m_currentIndex, which selects one of the
    // control's parameters, so a derived class that means the parameter must write the qualified
    // name, as CAntialiasedDropdown::setValue does.
    int32_t m_currentIndex = -1;
    VSTGUI::CBitmap* m_pressedBitmap = nullptr;
    // CInsertDropdown stores the buttons of the press here, because it decides what to do only on
    // release.
    int32_t m_lastButtons = 8;
    int32_t m_itemsPerColumn = -1;
    int32_t m_lastResult = -1;
    int32_t m_prefixNumbers = 0;
    TViewPointer<CDropdown> m_lastMenu;
    bool m_plainChange = false;
    bool m_inPopup = false;
    CParameterValueList* m_ownedList = nullptr;
};
