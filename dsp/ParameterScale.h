// The full raw value of a parameter (127 x 128), which is also the full position on the
// 128-point curve tables that map parameter values to the DSP's quantities.
#pragma once
#include <cstdint>

constexpr int32_t kParameterFullScale = 16256;
// The same in single precision, for the DSP's conversions of raw values.
constexpr float kParameterFullScaleFloat = static_cast<float>(kParameterFullScale);

// A raw value holds its 7-bit step (the MIDI value) above 7 fraction bits.
constexpr int kParameterStepShift = 7;
constexpr int32_t kParameterFractionMask = (1 << kParameterStepShift) - 1;
// The raw value of a whole step (a switch, a choice, a MIDI value).
constexpr int32_t StepValue(int32_t step) { return step * (1 << kParameterStepShift); }

// A 128-point curve table (128 levels, then the 128 slopes per raw unit) at a raw value the
// caller has already kept within 0 .. kParameterFullScale.
inline float ReadStepCurve(const float* table, int32_t raw)
{
    return table[raw >> kParameterStepShift] +
           static_cast<float>(raw & kParameterFractionMask) * table[128 + (raw >> kParameterStepShift)];
}
