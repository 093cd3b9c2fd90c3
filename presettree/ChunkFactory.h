// The node factory: each node class enters a creator for its chunk type, and
// CParameterChunk::CreateInstance makes the node a description asks for: null for a type
// without a class. The subsystems' Register...Creators functions enter theirs before the
// first tree is built; tests may enter stand-ins.
#pragma once
#include "presettree/ChunkTypes.h"

class CChunkInstance;
class CContainerChunkInstance;
class CParameterChunk;

// Makes a node with its factory arguments (the node class takes those its constructor needs).
using ChunkInstanceCreator = CChunkInstance* (*)(CParameterChunk* description, CContainerChunkInstance* parent,
                                                 const char* key, const char* name, const char* shortName,
                                                 int layerIndex, int extra, const float* smoothingTable);

// The creators of node classes whose constructors take the factory arguments in order, with
// the smoothing table last (MakeNode) or without it (MakeNodeWithoutTable).
template <class T>
CChunkInstance* MakeNode(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                         const char* name, const char* shortName, int layerIndex, int, const float* smoothingTable)
{
    return new T(description, parent, key, name, shortName, layerIndex, smoothingTable);
}

template <class T>
CChunkInstance* MakeNodeWithoutTable(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                     const char* name, const char* shortName, int layerIndex, int, const float*)
{
    return new T(description, parent, key, name, shortName, layerIndex);
}

void SetChunkInstanceCreator(int chunkType, ChunkInstanceCreator creator);
ChunkInstanceCreator GetChunkInstanceCreator(int chunkType);
// A node of a chunk type made by the creator registered for it (even without a description);
// null when no class of that type is registered. The tree makes its module nodes this way.
CChunkInstance* CreateChunkInstanceOfType(int chunkType, CParameterChunk* description, CContainerChunkInstance* parent,
                                          const char* key, const char* name, const char* shortName, int layerIndex,
                                          const float* smoothingTable);
