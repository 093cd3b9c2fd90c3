/*
 * Walks a node tree and compares what its nodes registered with the parameter descriptions they
 * were built from. Each node is checked for parameter count, then parameter by parameter for
 * binding, id, class and value list, and the walk then goes down into the children it owns.
 * Mismatches do not stop the walk: they are appended to one shared text, and the result is false
 * if there was at least one.
 */
#include "presettree/MetadataCheck.h"

#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/GlobalSettings.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ResourceParameter.h"

namespace
{
// Whether the parameter's class can hold values of the definition's type.
bool ClassFitsType(CParameter* p, int type)
{
    const bool modulateable = dynamic_cast<CModulateableParameter*>(p) != nullptr;
    if (dynamic_cast<CGlobalParameter*>(p))
        return true;  // mirrors an engine setting of any type
    switch (type)
    {
    // CEasyParameter is itself modulateable, so it has to be excluded here or it would pass as a
    // plain modulateable one.
    case PT_MODULATEABLE: return modulateable && !dynamic_cast<CEasyParameter*>(p);
    case PT_EASY: return dynamic_cast<CEasyParameter*>(p) != nullptr;
    case PT_STRING: return dynamic_cast<CStringParameter*>(p) != nullptr;
    case PT_MODULATION_SOURCE: return dynamic_cast<CModulationSourceParameter*>(p) != nullptr;
    case PT_MODULATION_TARGET: return dynamic_cast<CModulationTargetParameter*>(p) != nullptr;
    case PT_FX_INSERT: return dynamic_cast<CEffectParameter*>(p) != nullptr;
    case PT_MODULE_PORT: return dynamic_cast<CModulePortParameter*>(p) != nullptr;
    case PT_WAVEFORM: return dynamic_cast<CResourceParameter*>(p) != nullptr;
    case PT_HOST: return !modulateable;
    default:
        // The remaining types are plain values, so any class with a case of its own above is
        // refused.
        return !modulateable && !dynamic_cast<CStringParameter*>(p) && !dynamic_cast<CResourceParameter*>(p) && !dynamic_cast<CModulationSourceParameter*>(p) &&
               !dynamic_cast<CModulationTargetParameter*>(p) && !dynamic_cast<CEffectParameter*>(p) &&
               !dynamic_cast<CModulePortParameter*>(p);
    }
}
}  // namespace

bool CheckNodeMatchesMetadata(CChunkInstance* node, std::string& problems)
{
    if (!node)
        return true;
    bool ok = true;
    const CParameterChunk* d = node->GetParameterChunk();
    const std::string where = std::string(node->GetKey()) + " (" + GetChunkTypeName(node->GetChunkType()) + ")";
    auto fail = [&](const std::string& text) {
        problems += where + ": " + text + "\n";
        ok = false;
    };
    if (!d)
    {
        if (node->GetParameterCount() > 0)
            fail("registers parameters without a description");
    }
    else
    {
        // A wrong count does not end the check; the loop below still names the parameters that are
        // out of place.
        if (node->GetParameterCount() != d->GetNumberOfParameters())
            fail("registers " + std::to_string(node->GetParameterCount()) + " parameters, the description has " +
                 std::to_string(d->GetNumberOfParameters()));
        for (int i = 0; i < node->GetParameterCount(); ++i)
        {
            CParameter* p = node->GetParameter(i);
            const SParameterDefinition* def = d->GetParameterDefinition(i);
            if (!def)
                continue;
            const std::string id = def->id;
            // Definitions are compared by address, so an equal copy from another description
            // counts as unbound. The later checks use p and are skipped.
            if (!p || p->GetDefinition() != def)
            {
                fail("parameter " + std::to_string(i) + " is not bound to definition " + id);
                continue;
            }
            // Catches two parameters registered under one id, where the lookup yields the other
            // one.
            if (node->FindParameter(def->id) != p)
                fail("parameter " + std::to_string(i) + " is not registered under the id " + id);
            if (!ClassFitsType(p, def->type))
                fail("parameter " + id + " has a class that does not hold type " + std::to_string(def->type));
            // A parameter owned by another node may carry that node's list, so only the node's own
            // are compared.
            if (p->GetOwner() == node && p->GetValueList() != def->valueList &&
                def->type != PT_MODULATION_SOURCE)
                fail("parameter " + id + " uses another value list");
        }
    }
    for (int i = 0; i < node->GetChildCount(); ++i)
    {
        CChunkInstance* child = node->GetChild(i);
        if (child && child->GetParent() == node)
            ok = CheckNodeMatchesMetadata(child, problems) && ok;
    }
    return ok;
}
