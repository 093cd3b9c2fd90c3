/*
 * Classifies sound files by path and headers, then sorts and groups the entries. Each entry is
 * filled by its constructor, which splits the path, picks a kind, and for a sound file it may open
 * reads the headers before parsing the file name. The list owns its entries; grouping sorts them
 * through Compare and starts a new group wherever the name changes, so a group is stored as a
 * start index alone. The group queries rely on that sorted order and find no groups in a list that
 * was never grouped.
 */
#include "waves/WaveformInformation.h"

#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/RegistrationHooks.h"
#include "foundation/Text.h"
#include "samples/SampleFileReader.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
std::atomic<const SDrumKitMapReader*> DrumKitReader{nullptr};

bool PathContainsAny(const char* path, std::initializer_list<const char*> patterns)
{
    for (const char* p : patterns)
        if (std::strstr(path, p))
            return true;
    return false;
}

int CompareBytes(const char* a, const char* b)
{
    const int r = std::strcmp(a, b); // strcmp compares as unsigned characters
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
} // namespace

// The pointer is stored, not the struct, so the struct must stay alive while entries can still be
// built or destroyed. Null unregisters the reader.
void SetDrumKitMapReader(const SDrumKitMapReader* reader)
{
    DrumKitReader.store(reader);
    NoteRegistrationHook(kHookDrumKitMapReader, reader != nullptr);
}

CWaveformInformation::CWaveformInformation(const char* filePath, const char* baseFolder, bool readFile)
{
    StrCopy(path, filePath ? filePath : "", 511);
    GetParentFolderName(path, folderPath, true);
    folderHash = HashString(folderPath);

    char fileName[kMaxPath];
    GetFileName(path, fileName, true);
    // The kit file itself is only classified. Other files, when they may be read, get the map
    // lying in their own folder, whatever their extension.
    if (std::strcmp(fileName, "DrumKit.txt") == 0 || std::strcmp(fileName, "drumkit.txt") == 0)
        kind = kInformationDrumKit;
    else if (const SDrumKitMapReader* reader = DrumKitReader.load(); readFile && reader && reader->read && folderPath[0])
    {
        const std::string kitPath = std::string(folderPath) + "/DrumKit.txt";
        if (FileExists(kitPath.c_str()))
            drumKitMap = reader->read(kitPath.c_str());
    }

    if (baseFolder && *baseFolder)
    {
        char relative[kMaxPath];
        GetRelativePath(folderPath, baseFolder, relative);
        StrCopy(relativeFolder, relative, 255);
    }
    // Leaving only here gives a kit entry its relative folder too; its name stays empty.
    if (kind == kInformationDrumKit)
        return;

    // Decided from the path alone, so it also works when no file may be opened; the root note
    // keeps its default of 60.
    if (PathContainsAny(path, {".sfz", ".SFZ"}))
    {
        kind = kInformationSfz;
        char stem[kMaxPath];
        GetFileName(path, stem, false);
        StrCopy(name, stem, 63);
        return;
    }
    if (readFile && PathContainsAny(path, {".wav", ".WAV", ".aif", ".AIF", ".aiff", ".AIFF", ".flac", ".FLAC"}))
        ReadSoundFile();
}

CWaveformInformation::~CWaveformInformation()
{
    if (!drumKitMap)
        return;
    if (const SDrumKitMapReader* reader = DrumKitReader.load(); reader && reader->free)
        reader->free(drumKitMap);
}

void CWaveformInformation::ReadSoundFile()
{
    // Declared outside the locked block because the root note is settled only after the name is
    // parsed, when the shared reader has been released.
    bool hasSamplerData = false;
    int32_t unityNote = -1;
    {
        CSampleFileReader& reader = GetSharedSampleFileReader();
        // The reader is shared and its fields describe the last file read, so everything needed is
        // copied out before the lock goes.
        std::lock_guard<std::mutex> guard(reader.GetLock());
        // A file the reader cannot open, or whose format it cannot convert, is not a sound
        // file to it: the entry stays kind 0 rather than posing as a silent single cycle.
        if (!reader.Read(path, false) || !reader.IsUsable() || reader.format.channels <= 0)
            return;
        sampleRate = static_cast<int32_t>(reader.format.sampleRate);
        // Length is per channel: 88200 samples in 2 channels give 44100. The check above keeps the
        // divisor positive.
        length = reader.GetSampleCount() / reader.format.channels;
        cueCount = reader.isAiff ? 0 : static_cast<int32_t>(reader.cuePoints.size());
        frameCount = reader.frameCount;
        loopStart = static_cast<int32_t>(reader.firstLoop.start);
        loopEnd = static_cast<int32_t>(reader.firstLoop.end);
        tempo = reader.tempo;
        hasSamplerData = reader.hasSamplerData != 0;
        // Only a real MIDI note is taken from the sampler chunk.
        if (reader.samplerHeader.unityNote <= 127)
            unityNote = static_cast<int32_t>(reader.samplerHeader.unityNote);
    }

    // Both loop ends must be above 0 to make a file with frames a sample: one frame looping 100 to
    // 2000 is a sample, but looping 0 to 2047 it stays a single cycle. Three cue points turn a
    // sample into a sliced one, two do not.
    if (frameCount == 0 || (loopStart > 0 && loopEnd > 0))
        kind = cueCount > 2 ? kInformationSlicedSample : kInformationSample;
    else
        kind = frameCount == 1 ? kInformationSingleCycle : kInformationMultiCycle;

    bool fromFile = true;
    int low = -1;
    int high = -1;
    int note = -1;
    // Starts from the file's own tempo, which stands unless the parser changes it.
    int nameTempo = tempo;
    nameParsed = ParseSampleFileName(path, 511, name, secondName, nullptr, &fromFile, &note, &velocity, &low, &high,
                                     &nameTempo, false, kind == kInformationSlicedSample)
                     ? 1
                     : 0;
    secondName[0] = 0;
    nameFromFile = fromFile ? 1 : 0;
    rootNote = note;
    rangeLow = low;
    rangeHigh = high;
    tempo = nameTempo;
    // A note from the name wins over the sampler chunk. With neither, the root note ends as -1,
    // not the default 60.
    if (rootNote == -1 && hasSamplerData)
        rootNote = unityNote;
}

int CWaveformInformation::Compare(const CSortable* otherSortable) const
{
    const auto* other = static_cast<const CWaveformInformation*>(otherSortable);
    if (int r = CompareBytes(folderPath, other->folderPath))
        return r;
    if (int r = CompareBytes(name, other->name))
        return r;
    if (rootNote != other->rootNote)
        return rootNote < other->rootNote ? -1 : 1;
    // Velocity counts only when both entries have one, and then it decides alone: two equal
    // velocities compare as equal without looking at the range.
    if (velocity > 0.0f && other->velocity > 0.0f)
        return velocity < other->velocity ? -1 : (velocity > other->velocity ? 1 : 0);
    if (rangeLow >= 0 && other->rangeLow >= 0 && rangeLow != other->rangeLow)
        return rangeLow < other->rangeLow ? -1 : 1;
    return 0;
}

CWaveformInformationList::CWaveformInformationList(const std::vector<std::string>& paths, bool group, bool readFiles)
{
    m_Entries.reserve(paths.size());
    for (const std::string& p : paths)
        Add(p.c_str(), readFiles);
    if (group)
        Regroup();
}

CWaveformInformationList::CWaveformInformationList(const std::vector<char*>& paths, bool group, bool readFiles)
{
    m_Entries.reserve(paths.size());
    for (const char* p : paths)
        Add(p, readFiles);
    if (group)
        Regroup();
}

CWaveformInformationList::~CWaveformInformationList()
{
    for (CWaveformInformation* entry : m_Entries)
        delete entry;
}

void CWaveformInformationList::Add(const char* path, bool readFile)
{
    m_Entries.push_back(new CWaveformInformation(path, nullptr, readFile));
}

void CWaveformInformationList::Regroup()
{
    // The sort works on base pointers, so the list is copied, sorted and written back. The same
    // pointers return in a new order, leaving ownership unchanged.
    std::vector<CSortable*> sortable(m_Entries.begin(), m_Entries.end());
    SortSortables(sortable, 0, -999);
    for (size_t i = 0; i < sortable.size(); ++i)
        m_Entries[i] = static_cast<CWaveformInformation*>(sortable[i]);
    Group();
}

// Needs equal names side by side. Names Bass, Bass, Pad give starts 0 and 2, and groups 0, 0, 1.
void CWaveformInformationList::Group()
{
    m_GroupStarts.clear();
    const char* previous = nullptr;
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        CWaveformInformation* entry = m_Entries[i];
        if (!previous || std::strcmp(entry->name, previous) != 0)
            m_GroupStarts.push_back(static_cast<int32_t>(i));
        entry->group = static_cast<int32_t>(m_GroupStarts.size()) - 1;
        entry->position = static_cast<int32_t>(i);
        previous = entry->name;
    }
}

// The range is half open: with starts 0 and 2 over three entries, group 1 gives 2 to 3. On failure
// the outputs are left untouched.
bool CWaveformInformationList::GetGroupRange(int32_t group, int32_t* first, int32_t* end) const
{
    if (group < 0 || group >= GetGroupCount())
        return false;
    *first = m_GroupStarts[static_cast<size_t>(group)];
    *end = group + 1 < GetGroupCount() ? m_GroupStarts[static_cast<size_t>(group) + 1]
                                       : static_cast<int32_t>(m_Entries.size());
    return true;
}

// Only neighbours are compared, so 60, 60, 64, 60 counts 3; a key that returns in a later group
// can count again. Notes of 0 and -1 are skipped.
int32_t CWaveformInformationList::CountRootKeys() const
{
    int32_t count = 0;
    int32_t last = -1;
    for (const CWaveformInformation* entry : m_Entries)
        if (entry->rootNote > 0 && entry->rootNote != last)
        {
            ++count;
            last = entry->rootNote;
        }
    return count;
}

int32_t CWaveformInformationList::GetGroupRootKeys(int32_t group, int32_t* out, int32_t capacity) const
{
    int32_t first = 0;
    int32_t end = 0;
    if (!out || !GetGroupRange(group, &first, &end))
        return 0;
    int32_t count = 0;
    int32_t last = -1;
    for (int32_t i = first; i < end && count < capacity; ++i)
    {
        const int32_t note = m_Entries[static_cast<size_t>(i)]->rootNote;
        if (note > 0 && note != last)
        {
            out[count++] = note;
            last = note;
        }
    }
    return count;
}

// Appends without clearing the output; the pointers stay owned by the list. The key is matched
// exactly, so -1 finds the entries without a root note.
void CWaveformInformationList::GetGroupEntriesWithRootKey(int32_t group, int32_t key,
                                                          std::vector<CWaveformInformation*>& out) const
{
    int32_t first = 0;
    int32_t end = 0;
    if (!GetGroupRange(group, &first, &end))
        return;
    for (int32_t i = first; i < end; ++i)
        if (m_Entries[static_cast<size_t>(i)]->rootNote == key)
            out.push_back(m_Entries[static_cast<size_t>(i)]);
}

void CWaveformInformationList::GetGroupEntries(int32_t group, std::vector<CWaveformInformation*>& out) const
{
    int32_t first = 0;
    int32_t end = 0;
    if (!GetGroupRange(group, &first, &end))
        return;
    for (int32_t i = first; i < end; ++i)
        out.push_back(m_Entries[static_cast<size_t>(i)]);
}
