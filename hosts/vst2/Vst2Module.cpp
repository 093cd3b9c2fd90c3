#include "hosts/vst2/Vst2Module.h"


#include "engine/MidiSynthEngine.h"
#include "foundation/Log.h"
#include "gui/skins/SkinList.h"
#include "modules/SoundModules.h"

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* module);
extern "C" void* __dso_handle;

namespace
{
// A plain pointer: it must still read right from a library destructor that runs after the
// library's static objects were destroyed.
CMidiSynthEngine* g_moduleEngine = nullptr;
bool g_exiting = false;
bool g_unloading = false;

void MarkExiting(void*)
{
    if (g_exiting || g_unloading)
        return;
    g_exiting = true;
    // Instances the host left open at exit: their engine's worker must not run on while the
    // static objects it uses are destroyed.
    if (g_moduleEngine)
        g_moduleEngine->GetWorkerThread()->Stop();
}
}  // namespace

void NoteVst2ModuleActivity()
{
    // Registered for this library (its module handle), so that unloading it also takes the
    // handler away; a plain atexit may be kept by the process (sanitizer runtimes do).
    __cxa_atexit(MarkExiting, nullptr, &__dso_handle);
}

bool IsVst2ProcessExiting()
{
    return g_exiting;
}

CMidiSynthEngine* GetVst2ModuleEngine()
{
    return g_moduleEngine;
}

CMidiSynthEngine* AcquireVst2ModuleEngine(const char* hostProduct)
{
    if (!g_moduleEngine)
    {
        RegisterSoundModules();
        // Format code 2: VST2.
        g_moduleEngine = CMidiSynthEngine::GetInstance(2, 1, 0, 0, 44100, hostProduct);
    }
    return g_moduleEngine;
}

void NoteVst2ModuleUnloading()
{
    g_unloading = true;
}

bool ReleaseVst2Module()
{
    if (!g_moduleEngine || g_moduleEngine->GetSynthInstanceCount() != 0)
        return false;
    LogLine("VST2 plugin releasing engine", LOG_ERROR);
    CSkinList::ReleaseInstance();
    CMidiSynthEngine::ReleaseInstance();
    g_moduleEngine = nullptr;
    return true;
}
