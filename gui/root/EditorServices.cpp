// The editor's background batches (data-folder moves), the files the web service finished
// transferring, the version check, the global MIDI mappings, and the bindings of the skin's
// controls to the editor's own operations.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "content/PresetBank.h"
#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/FileTasks.h"
#include "gui/framework/EditorServices.h"
#include "gui/framework/GuiUtilities.h"

#include <memory>
#include "gui/framework/MultiView.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ChunkTypes.h"
#include "presettree/FolderIds.h"
#include "waves/WaveTableManager.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// Runs the editor's longer operations and brings their results back to the GUI. Folder moves,
// archive registrations and folder scans go out as named task batches, and OnTasksEnded picks the
// follow-up by that name. Finished transfers are posted to a queue, and the records gathered in
// m_transfers become either a registration batch or a report. Web requests are queued on the
// service and post their answers back as GUI jobs, while folder, file and question dialogs answer
// through callbacks, so much of the work can happen after the method that started it has returned.
const char kDownloadPage[] = "/downloads.aspx?os=windows&productcode=";

// True when target is source or lies inside it: a copy there would copy itself.
bool IsInsideFolder(const std::string& source, const std::string& target)
{
    // Trailing slashes are dropped so that "/a/b/" and "/a/b" compare equal. The size test keeps a
    // lone "/" from becoming an empty string.
    auto norm = [](std::string s) {
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    };
    const std::string s = norm(source), t = norm(target);
    // A shared prefix is not enough, the next character must be a slash. With the source
    // "/data/vel", the target "/data/vel/x" has '/' at index 9 and counts as inside, while
    // "/data/velmora" has 'm' there and does not.
    return t == s || (t.size() > s.size() && t.compare(0, s.size(), s) == 0 && t[s.size()] == '/');
}

// At most limit bytes of text, never ending inside a UTF-8 character.
void CutUtf8(char* out, const char* text, int limit)
{
    // The limit does not count the closing zero, so out must have room for limit + 1 bytes.
    int n = int(std::strlen(text));
    if (n > limit)
    {
        n = limit;
        // Bytes of the form 10xxxxxx continue a character. If the first byte to be dropped is one,
        // the cut steps back to that character's lead byte and drops it as well. With limit 4 and
        // "abc" followed by a three-byte character, n goes from 4 to 3 and "abc" remains.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, text, size_t(n));
    out[n] = 0;
}
}  // namespace

// ---- Batches ---------------------------------------------------------------------------------

bool CVelmora3Editor::StartEditorBatch(const char* name, const char* title, const std::vector<CAsyncTask*>& tasks)
{
    if (!m_taskManager)
        return false;
    // The name is set before the tasks are handed over, because OnTasksEnded reads it back from
    // the manager to choose what happens next.
    m_taskManager->SetBatchName(name);
    m_lastBatchName = name ? name : "";
    ShowTaskDialog(title, tasks);
    // The reference the caller got from creating each task is given up here, so after a successful
    // start a caller must neither use nor release its tasks.
    for (CAsyncTask* task : tasks)
        task->Release();
    return true;
}

// Starts the copy of a data folder and returns true once the batch is under way, not when the
// files have arrived. The folder setting itself is left alone here; OnTasksEnded changes it when
// the copy is complete.
bool CVelmora3Editor::MoveDataFolder(int kind, const char* target)
{
    // Both tables are indexed with kind - 3, so kind 4 gives "MoveUserFiles". The batch names must
    // stay equal to the strings OnTasksEnded compares with, or the finished copy would not switch
    // the folder.
    static const char* const kBatches[] = {"MoveDataFiles", "MoveUserFiles", "MovePublicFiles"};
    static const char* const kTitles[] = {"Moving plug-in data files", "Moving user data files",
                                          "Moving public data files"};
    if (kind < 3 || kind > 5 || !target || !target[0])
        return false;
    const char* source = GetFolderLocation(kind, 0);
    // An unknown source, the same folder and a folder inside the source all end here. Choosing
    // exactly the current folder is refused silently, while a folder inside it gets a warning.
    if (!source || !source[0] || IsInsideFolder(source, target))
    {
        // The same folder, or one inside the source that the copy would copy into itself.
        if (source && IsInsideFolder(source, target) && std::string(source) != target)
            ShowMessage("The new folder can not lie inside the folder it is copied from", kMessageBoxOk,
                        kMessageBoxIconWarning);
        return false;
    }
    // Target and kind are stored before the batch starts, since OnTasksEnded has no other record
    // of which folder the copy was for.
    m_pendingMoveTarget = target;
    m_pendingMoveKind = kind;
    std::vector<CAsyncTask*> tasks {new CCopyFilesTask(source, target, m_taskManager, false)};
    return StartEditorBatch(kBatches[kind - 3], kTitles[kind - 3], tasks);
}

// The result is that of opening the dialog. It tells nothing about the answer or about the move
// that may follow from it.
bool CVelmora3Editor::MoveDataFolderAsked(int kind)
{
    static const char* const kPrompts[] = {"Please select the new folder to move plug-in data files",
                                           "Please select the new folder to move user data files",
                                           "Please select the new folder to move public data files"};
    if (kind < 3 || kind > 5)
        return false;
    // The dialog program runs while the host goes on; the move starts from its answer.
    return ChooseFolder(DialogOwner(), kPrompts[kind - 3], 512, [this, kind](const std::string& folder) {
        // An empty answer means that no folder was chosen, and nothing is started.
        if (!folder.empty())
            MoveDataFolder(kind, folder.c_str());
    });
}

// Ends a batch in a fixed order: name and outcome are read first, then the base class does its
// part, then the name selects the follow-up. A batch with a name not listed here gets no follow-up
// beyond the log line and the closing of the task dialog.
void CVelmora3Editor::OnTasksEnded()
{
    // Held as a string of its own, because the name is still needed after the base class has run.
    const std::string name = m_taskManager ? m_taskManager->GetBatchName() : "";
    // The copy's outcome, read before the manager lets the tasks go.
    bool complete = true;
    // A single task that did not reach kCompleted makes the whole batch incomplete. Without a
    // manager the flag stays true, but the name is then empty, so no folder is switched.
    if (m_taskManager)
        for (int i = 0; i < m_taskManager->GetTaskCount(); ++i)
            if (CAsyncTask* task = m_taskManager->GetTask(i))
                complete = complete && task->GetStatus() == CAsyncTask::kCompleted;
    CMasterEditor::OnTasksEnded();
    m_taskBatch = false;
    LogLine(("Plugin editor task ended: " + name).c_str(), LOG_NORMAL);
    if (name == "MoveDataFiles" || name == "MoveUserFiles" || name == "MovePublicFiles")
    {
        // The folders switch only after a complete copy; otherwise the old ones stay in use.
        if (complete && !m_pendingMoveTarget.empty())
        {
            SetFolderLocation(m_pendingMoveKind, m_pendingMoveTarget.c_str());
            ShowMessage("Please restart your DAW for the changes to take effect", kMessageBoxOk,
                        kMessageBoxIconInformation);
        }
        else
            ShowMessage("The files could not all be copied. The folder was not changed.", kMessageBoxOk,
                        kMessageBoxIconError);
        // Cleared after success and failure alike, so that a later batch can not pick up the
        // target of this move.
        m_pendingMoveTarget.clear();
    }
    else if (name == "RegisterDownloadedExpansions")
    {
        ReloadPresetCollections();
        RunBrowserOperation(0, SControlEvent::kValueChanged, nullptr);
        if (m_rootFrame)
            OnAfterPresetLoaded();
    }
    else if (name == "AuthoringTool")
        ReleaseTaskSynths();
    else if (name == "AddWaveformFolder" || name == "AddSampleFolder")
        ShowUserFolders(m_folderMode);
    // The name is compared because m_dialog may be a different dialog by now, and that one has to
    // stay open.
    if (m_dialog && std::strcmp(m_dialog->GetDialogName(), "Task Dialog") == 0)
        CloseCurrentDialog();
}

// ---- Transfers -------------------------------------------------------------------------------

namespace
{
// The web service calls these on its worker when a transfer it was given ends; they only post.
template <int Kind> void TransferFinished(void* argument)
{
    CWebService* service = GetWebService();
    // The buffer starts zeroed and 511 is passed for its 512 bytes, which leaves the last one for
    // the closing zero.
    char path[512] = {};
    service->GetTransferFileName(path, 511);
    // The callback receives a single pointer, which is the editor. The kind therefore comes from
    // the template argument, with one function instantiated for each kind.
    static_cast<CVelmora3Editor*>(argument)->PostFinishedTransfer(path, nullptr, service->GetTransferState(), Kind);
}
}  // namespace

// Gives the plain function the web service can call for a kind of transfer. Kind 1 and values
// outside 0 to 5 have none and yield null.
PFNJobCompletion CVelmora3Editor::GetTransferCallback(int kind)
{
    switch (kind)
    {
    case 0: return TransferFinished<0>;
    case 2: return TransferFinished<2>;
    case 3: return TransferFinished<3>;
    case 4: return TransferFinished<4>;
    case 5: return TransferFinished<5>;
    default: return nullptr;
    }
}

// Called from the web service's worker, so it touches just the queue and an atomic counter and
// leaves m_transfers to RegisterDownloadedExpansions. A null path or text is posted as an empty
// string.
bool CVelmora3Editor::PostFinishedTransfer(const char* path, const char* text, int state, int kind)
{
    if (m_editorQueue.PostJobFinished(path ? path : "", text, state, kind))
        return true;
    // A transfer the full ring refused still counts, as a failure, in the next report.
    m_refusedTransfers.fetch_add(1, std::memory_order_acq_rel);
    return false;
}

// Rebuilds the preset metadata first, then reads the favourites, hidden presets and MIDI banks,
// and saves last, so the save comes after everything has been loaded. Without a preset manager
// nothing happens.
void CVelmora3Editor::ReloadPresetCollections()
{
    CPresetManager* manager = GetPresetManager();
    if (!manager)
        return;
    // This editor follows the rebuild itself, after it, so it is not told.
    manager->RebuildPresetMetadata(false, this);
    for (int which : {2, 1, 0})
        manager->LoadFavouritePresets(which);
    manager->LoadHiddenPresets();
    manager->LoadMidiBanks();
    manager->SavePresetMetadata();
}

// Settles the gathered transfer records in one go. If there is an archive among them, the archives
// go to a registration batch and the method ends; otherwise the collection is reloaded when
// something succeeded and a summary is shown.
void CVelmora3Editor::RegisterDownloadedExpansions()
{
    LogLine("Plugin editor process transferred files", LOG_NORMAL);
    // Reading and zeroing are one atomic step. A refusal that the worker counts in the meantime is
    // kept for the next report instead of being lost.
    const int refused = m_refusedTransfers.exchange(0, std::memory_order_acq_rel);
    // Refused transfers have no record, so they are added to the total and thereby count as
    // failed. Three records of which two succeeded, plus one refusal, give a total of 4 and the
    // text "2 out of 4 files".
    const int total = int(m_transfers.size()) + refused;
    int succeeded = 0;
    std::vector<SExpansionDownload*> archives;
    for (const SFinishedTransfer& record : m_transfers)
    {
        // The state that means success depends on the kind: it is 4 for kinds 3, 4 and 5, and 5
        // for the others. A kind 3 record with state 5 therefore counts as failed.
        if (record.kind == 3 || record.kind == 4 || record.kind == 5)
            succeeded += record.state == 4 ? 1 : 0;
        else if (record.kind == 0)
        {
            auto* archive = new SExpansionDownload;
            StrCopy(archive->path, record.path.c_str(), 511);
            // An archive counts as previews when "-nks" appears anywhere in its path, folders
            // included, not just in the file name.
            archive->previews = record.path.find("-nks") != std::string::npos ? 1 : 0;
            // An archive whose transfer failed is passed on too, marked with 0, so the batch gets
            // to see it.
            archive->downloaded = record.state == 5 ? 1 : 0;
            archives.push_back(archive);
        }
        else
            succeeded += record.state == 5 ? 1 : 0;
    }
    // Emptied before either way out, so that the next call does not handle the same records again.
    m_transfers.clear();
    if (!archives.empty())
    {
        // With an archive in the list the method returns after starting this batch, and the
        // summary below is not shown. The reload follows in OnTasksEnded, selected by the batch
        // name.
        std::vector<CAsyncTask*> tasks {new CProcessExpansionDownloadsTask(archives, this, m_taskManager)};
        StartEditorBatch("RegisterDownloadedExpansions", "Register Downloaded Expansions", tasks);
        return;
    }
    // Nothing was transferred and nothing refused. This also keeps the tests below apart, since
    // with a total of 0 both "all" and "none" would be true.
    if (total == 0)
        return;
    if (succeeded > 0)
    {
        // New files in the library: the browser starts again from the rebuilt collection.
        if (m_rootFrame)
            m_rootFrame->setCursor(kCursorWait);
        m_currentPresetId = -1;
        ReloadPresetCollections();
        if (m_rootFrame)
        {
            OnAfterPresetLoaded();
            m_rootFrame->setCursor(kCursorDefault);
        }
    }
    // Archives are reported by their installation; what else failed lowers the count.
    const int failed = total - succeeded;
    char text[128];
    if (succeeded == total)
        ShowMessage("All of the files were synced successfuly", kMessageBoxOk, kMessageBoxIconInformation);
    else if (failed == total)
        ShowMessage("None of the files were synced successfuly", kMessageBoxOk, kMessageBoxIconError);
    else
    {
        std::snprintf(text, sizeof(text), "%d out of %d files were synced successfuly", succeeded, total);
        ShowMessage(text, kMessageBoxOk, kMessageBoxIconError);
    }
}

// Chosen files are entered as if they were finished archive downloads, with state 5 and kind 0, so
// they take the same path as real ones. Null entries are skipped. A result of true can also mean
// that the files are waiting for running transfers.
bool CVelmora3Editor::ImportPresetBankFiles(const char* const* paths, int count)
{
    if (!paths || count < 1)
        return false;
    LogLine("Plugin editor import preset bank(s)", LOG_NORMAL);
    for (int i = 0; i < count; ++i)
        if (paths[i])
            m_transfers.push_back({paths[i], "", 5, 0});
    // While transfers run the archives wait with their records and register when they end.
    CWebService* service = GetWebService();
    if (service->IsBusy() || service->GetJobCount() > 0)
        return true;
    RegisterDownloadedExpansions();
    return true;
}

bool CVelmora3Editor::ImportPresetBanks()
{
    char downloads[512] = {};
    GetFolderPath(downloads, 511, kFolderDownloads);
    return ChooseFilesToOpen(DialogOwner(), m_frame, "Please select the zip file(s) that contain the preset bank(s)", downloads,
                             "zip", "Zip archive", [this](const std::vector<std::string>& chosen) {
                                 // These pointers borrow from the strings in chosen. That is
                                 // enough, because ImportPresetBankFiles copies each path into a
                                 // record before it returns.
                                 std::vector<const char*> paths;
                                 for (const std::string& path : chosen)
                                     paths.push_back(path.c_str());
                                 if (!paths.empty())
                                     ImportPresetBankFiles(paths.data(), int(paths.size()));
                             });
}

// Collects the codes of products that are not installed, are not bundles, have a kind from 1 to 3
// and a plain code, and belong to the third-generation factory product by code or by group. A null
// banks pointer turns the bank filter off, whereas an empty list lets nothing through. Codes keep
// the catalogue's order.
std::vector<std::string> CVelmora3Editor::MissingNksProducts(const CProductCatalogue& catalogue,
                                                             const CPresetManager* presets,
                                                             const std::vector<std::string>* banks)
{
    std::vector<std::string> codes;
    for (int i = 0; i < catalogue.GetProductCount(); ++i)
    {
        const CProduct* product = catalogue.GetProduct(i);
        if (!product || product->IsBundle() || product->IsInstalled() || product->GetKind() < 1 ||
            product->GetKind() > 3 || !product->HasPlainProductCode())
            continue;
        const char* code = product->GetProductCode();
        const char* groups = product->GetProductGroups() ? product->GetProductGroups() : "";
        if (std::strcmp(code, kFactoryProductCodeGen3) != 0 && !std::strstr(groups, kFactoryProductCodeGen3))
            continue;
        if (banks)
        {
            const CPresetBank* bank = presets ? product->GetPresetBank(presets) : nullptr;
            // A listed bank may be given by its internal or its display name. Without a preset
            // manager there is no bank to compare, so the product is skipped.
            const bool listed = bank && std::any_of(banks->begin(), banks->end(), [&](const std::string& name) {
                                    return name == bank->GetBankName() || name == bank->GetDisplayName();
                                });
            if (!listed)
                continue;
        }
        // Several products can share a code; it is taken once so that its archive is not requested
        // twice.
        if (std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    return codes;
}

bool CVelmora3Editor::RestoreNksContent(bool ask) { return RestoreMissingNksContent(ask, false); }

bool CVelmora3Editor::RestoreNksContentForBanks(bool ask) { return RestoreMissingNksContent(ask, true); }

// Returns true when the downloads were handed on or the question was put, which does not mean that
// something will be installed. With ask off, finding nothing to restore is silent and just returns
// false.
bool CVelmora3Editor::RestoreMissingNksContent(bool ask, bool banksOnly)
{
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    LogLine("Plugin editor restore nks banks", LOG_NORMAL);
    std::vector<std::string> codes;
    {
        std::vector<std::string> banks;
        // The bank names come from the list shown as control 14 of the main dialog. If that
        // control is not a list, banks stays empty, nothing matches, and the method ends as if all
        // were installed.
        if (banksOnly)
            if (auto* list = dynamic_cast<CListbox*>(MainDialogControl(14)))
                for (int i = 0; i < list->GetItemCount(); ++i)
                    if (const SListboxItem* item = list->GetItem(i); item && item->text[0])
                        banks.push_back(item->text);
        // The lock covers the walk through the catalogue. The codes come out as string copies, so
        // it is released at the end of this block, before a message or question is shown.
        CLockScope scope(CProductCatalogue::GetLock());
        if (CProductCatalogue* catalogue = GetProductCatalogue(false))
            codes = MissingNksProducts(*catalogue, GetPresetManager(), banksOnly ? &banks : nullptr);
    }
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
    if (codes.empty())
    {
        if (ask)
            ShowMessage("All NKS content for expansions are already installed!", kMessageBoxOk,
                        kMessageBoxIconInformation);
        return false;
    }
    // Each archive comes back through the kind-0 transfer callback and registers as an expansion.
    auto download = [this, codes] {
        // The codes were captured by value because a question's answer may arrive after this
        // method has returned. The true in each pair asks for the NKS content rather than the
        // expansion itself.
        std::vector<std::pair<std::string, bool>> downloads;
        for (const std::string& code : codes)
            downloads.emplace_back(code, true);
        QueueExpansionDownloads(std::move(downloads));
    };
    if (!ask)
    {
        download();
        return true;
    }
    // Asked in the window; the downloads start on Yes (a closed window drops the question).
    AskMessage("Are you sure you want to download and install missing NKS content?", kMessageBoxYesNo,
               kMessageBoxIconQuestion, [download](int answer) {
                   if (answer == kMessageBoxResultYes)
                       download();
               });
    return true;
}

// Takes pairs of product code and a flag, where the flag selects the NKS content instead of the
// expansion. An empty list or a missing service is ignored.
void CVelmora3Editor::QueueExpansionDownloads(std::vector<std::pair<std::string, bool>> downloads)
{
    CWebService* service = GetWebService();
    if (!service || downloads.empty())
        return;
    // Starting the session may wait on the service: the worker does it, behind its transfers.
    const bool queued = service->QueueCall(this, [this, service, downloads] {
        // With three codes, a refused request for the second still lets the third be tried. Any
        // other failure shows one message and drops the third.
        for (const auto& [code, nks] : downloads)
        {
            const int state = nks ? service->DownloadExpansionNKSContent(code.c_str(), this, GetTransferCallback(0))
                                  : service->DownloadExpansion(code.c_str(), this, GetTransferCallback(0));
            // A refused code leaves the others; without a session the rest would only wait again.
            if (state == kWebSessionStarted || state == kWebSessionRequestFailed)
                continue;
            char message[256] = {};
            service->GetLastMessage(message, 255);
            // This runs on the worker, so the message box is posted to the GUI. The text is copied
            // into the job because the local buffer is gone by the time it runs.
            PostGuiJob([this, text = std::string(message[0] ? message : "Error occured while connecting to web service!")] {
                ShowMessage(text.c_str(), kMessageBoxOk, kMessageBoxIconError);
            });
            return;
        }
    });
    if (!queued)
        LogLine("Plugin editor could not queue the expansion downloads", LOG_ERROR);
}

// ---- Version check and mappings --------------------------------------------------------------

void CVelmora3Editor::CheckForUpdates()
{
    LogLine("Plugin editor check for updates", LOG_NORMAL);
    CWebService* service = GetWebService();
    // One check at a time: the flag stays set from here until FinishVersionCheck clears it, and
    // calls in between do nothing.
    if (!service || m_versionCheckRunning)
        return;
    // The request runs on the web service's worker, behind its transfers; the answer comes back as a
    // job of this editor's idle. Going, the editor cancels the service's jobs of its own first.
    m_versionCheckRunning = true;
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    const bool queued = service->QueueCall(this, [this, service] {
        char reply[256] = {};
        char account[129] = {};
        const bool answered = service->CheckVersion(kVersionNumber, account, reply) != nullptr;
        char error[256] = {};
        const bool connected = service->IsConnectionAvailable();
        // The error text is fetched for the one case in which FinishVersionCheck shows it, no
        // answer and no connection.
        if (!answered && !connected)
            service->GetLastMessage(error, 255);
        PostGuiJob([this, answered, connected, text = std::string(reply), message = std::string(error)] {
            FinishVersionCheck(answered, connected, text, message);
        });
    });
    // If the call can not be queued, finishing with answered false and connected true resets the
    // flag and the cursor without showing a message.
    if (!queued)
        FinishVersionCheck(false, true, {}, {});
}

bool CVelmora3Editor::IsVersionCheckRunning() const
{
    return m_versionCheckRunning;
}

// Receives the outcome on the GUI side. The flag and the cursor are reset before anything else, so
// each early return below leaves the editor ready for another check.
void CVelmora3Editor::FinishVersionCheck(bool answered, bool connected, const std::string& text,
                                         const std::string& error)
{
    m_versionCheckRunning = false;
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
    if (!answered)
    {
        if (!connected)
            ShowMessage(error.c_str(), kMessageBoxOk, kMessageBoxIconError);
        return;
    }
    // Web pages and error replies are set aside, and so is a reply that names no revision.
    if (text.find("html") != std::string::npos || text.find("HTML") != std::string::npos ||
        text.rfind("Error", 0) == 0)
        return;
    if (text == "Your version is latest")
    {
        ShowMessage((std::string("You are running the latest version of ") + GetProductCaption()).c_str(), kMessageBoxOk,
                    kMessageBoxIconInformation);
        return;
    }
    // The reply is split at its first comma into version and revision: "3.1,4520" becomes "v3.1
    // (Revision 4520)".
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return;
    const std::string message = "The latest version of Velmora is v" + text.substr(0, comma) + " (Revision " +
                                text.substr(comma + 1) + ")\nWould you like to download and install the latest version?";
    // The 255 bytes and the closing zero fill the buffer exactly. A very long reply loses the end
    // of the question but no character is split.
    char cut[256];
    CutUtf8(cut, message.c_str(), 255);
    char address[1024];
    std::snprintf(address, sizeof(address), "%s%sVL3", m_siteAddress.c_str(), kDownloadPage);
    // The address is copied into the handler, because the local buffer no longer exists if the
    // answer comes later.
    AskMessage(cut, kMessageBoxYesNo, kMessageBoxIconQuestion, [page = std::string(address)](int answer) {
        if (answer == kMessageBoxResultYes)
            OpenUrl(page.c_str());
    });
}

// The views are told and true is returned even when there is no engine to clear. The message is
// the one used after loading, so views need to handle just one.
bool CVelmora3Editor::ClearGlobalMidiMappings()
{
    if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
        engine->ClearGlobalMidiMappings(true);
    BroadcastViewMessage("midi mappings loaded");
    return true;
}


namespace
{
// The user data folder's "Midi Links Presets", where mapping files are kept.
std::string MappingFolder()
{
    char user[512] = {};
    GetFolderPath(user, 511, kFolderUserFiles);
    return std::string(user) + "/Midi Links Presets";
}
}  // namespace

// The result is true if the handler ran before this method returned. When the answer comes later
// the result is already false, so false does not prove that the user cancelled. The shared flag
// keeps the late handler from writing to a dead local.
bool CVelmora3Editor::LoadGlobalMidiMappings()
{
    // The dialog program runs while the host goes on; a handler's answer is taken at once.
    auto loaded = std::make_shared<bool>(false);
    const char* extension = "txt";
    const char* description = "Midi Mapping File";
    ChooseFileToOpen(DialogOwner(), m_frame, "Load Global MIDI Mappings", MappingFolder().c_str(), &extension, &description, 1,
                     [this, loaded](const std::string& path) {
                         if (path.empty())
                             return;
                         LogLine(("Plugin editor load global midi mappings: " + path).c_str(), LOG_NORMAL);
                         if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
                             engine->ImportGlobalMidiMappings(path.c_str());
                         BroadcastViewMessage("midi mappings loaded");
                         *loaded = true;
                     });
    return *loaded;
}

// Reports like LoadGlobalMidiMappings: a save that happens after the return still takes place, but
// the result was false. Failure is shown from the handler itself, so the user learns of it in
// either case.
bool CVelmora3Editor::SaveGlobalMidiMappings()
{
    auto saved = std::make_shared<bool>(false);
    ChooseFileToSave(DialogOwner(), m_frame, "Save Global MIDI Mappings", MappingFolder().c_str(), "txt", "Midi Mapping File",
                     nullptr, [this, saved](const std::string& path) {
                         if (path.empty())
                             return;
                         LogLine(("Plugin editor save global midi mappings: " + path).c_str(), LOG_NORMAL);
                         // A missing engine counts as a failed save and leads to the same message
                         // as a failed export.
                         CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
                         *saved = engine && engine->ExportGlobalMidiMappings(path.c_str());
                         if (!*saved)
                             ShowMessage("Could not save the MIDI mappings file", kMessageBoxOk, kMessageBoxIconError);
                     });
    return *saved;
}

bool CVelmora3Editor::ShowLogFiles()
{
    LogLine("Plugin editor show log files", LOG_NORMAL);
    // A folder set for this editor takes precedence over the general log folder.
    const std::string folder = m_logFolder.empty() ? GetLogFolder() : m_logFolder;
    if (folder.empty() || folder.size() > 511 || !FolderExists(folder.c_str()))
        return false;
    // The opener gets the folder as its one argument; no shell reads the path.
    return ShellOpen(folder.c_str()) > 32;
}

// ---- User folders ----------------------------------------------------------------------------

namespace
{
// Mode 0 stands for waveforms and mode 1 for samples. Mode 2, the preset folders, gives null here
// because the preset manager keeps those. The list belongs to the library and must not be deleted.
CSearchPathList* SearchPathsOfKind(int mode)
{
    CWaveTableManager* library = GetWaveTableManager();
    if (!library)
        return nullptr;
    return mode == 0 ? library->GetWaveformSearchPaths() : mode == 1 ? library->GetSampleSearchPaths() : nullptr;
}

// The folders of a kind, in the order the list shows them.
std::vector<std::string> UserFoldersOfKind(int mode)
{
    std::vector<std::string> folders;
    // For presets each position equals the manager's own index, which DeleteUserFolderAnswered
    // relies on. For the other modes null paths are left out, so a position need not match the
    // path list.
    if (mode == 2)
    {
        if (CPresetManager* manager = GetPresetManager())
            for (int i = 0; i < manager->GetUserPresetsFolderCount(); ++i)
                folders.push_back(manager->GetUserPresetsFolder(i));
    }
    else if (CSearchPathList* paths = SearchPathsOfKind(mode))
        for (int i = 0; i < paths->GetSavedPathCount(); ++i)
            if (const char* path = paths->GetSavedPath(i))
                folders.push_back(path);
    return folders;
}
// On Linux the drive root is "/".
bool IsFileSystemRoot(const char* folder)
{
    // Repeated slashes shrink to one, so "///" is recognised as the root. A null folder becomes an
    // empty string and is not.
    std::string text = folder ? folder : "";
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text == "/";
}
}  // namespace

// Switches the folder page and fills the list again. A mode outside 0 to 2 becomes 0, which lets
// AddUserFolder index its prompts with m_folderMode. The mode is stored even if the list is not on
// display.
void CVelmora3Editor::ShowUserFolders(int mode)
{
    m_folderMode = mode < 0 || mode > 2 ? 0 : mode;
    m_folderIndex = 0;
    auto* list = dynamic_cast<CListbox*>(MainDialogControl(90));
    if (!list)
        return;
    list->RemoveAllItems();
    const std::vector<std::string> folders = UserFoldersOfKind(m_folderMode);
    // Each item carries its position as data, which deletion later uses as the index into the
    // preset manager's folders.
    for (size_t i = 0; i < folders.size(); ++i)
        list->AddItem(folders[i].c_str(), intptr_t(i));
    if (!folders.empty())
    {
        // The first folder is selected and scrolled into view.
        list->SetSelectedItem(0);
        if (list->GetFirstVisibleItem() > 0)
            list->SetFirstVisibleItem(0);
    }
    list->Redraw();
}

void CVelmora3Editor::AddUserFolder()
{
    static const char* const kPrompts[] = {"Please select the folder for user waveform files",
                                           "Please select the folder for user sample files",
                                           "Please select the folder for user preset files"};
    // The mode is fixed when the dialog opens, so changing the page meanwhile does not change the
    // kind of folder being added.
    const int mode = m_folderMode;
    // The dialog program runs while the host goes on; its answer adds the folder.
    ChooseFolder(DialogOwner(), kPrompts[mode], 512, [this, mode](const std::string& chosen) { AddChosenUserFolder(mode, chosen); });
}

// Handles the chosen folder by mode: preset folders are registered and saved at once, waveform and
// sample folders go through a scan batch. An empty choice just fills the list again.
void CVelmora3Editor::AddChosenUserFolder(int mode, const std::string& chosen)
{
    if (chosen.empty())
    {
        ShowUserFolders(mode);
        return;
    }
    const char* folder = chosen.c_str();
    if (IsFileSystemRoot(folder))
    {
        ShowMessage("Can not add drive root folder!", kMessageBoxOk, kMessageBoxIconWarning);
        return;
    }
    if (mode == 2)
    {
        if (CPresetManager* manager = GetPresetManager())
        {
            manager->AddUserPresetsFolder(folder);
            manager->AddSearchPath(folder, true, false, true);
            manager->SaveUserPresetsFolders();
            manager->SavePresetMetadata();
        }
        ShowUserFolders(mode);
        return;
    }
    if (CSearchPathList* paths = SearchPathsOfKind(mode))
    {
        // The scan runs as a batch whose name OnTasksEnded recognises, and it refreshes the list
        // from there. The last line of this method is reached when there is no path list or the
        // batch could not start.
        std::vector<CAsyncTask*> tasks {new CRefreshFilesTask(paths, folder, m_taskManager, true)};
        // The batch's end lists the folders again; until then its task owns the path list.
        if (StartEditorBatch(mode == 0 ? "AddWaveformFolder" : "AddSampleFolder", "Adding files", tasks))
            return;
    }
    ShowUserFolders(mode);
}

void CVelmora3Editor::DeleteUserFolder()
{
    // What is selected now is what the question is about; the answer comes later.
    auto* shown = dynamic_cast<CListbox*>(MainDialogControl(90));
    const SListboxItem* asked = shown ? shown->GetItem(shown->GetSelectedIndex()) : nullptr;
    // The text is copied, since the item may be gone if the list is refilled before the answer
    // arrives.
    const std::string text = asked ? asked->text : "";
    const int mode = m_folderMode;
    AskMessage("Are you sure you want to delete this path?", kMessageBoxYesNo, kMessageBoxIconQuestion,
               [this, text, mode](int answer) {
                   if (answer == kMessageBoxResultYes)
                       DeleteUserFolderAnswered(mode, text);
               });
}

// Second half of the deletion. It acts if the page and the selected text are still those the
// question was about, and otherwise removes nothing. The list is filled again in either case.
void CVelmora3Editor::DeleteUserFolderAnswered(int mode, const std::string& text)
{
    LogLine("Plugin editor delete file path", LOG_NORMAL);
    auto* list = dynamic_cast<CListbox*>(MainDialogControl(90));
    const int selected = list ? list->GetSelectedIndex() : -1;
    const SListboxItem* item = list ? list->GetItem(selected) : nullptr;
    // The list still shows the folder the question named.
    if (item && mode == m_folderMode && text == item->text)
    {
        if (m_folderMode == 2)
        {
            if (CPresetManager* manager = GetPresetManager())
            {
                // The index dates from when the list was filled. Comparing its path with the
                // item's text prevents removing a different folder if the manager's list has
                // changed since.
                const char* path = manager->GetUserPresetsFolder(int(item->data));
                // The list shows the folder by its text; remove the one it names.
                if (path && std::strcmp(path, item->text) == 0)
                {
                    // The search path goes first because path comes from the manager's folder
                    // entry, which the next call removes.
                    manager->RemoveSearchPath(path);
                    manager->RemoveUserPresetsFolder(int(item->data));
                    manager->SaveUserPresetsFolders();
                    manager->SavePresetMetadata();
                }
            }
        }
        else if (CSearchPathList* paths = SearchPathsOfKind(m_folderMode))
            paths->RemoveSearchPath(item->text);
    }
    ShowUserFolders(m_folderMode);
}

// ---- Modulation matrix page ------------------------------------------------------------------

void CVelmora3Editor::SetModMatrixPageFilter()
{
    LogLine("Plugin editor set mod matrix page filter", LOG_NORMAL);
    // The matrix page follows the current layer: its entries in that layer's scope, all shown.
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CChunkInstance* layer = root ? root->FindLayerByName(m_layerName) : nullptr;
    int position = -1;
    // Looks for the layer's position and stops at the first match. Without a root the layer is
    // null as well, so the loop does not run and the position stays -1.
    for (int i = 0; layer && i < root->GetLayerCount() && position < 0; ++i)
        if (root->GetLayerNode(i) == layer)
            position = i;
    if (m_filterModeControl)
        m_filterModeControl->setValue(0.0f);
    if (auto* pages = dynamic_cast<IPageView*>(m_matrixPageView.get()))
        pages->SelectPage(0);
    // Positions 0, 1 and 2 give the scopes 3, 5 and 7. A layer that was not found is treated like
    // the first and gives 3.
    m_matrixScope = std::max(position, 0) * 2 + 3;
    if (m_sourceFilterControl)
        m_sourceFilterControl->setValue(0.0f);
    // Comes after the controls, the page and the scope have been set, so that the filter and the
    // refreshed matrix start from the new state.
    UpdateModMatrixFilter();
    RefreshModMatrix();
}
