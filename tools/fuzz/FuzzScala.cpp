// Scala scales (".scl") with their keyboard mappings (".kbm" of the same name), and the key
// tables built from them. The input is the scale, optionally followed by the marker and a mapping.
#include "FuzzEngine.h"

#include "engine/Tuning.h"
#include "samples/Scale.h"

#include <cstring>
#include <memory>

namespace
{
constexpr char kMappingMarker[] = "\n--velmora-kbm--\n";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMidiSynthEngine* engine = fuzzsupport::StartEngine();
    const size_t marker = sizeof(kMappingMarker) - 1;
    const uint8_t* found =
        size >= marker ? static_cast<const uint8_t*>(memmem(data, size, kMappingMarker, marker)) : nullptr;
    const size_t scaleSize = found ? size_t(found - data) : size;
    const std::string scale = fuzzsupport::WriteInput("fuzz.scl", data, scaleSize);
    const std::string mappingPath = (fuzzsupport::SetUpHome() / "fuzz.kbm").string();
    if (found)
        fuzzsupport::WriteInput("fuzz.kbm", found + marker, size - scaleSize - marker);
    else
        std::remove(mappingPath.c_str());

    std::unique_ptr<SKeyboardMapping> mapping(CMidiSynthEngine::ReadKeyboardMapping(mappingPath.c_str()));
    if (mapping)
        IsKeyboardMappingUsable(*mapping, 12);
    std::unique_ptr<CScale> read(engine->ReadScaleFile(scale.c_str(), "Fuzz"));
    if (read)
        for (int root = 48; root <= 59; ++root)
            read->BuildKeyTables(root);
    return 0;
}
