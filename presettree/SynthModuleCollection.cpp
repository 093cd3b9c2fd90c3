/*
 * Keeps the modules of one layer wired together and decides the order in which they are rendered.
 * Connections are stored at the input ports; from them a depth-first walk that starts at the
 * output module computes render orders, and the reached modules are sorted into m_renderList. The
 * output module is held apart from the children, so scans over port owners append it explicitly.
 * Changes to nodes or wiring advance a process-wide stamp, and removed nodes are unlinked from
 * ports and list because both hold raw pointers. After the wiring changes, RebuildRenderOrder has
 * to run before the list matches it again.
 */
#include "presettree/SynthModuleCollection.h"

#include "presettree/LayerRuntime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "foundation/Sortable.h"
#include "foundation/Text.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

int GetModuleClass(const CChunkInstance* node)
{
    return node ? GetChunkTypeFamily(node->GetChunkType()) : 0;
}

// The cast goes sideways from the chunk node to its secondary base, so it needs the run-time type
// and yields null for a node that is not a module.
CSynthModule* GetSynthModule(CChunkInstance* node)
{
    return node ? dynamic_cast<CSynthModule*>(node) : nullptr;
}

namespace
{
int ClassOf(const CSynthModule* m) { return m ? GetModuleClass(m->GetNode()) : 0; }
bool IsFilterOrShaper(int c) { return c == CT_FILTER || c == CT_WAVESHAPER; }

// Render order of every module reached from `module`, computed once per module. A source that
// is still being computed closes a loop; that connection is recorded for dropping.
struct SOrderWalk
{
    // A module without an entry has not been met yet. State 1 marks the modules on the current
    // recursion path, which is how a loop is recognised.
    std::map<CSynthModule*, int> state;  // 1 in progress, 2 done
    std::vector<std::pair<CModulePortParameter*, CSynthModule*>> loops;

    int Compute(CSynthModule* module)
    {
        auto it = state.find(module);
        // The stored order is returned, not recomputed, so it includes any raise that an earlier
        // consumer gave the module.
        if (it != state.end() && it->second == 2)
            return module->GetRenderOrder();
        state[module] = 1;
        // Starting at -1 gives a module without sources the order 0.
        int best = -1;
        for (int i = 0; i < module->GetInputCount(); ++i)
        {
            CModulePortParameter* port = module->GetInputPort(i);
            if (!port)
                continue;
            const std::vector<CSynthModule*> sources = port->GetConnectedModules();
            int first = 0;
            for (size_t k = 0; k < sources.size(); ++k)
            {
                CSynthModule* s = sources[k];
                // A module that lists itself adds nothing to its own order and is not recorded as
                // a loop.
                if (s == module || !s)
                    continue;
                auto st = state.find(s);
                if (st != state.end() && st->second == 1)
                {
                    // The connection is only noted here; RebuildRenderOrder disconnects it once
                    // the walk has ended. Skipping it also keeps the recursion finite.
                    loops.emplace_back(port, s);
                    continue;
                }
                // The first source of a port sets the base, and a later source whose order is not
                // above it is raised to base plus one. Three oscillators of order 0 on one port
                // end up with 0, 1 and 1, and the module they feed gets 2.
                int c = Compute(s);
                if (k == 0)
                    first = c;
                else if (c <= first)
                {
                    c = first + 1;
                    s->SetRenderOrder(c);
                }
                best = std::max(best, c);
            }
        }
        // One above the highest source: for ob1 into fs1 into the output the orders are 0, 1 and
        // 2.
        module->SetRenderOrder(best + 1);
        state[module] = 2;
        return best + 1;
    }
};
}  // namespace

CSynthModuleCollectionChunkInstance::CSynthModuleCollectionChunkInstance(CParameterChunk* description,
                                                                         CContainerChunkInstance* parent,
                                                                         const char* key, const char* name,
                                                                         const char* shortName, int layerIndex,
                                                                         const float* smoothingTable)
    : CCollectionChunkInstance(description, CT_SYNTH_MODULES, kCategoryCollection, parent, key, name, shortName,
                               layerIndex, smoothingTable)
{
}

// The output node is registered under the hash of its key as well, because it does not come in
// through the child list. Passing null leaves the collection without an output, and
// RebuildRenderOrder then produces an empty list.
void CSynthModuleCollectionChunkInstance::SetOutputNode(CChunkInstance* node)
{
    m_outputNode = node;
    TouchModuleRouting();
    if (node)
        MapNode(HashString(node->GetKey()), node, false);
}

CSynthModule* CSynthModuleCollectionChunkInstance::FindModule(const char* key)
{
    return GetSynthModule(FindChild(key));
}

namespace
{
// One counter serves all collections, so a change in one layer also alters the stamp seen by the
// others. It starts at 1, so a remembered 0 does not match it at first.
std::atomic<uint64_t> g_routingStamp{1};
}

// The acquire load pairs with the release in TouchModuleRouting: a thread that sees a new stamp
// also sees the writes made before that bump.
uint64_t GetModuleRoutingStamp() { return g_routingStamp.load(std::memory_order_acquire); }
void TouchModuleRouting() { g_routingStamp.fetch_add(1, std::memory_order_acq_rel); }

// Children that are not modules are left out, and the output module is not added, so callers that
// need its ports append it themselves.
std::vector<CSynthModule*> CSynthModuleCollectionChunkInstance::AllModules() const
{
    std::vector<CSynthModule*> all;
    for (int i = 0; i < GetChildCount(); ++i)
        if (CSynthModule* m = GetModule(i))
            all.push_back(m);
    return all;
}

void CSynthModuleCollectionChunkInstance::SetItemsFromKeyList(const char* list, bool deferRemovals)
{
    // The list holds raw pointers to children that the next call may remove, so it is emptied
    // first. It stays empty until RebuildRenderOrder runs.
    m_renderList.clear();
    TouchModuleRouting();
    CCollectionChunkInstance::SetItemsFromKeyList(list, deferRemovals);
    // The stamp moves before and after the change, so a reader that sampled it halfway through
    // still notices that the children changed again.
    TouchModuleRouting();
}

// Removes a departing module from the ports of the remaining modules and of the output, and from
// the render list, so that none of them keeps a pointer to it. The render orders of the others are
// not recomputed here.
void CSynthModuleCollectionChunkInstance::ForgetModule(CChunkInstance* node)
{
    CSynthModule* gone = GetSynthModule(node);
    if (!gone)
        return;
    std::vector<CSynthModule*> owners = AllModules();
    if (CSynthModule* output = GetOutputModule())
        owners.push_back(output);
    for (CSynthModule* m : owners)
    {
        // The departing module may still be among the children; its own ports are left as they
        // are.
        if (m == gone)
            continue;
        for (int i = 0; i < m->GetInputCount(); ++i)
            if (CModulePortParameter* port = m->GetInputPort(i))
                port->ForgetModule(gone);
        // Output ports are cleaned too, because their lists hold back-links to the modules they
        // feed.
        for (bool second : {false, true})
            if (CModulePortParameter* port = m->GetOutputPort(second))
                port->ForgetModule(gone);
    }
    m_renderList.erase(std::remove(m_renderList.begin(), m_renderList.end(), gone), m_renderList.end());
    TouchModuleRouting();
}

// The layer that plays the collection follows every change of its nodes while they are alive.
void CSynthModuleCollectionChunkInstance::OnChildAdded(CChunkInstance*, int)
{
    // The stamp is advanced before the runtime is told, so a runtime that compares stamps during
    // the call already sees the new one.
    TouchModuleRouting();
    if (ILayerRuntime* runtime = GetLayerRuntime(GetParent()))
        runtime->OnModuleNodesChanged();
}

void CSynthModuleCollectionChunkInstance::OnChildRemoved(CChunkInstance* node, int)
{
    // The pointers go first, so the runtime notified below does not find the removed module in a
    // port or in the render list.
    ForgetModule(node);
    // ForgetModule returns early for a node that is not a module, so the stamp is advanced here
    // for that case as well.
    TouchModuleRouting();
    if (ILayerRuntime* runtime = GetLayerRuntime(GetParent()))
        runtime->OnModuleNodesChanged();
}

void CSynthModuleCollectionChunkInstance::OnChildReplaced(CChunkInstance* oldNode, CChunkInstance*, int)
{
    // Only the old node is unlinked. The new one does not take over its connections here; whoever
    // replaces a module has to wire it.
    ForgetModule(oldNode);
    TouchModuleRouting();
    if (ILayerRuntime* runtime = GetLayerRuntime(GetParent()))
        runtime->OnModuleNodesChanged();
}

// Recomputes the orders from the live connections. Modules from which the output cannot be reached
// keep -1 and stay out of the list, and without an output module the list is left empty.
void CSynthModuleCollectionChunkInstance::RebuildRenderOrder()
{
    std::vector<CSynthModule*> all = AllModules();
    for (CSynthModule* m : all)
        m->SetRenderOrder(-1);
    CSynthModule* output = GetOutputModule();
    m_renderList.clear();
    TouchModuleRouting();
    if (!output)
        return;
    // The output is reset separately because the list of children does not contain it.
    output->SetRenderOrder(-1);
    SOrderWalk walk;
    walk.Compute(output);
    if (!walk.loops.empty())
    {
        // A loop in stored texts: drop the closing connection and compute again without it.
        for (auto& [port, source] : walk.loops)
            port->Disconnect(source, false);
        for (CSynthModule* m : all)
            m->SetRenderOrder(-1);
        output->SetRenderOrder(-1);
        // A fresh walk is needed because the first one has marked its modules as done and would
        // return their old orders.
        SOrderWalk again;
        again.Compute(output);
    }
    for (CSynthModule* m : all)
        if (m->IsInRenderOrder())
            m_renderList.push_back(m);
    // The stable sort keeps modules of equal order in collection order, so the same wiring gives
    // the same list each time.
    std::stable_sort(m_renderList.begin(), m_renderList.end(),
                     [](const CSynthModule* a, const CSynthModule* b) { return a->Compare(b) < 0; });
    TouchModuleRouting();
}

// An index outside the target's inputs gives a null port and the result false. A caller with
// several changes can pass rebuild as false and call RebuildRenderOrder once at the end; until
// then the render list is out of date.
bool CSynthModuleCollectionChunkInstance::ConnectModules(CSynthModule* source, CSynthModule* target, int inputIndex,
                                                         bool rebuild, bool notify)
{
    CModulePortParameter* port = target ? target->GetInputPort(inputIndex) : nullptr;
    if (!port || !source)
        return false;
    const bool result = port->Connect(source, notify);
    if (result && rebuild)
        RebuildRenderOrder();
    return result;
}

bool CSynthModuleCollectionChunkInstance::DisconnectModules(CSynthModule* source, CSynthModule* target,
                                                            int inputIndex, bool rebuild, bool notify)
{
    CModulePortParameter* port = target ? target->GetInputPort(inputIndex) : nullptr;
    if (!port || !source)
        return false;
    const bool result = port->Disconnect(source, notify);
    // The order is recomputed only when the port reports that something was really disconnected.
    if (result && rebuild)
        RebuildRenderOrder();
    return result;
}

// Appends to out without clearing it. A module that feeds two inputs appears twice, and
// GetPreviousInChain relies on that when it counts the sources.
void CSynthModuleCollectionChunkInstance::GetSourceModules(CSynthModule* module, std::vector<CSynthModule*>& out) const
{
    if (!module)
        return;
    for (int i = 0; i < module->GetInputCount(); ++i)
        if (CModulePortParameter* port = module->GetInputPort(i))
            for (CSynthModule* s : port->GetConnectedModules())
                out.push_back(s);
}

void CSynthModuleCollectionChunkInstance::GetInputPortsFedBy(CSynthModule* module,
                                                             std::vector<CModulePortParameter*>& out) const
{
    if (!module)
        return;
    std::vector<CSynthModule*> owners = AllModules();
    // With the output appended last, ports of ordinary modules come before those of the output,
    // which settles what GetFirstDestinationModule returns.
    if (CSynthModule* output = GetOutputModule())
        owners.push_back(output);
    for (CSynthModule* owner : owners)
        for (int i = 0; i < owner->GetInputCount(); ++i)
            if (CModulePortParameter* port = owner->GetInputPort(i))
            {
                const auto& list = port->GetConnectedModules();
                // A port is added once, even if its list names the module more than once.
                if (std::find(list.begin(), list.end(), module) != list.end())
                    out.push_back(port);
            }
}

// Gathers a module and, when recursing, the sources that exist only for its sake. The search in
// out prevents duplicates and also ends the recursion on a cycle.
void CSynthModuleCollectionChunkInstance::CollectModuleChain(CSynthModule* module, std::vector<CSynthModule*>& out,
                                                             bool recurse)
{
    if (!module || std::find(out.begin(), out.end(), module) != out.end())
        return;
    // Each entry put into out holds one reference on its node, which has to be released when the
    // list is no longer needed.
    module->GetNode()->AddRef();
    out.push_back(module);
    if (!recurse)
        return;
    for (int i = 0; i < module->GetInputCount(); ++i)
        if (CModulePortParameter* port = module->GetInputPort(i))
        {
            const std::vector<CSynthModule*> sources = port->GetConnectedModules();
            for (CSynthModule* s : sources)
            {
                CModulePortParameter* feeds = s ? s->GetOutputPort() : nullptr;
                // A source is followed only if its first output feeds exactly one module. An
                // oscillator feeding both fs1 and another filter has two destinations and
                // therefore stays out of the chain of fs1.
                if (feeds && feeds->GetConnectedModules().size() == 1)
                    CollectModuleChain(s, out, true);
            }
        }
}

int CSynthModuleCollectionChunkInstance::CountClass(int moduleClass) const
{
    int n = 0;
    // Compares the class and not the raw chunk type, so variants of one family are counted
    // together.
    for (int i = 0; i < GetChildCount(); ++i)
        if (GetModuleClass(GetChildAt(i)) == moduleClass)
            ++n;
    return n;
}

// Keeps at least one oscillator, and at least one filter or waveshaper, in the collection.
bool CSynthModuleCollectionChunkInstance::CanRemoveModule(CSynthModule* module) const
{
    const int c = ClassOf(module);
    if (c == CT_OSCILLATOR)
        return CountOscillators() >= 2;
    // Filters and waveshapers share one minimum: with one of each the sum is 2 and either may go,
    // but the one that remains may not.
    if (IsFilterOrShaper(c))
        return CountFilters() + CountWaveshapers() >= 2;
    // Other kinds have no minimum, and a null module ends here as false.
    return module != nullptr;
}

bool CSynthModuleCollectionChunkInstance::CanReplaceModule(CSynthModule* module) const
{
    const int c = ClassOf(module);
    return c == CT_OSCILLATOR || c == CT_FILTER;
}

// Finds the single predecessor of a filter or waveshaper. No source, or more than one over all
// inputs, means the chain is not linear at this point and gives null.
CSynthModule* CSynthModuleCollectionChunkInstance::GetPreviousInChain(CSynthModule* module) const
{
    const int c = ClassOf(module);
    if (!IsFilterOrShaper(c))
        return nullptr;
    std::vector<CSynthModule*> sources;
    GetSourceModules(module, sources);
    if (sources.size() != 1)
        return nullptr;
    // A waveshaper accepts a source of any class, while a filter accepts only another filter, so a
    // filter fed by an oscillator is the start of its chain.
    if (ClassOf(sources[0]) == CT_FILTER || c == CT_WAVESHAPER)
        return sources[0];
    return nullptr;
}

CSynthModule* CSynthModuleCollectionChunkInstance::GetNextInChain(CSynthModule* module) const
{
    const int c = ClassOf(module);
    if (!IsFilterOrShaper(c))
        return nullptr;
    std::vector<CModulePortParameter*> ports;
    GetInputPortsFedBy(module, ports);
    // Exactly one input port may be fed. Two ports of the same target already count as a branch.
    if (ports.size() != 1 || !ports[0]->GetModule())
        return nullptr;
    CSynthModule* next = ports[0]->GetModule();
    // After a waveshaper any owner qualifies, even the output module. After a filter the next
    // module must be a filter that has an output port of its own.
    if (c == CT_WAVESHAPER || (!next->IsOutputNode() && ClassOf(next) == CT_FILTER))
        return next;
    return nullptr;
}

void CSynthModuleCollectionChunkInstance::ClearModuleWiring()
{
    std::vector<CSynthModule*> all = AllModules();
    if (CSynthModule* output = GetOutputModule())
        all.push_back(output);
    for (CSynthModule* m : all)
    {
        // Positions are zeroed in both the pending and the current value, so they take effect
        // without an apply step.
        if (CParameter* x = m->GetPositionXParameter())
            x->SetPendingValue(0), x->SetIntValue(0);
        if (CParameter* y = m->GetPositionYParameter())
            y->SetPendingValue(0), y->SetIntValue(0);
        for (int i = 0; i < m->GetInputCount(); ++i)
            if (CModulePortParameter* port = m->GetInputPort(i))
                port->SetPendingText("", 0);
    }
}

void CSynthModuleCollectionChunkInstance::ResetToDefaults(bool apply)
{
    SetState(kChunkStateReset);
    // The two default modules must exist before the base class resets its children and before
    // their ports are looked up below.
    SetItemsFromKeyList("ob1,fs1", false);
    CContainerChunkInstance::ResetToDefaults(apply);
    CSynthModule* osc = FindModule("ob1");
    CSynthModule* filter = FindModule("fs1");
    CSynthModule* output = GetOutputModule();
    if (!osc || !filter || !output)
        return;
    // Wires ob1 into fs1 and fs1 into the output module. These are pending texts, so without apply
    // the method ends with the live connections not yet set from them.
    if (CModulePortParameter* p = output->GetInputPort(0))
        p->SetPendingText("fs1", 0);
    if (CModulePortParameter* p = filter->GetOutputPort())
        p->SetPendingText("fx", 0);
    if (CModulePortParameter* p = filter->GetInputPort(0))
        p->SetPendingText("ob1", 0);
    if (CModulePortParameter* p = osc->GetOutputPort())
        p->SetPendingText("fs1", 0);
    if (!apply)
        return;
    // Reset with apply: the default wiring is live at once, like the reset values (a layer the
    // editor adds is played without a later apply step). The back-links are rebuilt from the inputs.
    std::vector<CSynthModule*> owners = AllModules();
    owners.push_back(output);
    // Output lists are emptied in a separate pass over all owners first. Clearing them while
    // inputs are being applied would wipe back-links that were just made.
    for (CSynthModule* m : owners)
        for (bool second : {false, true})
            if (CModulePortParameter* port = m->GetOutputPort(second))
                port->SetValueFromText("", false);
    for (CSynthModule* m : owners)
        for (int i = 0; i < m->GetInputCount(); ++i)
            if (CModulePortParameter* port = m->GetInputPort(i))
                port->ApplyPendingValue();
    // Runs last because the walk reads the live connections that the loop above has just
    // established.
    RebuildRenderOrder();
}

// Drops the live connections of the modules first, then lets the base class apply the pending
// values, so that old links do not mix with new ones.
bool CSynthModuleCollectionChunkInstance::ApplyPendingValues()
{
    for (CSynthModule* m : AllModules())
    {
        for (int i = 0; i < m->GetInputCount(); ++i)
            if (CModulePortParameter* port = m->GetInputPort(i))
            {
                char pending[64];
                // The pending text is saved before the live value is cleared and written back
                // afterwards, so the wiring to be applied survives the clearing.
                port->GetPendingText(pending, 63);
                port->SetValueFromText("", false);
                port->SetPendingText(pending, 0);
            }
        // Both output ports are emptied as well, since their lists are filled again when the
        // inputs resolve their texts.
        for (int o = 0; o < 2; ++o)
            if (CModulePortParameter* port = m->GetOutputPort(o == 1))
                port->SetValueFromText("", false);
    }
    const bool result = CCollectionChunkInstance::ApplyPendingValues();
    // The output node applied before the modules; resolve its ports again for the back-links.
    if (CSynthModule* output = GetOutputModule())
        for (int i = 0; i < output->GetInputCount(); ++i)
            if (CModulePortParameter* port = output->GetInputPort(i))
            {
                char text[64];
                // The port's current text is read and set again unchanged, which makes it look up
                // its modules once more now that their output lists have been cleared.
                port->GetValueText(text, 63, 0);
                port->SetValueFromText(text, false);
            }
    RebuildRenderOrder();
    return result;
}

// The render list is derived from live connections, so it is recomputed once values have been
// applied.
void CSynthModuleCollectionChunkInstance::OnApplied() { RebuildRenderOrder(); }
