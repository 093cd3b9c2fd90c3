// Shape type and amount of an oscillator turned into band-level positions and gains, and the
// renderers that draw a shaped single cycle (or filtered noise) outside the voice engine.
#pragma once
#include <cstdint>

// Position on the phase-distortion curves (16.16), at most 0x1FFFF.
int32_t ShapeAmountToFixed(int32_t shapeType, float amount);

// Band-level positions are 16.16 (level 0 ... 44). The gains are written only where the shape
// type uses them.
void ComputeWaveShapeParams(int32_t mode, int32_t shapeType, float pitch, float amount, float bandOffset,
                            int32_t* renderKind, int32_t* positionA, int32_t* positionB, int32_t* positionC,
                            float* gainA, float* gainB, float* gainC, float reference);
void ComputeWavetableShapeParams(int32_t shapeType, float pitch, float amount, float bandOffset,
                                 int32_t* renderKind, int32_t* positionA, int32_t* positionB, int32_t* positionC,
                                 float* gainA, float* gainB, float* gainC, float reference);

// A shaped cycle read from a band-table set (the single-cycle waveform's renderer,
// RenderOscillatorCycle, hands in its current set); entryZero is true for the library's first
// waveform. destination[j] = rendered[j] * gain + (keep * destination[j] + offset). Always true.
bool RenderOscillatorCycleFromTables(float pitch, float amount, float startPhase, float offset, int32_t shapeType,
                                     int32_t mode, const float* bandTables, bool entryZero, float* destination,
                                     float increment, float gain, float keep, int32_t count);

// Filtered noise (white, or the engine's noise table kind - 5) into destination; always true.
bool ApplyToneFilterToCycle(float cutoff, float toneAmount, float offset, int32_t filterType, int32_t noiseKind,
                            float* destination, float gain, float keep, int32_t count);

// One-pole coefficient m = tan(pi f / 44100) over 8193 cutoff steps (12.3 Hz ... 20 kHz, exponential).
const float* GetToneFilterCoefficientTable();

// Band-level clamps of a level position x to 0 ... 44 (or 36), as 16.16 fixed point.
int32_t ClampBandLevel44(float x);
int32_t ClampBandLevel36(float x);
// A 128-entry level table with slopes read at trunc(x * kParameterFullScale): first entry below 1, last at
// kParameterFullScale and above.
float ReadLevelTable(const float* table, float x);
// One read of a band-table set at a 16.16 level position and a 16-bit phase.
float ReadBandTable(const float* tables, int32_t levelPosition, uint32_t phase16);
