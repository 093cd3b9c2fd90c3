// The web service's transfers: downloads to a file within their ceiling, uploads, deletes, the
// cloud listing, and libcurl's callbacks that fill a reply or a file and report progress.
#include "content/WebService.h"
#include "content/WebServiceShared.h"

#include "content/WebAddress.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"

#include <curl/curl.h>
#include <strings.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// A reply beyond this is refused: no service text is ever that long.
constexpr size_t kMaxReplyBytes = 1 << 20;
// Longest bearer token a header may carry.
constexpr size_t kMaxTokenLength = 8192;

bool IsRedirectStatus(long status)
{
    return status >= 300 && status < 400;
}

// A token goes into a header: no control byte may end the header early.
bool IsUsableToken(const char* token)
{
    // No token means a request without authorization, which is allowed; an empty token is refused
    // below, so callers must pass null, not "", for a public address.
    if (!token)
        return true;
    const size_t n = std::strlen(token);
    if (n == 0 || n > kMaxTokenLength)
        return false;
    // The cast makes bytes from 0x80 up compare as 128 to 255. As plain signed chars they would be
    // negative, fall below 0x20 and be refused.
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(token[i]) < 0x20 || token[i] == 0x7F)
            return false;
    return true;
}

// Progress is published in 32 bits: a negative count becomes 0, and anything above 2147483647
// stays at that value instead of wrapping.
int32_t ClampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, 0, INT32_MAX));
}
}  // namespace

namespace webservice
{
// Adds the bearer header to the transfer's own list. It has to run before SetCommonOptions, which
// is handed the same transfer, and once per transfer, because a second call would append a second
// header.
bool AddBearer(CWebService::STransfer& transfer, const char* token)
{
    if (!token)
        return true;
    if (!IsUsableToken(token))
        return false;
    const std::string header = std::string("Authorization: Bearer ") + token;
    // libcurl copies the string, so the local may go out of scope. On failure it returns null and
    // leaves the old list alone, which is why transfer.headers is replaced only after the check.
    curl_slist* list = curl_slist_append(transfer.headers, header.c_str());
    if (!list)
        return false;
    transfer.headers = list;
    return true;
}

// This and the next three functions have the plain signatures libcurl calls and pass straight on
// to the static members of CWebService. The data pointer is the STransfer of the running request.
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

// Runs one easy handle to its end through a private multi handle, so that a cancel is noticed even
// while the connection is silent. It blocks like curl_easy_perform and returns the same kind of
// code.
CURLcode PerformTransfer(CURL* handle, const CWebService::STransfer& transfer)
{
    // How long one wait for the sockets lasts before the cancel flags are looked at again.
    constexpr int kCancelCheckMs = 20;
    CURLM* multi = curl_multi_init();
    // Without a multi handle the transfer still runs, but as one blocking call that lacks this
    // loop's own cancel check.
    if (!multi)
        return curl_easy_perform(handle);
    if (curl_multi_add_handle(multi, handle) != CURLM_OK)
    {
        curl_multi_cleanup(multi);
        return curl_easy_perform(handle);
    }
    // Stays the answer only if libcurl reports nothing running and yet leaves no finished message
    // for this handle.
    CURLcode result = CURLE_GOT_NOTHING;
    for (bool done = false; !done;)
    {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
        {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        // The messages are read before the running count is judged: a transfer that finishes in
        // this pass already brings running to 0, and its real result is found only here. The
        // result is copied because the message does not outlive the multi handle.
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            {
                result = message->data.result;
                done = true;
            }
        if (done || running == 0)
            break;
        // Tested after completion, so a transfer that has just finished keeps its result even if a
        // cancel arrives in the same pass.
        if (IsTransferCancelled(transfer))
        {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Returns early when a socket has something to do. Unlike curl_multi_wait it also sleeps
        // when there is no socket yet, as during a name lookup, so the loop does not spin.
        if (curl_multi_poll(multi, nullptr, 0, kCancelCheckMs, nullptr) != CURLM_OK)
        {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    // The easy handle must be taken out before the multi handle is destroyed. It stays usable, and
    // callers read the HTTP status from it afterwards.
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    return result;
}
}  // namespace webservice

using namespace webservice;

// Ties a transfer to this client and to one source of cancellation. When t_JobAbort is set, that
// flag is used; otherwise the client's m_DirectCancel is, together with its value at the start, so
// that a later value can be compared with it.
void CWebService::BindTransfer(STransfer& transfer, bool mirror)
{
    transfer.client = this;
    transfer.mirror = mirror;
    transfer.abort = t_JobAbort;
    if (!t_JobAbort)
    {
        transfer.directCancel = &m_DirectCancel;
        transfer.directCancelAtStart = m_DirectCancel.load();
    }
}

// Returning anything but 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, the same code
// PerformTransfer gives for a cancel, so later code handles both alike. Without mirror, as for
// deletes and listings, the shared counters are left alone.
int CWebService::OnTransferProgress(void* data, int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal,
                                    int64_t uploadNow)
{
    auto* transfer = static_cast<STransfer*>(data);
    if (IsTransferCancelled(*transfer))
        return 1;
    if (!transfer->mirror)
        return 0;
    CWebService* client = transfer->client;
    // Relies on the order of the transfer kinds: those up to and including kTransferDownload show
    // received bytes, later ones show sent bytes.
    const bool download = client->m_TransferKind.load() <= kTransferDownload;
    const int32_t done = ClampToInt32(download ? downloadNow : uploadNow);
    const int32_t total = ClampToInt32(download ? downloadTotal : uploadTotal);
    client->m_BytesDone = done;
    client->m_BytesTotal = total;
    // A failure seen in the data stays; progress never turns it back into running.
    int state = client->m_TransferState.load();
    // A failed exchange loads the current state again, so a kTransferFailed stored in the meantime
    // ends the loop instead of being overwritten. 40 of 100 bytes gives kTransferRunning and 100
    // of 100 gives kTransferMoved; for a download that is not yet the end, as FinishDownload still
    // has to place the file.
    while (state != kTransferFailed &&
           !client->m_TransferState.compare_exchange_weak(state, done < total ? kTransferRunning : kTransferMoved))
    {
    }
    return 0;
}

// Writes a download's body to its temporary file. Returning fewer bytes than were offered makes
// libcurl stop with CURLE_WRITE_ERROR; overLimit and writeError then tell FinishDownload which
// reason it was.
size_t CWebService::OnFileData(char* bytes, size_t size, size_t count, void* data)
{
    auto* transfer = static_cast<STransfer*>(data);
    const size_t n = size * count;
    if (!transfer->file)
        return 0;
    // Only the first chunk with bytes in it is examined, since an error page or text can only be
    // told by how the body starts. The bytes are still written; the flags make FinishDownload
    // discard the file.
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
            // The text kept for the user starts after "Error" and one separating byte and is cut
            // at 511 bytes. "Error:No access" is 15 bytes, so the 9 bytes "No access" are kept.
            transfer->errorReply = true;
            transfer->errorText.assign(bytes + 6, std::min(n - 6, size_t(511)));
        }
    }
    // Checked before writing, so the file never grows past the limit. With a limit of 100 and 90
    // bytes written, a chunk of 10 passes and one of 11 is refused whole. A limit of 0 means none.
    if (transfer->limit > 0 && transfer->written + int64_t(n) > transfer->limit)
    {
        transfer->overLimit = true;
        return 0;
    }
    // errno is saved at once, before another call can change it. EIO stands in when it is 0,
    // because a writeError of 0 would read as no error.
    const size_t written = std::fwrite(bytes, 1, n, transfer->file);
    if (written != n)
        transfer->writeError = errno ? errno : EIO;
    transfer->written += int64_t(written);
    return written;
}

// Collects a reply in memory, for libcurl and, through Exchange, for a replaced transport. A
// transfer without its own limit falls back to kMaxReplyBytes.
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
        // With a capacity of 1024, a need of 600 is over half and gives 2048; a need of 5000 first
        // grows to 8192, then to 16384. The capacity must start above 0, or doubling would never
        // reach the need.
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
    // Aborting matters here: returning 0 would tell libcurl that the file had ended normally.
    if (!transfer->file)
        return CURL_READFUNC_ABORT;
    return std::fread(buffer, size, count, transfer->file);
}

// Reads the settings at each call, so a changed service or bucket address counts from the next
// host check on. DownloadFile uses the list both for pictures and for redirects.
std::vector<std::string> CWebService::ConfiguredHosts() const
{
    const SWebServiceSettings settings = GetSettings();
    return {GetAddressHost(settings.serviceAddress.c_str()), GetAddressHost(settings.bucketAddress.c_str())};
}

namespace
{
// A file size limit or a used-up quota counts as a full disk too, since the user gets the same
// message for each.
bool IsDiskFullError(int error)
{
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// Gives the byte limit that OnFileData enforces. A maxBytes of 0 or less selects the tag's
// default, and a picture never gets more than kMaxPictureBytes whatever the caller asks.
int64_t DownloadCeiling(int tag, int64_t maxBytes, int64_t expectedBytes)
{
    int64_t ceiling = maxBytes > 0                   ? maxBytes
                      : tag == 1 || tag == 2          ? kMaxExpansionBytes
                      : tag == kDownloadTagPicture    ? kMaxPictureBytes
                                                      : kMaxLibraryObjectBytes;
    if (tag == kDownloadTagPicture)
        ceiling = std::min(ceiling, kMaxPictureBytes);
    // A known size tightens the ceiling: with maxBytes 5000 and expectedBytes 1200 the limit is
    // 1200. An expected size of 0 gives 1, because a limit of 0 would mean no limit;
    // DownloadFile's exact size check then refuses a file of one byte. A negative size means
    // unknown.
    if (expectedBytes >= 0)
        ceiling = std::min(ceiling, std::max<int64_t>(expectedBytes, 1));
    return ceiling;
}
} // namespace

// Fetches the body into a temporary file and leaves it to FinishDownload to judge the outcome and
// move the file to path. The return value is a session state, not a libcurl code. Uploads and
// deletes take the same lock, held for the whole transfer, so these operations wait for one
// another.
int CWebService::DownloadFile(const char* url, const char* path, const char* token, int tag, int64_t maxBytes,
                              int64_t expectedBytes)
{
    CLockScope transferLock(m_TransferLock);
    if (!url || !path || !*path)
    {
        m_TransferState = kTransferFailed;
        return kWebSessionRequestFailed;
    }
    // A picture's address comes from the downloaded products file: only the service's hosts serve it.
    if (tag == kDownloadTagPicture &&
        (!IsHttpsAddress(url) || !IsServiceDownloadHost(GetAddressHost(url), ConfiguredHosts())))
    {
        LogLine("Web service refused a picture from a host that is not the service's", LOG_ERROR);
        m_TransferState = kTransferFailed;
        return kWebSessionRequestFailed;
    }
    CEasyHandle handle(PrepareTransfer());
    if (!handle)
    {
        m_TransferState = kTransferFailed;
        return kWebSessionNoConnection;
    }
    // The destination's folder is made before the temporary file is opened. A path without a
    // folder part leaves the buffer empty and creates nothing.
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
    BindTransfer(transfer, true);
    transfer.limit = DownloadCeiling(tag, maxBytes, expectedBytes);
    // The x makes opening fail if the name already exists, so a file that is already there is not
    // truncated.
    transfer.file = OpenStdioFile(temporary.c_str(), "wbx");
    // The order matters: the file comes first, then the token's header, then the options, which
    // are handed the transfer with its headers complete. Nothing has been sent yet when one of
    // these fails.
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
    // Counts both the first request and a followed redirect. There must be no return before the
    // matching decrement, or the client would stay busy for good.
    ++m_Busy;
    int code = PerformTransfer(handle.Get(), transfer);
    long status = ResponseStatus(handle.Get());
    bool redirectRefused = false;
    // One redirect of a download without a token, to https on one of the service's own hosts only,
    // into an emptied file. The token never goes to the redirect's host.
    if (code == CURLE_OK && IsRedirectStatus(status) && !token)
    {
        char* target = nullptr;
        curl_easy_getinfo(handle.Get(), CURLINFO_REDIRECT_URL, &target);
        // The address belongs to the easy handle, which is replaced below, so it is copied first.
        // A 3xx reply that names no target gives an empty string and is refused.
        const std::string redirect = target ? target : "";
        if (!redirect.empty() && IsHttpsAddress(redirect.c_str()) && redirect.size() <= size_t(kMaxWebAddressLength) &&
            IsServiceDownloadHost(GetAddressHost(redirect.c_str()), ConfiguredHosts()))
        {
            std::fclose(transfer.file);
            // Opened without x this time, because the file is this transfer's own. Truncating it
            // drops the body that came with the redirect, and the byte count has to start again
            // with it, or the limit and the size check would include the old bytes.
            transfer.file = OpenStdioFile(temporary.c_str(), "wb");
            transfer.ResetBody();
            // The redirect's own body may have been an HTML page, for which OnFileData sets
            // kTransferFailed. Progress never leaves that state, so it is reset before the second
            // request.
            m_TransferState = kTransferStarted;
            handle.Reset(PrepareTransfer());
            if (transfer.file && handle && SetCommonOptions(handle.Get(), redirect, transfer, true))
            {
                curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, FileDataCallback);
                curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
                // A second redirect is not followed: its status simply stays in status and is
                // refused below.
                code = PerformTransfer(handle.Get(), transfer);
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
    // The file is null here only when reopening it for the redirect failed.
    if (transfer.file)
    {
        // Buffered bytes reach the disk here: a full disk may show only now.
        const bool flushed = std::fflush(transfer.file) == 0;
        if (!flushed && !transfer.writeError)
            transfer.writeError = errno ? errno : EIO;
        // Closing can report a write error of its own. The first error seen is kept, as it is the
        // one that explains the failure.
        if (std::fclose(transfer.file) != 0 && !transfer.writeError)
            transfer.writeError = errno ? errno : EIO;
        transfer.file = nullptr;
        // A transfer that had already failed keeps libcurl's code; only a seemingly good one is
        // turned into a write failure.
        if (transfer.writeError && code == CURLE_OK)
            code = CURLE_WRITE_ERROR;
    }
    // The limit stops a body that is too long, and this check also catches one that is too short,
    // such as 900 bytes of 1000. overLimit is set for either, so FinishDownload reports a refused
    // file and leaves the session state as it was.
    if (code == CURLE_OK && IsSuccessStatus(status) && expectedBytes >= 0 && transfer.written != expectedBytes)
    {
        LogLine("Web service download is not the size the listing gives", LOG_ERROR);
        transfer.overLimit = true;
        code = CURLE_WRITE_ERROR;
    }
    // libcurl's own size check has a separate code; it is mapped to the same outcome as the limit
    // in OnFileData.
    if (code == CURLE_FILESIZE_EXCEEDED)
    {
        transfer.overLimit = true;
        code = CURLE_WRITE_ERROR;
    }
    // Folds three outcomes into one number: a libcurl error such as 7 stays 7, a 404 becomes -404,
    // and 0 means a good reply. A refused redirect comes first, since code and status still
    // describe the 3xx reply.
    const int result = redirectRefused ? FinishDownload(transfer, -1, temporary, path)
                                       : FinishDownload(transfer, code == CURLE_OK && !IsSuccessStatus(status)
                                                                       ? -int(status)
                                                                       : code,
                                                        temporary, path);
    // FinishDownload does not remove the temporary file on its failure paths, so this call clears
    // it up for all of them.
    RemoveFile(temporary.c_str());
    return result;
}

// code: libcurl's code, or minus the HTTP status of a reply that is no file (-1: a redirect
// that is not followed).
int CWebService::FinishDownload(STransfer& transfer, int code, const std::string& temporary, const char* path)
{
    if (code > 0)
    {
        // A cancel says nothing about the connection, so m_SessionState stays as it was although
        // the caller gets kWebSessionNoConnection.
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
            // The size is judged before the disk: when overLimit is set, writeError is not
            // consulted for the message.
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
        // Any other libcurl error is taken as a lost connection and recorded for the whole
        // session, unlike the cancel and the disk failures above.
        m_SessionState = kWebSessionNoConnection;
        return m_SessionState;
    }
    if (code < 0)
    {
        // A refused redirect arrives as -1 and so appears in the log as status 1.
        LogCode("Web service download refused, HTTP status ", -code);
        SetLastMessage("Could not download remote file");
        m_TransferState = kTransferFailed;
        m_SessionState = kWebSessionRequestFailed;
        return m_SessionState;
    }
    // Reached only with a success status and a complete body, so what OnFileData saw in the first
    // chunk is the only sign that the service sent an error instead of the file.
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
    // Set only once the file is at its destination, which sets it apart from the kTransferMoved
    // that progress reports when the last byte arrives.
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
        // action is the noun for the log and verb the form for the user's message: "upload" and
        // "uploading" give "Web service upload failed" and "Error occured while uploading file".
        std::string message = std::string("Error occured while ") + verb + " file, curl error code=";
        message += std::to_string(code);
        SetLastMessage(message.c_str());
        m_TransferState = kTransferFailed;
        // Returns before m_SessionState is changed: the user's cancel must not mark the session as
        // disconnected.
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
    // Callers take any value from 0 up as a failure to return, so the session states must never be
    // negative.
    return -1;
}

// Sends the file at path as the request's body. A missing file ends it before any connection is
// prepared, with the kind and name set by hand because StartTransferStatus has not run yet.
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
    BindTransfer(transfer, true);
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
    // The transfer serves both directions: the service's answer goes to its reply, while the body
    // is read from its file. FileDataCallback would not do here, as it writes to that same file.
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, ReplyDataCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle.Get(), CURLOPT_READFUNCTION, UploadReadCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_READDATA, &transfer);
    // Turns the HTTP request into a PUT whose body comes from the read callback.
    curl_easy_setopt(handle.Get(), CURLOPT_UPLOAD, 1L);
    // The length announced is the caller's figure and is not measured here, so it must match the
    // file at path.
    curl_easy_setopt(handle.Get(), CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    ++m_Busy;
    const CURLcode code = PerformTransfer(handle.Get(), transfer);
    const long status = ResponseStatus(handle.Get());
    --m_Busy;
    // Closed before the result is judged, so each return below leaves no open file behind.
    std::fclose(transfer.file);
    transfer.file = nullptr;
    if (const int failed = RequestFailure(code, status, "upload", "uploading", "Could not upload file"); failed >= 0)
        return failed;
    // For an upload this is the final good state, as there is no file to put in place afterwards.
    m_TransferState = kTransferMoved;
    m_SessionState = kWebSessionStarted;
    return m_SessionState;
}

// Deletes a remote object when the target starts with "http", which covers https too, and
// otherwise a local file. Token matters only for the first and trashPath only for the second.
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
            // A rename works only within one file system. If the trash lies on another, it fails,
            // the file stays where it was and the delete is reported as failed.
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
    // The name shown keeps its slash: a target ending in "/loops/kick.wav" is shown as
    // "/kick.wav".
    StartTransferStatus(kTransferRemoteDelete, 0, slash ? slash : target);
    m_TransferState = kTransferRunning;
    // A delete has no bytes to count, so it is shown as one step, with the done count set to 1 on
    // success. The transfer is bound without mirror so that libcurl's progress does not overwrite
    // these numbers.
    m_BytesTotal = 1;
    STransfer transfer;
    BindTransfer(transfer, false);
    if (!AddBearer(transfer, token) || !SetCommonOptions(handle.Get(), target, transfer, true))
    {
        LogLine("Web service delete refused: token or address", LOG_ERROR);
        m_TransferState = kTransferFailed;
        return kWebSessionRequestFailed;
    }
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, ReplyDataCallback);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &transfer);
    // Replaces only the method's name; the answer is still received as for a GET and collected by
    // ReplyDataCallback.
    curl_easy_setopt(handle.Get(), CURLOPT_CUSTOMREQUEST, "DELETE");
    const CURLcode code = PerformTransfer(handle.Get(), transfer);
    const long status = ResponseStatus(handle.Get());
    if (const int failed = RequestFailure(code, status, "delete", "deleting", "Could not delete remote file"); failed >= 0)
        return failed;
    m_BytesDone = 1;
    m_TransferState = kTransferMoved;
    m_SessionState = kWebSessionStarted;
    return m_SessionState;
}

// Fetches one page into transfer.reply. The token is not needed, because ListCloudFiles has
// already put its header into the transfer that all pages share; adding it here would repeat it on
// each page. Failures before the request are returned as libcurl codes too, so the caller has one
// test for all.
int CWebService::FetchListingPage(const std::string& url, const char* token, STransfer& transfer, long& status)
{
    (void)token;
    status = 0;
    // The transfer is reused from page to page, so what the last page left must go first, or its
    // text would run into the new one and count towards the limit.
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
    // A set m_Transport takes libcurl's place for the request itself, though the address has still
    // passed SetCommonOptions. It supplies the status itself; the easy handle has one only when
    // libcurl ran.
    const int code = m_Transport ? Exchange(url, transfer, status) : int(PerformTransfer(handle.Get(), transfer));
    --m_Busy;
    if (!m_Transport)
        status = ResponseStatus(handle.Get());
    return code;
}

int CWebService::Exchange(const std::string& url, STransfer& transfer, long& status)
{
    // The transport hands over its bytes in pieces and learns from false that one was refused. The
    // const_cast only suits libcurl's callback signature; OnReplyData does not change the bytes.
    const int code = m_Transport->Exchange(url, status, [&](const char* bytes, size_t size) {
        return OnReplyData(const_cast<char*>(bytes), 1, size, &transfer) == size;
    });
    // A reply the callback refused ends the transfer as libcurl would end it.
    return code == CURLE_OK && transfer.overLimit ? int(CURLE_WRITE_ERROR) : code;
}

namespace
{
// Never returns null: a missing parent, child or text all give "". The text belongs to the XML
// document, so it must be copied if it is to outlive it.
const char* ChildText(const tinyxml2::XMLElement* parent, const char* name)
{
    const tinyxml2::XMLElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    const char* text = child ? child->GetText() : nullptr;
    return text ? text : "";
}
} // namespace

// Reads the bucket's listing page by page and writes it to path as one XML document. Any failure
// along the way leaves the file at path untouched.
int CWebService::ListCloudFiles(const char* token, const char* prefix, const char* path)
{
    const int state = StartSession();
    if (state != kWebSessionStarted)
        return state;
    if (!path || !*path)
        return kWebSessionRequestFailed;
    // Copied once, so that all pages come from the same bucket even if the settings change in
    // between.
    const std::string bucket = GetSettings().bucketAddress;
    STransfer transfer;
    BindTransfer(transfer, false);
    // Applies to each page alone, since the reply is cleared before each one.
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
        // A listing of exactly kMaxListingPages pages passes: its last page clears truncated, and
        // the loop ends before this test.
        if (pages == kMaxListingPages)
        {
            LogLine("Web service listing has too many pages", LOG_ERROR);
            result = kWebSessionRequestFailed;
            break;
        }
        // Built anew for each page, so that a new marker takes the place of the old one instead of
        // being added beside it.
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
            // A page over the limit is a refusal by this side, not a lost connection.
            result = transfer.overLimit ? kWebSessionRequestFailed : kWebSessionNoConnection;
            break;
        }
        if (!IsSuccessStatus(status) || StartsWith(reply, "Error") || StartsWith(reply, "<!DOCTYPE html"))
        {
            LogCode("Web service listing refused, HTTP status ", status);
            // The same cut as in OnFileData: "Error" and the byte after it are dropped. The size
            // test is needed because substr throws when it starts beyond the end.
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
        // A page without this element gives "", which is not "true", and so counts as the last
        // one.
        truncated = strcasecmp(ChildText(root, "IsTruncated"), "true") == 0;
        // The first page supplies the merged document's frame, and later pages add only their
        // Contents entries. These are cloned into merged, because a tinyxml2 node belongs to its
        // document and page is gone after this turn.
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
            // The service may leave out NextMarker; the last key of the page then serves, as the
            // listing continues after the marker.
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
        // A listing of one page is written exactly as it was received; only a merged one is
        // printed anew.
        if (pages == 1)
            text = firstPage;
        else
        {
            tinyxml2::XMLElement* root = merged.RootElement();
            // The frame comes from the first page, which said that more was to follow. Left so,
            // the file would look like a part of a listing to whoever reads it.
            if (tinyxml2::XMLElement* truncatedFlag = root->FirstChildElement("IsTruncated"))
                truncatedFlag->SetText("false");
            if (tinyxml2::XMLElement* next = root->FirstChildElement("NextMarker"))
                root->DeleteChild(next);
            tinyxml2::XMLPrinter printer(nullptr, true);
            merged.Print(&printer);
            // CStrSize counts the closing null byte, which must not reach the file: a size of 101
            // means 100 bytes of text.
            text.assign(printer.CStr(), size_t(std::max(printer.CStrSize() - 1, 0)));
        }
        // A failure to write returns before m_SessionState is set, since the service itself
        // answered well.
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
    // Reached by good and failed listings alike, so a refused page or a lost connection is
    // recorded for the session as well.
    m_SessionState = result;
    return result;
}
