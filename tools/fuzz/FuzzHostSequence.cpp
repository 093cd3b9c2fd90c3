// Several host states into one instance, then save, restore and save: after the first save
// the state is settled, so the second and third saves are the same bytes.
#include "FuzzEngine.h"

#include <cstring>

namespace
{
// States are separated by this marker in the input (the seed generator writes it).
constexpr char kSeparator[] = "\n--velmora-state--\n";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMidiSynthPlugin* synth = &fuzzsupport::Synth();
    const size_t marker = sizeof(kSeparator) - 1;
    size_t start = 0;
    int loads = 0;
    while (start <= size && loads < 4)
    {
        const uint8_t* found = size - start >= marker
                                   ? static_cast<const uint8_t*>(memmem(data + start, size - start, kSeparator, marker))
                                   : nullptr;
        const size_t end = found ? size_t(found - data) : size;
        if (end - start > 0 && end - start < 0x7FFFFFFF)
            synth->LoadPresetFromHostChunk(data + start, int(end - start));
        ++loads;
        if (!found)
            break;
        start = end + marker;
    }
    const std::vector<uint8_t> first = fuzzsupport::SaveState(*synth);
    if (first.empty())
        return 0;
    if (synth->LoadPresetFromHostChunk(first.data(), int(first.size())) != 0)
        fuzzsupport::Fail("the instance refuses its own saved state");
    const std::vector<uint8_t> second = fuzzsupport::SaveState(*synth);
    if (synth->LoadPresetFromHostChunk(second.data(), int(second.size())) != 0)
        fuzzsupport::Fail("the instance refuses its own second save");
    const std::vector<uint8_t> third = fuzzsupport::SaveState(*synth);
    if (second != third)
        fuzzsupport::Fail("save, restore and save gave different bytes");
    return 0;
}
