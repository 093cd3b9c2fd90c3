/*
 * Runs a list of presets through one synth instance, with Run as the fixed frame and the derived
 * tasks filling in its hooks: BeforeLoop, then Load, Work and AfterPreset for each preset, then
 * AfterLoop. Work is reached once the load returned 0 and the root, if there is one, lists no
 * missing resources; a failing preset is counted and the loop goes on. Report text gathers in
 * memory and is written after AfterLoop, so errors raised there still reach the file. Tasks that
 * need scratch buffers allocate them in BeforeLoop, and Run frees them. Renames are noted during
 * the run and reach the editor's rows in OnBatchEnded.
 */
#include "gui/framework/PresetTasks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/PresetManager.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "foundation/TextBuffer.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

namespace
{
// Length of one scratch buffer in floats, not bytes. The synth calls get the two buffers without a
// length, so a change here has to agree with what they expect.
constexpr int kScratchFloats = 4096;

// The result is copied out of the stack buffer, so it stays valid after the return. The caller
// adds its own "/" before the file name.
std::string FolderOf(const char* path)
{
    char folder[kMaxPath];
    GetParentPath(path, folder, true);
    return folder;
}

// A null root, an unknown id and a null text all come back as an empty string, so callers need one
// test only. The result is a copy and does not follow later changes of the parameter.
std::string Text(CMasterChunkInstance* root, const char* id)
{
    CStringParameter* p = root ? root->GetTextParameter(id) : nullptr;
    const char* t = p ? p->GetText() : nullptr;
    return t ? t : "";
}

// Does nothing when the root or the parameter is missing; no error is counted for it.
void SetText(CMasterChunkInstance* root, const char* id, const char* text)
{
    if (CStringParameter* p = root ? root->GetTextParameter(id) : nullptr)
        p->SetValueFromText(text, false);
}

// The preview values count whole units of the parameters' steps (notes, seconds, velocities).
void SetUnits(CMasterChunkInstance* root, const char* id, int units)
{
    // The shift scales the units up as integers, and the division is done in floats so that the
    // fraction survives; an integer division would drop it. 0 units give 0.0.
    if (CParameter* p = root ? root->FindParameter(id) : nullptr)
        p->SetValue(float(units << kParameterStepShift) / float(kParameterFullScale), false, false);
}
}  // namespace

// Works byte by byte and keeps the length: "Bass: A/B" becomes "Bass_ A_B", and "../x" becomes
// ".._x", which no longer names another folder. A null text is treated like an empty one and gives
// "_".
std::string MakeSafeFileName(const char* text)
{
    std::string name = text ? text : "";
    bool dotsOnly = true;
    for (char& c : name)
    {
        // Compared as unsigned, since a signed char from 128 up would be negative, pass as below
        // 32 and turn the bytes of UTF-8 letters into "_".
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 32 || u == 127)
            c = '_';
        // Tested after the replacement, so a replaced character counts as something other than a
        // dot: "./" becomes "._" and is kept.
        if (c != '.')
            dotsOnly = false;
    }
    // "." and ".." would name the folder itself and its parent, and an empty name would leave
    // nothing but the extension.
    if (name.empty() || dotsOnly)
        return "_";
    return name;
}

// ---- The preset loop -----------------------------------------------------------------------------

CPresetBatchTask::CPresetBatchTask(const char* title, const char* description, std::vector<SPresetInfo*> presets,
                                   CMidiSynthPlugin* synth, CTaskManager* manager, const char* reportPath)
    : CAsyncTask(title, description, manager), m_presets(std::move(presets)), m_synth(synth),
      m_reportPath(reportPath ? reportPath : "")
{
}

// Covers a task that allocated but never finished its run. After a full run the scratch pointers
// are already null, so freeing again does nothing.
CPresetBatchTask::~CPresetBatchTask()
{
    FreeScratch();
    delete m_report;
}

// The two parts are joined without a separator, so the callers put the colon and space into one of
// them.
void CPresetBatchTask::Report(const char* text, const char* more)
{
    std::string line = text ? text : "";
    if (more)
        line += more;
    // The buffer is made inside Run, after BeforeLoop, so on a first run a line reported from
    // BeforeLoop goes to the log even when the task has a report path.
    if (m_report)
        m_report->AppendLine(line.c_str());
    else
        LogLine(line.c_str(), LOG_NORMAL);
}

// The count decides at the end of Run whether the report is opened for the user. It does not
// change the task's status, which comes from AfterLoop.
void CPresetBatchTask::Error(const char* text, const char* more)
{
    ++m_errors;
    Report(text, more);
}

// A failure is counted here, so callers may ignore the result; the batch goes on with the next
// preset. A missing synth counts as a failed save.
bool CPresetBatchTask::Save(const char* path, const char* name)
{
    if (m_synth && m_synth->SavePresetFile(path))
        return true;
    Error("Could not save preset: ", name);
    return false;
}

bool CPresetBatchTask::AllocateScratch()
{
    // Two pointers are kept per buffer: the aligned address to work with, and the block it lies
    // in, which is the one to free. A buffer that already exists is kept, so a repeated call does
    // not leak.
    for (int i = 0; i < 2; ++i)
        if (!m_scratch[i])
            m_scratch[i] = static_cast<float*>(AllocAligned64(kScratchFloats, &m_scratchBlocks[i], sizeof(float)));
    return m_scratch[0] && m_scratch[1];
}

void CPresetBatchTask::FreeScratch()
{
    for (int i = 0; i < 2; ++i)
    {
        // The block is freed, not the aligned address, because free accepts only the pointer the
        // allocator returned. Setting both to null makes a second call harmless.
        std::free(m_scratchBlocks[i]);
        m_scratchBlocks[i] = nullptr;
        m_scratch[i] = nullptr;
    }
}

// Run takes 0 as success and anything else as a failed load. A preset in a bank is found by its
// name inside the bank file; one without a bank file is found by its path.
int CPresetBatchTask::Load(SPresetInfo* info)
{
    if (info->bankFile[0])
        return m_synth->LoadPreset(info->name, info->bankFile, -1, nullptr, 1, 0);
    return m_synth->LoadPresetFile(info->path, -1, nullptr, 1, false);
}

// Returns what AfterLoop decides, so a batch in which presets failed can still end as completed;
// GetErrorCount tells the difference.
int CPresetBatchTask::Run()
{
    const size_t count = Count();
    const size_t steps = count + size_t(ExtraSteps());
    // With 4 presets and 1 extra step each step is 1/5 = 0.2. The extra steps are added by the
    // task itself in AfterLoop. An empty batch gets 0 instead of a division by zero.
    m_step = steps ? 1.0f / float(steps) : 0.0f;
    m_errors = 0;
    // Before the report opens: the preview task makes the folder the report lies in.
    BeforeLoop();
    FILE* reportFile = nullptr;
    if (!m_reportPath.empty())
    {
        // A second run of the same task starts with an empty report instead of appending to the
        // old one.
        delete m_report;
        m_report = new CTextBuffer(4096);
        // Opened first, so an old report is emptied at once.
        reportFile = OpenStdioFile(m_reportPath.c_str(), "wb");
        // The batch still runs without its file. The message goes straight to the log, because
        // lines sent to the report would not be seen.
        if (!reportFile)
        {
            ++m_errors;
            LogText("Could not write report: ", LOG_NORMAL);
            LogLine(m_reportPath.c_str(), LOG_NORMAL);
        }
    }
    SetStatus(kRunning);
    SetProgress(0.0f);
    // Without a synth no preset is touched, but AfterLoop and the report still follow.
    for (size_t i = 0; i < count && m_synth; ++i)
    {
        // A null entry is skipped whole, without a load, Work or AfterPreset. The index still
        // advances, so Work(i) can use i on the task's own lists.
        SPresetInfo* info = PresetAt(i);
        if (!info)
            continue;
        SetDescription("Loading preset: ", info->name, 127);
        LogDescription();
        // Without a report this line would go to the log, where LogDescription has just put the
        // same text.
        if (m_report)
            Report("Loading preset: ", info->name);
        const int result = Load(info);
        // Fetched after the load and not kept from the preset before.
        CMasterChunkInstance* root = m_synth->GetRoot();
        if (result != 0)
            Error("Could not load preset: ", info->name);
        else if (root && !root->GetMissingResources().empty())
        {
            // The preset did load, but Work is left out so that an incomplete preset is not edited
            // or saved. However many resources are missing, this adds one error: the names go
            // through Report, which does not count.
            Error("The following errors occured while loading preset: ", info->name);
            for (const std::string& missing : root->GetMissingResources())
                Report(missing.c_str());
        }
        else
            Work(i);
        if (m_report)
            m_report->AppendLine("");
        AddProgress(m_step);
        AfterPreset(i);
    }
    // Has to run before the report is written, so that an error from the last step is in the file
    // and in the count.
    const int status = AfterLoop();
    FreeScratch();
    if (m_report)
    {
        if (reportFile)
        {
            const size_t length = size_t(m_report->GetLength());
            const bool written = std::fwrite(m_report->GetText(), 1, length, reportFile) == length;
            // The close is checked as well as the write, because buffered data may fail to reach
            // the disk only when the file is closed.
            const bool closed = std::fclose(reportFile) == 0;
            reportFile = nullptr;
            if (!written || !closed)
            {
                ++m_errors;
                LogText("Could not write report: ", LOG_NORMAL);
                LogLine(m_reportPath.c_str(), LOG_NORMAL);
            }
            else if (m_errors && ShellOpen(m_reportPath.c_str()) <= 32)
            {
                // The report is opened only when errors were counted, and a result of 32 or less
                // is taken as failure, as with the ShellExecute call of Windows. The file is
                // closed by now, so this error shows in the log and the count alone.
                ++m_errors;
                LogText("Could not open report: ", LOG_NORMAL);
                LogLine(m_reportPath.c_str(), LOG_NORMAL);
            }
        }
    }
    // Set last, when the report is closed, so whoever waits for the end of the task finds the file
    // complete.
    SetStatus(status);
    return status;
}

// ---- Attributes and macros -----------------------------------------------------------------------

CAssignPresetAttributesTask::CAssignPresetAttributesTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth,
                                                         IPresetRows* rows, const SFlags& flags,
                                                         const char* secondCategory, const char* author,
                                                         const char* company, const char* bank,
                                                         const char* reportPath, CTaskManager* manager)
    : CPresetBatchTask("Assign Preset Attributes", "Batch assign preset attributes", {}, synth, manager, reportPath),
      m_rows(rows), m_flags(flags), m_secondCategory(secondCategory ? secondCategory : ""),
      m_author(author ? author : ""), m_company(company ? company : ""), m_bank(bank ? bank : "")
{
    // A longer text is cut to its first 1023 bytes; one of exactly 1023 stays whole.
    if (m_secondCategory.size() > 1023)
        m_secondCategory.resize(1023);
    // The base class was given an empty list, which is filled here. Count and the progress step
    // therefore cover just the presets that will be edited, and Work can use its entry without a
    // null test.
    for (SPresetInfo* info : presets)
        if (info && !info->bankFile[0])
            m_presets.push_back(info);
}

// The bank branch of the base class is not needed, since the constructor kept only presets without
// a bank file.
int CAssignPresetAttributesTask::Load(SPresetInfo* info)
{
    return m_synth->LoadPresetFile(info->path, -1, nullptr, 1, false);
}

// Edits the loaded preset in memory first, then renames the file if needed, and saves last. The
// save reads info->path after the rename step, so that order has to stay. Without a preset or root
// nothing is saved.
void CAssignPresetAttributesTask::Work(size_t i)
{
    SPresetInfo* info = m_presets[i];
    CComplexMidiSynthPreset* preset = m_synth->GetPreset();
    CMasterChunkInstance* root = m_synth->GetRoot();
    if (!preset || !root)
        return;
    bool nameChanged = false;
    if (m_flags.assignFromName)
    {
        // The name codes come first, so a bank, author or company given to the task overwrites
        // what they set. An empty one leaves the preset's text as it is.
        nameChanged = AssignAttributesFromName(preset);
        if (!m_bank.empty())
            SetText(root, "PBNK", m_bank.c_str());
        if (!m_author.empty())
            SetText(root, "PAUT", m_author.c_str());
        if (!m_company.empty())
            SetText(root, "PCMP", m_company.c_str());
        preset->AssignAutomaticAttributes();
    }
    // Here the flag alone decides: an empty second category is written too and clears the old one.
    if (m_flags.setSecondCategory)
        SetText(root, "PCT2", m_secondCategory.c_str());
    if (m_flags.detectPreviewInfo)
        m_synth->AssignPreviewAttributes();
    if (m_flags.assignMacros)
        root->AutoAssignMacros(true);
    SetDescription("Saving preset: ", info->name, 127);
    LogDescription();
    if (m_flags.assignFromName)
    {
        const std::string category = Text(root, "PCT1");
        if (nameChanged)
        {
            const std::string newName = MakeSafeFileName(preset->GetPresetName());
            // The new file stays in the folder of the old one: "Lib/Old.vlpr" with the preset name
            // "A/B" gives "Lib/A_B.vlpr". When the path comes out the same, there is nothing to
            // rename.
            const std::string newPath = FolderOf(info->path) + "/" + newName + ".vlpr";
            Report("Renamed preset: ", newName.c_str());
            if (newPath != info->path)
            {
                // Taken before the rename, because the row in the editor's list is still filed
                // under this key; info->key is read again afterwards for the new one.
                const uint64_t oldKey = info->key;
                CPresetManager* presets = GetPresetManager();
                // A preset of that name is kept: this one is saved under its old name.
                if (FileExists(newPath.c_str()) || !presets || !presets->RenamePreset(info, newPath.c_str(), false, nullptr))
                    Error("Could not rename preset (kept its name): ", info->name);
                else
                    m_renames.push_back({oldKey, info->key, newName});
            }
        }
        else if (category.empty() || category[0] == '%')
        {
            // A category text that starts with "%" is treated as not set, just like an empty one;
            // CVerifyPresetMetadataTask uses the same test. A category already set is left alone.
            Report("Assigning categories for preset: ", preset->GetPresetName());
            preset->AssignCategoriesFromName();
        }
    }
    // Also reached after a refused rename, so the attribute edits are kept either way.
    Report("Saving preset: ", info->name);
    Save(info->path, info->name);
}

// The false sends Work past its rename branch and on to the category check; an override that
// returns true turns the rename on.
bool CAssignPresetAttributesTask::AssignAttributesFromName(CComplexMidiSynthPreset* preset)
{
    // The code is looked up, but the name stays as it is: the file keeps its name.
    preset->AddCategoryCodeToName();
    return false;
}

int CAssignPresetAttributesTask::AfterLoop()
{
    // The preset manager rebuilds its metadata from the edited files.
    char folder[kMaxPath] = {};
    // The buffer starts zeroed, so if no folder is filled in, the test below skips the removal;
    // otherwise the path would become a file directly under the root.
    GetFolderPath(folder, kMaxPath, 22);
    if (folder[0])
        RemoveFile((std::string(folder) + "/VelmoraPresets.xml").c_str());
    return kCompleted;
}

void CAssignPresetAttributesTask::OnBatchEnded()
{
    if (!m_rows)
        return;
    for (const SRename& rename : m_renames)
    {
        // Searched by the key from before the rename, which the row still carries; SetRowText then
        // stores the new key with the new name. A preset whose row is no longer in the list is
        // passed over.
        const int row = m_rows->FindRowByData(rename.oldKey);
        if (row >= 0)
            m_rows->SetRowText(row, rename.name.c_str(), rename.newKey);
    }
}

// ---- Previews ------------------------------------------------------------------------------------

CGeneratePresetPreviewTask::CGeneratePresetPreviewTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth,
                                                       const char* reportPath, const char* previewsFolder,
                                                       CTaskManager* manager, const char* encoderPath)
    : CPresetBatchTask("Generate Preset Previews", "Batch generate preset previews", std::move(presets), synth,
                       manager, reportPath),
      m_previewsFolder(previewsFolder ? previewsFolder : ""), m_encoder(encoderPath ? encoderPath : "")
{
}

void CGeneratePresetPreviewTask::BeforeLoop()
{
    // The result is not checked here; without buffers, Work counts an error for each preset and
    // the batch still runs to its end.
    AllocateScratch();
    if (!m_previewsFolder.empty() && !FolderExists(m_previewsFolder.c_str()))
        CreateFolderRecursive(m_previewsFolder.c_str());
}

// Goes in two steps: the synth renders to a raw file, and the encoder turns that into the preview.
// The raw file has one fixed name for the whole batch, so presets must be handled one at a time,
// and it is removed on both ways out.
void CGeneratePresetPreviewTask::Work(size_t i)
{
    SPresetInfo* info = m_presets[i];
    const std::string raw = m_previewsFolder + "/temp.raw";
    const std::string preview = m_previewsFolder + "/" + MakeSafeFileName(info->name) + ".nksf.ogg";
    Report("Generating preview for preset: ", info->name);
    // The buffer test comes first, so the synth is not asked to render without scratch memory.
    if (!m_scratch[0] || !m_synth->GeneratePresetPreview(raw.c_str(), m_scratch[0], m_scratch[1]))
    {
        Error("Could not render preview for preset: ", info->name);
        RemoveFile(raw.c_str());
        return;
    }
    // An old preview goes first, so that a missing output shows.
    if (FileExists(preview.c_str()))
        RemoveFile(preview.c_str());
    const std::string encoder = m_encoder.empty() ? GetFFMpegPath() : m_encoder;
    // A successful launch is not taken as proof: the preview must also exist and hold more than 0
    // bytes, or the preset counts as failed.
    if (!LaunchEncoder(raw.c_str(), preview.c_str(), encoder.c_str()))
        Error("Could not encode preview for preset: ", info->name);
    else if (!FileExists(preview.c_str()) || GetFileSizeBytes(preview.c_str()) <= 0)
        Error("The encoder wrote no preview for preset: ", info->name);
    RemoveFile(raw.c_str());
}

int CGeneratePresetPreviewTask::AfterLoop()
{
    return kCompleted;
}

// ---- Preview information from a table -------------------------------------------------------------

namespace
{
// A null record gives a null preset instead of being left out, so that entry i of both lists
// belongs together.
std::vector<SPresetInfo*> PresetsOf(const std::vector<SPreviewInfoRecord*>& records)
{
    std::vector<SPresetInfo*> presets;
    for (SPreviewInfoRecord* r : records)
        presets.push_back(r ? r->preset : nullptr);
    return presets;
}
}  // namespace

// The base class is initialised before the members, so PresetsOf reads the records before
// m_records takes them over by move.
CUpdatePresetPreviewInfoTask::CUpdatePresetPreviewInfoTask(std::vector<SPreviewInfoRecord*> records,
                                                           CMidiSynthPlugin* synth, const char* targetFolder,
                                                           CTaskManager* manager)
    : CPresetBatchTask("Update preset preview info", "Batch assign preset preview infos", PresetsOf(records), synth,
                       manager, nullptr),
      m_records(std::move(records)), m_targetFolder(targetFolder ? targetFolder : "")
{
}

// Writes the table's values into the loaded preset and saves it as a copy under the target folder;
// the file it was loaded from is not written.
void CUpdatePresetPreviewInfoTask::Work(size_t i)
{
    const SPreviewInfoRecord& record = *m_records[i];
    SPresetInfo* info = record.preset;
    CMasterChunkInstance* root = m_synth->GetRoot();
    SetUnits(root, "PNTY", record.chord ? 1 : 0);
    SetUnits(root, "PNMW", record.modWheel);
    SetUnits(root, "PNVE", record.velocity);
    SetUnits(root, "PNOT", record.note);
    SetUnits(root, "PNLN", record.length);
    SetUnits(root, "PTLN", record.totalLength);
    // One folder per bank inside the target folder; the names cannot lead out of it.
    std::string folder = m_targetFolder;
    if (!FolderExists(folder.c_str()))
        CreateFolderRecursive(folder.c_str());
    if (info->bank[0])
    {
        const std::string bank = MakeSafeFileName(info->bank);
        // On failure the preset is not saved at all, rather than landing outside its bank's
        // folder. A preset with an empty bank skips this and goes straight into the target folder.
        if (!MakeFolderInside(m_targetFolder, bank.c_str()))
        {
            Error("Could not make the bank folder for preset: ", info->name);
            return;
        }
        folder += "/" + bank;
    }
    // Bank "Pads" and preset "A/B" give "Pads/A_B.vlpr" inside the target folder.
    const std::string path = folder + "/" + MakeSafeFileName(info->name) + ".vlpr";
    SetDescription("Saving preset: ", info->name, 127);
    Save(path.c_str(), info->name);
    LogDescription();
}

// ---- Levels --------------------------------------------------------------------------------------

CNormalizePresetLevelsTask::CNormalizePresetLevelsTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth,
                                                       CTaskManager* manager)
    : CPresetBatchTask("Normalize Preset Levels", "Batch normalize preset levels", std::move(presets), synth, manager,
                       nullptr)
{
}

// The normalised preset is saved over its own path. Without scratch memory it is counted as an
// error and left unsaved.
void CNormalizePresetLevelsTask::Work(size_t i)
{
    SPresetInfo* info = m_presets[i];
    SetDescription("Normalizing level for: ", info->name, 127);
    LogDescription();
    if (!m_scratch[0])
    {
        Error("Could not normalize level for: ", info->name);
        return;
    }
    m_synth->NormalizePresetLevel(m_scratch[0], m_scratch[1]);
    SetDescription("Saving preset: ", info->name, 127);
    LogDescription();
    Save(info->path, info->name);
}

int CNormalizePresetLevelsTask::AfterLoop()
{
    return kCompleted;
}

// ---- Resources into an archive -------------------------------------------------------------------

CSavePresetResourcesToArchiveTask::CSavePresetResourcesToArchiveTask(std::vector<SPresetInfo*> presets,
                                                                     CMidiSynthPlugin* synth, CMyArchive* archive,
                                                                     bool includeFactory, bool includeWaveforms,
                                                                     bool includeSfz, CTaskManager* manager)
    : CPresetBatchTask("Save preset resources to archive", "Batch save preset resources to archive",
                       std::move(presets), synth, manager, nullptr),
      m_archive(archive), m_includeFactory(includeFactory), m_includeWaveforms(includeWaveforms),
      m_includeSfz(includeSfz)
{
}

// Only gathers files into the archive object, which AfterLoop saves once for the whole batch. The
// flags are passed as factory, sfz, waveforms, while the constructor takes waveforms before sfz;
// swapped bools would compile unnoticed.
void CSavePresetResourcesToArchiveTask::Work(size_t i)
{
    SetDescription("Saving resources for: ", m_presets[i]->name, 127);
    LogDescription();
    if (CMasterChunkInstance* root = m_synth->GetRoot(); root && m_archive)
        root->CollectResourceFiles(m_archive, m_includeFactory, m_includeSfz, m_includeWaveforms);
}

int CSavePresetResourcesToArchiveTask::AfterLoop()
{
    SetDescription("Saving archive file");
    LogDescription();
    // A null archive counts as a failed save, and unlike the other tasks here the failure also
    // becomes the task's status.
    const bool saved = m_archive && m_archive->Save();
    if (!saved)
        Error("Could not save archive file");
    // The step announced by ExtraSteps: with 9 presets the step is 0.1, and this adds the last
    // tenth.
    AddProgress(m_step);
    return saved ? kCompleted : kFailed;
}

// ---- Metadata checks -----------------------------------------------------------------------------

CVerifyPresetMetadataTask::CVerifyPresetMetadataTask(std::vector<SPresetInfo*> presets, CMidiSynthPlugin* synth,
                                                     bool checkMacros, bool checkCategories,
                                                     bool checkPerformanceControls, const char* reportPath,
                                                     CTaskManager* manager)
    : CPresetBatchTask("Verify Preset Metadata", "Batch verify preset metadata", std::move(presets), synth, manager,
                       reportPath),
      m_checkMacros(checkMacros), m_checkCategories(checkCategories), m_checkPerformance(checkPerformanceControls)
{
}

// Only reads the loaded preset and saves nothing. Each failed test counts as an error of its own,
// so one preset can add up to 4: macros, performance controls, categories and attributes.
void CVerifyPresetMetadataTask::Work(size_t i)
{
    const char* name = m_presets[i]->name;
    CComplexMidiSynthPreset* preset = m_synth->GetPreset();
    CMasterChunkInstance* root = m_synth->GetRoot();
    if (!preset || !root)
        return;
    if (m_checkMacros)
    {
        // Counts the sources in use, not their modulations, since each comparison adds 0 or 1.
        // Source 9 with five targets and source 10 with one give 2, which is below the 4 required.
        int used = 0;
        for (int source = 9; source <= 24; ++source)
            used += preset->CountSourceModulations(source, -1) > 0;
        if (used < 4)
            Error(name, ": At least 4 macros / xypads should be assigned as modulation sources!");
    }
    if (m_checkPerformance)
    {
        bool used = false;
        // One source in use is enough; after the first hit the others are no longer asked.
        for (int source : {2, 0, 26, 29})
            used = used || preset->CountSourceModulations(source, -1) > 0;
        if (!used)
            Error(name, ": At least 1 performance controls (MW / AT / VEL / PolyAT) should be assigned as modulation sources!");
    }
    if (m_checkCategories)
    {
        const std::string categories = Text(root, "PCT1");
        if (categories.empty() || categories[0] == '%')
            Error(name, ": Preset categories can not be empty");
        const std::string attributes = Text(root, "PATT");
        // A text that starts with "%" or equals this one fixed text counts as not filled in, the
        // same as an empty one.
        if (attributes.empty() || attributes[0] == '%' || attributes == "Velmora 3%")
            Error(name, ": Preset attributes can not be empty");
    }
}
