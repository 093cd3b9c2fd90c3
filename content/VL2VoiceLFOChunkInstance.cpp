/*
 * Registers the parameters of the voice LFO, with shared head and tail rows around two trigger
 * rows of its own. The constructor does this at once, so a preset's values have somewhere to go.
 */
#include "content/VL2VoiceLFOChunkInstance.h"
#include "presettree/ParameterTable.h"

CVL2VoiceLFOChunkInstance::CVL2VoiceLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                     const char* key, const char* name, const char* shortName,
                                                     int layerIndex)
    : CChunkInstance(description, CT_VOICE_LFO, kCategoryModulationSource, parent, key, name, shortName, layerIndex, -1, -1,
                     kObsoleteFrom, nullptr)
{
    RegisterParameters();
}

CVL2VoiceLFOChunkInstance::~CVL2VoiceLFOChunkInstance() = default;

using Self = CVL2VoiceLFOChunkInstance;
using V = SVL2LFOValues;
// The triggers sit between head and tail at fixed positions. Their keys are stored in presets, so
// renaming "rf" or "qt" would lose the values of old files.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    TableRow<&Self::m_values, kVL2LFOValuesHead>(V::kWt),
    Row<&Self::m_values, &V::trigger1>(V::kTrigger1, "rf"),
    Row<&Self::m_values, &V::trigger2>(V::kTrigger2, "qt"),
    TableRow<&Self::m_values, kVL2LFOValuesTail>(V::kN1),
};

void CVL2VoiceLFOChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}
