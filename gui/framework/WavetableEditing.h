// What the wavetable commands ask of the wavetable editor dialog (built above the framework):
// the edited wavetable, its selection, and the edits of its processors, keyframes and period
// markers. Each edit marks the wavetable changed where it changes frames and refreshes the views.
#pragma once
#include <cstdint>
#include <vector>

#include "waves/Line.h"

class CBaseCommand;
class CParameter;
class CVelmoraWavetable;
class CWaveformProcessor;

class IWavetableEditor
{
public:
    virtual ~IWavetableEditor() = default;

    virtual CVelmoraWavetable* GetWavetable() = 0;
    // Makes it the edited wavetable; with pointParameter also points the dialog's wavetable
    // parameter at it (with a reference).
    virtual void SetWavetable(CVelmoraWavetable* wavetable, bool pointParameter) = 0;
    virtual int32_t GetCurrentProcessor() = 0;
    virtual int32_t GetCurrentKeyframe() = 0;
    virtual int32_t GetCurrentFrame() = 0;
    virtual void SelectKeyframe(int32_t processor, int32_t keyframe) = 0;
    virtual void SetCurrentFrame(int32_t frame, bool moveParameter) = 0;
    virtual void SetProcessorParameter(CParameter* parameter, float value, bool notify) = 0;
    // Period markers of the file source (processor 0).
    virtual void SetPeriodMarker(int32_t index, float position) = 0;
    virtual void SetPeriodMarkers(const std::vector<float>& positions) = 0;
    // data: a wave (2048 floats), a line or a curve of the processor's kind, or null. Returns the
    // new keyframe's index.
    virtual int32_t InsertKeyframe(int32_t processor, float position, float value, const float* parameters,
                                   const void* data) = 0;
    virtual void DeleteKeyframe(int32_t processor, int32_t keyframe) = 0;
    // position -1: before the last processor.
    virtual void AddProcessor(int32_t type, int32_t position) = 0;
    virtual void InsertProcessorAt(CWaveformProcessor* processor, int32_t index) = 0;
    virtual void RemoveProcessor(int32_t index) = 0;
    virtual void SetSourceProcessor(CWaveformProcessor* processor) = 0;
    virtual void ReplaceProcessor(int32_t index, CWaveformProcessor* processor) = 0;
    virtual void SetProcessors(const std::vector<CWaveformProcessor*>& processors) = 0;
    virtual void SetProcessorBypass(int32_t index, bool bypass) = 0;
    virtual void SetKeyframePosition(int32_t processor, int32_t keyframe, float position) = 0;
    // keyframe -1: the current one.
    virtual void SetKeyframeWave(int32_t keyframe, const float* samples, int32_t start, int32_t count) = 0;
    virtual void SetKeyframeLine(int32_t keyframe, const std::vector<SLinePoint>& points) = 0;
    virtual void SetKeyframeCurve(int32_t keyframe, const float* values, int32_t start, int32_t count) = 0;
    // Records an edit already made in the dialog's own history.
    virtual void RecordCommand(CBaseCommand* command) = 0;
    // Marks the wavetable changed: its frames and tables are built again.
    virtual void MarkWavetableChanged() = 0;
};
