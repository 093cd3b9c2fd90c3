// Search path lists: the folders where the wave-resource library finds waveforms and samples,
// one result per file found with its properties, and the ".wfdb" cache of those results.
#pragma once

#include "foundation/Sortable.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class IResourceLibrary;
class CMyArchive;
struct SArchiveEntry;

// One folder of a list.
struct SSearchPath
{
    char folder[512];
    char category[128]; // the name its files appear under ("Factory", "User", ...)
    bool recurse;
    bool saved; // written to the folder-location file
    int32_t folderLength;
};

// Result status.
enum ESearchResultStatus : int32_t
{
    kResultNotRead = 0,
    kResultRead = 1,
    kResultNotReadByList = 2,
    kResultInvalidWave = 3,
};

// One file found (or one entry of a resource archive).
struct SFileSearchResult : public CSortable
{
    char path[512] = {};          // the file, or the archive for an archive entry
    char fileName[128] = {};      // with extension
    char displayFolder[256] = {}; // category and sub-folders, for example User\Pads
    uint64_t pathKey = 0;
    uint64_t folderKey = 0;
    uint64_t checksum = 0;
    int64_t modificationTime = 0;
    int64_t fileSize = 0;
    int32_t category = 0;
    int32_t archiveEntryIndex = -1;
    int32_t status = kResultNotRead;
    int32_t sampleRate = 0;
    int32_t frameCount = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t loopPlayCount = 0;
    int32_t loopType = 0;
    float level1 = 0;
    float level2 = 0;
    int16_t channels = 0;
    int16_t bytesPerSample = 0;
    int16_t unityNote = 0;
    int16_t pitchFraction = 0; // cents
    int16_t rootKey = 0;       // parsed from the file name
    int32_t furtherValue = 0;  // parsed from the file name
    int16_t cuePointCount = 0;
    char nameText[64] = {};    // parsed from the file name
    SArchiveEntry* archiveEntry = nullptr; // run time only

    // "Factory" folders first, then "Expansions", then by folder and name in byte order.
    int Compare(const CSortable* other) const override;
    // Display folder + "\" + file name.
    void GetDisplayPath(char* out, int size) const;
};

class CSearchPathList
{
public:
    static constexpr uint32_t kCacheMagic = 0x564C5352; // "RSLV" on disk
    static constexpr uint32_t kCacheVersion = 1;
    static constexpr int kCacheEntrySize = 1060;
    static constexpr int kMaxFolderKeys = 31;

    // The library (may be null) opens the factory archives and reads the sound files.
    CSearchPathList(IResourceLibrary* library, const char* databasePath, const char* const* extensions,
                    int extensionCount, const char* listName, int32_t category, int ownerOption,
                    bool readProperties);
    CSearchPathList(IResourceLibrary* library, const char* databasePath, const char* const* extensions,
                    int extensionCount, const char* listName, int32_t category, int ownerOption,
                    bool readProperties, const int32_t* archiveKinds, int archiveKindCount);
    virtual ~CSearchPathList();
    CSearchPathList(const CSearchPathList&) = delete;
    CSearchPathList& operator=(const CSearchPathList&) = delete;

    // The cache: false when it is missing, of another kind or damaged (then the list is left
    // as it was and the next full scan rebuilds it).
    virtual bool LoadDatabase();
    virtual bool SaveDatabase();
    virtual void ReadFileProperties(SFileSearchResult* result, bool force);
    // Lists the entries of a factory archive, or of any archive registered by name
    // (AddArchiveFile); the archive's entry count.
    virtual int AddArchiveResults(const char* archivePath, const char* category);
    virtual bool IsNewArchiveEntry(const SArchiveEntry* entry);
    virtual bool IsNewFile(const char* path);

    // 0 added or already present, -1 the folder does not exist, -2 a drive root.
    int AddSearchPath(const char* folder, const char* category, bool recurse, bool saved, bool scanNow);
    bool RemoveSearchPath(const char* folder);
    void LoadSearchPaths(const char* file);
    void SaveSearchPaths(const char* file);
    int GetSavedPathCount() const;
    const char* GetSavedPath(int n) const;
    int GetSearchPathCount() const { return int(m_SearchPaths.size()); }
    const SSearchPath* GetSearchPath(int n) const;

    const std::vector<SFileSearchResult*>& GetResults(bool forceRescan);
    SFileSearchResult* AddResultForFile(const char* path, const char* categoryName, bool* folderAdded,
                                        bool* newResult);
    void RescanPath(const char* folder, bool readProperties);
    int AddArchiveFile(const char* archivePath);
    // Removes (and frees) the results listing the archive's entries; how many were removed.
    int RemoveArchiveResults(const CMyArchive* archive);
    void ReadMissingPropertiesAndSave();

    SFileSearchResult* FindResultByPath(const char* path) const;
    SFileSearchResult* FindResultByArchiveEntry(const SArchiveEntry* entry) const;
    SFileSearchResult* FindResultByFolderAndName(const char* name, const char* displayFolder) const;
    SFileSearchResult* FindResultByChecksum(uint64_t checksum) const;
    void FindResultsByPath(const char* prefix, std::vector<SFileSearchResult*>& list) const;

    bool GetDisplayFolder(const char* folder, char* out, int size) const;
    bool SplitPathForDisplay(const char* path, char* name, char* displayFolder) const;
    int GetPropertiesReadCount() const { return m_PropertiesRead; }
    int32_t GetCategory() const { return m_Category; }
    const char* GetListName() const { return m_ListName; }
    const char* GetDatabasePath() const { return m_DatabasePath; }
    bool IsPopulated() const { return m_Populated; }
    bool IsRescanNeeded() const { return m_RescanNeeded; }

    // Key of an archive entry's result: entry folder + "\" + name + "!" + archive title.
    static uint64_t ArchiveEntryKey(const SArchiveEntry* entry);

    // The search path that holds the folder (the folder itself or one of its parents); null for none.
    const SSearchPath* FindSearchPathFor(const char* folder) const;

private:
    void ScanFolder(const char* folder, const char* displayFolder, bool recurse);
    void RegisterResult(SFileSearchResult* result);
    // A new result for a loose file, registered under this list's category.
    SFileSearchResult* AddFileResult(const char* fileName, const char* path, const char* displayFolder);
    void UnmapResult(SFileSearchResult* result);
    void ReadMissingProperties();
    void ReadWaveProperties(SFileSearchResult* result);
    void ParseNameFields(SFileSearchResult* result);

    bool m_Changed = false;
    bool m_Populated = false;
    bool m_ReadProperties = false;
    bool m_RescanNeeded = true;
    // Set while an archive registered by name is listed: it is read wherever it lies.
    bool m_NamedArchive = false;
    bool m_ArchiveKinds = false;
    char m_ListName[64] = {};
    char m_Extensions[64] = {};
    char m_DatabasePath[512] = {};
    char m_FolderFilePath[512] = {};
    int32_t m_Kinds[8] = {};
    int m_KindCount = 0;
    int32_t m_Category = 0;
    std::vector<SSearchPath*> m_SearchPaths;
    // Saved folders this list removed: a save drops them from the file, and keeps every other
    // folder it finds there (another running copy's addition).
    std::vector<std::string> m_RemovedFolders;
    std::vector<SFileSearchResult*> m_Results;
    std::unordered_map<uint64_t, SFileSearchResult*> m_ByPath;
    std::unordered_map<uint64_t, SFileSearchResult*> m_ByFolder;
    std::unordered_map<uint64_t, SFileSearchResult*> m_ByChecksum;
    IResourceLibrary* m_Library = nullptr;
    int m_PropertiesRead = 0;
};

// True when path is folder itself or lies below it (whole components; both separators).
bool IsPathInFolder(const char* path, const char* folder);
