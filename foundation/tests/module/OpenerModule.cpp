// A stand-in for a plug-in module: a shared object with its own copy of the foundation library
// that opens a link and can then be unloaded by the test, as a host unloads a plug-in.
#include "foundation/Platform.h"

extern "C" __attribute__((visibility("default"))) bool OpenLinkWith(const char* opener, const char* url)
{
    SetShellOpenProgram(opener);
    bool opened = OpenUrl(url);
    SetShellOpenProgram(nullptr);
    return opened;
}
