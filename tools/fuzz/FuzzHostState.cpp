// Host state into a synth instance: the bytes a host hands back on a session load.
#include "FuzzEngine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMidiSynthPlugin* synth = &fuzzsupport::Synth();
    if (size > 0x7FFFFFFF)
        return 0;
    synth->LoadPresetFromHostChunk(data, int(size));
    // The writer runs on whatever the load left.
    fuzzsupport::SaveState(*synth);
    return 0;
}
