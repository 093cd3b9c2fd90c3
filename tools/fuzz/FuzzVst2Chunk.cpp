// VST2 chunks through the plug-in's dispatcher, as a host restores a session or a program:
// effSetChunk, effGetChunk, then a short render with a note. The first byte chooses bank or
// program chunk; the rest is the chunk.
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
    // The host's buffer: the plug-in may not keep it past the call.
    std::vector<uint8_t> chunk(data + 1, data + size);
    effect.dispatcher(effSetChunk, isPreset ? 1 : 0, VstIntPtr(chunk.size()), chunk.empty() ? nullptr : chunk.data(),
                      0.0f);
    chunk.assign(chunk.size(), 0xEE);
    fuzzsupport::EffectChunk(effect, isPreset);
    std::vector<VstMidiEvent> notes(2);
    for (VstMidiEvent& e : notes)
    {
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
    }
    notes[0].midiData[0] = char(0x90);
    notes[0].midiData[1] = 60;
    notes[0].midiData[2] = 100;
    notes[1].deltaFrames = 40;
    notes[1].midiData[0] = char(0x80);
    notes[1].midiData[1] = 60;
    fuzzsupport::SendEffectEvents(effect, notes);
    fuzzsupport::RenderEffect(effect, 2, 64);
    return 0;
}
