// Drum map text files: a kit's note names.
#include "FuzzSupport.h"

#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WriteInput("Fuzz Kit.txt", data, size);
    std::unique_ptr<SDrumMap> map(CMidiSynthEngine::ReadDrumMapFile(path.c_str(), "Fuzz"));
    return 0;
}
