// Patches the benchmarks build on a synth instance's first layer.
#pragma once
#include <string>

#include "engine/MidiSynthPlugin.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveformParameter.h"

namespace benchsupport
{
// The layer's modules become one wavetable oscillator of the table with 16 unison voices
// feeding the output, with room for every held note; null on failure.
inline CChunkInstance* MakeWavetablePatch(CMidiSynthPlugin* synth, CVelmoraWavetable* table, std::string& error)
{
    CLayerChunkInstance* layer = synth->GetRoot()->GetLayerNode(0);
    CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
    if (!modules)
    {
        error = "the initial preset has no layer modules";
        return nullptr;
    }
    synth->LockPresetTree();
    // Wired first, then the initial modules removed: nothing may name a removed module.
    modules->SetItemsFromKeyList("ob1,fs1,ow1", false);
    CSynthModule* osc = modules->FindModule("ow1");
    CSynthModule* output = modules->GetOutputModule();
    CChunkInstance* node = osc ? osc->GetNode() : nullptr;
    if (node && output)
    {
        if (CModulePortParameter* p = output->GetInputPort(0))
            p->SetPendingText("ow1", 0);
        if (CModulePortParameter* p = osc->GetOutputPort())
            p->SetPendingText("fx", 0);
        if (CSynthModule* filter = modules->FindModule("fs1"))
            if (CModulePortParameter* p = filter->GetInputPort(0))
                p->SetPendingText("", 0);
        modules->ApplyPendingValues();
        if (CModulePortParameter* p = output->GetInputPort(0))
            p->SetValueFromText("ow1", false);
        modules->SetItemsFromKeyList("ow1", false);
        modules->RebuildRenderOrder();
        if (CParameter* voices = node->FindParameter("nv"))
        {
            voices->SetPendingValue(15 << 7);
            voices->ApplyPendingValue();
        }
        if (auto* w1 = dynamic_cast<CWaveformParameter*>(node->FindParameter("w1")))
            w1->SetResource(table, true);
        if (CParameter* polyphony = layer->FindParameter("vcpl"))
            polyphony->SetIntValue(30);
    }
    synth->UnlockPresetTree();
    if (!node || !output)
    {
        error = "no wavetable oscillator in the layer";
        return nullptr;
    }
    synth->SyncLayersWithTree();
    return node;
}

// Lets go of a table the benchmark made, whatever still holds it.
inline void DropTable(CVelmoraWavetable* table)
{
    while (table->GetReferenceCount() > 0)
        table->Release();
    delete table;
}
}  // namespace benchsupport
