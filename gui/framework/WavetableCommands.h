// The wavetable editor's edits as undoable commands: source conversions and renders, processors
// and keyframes added and removed, bypass flags, period markers, keyframe positions, parameter
// values and drawn waves or filter shapes. One-shot commands make their change through their
// first-run operation and are then recorded unexecuted; pending commands follow one control
// gesture and capture the state after it. Every processor and wavetable a command keeps holds a
// reference.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/framework/CommandHistory.h"
#include "waves/Line.h"

class CParameter;
class CVelmoraWavetable;
class CWaveformProcessor;
class IWavetableEditor;

constexpr int32_t kWavetableWaveformDataUpdateKind = 33;
constexpr int32_t kWavetableSpectralFilterUpdateKind = 36;

class CWavetableCommand : public CBaseCommand
{
public:
    explicit CWavetableCommand(IWavetableEditor* editor) : m_editor(editor) {}

protected:
    IWavetableEditor* m_editor;
};

// A processor reference a command keeps.
struct SProcessorHold
{
    SProcessorHold() = default;
    explicit SProcessorHold(CWaveformProcessor* processor, bool addReference = true);
    SProcessorHold(const SProcessorHold& other);
    SProcessorHold& operator=(const SProcessorHold& other);
    ~SProcessorHold();
    void Reset(CWaveformProcessor* processor, bool addReference = true);
    CWaveformProcessor* get() const { return processor; }
    explicit operator bool() const { return processor != nullptr; }

    CWaveformProcessor* processor = nullptr;
};

// A wavetable reference a command keeps: the resource's use count, and a wavetable no library
// lists is freed once nothing holds it.
struct SWavetableHold
{
    SWavetableHold() = default;
    SWavetableHold(const SWavetableHold&) = delete;
    SWavetableHold& operator=(const SWavetableHold&) = delete;
    ~SWavetableHold();
    // adopt: the caller's reference is taken over, else one is added.
    void Reset(CVelmoraWavetable* wavetable, bool adopt);
    CVelmoraWavetable* get() const { return wavetable; }

    CVelmoraWavetable* wavetable = nullptr;
};

// A command that puts a new source processor in place of the old one; undo puts the old one back.
class CWavetableSourceSwapCommand : public CWavetableCommand
{
public:
    bool Execute() override;
    bool Undo() override;

protected:
    using CWavetableCommand::CWavetableCommand;
    SProcessorHold m_old;
    SProcessorHold m_new;
};

class CWavetableConvertSourceToWaveCommand : public CWavetableSourceSwapCommand
{
public:
    explicit CWavetableConvertSourceToWaveCommand(IWavetableEditor* editor);
    bool Convert(CWaveformProcessor* source);
};

class CWavetableDeleteKeyframeCommand : public CWavetableCommand
{
public:
    explicit CWavetableDeleteKeyframeCommand(IWavetableEditor* editor);
    bool DeleteKeyframe(int32_t processor, int32_t keyframe);
    bool Execute() override;
    bool Undo() override;

private:
    float m_position = 0.0f;
    float m_value = 0.5f;
    float m_parameters[16] = {};
    std::unique_ptr<float[]> m_wave;
    std::unique_ptr<CLine> m_line;
    std::unique_ptr<float[]> m_curve;
    int32_t m_curveMode = 0;
    int32_t m_processor = -1;
    int32_t m_keyframe = -1;
};

class CWavetableDeleteProcessorCommand : public CWavetableCommand
{
public:
    explicit CWavetableDeleteProcessorCommand(IWavetableEditor* editor);
    bool DeleteProcessor(int32_t index);
    bool Execute() override;
    bool Undo() override;

private:
    SProcessorHold m_processor;
    int32_t m_index = -1;
};

class CWavetableDetectPeriodMarkersCommand : public CWavetableCommand
{
public:
    explicit CWavetableDetectPeriodMarkersCommand(IWavetableEditor* editor);
    // start, end: the starts of two successive periods of the file source's audio.
    bool Detect(int32_t start, int32_t end);
    bool Execute() override;
    bool Undo() override;
    const std::vector<float>& GetMarkersAfter() const { return m_after; }

private:
    std::vector<float> m_before;
    std::vector<float> m_after;
    bool m_done = false;
};

class CWavetableInitSourceCommand : public CWavetableSourceSwapCommand
{
public:
    explicit CWavetableInitSourceCommand(IWavetableEditor* editor);
    bool InitSource(bool lineSource, int32_t preset);
};

class CWavetableInsertKeyframeCommand : public CWavetableCommand
{
public:
    explicit CWavetableInsertKeyframeCommand(IWavetableEditor* editor);
    bool InsertKeyframe(int32_t processor, float position);
    bool Execute() override;
    bool Undo() override;
    int32_t GetKeyframe() const { return m_keyframe; }

private:
    float m_position = -1.0f;
    int32_t m_keyframe = -1;
    int32_t m_processor = -1;
};

// Redo puts back the processor object the first run made, so later commands that kept it find it.
class CWavetableInsertProcessorCommand : public CWavetableCommand
{
public:
    explicit CWavetableInsertProcessorCommand(IWavetableEditor* editor);
    bool InsertProcessor(int32_t type);
    bool Execute() override;
    bool Undo() override;
    int32_t GetIndex() const { return m_index; }

private:
    int32_t m_type = -1;
    int32_t m_index = -1;
    SProcessorHold m_processor;
};

class CWavetableParameterUpdateCommand : public CWavetableCommand
{
public:
    CWavetableParameterUpdateCommand(IWavetableEditor* editor, CParameter* parameter);
    bool SetValue(float value, bool notify);
    bool Execute() override;
    bool Undo() override;
    float GetValueBefore() const { return m_before; }
    float GetValueAfter() const { return m_after; }

private:
    CParameter* m_parameter;
    float m_before = 0.0f;
    float m_after = 0.0f;
};

class CWavetableRenderWavetableToWaveCommand : public CWavetableCommand
{
public:
    explicit CWavetableRenderWavetableToWaveCommand(IWavetableEditor* editor);
    // toFile: a file source holding the rendered wavetable as audio, else a wave source with one
    // keyframe per frame.
    bool Render(bool toFile);
    bool Execute() override;
    bool Undo() override;

private:
    std::vector<SProcessorHold> m_before;
    std::vector<SProcessorHold> m_after;
};

class CWavetableSetCurrentKeyframeCommand : public CWavetableCommand
{
public:
    explicit CWavetableSetCurrentKeyframeCommand(IWavetableEditor* editor);
    bool SelectKeyframe(int32_t processor, int32_t keyframe);
    bool Execute() override;
    bool Undo() override;

private:
    int32_t m_processorBefore, m_keyframeBefore, m_frameBefore;
    int32_t m_processorAfter, m_keyframeAfter, m_frameAfter;
};

class CWavetableSetProcessorBypassCommand : public CWavetableCommand
{
public:
    explicit CWavetableSetProcessorBypassCommand(IWavetableEditor* editor);
    bool SetBypass(int32_t index, bool bypass);
    bool Execute() override;
    bool Undo() override;

private:
    int32_t m_index = -1;
    bool m_before = false;
    bool m_after = false;
};

// Spectral envelopes of the file source's periods as the keyframes of a new filter that takes
// the target's place. Sources too short for one analysis or without a period fail before
// anything changes.
class CWavetableSpectralEnvelopeCommand : public CWavetableCommand
{
public:
    static constexpr int32_t kAnalysisSize = 4096;
    static constexpr int32_t kAnalysisInput = 2048;
    static constexpr int32_t kEnvelopePoints = 1024;

    CWavetableSpectralEnvelopeCommand(IWavetableEditor* editor, CWaveformProcessor* source, int32_t start, int32_t end,
                                      CWaveformProcessor* target, int32_t targetIndex, int32_t frameCount);
    bool Execute() override;
    bool Undo() override;
    CWaveformProcessor* GetNewProcessor() const { return m_new.get(); }

private:
    bool Build();

    SProcessorHold m_source;
    SProcessorHold m_target;
    int32_t m_targetIndex;
    int32_t m_start;
    int32_t m_end;
    int32_t m_frameCount;
    SProcessorHold m_new;
};

class CWavetableSpectralFilterUpdateCommand : public CWavetableCommand
{
public:
    explicit CWavetableSpectralFilterUpdateCommand(IWavetableEditor* editor);
    void CaptureAfter();
    bool Execute() override;
    bool Undo() override;

private:
    void Capture(std::vector<SLinePoint>& points, std::vector<float>& curve);
    void Apply(const std::vector<SLinePoint>& points, const std::vector<float>& curve);

    int32_t m_processorIndex = -1;
    int32_t m_keyframe = -1;
    int32_t m_curveMode = 0;
    SProcessorHold m_processor;
    std::vector<SLinePoint> m_pointsBefore, m_pointsAfter;
    std::vector<float> m_curveBefore, m_curveAfter;
};

class CWavetableUpdateKeyframePositionCommand : public CWavetableCommand
{
public:
    explicit CWavetableUpdateKeyframePositionCommand(IWavetableEditor* editor);
    bool SetPosition(int32_t processor, int32_t keyframe, float before, float after);
    bool Execute() override;
    bool Undo() override;

private:
    int32_t m_processor = -1;
    int32_t m_keyframe = -1;
    float m_before = 0.0f;
    float m_after = 0.0f;
};

class CWavetableUpdatePeriodMarkerCommand : public CWavetableCommand
{
public:
    explicit CWavetableUpdatePeriodMarkerCommand(IWavetableEditor* editor);
    bool SetMarker(int32_t index, float before, float after);
    bool Execute() override;
    bool Undo() override;

private:
    int32_t m_index = -1;
    float m_before = 0.0f;
    float m_after = 0.0f;
};

class CWavetableWaveformDataUpdateCommand : public CWavetableCommand
{
public:
    explicit CWavetableWaveformDataUpdateCommand(IWavetableEditor* editor);
    void CaptureAfter();
    bool Execute() override;
    bool Undo() override;

private:
    enum EMode { kNone, kWave, kLine };
    void Capture(std::vector<float>& wave, std::vector<SLinePoint>& points);
    void Apply(const std::vector<float>& wave, const std::vector<SLinePoint>& points);

    int32_t m_keyframe = -1;
    EMode m_mode = kNone;
    std::vector<float> m_waveBefore, m_waveAfter;
    std::vector<SLinePoint> m_pointsBefore, m_pointsAfter;
};

// A file dropped on the waveform view. A WAV of 4096 frames or more becomes a file source, a
// shorter one a one-keyframe wave source or the current keyframe's wave; a ".vlwt" file becomes
// the edited wavetable. Empty, unreadable and other files change nothing.
class CDropFileOnWavetableCommand : public CWavetableCommand
{
public:
    static constexpr int32_t kFileSourceMinimum = 4096;

    explicit CDropFileOnWavetableCommand(IWavetableEditor* editor);
    bool DropFile(const char* path);
    bool Execute() override;
    bool Undo() override;
    // 0 nothing, 1 file source, 2 new wave source, 3 keyframe wave, 5 wavetable.
    int32_t GetCase() const { return m_case; }

private:
    void Select(int32_t processor, int32_t keyframe);

    int32_t m_case = 0;
    SProcessorHold m_oldProcessor;
    SProcessorHold m_newProcessor;
    SWavetableHold m_oldWavetable;
    SWavetableHold m_newWavetable;
    int32_t m_processorBefore = 0, m_keyframeBefore = 0;
    int32_t m_keyframe = 0;
    std::vector<float> m_waveBefore, m_waveAfter;
};

// A library wavetable chosen for editing: an edit copy of it becomes the edited wavetable; undo
// brings the previous one back.
class CLoadWavetableCommand : public CWavetableCommand
{
public:
    explicit CLoadWavetableCommand(IWavetableEditor* editor);
    // False, with nothing changed, for an index the library does not hold.
    bool Load(int32_t libraryIndex);
    bool Execute() override;
    bool Undo() override;

private:
    SWavetableHold m_old;
    SWavetableHold m_new;
    int32_t m_processorBefore = 0, m_keyframeBefore = 0;
};
