// The data folder a sibling product's "RootFolder" names: its plug-in folders of another
// platform stand for its application-support folder there. generation 1 or 2.
#pragma once

void ResolveSiblingRootFolder(int generation, const char* rootFolder, char* dest, int size);

#include <atomic>
#include <cstdint>

// One queued download of the products file; the worker writes the result, the GUI thread reads it.
struct SProductRefresh
{
    std::atomic<bool> finished{false};
    std::atomic<int> result{0};
    int64_t startedAt = 0;
    bool taken = false;  // loaded into the catalogue (GUI thread)
};
