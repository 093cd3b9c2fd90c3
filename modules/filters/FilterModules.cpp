/*
 * Connects each filter chunk type to a function that builds the matching per-voice module.
 * Registration stores instances of one template, so every kind is built with the same arguments
 * and the same two steps. A chunk type must be paired with its own class here, since the creators
 * share one signature and the compiler cannot notice a swapped pair.
 */
#include "modules/filters/FilterModules.h"

#include "engine/VoiceModules.h"
#include "modules/filters/BiteFilter.h"
#include "modules/filters/CombFilter.h"
#include "modules/filters/DigitalFilter.h"
#include "modules/filters/DiodeLadderFilter.h"
#include "modules/filters/FormantFilter.h"
#include "modules/filters/LadderFilter.h"
#include "modules/filters/PhaserFilter.h"
#include "modules/filters/StateVariableFilter.h"
#include "modules/filters/VAnalogFilter.h"
#include "presettree/ChunkTypes.h"

namespace
{
// A filter picks its render routines once built, as every kind's creator did before.
template <class TFilter>
CMIDISynth* MakeFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                       CMidiLayer* layer, CComplexMidiSynth* voice)
{
    CBaseFilter* filter = new TFilter(node, sampleRate, engine, context, layer, voice);
    // Runs after the constructor has finished, so the call reaches the override of the final
    // class. The caller receives a raw pointer to the new module.
    filter->SelectRenderCallbacks();
    return filter;
}
} // namespace

void RegisterFilterModuleCreators()
{
    SetVoiceModuleCreator(CT_DIGITAL_FILTER, MakeFilter<CDigitalFilter>);
    SetVoiceModuleCreator(CT_VANALOG_FILTER, MakeFilter<CVAnalogFilter>);
    SetVoiceModuleCreator(CT_LADDER_FILTER, MakeFilter<CLadderFilter>);
    SetVoiceModuleCreator(CT_DIODE_LADDER_FILTER, MakeFilter<CDiodeLadderFilter>);
    SetVoiceModuleCreator(CT_STATE_VARIABLE_FILTER, MakeFilter<CStateVariableFilter>);
    SetVoiceModuleCreator(CT_BITE_FILTER, MakeFilter<CBiteFilter>);
    SetVoiceModuleCreator(CT_COMB_FILTER, MakeFilter<CCombFilter>);
    SetVoiceModuleCreator(CT_FORMANT_FILTER, MakeFilter<CFormantFilter>);
    SetVoiceModuleCreator(CT_PHASER_FILTER, MakeFilter<CPhaserFilter>);
}
