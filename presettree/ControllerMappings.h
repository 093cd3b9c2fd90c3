// Nodes that map a controller to a parameter, and their collection; ordinary nodes that the
// factory makes from their descriptions.
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ParameterKinds.h"

template <class Owner>
struct SParameterRow;

class CControllerMappingChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kTarget = 0, kC, kM, kG,
        kParameterCount
    };

    CControllerMappingChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                    const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CControllerMappingChunkInstance() override = default;
    void RegisterParameters() override;

private:
    CModulationTargetParameter m_target;
    CParameter m_c, m_m, m_g;
    static const SParameterRow<CControllerMappingChunkInstance> kParameterRows[];
};

class CControllerMappingsChunkInstance : public CCollectionChunkInstance
{
public:
    CControllerMappingsChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                     const char* name);
    ~CControllerMappingsChunkInstance() override = default;
};

void RegisterControllerMappingCreators();
