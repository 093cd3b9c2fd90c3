// Background tasks of the sample-map editor: loading a map's samples, building regions from
// imported files, and proposing start points or end points with fade-outs from the samples'
// level envelopes. The tasks own what they make (the new regions, the recorded changes) until
// the editor takes it when the batch ends; a detached batch frees it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/framework/TaskManager.h"

class CDynamicObjectUpdateCommand;
class CLock;
class CSampleData;
class CSfzFile;
class CSfzRegion;
class CWaveTableManager;

class CLoadSfzTask : public CAsyncTask
{
public:
    CLoadSfzTask(CSfzFile* map, CTaskManager* manager);
    // The map of that path in the library, found when the task runs.
    CLoadSfzTask(const char* path, CWaveTableManager* library, CTaskManager* manager);
    // 3, or 4 when the path names no known map.
    int Run() override;
    CSfzFile* GetSfzFile() const { return m_map; }

private:
    char m_path[512] = {};
    CWaveTableManager* m_library = nullptr;
    CSfzFile* m_map = nullptr;
};

class CCreateSfzRegionsTask : public CAsyncTask
{
public:
    // Mode 1 root keys from the file names (velocity layers per key), 2 one key per file from
    // the start key in steps, 3 velocity layers on the start key. The library gives the sample
    // search paths (the process's one unless given).
    CCreateSfzRegionsTask(CSfzRegion* group, const char* sampleFolder, std::vector<std::string> files,
                          CTaskManager* manager, int mode, int startKey, int keyStep,
                          CWaveTableManager* library = nullptr);
    ~CCreateSfzRegionsTask() override;
    int Run() override;

    // The new regions, in creation order, each with one reference that passes to the caller.
    std::vector<CSfzRegion*> TakeCreatedRegions();
    const std::vector<CSfzRegion*>& GetCreatedRegions() const { return m_created; }
    // Files that got no region: their key or velocity band fell outside 0..127.
    const std::vector<std::string>& GetSkippedFiles() const { return m_skipped; }

private:
    struct SBand
    {
        int key, low, high;
    };
    void AddRegion(const class CWaveformInformation* entry, const SBand& band, const char* sampleName, float& progress,
                   float step);

    CSfzRegion* m_group;
    std::string m_sampleFolder;
    std::vector<std::string> m_files;
    std::vector<CSfzRegion*> m_created;
    std::vector<std::string> m_skipped;
    int m_mode;
    int m_startKey;
    int m_keyStep;
    CWaveTableManager* m_library;
};

// What both detection tasks share: the regions with a real sample, held (region and sample)
// while the task lives, and the command that records the proposed changes.
class CDetectSfzRegionPointsTask : public CAsyncTask
{
public:
    CDetectSfzRegionPointsTask(void* editor, const std::vector<CSfzRegion*>& regions, float threshold,
                               CTaskManager* manager, CLock* commandLock);
    ~CDetectSfzRegionPointsTask() override;

    int GetRegionCount() const { return int(m_regions.size()); }
    int64_t GetTotalFrames() const { return m_totalFrames; }
    CDynamicObjectUpdateCommand* GetUpdateCommand() const { return m_command.get(); }
    // The recorded changes pass to the caller (the editor runs them as one undoable step).
    CDynamicObjectUpdateCommand* TakeUpdateCommand() { return m_command.release(); }
    // The envelope holds at most this many 1 ms windows; longer samples are analysed over it.
    static constexpr int32_t kMaxWindows = 65536;
    static constexpr int32_t kMaxBlocks = 1024;

protected:
    // Per region: progress and description, then the analysis.
    int RunAll(bool endPoints);
    void DetectStart(CSfzRegion* region, CSampleData* sample);
    void DetectEnd(CSfzRegion* region, CSampleData* sample);

    float m_threshold;
    int64_t m_totalFrames = 0;
    int64_t m_doneFrames = 0;
    std::vector<CSfzRegion*> m_regions;
    std::vector<CSampleData*> m_samples;
    std::unique_ptr<CDynamicObjectUpdateCommand> m_command;
    void* m_editor;
    std::vector<float> m_envelope;
};

class CDetectSfzRegionStartPointsTask : public CDetectSfzRegionPointsTask
{
public:
    using CDetectSfzRegionPointsTask::CDetectSfzRegionPointsTask;
    int Run() override { return RunAll(false); }
};

class CDetectSfzRegionEndPointsTask : public CDetectSfzRegionPointsTask
{
public:
    using CDetectSfzRegionPointsTask::CDetectSfzRegionPointsTask;
    int Run() override { return RunAll(true); }
};
