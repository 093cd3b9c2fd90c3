// Resource archives (".vlar"): resource files packed into one file with a directory.
// Entries are found by name, their bytes loaded on demand, and the archive written or extracted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

class CMyArchive;
class IResourceLibrary;

// One directory entry; its first 204 bytes are the entry record of the file.
struct SArchiveEntry
{
    char name[64];
    char folder[128];
    int32_t size;
    int32_t kind;
    uint8_t flag;
    uint8_t reserved[3];
    // Offset of the entry's data from the archive's data start.
    int32_t dataOffset;
    uint8_t* data;
    char* sourcePath;
    CMyArchive* archive;
    int32_t index;
};
static_assert(offsetof(SArchiveEntry, dataOffset) == 204, "entry record is 204 bytes");

// Entry kinds.
enum EArchiveEntryKind : int32_t
{
    kArchiveKindNone = 0,
    kArchiveKindSingleCycleWave = 1,
    kArchiveKindSample = 2,
    kArchiveKindSfz = 3,
    kArchiveKindPreset = 4,
    kArchiveKindScale = 5,
    kArchiveKindDrumKit = 6,
    kArchiveKindInterface = 7,
    kArchiveKindImage = 8,
};

// The 148-byte file header.
struct SArchiveHeader
{
    char magic[4];
    int32_t version;
    int32_t time;
    char edition[4];
    char title[64];
    char author[64];
    int32_t entryCount;
};
static_assert(sizeof(SArchiveHeader) == 148, "archive header is 148 bytes");

// The author written into new archives: the "Default Preset Author" setting (63 characters),
// spaces until the engine's settings set it.
void SetDefaultPresetAuthor(const char* author);
void GetDefaultPresetAuthor(char* out, int size);

class CMyArchive
{
public:
    static constexpr int32_t kHeaderSize = 148;
    static constexpr int32_t kRecordSize = 204;
    static constexpr int32_t kLegacyRecordSize = 140;

    // Stores the path and, when the file exists and loadFlag is 1, reads the directory.
    CMyArchive(const char* path, int32_t loadFlag);
    ~CMyArchive();

    // Reads the directory; false (and an empty directory) when the file does not open or its
    // header, counts, sizes or offsets do not fit the file.
    bool Load();
    // Writes header, directory and every entry's data; false when something cannot be written.
    bool Save();
    // Adds a file; false when its path is already in the archive or the file does not exist.
    bool AddFile(const char* path, int32_t kind, const char* folder, uint8_t flag);
    // Writes every entry below the destination folder; entries whose folder or name would leave
    // it (absolute, "..", links) are refused. False when any entry was refused or not written.
    bool ExtractAll(const char* destination);

    // Entry index by folder and name (a leading "User\", "Factory\" or "Expansions\" of the
    // folder dropped), or by the name alone when allowed; -1 when absent.
    int32_t FindEntry(const char* name, const char* folder, bool allowNameAlone) const;
    int32_t GetEntryCount() const { return int32_t(m_Entries.size()); }
    SArchiveEntry* GetEntry(int32_t index) const;
    // Loads the entry's bytes when not yet loaded; false when they cannot be read.
    bool LoadEntryData(int32_t index);
    // Forgets the file once another was put in its place: entries whose bytes were not loaded
    // then fail to read instead of reading the new file at this directory's offsets.
    void ForgetFile() { m_Path[0] = 0; }

    const char* GetPath() const { return m_Path; }
    const char* GetTitle() const { return m_Header.title; }
    const SArchiveHeader& GetHeader() const { return m_Header; }
    // File offset of the first entry's data in the file as loaded or last saved (for a new
    // archive never saved: where it will be).
    int32_t GetDataStart() const { return m_DataStart; }
    int32_t GetTotalDataBytes() const { return m_TotalDataBytes; }
    bool IsConverted() const { return m_Converted; }

    // The wave-resource library whose sfz maps are written for sfz entries; none by default.
    void SetLibrary(IResourceLibrary* library) { m_Library = library; }

private:
    CMyArchive(const CMyArchive&) = delete;
    CMyArchive& operator=(const CMyArchive&) = delete;

    void ClearEntries();
    bool LoadCurrent(std::FILE* file, int64_t fileSize);
    bool LoadLegacy(std::FILE* file, int64_t fileSize, int32_t count);
    void SetTitleFromPath();
    void MapKey(const char* text, int32_t index);
    void MapEntryKeys(const SArchiveEntry* entry, int32_t index);
    bool ReadSfzText(SArchiveEntry* entry, const char* path);

    std::vector<SArchiveEntry*> m_Entries;
    std::unordered_map<uint32_t, int32_t> m_NameMap;
    int32_t m_TotalDataBytes = 0;
    int32_t m_DataStart = kHeaderSize;
    char m_Path[512] = {};
    SArchiveHeader m_Header = {};
    bool m_Converted = false;
    bool m_FileBacked = false; // entries without data are read from the file at m_DataStart
    IResourceLibrary* m_Library = nullptr;
};
