// Taps into a pair of ring buffers (a power-of-two length, read through a mask) and the
// bilinear one-pole low-pass design. The readers move four frames at a time: read positions and
// ring lengths are multiples of 4, and frames below 4 (or a remainder of frames modulo 4) are
// left untouched. Both read positions advance by the frame count, masked.
#pragma once
#include <cstdint>

// out[i] = ring[(position + i) & mask] * gain, both channels.
void ReadRingTapsStereo(const float* ringLeft, const float* ringRight, float* outLeft, float* outRight,
                        int32_t* positionLeft, int32_t* positionRight, int32_t mask, int frames, float gain);
// The same with noise[i] added to each output.
void ReadRingTapsStereoWithNoise(const float* ringLeft, const float* ringRight, const float* noise, float* outLeft,
                                 float* outRight, int32_t* positionLeft, int32_t* positionRight, int32_t mask,
                                 int frames, float gain);
// out[i] += ring[(position + i) & mask] * gain, both channels.
void AddRingTapsStereo(const float* ringLeft, const float* ringRight, float* outLeft, float* outRight,
                       int32_t* positionLeft, int32_t* positionRight, int32_t mask, int frames, float gain);

// y = b0 (x + x_prev) + a1 y_prev with a DC gain of `gain`, w = tan(pi f / rate): b0 in double
// precision, a1 in single.
void DesignOnePoleLowPass(float w, float gain, double* b0, float* a1);
