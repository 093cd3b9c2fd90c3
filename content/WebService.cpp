#include "content/WebService.h"

#include "foundation/Log.h"

CWebService::~CWebService()
{
    StopWorker();
}

// No transfer library exists yet, so the worker has no jobs to run; only its state is kept.
void CWebService::StartWorker()
{
    LogLine("Web service starting worker thread", LOG_NORMAL);
    m_WorkerRunning = true;
    LogLine("Web service started worker thread", LOG_NORMAL);
}

void CWebService::StopWorker()
{
    if (!m_WorkerRunning)
        return;
    LogLine("Web service ending worker thread", LOG_NORMAL);
    m_WorkerRunning = false;
}

// No HTTP transfer exists yet: every transfer reports failure.
int CWebService::DownloadFile(const char*, const char*, const char*, int) { return 0; }

int CWebService::UploadFile(const char*, int64_t, const char*, const char*) { return 0; }

int CWebService::DeleteTarget(const char*, const char*) { return 0; }
