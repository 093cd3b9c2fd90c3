// The layer's module collection: its sound modules, the signal graph their input ports describe,
// and the render list derived from it that the voices follow.
#pragma once
#include <cstdint>
#include <vector>

#include "presettree/ContainerChunkInstance.h"
#include "presettree/SynthModule.h"

// Module class codes: every oscillator 12, every filter 18, others their chunk type.
int GetModuleClass(const CChunkInstance* node);
// The module mixin of a node, or null when the node is not routable.
CSynthModule* GetSynthModule(CChunkInstance* node);
// Moves whenever a module connection, a render list or an output node changes in any tree: a
// reader that keeps routing built from the tree rebuilds it only when this moved.
uint64_t GetModuleRoutingStamp();
void TouchModuleRouting();

class CSynthModuleCollectionChunkInstance : public CCollectionChunkInstance
{
public:
    CSynthModuleCollectionChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                        const char* key, const char* name, const char* shortName, int layerIndex,
                                        const float* smoothingTable);
    ~CSynthModuleCollectionChunkInstance() override = default;

    void ResetToDefaults(bool apply) override;
    void OnApplied() override;
    bool ApplyPendingValues() override;
    void SetItemsFromKeyList(const char* list, bool deferRemovals) override;

    void SetOutputNode(CChunkInstance* node);
    CChunkInstance* GetOutputNode() const { return m_outputNode; }
    CSynthModule* GetOutputModule() const { return GetSynthModule(m_outputNode); }
    CSynthModule* GetModule(int i) const { return GetSynthModule(GetChildAt(i)); }
    CSynthModule* FindModule(const char* key);
    const std::vector<CSynthModule*>& GetRenderList() const { return m_renderList; }

    // Recomputes every order from the output node and rebuilds the sorted render list.
    // Connections that close a loop (other than a module feeding itself) are dropped.
    void RebuildRenderOrder();
    bool ConnectModules(CSynthModule* source, CSynthModule* target, int inputIndex, bool rebuild, bool notify);
    bool DisconnectModules(CSynthModule* source, CSynthModule* target, int inputIndex, bool rebuild, bool notify);
    void GetSourceModules(CSynthModule* module, std::vector<CSynthModule*>& out) const;
    void GetInputPortsFedBy(CSynthModule* module, std::vector<CModulePortParameter*>& out) const;
    // Takes a reference on each node it appends; the caller releases them.
    void CollectModuleChain(CSynthModule* module, std::vector<CSynthModule*>& out, bool recurse);
    bool CanRemoveModule(CSynthModule* module) const;
    bool CanReplaceModule(CSynthModule* module) const;
    CSynthModule* GetPreviousInChain(CSynthModule* module) const;
    CSynthModule* GetNextInChain(CSynthModule* module) const;
    int CountOscillators() const { return CountClass(CT_OSCILLATOR); }
    int CountModulators() const { return CountClass(CT_MODULATOR); }
    int CountFilters() const { return CountClass(CT_FILTER); }
    int CountWaveshapers() const { return CountClass(CT_WAVESHAPER); }
    int CountOperators() const { return CountClass(CT_OPERATOR); }
    void ClearModuleWiring();

protected:
    void OnChildAdded(CChunkInstance* node, int position) override;
    void OnChildRemoved(CChunkInstance* node, int position) override;
    void OnChildReplaced(CChunkInstance* oldNode, CChunkInstance* newNode, int position) override;

private:
    // Drops every resolved connection to a module node leaving the collection.
    void ForgetModule(CChunkInstance* node);
    int CountClass(int moduleClass) const;
    std::vector<CSynthModule*> AllModules() const;

    CChunkInstance* m_outputNode = nullptr;
    std::vector<CSynthModule*> m_renderList;
};
