// The online library's cloud storage listings: the objects under a prefix, read from the
// storage service's list-objects reply, and the comparison of a new listing with the one
// saved at the previous synchronisation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tinyxml2
{
class XMLElement;
}

class CCloudObject
{
public:
    // An entry from a "Contents" element of a listing.
    CCloudObject(const char* prefix, const tinyxml2::XMLElement* element);
    // An entry from values (etag at most 63 characters).
    CCloudObject(const char* prefix, const char* key, uint32_t size, int32_t lastModified, const char* etag);

    // Unchanged, changed, new and removed; the synchronisation adds values of its own.
    enum : uint32_t
    {
        kUnchanged = 0,
        kChanged = 1,
        kNew = 2,
        kRemoved = 3
    };

    const char* GetKey() const { return m_key; }
    const char* GetName() const { return m_name; }
    const char* GetPrefix() const { return m_prefix; }
    const char* GetETag() const { return m_etag; }
    uint32_t GetMetaGeneration() const { return m_metaGeneration; }
    int32_t GetLastModified() const { return m_lastModified; }
    const char* GetLastModifiedText() const { return m_lastModifiedText; }
    uint32_t GetSize() const { return m_size; }
    bool IsFolder() const { return m_isFolder; }
    // A key longer than the 511 characters kept would name another object: such an entry is
    // never matched, fetched or taken as removed.
    bool IsKeyTooLong() const { return m_keyTooLong; }
    uintptr_t GetLocalFile() const { return m_localFile; }
    void SetLocalFile(uintptr_t localFile) { m_localFile = localFile; }
    CCloudObject* GetPreviousEntry() const { return m_previousEntry; }
    void SetPreviousEntry(CCloudObject* entry) { m_previousEntry = entry; }
    CCloudObject* GetCurrentEntry() const { return m_currentEntry; }
    void SetCurrentEntry(CCloudObject* entry) { m_currentEntry = entry; }
    uint32_t GetState() const { return m_state; }
    void SetState(uint32_t state) { m_state = state; }

    // Names come from the storage service and are not trusted: true only for a relative
    // name that stays below the library folder (no ".." part, no drive, share or
    // colon, no control characters) and so may become a local path.
    bool HasSafeName() const;

private:
    void SetKey(const char* prefix, const char* key);
    void Finish();

    char m_key[512] = {};
    char m_name[512] = {};
    char m_prefix[512] = {};
    char m_etag[256] = {};
    uint32_t m_metaGeneration = 0;
    int32_t m_lastModified = 0;
    char m_lastModifiedText[64] = {};
    uint32_t m_size = 0;
    bool m_isFolder = false;
    bool m_keyTooLong = false;
    uintptr_t m_localFile = 0;
    CCloudObject* m_previousEntry = nullptr;
    CCloudObject* m_currentEntry = nullptr;
    uint32_t m_state = kUnchanged;
};

class CListBucketResult
{
public:
    // Reads a listing file; a file that cannot be read gives an empty listing.
    explicit CListBucketResult(const char* path);
    // Reads a listing from text in memory (not null-terminated); false (empty) when it is none.
    CListBucketResult(const char* text, size_t size);
    ~CListBucketResult();
    CListBucketResult(const CListBucketResult&) = delete;
    CListBucketResult& operator=(const CListBucketResult&) = delete;

    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }
    // Null outside 0..count-1.
    CCloudObject* GetEntry(int index) const;
    const char* GetBucketName() const { return m_bucketName; }
    const char* GetPrefix() const { return m_prefix; }
    const char* GetMarker() const { return m_marker; }

    // The first entry whose key or name equals the text; null when none.
    CCloudObject* FindEntry(const char* text) const;

    // With this listing the new one: links the entries of both, marks changed entries in
    // both, appends the entries only the previous listing has as removed and marks the
    // rest of this listing new.
    void CompareWith(CListBucketResult* previous);

private:
    char m_bucketName[256] = {};
    char m_prefix[512] = {};
    char m_marker[512] = {};
    std::vector<CCloudObject*> m_entries;
    // Position of the first entry of each key and of each name, for entries up to m_indexed.
    mutable std::unordered_map<std::string_view, size_t> m_byKey;
    mutable std::unordered_map<std::string_view, size_t> m_byName;
    mutable size_t m_indexed = 0;

    void Read(const tinyxml2::XMLElement* root);
    void UpdateIndex() const;
};
