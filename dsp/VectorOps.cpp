/*
 * Scales, mixes, copies and measures blocks of float samples with SSE, four at a time. The
 * gain-ramp entry points are thin: the planar ones pick an instance of GainRampStereo, and the
 * interleaved ones feed PannedRamp, which also returns a level for what it scaled. Nothing is kept
 * between calls, so a ramp runs on smoothly across blocks when the caller passes one block's end
 * gain as the next block's start gain.
 */
#include "dsp/VectorOps.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// _mm_load_ps and _mm_store_ps need an address that is a multiple of 16 and can fault on any
// other. Groups advance by 16 bytes, so testing the first address covers the whole buffer.
inline bool Aligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Add is a template constant, so the choice between overwriting and accumulating is settled at
// compile time instead of per group.
template <bool Add>
void GainRampStereo(const float* leftIn, const float* rightIn, float startGain, float endGain, float* leftOut,
                    float* rightOut, int32_t count)
{
    // Besides having no whole group to process, a count of zero must not reach the division below.
    if (count < 4)
        return;
    _mm_prefetch(reinterpret_cast<const char*>(leftIn), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(rightIn), _MM_HINT_T0);
    // The last sample stops one slope short of endGain, which is where the next block takes over.
    // From 0 to 1 over 8 samples, s is 0.125, the lanes start at 0, 0.125, 0.25 and 0.375, step is
    // 0.5, and the last sample gets 0.875.
    const float s = (endGain - startGain) / static_cast<float>(count);
    __m128 g = _mm_setr_ps(startGain, startGain + s, startGain + 2 * s, startGain + 3 * s);
    const __m128 step = _mm_set1_ps(4 * s);
    const int32_t groups = count / 4;
    for (int32_t k = 0; k < groups; ++k)
    {
        const int32_t i = 4 * k;
        // Both inputs are loaded before either output is stored, so a channel can be processed in
        // place.
        __m128 l = _mm_mul_ps(_mm_loadu_ps(leftIn + i), g);
        __m128 r = _mm_mul_ps(_mm_loadu_ps(rightIn + i), g);
        if (Add)
        {
            l = _mm_add_ps(_mm_loadu_ps(leftOut + i), l);
            r = _mm_add_ps(_mm_loadu_ps(rightOut + i), r);
        }
        _mm_storeu_ps(leftOut + i, l);
        _mm_storeu_ps(rightOut + i, r);
        g = _mm_add_ps(g, step);
    }
}

inline float HorizontalSum(__m128 v)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Ramps left and right independently over interleaved pairs. The squares are taken from the scaled
// input before it is added to the output, so what the output already held does not affect the
// returned level.
float PannedRamp(const float* input, float* output, float leftStart, float rightStart, float leftEnd, float rightEnd,
                 int32_t frames, bool add)
{
    if (frames < 4)
        return 0.0f;
    _mm_prefetch(reinterpret_cast<const char*>(input), _MM_HINT_T0);
    const float sL = (leftEnd - leftStart) / static_cast<float>(frames);
    const float sR = (rightEnd - rightStart) / static_cast<float>(frames);
    // Lanes follow the sample order left, right, left, right: g01 serves frames 0 and 1 of a
    // group, g23 frames 2 and 3. Both then advance by four frames of slope.
    __m128 g01 = _mm_setr_ps(leftStart, rightStart, leftStart + sL, rightStart + sR);
    __m128 g23 = _mm_setr_ps(leftStart + 2 * sL, rightStart + 2 * sR, leftStart + 3 * sL, rightStart + 3 * sR);
    const __m128 step = _mm_setr_ps(4 * sL, 4 * sR, 4 * sL, 4 * sR);
    __m128 sum = _mm_setzero_ps();
    const int32_t groups = frames / 4;
    for (int32_t k = 0; k < groups; ++k)
    {
        // Four frames are eight floats, hence the stride of 8 here against 4 in the planar loops.
        const int32_t i = 8 * k;
        const __m128 a = _mm_mul_ps(_mm_loadu_ps(input + i), g01);
        const __m128 b = _mm_mul_ps(_mm_loadu_ps(input + i + 4), g23);
        sum = _mm_add_ps(sum, _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)));
        if (add)
        {
            _mm_storeu_ps(output + i, _mm_add_ps(_mm_loadu_ps(output + i), a));
            _mm_storeu_ps(output + i + 4, _mm_add_ps(_mm_loadu_ps(output + i + 4), b));
        }
        else
        {
            _mm_storeu_ps(output + i, a);
            _mm_storeu_ps(output + i + 4, b);
        }
        g01 = _mm_add_ps(g01, step);
        g23 = _mm_add_ps(g23, step);
    }
    // Four frames of 1.0 at a constant gain of 1 sum to 8 and return sqrt(8) / 4, about 0.707.
    return std::sqrt(HorizontalSum(sum)) * (1.0f / static_cast<float>(frames));
}
}

void ClearFloats(float* buffer, int32_t count)
{
    if (!Aligned16(buffer))
    {
        // A negative count converted to size_t would become an enormous length.
        if (count > 0)
            std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(count));
        return;
    }
    const __m128 zero = _mm_setzero_ps();
    for (int32_t k = 0; k < count / 4; ++k)
        _mm_store_ps(buffer + 4 * k, zero);
}

void CopyStereo(const float* leftSource, const float* rightSource, float* leftDestination, float* rightDestination,
                int32_t count)
{
    if (!Aligned16(leftSource) || !Aligned16(rightSource) || !Aligned16(leftDestination) ||
        !Aligned16(rightDestination))
    {
        if (count > 0)
        {
            // memmove allows a source to overlap its own destination.
            std::memmove(leftDestination, leftSource, sizeof(float) * static_cast<size_t>(count));
            std::memmove(rightDestination, rightSource, sizeof(float) * static_cast<size_t>(count));
        }
        return;
    }
    for (int32_t k = 0; k < count / 4; ++k)
    {
        _mm_store_ps(leftDestination + 4 * k, _mm_load_ps(leftSource + 4 * k));
        _mm_store_ps(rightDestination + 4 * k, _mm_load_ps(rightSource + 4 * k));
    }
}

void AddFloats(const float* a, const float* b, float* destination, int32_t count)
{
    _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b), _MM_HINT_T0);
    // For a count below 4 the quotient is zero or negative, so the loop does not run and no guard
    // is needed.
    for (int32_t k = 0; k < count / 4; ++k)
    {
        const int32_t i = 4 * k;
        _mm_storeu_ps(destination + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    }
}

void WriteGainRampStereo(const float* leftIn, const float* rightIn, float startGain, float endGain, float* leftOut,
                         float* rightOut, int32_t count)
{
    GainRampStereo<false>(leftIn, rightIn, startGain, endGain, leftOut, rightOut, count);
}

void AddGainRampStereo(const float* leftIn, const float* rightIn, float startGain, float endGain, float* leftOut,
                       float* rightOut, int32_t count)
{
    GainRampStereo<true>(leftIn, rightIn, startGain, endGain, leftOut, rightOut, count);
}

void ApplyGainRampStereo(const float* leftIn, const float* rightIn, float startGain, float endGain, float* leftOut,
                         float* rightOut, int32_t count, uint8_t add)
{
    // Only the outputs are prefetched here, because GainRampStereo does the same for the inputs. A
    // prefetch is a hint and changes no result.
    _mm_prefetch(reinterpret_cast<const char*>(leftOut), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(rightOut), _MM_HINT_T0);
    if (add)
        GainRampStereo<true>(leftIn, rightIn, startGain, endGain, leftOut, rightOut, count);
    else
        GainRampStereo<false>(leftIn, rightIn, startGain, endGain, leftOut, rightOut, count);
}

void MixScaled(const float* a, float gainA, const float* b, float gainB, float* destination, int32_t count)
{
    _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b), _MM_HINT_T0);
    const __m128 ga = _mm_set1_ps(gainA);
    const __m128 gb = _mm_set1_ps(gainB);
    for (int32_t k = 0; k < count / 4; ++k)
    {
        // Both sources are read at i before the store at i, so destination may be a or b itself,
        // but not a buffer shifted against them by a few samples.
        const int32_t i = 4 * k;
        _mm_storeu_ps(destination + i,
                      _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(b + i), gb), _mm_mul_ps(_mm_loadu_ps(a + i), ga)));
    }
}

float ApplyGainRampInterleaved(const float* input, float* output, float startGain, float endGain, int32_t frames,
                               int32_t add)
{
    // Giving both channels the same gains reduces the panned ramp to a plain one. An add of 0x100
    // has a zero low byte and therefore overwrites.
    return PannedRamp(input, output, startGain, startGain, endGain, endGain, frames, (add & 0xFF) != 0);
}

float ApplyPannedGainRampInterleaved(const float* input, float* output, float leftStart, float rightStart,
                                     float leftEnd, float rightEnd, int32_t frames, int32_t add)
{
    return PannedRamp(input, output, leftStart, rightStart, leftEnd, rightEnd, frames, (add & 0xFF) != 0);
}

// Works sample by sample, so unlike the grouped functions it includes a remainder below four.
float ComputeStereoLevel(const float* left, const float* right, int32_t count, uint8_t rms)
{
    if (count <= 0)
        return 0.0f;
    if (rms)
    {
        // Sums in double so that small squares are not lost against a large running total. The
        // louder channel decides: left 3, 4 and right 0, 0 give sqrt(25 / 2), about 3.54.
        double sl = 0.0, sr = 0.0;
        for (int32_t i = 0; i < count; ++i)
        {
            sl += static_cast<double>(left[i]) * left[i];
            sr += static_cast<double>(right[i]) * right[i];
        }
        return static_cast<float>(std::sqrt(std::max(sl, sr) / count));
    }
    float peak = 0.0f;
    for (int32_t i = 0; i < count; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    return peak;
}
