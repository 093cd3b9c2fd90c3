/*
 * Gives mapping nodes their parameters from a compile-time table and connects the mapping node and
 * its collection to the chunk factory. The node registers its parameters while it is constructed,
 * and the collection only forwards fixed arguments to its base.
 */
#include "presettree/ControllerMappings.h"

#include "presettree/ChunkFactory.h"
#include "presettree/ParameterTable.h"

CControllerMappingChunkInstance::CControllerMappingChunkInstance(CParameterChunk* description,
                                                                 CContainerChunkInstance* parent, const char* key,
                                                                 const char* name, const char* shortName,
                                                                 int layerIndex)
    : CChunkInstance(description, CT_CONTROLLER_MAPPING, kCategoryOther, parent, key, name, shortName, layerIndex, -1,
                     -1, 0, nullptr)
{
    // A virtual call in a constructor runs this class's version, and by now the members that the
    // table names are built.
    RegisterParameters();
}

using Self = CControllerMappingChunkInstance;
// Rows follow the enum: kTarget is 0 and kG is 3, so four rows match kParameterCount. A new
// parameter needs a member, an enumerator and a row in the same place.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_target>(kTarget, "p"),
    Row<&Self::m_c>(kC, "c"),
    Row<&Self::m_m>(kM, "m"),
    Row<&Self::m_g>(kG, "g"),
};

void CControllerMappingChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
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
// The collection's constructor takes no short name, layer index or table, so this maker drops
// those arguments.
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
