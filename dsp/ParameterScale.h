// The full raw value of a parameter (127 x 128), which is also the full position on the
// 128-point curve tables that map parameter values to the DSP's quantities.
#pragma once
#include <cstdint>

constexpr int32_t kParameterFullScale = 16256;
