// What the waveform commands ask of the waveform editor dialog (built above the framework): the
// edited single-cycle waveform, its current wave, and the writes that put a wave or a filter shape
// back, each marking the waveform changed and moving the dialog's controls.
#pragma once
#include <cstdint>
#include <vector>

#include "waves/Line.h"

class CSingleCycleWaveform;
class CWaveform;

class IWaveformEditor
{
public:
    virtual ~IWaveformEditor() = default;

    virtual CSingleCycleWaveform* GetWaveform() = 0;
    // The waveform's wave of the dialog's current frame.
    virtual CWaveform* GetCurrentWave() = 0;
    // 2048 samples, the line's points, shape type and line mode into the current wave; the
    // wave's spectrum is computed again.
    virtual void SetWaveData(const float* samples, const std::vector<SLinePoint>& points, int32_t shapeType,
                             int32_t lineMode) = 0;
    // Filter mode 1 (line) with its points and the filter values.
    virtual void SetFilterLine(const std::vector<SLinePoint>& points, int32_t lineMode, float amount, float shift,
                               float gain, float balance, bool bypass) = 0;
    // Filter mode 0 (curve of 1025 values) with the filter values.
    virtual void SetFilterCurve(const float* curve, float amount, float shift, float gain, float balance,
                                bool bypass) = 0;
};
