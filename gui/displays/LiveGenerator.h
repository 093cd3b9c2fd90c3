// The live state of a modulation source in the voice a layer shows, as the audio thread published
// it after its last render: a copy, never the voice's own values while the render writes them.
#pragma once
#include "engine/MidiLayer.h"

class CComplexMidiSynthPreset;

// Value, range, position (a generator's stage or step plus its phase) and a token of the voice.
using SLiveSource = CMidiLayer::SPublishedSource;

// The published state of a source number of a layer's main voice; false while no note sounds, for
// a number the voice does not have, or a preset that belongs to no synth instance.
bool ReadLiveSource(CComplexMidiSynthPreset* preset, int sourceNumber, int layerIndex, SLiveSource* out);
// The same, only while the live display (global setting 22 = 2) is on: what a live display follows.
bool FindLiveGenerator(CComplexMidiSynthPreset* preset, int sourceNumber, int layerIndex, SLiveSource* out);
// The highest value the source published since the last take; false like ReadLiveSource.
bool TakeLivePeak(CComplexMidiSynthPreset* preset, int sourceNumber, int layerIndex, float* out);
