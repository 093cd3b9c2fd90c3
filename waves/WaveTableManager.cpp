/*
 * Keeps the in-memory library of waveforms, frames, wavetables, sfz maps, samples and archives,
 * and finds them again by index, name, path or key. Registering a resource takes ownership of it,
 * appends it to a list and enters its list position in hash maps; lookups turn text or a key back
 * into that position. Positions in the lists must therefore stay fixed while the library lives.
 * The constructor sets up the shared buffers and basic shapes before it loads content through the
 * host, and the destructor takes everything down in a fixed order. SetWaveTableManager publishes
 * one library to the whole process.
 */
#include "waves/WaveTableManager.h"
#include "foundation/RegistrationHooks.h"
#include "waves/SampleFileLayer.h"

#include <atomic>

#include "dsp/BandLevels.h"
#include "dsp/CyclicResampler.h"
#include "dsp/DisplayCurves.h"
#include "dsp/Fft.h"
#include "dsp/TableBuilders.h"
#include "foundation/WorkerThread.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Random.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "samples/ResourceObject.h"
#include "samples/SampleData.h"
#include "samples/SampleFileReader.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzFile.h"
#include "samples/WaveFile.h"
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveWorkerJobs.h"
#include "waves/Waveform.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

namespace
{
// Change stamps are whole seconds cut to 32 bits, so two additions within the same second leave
// the same stamp.
int32_t Now()
{
    return static_cast<int32_t>(std::time(nullptr));
}
} // namespace

// Walks the spans, adding them up, until one covers the position, then mixes that frame with the
// next. With spans {100, 50}, position 25 gives frame 0, next 1, fraction 0.25 and weight 0.75;
// position 120 gives frame 1 for both, with weight 1. The position must lie from 0 up to but not
// including the sum of the spans: outside it, with two or more frames, no output is written.
void GetFrameSegment(int32_t position, int32_t frameCount, const int32_t* spans, int32_t* frame, int32_t* nextFrame,
                     float* weight, float* fraction)
{
    // A single frame covers everything, so neither the position nor the spans are read here.
    if (frameCount == 1)
    {
        *frame = 0;
        *nextFrame = 0;
        *weight = 1.0f;
        *fraction = 0.0f;
        return;
    }
    int32_t start = 0;
    for (int32_t i = 0; i < frameCount; ++i)
    {
        const int32_t span = spans[i];
        // Ranges are half open: with spans {100, 50}, position 100 belongs to frame 1. A span of 0
        // can never match, which keeps the division below from dividing by zero.
        if (start <= position && position < start + span)
        {
            *frame = i;
            // The last frame has no successor to fade to, so it is held at full weight and
            // nextFrame repeats it to stay a valid index.
            if (i + 1 < frameCount)
            {
                *nextFrame = i + 1;
                *fraction = static_cast<float>(position - start) / static_cast<float>(span);
                *weight = 1.0f - *fraction;
            }
            else
            {
                *nextFrame = i;
                *weight = 1.0f;
                *fraction = 0.0f;
            }
            return;
        }
        start += span;
    }
}

// ---- Construction and destruction ---------------------------------------------------

namespace
{
// The sfz schemas live while any library does.
std::atomic<int> g_LibrariesWithSchemas{0};

// Every resource's library is a wave library: the resources are made by one.
int32_t ResourceFolderIndex(IResourceLibrary* resources, const char* folder, bool sampleFolders)
{
    // The cast is unchecked, so the pointer must really be a CWaveTableManager. Either branch adds
    // the folder when it is new.
    auto* library = static_cast<CWaveTableManager*>(resources);
    return sampleFolders ? library->GetSampleFolderIndex(folder) : library->GetWaveformFolderIndex(folder);
}
} // namespace

// The order matters: the tools and buffers come first, then the sfz schemas with the fallback
// region, then the basic shapes, and after that the host's content. The browser entries are built
// last, from whatever was loaded.
CWaveTableManager::CWaveTableManager(CVelmoraWorkerThread* worker, IWaveLibraryHost* host) : m_Worker(worker)
{
    LogLine("Creating CWaveTableManager", LOG_NORMAL);
    // Handing over a plain function lets resource code ask for folder indexes through
    // IResourceLibrary without knowing this class.
    SetResourceFolderIndexFunction(ResourceFolderIndex);
    RegisterWaveWorkerJobs();
    static std::atomic<uint64_t> serials{0};
    // The atomic increment gives distinct numbers even when libraries are created on several
    // threads. The first one gets 1, so 0 stands for no library.
    m_Serial = ++serials;
    m_FavouritesChanged = 0;
    // Stays set until the end of the constructor, so code called while content loads can ask
    // IsStartingUp.
    m_StartingUp = 1;
    m_Terminating = 0;
    m_ResourceFilesStale = 1;
    m_Resampler = new CCyclicResampler(32);
    m_FFT = new CFFT(2048, 0, 0);
    // Borrowed from the process, not owned: the destructor leaves it alone.
    m_SampleFileReader = &GetSharedSampleFileReader();
    for (int i = 0; i < 2; ++i)
        m_WorkBuffers[i] = AllocAlignedFloats(8192, &m_WorkBufferBlocks[i]);
    BuildBandLevels();
    // The sfz opcode tables, then the region and sample every unplayable note falls back to.
    ++g_LibrariesWithSchemas;
    // The count is raised before registering; the destructor lowers it and frees the registry when
    // the last library goes.
    RegisterSfzSchemas();
    m_DefaultRegion = new CSfzRegion();
    m_PlaceholderSample = std::make_unique<CSampleData>(this, 256);
    m_DefaultRegion->BindSample(m_PlaceholderSample.get());
    CreateBasicShapes(4096);
    if (host)
        StartUpContent(host);
    CreateCurveShapes();
    // The browser entries of everything found, in one pass; a library without content builds
    // them on first use.
    if (host)
    {
        // Entries are built before the favourites are read, and the stale flag is cleared after
        // both, so a later filter does not rebuild the list.
        PopulateResourceFiles();
        LoadFavourites();
        m_ResourceFilesStale = 0;
    }
    m_StartingUp = 0;
    LogLine("Created CWaveTableManager", LOG_NORMAL);
}

// Allocates the work buffers. An aligned pointer need not be the start of its allocation, so the
// block pointer is kept beside it, and that is what the destructor frees.
void CWaveTableManager::BuildBandLevels()
{
    for (int32_t i = 0; i < kBandLevelCount; ++i)
        m_BandBuffers[i] = AllocAlignedFloats(kBandBufferSize, &m_BandBufferBlocks[i]);
    // This size is in bytes, unlike the float count above: 2048 bytes hold 512 floats of 4 bytes.
    for (int32_t i = 0; i < kSpectrumBufferCount; ++i)
        m_SpectrumBuffers[i] = static_cast<float*>(AllocAlignedBytes(2048, &m_SpectrumBufferBlocks[i], 8));
    m_BandTableSize = kBandTableSetSize;
}

// Tears down in dependency order: search lists before archives, the default region before the
// sample bound to it, and the resources before the retired table sets are reclaimed. No other
// thread may still use the library, since much of this runs without the lock.
CWaveTableManager::~CWaveTableManager()
{
    LogLine("Terminating CWaveTableManager", LOG_NORMAL);
    // Set before anything is freed, so that code reached during the teardown can ask
    // IsTerminating.
    m_Terminating = 1;
    delete m_Resampler;
    m_Resampler = nullptr;
    // The lists' archive results point into the archives: the lists go first.
    delete m_WaveformPaths;
    m_WaveformPaths = nullptr;
    delete m_SamplePaths;
    m_SamplePaths = nullptr;
    {
        CLogScope scope("DeleteArchives");
        DeleteArchives();
    }
    {
        CLogScope scope("DeleteSamples");
        DeleteSamples();
    }
    // The region is reference counted, so it is released rather than deleted, and this comes
    // before the placeholder sample it points to is destroyed.
    if (m_DefaultRegion)
        m_DefaultRegion->Release();
    m_DefaultRegion = nullptr;
    m_PlaceholderSample.reset();
    // The schema registry is shared by the whole process. With two libraries alive the count drops
    // from 2 to 1 here and the registry stays for the other one.
    if (--g_LibrariesWithSchemas == 0)
        FreePropertySchemaRegistry();
    // Runs over all 128 slots of both arrays, although BuildBandLevels fills 45 and 46 of them;
    // the others are still null from their initialisers.
    for (int i = 0; i < 128; ++i)
    {
        FreeAligned(m_BandBufferBlocks[i]);
        FreeAligned(m_SpectrumBufferBlocks[i]);
    }
    delete m_FFT;
    m_FFT = nullptr;
    for (int i = 0; i < 2; ++i)
        FreeAligned(m_WorkBufferBlocks[i]);
    m_WaveformFolders.clear();
    m_SampleFolders.clear();
    m_CurveShapes.clear();
    {
        CLockScope guard(m_Lock);
        {
            CLogScope scope("DeleteWavetables");
            DeleteWavetables();
        }
        {
            CLogScope scope("DeleteWavesequences");
            DeleteWavesequences();
        }
        {
            CLogScope scope("DeleteWaveforms");
            DeleteWaveforms();
        }
        // The favourites are written while the browser entries still exist; the next call removes
        // those.
        SaveFavourites();
        DeleteResourceFiles();
    }
    for (std::unique_ptr<CWaveform>& shape : m_BasicShapes)
        shape.reset();
    m_RetiredBasicShapes.clear();
    m_Groups.clear();
    m_GroupMap.clear();
    // Retired table sets that no read scope holds any more are freed now.
    ReclaimBandTableSets();
    LogLine("Terminated CWaveTableManager", LOG_NORMAL);
}

void CWaveTableManager::DeleteArchives()
{
    m_Archives.clear();
    m_DroppedArchives.clear();
    // The map holds plain pointers to the archives freed above, so it must be emptied along with
    // the lists.
    m_ArchiveMap.clear();
}

// Clears the lists but not the name and key maps, whose stored positions then point at nothing.
// That suits the destructor; a caller in a running library would have to clear the maps as well.
void CWaveTableManager::DeleteSamples()
{
    m_Samples.clear();
    m_SfzFiles.clear();
}

// Frees the single-cycle waveforms, despite the method's name; the wavetables go in
// DeleteWavesequences.
void CWaveTableManager::DeleteWavetables()
{
    m_SingleCycleWaveforms.clear();
}

// Frees the wavetables, which is the list that AddWavetable fills.
void CWaveTableManager::DeleteWavesequences()
{
    m_Wavetables.clear();
}

// Frees the multi-cycle frames registered through AddWaveformFrame, not the basic shapes, which
// the destructor resets later.
void CWaveTableManager::DeleteWaveforms()
{
    m_Frames.clear();
}

CMessageQueue* CWaveTableManager::GetWorkerQueue() const
{
    if (m_WorkerQueue)
        return m_WorkerQueue;
    // Asked anew on each call instead of being stored, because the answer changes when the worker
    // starts or stops.
    if (m_Worker && m_Worker->IsRunning())
        return m_Worker->GetMessageQueue();
    return nullptr;
}

// ---- Basic shapes and curve shapes --------------------------------------------------

void CWaveTableManager::CreateBasicShapes(int32_t length)
{
    // The order is fixed: a shape's position here is both the index GetBasicShape takes and the
    // number passed to CWaveform.
    static const char* const kNames[4] = {"Sine", "Triangle", "Square", "Sawtooth"};
    for (int32_t i = 0; i < 4; ++i)
    {
        // The new shape is complete before the old one is moved away, so an exception while
        // building it leaves the present shape in its slot.
        auto shape = std::make_unique<CWaveform>(kNames[i], "", this, kShapeSampled, i, length, true);
        // Effects may be reading the old shape on the audio thread: it is kept until the
        // library goes rather than freed under them.
        if (m_BasicShapes[i])
            m_RetiredBasicShapes.push_back(std::move(m_BasicShapes[i]));
        m_BasicShapes[i] = std::move(shape);
    }
}

// Copies the curve, so the caller may reuse its buffer at once; it must hold at least 2048 floats.
// The new shape's index is the number of shapes before the call.
void CWaveTableManager::AddCurveShape(const char* name, const float* curve)
{
    auto shape = std::make_unique<SCurveShape>();
    // At most 31 characters are kept, leaving room for the terminator in the 32-character field.
    StrCopy(shape->name, name, 31);
    std::memcpy(shape->values, curve, sizeof(shape->values));
    // The bounds start inverted, minimum above maximum, so that the scan replaces both with values
    // from the curve.
    shape->minimum = 100.0f;
    shape->maximum = -100.0f;
    FindMinMax(shape->values, 2048, 0, 2048, shape->minimum, shape->maximum, 0);
    m_CurveShapes.push_back(std::move(shape));
}

void CWaveTableManager::FillNoiseCurve()
{
    // Full-range noise: the other curves span a range of 1 and editors map every curve
    // through its recorded minimum and maximum, so the noise is drawn over -1 .. 1.
    VelmoraSeedRandom(static_cast<uint32_t>(std::time(nullptr)));
    // Slot 0 must already hold the noise shape, which is why CreateCurveShapes adds it before the
    // others and fills it at the end.
    SCurveShape* noise = m_CurveShapes[0].get();
    for (float& v : noise->values)
        v = static_cast<float>(VelmoraRand()) / (0.5f * VELMORA_RAND_MAX) - 1.0f;
    noise->minimum = 100.0f;
    noise->maximum = -100.0f;
    FindMinMax(noise->values, 2048, 0, 2048, noise->minimum, noise->maximum, 0);
}

// Tabulates each curve at 2048 points and adds it. The order of the calls fixes the indexes: noise
// is 0, step 1, saw up 2 and so on up to 8.
void CWaveTableManager::CreateCurveShapes()
{
    constexpr double kPi = 3.14159265358979323846;
    // One scratch buffer serves all the curves, since AddCurveShape copies it each time.
    std::unique_ptr<float[]> v(new float[2048]);
    auto add = [&](const char* name, auto f) {
        for (int i = 0; i < 2048; ++i)
            v[i] = static_cast<float>(f(static_cast<double>(i)));
        AddCurveShape(name, v.get());
    };
    // The zeros only reserve slot 0; FillNoiseCurve replaces them below.
    add("noise", [](double) { return 0.0; });
    add("step", [](double) { return 0.0; });
    // Runs from 0 to 2047/2048, about 0.9995, so the value 1 is not reached, as usual for a table
    // that repeats.
    add("saw up", [](double i) { return i / 2048.0; });
    add("saw down", [](double i) { return 1.0 - i / 2048.0; });
    // Shifted and halved to fit 0 to 1: point 0 gives 0.5, point 512 gives 1 and point 1536 gives
    // 0.
    add("sin", [&](double i) { return (std::sin(i * 2.0 * kPi / 2048.0) + 1.0) * 0.5; });
    // Half a sine period: an arch that starts at 0 and peaks at 1 at point 1024. The next curve is
    // its mirror image, dipping to 0 there.
    add("sin up", [&](double i) { return std::sin(i * kPi / 2048.0); });
    add("sin down", [&](double i) { return 1.0 - std::sin(i * kPi / 2048.0); });
    add("sin saw up", [&](double i) { return std::sin(i * kPi / 2048.0 + 0.0023009712) * 0.5 + 0.25; });
    add("sin saw down", [&](double i) { return std::sin(i * kPi / 2048.0 + 0.0007669904) * 0.5 + 0.25; });
    FillNoiseCurve();
}

// An index out of range gives null, unlike the resource getters below, which fall back to the
// first entry.
SCurveShape* CWaveTableManager::GetCurveShape(int32_t index)
{
    if (index < 0 || index >= GetCurveShapeCount())
        return nullptr;
    // The refill happens in place, so a pointer kept from an earlier request sees the new values
    // too.
    if (index == 0)
        FillNoiseCurve();
    return m_CurveShapes[static_cast<size_t>(index)].get();
}

// ---- Access by index ------------------------------------------------------------------

namespace
{
// Returns null for an empty list and nothing else; a bad index, including the -1 of a failed
// lookup, gives the first entry. Code that must notice a miss has to test the index before it
// calls a getter built on this.
template <class T> T* AtOrFirst(const std::vector<std::unique_ptr<T>>& list, int index)
{
    if (list.empty())
        return nullptr;
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return list.front().get();
    return list[static_cast<size_t>(index)].get();
}
} // namespace

CSingleCycleWaveform* CWaveTableManager::GetSingleCycleWaveform(int index) const
{
    return AtOrFirst(m_SingleCycleWaveforms, index);
}

CVelmoraWavetable* CWaveTableManager::GetWavetable(int index) const
{
    return AtOrFirst(m_Wavetables, index);
}

CSfzFile* CWaveTableManager::GetSfzFile(int index) const
{
    return AtOrFirst(m_SfzFiles, index);
}

CWaveform* CWaveTableManager::GetWaveformFrame(int index) const
{
    return AtOrFirst(m_Frames, index);
}

// ---- Maps ---------------------------------------------------------------------------------

void CWaveTableManager::EnterNameAndTails(CNameMap& map, const char* folder, const char* name, int index,
                                          const char* logPrefix)
{
    char text[256];
    CResourceObject::MakeFolderAndName(folder, name, text);
    const char* tail = text;
    // Enters the full text and then what follows each back slash: "Factory\Default\Saw" is also
    // found as "Default\Saw" and "Saw". When two resources share a tail, the one registered later
    // takes it over, while the longer texts still tell them apart.
    while (tail)
    {
        map[HashStringNoCase(tail)] = index;
        if (logPrefix)
        {
            LogText(logPrefix, LOG_DETAIL);
            LogLine(tail, LOG_DETAIL);
        }
        const char* separator = std::strchr(tail, '\\');
        tail = separator ? separator + 1 : nullptr;
    }
}

// Tries the whole text first and then drops leading folders one at a time, so the most specific
// match wins. "Old\Default\Saw" misses, then "Default\Saw" hits. Forward slashes do not split the
// text, and null gives -1.
int CWaveTableManager::WalkTails(const CNameMap& map, const char* text)
{
    while (text)
    {
        auto it = map.find(HashStringNoCase(text));
        if (it != map.end())
            return it->second;
        const char* separator = std::strchr(text, '\\');
        text = separator ? separator + 1 : nullptr;
    }
    return -1;
}

// With defaultToFirst a miss gives 0 even when the list is empty; the getters built on AtOrFirst
// return null in that case.
int CWaveTableManager::FindInKeyMap(const CKeyMap& map, uint64_t key, bool defaultToFirst)
{
    auto it = map.find(key);
    if (it != map.end())
        return it->second;
    return defaultToFirst ? 0 : -1;
}

int CWaveTableManager::FindSingleCycleWaveformByName(const char* text) const
{
    return WalkTails(m_SingleCycleNames, text);
}

int CWaveTableManager::FindWavetableByName(const char* text) const
{
    return WalkTails(m_WavetableNames, text);
}

int CWaveTableManager::FindSfzFileByName(const char* text) const
{
    return WalkTails(m_SfzNames, text);
}

int CWaveTableManager::FindSampleByName(const char* text) const
{
    return WalkTails(m_SampleNames, text);
}

// Looks the text up once, without dropping folders from it. A registered tail such as
// "Default\Saw" is still found, because registration entered it, but "Old\Default\Saw" is not.
int CWaveTableManager::FindSingleCycleWaveformIndex(const char* text, bool defaultToFirst) const
{
    auto it = m_SingleCycleNames.find(HashStringNoCase(text));
    return it != m_SingleCycleNames.end() ? it->second : (defaultToFirst ? 0 : -1);
}

int CWaveTableManager::FindWavetableIndex(const char* text, bool defaultToFirst) const
{
    auto it = m_WavetableNames.find(HashStringNoCase(text));
    return it != m_WavetableNames.end() ? it->second : (defaultToFirst ? 0 : -1);
}

int CWaveTableManager::FindSingleCycleWaveformIndexByKey(uint64_t key, bool defaultToFirst) const
{
    return FindInKeyMap(m_SingleCycleKeys, key, defaultToFirst);
}

int CWaveTableManager::FindSingleCycleWaveformIndexByPath(const char* path, bool defaultToFirst) const
{
    return FindInKeyMap(m_SingleCycleKeys, HashStringNoCase64(path), defaultToFirst);
}

int CWaveTableManager::FindSingleCycleWaveformIndexByLegacyKey(uint64_t key, bool defaultToFirst) const
{
    return FindInKeyMap(m_LegacyWaveformKeys, key, defaultToFirst);
}

int CWaveTableManager::FindWavetableIndexByKey(uint64_t key, bool defaultToFirst) const
{
    return FindInKeyMap(m_WavetableKeys, key, defaultToFirst);
}

int CWaveTableManager::FindWavetableIndexByPath(const char* path, bool defaultToFirst) const
{
    return FindInKeyMap(m_WavetableKeys, HashStringNoCase64(path), defaultToFirst);
}

int CWaveTableManager::FindWavetableIndexBySourceKey(uint64_t key, bool defaultToFirst) const
{
    return FindInKeyMap(m_WavetableSourceKeys, key, defaultToFirst);
}

int CWaveTableManager::FindWavetableIndexByLegacyKey(uint64_t key, bool defaultToFirst) const
{
    return FindInKeyMap(m_LegacyWavetableKeys, key, defaultToFirst);
}

int CWaveTableManager::FindSfzFileIndex(int64_t key, bool defaultToFirst) const
{
    auto it = m_SfzKeys.find(key);
    return it != m_SfzKeys.end() ? it->second : (defaultToFirst ? 0 : -1);
}

int CWaveTableManager::FindSfzFileIndexByPath(const char* path, bool defaultToFirst) const
{
    // The cast must match the one in AddSfzFile, which stores the 64-bit identity hash as a signed
    // key.
    return FindSfzFileIndex(static_cast<int64_t>(HashStringNoCase64(path)), defaultToFirst);
}

int CWaveTableManager::FindWaveformFrameIndex(uint64_t key, bool defaultToFirst) const
{
    return FindInKeyMap(m_FrameKeys, key, defaultToFirst);
}

CSampleData* CWaveTableManager::FindSample(const char* text) const
{
    if (!text || !text[0])
        return nullptr;
    int index = -1;
    // An absolute path names one particular file, so it must match by its whole hash; walking its
    // tails could return another sample with the same file name.
    if (IsAbsolutePath(text))
        index = FindInKeyMap(m_SampleKeys, HashStringNoCase64(text), false);
    else
        index = WalkTails(m_SampleNames, text);
    CSampleData* sample =
        index >= 0 && static_cast<size_t>(index) < m_Samples.size() ? m_Samples[static_cast<size_t>(index)].get() : nullptr;
    if (!sample)
    {
        LogText("Missing sample file: ", LOG_DETAIL);
        LogLine(text, LOG_DETAIL);
    }
    return sample;
}

CSampleData* CWaveTableManager::FindSfzSample(const char* path)
{
    if (!path || !path[0])
        return nullptr;
    // Maps name their samples with back slashes; files are listed under the system's form.
    if (CSampleData* sample = FindSample(path))
        return sample;
    char slashes[512];
    StrCopy(slashes, path, 511);
    StrReplaceChar(slashes, '\\', '/');
    // Without a back slash in the path both texts are equal, and a second search would only repeat
    // the miss and log it again.
    return std::strcmp(slashes, path) != 0 ? FindSample(slashes) : nullptr;
}

CSampleData* CWaveTableManager::FindSampleForArchiveEntry(const SArchiveEntry* entry) const
{
    if (!entry)
        return nullptr;
    char key[1024];
    CResourceObject::MakeArchiveKey(entry, key, sizeof(key));
    // The archive member's own key is tried first, since it is exact. The name search that follows
    // may also find a sample of the same folder and name that came from elsewhere.
    int index = FindInKeyMap(m_SampleKeys, HashStringNoCase64(key), false);
    if (index < 0)
    {
        // The buffers are zeroed and one character longer than the entry's fields, so the copies
        // end in a terminator even when a field is filled completely.
        char name[sizeof(entry->name) + 1] = {};
        char folder[sizeof(entry->folder) + 1] = {};
        std::memcpy(name, entry->name, sizeof(entry->name));
        std::memcpy(folder, entry->folder, sizeof(entry->folder));
        char text[256];
        CResourceObject::MakeFolderAndName(folder, name, text);
        index = WalkTails(m_SampleNames, text);
    }
    if (index < 0 || static_cast<size_t>(index) >= m_Samples.size())
        return nullptr;
    return m_Samples[static_cast<size_t>(index)].get();
}

// AddArchive enters both the full path and the bare file name, so either finds the archive. The
// pointer remains the library's.
CMyArchive* CWaveTableManager::FindArchive(const char* path) const
{
    if (!path)
        return nullptr;
    auto it = m_ArchiveMap.find(HashStringNoCase64(path));
    return it != m_ArchiveMap.end() ? it->second : nullptr;
}

void CWaveTableManager::GetSampleNamesUnderFolder(const char* prefix, std::vector<char*>& out) const
{
    if (!prefix)
        return;
    // The prefix is given without its closing back slash: "Drums" turns "Drums\Kick" into "Kick".
    // The comparison is case sensitive, unlike the hashed lookups.
    const size_t n = std::strlen(prefix);
    for (const std::unique_ptr<CSampleData>& sample : m_Samples)
    {
        if (!sample)
            continue;
        char text[256];
        CResourceObject::MakeFolderAndName(sample->GetFolder(), sample->GetName(), text);
        // The rest after the prefix and its separator.
        if (std::strncmp(text, prefix, n) != 0 || std::strlen(text) <= n)
            continue;
        // The caller takes over this array and must release it with delete[].
        char* item = new char[256];
        StrCopy(item, text + n + 1, 127);
        out.push_back(item);
    }
}

bool CWaveTableManager::WriteSfzText(const char* path, CMyStream* stream, const char* displayFolder)
{
    CSfzFile* sfz = GetSfzFile(FindSfzFileIndex(path));
    return sfz && sfz->WriteText(stream, displayFolder);
}

bool CWaveTableManager::ReadSoundFileProperties(CMyStream* stream, SSoundFileProperties* properties)
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::ReadSoundFileProperties(stream, properties);
}

CMyArchive* CWaveTableManager::AddArchive(const char* path, bool* isNew)
{
    if (isNew)
        *isNew = false;
    if (!path || !path[0])
        return nullptr;
    // The search and the registration happen under one lock, so two threads that open the same
    // path cannot both register it.
    CLockScope guard(m_Lock);
    if (CMyArchive* known = FindArchive(path))
        return known;
    // Held by a unique_ptr until it has loaded, so a failed load frees the archive and leaves the
    // list and the map untouched.
    auto owned = std::make_unique<CMyArchive>(path, 0);
    if (!owned->Load())
        return nullptr;
    CMyArchive* archive = owned.get();
    archive->SetLibrary(this);
    m_Archives.push_back(std::move(owned));
    m_ArchiveMap[HashStringNoCase64(path)] = archive;
    char name[kMaxPath];
    GetFileName(path, name, true);
    // A second key under the file name alone. When two archives in different folders share a file
    // name, the later one answers to it, and each keeps its full path.
    m_ArchiveMap[HashStringNoCase64(name)] = archive;
    if (isNew)
        *isNew = true;
    return archive;
}

// ---- Registration ---------------------------------------------------------------------------

void CWaveTableManager::AddSingleCycleWaveform(CSingleCycleWaveform* waveform)
{
    if (!waveform)
        return;
    // Taken before the list grows, so it is the position the new entry will get. Reading the count
    // after the append would leave the map entries one too high.
    const int index = GetSingleCycleWaveformCount();
    EnterNameAndTails(m_SingleCycleNames, waveform->GetFolder(), waveform->GetName(), index, nullptr);
    // A content hash of 0 means that there is none; entering it would make all such waveforms
    // share one key.
    if (waveform->GetContentHash() != 0)
        m_SingleCycleKeys[waveform->GetContentHash()] = index;
    m_SingleCycleKeys[waveform->GetIdentityHash()] = index;
    m_SingleCycleWaveforms.emplace_back(waveform);
    m_SingleCycleWaveformsChanged = Now();
    AddResourceFileFor(waveform, 6, "Waveforms\\", index);
}

void CWaveTableManager::AddWavetable(CVelmoraWavetable* wavetable)
{
    if (!wavetable)
        return;
    const int index = GetWavetableCount();
    EnterNameAndTails(m_WavetableNames, wavetable->GetFolder(), wavetable->GetName(), index, nullptr);
    if (wavetable->GetContentHash() != 0)
        m_WavetableKeys[wavetable->GetContentHash()] = index;
    m_WavetableKeys[wavetable->GetIdentityHash()] = index;
    // Keeps the way back from a source to its table; a later wavetable with the same source key
    // replaces the earlier one here, though both stay in the list.
    m_WavetableSourceKeys[wavetable->GetSourceKey()] = index;
    m_Wavetables.emplace_back(wavetable);
    m_WavetablesChanged = Now();
    AddResourceFileFor(wavetable, 8, "Wavetables\\", index);
}

void CWaveTableManager::AddSfzFile(CSfzFile* sfz)
{
    if (!sfz)
        return;
    const int index = GetSfzFileCount();
    EnterNameAndTails(m_SfzNames, sfz->GetFolder(), sfz->GetName(), index, "Adding sfz file: ");
    // The 32-bit name hash is widened with its sign: 0xFFFFFFFE becomes -2. A lookup by this key
    // has to widen the hash the same way, or hashes with the top bit set are missed.
    m_SfzKeys[static_cast<int64_t>(static_cast<int32_t>(HashString(sfz->GetName())))] = index;
    m_SfzKeys[static_cast<int64_t>(sfz->GetIdentityHash())] = index;
    m_SfzFiles.emplace_back(sfz);
    m_SfzFilesChanged = Now();
    AddResourceFileFor(sfz, 7, "Multi Samples\\", index);
}

// Sample lookups rest on the names and the identity hash; there is no content key, and no change
// time is recorded for samples.
void CWaveTableManager::AddSample(CSampleData* sample)
{
    if (!sample)
        return;
    const int index = GetSampleCount();
    EnterNameAndTails(m_SampleNames, sample->GetFolder(), sample->GetName(), index, "Adding sample file: ");
    m_SampleKeys[sample->GetIdentityHash()] = index;
    m_Samples.emplace_back(sample);
    AddResourceFileFor(sample, 9, "Single Samples\\", index);
}

void CWaveTableManager::AddWaveformFrame(CWaveform* frame)
{
    if (!frame)
        return;
    // Frames are found by content hash alone and get no name or browser entry. One without a hash
    // can be reached only by its index.
    if (frame->GetContentHash() != 0)
        m_FrameKeys[frame->GetContentHash()] = GetWaveformFrameCount();
    m_Frames.emplace_back(frame);
}

// ---- Folders ----------------------------------------------------------------------------

int CWaveTableManager::FolderIndex(std::vector<SFolderEntry>& list, const char* folder, int32_t keep)
{
    if (!folder || !folder[0])
        return -1;
    char copy[256];
    StrCopy(copy, folder, 255);
    const size_t n = std::strlen(copy);
    if (n > 0 && copy[n - 1] == '\\')
        copy[n - 1] = 0;
    const int found = FindFolder(list, copy);
    if (found >= 0)
        return found;
    SFolderEntry entry = {};
    StrCopy(entry.text, folder, keep);
    list.push_back(entry);
    return static_cast<int>(list.size()) - 1;
}

// Compares exactly, with case, and returns the first match. The text must have the form the entry
// was stored in, since nothing is trimmed here.
int CWaveTableManager::FindFolder(const std::vector<SFolderEntry>& list, const char* folder)
{
    if (!folder || !folder[0])
        return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (std::strcmp(list[i].text, folder) == 0)
            return static_cast<int>(i);
    return -1;
}

int CWaveTableManager::GetWaveformFolderIndex(const char* folder)
{
    return FolderIndex(m_WaveformFolders, folder, 255);
}

int CWaveTableManager::GetSampleFolderIndex(const char* folder)
{
    return FolderIndex(m_SampleFolders, folder, 127);
}

int CWaveTableManager::FindWaveformFolder(const char* folder) const
{
    return FindFolder(m_WaveformFolders, folder);
}

int CWaveTableManager::FindSampleFolder(const char* folder) const
{
    return FindFolder(m_SampleFolders, folder);
}

namespace
{
std::atomic<CWaveTableManager*> g_library{nullptr};
}  // namespace

// Publishes the library without taking ownership. Whoever sets it must clear it with null before
// destroying the library, once other threads have stopped using the pointer.
void SetWaveTableManager(CWaveTableManager* library)
{
    // Release here pairs with acquire in GetWaveTableManager: a thread that sees the pointer also
    // sees the fully constructed library behind it.
    g_library.store(library, std::memory_order_release);
    NoteRegistrationHook(kHookWaveTableManager, library != nullptr);
    if (library)
        RegisterSampleFileDescriber();
}

CWaveTableManager* GetWaveTableManager() { return g_library.load(std::memory_order_acquire); }
