/*
 * Keeps the nodes of a preset tree in ordered containers and makes them findable by path. A
 * container holds its children in m_children, with a reference for each, and beside them a map
 * from path hash to node that also covers deeper descendants; adding and removing keep both in
 * step, up through the containers above. A collection adds items of varying number: it creates
 * them from templates, reads type and number back out of a key, and saves a comma-separated key
 * list ahead of the items. Loading goes through SetItemsFromKeyList, which may queue removals
 * until FlushCollectionChanges. Methods with a lock argument take the tree lock when it is true
 * and otherwise leave locking to the caller.
 */
#include "presettree/ContainerChunkInstance.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "foundation/Hash.h"
#include "foundation/Lock.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
// Path of a node below an ancestor, built in steps of 32 characters.
std::string PathBelow(const CChunkInstance* node, const CChunkInstance* ancestor)
{
    char path[64];
    node->GetKeyPath(path, ancestor, 32, '.', 0);
    return path;
}

// Set while a CItemsMadeBesideRenderScope is open; MakeItem and RemoveChildAt read it. Being per
// thread, a scope opened by one thread does not change how another makes or frees its items.
thread_local bool t_itemsMadeBesideRender = false;

// Gives the render its lock back for one scope, where the thread holds the whole tree.
class CRenderGivenBack
{
public:
    explicit CRenderGivenBack(CChunkInstance* node)
    {
        // The render lock is the inner lock of the topmost node's tree lock. It is left only if
        // this thread holds both; in the other cases m_render stays null and the destructor does
        // nothing. The tree lock itself stays held throughout.
        CLock* tree = node->GetTopmost()->GetTreeLock();
        CLock* render = tree ? tree->GetInner() : nullptr;
        if (render && tree->IsHeldHere() && render->IsHeldHere())
        {
            m_render = render;
            // The thread may have entered the lock several times. The depth is kept so that the
            // destructor restores the same count and the unlocks of the outer callers still match.
            m_depth = render->LeaveAllHere();
        }
    }
    ~CRenderGivenBack()
    {
        if (m_render)
            m_render->EnterAgain(m_depth);
    }
    CRenderGivenBack(const CRenderGivenBack&) = delete;
    CRenderGivenBack& operator=(const CRenderGivenBack&) = delete;

private:
    CLock* m_render = nullptr;
    int m_depth = 0;
};

void RemoveFirst(char* text, const char* find)
{
    if (find && *find)
        StrRemove(text, find);
}

// Builds the path handed to a child's read or write. The prefix must already end with its
// separator, if it needs one: "a." and "b" give "a.b", while "a" and "b" give "ab".
std::string Join(const char* prefix, const char* key)
{
    char out[64];
    StrCopy(out, prefix, 63);
    StrAppend(out, key, 63);
    return out;
}
}  // namespace

// Fills one number into an item template in the manner of printf, but without handing the template
// to printf, so a stray placeholder cannot read a missing argument. With number 7, "%02u" becomes
// "07" and "%u%%" becomes "7%". A null pattern gives an empty text.
void FormatItemTemplate(char* out, int size, const char* pattern, int number)
{
    std::string text;
    bool used = false;
    for (const char* c = pattern ? pattern : ""; *c; ++c)
    {
        if (*c != '%')
        {
            text += *c;
            continue;
        }
        if (c[1] == '%')
        {
            text += '%';
            ++c;
            continue;
        }
        const char* d = c + 1;
        bool zero = false;
        if (*d == '0')
        {
            zero = true;
            ++d;
        }
        int width = 0;
        while (*d >= '0' && *d <= '9')
            width = width * 10 + (*d++ - '0');
        // The first number placeholder takes the number; a second one falls through and is copied
        // as it stands.
        if (!used && (*d == 'u' || *d == 'd' || *d == 'i'))
        {
            std::string digits = std::to_string(number);
            // Widths of 16 and more get no padding at all, so a template cannot blow up the text.
            while (int(digits.size()) < width && width < 16)
                digits.insert(digits.begin(), zero ? '0' : ' ');
            text += digits;
            used = true;
            // d stands on the conversion letter, and the loop's own step then moves past it.
            c = d;
            continue;
        }
        // c has not moved past the percent sign, so the characters after it are copied by the
        // following rounds and "%s" comes out as "%s".
        text += *c;  // anything else stays literal
    }
    StrCopy(out, text.c_str(), size - 1);
}

// ---- Container ---------------------------------------------------------------------------------

CContainerChunkInstance::~CContainerChunkInstance()
{
    // Deeper descendants are mapped with a reference each; the children are owned.
    std::vector<CChunkInstance*> counted;
    // The references are gathered and the map emptied before the first Release, so that nothing
    // run by a node's release can find an entry whose reference is already gone.
    for (auto& m : m_descendants)
        if (m.second.counted)
            counted.push_back(m.second.node);
    m_descendants.clear();
    for (CChunkInstance* node : counted)
        node->Release();
    std::vector<CChunkInstance*> children;
    // The list is swapped out first for the same reason: while the children are let go, m_children
    // is already empty. A child whose parent is no longer this container is left alone.
    children.swap(m_children);
    for (CChunkInstance* child : children)
        if (child->GetParent() == this)
        {
            child->SetParent(nullptr);
            child->SetAttached(false);
            child->Release();
        }
}

// Enters a node under a path hash, replacing what stood there and giving back the reference the
// old entry held. A counted entry holds a reference of its own; direct children are entered
// uncounted, since m_children already holds them.
void CContainerChunkInstance::MapNode(uint32_t hash, CChunkInstance* node, bool counted)
{
    auto it = m_descendants.find(hash);
    if (it != m_descendants.end())
    {
        if (it->second.counted)
            it->second.node->Release();
        m_descendants.erase(it);
    }
    if (counted)
        node->AddRef();
    m_descendants[hash] = SMapping{node, counted};
}

// Removes one entry, and its reference if it has one. With expected given, the entry goes only if
// it still names that node, so a node that has since taken over the same path keeps its mapping.
void CContainerChunkInstance::UnmapPath(const char* path, const CChunkInstance* expected)
{
    auto it = m_descendants.find(HashString(path));
    if (it == m_descendants.end() || (expected && it->second.node != expected))
        return;
    CChunkInstance* node = it->second.node;
    const bool counted = it->second.counted;
    // The entry leaves the map before the release, which may free the node.
    m_descendants.erase(it);
    if (counted)
        node->Release();
}

CChunkInstance* CContainerChunkInstance::GetChildAt(int i) const
{
    return (i >= 0 && i < int(m_children.size())) ? m_children[size_t(i)] : nullptr;
}

int CContainerChunkInstance::FindChildIndex(const char* key) const
{
    if (!key)
        return -1;
    for (size_t i = 0; i < m_children.size(); ++i)
        if (std::strcmp(m_children[i]->GetKey(), key) == 0)
            return int(i);
    return -1;
}

int CContainerChunkInstance::IndexOfChild(const CChunkInstance* node) const
{
    auto it = std::find(m_children.begin(), m_children.end(), node);
    return it == m_children.end() ? -1 : int(it - m_children.begin());
}

// Looks up a direct child by its key or a deeper node by its dotted path, with one hash lookup and
// no walk down the tree.
CChunkInstance* CContainerChunkInstance::FindChild(const char* path)
{
    if (!path)
        return nullptr;
    auto it = m_descendants.find(HashString(path));
    return it == m_descendants.end() ? nullptr : it->second.node;
}

CChunkInstance* CContainerChunkInstance::FindChildOfType(int type)
{
    for (CChunkInstance* c : m_children)
        if (c->GetChunkType() == type)
            return c;
    return nullptr;
}

// Splits at the last dot: "a.b.c" looks for parameter "c" in the node mapped as "a.b", while a key
// without a dot names a parameter of this container. Keys of 48 characters or more are refused, as
// they would not fit the copy that is cut in two here.
CParameter* CContainerChunkInstance::FindParameter(const char* key)
{
    if (!key || std::strlen(key) >= 48)
        return nullptr;
    char copy[48];
    StrCopy(copy, key, 47);
    char* dot = std::strrchr(copy, '.');
    if (!dot)
        return CChunkInstance::FindParameter(copy);
    *dot = 0;
    CChunkInstance* node = FindChild(copy);
    return node ? node->FindParameter(dot + 1) : nullptr;
}

// Renumbers the children from a position on, after an insertion or removal shifted them. A child
// that has another parent keeps the index it has there.
void CContainerChunkInstance::Reindex(size_t from)
{
    for (size_t i = from; i < m_children.size(); ++i)
        if (m_children[i]->GetParent() == this)
            m_children[i]->SetIndex(int(i));
}

// Maps a node and its direct children in the ancestor, no deeper. The paths are worked out from
// the parent links, so the node must already hang below the ancestor. Since propagate is true, the
// containers above the ancestor learn of the nodes too.
void CContainerChunkInstance::RegisterKeyPathsIn(CChunkInstance* node, CContainerChunkInstance* ancestor)
{
    if (!node || !ancestor)
        return;
    ancestor->RegisterDescendant(node, PathBelow(node, ancestor).c_str(), true);
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CChunkInstance* c = node->GetChild(i))
            ancestor->RegisterDescendant(c, PathBelow(c, ancestor).c_str(), true);
}

void CContainerChunkInstance::UnregisterKeyPathsIn(CChunkInstance* node, CContainerChunkInstance* ancestor)
{
    if (!node || !ancestor)
        return;
    // The children go first: unmapping the node may drop its last reference, and its child list
    // could not be walked after that.
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CChunkInstance* c = node->GetChild(i))
            ancestor->UnmapPath(PathBelow(c, ancestor).c_str(), c);
    ancestor->UnmapPath(PathBelow(node, ancestor).c_str(), node);
}

void CContainerChunkInstance::RegisterParametersRecursive(CChunkInstance* node, CChunkInstance* root)
{
    if (!node)
        return;
    node->RegisterParametersIn(root);
    for (int i = 0; i < node->GetChildCount(); ++i)
        RegisterParametersRecursive(node->GetChild(i), root);
}

void CContainerChunkInstance::UnregisterParametersRecursive(CChunkInstance* node, CChunkInstance* root)
{
    if (!node)
        return;
    node->UnregisterParametersIn(root);
    for (int i = 0; i < node->GetChildCount(); ++i)
        UnregisterParametersRecursive(node->GetChild(i), root);
}

// Maps a node here and hands it on to the parent, with this container's key put in front of the
// path. In a container with key "x", the path "a.b" reaches the parent as "x.a.b", or unchanged as
// "a.b" if the container is not part of key paths. The climb ends at a container that is not
// attached or has no parent.
void CContainerChunkInstance::RegisterDescendant(CChunkInstance* node, const char* path, bool propagate)
{
    if (!node || !path)
        return;
    MapNode(HashString(path), node, true);
    if (propagate && IsAttached() && GetParent())
    {
        char prefixed[64] = "";
        if (IsInKeyPaths())
        {
            StrCopy(prefixed, GetKey(), 32);
            StrAppend(prefixed, ".", 32);
        }
        StrAppend(prefixed, path, 32);
        GetParent()->RegisterDescendant(node, prefixed, true);
    }
}

void CContainerChunkInstance::UnregisterDescendant(const char* path, bool notify, bool)
{
    if (!path)
        return;
    auto it = m_descendants.find(HashString(path));
    if (it == m_descendants.end())
        return;
    CChunkInstance* node = it->second.node;
    // A direct child is more than a map entry: it is also in m_children, so it takes the full
    // removal. For a deeper node just the mapping and its reference go.
    if (node->GetParent() == this)
    {
        RemoveChildAt(IndexOfChild(node), notify);
        return;
    }
    UnmapPath(path, nullptr);
}

void CContainerChunkInstance::RenameDescendant(const char* oldPath, const char* newPath)
{
    auto it = m_descendants.find(HashString(oldPath));
    if (it == m_descendants.end() || !newPath)
        return;
    // The entry moves to the new hash together with the reference it may hold, so there is no
    // AddRef or Release for the moved node. A different entry already under the new path gives its
    // reference back.
    const SMapping mapping = it->second;
    m_descendants.erase(it);
    auto existing = m_descendants.find(HashString(newPath));
    if (existing != m_descendants.end() && existing->second.counted)
        existing->second.node->Release();
    m_descendants[HashString(newPath)] = mapping;
}

// Takes a reference of its own; the caller keeps the one it had and must release it when done. A
// negative position, or one at or past the end, appends. The parent link is set before the paths
// are registered, because those are built from it.
void CContainerChunkInstance::AddChild(CChunkInstance* child, bool notify, int position)
{
    if (!child)
        return;
    MapNode(HashString(child->GetKey()), child, false);
    child->SetParent(this);
    child->SetAttached(true);
    child->AddRef();
    const int count = int(m_children.size());
    if (position < 0 || position >= count)
    {
        child->SetIndex(count);
        m_children.push_back(child);
    }
    else
    {
        m_children.insert(m_children.begin() + position, child);
        Reindex(size_t(position));
    }
    // The child itself was mapped above without a reference, so registration starts one level
    // down. Passing the child here would turn its entry into a counted one.
    for (int i = 0; i < child->GetChildCount(); ++i)
        RegisterKeyPathsIn(child->GetChild(i), this);
    // A container that is not attached below a parent has no maps above to fill. When such a
    // container is itself added later, that call registers the parameters of its whole subtree.
    if (IsAttached() && GetParent())
    {
        CChunkInstance* root = GetTopmost();
        child->RegisterParametersIn(root);
        for (int i = 0; i < child->GetChildCount(); ++i)
            RegisterParametersRecursive(child->GetChild(i), root);
        RegisterKeyPathsIn(child, GetParent());
    }
    // The hook gets the position as it was asked for, so a negative value means the child went to
    // the end.
    OnChildAdded(child, position);
    // The new child takes over the container's state, for example the reading state during a load.
    child->SetState(m_state);
    if (notify)
        GetTopmost()->NotifyChildAdded(child);
}

// Steps shared by removal and replacement: the child leaves every map of the tree.
void CContainerChunkInstance::DetachForRemoval(CChunkInstance* child, bool notify)
{
    CChunkInstance* root = GetTopmost();
    // The child survives the unmapping here, because the reference taken by AddChild is given back
    // only at the end of RemoveChildAt or ReplaceChild.
    UnmapPath(child->GetKey(), child);
    if (child->GetChunkType() != CT_MOD_MATRIX_ENTRY && m_state == kChunkStateApplied)
        root->DropRoutingsOf(child, notify);
    // Outside the applied state (a load) the entries stay, but none may keep pointing into the
    // child once it is freed.
    if (child->GetChunkType() != CT_MOD_MATRIX_ENTRY)
        root->ForgetTargetsWithin(child);
    // This walks the child's own children, so it has to happen while the subtree is still
    // complete.
    UnregisterParametersRecursive(child, root);
    // Registration reaches every container above, down to the grandchildren's children, and each
    // of those mappings holds a reference: all of them leave with the child, or a removed node
    // would stay findable (and alive) until a later node of the same path replaced and freed it.
    for (CContainerChunkInstance* a = this; a; a = a->GetParent())
        a->UnmapNodesWithin(child);
}

// Drops the mappings of a node and everything below it by asking the nodes for their ancestry, not
// by rebuilding paths, so entries are found under whatever path they were registered. It relies on
// the parent links inside the subtree still being in place.
void CContainerChunkInstance::UnmapNodesWithin(const CChunkInstance* top)
{
    for (auto it = m_descendants.begin(); it != m_descendants.end();)
    {
        CChunkInstance* node = it->second.node;
        if (node != top && !node->IsDescendantOf(top))
        {
            ++it;
            continue;
        }
        const bool counted = it->second.counted;
        // erase gives the next valid position; going on from the erased iterator would be
        // undefined. The release comes after it because it may free the node.
        it = m_descendants.erase(it);
        if (counted)
            node->Release();
    }
}

// Takes the child out of the maps first, then out of the list, and then tells the hook and the
// topmost node, while the child is still alive and linked. An index out of range is ignored. After
// the final Release the caller must not use the child unless it holds a reference itself.
void CContainerChunkInstance::RemoveChildAt(int index, bool notify)
{
    if (index < 0 || index >= int(m_children.size()))
        return;
    CChunkInstance* child = m_children[size_t(index)];
    DetachForRemoval(child, notify);
    m_children.erase(m_children.begin() + index);
    Reindex(size_t(index));
    OnChildRemoved(child, index);
    if (notify)
        GetTopmost()->NotifyChildRemoved(child);
    child->SetState(kChunkStateRemoved);
    if (child->GetParent() == this)
    {
        child->SetParent(nullptr);
        child->SetAttached(false);
        // Nothing of the tree or the layers reaches the child now: within an editor's edit it is
        // freed with the render let in, as its new items are made.
        if (CItemsMadeBesideRenderScope::IsOpen())
        {
            const CRenderGivenBack beside(this);
            child->Release();
        }
        else
            child->Release();
    }
}

void CContainerChunkInstance::RemoveChild(CChunkInstance* node, bool notify)
{
    if (OwnsChild(node))
        RemoveChildAt(IndexOfChild(node), notify);
}

// Puts newNode, which must already be a child here, in the place of oldNode. Two different
// children are needed; with anything else the call does nothing.
void CContainerChunkInstance::ReplaceChild(CChunkInstance* oldNode, CChunkInstance* newNode, bool notify)
{
    const int oldIndex = IndexOfChild(oldNode);
    const int newIndex = IndexOfChild(newNode);
    if (oldIndex < 0 || newIndex < 0 || oldNode == newNode)
        return;
    DetachForRemoval(oldNode, notify);
    m_children[size_t(oldIndex)] = newNode;
    m_children.erase(m_children.begin() + newIndex);
    newNode->SetIndex(oldIndex);
    // Enters newNode afresh under its key. If oldNode had the same key, the detaching above may
    // have taken that entry away, and the new child could no longer be found.
    MapNode(HashString(newNode->GetKey()), newNode, false);
    OnChildReplaced(oldNode, newNode, newIndex);
    if (notify)
        GetTopmost()->NotifyChildReplaced(oldNode, newNode);
    oldNode->SetState(kChunkStateRemoved);
    oldNode->SetParent(nullptr);
    oldNode->SetAttached(false);
    oldNode->Release();
}

// ---- Passed-down node operations -------------------------------------------------------------------

void CContainerChunkInstance::SetState(int state)
{
    CChunkInstance::SetState(state);
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->SetState(state);
}

void CContainerChunkInstance::SetLayerIndex(int i)
{
    CChunkInstance::SetLayerIndex(i);
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->SetLayerIndex(i);
}

void CContainerChunkInstance::FlushCollectionChanges()
{
    // An index is used here instead of an iterator, because flushing may add or remove nodes and a
    // change to m_children would invalidate an iterator.
    for (size_t i = 0; i < m_children.size(); ++i)
        if (OwnsChild(m_children[i]))
            m_children[i]->FlushCollectionChanges();
}

void CContainerChunkInstance::ResetToDefaults(bool apply)
{
    CChunkInstance::ResetToDefaults(apply);
    for (size_t i = 0; i < m_children.size(); ++i)
        if (OwnsChild(m_children[i]))
            m_children[i]->ResetToDefaults(apply);
}

void CContainerChunkInstance::ClearPendingValues()
{
    CChunkInstance::ClearPendingValues();
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->ClearPendingValues();
}

void CContainerChunkInstance::ResetModulations()
{
    CChunkInstance::ResetModulations();
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->ResetModulations();
}

void CContainerChunkInstance::ResetValueRamps()
{
    CChunkInstance::ResetValueRamps();
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->ResetValueRamps();
}

void CContainerChunkInstance::ClearEditor()
{
    CChunkInstance::ClearEditor();
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->ClearEditor();
}

void CContainerChunkInstance::ReleaseWavetables()
{
    CChunkInstance::ReleaseWavetables();
    for (CChunkInstance* c : m_children)
        c->ReleaseWavetables();
}

void CContainerChunkInstance::SetLocked(bool locked)
{
    CChunkInstance::SetLocked(locked);
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->SetLocked(locked);
}

void CContainerChunkInstance::CollectResourceFiles(CMyArchive* archive, bool includeFactory, bool includeSfzSamples,
                                                   bool includeWaveforms)
{
    CChunkInstance::CollectResourceFiles(archive, includeFactory, includeSfzSamples, includeWaveforms);
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->CollectResourceFiles(archive, includeFactory, includeSfzSamples, includeWaveforms);
}

void CContainerChunkInstance::UpgradeFromVersion(int version)
{
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->UpgradeFromVersion(version);
}

// The container's own parameters take their values before OnApplied runs, and the children follow
// after it, so the hook sees the new values of this node but not yet those below.
bool CContainerChunkInstance::ApplyPendingValues()
{
    for (CParameter* p : m_parameters)
        p->ApplyPendingValue();
    OnApplied();
    for (size_t i = 0; i < m_children.size(); ++i)
        if (OwnsChild(m_children[i]))
            m_children[i]->ApplyPendingValues();
    // The state changes last. DetachForRemoval drops routings only in the applied state, so a
    // child removed from this container earlier in a load's pass leaves them in place.
    SetState(kChunkStateApplied);
    return true;
}

void CContainerChunkInstance::AddValuesHash(int& shift, int64_t& hash)
{
    CChunkInstance::AddValuesHash(shift, hash);
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->AddValuesHash(shift, hash);
}

void CContainerChunkInstance::RegisterParameters()
{
    for (CChunkInstance* c : m_children)
        if (OwnsChild(c))
            c->RegisterParameters();
}

// Copies the own parameters first and gives up if that fails. Children are then paired by
// position: with three here and two in the source, the third keeps its values.
bool CContainerChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!CopyOwnParameters(other))
        return false;
    const int n = std::min(GetChildCount(), other->GetChildCount());
    for (int i = 0; i < n; ++i)
        m_children[size_t(i)]->CopyFrom(other->GetChild(i));
    return true;
}

// Adds the separator only after a prefix that is not empty, so that children of an unnamed root
// get "b" and not ".b".
void CContainerChunkInstance::ChildPrefix(char* out, int size, const char* path, char separator) const
{
    BuildPrefix(out, size, path);
    if (out[0] && separator)
    {
        const char sep[2] = {separator, 0};
        StrAppend(out, sep, size - 1);
    }
}

bool CContainerChunkInstance::WriteToParser(QVChunkDataParser* parser, const char* path)
{
    if (!m_description || !m_description->GetPersist())
        return true;
    WriteOwnBlob(parser, path);
    char prefix[48];
    ChildPrefix(prefix, sizeof(prefix), path, '.');
    for (size_t i = 0; i < m_children.size(); ++i)
        if (OwnsChild(m_children[i]))
            m_children[i]->WriteToParser(parser, Join(prefix, m_children[i]->GetKey()).c_str());
    return true;
}

bool CContainerChunkInstance::ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path)
{
    // The node's own values are read before the lock check below, which keeps a locked container
    // from passing the read on to its children.
    if (!CChunkInstance::ReadFromParser(parser, version, mode, path))
        return false;
    if (!m_description || !m_description->GetPersist() || m_locked)
        return true;
    char prefix[48];
    // Data up to version 60, and mode 0, join the parts of a path without a dot. A prefix "a" and
    // a child "b" are looked up as "a.b" from version 61 on, and as "ab" before.
    ChildPrefix(prefix, sizeof(prefix), path, (mode != 0 && version > 60) ? '.' : 0);
    // A container that is not part of key paths takes its own key back out of the prefix, along
    // with the separator: "s.m." without "m." leaves "s.", and the children are looked up directly
    // below that.
    if (!IsInKeyPaths())
    {
        char own[40];
        StrCopy(own, GetKey(), 32);
        if (mode != 0 && version > 60)
            StrAppend(own, ".", 33);
        RemoveFirst(prefix, own);
    }
    for (size_t i = 0; i < m_children.size(); ++i)
        if (OwnsChild(m_children[i]))
            m_children[i]->ReadFromParser(parser, version, mode, Join(prefix, m_children[i]->GetKey()).c_str());
    return true;
}

// ---- Collection ------------------------------------------------------------------------------------

CCollectionChunkInstance::CCollectionChunkInstance(CParameterChunk* description, int chunkType, int category,
                                                   CContainerChunkInstance* parent, const char* key, const char* name,
                                                   const char* shortName, int layerIndex, const float* smoothingTable)
    : CContainerChunkInstance(description, chunkType, category, parent, key, name, shortName, layerIndex, -1, -1, 0,
                              smoothingTable)
{
    // The first item type of the description becomes the default, used where a caller passes type
    // 0 or a key does not tell the type. Without a description these members stay as they were
    // initialised.
    if (description)
    {
        const SChunkItemType* first = description->GetItemType(0);
        m_defaultItemType = (first && first->description) ? first->description->GetChunkType() : 0;
        m_numberOfItems = description->GetNumberOfItems();
        SetInKeyPaths(description->GetAppendDotToItemId());
    }
}

// Joins the keys with commas in child order; SetItemsFromKeyList splits them again, so a key must
// not contain a comma itself. An empty collection gives an empty text.
void CCollectionChunkInstance::GetKeyList(char* buffer, int size) const
{
    if (!buffer || size <= 0)
        return;
    buffer[0] = 0;
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        if (i)
            StrAppend(buffer, ",", size - 1);
        StrAppend(buffer, m_children[i]->GetKey(), size - 1);
    }
}

// Reads the number from the trailing digits and the type from the first letters. In a modulation
// source collection with several item types, "vl12" gives CT_LFO and 12. Either output pointer may
// be null.
void CCollectionChunkInstance::ParseItemKey(const char* key, int* type, int* number)
{
    int t = m_defaultItemType;
    int n = -1;
    if (key)
    {
        const size_t length = std::strlen(key);
        size_t start = length;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(key[start - 1])))
            --start;
        // Up to nine digits are accepted, which fit an int. Without digits, or with more of them,
        // the number stays -1, and SetItemsFromKeyList then creates no item.
        if (start < length && length - start < 10)
            n = std::atoi(key + start);
        // With a single item type there is nothing to tell apart, and the default type stands
        // whatever the letters are. Letters that match no case below keep the default too, except
        // after 'f' and 'o', which have a general type of their own.
        if (m_description && m_description->GetNumberOfItemTypes() >= 2 && length >= 1)
        {
            const char a = key[0];
            const char b = length >= 2 ? key[1] : 0;
            if (m_chunkType == CT_MODULATION_SOURCES)
            {
                if (a == 'a' && b == 'e') t = CT_ADSR_ENVELOPE;
                else if (a == 'm' && b == 'e') t = CT_MULTISTAGE_ENVELOPE;
                else if (a == 'k' && b == 's') t = CT_KEY_SCALER;
                else if (a == 'v' && b == 'l') t = CT_LFO;
                else if (a == 'v' && b == 'n') t = CT_NOISE_LFO;
                else if (a == 'v' && b == 's') t = CT_SEQUENCER_LFO;
            }
            else if (m_chunkType == CT_SYNTH_MODULES)
            {
                if (a == 'f')
                {
                    switch (b)
                    {
                    case 'b': t = CT_BITE_FILTER; break;
                    case 'c': t = CT_COMB_FILTER; break;
                    case 'd': t = CT_DIGITAL_FILTER; break;
                    case 'f': t = CT_FORMANT_FILTER; break;
                    case 'l': t = CT_LADDER_FILTER; break;
                    case 'o': t = CT_DIODE_LADDER_FILTER; break;
                    case 's': t = CT_STATE_VARIABLE_FILTER; break;
                    case 'v': t = CT_VANALOG_FILTER; break;
                    case 'p': t = CT_PHASER_FILTER; break;
                    default: t = CT_FILTER; break;
                    }
                }
                else if (a == 'o')
                {
                    switch (b)
                    {
                    case 'a': t = CT_ADDITIVE_OSCILLATOR; break;
                    case 'b': t = CT_BASIC_OSCILLATOR; break;
                    case 'g': t = CT_GRANULAR_OSCILLATOR; break;
                    case 'v': t = CT_VECTOR_OSCILLATOR; break;
                    case 'w': t = CT_WAVETABLE_OSCILLATOR; break;
                    case 'n': t = CT_VA_OSCILLATOR; break;
                    default: t = CT_OSCILLATOR; break;
                    }
                }
                else if (a == 'm') t = CT_MODULATOR;
                else if (a == 'p') t = CT_OPERATOR;
                else if (a == 'w') t = CT_WAVESHAPER;
            }
        }
    }
    if (type)
        *type = t;
    if (number)
        *number = n;
}

// Numbers run separately for each type and go on from the highest in use, so gaps are not filled:
// items 1 and 3 are followed by 4. Without an item of the type the result is 1.
int CCollectionChunkInstance::NextItemNumber(int type)
{
    if (type == 0)
        type = m_defaultItemType;
    int highest = 0;
    for (CChunkInstance* c : m_children)
    {
        if (c->GetChunkType() != type)
            continue;
        int t = 0, n = -1;
        ParseItemKey(c->GetKey(), &t, &n);
        highest = std::max(highest, n);
    }
    return highest + 1;
}

// Makes an item without inserting it; the caller owns the returned reference. Both the chunk
// description of the type and this collection's entry with the templates are needed, otherwise the
// result is null.
CChunkInstance* CCollectionChunkInstance::CreateItem(int type, int number)
{
    if (!m_description)
        return nullptr;
    CParameterMetadata* set = m_description->GetMetadata();
    if (!set)
        set = GetParameterMetadata("Velmora3");
    CParameterChunk* description = set ? set->FindChunk(GetChunkTypeName(type)) : nullptr;
    const SChunkItemType* itemType = m_description->FindItemType(type);
    if (!description || !itemType)
        return nullptr;
    // In a collection of layers the new item is a layer itself, and its index is the current
    // number of children; other items belong to the layer of their collection.
    const int layerIndex = m_defaultItemType == CT_LAYER ? GetChildCount() : m_layerIndex;
    // This counts the present children, so two items made one after the other without inserting
    // the first would get the same number.
    if (number < 0)
        number = NextItemNumber(type);
    char key[32], name[32], shortName[32];
    FormatItemTemplate(key, sizeof(key), itemType->idTemplate, number);
    FormatItemTemplate(name, sizeof(name), itemType->nameTemplate, number);
    FormatItemTemplate(shortName, sizeof(shortName), itemType->shortNameTemplate, number);
    CChunkInstance* node = description->CreateInstance(this, key, name, shortName, layerIndex, 0, m_smoothingTable);
    if (node)
        node->ResetToDefaults(true);
    return node;
}

// The former value is saved and put back, so scopes can be nested and closing the inner one leaves
// the outer one open.
CItemsMadeBesideRenderScope::CItemsMadeBesideRenderScope() : m_saved(t_itemsMadeBesideRender)
{
    t_itemsMadeBesideRender = true;
}

CItemsMadeBesideRenderScope::~CItemsMadeBesideRenderScope() { t_itemsMadeBesideRender = m_saved; }

bool CItemsMadeBesideRenderScope::IsOpen() { return t_itemsMadeBesideRender; }

// Creates the item, and within an open scope does so with the render lock given back until the
// return. The new node is not in the tree yet, so the render cannot come across it half built.
CChunkInstance* CCollectionChunkInstance::MakeItem(int type, int number)
{
    if (!CItemsMadeBesideRenderScope::IsOpen())
        return CreateItem(type, number);
    const CRenderGivenBack beside(this);
    return CreateItem(type, number);
}

// Inserts a node while the caller keeps its own reference. A null node or a full collection is
// passed over without a report. With lock false OnItemsChanged is not called either, which lets
// the methods for several items call it once at their end.
void CCollectionChunkInstance::InsertItem(CChunkInstance* node, int position, bool notify, bool lock)
{
    if (!node || MaximumReached())
        return;
    if (lock)
        LockTree();
    node->SetIndex(position < 0 ? GetChildCount() : position);
    AddChild(node, notify, position);
    if (lock)
    {
        OnItemsChanged();
        UnlockTree();
    }
}

// Makes and inserts an item of the given type, or of the default type for 0. Null comes back when
// the collection is full or the type cannot be created.
CChunkInstance* CCollectionChunkInstance::AddNewItem(int type, int position, bool notify, bool lock)
{
    if (type == 0)
        type = m_defaultItemType;
    // The new item's number and layer index are read from the children: under the lock, so
    // another thread's edit of the same collection cannot move them meanwhile.
    if (lock)
        LockTree();
    CChunkInstance* item = MaximumReached() ? nullptr : MakeItem(type, -1);
    if (item)
    {
        InsertItem(item, position, notify, false);
        // MakeItem returned a reference for the caller and AddChild took another. After this the
        // returned pointer is a borrowed one, valid as long as the item stays in the collection.
        item->Release();  // the collection holds it now
    }
    if (lock)
    {
        if (item)
            OnItemsChanged();
        UnlockTree();
    }
    return item;
}

void CCollectionChunkInstance::AddNewItems(int count, bool notify, bool lock)
{
    if (lock)
        LockTree();
    for (int i = 0; i < count; ++i)
        AddNewItem(0, -1, notify, false);
    if (lock)
    {
        OnItemsChanged();
        UnlockTree();
    }
}

void CCollectionChunkInstance::InsertItems(const std::vector<CChunkInstance*>& nodes, bool notify, bool lock)
{
    if (lock)
        LockTree();
    for (CChunkInstance* n : nodes)
        InsertItem(n, -1, notify, false);
    if (lock)
    {
        OnItemsChanged();
        UnlockTree();
    }
}

// Places nodes[i] directly behind the item named by keys[i]. Keys are looked up as the loop
// reaches them, so a node may follow one inserted earlier in the same call. Nodes beyond the end
// of keys are appended.
void CCollectionChunkInstance::InsertItemsAfter(const std::vector<CChunkInstance*>& nodes,
                                                const std::vector<const char*>& keys, bool notify, bool lock)
{
    if (lock)
        LockTree();
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        // An empty key is the front; a key no longer found, the end.
        const bool front = i < keys.size() && (!keys[i] || !keys[i][0]);
        const int after = !front && i < keys.size() ? FindChildIndex(keys[i]) : -1;
        // With the key found at index 2 the node goes to 3; position 0 is the front and -1 the
        // end.
        InsertItem(nodes[i], front ? 0 : (after < 0 ? -1 : after + 1), notify, false);
    }
    if (lock)
    {
        OnItemsChanged();
        UnlockTree();
    }
}

void CCollectionChunkInstance::RemoveItemAt(int index, bool notify, bool lock)
{
    if (lock)
        LockTree();
    // An index of -1 means the last item. In an empty collection that again gives -1, which
    // RemoveChildAt ignores.
    RemoveChildAt(index == -1 ? GetChildCount() - 1 : index, notify);
    if (lock)
    {
        OnItemsChanged();
        UnlockTree();
    }
}

void CCollectionChunkInstance::RemoveItem(CChunkInstance* node, bool notify, bool lock)
{
    // Looked up under the same lock as the removal: an index read before it may name another item.
    if (lock)
        LockTree();
    const int index = IndexOfChild(node);
    if (index >= 0)
        RemoveItemAt(index, notify, false);
    if (lock)
    {
        if (index >= 0)
            OnItemsChanged();
        UnlockTree();
    }
}

void CCollectionChunkInstance::RemoveItems(const std::vector<CChunkInstance*>& nodes, bool notify, bool lock)
{
    if (lock)
        LockTree();
    for (size_t i = nodes.size(); i-- > 0;)
    {
        // The index is looked up anew for each node because earlier removals shift the ones behind
        // them. Nodes that are not children here are skipped.
        const int index = IndexOfChild(nodes[i]);
        if (index >= 0)
            RemoveChildAt(index, notify);
    }
    if (lock)
    {
        OnItemsChanged();
        UnlockTree();
    }
}

void CCollectionChunkInstance::SetItemCount(int count, bool notify, bool lock)
{
    if (count < 0 || count == GetChildCount())
        return;
    if (lock)
        LockTree();
    // Stops when no item could be made, as at the maximum; otherwise the count would stay below
    // the target and the loop would not end. Shrinking takes items from the end.
    while (GetChildCount() < count)
        if (!AddNewItem(0, -1, notify, false))
            break;
    while (GetChildCount() > count)
        RemoveChildAt(GetChildCount() - 1, notify);
    if (lock)
    {
        OnItemsChanged();
        UnlockTree();
    }
}

// n counts from 0 among the matching items, since n-- is evaluated only after the type has
// matched: n = 1 gives the second item of the type.
CChunkInstance* CCollectionChunkInstance::GetItemOfType(int type, int n)
{
    for (CChunkInstance* c : m_children)
        if (c->GetChunkType() == type && n-- == 0)
            return c;
    return nullptr;
}

CChunkInstance* CCollectionChunkInstance::GetItemOfFamily(int family, int n)
{
    for (CChunkInstance* c : m_children)
        if (c->GetTypeFamily() == family && n-- == 0)
            return c;
    return nullptr;
}

CChunkInstance* CCollectionChunkInstance::DuplicateItem(const char* key)
{
    CChunkInstance* source = FindChild(key);
    if (!source)
        return nullptr;
    CChunkInstance* item = AddNewItem(source->GetChunkType(), -1, true, true);
    if (!item)
        return nullptr;
    item->CopyFrom(source);
    // The copy covers the parameters of the source, so the name parameter is set back to the new
    // item's own name afterwards.
    if (CParameter* name = item->GetNameParameter())
        name->SetValueFromText(item->GetName(false), false);
    return item;
}

// Makes the collection hold the items a key list names: unlisted ones are removed or queued, kept
// ones stay as the same nodes, missing ones are created, and then the listed ones are put in
// order. An empty list names nothing, so the items present are removed or queued.
void CCollectionChunkInstance::SetItemsFromKeyList(const char* list, bool deferRemovals)
{
    // Removals wait for FlushCollectionChanges only if asked for, and not while the topmost node
    // is in its reset state or for the modulation matrix; there they happen at once.
    const bool defer = deferRemovals && GetTopmost()->GetState() != kChunkStateReset && m_chunkType != CT_MOD_MATRIX;
    std::vector<std::string> keys;
    {
        std::string text = list ? list : "";
        size_t start = 0;
        while (true)
        {
            const size_t comma = text.find(',', start);
            std::string key = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (key.size() > 32)
                key.resize(32);
            // Catches just repeats that stand next to each other. Those further apart are caught
            // below by the list of present keys.
            if (keys.empty() || keys.back() != key)
                keys.push_back(key);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    auto listed = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };

    LockTree();
    std::vector<std::string> present;
    for (CChunkInstance* c : m_children)
        present.emplace_back(c->GetKey());
    // Goes backwards, so a removal shifts only items that were already visited.
    for (int i = GetChildCount() - 1; i >= 0; --i)
    {
        CChunkInstance* item = m_children[size_t(i)];
        if (!listed(item->GetKey()))
        {
            if (defer)
            {
                if (std::find(m_queuedRemovals.begin(), m_queuedRemovals.end(), item) == m_queuedRemovals.end())
                    m_queuedRemovals.push_back(item);
            }
            else
            {
                RemoveItemAt(i, true, false);
            }
        }
        else if (m_state == kChunkStateReading)
        {
            // A kept item is about to be read anew and must not carry over its former modulations.
            item->ResetModulations();
        }
    }
    for (const std::string& key : keys)
    {
        if (key.empty() || std::find(present.begin(), present.end(), key) != present.end())
            continue;
        int type = 0, number = -1;
        ParseItemKey(key.c_str(), &type, &number);
        if (number < 0)
            continue;  // a key without a number names no item
        CChunkInstance* item = MakeItem(type, number);
        if (!item)
            continue;
        // Added to the present keys so that the same key later in the list does not create a
        // second item.
        present.push_back(key);
        InsertItem(item, -1, true, false);
        // Gives back the reference from MakeItem. If the collection was full, InsertItem did not
        // take the item and it is not held here.
        item->Release();
    }
    // The listed items take the order of the list, whatever order the kept ones had, so that a
    // state lists its items as it was saved; items waiting for removal keep their places.
    std::vector<CChunkInstance*> listedInOrder;
    for (const std::string& key : keys)
        for (CChunkInstance* c : m_children)
            if (key == c->GetKey() &&
                std::find(listedInOrder.begin(), listedInOrder.end(), c) == listedInOrder.end())
                listedInOrder.push_back(c);
    bool moved = false;
    // Fills the places of listed items in list order and steps over the others. With children x1,
    // x2, x3 and the list "x3,x1", while x2 waits for removal, the result is x3, x2, x1. The nodes
    // just change places, so no references change.
    for (size_t i = 0, next = 0; i < m_children.size() && next < listedInOrder.size(); ++i)
        if (listed(m_children[i]->GetKey()))
        {
            moved = moved || m_children[i] != listedInOrder[next];
            m_children[i] = listedInOrder[next++];
        }
    // The stored indexes are renewed only if a node really changed its place.
    if (moved)
        Reindex(0);
    UnlockTree();
}

void CCollectionChunkInstance::FlushCollectionChanges()
{
    // Both queues are swapped out first, so anything queued while these changes run waits for the
    // next flush. Removals come before additions, because a full collection would turn the
    // additions away.
    std::vector<CChunkInstance*> removals;
    removals.swap(m_queuedRemovals);
    std::vector<CChunkInstance*> additions;
    additions.swap(m_queuedAdditions);
    for (CChunkInstance* n : removals)
        RemoveItem(n, true, false);
    for (CChunkInstance* n : additions)
        InsertItem(n, -1, true, false);
    CContainerChunkInstance::FlushCollectionChanges();
}

// Stores the key list under the collection's own path and then the items below it. The list is
// what lets a reader create the right items before it reads their values.
bool CCollectionChunkInstance::WriteToParser(QVChunkDataParser* parser, const char* path)
{
    if (!parser || !m_description || !m_description->GetPersist())
        return false;
    char name[48];
    BuildPrefix(name, sizeof(name), path);
    char keys[1024];
    GetKeyList(keys, sizeof(keys));
    CMyMemoryStream& stream = GetNodeScratchStream();
    stream.Seek(1, 0);
    stream.SetSize(0);
    CMyStreamWriter writer(&stream);
    writer.WritePascalString16(keys);
    parser->SetBlob(name, stream.GetData(), stream.GetSize());

    char prefix[48];
    StrCopy(prefix, name, 47);
    if (prefix[0])
        StrAppend(prefix, ".", 47);
    // If the collection is not part of key paths, its own key and the dot leave the prefix, so the
    // items are stored as though they hung directly below the parent. ReadFromParser makes the
    // same adjustment.
    if (!IsInKeyPaths())
    {
        char own[40];
        StrCopy(own, GetKey(), 32);
        StrAppend(own, ".", 33);
        RemoveFirst(prefix, own);
    }
    const int count = std::min(ItemLimit(), GetChildCount());
    for (int i = 0; i < count; ++i)
        if (OwnsChild(m_children[size_t(i)]))
            m_children[size_t(i)]->WriteToParser(parser, Join(prefix, m_children[size_t(i)]->GetKey()).c_str());
    return true;
}

bool CCollectionChunkInstance::ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path)
{
    // Set before the items are matched to the list, since SetItemsFromKeyList resets the
    // modulations of kept items only in this state.
    SetState(kChunkStateReading);
    if (!parser || !m_description || !m_description->GetPersist() || m_locked)
        return false;
    // Data before version 61 joins path parts without a dot, so both the item prefix and the own
    // key taken out of it need the separator of that version.
    const char* separator = version < 61 ? "" : ".";
    char name[48];
    BuildPrefix(name, sizeof(name), path);
    char keys[1024] = "";
    const uint8_t* bytes = nullptr;
    int length = 0;
    // Without a stored list keys stays empty, which asks for a collection without items.
    if (parser->GetBlob(name, &bytes, &length))
    {
        CMyMemoryStream stream(bytes, length);
        CMyStreamReader reader(&stream, 0);
        reader.ReadPascalString16(keys, true);
    }
    if (name[0])
        StrAppend(name, separator, 47);
    // The items must exist before their values can be read, so the list is applied ahead of the
    // loop. The removals may be deferred; unlisted items can still be among the children here.
    SetItemsFromKeyList(keys, true);
    if (!IsInKeyPaths())
    {
        char own[40];
        StrCopy(own, GetKey(), 32);
        StrAppend(own, separator, 33);
        RemoveFirst(name, own);
    }
    const int count = std::min(ItemLimit(), GetChildCount());
    for (int i = 0; i < count; ++i)
        if (OwnsChild(m_children[size_t(i)]))
            m_children[size_t(i)]->ReadFromParser(parser, version, mode, Join(name, m_children[size_t(i)]->GetKey()).c_str());
    return true;
}

// Takes over the items of another collection and then their values; a node of another kind, or
// null, is refused. Unlisted items are removed at once, not queued.
bool CCollectionChunkInstance::CopyFrom(CChunkInstance* other)
{
    auto* source = dynamic_cast<CCollectionChunkInstance*>(other);
    if (!source)
        return false;
    char keys[1024];
    source->GetKeyList(keys, sizeof(keys));
    SetItemsFromKeyList(keys, false);
    for (int i = 0; i < source->GetChildCount(); ++i)
    {
        CChunkInstance* theirs = source->GetChildAt(i);
        // Items are paired by key, not by position. An item that could not be created here, for
        // instance because the collection is full, is left out.
        if (CChunkInstance* mine = FindChild(theirs->GetKey()))
            mine->CopyFrom(theirs);
    }
    return true;
}
