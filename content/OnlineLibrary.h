// The public online preset library: bringing the bucket's objects into the local library folder
// and putting the user's own presets into the bucket. The editor's commands forward here; these
// functions only queue transfers on the web-service worker and ask and tell through the
// process-wide message boxes.
#pragma once

#include "foundation/MessageQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CListBucketResult;
class CLocalFileList;
class CUserManager;
class CWebService;
struct SPresetInfo;

// Object-key prefix of the library in the bucket.
constexpr char kOnlineLibraryPrefix[] = "OnlineLibrary/Velmora3";
// Listing files of the sync folder.
constexpr char kPublicCloudFilesList[] = "PublicCloudFilesList.xml";
constexpr char kPreviousPublicCloudFilesList[] = "PreviousPublicCloudFilesList.xml";
// Folder of the sync folder where files a synchronisation deletes or replaces are kept until the
// next synchronisation that gets a listing.
constexpr char kOnlineLibraryTrash[] = "Trash";
// A run that would delete more than this share of the previous listing's files (and at least
// the count) asks first; without a yes nothing is deleted.
constexpr int kOnlineLibraryAskDeletionPercent = 50;
constexpr int kOnlineLibraryAskDeletionCount = 3;

// States the synchronisation gives objects and local files while their transfer runs.
constexpr int kOnlineLibraryDownloading = 6;
constexpr int kOnlineLibraryDeleting = 7;

// What the editor hands the operations.
struct SOnlineLibraryContext
{
    CWebService* webService = nullptr;
    CUserManager* userManager = nullptr;
    // Owner window and caption of the message boxes.
    void* parentWindow = nullptr;
    const char* caption = "Velmora 3";
    // Asks a question and goes on with its answer, perhaps later (the editor's own box); empty:
    // the process-wide message box, answered at once.
    std::function<void(const char* text, int type, int icon, std::function<void(int)> answered)> ask;
    // Asks from the worker thread and returns the answer once the person gave it (the editor's own
    // box); it answers No itself when the editor goes or nobody answers. Empty: ask, or the
    // process-wide box.
    std::function<int(const char* text, int type, int icon)> askAndWait;
    // Passed to the finished callbacks (the editor); the editor cancels its jobs before it goes.
    void* transferContext = nullptr;
    // Ends of a download and of a local deletion; they run on the worker thread.
    PFNJobCompletion downloadFinished = nullptr;
    PFNJobCompletion deleteFinished = nullptr;
};

// The download's lists, kept until the finished-transfer handling has used them.
struct SOnlineLibrarySyncState
{
    std::unique_ptr<CListBucketResult> cloudFiles;
    std::unique_ptr<CLocalFileList> localFiles;
    // Set while the jobs are queued: the finished handling must not free the lists yet.
    std::atomic<bool> syncInProgress{false};

    SOnlineLibrarySyncState();
    ~SOnlineLibrarySyncState();
};

enum EOnlineLibraryResult
{
    kOnlineLibraryQueued = 0,     // transfers were queued; their ends report
    kOnlineLibraryNoChanges = 1,  // "No changes detected" was shown
    kOnlineLibraryNoFolders = 2,  // the library or sync folder could not be had
    kOnlineLibraryNoToken = 3,
    kOnlineLibraryNoListing = 4,  // the listing failed or could not be read; nothing changed
};

struct SOnlineLibraryDownloadResult
{
    EOnlineLibraryResult result = kOnlineLibraryNoFolders;
    int downloads = 0;
    int deletions = 0;
    // Objects whose keys would name paths outside the library: skipped; the report counts
    // them as failed transfers.
    int refused = 0;
    // Local files the bucket no longer lists but that were changed since they were downloaded
    // (their digest no longer matches the listing's): kept.
    int kept = 0;
    // Deletions left undone because the user did not agree to so many.
    int deletionsDeclined = 0;
};

// Synchronises the bucket's library into the library folder. The listings of this and the
// previous run turn over only once the new one has arrived and reads as a listing.
SOnlineLibraryDownloadResult DownloadOnlineLibrary(const SOnlineLibraryContext& context,
                                                   SOnlineLibrarySyncState& state);

// Uploads the current preset (currentOnly) or every eligible preset of the browser list after
// asking; true when uploads were queued (by the time it returns: an answer that comes later
// queues them then).
bool UploadPresetsToOnlineLibrary(const SOnlineLibraryContext& context, const SPresetInfo* currentPreset,
                                  const std::vector<SPresetInfo*>& browserList, bool currentOnly);

