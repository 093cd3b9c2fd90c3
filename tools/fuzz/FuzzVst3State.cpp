// VST3 state through setState and getState: the chunk raw, behind "VstW", or in a "CcnK/FBCh"
// bank record of either version. The first byte sets how many bytes each read of the host's
// stream delivers (short reads); the rest is the stream. A short render with a note follows.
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
    fuzzsupport::SetVst3State(plugin, data + 1, size - 1, data[0] & 0x7F);
    fuzzsupport::GetVst3State(plugin);
    // A note as well: the layers the state brought play through their inserts.
    fuzzsupport::CNoteList notes;
    notes.Note(true, 60, 0);
    notes.Note(false, 60, 40);
    fuzzsupport::RenderVst3(plugin, 64, &notes);
    return 0;
}
