/*
 * Collects shared pointers from all threads in one mutex-guarded list that holds them until static
 * objects are destroyed.
 */
#include "foundation/ThreadScratch.h"

#include <mutex>
#include <vector>

namespace
{
struct SScratchList
{
    std::mutex lock;
    std::vector<std::shared_ptr<void>> objects;
};

SScratchList& List()
{
    // Built on the first call, whichever thread makes it.
    static SScratchList list;
    return list;
}
}  // namespace

void KeepScratchObject(std::shared_ptr<void> object)
{
    SScratchList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    list.objects.push_back(std::move(object));
}
