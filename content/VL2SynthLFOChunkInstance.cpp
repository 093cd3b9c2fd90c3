#include "content/VL2SynthLFOChunkInstance.h"

CVL2SynthLFOChunkInstance::CVL2SynthLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                     const char* key, const char* name, const char* shortName,
                                                     int layerIndex)
    : CChunkInstance(description, CT_SYNTH_LFO, kCategoryModulationSource, parent, key, name, shortName, layerIndex, -1, -1,
                     kObsoleteFrom, nullptr)
{
    RegisterParameters();
}

CVL2SynthLFOChunkInstance::~CVL2SynthLFOChunkInstance() = default;

void CVL2SynthLFOChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    m_values.Register(this, "qt", "trig");
    m_registeredParameters = GetParameterCount();
}
