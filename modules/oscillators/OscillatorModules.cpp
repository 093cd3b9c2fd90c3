/*
 * Maps each of three oscillator chunk types to a function that builds the matching voice module,
 * all made from one template.
 */
#include "modules/oscillators/OscillatorModules.h"

#include "engine/VoiceModules.h"
#include "modules/oscillators/AdditiveOscillator.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/VectorOscillator.h"
#include "presettree/ChunkTypes.h"

namespace
{
// Each instance has the same signature, as the registry stores plain creators. The node's class is
// not checked here, and the caller receives a newly allocated module.
template <class TOscillator>
CMIDISynth* MakeOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                           IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    return new TOscillator(node, sampleRate, engine, context, layer, voice);
}
} // namespace

void RegisterOscillatorModuleCreators()
{
    SetVoiceModuleCreator(CT_BASIC_OSCILLATOR, MakeOscillator<CBasicOscillator>);
    SetVoiceModuleCreator(CT_ADDITIVE_OSCILLATOR, MakeOscillator<CAdditiveOscillator>);
    SetVoiceModuleCreator(CT_VECTOR_OSCILLATOR, MakeOscillator<CVectorOscillator>);
}
