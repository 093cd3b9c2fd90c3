// Resource archives (".vlar"): resource files packed into one file with a directory.
// Only what the byte streams need is here so far; the directory and its operations follow.
#pragma once
#include <cstddef>
#include <cstdint>

class CMyArchive;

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

class CMyArchive
{
public:
    CMyArchive(const char* path, int32_t loadFlag);
    ~CMyArchive();

    const char* GetPath() const { return m_path; }
    int32_t GetEntryCount() const { return m_entryCount; }
    // File offset of the first entry's data.
    int32_t GetDataStart() const { return m_dataStart; }

private:
    CMyArchive(const CMyArchive&) = delete;
    CMyArchive& operator=(const CMyArchive&) = delete;

    char m_path[512] = {};
    int32_t m_entryCount = 0;
    int32_t m_dataStart = 148;
};
