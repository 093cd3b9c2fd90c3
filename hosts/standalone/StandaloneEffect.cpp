#include "hosts/standalone/StandaloneEffect.h"

#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

int CountSoundingVoices(CMidiSynthPlugin* synth)
{
    // The instance's own total counts its voice pools, not the voices that play.
    if (!synth)
        return 0;
    synth->LockPresetTree();
    int voices = 0;
    for (int i = 0; i < synth->GetLayerCount(); ++i)
        voices += synth->GetLayer(i)->GetActiveSlotCount();
    synth->UnlockPresetTree();
    return voices;
}
