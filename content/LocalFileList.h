// The local files of the online library's folder (path, size, MD5 digest, modification
// time), kept beside the cloud listings and written as an XML list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

class CLocalFile
{
public:
    // Reads the file's modification time, size and MD5 digest from disk.
    CLocalFile(const char* rootPath, const char* path);

    // After a transfer: the new size and digest, modified now.
    void Update(int32_t size, const char* md5Hash);

    const char* GetPath() const { return m_path; }
    const char* GetRootPath() const { return m_rootPath; }
    const char* GetRelativePath() const { return m_relativePath; }
    const char* GetMD5Hash() const { return m_md5Hash; }
    int32_t GetModificationTime() const { return m_modificationTime; }
    const char* GetModificationTimeText() const { return m_modificationTimeText; }
    int32_t GetSize() const { return m_size; }
    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    void* GetMatchA() const { return m_matchA; }
    void SetMatchA(void* match) { m_matchA = match; }
    void* GetMatchB() const { return m_matchB; }
    void SetMatchB(void* match) { m_matchB = match; }

    // States the synchronisation gives files that are gone or were deleted: not saved.
    static constexpr int32_t kGone = 3;
    static constexpr int32_t kDeleted = 7;

private:
    void SetModificationTime(int32_t time);

    char m_path[512] = {};
    char m_rootPath[512] = {};
    char m_relativePath[512] = {};
    char m_md5Hash[64] = {};
    char m_modificationTimeText[64] = {};
    int32_t m_modificationTime = 0;
    int32_t m_size = 0;
    int32_t m_state = 0;
    void* m_matchA = nullptr;
    void* m_matchB = nullptr;
};

class CLocalFileList
{
public:
    explicit CLocalFileList(const char* rootPath);
    ~CLocalFileList();
    CLocalFileList(const CLocalFileList&) = delete;
    CLocalFileList& operator=(const CLocalFileList&) = delete;

    // Appends an entry for a file on disk and returns it; null for a path longer than the 511
    // characters an entry keeps (a cut path would name another file).
    CLocalFile* AddFile(const char* path);
    // Appends every file of the folder with the extension ("*" for all), with recursive set
    // also of its sub-folders down to five levels; ".DS_Store" files are left out.
    void ScanFolder(const char* folder, bool recursive, const char* extension);
    // The first entry whose path or relative path equals the text; null when none.
    CLocalFile* FindFile(const char* text) const;
    // Writes the list file; true only when it was written and closed.
    bool Save(const char* filePath) const;

    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }
    // Null outside 0..count-1.
    CLocalFile* GetEntry(int index) const;
    const char* GetRootPath() const { return m_rootPath; }
    int32_t GetSyncDate() const { return m_syncDate; }

private:
    void ScanLevel(const char* folder, bool recursive, const char* extension, int depth);

    std::vector<CLocalFile*> m_entries;
    // Position of the first entry of each path and of each relative path.
    std::unordered_map<std::string_view, size_t> m_byPath;
    std::unordered_map<std::string_view, size_t> m_byRelativePath;
    char m_rootPath[512] = {};
    int32_t m_syncDate = 0;
};
