// What the tree asks of a layer's runtime object (the engine's layer): its index and its
// modulation sources. The runtime answers GetLayerRuntime() of its chunk object with itself.
#pragma once
#include "presettree/ChunkInstance.h"

class CParameterValueList;

class ILayerRuntime
{
public:
    virtual int GetLayerIndex() const = 0;
    // Module kind of a generator source (5 ADSR, 6 multi-stage); -1 when none.
    virtual int GetSourceModuleKind(int sourceNumber) const = 0;
    virtual int FindModulationSourceIndex(const char* id) const = 0;
    virtual CParameterValueList* GetModulationSourceNames(bool force) = 0;
    virtual void InvalidateSourceNames() = 0;
    // Source values of the voice the layer started most recently (its main voice), indexed by
    // source number; null while no note has started.
    virtual const float* const* GetLatestVoiceSources() { return nullptr; }

protected:
    ~ILayerRuntime() = default;
};

// The runtime of a layer node, or null (no runtime object, or not a layer's).
inline ILayerRuntime* GetLayerRuntime(const CChunkInstance* layerNode)
{
    CChunkObject* object = layerNode ? layerNode->GetChunkObject() : nullptr;
    return object ? object->GetLayerRuntime() : nullptr;
}
