// The root of the editor tree of one synth instance: the editor of its Master node. It owns what
// the whole editor shares (undo history and the gesture in progress, the task manager, the idle,
// MIDI and modulation view lists), writes control values into parameters, receives the preset
// tree's change callbacks and passes them to the editors of the affected nodes, and declares the
// hooks through which the editor tells its host about edits. The hooks do nothing here; each
// plug-in format's editor overrides them.
#pragma once
#include <functional>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/Lock.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/TaskManager.h"
#include "gui/framework/ViewPointer.h"

class CBaseCommand;
class CBaseControl;
class CBaseView;
class CCommandHistory;
class CComplexMidiSynthPreset;
class CMidiSynthPlugin;
class CParameter;
class CParameterUpdateCommand;
class IModMatrixView;
struct SMidiEventPayload;
namespace VSTGUI
{
class CControl;
class CFrame;
struct CPoint;
class CView;
class CViewContainer;
}  // namespace VSTGUI

class CMasterEditor : public CBaseEditor, public CTaskManagerListener
{
public:
    CMasterEditor();
    explicit CMasterEditor(CMidiSynthPlugin* synth);
    ~CMasterEditor() override;

    CMasterEditor* AsMasterEditor() override { return this; }
    // Binds the instance: its preset, and the editor tree of its Master node.
    void SetSynth(CMidiSynthPlugin* synth);
    CMidiSynthPlugin* GetSynth() const { return m_synth; }
    CComplexMidiSynthPreset* GetPreset() const { return m_preset; }
    CTaskManager* GetTaskManager() const { return m_taskManager; }
    // Background batches: the root follows each batch it starts; closing the editor detaches a
    // running one. Tree changes a task makes on its thread (preset loads) are held back and the
    // editor tree is rebuilt once when the batch ends (RefreshAfterTasks).
    bool StartTaskBatch(const std::vector<CAsyncTask*>& tasks);
    // Runs a batch with the root's task dialog titled so; the base only starts the batch.
    virtual void ShowTaskDialog(const char*, const std::vector<CAsyncTask*>& tasks) { StartTaskBatch(tasks); }
    void DetachTaskBatch();
    void OnTasksEnded() override;
    virtual void RefreshAfterTasks();
    CCommandHistory* GetHistory() const { return m_history; }
    // Binds a Master node (and builds the editor tree under it); null unbinds and drops the tree.
    void SetChunk(CChunkInstance* node);
    // True on the thread that built the root editor.
    bool IsGuiThread() const;

    // CBaseEditor
    void valueChanged(VSTGUI::CControl* control) override;
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;
    void SetCallbacks() override;
    void LookUpControls() override;

    // Writing parameters
    virtual void ApplyControlValue(CBaseControl* control);
    // Listeners of parameters whose posted values the render has applied since they were told
    // hear of them once more, so that what draws from the tree shows the value it now holds.
    void NotifyAppliedValues();
    virtual bool SetParameterValueByPath(const char* keyPath, float value);
    virtual void SetControlValueByHash(uint32_t hash, float value);
    virtual void SetParameterText(CParameter* parameter, const char* text);
    virtual void SetParameterValue(CParameter* parameter, float value);
    virtual void SendViewMessage(const char*) {}
    virtual CBaseControl* GetEditedControl() const { return m_editedControl; }
    virtual CParameterUpdateCommand* GetPendingCommand() const { return m_pendingCommand; }
    virtual bool DoCommand(CBaseCommand* command);
    // The answer of a message box; 2 (cancel) without showing anything here.
    virtual int ShowMessage(const char*, int, int) { return 2; }
    // Asks and goes on with the answer (the pressed button's code), on the GUI thread: later,
    // from the editor's own dialog, when the question cannot be answered at once. An editor
    // that closes first drops the question: what it would have done is not done.
    // Here through the process-wide message box, answered at once.
    virtual void AskMessage(const char* text, int buttons, int icon, std::function<void(int)> answered);

    // View lists
    virtual bool IsIdleView(CBaseView* view);
    virtual void AddIdleView(CBaseView* view);
    virtual void RemoveIdleView(CBaseView* view);
    virtual bool IsMidiView(CBaseControl* control);
    virtual void AddMidiView(CBaseControl* control);
    virtual void RemoveMidiView(CBaseControl* control);
    virtual void SendMidiEvent(int status, int data1, int data2, int data3);
    virtual void OnMidiEvent(const SMidiEventPayload& event);
    virtual void AddModulationView(VSTGUI::CView* view);
    virtual void RemoveModulationView(VSTGUI::CView* view);
    // A view of this editor's tree is being destroyed: whatever still points at it lets go.
    virtual void OnViewDestroyed(VSTGUI::CView*) {}
    void ClearIdleViews();
    // Calls UpdateOnIdle of every registered view that is attached and visible; the list may
    // change during the sweep. Without the tree held, only the views that read no tree.
    void UpdateIdleViews(bool treeHeld = true);
    // Moves whenever a view joins the idle list.
    uint32_t GetIdleViewStamp() const { return m_idleViewStamp.load(std::memory_order_relaxed); }
    int GetIdleViewCount();
    int GetMidiViewCount();

    // Modulation views
    virtual void ShowModulationEntry(CParameter* target, int slotIndex);
    virtual void SelectModulationEntry(int entryIndex);
    virtual int AddModulation(const char* sourceName, int layer, CParameter* target);
    virtual void ShowModulationSource(const char* sourceName, int layer, bool switchView);
    void RefreshModMatrix();
    void UpdateModMatrixFilter();
    const char* GetHighlightedSource() const { return m_highlightedSource; }
    int GetMatrixFilterMode() const { return m_matrixFilterMode; }

    // Tree callbacks (registered with the preset by the editor root)
    virtual void OnTreeParameterChanged(CParameter* parameter);
    virtual void OnTreeChildAdded(CChunkInstance* node);
    virtual void OnTreeChildRemoved(CChunkInstance* node);
    virtual void OnTreeChildReplaced(CChunkInstance* oldNode, CChunkInstance* newNode);
    virtual void OnTreeNotify(CChunkInstance* node, int32_t a, int32_t b);
    // Registers the tree callbacks above with the instance's preset.
    void RegisterTreeCallbacks();
    // Drains the engine-to-editor ring (parameter changes, host values, MIDI) on the GUI thread.
    void HandleEngineMessages();

    // Host hooks: only for parameters that have a host slot.
    virtual void NotifyHostParameterChanged(CParameter*, float) {}
    virtual void NotifyHostBeginEdit(CParameter*) {}
    virtual void NotifyHostEndEdit(CParameter*) {}
    virtual void NotifyHostEditorSizeChange(int, int) {}
    virtual void NotifyHostPresetLoad() {}
    virtual void NotifyHostFrameChange(VSTGUI::CFrame*) {}
    virtual void NotifyHostAutomationChange() {}
    virtual void SetParameterFromHost(CParameter*, float, int) {}

    // Matrix-entry hooks
    virtual void OnModMatrixSourceChanged(int, int) {}
    virtual void OnModMatrixViaChanged(int entry);
    virtual void OnModMatrixTargetChanged(int entry);
    virtual void OnModMatrixCurveChanged(int entry);
    virtual void OnModMatrixTypeChanged(int entry);
    virtual void OnModMatrixAmountChanged(int entry);

    // What the editor root supplies (the base does nothing or answers no).
    virtual void CloseDialog(VSTGUI::CViewContainer*) {}
    // The dialogs a knob, slider or value box opens on a click (value, voice modifiers, modulations).
    // Opens a dialog of the skin for a node at a position and size (100 % pixels; -1 and 0 for the
    // template's own); the opening control hears of its close. Null when none opens.
    virtual VSTGUI::CViewContainer* ShowDialog(const char*, CChunkInstance*, const VSTGUI::CPoint&,
                                               const VSTGUI::CPoint&, bool, VSTGUI::CControl*)
    {
        return nullptr;
    }
    virtual void ShowParameterValueDialog(CParameter*, CBaseControl*) {}
    virtual void ShowVoiceModifiersDialog(CParameter*, CBaseControl*) {}
    virtual void ShowParameterModulationsDialog(CParameter*, CBaseControl*) {}
    // The modulations of the source a control stands for, beside that control.
    virtual void ShowSourceModulationsDialog(CBaseControl*) {}
    // The waveform dialogs of a waveform chooser: the browser (closed when it already serves the
    // chooser) and the editor; and the chooser the open browser serves, if any.
    virtual void ShowWaveformBrowserDialog(CParameter*, VSTGUI::CControl*) {}
    virtual void ShowWaveformEditorDialog(CParameter*) {}
    virtual void ShowWavetableEditorDialog(CParameter*) {}
    virtual void ShowSampleEditorDialog(CParameter*) {}
    virtual VSTGUI::CControl* GetWaveformBrowserChooser() const { return nullptr; }
    virtual void OpenLink(int) {}
    virtual void RefreshUndoRedo();
    // One step back or on in the history, then the buttons' state and texts.
    void Undo();
    void Redo();
    virtual void RefreshMatrixSourceMenus();
    virtual void RebuildMidiViews();
    virtual bool InitPreset() { return false; }
    virtual bool LoadPresetFromBank(const char*, const char*) { return false; }
    virtual bool LoadPresetFile(const char*) { return false; }
    virtual bool LoadPresetFromData(const void*, int, const char*) { return false; }

    CBaseControl* GetUndoButton() const { return m_undoButton; }
    CBaseControl* GetRedoButton() const { return m_redoButton; }

protected:
    // Ends the gesture in progress: host end-edits, the command into the history.
    void FinishGesture(CBaseControl* control);
    CChunkInstance* MainDialog() const;
    CChunkInstance* ModMatrixNode() const;
    CBaseControl* MainDialogControl(int index) const;
    void SwitchMatrixViewTo(CParameter* parameter);

    // Read by the worker and the host's threads to learn whether a callback is on the editor's.
    std::atomic<std::thread::id> m_guiThread;
    CTaskManager* m_taskManager = nullptr;
    int32_t m_matrixFilterMode = 0;
    int32_t m_matrixScope = 0;
    CMidiSynthPlugin* m_synth = nullptr;
    CComplexMidiSynthPreset* m_preset = nullptr;
    CCommandHistory* m_history = nullptr;
    CParameterUpdateCommand* m_pendingCommand = nullptr;
    // Posted to the render and not yet applied: the parameter and the post's place in the ring.
    struct SAwaitedValue
    {
        CParameter* parameter;
        uint32_t ticket;
    };
    std::vector<SAwaitedValue> m_awaitedValues;
    CLock m_midiLock;
    CLock m_idleLock;
    std::vector<CBaseControl*> m_midiViews;
    std::vector<CBaseView*> m_idleViews;
    std::vector<VSTGUI::CView*> m_modulationViews;
    char m_highlightedSource[16] = {};
    // The views the root drives: each empties itself when its view is destroyed by a rebuild.
    TViewPointer<CBaseControl> m_editedControl;
    TViewPointer<CBaseControl> m_undoButton;
    TViewPointer<CBaseControl> m_redoButton;
    TViewPointer<IModMatrixView> m_matrixView;
    TViewPointer<CBaseControl> m_filterModeControl;
    TViewPointer<CBaseControl> m_sourceFilterControl;
    TViewPointer<CBaseControl> m_targetFilterControl;
    TViewPointer<VSTGUI::CView> m_matrixPageView;
    TViewPointer<CBaseControl> m_mainDialogControl33;
    // Sweeps of the idle and MIDI lists: a removal during one moves the cursor with it.
    int m_idleSweep = -1;
    std::atomic<uint32_t> m_idleViewStamp{0};
    int m_midiSweep = -1;
    // A task changed the tree on its thread; set there, read on the GUI thread.
    std::atomic<bool> m_treeChangedByTasks{false};
    bool HoldBackTreeChange();
};
