// Per-thread scratch objects that do not pin the library holding them. The C++ runtime keeps a
// shared library loaded for as long as any thread holds one of its thread_local objects with a
// destructor, so a plug-in whose state a host saved on its main thread could never be unloaded.
// Instead each thread keeps a plain pointer, and the objects live in one list that is freed
// with the library's static objects.
#pragma once
#include <memory>

void KeepScratchObject(std::shared_ptr<void> object);

// Use: thread_local T* mine = nullptr; if (!mine) mine = KeepUntilUnload(std::make_unique<T>(...));
template <class T>
T* KeepUntilUnload(std::unique_ptr<T> object)
{
    T* raw = object.get();
    KeepScratchObject(std::shared_ptr<void>(std::move(object)));
    return raw;
}
