// The wavetable editor dialog: the controller of the skin dialog "Wavetable Editor" over the
// dialog's state node. It edits the wavetable one waveform parameter of a wavetable oscillator
// references (an edit copy while that is a library wavetable), with an undo history of its own,
// the selection of processor, keyframe and frame, the control traffic of its pages and views,
// and loading, saving and importing wavetables. Every change of the wavetable passes through the
// edit operations below; the views and the undoable commands call them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/framework/BaseEditor.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/TaskManager.h"
#include "gui/framework/WavetableEditing.h"
#include "waves/Line.h"

class CBaseControl;
class CFFT;
class CLock;
class CParameter;
class CVelmoraWavetable;
class CWaveformParameter;
class CWaveformProcessor;
class CWavetableParameterUpdateCommand;

// The processor parameter a dialog parameter writes for a processor type; -1 for none.
int32_t WavetableProcessorParameterFor(int32_t dialogIndex, int32_t processorType);

// One step of the processor chain up or down, undoable: undo moves the processor back.
class CWavetableMoveProcessorCommand : public CBaseCommand
{
public:
    CWavetableMoveProcessorCommand(class CWavetableEditorDialogEditor* dialog, int32_t index, bool up);
    bool Execute() override;
    bool Undo() override;

private:
    CWavetableEditorDialogEditor* m_dialog;
    int32_t m_index;
    bool m_up;
};

class CWavetableEditorDialogEditor : public CBaseEditor, public CChunkListener, public CTaskManagerListener
{
public:
    static constexpr int32_t kCycle = 2048;
    static constexpr int32_t kMasterFilterType = 10;

    CWavetableEditorDialogEditor(CBaseEditor* parent, CChunkInstance* node);
    ~CWavetableEditorDialogEditor() override;

    // ---- The editor's own traffic
    void valueChanged(VSTGUI::CControl* control) override;
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;
    void Close() override;
    // The control is set to its own value again.
    bool ValidateValue(int, float&) override { return true; }
    void LookUpControls() override;
    void SetCallbacks() override;
    void OnParameterChanged(CParameter* parameter) override;
    void OnTasksEnded() override;
    void OnTasksProgress() override {}
    void OnTasksUpdated() override {}

    // ---- Editing
    // Starts editing the parameter's wavetable (the editor root calls it once the dialog shows).
    void EditWaveformParameter(CParameter* waveform);
    bool IsEditing() const { return m_wavetable != nullptr; }
    CVelmoraWavetable* GetWavetable() const { return m_wavetable; }
    CWaveformParameter* GetWaveformParameter() const { return m_waveform; }
    void SetWavetable(CVelmoraWavetable* wavetable, bool assign);
    // Records a command whose first run its creator did; the undo and redo buttons follow.
    void RecordCommand(CBaseCommand* command);
    CCommandHistory* GetHistory() const { return m_history.get(); }
    void Undo();
    void Redo();
    void UpdateUndoRedoButtons();
    void ResetSelection();
    void LoadLibraryWavetable(int32_t index);
    void LoadLibrarySample(int32_t index);
    void LoadPreviousWavetable();
    void LoadNextWavetable();
    void LoadRandomWavetable();
    // Writes the wavetable to the path and enters it in the library; false (library unchanged)
    // when the file could not be written.
    bool SaveWavetable(const char* path);
    void ShowSaveMenu();
    void ShowLoadMenu(const VSTGUI::CPoint& where);
    void ImportWavetables(const char* folder);
    int32_t GetLoadedIndex() const { return m_loadedIndex; }
    int32_t GetLoadedKind() const { return m_loadedKind; }

    // ---- Queries
    CWaveformProcessor* GetCurrentProcessor() const;
    CWaveformProcessor* GetSourceProcessor() const;
    int32_t GetCurrentProcessorIndex() const { return m_processorIndex; }
    int32_t GetCurrentKeyframe() const { return m_keyframe; }
    int32_t GetCurrentFrame() const { return m_currentFrame; }
    float GetCurrentFramePosition() const;
    // The rendered samples of the current frame; null when it has none.
    const float* GetCurrentFrameSamples() const;
    // The selected source keyframe's samples; null unless the source is selected and draws one.
    const float* GetSourceKeyframeSamples();
    const float* ComputeFrameSpectrum();
    const float* ComputeSourceSpectrum();

    // ---- Selection
    void SelectKeyframe(int32_t processor, int32_t keyframe);
    void SetCurrentFrame(int32_t frame, bool update);

    // ---- Parameters
    void ApplyParameterValue(int32_t dialogIndex, float value, bool notify);

    // ---- Keyframes
    int32_t InsertKeyframe(int32_t processor, float position, float value, const float* parameters,
                           const void* data);
    void DeleteKeyframe(int32_t processor, int32_t keyframe);
    void MoveKeyframe(int32_t processor, int32_t keyframe, float position, bool notify);

    // ---- The processor chain
    void InsertProcessor(int32_t type, int32_t index);
    void RestoreProcessor(CWaveformProcessor* processor, int32_t index);
    void RemoveProcessor(int32_t index);
    void MoveProcessorUp(int32_t index);
    void MoveProcessorDown(int32_t index);
    void ReplaceSource(CWaveformProcessor* processor);
    void ReplaceProcessor(int32_t index, CWaveformProcessor* processor);
    void ReplaceProcessors(const std::vector<CWaveformProcessor*>& processors);
    void SetProcessorBypass(int32_t index, bool bypass);

    // ---- Source data (processor 0; keyframe -1 the selected one)
    void SetKeyframeWave(int32_t keyframe, const float* samples, int32_t first, int32_t count);
    void SetKeyframeLine(int32_t keyframe, const std::vector<SLinePoint>& points);
    void SetSpectrumMagnitudes(int32_t keyframe, const float* decibels, int32_t first, int32_t count);
    void SetSpectrumPhases(int32_t keyframe, const float* phases, int32_t first, int32_t count);
    void InsertLinePoint(int32_t keyframe, int32_t x, int32_t y);
    void DeleteLinePoint(int32_t keyframe, int32_t point);
    void MoveLinePointStart(int32_t keyframe, int32_t point, int32_t x, int32_t y, bool link);
    void MoveLinePointEnd(int32_t keyframe, int32_t point, int32_t x, int32_t y, bool link);
    void SetLineCurve(int32_t keyframe, int32_t point, int32_t value);
    void SetLineHandle1(int32_t keyframe, int32_t point, int32_t y);
    void SetLineHandle2(int32_t keyframe, int32_t point, int32_t y);

    // ---- Spectral filter data (the selected processor, a Spectral or the Master Filter)
    void InsertFilterPoint(int32_t keyframe, int32_t x, int32_t y);
    void DeleteFilterPoint(int32_t keyframe, int32_t point);
    void SetFilterLine(int32_t keyframe, const std::vector<SLinePoint>& points);
    void MoveFilterPointStart(int32_t keyframe, int32_t point, int32_t x, int32_t y, bool link);
    void MoveFilterPointEnd(int32_t keyframe, int32_t point, int32_t x, int32_t y, bool link);
    void SetFilterCurve(int32_t keyframe, int32_t point, int32_t value);
    void SetFilterHandle1(int32_t keyframe, int32_t point, int32_t y);
    void SetFilterHandle2(int32_t keyframe, int32_t point, int32_t y);
    void SetFilterCurveValues(int32_t keyframe, const float* values, int32_t first, int32_t count);

    // ---- File Source
    void SetPeriodMarkers(const std::vector<float>& markers);
    void SetWindowLength(int32_t samples);

    // Renders the frames again and has the worker build their tables.
    void Rebuild();
    // The edit origin: the control whose gesture is open (views skip redrawing it).
    VSTGUI::CControl* GetEditOrigin() const { return m_editOrigin; }
    CBaseCommand* GetOpenCommand() const { return m_openCommand; }
    IWavetableEditor* GetCommandEditor() { return &m_commands; }
    VSTGUI::CView* GetView(int32_t dialogIndex) const;
    CParameter* GetDialogParameter(int32_t index) const;

private:
    // Points the waveform parameter at the wavetable under the tree lock.
    void AssignToParameter(CVelmoraWavetable* wavetable);
    // What the undoable commands ask, answered by the operations above.
    class CCommandSide : public IWavetableEditor
    {
    public:
        explicit CCommandSide(CWavetableEditorDialogEditor* dialog) : m_dialog(dialog) {}
        CVelmoraWavetable* GetWavetable() override { return m_dialog->GetWavetable(); }
        void SetWavetable(CVelmoraWavetable* wavetable, bool assign) override { m_dialog->SetWavetable(wavetable, assign); }
        int32_t GetCurrentProcessor() override { return m_dialog->GetCurrentProcessorIndex(); }
        int32_t GetCurrentKeyframe() override { return m_dialog->GetCurrentKeyframe(); }
        int32_t GetCurrentFrame() override { return m_dialog->GetCurrentFrame(); }
        void SelectKeyframe(int32_t p, int32_t k) override { m_dialog->SelectKeyframe(p, k); }
        void SetCurrentFrame(int32_t frame, bool update) override { m_dialog->SetCurrentFrame(frame, update); }
        void SetProcessorParameter(CParameter* parameter, float value, bool notify) override;
        void SetPeriodMarker(int32_t index, float position) override;
        void SetPeriodMarkers(const std::vector<float>& markers) override { m_dialog->SetPeriodMarkers(markers); }
        int32_t InsertKeyframe(int32_t p, float position, float value, const float* parameters,
                               const void* data) override
        {
            return m_dialog->InsertKeyframe(p, position, value, parameters, data);
        }
        void DeleteKeyframe(int32_t p, int32_t k) override { m_dialog->DeleteKeyframe(p, k); }
        void AddProcessor(int32_t type, int32_t index) override { m_dialog->InsertProcessor(type, index); }
        void InsertProcessorAt(CWaveformProcessor* p, int32_t index) override { m_dialog->RestoreProcessor(p, index); }
        void RemoveProcessor(int32_t index) override { m_dialog->RemoveProcessor(index); }
        void SetSourceProcessor(CWaveformProcessor* p) override { m_dialog->ReplaceSource(p); }
        void ReplaceProcessor(int32_t index, CWaveformProcessor* p) override { m_dialog->ReplaceProcessor(index, p); }
        void SetProcessors(const std::vector<CWaveformProcessor*>& list) override { m_dialog->ReplaceProcessors(list); }
        void SetProcessorBypass(int32_t index, bool bypass) override { m_dialog->SetProcessorBypass(index, bypass); }
        void SetKeyframePosition(int32_t p, int32_t k, float position) override
        {
            m_dialog->MoveKeyframe(p, k, position, true);
        }
        void SetKeyframeWave(int32_t k, const float* samples, int32_t first, int32_t count) override
        {
            m_dialog->SetKeyframeWave(k, samples, first, count);
        }
        void SetKeyframeLine(int32_t k, const std::vector<SLinePoint>& points) override;
        void SetKeyframeCurve(int32_t k, const float* values, int32_t first, int32_t count) override
        {
            m_dialog->SetFilterCurveValues(k, values, first, count);
        }
        void RecordCommand(CBaseCommand* command) override { m_dialog->RecordCommand(command); }
        void MarkWavetableChanged() override { m_dialog->Rebuild(); }

    private:
        CWavetableEditorDialogEditor* m_dialog;
    };

    enum ERefresh : uint32_t
    {
        kRefreshWaveform = 1,
        kRefreshSpectrum = 2,
        kRefreshFilter = 4,
        kRefreshKeyframes = 8,
        kRefreshFileSource = 16,
    };
    void RefreshViews(uint32_t which);
    void AfterSourceEdit();
    void AfterFilterEdit();
    void ShowPages(int32_t type);
    void LoadPage(CWaveformProcessor* processor);
    void SetDialogValue(int32_t index, float value, bool notify);
    void MovePositionParameter(int32_t frame);
    int32_t FrameOfPosition(float position) const;
    int32_t KeyframeOrSelected(int32_t keyframe, const CWaveformProcessor* processor) const;
    class CWaveSourceProcessor* WaveSource(int32_t keyframe, int32_t* resolved);
    class CLine* SourceLine(int32_t keyframe);
    class CSpectralFilterProcessor* Filter(int32_t keyframe, int32_t* resolved);
    // Rewrites the Wave Source keyframe from the frame spectrum buffer and reads it back.
    void ResynthesizeKeyframe(int32_t keyframe);
    void ReleaseLoadedSample();
    void ClearHistory();
    void FreeEditingState();
    static bool OnUndoClicked(void* context, struct SControlEvent* event);
    static bool OnRedoClicked(void* context, struct SControlEvent* event);
    static bool OnSaveClicked(void* context, struct SControlEvent* event);
    static bool OnPreviousClicked(void* context, struct SControlEvent* event);
    static bool OnNextClicked(void* context, struct SControlEvent* event);
    static bool OnNameClicked(void* context, struct SControlEvent* event);

    CCommandSide m_commands {this};
    CBaseControl* m_undoButton = nullptr;
    CBaseControl* m_redoButton = nullptr;
    CBaseControl* m_saveButton = nullptr;
    CWaveformParameter* m_waveform = nullptr;
    CParameter* m_position = nullptr;
    CVelmoraWavetable* m_wavetable = nullptr;
    CLock* m_treeLock = nullptr;
    std::unique_ptr<CFFT> m_fft;
    std::unique_ptr<CCommandHistory> m_history;
    CBaseCommand* m_openCommand = nullptr;
    VSTGUI::CControl* m_editOrigin = nullptr;
    std::vector<float> m_frameSpectrum;
    std::vector<float> m_sourceSpectrum;
    std::vector<float> m_renderBuffer;
    std::vector<float> m_scratch;
    int32_t m_processorIndex = 0;
    int32_t m_keyframe = 0;
    int32_t m_currentFrame = 0;
    bool m_ready = false;
    char m_savePath[256] = {};
    int32_t m_loadedIndex = -1;
    int32_t m_loadedKind = 4;
    class CSampleData* m_loadedSample = nullptr;
    int32_t m_importFirstNew = -1;
};

// The wavetable editor dialog's editor class, entered in the editor factory.
void RegisterWavetableEditorDialog();
