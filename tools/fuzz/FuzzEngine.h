// For targets that drive a synth instance: starts the engine once on the target's own home,
// keeps one instance for the life of the process, and ends both at exit.
#pragma once
#include "FuzzSupport.h"

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "modules/SoundModules.h"

#include <vector>

namespace fuzzsupport
{
inline CMidiSynthPlugin*& SynthSlot()
{
    static CMidiSynthPlugin* synth = nullptr;
    return synth;
}

inline void EndEngine()
{
    delete SynthSlot();
    SynthSlot() = nullptr;
    CMidiSynthEngine::ReleaseInstance();
}

inline CMidiSynthEngine* StartEngine()
{
    static CMidiSynthEngine* engine = [] {
        SetUpHome();
        RegisterSoundModules();
        CMidiSynthEngine* e = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        e->Release();
        // Every input would add lines to the logs of the temporary home.
        SetLogThreshold(LOG_DISABLED);
        // Registered after the engine's own statics, so it runs before they are destroyed.
        std::atexit(EndEngine);
        return e;
    }();
    return engine;
}

// The target's one instance (inputs reach it one after another, as a host's loads do).
inline CMidiSynthPlugin& Synth()
{
    StartEngine();
    if (!SynthSlot())
    {
        SynthSlot() = new CMidiSynthPlugin(nullptr, 44100, 0);
        // Loads would wait for a fade that no render carries.
        SynthSlot()->SetLoadFadeWaitScale(0.0f);
    }
    return *SynthSlot();
}

inline std::vector<uint8_t> SaveState(CMidiSynthPlugin& synth)
{
    void* data = nullptr;
    int size = 0;
    if (!synth.GetStateChunk(&data, &size) || !data || size <= 0)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
} // namespace fuzzsupport
