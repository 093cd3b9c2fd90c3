#include "content/WebService.h"

#include "content/UserManager.h"
#include "content/WebAddress.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "presettree/FolderIds.h"
#include "presettree/SynthServices.h"

#include <curl/curl.h>
#include <strings.h>
#include <tinyxml2.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

static_assert(std::is_same_v<curl_off_t, int64_t>, "the progress callback's counters are 64-bit");

namespace
{
constexpr int kReplyStartCapacity = 16384;
// A reply beyond this is refused: no service text is ever that long.
constexpr size_t kMaxReplyBytes = 1 << 20;
// Longest bearer token a header may carry.
constexpr size_t kMaxTokenLength = 8192;
constexpr char kServicePage[] = "/httpservice.aspx";
constexpr char kVersionNumber[] = "3.5.0";
constexpr char kPlatform[] = "Windows";
constexpr char kProductCode[] = "VL3";

std::mutex g_CurlLock;
bool g_CurlReady = false;

// libcurl, and the TLS and directory libraries it brings, are not made to be unloaded and loaded
// again within one process: once loaded it stays, also when a host unloads the plug-in.
void PinCurlLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&curl_version), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

// libcurl's process-wide start, once until the next cleanup.
bool EnsureCurl()
{
    std::lock_guard<std::mutex> lock(g_CurlLock);
    if (!g_CurlReady)
        g_CurlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return g_CurlReady;
}

bool IsSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

bool IsRedirectStatus(long status)
{
    return status >= 300 && status < 400;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void LogCode(const char* text, long code)
{
    LogText(text, LOG_ERROR);
    LogInt(int(code), LOG_ERROR);
    LogLine("", LOG_ERROR);
}

// A token goes into a header: no control byte may end the header early.
bool IsUsableToken(const char* token)
{
    if (!token)
        return true;
    const size_t n = std::strlen(token);
    if (n == 0 || n > kMaxTokenLength)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(token[i]) < 0x20 || token[i] == 0x7F)
            return false;
    return true;
}

void CopyOut(char* output, int length, const std::string& text)
{
    if (!output || length <= 0)
        return;
    const size_t n = std::min(text.size(), size_t(length - 1));
    std::memcpy(output, text.data(), n);
    output[n] = 0;
}

// The running program's file name, as the service's host statistics want it.
std::string HostApplicationName()
{
    char path[1024] = {};
    if (!GetProgramPath(path, sizeof(path)))
        return "Unknown";
    const char* slash = std::strrchr(path, '/');
    if (!slash)
        return "Unknown";
    return std::string(slash + 1).substr(0, 63);
}

// The build description up to its first comma.
std::string RevisionNumber()
{
    const std::string description = VELMORA_VERSION_TEXT;
    return description.substr(0, description.find(','));
}

void RunWebJob(const SQueueMessage& message)
{
    SDownloadPayload client{};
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
} // namespace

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
    uint64_t id = 0;
    bool cancelled = false;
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
    size_t capacity = kReplyStartCapacity;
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

namespace
{
std::atomic<uint64_t> g_NextJobId{1};
// The abort flag of the job the calling thread runs; null outside a job, so a direct transfer
// on another thread is never ended by a cancel meant for a job.
thread_local const std::atomic<bool>* t_JobAbort = nullptr;

int ProgressCallback(void* data, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                     curl_off_t uploadNow);
size_t FileDataCallback(char* bytes, size_t size, size_t count, void* data);
size_t ReplyDataCallback(char* bytes, size_t size, size_t count, void* data);
size_t UploadReadCallback(char* buffer, size_t size, size_t count, void* data);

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

long ResponseStatus(CURL* handle)
{
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}
} // namespace

// ---- Construction ----

CWebService::CWebService()
{
    CVelmoraWorkerThread::SetJob(kMsgDownload, RunWebJob);
    CVelmoraWorkerThread::SetJob(kMsgUpload, RunWebJob);
    CVelmoraWorkerThread::SetJob(kMsgDelete, RunWebJob);
    PinCurlLibrary();
    LogLine("Creating CWebService", LOG_NORMAL);
    LogText("LibCurl version: ", LOG_NORMAL);
    LogLine(curl_version(), LOG_NORMAL);
}

CWebService::~CWebService()
{
    StopWorkerThread();
}

void CWebService::GlobalCleanup()
{
    std::lock_guard<std::mutex> lock(g_CurlLock);
    if (g_CurlReady)
        curl_global_cleanup();
    g_CurlReady = false;
}

void CWebService::SetSettings(const SWebServiceSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_Settings = settings;
}

SWebServiceSettings CWebService::GetSettings() const
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    return m_Settings;
}

std::string CWebService::ServiceBase() const
{
    std::string base = GetSettings().serviceAddress;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + kServicePage;
}

void CWebService::SetLastMessage(const char* text)
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_LastMessage.assign(text ? text : "", 0, 511);
}

void CWebService::GetLastMessage(char* output, int length) const
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    CopyOut(output, length, m_LastMessage);
}

void* CWebService::PrepareTransfer()
{
    if (!EnsureCurl())
    {
        SetLastMessage("Internet connection is not available");
        m_SessionState = kWebSessionNoConnection;
        return nullptr;
    }
    return curl_easy_init();
}

bool CWebService::SetCommonOptions(void* h, const std::string& url, STransfer& transfer, bool transferLimits)
{
    CURL* handle = static_cast<CURL*>(h);
    if (url.size() > size_t(kMaxWebAddressLength) || !IsHttpsAddress(url.c_str()))
        return false;
    const SWebServiceSettings settings = GetSettings();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // https only, the peer and its name verified, redirects never followed by libcurl.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.certificateFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings.certificateFile.c_str());
    if (settings.direct)
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // Worker threads: no signals for time-outs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (transferLimits)
    {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.stallBytesPerSecond);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
        // A small file arrives whole within its time or not at all.
        if (transfer.limit > 0 && transfer.limit <= kSmallTransferBytes)
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, settings.smallTransferTimeoutMs);
        // A body announced beyond the ceiling is refused before it starts.
        if (transfer.limit > 0)
            curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.limit));
    }
    else
    {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.requestTimeoutMs);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, settings.requestTimeoutMs);
    }
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    if (transfer.headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers);
    return true;
}

namespace
{
// Adds the bearer header; false for a token no header can carry.
bool AddBearer(CWebService::STransfer& transfer, const char* token);
} // namespace

// ---- Session requests ----

int CWebService::PerformRequest(const std::string& url, std::string& reply, long& status)
{
    status = 0;
    reply.clear();
    CEasyHandle handle(PrepareTransfer());
    if (!handle)
        return CURLE_FAILED_INIT;
    STransfer transfer;
    transfer.client = this;
    if (!SetCommonOptions(handle.Get(), url, transfer, false))
        return CURLE_URL_MALFORMAT;
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, ReplyDataCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
    const int code = m_Transport ? Exchange(url, transfer, status) : int(curl_easy_perform(handle.Get()));
    if (!m_Transport)
        status = ResponseStatus(handle.Get());
    m_ReplyCapacity = int(transfer.capacity);
    reply.swap(transfer.reply);
    return int(code);
}

int CWebService::StartSession()
{
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        const int state = m_SessionState.load();
        if (m_SessionId.size() >= 32 && (state == kWebSessionNone || state == kWebSessionStarted))
            return state;
    }
    CLockScope session(m_SessionLock);
    // Another thread may have started it meanwhile.
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        const int state = m_SessionState.load();
        if (m_SessionId.size() >= 32 && (state == kWebSessionNone || state == kWebSessionStarted))
            return state;
    }
    LogLine("Web service starting", LOG_NORMAL);
    SetLastMessage("");
    CUserManager* users = m_UserManager.load();
    const std::string email = users ? users->GetEmailAddress() : std::string();
    const SWebServiceSettings settings = GetSettings();
    CWebAddress address(ServiceBase().c_str());
    address.AddQuery("action", "StartSession")
        .AddQuery("emailAddress", email.c_str())
        .AddQuery("applicationName", settings.applicationName.c_str())
        .AddQuery("versionNumber", kVersionNumber)
        .AddQuery("platform", kPlatform)
        .AddQuery("hostApp", HostApplicationName().c_str());
    if (!address.IsValid())
    {
        LogLine("Web service could not start: invalid service address", LOG_ERROR);
        SetLastMessage("Error occured while connecting to web service!");
        m_SessionState = kWebSessionNoConnection;
        return m_SessionState;
    }
    std::string reply;
    long status = 0;
    const int code = PerformRequest(address.GetText(), reply, status);
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (code != CURLE_OK || !IsSuccessStatus(status))
    {
        if (code != CURLE_OK)
        {
            LogCode("Curl returned error code: ", code);
            LogLine("", LOG_ERROR);
            LogLine("Web service could not start due to Curl error", LOG_ERROR);
        }
        else
            LogCode("Web service could not start, HTTP status ", status);
        m_LastMessage = code == CURLE_COULDNT_CONNECT
                            ? "Internet connection not available, please check your firewall settings!"
                            : "Error occured while connecting to web service!";
        m_SessionId.clear();
        m_SessionState = kWebSessionNoConnection;
        return m_SessionState;
    }
    m_SessionId.assign(reply, 0, 255);
    if (StartsWith(reply, "Error"))
    {
        m_SessionState = kWebSessionNone;
        LogLine("Web service could not start due to authentication error", LOG_ERROR);
    }
    else
    {
        m_SessionState = kWebSessionStarted;
        LogLine("Web service started", LOG_NORMAL);
    }
    return m_SessionState;
}

int CWebService::EndSession()
{
    const int state = m_SessionState.load();
    if (state == kWebSessionNoConnection || state == kWebSessionNone || state == kWebSessionNotStarted)
        return state;
    CLockScope session(m_SessionLock);
    LogLine("Web service ending", LOG_NORMAL);
    std::string id;
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        id = m_SessionId;
    }
    CWebAddress address(ServiceBase().c_str());
    address.AddQuery("action", "EndSession").AddQuery("sessionId", id.c_str());
    if (!EnsureCurl())
        m_SessionState = kWebSessionRequestFailed;
    else
    {
        // The service forgets the session by itself; its answer changes nothing here.
        std::string reply;
        long status = 0;
        if (address.IsValid())
            PerformRequest(address.GetText(), reply, status);
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_SessionId.clear();
        m_SessionState = kWebSessionNone;
    }
    LogLine("Web service ended", LOG_NORMAL);
    return m_SessionState;
}

char* CWebService::CheckVersion(int version, const char* emailAddress, char* output)
{
    if (!output)
        return nullptr;
    output[0] = 0;
    if (StartSession() != kWebSessionStarted)
        return nullptr;
    LogLine("Web service check for updates", LOG_NORMAL);
    SetLastMessage("");
    const SWebServiceSettings settings = GetSettings();
    char number[24];
    IntToText(version, number);
    char useCount[24];
    IntToText(settings.useCount, useCount);
    char firstInstall[24];
    IntToText(settings.firstInstallDate, firstInstall);
    CWebAddress address(ServiceBase().c_str());
    address.AddQuery("action", "CheckVersion")
        .AddQuery("versionNumber", number)
        .AddQuery("productCode", kProductCode)
        .AddQuery("emailAddress", emailAddress ? emailAddress : "")
        .AddQuery("revisionNumber", RevisionNumber().c_str())
        .AddQuery("distributor", settings.distributor.c_str())
        .AddQuery("useCount", useCount)
        .AddQuery("firstInstallDate", firstInstall)
        .AddQuery("platform", kPlatform);
    std::string reply;
    long status = 0;
    const int code = address.IsValid() ? PerformRequest(address.GetText(), reply, status) : CURLE_URL_MALFORMAT;
    if (code != CURLE_OK || !IsSuccessStatus(status))
    {
        if (code != CURLE_OK)
            LogCode("Web service CheckVersion failed, curl code ", code);
        else
            LogCode("Web service CheckVersion failed, HTTP status ", status);
        m_SessionState = kWebSessionRequestFailed;
        ShowMessageBox(nullptr, settings.applicationName.c_str(), "An error occurred while checking for updates!",
                       kMessageBoxOk, kMessageBoxIconError);
        return nullptr;
    }
    CopyOut(output, 256, reply);
    return output;
}

int CWebService::GetGoogleCloudToken(char* output, int length)
{
    if (!output || length <= 0)
        return kWebSessionRequestFailed;
    output[0] = 0;
    const int state = StartSession();
    if (state != kWebSessionStarted)
        return state;
    SetLastMessage("");
    std::string id;
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        id = m_SessionId;
    }
    CWebAddress address(ServiceBase().c_str());
    address.AddQuery("action", "GetGoogleCloudToken").AddQuery("sessionId", id.c_str());
    std::string reply;
    long status = 0;
    const int code = address.IsValid() ? PerformRequest(address.GetText(), reply, status) : CURLE_URL_MALFORMAT;
    // An error page, an "Error" text or a token that would be cut is no token.
    if (code != CURLE_OK || !IsSuccessStatus(status) || reply.empty() || StartsWith(reply, "Error") ||
        reply.size() >= size_t(length))
    {
        if (code != CURLE_OK)
            LogCode("Web service GetGoogleCloudToken failed, curl code ", code);
        else
            LogCode("Web service GetGoogleCloudToken refused, HTTP status ", status);
        m_SessionState = kWebSessionRequestFailed;
        return m_SessionState;
    }
    CopyOut(output, length, reply);
    return m_SessionState;
}

int CWebService::DownloadExpansion(const char* productCode, void* context, PFNJobCompletion callback)
{
    return DownloadExpansionArchive(productCode, context, callback, false);
}

int CWebService::DownloadExpansionNKSContent(const char* productCode, void* context, PFNJobCompletion callback)
{
    return DownloadExpansionArchive(productCode, context, callback, true);
}

int CWebService::DownloadExpansionArchive(const char* productCode, void* context, PFNJobCompletion callback,
                                          bool nks)
{
    const char* action = nks ? "DownloadExpansionNKSContent" : "DownloadExpansion";
    const int state = StartSession();
    if (state != kWebSessionStarted)
        return state;
    // The code names a file in the Downloads folder.
    if (!IsSafeRemoteName(productCode, false))
    {
        LogText("Web service refused the product code of ", LOG_ERROR);
        LogLine(action, LOG_ERROR);
        return kWebSessionRequestFailed;
    }
    char folder[1024] = {};
    if (ISynthServices* services = GetSynthServices())
        services->GetFolderPath(folder, sizeof(folder), kFolderDownloads);
    if (!folder[0])
        return kWebSessionRequestFailed;
    if (!FolderExists(folder))
        CreateFolderRecursive(folder);
    const std::string path = std::string(folder) + "/" + productCode + (nks ? "-nks.zip" : ".zip");
    std::string id;
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        id = m_SessionId;
    }
    // The service takes the product code again as the verification code.
    CWebAddress address(ServiceBase().c_str());
    address.AddQuery("action", action)
        .AddQuery("sessionId", id.c_str())
        .AddQuery("swregCode", productCode)
        .AddQuery("verificationCode", productCode)
        .AddQuery("productCode", kProductCode);
    if (!address.IsValid())
        return kWebSessionRequestFailed;
    QueueDownloadFile(address.GetText().c_str(), path.c_str(), nullptr, context, callback, nks ? 2 : 1);
    return state;
}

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
        for (SJob* job : m_Jobs)
            if (job != m_RunningJob && !job->cancelled)
            {
                job->cancelled = true;
                DecrementJobCount();
            }
        if (m_RunningJob)
            m_AbortJob = true;
    }
    if (running)
        EndSession();
    m_Worker.Stop();
    {
        std::lock_guard<std::mutex> lock(m_JobsLock);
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

bool CWebService::QueueJob(SJob* job)
{
    std::lock_guard<std::mutex> lock(m_JobsLock);
    job->id = g_NextJobId.fetch_add(1);
    m_Jobs.push_back(job);
    IncrementJobCount();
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
    job->hasToken = token != nullptr;
    job->token = token ? token : "";
    job->context = context;
    job->callback = callback;
    job->tag = tag;
    job->maxBytes = maxBytes;
    job->expectedBytes = expectedBytes;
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
        m_RunningJob = job;
        m_AbortJob = false;
    }
    const char* token = job->hasToken ? job->token.c_str() : nullptr;
    t_JobAbort = &m_AbortJob;
    switch (job->type)
    {
    case kMsgDownload:
        DownloadFile(job->url.c_str(), job->path.c_str(), token, job->tag, job->maxBytes, job->expectedBytes);
        break;
    case kMsgUpload: UploadFile(job->path.c_str(), job->size, job->url.c_str(), token); break;
    case kMsgDelete: DeleteFile(job->url.c_str(), token, job->trashPath.empty() ? nullptr : job->trashPath.c_str()); break;
    default: break;
    }
    t_JobAbort = nullptr;
    DecrementJobCount();
    if (job->callback && job->context)
        job->callback(job->context);
    std::lock_guard<std::mutex> lock(m_JobsLock);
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
    m_TransferFileName.assign(name ? name : "", 0, 511);
}

void CWebService::GetTransferFileName(char* output, int length) const
{
    std::lock_guard<std::mutex> lock(m_NameLock);
    CopyOut(output, length, m_TransferFileName);
}

void CWebService::GetTransferProgress(int* done, int* total) const
{
    if (done)
        *done = m_BytesDone.load();
    if (total)
        *total = m_BytesTotal.load();
}

void CWebService::StartTransferStatus(int kind, int tag, const char* name)
{
    SetTransferName(name);
    m_TransferKind = kind;
    m_TransferTag = tag;
    m_BytesDone = 0;
    m_BytesTotal = 0;
    m_TransferState = kTransferStarted;
}

// ---- Transfers ----

namespace
{
bool AddBearer(CWebService::STransfer& transfer, const char* token)
{
    if (!token)
        return true;
    if (!IsUsableToken(token))
        return false;
    const std::string header = std::string("Authorization: Bearer ") + token;
    curl_slist* list = curl_slist_append(transfer.headers, header.c_str());
    if (!list)
        return false;
    transfer.headers = list;
    return true;
}

int ProgressCallback(void* data, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                     curl_off_t uploadNow)
{
    return CWebService::OnTransferProgress(data, downloadTotal, downloadNow, uploadTotal, uploadNow);
}

size_t FileDataCallback(char* bytes, size_t size, size_t count, void* data)
{
    return CWebService::OnFileData(bytes, size, count, data);
}

size_t ReplyDataCallback(char* bytes, size_t size, size_t count, void* data)
{
    return CWebService::OnReplyData(bytes, size, count, data);
}

size_t UploadReadCallback(char* buffer, size_t size, size_t count, void* data)
{
    return CWebService::OnUploadRead(buffer, size, count, data);
}

int32_t ClampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, 0, INT32_MAX));
}
} // namespace

int CWebService::OnTransferProgress(void* data, int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal,
                                    int64_t uploadNow)
{
    auto* transfer = static_cast<STransfer*>(data);
    if (transfer->abort && transfer->abort->load())
        return 1;
    if (transfer->directCancel && transfer->directCancel->load() != transfer->directCancelAtStart)
        return 1;
    if (!transfer->mirror)
        return 0;
    CWebService* client = transfer->client;
    const bool download = client->m_TransferKind.load() <= kTransferDownload;
    const int32_t done = ClampToInt32(download ? downloadNow : uploadNow);
    const int32_t total = ClampToInt32(download ? downloadTotal : uploadTotal);
    client->m_BytesDone = done;
    client->m_BytesTotal = total;
    // A failure seen in the data stays; progress never turns it back into running.
    int state = client->m_TransferState.load();
    while (state != kTransferFailed &&
           !client->m_TransferState.compare_exchange_weak(state, done < total ? kTransferRunning : kTransferMoved))
    {
    }
    return 0;
}

size_t CWebService::OnFileData(char* bytes, size_t size, size_t count, void* data)
{
    auto* transfer = static_cast<STransfer*>(data);
    const size_t n = size * count;
    if (!transfer->file)
        return 0;
    if (transfer->written == 0 && !transfer->firstChecked && n > 0)
    {
        transfer->firstChecked = true;
        if (n >= 15 && std::memcmp(bytes, "<!DOCTYPE html", 14) == 0)
        {
            transfer->htmlPage = true;
            if (transfer->mirror)
                transfer->client->m_TransferState = kTransferFailed;
        }
        else if (n >= 6 && std::memcmp(bytes, "Error", 5) == 0)
        {
            transfer->errorReply = true;
            transfer->errorText.assign(bytes + 6, std::min(n - 6, size_t(511)));
        }
    }
    if (transfer->limit > 0 && transfer->written + int64_t(n) > transfer->limit)
    {
        transfer->overLimit = true;
        return 0;
    }
    const size_t written = std::fwrite(bytes, 1, n, transfer->file);
    if (written != n)
        transfer->writeError = errno ? errno : EIO;
    transfer->written += int64_t(written);
    return written;
}

size_t CWebService::OnReplyData(char* bytes, size_t size, size_t count, void* data)
{
    auto* transfer = static_cast<STransfer*>(data);
    const size_t n = size * count;
    const size_t need = transfer->reply.size() + n;
    if (need > (transfer->limit > 0 ? size_t(transfer->limit) : kMaxReplyBytes))
    {
        transfer->overLimit = true;
        return 0;
    }
    // The buffer never fills beyond half its capacity.
    if (need > transfer->capacity / 2)
    {
        while (transfer->capacity < need)
            transfer->capacity *= 2;
        transfer->capacity *= 2;
        transfer->reply.reserve(transfer->capacity);
    }
    transfer->reply.append(bytes, n);
    return n;
}

size_t CWebService::OnUploadRead(char* buffer, size_t size, size_t count, void* data)
{
    auto* transfer = static_cast<STransfer*>(data);
    if (!transfer->file)
        return CURL_READFUNC_ABORT;
    return std::fread(buffer, size, count, transfer->file);
}

std::vector<std::string> CWebService::ConfiguredHosts() const
{
    const SWebServiceSettings settings = GetSettings();
    return {GetAddressHost(settings.serviceAddress.c_str()), GetAddressHost(settings.bucketAddress.c_str())};
}

namespace
{
bool IsDiskFullError(int error)
{
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

int64_t DownloadCeiling(int tag, int64_t maxBytes, int64_t expectedBytes)
{
    int64_t ceiling = maxBytes > 0 ? maxBytes : tag == 1 || tag == 2 ? kMaxExpansionBytes : kMaxLibraryObjectBytes;
    if (expectedBytes >= 0)
        ceiling = std::min(ceiling, std::max<int64_t>(expectedBytes, 1));
    return ceiling;
}
} // namespace

int CWebService::DownloadFile(const char* url, const char* path, const char* token, int tag, int64_t maxBytes,
                              int64_t expectedBytes)
{
    CLockScope transferLock(m_TransferLock);
    if (!url || !path || !*path)
    {
        m_TransferState = kTransferFailed;
        return kWebSessionRequestFailed;
    }
    CEasyHandle handle(PrepareTransfer());
    if (!handle)
    {
        m_TransferState = kTransferFailed;
        return kWebSessionNoConnection;
    }
    char folder[1024] = {};
    GetParentPath(path, folder, true);
    if (folder[0] && !FolderExists(folder))
        CreateFolderRecursive(folder);
    SetLastMessage("");
    StartTransferStatus(kTransferDownload, tag, path);

    // A temporary of this transfer alone: another process fetching the same file (the standalone
    // and a plug-in in a host) writes its own, and each removes only its own.
    const std::string temporary = MakeTemporaryPath(path);
    STransfer transfer;
    transfer.client = this;
    transfer.mirror = true;
    transfer.abort = t_JobAbort;
    if (!t_JobAbort)
    {
        transfer.directCancel = &m_DirectCancel;
        transfer.directCancelAtStart = m_DirectCancel.load();
    }
    transfer.limit = DownloadCeiling(tag, maxBytes, expectedBytes);
    transfer.file = OpenStdioFile(temporary.c_str(), "wbx");
    if (!transfer.file || !AddBearer(transfer, token) || !SetCommonOptions(handle.Get(), url, transfer, true))
    {
        LogLine("Web service download refused: no file, token or address", LOG_ERROR);
        SetLastMessage("Could not download remote file");
        m_TransferState = kTransferFailed;
        if (transfer.file)
        {
            std::fclose(transfer.file);
            transfer.file = nullptr;
        }
        RemoveFile(temporary.c_str());
        return kWebSessionRequestFailed;
    }
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, FileDataCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
    ++m_Busy;
    int code = curl_easy_perform(handle.Get());
    long status = ResponseStatus(handle.Get());
    bool redirectRefused = false;
    // One redirect of a download without a token, to https on one of the service's own hosts only,
    // into an emptied file. The token never goes to the redirect's host.
    if (code == CURLE_OK && IsRedirectStatus(status) && !token)
    {
        char* target = nullptr;
        curl_easy_getinfo(handle.Get(), CURLINFO_REDIRECT_URL, &target);
        const std::string redirect = target ? target : "";
        if (!redirect.empty() && IsHttpsAddress(redirect.c_str()) && redirect.size() <= size_t(kMaxWebAddressLength) &&
            IsServiceDownloadHost(GetAddressHost(redirect.c_str()), ConfiguredHosts()))
        {
            std::fclose(transfer.file);
            transfer.file = OpenStdioFile(temporary.c_str(), "wb");
            transfer.ResetBody();
            m_TransferState = kTransferStarted;
            handle.Reset(PrepareTransfer());
            if (transfer.file && handle && SetCommonOptions(handle.Get(), redirect, transfer, true))
            {
                curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, FileDataCallback);
                curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
                code = curl_easy_perform(handle.Get());
                status = ResponseStatus(handle.Get());
            }
            else
                redirectRefused = true;
        }
        else
        {
            LogLine("Web service refused a redirect to a host that is not the service's", LOG_ERROR);
            redirectRefused = true;
        }
    }
    --m_Busy;
    if (transfer.file)
    {
        // Buffered bytes reach the disk here: a full disk may show only now.
        const bool flushed = std::fflush(transfer.file) == 0;
        if (!flushed && !transfer.writeError)
            transfer.writeError = errno ? errno : EIO;
        if (std::fclose(transfer.file) != 0 && !transfer.writeError)
            transfer.writeError = errno ? errno : EIO;
        transfer.file = nullptr;
        if (transfer.writeError && code == CURLE_OK)
            code = CURLE_WRITE_ERROR;
    }
    if (code == CURLE_OK && IsSuccessStatus(status) && expectedBytes >= 0 && transfer.written != expectedBytes)
    {
        LogLine("Web service download is not the size the listing gives", LOG_ERROR);
        transfer.overLimit = true;
        code = CURLE_WRITE_ERROR;
    }
    if (code == CURLE_FILESIZE_EXCEEDED)
    {
        transfer.overLimit = true;
        code = CURLE_WRITE_ERROR;
    }
    const int result = redirectRefused ? FinishDownload(transfer, -1, temporary, path)
                                       : FinishDownload(transfer, code == CURLE_OK && !IsSuccessStatus(status)
                                                                       ? -int(status)
                                                                       : code,
                                                        temporary, path);
    RemoveFile(temporary.c_str());
    return result;
}

// code: libcurl's code, or minus the HTTP status of a reply that is no file (-1: a redirect
// that is not followed).
int CWebService::FinishDownload(STransfer& transfer, int code, const std::string& temporary, const char* path)
{
    if (code > 0)
    {
        if (code == CURLE_ABORTED_BY_CALLBACK)
        {
            LogLine("Web service download cancelled", LOG_NORMAL);
            SetLastMessage("Download cancelled");
            m_TransferState = kTransferFailed;
            return kWebSessionNoConnection;
        }
        // The disk or the size, not the connection: said as such, and the session stays usable.
        if (code == CURLE_WRITE_ERROR && (transfer.overLimit || transfer.writeError))
        {
            const bool full = !transfer.overLimit && IsDiskFullError(transfer.writeError);
            LogLine(transfer.overLimit ? "Web service download refused: larger than allowed"
                                       : "Web service could not write a download", LOG_ERROR);
            SetLastMessage(transfer.overLimit ? "The downloaded file is larger than expected"
                           : full             ? "Not enough disk space for the download"
                                              : "Could not write the downloaded file");
            m_TransferState = kTransferFailed;
            return kWebSessionRequestFailed;
        }
        LogCode("Web service download failed, curl code ", code);
        std::string message = "Error occured while downloading file, curl error code=";
        message += std::to_string(code);
        SetLastMessage(message.c_str());
        m_TransferState = kTransferFailed;
        m_SessionState = kWebSessionNoConnection;
        return m_SessionState;
    }
    if (code < 0)
    {
        LogCode("Web service download refused, HTTP status ", -code);
        SetLastMessage("Could not download remote file");
        m_TransferState = kTransferFailed;
        m_SessionState = kWebSessionRequestFailed;
        return m_SessionState;
    }
    if (transfer.errorReply || transfer.htmlPage)
    {
        LogLine("Web service download answered with an error text", LOG_ERROR);
        SetLastMessage(transfer.errorReply ? transfer.errorText.c_str() : "Could not download remote file");
        m_TransferState = kTransferFailed;
        m_SessionState = kWebSessionRequestFailed;
        return m_SessionState;
    }
    // The whole file is in: synced, it takes the destination's place in one step.
    if (!CommitTemporaryFile(temporary.c_str(), path))
    {
        LogLine("Web service could not put a download in place", LOG_ERROR);
        SetLastMessage(IsDiskFullError(LastFileError.load()) ? "Not enough disk space for the download"
                                                             : "Could not write the downloaded file");
        m_TransferState = kTransferFailed;
        return kWebSessionRequestFailed;
    }
    m_TransferState = kTransferPlaced;
    m_SessionState = kWebSessionStarted;
    return m_SessionState;
}

// A finished upload's or delete's outcome: libcurl's code first, then the HTTP status. -1 when
// both say success, else the session state the operation returns.
int CWebService::RequestFailure(int code, long status, const char* action, const char* verb, const char* refused)
{
    if (code != CURLE_OK)
    {
        LogCode((std::string("Web service ") + action + " failed, curl code ").c_str(), code);
        std::string message = std::string("Error occured while ") + verb + " file, curl error code=";
        message += std::to_string(code);
        SetLastMessage(message.c_str());
        m_TransferState = kTransferFailed;
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return kWebSessionNoConnection;
        m_SessionState = kWebSessionNoConnection;
        return m_SessionState;
    }
    if (!IsSuccessStatus(status))
    {
        LogCode((std::string("Web service ") + action + " refused, HTTP status ").c_str(), status);
        SetLastMessage(refused);
        m_TransferState = kTransferFailed;
        m_SessionState = kWebSessionRequestFailed;
        return m_SessionState;
    }
    return -1;
}

int CWebService::UploadFile(const char* path, int64_t size, const char* url, const char* token)
{
    CLockScope transferLock(m_TransferLock);
    FILE* file = path && FileExists(path) ? OpenStdioFile(path, "rb") : nullptr;
    if (!file)
    {
        SetTransferName("Invalid file");
        m_TransferKind = kTransferUpload;
        m_TransferState = kTransferFailed;
        return kWebSessionRequestFailed;
    }
    STransfer transfer;
    transfer.client = this;
    transfer.mirror = true;
    transfer.abort = t_JobAbort;
    if (!t_JobAbort)
    {
        transfer.directCancel = &m_DirectCancel;
        transfer.directCancelAtStart = m_DirectCancel.load();
    }
    transfer.file = file;
    CEasyHandle handle(PrepareTransfer());
    if (!handle)
    {
        m_TransferState = kTransferFailed;
        return kWebSessionNoConnection;
    }
    StartTransferStatus(kTransferUpload, 0, path);
    SetLastMessage("");
    if (!url || !AddBearer(transfer, token) || !SetCommonOptions(handle.Get(), url, transfer, true))
    {
        LogLine("Web service upload refused: token or address", LOG_ERROR);
        m_TransferState = kTransferFailed;
        return kWebSessionRequestFailed;
    }
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, ReplyDataCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle.Get(), CURLOPT_READFUNCTION, UploadReadCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle.Get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle.Get(), CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    ++m_Busy;
    const CURLcode code = curl_easy_perform(handle.Get());
    const long status = ResponseStatus(handle.Get());
    --m_Busy;
    std::fclose(transfer.file);
    transfer.file = nullptr;
    if (const int failed = RequestFailure(code, status, "upload", "uploading", "Could not upload file"); failed >= 0)
        return failed;
    m_TransferState = kTransferMoved;
    m_SessionState = kWebSessionStarted;
    return m_SessionState;
}

int CWebService::DeleteFile(const char* target, const char* token, const char* trashPath)
{
    CLockScope transferLock(m_TransferLock);
    if (!target || !*target)
        return kWebSessionRequestFailed;
    SetLastMessage("");
    if (std::strncmp(target, "http", 4) != 0)
    {
        StartTransferStatus(kTransferLocalDelete, 0, target);
        m_TransferState = kTransferRunning;
        m_BytesTotal = 1;
        bool removed = false;
        if (trashPath && *trashPath)
        {
            // Kept in the trash, replacing an older copy there, until the trash is emptied.
            char folder[kMaxPath] = {};
            GetParentPath(trashPath, folder, true);
            if (folder[0] && !FolderExists(folder))
                CreateFolderRecursive(folder);
            removed = std::rename(ToSystemPath(target).c_str(), ToSystemPath(trashPath).c_str()) == 0;
        }
        else
            removed = RemoveFile(target);
        m_TransferState = removed ? kTransferMoved : kTransferFailed;
        return removed ? kWebSessionStarted : kWebSessionRequestFailed;
    }
    CEasyHandle handle(PrepareTransfer());
    if (!handle)
    {
        m_TransferState = kTransferFailed;
        return kWebSessionNoConnection;
    }
    const char* slash = std::strrchr(target, '/');
    StartTransferStatus(kTransferRemoteDelete, 0, slash ? slash : target);
    m_TransferState = kTransferRunning;
    m_BytesTotal = 1;
    STransfer transfer;
    transfer.client = this;
    transfer.abort = t_JobAbort;
    if (!t_JobAbort)
    {
        transfer.directCancel = &m_DirectCancel;
        transfer.directCancelAtStart = m_DirectCancel.load();
    }
    if (!AddBearer(transfer, token) || !SetCommonOptions(handle.Get(), target, transfer, true))
    {
        LogLine("Web service delete refused: token or address", LOG_ERROR);
        m_TransferState = kTransferFailed;
        return kWebSessionRequestFailed;
    }
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, ReplyDataCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle.Get(), CURLOPT_CUSTOMREQUEST, "DELETE");
    const CURLcode code = curl_easy_perform(handle.Get());
    const long status = ResponseStatus(handle.Get());
    if (const int failed = RequestFailure(code, status, "delete", "deleting", "Could not delete remote file"); failed >= 0)
        return failed;
    m_BytesDone = 1;
    m_TransferState = kTransferMoved;
    m_SessionState = kWebSessionStarted;
    return m_SessionState;
}

int CWebService::FetchListingPage(const std::string& url, const char* token, STransfer& transfer, long& status)
{
    (void)token;
    status = 0;
    transfer.reply.clear();
    transfer.capacity = kReplyStartCapacity;
    transfer.ResetBody();
    CEasyHandle handle(PrepareTransfer());
    if (!handle)
        return CURLE_FAILED_INIT;
    if (!SetCommonOptions(handle.Get(), url, transfer, true))
        return CURLE_URL_MALFORMAT;
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, ReplyDataCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
    ++m_Busy;
    const int code = m_Transport ? Exchange(url, transfer, status) : int(curl_easy_perform(handle.Get()));
    --m_Busy;
    if (!m_Transport)
        status = ResponseStatus(handle.Get());
    return code;
}

int CWebService::Exchange(const std::string& url, STransfer& transfer, long& status)
{
    const int code = m_Transport->Exchange(url, status, [&](const char* bytes, size_t size) {
        return OnReplyData(const_cast<char*>(bytes), 1, size, &transfer) == size;
    });
    // A reply the callback refused ends the transfer as libcurl would end it.
    return code == CURLE_OK && transfer.overLimit ? int(CURLE_WRITE_ERROR) : code;
}

namespace
{
const char* ChildText(const tinyxml2::XMLElement* parent, const char* name)
{
    const tinyxml2::XMLElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    const char* text = child ? child->GetText() : nullptr;
    return text ? text : "";
}
} // namespace

int CWebService::ListCloudFiles(const char* token, const char* prefix, const char* path)
{
    const int state = StartSession();
    if (state != kWebSessionStarted)
        return state;
    if (!path || !*path)
        return kWebSessionRequestFailed;
    const std::string bucket = GetSettings().bucketAddress;
    STransfer transfer;
    transfer.client = this;
    transfer.abort = t_JobAbort;
    if (!t_JobAbort)
    {
        transfer.directCancel = &m_DirectCancel;
        transfer.directCancelAtStart = m_DirectCancel.load();
    }
    transfer.limit = kMaxListingPageBytes;
    SetLastMessage("");
    const char* kListingFailed = "Error occured while getting file list from cloud!";
    if (!AddBearer(transfer, token))
    {
        LogLine("Web service listing refused: no token", LOG_ERROR);
        SetLastMessage(kListingFailed);
        return kWebSessionRequestFailed;
    }

    // A long listing comes in pages: each is followed to the end, and only a listing read whole
    // replaces the old one (a missing page would make its objects look deleted).
    int result = kWebSessionStarted;
    std::string failure = kListingFailed;
    std::string marker;
    std::string firstPage;
    tinyxml2::XMLDocument merged;
    int pages = 0;
    for (bool truncated = true; truncated && result == kWebSessionStarted;)
    {
        if (pages == kMaxListingPages)
        {
            LogLine("Web service listing has too many pages", LOG_ERROR);
            result = kWebSessionRequestFailed;
            break;
        }
        CWebAddress address(bucket.c_str());
        address.AddQuery("prefix", prefix ? prefix : "");
        if (!marker.empty())
            address.AddQuery("marker", marker.c_str());
        if (!address.IsValid())
        {
            LogLine("Web service listing refused: invalid address", LOG_ERROR);
            result = kWebSessionRequestFailed;
            break;
        }
        long status = 0;
        const int code = FetchListingPage(address.GetText(), token, transfer, status);
        const std::string& reply = transfer.reply;
        if (code != CURLE_OK)
        {
            LogCode("Web service listing failed, curl code ", code);
            result = transfer.overLimit ? kWebSessionRequestFailed : kWebSessionNoConnection;
            break;
        }
        if (!IsSuccessStatus(status) || StartsWith(reply, "Error") || StartsWith(reply, "<!DOCTYPE html"))
        {
            LogCode("Web service listing refused, HTTP status ", status);
            if (StartsWith(reply, "Error") && reply.size() >= 6)
                failure = reply.substr(6, 511);
            result = kWebSessionRequestFailed;
            break;
        }
        tinyxml2::XMLDocument page;
        const tinyxml2::XMLElement* root = nullptr;
        if (page.Parse(reply.data(), reply.size()) != tinyxml2::XML_SUCCESS || !(root = page.RootElement()) ||
            std::strcmp(root->Name(), "ListBucketResult") != 0)
        {
            LogLine("Web service listing page is no listing", LOG_ERROR);
            result = kWebSessionRequestFailed;
            break;
        }
        truncated = strcasecmp(ChildText(root, "IsTruncated"), "true") == 0;
        if (pages == 0)
        {
            firstPage = reply;
            page.DeepCopy(&merged);
        }
        else
            for (const tinyxml2::XMLElement* entry = root->FirstChildElement("Contents"); entry;
                 entry = entry->NextSiblingElement("Contents"))
                merged.RootElement()->InsertEndChild(entry->DeepClone(&merged));
        ++pages;
        if (truncated)
        {
            std::string next = ChildText(root, "NextMarker");
            if (next.empty())
                if (const tinyxml2::XMLElement* last = root->LastChildElement("Contents"))
                    next = ChildText(last, "Key");
            // Each page must move the listing on, or it would never end.
            if (next.empty() || next <= marker)
            {
                LogLine("Web service listing page does not move on", LOG_ERROR);
                result = kWebSessionRequestFailed;
                break;
            }
            marker = next;
        }
    }
    if (result == kWebSessionStarted)
    {
        std::string text;
        if (pages == 1)
            text = firstPage;
        else
        {
            tinyxml2::XMLElement* root = merged.RootElement();
            if (tinyxml2::XMLElement* truncatedFlag = root->FirstChildElement("IsTruncated"))
                truncatedFlag->SetText("false");
            if (tinyxml2::XMLElement* next = root->FirstChildElement("NextMarker"))
                root->DeleteChild(next);
            tinyxml2::XMLPrinter printer(nullptr, true);
            merged.Print(&printer);
            text.assign(printer.CStr(), size_t(std::max(printer.CStrSize() - 1, 0)));
        }
        if (!WriteWholeFile(path, text.data(), int64_t(text.size())))
        {
            LogLine("Web service could not put the listing in place", LOG_ERROR);
            const int error = LastFileError.load();
            SetLastMessage(error == ENOSPC || error == EFBIG || error == EDQUOT ? "Not enough disk space for the download"
                                                                                : kListingFailed);
            return kWebSessionRequestFailed;
        }
    }
    else
        SetLastMessage(failure.c_str());
    m_SessionState = result;
    return result;
}
