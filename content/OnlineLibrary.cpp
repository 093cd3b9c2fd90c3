/*
 * Synchronises a local library folder with a cloud bucket and uploads the user's own presets to
 * it. A download run fetches a fresh listing, compares it with the previous one and with the files
 * on disk, and from that queues deletions, replacements and new downloads on the web service; the
 * transfers themselves run later and report through the context's callbacks. An upload run picks
 * the presets that qualify, asks the user, and queues one upload per file. Both directions share
 * one naming rule, "#" in local names and "$" in object keys, so LocalNameOf and UploadAddress
 * must change together.
 */
#include "content/OnlineLibrary.h"

#include "content/CloudListing.h"
#include "content/LocalFileList.h"
#include "content/PresetManager.h"
#include "content/UserManager.h"
#include "content/WebAddress.h"
#include "content/WebService.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "presettree/FolderIds.h"
#include "presettree/SynthServices.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>

namespace
{
constexpr int kPathCapacity = 512;
const char* const kLibrarySubFolders[] = {"Presets", "Partial Presets", "Waveforms", "Samples", "Scales"};

// Without services or a known folder the result is empty, which callers must test before building
// paths on it. Trailing separators are dropped so that callers can append "/" themselves:
// "/data/lib//" becomes "/data/lib", while a lone "/" is kept.
std::string FolderPath(int kind)
{
    char path[kPathCapacity] = {};
    if (ISynthServices* services = GetSynthServices())
        services->GetFolderPath(path, kPathCapacity, kind);
    std::string folder = path;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

bool EnsureFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    if (!FolderExists(folder.c_str()))
        CreateFolderRecursive(folder.c_str());
    // The folder is looked for again instead of trusting the creation call, so true means that it
    // is there now.
    return FolderExists(folder.c_str());
}

// The low four bits of type hold the button set. With an asker, an OK box returns at once without
// waiting for the user; a question needs its answer as the return value and so goes to
// ShowMessageBox.
int Show(const SOnlineLibraryContext& context, const char* text, int type, int icon)
{
    // A box with only OK goes through the asker too: inside a host that is the one place shown.
    if (context.ask && (type & 0x0F) == kMessageBoxOk)
    {
        context.ask(text, type, icon, nullptr);
        return kMessageBoxResultOk;
    }
    return ShowMessageBox(context.parentWindow, context.caption, text, type, icon);
}

// Without a token: the plain text while the service is reachable, else why it is not.
std::string NoTokenText(const CWebService& webService, const char* text)
{
    if (webService.IsConnectionAvailable())
        return text;
    char message[256] = {};
    webService.GetLastMessage(message, sizeof(message));
    // With no message from the service, the caller's plain text is shown after all.
    return message[0] ? message : text;
}

bool ReplaceFile(const std::string& source, const std::string& target)
{
    return CommitTemporaryFile(source.c_str(), target.c_str());
}

// A reply that arrived whole may still be no listing (a page, a cut document).
bool IsBucketListing(const std::string& path)
{
    tinyxml2::XMLDocument document;
    if (document.LoadFile(ToSystemPath(path.c_str()).c_str()) != tinyxml2::XML_SUCCESS)
        return false;
    // "ListBucketResult" is the root element of an S3 listing. An error document is well-formed
    // XML too, but has another root and fails here.
    const tinyxml2::XMLElement* root = document.RootElement();
    return root && std::strcmp(root->Name(), "ListBucketResult") == 0;
}

// The object's path below the library folder as the local file list writes relative paths
// ("/Presets/a#1.vlpr" for the key "<prefix>/Presets/a$1.vlpr"); false for a key that would
// name a path outside the folder.
bool LocalNameOf(const CCloudObject& object, std::string& name)
{
    std::string relative;
    if (!IsSafeObjectKey(object.GetKey(), kOnlineLibraryPrefix, &relative))
        return false;
    // Undoes the "#" to "$" exchange of UploadAddress, so that the name can be found among the
    // local files.
    for (char& c : relative)
        if (c == '$')
            c = '#';
    name = "/" + relative;
    return true;
}

void LogRefused()
{
    LogLine("Plugin editor online library skipped an object whose key leaves the library folder", LOG_ERROR);
}
} // namespace

// Defined here, where both list types are complete: the pointers that own them need the full types
// to delete them.
SOnlineLibrarySyncState::SOnlineLibrarySyncState() = default;
SOnlineLibrarySyncState::~SOnlineLibrarySyncState() = default;

// Works in a fixed order: token, listing, comparison, deletions, replacements, then new files. It
// waits for the token, the listing and perhaps an answer from the user, so it holds up the thread
// that calls it. The counts in the result are of transfers queued, not of transfers finished.
SOnlineLibraryDownloadResult DownloadOnlineLibrary(const SOnlineLibraryContext& context,
                                                   SOnlineLibrarySyncState& state)
{
    SOnlineLibraryDownloadResult result;
    LogLine("Plugin editor download online library from cloud", LOG_NORMAL);
    CWebService* webService = context.webService;
    const std::string library = FolderPath(kFolderOnlineLibrary);
    const std::string sync = FolderPath(kFolderPublicCloudSync);
    if (!webService || !context.userManager || !EnsureFolder(sync) || !EnsureFolder(library))
    {
        LogLine("Plugin editor online library has no library or sync folder", LOG_ERROR);
        result.result = kOnlineLibraryNoFolders;
        return result;
    }

    const std::string token = context.userManager->GetCloudAccessToken(*webService);
    if (token.empty())
    {
        Show(context, NoTokenText(*webService, "Error getting access token from the cloud!").c_str(), kMessageBoxOk,
             kMessageBoxIconError);
        result.result = kOnlineLibraryNoToken;
        return result;
    }

    // The new listing arrives beside the old ones; they turn over only once it reads as a listing,
    // so a failed or unreadable listing leaves both as they were and deletes nothing.
    const std::string current = sync + "/" + kPublicCloudFilesList;
    const std::string previous = sync + "/" + kPreviousPublicCloudFilesList;
    const std::string arriving = MakeTemporaryPath(current.c_str());
    // The listing goes to the temporary path, so the current list is not touched while it is still
    // coming in.
    const int listed = webService->ListCloudFiles(token.c_str(), kOnlineLibraryPrefix, arriving.c_str());
    bool rotated = false;
    if (listed == kWebSessionStarted && IsBucketListing(arriving))
    {
        if (FileExists(previous.c_str()))
            RemoveFile(previous.c_str());
        if (FileExists(current.c_str()) && !ReplaceFile(current, previous))
            LogLine("Plugin editor could not keep the previous cloud file list", LOG_ERROR);
        rotated = ReplaceFile(arriving, current);
    }
    RemoveFile(arriving.c_str());
    const std::string trash = sync + "/" + kOnlineLibraryTrash;
    if (rotated)
    {
        // A listing arrived: what the previous run put aside goes now.
        std::error_code ignored;
        // This must come before anything is put aside below, or the copies made in this run would
        // be lost. The trash so holds the files of one run, and stays untouched when no new
        // listing could be taken over.
        std::filesystem::remove_all(trash, ignored);
    }
    if (!rotated)
    {
        if (listed == kWebSessionStarted)
            LogLine("Plugin editor cloud file list is unreadable", LOG_ERROR);
        Show(context, "Error getting file list from the cloud!", kMessageBoxOk, kMessageBoxIconInformation);
        result.result = kOnlineLibraryNoListing;
        return result;
    }

    state.syncInProgress = true;
    // Both lists are replaced together, since their entries point at each other once matched. They
    // stay in state after the return, because the queued transfers finish later; pointers to
    // entries of an earlier run end here.
    state.cloudFiles = std::make_unique<CListBucketResult>(current.c_str());
    state.localFiles = std::make_unique<CLocalFileList>(library.c_str());
    CListBucketResult& cloud = *state.cloudFiles;
    CLocalFileList& local = *state.localFiles;
    CListBucketResult previousListing(previous.c_str());
    for (const char* folder : kLibrarySubFolders)
        local.ScanFolder((library + "/" + folder).c_str(), true, "*");
    // The comparison has to come before the loops below, which go by the kRemoved state and the
    // previous entries.
    cloud.CompareWith(&previousListing);

    // Local names of the objects; empty for folders and refused keys.
    const int count = cloud.GetEntryCount();
    // Indexed like the cloud entries. An empty name is the mark by which the later loops pass over
    // an entry, so each of them needs no key check of its own.
    std::vector<std::string> names(static_cast<size_t>(count));
    std::unordered_map<std::string, CCloudObject*> present;
    for (int i = 0; i < count; ++i)
    {
        const CCloudObject* object = cloud.GetEntry(i);
        // A key too long to keep is counted as refused even when it looks like a folder.
        if (object->IsFolder() && !object->IsKeyTooLong())
            continue;
        if (object->IsKeyTooLong() || !LocalNameOf(*object, names[size_t(i)]))
        {
            ++result.refused;
            LogRefused();
            continue;
        }
        // Only objects still in the bucket are entered, so a removed one can never be taken for a
        // newer copy of a local file.
        if (object->GetState() != CCloudObject::kRemoved)
            present.emplace(names[size_t(i)], cloud.GetEntry(i));
    }

    const std::string bucket = webService->GetSettings().bucketAddress;
    // Counts the object as a download or as refused, and returns whether it was queued, so a
    // caller marks the local file only when a transfer is really coming.
    auto queueDownload = [&](const CCloudObject& object, const std::string& path) {
        CWebAddress address(bucket.c_str());
        address.AddKey(object.GetKey());
        // The listing's size is what the body must be; larger objects are no preset.
        if (!address.IsValid() || int64_t(object.GetSize()) > kMaxLibraryObjectBytes ||
            !webService->QueueDownloadFile(address.GetText().c_str(), path.c_str(), token.c_str(),
                                           context.transferContext, context.downloadFinished, 0,
                                           kMaxLibraryObjectBytes, int64_t(object.GetSize())))
        {
            ++result.refused;
            LogRefused();
            return false;
        }
        ++result.downloads;
        return true;
    };

    // Objects gone from the bucket since the last run leave the library too, into the trash, and
    // only as the listing delivered them: a file changed since (its digest no longer the one the
    // previous listing gave) is the user's and stays.
    std::vector<std::pair<CCloudObject*, CLocalFile*>> gone;
    for (int i = 0; i < count; ++i)
    {
        CCloudObject* object = cloud.GetEntry(i);
        if (object->GetState() != CCloudObject::kRemoved || names[size_t(i)].empty())
            continue;
        CLocalFile* file = local.FindFile(names[size_t(i)].c_str());
        if (!file)
            continue;
        // The two entries are linked even when the file is kept below.
        object->SetLocalFile(reinterpret_cast<uintptr_t>(file));
        file->SetMatchA(object);
        // The ETag is compared as the MD5 digest of the content. Without one there is no proof
        // that the file is unchanged, so it is kept.
        if (!object->GetETag()[0] || std::strcmp(file->GetMD5Hash(), object->GetETag()) != 0)
        {
            ++result.kept;
            continue;
        }
        gone.emplace_back(object, file);
    }
    // Folders are left out, so that the share of deletions is taken of files only.
    int previousFiles = 0;
    for (int i = 0; i < previousListing.GetEntryCount(); ++i)
        previousFiles += previousListing.GetEntry(i)->IsFolder() ? 0 : 1;
    const int deletions = int(gone.size());
    // Asks only when the deletions are both many and a large share of the library. Multiplying
    // instead of dividing avoids rounding and a division by zero: 30 deletions out of 200 files
    // compare 3000 with 200 times the percentage, so the share passes for a limit below 15. The
    // 64-bit products cannot overflow.
    if (deletions >= kOnlineLibraryAskDeletionCount &&
        int64_t(deletions) * 100 > int64_t(previousFiles) * kOnlineLibraryAskDeletionPercent)
    {
        const std::string question = std::to_string(deletions) +
                                     " files were removed from the online library. Remove them from this computer "
                                     "too? They are kept in the trash until the next synchronisation.";
        // The second button, No, is the default, so a hasty Enter deletes nothing.
        constexpr int kButtons = kMessageBoxYesNo | kMessageBoxDefaultButton2;
        // The answer is needed before going on, so the asker that waits is used where there is
        // one, not context.ask, which reports its answer later.
        const int answer = context.askAndWait ? context.askAndWait(question.c_str(), kButtons, kMessageBoxIconQuestion)
                                              : Show(context, question.c_str(), kButtons, kMessageBoxIconQuestion);
        if (answer != kMessageBoxResultYes)
        {
            result.deletionsDeclined = deletions;
            // Only the deletions are dropped; replacements and new downloads still go ahead.
            gone.clear();
        }
        // The editor went while the question was open: nothing more is done for it.
        if (CWebService::IsRunningJobCancelled())
        {
            state.syncInProgress = false;
            result.result = kOnlineLibraryQueued;
            return result;
        }
    }
    for (const auto& [object, file] : gone)
    {
        // The relative path begins with "/", so it is appended without a separator:
        // "/Presets/a.vlpr" keeps its sub-folder inside the trash, and files of the same name from
        // different folders do not collide.
        const std::string trashPath = trash + file->GetRelativePath();
        webService->QueueDeleteFile(file->GetPath(), context.transferContext, context.deleteFinished,
                                    trashPath.c_str());
        object->SetState(kOnlineLibraryDeleting);
        file->SetState(kOnlineLibraryDeleting);
        ++result.deletions;
    }

    // Local files with a different, newer copy in the bucket are replaced.
    for (int i = 0; i < local.GetEntryCount(); ++i)
    {
        CLocalFile* file = local.GetEntry(i);
        const auto found = present.find(file->GetRelativePath());
        if (found == present.end())
            continue;
        CCloudObject* object = found->second;
        // The link is set before the tests below, whatever they decide: the last loop fetches
        // objects without a local file, and would otherwise download over a file that is meant to
        // stay as it is.
        object->SetLocalFile(reinterpret_cast<uintptr_t>(file));
        file->SetMatchA(object);
        const int32_t fileState = file->GetState();
        // A file is left alone when its content already matches or when the object is not newer.
        // Equal times count as not newer, so the local copy wins a tie.
        if (fileState < 0 || fileState > 2 || std::strcmp(file->GetMD5Hash(), object->GetETag()) == 0 ||
            object->GetLastModified() <= file->GetModificationTime())
            continue;
        // A copy the user changed since it was downloaded is put aside before the new one comes.
        const CCloudObject* before = object->GetPreviousEntry();
        // If the previous listing gave digest A, a file still at A is replaced directly, while a
        // file at C was edited and is copied to the trash first. Without a previous entry nobody
        // can tell, so the file is treated as edited.
        if (!before || std::strcmp(file->GetMD5Hash(), before->GetETag()) != 0)
        {
            const std::string trashPath = trash + file->GetRelativePath();
            char trashFolder[kPathCapacity] = {};
            GetParentPath(trashPath.c_str(), trashFolder, true);
            // The copy must succeed before the download is queued, because the download is written
            // to the file's own path. If it fails, the local file stays and the object is not
            // fetched in this run.
            if (!EnsureFolder(trashFolder) || !CopyFileTo(file->GetPath(), trashPath.c_str()))
            {
                LogLine("Plugin editor online library could not keep a changed file aside", LOG_ERROR);
                ++result.kept;
                continue;
            }
        }
        if (queueDownload(*object, file->GetPath()))
            file->SetState(kOnlineLibraryDownloading);
    }

    // Objects without a local file are fetched.
    for (int i = 0; i < count; ++i)
    {
        const CCloudObject* object = cloud.GetEntry(i);
        // Folders and refused keys have empty names, and matched objects carry a local file from
        // the loops above.
        if (object->GetLocalFile() || names[size_t(i)].empty() || object->GetState() == CCloudObject::kRemoved)
            continue;
        queueDownload(*object, library + names[size_t(i)]);
    }

    // Kept, refused and declined files do not count as changes, so a run with nothing else ends
    // with this message too.
    if (result.downloads == 0 && result.deletions == 0)
    {
        Show(context, "No changes detected", kMessageBoxOk, kMessageBoxIconInformation);
        result.result = kOnlineLibraryNoChanges;
    }
    else
        result.result = kOnlineLibraryQueued;
    // The flag covers the planning only; the queued transfers may still be running.
    state.syncInProgress = false;
    return result;
}

namespace
{
// Categories hold the instrument types; blank: none, or an empty first one.
bool IsBlank(const char* categories)
{
    // "Bass%Lead" passes, while "%Lead" counts as blank although a second category follows.
    return !categories[0] || categories[0] == '%';
}

// Splits the path at either separator and takes the terminator as the end of the last segment, so
// a trailing ".." is found too. Only a segment of exactly two dots counts: "/a/../b" is caught,
// "/a..b" and "/.../b" are not.
bool HasParentSegment(const char* path)
{
    const char* segment = path;
    for (const char* p = path;; ++p)
        if (*p == 0 || *p == '/' || *p == '\\')
        {
            if (p - segment == 2 && segment[0] == '.' && segment[1] == '.')
                return true;
            if (*p == 0)
                return false;
            segment = p + 1;
        }
}

// Only files below the user presets folder go to the public library.
bool IsInFolder(const char* path, const std::string& folder)
{
    // The separator after the prefix keeps "/u/Presets2/a" out of "/u/Presets", and at least one
    // more character must follow it. An empty folder, as when the user files folder is unknown,
    // contains nothing.
    const size_t n = folder.size();
    return n > 0 && std::strncmp(path, folder.c_str(), n) == 0 && (path[n] == '/' || path[n] == '\\') &&
           path[n + 1] != 0 && !HasParentSegment(path);
}

// The object address of a preset: the prefix and its path after the user data folder, with
// "/" between segments and "$" for the local "#".
std::string UploadAddress(const char* path, const std::string& userData, const std::string& bucket)
{
    // The path must begin with userData, which IsInFolder has made sure of for the chosen presets.
    // With userData "/u", the path "/u/Presets/a#1.vlpr" leaves "/Presets/a#1.vlpr" and is sent as
    // "/Presets/a$1.vlpr" after the prefix. An address that is not valid comes back as an empty
    // string.
    std::string rest = path + userData.size();
    for (char& c : rest)
    {
        if (c == '\\')
            c = '/';
        else if (c == '#')
            c = '$';
    }
    CWebAddress address(bucket.c_str());
    address.AddKey((std::string(kOnlineLibraryPrefix) + rest).c_str());
    return address.IsValid() ? address.GetText() : std::string();
}
} // namespace

// True means that the user agreed, a token was there and the paths were gone through, not that a
// file has arrived. With context.ask the value is read right after asking, so an upload started by
// a later answer does not show in it.
bool UploadPresetsToOnlineLibrary(const SOnlineLibraryContext& context, const SPresetInfo* currentPreset,
                                  const std::vector<SPresetInfo*>& browserList, bool currentOnly)
{
    static const char kUntyped[] =
        "No presets were uploaded. Please make sure preset instrument types is not blank.";
    static const char kForeign[] =
        "No presets were uploaded. Please make sure preset author name is same as the registered user name.";
    static const char kOutside[] =
        "No presets were uploaded. Please make sure presets under Velmora One's Presets folder.";
    LogLine("Plugin editor upload preset to online library", LOG_NORMAL);
    CWebService* webService = context.webService;
    if (!webService || !context.userManager)
        return false;
    const std::string userData = FolderPath(kFolderUserFiles);
    const std::string presets = userData.empty() ? std::string() : userData + "/Presets";
    // An empty author is refused separately below, since it would otherwise equal an empty user
    // name.
    const std::string userName = context.userManager->GetUserName();

    std::vector<const SPresetInfo*> chosen;
    // Stays null while something can be uploaded; otherwise it holds the one text to show.
    const char* refusal = nullptr;
    if (currentOnly)
    {
        if (!currentPreset || !IsInFolder(currentPreset->path, presets))
            refusal = kOutside;
        else if (IsBlank(currentPreset->categories))
            refusal = kUntyped;
        else if (!currentPreset->author[0] || userName != currentPreset->author)
            refusal = kForeign;
        else
            chosen.push_back(currentPreset);
    }
    else
    {
        // Presets that do not qualify are passed over without a message as long as one qualifies.
        // When none does, a blank type is reported before a foreign author, and that before a
        // wrong folder: one preset of each kind gives the text about types.
        int untyped = 0;
        int foreign = 0;
        for (const SPresetInfo* preset : browserList)
        {
            if (!preset || !IsInFolder(preset->path, presets))
                continue;
            if (IsBlank(preset->categories))
                ++untyped;
            else if (preset->author[0] && userName == preset->author)
                chosen.push_back(preset);
            else
                ++foreign;
        }
        if (chosen.empty())
            refusal = untyped ? kUntyped : foreign ? kForeign : kOutside;
    }
    if (refusal)
    {
        Show(context, refusal, kMessageBoxOk, kMessageBoxIconWarning);
        return false;
    }

    const char* question = chosen.size() == 1
                               ? "Are you sure you want to upload this preset to the online user library?"
                               : "Are you sure you want to upload these presets to the online user library?";
    // The answer may come after the browser's list changed: the files are kept by their paths.
    std::vector<std::string> paths;
    for (const SPresetInfo* preset : chosen)
        paths.emplace_back(preset->path);
    // Shared, because the answer may come after this function has returned, when a local flag
    // would be gone.
    auto queued = std::make_shared<bool>(false);
    // Copied for the same reason. The copy still holds plain pointers to the web service and the
    // user manager, so both must live until the answer has been dealt with.
    const SOnlineLibraryContext later = context;
    auto upload = [later, paths, userData, queued](int answer) {
        if (answer != kMessageBoxResultYes)
            return;
        CWebService* service = later.webService;
        // The token is fetched only after a yes.
        const std::string token = later.userManager->GetCloudAccessToken(*service);
        if (token.empty())
        {
            Show(later, NoTokenText(*service, "Error getting access token from the cloud. Upload failed!").c_str(),
                 kMessageBoxOk, kMessageBoxIconError);
            return;
        }
        const std::string bucket = service->GetSettings().bucketAddress;
        for (const std::string& path : paths)
        {
            const std::string address = UploadAddress(path.c_str(), userData, bucket);
            // One preset without a usable address does not stop the others.
            if (address.empty())
            {
                LogLine("Plugin editor could not make the online library address of a preset", LOG_ERROR);
                continue;
            }
            // A size that cannot be read is negative and is passed on as 0.
            const int64_t size = GetFileSizeBytes(path.c_str());
            service->QueueUploadFile(path.c_str(), size > 0 ? size : 0, address.c_str(), token.c_str(), nullptr,
                                     nullptr);
        }
        *queued = true;
    };
    if (context.ask)
    {
        // The editor's box answers on the GUI thread: the token request and the queueing run as a
        // job of the worker, never there.
        auto later = [context, upload](int answer) {
            if (answer != kMessageBoxResultYes)
                return;
            // The job passes a fixed yes, as any other answer has already returned above.
            context.webService->QueueCall(context.transferContext, [upload] { upload(kMessageBoxResultYes); });
        };
        context.ask(question, kMessageBoxYesNo, kMessageBoxIconQuestion, later);
    }
    else
        upload(Show(context, question, kMessageBoxYesNo, kMessageBoxIconQuestion));
    return *queued;
}
