// MIDI-learn files ("Velmora Midi Learn" exports): imported into the global mappings and
// bound to a synth instance's parameters.
#include "FuzzEngine.h"

#include "engine/GlobalMidiMappings.h"
#include "foundation/Settings.h"

// Starts the engine once, then imports each input into the global mapping table with the single
// shared instance as its only target. After a successful import every mapping is read back by
// index.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMidiSynthPlugin* synth = &fuzzsupport::Synth();
    static CSettingsFile* settings =
        new CSettingsFile("Velmora General Settings", (fuzzsupport::SetUpHome() / "learn.txt").c_str());
    const std::string path = fuzzsupport::WriteInput("fuzz.vlml", data, size);
    const std::vector<CMidiSynthPlugin*> instances = {synth};
    CGlobalMidiMappings& table = CGlobalMidiMappings::Get();
    if (table.Import(path.c_str(), &instances, settings))
    {
        char name[256];
        int16_t controller, channel;
        for (int i = 0; i < table.GetCount(); ++i)
            table.GetMapping(i, name, &controller, &channel);
    }
    // Runs after a failed import as well, so no mapping is carried over into the next input.
    table.Clear(&instances, settings);
    return 0;
}
