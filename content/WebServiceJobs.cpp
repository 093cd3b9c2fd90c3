// The web service's jobs: the worker thread, the queue of downloads, uploads and deletes, their
// cancelling, and the status block the editor reads while a transfer runs.
#include "content/WebService.h"
#include "content/WebServiceShared.h"

#include "foundation/Log.h"
#include "foundation/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace webservice
{
// Turns each queue call into a heap record that m_Jobs owns, and passes its pointer to the worker
// through the ring, with m_Waiting holding what the ring has no slot for. The worker comes back
// through RunWebJob into RunJob, which does the work, tells the job's callbacks, deletes the
// record and refills the ring. m_JobsLock guards the lists, m_RunningJob and the cancelled flags;
// it is free while a job runs, so CancelJobs and StopWorkerThread can raise m_AbortJob meanwhile.
thread_local const std::atomic<bool>* t_JobAbort = nullptr;

void RunWebJob(const SQueueMessage& message)
{
    SDownloadPayload client{};
    // The client is read through the download layout whatever the type, so it must sit at the same
    // offset in all three payloads.
    std::memcpy(&client, message.payload, sizeof(client));
    void* argument = nullptr;
    switch (message.type)
    {
    case kMsgDownload: argument = client.argument; break;
    case kMsgUpload:
    {
        SUploadPayload p{};
        std::memcpy(&p, message.payload, sizeof(p));
        argument = p.argument;
        break;
    }
    case kMsgDelete:
    {
        SDeletePayload p{};
        std::memcpy(&p, message.payload, sizeof(p));
        argument = p.argument;
        break;
    }
    default: return;
    }
    if (client.client && argument)
        static_cast<CWebService*>(client.client)->RunJob(static_cast<CWebService::SJob*>(argument));
}
}  // namespace webservice

using namespace webservice;

namespace
{
// Starts at 1, so an id of 0 marks a record that was not queued yet.
std::atomic<uint64_t> g_NextJobId{1};
}  // namespace

// ---- Worker and jobs ----

void CWebService::StartWorkerThread()
{
    LogLine("Web service starting worker thread", LOG_NORMAL);
    m_Worker.Start();
    LogLine("Web service started worker thread", LOG_NORMAL);
}

void CWebService::StopWorkerThread()
{
    const bool running = m_Worker.IsRunning();
    if (running)
        LogLine("Web service ending worker thread", LOG_NORMAL);
    {
        std::lock_guard<std::mutex> lock(m_JobsLock);
        // The running job is left out because RunJob lowers the count for it, and an already
        // cancelled one because CancelJobs did.
        for (SJob* job : m_Jobs)
            if (job != m_RunningJob && !job->cancelled)
            {
                job->cancelled = true;
                DecrementJobCount();
            }
        if (m_RunningJob)
            m_AbortJob = true;
    }
    // The jobs lock must be free here: RunJob takes it to finish its job, so the worker could not
    // end while it was held.
    m_Worker.Stop();
    // The stop may come from the host's GUI thread (closing the last instance), which must not wait
    // on the network: the session ends here only, and the service forgets it by itself.
    if (running)
        ForgetSession();
    {
        std::lock_guard<std::mutex> lock(m_JobsLock);
        // The ring goes first, since its messages hold bare pointers to the jobs deleted next.
        // Each delete tells an unheard finished function kJobDropped, on this thread and under the
        // jobs lock, so that function must not queue or cancel jobs.
        m_Worker.GetMessageQueue()->Clear();
        for (SJob* job : m_Jobs)
            delete job;
        m_Jobs.clear();
        m_Waiting.clear();
        m_RunningJob = nullptr;
        m_JobsChanged.notify_all();
    }
    if (running)
        LogLine("Web service ended worker thread", LOG_NORMAL);
}

bool CWebService::IsRunningJobCancelled()
{
    return t_JobAbort && t_JobAbort->load();
}

bool CWebService::QueueJob(SJob* job)
{
    std::lock_guard<std::mutex> lock(m_JobsLock);
    // A cancelled job queues nothing more for its context: the cancel has swept its jobs already
    // and waits only for this one, and the context is gone right after.
    if (m_RunningJob && m_AbortJob.load() && std::this_thread::get_id() == m_WorkerThreadId &&
        m_RunningJob->context == job->context)
    {
        delete job;
        return false;
    }
    job->id = g_NextJobId.fetch_add(1);
    m_Jobs.push_back(job);
    IncrementJobCount();
    // A new job joins the back of the waiting list even when the ring has room, so it cannot
    // overtake jobs refused earlier.
    m_Waiting.push_back(job);
    PostPendingJobs();
    return true;
}

// Moves waiting jobs into the ring while it takes them; under the jobs lock.
void CWebService::PostPendingJobs()
{
    CMessageQueue* ring = m_Worker.GetMessageQueue();
    while (!m_Waiting.empty())
    {
        SJob* job = m_Waiting.front();
        const int slot = ring->ReserveSlot();
        // No free slot: the rest keep their order, and RunJob tries again after each job it
        // finishes or skips.
        if (slot < 0)
            return;
        SQueueMessage* message = ring->GetSlot(slot);
        message->type = job->type;
        std::memset(message->payload, 0, sizeof(message->payload));
        // The texts stay with the job; the message carries the client and the job.
        switch (job->type)
        {
        case kMsgDownload:
        {
            SDownloadPayload p{};
            p.client = this;
            p.argument = job;
            std::memcpy(message->payload, &p, sizeof(p));
            break;
        }
        case kMsgUpload:
        {
            SUploadPayload p{};
            p.client = this;
            p.argument = job;
            std::memcpy(message->payload, &p, sizeof(p));
            break;
        }
        default:
        {
            SDeletePayload p{};
            p.client = this;
            p.argument = job;
            std::memcpy(message->payload, &p, sizeof(p));
            break;
        }
        }
        ring->PublishSlot(slot);
        m_Waiting.pop_front();
    }
}

bool CWebService::QueueDownloadFile(const char* url, const char* path, const char* token, void* context,
                                    PFNJobCompletion callback, int tag, int64_t maxBytes, int64_t expectedBytes)
{
    if (!url || !path)
        return false;
    auto* job = new SJob;
    job->type = kMsgDownload;
    job->url = url;
    job->path = path;
    // Keeps a null token apart from an empty one, so RunJob can hand DownloadFile the same null.
    job->hasToken = token != nullptr;
    job->token = token ? token : "";
    job->context = context;
    job->callback = callback;
    job->tag = tag;
    job->maxBytes = maxBytes;
    job->expectedBytes = expectedBytes;
    return QueueJob(job);
}

bool CWebService::QueueDownload(const char* url, const char* path, int tag, int64_t maxBytes, void* context,
                                std::function<void(int)> finished)
{
    // Here finished is never called. When QueueJob refuses the job instead, the result is also
    // false, but finished has already heard kJobDropped.
    if (!url || !path)
        return false;
    auto* job = new SJob;
    job->type = kMsgDownload;
    job->url = url;
    job->path = path;
    job->context = context;
    job->tag = tag;
    job->maxBytes = maxBytes;
    job->finished = std::move(finished);
    return QueueJob(job);
}

bool CWebService::QueueCall(void* context, std::function<void()> call)
{
    if (!call)
        return false;
    auto* job = new SJob;
    // The type only has to be one RunWebJob accepts; RunJob looks at call before it looks at the
    // type.
    job->type = kMsgDownload;
    job->context = context;
    job->call = std::move(call);
    return QueueJob(job);
}

bool CWebService::QueueUploadFile(const char* path, int64_t size, const char* url, const char* token, void* context,
                                  PFNJobCompletion callback)
{
    if (!url || !path)
        return false;
    auto* job = new SJob;
    job->type = kMsgUpload;
    job->url = url;
    job->path = path;
    job->hasToken = token != nullptr;
    job->token = token ? token : "";
    job->size = size;
    job->context = context;
    job->callback = callback;
    return QueueJob(job);
}

bool CWebService::QueueDeleteFile(const char* target, void* context, PFNJobCompletion callback,
                                  const char* trashPath)
{
    if (!target)
        return false;
    auto* job = new SJob;
    job->type = kMsgDelete;
    // The target travels in url even when it is a local path. No token is stored, so DeleteFile
    // gets a null one from RunJob.
    job->url = target;
    job->trashPath = trashPath ? trashPath : "";
    job->context = context;
    job->callback = callback;
    return QueueJob(job);
}

void CWebService::CancelJobs(void* context)
{
    std::unique_lock<std::mutex> lock(m_JobsLock);
    for (auto it = m_Jobs.begin(); it != m_Jobs.end();)
    {
        SJob* job = *it;
        if (job == m_RunningJob || job->context != context || job->cancelled)
        {
            ++it;
            continue;
        }
        job->cancelled = true;
        DecrementJobCount();
        // A job still waiting for the ring goes at once; one in the ring is skipped when read.
        auto waiting = std::find(m_Waiting.begin(), m_Waiting.end(), job);
        // A job no longer in m_Waiting has a message in the ring that points to it, so the record
        // must live until RunJob reads it and deletes it.
        if (waiting != m_Waiting.end())
        {
            m_Waiting.erase(waiting);
            delete job;
            it = m_Jobs.erase(it);
        }
        else
            ++it;
    }
    if (!m_RunningJob || m_RunningJob->context != context)
        return;
    m_AbortJob = true;
    // From inside the job's own callback there is nothing to wait for.
    if (std::this_thread::get_id() == m_WorkerThreadId)
        return;
    const uint64_t id = m_RunningJob->id;
    // Compares ids, not pointers: once job 7 is deleted, job 8 may be allocated at the same
    // address, and the wait would then go on for the wrong job.
    m_JobsChanged.wait(lock, [&] { return !m_RunningJob || m_RunningJob->id != id; });
}

void CWebService::RunJob(SJob* job)
{
    {
        std::lock_guard<std::mutex> lock(m_JobsLock);
        m_WorkerThreadId = std::this_thread::get_id();
        if (job->cancelled)
        {
            m_Jobs.remove(job);
            delete job;
            PostPendingJobs();
            m_JobsChanged.notify_all();
            return;
        }
        // Set under the same lock as the cancelled check, so a cancel either comes earlier and
        // marks the job, or comes later and finds it running. Clearing the flag keeps the previous
        // job's abort from ending this one.
        m_RunningJob = job;
        m_AbortJob = false;
    }
    const char* token = job->hasToken ? job->token.c_str() : nullptr;
    t_JobAbort = &m_AbortJob;
    int result = 0;
    if (job->call)
        job->call();
    else
        switch (job->type)
        {
        case kMsgDownload:
            result =
                DownloadFile(job->url.c_str(), job->path.c_str(), token, job->tag, job->maxBytes, job->expectedBytes);
            break;
        case kMsgUpload: result = UploadFile(job->path.c_str(), job->size, job->url.c_str(), token); break;
        case kMsgDelete:
            result = DeleteFile(job->url.c_str(), token, job->trashPath.empty() ? nullptr : job->trashPath.c_str());
            break;
        default: break;
        }
    t_JobAbort = nullptr;
    // Counted off before the callbacks, so one that reads GetJobCount no longer sees its own job.
    DecrementJobCount();
    // Runs after an aborted transfer too. m_RunningJob is still set and the jobs lock is free, so
    // the callback may queue jobs while a CancelJobs on another thread keeps waiting for it to
    // return.
    if (job->callback && job->context)
        job->callback(job->context);
    std::function<void(int)> finished;
    // The swap empties the job's copy; otherwise the destructor would call it a second time with
    // kJobDropped.
    finished.swap(job->finished);
    if (finished)
        finished(result);
    std::lock_guard<std::mutex> lock(m_JobsLock);
    // Cleared before the notify, as this is what CancelJobs waits for; the context is not used
    // after this point.
    m_RunningJob = nullptr;
    m_Jobs.remove(job);
    delete job;
    PostPendingJobs();
    m_JobsChanged.notify_all();
}

// ---- Status block ----

void CWebService::SetTransferName(const char* name)
{
    std::lock_guard<std::mutex> lock(m_NameLock);
    // Keeps at most 511 characters, so a 600-character name loses its last 89; a null name is
    // stored as empty.
    m_TransferFileName.assign(name ? name : "", 0, 511);
}

void CWebService::GetTransferFileName(char* output, int length) const
{
    std::lock_guard<std::mutex> lock(m_NameLock);
    CopyOut(output, length, m_TransferFileName);
}

void CWebService::GetTransferProgress(int* done, int* total) const
{
    // Either pointer may be null. The two counts are loaded separately, so they may come from
    // different moments of the transfer.
    if (done)
        *done = m_BytesDone.load();
    if (total)
        *total = m_BytesTotal.load();
}

void CWebService::StartTransferStatus(int kind, int tag, const char* name)
{
    // The name has its own lock and the other fields are separate atomics, so a reader may briefly
    // see the new name beside the last transfer's counts.
    SetTransferName(name);
    m_TransferKind = kind;
    m_TransferTag = tag;
    m_BytesDone = 0;
    m_BytesTotal = 0;
    m_TransferState = kTransferStarted;
}
