// The one synth instance the editor benches draw their views over: made on first use on the
// bench engine at 44.1 kHz with the sound modules registered; null when the engine cannot start.
#pragma once
#include <memory>
#include <string>

#include "bench/BenchEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/SoundModules.h"

namespace benchsupport
{
inline CMidiSynthPlugin* BenchSynth()
{
    static std::unique_ptr<CMidiSynthPlugin> synth;
    if (!synth)
    {
        std::string error;
        if (!StartBenchEngine(44100, error))
            return nullptr;
        RegisterSoundModules();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
    }
    return synth.get();
}
} // namespace benchsupport
