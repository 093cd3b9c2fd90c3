// The entry points VST3 hosts look up in the plug-in module; only these are exported (see the
// version script beside this file). Linux hosts call ModuleEntry and ModuleExit; InitDll and
// ExitDll keep the names the other platforms use.
#include "hosts/vst3/Vst3Module.h"

#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
// One source for both editions: the free bundle is built with its own identity.
#if VELMORA_FREE_EDITION
constexpr const SVst3Identity& kEditionIdentity = kVelmora3FreeIdentity;
#else
constexpr const SVst3Identity& kEditionIdentity = kVelmora3Identity;
#endif
}  // namespace

VELMORA_EXPORT bool InitDll()
{
    return Vst3ModuleStart(kEditionIdentity);
}

VELMORA_EXPORT bool ExitDll()
{
    return Vst3ModuleEnd();
}

VELMORA_EXPORT bool ModuleEntry(void*)
{
    return Vst3ModuleStart(kEditionIdentity);
}

VELMORA_EXPORT bool ModuleExit()
{
    return Vst3ModuleEnd();
}

VELMORA_EXPORT Steinberg::IPluginFactory* GetPluginFactory()
{
    return Vst3GetPluginFactory(kEditionIdentity);
}
