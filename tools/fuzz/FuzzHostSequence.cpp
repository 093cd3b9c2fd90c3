// Several host states into one instance, then save, restore and save: after the first save
// the state is settled, so the second and third saves are the same bytes.
#include "FuzzEngine.h"
#include "FuzzStateSequence.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMidiSynthPlugin* synth = &fuzzsupport::Synth();
    fuzzsupport::ForEachState(data, size, [&](const uint8_t* state, size_t length) {
        if (length > 0 && length < 0x7FFFFFFF)
            synth->LoadPresetFromHostChunk(state, int(length));
    });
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
