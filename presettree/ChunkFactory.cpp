/*
 * Keeps one creator function per chunk type in a table guarded by a mutex and makes tree nodes
 * through it. Registration fills the table; CreateInstance turns a description's name into a type
 * and calls the creator found there, while CreateChunkInstanceOfType starts from the type itself.
 * A type out of range or without a creator gives null.
 */
#include "presettree/ChunkFactory.h"

#include <mutex>

#include "presettree/ContainerChunkInstance.h"
#include "presettree/ParameterMetadata.h"

namespace
{
std::mutex g_creatorsGuard;
ChunkInstanceCreator g_creators[CT_COUNT] = {};

void Put(int chunkType, ChunkInstanceCreator creator)
{
    std::lock_guard<std::mutex> lock(g_creatorsGuard);
    g_creators[chunkType] = creator;
}
}  // namespace

void SetChunkInstanceCreator(int chunkType, ChunkInstanceCreator creator)
{
    if (chunkType < 0 || chunkType >= CT_COUNT)
        return;
    Put(chunkType, creator);
}

ChunkInstanceCreator GetChunkInstanceCreator(int chunkType)
{
    if (chunkType < 0 || chunkType >= CT_COUNT)
        return nullptr;
    // The pointer is copied under the lock and called after it is released. A node constructor can
    // therefore create child nodes through this factory without locking the same mutex twice.
    std::lock_guard<std::mutex> lock(g_creatorsGuard);
    return g_creators[chunkType];
}

CChunkInstance* CreateChunkInstanceOfType(int chunkType, CParameterChunk* description, CContainerChunkInstance* parent,
                                          const char* key, const char* name, const char* shortName, int layerIndex,
                                          const float* smoothingTable)
{
    ChunkInstanceCreator create = GetChunkInstanceCreator(chunkType);
    return create ? create(description, parent, key, name, shortName, layerIndex, 0, smoothingTable) : nullptr;
}

CChunkInstance* CParameterChunk::CreateInstance(CContainerChunkInstance* parent, const char* key, const char* name,
                                                const char* shortName, int layerIndex, int extra,
                                                const float* smoothingTable)
{
    const int type = GetChunkTypeByName(GetName());
    CChunkInstance* node = nullptr;
    if (ChunkInstanceCreator create = GetChunkInstanceCreator(type))
        node = create(this, parent, key, name, shortName, layerIndex, extra, smoothingTable);
    // Some creators, such as MakeNodeWithoutTable, drop the table, so it is set again here for all
    // nodes.
    if (node)
        node->SetSmoothingTable(smoothingTable);
    return node;
}
