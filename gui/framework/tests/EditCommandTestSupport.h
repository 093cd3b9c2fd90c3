// What the edit-command tests share over a real instance: the state chunk compared at each step,
// and the first layer's nodes and parameters the commands are run on.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"

namespace framework_test
{
// The instance's state chunk without the highlighted modulation source of each layer, which is
// where the editor shows a selection, not an edit.
inline std::vector<char> State(SSynthFixture& f)
{
    std::vector<std::pair<CParameter*, std::string>> shown;
    for (int i = 0; i < f.Root()->GetLayerCount(); ++i)
        if (auto* p = dynamic_cast<CStringParameter*>(f.Root()->GetLayerNode(i)->FindParameter("msfl")))
        {
            shown.emplace_back(p, p->GetText());
            p->SetValueFromText("", false);
        }
    void* data = nullptr;
    int size = 0;
    EXPECT_TRUE(f.synth->GetStateChunk(&data, &size));
    const char* bytes = static_cast<const char*>(data);
    std::vector<char> state(bytes, bytes + size);
    for (auto& [p, text] : shown)
        p->SetValueFromText(text.c_str(), false);
    return state;
}

inline CLayerChunkInstance* Layer(SSynthFixture& f, int i = 0)
{
    return f.Root()->GetLayerNode(i);
}

inline CSynthModuleCollectionChunkInstance* Modules(SSynthFixture& f, int layer = 0)
{
    return Layer(f, layer)->GetModules();
}

// The first parameter of a type that the node itself owns and that can be edited, searching the
// node before its children.
inline CParameter* FirstOfType(CChunkInstance* node, int type)
{
    for (int i = 0; i < node->GetParameterCount(); ++i)
    {
        CParameter* p = node->GetParameter(i);
        if (p && p->GetType() == type && !p->IsLocked() && p->GetDefinition() && p->GetOwner() == node)
            return p;
    }
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CParameter* p = FirstOfType(node->GetChild(i), type))
            return p;
    return nullptr;
}

// The n-th module of a class in layer 0 (12 oscillators, 18 filters).
inline CChunkInstance* ModuleOfClass(SSynthFixture& f, int moduleClass, int n = 0)
{
    CSynthModuleCollectionChunkInstance* modules = Modules(f);
    for (int i = 0; i < modules->GetChildCount(); ++i)
        if (CSynthModule* m = modules->GetModule(i); m && m->GetModuleType() == moduleClass && n-- == 0)
            return m->GetNode();
    return nullptr;
}
}  // namespace framework_test
