/*
 * Collects menu rows into a CNativeMenu tree and shows it through the frame's platform menu. The
 * Add calls append to the list that Current() picks, which is the innermost open sub-menu or the
 * top level, so BeginSubMenu and EndSubMenu must be paired around a sub-menu's rows. Rows that
 * stand for a child also store its key under their tag, and ChildOfTag searches the collection by
 * that key after Present has returned the tag.
 */
#include "gui/modviews/MenuBuilder.h"

#include <functional>

#include "foundation/Text.h"
#include "platform/vstgui/CFrame.h"

using namespace VSTGUI;

int ModuleGroupOf(int chunkType)
{
    // Type 75 lies outside the 13 to 17 run but is an oscillator too. These ranges and the lists
    // in ModuleGroupTypes describe the same grouping, so a new chunk type has to go into both.
    if ((chunkType >= 13 && chunkType <= 17) || chunkType == 75)
        return kGroupOscillators;
    if (chunkType == 29)
        return kGroupModulators;
    if (chunkType >= 19 && chunkType <= 27)
        return kGroupFilters;
    if (chunkType == 28)
        return kGroupWaveshapers;
    if (chunkType == 30)
        return kGroupOperators;
    return -1;
}

const std::vector<int>& SourceKindOrder()
{
    static const std::vector<int> kinds = {3, 4, 9, 10, 11, 6};
    return kinds;
}

const std::vector<std::vector<int>>& ModuleGroupTypes()
{
    // The outer position is the EModuleGroup value: entry 2 is kGroupFilters with types 19 to 27.
    // Reordering either one alone breaks that match.
    static const std::vector<std::vector<int>> groups = {
        {13, 14, 15, 16, 17, 75}, {29}, {19, 20, 21, 22, 23, 24, 25, 26, 27}, {28}, {30}};
    return groups;
}

std::vector<CNativeMenu::Row>& CMenuBuilder::Current()
{
    return m_stack.empty() ? m_menu.rows : *m_stack.back();
}

void CMenuBuilder::AddEntry(const char* text, int32_t tag, bool checked)
{
    CNativeMenu::Row row;
    row.text = text ? text : "";
    row.id = tag;
    row.checked = checked;
    Current().push_back(std::move(row));
}

void CMenuBuilder::AddChildEntry(const char* text, int32_t tag, const char* childKey)
{
    AddEntry(text, tag);
    // Keys are stored per tag, so a second child entry with the same tag replaces the first one's
    // key.
    m_keys[tag] = childKey ? childKey : "";
}

void CMenuBuilder::AddTitle(const char* text, int32_t tag)
{
    CNativeMenu::Row row;
    row.text = text ? text : "";
    row.id = tag;
    row.title = true;
    Current().push_back(std::move(row));
}

void CMenuBuilder::AddSeparator()
{
    CNativeMenu::Row row;
    row.separator = true;
    Current().push_back(std::move(row));
}

void CMenuBuilder::BeginSubMenu(const char* text)
{
    CNativeMenu::Row row;
    row.text = text ? text : "";
    row.hasSubmenu = true;
    std::vector<CNativeMenu::Row>& rows = Current();
    rows.push_back(std::move(row));
    // The stack holds a pointer into the parent's row vector. It stays valid because rows added
    // while the sub-menu is open go into the sub-menu, so the parent cannot grow and move its rows
    // before EndSubMenu.
    m_stack.push_back(&rows.back().submenu);
}

void CMenuBuilder::EndSubMenu()
{
    // A surplus EndSubMenu does nothing, and rows then go on landing at the top level.
    if (!m_stack.empty())
        m_stack.pop_back();
}

bool CMenuBuilder::HasTag(int32_t tag) const
{
    std::function<bool(const std::vector<CNativeMenu::Row>&)> find = [&](const std::vector<CNativeMenu::Row>& rows) {
        // Separators and sub-menu headings are not matched by their own id; a heading is searched
        // through its rows instead.
        for (const CNativeMenu::Row& r : rows)
            if ((!r.separator && !r.hasSubmenu && r.id == tag) || (r.hasSubmenu && find(r.submenu)))
                return true;
        return false;
    };
    return tag >= 0 && find(m_menu.rows);
}

const char* CMenuBuilder::KeyOfTag(int32_t tag) const
{
    auto it = m_keys.find(tag);
    return it == m_keys.end() ? nullptr : it->second.c_str();
}

CChunkInstance* CMenuBuilder::ChildOfTag(CChunkInstance* collection, int32_t tag) const
{
    const char* key = KeyOfTag(tag);
    if (!collection || !key || !key[0])
        return nullptr;
    for (int i = 0; i < collection->GetChildCount(); ++i)
        if (CChunkInstance* child = collection->GetChild(i); child && StrEquals(child->GetKey(), key, false))
            return child;
    return nullptr;
}

void CMenuBuilder::AddChildRow(CChunkInstance* child, int index, int32_t tagBase, const char* prefix)
{
    char text[64];
    StrCopy(text, prefix ? prefix : "", 63);
    StrAppend(text, child->GetName(true), 63);
    AddChildEntry(text, tagBase + index, child->GetKey());
}

int32_t CMenuBuilder::Present(CView* view, const CPoint& where) const
{
    CFrame* frame = view ? view->getFrame() : nullptr;
    if (!frame || !frame->getPlatformFrame() || IsEmpty())
        return -1;
    CPoint p = where;
    // The point arrives in the coordinates of the view's parent, while the platform menu is given
    // frame coordinates.
    if (CView* parent = view->getParentView())
        parent->localToFrame(p);
    // The focus view is noted before the menu runs its own event loop and put back afterwards, so
    // opening a menu does not cost a control its keyboard focus.
    CView* focus = frame->getFocusView();
    frame->onStartLocalEventLoop();
    const int32_t choice = frame->getPlatformFrame()->presentMenu(m_menu, p);
    frame->setFocusView(focus);
    // A result that matches no row's tag, such as that of a dismissed menu, becomes -1.
    return HasTag(choice) ? choice : -1;
}
