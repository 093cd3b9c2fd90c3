// The generator a live display follows: the modulation source of a number in the voice the layer
// shows, while the live display (global setting 22 = 2) is on. Call it only from UpdateOnIdle,
// which the editor's idle runs under the preset-tree lock; keep the pointer only to compare it.
#pragma once

class CComplexMidiSynthPreset;
class CModulationSource;

CModulationSource* FindLiveGenerator(CComplexMidiSynthPreset* preset, int sourceNumber, int layerIndex);
