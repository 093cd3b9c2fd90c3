// Small steps the layer imports of both earlier generations share: children by key, whole steps
// and pending values of legacy nodes (which never hold applied values), names and port texts.
#pragma once
#include <cstdint>
#include <cstdio>

#include "presettree/ContainerChunkInstance.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"
#include "presettree/SynthModuleCollection.h"

namespace legacyimport
{
inline CChunkInstance* ChildOf(CChunkInstance* node, const char* key)
{
    auto* container = dynamic_cast<CContainerChunkInstance*>(node);
    const int i = container ? container->FindChildIndex(key) : -1;
    return i >= 0 ? container->GetChild(i) : nullptr;
}

inline int Step(CChunkInstance* node, const char* id)
{
    CParameter* p = node ? node->FindParameter(id) : nullptr;
    return p ? p->GetPendingIntValue() : 0;
}

inline void SetPendingValue(CChunkInstance* node, const char* id, int32_t value)
{
    if (CParameter* p = node ? node->FindParameter(id) : nullptr)
        p->SetPendingValue(value);
}

inline void SetPendingText(CChunkInstance* node, const char* id, const char* text)
{
    if (CParameter* p = node ? node->FindParameter(id) : nullptr)
        p->SetPendingText(text, 0);
}

inline void SetNodeName(CChunkInstance* node, const char* name)
{
    // Names are texts, which have no pending form: they change at once, as a layer read does.
    if (auto* p = dynamic_cast<CStringParameter*>(node ? node->GetNameParameter() : nullptr))
    {
        p->SetPendingText(name, 0);
        p->SetValueFromText(name, false);
    }
}

inline void SetInput(CChunkInstance* node, int input, const char* text)
{
    CSynthModule* module = GetSynthModule(node);
    if (CModulePortParameter* port = module ? module->GetInputPort(input) : nullptr)
        port->SetPendingText(text, 0);
}

// Joins two keys of one port text; out holds at least 64 characters.
inline void Join(char* out, const char* a, const char* b)
{
    std::snprintf(out, 64, "%s%s%s", a, a[0] && b[0] ? "," : "", b);
}
}  // namespace legacyimport
