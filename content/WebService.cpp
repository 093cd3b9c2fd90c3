// The web service: its settings and common transfer options, and the session requests (start
// and end of a session, version check, cloud token, expansion downloads). Jobs and the worker are
// in WebServiceJobs.cpp, the transfers in WebServiceTransfers.cpp.
#include "content/WebService.h"
#include "content/WebServiceShared.h"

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
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

static_assert(std::is_same_v<curl_off_t, int64_t>, "the progress callback's counters are 64-bit");

using namespace webservice;

namespace
{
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
}  // namespace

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

bool CWebService::SetCommonOptions(void* h, const std::string& url, STransfer& transfer, bool transferLimits,
                                   long requestLimitMs)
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
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer ended (cancelled, or out of time) during its name lookup would wait for the lookup:
    // libcurl joins its lookup thread, which waits as long as the name server does, and the stop
    // that ends the transfer may come from the host's GUI thread (closing the last instance). The
    // lookup thread is left to end by itself instead: it is libcurl's own, runs only libcurl's and
    // the C library's code on what libcurl allocated for it, frees that itself when the lookup
    // returns, and libcurl stays loaded (PinCurlLibrary), so nothing of this module runs on it.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
#endif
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
        const long limit = requestLimitMs > 0 ? requestLimitMs : settings.requestTimeoutMs;
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limit);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limit);
    }
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    if (transfer.headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers);
    return true;
}

// ---- Session requests ----

int CWebService::PerformRequest(const std::string& url, std::string& reply, long& status, long limitMs)
{
    status = 0;
    reply.clear();
    CEasyHandle handle(PrepareTransfer());
    if (!handle)
        return CURLE_FAILED_INIT;
    STransfer transfer;
    transfer.client = this;
    // Inside a job the request ends with the job's cancel: the editor's close and the worker's
    // stop wait for the job, and they may come from the host's GUI thread.
    transfer.abort = t_JobAbort;
    if (!SetCommonOptions(handle.Get(), url, transfer, false, limitMs))
        return CURLE_URL_MALFORMAT;
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, ReplyDataCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
    const int code = m_Transport ? Exchange(url, transfer, status) : int(PerformTransfer(handle.Get(), transfer));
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

void CWebService::ForgetSession()
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    const int state = m_SessionState.load();
    if (state == kWebSessionNoConnection || state == kWebSessionNone || state == kWebSessionNotStarted)
        return;
    LogLine("Web service ending", LOG_NORMAL);
    m_SessionId.clear();
    m_SessionState = kWebSessionNone;
    LogLine("Web service ended", LOG_NORMAL);
}

int CWebService::EndSession()
{
    return EndSessionWithin(0);
}

int CWebService::EndSessionWithin(long limitMs)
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
            PerformRequest(address.GetText(), reply, status, limitMs);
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
