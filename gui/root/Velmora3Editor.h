// The editor root of one synth instance: it owns the editor window for as long as the host shows
// it, builds the window from the current skin, runs the periodic idle pass that carries the
// engine's messages to the views, opens and closes the dialogs, plays notes from the computer
// keyboard, keeps the preset browser in step with loads and runs the background batches. It
// reaches the host only through the host hooks of CMasterEditor, which each adapter overrides.
//
// Threads: everything here runs on the GUI thread except the preset object's callbacks, which run
// on the thread that applies a preset (the engine worker on a program change, the host's thread on
// a state restore). Off the GUI thread those only set flags or post; the next idle pass changes
// the views.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/MessageQueue.h"
#include "content/PresetManager.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/NodeReference.h"
#include "platform/vstgui/CFrame.h"

class CBaseControl;
class CCommandHistory;
class CDialogViewContainer;
class CMidiSynthPlugin;
class CModMatrixViewContainer;
class CProductCatalogue;
class CSkin;
class CVelmora2Frame;
struct SEditorCallbacks;
class CViewTemplateImpl;
struct SPresetInfo;
struct SProductRefresh;

// One cloud or archive transfer the web service finished, waiting for registration.
struct SFinishedTransfer
{
    std::string path;
    std::string text;
    int32_t state = 0;
    int32_t kind = 0;
};

class CVelmora3Editor : public CMasterEditor, public CPresetManagerListener, public VSTGUI::VSTGUIEditorInterface
{
public:
    static constexpr int kHeldKeyCapacity = 8;
    static constexpr int kVersionNumber = 352000;

    explicit CVelmora3Editor(CMidiSynthPlugin* synth);
    ~CVelmora3Editor() override;
    CVelmora3Editor(const CVelmora3Editor&) = delete;
    CVelmora3Editor& operator=(const CVelmora3Editor&) = delete;
    // The instance goes before this editor does: the window closes, a running batch is waited for
    // and nothing of the instance is reached afterwards (GetSynth() is null).
    void DetachSynth();

    // ---- Window ----
    bool OpenEditorWindow(void* parent);
    void CloseEditorWindow();
    bool IsOpen() const { return m_frame != nullptr; }
    bool IsWindowOpen() const { return IsOpen(); }
    VSTGUI::CFrame* GetFrame() const { return m_frame; }
    CVelmora2Frame* GetRootFrame() const { return m_rootFrame; }
    // The owner of the file dialogs started from this window, as its views find it through their frame.
    const void* DialogOwner() const { return static_cast<const VSTGUI::VSTGUIEditorInterface*>(this); }
    CSkin* GetSkin() const { return m_skin; }
    CViewTemplateImpl* GetRootTemplate() const { return m_rootTemplate; }
    // The kind of window the frames open as (tests choose the offscreen image and its scale).
    void SetPlatformType(VSTGUI::PlatformType type, double scale = 1.0);
    // A monitor size the host knows (or a test chooses) instead of the one read from the window.
    void SetMonitorSize(int width, int height);
    // What the host's own window takes of the screen around the editor (its controls, status
    // line and frame): the skin is chosen for what is left.
    void SetScreenReserve(int width, int height);
    void ReadMonitorSize(void* window, int& width, int& height) const;
    virtual VSTGUI::CFrame* CreateEditorView(const VSTGUI::CRect& rect);
    virtual VSTGUI::CFrame* CreatePopupWindow(const VSTGUI::CRect& rect);
    // Closes and reopens the window (a GUI job when asked inside an event or a draw).
    virtual void ReloadSkin();
    void ReloadSkinFiles();
    bool BuildFrameFromSkin(void* parent);
    void ChangeSkinVariant(CSkin* variant);
    void ChangeSkinWidth(int width);
    void ChangeSkin(int setting);

    // ---- GUI jobs: work that must not run inside an event or a draw ----
    void PostGuiJob(std::function<void()> job);
    int GetPendingGuiJobCount();
    bool IsInsideFrameEvent() const;

    // ---- Idle pass and status ----
    void Idle();
    void doIdleStuff() override { Idle(); }
    void UpdateStatus(bool force);
    VSTGUI::CView* GetHoveredControl() const { return m_hovered; }
    void ClearHover();
    void SetContextControl(CBaseControl* control);
    const char* GetCpuText() const { return m_cpuText; }
    const char* GetVoicesText() const { return m_voicesText; }
    // Idle passes that took the preset-tree lock (a pass with nothing to read from the tree takes none).
    int GetIdleTreeLockCount() const { return m_idleTreeLocks; }
    // Idle passes that ran with the window open.
    uint64_t GetIdlePassCount() const { return m_idlePasses; }
    // How long the last pass that took it held the preset-tree lock, in microseconds.
    double GetLastTreeLockHoldMicros() const { return m_lastTreeLockHold; }
    // Shows a message box owned by the editor's window with the product caption. Inside a host
    // (no process-wide box) a box with only OK shows in the editor's window and answers OK at
    // once; a question asked this way cannot wait for its answer and is refused.
    int ShowMessage(const char* text, int buttons, int icon) override;
    // Inside a host the question shows in the editor's window, one at a time in the order asked,
    // and answered runs once a button is pressed; with a process-wide box it runs at once.
    void AskMessage(const char* text, int buttons, int icon, std::function<void(int)> answered) override;
    // For a worker thread that cannot go on without the answer: asks in the window (as
    // AskMessage does, from the idle pass) and waits for the button. Without an open window, once
    // the window closes, when the web service cancels the job the worker runs, or after a few
    // minutes unanswered it gives the refusal (No) and takes the question away. Never on the GUI
    // thread.
    int AskFromWorker(const char* text, int buttons, int icon);
    // The box shown in the window now (null: none); questions waiting behind it.
    class CMessageBoxView* GetMessageBoxView() const { return m_messageView; }
    int GetWaitingMessageCount() const { return int(m_messages.size()); }
    void SendViewMessage(const char* message) override { BroadcastViewMessage(message); }
    virtual void BroadcastViewMessage(const char* message);

    // ---- Dialogs ----
    VSTGUI::CViewContainer* ShowDialog(const char* name, CChunkInstance* node, const VSTGUI::CPoint& position,
                                       const VSTGUI::CPoint& size, bool modal, VSTGUI::CControl* opener) override;
    VSTGUI::CViewContainer* ShowDialog(const char* name, CChunkInstance* node, float x, float y, float width,
                                       float height, bool modal, bool closeOnOutsideClick, VSTGUI::CControl* opener,
                                       int preferredSide, int alternativeSide);
    VSTGUI::CViewContainer* ShowDialogInWindow(const char* name, CChunkInstance* node, const VSTGUI::CPoint& where,
                                               VSTGUI::CControl* opener);
    void CloseDialog(VSTGUI::CViewContainer* dialog) override;
    void CloseCurrentDialog();
    CDialogViewContainer* GetCurrentDialog() const { return m_dialog; }
    VSTGUI::CControl* GetWaveformBrowserOwner() const { return m_dialogOpener; }
    void OnViewDestroyed(VSTGUI::CView* view) override;
    void ShowParameterValueDialog(CParameter* parameter, CBaseControl* control) override;
    // The value dialog's typed text: read by the edited parameter and the dialog closed; a text the
    // parameter cannot read changes nothing and leaves the dialog open.
    // The value dialog's text box callback: the typed text is applied once the entry ends.
    static bool OnValueDialogEntry(void* context, SControlEvent* event);
    bool ApplyValueDialogText(const char* text);
    void ShowParameterModulationsDialog(CParameter* parameter, CBaseControl* control) override;
    void ShowVoiceModifiersDialog(CParameter* parameter, CBaseControl* control) override;
    // The modulations of the source of a modulation source button, beside it.
    void ShowSourceModulationsDialog(CBaseControl* control) override;
    // The matrix list an open modulation dialog shows, held while it is open.
    CModMatrixViewContainer* GetDialogMatrix() const { return m_dialogMatrix; }
    void ShowTaskDialog(const char* title, const std::vector<CAsyncTask*>& tasks) override;
    // The sample, waveform and wavetable editors: full-frame and modal, or floating in a window
    // of their own when "Floating Windows" is on; false while another dialog is open.
    bool ShowSampleEditorDialog(CParameter* waveform, VSTGUI::CControl* control);
    bool ShowWaveformEditorDialog(CParameter* waveform, VSTGUI::CControl* control);
    bool ShowWavetableEditorDialog(CParameter* waveform, VSTGUI::CControl* control);
    // Opens the waveform browser where it was last left; from its own chooser again it closes.
    void ShowWaveformBrowserDialog(CParameter* parameter, CChunkInstance* target, VSTGUI::CControl* chooser);
    // What the choosers below the root ask for: the browser for a chooser (the wave-type parameter
    // is the waveform parameter's own), the waveform and sample editors, the browser's chooser.
    void ShowWaveformBrowserDialog(CParameter* parameter, VSTGUI::CControl* chooser) override;
    void ShowWaveformEditorDialog(CParameter* parameter) override;
    void ShowSampleEditorDialog(CParameter* parameter) override;
    VSTGUI::CControl* GetWaveformBrowserChooser() const override;
    // Waveform dialogs
    // Binds the editor of a waveform dialog once its views exist (the waveform editor to the
    // parameter it was opened for); false for the other dialogs, which open as usual.
    bool BindWaveformDialog(const char* name, CBaseEditor* editor);
    // The open browser takes the chooser that asked for it last.
    void RetargetWaveformBrowser();
    CParameter* BrowserWaveType() const;

    CParameter* GetDialogWaveformParameter() const { return m_dialogWaveform; }
    CParameter* GetBrowserParameter() const { return m_browserParameter; }
    CChunkInstance* GetBrowserTarget() const { return m_browserTarget; }
    void ShowAboutDialog(bool force);
    bool IsTaskBatchRunning() const { return m_taskBatch; }

    // ---- Preset events and loads ----
    void Open() override;
    void valueChanged(VSTGUI::CControl* control) override;
    void OnBeforePresetLoaded();
    void OnAfterPresetLoaded();
    void OnBeforePresetSaved();
    void MarkPartialPresetLoad() { m_loadPending.store(true, std::memory_order_release); }
    bool IsPresetLoadPending() const { return m_loadPending.load(std::memory_order_acquire); }
    void LoadCurrentPreset();
    bool LoadPresetFromBank(const char* bankPath, const char* presetName) override;
    bool LoadPresetFile(const char* path) override;
    bool LoadPresetFromData(const void* data, int size, const char* name) override;
    bool InitPreset() override;
    void SetCurrentPreset(const SPresetInfo* entry);
    // The file-load routine every editor load of a preset file goes through.
    bool LoadPresetEntryFile(const char* path);
    // Loads of the preset list's item (each item's data is its entry's key), a random item, the
    // engine's default preset, and a preset onto a layer (or the whole preset without one).
    void LoadPresetAtIndex(int index);
    void LoadRandomPreset();
    void LoadDefaultPreset();
    bool LoadPresetIntoLayer(const char* presetName, const char* bankPath, const char* layerName, bool drumPart);
    int64_t GetCurrentPresetId() const { return m_currentPresetId; }
    // The preset manager changed its collection (on any thread): the next idle pass follows it.
    void OnPresetsChanged() override { m_presetsChanged.store(true, std::memory_order_release); }
    bool HasPendingPresetsChange() const { return m_presetsChanged.load(std::memory_order_acquire); }
    const char* GetLastBankPresetName() const { return m_lastPresetName; }
    int GetLastLoadResult() const { return m_lastLoadResult; }
    void SelectLayer(const char* name);
    void ShowModulePage(CChunkInstance* module);
    void ShowRoutingView();
    const char* GetCurrentLayerName() const { return m_layerName; }
    int GetAfterLoadCount() const { return m_afterLoadCount; }
    // A child was added, removed or replaced on another thread and the views do not show it yet.
    bool HasPendingStructureChange() const { return m_structureChanged.load(std::memory_order_acquire); }

    // ---- Computer keyboard and context clicks ----
    bool OnKeyDown(const VSTGUI::VstKeyCode& key);
    bool OnKeyUp(const VSTGUI::VstKeyCode& key);
    // The editor's keyboard commands (Ctrl+Z undo; Ctrl+Y and Ctrl+Shift+Z redo); true when the key is one.
    bool OnCommandKey(const VSTGUI::VstKeyCode& key);
    // A key the host hands on from its own window, taken as if the editor's window had it; true when
    // the editor used it (a text entry, a command, a played note), so that the host does not.
    bool OnHostKeyDown(const VSTGUI::VstKeyCode& key);
    bool OnHostKeyUp(const VSTGUI::VstKeyCode& key);
    void SetKeyboardPlaying(bool on);
    bool IsKeyboardPlaying() const { return m_keyboardPlaying; }
    void SetKeyboardHold(bool on);
    int GetHeldKeyCount() const { return m_heldKeyCount; }
    int GetMarkedKey() const { return m_markedKey; }
    static int GetOctaveOffset();
    static void SetOctaveOffsetForTests(int offset);
    // The next waveform browser of the process opens where the engine's settings say.
    static void ForgetWaveformBrowserPlaceForTests();
    static int KeyNote(int character);
    bool OnContextClick(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    // The control's context menu (the menus themselves belong to the browser); true when shown.
    virtual bool ShowControlContextMenu(CBaseControl* control, CParameter* parameter);
    int GetContextMenuCount() const { return m_contextMenus; }

    // ---- Background batches and transfers ----
    void OnTasksEnded() override;
    bool StartEditorBatch(const char* name, const char* title, const std::vector<CAsyncTask*>& tasks);
    bool MoveDataFolder(int kind, const char* target);
    // Asks for the new folder first (kind 3 data, 4 user, 5 public files).
    bool MoveDataFolderAsked(int kind);
    bool MoveDataFiles() { return MoveDataFolderAsked(3); }
    bool MoveUserFiles() { return MoveDataFolderAsked(4); }
    bool MovePublicFiles() { return MoveDataFolderAsked(5); }
    bool PostFinishedTransfer(const char* path, const char* text, int state, int kind);
    // What the web service calls (with this editor) when a transfer of that kind ends.
    static PFNJobCompletion GetTransferCallback(int kind);
    void RegisterDownloadedExpansions();
    bool ImportPresetBankFiles(const char* const* paths, int count);
    // Asks for the archives in the Downloads folder first; false when none was chosen.
    bool ImportPresetBanks();
    // Downloads the NKS content of this family's products that lack it (of the whole catalogue,
    // or of the products behind the bank list's items); true when downloads were started.
    bool RestoreNksContent(bool ask);
    bool RestoreNksContentForBanks(bool ask);
    // The codes of the catalogue's products of this family whose NKS content is not installed;
    // with banks, only the products whose bank is named there.
    static std::vector<std::string> MissingNksProducts(const CProductCatalogue& catalogue,
                                                       const CPresetManager* presets,
                                                       const std::vector<std::string>* banks);
    // Finished transfers whose message the full ring refused: counted as failed in the next report.
    int GetRefusedTransferCount() const { return m_refusedTransfers.load(std::memory_order_acquire); }
    int GetWaitingTransferCount() const { return int(m_transfers.size()); }
    const char* GetLastBatchName() const { return m_lastBatchName.c_str(); }

    // ---- Version check, MIDI mappings, log folder ----
    // Asks the service on its worker; the answer's message shows from a later idle pass.
    void CheckForUpdates();
    bool IsVersionCheckRunning() const;
    void FinishVersionCheck(bool answered, bool connected, const std::string& text, const std::string& error);
    // The maker's web site, whose download page the update check offers.
    void SetSiteAddress(const char* address) { m_siteAddress = address ? address : ""; }
    bool LoadGlobalMidiMappings();
    bool SaveGlobalMidiMappings();
    bool ClearGlobalMidiMappings();
    // Opens the log folder with the desktop's file manager; false when it does not exist.
    bool ShowLogFiles();
    // The folder the logs are written to (tests choose their own).
    void SetLogFolderForTests(const char* folder) { m_logFolder = folder ? folder : ""; }

    // ---- User folders (0 waveforms, 1 samples, 2 presets), shown in the folder list ----
    void ShowUserFolders(int mode);
    void AddUserFolder();
    void AddChosenUserFolder(int mode, const std::string& folder);
    void DeleteUserFolderAnswered(int mode, const std::string& text);
    void DeleteUserFolder();
    int GetUserFolderMode() const { return m_folderMode; }

    // ---- Menus and their commands ----
    // One row of the command table: the id range, the handlers that accept it (kGeneralCommands,
    // kControlCommands) and the operation.
    struct SCommandRow
    {
        int first;
        int last;
        int handlers;
        const char* name;
        void (*run)(CVelmora3Editor& editor, int id);
    };
    static constexpr int kGeneralCommands = 1;
    static constexpr int kControlCommands = 2;
    static const SCommandRow* FindCommandRow(int id, int handler);
    // The shared menu's value-changed callback: a menu opened over a control with a parameter runs
    // the control handler, any other the general one.
    void OnMenuCommand(CBaseControl* menu);
    void ExecuteCommand(int id);
    void ExecuteControlCommand(int id);
    // Every command the handlers accept passes here (tests record the rows reached).
    virtual void RunCommandRow(const SCommandRow& row, int id);
    CBaseControl* GetSharedMenu() const;
    // Each builder fills the shared menu and pops it up; true when a menu was shown.
    bool ShowPresetMenu(const VSTGUI::CPoint& where);
    bool ShowHelpMenu(const VSTGUI::CPoint& where);
    bool ShowBrowserOptionsMenu(const VSTGUI::CPoint& where, CBaseControl* control);
    bool ShowBrowserListContextMenu(const VSTGUI::CPoint& where, CBaseControl* control);
    bool IsStaffAccount() const;
    CBaseControl* GetContextControl() const;
    // The highest output peak the idle pass saw since the last reset ("Normalize volume").
    float GetOutputPeak() const { return m_outputPeak; }
    void ResetOutputPeak() { m_outputPeak = 0.0f; }
    void SetOutputPeakForTests(float peak) { m_outputPeak = peak; }
    bool IsPitchMenuShown() const { return m_pitchMenu; }
    bool IsSyncMenuShown() const { return m_syncMenu; }
    // The tutorial-video links the help menu collected (ids 5000 + n).
    const std::vector<std::string>& GetTutorialLinks() const { return m_tutorialLinks; }
    // The preset the list's context menu was opened over (key), -1 for none.
    const SPresetInfo* GetClickedPreset() const;
    // The presets the browser shows, in list order.
    std::vector<SPresetInfo*> GetBrowserPresets() const;
    // Host parameter assignment of the context control's parameter.
    void AddHostParameter(CParameter* parameter, int slot);
    void RemoveHostParameter(CParameter* parameter);
    void NormalizeVolume();

    // ---- Preset save, rename and delete ----
    void SavePreset(bool saveAs);
    bool RenamePreset();
    bool DeletePreset();
    void SetDefaultPreset();
    // The same for the preset the list's menu was opened over (another than the current one).
    bool RenameListedPreset(const SPresetInfo* preset);
    bool DeleteListedPreset(const SPresetInfo* preset);
    void SetDefaultPresetName(const char* name);
    void SaveFactoryResourceArchive(bool presets, bool waveforms);
    void ShowPresetLoadReport(int kind);
    // "Bass 2" gives "Bass 3", "Bass" gives "Bass 2".
    static std::string ProposePresetName(const char* name);
    const char* GetCurrentPresetPath() const { return m_currentFilePath.c_str(); }
    const char* GetCurrentPresetName() const { return m_currentPresetName.c_str(); }
    bool IsCurrentPresetInBank() const { return !m_currentBankPath.empty(); }

    // ---- Preset authoring tools ----
    void VerifyPresetMetadata();
    void BatchAssignPresetAttributes();
    void BatchAssignPresetMacros();
    void GeneratePresetPreviews();
    void UpdatePresetPreviewsFromCsv();
    void UpdatePresetPreviewsFromFile(const char* path);
    void NormalizePresetLevels();
    bool ExtractBankPresets(int position, bool nks, const char* editionTag);
    bool ExtractBankPresetsTo(const char* folder, bool nks, const char* editionTag);
    void SaveBankForPreview();
    bool ConvertBankForMobile(const char* editionTag);
    bool ConvertBankForMobileTo(const char* folder, const char* editionTag);

    // A fresh synth instance for a batch task, removed when the batch has ended.
    CMidiSynthPlugin* NewTaskSynth();
    void ReleaseTaskSynths();
    int GetTaskSynthCount() const { return int(m_taskSynths.size()); }
    // The bank list's selected item and the bank it names, or none.
    std::string SelectedBankText() const;
    class CPresetBank* SelectedBank() const;

    // ---- Help links, news and products ----
    void OpenLink(int link) override { OpenHelpLink(link); }
    void OpenHelpLink(int link);
    // The address a help link opens (the query values URL-encoded), empty for an unknown link.
    std::string HelpLinkAddress(int link) const;
    void OpenTutorialVideo(int index);
    void OpenNewsLink();
    // The news page of a news id, only its values URL-encoded.
    std::string NewsLinkAddress(int newsId) const;
    // The product list of the browser and the current product's details.
    void LoadProducts();
    void LoadNews();
    void RefreshProducts(int flag);
    // The idle pass's look at the products file's downloads of the product page and the About dialog.
    void PollProductRefreshes();
    const std::shared_ptr<SProductRefresh>& GetProductRefresh() const { return m_productRefresh; }
    void SetCurrentProduct(int position, VSTGUI::CView* cause);
    // Queues the current product's downloads; their count.
    int DownloadCurrentProduct();
    void OpenAudioDemo();
    // A product control changed (tag filter, list settings, selections, action, demos, refresh).
    void OnProductControl(int control, CBaseControl* sender);
    const std::vector<class CProduct*>& GetProducts() const { return m_products; }
    void SetProductListSettings(int mode, int type, int order, int generation)
    {
        m_productSettings[0] = mode;
        m_productSettings[1] = type;
        m_productSettings[2] = order;
        m_productSettings[3] = generation;
    }
    const class CProduct* GetCurrentProduct() const;
    // The Main Dialog controls that open the menus, upload, follow the news link and drive the
    // product list (2, 4, 16, 25, 41, 43, 47, 48, 50, 52, 54, 55, 56, 65, 72): the bound browser
    // event runs here; false for any other control or event.
    bool RunMenuOrProductOperation(int control, int kind, CBaseControl* sender);

    // ---- Bindings ----
    void SetCallbacks() override;
    void LookUpControls() override;
    void ResetEditors();
    void SetCurrentTab(int tab);
    int GetCurrentTab() const { return m_currentTab; }
    void ShowModulationSourcePage(int position);
    // The matrix page shows the entries of the current layer's scope, unfiltered.
    void SetModMatrixPageFilter();
    int GetMatrixScope() const { return m_matrixScope; }
    // The browser's own operations the bound controls start (the preset browser completes them):
    // each is named by the Main Dialog control that starts it and the kind of event.
    virtual void RunBrowserOperation(int control, int kind, CBaseControl* sender);
    int GetBrowserOperationCount() const { return m_browserOperations; }
    int GetLastBrowserOperation() const { return m_lastBrowserOperation; }
    // The root's skin selection changed from its control: a changed one reloads the window.
    void OnSkinSelectionChanged(int value);
    // The name a modulation source's value text gives after its twelve-character prefix.
    static const char* ModulationSourceName(const char* text);
    // Every control bound to the tag shows the value.
    void SetControlValueByTag(uint32_t tag, float value, int flag);

    CMidiSynthPlugin* GetSynthInstance() const { return m_synth; }
    CBaseControl* MainDialogControlAt(int index) const;
    CMessageQueue* GetEditorQueue() { return &m_editorQueue; }

    // Host hook: every override stores the frame first (SetFrame) and then does its own.
    void NotifyHostFrameChange(VSTGUI::CFrame* frame) override { SetFrame(frame); }

    // Wavetable editor
    // The wavetable chooser's edit and new icons open the dialog for its waveform parameter.
    void ShowWavetableEditorDialog(CParameter* parameter) override;
    // The shown dialog's editor starts editing the waveform parameter the dialog was opened for.
    void EditWavetableDialogParameter(CBaseEditor* editor);

protected:
    void SetFrame(VSTGUI::CFrame* frame) { m_frame = frame; }

    // Preset object callbacks (static trampolines pass the editor as context).
    void OnPresetAboutToApply();
    void OnPresetApplied();
    void ApplyPresetAppliedOnGuiThread();
    void OnRootChildAdded(CChunkInstance* node);
    void OnRootChildRemoved(CChunkInstance* node);
    void OnRootChildReplaced(CChunkInstance* oldNode, CChunkInstance* newNode);
    void RegisterPresetCallbacks();
    void UnregisterPresetCallbacks();
    void RebuildViewsAfterStructureChange();

private:
    friend class CVelmora2Frame;
    friend struct SEditorCallbacks;
    void RunGuiJobs();
    void AddPopupMenu();
    void ReloadSkinNow(bool reloadFiles);
    void CloseDialogNow(CDialogViewContainer* dialog);
    // The next waiting box into the window, when none shows.
    void ShowNextMessage();
    void FinishMessage(uint64_t serial, int answer);
    // Takes the shown box out of the window and gives a modal dialog under it its place back.
    void RemoveMessageView();
    VSTGUI::CView* MessageBoxAsView() const;
    // The control that opened the current dialog, watched so that its destruction clears it.
    void SetDialogOpener(VSTGUI::CControl* opener);
    void CreateDialog(CDialogViewContainer* dialog);
    CModMatrixViewContainer* DialogMatrixList(CDialogViewContainer* dialog, const char* name) const;
    void HoldDialogMatrix(CModMatrixViewContainer* list);
    bool ShowWaveEditorDialog(const char* name, int nodeType, CParameter* waveform, VSTGUI::CControl* control);
    void HandleEngineCopies(int count);
    void HandleEditorQueue();
    void HandlePresetsChanged();
    void ReloadPresetCollections();
    bool RestoreMissingNksContent(bool ask, bool banksOnly);
    // Queues expansion archives (product code, NKS content) through the kind-0 callback; the
    // session start runs on the web service's worker, never on the GUI thread.
    void QueueExpansionDownloads(std::vector<std::pair<std::string, bool>> downloads);
    void FeedLayerMeters();
    bool HostSlotsMoved(uint32_t blocks);
    void ShowAutomatedHostParameters();
    void StepBrowserList(int type);
    void SetHovered(VSTGUI::CView* view);
    void SendKeyNoteOff(int index);
    void ReleaseHeldKeys(bool sendNoteOffs);
    void BuildKeyTable();
    CChunkInstance* MainDialogNode() const;
    CParameter* MainDialogParameter(int index) const;
    CChunkInstance* GlobalParameters() const;
    int EngineSetting(int id) const;
    bool IsGuiThreadNow() const { return IsGuiThread(); }

    CVelmora2Frame* m_rootFrame = nullptr;  // the editor's own reference while the window is open
    void* m_parentWindow = nullptr;
    void* m_nativeWindow = nullptr;
    CSkin* m_skin = nullptr;
    CViewTemplateImpl* m_rootTemplate = nullptr;
    VSTGUI::CRect m_frameRect {0, 0, 100, 100};
    int m_monitorWidth = 1920;
    int m_monitorHeight = 1080;
    bool m_desktop = false;
    bool m_monitorOverride = false;
    int m_reserveWidth = 0, m_reserveHeight = 0;
    VSTGUI::PlatformType m_platformType = VSTGUI::PlatformType::kDefaultNative;
    double m_platformScale = 1.0;

    // Guards
    CLock m_editorLock;
    bool m_inIdle = false;
    uint64_t m_idlePasses = 0;
    bool m_opening = false;
    bool m_reloading = false;
    std::atomic<bool> m_windowOpen {false};
    CLock m_jobLock;
    std::vector<std::function<void()>> m_jobs;

    CMessageQueue m_editorQueue;
    std::vector<SFinishedTransfer> m_transfers;
    std::atomic<int> m_refusedTransfers {0};
    TViewPointer<CBaseView> m_popupMenu;

    // Dialogs
    TViewPointer<CDialogViewContainer> m_dialog;
    TViewPointer<VSTGUI::CControl> m_dialogOpener;
    CBaseView* m_watchedOpener = nullptr;
    bool m_dialogModal = false;
    bool m_closingDialog = false;
    THeldPointer<CParameter> m_dialogParameter;
    THeldPointer<CChunkInstance> m_dialogNode;
    THeldPointer<CParameter> m_dialogWaveform;
    THeldPointer<CParameter> m_browserParameter;
    THeldPointer<CChunkInstance> m_browserTarget;
    TViewPointer<CModMatrixViewContainer> m_dialogMatrix;

    // Message boxes in the window: the waiting ones, the front one shown.
    struct SWaitingMessage
    {
        std::string text;
        int buttons = 0;
        int icon = 0;
        std::function<void(int)> answered;
        // Set by whoever asked: the question is no longer wanted and goes unanswered.
        std::shared_ptr<const std::atomic<bool>> withdrawn;
    };
    // Takes away the questions whose asker no longer waits (idle pass).
    void DropWithdrawnMessages();
    std::deque<SWaitingMessage> m_messages;
    class CMessageBoxView* m_messageView = nullptr;  // held while shown
    VSTGUI::CView* m_parkedModal = nullptr;  // the modal dialog under the box
    uint64_t m_messageSerial = 0;
    // The product page's download of the products file while it runs.
    std::shared_ptr<SProductRefresh> m_productRefresh;
    bool m_versionCheckRunning = false;  // GUI thread only

    // Hover, hint and status
    TViewPointer<VSTGUI::CView> m_hovered;
    VSTGUI::CPoint m_examinedPosition {-1e9, -1e9};
    float m_lastHintValue = -1.0f;
    uint32_t m_lastHintTick = 0;
    double m_lastLabelTime = -1.0;
    char m_cpuText[64] = {};
    char m_voicesText[64] = {};
    bool m_taskBatch = false;
    float m_lastProgress = -1.0f;
    int m_headerPage = 0;
    // What the last pass saw of what the engine publishes without the tree lock.
    uint32_t m_seenBlocks = 0;
    uint32_t m_seenIdleViews = 0;
    int m_seenAnimation = -1;
    bool m_wasAudible = true;
    float m_shownHostValues[64] = {};
    uint64_t m_movedHostSlots = 0;
    uint32_t m_hostChangeBlocks = 0;
    bool m_hostSlotsApplied = false;
    int m_idleTreeLocks = 0;
    double m_lastTreeLockHold = 0.0;

    // Preset browser
    std::atomic<bool> m_loadPending {false};
    std::atomic<bool> m_presetApplied {false};
    std::atomic<bool> m_appliedOffThread {false};
    std::atomic<bool> m_structureChanged {false};
    std::atomic<bool> m_presetsChanged {false};
    int64_t m_currentPresetId = -1;
    std::string m_currentBankPath;
    std::string m_currentFilePath;
    std::string m_currentPresetName;
    char m_lastBankPath[512] = {};
    char m_lastPresetName[64] = {};
    int m_lastLoadResult = 0;
    int m_afterLoadCount = 0;
    // The instance's finished-load count the views last followed (after-load pass or a partial
    // load's pass): a count that moved past it is a load this editor did not see.
    uint32_t m_followedLoads = 0;
    char m_layerName[16] = "L1";
    int m_currentTab = 0;

    // Computer keyboard
    bool m_keyboardPlaying = false;
    bool m_keyboardHold = false;
    uint16_t m_heldKeys[kHeldKeyCapacity] = {};
    uint8_t m_heldNotes[kHeldKeyCapacity] = {};
    int m_heldKeyCount = 0;
    uint16_t m_keyTable[256] = {};
    int m_markedKey = -1;

    int m_contextMenus = 0;
    VSTGUI::CPoint m_contextPoint;
    float m_outputPeak = 0.0f;
    bool m_pitchMenu = false;
    bool m_syncMenu = false;
    std::vector<std::string> m_tutorialLinks;
    int64_t m_clickedPresetKey = -1;
    std::string m_clickedPresetPath;
    // The five metadata texts as last loaded or saved: author, bank, category, attributes, style.
    std::string m_savedMetadata[5];
    bool m_currentFromOnline = false;
    std::vector<class CProduct*> m_products;
    int m_productPosition = 0;
    int m_audioDemo = -1;
    std::string m_productTagFilter;
    // List mode, product type, order and generation; type -1 until first set.
    int m_productSettings[4] = {0, -1, 0, 0};
    std::vector<CMidiSynthPlugin*> m_taskSynths;
    bool RenamePresetFile(const std::string& path, bool isCurrent);
    bool RenameChosenPresetFile(const std::string& oldPath, const std::string& chosenPath, bool isCurrent);
    bool DeletePresetFile(const std::string& path, bool isCurrent);
    bool DeleteConfirmedPresetFile(const std::string& path, bool isCurrent);
    // The save's write and the lists' update, once the file's path is settled (and agreed to).
    void SavePresetToFile(const std::string& path, bool fromFactory);
    // The information boxes show the texts the preset object holds now (a save changes them
    // behind the boxes).
    void ShowPresetInformation();
    void StartAuthoringTask(CAsyncTask* task, const char* title);
    void StartAttributeTask(bool macros);
    void StartResourceArchiveTask(const std::string& path, bool presets, bool waveforms);
    int m_browserOperations = 0;
    int m_lastBrowserOperation = -1;
    int m_folderMode = 0;
    int m_boundSkinSelection = -1;
    int m_folderIndex = 0;
    int m_productIndex = 0;
    std::string m_logFolder;
    std::string m_siteAddress = "https://www.corvaneaudio.com";
    std::string m_lastBatchName;
    std::string m_pendingMoveTarget;
    int m_pendingMoveKind = 0;

    // A copy area as large as the engine ring, filled under the tree lock and handled after it.
    struct SCopiedMessage
    {
        int32_t type;
        uint8_t payload[64];
    };
    std::vector<SCopiedMessage> m_copies;

public:
    // ---- Preset browser views (gui/root/EditorBrowser.cpp) ----
    // The browser's filters, search and list (all on the GUI thread).
    struct SBrowserState
    {
        char category[2048] = "(All)";
        char style[2048] = "(All)";
        char attributes[2048] = "(All)";
        char author[2048] = "(All)";
        char bank[2048] = "(All)";
        char search[32] = {};
        int productFilter = 0;
        int dateFilter = 0;
        int listKind = 0;
        bool favouritesOnly = false;
        bool hiddenPresets = false;
        int midiBank = -1;
        std::vector<SPresetInfo*> list;
    };
    const SBrowserState& GetBrowserState() const { return m_browser; }
    int GetProductFilter() const { return m_browser.productFilter; }
    void InitCategoryFilter();
    void InitStyleFilter();
    void InitAttributesFilter();
    void InitAuthorFilter();
    void InitBankFilter();
    // The five filter lists in the order author, style, attributes, category, bank.
    void InitFilterLists();
    void InitPresetBrowser();
    void ClearSearchFilters();
    void InitHostParameterList();
    // The host-parameter list's item event: the item shows its slot's text again.
    void RefreshHostParameterItem(CBaseControl* sender, void* data);
    // The attribute editor: the preset's automatic attributes shown in its lists; true when
    // category codes were taken from the preset's name.
    bool ApplyPresetAttributes();
    // The typed name joins the engine's attribute (or style) names, which the editor's list shows.
    void AddAttributeEditorName(bool style);
    // Command 934: the attributes applied, the file renamed after a name with category codes, and
    // the preset saved.
    void AssignPresetAttributes();
    void SetBrowserProductFilter(int value);
    void SetBrowserDateFilter(int value);
    void SetBrowserListKind(int value);
    // Synchronises the public online library into the library folder (the menu entry and the
    // first look at the empty online list) on the web service's worker; true when it was queued.
    bool DownloadOnlineLibraryPresets();
    void SetBrowserSearchText(const char* text);
    // A filter control (10 category, 11 style, 12 attributes, 13 author) reported its text.
    void OnBrowserFilterChanged(int control, CBaseControl* sender);
    void OnBrowserBankFilterChanged(CBaseControl* sender);
    void OnPresetListEvent(CBaseControl* sender, void* data);
    void OnBrowserDropdownChanged(CBaseControl* sender);
    void OnBrowserDropdownFavourite(CBaseControl* sender, void* data);
    void AssignBrowserListToMidiBank(int bank);
    // The editor's ring message of a MIDI program change: the browser takes the bank's filters.
    void SyncMidiBankFilters(int bank, int program);
    // A message of the editor's own ring that names a browser view to redraw; true when it was one.
    bool HandleBrowserViewMessage(const SQueueMessage& message);
    // The preset manager the browser lists (tests give their own).
    void SetBrowserPresetManager(CPresetManager* manager) { m_browserPresets = manager; }
    CPresetManager* BrowserPresets() const;
    void EnsureBrowserHost();
    // A bound browser event with its data.
    void RunBrowserEvent(int control, int kind, CBaseControl* sender, void* data);

private:
    SBrowserState m_browser;
    void HostParameterItemText(int index, char* out) const;
    CPresetManager* m_browserPresets = nullptr;
    bool m_previewBanksRestored = false;
    // The data of the browser event being run (a preset record for a changed mark), or none.
    void* m_browserEventData = nullptr;
    // The browser views' host: created when the bindings are made, gone with the editor.
    std::shared_ptr<void> m_browserHost;

public:
    // ---- Plug-in editor windows ----
    // The size the window would open with while it is closed, worked out as the next open does: the
    // skin it would choose for the monitor of `parent`, and with `storedWidth` the width stored in
    // the Global node (at most the monitor's, never below the skin's). False when no such skin
    // exists; `skinName` names the skin either way.
    bool MeasureEditorBeforeOpen(void* parent, bool storedWidth, int& width, int& height, std::string& skinName);
    // The monitor width of the open window, the upper bound of any width a host asks for.
    int GetEditorMonitorWidth() const { return m_monitorWidth; }

public:
    // ---- Standalone editor area ----
    // The size the window opens at, worked out while it is closed the way the opening works it out
    // (the chosen skin found for the monitor; its width, or the stored width within the monitor
    // when that is larger), so that a host can make room before it opens. Nothing is changed.
    // False when there is no skin to show, which the opening itself reports.
    bool GetClosedWindowSize(void* parent, int& width, int& height) const;

private:
    // The one reckoning of the window's skin and size, shared by the opening and by every question
    // asked while the window is closed: the chosen skin (the engine's, else the preset's own) found
    // for the monitor, its display name in skinName.
    CSkin* ChooseWindowSkin(int monitorWidth, int monitorHeight, std::string& skinName) const;
    // The window's width over a skin of skinWidth: the stored width within the monitor when that is larger.
    int StoredWindowWidth(int skinWidth, int monitorWidth) const;
    bool ClosedWindowSize(void* parent, bool storedWidth, int& width, int& height, std::string& skinName) const;

public:
    // ---- Editor loads of files and onto layers ----
    // The preset the list's menu was opened over, as the whole preset (-2), onto a new layer or
    // drum-kit part (-1) or onto layer n. The menu was built before the load: an index that names
    // no layer any more loads nothing.
    void LoadPresetToLayer(int layerIndex, bool drumPart);
    // A preset file by path (a drop), or with none the file the user picks: the load result;
    // 0 when the dialog was cancelled or the path names no preset this editor loads.
    int LoadPresetFromPath(const char* path);
    // The preset file and name the editor loaded last (a bank preset onto a layer keeps the path).
    const char* GetLastPresetPath() const { return m_lastPresetPath; }
    const char* GetLastPresetName() const { return m_lastPresetName; }

private:
    // The file-load routine of every editor load of a whole preset file: the load command's, the
    // browser entry's and the file dialog's. keptName, when given, stays the preset's name.
    int RunPresetFileLoad(const char* path, const char* keptName);
    // After a load the browser list selects the loaded preset and the dropdown shows it.
    void ReselectLoadedPreset(int source);
    void FollowLayerLoad();
    char m_lastPresetPath[512] = {};
};
