/*
 * Joins the three builder tables of the preset browser into one list, made on first use and kept
 * for the program's life. Registering, unregistering and the name query all read that list, so
 * they agree on the elements.
 */
#include "gui/browser/BrowserBuilders.h"

#include <vector>

#include "gui/browser/MidiBanksDialog.h"
#include "gui/skins/ViewTemplate.h"

namespace
{
struct SAllBuilders
{
    std::vector<SBrowserBuilderEntry> entries;
    std::vector<const char*> names;
};

const SAllBuilders& All()
{
    static const SAllBuilders all = [] {
        SAllBuilders a;
        for (auto table : {GetPresetListBuilders, GetPresetMenuBuilders, GetProductBuilders})
            for (const SBrowserBuilderEntry* e = table(); e && e->name; ++e)
                a.entries.push_back(*e);
        for (const SBrowserBuilderEntry& e : a.entries)
            a.names.push_back(e.name);
        // The null ends the name array for callers that walk it; it is not in the reported count.
        a.names.push_back(nullptr);
        return a;
    }();
    return all;
}
}  // namespace

const char* const* GetBrowserBuilderNames(int* count)
{
    if (count)
        *count = int(All().entries.size());
    return All().names.data();
}

void RegisterBrowserBuilders()
{
    RegisterMidiBanksDialog();
    for (const SBrowserBuilderEntry& e : All().entries)
        if (e.build)
            RegisterElementBuilder(e.name, SElementBuilder {e.build, nullptr});
}

void UnregisterBrowserBuilders()
{
    for (const SBrowserBuilderEntry& e : All().entries)
        UnregisterElementBuilder(e.name);
}
