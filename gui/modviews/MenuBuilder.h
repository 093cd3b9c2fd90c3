// The context and header menus of the module, source and routing views: entries with tags in
// nested sub-menus, shown at a point through the frame's native menu. Entries that stand for a
// child of a collection remember the child's key, so that the choice finds its child by key even
// when the children moved since the menu was built.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/vstgui/IPlatformDropdown.h"
#include "presettree/ChunkInstance.h"
#include "platform/vstgui/vstgui.h"

class CChunkInstance;

// Tag ranges of the collection menus.
enum ECollectionMenuTag : int32_t
{
    kTagAddChild = 100,    // + chunk type
    kTagRemoveChild = 200, // + child index
    kTagDuplicate = 300,   // + child index
    kTagSelectTab = 400,   // + tab position
    kTagRemoveUnused = 999,
};

// Module groups: oscillators, modulators, filters, waveshapers, operators.
enum EModuleGroup
{
    kGroupOscillators,
    kGroupModulators,
    kGroupFilters,
    kGroupWaveshapers,
    kGroupOperators,
    kGroupCount,
};
// The group of a module chunk type; -1 for other types.
int ModuleGroupOf(int chunkType);
// The modulation-source kinds in menu order: ADSR, multistage, LFO, noise, step LFO, key scaler.
const std::vector<int>& SourceKindOrder();

class CMenuBuilder
{
public:
    void AddEntry(const char* text, int32_t tag, bool checked = false);
    // An entry that stands for a child of a collection.
    void AddChildEntry(const char* text, int32_t tag, const char* childKey);
    void AddTitle(const char* text, int32_t tag);
    void AddSeparator();
    // Entries added until EndSubMenu go into a sub-menu of that text.
    void BeginSubMenu(const char* text);
    void EndSubMenu();
    bool IsEmpty() const { return m_menu.rows.empty(); }
    bool HasTag(int32_t tag) const;
    const VSTGUI::CNativeMenu& GetMenu() const { return m_menu; }
    // The key an entry's tag stands for; null when the entry names no child.
    const char* KeyOfTag(int32_t tag) const;
    // The child of the collection the tag's entry names, looked up by key; null when it has gone.
    CChunkInstance* ChildOfTag(CChunkInstance* collection, int32_t tag) const;

    // Shows the menu at a point of the view's parent; the chosen tag, -1 when nothing was chosen.
    int32_t Present(VSTGUI::CView* view, const VSTGUI::CPoint& where) const;

    // One entry per child of the collection, group by group: each child whose chunk type is in the
    // group, in child order; text = prefix + display name (63 characters), tag = tagBase + child
    // index. skip(child index, child) leaves a child out.
    template <class Skip>
    int AddChildren(CChunkInstance* collection, const std::vector<std::vector<int>>& groups, int32_t tagBase,
                    const char* prefix, Skip skip);

private:
    void AddChildRow(CChunkInstance* child, int index, int32_t tagBase, const char* prefix);
    std::vector<VSTGUI::CNativeMenu::Row>& Current();

    VSTGUI::CNativeMenu m_menu;
    std::vector<std::vector<VSTGUI::CNativeMenu::Row>*> m_stack;
    std::map<int32_t, std::string> m_keys;
};

// The chunk types of each module group, in the order the collection menus list them.
const std::vector<std::vector<int>>& ModuleGroupTypes();

template <class Skip>
int CMenuBuilder::AddChildren(CChunkInstance* collection, const std::vector<std::vector<int>>& groups,
                              int32_t tagBase, const char* prefix, Skip skip)
{
    int added = 0;
    if (!collection)
        return 0;
    for (const std::vector<int>& group : groups)
        for (int i = 0; i < collection->GetChildCount(); ++i)
        {
            CChunkInstance* child = collection->GetChild(i);
            if (!child)
                continue;
            bool inGroup = false;
            for (int type : group)
                inGroup = inGroup || child->GetChunkType() == type;
            if (!inGroup || skip(i, child))
                continue;
            AddChildRow(child, i, tagBase, prefix);
            ++added;
        }
    return added;
}
