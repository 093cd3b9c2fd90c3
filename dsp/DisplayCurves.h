// Small functions shared by filters, module displays and editors: ladder tap weights, waveform
// overviews, min/max searches, Chebyshev polynomials and curve-table lookup and inversion.
#pragma once
#include <cstdint>

// Five tap weights (input, after 1..4 poles) of a four-pole ladder for a mode type.
void ComputeFilterModeMix(float level, float position, float width, uint32_t type, float* weights);
// (min, max) per column of the first channel between firstFrame and endFrame; returns frames per column.
float ComputeWaveformDisplayPoints(const float* samples, int32_t frameCount, int32_t stride, int32_t firstFrame,
                                   int32_t endFrame, float* points, int32_t columns);
bool FindMinMax(const float* values, int32_t count, int32_t start, int32_t end, float& minimum, float& maximum,
                uint8_t skip);
bool FindMaxInRange(const float* values, int32_t count, int32_t start, int32_t end, float& maximum);
bool FindMaxInRing(const float* ring, int32_t size, int32_t start, int32_t count, float& maximum);
// T_n(x) for n = 0 ... 10; 0 for any other order.
float ChebyshevPolynomial(float x, int32_t order);
// 128-point curve table (128 values then 128 increments) at a fixed-point position 0 ... kParameterFullScale.
float LookupCurve128Fixed(int32_t position, const float* table);
float LookupCurve128(float x, const float* table);
int16_t InvertCurve128(float value, const float* table);
int32_t InvertCurve255(float value, const float* table);
