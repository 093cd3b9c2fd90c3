// Batch edits and checks of preset libraries: each task loads the presets of its list one after
// another into the editor's synth instance and works on the loaded preset (attributes and macros,
// previews through the outside encoder, preview information from a table, level normalisation,
// resources into an archive, metadata checks). Failures are counted and reported (the report file
// of the task, else the log); names from presets never leave the folder they are written into.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/framework/TaskManager.h"

class CComplexMidiSynthPreset;
class CMidiSynthPlugin;
class CMyArchive;
class CTextBuffer;
struct SPresetInfo;

// A text from a preset (name, bank) as one file or folder name: separators and the other
// characters a name cannot hold become "_", and a name of dots only becomes "_".
std::string MakeSafeFileName(const char* text);

// The rows of the list of presets the editor shows, found by the item data they keep.
class IPresetRows
{
public:
    virtual ~IPresetRows() = default;
    virtual int FindRowByData(uint64_t data) = 0;
    virtual void SetRowText(int row, const char* text, uint64_t data) = 0;
};

class CPresetBatchTask : public CAsyncTask
{
public:
    CPresetBatchTask(const char* title, const char* description, std::vector<SPresetInfo*> presets,
                     CMidiSynthPlugin* synth, CTaskManager* manager, const char* reportPath);
    ~CPresetBatchTask() override;
    int Run() override;

    int GetErrorCount() const { return m_errors; }
    int GetPresetCount() const { return int(m_presets.size()); }

protected:
    // The work on the loaded preset i.
    virtual void Work(size_t i) = 0;
    virtual void BeforeLoop() {}
    // After the loop (and before the report is written); returns the task's result.
    virtual int AfterLoop() { return kCompleted; }
    // After each preset's step of progress.
    virtual void AfterPreset(size_t) {}
    virtual SPresetInfo* PresetAt(size_t i) const { return m_presets[i]; }
    virtual size_t Count() const { return m_presets.size(); }
    virtual int ExtraSteps() const { return 0; }
    // A load from the bank that stores the preset, else from its file.
    virtual int Load(SPresetInfo* info);

    // Report lines (the log for tasks without a report).
    void Report(const char* text, const char* more = nullptr);
    void Error(const char* text, const char* more = nullptr);
    bool Save(const char* path, const char* name);
    bool AllocateScratch();
    void FreeScratch();

    std::vector<SPresetInfo*> m_presets;
    CMidiSynthPlugin* m_synth;
    std::string m_reportPath;
    CTextBuffer* m_report = nullptr;
    int m_errors = 0;
    float m_step = 0.0f;
    float* m_scratch[2] = {};
    void* m_scratchBlocks[2] = {};
};

class CAssignPresetAttributesTask : public CPresetBatchTask
{
public:
    struct SFlags
    {
        bool assignMacros = false, assignFromName = false, setSecondCategory = false, detectPreviewInfo = false;
    };
    // Presets stored in banks are dropped: only preset files are edited.
    CAssignPresetAttributesTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth, IPresetRows* rows,
                                const SFlags& flags, const char* secondCategory, const char* author,
                                const char* company, const char* bank, const char* reportPath, CTaskManager* manager);
    // Renamed presets' rows take their new names, on the GUI thread.
    void OnBatchEnded() override;

protected:
    int Load(SPresetInfo* info) override;
    void Work(size_t i) override;
    int AfterLoop() override;
    // The attributes from the name codes; true when that changed the preset's name.
    virtual bool AssignAttributesFromName(CComplexMidiSynthPreset* preset);

private:
    struct SRename
    {
        uint64_t oldKey, newKey;
        std::string name;
    };
    IPresetRows* m_rows;
    SFlags m_flags;
    std::string m_secondCategory, m_author, m_company, m_bank;
    std::vector<SRename> m_renames;
};

class CGeneratePresetPreviewTask : public CPresetBatchTask
{
public:
    // The encoder is the program set as the FFmpeg path unless one is given.
    CGeneratePresetPreviewTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth, const char* reportPath,
                               const char* previewsFolder, CTaskManager* manager, const char* encoderPath = nullptr);

protected:
    void BeforeLoop() override;
    void Work(size_t i) override;
    int AfterLoop() override;

private:
    std::string m_previewsFolder;
    std::string m_encoder;
};

struct SPreviewInfoRecord
{
    SPresetInfo* preset = nullptr;
    int32_t note = 60, velocity = 100, modWheel = 0, unused = 0, length = 2, totalLength = 2;
    uint8_t chord = 0;
};

class CUpdatePresetPreviewInfoTask : public CPresetBatchTask
{
public:
    CUpdatePresetPreviewInfoTask(std::vector<SPreviewInfoRecord*> records, CMidiSynthPlugin* synth,
                                 const char* targetFolder, CTaskManager* manager);

protected:
    SPresetInfo* PresetAt(size_t i) const override { return m_records[i]->preset; }
    size_t Count() const override { return m_records.size(); }
    void Work(size_t i) override;

private:
    std::vector<SPreviewInfoRecord*> m_records;
    std::string m_targetFolder;
};

class CNormalizePresetLevelsTask : public CPresetBatchTask
{
public:
    CNormalizePresetLevelsTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth, CTaskManager* manager);

protected:
    void BeforeLoop() override { AllocateScratch(); }
    void Work(size_t i) override;
    int AfterLoop() override;
};

class CSavePresetResourcesToArchiveTask : public CPresetBatchTask
{
public:
    CSavePresetResourcesToArchiveTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth, CMyArchive* archive,
                                      bool includeFactory, bool includeWaveforms, bool includeSfz,
                                      CTaskManager* manager);

protected:
    int ExtraSteps() const override { return 1; }
    void Work(size_t i) override;
    // Saves the archive; 4 when it could not be written.
    int AfterLoop() override;

private:
    CMyArchive* m_archive;
    bool m_includeFactory, m_includeWaveforms, m_includeSfz;
};

class CVerifyPresetMetadataTask : public CPresetBatchTask
{
public:
    CVerifyPresetMetadataTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth, bool checkMacros,
                              bool checkCategories, bool checkPerformanceControls, const char* reportPath,
                              CTaskManager* manager);

protected:
    void Work(size_t i) override;

private:
    bool m_checkMacros, m_checkCategories, m_checkPerformance;
};
