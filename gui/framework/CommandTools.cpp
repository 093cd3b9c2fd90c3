/*
 * Helpers with which commands take items out of the preset tree and put them back where they were.
 * A position is remembered as the key of the preceding item, not as an index, so it can still be
 * found after other items have moved. CRemovedModulations does the same for matrix entries, and
 * CMatrixNoticeScope compares the matrix before and after an operation to inform its editor.
 */
#include "gui/framework/CommandTools.h"

#include <algorithm>

#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"

std::string PredecessorKey(CChunkInstance* item)
{
    // Commands are made on the GUI thread while a worker may edit the same collection.
    CTreeLockScope lock(item);
    auto* collection = item ? item->GetParent() : nullptr;
    const int index = collection ? collection->IndexOfChild(item) : -1;
    // Index 0 and -1 both end in an empty key, so an item without a parent looks like a first
    // item.
    CChunkInstance* before = index > 0 ? collection->GetChildAt(index - 1) : nullptr;
    return before ? std::string(before->GetKey()).substr(0, 31) : std::string();
}

int RestorePosition(CContainerChunkInstance* collection, const std::string& predecessor)
{
    if (predecessor.empty())
        return 0;
    const int at = collection ? collection->FindChildIndex(predecessor.c_str()) : -1;
    // A predecessor found at index 2 gives position 3; -1 is passed on when the key is not found.
    return at < 0 ? -1 : at + 1;
}

bool IsItemOf(CContainerChunkInstance* collection, CChunkInstance* item)
{
    return collection && item && collection->IndexOfChild(item) >= 0;
}

bool PutBackAfter(CCollectionChunkInstance* collection, CChunkInstance* item, const std::string& predecessor)
{
    if (!collection)
        return false;
    collection->InsertItem(item, RestorePosition(collection, predecessor), true, true);
    // Success is judged by looking for the item in the collection after the insert.
    return IsItemOf(collection, item);
}

std::vector<CChunkInstance*> AsNodes(const std::vector<CModMatrixEntryChunkInstance*>& entries)
{
    return std::vector<CChunkInstance*>(entries.begin(), entries.end());
}

std::vector<const char*> AsTexts(const std::vector<std::string>& keys)
{
    // The pointers refer to the strings in keys, which must outlive the result and stay unchanged.
    std::vector<const char*> out;
    for (const std::string& k : keys)
        out.push_back(k.c_str());
    return out;
}

CRemovedModulations::~CRemovedModulations()
{
    for (CModMatrixEntryChunkInstance* e : m_entries)
        e->Release();
}

void CRemovedModulations::TakeOnce(CChunkInstance* item)
{
    if (m_taken)
        return;
    // Set before the matrix is looked up, so a first call that finds no matrix also counts as the
    // one attempt.
    m_taken = true;
    if (CModMatrixChunkInstance* matrix = FindModMatrix(item))
        matrix->CollectModulationsWithKeys(item, m_entries, m_keys, true, false);
}

void CRemovedModulations::PutBack(CChunkInstance* anyNode)
{
    CModMatrixChunkInstance* matrix = FindModMatrix(anyNode);
    if (!matrix)
        return;
    // Entries and keys are passed in matching order, and the record keeps both, so a later undo
    // can put them back again.
    matrix->InsertItemsAfter(AsNodes(m_entries), AsTexts(m_keys), true, true);
    if (auto* root = dynamic_cast<CMasterChunkInstance*>(anyNode->GetTopmost()))
        root->ReapplyModulations();
}

std::string NodeDisplayName(CChunkInstance* node)
{
    char text[64] = {};
    if (node)
        node->GetFullName(text, nullptr, 31, ':', false);
    text[31] = 0;
    return text;
}

void ComposeName(char* name, std::initializer_list<std::pair<const char*, int>> parts)
{
    name[0] = 0;
    for (const auto& part : parts)
    {
        char piece[128] = {};
        // Each part is cut to its own limit, which must fit the 128 characters of piece.
        StrCopy(piece, part.first ? part.first : "", part.second);
        StrAppend(name, piece, 127);
    }
}

CMatrixNoticeScope::CMatrixNoticeScope(CChunkInstance* anyNode) : m_matrix(FindModMatrix(anyNode))
{
    // The references keep removed entries alive until the destructor reports them, and keep a new
    // entry from reusing an old address and passing for it.
    if (m_matrix)
        for (int i = 0; i < m_matrix->GetChildCount(); ++i)
            m_entries.emplace_back(m_matrix->GetChildAt(i));
}

CMatrixNoticeScope::~CMatrixNoticeScope()
{
    CBaseEditor* editor = m_matrix ? EditorOf(m_matrix) : nullptr;
    if (!editor)
        return;
    // The child editor check leaves out entries the editor has already dropped; the second loop
    // likewise skips those it already shows.
    for (const CHeld<CChunkInstance>& e : m_entries)
        if (!IsItemOf(m_matrix, e) && editor->FindChildEditor(e))
            editor->OnChildRemoved(e);
    for (int i = 0; i < m_matrix->GetChildCount(); ++i)
        if (CChunkInstance* e = m_matrix->GetChildAt(i); !editor->FindChildEditor(e))
            editor->OnChildAdded(e);
}
