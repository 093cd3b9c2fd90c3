/*
 * Implements a drop-down control that shows its current entry as text or an image frame and
 * changes it by menu, hover arrows or wheel. Entries come from the parameter's value list, where
 * the control value is a position, or from an owned list, where it is an item's value. A click
 * runs BuildMenu, PopupMenu and then Commit or a MIDI learn action; arrows and wheel go through
 * onWheel and setValue. Menu items are built on demand and kept for later clicks. Init sets the
 * range; one constructor calls it, the other leaves that to the creator.
 */
#include "gui/controls/Dropdown.h"

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/MultiView.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterValueList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace VSTGUI;

namespace
{
// Tags of an owned list are the items' values: the menu builder numbers items by position.
void RetagByValue(CDropdown* menu, const CParameterValueList* list)
{
    for (int32_t i = 0; i < menu->GetNbEntries(); ++i)
    {
        CDropdownMenuItem* item = menu->GetEntry(i);
        if (!item)
            continue;
        if (CDropdown* sub = menu->GetSubMenu(i))
            RetagByValue(sub, list);
        else if (item->getTag() >= 0 && !item->isTitle() && !item->isSeparator())
            if (const SValueListItem* entry = list->GetItem(item->getTag()))
                item->setTag(entry->value);
    }
}
}  // namespace

// Takes over ownedList, which the destructor deletes, and keeps a reference on the pressed bitmap.
// Init is not called here, so the range and page bindings are missing until the creator calls it,
// as FinishControl does for elements that ask for it.
CDropdown::CDropdown(const CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                     CChunkInstance* node, CSkinStyleImpl* textStyle, int32_t horizontalAlignment, int margin,
                     CParameterValueList* ownedList, CMyImageList* image, CBitmap* pressedBitmap, int32_t styleFlags,
                     CMultiView* multiView, bool showArrows, int32_t arrowLineWidth, int32_t arrowPadding,
                     int32_t arrowSpacing, CSkinStyleImpl* firstItemStyle, const char* tooltipTitle,
                     const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, image, parameter, preset, node, tooltipTitle, tooltipText, name, false, margin),
      m_multiView(multiView),
      m_textStyle(textStyle),
      m_firstItemStyle(firstItemStyle),
      m_horizontalAlignment(horizontalAlignment),
      m_showArrows(showArrows),
      m_arrowLineWidth(arrowLineWidth),
      m_arrowPadding(arrowPadding),
      m_arrowSpacing(arrowSpacing),
      m_styleFlags(styleFlags),
      m_pressedBitmap(pressedBitmap),
      m_ownedList(ownedList)
{
    // One frame taller than the control marks the picture as a strip: a frame height of 60 on a
    // control 20 high sets the flag. The constructor for several parameters tests the frame count
    // instead.
    if (image && image->GetFrameHeight() > rect.getHeight())
        m_styleFlags |= kImageStrip;
    if (m_pressedBitmap)
        m_pressedBitmap->remember();
    // Both pointers now name the same list. The base is told it does not own the list, which
    // leaves this class as the only one to delete it.
    if (m_ownedList)
    {
        m_valueList = m_ownedList;
        SetOwnsValueList(false);
    }
    ComputeArrows();
    ComputePlainChange();
}

// This form has no owned list, so its entries can only come from the parameter. It also calls Init
// itself, after the arrows and the edit mode are worked out.
CDropdown::CDropdown(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                     CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                     int32_t horizontalAlignment, int margin, CMyImageList* image, CBitmap* pressedBitmap,
                     int32_t styleFlags, CMultiView* multiView, bool showArrows, int32_t arrowLineWidth,
                     int32_t arrowPadding, int32_t arrowSpacing, CSkinStyleImpl* firstItemStyle,
                     const char* tooltipTitle, const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, image, parameters, count, preset, node, tooltipTitle, tooltipText, name, false,
                   margin),
      m_multiView(multiView),
      m_textStyle(textStyle),
      m_firstItemStyle(firstItemStyle),
      m_horizontalAlignment(horizontalAlignment),
      m_showArrows(showArrows),
      m_arrowLineWidth(arrowLineWidth),
      m_arrowPadding(arrowPadding),
      m_arrowSpacing(arrowSpacing),
      m_styleFlags(styleFlags),
      m_pressedBitmap(pressedBitmap)
{
    if (image && image->GetFrameCount() > 1)
        m_styleFlags |= kImageStrip;
    if (m_pressedBitmap)
        m_pressedBitmap->remember();
    ComputeArrows();
    ComputePlainChange();
    CDropdown::Init();
}

// Makes a control that can outlive the other one: items and the owned list are duplicated, and the
// shared bitmap gains a reference. The last chosen item and menu are left out, because they would
// point into the other control's menu.
CDropdown::CDropdown(const CDropdown& other)
    : CBaseControl(other),
      m_multiView(other.m_multiView),
      m_textStyle(other.m_textStyle),
      m_firstItemStyle(other.m_firstItemStyle),
      m_horizontalAlignment(other.m_horizontalAlignment),
      m_showArrows(other.m_showArrows),
      m_arrowLineWidth(other.m_arrowLineWidth),
      m_arrowPadding(other.m_arrowPadding),
      m_arrowSpacing(other.m_arrowSpacing),
      m_arrowCount(other.m_arrowCount),
      m_arrowArea(other.m_arrowArea),
      m_styleFlags(other.m_styleFlags),
      m_currentIndex(other.m_currentIndex),
      m_pressedBitmap(other.m_pressedBitmap),
      m_itemsPerColumn(other.m_itemsPerColumn),
      m_prefixNumbers(other.m_prefixNumbers),
      m_plainChange(other.m_plainChange)
{
    std::memcpy(m_displayText, other.m_displayText, sizeof(m_displayText));
    for (int i = 0; i < 3; ++i)
        m_arrowRects[i] = other.m_arrowRects[i];
    if (m_pressedBitmap)
        m_pressedBitmap->remember();
    // The copy holds its own items (each item holds its own sub-menu reference) and its own list.
    for (CDropdownMenuItem* item : other.m_items)
        m_items.push_back(new CDropdownMenuItem(*item));
    if (other.m_ownedList)
    {
        m_ownedList = new CParameterValueList(*other.m_ownedList);
        m_valueList = m_ownedList;
    }
    m_menuDirty = other.m_menuDirty;
}

// Releases the items, then the bitmap, then the owned list. The base's pointer is cleared first
// when it names the owned list, so the base destructor is not left with a deleted one.
CDropdown::~CDropdown()
{
    RemoveAllEntries();
    if (m_pressedBitmap)
        m_pressedBitmap->forget();
    if (m_valueList == m_ownedList)
        m_valueList = nullptr;
    delete m_ownedList;
}

bool CDropdown::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CDropdown") == 0)
        return true;
    return CBaseControl::isTypeOf(className);
}

// Places two square arrow fields inside the border. A 100 by 20 control at 0, 0 with line width 1
// and padding 2 gives fields 14 high and wide, from 3 to 17 down. The second spans 83 to 97
// across. With text alignment 0 and spacing 4 the first sits beside it, at 65 to 79; otherwise it
// goes to the left edge, at 3 to 17.
void CDropdown::ComputeArrows()
{
    m_arrowCount = 0;
    if (!m_showArrows)
        return;
    const double inset = m_textStyle ? std::trunc(m_textStyle->GetLineWidth()) : 1.0;
    m_arrowArea = m_size;
    m_arrowArea.inset(inset, inset);
    const double top = std::trunc(m_arrowArea.top + m_arrowPadding);
    const double bottom = std::trunc(m_arrowArea.bottom - m_arrowPadding);
    const double side = bottom - top;
    // Arrows need an area wider than three times their side, 42 in the example above. A control
    // too small for that has its arrows switched off for good, not just for this call, so later
    // hit tests and drawing skip them.
    if (m_arrowArea.getWidth() <= 3 * side || side <= 0)
    {
        m_showArrows = false;
        return;
    }
    const double right = std::trunc(m_arrowArea.right - m_arrowPadding);
    m_arrowRects[1] = CRect(right - side, top, right, bottom);
    if (m_textStyle && m_textStyle->GetTextAlignment() == 0)
        m_arrowRects[0] = CRect(right - side - m_arrowSpacing - side, top, right - side - m_arrowSpacing, bottom);
    else
    {
        const double left = std::trunc(m_arrowArea.left + m_arrowPadding);
        m_arrowRects[0] = CRect(left, top, left + side, bottom);
    }
    m_arrowCount = 2;
}

// Picks out two parameters, found by node type and index, whose changes are sent without beginEdit
// and endEdit. Commit and onWheel read the flag. Without a parameter or node the flag stays false
// and changes are bracketed as edits.
void CDropdown::ComputePlainChange()
{
    CParameter* p = GetParameter();
    m_plainChange = false;
    if (!p || !m_node)
        return;
    const int type = m_node->GetChunkType();
    m_plainChange = (type == CT_MASTER && p->GetIndex() == 78) || (type == CT_GLOBAL_PARAMETERS && p->GetIndex() == 10);
}

void CDropdown::Init()
{
    // A control without any list is left with the range 0 to 0 before the base takes over.
    setMin(0.0f);
    setMax(0.0f);
    CParameter* p = GetParameter();
    if (p && p->IsListType() && !m_ownedList)
        m_valueList = p->GetValueList();
    if (CParameterValueList* list = GetMenuList())
    {
        // The range runs over positions, so a list of five entries gives 0 to 4.
        setMax(float(list->GetItemCount() - 1));
        if (m_multiView)
            for (int i = 0; i < list->GetItemCount(); ++i)
                if (const SValueListItem* item = list->GetItem(i))
                    m_multiView->BindControl(this, m_ownedList ? item->value : i, item->multiViewIndex);
    }
    // Saved because the base's Init may overwrite the range, which is restored below when there is
    // a list.
    const float max = getMax();
    CBaseControl::Init();
    // The base takes the parameter's own range; a dropdown's range is its menu's.
    if (GetMenuList())
    {
        setMin(0.0f);
        setMax(max);
    }
}

CParameterValueList* CDropdown::GetMenuList() const
{
    return m_ownedList ? m_ownedList : m_valueList;
}

// ---- Menu

void CDropdown::BuildMenu()
{
    CParameterValueList* list = GetMenuList();
    if (list && list->GetChangeTime() > m_listStamp)
    {
        m_menuDirty = true;
        m_listStamp = list->GetChangeTime();
    }
    if (!m_menuDirty || !m_items.empty())
        return;
    char title[64] = {};
    CParameter* p = GetParameter();
    CChunkInstance* owner = p ? p->GetOwner() : nullptr;
    // Titled as the control's hint is: a node path ("UI:List", "Global:Skin",
    // "Layer:Modules:Osc 1:Shape") says nothing to a musician, the name the resource strings give
    // the parameter does. The editor's own and the global settings are named by the parameter
    // itself where they have none; a sound's parameter by its path, as a last resort.
    const CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    char key[128];
    // The key buffer is not initialised, so it is read only after GetResourceKey has reported
    // success. A missing engine or parameter also ends in a null entry and the fallbacks below.
    const SResourceString* entry = p && engine && GetResourceKey(key, 127) ? engine->FindResourceString(key) : nullptr;
    if (entry && entry->GetName() && entry->GetName()[0])
        StrCopy(title, entry->GetName(), 63);
    else if (owner && (owner->GetChunkType() == CT_MAIN_DIALOG || owner->GetChunkType() == CT_GLOBAL_PARAMETERS))
        StrCopy(title, p->GetName(), 63);
    else if (p)
        p->GetFullName(title, nullptr, 63, ':', true);
    const int32_t current = static_cast<int32_t>(getValue());
    int32_t selected = current;
    // The builder expects a position, but with an owned list the control holds a value. With
    // values 10, 20, 30 and a current value of 20, the selected position is 1.
    if (m_ownedList)
        selected = m_ownedList->FindItemByValue(current);
    BuildDropdownMenu(this, list, selected, p ? title : nullptr, 0);
    // Has to come before the separator and MIDI entries, whose tags are not positions in the list.
    if (m_ownedList)
        RetagByValue(this, m_ownedList);
    AddSeparatorItem();
    int controller = 0, channel = 0, position = 0;
    // A parameter that is already linked gets only the entry to remove the link, and the
    // controller number is part of its text. The text is fixed when the menu is built, so the menu
    // has to be rebuilt once a link changes.
    if (p && m_preset && m_preset->FindMidiLearnBinding(p, &controller, &channel, &position))
    {
        char text[64];
        std::snprintf(text, sizeof(text), "Remove MIDI Link with CC %d", controller);
        AddEntry(text, kTagRemoveMidiLink);
    }
    else
    {
        AddEntry("MIDI Learn (Preset)", kTagLearnPreset);
        AddEntry("MIDI Learn (Global)", kTagLearnGlobal);
    }
    m_menuDirty = false;
}

// The title "-" makes a separator, and the tag given with it is dropped. A null title becomes an
// empty one.
CDropdownMenuItem* CDropdown::AddEntry(const char* title, int32_t tag)
{
    if (title && std::strcmp(title, "-") == 0)
        return AddSeparatorItem();
    return AddItem(new CDropdownMenuItem(title ? title : "", tag), -1);
}

// The item takes its own reference on the sub-menu and the caller's reference is not released
// here. CreateSubMenu, which makes the sub-menu itself, drops its own afterwards.
CDropdownMenuItem* CDropdown::AddSubMenu(CDropdown* submenu, const char* title)
{
    return AddItem(new CDropdownMenuItem(title ? title : "", submenu, nullptr), -1);
}

CDropdown* CDropdown::AddSubMenu(const char* name, int32_t flags)
{
    CDropdownMenuItem* item = CreateSubMenu(name, flags);
    return item ? static_cast<CDropdown*>(item->getSubmenu()) : nullptr;
}

// Stores the pointer without adding a reference, so the menu takes over the caller's one and gives
// it up in RemoveEntry or RemoveAllEntries. An item must therefore not be added twice.
CDropdownMenuItem* CDropdown::AddItem(CDropdownMenuItem* item, int32_t index)
{
    if (!item)
        return nullptr;
    const int32_t count = GetNbEntries();
    // Past the end (or -1) appends; other negative indexes insert at the front.
    if (index == -1 || index >= count)
        m_items.push_back(item);
    else if (index < 0)
        m_items.insert(m_items.begin(), item);
    else
        m_items.insert(m_items.begin() + index, item);
    return item;
}

// The sub-menu shares this control's editor, parameter, node and text style, but gets no owned
// list, multi-view or arrows. It serves as a holder of items: the choice is committed by the outer
// control, which also switches the pages.
CDropdownMenuItem* CDropdown::CreateSubMenu(const char* title, int32_t styleFlags)
{
    auto* sub = new CDropdown(m_size, static_cast<CBaseEditor*>(getListener()), GetParameter(), m_preset, m_node,
                              m_textStyle, m_horizontalAlignment, 0, nullptr, nullptr, nullptr, styleFlags, nullptr,
                              false, 1, 2, 4, nullptr, nullptr, nullptr, nullptr);
    CDropdownMenuItem* item = AddItem(new CDropdownMenuItem(title ? title : "", sub, nullptr), -1);
    // The item holds the sub-menu now.
    sub->forget();
    return item;
}

CDropdownMenuItem* CDropdown::AddSeparatorItem()
{
    auto* item = new CDropdownMenuItem("", -1);
    item->setIsSeparator(true);
    return AddItem(item, -1);
}

CDropdownMenuItem* CDropdown::GetCurrent() const
{
    return GetEntry(m_currentIndex);
}

// With countSeparators false, separators up to the current entry are taken off. For the entries A,
// separator, B with B current, the stored index 2 is reported as 1.
int32_t CDropdown::GetCurrentIndex(bool countSeparators) const
{
    if (countSeparators || m_currentIndex < 0)
        return m_currentIndex;
    int32_t separators = 0;
    for (int32_t i = 0; i <= m_currentIndex && i < GetNbEntries(); ++i)
        if (m_items[size_t(i)]->isSeparator())
            ++separators;
    return m_currentIndex - separators;
}

CDropdownMenuItem* CDropdown::GetEntry(int32_t index) const
{
    return index >= 0 && index < GetNbEntries() ? m_items[size_t(index)] : nullptr;
}

// With countSeparators true the index is used as it stands, and a separator or an index outside
// the menu is refused. Otherwise the index counts only real entries and is moved on by one for
// each separator passed: in A, separator, B, index 1 becomes 2. Only the selection changes here,
// not the control's value.
bool CDropdown::SetCurrent(int32_t index, bool countSeparators)
{
    if (countSeparators)
    {
        CDropdownMenuItem* item = GetEntry(index);
        if (!item || item->isSeparator())
            return false;
        m_currentIndex = index;
    }
    else
    {
        for (int32_t i = 0; i <= index && i < GetNbEntries(); ++i)
            if (m_items[size_t(i)]->isSeparator())
                ++index;
        m_currentIndex = index;
    }
    // In multiple-check menus choosing an entry flips its mark, so choosing the same one twice
    // clears it again.
    if ((m_styleFlags & kMultipleCheck))
        if (CDropdownMenuItem* item = GetCurrent())
            item->setChecked(!item->isChecked());
    setDirty(true);
    return true;
}

bool CDropdown::RemoveEntry(int32_t index)
{
    if (index < 0 || index >= GetNbEntries())
        return false;
    CDropdownMenuItem* item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    // The remembered choice is cleared first, because forget may destroy the item it points to.
    if (item == m_lastItem)
        m_lastItem = nullptr;
    item->forget();
    return true;
}

// Sub-menus are held by their items and may go with them, so both the last item and the last menu
// are cleared. The dirty flag is left alone: a caller that wants BuildMenu to refill the menu has
// to set it.
bool CDropdown::RemoveAllEntries()
{
    for (CDropdownMenuItem* item : m_items)
        item->forget();
    m_items.clear();
    m_lastItem = nullptr;
    m_lastMenu = nullptr;
    return true;
}

bool CDropdown::CheckEntry(int32_t index, bool state)
{
    CDropdownMenuItem* item = GetEntry(index);
    if (!item)
        return false;
    item->setChecked(state);
    return true;
}

// Checks one entry and clears the others. An index outside the menu clears them all, and the
// result is still true.
bool CDropdown::CheckEntryAlone(int32_t index)
{
    for (int32_t i = 0; i < GetNbEntries(); ++i)
        m_items[size_t(i)]->setChecked(i == index);
    return true;
}

bool CDropdown::IsCheckEntry(int32_t index) const
{
    CDropdownMenuItem* item = GetEntry(index);
    return item && item->isChecked();
}

// Modes outside 0 to 4 are ignored, and the earlier mode stays.
void CDropdown::SetPrefixNumbers(int32_t mode)
{
    if (mode >= 0 && mode <= 4)
        m_prefixNumbers = mode;
}

// Looks only at direct entries and returns the first exact title match. A null title finds
// nothing.
CDropdown* CDropdown::FindSubMenu(const char* title)
{
    for (CDropdownMenuItem* item : m_items)
        if (item->getSubmenu() && title && item->getTitle() == title)
            return static_cast<CDropdown*>(item->getSubmenu());
    return nullptr;
}

// The cast is unchecked, so a menu may only hold sub-menus that are CDropdown objects. An index
// outside the menu or an entry without a sub-menu gives null.
CDropdown* CDropdown::GetSubMenu(int32_t index) const
{
    CDropdownMenuItem* item = GetEntry(index);
    return item ? static_cast<CDropdown*>(item->getSubmenu()) : nullptr;
}

// Names the menu in which the last popup's choice was made, which may be a sub-menu. Before a
// choice, or after the entries were removed, it returns null and sets value to -1.
CDropdown* CDropdown::GetLastItemMenu(int32_t& value) const
{
    value = m_lastMenu ? static_cast<int32_t>(m_lastMenu->getValue()) : -1;
    return m_lastMenu;
}

// The control's own rectangle is relative to its parent, while a popup has to be placed in frame
// coordinates.
CRect CDropdown::getDropdownRect() const
{
    CRect r = m_size;
    if (getParentView())
        getParentView()->localToFrame(r);
    return r;
}

// Shows the menu and blocks until the user chooses or dismisses it. The extra references keep the
// frame and this control alive while the popup runs, and every path past this point has to release
// both. A choice is recorded in the m_last members and nothing is committed here; a dismissed menu
// returns false.
bool CDropdown::PopupMenu()
{
    CFrame* frame = getFrame();
    if (!frame || !frame->getPlatformFrame())
        return false;
    frame->remember();
    remember();
    m_inPopup = true;
    m_lastResult = -1;
    m_lastMenu = nullptr;
    frame->onStartLocalEventLoop();
    bool result = false;
    if (IPlatformDropdown* platform = frame->getPlatformFrame()->createPlatformDropdown())
    {
        const PlatformDropdownResult chosen = platform->popup(this);
        if (chosen.menu)
        {
            // The choice can lie in a sub-menu, and the index counts within that menu. The item
            // must therefore be looked up there and not in this control's own entries.
            m_lastMenu = static_cast<CDropdown*>(chosen.menu);
            m_lastResult = chosen.index;
            m_lastItem = m_lastMenu->GetEntry(chosen.index);
            if (m_lastItem)
                StrCopy(m_displayText, m_lastItem->getTitle().c_str(), 63);
            result = true;
        }
        platform->forget();
    }
    m_inPopup = false;
    if (IEditorFrame* f = EditorFrameOf(frame))
        f->ClearMousePressed();
    forget();
    frame->forget();
    return result;
}

// ---- Mouse and wheel

void CDropdown::ArmMidiLearn(bool global)
{
    CMasterEditor* root = GetMasterEditor();
    CMidiSynthPlugin* synth = root ? root->GetSynth() : nullptr;
    CParameter* p = GetParameter();
    if (!synth || !p)
        return;
    char path[64];
    GetParameterIdPath(p, path, sizeof(path));
    synth->ArmMidiLearn(path, global);
}

// Applies a chosen tag as the new value. The old value is stored first, and the page is switched
// before listeners are told. The base's setValue is called directly, because this class's own
// version would switch the page too and the multi-view would be told twice.
void CDropdown::Commit(float tag)
{
    if (!AcceptsValue(tag))
    {
        // A refused value leaves the control where it was. Setting the same value again goes to
        // the base without a redraw or a page switch.
        setValue(getValue());
        return;
    }
    if (!m_plainChange)
        beginEdit();
    const float previous = getValue();
    setOldValue(previous);
    CBaseControl::setValue(tag);
    invalid();
    if (tag != previous && m_multiView)
        m_multiView->valueChanged(this);
    NotifyValueChanged();
    if (!m_plainChange)
        endEdit();
}

// Tries the default-value gesture first, then the arrows, and only then opens the menu, so a click
// on an arrow never shows it. The first arrow steps by -1 and the second by 1, through the wheel
// code.
CMouseEventResult CDropdown::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_lastButtons = buttons;
    if (checkDefaultValue(buttons))
    {
        NotifyValueChanged();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    HitTestArrows(where);
    if (m_showArrows && m_hoveredArrow >= 0)
    {
        onWheel(where, kMouseWheelAxisY, m_hoveredArrow == 0 ? -1.0f : 1.0f, buttons);
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    if (!(buttons & (kLButton | kRButton | kApple)))
        return kMouseEventNotHandled;
    if (m_pressedBitmap)
        invalid();
    BuildMenu();
    if (!PopupMenu())
        return kMouseEventNotHandled;
    invalid();
    if (m_lastResult < 0 || !m_lastItem)
        return kMouseEventNotHandled;
    // The tag is copied out before the switch, because the MIDI cases remove all entries and may
    // destroy the item.
    const int32_t tag = m_lastItem->getTag();
    switch (tag)
    {
    case kTagLearnGlobal:
    case kTagLearnPreset:
        ArmMidiLearn(tag == kTagLearnGlobal);
        // The MIDI entries depend on the link state at build time, so the menu is thrown away and
        // the next click builds it anew. An ordinary choice keeps the built menu.
        m_menuDirty = true;
        RemoveAllEntries();
        break;
    case kTagRemoveMidiLink:
        if (CParameter* p = GetParameter())
        {
            char path[64];
            GetParameterIdPath(p, path, sizeof(path));
            if (CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance())
                engine->RemoveGlobalMidiMapping(path, true);
        }
        m_menuDirty = true;
        RemoveAllEntries();
        break;
    default:
        Commit(float(tag));
        break;
    }
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// Steps through the range and wraps at both ends: with a range of 0 to 4 and an increment of 1, a
// step up from 4 gives 0 and a step down from 0 gives 4. An increment of 0 turns stepping off.
// Pages follow through setValue, while listeners are told here.
bool CDropdown::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance, const CButtonState&)
{
    if (getWheelInc() == 0.0f)
        return false;
    float next = getValue() + GetWheelDirection(distance) * getWheelInc();
    if (next < 0.0f)
        next = getMax();
    else if (next > getMax())
        next = 0.0f;
    setValue(next);
    if (getListener())
    {
        if (m_plainChange)
            NotifyValueChanged();
        else
        {
            beginEdit();
            NotifyValueChanged();
            endEdit();
        }
    }
    return true;
}

// An unchanged value goes to the base only, without a redraw or a page switch. A real change also
// moves the multi-view, except for parameter 5 of a filter node while the control is not attached.
void CDropdown::setValue(float value)
{
    if (value == getValue())
    {
        CBaseControl::setValue(value);
        return;
    }
    CBaseControl::setValue(value);
    invalid();
    CParameter* p = GetParameter();
    const bool filterMode = m_node && m_node->GetChunkType() == CT_FILTER && p && p->GetIndex() == 5 && !isAttached();
    if (m_multiView && !filterMode)
        m_multiView->valueChanged(this);
}

CMouseEventResult CDropdown::onMouseEntered(CPoint& where, const CButtonState&)
{
    m_mouseInside = true;
    HitTestArrows(where);
    if (m_showArrows)
        invalid();
    return kMouseEventHandled;
}

CMouseEventResult CDropdown::onMouseExited(CPoint& where, const CButtonState&)
{
    // An exit event whose point still lies inside the control is ignored, so the arrows stay
    // visible. The right and bottom edges count as outside.
    if (where.x >= m_size.left && where.x < m_size.right && where.y >= m_size.top && where.y < m_size.bottom)
        return kMouseEventHandled;
    m_mouseInside = false;
    m_hoveredArrow = -1;
    if (m_showArrows)
        invalid();
    return kMouseEventHandled;
}

CMouseEventResult CDropdown::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (!m_showArrows)
        return kMouseEventHandled;
    const int32_t before = m_hoveredArrow;
    HitTestArrows(where);
    if (before != m_hoveredArrow)
        invalid();
    return kMouseEventHandled;
}

// Finds the arrow under the point, or -1 when there is none. With arrows switched off the count is
// 0 and the result stays -1.
void CDropdown::HitTestArrows(const CPoint& where)
{
    m_hoveredArrow = -1;
    for (int32_t i = 0; i < m_arrowCount; ++i)
    {
        const CRect& r = m_arrowRects[i];
        if (where.x >= r.left && where.x < r.right && where.y >= r.top && where.y < r.bottom)
        {
            m_hoveredArrow = i;
            return;
        }
    }
}

// ---- Drawing

const SValueListItem* CDropdown::CurrentListItem() const
{
    CParameterValueList* list = GetMenuList();
    if (!list)
        return nullptr;
    const float v = getValue();
    if (m_ownedList)
    {
        const int at = list->FindItemByValue(static_cast<int>(v));
        return at >= 0 ? list->GetItem(at) : nullptr;
    }
    if (v < 0.0f || v >= float(list->GetItemCount()))
        return nullptr;
    return list->GetItem(static_cast<int>(v));
}

void CDropdown::draw(CDrawContext* context)
{
    // With a list the text is worked out anew at each draw. Without one, the text copied by the
    // last popup stays in place.
    if (GetMenuList())
    {
        if (const SValueListItem* item = CurrentListItem())
        {
            if (item->shortText[0])
                std::snprintf(m_displayText, sizeof(m_displayText), "%s\\%%%s", item->displayText, item->shortText);
            else
                StrCopy(m_displayText, item->displayText, 63);
        }
        else
            StrCopy(m_displayText, "INVALID", 63);
    }
    CMyImageList* image = GetBackgroundImageList();
    if (image && image->GetFrameCount() > 1)
    {
        // Clamped so that a value beyond the frames still draws: value 7 with four frames shows
        // frame 3.
        const int32_t frame = std::clamp(static_cast<int32_t>(getValue()), 0, image->GetFrameCount() - 1);
        image->Draw(context, m_contentRect.getTopLeft(), frame, 1.0f);
    }
    else if (image)
        image->Draw(context, m_contentRect.getTopLeft(), 0, 1.0f);
    // An image with several frames already shows the state, so no text is drawn over it. With a
    // single frame, text is drawn only if there is some; without an image the style is drawn in
    // any case.
    if (!image || (image->GetFrameCount() == 1 && m_displayText[0]))
    {
        CSkinStyleImpl* style = getValue() == 0.0f && m_firstItemStyle ? m_firstItemStyle : m_textStyle;
        if (style)
        {
            if (!style->IsTransparent())
                style->Draw(context, m_contentRect, nullptr, false, 0, 0.f, 0.f, false, false);
            style->DrawText(context, m_contentRect, m_displayText, m_horizontalAlignment, 1.0f, 0);
        }
    }
    DrawArrows(context);
    setDirty(false);
}

// Arrows show only while the mouse is inside. The hovered one gets a line one unit wider and a
// different colour strength, and so HitTestArrows has to run before a redraw for the right one to
// stand out.
void CDropdown::DrawArrows(CDrawContext* context)
{
    if (!m_showArrows || !m_mouseInside)
        return;
    CDrawModeScope mode(context, kAntiAliasing);
    for (int32_t i = 0; i < m_arrowCount; ++i)
    {
        const bool hovered = i == m_hoveredArrow;
        context->setLineWidth(m_arrowLineWidth + (hovered ? 1 : 0));
        const CColor c = m_textStyle ? m_textStyle->GetForeColor(1.0f, hovered ? 1.0f : 0.5f) : CColor(0, 0, 0, 0);
        context->setFrameColor(c);
        context->setFillColor(c);
        DrawSymbol(context, m_arrowRects[i], m_arrowSymbols[i]);
    }
}
