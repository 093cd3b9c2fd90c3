#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ParameterMetadata.h"

// Creates the node class of the description's chunk type. Each node class joins the switch
// when it is built; a type without a class gives null.
CChunkInstance* CParameterChunk::CreateInstance(CContainerChunkInstance* parent, const char* key, const char* name,
                                                const char* shortName, int layerIndex, int extra,
                                                const float* smoothingTable)
{
    (void)parent;
    (void)key;
    (void)name;
    (void)shortName;
    (void)layerIndex;
    (void)extra;
    CChunkInstance* node = nullptr;
    switch (GetChunkTypeByName(GetName()))
    {
    default:
        break;
    }
    if (node)
        node->SetSmoothingTable(smoothingTable);
    return node;
}
