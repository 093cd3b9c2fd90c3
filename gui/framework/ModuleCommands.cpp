/*
 * Carries out the edits of a layer's module graph as commands: adding, removing, replacing and
 * swapping modules, and making or cutting connections between them. The graph is changed under the
 * tree lock, and commands that have a view ask it to rebuild after the lock is released.
 * CModuleWiring records which modules feed each input port; removal, swap and insertion return to
 * that record on undo, while adding and the single-connection commands take back just what they
 * did themselves. Replacing is marked as not undoable. Commands keep hold of their modules between
 * runs, so that a redo works on the same ones.
 */
#include "gui/framework/ModuleCommands.h"

#include <algorithm>
#include <cstdio>

#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
// A null node gives an empty name, because the constructors compose command names before Execute
// has checked the modules.
const char* ModuleName(CChunkInstance* node)
{
    return node ? node->GetName(true) : "";
}

// The modules whose input ports make up the layer's graph: the collection's and its output node.
std::vector<CSynthModule*> GraphModules(CSynthModuleCollectionChunkInstance* collection)
{
    std::vector<CSynthModule*> modules;
    // Children that yield no module are skipped, so the result can be shorter than the child count
    // and its positions are not child indexes.
    for (int i = 0; i < collection->GetChildCount(); ++i)
        if (CSynthModule* m = collection->GetModule(i))
            modules.push_back(m);
    if (CSynthModule* output = collection->GetOutputModule())
        modules.push_back(output);
    return modules;
}

// Connecting and disconnecting take a module and an input index, while the collection reports
// ports, so this turns one into the other. A null port, or one without a module, gives -1.
int InputIndexOf(CModulePortParameter* port)
{
    CSynthModule* owner = port ? port->GetModule() : nullptr;
    for (int i = 0; owner && i < owner->GetInputCount(); ++i)
        if (owner->GetInputPort(i) == port)
            return i;
    return -1;
}

// Sets the copy-connections switch for one command's copy and puts the earlier state back.
struct SCopyConnectionsScope
{
    // The earlier state is read in the initialiser, before the body overwrites it, so nested
    // scopes unwind correctly.
    explicit SCopyConnectionsScope(bool on) : previous(CChunkInstance::GetLayerOperationFlag())
    {
        CChunkInstance::SetLayerOperationFlag(on);
    }
    ~SCopyConnectionsScope() { CChunkInstance::SetLayerOperationFlag(previous); }
    bool previous;
};
}  // namespace

// Looks for the source among the modules feeding the target's port. A node that is no module or a
// port that does not exist gives false, so callers need not check first.
bool IsModuleConnected(CChunkInstance* source, CChunkInstance* target, int port)
{
    CSynthModule* s = GetSynthModule(source);
    CSynthModule* t = GetSynthModule(target);
    CModulePortParameter* p = t ? t->GetInputPort(port) : nullptr;
    if (!s || !p)
        return false;
    const auto& list = p->GetConnectedModules();
    return std::find(list.begin(), list.end(), s) != list.end();
}

// ---- Wiring snapshots ----------------------------------------------------------------------

void CModuleWiring::Take(CSynthModuleCollectionChunkInstance* collection)
{
    // Cleared even when the collection is null, so that a record from an earlier run cannot be
    // restored by mistake.
    m_ports.clear();
    m_nodes.clear();
    if (!collection)
        return;
    // Ports without sources are recorded too, since Restore must also know which ports have to end
    // up empty.
    for (CSynthModule* m : GraphModules(collection))
    {
        m_nodes.emplace_back(m->GetNode());
        for (int i = 0; i < m->GetInputCount(); ++i)
            if (CModulePortParameter* port = m->GetInputPort(i))
                m_ports.push_back({m, i, port->GetConnectedModules()});
    }
}

// Touches just the ports whose sources differ from the record, in two passes: all of them are
// emptied, then refilled in the recorded order.
void CModuleWiring::Restore(CSynthModuleCollectionChunkInstance* collection) const
{
    if (!collection)
        return;
    std::vector<CSynthModule*> present = GraphModules(collection);
    // Compares addresses alone, so a recorded module is not dereferenced until it has been found
    // in the present graph. Modules that have left the graph are passed over.
    auto inGraph = [&](CSynthModule* m) { return std::find(present.begin(), present.end(), m) != present.end(); };
    std::vector<const SPort*> changed;
    for (const SPort& p : m_ports)
    {
        // The lists are compared in order, so a port fed by the same modules in another sequence
        // counts as changed and is rebuilt as well.
        CModulePortParameter* port = inGraph(p.module) ? p.module->GetInputPort(p.index) : nullptr;
        if (port && port->GetConnectedModules() != p.sources)
            changed.push_back(&p);
    }
    // Emptying first leaves a part of the recorded graph, so no reconnection is taken for a loop.
    for (const SPort* p : changed)
    {
        // A copy, because disconnecting changes the port's own list while it is being walked.
        const std::vector<CSynthModule*> now = p->module->GetInputPort(p->index)->GetConnectedModules();
        for (auto it = now.rbegin(); it != now.rend(); ++it)
            collection->DisconnectModules(*it, p->module, p->index, false, true);
    }
    for (const SPort* p : changed)
        for (CSynthModule* s : p->sources)
            collection->ConnectModules(s, p->module, p->index, false, true);
    // One rebuild at the end covers the whole batch of changes.
    collection->RebuildRenderOrder();
}

// ---- Add, remove, replace ------------------------------------------------------------------

CAddSynthModuleCommand::CAddSynthModuleCommand(CSynthModuleCollectionChunkInstance* collection, int chunkType)
    : m_collection(collection), m_type(chunkType)
{
    // A type not listed below leaves the command with an empty name.
    const char* text = "";
    switch (chunkType)
    {
    case CT_BASIC_OSCILLATOR: text = "Add Basic Oscillator"; break;
    case CT_VECTOR_OSCILLATOR: text = "Add Vector Oscillator"; break;
    case CT_WAVETABLE_OSCILLATOR: text = "Add Wavetable Oscillator"; break;
    case CT_VA_OSCILLATOR: text = "Add VA Oscillator"; break;
    case CT_FILTER: text = "Add Filter"; break;
    case CT_MODULATOR: text = "Add Modulator"; break;
    case CT_OPERATOR: text = "Add Operator"; break;
    case CT_GRANULAR_OSCILLATOR: text = "Add Granular Oscillator"; break;
    default: break;
    }
    StrCopy(name, text, 63);
}

// The first run creates the module and keeps it; a redo inserts that same module again, so later
// commands in the history that refer to it still fit.
bool CAddSynthModuleCommand::Execute()
{
    if (!m_collection)
        return false;
    CTreeLockScope lock(m_collection);
    if (!m_module)
    {
        // At the collection's limit nothing is made and the command fails.
        CChunkInstance* module = m_collection->AddNewItem(m_type, -1, true, true);
        if (!module)
            return false;
        m_module.Reset(module);
    }
    else
    {
        // Whether the insertion worked is read from the collection afterwards. If the module did
        // not become an item, the command fails before any wiring is done.
        m_collection->InsertItem(m_module, -1, true, true);
        if (!IsItemOf(m_collection, m_module))
            return false;
    }
    // A new oscillator plays into the first filter, or the layer output when there is none.
    const bool oscillator = (m_type >= CT_BASIC_OSCILLATOR && m_type <= CT_VA_OSCILLATOR) ||
                            m_type == CT_GRANULAR_OSCILLATOR;
    // The range test above depends on the oscillator types from CT_BASIC_OSCILLATOR to
    // CT_VA_OSCILLATOR staying together in the enumeration; a type inserted between them would be
    // routed as an oscillator too.
    if (oscillator)
    {
        CChunkInstance* destination = nullptr;
        // The first filter in child order wins, as the loop ends once a destination is found.
        for (int i = 0; i < m_collection->GetChildCount() && !destination; ++i)
            if (CSynthModule* m = m_collection->GetModule(i); m && m->GetModuleType() == CT_FILTER)
                destination = m->GetNode();
        if (!destination)
            destination = m_collection->GetOutputNode();
        // The destination is remembered just when the connection was really made, so Undo does not
        // cut one that this command did not add.
        if (destination &&
            m_collection->ConnectModules(GetSynthModule(m_module), GetSynthModule(destination), 0, true, true))
            m_routedTo.Reset(destination);
    }
    return true;
}

// Works backwards: the connection is cut while the module is still in the collection, then the
// module is taken out. It stays in m_module for a redo, whereas m_routedTo is cleared because a
// redo picks its destination afresh.
bool CAddSynthModuleCommand::Undo()
{
    if (!m_collection || !m_module)
        return false;
    CTreeLockScope lock(m_collection);
    if (m_routedTo)
    {
        m_collection->DisconnectModules(GetSynthModule(m_module), GetSynthModule(m_routedTo), 0, true, true);
        m_routedTo.Reset(nullptr);
    }
    m_collection->RemoveItem(m_module, true, true);
    return true;
}

CRemoveSynthModuleCommand::CRemoveSynthModuleCommand(CSynthModuleCollectionChunkInstance* collection,
                                                     CChunkInstance* module, IRoutingViewRebuild* view)
    : m_collection(collection), m_module(module), m_view(view)
{
    ComposeName(name, {{"Remove module: ", 63}, {ModuleName(module), 63}});
    // Taken while the module still stands in its place; Undo needs it to put the module back at
    // the same position.
    m_predecessor = PredecessorKey(module);
}

// Takes the module out and, if it is a filter or waveshaper, closes the gap: A -> filter -> output
// becomes A -> output. Other types leave their former neighbours unconnected.
bool CRemoveSynthModuleCommand::Execute()
{
    CSynthModule* module = GetSynthModule(m_module);
    if (!m_collection || !module || !IsItemOf(m_collection, m_module))
        return false;
    {
        CTreeLockScope lock(m_collection);
        // Sources and fed ports are gathered before anything is cut, since the graph no longer
        // shows them afterwards.
        std::vector<CSynthModule*> sources;
        m_collection->GetSourceModules(module, sources);
        std::vector<CModulePortParameter*> destinations;
        m_collection->GetInputPortsFedBy(module, destinations);
        m_modulations.TakeOnce(m_module);
        // Every run records the wiring it starts from; undo goes back to exactly that.
        m_before.Take(m_collection);
        bool bridgeBlocked = false;
        // The gap is not closed when the first source feeds more than one port. The port on the
        // module being removed is part of the count: a source feeding just this module gives 1 and
        // is bridged, one that also feeds the output gives 2 and is not.
        if (!sources.empty())
        {
            std::vector<CModulePortParameter*> fed;
            m_collection->GetInputPortsFedBy(sources[0], fed);
            bridgeBlocked = fed.size() > 1;
        }
        for (CModulePortParameter* port : destinations)
            m_collection->DisconnectModules(module, port->GetModule(), InputIndexOf(port), false, true);
        m_collection->RemoveItem(m_module, true, true);
        // The module pointer can still be used after the removal because m_module holds on to its
        // node, which Undo needs as well.
        const int type = module->GetModuleType();
        // Each source is joined to each port that was fed, so 2 sources and 3 ports make 6
        // connections.
        if (!bridgeBlocked && (type == CT_FILTER || type == CT_WAVESHAPER))
            for (CSynthModule* s : sources)
                for (CModulePortParameter* port : destinations)
                    m_collection->ConnectModules(s, port->GetModule(), InputIndexOf(port), false, true);
        m_collection->RebuildRenderOrder();
    }
    // Outside the block above, so the tree lock is already released when the view is asked to
    // rebuild.
    m_view.RequestRebuild();
    return true;
}

// Puts the module back first, then the wiring, then the modulations. The order is needed because
// Restore passes over modules that are not in the graph.
bool CRemoveSynthModuleCommand::Undo()
{
    if (!m_collection || !m_module)
        return false;
    {
        CTreeLockScope lock(m_collection);
        // If the module cannot be put back, nothing else has been touched yet and the undo fails
        // cleanly.
        if (!PutBackAfter(m_collection, m_module, m_predecessor))
            return false;
        // Back to the recorded wiring: the bridges go, the module's own connections return. Its
        // own ports are emptied first, so that their sources learn of them again.
        if (CSynthModule* module = GetSynthModule(m_module))
            for (int i = 0; i < module->GetInputCount(); ++i)
                if (CModulePortParameter* port = module->GetInputPort(i))
                {
                    const std::vector<CSynthModule*> now = port->GetConnectedModules();
                    for (auto it = now.rbegin(); it != now.rend(); ++it)
                        m_collection->DisconnectModules(*it, module, i, false, false);
                }
        m_before.Restore(m_collection);
        m_modulations.PutBack(m_collection);
    }
    m_view.RequestRebuild();
    return true;
}

CReplaceSynthModuleCommand::CReplaceSynthModuleCommand(CSynthModuleCollectionChunkInstance* collection,
                                                       CChunkInstance* module, int newType, IRoutingViewRebuild* view)
    : m_collection(collection), m_old(module), m_newType(newType), m_view(view)
{
    const char* typeName = GetChunkTypeName(newType);
    ComposeName(name, {{"Replace module: ", 63}, {ModuleName(module), 63}, {" with type: ", 63},
                       {typeName ? typeName : "", 63}});
    // The old module leaves the collection for good, and earlier commands may still refer to it,
    // so the history is flagged for clearing along with this command's own undo.
    clearsHistory = true;
    undoable = false;
}

// Creates the new module beside the old one, reads what has to carry over, copies, moves the
// outgoing connections across and finally adds the modulations again. It runs once: a module left
// in m_newModule makes a second call fail.
bool CReplaceSynthModuleCommand::Execute()
{
    CSynthModule* oldModule = GetSynthModule(m_old);
    if (!m_collection || !oldModule || !IsItemOf(m_collection, m_old) || m_newModule)
        return false;
    // Stays on for the whole replacement, so that CopyFrom below runs with it set, and returns to
    // its earlier state on every way out.
    SCopyConnectionsScope copyConnections(true);
    {
        CTreeLockScope lock(m_collection);
        CMatrixNoticeScope notices(m_collection);
        // At the collection's limit there is no new module: nothing changes and the command fails.
        CChunkInstance* created = m_collection->AddNewItem(m_newType, -1, true, true);
        CSynthModule* newModule = GetSynthModule(created);
        if (!created)
            return false;
        // A node that was created but is no module is taken out again, which leaves the collection
        // with the items it had before.
        if (!newModule)
        {
            m_collection->RemoveItem(created, true, true);
            return false;
        }
        m_newModule.Reset(created);
        // Position and name are read from the old module here and written after CopyFrom, so they
        // hold whatever the copy between two different types does to them.
        float x = 0.0f, y = 0.0f;
        if (CParameter* p = oldModule->GetPositionXParameter())
            x = p->GetScaledValue();
        if (CParameter* p = oldModule->GetPositionYParameter())
            y = p->GetScaledValue();
        char oldName[64] = {};
        StrCopy(oldName, m_old->GetName(true), 31);
        std::vector<CModMatrixEntryChunkInstance*> entries;
        CModMatrixChunkInstance* matrix = FindModMatrix(m_collection);
        // Collected while the old module is still in the tree. The entries come with a reference
        // that the loop at the end gives back.
        if (matrix)
            matrix->CollectModulationsOf(m_old, entries, true, false);
        std::vector<CModulePortParameter*> destinations;
        m_collection->GetInputPortsFedBy(oldModule, destinations);
        // Kept as module and input index, which is the form that both the disconnecting and the
        // reconnecting calls take.
        std::vector<std::pair<CSynthModule*, int>> ports;
        for (CModulePortParameter* port : destinations)
            ports.emplace_back(port->GetModule(), InputIndexOf(port));

        created->CopyFrom(m_old);
        created->ApplyPendingValues();
        if (CParameter* p = created->GetNameParameter())
            p->SetValueFromText(oldName, false);
        if (CParameter* p = newModule->GetPositionXParameter())
            p->SetValue(x, false, false);
        if (CParameter* p = newModule->GetPositionYParameter())
            p->SetValue(y, false, false);

        // The old module's outputs are cut while it is still an item; the new module is connected
        // to the same inputs only after ReplaceChild has given it the old one's place.
        for (const auto& [owner, index] : ports)
            m_collection->DisconnectModules(oldModule, owner, index, false, false);
        m_collection->ReplaceChild(m_old, created, true);
        for (const auto& [owner, index] : ports)
            m_collection->ConnectModules(newModule, owner, index, false, true);
        m_collection->RebuildRenderOrder();

        // Modulations follow to the parameters the new type has under the same key.
        auto* root = dynamic_cast<CMasterChunkInstance*>(m_collection->GetTopmost());
        for (CModMatrixEntryChunkInstance* e : entries)
        {
            CParameter* target = e->GetTargetParameter();
            // The path is taken relative to the old module and looked up below the new one. A
            // parameter that the new type does not have is not found, and its modulation is
            // dropped.
            char path[40] = {};
            if (target)
                target->GetKeyPath(path, m_old, 32, '.');
            // The buffer of 40 leaves room for 32 characters and this terminator.
            path[32] = 0;
            CParameter* moved = path[0] ? created->FindParameter(path) : nullptr;
            if (moved && root)
            {
                SRoutingValues v = e->GetValues();
                // Source, depth and the other values carry over, but the new routing starts
                // enabled and without smoothing.
                v.disabled = 0;
                v.smoothing = 0;
                root->AddModulation(moved, v, true, true);
            }
            // Reached for each collected entry, whether or not its modulation could be moved;
            // leaving the loop early would keep references to the remaining entries.
            e->Release();
        }
    }
    m_view.RequestRebuild();
    if (CBaseEditor* editor = EditorOf(m_newModule))
        editor->RefreshControls();
    return true;
}

// ---- Routing -------------------------------------------------------------------------------

CSwapSynthModulesCommand::CSwapSynthModulesCommand(CSynthModuleCollectionChunkInstance* collection,
                                                   CChunkInstance* first, CChunkInstance* second,
                                                   IRoutingViewRebuild* view)
    : m_collection(collection), m_first(first), m_second(second), m_view(view)
{
    kind = 18;
}

// Turns S -> X -> Y -> T into S -> Y -> X -> T and lets the two modules trade positions.
// Everything to be moved is read before the first cut, since the calls below change the lists it
// comes from.
bool CSwapSynthModulesCommand::Swap(CChunkInstance* xNode, CChunkInstance* yNode)
{
    CSynthModule* x = GetSynthModule(xNode);
    CSynthModule* y = GetSynthModule(yNode);
    if (!m_collection || !x || !y || x == y)
        return false;
    CParameter* xx = x->GetPositionXParameter();
    CParameter* xy = x->GetPositionYParameter();
    CParameter* yx = y->GetPositionXParameter();
    CParameter* yy = y->GetPositionYParameter();
    {
        CTreeLockScope lock(m_collection);
        // Only what feeds X's port 0 moves over to Y's port 0.
        CModulePortParameter* xIn = x->GetInputPort(0);
        std::vector<CSynthModule*> sources = xIn ? xIn->GetConnectedModules() : std::vector<CSynthModule*>();
        std::vector<CModulePortParameter*> fed;
        m_collection->GetInputPortsFedBy(y, fed);
        std::vector<std::pair<CSynthModule*, int>> ports;
        for (CModulePortParameter* port : fed)
            ports.emplace_back(port->GetModule(), InputIndexOf(port));
        for (CSynthModule* s : sources)
            m_collection->DisconnectModules(s, x, 0, false, false);
        // This link has to go before Y -> X is made further down, because the two together would
        // form a loop.
        m_collection->DisconnectModules(x, y, 0, false, false);
        for (const auto& [owner, index] : ports)
            m_collection->DisconnectModules(y, owner, index, false, false);
        // Both values are read before either is written, as the second read would otherwise return
        // the value just set.
        if (xx && yx)
        {
            const float a = xx->GetScaledValue(), b = yx->GetScaledValue();
            xx->SetValue(b, false, false);
            yx->SetValue(a, false, false);
        }
        if (xy && yy)
        {
            const float a = xy->GetScaledValue(), b = yy->GetScaledValue();
            xy->SetValue(b, false, false);
            yy->SetValue(a, false, false);
        }
        // Y itself may be among X's sources; it is skipped here so that it is not connected to its
        // own input.
        for (CSynthModule* s : sources)
            if (s != y)
                m_collection->ConnectModules(s, y, 0, false, false);
        m_collection->ConnectModules(y, x, 0, false, false);
        // The same care on the output side: a port of X that Y was feeding is left out, or X would
        // end up feeding itself.
        for (const auto& [owner, index] : ports)
            if (owner != x)
                m_collection->ConnectModules(x, owner, index, false, false);
        m_collection->RebuildRenderOrder();
    }
    m_view.RequestRebuild();
    return true;
}

// The wiring is recorded anew on each run, so an undo after a redo goes back to the state that
// this redo started from.
bool CSwapSynthModulesCommand::Execute()
{
    if (!m_collection)
        return false;
    m_before.Take(m_collection);
    return Swap(m_first, m_second);
}

// Does not run Swap the other way round, because Swap moves just the sources of port 0 and may not
// lead back to the starting graph. The wiring comes from the record, and the positions are
// exchanged by hand.
bool CSwapSynthModulesCommand::Undo()
{
    CSynthModule* x = GetSynthModule(m_first);
    CSynthModule* y = GetSynthModule(m_second);
    if (!m_collection || !x || !y)
        return false;
    {
        // The positions change places again; the wiring goes back to what it was.
        CTreeLockScope lock(m_collection);
        // The pointers to member functions let one loop body serve the horizontal and then the
        // vertical position. A module lacking one of them keeps the other module's value unchanged
        // as well.
        for (auto get : {&CSynthModule::GetPositionXParameter, &CSynthModule::GetPositionYParameter})
        {
            CParameter* a = (x->*get)();
            CParameter* b = (y->*get)();
            if (a && b)
            {
                const float va = a->GetScaledValue(), vb = b->GetScaledValue();
                a->SetValue(vb, false, false);
                b->SetValue(va, false, false);
            }
        }
        m_before.Restore(m_collection);
    }
    m_view.RequestRebuild();
    return true;
}

CAddSynthModuleConnectionCommand::CAddSynthModuleConnectionCommand(CSynthModuleCollectionChunkInstance* collection,
                                                                   CChunkInstance* target, int port,
                                                                   CChunkInstance* source)
    : m_collection(collection), m_target(target), m_port(port), m_source(source)
{
    // The name reads from the target's side: port 2 of a module called Filter fed by one called
    // Osc gives "Connect Filter port 2 to Osc".
    char number[16];
    std::snprintf(number, sizeof(number), "%d", port);
    ComposeName(name, {{"Connect ", 63}, {ModuleName(target), 63}, {" port ", 63}, {number, 63}, {" to ", 63},
                       {ModuleName(source), 63}});
}

bool CAddSynthModuleConnectionCommand::Execute()
{
    CSynthModule* source = GetSynthModule(m_source);
    CSynthModule* target = GetSynthModule(m_target);
    // A source without an output fails; a connection that would close a loop is not made and
    // the command still succeeds.
    if (!m_collection || !source || !target || !source->GetOutputPort() || !target->GetInputPort(m_port))
        return false;
    CTreeLockScope lock(m_collection);
    // The state before and after is compared, so a connection that already existed or was refused
    // leaves m_added false, and Undo then keeps its hands off the graph.
    const bool before = IsModuleConnected(m_source, m_target, m_port);
    m_collection->ConnectModules(source, target, m_port, true, true);
    m_added = !before && IsModuleConnected(m_source, m_target, m_port);
    return true;
}

bool CAddSynthModuleConnectionCommand::Undo()
{
    if (!m_collection)
        return false;
    CTreeLockScope lock(m_collection);
    // Only a connection this command made goes.
    if (m_added)
        m_collection->DisconnectModules(GetSynthModule(m_source), GetSynthModule(m_target), m_port, true, true);
    // Cleared so that a second undo without a run in between cuts nothing.
    m_added = false;
    return true;
}

CRemoveSynthModuleConnectionCommand::CRemoveSynthModuleConnectionCommand(
    CSynthModuleCollectionChunkInstance* collection, CChunkInstance* target, int port, CChunkInstance* source)
    : m_collection(collection), m_target(target), m_port(port), m_source(source)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%d", port);
    ComposeName(name, {{"Disconnect ", 63}, {ModuleName(target), 63}, {" port ", 63}, {number, 63}, {" from ", 63},
                       {ModuleName(source), 63}});
}

bool CRemoveSynthModuleConnectionCommand::Execute()
{
    CSynthModule* source = GetSynthModule(m_source);
    CSynthModule* target = GetSynthModule(m_target);
    if (!m_collection || !source || !target || !target->GetInputPort(m_port))
        return false;
    CTreeLockScope lock(m_collection);
    // Must be read before the cut, because afterwards the connection is gone and the answer would
    // be false. Removing a connection that does not exist still succeeds.
    m_removed = IsModuleConnected(m_source, m_target, m_port);
    m_collection->DisconnectModules(source, target, m_port, true, true);
    return true;
}

bool CRemoveSynthModuleConnectionCommand::Undo()
{
    if (!m_collection)
        return false;
    CTreeLockScope lock(m_collection);
    // A connection that never existed is not made by the undo.
    if (m_removed)
        m_collection->ConnectModules(GetSynthModule(m_source), GetSynthModule(m_target), m_port, true, true);
    // Cleared so that a repeated undo does not make the connection again.
    m_removed = false;
    return true;
}

CConnectSynthModuleToModulesCommand::CConnectSynthModuleToModulesCommand(
    CSynthModuleCollectionChunkInstance* collection, CChunkInstance* inserted, CChunkInstance* downstream,
    CChunkInstance* upstream, bool parallel)
    : m_collection(collection), m_a(inserted), m_b(downstream), m_c(upstream), m_parallel(parallel)
{
}

// Inserts A ahead of B. In series, C -> B becomes C -> A -> B; in parallel, C -> B stays and C ->
// A -> B is added beside it. All of these links use input port 0.
bool CConnectSynthModuleToModulesCommand::Execute()
{
    CSynthModule* a = GetSynthModule(m_a);
    CSynthModule* b = GetSynthModule(m_b);
    CSynthModule* c = GetSynthModule(m_c);
    // The upstream module may be missing; in that case A is simply connected to B.
    if (!m_collection || !a || !b)
        return false;
    CTreeLockScope lock(m_collection);
    // Recorded before the first change and under the same lock, so it shows the graph exactly as
    // the insertion found it.
    m_before.Take(m_collection);
    if (!m_parallel && c)
    {
        // The direct link is cut first; were it left in place, C would reach B both directly and
        // through A, which is the parallel form.
        m_collection->DisconnectModules(c, b, 0, false, true);
        m_collection->ConnectModules(c, a, 0, false, true);
    }
    else if (m_parallel && c)
        m_collection->ConnectModules(c, a, 0, false, true);
    m_collection->ConnectModules(a, b, 0, true, true);
    m_collection->RebuildRenderOrder();
    return true;
}

bool CConnectSynthModuleToModulesCommand::Undo()
{
    if (!m_collection)
        return false;
    // Back to the wiring before the insertion: connections that existed stay.
    CTreeLockScope lock(m_collection);
    // Compares all recorded ports, so a link that was there before the insertion comes back or
    // stays, while one that the insertion added goes.
    m_before.Restore(m_collection);
    return true;
}
