#include "gui/displays/LiveGenerator.h"

#include "gui/framework/AntialiasedControl.h"
#include "presettree/ComplexMidiSynthPreset.h"

CModulationSource* FindLiveGenerator(CComplexMidiSynthPreset* preset, int sourceNumber, int layerIndex)
{
    if (!preset || GetGlobalAnimationSetting() != 2)
        return nullptr;
    return preset->GetLayerVoiceModulationSource(sourceNumber, layerIndex);
}
