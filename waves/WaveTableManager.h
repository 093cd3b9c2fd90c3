// The process-wide wave-resource library and the geometry of its band-limited table levels.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

class CMyArchive;
class CSearchPathList;
class CSfzFile;

// Per band level (0 ... 44; entries 45 ... 127 repeat level 44): samples in the level's table,
// and where the level starts in a table set, in floats (each level takes 2 * length + 8 floats).
extern int32_t BandLevelLength[128];
extern int32_t BandLevelOffset[128];

class CWaveTableManager
{
public:
    static constexpr int32_t GetCycleLength() { return 2048; }
    static constexpr int32_t GetBandStep() { return 3; }
    static constexpr int32_t GetBandTableSize() { return 48816; }

    CWaveTableManager() = default;
    ~CWaveTableManager();
    CWaveTableManager(const CWaveTableManager&) = delete;
    CWaveTableManager& operator=(const CWaveTableManager&) = delete;

    // The library's archive for the path, opened and registered when new (isNew set); null
    // when it cannot be opened.
    CMyArchive* AddArchive(const char* path, bool* isNew);
    // The samples search path list; null until the library has set up its lists.
    CSearchPathList* GetSampleSearchPaths() { return nullptr; }
    // Index of the loaded sfz map of a file, -1 when none; the map at an index, null when none.
    int FindSfzFileIndex(const char* path);
    CSfzFile* GetSfzFile(int index);

private:
    std::mutex m_Lock;
    std::vector<CMyArchive*> m_Archives;
};
