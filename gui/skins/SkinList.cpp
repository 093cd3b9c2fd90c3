#include "gui/skins/SkinList.h"

#include <atomic>

namespace
{
// Plain pointer, no static object: the list may be released from a library destructor after
// the library's static objects are gone.
std::atomic<CSkinList*> g_skinList{nullptr};
}  // namespace

CSkinList* CSkinList::GetInstance()
{
    CSkinList* list = g_skinList.load(std::memory_order_acquire);
    if (list)
        return list;
    CSkinList* created = new CSkinList;
    if (g_skinList.compare_exchange_strong(list, created, std::memory_order_acq_rel))
        return created;
    delete created;
    return list;
}

void CSkinList::ReleaseInstance()
{
    delete g_skinList.exchange(nullptr, std::memory_order_acq_rel);
}

CSkin* CSkinList::FindSkin(const char*, int, int, int)
{
    return nullptr;
}
