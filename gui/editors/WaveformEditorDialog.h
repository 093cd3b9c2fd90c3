// The editor of the "Waveform Editor" dialog: binds to an oscillator's waveform parameter, edits
// a copy of its single-cycle waveform that the oscillator plays at once, keeps a history of its
// own (one entry per gesture), and offers the operations its views draw, paint and drag with:
// samples, spectrum bins, the cycle's line, the spectral filter's line or curve. It also loads,
// steps through, creates at random, imports and saves waveforms.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "gui/framework/BaseEditor.h"
#include "gui/framework/TaskManager.h"
#include "gui/framework/WaveformEditing.h"

class CBaseCommand;
class CBaseControl;
class CCommandHistory;
class CFFT;
class CLine;
class CLock;
class CSingleCycleWaveform;
class CWaveform;
class CWaveformParameter;
class CWaveTableManager;
class CWaveformEditorView;

class CWaveformEditorDialogEditor : public CBaseEditor, public CTaskManagerListener, public IWaveformEditor
{
public:
    enum EParameter : int
    {
        kName = 0, kShapeType, kWaveView, kBrush, kLineMode, kTie, kSpectrumView, kSize, kSave, kUndo, kRedo,
        kPrevious, kNext, kUnused13, kQuantizeX, kQuantizeY, kFilterView, kFilterBypass, kUnused18, kFilterAmount,
        kFilterShift, kFilterGain, kBalance, kFilterMode, kParameterCount
    };
    static constexpr int kBins = 1024;
    static constexpr int kCycle = 2048;
    static constexpr int kCurvePoints = 1025;
    static constexpr int kMenuCreateRandom = 18;
    static constexpr int kMenuLoadRandom = 19;
    static constexpr int kMenuFirstWaveform = 20;

    CWaveformEditorDialogEditor(CBaseEditor* parent, CChunkInstance* node);
    ~CWaveformEditorDialogEditor() override;

    // ---- Life cycle and editor slots
    bool EditWaveformParameter(CParameter* waveform);
    void Close() override;
    void valueChanged(VSTGUI::CControl* control) override;
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;
    void LookUpControls() override;
    void SetCallbacks() override;
    void RefreshControls() override;
    void OnTasksEnded() override;
    // Records an applied command (not run again) and refreshes the undo and redo buttons.
    void RecordCommand(CBaseCommand* command);
    bool Undo();
    bool Redo();

    // ---- What the views and commands use
    CSingleCycleWaveform* GetWaveform() override { return m_waveform; }
    CWaveform* GetCurrentWave() override { return GetCurrentFrame(); }
    CWaveform* GetCurrentFrame() const;
    const std::vector<float>& GetSpectrum() const { return m_spectrum; }
    // The frame's samples (2048), null without a frame.
    float* GetSamples() const;
    CLine* GetLine() const;
    CLine* GetFilterLine() const;
    void Rebuild();
    void WriteSamples(const float* values, int start, int count);
    void SetSpectrumMagnitudes(const float* decibels, int start, int count);
    void SetSpectrumPhases(const float* phases, int start, int count);
    void SetLineMode(int mode);
    int InsertLinePoint(int x, int value);
    void DeleteLinePoint(int point);
    void MoveLinePointStart(int segment, int x, int value, bool tie);
    void MoveLinePointEnd(int segment, int x, int value, bool tie);
    void SetLineCurve(int segment, int value);
    void SetLineHandle1(int segment, int value);
    void SetLineHandle2(int segment, int value);
    int InsertFilterPoint(int x, int value);
    void DeleteFilterPoint(int point);
    void MoveFilterPointStart(int segment, int x, int value, bool tie);
    void MoveFilterPointEnd(int segment, int x, int value, bool tie);
    void SetFilterCurve(int segment, int value);
    void SetFilterHandle1(int segment, int value);
    void SetFilterHandle2(int segment, int value);
    void SetFilterCurveValues(const float* values, int start, int count);
    void RestoreFrame(const float* samples, const std::vector<SLinePoint>& points, int shapeType, int lineMode);
    void RestoreFilterLine(const std::vector<SLinePoint>& points, int lineMode, float amount, float shift, float gain,
                           float balance, bool bypass);
    void RestoreFilterCurve(const float* curve, float amount, float shift, float gain, float balance, bool bypass);
    // IWaveformEditor: the commands' names for the restores.
    void SetWaveData(const float* samples, const std::vector<SLinePoint>& points, int32_t shapeType,
                     int32_t lineMode) override
    {
        RestoreFrame(samples, points, shapeType, lineMode);
    }
    void SetFilterLine(const std::vector<SLinePoint>& points, int32_t lineMode, float amount, float shift, float gain,
                       float balance, bool bypass) override
    {
        RestoreFilterLine(points, lineMode, amount, shift, gain, balance, bypass);
    }
    void SetFilterCurve(const float* curve, float amount, float shift, float gain, float balance,
                        bool bypass) override
    {
        RestoreFilterCurve(curve, amount, shift, gain, balance, bypass);
    }

    // ---- Library
    void ImportWaveforms(const char* folder);
    bool LoadLibraryWaveform(int index);
    // Steps through the offered list (previous -1, next +1), wrapping; false on an empty list.
    bool StepWaveform(int step);
    bool LoadRandomWaveform();
    void CreateRandom();
    // Runs a load-menu entry by its id.
    void OnLoadMenu(int id);
    void ShowLoadMenu(CBaseControl* control);
    void ShowSaveMenu(CBaseControl* control);
    // Writes the waveform to a file and takes it into the library; false (with an error box,
    // nothing in the library changed) when the file cannot be written.
    bool SaveWaveform(const char* path);
    // Puts a dropped waveform file into the frame and the filter (one undoable entry); false
    // when the file is no readable waveform.
    bool ImportWaveformFile(const char* path);
    // Puts dropped mono audio of 1 to 4095 frames into the frame (one undoable entry).
    bool ImportAudioFile(const char* path);

    // ---- State
    CWaveformParameter* GetWaveformParameter() const { return m_parameter; }
    int GetLibraryIndex() const { return m_libraryIndex; }
    const std::vector<int>& GetOfferedWaveforms() const { return m_offered; }
    CCommandHistory* GetHistory() const { return m_history.get(); }
    CBaseCommand* GetOpenCommand() const { return m_openCommand; }
    bool IsBound() const { return m_waveform != nullptr; }
    // The spectrum's magnitude (linear) and phase of bin k.
    float GetMagnitude(int bin) const;
    float GetPhase(int bin) const;
    void RecomputeSpectrum();

private:
    void BuildOfferedList();
    static void MaterializeFrame(CSingleCycleWaveform* waveform);
    void HoldSource(CSingleCycleWaveform* source);
    void PointParameterAt(CSingleCycleWaveform* waveform);
    void SetDialogValue(int index, float value, bool notify);
    void SetDialogText(int index, const char* text);
    float DialogValue(int index) const;
    void RefreshButtons();
    void RefreshViews(bool waveView, bool spectrumView, bool filterView);
    // The common tail of the frame edits: the frame from its line, the spectrum, the open
    // command, the views but the one being edited.
    void AfterFrameEdit(bool lineChanged);
    void AfterFilterEdit();
    void SpectrumToSamples();
    void TakeSamplesAsSampled();
    void CaptureOpenCommand();
    bool IsButton(CBaseControl* control) const;
    CWaveTableManager* Library() const;
    template <typename F>
    void UnderTreeLock(F&& f);

    CWaveformParameter* m_parameter = nullptr;
    CChunkInstance* m_owner = nullptr;
    CSingleCycleWaveform* m_waveform = nullptr;
    CSingleCycleWaveform* m_heldSource = nullptr;
    int m_libraryIndex = -1;
    bool m_saved = false;
    std::unique_ptr<CCommandHistory> m_history;
    CBaseCommand* m_openCommand = nullptr;
    int m_openKind = 0;  // 1 frame data, 2 filter, 3 parameter
    CBaseControl* m_editedControl = nullptr;
    std::unique_ptr<CFFT> m_fft;
    std::vector<float> m_spectrum;  // 2048 complex bins; the first 1024 are the harmonics
    std::vector<float> m_scratch;
    std::vector<int> m_offered;
    CBaseControl* m_controls[kParameterCount] = {};
    CTaskManager* m_manager = nullptr;
    bool m_listening = false;
    bool m_updatingControls = false;
    std::string m_importFolder;
};

void RegisterWaveformEditorDialog();
