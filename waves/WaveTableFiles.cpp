// Reading files and archives into the library: wave files as frames, frames as single-cycle
// waveforms, wavetables and multisample groups, waveform, wavetable, sample and sfz files as
// their resources, and resource archives with their members.
#include "waves/WaveTableManager.h"

#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "samples/ResourceObject.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/Waveform.h"

#include <cstring>
#include <ctime>
#include <string>

namespace
{
// The same cycle length and frame limit as CVelmoraWavetable's kFrameLength and kMaxFrames; they
// need to change together.
constexpr int32_t kCycle = 2048;
constexpr int32_t kMaxCycles = 256;

// Expects the extension in lower case and without its dot. The three-letter comparison accepts aif
// as well as longer forms such as aiff and aifc.
bool IsWaveExtension(const char* extension)
{
    return std::strcmp(extension, "wav") == 0 || std::strcmp(extension, "flac") == 0 ||
           std::strncmp(extension, "aif", 3) == 0;
}

void NameWithoutExtension(const SFileSearchResult* result, char* out)
{
    GetFileName(result->fileName, out, false);
}

// Whole cycles of a wave of `frames` frames per channel: a short wave is one cycle (resampled
// when it is loaded); a longer one must hold whole cycles. 0 when it holds none.
int32_t CycleCount(int32_t frames)
{
    // Up to 4095 frames count as one cycle. From 4096 on the length must divide evenly: 6144 gives
    // 3 cycles, while 5000 leaves a remainder of 904 and gives 0.
    if (frames > 2 * kCycle - 1)
        return frames % kCycle == 0 ? frames / kCycle : 0;
    return 1;
}
} // namespace

// Identifies a file for the duplicate checks, ignoring case. An archive member is hashed by its
// archive key and a loose file by its path, so each lookup must build its key here to match.
uint64_t CWaveTableManager::ResultKey(const SFileSearchResult* result)
{
    if (result->archiveEntry)
    {
        char key[1024];
        CResourceObject::MakeArchiveKey(result->archiveEntry, key, sizeof(key));
        return HashStringNoCase64(key);
    }
    return HashStringNoCase64(result->path);
}

// Registers a wave as raw material; InitializeWavetables later decides what it becomes. True means
// the library has the wave, including when it was there before the call, so callers that need to
// know whether something was added compare counts.
bool CWaveTableManager::AddWaveFileAsFrames(SFileSearchResult* result)
{
    if (!result)
        return false;
    const uint64_t key = ResultKey(result);
    if (FindInKeyMap(m_FrameKeys, key, false) >= 0)
        return true;
    // Nothing can be counted or read of a wave without channels or a rate.
    if (result->channels <= 0 || result->sampleRate <= 0)
    {
        LogText("Invalid wave file: ", LOG_ERROR);
        LogLine(result->fileName, LOG_ERROR);
        return false;
    }
    // Cycles count the frames of one channel, whatever the channel count.
    const int32_t perChannel = result->frameCount;
    // A wave with no frames must not reach CycleCount, which would count it as one short cycle.
    // The 0 given here makes the check below refuse it.
    const int32_t cycles = perChannel > 0 ? CycleCount(perChannel) : 0;
    LogText("Loading wave file: ", LOG_DETAIL);
    LogLine(result->path, LOG_DETAIL);
    LogText("Sampling rate: ", LOG_DETAIL);
    LogInt(result->sampleRate, LOG_DETAIL);
    LogText(", number of samples: ", LOG_DETAIL);
    LogInt(perChannel, LOG_DETAIL);
    LogText(", number of channels: ", LOG_DETAIL);
    LogInt(result->channels, LOG_DETAIL);
    LogLine("", LOG_DETAIL);
    // The upper limit is 256 cycles of 2048, or 524288 frames per channel.
    if (cycles < 1 || cycles > kMaxCycles)
    {
        LogText("Waveform not added: ", LOG_DETAIL);
        LogLine(result->fileName, LOG_DETAIL);
        return false;
    }
    char name[kMaxPath];
    NameWithoutExtension(result, name);
    CWaveform* frame =
        result->archiveEntry
            ? new CWaveform(name, result->displayFolder, this, result->archiveEntry, key, perChannel,
                            result->sampleRate, result->channels)
            : new CWaveform(name, result->displayFolder, this, result->path, key, perChannel, result->sampleRate,
                            result->channels);
    AddWaveformFrame(frame);
    return true;
}

bool CWaveTableManager::AddWaveformFile(SFileSearchResult* result)
{
    if (!result)
        return false;
    char name[kMaxPath];
    NameWithoutExtension(result, name);
    char text[256];
    CResourceObject::MakeFolderAndName(result->displayFolder, name, text);
    // The content key comes from the folder-and-name text, so it does not depend on where the
    // content is installed.
    const uint64_t contentKey = HashStringNoCase64(text);
    // The count before the add is the slot the new waveform will take. The stored index has to
    // match that slot, since the lookup maps refer to resources by their place in the list.
    const int index = GetSingleCycleWaveformCount();
    AddSingleCycleWaveform(
        result->archiveEntry
            ? new CSingleCycleWaveform(index, name, result->displayFolder, this, result->archiveEntry, contentKey)
            : new CSingleCycleWaveform(index, name, result->displayFolder, this, result->path, contentKey));
    return true;
}

// Adds without looking for an earlier copy; ReadWaveformResult makes that check before calling.
bool CWaveTableManager::AddWavetableFile(SFileSearchResult* result)
{
    if (!result)
        return false;
    char name[kMaxPath];
    NameWithoutExtension(result, name);
    const int index = GetWavetableCount();
    AddWavetable(result->archiveEntry
                     ? new CVelmoraWavetable(index, name, result->displayFolder, this, result->archiveEntry)
                     : new CVelmoraWavetable(index, name, result->displayFolder, this, result->path));
    return true;
}

bool CWaveTableManager::AddSfzMapFile(SFileSearchResult* result)
{
    if (!result)
        return false;
    char name[kMaxPath];
    NameWithoutExtension(result, name);
    const int index = GetSfzFileCount();
    AddSfzFile(result->archiveEntry ? new CSfzFile(index, name, result->displayFolder, this, result->archiveEntry)
                                    : new CSfzFile(index, name, result->displayFolder, this, result->path));
    return true;
}

// Unlike the other resources, a sample is named by its file name with the extension left on. There
// is no duplicate check here; GetSampleForSearchResult looks the key up first.
bool CWaveTableManager::AddSampleFile(SFileSearchResult* result)
{
    if (!result)
        return false;
    LogText("Loading sample file: ", LOG_DETAIL);
    LogLine(result->fileName, LOG_DETAIL);
    const int index = GetSampleCount();
    AddSample(result->archiveEntry
                  ? new CSampleData(index, result->fileName, result->displayFolder, this, result->archiveEntry)
                  : new CSampleData(index, result->fileName, result->displayFolder, this, result->path));
    return true;
}

// Routes a found file by its extension and ignores kinds it doesn't know. Waves need no key test
// here because AddWaveFileAsFrames makes its own. With checked set, files already marked as
// invalid waves are skipped.
void CWaveTableManager::ReadWaveformResult(SFileSearchResult* result, bool checked)
{
    if (!result || (checked && result->status == kResultInvalidWave))
        return;
    char extension[16] = {};
    GetFileExtension(result->fileName, extension, true);
    if (IsWaveExtension(extension))
        AddWaveFileAsFrames(result);
    // A file read again (a path loaded twice) keeps its one resource.
    else if (std::strcmp(extension, "vlwf") == 0)
    {
        if (FindInKeyMap(m_SingleCycleKeys, ResultKey(result), false) < 0)
            AddWaveformFile(result);
    }
    else if (std::strcmp(extension, "vlwt") == 0)
    {
        if (FindInKeyMap(m_WavetableKeys, ResultKey(result), false) < 0)
            AddWavetableFile(result);
    }
}

// Returns the index of the first waveform this call added: with 12 present beforehand, that is 12.
// When none was added it returns 0. The files still pass through InitializeWavetables, so one with
// several cycles becomes a wavetable and doesn't count here.
int CWaveTableManager::AddWaveFilesAsSingleCycleWaveforms(const std::vector<SFileSearchResult*>& results)
{
    const int firstFrame = GetWaveformFrameCount();
    const int before = GetSingleCycleWaveformCount();
    for (SFileSearchResult* result : results)
        AddWaveFileAsFrames(result);
    InitializeWavetables(firstFrame);
    return GetSingleCycleWaveformCount() > before ? before : 0;
}

// Mirrors the call above but counts wavetables, so a file holding a single cycle leaves the answer
// at 0.
int CWaveTableManager::AddWaveFilesAsWavetables(const std::vector<SFileSearchResult*>& results)
{
    const int firstFrame = GetWaveformFrameCount();
    const int before = GetWavetableCount();
    for (SFileSearchResult* result : results)
        AddWaveFileAsFrames(result);
    InitializeWavetables(firstFrame);
    return GetWavetableCount() > before ? before : 0;
}

int CWaveTableManager::AddWaveFileAsWavetable(SFileSearchResult* result)
{
    return AddWaveFilesAsWavetables(std::vector<SFileSearchResult*>{result});
}

int CWaveTableManager::ImportWaveFilesAsWaveforms(const char* folder, bool categoryFlag)
{
    if (!folder || !m_WaveformPaths)
        return 0;
    char path[kMaxPath];
    StrCopy(path, folder, kMaxPath - 1);
    size_t n = std::strlen(path);
    // GetFileName needs the last folder's name, which a trailing separator would hide:
    // "/Waves/Bass/" becomes "/Waves/Bass" and gives the category "User\Bass". Stopping at one
    // character keeps a bare root.
    while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\'))
        path[--n] = 0;
    char last[kMaxPath];
    GetFileName(path, last, true);
    const std::string category = std::string("User\\") + last;
    m_WaveformPaths->AddSearchPath(folder, category.c_str(), categoryFlag, true, true);
    return 0;
}

int CWaveTableManager::ImportWaveFilesAsWavetables(const char* folder, bool categoryFlag)
{
    if (folder && m_WaveformPaths)
        m_WaveformPaths->AddSearchPath(folder, "User", categoryFlag, true, true);
    return 0;
}

// The frame goes along as the source waveform, and the new wavetable takes its origin, archive
// member or path, from it. DropArchive relies on that link to find wavetables built from an
// archive's waves. The frame must not be null.
CVelmoraWavetable* CWaveTableManager::NewWavetableFromFrame(int index, const char* name, CWaveform* frame)
{
    if (frame->GetArchiveEntry())
        return new CVelmoraWavetable(index, name, frame->GetFolder(), this, frame->GetArchiveEntry(), frame);
    return new CVelmoraWavetable(index, name, frame->GetFolder(), this, frame->GetPath(), frame);
}

void CWaveTableManager::AddFrameToGroup(CWaveform* frame)
{
    char name[64];
    StrCopy(name, frame->GetName(), 63);
    // Cuts the name down to what the notes of one instrument share. "Piano.C3.auto" first loses
    // ".auto" and then its last dot part, so it lands in the group "Piano" together with
    // "Piano.C4".
    if (char* automatic = std::strstr(name, ".auto"))
        *automatic = 0;
    if (char* dot = std::strrchr(name, '.'))
        *dot = 0;
    const int32_t hash = static_cast<int32_t>(HashString(name));
    auto it = m_GroupMap.find(hash);
    SMultisampleGroup* group = it != m_GroupMap.end() ? it->second : nullptr;
    if (!group)
    {
        auto created = std::make_unique<SMultisampleGroup>();
        StrCopy(created->name, name, 63);
        // The plain pointer is taken before the move empties created. It stays valid as m_Groups
        // grows, because the group itself lives on the heap.
        group = created.get();
        m_Groups.push_back(std::move(created));
        m_GroupMap[hash] = group;
    }
    group->frames.push_back(frame);
}

// Sorts the frames from firstFrame on into their final kind. Callers note the frame count before
// reading files and pass it here, so frames sorted earlier are not turned into resources twice. A
// negative start means the beginning.
int CWaveTableManager::InitializeWavetables(int firstFrame)
{
    LogLine("Initialize wavetables", LOG_NORMAL);
    for (int i = firstFrame < 0 ? 0 : firstFrame; i < GetWaveformFrameCount(); ++i)
    {
        CWaveform* frame = m_Frames[static_cast<size_t>(i)].get();
        if (!frame || frame->IsExcluded())
            continue;
        // A root note marks a recorded note rather than wavetable material, so such a frame joins
        // a multisample group whatever its cycle count.
        if (frame->GetRootNote(true) > 0)
        {
            AddFrameToGroup(frame);
            continue;
        }
        if (frame->GetFrameCount() == 1)
            AddSingleCycleWaveform(
                new CSingleCycleWaveform(GetSingleCycleWaveformCount(), frame->GetName(), frame->GetFolder(), this, frame));
        else
            AddWavetable(NewWavetableFromFrame(GetWavetableCount(), frame->GetName(), frame));
    }
    return GetWaveformFrameCount();
}

bool CWaveTableManager::AddArchiveContents(const char* path)
{
    if (!path || !path[0])
        return false;
    // An archive that is already open counts as success, and its contents are not added a second
    // time.
    if (FindArchive(path))
        return true;
    if (!AddArchive(path, nullptr))
        return false;
    // Noted before anything is read, so the sorting at the end covers just the frames this archive
    // brings.
    const int firstFrame = GetWaveformFrameCount();
    if (m_SamplePaths)
    {
        // The index of the archive's first result; the loops start there and leave results of
        // earlier paths alone.
        const int first = m_SamplePaths->AddArchiveFile(path);
        const std::vector<SFileSearchResult*> results = m_SamplePaths->GetResults(false);
        for (size_t i = static_cast<size_t>(first); i < results.size(); ++i)
        {
            char extension[16] = {};
            GetFileExtension(results[i]->fileName, extension, true);
            if (results[i]->status != kResultInvalidWave && IsWaveExtension(extension))
                AddSampleFile(results[i]);
        }
        // A second pass over the same results, so the archive's samples are in the library before
        // the first of its maps is added.
        for (size_t i = static_cast<size_t>(first); i < results.size(); ++i)
        {
            char extension[16] = {};
            GetFileExtension(results[i]->fileName, extension, true);
            if (results[i]->status != kResultInvalidWave && std::strcmp(extension, "sfz") == 0)
                AddSfzMapFile(results[i]);
        }
    }
    if (m_WaveformPaths)
    {
        const int first = m_WaveformPaths->AddArchiveFile(path);
        const std::vector<SFileSearchResult*> results = m_WaveformPaths->GetResults(false);
        for (size_t i = static_cast<size_t>(first); i < results.size(); ++i)
            ReadWaveformResult(results[i], true);
    }
    InitializeWavetables(firstFrame);
    return true;
}

namespace
{
// Removes each key that leads to this index, which takes a full walk because the maps are ordered
// by key and not by index. The iterator continues from what erase returns, since the erased one is
// no longer valid.
template <typename Map>
void EraseIndex(Map& map, int index)
{
    for (auto it = map.begin(); it != map.end();)
        it = it->second == index ? map.erase(it) : std::next(it);
}

int32_t NowSeconds()
{
    return static_cast<int32_t>(std::time(nullptr));
}

// A resource read from a loose file has no entry and so belongs to no archive.
bool EntryOf(const SArchiveEntry* entry, const CMyArchive* archive)
{
    return entry && entry->archive == archive;
}
} // namespace

// Takes an archive out of use without destroying what was made from it. Its resources keep their
// slots, so other indexes don't shift, but the lookup maps forget them and a later search can't
// find them. The lock is held throughout, so threads that take it don't see a half-dropped
// archive.
bool CWaveTableManager::DropArchive(const char* path)
{
    CLockScope guard(m_Lock);
    CMyArchive* archive = FindArchive(path);
    if (!archive)
        return false;
    LogText("Dropping archive: ", LOG_NORMAL);
    LogLine(path, LOG_NORMAL);
    // Whatever still uses the old resources reads them from memory from now on.
    for (int32_t i = 0; i < archive->GetEntryCount(); ++i)
        archive->LoadEntryData(i);
    // Has to follow the loop, so no entry is still waiting to be read from the file when it is let
    // go.
    archive->ForgetFile();
    if (m_WaveformPaths)
        m_WaveformPaths->RemoveArchiveResults(archive);
    if (m_SamplePaths)
        m_SamplePaths->RemoveArchiveResults(archive);

    // Frames lose their keys, so the same waves can be added again if the archive returns;
    // otherwise AddWaveFileAsFrames would take them for known and add nothing.
    for (size_t i = 0; i < m_Frames.size(); ++i)
        if (m_Frames[i] && EntryOf(m_Frames[i]->GetArchiveEntry(), archive))
            EraseIndex(m_FrameKeys, static_cast<int>(i));
    for (size_t i = 0; i < m_SingleCycleWaveforms.size(); ++i)
    {
        const CSingleCycleWaveform* w = m_SingleCycleWaveforms[i].get();
        // A waveform belongs to the archive either directly, as a waveform file in it, or through
        // its first frame, when it was built from a wave in it.
        if (!w || !(EntryOf(w->GetArchiveEntry(), archive) ||
                    (w->GetFrameCount() > 0 && w->GetFrame(0) && EntryOf(w->GetFrame(0)->GetArchiveEntry(), archive))))
            continue;
        EraseIndex(m_SingleCycleKeys, static_cast<int>(i));
        EraseIndex(m_SingleCycleNames, static_cast<int>(i));
        m_DroppedResources.insert(static_cast<const CResourceObject*>(w));
    }
    for (size_t i = 0; i < m_Wavetables.size(); ++i)
    {
        const CVelmoraWavetable* t = m_Wavetables[i].get();
        if (!t || !(EntryOf(t->GetArchiveEntry(), archive) ||
                    (t->GetSourceWaveform() && EntryOf(t->GetSourceWaveform()->GetArchiveEntry(), archive))))
            continue;
        EraseIndex(m_WavetableKeys, static_cast<int>(i));
        // Wavetables are also registered under their source's key, so three maps have to be
        // cleared to hide one.
        EraseIndex(m_WavetableSourceKeys, static_cast<int>(i));
        EraseIndex(m_WavetableNames, static_cast<int>(i));
        m_DroppedResources.insert(static_cast<const CResourceObject*>(t));
    }
    for (size_t i = 0; i < m_SfzFiles.size(); ++i)
    {
        const CSfzFile* sfz = m_SfzFiles[i].get();
        if (!sfz || !EntryOf(sfz->GetArchiveEntry(), archive))
            continue;
        EraseIndex(m_SfzKeys, static_cast<int>(i));
        EraseIndex(m_SfzNames, static_cast<int>(i));
        m_DroppedResources.insert(static_cast<const CResourceObject*>(sfz));
    }
    for (size_t i = 0; i < m_Samples.size(); ++i)
    {
        const CSampleData* sample = m_Samples[i].get();
        if (!sample || !EntryOf(sample->GetArchiveEntry(), archive))
            continue;
        EraseIndex(m_SampleKeys, static_cast<int>(i));
        EraseIndex(m_SampleNames, static_cast<int>(i));
        m_DroppedResources.insert(static_cast<const CResourceObject*>(sample));
    }
    m_ResourceFilesStale = 1;
    m_SingleCycleWaveformsChanged = NowSeconds();
    m_WavetablesChanged = NowSeconds();
    m_SfzFilesChanged = NowSeconds();

    // The map holds plain pointers to archives, so its entries go before the owning pointer is
    // moved away below.
    for (auto it = m_ArchiveMap.begin(); it != m_ArchiveMap.end();)
        it = it->second == archive ? m_ArchiveMap.erase(it) : std::next(it);
    for (auto it = m_Archives.begin(); it != m_Archives.end(); ++it)
        if (it->get() == archive)
        {
            // The archive object is kept, not freed, because dropped resources still hold pointers
            // to its entries. The loop must stop after the erase, which invalidates its iterator.
            m_DroppedArchives.push_back(std::move(*it));
            m_Archives.erase(it);
            break;
        }
    return true;
}

void CWaveTableManager::RegisterInstalledFiles(const std::vector<const char*>& paths)
{
    // Installed files are read now, through the loads of their folders.
    std::vector<std::string> waveFolders;
    std::vector<std::string> sampleFolders;
    // Collects each folder once, so ten installed files from one folder cause a single load of it.
    auto once = [](std::vector<std::string>& list, const std::string& folder) {
        for (const std::string& known : list)
            if (known == folder)
                return;
        list.push_back(folder);
    };
    for (const char* path : paths)
    {
        if (!path || !path[0])
            continue;
        char folder[kMaxPath];
        char name[kMaxPath];
        SplitPath(path, folder, name);
        size_t n = std::strlen(folder);
        // Brings a folder to one spelling, without trailing separators, so the comparison in once
        // recognises it.
        while (n > 1 && (folder[n - 1] == '/' || folder[n - 1] == '\\'))
            folder[--n] = 0;
        char extension[16] = {};
        GetFileExtension(path, extension, true);
        // A wave file is a sample where a sample path holds it, else waveform material.
        char display[256];
        const bool inSamples = m_SamplePaths && m_SamplePaths->GetDisplayFolder(folder, display, sizeof(display));
        // The order of the tests matters: a wave under a sample path is claimed here, before the
        // branch below would take it as waveform material.
        if (std::strcmp(extension, "sfz") == 0 || (IsWaveExtension(extension) && inSamples))
            once(sampleFolders, folder);
        else if (std::strcmp(extension, "vlwf") == 0 || std::strcmp(extension, "vlwt") == 0 ||
                 IsWaveExtension(extension))
            once(waveFolders, folder);
    }
    for (const std::string& folder : waveFolders)
        LoadWaveformsUnderPath(folder.c_str());
    for (const std::string& folder : sampleFolders)
    {
        if (!m_SamplePaths)
            break;
        // The rescan comes first so the load that follows can find the files just installed.
        m_SamplePaths->RescanPath(folder.c_str(), true);
        LoadSamplesUnderPath(folder.c_str());
    }
}

// Looks up the sample made from a file and, when add is set, creates it if it is missing. With add
// false it changes nothing and returns null for an unknown file.
CSampleData* CWaveTableManager::GetSampleForSearchResult(SFileSearchResult* result, bool add)
{
    if (!result)
        return nullptr;
    const int index = FindInKeyMap(m_SampleKeys, ResultKey(result), false);
    if (index >= 0 && index < GetSampleCount() && GetSample(index))
        return GetSample(index);
    if (!add)
        return nullptr;
    const int before = GetSampleCount();
    AddSampleFile(result);
    // The new sample is the last in the list. The count is compared first, so a load that added
    // nothing returns null and not some older sample.
    return GetSampleCount() > before ? GetSample(GetSampleCount() - 1) : nullptr;
}

// Searches by file key, then by folder and name, and builds from the file only when both fail and
// add is set.
CVelmoraWavetable* CWaveTableManager::GetWavetableForSearchResult(SFileSearchResult* result, bool add)
{
    if (!result)
        return nullptr;
    int index = FindInKeyMap(m_WavetableKeys, ResultKey(result), false);
    if (index < 0)
    {
        char text[256];
        CResourceObject::MakeFolderAndName(result->displayFolder, result->fileName, text);
        index = WalkTails(m_WavetableNames, text);
    }
    if (index >= 0 && index < GetWavetableCount())
        return GetWavetableAt(index);
    if (!add)
        return nullptr;
    const int firstFrame = GetWaveformFrameCount();
    const int before = GetWavetableCount();
    // A wave the library already knows also returns true here but adds no frame. The sorting below
    // then has nothing to do and the result is null, as it is for a single-cycle wave or one with
    // a root note.
    if (!AddWaveFileAsFrames(result))
        return nullptr;
    InitializeWavetables(firstFrame);
    // Only a wavetable this call built is the result's; nothing built gives nothing.
    return GetWavetableCount() > before ? GetWavetableAt(GetWavetableCount() - 1) : nullptr;
}
