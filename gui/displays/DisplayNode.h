// A display's hold on the node it shows. A preset load or an undo on another thread can take the
// node out of the tree between two idle ticks, before the editor rebuilds its views; the hold
// keeps the node's memory (and its parameters) alive for as long as the display lives, and tells
// the live reads whether the node still belongs to the tree.
#pragma once

class CChunkInstance;

class CDisplayNodeHold
{
public:
    explicit CDisplayNodeHold(CChunkInstance* node = nullptr);
    CDisplayNodeHold(const CDisplayNodeHold& other);
    CDisplayNodeHold& operator=(const CDisplayNodeHold& other);
    ~CDisplayNodeHold();

    void Reset(CChunkInstance* node);
    CChunkInstance* Get() const { return m_node; }
    // True while the node is in the tree: attached and not removed. A display without a node has
    // nothing live to read either.
    bool IsInTree() const;

private:
    CChunkInstance* m_node = nullptr;
};
