// Several VST2 chunks into one effect with a save between, then save, restore and save: after
// the first save the state is settled, so the two later saves are the same bytes.
#include "FuzzVst2.h"

#include <cstring>

namespace
{
// States are separated by this marker in the input (the seed generator writes it).
constexpr char kSeparator[] = "\n--velmora-state--\n";

void Restore(CVelmoraVst2Effect& effect, std::vector<uint8_t> chunk, bool isPreset)
{
    effect.dispatcher(effSetChunk, isPreset ? 1 : 0, VstIntPtr(chunk.size()), chunk.empty() ? nullptr : chunk.data(),
                      0.0f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::Effect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x7FFFFFFF)
        return 0;
    CVelmoraVst2Effect& effect = fuzzsupport::Effect();
    const bool isPreset = data[0] & 1;
    const size_t marker = sizeof(kSeparator) - 1;
    size_t start = 1;
    for (int loads = 0; start <= size && loads < 4; ++loads)
    {
        const uint8_t* found = size - start >= marker
                                   ? static_cast<const uint8_t*>(memmem(data + start, size - start, kSeparator, marker))
                                   : nullptr;
        const size_t end = found ? size_t(found - data) : size;
        Restore(effect, std::vector<uint8_t>(data + start, data + end), isPreset);
        fuzzsupport::EffectChunk(effect, isPreset);
        if (!found)
            break;
        start = end + marker;
    }
    const std::vector<uint8_t> first = fuzzsupport::EffectChunk(effect, isPreset);
    if (first.empty())
        fuzzsupport::Fail("the effect saved no chunk");
    Restore(effect, first, isPreset);
    const std::vector<uint8_t> second = fuzzsupport::EffectChunk(effect, isPreset);
    Restore(effect, second, isPreset);
    const std::vector<uint8_t> third = fuzzsupport::EffectChunk(effect, isPreset);
    if (second != third)
        fuzzsupport::Fail("VST2 save, restore and save gave different bytes");
    return 0;
}
