// Objects made once and kept for the life of the process on purpose. In a plug-in the host may
// unload the library first; the leak checker then sees such an object without an owner and
// cannot name it, so it is told that the object is meant to stay.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELMORA_LEAK_CHECKED 1
#endif
#endif

#if defined(VELMORA_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

template <class T>
T* KeepForProcessLifetime(T* object)
{
#if defined(VELMORA_LEAK_CHECKED)
    __lsan_ignore_object(object);
#endif
    return object;
}
