// Client of the maker's web service and of the cloud bucket: the web session, the version check
// and cloud token requests, and file transfers that run as jobs on the client's own worker thread.
#pragma once

#include "foundation/Lock.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CUserManager;

// Session states.
constexpr int kWebSessionNoConnection = 0;
constexpr int kWebSessionNone = 1;
constexpr int kWebSessionStarted = 2;
constexpr int kWebSessionRequestFailed = 4;
constexpr int kWebSessionNotStarted = 5;

// Transfer states.
constexpr int kTransferStarted = 0;
constexpr int kTransferRunning = 2;
constexpr int kTransferFailed = 3;
constexpr int kTransferMoved = 4;
constexpr int kTransferPlaced = 5;

// Ceilings of what one download may bring, by kind: a body beyond its ceiling is refused while
// it arrives (a server that never ends cannot fill the disk). Transfers whose ceiling is at most
// kSmallTransferBytes also have an overall time limit.
constexpr int64_t kMaxProductsFileBytes = int64_t(16) << 20;
constexpr int64_t kMaxListingPageBytes = int64_t(32) << 20;
constexpr int64_t kMaxLibraryObjectBytes = int64_t(256) << 20;
constexpr int64_t kMaxExpansionBytes = int64_t(8) << 30;
constexpr int64_t kSmallTransferBytes = int64_t(16) << 20;
// A product or news picture: small, within the small transfers' time limit, and only from the
// service's own hosts whatever address the products file names.
constexpr int64_t kMaxPictureBytes = int64_t(4) << 20;
constexpr int kDownloadTagPicture = 3;
// Pages of one listing followed at most.
constexpr int kMaxListingPages = 1000;

// The result a queued download's end hears when its job was dropped unrun.
constexpr int kJobDropped = -1;

// Transfer kinds.
constexpr int kTransferDownload = 2;
constexpr int kTransferUpload = 3;
constexpr int kTransferRemoteDelete = 4;
constexpr int kTransferLocalDelete = 5;

// Where the client talks to and how long it waits; the engine fills it from its settings.
struct SWebServiceSettings
{
    // https address of the service; requests go to it + "/httpservice.aspx".
    std::string serviceAddress = "https://api.corvaneaudio.com";
    // https address of the cloud bucket (its XML interface).
    std::string bucketAddress = "https://storage.googleapis.com/corvane-online-library";
    // Certificate file that verifies the servers; empty: the system's store.
    std::string certificateFile;
    // True: never through a proxy (the environment's proxy settings are ignored).
    bool direct = false;
    std::string applicationName = "Velmora 3";
    std::string distributor = "Corvane";
    int useCount = 0;
    int firstInstallDate = 0;
    // Whole limit of the session, version and token requests.
    long requestTimeoutMs = 5000;
    // Transfers and listings: connecting, and the stall rule (fewer than stallBytesPerSecond
    // for stallSeconds ends them, so a drip-fed reply cannot hold the transfer lock).
    long connectTimeoutMs = 15000;
    long stallSeconds = 30;
    long stallBytesPerSecond = 512;
    // Overall limit of a small transfer (products file, listing page, preset): whole or failed.
    long smallTransferTimeoutMs = 120000;
};

// A stand-in for the network (tests and fuzzing): answers a session request or a listing page
// sent to the address with an HTTP status and the reply, handed piece by piece to deliver as
// libcurl hands it (deliver is false once the reply passed its limit); returns a libcurl code.
class IWebTransport
{
public:
    virtual ~IWebTransport() = default;
    virtual int Exchange(const std::string& url, long& status,
                         const std::function<bool(const char* bytes, size_t size)>& deliver) = 0;
};

class CWebService
{
public:
    CWebService();
    // Stops the worker when it still runs (cancelling every job).
    ~CWebService();
    CWebService(const CWebService&) = delete;
    CWebService& operator=(const CWebService&) = delete;

    // Requests and listing pages go to the stand-in instead of the network (null: the network).
    void SetTransport(IWebTransport* transport) { m_Transport = transport; }
    void SetUserManager(CUserManager* userManager) { m_UserManager.store(userManager); }
    void SetSettings(const SWebServiceSettings& settings);
    SWebServiceSettings GetSettings() const;

    // libcurl's process-wide cleanup, when this process initialised it; no request may run.
    static void GlobalCleanup();

    void StartWorkerThread();
    // Cancels every job (aborting the running one, a session request among them), waits for the
    // worker, which then returns promptly, and ends the session here, without telling the service.
    void StopWorkerThread();
    bool IsWorkerRunning() const { return m_Worker.IsRunning(); }

    // ---- Session requests (on the calling thread, each bounded by the request limit) ----
    int StartSession();
    int EndSession();
    // output: at least 256 characters; the reply (at most 255 characters) or null.
    char* CheckVersion(int version, const char* emailAddress, char* output);
    // The session state; on 2 the output holds the token. A token that does not fit fails.
    int GetGoogleCloudToken(char* output, int length);
    // Queue the expansion's archive into the Downloads folder; the session state.
    int DownloadExpansion(const char* productCode, void* context, PFNJobCompletion callback);
    int DownloadExpansionNKSContent(const char* productCode, void* context, PFNJobCompletion callback);

    void GetLastMessage(char* output, int length) const;
    int GetSessionState() const { return m_SessionState.load(); }
    bool IsConnectionAvailable() const { return m_SessionState.load() != kWebSessionNoConnection; }
    bool IsSessionUsable() const { return IsConnectionAvailable(); }
    // Size of the last request's reply buffer.
    int GetReplyCapacity() const { return m_ReplyCapacity.load(); }

    // ---- Transfers ----
    // Post a job for the worker; a job the ring refuses waits in the client's job list. The
    // callback runs on the worker with the context after the job, when both are given.
    // maxBytes: the ceiling (0: the kind's own by tag: 1 and 2 expansions, kDownloadTagPicture a
    // picture, else a library object);
    // expectedBytes >= 0: the body must be exactly that long (a listing's declared size).
    bool QueueDownloadFile(const char* url, const char* path, const char* token, void* context,
                           PFNJobCompletion callback, int tag, int64_t maxBytes = 0, int64_t expectedBytes = -1);
    // A download whose end is told with its result (DownloadFile's: 2 when the file was placed),
    // or with kJobDropped when the job goes unrun; finished runs on the worker (or where the
    // job is dropped) and must not wait on anything. The context is for CancelJobs.
    bool QueueDownload(const char* url, const char* path, int tag, int64_t maxBytes, void* context,
                       std::function<void(int)> finished);
    bool QueueUploadFile(const char* path, int64_t size, const char* url, const char* token, void* context,
                         PFNJobCompletion callback);
    // Work that talks to the servers (a listing and what follows it) as a job in the order of
    // the transfers, off the caller's thread; CancelJobs (context) drops it or waits for it.
    bool QueueCall(void* context, std::function<void()> call);
    // trashPath (local files only): the file is moved there instead of being removed.
    bool QueueDeleteFile(const char* target, void* context, PFNJobCompletion callback,
                         const char* trashPath = nullptr);
    // Drops the context's waiting jobs (no callback) and aborts its running one; returns after
    // that job's callback. Call before the context goes.
    void CancelJobs(void* context);
    // On the worker: the job it runs was cancelled (its context is going, or the worker stops).
    // Work that waits inside a job (for a person's answer) looks at this to give up.
    static bool IsRunningJobCancelled();

    // Aborts the transfers running outside the worker's jobs (direct DownloadFile and the like).
    void CancelDirectTransfers() { m_DirectCancel.fetch_add(1); }

    // Each returns 2 on success, otherwise the failure's session state. The download goes to a
    // temporary of its own beside the path (two processes may fetch the same file), and takes
    // the path's place only whole; maxBytes and expectedBytes as for QueueDownloadFile.
    int DownloadFile(const char* url, const char* path, const char* token, int tag, int64_t maxBytes = 0,
                     int64_t expectedBytes = -1);
    int UploadFile(const char* path, int64_t size, const char* url, const char* token);
    // An address beginning "http" is deleted remotely, anything else is a local file (moved to
    // trashPath instead when one is given).
    int DeleteFile(const char* target, const char* token, const char* trashPath = nullptr);
    int ListCloudFiles(const char* token, const char* prefix, const char* path);

    // Status of the current or last transfer, for the status line.
    int GetTransferState() const { return m_TransferState.load(); }
    int GetTransferKind() const { return m_TransferKind.load(); }
    int GetTransferTag() const { return m_TransferTag.load(); }
    bool IsBusy() const { return m_Busy.load() > 0; }
    void GetTransferFileName(char* output, int length) const;
    void GetTransferProgress(int* done, int* total) const;

    // Jobs posted and not yet finished or dropped.
    void IncrementJobCount() { m_JobCount.fetch_add(1); }
    void DecrementJobCount() { m_JobCount.fetch_sub(1); }
    int GetJobCount() const { return m_JobCount.load(); }

    struct SJob;
    struct STransfer;
    // Runs one job on the worker thread (the worker's job for messages 13 to 15).
    void RunJob(SJob* job);

    // libcurl's callbacks; data is the transfer's record.
    static int OnTransferProgress(void* data, int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal,
                                  int64_t uploadNow);
    static size_t OnFileData(char* bytes, size_t size, size_t count, void* data);
    static size_t OnReplyData(char* bytes, size_t size, size_t count, void* data);
    static size_t OnUploadRead(char* buffer, size_t size, size_t count, void* data);

private:
    // A fresh easy handle after libcurl's process-wide start; null (message, state 0) when that fails.
    void* PrepareTransfer();
    // The options every request and transfer shares: address, certificate checks, https only.
    // requestLimitMs > 0: a session request's whole limit instead of the settings' one.
    bool SetCommonOptions(void* handle, const std::string& url, STransfer& transfer, bool transferLimits,
                          long requestLimitMs = 0);
    // Hosts of the configured service and bucket addresses.
    std::vector<std::string> ConfiguredHosts() const;
    // One listing page into the reply; the libcurl code and HTTP status.
    int FetchListingPage(const std::string& url, const char* token, STransfer& transfer, long& status);
    // One exchange through the stand-in transport, its reply through the reply callback.
    int Exchange(const std::string& url, STransfer& transfer, long& status);
    // Binds a transfer to this service: it ends on the running job's abort or, outside a job, on a
    // direct cancel; mirror: its progress shows in the status block.
    void BindTransfer(STransfer& transfer, bool mirror);
    // One session request: the reply, the HTTP status; the libcurl code. limitMs as for
    // SetCommonOptions.
    int PerformRequest(const std::string& url, std::string& reply, long& status, long limitMs = 0);
    // EndSession with the request bounded by limitMs (0: the settings' limit).
    int EndSessionWithin(long limitMs);
    // EndSession's change of state, with no request: the id emptied, no session.
    void ForgetSession();
    std::string ServiceBase() const;
    void SetLastMessage(const char* text);
    bool QueueJob(SJob* job);
    void PostPendingJobs();
    void SetTransferName(const char* name);
    void StartTransferStatus(int kind, int tag, const char* name);
    int DownloadExpansionArchive(const char* productCode, void* context, PFNJobCompletion callback, bool nks);
    int FinishDownload(STransfer& transfer, int code, const std::string& temporary, const char* path);
    int RequestFailure(int code, long status, const char* action, const char* verb, const char* refused);

    IWebTransport* m_Transport = nullptr;
    std::atomic<CUserManager*> m_UserManager{nullptr};

    // Status block, mirrored in atomics; the name under its own short lock.
    std::atomic<int> m_TransferState{kTransferStarted};
    std::atomic<int> m_TransferKind{0};
    std::atomic<int> m_TransferTag{0};
    std::atomic<int> m_Busy{0};
    std::atomic<int> m_BytesDone{0};
    std::atomic<int> m_BytesTotal{0};
    mutable std::mutex m_NameLock;
    std::string m_TransferFileName;

    std::atomic<int> m_ReplyCapacity{16384};
    std::atomic<int> m_SessionState{kWebSessionNotStarted};
    // Session id, last message and settings: short holds only.
    mutable std::mutex m_StateLock;
    std::string m_SessionId;
    std::string m_LastMessage;
    SWebServiceSettings m_Settings;
    // Serialises starting and ending sessions (never held by a transfer).
    CLock m_SessionLock;
    // Serialises the worker's transfers and direct ones.
    CLock m_TransferLock;

    CVelmoraWorkerThread m_Worker;
    std::atomic<int> m_JobCount{0};
    std::mutex m_JobsLock;
    std::condition_variable m_JobsChanged;
    std::list<SJob*> m_Jobs;        // every job not yet finished, owned
    std::deque<SJob*> m_Waiting;    // refused by the ring, in posting order
    SJob* m_RunningJob = nullptr;
    std::thread::id m_WorkerThreadId;
    std::atomic<bool> m_AbortJob{false};
    std::atomic<uint64_t> m_DirectCancel{0};
};
