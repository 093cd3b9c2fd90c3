// Sample-format converters between float samples and device integer formats,
// linear range mapping, the cached prewarped frequency grid of the response
// displays and small block utilities (zero fill, moving averages, min/max envelope).
#pragma once
#include <cstdint>

// Float to device formats: truncation toward zero, clamped to +-32767 / +-8388607.
void ConvertFloatToInt16LSB(const float* source, void* destination, uint32_t count);
void ConvertFloatToInt16MSB(const float* source, void* destination, uint32_t count);
void ConvertFloatToInt24LSB(const float* source, void* destination, uint32_t count);
void ConvertFloatToInt24MSB(const float* source, void* destination, uint32_t count);
void ConvertFloatToInt32LSB(const float* source, void* destination, uint32_t count);
void ConvertFloatToInt32MSB(const float* source, void* destination, uint32_t count);
// Device formats to float (32-bit formats carry 24 bits in their upper three bytes).
void ConvertInt16LSBToFloat(const void* source, float* destination, uint32_t count);
void ConvertInt16MSBToFloat(const void* source, float* destination, uint32_t count);
void ConvertInt24LSBToFloat(const void* source, float* destination, uint32_t count);
void ConvertInt24MSBToFloat(const void* source, float* destination, uint32_t count);
void ConvertInt32LSBToFloat(const void* source, float* destination, uint32_t count);
void ConvertInt32MSBToFloat(const void* source, float* destination, uint32_t count);
// Interleaves two float channels into native-order 16-bit pairs.
void InterleaveFloatToInt16Stereo(const float* left, const float* right, int16_t* destination, uint32_t count);

// Linear mapping from one range to another; fromLow must differ from fromHigh.
float MapRange(float value, float fromLow, float fromHigh, float toLow, float toHigh, bool clamp);
int32_t MapRangeToInt(float value, float fromLow, float fromHigh, int32_t toLow, int32_t toHigh, bool clamp, bool rounding);
int32_t MapIntRange(int32_t value, int32_t fromLow, int32_t fromHigh, int32_t toLow, int32_t toHigh, bool clamp, bool rounding);

// Logarithmic grid of count prewarped frequencies, built once per count and cached
// for the life of the process. Thread-safe.
const float* GetPrewarpedFrequencyTable(int32_t count);

void ZeroFloats(float* buffer, int32_t count);
// Centred moving average in place. Counts that do not fit the internal scratch
// (count + width > 8192) are smoothed through a temporary buffer.
void SmoothMovingAverage(float* values, int32_t count, int32_t width);
// Moving average that wraps; count a power of two, 1 <= width <= count.
void SmoothCyclicMovingAverage(const float* source, float* destination, int32_t count, int32_t width);
// (minimum, maximum) per display column; returns the peak magnitude over the
// columns that received samples (empty columns keep 1000, -1000 and report no peak).
float ComputeMinMaxEnvelope(float* source, int32_t count, bool cyclic, float* envelope, int32_t columns, float fill,
                            bool smooth);
