// The per-voice DSP objects of module nodes: each module kind enters a creator for its chunk
// types at start-up (RegisterSoundModules); the layer asks for a node's object through it.
#pragma once
#include <cstdint>

class CChunkInstance;
class CComplexMidiSynth;
class CMIDISynth;
class CModulationSource;
class CMidiLayer;
class CMidiSynthEngine;
class IRenderContext;

using VoiceModuleCreator = CMIDISynth* (*)(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                           IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);

void SetVoiceModuleCreator(int chunkType, VoiceModuleCreator creator);
VoiceModuleCreator GetVoiceModuleCreator(int chunkType);

// The per-voice DSP object of a module node, started and stopped once (primed); null for a node
// without a registered kind. One made unprimed for a playing voice is primed when it is placed,
// under the tree lock, as the start reads the voice and the layer.
CMIDISynth* CreateVoiceModule(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                              CComplexMidiSynth* voice, bool prime = true);
void PrimeVoiceModule(CMIDISynth* module);

// Makes the per-voice generator of a modulation-source node of one chunk type; the modulator
// modules enter theirs at start-up (RegisterSoundModules), the tree knows no generator class.
using VoiceSourceCreator = CModulationSource* (*)(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                                  CComplexMidiSynth* voice);
void SetVoiceSourceCreator(int chunkType, VoiceSourceCreator creator);
VoiceSourceCreator GetVoiceSourceCreator(int chunkType);

// The per-voice generator of a modulation-source node (layer-wide without a voice); null for a
// kind without one.
CModulationSource* CreateVoiceSource(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                     CComplexMidiSynth* voice);
