// What a dropped or imported sound file is, read from its name and headers only (kind, rate,
// length, loop, cues, and the root note, velocity and range its name spells), and the list that
// sorts such entries and groups files of one base name into would-be multisampled instruments.
#pragma once
#include "foundation/Sortable.h"

#include <cstdint>
#include <string>
#include <vector>

// The "DrumKit.txt" note-map reader belongs to the engine above this library; the engine enters
// it here. Without one, no drum-kit map is read. The map is opaque here: entries only own it.
struct SDrumKitMapReader
{
    void* (*read)(const char* path);
    void (*free)(void* map);
};
void SetDrumKitMapReader(const SDrumKitMapReader* reader);

enum EWaveformInformationKind : int32_t
{
    kInformationOther = 0,
    kInformationSfz = 1,
    kInformationSample = 2,
    kInformationSlicedSample = 3,
    kInformationSingleCycle = 4,
    kInformationMultiCycle = 5,
    kInformationDrumKit = 6,
};

class CWaveformInformation : public CSortable
{
public:
    // baseFolder may be null; the relative folder then stays empty.
    // readFile false: the path and name only, no file opened (a drag passing over a view).
    CWaveformInformation(const char* path, const char* baseFolder, bool readFile = true);
    ~CWaveformInformation() override;
    CWaveformInformation(const CWaveformInformation&) = delete;
    CWaveformInformation& operator=(const CWaveformInformation&) = delete;

    int Compare(const CSortable* other) const override;

    char path[512] = {};
    char folderPath[512] = {};
    char targetPath[512] = {};
    char name[64] = {};
    char secondName[64] = {};
    char relativeFolder[256] = {};
    uint8_t nameFromFile = 1;
    uint8_t nameParsed = 0;
    int32_t kind = kInformationOther;
    int32_t sampleRate = 0;
    int32_t length = 0;
    int32_t cueCount = 0;
    int32_t frameCount = 0;
    int32_t loopStart = -1;
    int32_t loopEnd = -1;
    int32_t tempo = 0;
    int32_t rootNote = 60;
    int32_t rangeLow = 0;
    int32_t rangeHigh = 127;
    float velocity = 0.0f;
    int32_t group = 0;
    uint32_t folderHash = 0;
    int32_t position = 0;
    // Owned; freed through the reader that made it.
    void* drumKitMap = nullptr;

private:
    void ReadSoundFile();
};

class CWaveformInformationList
{
public:
    // One entry per path; with group set, sorted and grouped.
    // readFiles false: the entries know their paths and names only (see CWaveformInformation).
    CWaveformInformationList(const std::vector<std::string>& paths, bool group, bool readFiles = true);
    CWaveformInformationList(const std::vector<char*>& paths, bool group, bool readFiles = true);
    ~CWaveformInformationList();
    CWaveformInformationList(const CWaveformInformationList&) = delete;
    CWaveformInformationList& operator=(const CWaveformInformationList&) = delete;

    void Regroup();
    // Root notes above 0 that differ from the last one seen, over all entries.
    int32_t CountRootKeys() const;
    int32_t GetGroupCount() const { return static_cast<int32_t>(m_GroupStarts.size()); }
    // Writes at most capacity root keys of the group (counted as CountRootKeys counts) and
    // returns how many were written.
    int32_t GetGroupRootKeys(int32_t group, int32_t* out, int32_t capacity = 128) const;
    void GetGroupEntriesWithRootKey(int32_t group, int32_t key, std::vector<CWaveformInformation*>& out) const;
    void GetGroupEntries(int32_t group, std::vector<CWaveformInformation*>& out) const;
    const std::vector<CWaveformInformation*>& GetEntries() const { return m_Entries; }

private:
    void Add(const char* path, bool readFile);
    void Group();
    // False for a group the list does not hold.
    bool GetGroupRange(int32_t group, int32_t* first, int32_t* end) const;

    std::vector<CWaveformInformation*> m_Entries;
    std::vector<int32_t> m_GroupStarts;
};
