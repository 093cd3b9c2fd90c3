// Several VST3 states into one instance with a save between, then save, restore and save: the
// two later saves are the same bytes.
#include "FuzzStateSequence.h"
#include "FuzzVst3.h"

using CorvaneAudio::Velmora3Vst3;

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
    fuzzsupport::RunStateSequence(
        data + 1, size - 1, "the VST3 plug-in",
        [&](const uint8_t* state, size_t length) {
            return fuzzsupport::SetVst3State(plugin, state, length, piece) == Steinberg::kResultOk;
        },
        [&] { return fuzzsupport::GetVst3State(plugin); });
    return 0;
}
