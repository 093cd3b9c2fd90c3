// Background tasks over content folders: copying or moving files or a folder tree, rescanning
// folders of a search-path list (and adding what is new to the wave library), and installing
// downloaded expansion archives.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/framework/TaskManager.h"

class CSearchPathList;
class CUserManager;
class CWaveTableManager;
struct SFileSearchResult;

class CCopyFilesTask : public CAsyncTask
{
public:
    // A file, or a folder with all its sub-folders (names beginning with "." skipped), into the
    // destination folder. Paths that do not fit kMaxPath are not copied and fail the task.
    CCopyFilesTask(const char* source, const char* destinationFolder, CTaskManager* manager, bool move);
    CCopyFilesTask(const std::vector<std::string>& files, const char* destinationFolder, CTaskManager* manager,
                   bool move);
    void AddFile(const char* source, const char* destinationFolder);
    // Copies never replace a file that is there; a move onto one fails. Failed copies and moves
    // are counted and named in the log, and the task then ends with status 4.
    int Run() override;

    int64_t GetTotalBytes() const { return m_totalBytes; }
    int GetFileCount() const { return int(m_sources.size()); }
    int GetFailureCount() const { return m_failures; }

private:
    void NoteUnfit(const char* path);

    bool m_move;
    int m_unfit = 0;
    int64_t m_totalBytes = 0;
    int64_t m_doneBytes = 0;
    int m_failures = 0;
    std::vector<std::string> m_sources;
    std::vector<std::string> m_destinations;
    std::vector<int64_t> m_sizes;
};

class CRefreshFilesTask : public CAsyncTask
{
public:
    CRefreshFilesTask(CSearchPathList* list, const char* folder, CTaskManager* manager, bool addToLibrary);
    CRefreshFilesTask(CSearchPathList* list, const std::vector<std::string>& folders, CTaskManager* manager,
                      bool addToLibrary);
    void AddFolder(const char* folder);
    int Run() override;

    // The wave library new files go to; the process's one unless set.
    void SetLibrary(CWaveTableManager* library) { m_library = library; }
    int64_t GetTotalBytes() const { return m_totalBytes; }
    int GetResultCount() const { return int(m_results.size()); }
    int GetReadCount() const { return m_read; }

private:
    void AddToLibrary(CWaveTableManager* library);

    int64_t m_totalBytes = 0;
    int64_t m_doneBytes = 0;
    int m_read = 0;
    std::vector<SFileSearchResult*> m_results;
    CSearchPathList* m_list;
    std::vector<std::string> m_folders;
    bool m_addToLibrary;
    CWaveTableManager* m_library = nullptr;
};

// One downloaded expansion archive.
struct SExpansionDownload
{
    char path[512] = {};
    uint8_t previews = 0;    // the file name holds "-nks"
    uint8_t downloaded = 0;  // the transfer finished
    uint8_t spare = 0;
};

class CProcessExpansionDownloadsTask : public CAsyncTask
{
public:
    // Takes the records over. The installer is the engine's user manager unless one is given.
    CProcessExpansionDownloadsTask(std::vector<SExpansionDownload*> records, void* editor, CTaskManager* manager,
                                   CUserManager* installer = nullptr);
    ~CProcessExpansionDownloadsTask() override;
    // 3 when at least one expansion (previews aside) was installed, else 4.
    int Run() override;
    int GetRegisteredCount() const { return m_registered; }

private:
    std::vector<SExpansionDownload*> m_records;
    void* m_editor;
    CUserManager* m_installer;
    int m_registered = 0;
};
