/*
 * Registers the parameters of the global LFO through the value block it shares in layout with the
 * voice LFO. The constructor fills the parameter list, and the node is marked obsolete from
 * kObsoleteFrom on.
 */
#include "content/VL2SynthLFOChunkInstance.h"
#include "presettree/ParameterTable.h"

CVL2SynthLFOChunkInstance::CVL2SynthLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                     const char* key, const char* name, const char* shortName,
                                                     int layerIndex)
    : CChunkInstance(description, CT_SYNTH_LFO, kCategoryModulationSource, parent, key, name, shortName, layerIndex, -1, -1,
                     kObsoleteFrom, nullptr)
{
    RegisterParameters();
}

CVL2SynthLFOChunkInstance::~CVL2SynthLFOChunkInstance() = default;

using Self = CVL2SynthLFOChunkInstance;
using V = SVL2LFOValues;
// Only the two trigger keys differ from the voice LFO's table. Here "qt" fills trigger1, there
// trigger2, so code reading "qt" by key must know the node type.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    TableRow<&Self::m_values, kVL2LFOValuesHead>(V::kWt),
    Row<&Self::m_values, &V::trigger1>(V::kTrigger1, "qt"),
    Row<&Self::m_values, &V::trigger2>(V::kTrigger2, "trig"),
    TableRow<&Self::m_values, kVL2LFOValuesTail>(V::kN1),
};

void CVL2SynthLFOChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}
