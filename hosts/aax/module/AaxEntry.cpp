// The seven entry points AAX hosts look up in the plug-in module; only these are exported (see
// the version script beside this file).
#include "hosts/aax/AaxModule.h"

#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))

VELMORA_EXPORT ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFUnknown** definition)
{
    return AaxRegisterPlugin(host, definition);
}

VELMORA_EXPORT ACFRESULT ACFRegisterComponent(IACFUnknown* host, uint32_t index, IACFUnknown** definition)
{
    return AaxRegisterComponent(host, index, definition);
}

VELMORA_EXPORT ACFRESULT ACFGetClassFactory(IACFUnknown* host, const acfCLSID& clsid, const acfIID& iid,
                                            void** out)
{
    return AaxGetClassFactory(host, clsid, iid, out);
}

VELMORA_EXPORT ACFRESULT ACFCanUnloadNow(IACFUnknown* host)
{
    return AaxCanUnloadNow(host);
}

VELMORA_EXPORT ACFRESULT ACFStartup(IACFUnknown* host)
{
    return AaxModuleStartup(host);
}

VELMORA_EXPORT ACFRESULT ACFShutdown(IACFUnknown* host)
{
    return AaxModuleShutdown(host);
}

VELMORA_EXPORT ACFRESULT ACFGetSDKVersion(uint64_t* version)
{
    return AaxGetSdkVersion(version);
}
