/*
 * Three background tasks that do their work in Run, reporting a status, a description and progress
 * as they go. The copy task settles its whole file list in the constructor, folder tree included,
 * and Run only works through that list. The refresh task rescans its folders, reads metadata that
 * is still missing, saves it, and then may pass the files on to the wave library; a stop request
 * is checked between items. The expansion task owns its download records and installs the finished
 * ones. Failures are turned into the final status instead of being thrown.
 */
#include "gui/framework/FileTasks.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "content/UserManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "waves/WaveTableManager.h"

namespace
{
// Null becomes an empty string, and longer text is cut to the limit: 600 characters keep their
// first 511.
std::string Bounded(const char* text, size_t limit = 511)
{
    std::string s = text ? text : "";
    if (s.size() > limit)
        s.resize(limit);
    return s;
}

std::string NameOf(const char* path)
{
    char name[kMaxPath];
    GetFileName(path, name, true);
    return name;
}
}  // namespace

// ---- CCopyFilesTask ------------------------------------------------------------------------------

CCopyFilesTask::CCopyFilesTask(const char* source, const char* destinationFolder, CTaskManager* manager, bool move)
    : CAsyncTask("Copy File", "", manager), m_move(move)
{
    if (!source || !destinationFolder)
        return;
    // A source that is not a folder is queued as a single file without further checks here;
    // trouble with it shows only when Run reaches it.
    if (!FolderExists(source))
    {
        AddFile(source, destinationFolder);
        return;
    }
    // Every level, each real folder once (a link back up the tree is no endless walk); a path that
    // does not fit is no file to copy: it is counted as a failure, never cut into another name.
    std::vector<std::string> pending {source};
    // Holds resolved paths, so a folder reached by its own name and again through a link counts as
    // one.
    std::set<std::string> walked;
    const size_t sourceLength = std::strlen(source);
    while (!pending.empty())
    {
        const std::string folder = pending.back();
        pending.pop_back();
        char real[PATH_MAX];
        // insert().second is false when the resolved path is already in the set, which is what
        // ends a walk around a link loop.
        if (!realpath(folder.c_str(), real) || !walked.insert(real).second)
            continue;
        // Each folder begins with the source path, so cutting that length leaves the part below
        // it. With source "/a/b" and destination "/d", the folder "/a/b/c" goes to "/d/c", and the
        // source itself maps to "/d", so its own name is not added.
        const std::string destination = std::string(destinationFolder) + folder.substr(sourceLength);
        if (folder.size() >= kMaxPath - 1 || destination.size() >= kMaxPath - 1)
        {
            NoteUnfit(folder.c_str());
            continue;
        }
        // Folders are made while the list is built, not in Run, so sub-folders without files are
        // created as well.
        CreateFolderRecursive(destination.c_str());
        std::vector<char*> files;
        ListFiles(folder.c_str(), "*", files);
        for (char* file : files)
        {
            // The extra 1 is the slash Run puts between folder and name, so the length tested is
            // that of the final target path.
            if (std::strlen(file) >= size_t(kMaxPath - 1) ||
                destination.size() + 1 + NameOf(file).size() >= size_t(kMaxPath - 1))
                NoteUnfit(file);
            else
                AddFile(file, destination.c_str());
        }
        // The listing's strings belong to this method; AddFile has already copied the ones it
        // needs.
        FreeTextVector(files);
        std::vector<char*> subfolders;
        // Names only (the listing's full paths are cut shorter than a path may be).
        ListFolders(folder.c_str(), subfolders, 0);
        // The pending list is popped from its back, so pushing in reverse keeps listing order: for
        // a and b, b is pushed first and a is walked first.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
        {
            const std::string sub = folder + "/" + *it;
            if (std::strlen(*it) >= 255 || sub.size() >= size_t(kMaxPath - 1))
                NoteUnfit(sub.c_str());
            else
                pending.push_back(sub);
        }
        FreeTextVector(subfolders);
    }
}

// Keeps its own tally, because Run sets m_failures anew and would wipe out anything counted there
// during construction.
void CCopyFilesTask::NoteUnfit(const char* path)
{
    ++m_unfit;
    LogText("Path too long to copy: ", LOG_NORMAL);
    LogLine(path, LOG_NORMAL);
}

CCopyFilesTask::CCopyFilesTask(const std::vector<std::string>& files, const char* destinationFolder,
                               CTaskManager* manager, bool move)
    : CAsyncTask("Copy Files", "", manager), m_move(move)
{
    for (const std::string& file : files)
        AddFile(file.c_str(), destinationFolder);
}

// The three vectors run in parallel: entry i of each describes the same file, so they must grow
// together. The total has to be complete before Run, which divides by it.
void CCopyFilesTask::AddFile(const char* source, const char* destinationFolder)
{
    if (!source || !destinationFolder)
        return;
    m_sources.push_back(Bounded(source));
    m_destinations.push_back(Bounded(destinationFolder));
    const int64_t size = GetFileSizeBytes(source);
    m_sizes.push_back(size);
    m_totalBytes += size;
}

int CCopyFilesTask::Run()
{
    SetStatus(kRunning);
    // Starting from the paths that did not fit makes the task end as failed even if every queued
    // file is copied.
    m_failures = m_unfit;
    for (size_t i = 0; i < m_sources.size(); ++i)
    {
        const std::string name = NameOf(m_sources[i].c_str());
        const std::string target = m_destinations[i] + "/" + name;
        SetDescription(m_move ? "Moving file: " : "Copying file: ", name.c_str());
        LogDescription();
        bool ok;
        if (m_move)
            ok = MoveFileTo(m_sources[i].c_str(), target.c_str());
        else
        {
            SetDescription("Copying file: ", name.c_str());
            LogDescription();
            // A file that is there already is kept, never overwritten by a copy.
            ok = FileExists(target.c_str()) || CopyFileTo(m_sources[i].c_str(), target.c_str());
        }
        if (!ok)
        {
            ++m_failures;
            LogText(m_move ? "Could not move file: " : "Could not copy file: ", LOG_NORMAL);
            LogLine(m_sources[i].c_str(), LOG_NORMAL);
        }
        // Failed files count as done too, so one failure does not hold the progress back. With
        // sizes 100 and 300 it stands at 0.25 after the first file and 1.0 after the second.
        m_doneBytes += m_sizes[i];
        SetDescription(ok ? "Copied file: " : "Failed to copy file: ", name.c_str());
        LogDescription();
        SetProgress(m_totalBytes > 0 ? float(double(m_doneBytes) / double(m_totalBytes)) : 0.0f);
    }
    const int status = m_failures ? kFailed : kCompleted;
    SetStatus(status);
    return status;
}

// ---- CRefreshFilesTask ---------------------------------------------------------------------------

CRefreshFilesTask::CRefreshFilesTask(CSearchPathList* list, const char* folder, CTaskManager* manager,
                                     bool addToLibrary)
    : CAsyncTask("Refresh Files", "", manager), m_list(list), m_addToLibrary(addToLibrary)
{
    AddFolder(folder);
}

CRefreshFilesTask::CRefreshFilesTask(CSearchPathList* list, const std::vector<std::string>& folders,
                                     CTaskManager* manager, bool addToLibrary)
    : CAsyncTask("Refresh Files", "", manager), m_list(list), m_addToLibrary(addToLibrary)
{
    for (const std::string& folder : folders)
        AddFolder(folder.c_str());
}

void CRefreshFilesTask::AddFolder(const char* folder)
{
    if (folder)
        m_folders.push_back(Bounded(folder));
}

// Works in stages: rescan, total the sizes, read metadata, save, add to the library. The order
// matters, since progress needs the total and the library gets the results only after their
// properties were read.
int CRefreshFilesTask::Run()
{
    SetStatus(kRunning);
    SetProgress(0.0f);
    SetDescription("Refreshing files list");
    LogDescription();
    if (!m_list)
    {
        SetStatus(kFailed);
        return kFailed;
    }
    // The results are pointers obtained from the list and are not deleted here. Clearing them
    // keeps a second run from adding to the first one's.
    m_results.clear();
    for (const std::string& folder : m_folders)
    {
        // A stop here also ends the metadata loop at its first check, so the run goes on to the
        // stopped branch below.
        if (IsStopRequested())
            break;
        m_list->RescanPath(folder.c_str(), false);
        m_list->FindResultsByPath(folder.c_str(), m_results);
    }
    m_totalBytes = 0;
    m_doneBytes = 0;
    // Results whose metadata was read earlier count as well, because the loop below adds their
    // sizes to the done bytes too.
    for (SFileSearchResult* result : m_results)
        m_totalBytes += result->fileSize;
    bool changed = false;
    for (SFileSearchResult* result : m_results)
    {
        if (IsStopRequested())
            break;
        SetDescription("Reading metadata for wave file: ", result->fileName);
        LogDescription();
        // Only results in these two states cost a file read; the rest merely move the progress on.
        if (result->status == kResultNotRead || result->status == kResultNotReadByList)
        {
            m_list->ReadFileProperties(result, true);
            ++m_read;
            changed = true;
        }
        SetDescription("Read metadata for wave file: ", result->fileName);
        LogDescription();
        m_doneBytes += result->fileSize;
        SetProgress(m_totalBytes > 0 ? float(double(m_doneBytes) / double(m_totalBytes)) : 0.0f);
    }
    // Comes before the stop check, so metadata read ahead of a stop is saved. With nothing read,
    // the database is left alone.
    if (changed)
    {
        SetDescription("Saving metadata to database file");
        LogDescription();
        m_list->SaveDatabase();
    }
    // Stopped: what was read is kept in the database, and nothing half-scanned joins the library.
    if (IsStopRequested())
    {
        SetStatus(kFailed);
        return kFailed;
    }
    // A library given through SetLibrary wins over the process's own. With neither, the step is
    // skipped and the task still completes.
    if (m_addToLibrary)
        if (CWaveTableManager* library = m_library ? m_library : GetWaveTableManager())
            AddToLibrary(library);
    SetStatus(kCompleted);
    return kCompleted;
}

// Category 2 takes samples and SFZ maps; any other category takes waveform and wavetable files,
// chosen by extension. The scope object lasts until the method returns, so it covers every
// addition and the final initialisation.
void CRefreshFilesTask::AddToLibrary(CWaveTableManager* library)
{
    CWaveLibraryScope scope(library);
    char extension[16];
    if (m_list->GetCategory() == 2)
    {
        // SFZ maps refer to sample files, so samples go in during a first pass and maps in a
        // second, whatever order the results came in. A sample the library already finds by path
        // is not added again.
        for (SFileSearchResult* result : m_results)
        {
            GetFileExtension(result->path, extension, true);
            if (std::strcmp(extension, "sfz") != 0 && !library->FindSample(result->path))
                library->AddSampleFile(result);
        }
        for (SFileSearchResult* result : m_results)
        {
            GetFileExtension(result->path, extension, true);
            // Maps are looked up by a hash of the path that ignores case; a negative index means
            // the map is not there yet, which keeps a repeated refresh from adding it twice.
            if (std::strcmp(extension, "sfz") == 0 &&
                library->FindSfzFileIndex(int64_t(HashStringNoCase64(result->path)), false) < 0)
                library->AddSfzMapFile(result);
        }
        return;
    }
    // Taken before anything is added, so it marks where the new frames begin: with 40 frames
    // present, InitializeWavetables is handed 40.
    const int first = library->GetWaveformFrameCount();
    for (SFileSearchResult* result : m_results)
    {
        GetFileExtension(result->path, extension, true);
        // Comparing only three characters lets aif, aiff and aifc all through.
        if (std::strcmp(extension, "wav") == 0 || std::strcmp(extension, "flac") == 0 ||
            std::strncmp(extension, "aif", 3) == 0)
            library->AddWaveFileAsFrames(result);
        else if (std::strcmp(extension, "vlwf") == 0)
            library->AddWaveformFile(result);
        else if (std::strcmp(extension, "vlwt") == 0)
            library->AddWavetableFile(result);
    }
    library->InitializeWavetables(first);
}

// ---- CProcessExpansionDownloadsTask --------------------------------------------------------------

CProcessExpansionDownloadsTask::CProcessExpansionDownloadsTask(std::vector<SExpansionDownload*> records, void* editor,
                                                               CTaskManager* manager, CUserManager* installer)
    : CAsyncTask("Register Expansions", "", manager), m_records(std::move(records)), m_editor(editor),
      m_installer(installer)
{
}

// The task owns the records from construction on, whether or not Run was called. Null entries do
// no harm, as deleting null does nothing.
CProcessExpansionDownloadsTask::~CProcessExpansionDownloadsTask()
{
    for (SExpansionDownload* record : m_records)
        delete record;
}

int CProcessExpansionDownloadsTask::Run()
{
    CUserManager* installer = m_installer ? m_installer : GetUserManager();
    SetProgress(0.0f);
    SetStatus(kRunning);
    m_registered = 0;
    // Every record is worth the same share, 0.25 each for four, and skipped ones advance the
    // progress as well. The test keeps an empty list from dividing by zero.
    const float step = m_records.empty() ? 0.0f : 1.0f / float(m_records.size());
    for (SExpansionDownload* record : m_records)
    {
        if (record && record->downloaded)
        {
            const std::string name = NameOf(record->path);
            SetDescription(record->previews ? "Registering expansion previews from file: "
                                            : "Registering expansion from file: ",
                           name.c_str(), 127);
            LogDescription();
            // The order of the tests matters: preview archives are installed too, and only the
            // last condition keeps them out of the count that decides the final status.
            if (installer && installer->InstallExpansion(record->path) && !record->previews)
                ++m_registered;
        }
        AddProgress(step);
    }
    const int status = m_registered ? kCompleted : kFailed;
    SetStatus(status);
    return status;
}
