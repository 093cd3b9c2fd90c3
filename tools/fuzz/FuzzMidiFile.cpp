// Standard MIDI files as the step sequencer imports them: read with and without the rhythm
// analysis, every step looked at, then imported into the first layer's sequencer.
#include "FuzzEngine.h"

#include "engine/MidiFile.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::Synth();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WriteInput("fuzz.mid", data, size);
    {
        CMidiFile plain;
        plain.Read(path.c_str(), false);
    }
    CMidiFile file;
    const int result = file.Read(path.c_str(), true);
    for (int i = 0; i < file.GetStepCount(); ++i)
    {
        const SMidiFileStep* step = file.GetStep(i);
        if (!step || step->noteCount < 0 || step->noteCount > 6)
            fuzzsupport::Fail("a MIDI file step holds more notes than a step can");
    }
    if (result != CMidiFile::kOk)
        return 0;
    CMidiSynthPlugin& synth = fuzzsupport::Synth();
    CMasterChunkInstance* root = synth.GetRoot();
    CLayerChunkInstance* layer = root ? root->GetLayerNode(0) : nullptr;
    if (layer && layer->GetSequencer() && synth.GetPreset())
        synth.GetPreset()->ImportMidiFile(&file, layer->GetSequencer(), true);
    return 0;
}
