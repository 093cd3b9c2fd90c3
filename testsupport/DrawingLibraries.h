// The drawing libraries an editor brings in stay loaded after the plug-in unloads, as in a host
// that uses them itself: their caches then stay reachable instead of counting as the plug-in's.
#pragma once
#include <dlfcn.h>

namespace testsupport
{
inline void KeepDrawingLibrariesLoaded()
{
    static const bool kept = [] {
        for (const char* name : {"libcairo.so.2", "libpango-1.0.so.0", "libpangocairo-1.0.so.0", "libpangoft2-1.0.so.0",
                                 "libfontconfig.so.1", "libfreetype.so.6", "libharfbuzz.so.0", "libpixman-1.so.0",
                                 "libglib-2.0.so.0", "libgobject-2.0.so.0"})
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)kept;
}
}  // namespace testsupport
