/*
 * Turns a storage listing in XML into a list of objects and compares two such listings. Each
 * object copies its text into fixed arrays, so the XML document can be dropped after reading. A
 * listing owns its objects and finds them by key or by name through hash maps whose views point
 * into those arrays. Comparing links matching objects of both listings with raw pointers and
 * records a state on each, so both listings must stay alive while the links are followed.
 */
#include "content/CloudListing.h"

#include "foundation/Text.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace
{
const char* TextOf(const tinyxml2::XMLElement* element)
{
    const char* text = element->GetText();
    return text ? text : "";
}

uint32_t DecimalOf(const char* text)
{
    // Parsing stops at the first character that is not a digit, and text without a leading number
    // gives 0.
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}
} // namespace

CCloudObject::CCloudObject(const char* prefix, const tinyxml2::XMLElement* element)
{
    StrCopy(m_prefix, prefix ? prefix : "", 511);
    for (const tinyxml2::XMLElement* child = element ? element->FirstChildElement() : nullptr; child;
         child = child->NextSiblingElement())
    {
        const char* tag = child->Name();
        if (std::strcmp(tag, "Key") == 0)
        {
            // Measured on the full text, because SetKey keeps only the first 511 characters and
            // the loss could not be seen afterwards.
            m_keyTooLong = std::strlen(TextOf(child)) > 511;
            SetKey(prefix, TextOf(child));
        }
        else if (std::strcmp(tag, "MetaGeneration") == 0)
            m_metaGeneration = DecimalOf(TextOf(child));
        else if (std::strcmp(tag, "Size") == 0)
            m_size = DecimalOf(TextOf(child));
        else if (std::strcmp(tag, "LastModified") == 0)
        {
            m_lastModified = static_cast<int32_t>(ParseIsoTime(child->GetText()));
            FormatTimeStamp(m_lastModified, m_lastModifiedText, true);
        }
        else if (std::strcmp(tag, "ETag") == 0)
        {
            const char* etag = TextOf(child);
            // A quoted tag keeps the digest inside the quotes.
            if (etag[0] == '"')
                StrCopy(m_etag, etag + 1, 32);
            else
                StrCopy(m_etag, etag, 255);
        }
    }
    Finish();
}

CCloudObject::CCloudObject(const char* prefix, const char* key, uint32_t size, int32_t lastModified,
                           const char* etag)
{
    SetKey(prefix, key);
    m_size = size;
    m_lastModified = lastModified;
    FormatTimeStamp(m_lastModified, m_lastModifiedText, true);
    StrCopy(m_etag, etag ? etag : "", 63);
    Finish();
}

void CCloudObject::SetKey(const char* prefix, const char* key)
{
    StrCopy(m_key, key ? key : "", 511);
    StrCopy(m_prefix, prefix ? prefix : "", 511);
    // The name is the key with as many characters removed as the prefix has; the prefix text
    // itself is not compared. With prefix "lib/", key "lib/a/b.txt" gives "a/b.txt", and a key no
    // longer than the prefix gives an empty name.
    const size_t cut = std::strlen(m_prefix);
    const size_t length = std::strlen(m_key);
    StrCopy(m_name, length > cut ? m_key + cut : "", 511);
}

void CCloudObject::Finish()
{
    m_previousEntry = nullptr;
    m_currentEntry = nullptr;
    m_localFile = 0;
    m_state = kUnchanged;
    // An object counts as a folder when its name has a slash and no dot after the last one:
    // "Bass/" and "Bass/Pads" do, "Bass/a.txt" does not, and neither does "Bass" without a slash.
    const char* slash = std::strrchr(m_name, '/');
    m_isFolder = slash && !std::strchr(slash + 1, '.');
}

bool CCloudObject::HasSafeName() const
{
    const char* name = m_name;
    if (!name[0])
        return false;
    // "//server" and "\\server" name shares; a colon names a drive or a stream.
    if (IsSeparator(name[0]) && IsSeparator(name[1]))
        return false;
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would be
    // negative and be refused as control characters.
    for (const char* c = name; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F || *c == ':')
            return false;
    const char* part = name;
    while (true)
    {
        const char* end = part;
        while (*end && !IsSeparator(*end))
            ++end;
        // Only a whole part of two dots is refused: "a/../b" fails, while "a/..b" passes.
        if (end - part == 2 && part[0] == '.' && part[1] == '.')
            return false;
        if (!*end)
            return true;
        part = end + 1;
    }
}

CListBucketResult::CListBucketResult(const char* path)
{
    tinyxml2::XMLDocument document;
    if (!path || document.LoadFile(path) != tinyxml2::XML_SUCCESS)
        return;
    Read(document.RootElement());
}

CListBucketResult::CListBucketResult(const char* text, size_t size)
{
    tinyxml2::XMLDocument document;
    if (!text || document.Parse(text, size) != tinyxml2::XML_SUCCESS)
        return;
    Read(document.RootElement());
}

void CListBucketResult::Read(const tinyxml2::XMLElement* root)
{
    // Depends on element order: each entry is given the prefix read so far, so Prefix has to come
    // before the first Contents for names to be cut correctly. A null root leaves the listing
    // empty.
    for (const tinyxml2::XMLElement* child = root ? root->FirstChildElement() : nullptr; child;
         child = child->NextSiblingElement())
    {
        const char* tag = child->Name();
        if (std::strcmp(tag, "Name") == 0)
        {
            StrCopy(m_bucketName, TextOf(child), 255);
            for (char* c = m_bucketName; *c; ++c)
                if (*c == '$')
                    *c = '#';
        }
        else if (std::strcmp(tag, "Prefix") == 0)
            StrCopy(m_prefix, TextOf(child), 511);
        else if (std::strcmp(tag, "Marker") == 0)
            StrCopy(m_marker, TextOf(child), 511);
        else if (std::strcmp(tag, "Contents") == 0)
            m_entries.push_back(new CCloudObject(m_prefix, child));
    }
}

CListBucketResult::~CListBucketResult()
{
    for (CCloudObject* entry : m_entries)
        delete entry;
}

CCloudObject* CListBucketResult::GetEntry(int index) const
{
    if (index < 0 || index >= GetEntryCount())
        return nullptr;
    return m_entries[static_cast<size_t>(index)];
}

void CListBucketResult::UpdateIndex() const
{
    // Continues where the last call stopped, so entries appended by CompareWith are picked up at
    // the next look-up. The stored views stay valid when the vector grows, since the entries are
    // separate heap objects. Although const, this changes the maps, so concurrent look-ups need a
    // lock outside.
    for (; m_indexed < m_entries.size(); ++m_indexed)
    {
        const CCloudObject* entry = m_entries[m_indexed];
        if (entry->IsKeyTooLong())
            continue;
        // emplace leaves an existing element alone, so a duplicate key keeps its lowest position.
        m_byKey.emplace(entry->GetKey(), m_indexed);
        m_byName.emplace(entry->GetName(), m_indexed);
    }
}

CCloudObject* CListBucketResult::FindEntry(const char* text) const
{
    if (!text)
        return nullptr;
    // The first entry by key or by name, as a walk from the front would find it.
    UpdateIndex();
    // The entry count stands for "not found". The lower position wins when both maps hit: a key at
    // 5 and a name at 2 give entry 2.
    size_t found = m_entries.size();
    if (const auto hit = m_byKey.find(text); hit != m_byKey.end())
        found = hit->second;
    if (const auto hit = m_byName.find(text); hit != m_byName.end() && hit->second < found)
        found = hit->second;
    return found < m_entries.size() ? m_entries[found] : nullptr;
}

void CListBucketResult::CompareWith(CListBucketResult* previous)
{
    // Without a previous listing the states stay as they are; nothing is marked new.
    if (!previous)
        return;
    // The first entry by key and the first by name, so each look-up finds what a walk from
    // the front would find. Entries appended below join the indexes: a later previous entry
    // with the same key meets them as the walk would.
    std::unordered_map<std::string_view, size_t> byKey;
    std::unordered_map<std::string_view, size_t> byName;
    byKey.reserve(m_entries.size() + previous->m_entries.size());
    byName.reserve(m_entries.size() + previous->m_entries.size());
    auto index = [&](size_t at) {
        if (m_entries[at]->IsKeyTooLong())
            return;
        byKey.emplace(m_entries[at]->GetKey(), at);
        byName.emplace(m_entries[at]->GetName(), at);
    };
    for (size_t at = 0; at < m_entries.size(); ++at)
        index(at);

    for (CCloudObject* old : previous->m_entries)
    {
        if (old->IsKeyTooLong())
            continue;
        const std::string_view key = old->GetKey();
        // The old key is looked up among the current names as well as the keys, and the earlier
        // position wins.
        size_t found = m_entries.size();
        if (const auto hit = byKey.find(key); hit != byKey.end())
            found = hit->second;
        if (const auto hit = byName.find(key); hit != byName.end() && hit->second < found)
            found = hit->second;
        if (found < m_entries.size())
        {
            CCloudObject* current = m_entries[found];
            old->SetCurrentEntry(current);
            current->SetPreviousEntry(old);
            // Entries with equal tags keep the kUnchanged state set when they were built; size and
            // time are not compared.
            if (std::strcmp(old->GetETag(), current->GetETag()) != 0)
            {
                old->SetState(CCloudObject::kChanged);
                current->SetState(CCloudObject::kChanged);
            }
        }
        else
        {
            auto* removed = new CCloudObject(m_prefix, old->GetKey(), old->GetSize(), old->GetLastModified(),
                                             old->GetETag());
            removed->SetState(CCloudObject::kRemoved);
            removed->SetPreviousEntry(old);
            m_entries.push_back(removed);
            index(m_entries.size() - 1);
        }
    }
    // Runs last, when the links are complete. Removed entries have a previous entry and so keep
    // their state, while an entry whose key was too long was never indexed and ends up new.
    for (CCloudObject* entry : m_entries)
        if (!entry->GetPreviousEntry())
            entry->SetState(CCloudObject::kNew);
}
