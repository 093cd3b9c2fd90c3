// Start-up of the library: the search paths of waveforms and samples, the reuse of the search
// caches of the last run, the reading of every result, the multisample wavetables, the second
// generation's waveform map, the pinned factory waveforms, and the later reloads of one path.
#include "waves/WaveTableManager.h"

#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "presettree/FolderIds.h"
#include "samples/ResourceObject.h"
#include "samples/SampleData.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/Waveform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// The position in this table is handed to CWaveform as the shape number, so reordering the names
// would pair them with other shapes. PinFactoryWaveforms looks the same five names up again.
const char* const kFactoryShapeNames[5] = {"Sine", "Triangle", "Square", "Sawtooth", "Saw Down"};
// The position here is also the index into m_DefaultShapeIndexes, so the order is part of the
// meaning of that array.
const char* const kDefaultShapeNames[3] = {"Tri", "Sqr", "Saw"};

// Search caches written by versions up to this one are not read.
constexpr int kLastVersionWithoutCaches = 15475;

// The factory multisample aliases: content the factory supplies; none by default.
const SMultisampleAlias* g_aliasRows = nullptr;
int g_aliasCount = 0;

// The buffer starts zero-filled, so a host that writes nothing into it yields an empty string
// instead of stray bytes.
std::string FolderOf(IWaveLibraryHost* host, int kind)
{
    char folder[kMaxPath] = {};
    host->GetFolderPath(folder, sizeof(folder), kind);
    return folder;
}

// Puts one slash before each given part and skips a null part: "D:/Lib" with "Velmora" and
// "Presets" gives "D:/Lib/Velmora/Presets", without the third argument "D:/Lib/Velmora". The base
// is taken as it is, so one that ends in a slash gets a doubled one.
std::string Join(const std::string& base, const char* a, const char* b = nullptr)
{
    std::string path = base;
    for (const char* part : {a, b})
        if (part)
            path.append(1, '/').append(part);
    return path;
}

std::string PublicDocuments()
{
    char folder[kMaxPath] = {};
    GetPublicDocumentsFolder(folder, sizeof(folder));
    return folder;
}

std::string UserDocuments()
{
    char folder[kMaxPath] = {};
    GetDocumentsFolder(folder, sizeof(folder));
    return folder;
}

// The comparison is case-sensitive, so the extension has to arrive in lower case and without its
// dot. Only the first three letters of the aif family are compared, which lets "aiff" and "aifc"
// through as well.
bool IsWaveExtension(const char* extension)
{
    return std::strcmp(extension, "wav") == 0 || std::strcmp(extension, "flac") == 0 ||
           std::strncmp(extension, "aif", 3) == 0;
}

// A cache is read only when it exists, no rebuild is forced and a version that writes
// today's caches stored the settings.
bool ReuseCache(IWaveLibraryHost* host, CSearchPathList* list, const char* forceKey)
{
    const bool force = host->GetSettingInt(forceKey) != 0;
    // The version test is strict: settings stored by 15475 lead to a fresh search, those stored by
    // 15476 may use the cache.
    const bool reuse = !force && host->GetLastVersionNumber() > kLastVersionWithoutCaches &&
                       FileExists(list->GetDatabasePath());
    if (reuse)
        list->LoadDatabase();
    // One-shot: the next start-up reuses its caches again.
    host->SetSettingInt(forceKey, 0);
    return reuse;
}
} // namespace

// Bubble sort by ascending root note, in place. Notes 60, 48, 36 become 48, 36, 60 after the first
// pass and 36, 48, 60 after the second. The strict comparison leaves frames with equal notes in
// their existing order.
void SortFramesByNote(SMultisampleGroup* group)
{
    if (!group)
        return;
    std::vector<CWaveform*>& frames = group->frames;
    // Written as pass + 1 < size because size is unsigned: size - 1 would wrap around for an empty
    // group. With no frame or one frame the loop body does not run.
    for (size_t pass = 0; pass + 1 < frames.size(); ++pass)
        for (size_t i = 0; i + 1 < frames.size() - pass; ++i)
            if (frames[i + 1]->GetRootNote(true) < frames[i]->GetRootNote(true))
                std::swap(frames[i], frames[i + 1]);
}

// Keeps the pointer and does not copy the rows, so the table must outlive its use. It has to be
// set before InitializeMultisampleWavetables runs, which is where the rows are resolved. Null rows
// or a negative count leave an empty table.
void CWaveTableManager::SetMultisampleAliases(const SMultisampleAlias* rows, int count)
{
    g_aliasRows = rows;
    g_aliasCount = rows ? std::max(count, 0) : 0;
}

// The order matters. Each search path list must exist before its load step, which otherwise
// returns without reading files. Aliases, pinning, the legacy map and the default shapes look
// waveforms and wavetables up by name, so they come after the content has been listed. The host
// must not be null, since it is used here without a check.
void CWaveTableManager::StartUpContent(IWaveLibraryHost* host)
{
    PopulateWaveformSearchPaths(host);
    LoadWaveformsAndWavetables(host);
    InitializeWavetables(0);
    InitializeMultisampleWavetables();
    PopulateSampleSearchPaths(host);
    LoadSamples(host);
    PinFactoryWaveforms();
    if (host->IsGen2ProductInstalled())
    {
        const std::string map = Join(FolderOf(host, kFolderResources), "Velmora2Waveforms.wfdb");
        if (FileExists(map.c_str()))
            ImportLegacyWaveformMap(map.c_str());
    }
    for (int i = 0; i < 3; ++i)
    {
        char text[256];
        CResourceObject::MakeFolderAndName(kDefaultShapeFolder, kDefaultShapeNames[i], text);
        // The indexes are resolved once and kept. With true as second argument a name that is not
        // listed yields the first waveform, so the result stands for a substitute and not for an
        // error.
        m_DefaultShapeIndexes[i] = FindSingleCycleWaveformIndex(text, true);
    }
}

void CWaveTableManager::PopulateWaveformSearchPaths(IWaveLibraryHost* host)
{
    // An existing list is kept, so a second call adds no folder twice.
    if (m_WaveformPaths || !host)
        return;
    static const char* const kExtensions[4] = {"wav", "aif", "vlwf", "vlwt"};
    static const int32_t kKinds[1] = {1};
    const std::string cache = Join(FolderOf(host, kFolderPublicFiles), "VelmoraWaveforms.wfdb");
    m_WaveformPaths = new CSearchPathList(this, cache.c_str(), kExtensions, 4, "WaveformPaths", 1, 1, true, kKinds, 1);
    CSearchPathList& list = *m_WaveformPaths;
    auto add = [&list](const std::string& folder, const char* category) {
        list.AddSearchPath(folder.c_str(), category, true, false, false);
    };
    add(FolderOf(host, kFolderFactoryWaveforms), "Factory");
    add(FolderOf(host, kFolderUserWaveforms), "Factory");
    add(FolderOf(host, kFolderPresets), "Factory");
    add(Join(FolderOf(host, kFolderPublicFiles), "Presets"), "Expansions");
    // Both conditions are needed: the lookup has to be enabled and the product installed before
    // its folders are searched.
    if (host->IsGen1ProductLookupEnabled() && host->IsGen1ProductInstalled())
    {
        add(Join(PublicDocuments(), "VelmoraOne", "Presets"), "Expansions");
        add(Join(UserDocuments(), "VelmoraOne", "Waveforms"), "User");
    }
    if (host->IsGen2ProductInstalled())
    {
        add(Join(PublicDocuments(), "Velmora", "Presets"), "Expansions");
        add(Join(UserDocuments(), "Velmora", "Waveforms"), "User");
    }
    add(Join(FolderOf(host, kFolderUserFiles), "Presets"), "User");
    add(Join(FolderOf(host, kFolderUserFiles), "Waveforms"), "User");
    add(Join(FolderOf(host, kFolderOnlineLibrary), "Waveforms"), "Public");
    // The folders stored in the text file are read after the built-in ones have been added.
    list.LoadSearchPaths(Join(FolderOf(host, kFolderPublicFiles), "VelmoraWaveformsFolders.txt").c_str());
}

void CWaveTableManager::PopulateSampleSearchPaths(IWaveLibraryHost* host)
{
    if (m_SamplePaths || !host)
        return;
    static const char* const kExtensions[4] = {"wav", "aif", "sfz", "flac"};
    static const int32_t kKinds[3] = {3, 6, 2};
    const std::string cache = Join(FolderOf(host, kFolderPublicFiles), "VelmoraSamples.wfdb");
    m_SamplePaths = new CSearchPathList(this, cache.c_str(), kExtensions, 4, "SamplePaths", 2, 1, true, kKinds, 3);
    CSearchPathList& list = *m_SamplePaths;
    auto add = [&list](const std::string& folder, const char* category) {
        list.AddSearchPath(folder.c_str(), category, true, false, false);
    };
    const bool gen2 = host->IsGen2ProductInstalled();
    char gen2Root[kMaxPath] = {};
    // Known means installed, folder reported and folder not empty. The last test keeps an empty
    // root from turning into the path "/Resources/FactorySamples".
    const bool gen2Known = gen2 && host->GetGen2ProductFolder(gen2Root, sizeof(gen2Root)) && gen2Root[0];
    const std::string gen2Samples = gen2Known ? Join(gen2Root, "Resources", "FactorySamples") : std::string();
    add(Join(FolderOf(host, kFolderResources), "FactorySamples"), "Factory");
    if (gen2Known)
        add(gen2Samples, "Factory");
    // Depends on the installation alone: these folders lie under the documents folders, so they
    // are added even when the product folder could not be determined.
    if (gen2)
    {
        add(Join(UserDocuments(), "Velmora", "Samples"), "User");
        add(Join(PublicDocuments(), "Velmora", "Presets"), "Expansions");
    }
    add(Join(FolderOf(host, kFolderPublicFiles), "Presets"), "Expansions");
    add(Join(FolderOf(host, kFolderUserFiles), "Presets"), "User");
    const std::string userSamples = Join(FolderOf(host, kFolderUserFiles), "Samples");
    // The user's sample folder is created on demand, before it is added to the search.
    if (!FolderExists(userSamples.c_str()))
        CreateFolderRecursive(userSamples.c_str());
    add(userSamples, "User");
    add(Join(FolderOf(host, kFolderOnlineLibrary), "Samples"), "Public");
    if (gen2Known)
        add(gen2Samples, "Factory");
    list.LoadSearchPaths(Join(FolderOf(host, kFolderPublicFiles), "VelmoraSamplesFolders.txt").c_str());
}

void CWaveTableManager::LoadWaveformsAndWavetables(IWaveLibraryHost* host)
{
    LogLine("Load waveforms and wavetables", LOG_NORMAL);
    // The built-in shapes are made only while the list is empty, so a repeated load does not add
    // them again. This happens before the check for paths and host, so they exist even when no
    // file can be searched.
    if (GetSingleCycleWaveformCount() == 0)
        for (int32_t i = 0; i < 5; ++i)
        {
            auto* frame = new CWaveform(kFactoryShapeNames[i], "Factory\\Basic", this, kShapeLine, i, 2048, true);
            AddWaveformFrame(frame);
            // The same frame object is registered as a waveform frame and used as the source of
            // the single-cycle waveform. The count read before the add serves as the new
            // waveform's index.
            AddSingleCycleWaveform(new CSingleCycleWaveform(GetSingleCycleWaveformCount(), kFactoryShapeNames[i],
                                                            "Factory\\Basic", this, frame));
        }
    if (!m_WaveformPaths || !host)
        return;
    ReuseCache(host, m_WaveformPaths, "Force Rebuilding of Waveforms");
    const std::vector<SFileSearchResult*> results = m_WaveformPaths->GetResults(false);
    for (SFileSearchResult* result : results)
        ReadWaveformResult(result, true);
}

void CWaveTableManager::LoadSamples(IWaveLibraryHost* host)
{
    LogLine("Load samples", LOG_NORMAL);
    if (!m_SamplePaths || !host)
        return;
    ReuseCache(host, m_SamplePaths, "Force Rebuilding of Samples");
    const std::vector<SFileSearchResult*> results = m_SamplePaths->GetResults(false);
    // Maps bind their samples by name, so every sample is listed before the first map.
    for (SFileSearchResult* result : results)
    {
        char extension[16] = {};
        GetFileExtension(result->fileName, extension, true);
        // Results already marked as invalid waves are passed over in both loops.
        if (result->status != kResultInvalidWave && IsWaveExtension(extension))
            AddSampleFile(result);
    }
    for (SFileSearchResult* result : results)
    {
        char extension[16] = {};
        GetFileExtension(result->fileName, extension, true);
        if (result->status != kResultInvalidWave && std::strcmp(extension, "sfz") == 0)
            AddSfzMapFile(result);
    }
}

// Turns each collected group into one entry of the library, then empties the groups and resolves
// the alias rows. The rows come last because they may name a wavetable that was added just above.
void CWaveTableManager::InitializeMultisampleWavetables()
{
    LogLine("Initialize multisample wavetables", LOG_NORMAL);
    for (std::unique_ptr<SMultisampleGroup>& group : m_Groups)
    {
        if (group->frames.empty())
            continue;
        // Sorting first makes the front frame the one with the lowest root note. That frame
        // supplies the folder and decides which kind of entry is built.
        SortFramesByNote(group.get());
        CWaveform* first = group->frames.front();
        // A one-frame front means a single-cycle waveform that receives all frames of the group.
        // Otherwise the wavetable is built from the front frame alone.
        if (first->GetFrameCount() == 1)
            AddSingleCycleWaveform(new CSingleCycleWaveform(GetSingleCycleWaveformCount(), group->name,
                                                            first->GetFolder(), this, group->frames));
        else
            AddWavetable(NewWavetableFromFrame(GetWavetableCount(), group->name, first));
    }
    m_Groups.clear();
    // Cleared together with the groups, so that no lookup entry remains for a group that is gone.
    m_GroupMap.clear();
    for (int i = 0; i < g_aliasCount; ++i)
    {
        const SMultisampleAlias& row = g_aliasRows[i];
        // False makes a missing name come back as a negative index, and the row is then skipped
        // instead of being tied to a substitute. If two rows share a key, the later one wins.
        const int index = FindWavetableIndex(row.text, false);
        if (index < 0)
            continue;
        m_WavetableKeys[row.key] = index;
        m_WavetableSourceKeys[row.sourceKey] = index;
    }
}

// Takes one reference on each pinned waveform so that it stays held. Entries 5 to 7 of the table
// are null on purpose of the loop below, which builds those names from the default shapes.
void CWaveTableManager::PinFactoryWaveforms()
{
    static const char* const kPinned[8] = {"Factory\\Basic\\Sine",   "Factory\\Basic\\Triangle",
                                           "Factory\\Basic\\Square", "Factory\\Basic\\Sawtooth",
                                           "Factory\\Basic\\Saw Down"};
    for (int i = 0; i < 8; ++i)
    {
        char text[256];
        if (i < 5)
            StrCopy(text, kPinned[i], 255);
        else
            CResourceObject::MakeFolderAndName(kDefaultShapeFolder, kDefaultShapeNames[7 - i], text);
        // A missing one stands for the first waveform, which is held instead.
        CSingleCycleWaveform* waveform = GetSingleCycleWaveform(FindSingleCycleWaveformIndex(text, true));
        // Several missing names can lead to the same first waveform; the pinned test keeps it from
        // being referenced more than once.
        if (waveform && !waveform->IsPinned())
        {
            waveform->AddReference();
            waveform->Pin();
        }
    }
}

// Reads a map of fixed-size records and ties each stored key to the index of the waveform or
// wavetable with the same folder and name. It returns false when the file cannot be opened or its
// header is short; a reduced count, an early end or unmatched names still return true.
bool CWaveTableManager::ImportLegacyWaveformMap(const char* path)
{
    constexpr int64_t kHeaderSize = 12;
    constexpr int64_t kRecordSize = 720;
    std::FILE* file = path ? OpenStdioFile(path, "rb") : nullptr;
    if (!file)
        return false;
    const int64_t size = GetFileSizeBytes(path);
    uint8_t header[kHeaderSize] = {};
    if (std::fread(header, 1, sizeof(header), file) != sizeof(header))
    {
        std::fclose(file);
        return false;
    }
    int32_t count = 0;
    std::memcpy(&count, header + 4, 4);
    // The stored count is not trusted: only whole records the file holds are read.
    const int64_t fits = size > kHeaderSize ? (size - kHeaderSize) / kRecordSize : 0;
    if (count < 0 || count > fits)
    {
        LogText("VL2 waveform map count does not fit the file: ", LOG_ERROR);
        LogLine(path, LOG_ERROR);
        // The cast loses nothing, because fits is smaller than the 32-bit count whenever it is
        // chosen here.
        count = static_cast<int32_t>(count < 0 ? 0 : fits);
    }
    uint8_t record[kRecordSize];
    for (int32_t i = 0; i < count; ++i)
    {
        if (std::fread(record, 1, sizeof(record), file) != sizeof(record))
            break;
        // One byte longer than the stored fields and zero-filled, so a name of 64 or a folder of
        // 128 characters without a terminator still ends properly.
        char name[65] = {};
        char folder[129] = {};
        std::memcpy(name, record + 512, 64);
        std::memcpy(folder, record + 576, 128);
        uint64_t key = 0;
        int32_t kind = 0;
        // Copied with memcpy because the record is a plain byte buffer with no alignment guarantee
        // for wider types. The values are taken in the byte order of the machine.
        std::memcpy(&key, record + 704, 8);
        std::memcpy(&kind, record + 716, 4);
        char text[256];
        CResourceObject::MakeFolderAndName(folder, name, text);
        const bool single = kind == 1;
        const int index = WalkTails(single ? m_SingleCycleNames : m_WavetableNames, text);
        // The key goes into the map of its own kind, since the index is meaningful only in the
        // list it was found in. A repeated key replaces the earlier entry.
        if (index >= 0)
            (single ? m_LegacyWaveformKeys : m_LegacyWavetableKeys)[key] = index;
        else
        {
            LogText(single ? "VL2 waveform not found: " : "VL2 wavetable not found: ", LOG_DETAIL);
            LogLine(text, LOG_DETAIL);
        }
    }
    std::fclose(file);
    return true;
}

void CWaveTableManager::LoadWaveformsUnderPath(const char* path)
{
    if (!path || !path[0] || !m_WaveformPaths)
        return;
    // Taken before anything is read, so that only the new frames are initialized afterwards: with
    // 120 frames present, InitializeWavetables starts at 120.
    const int firstFrame = GetWaveformFrameCount();
    m_WaveformPaths->RescanPath(path, true);
    std::vector<SFileSearchResult*> results;
    // Fetched after the rescan, so the results reflect what the rescan found.
    m_WaveformPaths->FindResultsByPath(path, results);
    for (SFileSearchResult* result : results)
        ReadWaveformResult(result, false);
    InitializeWavetables(firstFrame);
}

// Adds the wave files under the path that are not listed yet. Instrument maps are skipped by the
// extension test, so this reload does not bind them again.
void CWaveTableManager::LoadSamplesUnderPath(const char* path)
{
    if (!path || !path[0] || !m_SamplePaths)
        return;
    std::vector<SFileSearchResult*> results;
    m_SamplePaths->FindResultsByPath(path, results);
    for (SFileSearchResult* result : results)
    {
        char extension[16] = {};
        GetFileExtension(result->fileName, extension, true);
        if (!IsWaveExtension(extension))
            continue;
        bool present = false;
        // An archived sample is identified by its entry, not by its path.
        if (result->archiveEntry)
            present = FindSampleForArchiveEntry(result->archiveEntry) != nullptr;
        else if (result->path[0])
        {
            int index = -1;
            // Absolute paths are matched through the hash of the whole path, relative ones by
            // walking the list of sample names.
            if (IsAbsolutePath(result->path))
                index = FindInKeyMap(m_SampleKeys, HashStringNoCase64(result->path), false);
            else
                index = WalkTails(m_SampleNames, result->path);
            // An index alone does not prove that the sample exists: it must lie in the list and
            // its slot must hold a sample. Otherwise the file counts as missing and is added
            // again.
            present = index >= 0 && index < GetSampleCount() && GetSample(index);
            if (!present)
            {
                LogText("Missing sample file: ", LOG_DETAIL);
                LogLine(result->path, LOG_DETAIL);
            }
        }
        if (!present)
            AddSampleFile(result);
    }
}

// Lists the vlwf files of a folder as single-cycle waveforms under libraryFolder and returns how
// many were added, leaving out those already present. A null or empty path returns 0.
int CWaveTableManager::AddWaveformFilesInFolder(const char* path, const char* libraryFolder)
{
    if (!path || !*path)
        return 0;
    std::vector<char*> files;
    ListFiles(path, "vlwf", files);
    // Sorting by name makes the indexes given out below independent of the order in which the file
    // system lists the folder.
    std::sort(files.begin(), files.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    int added = 0;
    for (char* file : files)
    {
        char name[256];
        GetFileName(file, name, false);
        char text[256];
        CResourceObject::MakeFolderAndName(libraryFolder, name, text);
        // A file already listed under the same folder and name is not read twice.
        if (FindSingleCycleWaveformIndex(text, false) >= 0)
            continue;
        // The key is taken from the folder-and-name text, so it does not depend on where the
        // content is installed.
        auto* waveform = new CSingleCycleWaveform(GetSingleCycleWaveformCount(), name, libraryFolder, this, file,
                                                  HashStringNoCase64(text));
        AddSingleCycleWaveform(waveform);
        ++added;
    }
    // The names are owned by this method and are released one by one, including those of skipped
    // files.
    for (char* file : files)
        delete[] file;
    return added;
}
