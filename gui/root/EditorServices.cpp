// The editor's background batches (data-folder moves), the files the web service finished
// transferring, the version check, the global MIDI mappings, and the bindings of the skin's
// controls to the editor's own operations.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "content/WebService.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/FileTasks.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MultiView.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
const char kCaption[] = "Velmora 3";
const char kDownloadPage[] = "/downloads.aspx?os=windows&productcode=";

// True when target is source or lies inside it: a copy there would copy itself.
bool IsInsideFolder(const std::string& source, const std::string& target)
{
    auto norm = [](std::string s) {
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    };
    const std::string s = norm(source), t = norm(target);
    return t == s || (t.size() > s.size() && t.compare(0, s.size(), s) == 0 && t[s.size()] == '/');
}

// At most limit bytes of text, never ending inside a UTF-8 character.
void CutUtf8(char* out, const char* text, int limit)
{
    int n = int(std::strlen(text));
    if (n > limit)
    {
        n = limit;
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
    m_taskManager->SetBatchName(name);
    m_lastBatchName = name ? name : "";
    ShowTaskDialog(title, tasks);
    for (CAsyncTask* task : tasks)
        task->Release();
    return true;
}

bool CVelmora3Editor::MoveDataFolder(int kind, const char* target)
{
    static const char* const kBatches[] = {"MoveDataFiles", "MoveUserFiles", "MovePublicFiles"};
    static const char* const kTitles[] = {"Moving plug-in data files", "Moving user data files",
                                          "Moving public data files"};
    if (kind < 3 || kind > 5 || !target || !target[0])
        return false;
    const char* source = GetFolderLocation(kind, 0);
    if (!source || !source[0] || IsInsideFolder(source, target))
    {
        // The same folder, or one inside the source that the copy would copy into itself.
        if (source && IsInsideFolder(source, target) && std::string(source) != target)
            ShowMessage("The new folder can not lie inside the folder it is copied from", kMessageBoxOk,
                        kMessageBoxIconWarning);
        return false;
    }
    m_pendingMoveTarget = target;
    m_pendingMoveKind = kind;
    std::vector<CAsyncTask*> tasks {new CCopyFilesTask(source, target, m_taskManager, false)};
    return StartEditorBatch(kBatches[kind - 3], kTitles[kind - 3], tasks);
}

bool CVelmora3Editor::MoveDataFolderAsked(int kind)
{
    static const char* const kPrompts[] = {"Please select the new folder to move plug-in data files",
                                           "Please select the new folder to move user data files",
                                           "Please select the new folder to move public data files"};
    if (kind < 3 || kind > 5)
        return false;
    char folder[512] = {};
    if (!RunFolderDialog(folder, kPrompts[kind - 3], 511))
        return false;
    return MoveDataFolder(kind, folder);
}

void CVelmora3Editor::OnTasksEnded()
{
    const std::string name = m_taskManager ? m_taskManager->GetBatchName() : "";
    // The copy's outcome, read before the manager lets the tasks go.
    bool complete = true;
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
        m_pendingMoveTarget.clear();
    }
    else if (name == "RegisterDownloadedExpansions")
    {
        if (m_rootFrame)
            OnAfterPresetLoaded();
    }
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
    char path[512] = {};
    service->GetTransferFileName(path, 511);
    static_cast<CVelmora3Editor*>(argument)->PostFinishedTransfer(path, nullptr, service->GetTransferState(), Kind);
}
}  // namespace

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

bool CVelmora3Editor::PostFinishedTransfer(const char* path, const char* text, int state, int kind)
{
    return m_editorQueue.PostJobFinished(path ? path : "", text, state, kind);
}

void CVelmora3Editor::RegisterDownloadedExpansions()
{
    LogLine("Plugin editor process transferred files", LOG_NORMAL);
    const int total = int(m_transfers.size());
    int succeeded = 0;
    std::vector<SExpansionDownload*> archives;
    for (const SFinishedTransfer& record : m_transfers)
    {
        if (record.kind == 3 || record.kind == 4 || record.kind == 5)
            succeeded += record.state == 4 ? 1 : 0;
        else if (record.kind == 0)
        {
            auto* archive = new SExpansionDownload;
            StrCopy(archive->path, record.path.c_str(), 511);
            archive->previews = record.path.find("-nks") != std::string::npos ? 1 : 0;
            archive->downloaded = record.state == 5 ? 1 : 0;
            archives.push_back(archive);
        }
        else
            succeeded += record.state == 5 ? 1 : 0;
    }
    m_transfers.clear();
    if (!archives.empty())
    {
        std::vector<CAsyncTask*> tasks {new CProcessExpansionDownloadsTask(archives, this, m_taskManager)};
        StartEditorBatch("RegisterDownloadedExpansions", "Register Downloaded Expansions", tasks);
        return;
    }
    if (total == 0)
        return;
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

// ---- Version check and mappings --------------------------------------------------------------

void CVelmora3Editor::CheckForUpdates()
{
    LogLine("Plugin editor check for updates", LOG_NORMAL);
    CWebService* service = GetWebService();
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    char reply[256] = {};
    char account[129] = {};
    const char* answer = service->CheckVersion(kVersionNumber, account, reply);
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
    if (!answer)
    {
        if (service->IsConnectionAvailable())
            return;
        char error[256] = {};
        service->GetLastMessage(error, 255);
        ShowMessage(error, kMessageBoxOk, kMessageBoxIconError);
        return;
    }
    const std::string text = reply;
    // Web pages and error replies are set aside, and so is a reply that names no revision.
    if (text.find("html") != std::string::npos || text.find("HTML") != std::string::npos ||
        text.rfind("Error", 0) == 0)
        return;
    if (text == "Your version is latest")
    {
        ShowMessage((std::string("You are running the latest version of ") + kCaption).c_str(), kMessageBoxOk,
                    kMessageBoxIconInformation);
        return;
    }
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return;
    const std::string message = "The latest version of Velmora is v" + text.substr(0, comma) + " (Revision " +
                                text.substr(comma + 1) + ")\nWould you like to download and install the latest version?";
    char cut[256];
    CutUtf8(cut, message.c_str(), 255);
    if (ShowMessage(cut, kMessageBoxYesNo, kMessageBoxIconQuestion) != kMessageBoxResultYes)
        return;
    char address[1024];
    std::snprintf(address, sizeof(address), "%s%sVL3", m_siteAddress.c_str(), kDownloadPage);
    OpenUrl(address);
}

bool CVelmora3Editor::ClearGlobalMidiMappings()
{
    if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
        engine->ClearGlobalMidiMappings(true);
    BroadcastViewMessage("midi mappings loaded");
    return true;
}

// ---- Bindings --------------------------------------------------------------------------------

namespace
{
bool AllNotesOff(void* context, SControlEvent*)
{
    CMidiSynthPlugin* synth = static_cast<CVelmora3Editor*>(context)->GetSynthInstance();
    if (!synth)
        return false;
    synth->LockPresetTree();
    synth->RequestAllNotesOff(true);
    synth->UnlockPresetTree();
    return false;
}
}  // namespace

void CVelmora3Editor::SetCallbacks()
{
    CMasterEditor::SetCallbacks();
    CChunkInstance* main = MainDialog();
    if (!main)
        return;
    SetValueChangedCallback(main, 17, this, AllNotesOff);
    // The three data folders move (copied) to a folder the user picks.
    for (int control : {94, 95, 96})
        SetClickCallback(main, control, this, [](void* context, SControlEvent* event) {
            auto* editor = static_cast<CVelmora3Editor*>(context);
            CParameter* parameter = event && event->control ? event->control->GetParameter() : nullptr;
            const int index = parameter ? parameter->GetIndex() : -1;
            editor->MoveDataFolderAsked(index - 94 + 3);
            return false;
        });
    SetValueChangedCallback(main, 63, this, [](void* context, SControlEvent*) {
        auto* editor = static_cast<CVelmora3Editor*>(context);
        if (CBaseControl* tab = editor->MainDialogControlAt(63))
            editor->SetCurrentTab(int(tab->getValue()));
        return false;
    });
}

CBaseControl* CVelmora3Editor::MainDialogControlAt(int index) const
{
    return MainDialogControl(index);
}

void CVelmora3Editor::LookUpControls()
{
    CMasterEditor::LookUpControls();
}

void CVelmora3Editor::ResetEditors()
{
    LogLine("Plugin editor reset editors", LOG_NORMAL);
    if (m_history)
        m_history->Clear();
    m_undoButton = nullptr;
    m_redoButton = nullptr;
    m_matrixView = nullptr;
    m_filterModeControl = nullptr;
    m_sourceFilterControl = nullptr;
    m_targetFilterControl = nullptr;
    m_matrixPageView = nullptr;
    m_mainDialogControl33 = nullptr;
    m_popupMenu = nullptr;
    m_dialog = nullptr;
    ClearHover();
    ClearIdleViews();
    {
        CLockScope scope(m_midiLock);
        m_midiViews.clear();
    }
}

void CVelmora3Editor::SetCurrentTab(int tab)
{
    LogLine("Plugin editor set current tab", LOG_NORMAL);
    m_currentTab = tab;
    int right = 0, bottom = 0;
    if (tab >= 3 && tab <= 4)
        right = 1;
    else if (tab == 5)
    {
        right = FindView("mvBottom2") ? 2 : 0;
        bottom = 1;
    }
    else if (tab > 5)
        bottom = 1;
    if (CParameter* parameter = MainDialogParameter(63))
        if (parameter->GetIntValue() != tab)
            SetParameterValue(parameter, float(tab));
    if (auto* pages = dynamic_cast<CMultiView*>(FindView("mvRight")))
        pages->SelectView(right);
    if (auto* pages = dynamic_cast<CMultiView*>(FindView("mvBottom2")))
        pages->SelectView(bottom);
}

void CVelmora3Editor::ShowModulationSourcePage(int position)
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CChunkInstance* sources = root ? root->FindChild("MSRC") : nullptr;
    CChunkInstance* source = sources ? sources->GetChild(position) : nullptr;
    CParameter* first = source ? source->GetParameter(0) : nullptr;
    if (!first)
        return;
    char text[64] = {};
    first->GetValueText(text, 63, 0);
    // The source's own name follows a twelve-character prefix; a shorter text names nothing.
    const char* name = std::strlen(text) > 12 ? text + 12 : "";
    ShowModulationSource(name, -1, true);
}

bool CVelmora3Editor::ShowControlContextMenu(CBaseControl* control, CParameter* parameter)
{
    (void)control;
    (void)parameter;
    ++m_contextMenus;
    return true;
}
