// Block helpers that move, mix, scale and measure float samples four at a time.
// Planar functions handle count / 4 groups and leave a remainder below four
// untouched; ClearFloats and CopyStereo fall back to exact byte copies when a
// pointer is not 16-byte aligned.
#pragma once
#include <cstdint>
#include <immintrin.h>

void ClearFloats(float* buffer, int32_t count);
void CopyStereo(const float* leftSource, const float* rightSource, float* leftDestination, float* rightDestination,
                int32_t count);
// destination = a + b; the destination may be one of the sources.
void AddFloats(const float* a, const float* b, float* destination, int32_t count);
// output = input x ramp (g0 + i * (g1 - g0) / count), both channels.
void WriteGainRampStereo(const float* leftIn, const float* rightIn, float startGain, float endGain, float* leftOut,
                         float* rightOut, int32_t count);
// output += input x ramp.
void AddGainRampStereo(const float* leftIn, const float* rightIn, float startGain, float endGain, float* leftOut,
                       float* rightOut, int32_t count);
void ApplyGainRampStereo(const float* leftIn, const float* rightIn, float startGain, float endGain, float* leftOut,
                         float* rightOut, int32_t count, uint8_t add);
// destination = b * gainB + a * gainA.
void MixScaled(const float* a, float gainA, const float* b, float gainB, float* destination, int32_t count);
// Interleaved stereo scaled by a ramp, written or added (low byte of add). Returns
// sqrt(sum of squares of the scaled input) / frames.
float ApplyGainRampInterleaved(const float* input, float* output, float startGain, float endGain, int32_t frames,
                               int32_t add);
float ApplyPannedGainRampInterleaved(const float* input, float* output, float leftStart, float rightStart,
                                     float leftEnd, float rightEnd, int32_t frames, int32_t add);
// Larger of the two channels' RMS (rms set) or peak magnitudes; 0 for count 0.
float ComputeStereoLevel(const float* left, const float* right, int32_t count, uint8_t rms);

// False when any of the n floats is infinite or NaN (x * 0 is 0 only for finite x, and a NaN
// stays in its sum). Eight sums side by side rather than one chain of dependent additions.
inline bool IsFiniteBlock(const float* x, int n)
{
    const __m128 zero = _mm_setzero_ps();
    __m128 a = zero, b = zero;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x + i), zero));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(x + i + 4), zero));
    }
    float sum = 0.0f;
    for (; i < n; ++i)
        sum += x[i] * 0.0f;
    // Any NaN lane makes the comparison false.
    const __m128 all = _mm_add_ps(a, b);
    return sum == 0.0f && _mm_movemask_ps(_mm_cmpeq_ps(all, zero)) == 0xF;
}
