// Commands on a layer's sound modules and the audio routing between them: add, remove, replace,
// exchange two chained modules, insert one into a connection, add or remove one connection.
#pragma once
#include <string>
#include <vector>

#include "gui/framework/CommandHistory.h"
#include "gui/framework/CommandTools.h"
#include "gui/framework/RoutingViewRebuild.h"

class CModMatrixEntryChunkInstance;
class CSynthModule;
class CSynthModuleCollectionChunkInstance;

// The sources of every input port of a collection's modules (and its output node), in order, so
// that the wiring of a moment can be put back exactly.
class CModuleWiring
{
public:
    void Take(CSynthModuleCollectionChunkInstance* collection);
    // Ports whose sources differ are emptied, then refilled in the recorded order.
    void Restore(CSynthModuleCollectionChunkInstance* collection) const;
    bool IsEmpty() const { return m_ports.empty(); }

private:
    struct SPort
    {
        CSynthModule* module;
        int index;
        std::vector<CSynthModule*> sources;
    };
    std::vector<SPort> m_ports;
    std::vector<CHeld<CChunkInstance>> m_nodes;
};

class CAddSynthModuleCommand : public CBaseCommand
{
public:
    CAddSynthModuleCommand(CSynthModuleCollectionChunkInstance* collection, int chunkType);
    bool Execute() override;
    bool Undo() override;
    CChunkInstance* GetModule() const { return m_module; }

private:
    CHeld<CSynthModuleCollectionChunkInstance> m_collection;
    int m_type;
    CHeld<CChunkInstance> m_module;
    CHeld<CChunkInstance> m_routedTo;
};

class CRemoveSynthModuleCommand : public CBaseCommand
{
public:
    CRemoveSynthModuleCommand(CSynthModuleCollectionChunkInstance* collection, CChunkInstance* module,
                              IRoutingViewRebuild* view);
    bool Execute() override;
    bool Undo() override;

private:
    CHeld<CSynthModuleCollectionChunkInstance> m_collection;
    CHeld<CChunkInstance> m_module;
    CRoutingViewHold m_view;
    std::string m_predecessor;
    CRemovedModulations m_modulations;
    CModuleWiring m_before;
};

// Run once, never recorded; it empties the history.
class CReplaceSynthModuleCommand : public CBaseCommand
{
public:
    CReplaceSynthModuleCommand(CSynthModuleCollectionChunkInstance* collection, CChunkInstance* module, int newType,
                               IRoutingViewRebuild* view);
    bool Execute() override;
    bool Undo() override { return true; }
    CChunkInstance* GetNewModule() const { return m_newModule; }

private:
    CHeld<CSynthModuleCollectionChunkInstance> m_collection;
    CHeld<CChunkInstance> m_old;
    int m_newType;
    CRoutingViewHold m_view;
    CHeld<CChunkInstance> m_newModule;
};

class CSwapSynthModulesCommand : public CBaseCommand
{
public:
    CSwapSynthModulesCommand(CSynthModuleCollectionChunkInstance* collection, CChunkInstance* first,
                             CChunkInstance* second, IRoutingViewRebuild* view);
    bool Execute() override;
    bool Undo() override;

private:
    bool Swap(CChunkInstance* x, CChunkInstance* y);
    CHeld<CSynthModuleCollectionChunkInstance> m_collection;
    CHeld<CChunkInstance> m_first;
    CHeld<CChunkInstance> m_second;
    CRoutingViewHold m_view;
    CModuleWiring m_before;
};

class CAddSynthModuleConnectionCommand : public CBaseCommand
{
public:
    CAddSynthModuleConnectionCommand(CSynthModuleCollectionChunkInstance* collection, CChunkInstance* target,
                                     int port, CChunkInstance* source);
    bool Execute() override;
    bool Undo() override;

private:
    CHeld<CSynthModuleCollectionChunkInstance> m_collection;
    CHeld<CChunkInstance> m_target;
    int m_port;
    CHeld<CChunkInstance> m_source;
    bool m_added = false;  // the run made a connection that was not there
};

class CRemoveSynthModuleConnectionCommand : public CBaseCommand
{
public:
    CRemoveSynthModuleConnectionCommand(CSynthModuleCollectionChunkInstance* collection, CChunkInstance* target,
                                        int port, CChunkInstance* source);
    bool Execute() override;
    bool Undo() override;

private:
    CHeld<CSynthModuleCollectionChunkInstance> m_collection;
    CHeld<CChunkInstance> m_target;
    int m_port;
    CHeld<CChunkInstance> m_source;
    bool m_removed = false;  // the run took away a connection that was there
};

class CConnectSynthModuleToModulesCommand : public CBaseCommand
{
public:
    // Inserts A between the upstream C (none allowed) and the downstream B, on input port 0; in
    // parallel C keeps feeding B.
    CConnectSynthModuleToModulesCommand(CSynthModuleCollectionChunkInstance* collection, CChunkInstance* inserted,
                                        CChunkInstance* downstream, CChunkInstance* upstream, bool parallel);
    bool Execute() override;
    bool Undo() override;

private:
    CHeld<CSynthModuleCollectionChunkInstance> m_collection;
    CHeld<CChunkInstance> m_a;
    CHeld<CChunkInstance> m_b;
    CHeld<CChunkInstance> m_c;
    bool m_parallel;
    CModuleWiring m_before;
};

// Whether source feeds the target's input port.
bool IsModuleConnected(CChunkInstance* source, CChunkInstance* target, int port);
