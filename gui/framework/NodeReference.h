// A pointer to a node of the preset tree, or to a parameter, that holds a reference on the node
// (the parameter's owner): a load or program change on another thread that takes the node out of
// the tree leaves it alive and detached until the holder lets go, so the editor never reads a
// freed node or parameter. Set and read on the GUI thread; the count itself is atomic.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

template <class T>
class THeldPointer final
{
public:
    THeldPointer() = default;
    THeldPointer(T* p) { Set(p); }  // NOLINT: assignable from a plain pointer on purpose
    THeldPointer(const THeldPointer& other) { Set(other.m_pointer); }
    THeldPointer& operator=(const THeldPointer& other)
    {
        Set(other.m_pointer);
        return *this;
    }
    THeldPointer& operator=(T* p)
    {
        Set(p);
        return *this;
    }
    ~THeldPointer() { Set(nullptr); }

    T* get() const { return m_pointer; }
    operator T*() const { return m_pointer; }  // NOLINT: reads as the plain pointer it replaces
    T* operator->() const { return m_pointer; }

private:
    static CChunkInstance* NodeOf(CChunkInstance* node) { return node; }
    static CChunkInstance* NodeOf(CParameter* parameter) { return parameter ? parameter->GetOwner() : nullptr; }
    void Set(T* p)
    {
        if (p == m_pointer)
            return;
        CChunkInstance* node = p ? NodeOf(p) : nullptr;
        if (node)
            node->AddRef();
        CChunkInstance* old = m_node;
        m_pointer = p;
        m_node = node;
        if (old)
            old->Release();
    }

    T* m_pointer = nullptr;
    CChunkInstance* m_node = nullptr;
};
