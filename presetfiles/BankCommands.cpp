/*
 * Saves presets as bank files and brings zipped user banks into the common presets folder. The
 * save commands pick a row of one table and share RunExport, which asks for a path and leaves the
 * writing to WriteBank in a callback. Import checks the zip, settles what may be replaced, unpacks
 * to a staging folder, moves the files into place, and then refreshes the wave library before the
 * preset manager. The bool a dialog command returns is its ask function's answer or an early
 * refusal; the real outcome goes to the saved or imported callback.
 */
#include "presetfiles/BankCommands.h"

#include "content/PresetBankFormat.h"
#include "content/PresetManager.h"
#include "content/StaffAccount.h"
#include "content/UserManager.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Text.h"
#include "foundation/Zip.h"
#include "presetfiles/PresetBankWriter.h"
#include "presettree/FolderIds.h"
#include "waves/WaveTableManager.h"

#include <cstring>
#include <filesystem>
#include <system_error>

// Rows are picked by the kBankExport indices, so their order must follow those constants. The
// factory row holds kind 0 and no edition tag because SaveFactoryPresetBank passes both itself.
const SBankExportRow kBankExportRows[kBankExportCount] = {
    {true, "Save Presets as Expansion Bank", "vlpb", "Velmora Preset Bank",
     "Plugin editor save presets as expansion bank: ", kBankKindExpansion, "VL3", 6},
    {true, "Save Factory Preset Bank", "vlpb", "Velmora Preset Bank", "Plugin editor save presets as factory bank: ",
     0, nullptr, 6},
    {true, "Save iOS Preset Bank", "iosb", "Velmora iOS Preset Bank",
     "Plugin editor save presets as ios expansions bank: ", kBankKindExpansion, "VL2", 4},
    {false, "Save Presets as User Bank", "vlpb", "Velmora Preset Bank", "Plugin editor save presets as user bank: ",
     kBankKindUser, "VL3", 6},
};

namespace
{
constexpr const char* kNotABankText = "Zip file does not contain Velmora 3 preset bank";
constexpr const char* kExtractFailedText = "Could not extract all files of the user bank from: ";

std::string FolderPath(int kind)
{
    // Zeroed first, so a lookup that writes nothing gives an empty string, which RunExport tests
    // for.
    char folder[kMaxPath] = {};
    GetFolderPath(folder, kMaxPath, kind);
    return folder;
}

bool IsArchivePath(const std::string& path)
{
    // The length test comes first because size() - 5 is unsigned and would wrap on shorter paths.
    // "a.vlar" has 6 characters, so the comparison starts at index 1; a bare ".vlar" is not taken
    // as an archive.
    return path.size() > 5 && StrEquals(path.c_str() + path.size() - 5, ".vlar", true);
}

// Moves every file unpacked below the staging folder to the same place below the destination,
// replacing older files. An archive the library holds is dropped before its file is replaced;
// its path is added to the list. False when a file could not be moved.
bool MoveStagedFiles(const std::string& staging, const std::string& destination, CWaveTableManager* library,
                     std::vector<std::string>& replacedArchives)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(staging, error);
    if (error)
        return false;
    bool ok = true;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error))
    {
        if (error)
            return false;
        // is_regular_file follows links, so links need their own test to be left behind. Folders
        // are passed over too, as they are created when a file needs them.
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        // A file at staging/Sub/a.vlar gives "Sub/a.vlar", with forward slashes on every platform,
        // so the target is spelled like the paths the import builds.
        const std::string relative = fs::relative(it->path(), staging, error).generic_string();
        if (error || relative.empty())
        {
            ok = false;
            continue;
        }
        const std::string target = destination + "/" + relative;
        fs::create_directories(fs::path(target).parent_path(), error);
        // A file cannot take the place of a folder. Testing this before the drop below keeps the
        // library untouched for such an entry.
        if (fs::is_directory(target, error))
        {
            ok = false;
            continue;
        }
        // The path is noted only when the library really let go of the archive, and before the
        // move, so the caller can load it again even if the move fails.
        if (library && IsArchivePath(target) && library->DropArchive(target.c_str()))
            replacedArchives.push_back(target);
        // rename replaces an existing file but does not copy between volumes, which is why staging
        // lies below the destination.
        fs::rename(it->path(), target, error);
        if (error)
        {
            LogText("Could not move imported file to: ", LOG_ERROR);
            LogLine(target.c_str(), LOG_ERROR);
            ok = false;
        }
    }
    return ok;
}

// The bank writer over the presets the browser shows now, into the chosen path.
bool WriteBank(const SBankExportRow& row, int kind, const std::string& editionTag, const FBrowserList& browserList,
               const std::string& path)
{
    // An account that signed out while the dialog was up is no longer staff.
    if (path.empty() || (row.staffOnly && !IsStaffAccountSignedIn()))
        return false;
    LogText(row.logText, LOG_NORMAL);
    LogLine(path.c_str(), LOG_NORMAL);
    char bankName[kMaxPath] = {};
    GetFileName(path.c_str(), bankName, false);
    CPresetManager* manager = GetPresetManager();
    if (!manager)
        return false;
    RegisterPresetBankWriter();
    // The list is fetched now, after the dialog, so it holds what the browser shows when the path
    // arrives, not when the command started. Without a list function the bank is saved from an
    // empty list.
    const std::vector<SPresetInfo*> list = browserList ? browserList() : std::vector<SPresetInfo*>();
    return manager->SaveBankForProduct(list, bankName, path.c_str(), kind, editionTag.c_str(), row.formatVersion);
}

bool RunExport(const SBankExportRow& row, int kind, const char* editionTag, FBrowserList browserList,
               const FAskBankPath& ask, FBankSaved saved)
{
    // Refusing here means no dialog appears and saved is never called; the caller learns of it
    // from the return value alone.
    if (!ask || (row.staffOnly && !IsStaffAccountSignedIn()))
        return false;
    // The presets folder, unless it is the installation's own: a bank the user saves lands in
    // the user's presets folder, never inside an installed bundle or data folder.
    std::string start = FolderPath(kFolderPresets);
    const std::string installed = FolderPath(kFolderData);
    if (!installed.empty() && IsPathInside(installed, start))
        start = FolderPath(kFolderUserPresets);
    // dialog and start end with this function, so an ask function that shows its dialog later must
    // keep its own copies.
    const SBankFileDialog dialog = {row.title, start.c_str(), row.extension, row.filter};
    // Copied into a string because the callback may run after the caller's pointer has gone. A
    // null tag becomes "VL3".
    const std::string tag = editionTag ? editionTag : "VL3";
    // Holding row by reference is fine for a late callback, since the rows live in a static table;
    // everything else is captured by value.
    return ask(dialog, [&row, kind, tag, browserList = std::move(browserList),
                        saved = std::move(saved)](const std::string& path) {
        // A cancelled dialog arrives as an empty path, so saved is still called, with false.
        const bool written = WriteBank(row, kind, tag, browserList, path);
        if (saved)
            saved(written);
    });
}
}  // namespace

bool IsStaffAccountSignedIn()
{
    const CUserManager* users = GetUserManager();
    // Without a user manager nobody counts as staff. Only the first 127 characters of the address
    // are compared.
    return users && IsStaffEmailAddress(users->GetEmailAddress().substr(0, 127).c_str());
}

bool SavePresetsAsExpansionBank(FBrowserList browserList, const FAskBankPath& ask, FBankSaved saved)
{
    const SBankExportRow& row = kBankExportRows[kBankExportExpansion];
    return RunExport(row, row.kind, row.editionTag, std::move(browserList), ask, std::move(saved));
}

bool SaveFactoryPresetBank(FBrowserList browserList, uint8_t publicFlag, const char* editionTag,
                           const FAskBankPath& ask, FBankSaved saved)
{
    const SBankExportRow& row = kBankExportRows[kBankExportFactory];
    // Only the value 1 makes a public bank; 0, 2 or anything else makes a private one.
    return RunExport(row, publicFlag == 1 ? kBankKindPublic : kBankKindPrivate, editionTag, std::move(browserList),
                     ask, std::move(saved));
}

bool SaveIosExpansionBank(FBrowserList browserList, const FAskBankPath& ask, FBankSaved saved)
{
    const SBankExportRow& row = kBankExportRows[kBankExportIosExpansion];
    return RunExport(row, row.kind, row.editionTag, std::move(browserList), ask, std::move(saved));
}

bool SavePresetsAsUserBank(FBrowserList browserList, const FAskBankPath& ask, FBankSaved saved)
{
    // This is the one row that is not staff only, so it works with no account signed in.
    const SBankExportRow& row = kBankExportRows[kBankExportUser];
    return RunExport(row, row.kind, row.editionTag, std::move(browserList), ask, std::move(saved));
}

bool ImportUserBank(const FAskBankPath& ask, void* parentWindow, const char* caption, CPresetManagerListener* except,
                    FAskReplaceBank askReplace, FBankImported imported)
{
    if (!ask)
        return false;
    const SBankFileDialog dialog = {"Import User Bank", "", "zip", "Zip archive"};
    // parentWindow, caption and except are kept as plain pointers and must stay valid until the
    // callback has run.
    return ask(dialog, [parentWindow, caption, except, askReplace = std::move(askReplace),
                        imported = std::move(imported)](const std::string& zipPath) {
        const EBankImportResult result = zipPath.empty()
                                             ? kBankImportCancelled
                                             : ImportUserBankFile(zipPath, parentWindow, caption, except, askReplace);
        if (imported)
            imported(result, zipPath);
    });
}

// Cancelled and refused imports return before anything is written. After that point there is no
// rollback: an incomplete import keeps the files that arrived and still refreshes the library and
// presets.
EBankImportResult ImportUserBankFile(const std::string& zipPath, void* parentWindow, const char* caption,
                                     CPresetManagerListener* except, const FAskReplaceBank& askReplace)
{
    if (zipPath.empty())
        return kBankImportCancelled;
    LogText("Plugin editor import user bank from file: ", LOG_NORMAL);
    LogLine(zipPath.c_str(), LOG_NORMAL);
    const std::string destination = (FolderPath(kFolderPublicFiles) + "/Presets").substr(0, 511);
    if (!IsZippedUserBank(zipPath.c_str()))
    {
        ShowMessageBox(parentWindow, caption, kNotABankText, kMessageBoxOk, kMessageBoxIconInformation);
        return kBankImportRefused;
    }

    // Only the pair the check accepted: entries 0 and 1, or 0 and 2 of four.
    std::vector<std::string> expected;
    {
        std::vector<char*> entries;
        ListZipEntries(zipPath.c_str(), entries);
        if (entries.size() >= 2)
        {
            // The names are copied into strings here because FreeTextVector releases the originals
            // below.
            expected.push_back(entries[0]);
            expected.push_back(entries[entries.size() == 4 ? 2 : 1]);
        }
        FreeTextVector(entries);
    }
    // A bank or archive of the same name is the user's: replaced only when the caller agrees.
    for (const std::string& name : expected)
    {
        const std::string target = destination + "/" + name;
        std::error_code error;
        // With no askReplace, any existing file refuses the import. One refusal stops the whole
        // bank, so a new preset bank is never paired with an old archive by choice.
        if (std::filesystem::is_regular_file(target, error) && (!askReplace || !askReplace(target.c_str())))
        {
            LogText("Import user bank would replace, not agreed: ", LOG_NORMAL);
            LogLine(target.c_str(), LOG_NORMAL);
            return kBankImportRefused;
        }
    }

    char bankName[kMaxPath] = {};
    GetFileName(zipPath.c_str(), bankName, false);
    const std::string archivePath = destination + "/" + bankName + ".vlar";
    CWaveTableManager* library = GetWaveTableManager();
    if (!FolderExists(destination.c_str()))
        CreateFolderRecursive(destination.c_str());
    // The zip is unpacked beside its destination first, so an archive the wave library holds
    // is dropped while its old file is still whole, before the new one takes its place.
    // Entries that would leave the folder (absolute names, "..") are skipped.
    const std::string staging = MakeTemporaryPath((destination + "/.import").c_str());
    SUnzipReport report;
    // If the staging folder cannot be created, the unzip is not tried and extracted is false.
    bool extracted = CreateFolderRecursive(staging.c_str()) &&
                     UnzipToFolder(zipPath.c_str(), staging.c_str(), report, SUnzipLimits(), &expected);
    // Stopping at a limit or for lack of space counts as one more failure, so 0 failed entries
    // with OverLimit gives 1 and the import cannot pass as complete.
    const int failedEntries = report.failedEntries + (report.failure == EUnzipFailure::OverLimit ||
                                                      report.failure == EUnzipFailure::NoSpace);
    const int skippedEntries = report.skippedEntries;
    std::vector<std::string> replacedArchives;
    // Runs even after a failed extraction, so whatever was unpacked still reaches its place.
    if (!MoveStagedFiles(staging, destination, library, replacedArchives))
        extracted = false;
    std::error_code ignored;
    // A staging folder that cannot be removed does not change the result.
    std::filesystem::remove_all(staging, ignored);
    const bool complete = extracted && failedEntries == 0 && skippedEntries == 0;
    if (!complete)
    {
        const std::string text = std::string(kExtractFailedText) + zipPath;
        LogLine(text.c_str(), LOG_ERROR);
        ShowMessageBox(parentWindow, caption, text.substr(0, 255).c_str(), kMessageBoxOk, kMessageBoxIconWarning);
    }
    if (library)
    {
        // A dropped archive comes back from its new file, whatever its name.
        if (FileExists(archivePath.c_str()))
            library->AddArchiveContents(archivePath.c_str());
        // Where the move failed, the old file is still there, so this loads the old archive again
        // instead of leaving it dropped.
        for (const std::string& replaced : replacedArchives)
            if (FileExists(replaced.c_str()))
                library->AddArchiveContents(replaced.c_str());
    }

    if (CPresetManager* manager = GetPresetManager())
    {
        // The common preset folder is where imported banks live; the manager may not search it yet.
        manager->AddSearchPath(destination.c_str(), true, true, false);
        // The rebuild has to follow both the file moves and the new search path, or the imported
        // bank would not be found.
        manager->RebuildPresetMetadata(true, except);
        manager->LoadFavouritePresets(2);
        manager->LoadHiddenPresets();
        manager->LoadMidiBanks();
        manager->SavePresetMetadata();
    }
    return complete ? kBankImportDone : kBankImportIncomplete;
}
