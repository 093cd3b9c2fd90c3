// Several VST3 states into one instance with a save between, then save, restore and save: the
// two later saves are the same bytes.
#include "FuzzVst3.h"

using CorvaneAudio::Velmora3Vst3;

#include <cstring>

namespace
{
constexpr char kSeparator[] = "\n--velmora-state--\n";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::Vst3Plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x7FFFFFFF)
        return 0;
    Velmora3Vst3& plugin = fuzzsupport::Vst3Plugin();
    const int32_t piece = data[0] & 0x7F;
    const size_t marker = sizeof(kSeparator) - 1;
    size_t start = 1;
    for (int loads = 0; start <= size && loads < 4; ++loads)
    {
        const uint8_t* found = size - start >= marker
                                   ? static_cast<const uint8_t*>(memmem(data + start, size - start, kSeparator, marker))
                                   : nullptr;
        const size_t end = found ? size_t(found - data) : size;
        fuzzsupport::SetVst3State(plugin, data + start, end - start, piece);
        fuzzsupport::GetVst3State(plugin);
        if (!found)
            break;
        start = end + marker;
    }
    const std::vector<uint8_t> first = fuzzsupport::GetVst3State(plugin);
    if (first.empty())
        fuzzsupport::Fail("the VST3 plug-in saved no state");
    if (fuzzsupport::SetVst3State(plugin, first.data(), first.size(), piece) != Steinberg::kResultOk)
        fuzzsupport::Fail("the VST3 plug-in refuses its own saved state");
    const std::vector<uint8_t> second = fuzzsupport::GetVst3State(plugin);
    fuzzsupport::SetVst3State(plugin, second.data(), second.size(), piece);
    const std::vector<uint8_t> third = fuzzsupport::GetVst3State(plugin);
    if (second != third)
        fuzzsupport::Fail("VST3 save, restore and save gave different bytes");
    return 0;
}
