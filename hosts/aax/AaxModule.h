// The life of the AAX module: the process-wide engine its start-up makes and its shut-down
// ends, the registration that describes the plug-in into the host's collection, the class
// factory, and the count of live objects that decides whether the module may unload.
#pragma once
#include "platform/aax/AaxInterfaces.h"

ACFRESULT AaxModuleStartup(IACFUnknown* host);
ACFRESULT AaxModuleShutdown(IACFUnknown* host);
// The host's collection comes from the host object (IID_AAX_ICollection).
ACFRESULT AaxRegisterPlugin(IACFUnknown* host, IACFUnknown** definition);
ACFRESULT AaxRegisterComponent(IACFUnknown* host, uint32_t index, IACFUnknown** definition);
ACFRESULT AaxGetClassFactory(IACFUnknown* host, const acfCLSID& clsid, const acfIID& iid, void** out);
ACFRESULT AaxCanUnloadNow(IACFUnknown* host);
ACFRESULT AaxGetSdkVersion(uint64_t* version);

// The description the registration runs: 0, -20004 without a descriptor, else the first failure.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);

// Objects of the module alive now (parameters objects, GUIs, factories).
void NoteAaxObjectCreated();
void NoteAaxObjectDestroyed();
int GetAaxObjectCount();
