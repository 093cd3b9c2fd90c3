// An ordered, de-duplicated list of short texts (at most 63 characters), each with an
// integer tag: category, attribute and name lists. No lock: one owner at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/Sortable.h"

class CMyStringListItem : public CSortable
{
public:
    CMyStringListItem(const char* text, int32_t tag, uint32_t hash, int32_t duplicateIndex);
    ~CMyStringListItem() override = default;

    const char* GetText() const { return m_text; }
    int32_t GetTag() const { return m_tag; }
    uint32_t GetHash() const { return m_hash; }
    // Items with the same hash that the list held when this one was added.
    int32_t GetDuplicateIndex() const { return m_duplicateIndex; }
    // Byte order of the texts: -1, 0 or 1.
    int Compare(const CSortable* other) const override;

private:
    char m_text[64];
    int32_t m_tag;
    uint32_t m_hash;
    int32_t m_duplicateIndex;
};

class CMyStringList
{
public:
    CMyStringList() = default;
    ~CMyStringList();
    CMyStringList(const CMyStringList&) = delete;
    CMyStringList& operator=(const CMyStringList&) = delete;

    void Clear();
    // Tags match when either is 0 or both are equal. -1 when absent.
    int Find(const char* text, int32_t tag = 0) const;
    // The index of the matching item, or of the new one appended.
    int Add(const char* text, int32_t tag = 0);
    // As Add, but a new item goes to index (clamped to 0..count).
    int Insert(int index, const char* text, int32_t tag = 0);
    // Adds every non-empty part between separators; the caller's text is left unchanged.
    void AddSeparated(char* text, char separator, int32_t tag = 0);
    void Remove(const char* text, int32_t tag = 0);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    const char* GetText(int index) const { return Item(static_cast<size_t>(index))->GetText(); }
    int32_t GetTag(int index) const { return Item(static_cast<size_t>(index))->GetTag(); }
    int32_t GetDuplicateIndex(int index) const { return Item(static_cast<size_t>(index))->GetDuplicateIndex(); }
    int CountHash(uint32_t hash) const;
    // By text in byte order.
    void Sort();
    // Appends the texts of the items whose tag matches; skipDuplicates leaves out items
    // with a duplicate index above 0. The pointers live as long as the items.
    void CollectTexts(std::vector<const char*>& vector, int32_t tag, bool skipDuplicates) const;

private:
    CMyStringListItem* MakeItem(const char* text, int32_t tag) const;

    std::vector<CSortable*> m_items;   // all CMyStringListItem, owned
    const CMyStringListItem* Item(size_t i) const { return static_cast<const CMyStringListItem*>(m_items[i]); }
};
