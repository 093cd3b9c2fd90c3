#include "content/VL2VoiceLFOChunkInstance.h"

CVL2VoiceLFOChunkInstance::CVL2VoiceLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                     const char* key, const char* name, const char* shortName,
                                                     int layerIndex)
    : CChunkInstance(description, CT_VOICE_LFO, kCategoryModulationSource, parent, key, name, shortName, layerIndex, -1, -1,
                     kObsoleteFrom, nullptr)
{
    RegisterParameters();
}

CVL2VoiceLFOChunkInstance::~CVL2VoiceLFOChunkInstance() = default;

void CVL2VoiceLFOChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    m_values.Register(this, "rf", "qt");
    m_registeredParameters = GetParameterCount();
}
