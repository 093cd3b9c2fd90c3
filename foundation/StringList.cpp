/*
 * Keeps an owned list of short tagged texts, in which a text is added only if no matching one is
 * present. Every addition goes through Find for that check and MakeItem for the stored form, so
 * comparison and hashing both use the text cut to 63 characters. Tag 0, on either side, matches
 * every tag.
 */
#include "foundation/StringList.h"

#include <cstring>

#include "foundation/Hash.h"
#include "foundation/Text.h"

CMyStringListItem::CMyStringListItem(const char* text, int32_t tag, uint32_t hash, int32_t duplicateIndex)
    : m_tag(tag), m_hash(hash), m_duplicateIndex(duplicateIndex)
{
    StrCopy(m_text, text, 63);
}

int CMyStringListItem::Compare(const CSortable* other) const
{
    const int c = std::strcmp(m_text, static_cast<const CMyStringListItem*>(other)->m_text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

CMyStringList::~CMyStringList()
{
    Clear();
}

void CMyStringList::Clear()
{
    // Items are owned here and deleted through the base class, which therefore needs a virtual
    // destructor.
    for (CSortable* item : m_items)
        delete item;
    m_items.clear();
}

int CMyStringList::Find(const char* text, int32_t tag) const
{
    if (!text)
        return -1;
    // Items hold at most 63 characters, so compare against the text as it would be stored.
    char stored[64];
    StrCopy(stored, text, 63);
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        const CMyStringListItem* item = Item(i);
        const int32_t itemTag = item->GetTag();
        // The same text can be stored under tags 1 and 2, but once it exists under tag 0, no
        // further tag adds it again.
        if ((tag == 0 || itemTag == 0 || tag == itemTag) && std::strcmp(item->GetText(), stored) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

CMyStringListItem* CMyStringList::MakeItem(const char* text, int32_t tag) const
{
    char stored[64];
    StrCopy(stored, text, 63);
    const uint32_t hash = HashString(stored);
    // The duplicate index is the number of items already holding this hash, so it is 0 for the
    // first. It is fixed at creation and not renumbered by Remove.
    return new CMyStringListItem(stored, tag, hash, CountHash(hash));
}

int CMyStringList::Add(const char* text, int32_t tag)
{
    return Insert(GetCount(), text, tag);
}

int CMyStringList::Insert(int index, const char* text, int32_t tag)
{
    if (!text)
        text = "";
    const int found = Find(text, tag);
    // The existing position is returned, whatever index was asked for.
    if (found >= 0)
        return found;
    if (index < 0)
        index = 0;
    if (index > GetCount())
        index = GetCount();
    m_items.insert(m_items.begin() + index, MakeItem(text, tag));
    return index;
}

// Cuts the text in place, so it must be writable. "a,b,,c" adds a, b and c; empty parts are
// skipped.
void CMyStringList::AddSeparated(char* text, char separator, int32_t tag)
{
    if (!text)
        return;
    char* part = text;
    char* p = text;
    for (; *p; ++p)
    {
        if (*p != separator)
            continue;
        *p = 0;   // cut for the moment, restored below
        if (*part && Find(part, tag) < 0)
            m_items.push_back(MakeItem(part, tag));
        *p = separator;
        part = p + 1;
    }
    // A trailing separator adds nothing more, while an entirely empty text adds one empty item.
    if (p == text || p[-1] != separator)
        Add(part, tag);
}

void CMyStringList::Remove(const char* text, int32_t tag)
{
    const int index = Find(text, tag);
    if (index < 0)
        return;
    // Only the first match goes, even if tag 0 fits several.
    delete m_items[static_cast<size_t>(index)];
    m_items.erase(m_items.begin() + index);
}

int CMyStringList::CountHash(uint32_t hash) const
{
    int n = 0;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (Item(i)->GetHash() == hash)
            ++n;
    return n;
}

void CMyStringList::Sort()
{
    SortSortables(m_items, 0, -999);
}

void CMyStringList::CollectTexts(std::vector<const char*>& vector, int32_t tag, bool skipDuplicates) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        const CMyStringListItem* item = Item(i);
        if (!(tag == 0 || item->GetTag() == 0 || item->GetTag() == tag))
            continue;
        if (skipDuplicates && item->GetDuplicateIndex() > 0)
            continue;
        // Pointers are collected, not copies, so the items must outlive their use.
        vector.push_back(item->GetText());
    }
}
