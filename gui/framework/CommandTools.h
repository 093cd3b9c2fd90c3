// What the structural commands share: the tree lock of a node's root held for one scope, counted
// node handles, and the position a removed collection item goes back to.
#pragma once
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "presettree/ContainerChunkInstance.h"

// Holds the tree lock of the tree the node belongs to at construction, also when the node leaves
// the tree inside the scope.
class CTreeLockScope
{
public:
    explicit CTreeLockScope(CChunkInstance* node) : m_lock(node ? node->GetTopmost()->GetTreeLock() : nullptr)
    {
        if (m_lock)
            m_lock->Enter();
    }
    ~CTreeLockScope()
    {
        if (m_lock)
            m_lock->Leave();
    }
    CTreeLockScope(const CTreeLockScope&) = delete;
    CTreeLockScope& operator=(const CTreeLockScope&) = delete;

private:
    CLock* m_lock;
};

// A counted reference on a node (or a runtime object), given back when the handle goes.
template <class T> class CHeld
{
public:
    CHeld() = default;
    explicit CHeld(T* object) { Reset(object); }
    ~CHeld() { Reset(nullptr); }
    CHeld(const CHeld&) = delete;
    CHeld& operator=(const CHeld&) = delete;
    CHeld(CHeld&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    void Reset(T* object)
    {
        if (object)
            object->AddRef();
        if (m_object)
            m_object->Release();
        m_object = object;
    }
    T* Get() const { return m_object; }
    operator T*() const { return m_object; }
    T* operator->() const { return m_object; }

private:
    T* m_object = nullptr;
};

// Some tree operations add or drop matrix entries without notices (default routings, routings
// read with a partial preset, a reset's removal). The scope keeps the entries it starts with and,
// when it ends, tells the matrix's editor of every entry that came or went.
class CMatrixNoticeScope
{
public:
    explicit CMatrixNoticeScope(CChunkInstance* anyNode);
    ~CMatrixNoticeScope();
    CMatrixNoticeScope(const CMatrixNoticeScope&) = delete;
    CMatrixNoticeScope& operator=(const CMatrixNoticeScope&) = delete;

private:
    CContainerChunkInstance* m_matrix;
    std::vector<CHeld<CChunkInstance>> m_entries;
};

// The key of the item directly before the item in its collection; empty for the first.
std::string PredecessorKey(CChunkInstance* item);
// Where an item removed after the predecessor goes back: after it, at the front for an empty key,
// at the end when the predecessor has gone.
int RestorePosition(CContainerChunkInstance* collection, const std::string& predecessor);
// Whether the item is now one of the collection's children.
bool IsItemOf(CContainerChunkInstance* collection, CChunkInstance* item);
// Puts a removed item back after its predecessor (RestorePosition) and answers whether it is there.
bool PutBackAfter(CCollectionChunkInstance* collection, CChunkInstance* item, const std::string& predecessor);

class CModMatrixEntryChunkInstance;

// The entries as plain nodes, the keys as texts, for the container's list calls.
std::vector<CChunkInstance*> AsNodes(const std::vector<CModMatrixEntryChunkInstance*>& entries);
std::vector<const char*> AsTexts(const std::vector<std::string>& keys);

// The matrix entries that modulated a removed item, each with the key of the entry before it:
// taken out on the command's first run, put back by its undo after their keys.
class CRemovedModulations
{
public:
    CRemovedModulations() = default;
    ~CRemovedModulations();
    CRemovedModulations(const CRemovedModulations&) = delete;
    CRemovedModulations& operator=(const CRemovedModulations&) = delete;

    // The first call takes the item's entries out of its matrix (one reference each); later
    // runs find them gone and leave the record as it is.
    void TakeOnce(CChunkInstance* item);
    // Back into the matrix of the node's tree, and the root applies its modulations again.
    void PutBack(CChunkInstance* anyNode);

private:
    bool m_taken = false;
    std::vector<CModMatrixEntryChunkInstance*> m_entries;
    std::vector<std::string> m_keys;
};
// Display name of a node from its root (':' between levels, default names), at most 31 characters.
std::string NodeDisplayName(CChunkInstance* node);
// Bounded copy of the texts into a command name.
void ComposeName(char* name, std::initializer_list<std::pair<const char*, int>> parts);
