// The VST2 library's entry and exit: only the shared plug-in targets hold this file; the static
// library the standalone program links does not.
#include "foundation/Platform.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "hosts/vst2/Vst2Identity.h"
#include "hosts/vst2/Vst2Module.h"

#include <string>

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
#if VELMORA_FREE_EDITION
    SetVst2Edition(EVst2Edition::kFree);
#else
    SetVst2Edition(EVst2Edition::kFull);
#endif
    // The log and the editor name this module's own file, format and edition (the standalone
    // program links the same effect without this entry and keeps its own names).
    char path[4096];
    std::string file = GetOwnModulePath(path, sizeof(path)) ? path : "";
    SetDeliverableNames(file.substr(file.find_last_of('/') + 1).c_str(), "VST2");
    SetProductCaption(GetVst2Identity().productName);
    // A host that does not answer its version cannot host us.
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    AudioEffect* effect = createEffectInstance(audioMaster);
    return effect ? effect->getAeffect() : nullptr;
}

// Older hosts look the entry up as "main"; C++ cannot declare a main of this type, so the
// second name is given to the same address.
__asm__(".globl main\n\t.type main, @function\n\t.set main, VSTPluginMain");

// Module exit: after the last instance, unloading the library releases the skins and the engine.
__attribute__((destructor)) static void Vst2ModuleExit()
{
    // At process exit the library's static objects are already destroyed: leave all alone.
    if (IsVst2ProcessExiting())
        return;
    NoteVst2ModuleUnloading();
    ReleaseVst2Module();
}
