// Nodes with children: containers own their children in order and find any descendant by
// its relative key path; collections hold like items under numbered keys and can defer
// additions and removals until the apply step.
#pragma once
#include <map>
#include <vector>

#include "presettree/ChunkInstance.h"

struct SChunkItemType;

class CContainerChunkInstance : public CChunkInstance
{
public:
    using CChunkInstance::CChunkInstance;
    ~CContainerChunkInstance() override;

    CParameter* FindParameter(const char* key) override;
    void SetState(int state) override;
    void SetLayerIndex(int i) override;
    bool IsContainer() const override { return true; }
    int GetChildCount() const override { return int(m_children.size()); }
    CChunkInstance* FindChild(const char* path) override;
    CChunkInstance* GetChild(int i) override { return GetChildAt(i); }
    void OnApplied() override {}
    void FlushCollectionChanges() override;
    void ResetToDefaults(bool apply) override;
    void ClearPendingValues() override;
    void ResetModulations() override;
    void ResetValueRamps() override;
    void ClearEditor() override;
    void ReservedHook() override {}
    void ReleaseWavetables() override;
    void SetLocked(bool locked) override;
    bool ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path) override;
    bool WriteToParser(QVChunkDataParser* parser, const char* path) override;
    void CollectResourceFiles(CMyArchive* archive, bool includeFactory, bool includeSfzSamples,
                              bool includeWaveforms) override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;
    bool ApplyPendingValues() override;
    void AddValuesHash(int& shift, int64_t& hash) override;
    void RegisterParameters() override;

    virtual CChunkInstance* FindChildOfType(int type);
    virtual void AddChild(CChunkInstance* child, bool notify, int position);
    virtual void RegisterDescendant(CChunkInstance* node, const char* path, bool propagate);
    virtual void UnregisterDescendant(const char* path, bool notify, bool flag);
    virtual void RemoveChildAt(int index, bool notify);
    virtual void RemoveChild(CChunkInstance* node, bool notify);
    virtual void RenameDescendant(const char* oldPath, const char* newPath);
    virtual void ReplaceChild(CChunkInstance* oldNode, CChunkInstance* newNode, bool notify);
    virtual void OnChildAdded(CChunkInstance*, int) {}
    virtual void OnChildRemoved(CChunkInstance*, int) {}
    virtual void OnChildReplaced(CChunkInstance*, CChunkInstance*, int) {}

    CChunkInstance* GetChildAt(int i) const;
    int FindChildIndex(const char* key) const;
    int IndexOfChild(const CChunkInstance* node) const;
    bool OwnsChild(const CChunkInstance* node) const { return node && node->GetParent() == this; }

    // Registration helpers for a node (container or not) below an ancestor container.
    static void RegisterKeyPathsIn(CChunkInstance* node, CContainerChunkInstance* ancestor);
    static void UnregisterKeyPathsIn(CChunkInstance* node, CContainerChunkInstance* ancestor);
    static void RegisterParametersRecursive(CChunkInstance* node, CChunkInstance* root);
    static void UnregisterParametersRecursive(CChunkInstance* node, CChunkInstance* root);

protected:
    struct SMapping
    {
        CChunkInstance* node = nullptr;
        bool counted = false;
    };
    void MapNode(uint32_t hash, CChunkInstance* node, bool counted);
    // Drops the mapping of the path when it names the node (any node when expected is null).
    void UnmapPath(const char* path, const CChunkInstance* expected);
    // Drops every mapping that names the node or a node below it.
    void UnmapNodesWithin(const CChunkInstance* top);
    void DetachForRemoval(CChunkInstance* child, bool notify);
    void Reindex(size_t from);
    void ChildPrefix(char* out, int size, const char* path, char separator) const;

    std::vector<CChunkInstance*> m_children;
    std::map<uint32_t, SMapping> m_descendants;
};

class CCollectionChunkInstance : public CContainerChunkInstance
{
public:
    CCollectionChunkInstance(CParameterChunk* description, int chunkType, int category, CContainerChunkInstance* parent,
                             const char* key, const char* name, const char* shortName, int layerIndex,
                             const float* smoothingTable);
    ~CCollectionChunkInstance() override = default;

    void FlushCollectionChanges() override;
    bool ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path) override;
    bool WriteToParser(QVChunkDataParser* parser, const char* path) override;
    bool CopyFrom(CChunkInstance* other) override;
    void RegisterParameters() override {}

    virtual CChunkInstance* DuplicateItem(const char* key);
    virtual void OnItemsChanged() {}
    virtual void InsertItem(CChunkInstance* node, int position, bool notify, bool lock);
    // A new node may resolve a wave resource of the library: a caller that locks takes the
    // library's lock first (the command history does), never under the tree's.
    virtual CChunkInstance* AddNewItem(int type, int position, bool notify, bool lock);
    virtual void AddNewItems(int count, bool notify, bool lock);
    virtual void InsertItemsAfter(const std::vector<CChunkInstance*>& nodes, const std::vector<const char*>& keys,
                                  bool notify, bool lock);
    virtual void InsertItems(const std::vector<CChunkInstance*>& nodes, bool notify, bool lock);
    virtual void RemoveItem(CChunkInstance* node, bool notify, bool lock);
    virtual void RemoveItemAt(int index, bool notify, bool lock);
    virtual void RemoveItems(const std::vector<CChunkInstance*>& nodes, bool notify, bool lock);
    virtual void SetItemCount(int count, bool notify, bool lock);
    virtual CChunkInstance* GetItemOfType(int type, int n);
    virtual CChunkInstance* GetItemOfFamily(int family, int n);
    virtual void SetItemsFromKeyList(const char* list, bool deferRemovals);
    virtual CChunkInstance* CreateItem(int type, int number);
    virtual void ReservedCollectionHook() {}
    virtual void ParseItemKey(const char* key, int* type, int* number);

    void GetKeyList(char* buffer, int size = 1024) const;
    int NextItemNumber(int type);
    int GetDefaultItemType() const { return m_defaultItemType; }
    int GetNumberOfItems() const { return m_numberOfItems; }
    int GetMaxItems() const { return m_maxItems; }
    const std::vector<CChunkInstance*>& GetQueuedRemovals() const { return m_queuedRemovals; }
    const std::vector<CChunkInstance*>& GetQueuedAdditions() const { return m_queuedAdditions; }
    void QueueAddition(CChunkInstance* node) { m_queuedAdditions.push_back(node); }

private:
    // CreateItem with the render let in, where the thread may (see CItemsMadeBesideRenderScope).
    CChunkInstance* MakeItem(int type, int number);
    bool MaximumReached() const { return m_maxItems != 0 && GetChildCount() >= m_maxItems; }
    int ItemLimit() const { return m_maxItems != 0 ? m_maxItems : GetChildCount(); }

    int m_defaultItemType = 0;
    int m_numberOfItems = 0;
    int m_maxItems = 0;
    std::vector<CChunkInstance*> m_queuedRemovals;
    std::vector<CChunkInstance*> m_queuedAdditions;
};

// Formats an item template with its number; only one integer conversion is honoured.
void FormatItemTemplate(char* out, int size, const char* pattern, int number);

// Within it, on its thread, a collection makes each new item (the node, its children and its
// defaults: nothing the tree or the render can reach yet) with the render lock given back when
// the thread holds the whole tree, and takes it again to put the item in; a container frees a
// child that left it (out of every map, its modules gone from the layers) the same way. The tree lock itself
// stays held, so no load or other edit comes in; a block that comes meanwhile plays the tree as
// it stands, as it does while an editor answers a node's coming or going. An editor's
// structural edit opens it; loads and restores, which read under their own silence, do not.
class CItemsMadeBesideRenderScope
{
public:
    CItemsMadeBesideRenderScope();
    ~CItemsMadeBesideRenderScope();
    CItemsMadeBesideRenderScope(const CItemsMadeBesideRenderScope&) = delete;
    CItemsMadeBesideRenderScope& operator=(const CItemsMadeBesideRenderScope&) = delete;
    // Whether one is open on the calling thread.
    static bool IsOpen();

private:
    bool m_saved;
};
