#include "content/WebService.h"

#include "foundation/Log.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"

#include <cstring>

namespace
{
template <typename T> T PayloadOf(const SQueueMessage& message)
{
    T value;
    std::memcpy(&value, message.payload, sizeof(T));
    return value;
}

// Transfer jobs end alike: one job fewer pending, then the caller's completion.
void FinishWebJob(CWebService* client, PFNJobCompletion callback, void* argument)
{
    if (client)
        client->EndJob();
    if (callback && argument)
        callback(argument);
}

void RunDownload(const SQueueMessage& message)
{
    const auto p = PayloadOf<SDownloadPayload>(message);
    if (p.client && p.url && p.path)
        p.client->DownloadFile(p.url, p.path, p.token, p.value);
    FinishWebJob(p.client, p.callback, p.argument);
}

void RunUpload(const SQueueMessage& message)
{
    const auto p = PayloadOf<SUploadPayload>(message);
    if (p.client && p.url && p.path)
        p.client->UploadFile(p.path, p.size, p.url, p.token);
    FinishWebJob(p.client, p.callback, p.argument);
}

void RunDelete(const SQueueMessage& message)
{
    const auto p = PayloadOf<SDeletePayload>(message);
    if (p.client && p.target)
        p.client->DeleteTarget(p.target, p.token);
    FinishWebJob(p.client, p.callback, p.argument);
}
} // namespace

CWebService::CWebService(CMidiSynthEngine* engine) : m_Engine(engine)
{
    CVelmoraWorkerThread::SetJob(kMsgDownload, RunDownload);
    CVelmoraWorkerThread::SetJob(kMsgUpload, RunUpload);
    CVelmoraWorkerThread::SetJob(kMsgDelete, RunDelete);
}

CWebService::~CWebService()
{
    StopWorker();
}

// The client has no thread of its own: its transfers run as jobs on the engine's worker.
// Starting and ending only open and close the client to those jobs, and the log says just that.
void CWebService::StartWorker()
{
    if (m_WorkerRunning)
        return;
    m_WorkerRunning = true;
    LogLine("Web service accepting transfer jobs on the worker thread", LOG_NORMAL);
}

void CWebService::StopWorker()
{
    if (!m_WorkerRunning)
        return;
    m_WorkerRunning = false;
    LogLine("Web service no longer accepting transfer jobs", LOG_NORMAL);
}

// No HTTP transfer exists yet: every transfer reports failure.
int CWebService::DownloadFile(const char*, const char*, const char*, int) { return 0; }

int CWebService::UploadFile(const char*, int64_t, const char*, const char*) { return 0; }

int CWebService::DeleteTarget(const char*, const char*) { return 0; }
