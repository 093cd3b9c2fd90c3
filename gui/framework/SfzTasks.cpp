/*
 * Does the sample-map editor's slow work as tasks: it loads the samples of a map, turns wave files
 * into regions, and measures samples to propose start or end points. Each Run sets a status and
 * returns that same value, and it reports progress and a description as it goes. References carry
 * the ownership: a task takes them before it works on maps, groups, regions or samples. New
 * regions collect in a list that can be handed over, while detection leaves the regions unchanged
 * and only records its proposals in a command.
 */
#include "gui/framework/SfzTasks.h"

#include <algorithm>
#include <cstring>

#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "gui/framework/ParameterCommands.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformInformation.h"

namespace
{
std::string FileNameOf(const char* path)
{
    char name[kMaxPath];
    GetFileName(path, name, true);
    return name;
}
}  // namespace

// ---- CLoadSfzTask --------------------------------------------------------------------------------

CLoadSfzTask::CLoadSfzTask(CSfzFile* map, CTaskManager* manager)
    : CAsyncTask("Load sfz file", "", manager), m_map(map)
{
}

// The map stays null here, which is what sends Run to the library lookup. A null path becomes an
// empty one, and Run treats that as not found.
CLoadSfzTask::CLoadSfzTask(const char* path, CWaveTableManager* library, CTaskManager* manager)
    : CAsyncTask("Load sfz file", "", manager), m_library(library)
{
    StrCopy(m_path, path ? path : "", 511);
}

// Loads each sample by taking a reference on it, then hands the job of keeping them loaded to the
// map. Ends as completed only if every collected sample was reached.
int CLoadSfzTask::Run()
{
    SetStatus(kRunning);
    if (!m_map)
    {
        CWaveTableManager* library = m_library ? m_library : GetWaveTableManager();
        // Without a library or a path the index is -1, so the failure branch below also guarantees
        // that library is not null when the map is fetched.
        const int index = library && m_path[0]
                              ? library->FindSfzFileIndex(int64_t(HashStringNoCase64(m_path)), false)
                              : -1;
        if (index < 0)
        {
            LogText("Load sfz file: no sfz file for path: ", LOG_NORMAL);
            LogLine(m_path, LOG_NORMAL);
            SetStatus(kFailed);
            return kFailed;
        }
        m_map = library->GetSfzFile(index);
        if (!m_map)
        {
            SetStatus(kFailed);
            return kFailed;
        }
    }
    std::vector<CSampleData*> samples;
    const int64_t total = m_map->CollectSamples(samples, true);
    int64_t loaded = 0;
    size_t held = 0;
    for (CSampleData* sample : samples)
    {
        if (IsStopRequested())
            break;
        // Progress counts the frames of the samples already done, not the one about to load. With
        // a total of 4000 and samples of 1000 and 3000 frames it reads 0, then 0.25; 1 is set only
        // after the loop.
        SetProgress(total > 0 ? float(double(loaded) / double(total)) : 0.0f);
        SetDescription("Loading wave file: ", sample->GetName());
        LogDescription();
        sample->AddReference();
        ++held;
        loaded += sample->GetFrameCount();
    }
    // The count decides, not the stop flag: a stop that arrives after the last sample was taken
    // still completes, and so does a map with no samples.
    if (held < samples.size())
    {
        // Stopped: what was loaded goes again, and the map is not taken.
        for (size_t i = 0; i < held; ++i)
            samples[i]->Release();
        SetStatus(kFailed);
        return kFailed;
    }
    SetProgress(1.0f);
    SetDescription("Loaded sfz file: ", m_map->GetName());
    LogDescription();
    // The map's reference must come before the releases below. In the other order a sample could
    // lose its last reference and be unloaded in between. The task does not give this reference
    // back itself.
    m_map->AddReference();
    // The map's own references keep its samples loaded.
    for (CSampleData* sample : samples)
        sample->Release();
    SetStatus(kCompleted);
    return kCompleted;
}

// ---- CCreateSfzRegionsTask -----------------------------------------------------------------------

CCreateSfzRegionsTask::CCreateSfzRegionsTask(CSfzRegion* group, const char* sampleFolder,
                                             std::vector<std::string> files, CTaskManager* manager, int mode,
                                             int startKey, int keyStep, CWaveTableManager* library)
    : CAsyncTask("Create sample regions", "", manager), m_group(group), m_sampleFolder(sampleFolder ? sampleFolder : ""),
      m_files(std::move(files)), m_mode(mode), m_startKey(startKey), m_keyStep(keyStep), m_library(library)
{
    // Held until the destructor, because Run reads the group and builds every region on it. A null
    // group is accepted and makes Run complete without creating anything.
    if (m_group)
        m_group->AddRef();
}

CCreateSfzRegionsTask::~CCreateSfzRegionsTask()
{
    // Frees only regions nobody took; after TakeCreatedRegions the list is empty and this loop
    // does nothing.
    for (CSfzRegion* region : m_created)
        region->Release();
    if (m_group)
        m_group->Release();
}

std::vector<CSfzRegion*> CCreateSfzRegionsTask::TakeCreatedRegions()
{
    // Swapping empties m_created, so the destructor cannot release regions that now belong to the
    // caller. A second call returns an empty list.
    std::vector<CSfzRegion*> regions;
    regions.swap(m_created);
    return regions;
}

// Makes one region on a single key with the given velocity band, or notes the file as skipped.
// Progress advances in both cases, so one call per file, each adding 1/n, brings it to 1.
void CCreateSfzRegionsTask::AddRegion(const CWaveformInformation* entry, const SBand& band, const char* sampleName,
                                      float& progress, float step)
{
    progress += step;
    // Callers may count past the keyboard and leave the check to this line. With start key 120 and
    // step 5, the files get 120 and 125, and the third, at 130, is skipped.
    if (band.key < 0 || band.key > 127 || band.low < 0 || band.low > band.high || band.high > 127)
    {
        // Past the last key or the last velocity there is no band for the file.
        m_skipped.push_back(entry->path);
        LogText("No sample region for file (key or velocity out of range): ", LOG_NORMAL);
        LogLine(entry->path, LOG_NORMAL);
        return;
    }
    auto* region = new CSfzRegion(m_group, "region");
    Lock();
    m_progress = progress;
    Unlock();
    SetDescription("Adding sample region: ", sampleName);
    LogDescription();
    region->SetPitchKeycenter(band.key);
    region->SetLoKey(band.key);
    region->SetHiKey(band.key);
    region->SetLoVel(band.low);
    region->SetHiVel(band.high);
    region->SetSampleName(sampleName);
    region->SetSeqPosition(1);
    region->SetRoundRobinSet(nullptr);
    region->SetSelected(true);
    CSampleData* sample = region->GetSampleData();
    // Cue markers take precedence over a loop: a sample with more than two of them gets no loop
    // settings here, even if it has loop points. A region without sample data keeps its defaults
    // for both.
    if (sample && sample->GetCueMarkerCount() > 2)
    {
        region->SetSliceTempo(float(entry->tempo));
        region->SetPlaybackEngine(1);
    }
    else if (sample && sample->GetLoopEnd() > sample->GetLoopStart())
    {
        region->SetLoopMode(2);
        region->SetLoopStart(sample->GetLoopStart());
        region->SetLoopEnd(sample->GetLoopEnd());
    }
    // The reference from construction passes to the list, so there is no extra AddRef.
    m_created.push_back(region);
}

// Works in three stages: load the files found in the search paths, regroup the list, then lay out
// regions by mode. The early return for an empty file list also protects the divisions by the file
// count further down.
int CCreateSfzRegionsTask::Run()
{
    SetStatus(kRunning);
    if (!m_group || m_files.empty())
    {
        SetStatus(kCompleted);
        return kCompleted;
    }
    CWaveformInformationList list(m_files, false);
    // A copy of the order before Regroup, used by the modes that place files one after another.
    // The loading loop pairs importOrder[i] with m_files[i], so the list must hold one entry per
    // file in the same order.
    const std::vector<CWaveformInformation*> importOrder = list.GetEntries();
    const float step = 1.0f / float(m_files.size());

    CSfzFile* map = m_group->GetRoot();
    // Only an empty map takes its default path from the first file; a map with content keeps the
    // path its samples may rely on.
    if (map && map->IsEmpty())
    {
        char folder[kMaxPath];
        GetParentPath(m_files.front().c_str(), folder, true);
        map->SetDefaultPath(folder);
    }

    CWaveTableManager* library = m_library ? m_library : GetWaveTableManager();
    CSearchPathList* paths = library ? library->GetSampleSearchPaths() : nullptr;
    // A file the search paths do not know is passed over here but still gets a region later.
    // Without search paths the whole loading stage is skipped.
    for (size_t i = 0; i < m_files.size() && paths && !IsStopRequested(); ++i)
    {
        const std::string target = m_sampleFolder + "/" + FileNameOf(m_files[i].c_str());
        SFileSearchResult* result = paths->FindResultByPath(target.c_str());
        if (!result)
            continue;
        SetProgress(0.0f);
        SetDescription("Loading wave file: ", result->fileName);
        LogDescription();
        // A negative velocity counts as not set and is filled with the larger of the two measured
        // levels; one already present is kept.
        if (importOrder[i]->velocity < 0.0f)
            importOrder[i]->velocity = std::max(result->level1, result->level2);
        CWaveLibraryScope scope(library);
        library->GetSampleForSearchResult(result, true);
    }
    // The last check for a stop. It comes before the first region is made, so a stopped run leaves
    // no partial set behind.
    if (IsStopRequested())
    {
        SetStatus(kFailed);
        return kFailed;
    }
    list.Regroup();

    int mode = m_mode;
    // With no root key in any entry, mode 1 has nothing to place by and falls back to stepping
    // from the start key.
    if (mode == 1 && list.CountRootKeys() == 0)
        mode = 2;
    float progress = 0.0f;
    // Velocity layers of the entries in sorted order: 127 / n per layer, the last up to 127.
    auto layers = [&](const std::vector<CWaveformInformation*>& entries, int key, bool relativeNames) {
        float s = 0.0f;
        int previousHigh = -1;
        // Three entries give a width of 42.33 and the bands 0-42, 43-84 and 85-127. Past 127
        // entries the width drops below 1 and some bands come out empty: with 254, the third would
        // run from 2 to 1, and AddRegion skips it.
        const float width = 127.0f / float(entries.size());
        for (size_t j = 0; j < entries.size(); ++j)
        {
            s += width;
            const int high = j + 1 == entries.size() ? 127 : int(s);
            const int low = previousHigh + 1;
            previousHigh = high;
            std::string name;
            if (relativeNames)
            {
                char relative[kMaxPath];
                GetRelativePath(entries[j]->path, m_sampleFolder.c_str(), relative);
                name = relative;
            }
            else
                name = FileNameOf(entries[j]->path);
            AddRegion(entries[j], {key, low, high}, name.c_str(), progress, step);
        }
    };
    if (mode == 1)
    {
        for (int32_t g = 0; g < list.GetGroupCount(); ++g)
        {
            int32_t keys[128];
            const int32_t count = list.GetGroupRootKeys(g, keys, 128);
            std::vector<CWaveformInformation*> entries;
            // A group without root keys is stacked as velocity layers on the start key; otherwise
            // each of its keys gets a stack of its own.
            if (count == 0)
            {
                list.GetGroupEntries(g, entries);
                layers(entries, m_startKey, false);
                continue;
            }
            for (int32_t k = 0; k < count; ++k)
            {
                entries.clear();
                list.GetGroupEntriesWithRootKey(g, keys[k], entries);
                layers(entries, keys[k], true);
            }
        }
    }
    else if (mode == 2 || mode == 4 || mode == 5)
    {
        // Chromatic steps, or (a drop on the keyboard strip) white or black keys one after another,
        // as the drop's preview showed them.
        auto isBlack = [](int k) {
            // The second modulo keeps negative keys in 0..11, so -1 becomes 11. Key 61 gives 1, a
            // black key.
            const int n = ((k % 12) + 12) % 12;
            return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
        };
        int key = m_startKey;
        for (CWaveformInformation* entry : importOrder)
        {
            AddRegion(entry, {key, 1, 127}, FileNameOf(entry->path).c_str(), progress, step);
            // The first file takes the start key whatever its colour; only later ones are matched.
            // Mode 4 from 60 goes on to 62, 64, 65, and mode 5 from 61 to 63, 66. The search stops
            // at 128, and AddRegion skips the files from there on.
            if (mode == 2)
                key += m_keyStep;
            else
                do
                    ++key;
                while (key <= 127 && isBlack(key) != (mode == 5));
        }
    }
    else
    {
        const int n = int(importOrder.size());
        // Whole-number layers, with the remainder going to the last: four files give m = 31 and
        // the bands 0-31, 32-62, 63-93 and 94-127.
        const int m = 127 / n;
        int previousHigh = -1;
        for (int i = 0; i < n; ++i)
        {
            const int low = previousHigh + 1;
            const int high = i + 1 == n ? 127 : (i + 1) * m;
            previousHigh = high;
            AddRegion(importOrder[size_t(i)], {m_startKey, low, high}, FileNameOf(importOrder[size_t(i)]->path).c_str(),
                      progress, step);
        }
    }
    // Skipped files do not make the task fail; their number becomes the final description.
    if (!m_skipped.empty())
    {
        char count[16];
        IntToText(int(m_skipped.size()), count, 10);
        SetDescription("Files without a sample region: ", count);
        LogDescription();
    }
    SetStatus(kCompleted);
    return kCompleted;
}

// ---- Start and end detection ---------------------------------------------------------------------

CDetectSfzRegionPointsTask::CDetectSfzRegionPointsTask(void* editor, const std::vector<CSfzRegion*>& regions,
                                                       float threshold, CTaskManager* manager, CLock* commandLock)
    : CAsyncTask("Detect start end points", "", manager), m_threshold(threshold),
      m_command(std::make_unique<CDynamicObjectUpdateCommand>(commandLock)), m_editor(editor)
{
    CWaveTableManager* library = GetWaveTableManager();
    for (CSfzRegion* region : regions)
    {
        CSampleData* sample = region ? region->GetSampleData() : nullptr;
        if (!sample)
            continue;
        CSfzFile* map = region->GetRoot();
        // The map's own library is asked first, then the process's one. A region that only shows
        // the placeholder has no real audio to measure and is left out.
        const CSampleData* placeholder = map && map->GetLibrary() ? map->GetLibrary()->GetSfzPlaceholderSample()
                                         : library                 ? library->GetSfzPlaceholderSample()
                                                                   : nullptr;
        if (sample == placeholder)
            continue;
        // The editor may remove the region (and so its sample) while the task runs.
        region->AddRef();
        sample->AddReference();
        // The two lists grow together, so index i names a region and its sample in RunAll.
        m_regions.push_back(region);
        m_samples.push_back(sample);
        m_totalFrames += sample->GetFrameCount();
    }
}

CDetectSfzRegionPointsTask::~CDetectSfzRegionPointsTask()
{
    for (CSampleData* sample : m_samples)
        sample->Release();
    for (CSfzRegion* region : m_regions)
        region->Release();
}

// Uses one envelope buffer for all regions, so each measurement overwrites the last. The buffer is
// freed at the end because the task can live on until its command is taken.
int CDetectSfzRegionPointsTask::RunAll(bool endPoints)
{
    SetStatus(kRunning);
    m_envelope.assign(size_t(kMaxWindows), 0.0f);
    for (size_t i = 0; i < m_regions.size(); ++i)
    {
        CSampleData* sample = m_samples[i];
        Lock();
        m_progress = m_totalFrames > 0 ? float(double(m_doneFrames) / double(m_totalFrames)) : 0.0f;
        Unlock();
        SetDescription("Processing wave file: ", sample->GetName(), 127);
        if (endPoints)
            DetectEnd(m_regions[i], sample);
        else
            DetectStart(m_regions[i], sample);
        m_doneFrames += sample->GetFrameCount();
    }
    m_envelope.clear();
    m_envelope.shrink_to_fit();
    SetStatus(kCompleted);
    return kCompleted;
}

namespace
{
// The sample's 1 ms envelope over at most the buffer's windows; the window count, 0 when the
// sample cannot be measured (below 1 kHz there is no whole frame per millisecond).
int32_t MeasureEnvelope(CSampleData* sample, float* envelope, int32_t capacity, int32_t& ms, int32_t& peak,
                        float& peakValue)
{
    // Frames per window, rounded down: 44100 Hz gives 44, so an 88200-frame sample has 2004
    // windows.
    ms = sample->GetSampleRate() / 1000;
    if (ms <= 0)
        return 0;
    const int32_t windows = std::min(sample->GetFrameCount() / ms, capacity);
    if (windows <= 0 || !sample->GetSamples())
        return 0;
    peak = 0;
    peakValue = 0.0f;
    const int32_t step = sample->ComputeLevelEnvelope(0, windows * ms, envelope, peak, peakValue, 1, 2, 100, 1000,
                                                      capacity);
    // Callers turn a window index into a frame by multiplying with ms, which holds only if the
    // envelope used that same step.
    return step == ms ? windows : 0;
}
}  // namespace

// Looks for the first window that reaches the threshold and is soon followed by a clear rise, then
// records an offset slightly before it. If none is found, nothing is recorded.
void CDetectSfzRegionPointsTask::DetectStart(CSfzRegion* region, CSampleData* sample)
{
    int32_t ms = 0, peak = 0;
    float peakValue = 0.0f;
    float* env = m_envelope.data();
    const int32_t windows = MeasureEnvelope(sample, env, kMaxWindows, ms, peak, peakValue);
    if (windows <= 10)
        return;
    const float t = m_threshold * 0.01f;
    // The threshold is a percentage, so 5 becomes 0.05. A sample already that loud in its first
    // window has no quiet lead-in to cut.
    if (env[0] >= t)
        return;
    int32_t k = 1;
    // The limit leaves room for the ten windows read ahead: with 100 windows k stays at 89 or
    // below, and k + 10 at 99.
    while (k < windows - 10 && env[k] < t)
        ++k;
    bool found = false;
    while (k < windows - 10 && !found)
    {
        if (env[k] >= t)
        {
            // A window counts as the start if one of the next ten is at least four times as loud
            // while rises outnumber falls up to there. With t = 0.05 and env[k] = 0.06, the values
            // 0.10 and 0.25 succeed on the second, since 0.25 exceeds 0.24.
            int falls = 0, rises = 0;
            for (int32_t j = k + 1; j <= k + 10; ++j)
            {
                if (env[j] < env[k])
                    ++falls;
                else
                    ++rises;
                if (env[j] >= t && env[j] >= 4.0f * env[k] && rises > falls)
                {
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            ++k;
    }
    if (!found)
        return;
    // Steps back two windows to keep the beginning of the attack: k = 20 at 44 frames gives frame
    // 792. An offset of 0 would change nothing and is not recorded.
    const int32_t frame = (k > 2 ? k - 2 : k) * ms;
    const int32_t offset = sample->FindPreviousZeroCrossing(frame);
    if (offset > 0)
        m_command->RecordIntChange(region, kSfzOffset, offset);
}

// Follows the decay after the loudest window in blocks of 100 windows, each represented by its
// maximum, and records an end and a fade-out length together. A tail that never falls far enough
// records neither.
void CDetectSfzRegionPointsTask::DetectEnd(CSfzRegion* region, CSampleData* sample)
{
    int32_t ms = 0, p = 0;
    float v = 0.0f;
    float* env = m_envelope.data();
    const int32_t windows = MeasureEnvelope(sample, env, kMaxWindows, ms, p, v);
    if (windows <= 0 || p < 0 || p >= windows)
        return;
    const int32_t blocks = std::min((windows - p) / 100, kMaxBlocks);
    std::vector<float> B(size_t(std::max(blocks, 0)), 0.0f);
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t w = p + 100 * b; w < p + 100 * b + 100; ++w)
            B[size_t(b)] = std::max(B[size_t(b)], env[w]);
    // Reads both neighbours, so the first and last blocks never qualify and at least three blocks
    // are needed after the peak.
    auto falling = [&](int32_t b, float x) {
        return b >= 1 && b < blocks - 1 && B[size_t(b)] < x && B[size_t(b)] <= B[size_t(b - 1)] &&
               B[size_t(b)] > B[size_t(b + 1)];
    };
    auto first = [&](int32_t from, float x) {
        for (int32_t b = std::max(from, 1); b < blocks - 1; ++b)
            if (falling(b, x))
                return b;
        return -1;
    };
    const int32_t c1 = first(1, 0.01f * v);
    if (c1 < 0)
        return;
    // Both later searches start behind the previous hit, which keeps p1 < p2 < p3 and so the fade
    // longer than zero.
    const int32_t c2 = first(c1 + 1, 0.033f * v);
    const int32_t c3 = first((c2 >= 0 ? c2 : c1) + 1, 0.001f * v);
    const int32_t p1 = p + 100 * c1;
    // A missing hit is replaced by one block after the previous point. With p = 50, c1 = 5, c2 = 7
    // and no c3, the points are 550, 750 and 850; the fade runs from 750 to 850, which is 4400
    // frames at 44 per window.
    const int32_t p2 = c2 >= 0 ? p + 100 * c2 : p1 + 100;
    const int32_t p3 = c3 >= 0 ? p + 100 * c3 : p2 + 100;
    const int32_t fadeStart = std::min(p2, p1 + 1000);
    const int32_t end = std::min(p3, fadeStart + 1000);
    const int64_t endFrame64 = int64_t(end) * ms;
    const int32_t frames = sample->GetFrameCount();
    // The replacement points can land exactly on the frame count, so the last valid frame is used
    // there.
    const int32_t endFrame = endFrame64 >= frames ? frames - 1 : sample->FindPreviousZeroCrossing(int32_t(endFrame64));
    m_command->RecordIntChange(region, kSfzEnd, endFrame);
    m_command->RecordIntChange(region, kSfzFadeOut, (end - fadeStart) * ms);
}
