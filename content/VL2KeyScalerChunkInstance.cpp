#include "content/VL2KeyScalerChunkInstance.h"

#include <cstdio>

#include "content/VL2NodeKeys.h"

CVL2KeyScalerChunkInstance::CVL2KeyScalerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CChunkInstance(description, CT_KEY_SCALER, kCategoryModulationSource, parent, key, name, shortName, layerIndex,
                     -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2KeyScalerChunkInstance::~CVL2KeyScalerChunkInstance() = default;

void CVL2KeyScalerChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_np, "NP");
    char key[8];
    for (int p = 0; p < kPointCount; ++p)
    {
        std::snprintf(key, sizeof(key), "X%c", vl2::PositionCharacter(p));
        AddParameter(&m_x[p], key);
        std::snprintf(key, sizeof(key), "Y%c", vl2::PositionCharacter(p));
        AddParameter(&m_y[p], key);
    }
    m_registeredParameters = GetParameterCount();
}
