// Base of the insert effects: a runtime object with its own node.
#pragma once
#include "presettree/ChunkInstance.h"

class CEffect : public CChunkObject
{
public:
    using CChunkObject::CChunkObject;
    ~CEffect() override = default;
};

// A new effect of that type with its own node, or null for type 0.
CEffect* CreateEffect(CChunkObject* owner, const char* key, const char* name, int effectType);
