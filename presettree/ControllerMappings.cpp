#include "presettree/ControllerMappings.h"

#include "presettree/ChunkFactory.h"

CControllerMappingChunkInstance::CControllerMappingChunkInstance(CParameterChunk* description,
                                                                 CContainerChunkInstance* parent, const char* key,
                                                                 const char* name, const char* shortName,
                                                                 int layerIndex)
    : CChunkInstance(description, CT_CONTROLLER_MAPPING, kCategoryOther, parent, key, name, shortName, layerIndex, -1,
                     -1, 0, nullptr)
{
    RegisterParameters();
}

void CControllerMappingChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_target, "p");
    AddParameter(&m_c, "c");
    AddParameter(&m_m, "m");
    AddParameter(&m_g, "g");
    m_registeredParameters = GetParameterCount();
}

CControllerMappingsChunkInstance::CControllerMappingsChunkInstance(CParameterChunk* description,
                                                                   CContainerChunkInstance* parent, const char* key,
                                                                   const char* name)
    : CCollectionChunkInstance(description, CT_CONTROLLER_MAPPINGS, kCategoryCollection, parent, key, name, nullptr, 0,
                               nullptr)
{
}

namespace
{
CChunkInstance* MakeMappings(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name,
                             const char*, int, int, const float*)
{
    return new CControllerMappingsChunkInstance(d, parent, key, name);
}
}  // namespace

void RegisterControllerMappingCreators()
{
    SetChunkInstanceCreator(CT_CONTROLLER_MAPPING, MakeNodeWithoutTable<CControllerMappingChunkInstance>);
    SetChunkInstanceCreator(CT_CONTROLLER_MAPPINGS, MakeMappings);
}
