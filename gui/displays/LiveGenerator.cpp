/*
 * Finds the synth instance a preset belongs to and the layer asked for, then copies out what that
 * layer last published for a source number. The readers share one lookup, so a null preset, a
 * preset without an instance and a layer index out of range all end in false.
 */
#include "gui/displays/LiveGenerator.h"

#include "engine/MidiSynthPlugin.h"
#include "gui/framework/AntialiasedControl.h"
#include "presettree/ComplexMidiSynthPreset.h"

namespace
{
CMidiLayer* LayerOf(CComplexMidiSynthPreset* preset, int layerIndex)
{
    auto* synth = preset ? static_cast<CMidiSynthPlugin*>(preset->GetInstance()) : nullptr;
    if (!synth || layerIndex < 0 || layerIndex >= synth->GetLayerCount())
        return nullptr;
    return synth->GetLayer(layerIndex);
}
}  // namespace

bool ReadLiveSource(CComplexMidiSynthPreset* preset, int sourceNumber, int layerIndex, SLiveSource* out)
{
    CMidiLayer* layer = LayerOf(preset, layerIndex);
    return layer && out && layer->ReadPublishedSource(sourceNumber, out);
}

bool FindLiveGenerator(CComplexMidiSynthPreset* preset, int sourceNumber, int layerIndex, SLiveSource* out)
{
    if (!preset || GetGlobalAnimationSetting() != 2)
        return false;
    return ReadLiveSource(preset, sourceNumber, layerIndex, out);
}

bool TakeLivePeak(CComplexMidiSynthPreset* preset, int sourceNumber, int layerIndex, float* out)
{
    CMidiLayer* layer = LayerOf(preset, layerIndex);
    SLiveSource live;
    // The state read here is dropped: it only shows that the source is live, so no peak is taken
    // otherwise and out stays untouched.
    if (!layer || !out || !layer->ReadPublishedSource(sourceNumber, &live))
        return false;
    *out = layer->TakePublishedPeak(sourceNumber);
    return true;
}
