#include "engine/StructureEdit.h"

#include <algorithm>
#include <vector>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/WaveTableManager.h"

namespace
{
// The instance whose edit scope is open on this thread; cleared while the builds run.
thread_local CMidiSynthPlugin* t_editScope = nullptr;
// The whole holds of the outermost open scope that may still wait for a block's end: a command
// makes one or two, and one that took the tree many times must not wait a block for each.
constexpr int kBlockGapTurns = 4;
thread_local int t_blockGapTurns = 0;

// Whether the instance's layers play the root's layer nodes, in their order.
bool LayersMatchNodes(CMidiSynthPlugin* synth)
{
    CMasterChunkInstance* root = synth->GetRoot();
    const int count = std::min(root->GetLayerCount(), static_cast<int>(CMidiSynthPlugin::kMaxLayers));
    if (synth->GetLayerCount() != count)
        return false;
    for (int i = 0; i < count; ++i)
        if (synth->GetLayer(i)->GetChunkInstance() != static_cast<CChunkInstance*>(root->GetLayerNode(i)))
            return false;
    return true;
}
} // namespace

CStructureEditScope::CStructureEditScope(CMidiSynthPlugin* synth) : m_synth(synth), m_saved(t_editScope)
{
    if (m_synth)
        t_editScope = m_synth;
    if (m_synth && m_saved != m_synth)
        t_blockGapTurns = kBlockGapTurns;
}

CStructureEditScope::~CStructureEditScope()
{
    t_editScope = m_saved;
    if (m_synth && m_saved != m_synth)
        BuildPendingStructure(m_synth);
}

CStructureBuildScope::CStructureBuildScope() : m_saved(t_editScope) { t_editScope = nullptr; }

CStructureBuildScope::~CStructureBuildScope() { t_editScope = m_saved; }

bool DefersStructureBuilds(const CMidiSynthPlugin* synth) { return synth && t_editScope == synth; }

bool TakesBlockGapTurn(const CMidiSynthPlugin* synth)
{
    if (!DefersStructureBuilds(synth) || t_blockGapTurns <= 0)
        return false;
    --t_blockGapTurns;
    return true;
}

void BuildPendingStructure(CMidiSynthPlugin* synth)
{
    if (!synth || !synth->GetRoot())
        return;
    // The library before the tree, as every load and command takes them.
    CWaveLibraryScope library;
    const CStructureBuildScope building;
    std::vector<CMidiLayer*> layers;
    std::vector<CMidiLayer::SPendingModules> pending;
    synth->LockPresetTree();
    for (int i = 0; i < synth->GetLayerCount(); ++i)
        if (CMidiLayer* layer = synth->GetLayer(i); layer->HasUnbuiltModules())
        {
            layer->AddRef();
            layers.push_back(layer);
        }
    pending.resize(layers.size());
    for (size_t i = 0; i < layers.size(); ++i)
        layers[i]->TakeUnbuiltModules(pending[i]);
    synth->UnlockPresetTree();

    for (size_t i = 0; i < layers.size(); ++i)
        layers[i]->BuildPendingModules(pending[i]);

    synth->LockPresetTree();
    for (size_t i = 0; i < layers.size(); ++i)
        layers[i]->PlacePendingModules(pending[i]);
    const bool layersMatch = LayersMatchNodes(synth);
    synth->UnlockPresetTree();
    // The layers let go off the lock, after their last placing.
    for (CMidiLayer* layer : layers)
        layer->Release();
    // Layer nodes the edit added or removed: built aside and swapped in.
    if (!layersMatch)
        synth->SyncLayersWithTree();
}
