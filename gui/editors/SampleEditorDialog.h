// The editor of the "Sample Editor" dialog: binds to an oscillator's waveform parameter and edits
// its sfz map (or an editable copy of a library map), with a history of its own in which one
// control gesture is one entry. It keeps the group list, the regions map, the region list, the
// waveform view and the keyboard in step with the map, imports files into it and steps through
// the library's maps and the samples of the map's folder.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/editors/SampleRegionsView.h"
#include "gui/editors/SampleWaveformView.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/SampleMapEditing.h"
#include "gui/framework/TaskManager.h"
#include "samples/DynamicObject.h"

class CBaseCommand;
class CBaseControl;
class CCommandHistory;
class CCreateSfzRegionsTask;
class CDynamicObjectUpdateCommand;
class CLock;
class CPopupMenu;
class CSfzFile;
class CSfzGroup;
class CSfzRegion;
class CWaveformParameter;
class CWaveTableManager;

class CSampleEditorDialogEditor : public CBaseEditor,
                                  public CDynamicObjectListener,
                                  public CTaskManagerListener,
                                  public ISampleMapEditor,
                                  public ISampleRegionsOwner
{
public:
    // The dialog node's parameters, in registration order.
    enum EParameter : int
    {
        kGroupList = 0, kRegionsView, kWaveformView, kKeyboard, kUnusedButton, kUndo, kRedo, kPreviousMap,
        kNextMap, kPreviousSample, kNextSample, kGroupMenu, kRegionsMenu, kSpreadVelocities, kSpreadKeys,
        kSelectAll, kFollowMidi, kAudition, kMapName, kSampleField, kTrigger, kOffset, kEnd, kFadeIn, kFadeOut,
        kLoopStart, kLoopEnd, kLoopMode, kLoopType, kLoopCount, kCrossfadeLength, kCrossfadeType, kDirection,
        kQuality, kEngine, kStreaming, kLowKey, kHighKey, kRootKey, kLastSwitch, kLabel, kLowVelocity,
        kHighVelocity, kCcNumber, kCcLow, kCcHigh, kRoundRobin, kSequence, kVolume, kPan, kTune, kKeytrack,
        kTranspose, kSliceMode, kSliceSensitivity, kSliceGrid, kSliceSync, kTimeSignature, kTempo,
        kSliceMarkerNumber, kSliceMarker, kSwitchLow, kSwitchHigh, kSwitchDefault, kVelocityTrack,
        kVelocityCurve, kPreviousRegion, kNextRegion, kSampleLabel, kRegionList, kLowBpm, kHighBpm,
        kParameterCount
    };
    // The sfz property an edit of each parameter changes; -1 for the dialog's own controls.
    static const int kPropertyOfParameter[kParameterCount];
    static constexpr int kMenuLoadRandom = 20;
    static constexpr int kMenuFirstMap = 21;
    static constexpr int kMenuImportFiles = 1;
    static constexpr int kMenuFirstSample = 10;

    CSampleEditorDialogEditor(CBaseEditor* parent, CChunkInstance* node);
    ~CSampleEditorDialogEditor() override;

    // ---- Life cycle and the editor's slots
    // Binds to a waveform parameter: the history, the controls, the map to edit; an empty map
    // opens the file import at once. False when the parameter holds no sfz map.
    bool Bind(CWaveformParameter* waveform);
    void Close() override;
    void valueChanged(VSTGUI::CControl* control) override;
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;
    void FindControls();
    void BindCallbacks();
    void LookUpControls() override { FindControls(); }
    void SetCallbacks() override { BindCallbacks(); }
    void OnPropertyChanged(CDynamicObject* object, int property) override;
    void OnTasksEnded() override;

    // ---- What the views, operations and commands use
    CSfzFile* GetEditedFile() const { return m_file; }
    CDynamicObject* GetCurrentObject() const { return m_object; }
    CLock* GetTreeLock() override { return m_treeLock; }
    int GetLayerIndex() const;
    CWaveformParameter* GetWaveformParameter() const { return m_parameter; }
    CCommandHistory* GetHistory() const { return m_history.get(); }
    CDynamicObjectUpdateCommand* GetOpenCommand() const { return m_openCommand.get(); }
    CBaseControl* GetControl(int index) const
    {
        return index >= 0 && index < kParameterCount ? m_controls[index] : nullptr;
    }
    void SetEditedFile(CSfzFile* map, bool assign);
    void InsertGroup(CSfzGroup* group, int32_t index) override;
    int32_t RemoveGroup(CSfzGroup* group) override;
    // Into and out of the current group.
    void AddRegions(const std::vector<CSfzRegion*>& regions);
    void RemoveRegions(const std::vector<CSfzRegion*>& regions);
    void MoveRegions(const std::vector<CSfzRegion*>& regions, CSfzGroup* target);
    void SelectGroup(CSfzGroup* group, CBaseControl* source);
    void SelectObject(CDynamicObject* object, CBaseControl* source);
    // Appends an applied command (not run again) and refreshes the undo and redo buttons.
    void RecordCommand(CBaseCommand* command) override;
    // Executes a command through the history; false (command deleted) when it changes nothing.
    bool ExecuteCommand(CBaseCommand* command);
    void RefreshFields();
    void RefreshRegionList();
    void RefreshGroupList();
    void UpdateUndoRedoButtons();
    void StartAudition();
    void StopAudition();
    void RedrawLists();
    bool Undo();
    bool Redo();
    // The regions selected in the regions map, in the map's order.
    std::vector<CSfzRegion*> GetSelectedRegions() const;
    // The regions the regions map shows (the current group's).
    std::vector<CSfzRegion*> GetMapRegions() const;
    // The keyboard shows the map's lowest to highest key.
    void UpdateKeyboard();
    // A click of the group list: column 0 selects the group (and takes the row's text as its
    // label), 1 and 2 set its mute or solo flag as one undoable entry.
    void OnGroupListClick(int index, int column, int flag, const char* text);
    void SelectAllRegions();
    // "rp" / "rn": the region before or after the current one, wrapping; nothing in an empty group.
    void StepRegion(int step);
    void OnAuditionButton(bool on);
    int GetAuditionNote() const { return m_auditionNote; }
    int GetAuditionVelocity() const { return m_auditionVelocity; }

    // ISampleMapEditor
    void AddRegionsToCurrentGroup(const std::vector<CSfzRegion*>& regions) override { AddRegions(regions); }
    void RemoveRegionsFromCurrentGroup(const std::vector<CSfzRegion*>& regions) override { RemoveRegions(regions); }
    void AddRegionsToGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) override;
    void RemoveRegionsFromGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) override;
    void MoveRegionsToGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) override
    {
        MoveRegions(regions, group);
    }
    CSfzFile* GetSfzFile() override { return m_file; }
    // ISampleRegionsOwner
    int GetRegionsLayerIndex() override { return GetLayerIndex(); }
    bool FollowsMidi() override { return DialogValue(kFollowMidi) > 0.5f; }
    void RedrawRegionsLists() override { RedrawLists(); }
    CSfzGroup* GetCurrentGroup() override { return m_group; }

    // ---- Import and library
    void ImportFiles(const char* initialFolder);
    void ImportDroppedSamples(const std::vector<std::string>& files, int importMode, int firstKey,
                              int keyStep) override;
    void ImportDroppedSfz(const char* path) override;
    void FinishSampleImport();
    void FinishSfzImport();
    // The detection batch's end: its changes recorded as one step (none when it found nothing).
    void FinishDetection();
    bool LoadLibraryMap(int index);
    void PopulateSampleList(const char* folder);
    void SetRegionSample(int index);
    void ShowLibraryMenu(CBaseControl* control);
    void ShowSampleMenu(CBaseControl* control);
    // Runs a library-menu or sample-menu entry by its id.
    void OnLibraryMenu(int id);
    void OnSampleMenu(int id);
    // "pb" / "nb" (-1 / +1) and "ps" / "ns"; nothing on an empty library or list.
    bool StepLibraryMap(int step);
    bool StepSample(int step);
    bool LoadRandomMap();
    // Seeds the random source of "Load Random" (seeded from the clock otherwise).
    void SeedRandom(uint32_t seed);
    int GetLibraryIndex() const { return m_libraryIndex; }
    int GetSampleIndex() const { return m_sampleIndex; }
    const std::vector<std::string>& GetSampleList() const { return m_sampleList; }
    // The paths of the import batch under way (empty when none), the index of its sfz file (-1
    // when none) and whether it came from a drop.
    const std::vector<std::string>& GetImportedPaths() const;
    int GetSfzIndex() const;
    bool IsDropImport() const;
    // Fills the library menu (or the sample menu) as it is shown.
    void BuildLibraryMenu(CPopupMenu* menu);
    void BuildSampleMenu(CPopupMenu* menu);
    CPopupMenu* GetLibraryMenu() const { return m_libraryMenu; }
    CPopupMenu* GetSampleMenu() const { return m_sampleMenu; }
    // The map's sample folder, resolved to an absolute path (empty when it has none).
    std::string GetSampleFolder() const;

public:
    // ---- Region and group operations ----
    // An entry of the group or regions menu: its sub-menu path (empty at the top), title and id
    // (-1 a separator).
    struct SMenuEntry
    {
        std::string folder;
        std::string title;
        int id = -1;
        bool enabled = true;
        bool checked = false;
    };
    enum : int
    {
        kGroupMenuCreate = 1,
        kGroupMenuDelete = 2,
        kGroupMenuDuplicate = 3,
        kRegionsMenuFirstGroup = 100,
        kRegionsMenuFirstSample = 200,
    };
    std::vector<SMenuEntry> GetGroupMenuEntries() const;
    std::vector<SMenuEntry> GetRegionsMenuEntries() const;
    // The id of "Add New Region"'s first entry: above every group id.
    int GetFirstSampleMenuId() const;
    void ShowGroupMenu(CBaseControl* control);
    void ShowRegionsMenu(CBaseControl* control);
    void OnGroupMenu(int id);
    void OnRegionsMenu(int id);
    void CreateEmptyGroup();
    void DuplicateGroup();
    void DeleteGroup();
    void CopyRegions();
    void DeleteRegions();
    void PasteRegions();
    void MoveRegionsToEmptyGroup();
    void MoveRegionsToClonedGroup();
    void MoveRegionsToGroup(CSfzGroup* group);
    void DetectStartPositions();
    void DetectEndPositions();
    // The changes the running or finished detection task found, passed to the caller (null when
    // there is no detection).
    CDynamicObjectUpdateCommand* TakeDetectionCommand();
    void NormalizeVolumes(float targetDb, bool rms);
    void IncrementVolumes(float db);
    void ResetStartPositions();
    void ResetEndPositions();
    void ResetVolumes();
    void SeparateSlices(bool byVelocity);
    bool CanGenerateSequence() const;
    void GenerateSequence();
    void SpreadVelocityRanges();
    void SpreadKeyRanges();
    // A region of the current group's schema for a sample-list entry, selected, not yet added;
    // one reference passes to the caller.
    CSfzRegion* NewRegionForSample(int index);
    void AddRegionForSample(int index);
    const std::vector<CSfzRegion*>& GetClipboard() const { return m_clipboard; }
    void ReleaseClipboard();

private:
    void AddNewGroup(CSfzGroup* group);
    void MoveSelectedRegions(CSfzGroup* target);
    void DetectPositions(bool ends);
    void ReleaseDetectionTask();
    bool RunPropertyChange(CDynamicObjectUpdateCommand* command);
    void ChangeSelectedRegions(const std::function<void(CDynamicObjectUpdateCommand*, CSfzRegion*)>& record);
    class CDetectSfzRegionPointsTask* m_detectionTask = nullptr;

public:

private:
    void ClearRegionListeners(CSfzGroup* group);
    void SetRegionListeners(CSfzGroup* group);
    void SetDialogValue(int index, float value);
    void SetDialogText(int index, const char* text);
    float DialogValue(int index) const;
    bool IsGestureExempt(CBaseControl* control) const;
    void ApplyEdit(CBaseControl* control, int index);
    float AdjustValue(int property, float value, CDynamicObject* first) const;
    void ReleaseEditedCopy();
    // What one import batch owns: its paths, where its sfz file is among them, and the group and
    // task whose regions its end takes. A later batch never shares any of it.
    struct SImportBatch
    {
        SImportBatch() = default;
        SImportBatch(const SImportBatch&) = delete;
        SImportBatch& operator=(const SImportBatch&) = delete;
        ~SImportBatch();
        std::string name;
        std::vector<std::string> paths;
        int sfzIndex = -1;
        bool drop = false;
        CSfzGroup* group = nullptr;                      // one reference
        CCreateSfzRegionsTask* create = nullptr;   // one reference
    };
    // Queues the batch's tasks (whose references it takes) on the root's task manager.
    bool StartImportBatch(std::unique_ptr<SImportBatch> batch, const char* title,
                          const std::vector<class CAsyncTask*>& tasks);
    bool ImportPaths(const std::vector<std::string>& chosen, bool drop, int mode, int firstKey, int keyStep);
    bool StartSfzImport(std::unique_ptr<SImportBatch> batch, const std::string& sfz);
    // Runs then at once when the sfz's folder is a sample folder already; otherwise after Yes to the question
    // whether to add it (No by default), and only while this editor still exists.
    void AskToAddSfzFolder(const std::string& sfz, std::function<void()> then);
    void SetMapFolder(const std::string& folder);
    CTaskManager* RootTaskManager() const;
    // Edits a copy of the library map loaded from the path; false when the library has none.
    bool TakeLibraryMap(const std::string& path);
    uint32_t NextRandom();
    CPopupMenu* MakeMenu(CBaseControl* control);
    // Shows a menu at the control; the chosen id, -1 when none.
    int PopUp(CPopupMenu* menu, CBaseControl* control);
    CWaveTableManager* Library() const;
    // Runs f holding the library's lock and then the tree's, as every structural edit takes them.
    void UnderTreeLock(const std::function<void()>& f);

    CWaveformParameter* m_parameter = nullptr;
    CChunkInstance* m_owner = nullptr;
    CLock* m_treeLock = nullptr;
    CSfzFile* m_file = nullptr;
    CSfzFile* m_source = nullptr;  // the library map the edited copy was made from
    CSfzGroup* m_group = nullptr;
    CDynamicObject* m_object = nullptr;
    std::unique_ptr<CCommandHistory> m_history;
    std::unique_ptr<CDynamicObjectUpdateCommand> m_openCommand;
    CBaseControl* m_editedControl = nullptr;
    CDynamicObject* m_auditioned = nullptr;
    int m_auditionNote = -1;
    int m_auditionVelocity = 0;
    CPopupMenu* m_libraryMenu = nullptr;
    CPopupMenu* m_sampleMenu = nullptr;
    CPopupMenu* m_groupMenu = nullptr;
    CPopupMenu* m_regionsMenu = nullptr;
    bool m_rebuildLibraryMenu = true;
    bool m_rebuildSampleMenu = true;
    int64_t m_libraryChangesSeen = -1;
    int64_t m_sampleChangesSeen = -1;
    int m_libraryIndex = -1;
    int m_sampleIndex = -1;
    std::unique_ptr<SImportBatch> m_batch;
    // Gone with the editor: an answer that comes later finds it expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::vector<std::string> m_sampleList;
    std::vector<CSfzRegion*> m_clipboard;
    // The command a start or end detection fills; the batch's end runs and records it.
    CDynamicObjectUpdateCommand* m_detectionCommand = nullptr;
    CBaseControl* m_controls[kParameterCount] = {};
    uint32_t m_random = 0;
    bool m_randomSeeded = false;
    bool m_updatingControls = false;
};

void RegisterSampleEditorDialog();
