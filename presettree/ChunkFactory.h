// The node factory: each node class has a creator for its chunk type, and
// CParameterChunk::CreateInstance makes the node a description asks for: null for a type
// without a class. The program's node classes are listed in RegisterChunkInstanceCreators
// (ChunkFactory.cpp), which runs before the first node is made; tests may set others.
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
// Enters the creator of every node class of the program (once; later calls do nothing).
void RegisterChunkInstanceCreators();
ChunkInstanceCreator GetChunkInstanceCreator(int chunkType);
