// Not a fuzz target: the VST2 plug-in made, fed 200 MIDI events in one block, rendered and
// closed, in the fuzz build where clang's UndefinedBehaviorSanitizer (array bounds included)
// stops at the first report. The event block holds more entries than its declaration shows,
// so any place that indexes the declared array past two makes this program fail.
#include "FuzzVst2.h"

#include <cstdio>

int main()
{
    CVelmoraVst2Effect* effect = fuzzsupport::OpenEffect();
    std::vector<VstMidiEvent> events;
    for (int i = 0; i < 200; ++i)
    {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = i;
        const int note = 36 + (i / 2) % 48;
        e.midiData[0] = char(i % 2 ? 0x80 : 0x90);
        e.midiData[1] = char(note);
        e.midiData[2] = char(i % 2 ? 0 : 100);
        events.push_back(e);
    }
    fuzzsupport::SendEffectEvents(*effect, events);
    if (effect->GetPendingEventCount() != 200)
    {
        std::fprintf(stderr, "the effect took %d of 200 events\n", effect->GetPendingEventCount());
        return 1;
    }
    fuzzsupport::RenderEffect(*effect, 4, 256);
    fuzzsupport::CloseEffect(effect);
    ReleaseVst2Module();
    FreeParameterMetadata();
    std::printf("VST2 effect made, 200 events played in a block and closed without a report\n");
    return 0;
}
