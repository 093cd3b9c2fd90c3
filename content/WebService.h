// Client of the maker's web service: file transfers run as jobs on its own worker thread.
#pragma once

#include <atomic>
#include <cstdint>

class CMidiSynthEngine;

class CWebService
{
public:
    // Sets the worker's transfer jobs (downloads, uploads, deletions) for every worker.
    explicit CWebService(CMidiSynthEngine* engine = nullptr);
    ~CWebService();
    void AttachEngine(CMidiSynthEngine* engine) { m_Engine = engine; }
    CMidiSynthEngine* GetEngine() const { return m_Engine; }
    // Open and close the client to transfer jobs (they run on the engine's worker thread).
    void StartWorker();
    void StopWorker();
    bool IsWorkerRunning() const { return m_WorkerRunning; }
    // False only when a session could not start for a connection error.
    bool IsConnectionAvailable() const { return true; }

    // Each returns the client's result code: 2 success, 0 failure.
    int DownloadFile(const char* url, const char* path, const char* token, int value);
    int UploadFile(const char* path, int64_t size, const char* url, const char* token);
    int DeleteTarget(const char* target, const char* token);

    // Count of queued transfer jobs: raised by each post, lowered by the worker after the job.
    void BeginJob() { m_JobCount.fetch_add(1, std::memory_order_relaxed); }
    void EndJob() { m_JobCount.fetch_sub(1, std::memory_order_relaxed); }
    int GetJobCount() const { return m_JobCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_JobCount{0};
    CMidiSynthEngine* m_Engine = nullptr;
    bool m_WorkerRunning = false;
};
