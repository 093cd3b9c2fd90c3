// Chains of curve segments (envelopes, key-scaling and waveshaper curves, sequencer-LFO steps, drawn
// waveforms) turned into one value per pixel column and into edit points, through the same curve
// tables the modulation routings use; and the fit of a curve shape to freely drawn values.
#pragma once
#include "platform/vstgui/vstgui.h"

#include <cstdint>

// Key scaler, waveshaper curve and segmented waveform: the lengths of a chain sum to 1.
struct SCurveSegment
{
    float length = 0;
    float startLevel = 0;
    float endLevel = 0;
    float curve = 0; // shape 0..1
};

// Envelope and sequencer-LFO displays; durations are in the display's time unit.
struct SEnvelopeSegment
{
    float timeValue = 0; // kept by the displays
    float endLevel = 0;
    float curve = 0;
    float startLevel = 0;
    float duration = 0;
    float curveValue = 0; // kept by the displays
    float startTime = 0;  // kept by the displays
    float cut = 1;        // position 0..1 beyond which the segment reads 0
};

// Edit point kinds.
enum ECurvePointKind : int32_t
{
    kCurvePointEnd = 0,    // start or end point
    kCurvePointHandle = 1, // curve handle at the segment's middle
};

// Where edit points go: three parallel arrays of capacity entries. count is the number written;
// points beyond the capacity are dropped.
struct SCurvePointArrays
{
    VSTGUI::CRect* rects = nullptr;
    int32_t* kinds = nullptr;
    uint8_t* visible = nullptr; // 1 when the point's x lies within the display rectangle
    int32_t capacity = 0;
    int32_t* count = nullptr;
};

// The curve value through the modulation tables; 0 when position > cut.
float EvaluateModulationCurve(float startLevel, float endLevel, float position, float curve, float cut);

// One value per column of the display rectangle (its width truncated). bipolar maps levels v to 2v - 1.
void SampleCurveSegments(const SCurveSegment* segments, int32_t count, float* values, const VSTGUI::CRect& rect,
                         bool bipolar);
// The same, passing over segments of length 0.
void SampleNonEmptyCurveSegments(const SCurveSegment* segments, int32_t count, float* values,
                                 const VSTGUI::CRect& rect, bool bipolar);
// Start point, curve handle and end point of every segment.
void BuildCurveHandles(const SCurveSegment* segments, int32_t count, const VSTGUI::CRect& rect,
                       const SCurvePointArrays& out, int32_t halfSize, bool bipolar);

// Waveform chains are always bipolar; curveSet 0 picks the first waveform table set, else the second.
void SampleWaveformSegments(const SCurveSegment* segments, int32_t count, float* values, const VSTGUI::CRect& rect,
                            int32_t curveSet);
// Blends two two-segment shapes (levels by levelBlend, the split point by timeBlend along the split
// curve) and samples the result.
void SampleMorphedWaveformSegments(const SCurveSegment* shapeA, const SCurveSegment* shapeB, int32_t count,
                                   float splitCurve, float timeBlend, float levelBlend, float* values,
                                   const VSTGUI::CRect& rect, int32_t curveSet);
void BuildWaveformHandles(const SCurveSegment* segments, int32_t count, const VSTGUI::CRect& rect,
                          const SCurvePointArrays& out, int32_t halfSize, int32_t curveSet);

// Envelope columns from startTime to endTime, smoothed over smoothingTime (0: raw values).
void SampleEnvelopeCurve(const SEnvelopeSegment* segments, int32_t count, float* values, const VSTGUI::CRect& rect,
                         float startTime, float endTime, float smoothingTime);
// The first segment's start point, then each segment's handle and end point.
void BuildEnvelopePath(const SEnvelopeSegment* segments, int32_t count, const VSTGUI::CRect& rect,
                       const SCurvePointArrays& out, float startTime, float endTime, int32_t halfSize);
// Start point, handle and end point of every segment (steps need not join).
void BuildStepCurvePoints(const SEnvelopeSegment* segments, int32_t count, const VSTGUI::CRect& rect,
                          const SCurvePointArrays& out, float startTime, float endTime, int32_t halfSize);

// Fits one modulation curve from the first to the last value; leading negative values (not drawn)
// are filled in along the slope of the first two drawn ones. false when nothing could be fitted.
bool FitCurveToValues(SEnvelopeSegment* segment, float* values, int32_t count);
