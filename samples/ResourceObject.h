// Base of every loadable wave-resource library entry (single-cycle waveforms, wavetables,
// sfz maps, samples): identity, library place, a use count that loads on first use and
// unloads on last release, a pin, and a lock an editor may share.
#pragma once
#include <atomic>
#include <cstdint>

class IResourceLibrary;
class CMyStream;
class CLock;
struct SArchiveEntry;

enum EResourceKind : int32_t
{
    kResourceSingleCycleWaveform = 0,
    kResourceSfzFile = 2,
    kResourceSample = 3,
    kResourceWavetable = 4,
};

// True when the text (up to 256 characters) holds a '/' or '\' and no control or
// non-ASCII byte.
bool IsPathLike(const char* text);

// The wave library's number of a folder among its waveform folders (or, with sampleFolders,
// its sample folders); -1 when it has none of that name. The library sets it when it is
// built; until then every resource's category stays -1.
typedef int32_t (*PFNResourceFolderIndex)(IResourceLibrary* library, const char* folder, bool sampleFolders);
void SetResourceFolderIndexFunction(PFNResourceFolderIndex function);

class CResourceObject
{
public:
    // A library file.
    CResourceObject(int32_t index, const char* name, const char* folder, IResourceLibrary* manager, int32_t kind,
                    const char* path);
    // An archive member: no path; the identity is the archive key; category stays -1.
    CResourceObject(int32_t index, const char* name, const char* folder, IResourceLibrary* manager, int32_t kind,
                    SArchiveEntry* entry);
    // A placeholder or edit copy: not listed (index -1), no texts, no hashes; shares the
    // source's lock.
    CResourceObject(IResourceLibrary* manager, CResourceObject* source, int32_t storedInLibrary);
    virtual ~CResourceObject() = default;
    CResourceObject(const CResourceObject&) = delete;
    CResourceObject& operator=(const CResourceObject&) = delete;

    // The first reference loads and prepares the data; later ones only count.
    virtual void AddReference();
    // The last release unloads, unless pinned; never below 0; never deletes the object.
    virtual void Release();
    virtual int32_t GetReferenceCount() const { return m_ReferenceCount; }
    // The hold of a worker message that names the resource (a table rebuild): while one waits,
    // the resource is not deleted as unused. Any thread; it neither loads nor unloads.
    void HoldForJob() { m_JobHolds.fetch_add(1, std::memory_order_relaxed); }
    void ReleaseJobHold() { m_JobHolds.fetch_sub(1, std::memory_order_acq_rel); }
    int32_t GetJobHoldCount() const { return m_JobHolds.load(std::memory_order_acquire); }
    virtual bool WriteToStream(CMyStream*) { return false; }
    virtual bool ReadFromStream(CMyStream*) { return false; }
    virtual void CopyFrom(CResourceObject*) {}
    virtual bool Differs(CResourceObject*) { return true; }
    virtual void Idle() {}
    virtual void Load() {}
    virtual void Prepare(bool /*inBackground*/) {}
    virtual void Lock();
    virtual void Unlock();
    virtual void Unload() {}
    virtual void UpdateHash();

    const char* GetName() const { return m_Name; }
    const char* GetFolder() const { return m_Folder; }
    const char* GetPath() const { return m_Path; }
    int32_t GetKind() const { return m_Kind; }
    int32_t GetLength() const { return m_Length; }
    int32_t GetIndex() const { return m_Index; }
    int32_t GetCategory() const { return m_Category; }
    void SetIndex(int32_t index) { m_Index = index; }
    bool IsStoredInLibrary() const { return m_StoredInLibrary != 0; }
    bool IsLoaded() const { return m_Loaded != 0; }
    uint64_t GetIdentityHash() const { return m_IdentityHash; }
    uint64_t GetContentHash() const { return m_ContentHash; }
    uint64_t GetNameHash() const { return m_NameHash; }
    SArchiveEntry* GetArchiveEntry() const { return m_ArchiveEntry; }
    CResourceObject* GetSource() const { return m_Source; }
    void SetSource(CResourceObject* source) { m_Source = source; }
    IResourceLibrary* GetManager() const { return m_Manager; }
    void SetLock(CLock* lock) { m_Lock = lock; }
    void Pin() { m_Pinned = 1; }
    bool IsPinned() const { return m_Pinned != 0; }
    bool IsUnusedAndUnsaved() const { return m_ReferenceCount == 0 && m_StoredInLibrary == 0; }
    // After a save to a plain file; the hashes stay.
    void SetPath(const char* path);
    // After an edit copy was saved into the library: identity as a library file has it.
    void SetIdentity(const char* path, const char* name, const char* folder, int32_t index);
    int32_t GetWaveformParameterType() const;

    // The archive key of a member: archive path, "!", folder and "\" (when not empty), name.
    static void MakeArchiveKey(const SArchiveEntry* entry, char* out, int32_t size);
    // Folder, "\" and name (the name alone for an empty folder), cut to 255 characters.
    static void MakeFolderAndName(const char* folder, const char* name, char out[256]);

protected:
    void UpdateCategory();
    void UpdateNameHash();

    char m_Path[512] = {};
    char m_Name[64] = {};
    char m_Folder[256] = {};
    int32_t m_Category = -1;
    int32_t m_ReferenceCount = 0;
    std::atomic<int32_t> m_JobHolds{0};
    int32_t m_Index = -1;
    int32_t m_Length = 2048;
    uint8_t m_Loaded = 0;
    uint8_t m_Pinned = 0;
    int32_t m_Kind = kResourceSample;
    int32_t m_StoredInLibrary = 0;
    uint64_t m_IdentityHash = 0;
    uint64_t m_ContentHash = 0;
    uint64_t m_NameHash = 0;
    IResourceLibrary* m_Manager = nullptr;
    CResourceObject* m_Source = nullptr;
    SArchiveEntry* m_ArchiveEntry = nullptr;
    CLock* m_Lock = nullptr;
};
