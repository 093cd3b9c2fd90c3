// A sound whose layers beyond the first carry every insert effect kind, each with modulation
// routings on its parameters: a load into an instance with one layer adds those layers, and
// their effects are made while the load reads the tree, before the layers run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "modules/effects/Chorus.h"
#include "modules/effects/Effect.h"
#include "modules/effects/EffectLFOParameters.h"
#include "modules/effects/PhaserEffect.h"
#include "modules/effects/Tremolo.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"

namespace everyinsert
{
constexpr int kEffectKinds = 12;
constexpr int kRackSlots = 6;

// The LFO group of a chorus, phaser or tremolo node; null for other effects.
inline SEffectLFOParameters* LfoGroupOf(CChunkInstance* node)
{
    if (auto* chorus = dynamic_cast<CChorusChunkInstance*>(node))
        return &chorus->GetLFOGroup();
    if (auto* phaser = dynamic_cast<CPhaserChunkInstance*>(node))
        return phaser->GetLfoParameters();
    if (auto* tremolo = dynamic_cast<CTremoloChunkInstance*>(node))
        return &tremolo->GetLFOGroup();
    return nullptr;
}

inline CEffectParameter* Slot(CMasterChunkInstance* root, int layer, int slot)
{
    const std::string path = "L" + std::to_string(layer + 1) + ".lfx.i" + std::to_string(slot + 1);
    return dynamic_cast<CEffectParameter*>(root->FindParameter(path.c_str()));
}

// Adds layers 2 and 3 and fills their racks with effect kinds 1..12, the chorus first in layer
// 2. With routings, up to `perEffect` modulateable parameters of each effect are driven by the
// layer's first macro, and so is the rate of each effect's LFO. The chorus LFO is set to follow
// the tempo. False when a step failed.
inline bool AddLayersWithEveryInsert(CMidiSynthPlugin& synth, bool routings, int perEffect = 3)
{
    CMasterChunkInstance* root = synth.GetRoot();
    if (!root)
        return false;
    synth.LockPresetTree();
    const bool added = root->GetLayers()->AddNewItem(CT_LAYER, -1, true, true) &&
                       root->GetLayers()->AddNewItem(CT_LAYER, -1, true, true);
    synth.UnlockPresetTree();
    if (!added)
        return false;
    synth.SyncLayersWithTree();
    static const int kKinds[2][kRackSlots] = {
        {kEffectChorus, kEffectVocoder, kEffectPhaser, kEffectTremolo, kEffectDistortion, kEffectLoFi},
        {kEffectEnsemble, kEffectEQ, kEffectEcho, kEffectReverb, kEffectCompressor, kEffectFilterBank}};
    for (int layer = 1; layer <= 2; ++layer)
        for (int slot = 0; slot < kRackSlots; ++slot)
        {
            CEffectParameter* p = Slot(root, layer, slot);
            if (!p)
                return false;
            synth.LockPresetTree();
            p->SetValue(float(kKinds[layer - 1][slot]), true, true);
            synth.UnlockPresetTree();
            CChunkInstance* node = p->GetEffectChunkInstance();
            if (!node)
                return false;
            if (auto* chorus = dynamic_cast<CChorus*>(p->GetEffect()))
            {
                synth.LockPresetTree();
                chorus->GetLFO().GetParameterGroup()->sync.SetIntValue(1);
                synth.UnlockPresetTree();
            }
            if (!routings)
                continue;
            SRoutingValues v;
            v.source = (FindLayerSourceNumber(root->GetLayerNode(layer), "ez01") + 1) << 7;
            v.depth = 12000;
            int done = 0;
            for (int i = 1; i < node->GetParameterCount() && done < perEffect; ++i)
                if (auto* target = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
                {
                    if (synth.GetPreset()->AddModulation(target, v, true) < 0)
                        return false;
                    ++done;
                }
            // An effect with an LFO has its rate routed too: the LFO reads it every block.
            if (SEffectLFOParameters* lfo = LfoGroupOf(node))
                if (lfo->rate.GetModulationCount() == 0 && synth.GetPreset()->AddModulation(&lfo->rate, v, true) < 0)
                    return false;
            if (done == 0)
                return false;
        }
    return true;
}

inline std::vector<uint8_t> StateOf(CMidiSynthPlugin& synth)
{
    void* data = nullptr;
    int size = 0;
    if (!synth.GetStateChunk(&data, &size) || !data || size <= 0)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// The instance's chunk of a sound made as above, from a fresh instance of its own.
inline std::vector<uint8_t> MakeState(bool routings)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    if (!AddLayersWithEveryInsert(synth, routings))
        return {};
    return StateOf(synth);
}

inline CChorus* FindChorus(CMidiSynthPlugin& synth)
{
    CEffectParameter* p = synth.GetRoot() ? Slot(synth.GetRoot(), 1, 0) : nullptr;
    return p ? dynamic_cast<CChorus*>(p->GetEffect()) : nullptr;
}
}  // namespace everyinsert
