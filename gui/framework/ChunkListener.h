// A view or container that wants to hear of structure changes (children added, removed,
// replaced) and parameter edits of one node, through that node's editor.
#pragma once
#include <cstdint>

class CChunkInstance;
class CParameter;

class CChunkListener
{
public:
    CChunkListener(CChunkInstance* node, bool structureEvents, bool parameterEvents);
    virtual ~CChunkListener();
    CChunkListener(const CChunkListener&) = delete;
    CChunkListener& operator=(const CChunkListener&) = delete;

    virtual void SetChunk(CChunkInstance* node);
    virtual void OnChildAdded(CChunkInstance*) {}
    virtual void OnChildRemoved(CChunkInstance*) {}
    virtual void OnChildReplaced(CChunkInstance*, CChunkInstance*) {}
    virtual void OnParameterChanged(CParameter*) {}
    virtual void OnRefresh(CChunkInstance*) {}
    // The editor is emptying its listener list: forget the node without unregistering.
    virtual void OnChunkDeleted();
    virtual void OnNotify(int32_t, int32_t) {}

    bool WantsParameterEvents() const { return m_parameterEvents; }
    bool WantsStructureEvents() const { return m_structureEvents; }
    CChunkInstance* GetListenedChunk() const { return m_node; }

private:
    // Held by a reference: a node taken out of the tree elsewhere stays readable until the
    // listener lets it go.
    void Hold(CChunkInstance* node);
    CChunkInstance* m_node = nullptr;
    bool m_parameterEvents;
    bool m_structureEvents;
};
