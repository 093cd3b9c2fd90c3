// The display and conversion renderers that read a single-cycle waveform: they hold the
// waveform's current band-table set while the DSP toolkit's loops read it.
#pragma once
#include <cstdint>

class CSingleCycleWaveform;

// Renders count samples of a shaped cycle of the waveform (nothing without one):
// destination[j] = rendered[j] * gain + (keep * destination[j] + offset). Always true.
bool RenderOscillatorCycle(float pitch, float amount, float startPhase, float offset, int32_t shapeType, int32_t mode,
                           const CSingleCycleWaveform* waveform, float* destination, float increment, float gain,
                           float keep, int32_t count);

// One cycle of the dual-waveform LFO as its view draws it (a missing waveform reads as
// silence); returns the peak of the envelope.
float RenderLFODisplayCurve(float* envelope, int32_t columns, const CSingleCycleWaveform* waveformA,
                            const CSingleCycleWaveform* waveformB, int32_t mode, float startPhase, float pitch,
                            float crossfade, float amount, float noiseAmount, float quantise, float hold,
                            float endPhase);
