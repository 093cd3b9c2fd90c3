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

void SetChunkInstanceCreator(int chunkType, ChunkInstanceCreator creator);
ChunkInstanceCreator GetChunkInstanceCreator(int chunkType);
