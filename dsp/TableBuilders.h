// Fillers for the process-wide curve tables and small numeric routines shared by
// modules: value/slope curve tables, breakpoint resampling, one-pole gains,
// taper windows, 64-byte aligned allocation and the default preset name.
#pragma once
#include <cstdint>

// n values a .. b (linear) followed by n slopes when slopes is set.
void BuildLinearCurve(float* table, double a, double b, int32_t n, bool slopes);
// n values a .. b (exponential) followed by n slopes when slopes is set.
// a must be non-zero and b / a positive.
void BuildExpCurve(float* table, double a, double b, int32_t n, bool slopes);
// Slope rule of a curve table: s[i] = (v[i+1] - v[i]) / 128, last slope 0.
void ComputeCurveSlopes(float* table, int32_t n);
// Smooth table of count values through m breakpoints.
void ResampleBreakpoints(const float* points, int32_t m, float* table, int32_t count, int32_t smoothing);
// Gain pair of a one-pole stage from a prewarped coefficient g.
void ComputeOnePoleGains(float g, float gain, float& first, float& second);
// Twin of ComputeOnePoleGains that keeps the first result in double precision.
void ComputeOnePoleGains(float g, float gain, double& first, float& second);
// Symmetric window of length + 1 entries with raised-cosine tapers; entry length is 0.
void BuildTaperWindow(float* window, int32_t length, float taperFraction);
// count * elementSize bytes (+64), aligned to 64; *raw receives the block to free with free().
// The returned bytes are zeroed.
void* AllocAlignedBytes(int32_t count, void** raw, int32_t elementSize);
inline float* AllocAlignedFloats(int32_t count, void** raw, int32_t elementSize = 4)
{
    return static_cast<float*>(AllocAlignedBytes(count, raw, elementSize));
}
void FreeAligned(void* raw);

// Process-wide default preset name (at most 63 characters kept).
void SetDefaultPresetName(const char* text);
// Copies at most 63 characters of the default preset name, always terminated.
void GetDefaultPreset(char destination[64]);
