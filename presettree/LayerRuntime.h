// What the tree asks of a layer's runtime object (the engine's layer): its index and its
// modulation sources. The runtime answers GetLayerRuntime() of its chunk object with itself.
#pragma once
#include <vector>

#include "presettree/ChunkInstance.h"

class CModulationSource;
class CModulationSourceChunkInstance;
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
    // The voice of the note the layer started most recently while it lasts; null otherwise. The
    // engine's voice object: the tree only hands it on.
    virtual void* GetCurrentVoice() const { return nullptr; }
    // A copy of that voice's source list (by source number); false, leaving out empty, without one.
    virtual bool CopyCurrentVoiceSources(std::vector<CModulationSource*>& out) const
    {
        out.clear();
        return false;
    }
    // The source collection's item hooks: a node entered at a collection position (-1 appended)
    // and a node that left, with the source number it had.
    virtual void OnSourceNodeAdded(CModulationSourceChunkInstance*, int) {}
    virtual void OnSourceNodeRemoved(CModulationSourceChunkInstance*, int) {}
    // The collection changed in another way (a node replaced in place): follow it whole.
    virtual void OnSourceNodesChanged() {}
    // The module collection gained, lost or reordered a node (a node that left is still alive):
    // the voices follow at once, so none keeps a module of a node that is about to be freed.
    virtual void OnModuleNodesChanged() {}

protected:
    ~ILayerRuntime() = default;
};

// The runtime of a layer node, or null (no runtime object, or not a layer's).
inline ILayerRuntime* GetLayerRuntime(const CChunkInstance* layerNode)
{
    CChunkObject* object = layerNode ? layerNode->GetChunkObject() : nullptr;
    return object ? object->GetLayerRuntime() : nullptr;
}
