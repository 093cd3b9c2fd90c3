// The process-wide wave-resource library: the lists of single-cycle waveforms, waveform
// frames, wavetables, sfz maps, samples and archives with their name and key maps, the
// folder lists, the band-level geometry with its shared work buffers, the basic shapes
// and the named curve shapes.
#pragma once
#include "dsp/BandLevels.h"
#include "foundation/Lock.h"
#include "foundation/ResourceLibrary.h"
#include "samples/SfzRegion.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CCyclicResampler;
class CFFT;
class CMessageQueue;
class CVelmoraWorkerThread;
class CMyArchive;
class CResourceFile;
class CResourceObject;
class CSampleData;
class CSampleFileReader;
class CSearchPathList;
class CSfzFile;
class CSingleCycleWaveform;
class CVelmoraWavetable;
class CWaveform;
struct SArchiveEntry;
struct SFileSearchResult;

// Library folder of the factory's default triangle, square and saw waveforms ("Tri", "Sqr",
// "Saw"), below the factory waveform folder.
constexpr const char* kDefaultShapeFolder = "Factory\\Default";

struct SCurveShape
{
    char name[32];
    float minimum;
    float maximum;
    float values[2048];
};

struct SMultisampleGroup
{
    char name[64];
    std::vector<CWaveform*> frames;
};

// Orders a group's frames by root note, ascending; frames of equal notes keep their order.
void SortFramesByNote(SMultisampleGroup* group);

// What the library asks of the engine above it while it starts: folders by number, the general
// settings it reads and resets, the version that last wrote the settings and the earlier
// product generations found on this machine.
class IWaveLibraryHost
{
public:
    virtual void GetFolderPath(char* out, int size, int kind) = 0;
    virtual int GetSettingInt(const char* key) = 0;
    virtual void SetSettingInt(const char* key, int value) = 0;
    // The version number the last run stored; -1 when none was stored.
    virtual int GetLastVersionNumber() = 0;
    virtual bool IsGen1ProductLookupEnabled() = 0;
    virtual bool IsGen1ProductInstalled() = 0;
    virtual bool IsGen2ProductInstalled() = 0;
    // The second generation's root folder; false (and empty) when it is not known.
    virtual bool GetGen2ProductFolder(char* out, int size) = 0;

protected:
    ~IWaveLibraryHost() = default;
};

// One row of the multisample alias table: a factory multisample wavetable by its folder and
// name text and the two keys under which earlier presets name it.
struct SMultisampleAlias
{
    const char* text;
    uint64_t key;
    uint64_t sourceKey;
};

// Which frames of a multi-frame waveform cover a position, and how they mix.
void GetFrameSegment(int32_t position, int32_t frameCount, const int32_t* spans, int32_t* frame,
                     int32_t* nextFrame, float* weight, float* fraction);

class CWaveTableManager : public IResourceLibrary, public ISfzSampleLibrary
{
public:
    static constexpr int32_t kBandLevelCount = 45;
    static constexpr int32_t kSpectrumBufferCount = 46;
    static constexpr int32_t kBandBufferSize = 2 * 2048 + 32;
    static constexpr int32_t kCurveShapeCount = 9;

    static constexpr int32_t GetCycleLength() { return 2048; }
    static constexpr int32_t GetBandStep() { return kBandLevelStep; }
    static constexpr int32_t GetBandTableSize() { return kBandTableSetSize; }

    // The shared toolset, band geometry, basic shapes and curve shapes; with a host also the
    // content of every search path (without one the lists stay empty). The library posts its
    // loading jobs to the worker when it runs.
    explicit CWaveTableManager(CVelmoraWorkerThread* worker = nullptr, IWaveLibraryHost* host = nullptr);
    ~CWaveTableManager();
    CWaveTableManager(const CWaveTableManager&) = delete;
    CWaveTableManager& operator=(const CWaveTableManager&) = delete;

    // Distinct for every library the process creates.
    uint64_t GetSerial() const { return m_Serial; }
    void Lock() { m_Lock.Enter(); }
    void Unlock() { m_Lock.Leave(); }
    // False when another thread holds the library: a caller that holds locks of its own (a
    // frame drawing) must not wait for it.
    bool TryLock() { return m_Lock.TryEnter(); }
    CLock& GetLock() { return m_Lock; }
    bool IsTerminating() const { return m_Terminating != 0; }
    bool IsStartingUp() const { return m_StartingUp != 0; }
    void SetStartingUp(bool startingUp) { m_StartingUp = startingUp ? 1 : 0; }

    CFFT* GetFFT() const { return m_FFT; }
    CCyclicResampler* GetCyclicResampler() const { return m_Resampler; }
    // The job ring that background table rebuilds are posted to: the one set here, else the
    // engine worker's while that worker runs; null when none runs (rebuilds then run on the
    // caller's thread).
    CMessageQueue* GetWorkerQueue() const;
    void SetWorkerQueue(CMessageQueue* queue) { m_WorkerQueue = queue; }
    CSearchPathList* GetWaveformSearchPaths() const { return m_WaveformPaths; }
    CSearchPathList* GetSampleSearchPaths() const override { return m_SamplePaths; }

    // Band-limited table geometry and work buffers.
    float** GetBandBuffers() { return m_BandBuffers; }
    float** GetSpectrumBuffers() { return m_SpectrumBuffers; }
    float* GetSpectrumBuffer() { return m_SpectrumBuffers[0]; }
    // Two 8192-float scratch buffers.
    float* GetWorkBuffer(int32_t index) { return m_WorkBuffers[index & 1]; }

    // Basic shapes: 0 Sine, 1 Triangle, 2 Square, 3 Sawtooth; no range check.
    CWaveform* GetBasicShape(int32_t index) const { return m_BasicShapes[index].get(); }
    // New shapes take the old ones' places; the old ones stay valid until the library goes.
    void CreateBasicShapes(int32_t length);

    // Index 0 ("noise") is refilled with new random values on every request.
    SCurveShape* GetCurveShape(int32_t index);
    int32_t GetCurveShapeCount() const { return static_cast<int32_t>(m_CurveShapes.size()); }
    void AddCurveShape(const char* name, const float* curve);

    // Access by index.
    CSingleCycleWaveform* GetSingleCycleWaveform(int index) const;
    CVelmoraWavetable* GetWavetable(int index) const;
    CSfzFile* GetSfzFile(int index) const;
    CWaveform* GetWaveformFrame(int index) const;
    CSampleData* GetSample(int index) const { return m_Samples[static_cast<size_t>(index)].get(); }
    CSampleData* GetSampleOrNull(int index) const
    {
        return index < 0 ? nullptr : m_Samples[static_cast<size_t>(index)].get();
    }
    CVelmoraWavetable* GetWavetableAt(int index) const { return m_Wavetables[static_cast<size_t>(index)].get(); }
    const char* GetWaveformFolder(int index) const { return m_WaveformFolders[static_cast<size_t>(index)].text; }
    const char* GetSampleFolder(int index) const { return m_SampleFolders[static_cast<size_t>(index)].text; }

    int GetSingleCycleWaveformCount() const { return static_cast<int>(m_SingleCycleWaveforms.size()); }
    int GetWavetableCount() const { return static_cast<int>(m_Wavetables.size()); }
    int GetSfzFileCount() const { return static_cast<int>(m_SfzFiles.size()); }
    int GetSampleCount() const { return static_cast<int>(m_Samples.size()); }
    int GetWaveformFrameCount() const { return static_cast<int>(m_Frames.size()); }
    int GetWaveformFolderCount() const { return static_cast<int>(m_WaveformFolders.size()); }
    int GetSampleFolderCount() const { return static_cast<int>(m_SampleFolders.size()); }
    int32_t GetSingleCycleWaveformsChangeTime() const { return m_SingleCycleWaveformsChanged; }
    int32_t GetWavetablesChangeTime() const { return m_WavetablesChanged; }
    int32_t GetSfzFilesChangeTime() const { return m_SfzFilesChanged; }

    // Lookups by folder-and-name text, walking its tails; -1 on a miss.
    int FindSingleCycleWaveformByName(const char* text) const;
    int FindWavetableByName(const char* text) const;
    int FindSfzFileByName(const char* text) const;
    int FindSampleByName(const char* text) const;
    // Exact-text and key lookups; a miss gives 0 with defaultToFirst, else -1.
    int FindSingleCycleWaveformIndex(const char* text, bool defaultToFirst) const;
    int FindWavetableIndex(const char* text, bool defaultToFirst) const;
    int FindSingleCycleWaveformIndexByKey(uint64_t key, bool defaultToFirst) const;
    int FindSingleCycleWaveformIndexByPath(const char* path, bool defaultToFirst) const;
    int FindSingleCycleWaveformIndexByLegacyKey(uint64_t key, bool defaultToFirst) const;
    int FindWavetableIndexByKey(uint64_t key, bool defaultToFirst) const;
    int FindWavetableIndexByPath(const char* path, bool defaultToFirst) const;
    int FindWavetableIndexBySourceKey(uint64_t key, bool defaultToFirst) const;
    int FindWavetableIndexByLegacyKey(uint64_t key, bool defaultToFirst) const;
    int FindSfzFileIndex(int64_t key, bool defaultToFirst) const;
    int FindSfzFileIndexByPath(const char* path, bool defaultToFirst) const;
    // The map loaded from a file path; -1 when none.
    int FindSfzFileIndex(const char* path) { return FindSfzFileIndexByPath(path, false); }
    int FindWaveformFrameIndex(uint64_t key, bool defaultToFirst) const;

    // A path is looked up by its hash, any other text by walking tails; logs a miss.
    CSampleData* FindSample(const char* pathOrName) const;
    CSampleData* FindSampleForArchiveEntry(const SArchiveEntry* entry) const;
    CMyArchive* FindArchive(const char* path) const;
    // Appends (new[]'d, 256 characters) the rest after the prefix and the separator that
    // follows it of every sample text that starts with the prefix, cut to 127 characters.
    void GetSampleNamesUnderFolder(const char* prefix, std::vector<char*>& out) const;

    // The library's archive for the path, opened and registered when new (isNew set); null
    // when it cannot be opened.
    CMyArchive* AddArchive(const char* path, bool* isNew) override;
    // The sfz map loaded from path written as text (archives store it so); false without one.
    bool WriteSfzText(const char* path, CMyStream* stream, const char* displayFolder) override;
    bool ReadSoundFileProperties(CMyStream* stream, SSoundFileProperties* properties) override;

    // What sfz maps ask of the library: the placeholder sample (silent, 256 frames) and the
    // default region bound to it, and their samples by path or archive member.
    IResourceLibrary* GetSfzWaveTableManager() override { return this; }
    CSampleData* GetSfzPlaceholderSample() override { return m_PlaceholderSample.get(); }
    CSfzRegion* GetSfzPlaceholderRegion() override { return m_DefaultRegion; }
    CSampleData* FindSfzSample(const char* path) override;
    CSampleData* FindSfzArchiveSample(const SArchiveEntry* entry) override { return FindSampleForArchiveEntry(entry); }
    CSearchPathList* GetSfzSampleSearchPaths() override { return m_SamplePaths; }
    // The process's one sample file reader.
    CSampleFileReader* GetSampleFileReader() const { return m_SampleFileReader; }

    // Registration: the library takes ownership; the resource's index equals the list's size.
    void AddSingleCycleWaveform(CSingleCycleWaveform* waveform);
    void AddWavetable(CVelmoraWavetable* wavetable);
    void AddSfzFile(CSfzFile* sfz);
    void AddSample(CSampleData* sample);
    void AddWaveformFrame(CWaveform* frame);

    // Folder index, adding the folder when new; -1 for a null or empty folder.
    int GetWaveformFolderIndex(const char* folder);
    int GetSampleFolderIndex(const char* folder);
    // Index of an exactly equal folder entry, -1 when none.
    int FindWaveformFolder(const char* folder) const;
    int FindSampleFolder(const char* folder) const;

    // ---- Start-up and scanning ----
    void PopulateWaveformSearchPaths(IWaveLibraryHost* host);
    void PopulateSampleSearchPaths(IWaveLibraryHost* host);
    void LoadWaveformsAndWavetables(IWaveLibraryHost* host);
    void LoadSamples(IWaveLibraryHost* host);
    void InitializeMultisampleWavetables();
    // Reads the second generation's waveform map into the legacy key maps; false when the file
    // cannot be read (records that do not fit the file are not read).
    bool ImportLegacyWaveformMap(const char* path);
    void LoadWaveformsUnderPath(const char* path);
    void LoadSamplesUnderPath(const char* path);
    // The alias rows the start-up registers (factory content; empty by default).
    static void SetMultisampleAliases(const SMultisampleAlias* rows, int count);
    // Reads the "vlwf" files of one folder as single-cycle waveforms under a library folder;
    // returns how many were added.
    int AddWaveformFilesInFolder(const char* path, const char* libraryFolder);

    // ---- Reading files and archives ----
    bool AddWaveFileAsFrames(SFileSearchResult* result);
    bool AddWaveformFile(SFileSearchResult* result);
    bool AddWavetableFile(SFileSearchResult* result);
    bool AddSfzMapFile(SFileSearchResult* result);
    bool AddSampleFile(SFileSearchResult* result);
    int AddWaveFilesAsSingleCycleWaveforms(const std::vector<SFileSearchResult*>& results);
    int AddWaveFilesAsWavetables(const std::vector<SFileSearchResult*>& results);
    int AddWaveFileAsWavetable(SFileSearchResult* result);
    int ImportWaveFilesAsWaveforms(const char* folder, bool categoryFlag);
    int ImportWaveFilesAsWavetables(const char* folder, bool categoryFlag);
    int InitializeWavetables(int firstFrame);
    bool AddArchiveContents(const char* path);
    // Forgets the archive registered for the path: its search results, the lookup and browser
    // entries of its resources and its folder entries, so a file put in its place registers
    // afresh. The archive object and its resources stay alive until the library ends (their
    // loaded data stays valid); bytes not yet loaded are read before the file can be replaced.
    // False when no archive is registered for the path.
    bool DropArchive(const char* path);
    void RegisterInstalledFiles(const std::vector<const char*>& paths);
    CSampleData* GetSampleForSearchResult(SFileSearchResult* result, bool add);
    CVelmoraWavetable* GetWavetableForSearchResult(SFileSearchResult* result, bool add);
    // Groups collected from frames with a root note, until the start-up builds them.
    int GetMultisampleGroupCount() const { return static_cast<int>(m_Groups.size()); }

    // Indexes of the default-shape folder's "Tri", "Sqr" and "Saw" (0 when missing): the
    // waveforms that wave types 1 to 3 of a waveform parameter take.
    int GetDefaultShapeIndex(int waveType) const
    {
        return waveType >= 1 && waveType <= 3 ? m_DefaultShapeIndexes[waveType - 1] : 0;
    }

    // Browser entries: one per resource plus the built-in choices, sorted once they are
    // populated; entries of resources added later are appended. Filters rebuild a stale list.
    const std::vector<CResourceFile*>& GetResourceFiles() const { return m_ResourceFiles; }
    CResourceFile* AddResourceFile(const char* name, const char* category, int32_t type, int32_t index);
    void PopulateResourceFiles();
    void DeleteResourceFiles();
    void FilterResourceFiles(std::vector<CResourceFile*>& out, const char* categoryPrefix, const char* nameText,
                             bool favouritesOnly, bool shapes, bool singleCycleWaveforms, bool wavetables,
                             bool noises, bool samplesAndMaps);
    void GetResourceFilesForChunkType(std::vector<CResourceFile*>& out, int32_t chunkType) const;
    // Appends a new char[256] per distinct category, in list order.
    void GetResourceFileFolders(std::vector<char*>& out) const;
    static CResourceFile* FindResourceFile(const std::vector<CResourceFile*>& entries, const char* text);
    // The favourites file ("FavouriteWaveFiles.txt" in the user files folder).
    bool LoadFavourites();
    bool SaveFavourites();
    void SetFavouritesChanged() { m_FavouritesChanged = 1; }
    bool AreResourceFilesStale() const { return m_ResourceFilesStale != 0; }

    // Key maps filled at start-up from earlier-generation content.
    void SetLegacyWaveformKey(uint64_t key, int index) { m_LegacyWaveformKeys[key] = index; }
    void SetLegacyWavetableKey(uint64_t key, int index) { m_LegacyWavetableKeys[key] = index; }

private:
    struct SFolderEntry
    {
        char text[256];
    };
    using CNameMap = std::unordered_map<uint32_t, int>;
    using CKeyMap = std::unordered_map<uint64_t, int>;

    static void EnterNameAndTails(CNameMap& map, const char* folder, const char* name, int index,
                                  const char* logPrefix);
    static int WalkTails(const CNameMap& map, const char* text);
    static int FindInKeyMap(const CKeyMap& map, uint64_t key, bool defaultToFirst);
    static int FolderIndex(std::vector<SFolderEntry>& list, const char* folder, int32_t keep);
    static int FindFolder(const std::vector<SFolderEntry>& list, const char* folder);
    void StartUpContent(IWaveLibraryHost* host);
    void PinFactoryWaveforms();
    // Reads one result of a list by its extension; checked: the start-up pass's state and
    // channel checks apply.
    void ReadWaveformResult(SFileSearchResult* result, bool checked);
    void AddFrameToGroup(CWaveform* frame);
    // A wavetable made from a multi-cycle library frame (its archive member or its file).
    CVelmoraWavetable* NewWavetableFromFrame(int index, const char* name, CWaveform* frame);
    // The identity key of a result: its path's, or its archive member's.
    static uint64_t ResultKey(const SFileSearchResult* result);
    void BuildBandLevels();
    void CreateCurveShapes();
    void FillNoiseCurve();
    void DeleteArchives();
    void DeleteSamples();
    void DeleteWavetables();
    void DeleteWavesequences();
    void DeleteWaveforms();
    void AddResourceFileFor(const CResourceObject* resource, int32_t type, const char* prefix, int index);
    std::string GetFavouritesPath() const;

    CVelmoraWorkerThread* m_Worker = nullptr;
    CSearchPathList* m_WaveformPaths = nullptr;
    CSearchPathList* m_SamplePaths = nullptr;
    CCyclicResampler* m_Resampler = nullptr;
    CLock m_Lock;
    uint8_t m_Terminating = 0;
    int32_t m_CycleLength = 2048;
    int32_t m_BandStep = 3;
    int32_t m_BandTableSize = 0;
    float* m_BandBuffers[128] = {};
    void* m_BandBufferBlocks[128] = {};
    float* m_WorkBuffers[2] = {};
    void* m_WorkBufferBlocks[2] = {};
    CFFT* m_FFT = nullptr;
    float* m_SpectrumBuffers[128] = {};
    void* m_SpectrumBufferBlocks[128] = {};
    int32_t m_WavetablesChanged = 0;
    int32_t m_SingleCycleWaveformsChanged = 0;
    int32_t m_SfzFilesChanged = 0;
    uint8_t m_ResourceFilesStale = 1;
    uint8_t m_FavouritesChanged = 0;
    // The favourite keys as this copy last read or wrote them: a save takes another running
    // copy's changes since then and adds only this copy's own.
    std::unordered_set<uint64_t> m_FavouritesBaseline;
    uint8_t m_StartingUp = 0;
    std::vector<CResourceFile*> m_ResourceFiles;
    std::unordered_map<uint64_t, CMyArchive*> m_ArchiveMap;
    std::vector<std::unique_ptr<SCurveShape>> m_CurveShapes;
    std::vector<std::unique_ptr<CMyArchive>> m_Archives;
    // Dropped archives and their resources: no lookup finds them, users may still hold them.
    std::vector<std::unique_ptr<CMyArchive>> m_DroppedArchives;
    std::unordered_set<const void*> m_DroppedResources;
    std::vector<std::unique_ptr<CSfzFile>> m_SfzFiles;
    std::unordered_map<int64_t, int> m_SfzKeys;
    std::vector<std::unique_ptr<CSampleData>> m_Samples;
    CKeyMap m_SampleKeys;
    std::vector<SFolderEntry> m_WaveformFolders;
    std::vector<SFolderEntry> m_SampleFolders;
    CKeyMap m_LegacyWavetableKeys;
    CKeyMap m_LegacyWaveformKeys;
    CKeyMap m_SingleCycleKeys;
    CNameMap m_SingleCycleNames;
    CNameMap m_SfzNames;
    CNameMap m_SampleNames;
    std::vector<std::unique_ptr<CSingleCycleWaveform>> m_SingleCycleWaveforms;
    CKeyMap m_FrameKeys;
    std::vector<std::unique_ptr<CWaveform>> m_Frames;
    std::vector<std::unique_ptr<SMultisampleGroup>> m_Groups;
    std::unordered_map<int32_t, SMultisampleGroup*> m_GroupMap;
    std::vector<std::unique_ptr<CVelmoraWavetable>> m_Wavetables;
    CKeyMap m_WavetableKeys;
    CKeyMap m_WavetableSourceKeys;
    CNameMap m_WavetableNames;
    std::unique_ptr<CWaveform> m_BasicShapes[4];
    int m_DefaultShapeIndexes[3] = {};
    uint64_t m_Serial = 0;
    std::vector<std::unique_ptr<CWaveform>> m_RetiredBasicShapes;
    CMessageQueue* m_WorkerQueue = nullptr;
    CSampleFileReader* m_SampleFileReader = nullptr;
    std::unique_ptr<CSampleData> m_PlaceholderSample;
    CSfzRegion* m_DefaultRegion = nullptr;
};

// The process-wide wave library: entered by the engine when it starts, cleared when it ends;
// null while none runs.
void SetWaveTableManager(CWaveTableManager* library);
CWaveTableManager* GetWaveTableManager();

// Holds a wave library's lock for a scope; nothing without a library (tests and placeholders may
// have none). Code that also takes the preset tree's lock takes this one first.
class CWaveLibraryScope
{
public:
    explicit CWaveLibraryScope(CWaveTableManager* library = GetWaveTableManager()) : m_library(library)
    {
        if (m_library)
            m_library->Lock();
    }
    ~CWaveLibraryScope()
    {
        if (m_library)
            m_library->Unlock();
    }
    CWaveLibraryScope(const CWaveLibraryScope&) = delete;
    CWaveLibraryScope& operator=(const CWaveLibraryScope&) = delete;

private:
    CWaveTableManager* m_library;
};
