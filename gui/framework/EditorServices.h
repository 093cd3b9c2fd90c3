// Small interfaces through which the editor framework reaches views that higher GUI libraries
// build (the modulation matrix view, multi-page views, list boxes). The views implement them;
// the framework finds them among the registered views and controls.
#pragma once
#include <cstdint>

class CParameter;
class CBaseEditor;

// The modulation matrix view.
class IModMatrixView
{
public:
    virtual ~IModMatrixView() = default;
    // mode 0 all entries, 1 by source, 2 by target (id hash of the target parameter).
    virtual void SetFilter(int mode, int scope, int source, uint32_t targetHash) = 0;
    // Shows the page that holds the matrix entry.
    virtual void SelectEntry(int entryIndex) = 0;
    // Moves one page back (-1) or forward (+1).
    virtual void ScrollPage(int direction) = 0;
    // Re-reads the source names of every entry's source menu.
    virtual void RebuildSourceMenus() = 0;
};

// A view of several pages of which one is shown.
class IPageView
{
public:
    virtual ~IPageView() = default;
    virtual void SelectPage(int index) = 0;
};

// A control that lets the user choose a parameter (the matrix's target filter).
class IParameterChooser
{
public:
    virtual ~IParameterChooser() = default;
    virtual void SelectTargetParameter(CParameter* parameter) = 0;
    virtual CParameter* GetSelectedTargetParameter() const = 0;
};

// A list of text items with data, one column or more.
class IListBox
{
public:
    virtual ~IListBox() = default;
    virtual void SetColumns(int columns) = 0;
    virtual int GetItemCount() const = 0;
    virtual void AddItem(const char* text, intptr_t data) = 0;
    virtual void RemoveAllItems() = 0;
    virtual intptr_t GetItemData(int index) const = 0;
    virtual void SetItemSelected(int index, bool selected) = 0;
    virtual int GetCurrentIndex() const = 0;
    virtual void SetCurrentIndex(int index) = 0;
    virtual int GetFirstVisibleItem() const = 0;
    virtual int GetVisibleRows() const = 0;
    virtual void SetFirstVisibleItem(int index) = 0;
    virtual void Redraw() = 0;
};
