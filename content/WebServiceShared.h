// What the web service's files share: the job and transfer records, the easy handle, the reply
// and status helpers, libcurl's callbacks and the abort flag of the job a thread runs.
#pragma once
#include "content/WebService.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Log.h"

namespace webservice
{
constexpr int kReplyStartCapacity = 16384;

inline bool IsSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

inline bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

inline void LogCode(const char* text, long code)
{
    LogText(text, LOG_ERROR);
    LogInt(int(code), LOG_ERROR);
    LogLine("", LOG_ERROR);
}

inline void CopyOut(char* output, int length, const std::string& text)
{
    if (!output || length <= 0)
        return;
    const size_t n = std::min(text.size(), size_t(length - 1));
    std::memcpy(output, text.data(), n);
    output[n] = 0;
}

// One easy handle, cleaned up with its scope.
class CEasyHandle
{
public:
    explicit CEasyHandle(void* handle) : m_Handle(static_cast<CURL*>(handle)) {}
    ~CEasyHandle()
    {
        if (m_Handle)
            curl_easy_cleanup(m_Handle);
    }
    void Reset(void* handle)
    {
        if (m_Handle)
            curl_easy_cleanup(m_Handle);
        m_Handle = static_cast<CURL*>(handle);
    }
    CURL* Get() const { return m_Handle; }
    explicit operator bool() const { return m_Handle != nullptr; }

private:
    CURL* m_Handle;
};

inline long ResponseStatus(CURL* handle)
{
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Adds the bearer header; false for a token no header can carry.
bool AddBearer(CWebService::STransfer& transfer, const char* token);

// libcurl's callbacks, handing on to the service's own.
int ProgressCallback(void* data, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                     curl_off_t uploadNow);
size_t FileDataCallback(char* bytes, size_t size, size_t count, void* data);
size_t ReplyDataCallback(char* bytes, size_t size, size_t count, void* data);
size_t UploadReadCallback(char* buffer, size_t size, size_t count, void* data);

// Runs one request or transfer to its end like curl_easy_perform, but looks at the transfer's
// cancel flags every few milliseconds: libcurl asks its progress callback only about once a
// second while nothing arrives, and a stopping worker (the program's quit) would wait that long.
CURLcode PerformTransfer(CURL* handle, const CWebService::STransfer& transfer);

// The worker thread's job entry, one for every job message type.
void RunWebJob(const SQueueMessage& message);

// The abort flag of the job the calling thread runs; null outside a job, so a direct transfer
// on another thread is never ended by a cancel meant for a job.
extern thread_local const std::atomic<bool>* t_JobAbort;
}  // namespace webservice

// A queued job: the texts live here, the ring carries only a pointer to it.
struct CWebService::SJob
{
    int32_t type = 0;
    std::string url;
    std::string path;
    std::string token;
    bool hasToken = false;
    int64_t size = 0;
    int tag = 0;
    int64_t maxBytes = 0;
    int64_t expectedBytes = -1;
    std::string trashPath;
    void* context = nullptr;
    PFNJobCompletion callback = nullptr;
    // Hears the transfer's result on the worker, or kJobDropped when the job goes unrun.
    std::function<void(int)> finished;
    // Set: the job is this work instead of a transfer.
    std::function<void()> call;
    uint64_t id = 0;
    bool cancelled = false;

    SJob() = default;
    SJob(const SJob&) = delete;
    SJob& operator=(const SJob&) = delete;
    ~SJob()
    {
        if (finished)
            finished(kJobDropped);
    }
};

// What libcurl's callbacks of one request or transfer work on.
struct CWebService::STransfer
{
    CWebService* client = nullptr;
    // Set: the transfer mirrors its progress into the client's status block.
    bool mirror = false;
    const std::atomic<bool>* abort = nullptr;
    // A transfer outside the worker's jobs ends when the client's direct-cancel count moves.
    const std::atomic<uint64_t>* directCancel = nullptr;
    uint64_t directCancelAtStart = 0;
    FILE* file = nullptr;
    int64_t written = 0;
    // Ceiling of the body (0: none beyond the reply rule); overLimit once a body passed it.
    int64_t limit = 0;
    bool overLimit = false;
    // errno of a failed write to the file (a full disk), 0 while none failed.
    int writeError = 0;
    bool firstChecked = false;
    bool htmlPage = false;
    bool errorReply = false;
    std::string errorText;
    std::string reply;
    size_t capacity = webservice::kReplyStartCapacity;
    curl_slist* headers = nullptr;

    ~STransfer()
    {
        if (headers)
            curl_slist_free_all(headers);
        if (file)
            std::fclose(file);
    }
    void ResetBody()
    {
        written = 0;
        overLimit = false;
        writeError = 0;
        firstChecked = false;
        htmlPage = false;
        errorReply = false;
        errorText.clear();
    }
};

namespace webservice
{
// The running job was aborted, or the transfer outside the jobs was cancelled directly.
inline bool IsTransferCancelled(const CWebService::STransfer& transfer)
{
    return (transfer.abort && transfer.abort->load()) ||
           (transfer.directCancel && transfer.directCancel->load() != transfer.directCancelAtStart);
}
}  // namespace webservice
