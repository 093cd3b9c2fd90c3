// Several VST2 chunks into one effect with a save between, then save, restore and save: after
// the first save the state is settled, so the two later saves are the same bytes.
#include "FuzzStateSequence.h"
#include "FuzzVst2.h"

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
    fuzzsupport::RunStateSequence(
        data + 1, size - 1, "the VST2 effect",
        [&](const uint8_t* state, size_t length) {
            // The chunk is the host's memory, copied as a host hands it over.
            std::vector<uint8_t> chunk(state, state + length);
            effect.dispatcher(effSetChunk, isPreset ? 1 : 0, VstIntPtr(chunk.size()),
                              chunk.empty() ? nullptr : chunk.data(), 0.0f);
            // A refused chunk is not told apart here: the saves that follow show it.
            return true;
        },
        [&] { return fuzzsupport::EffectChunk(effect, isPreset); });
    return 0;
}
