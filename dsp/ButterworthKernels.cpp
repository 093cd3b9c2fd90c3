/*
 * Runs a stereo signal through one to four cascaded second-order sections while the cutoff moves
 * along a tangent table. The public functions bundle the caller's state pointers, Dispatch picks a
 * loop compiled for the section count and for a fixed or gliding cutoff, and RunCascade works
 * through the block in groups of four frames. The state is copied in at the start of a block and
 * back at its end, so consecutive blocks must pass the same state vectors.
 */
#include "dsp/ButterworthKernels.h"
#include "dsp/Biquad.h"
#include <cmath>

namespace
{
// A policy supplies the precision of the state, the coefficient formulas and the rounding between
// sections; the cascade code is shared.
struct SLowpassPolicy
{
    using State = float;
    static void Coefficients(float q, float q2, float k, float& b0, float& b1, float& b2, float& c1, float& c2)
    {
        const float kk = k * k;
        const float r = 1.0f / (q * (kk + 1.0f) + k);
        b0 = q * kk * r;
        b1 = 2.0f * b0;
        b2 = b0;
        c1 = (q2 - q2 * kk) * r;
        c2 = (k - q * (kk + 1.0f)) * r;
    }
    static float Round(float y) { return y; }
};

// At low cutoffs the state grows large and the 1, -2, 1 numerator subtracts nearly equal values.
// The double state keeps the digits that single precision would lose there.
struct SHighpassPolicy
{
    using State = double;
    static void Coefficients(float q, float q2, float k, float& b0, float& b1, float& b2, float& c1, float& c2)
    {
        const float kk = k * k;
        const float r = 1.0f / (q * (kk + 1.0f) + k);
        b0 = q * r;
        b1 = -2.0f * b0;
        b2 = b0;
        c1 = (q2 - q2 * kk) * r;
        c2 = (k - q * (kk + 1.0f)) * r;
    }
    // Each section's output is rounded to single precision before it goes on.
    static double Round(double y) { return static_cast<double>(static_cast<float>(y)); }
};

struct SCoefficients
{
    float b0, b1, b2, c1, c2;
};

template <class Policy, int N>
inline void ComputeSections(const float* qs, const float* q2s, float k, SCoefficients* c)
{
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s)
        Policy::Coefficients(qs[s], q2s[s], k, c[s].b0, c[s].b1, c[s].b2, c[s].c1, c[s].c2);
}

// One frame through the cascade of one channel; the state lives in locals for the block.
template <class Policy, int N>
inline float RunFrame(float x, float d, const SCoefficients* c, typename Policy::State* s1,
                      typename Policy::State* s2, typename Policy::State* s3)
{
    using T = typename Policy::State;
    T u = x;
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s)
    {
        // The output is taken from the state before the new value is pushed, so each section
        // delays the signal by one sample. An impulse into cleared state gives 0 in the first
        // frame and b0 in the second; four sections add four samples.
        const T y = Policy::Round(T(c[s].b0) * s1[s] + T(c[s].b1) * s2[s] + T(c[s].b2) * s3[s]);
        // The offset d enters every section, not just the first, so that each recursion is kept
        // away from denormals.
        const T v = u + T(d) + T(c[s].c1) * s1[s] + T(c[s].c2) * s2[s];
        // Shift from the oldest value forwards; the other order would copy v through all three
        // places.
        s3[s] = s2[s];
        s2[s] = s1[s];
        s1[s] = v;
        u = y;
    }
    return static_cast<float>(u);
}

// N fixes the loop lengths and array sizes at compile time. Frames beyond the last whole group of
// four are neither read nor written.
template <class Policy, int N, bool Glide>
void RunCascade(const float* inL, const float* inR, float* outL, float* outR, const float* offsets, uint32_t count,
                float start, float end, const float* table, typename Policy::State* const* state)
{
    using T = typename Policy::State;
    const float* qs = GetButterworthQualities(N);
    const float* q2s = GetButterworthDoubleQualities(N);
    T l1[N], r1[N], l2[N], r2[N], l3[N], r3[N];
    for (int s = 0; s < N; ++s)
    {
        // Local copies cannot overlap the output buffers, so output writes do not force the state
        // to be reloaded. Only the first N elements of each vector are touched.
        l1[s] = state[0][s];
        r1[s] = state[1][s];
        l2[s] = state[2][s];
        r2[s] = state[3][s];
        l3[s] = state[4][s];
        r3[s] = state[5][s];
    }

    SCoefficients c[N];
    const uint32_t groups = count / 4;
    float step = 0.0f;
    if constexpr (Glide)
        step = (end - start) * static_cast<float>(4.0 / count);
    else
        ComputeSections<Policy, N>(qs, q2s, LookupCutoffTangent(table, start), c);

    for (uint32_t g = 0; g < groups; ++g)
    {
        if constexpr (Glide)
            ComputeSections<Policy, N>(qs, q2s, LookupCutoffTangent(table, start + static_cast<float>(g) * step), c);
        const float d = offsets[g];
        const uint32_t base = g * 4;
        for (uint32_t n = base; n < base + 4; ++n)
        {
            // Each input sample is read before its output is written, so a channel may be
            // processed in place. The left output must not share a buffer with the right input.
            outL[n] = RunFrame<Policy, N>(inL[n], d, c, l1, l2, l3);
            outR[n] = RunFrame<Policy, N>(inR[n], d, c, r1, r2, r3);
        }
    }

    for (int s = 0; s < N; ++s)
    {
        state[0][s] = l1[s];
        state[1][s] = r1[s];
        state[2][s] = l2[s];
        state[3][s] = r2[s];
        state[4][s] = l3[s];
        state[5][s] = r3[s];
    }
}

template <class Policy>
void Dispatch(const float* inL, const float* inR, float* outL, float* outR, const float* offsets, uint32_t count,
              int32_t sections, float start, float end, const float* table, typename Policy::State* const* state)
{
    // Nothing is written in these cases, neither the outputs nor the state.
    if (count < 4 || sections < 1 || sections > 4)
        return;
    // Smaller moves count as standing still: the whole block then uses the coefficients at start,
    // computed once.
    const bool glide = static_cast<double>(std::fabs(start - end)) > 0.001;
#define VELMORA_CASCADE(n)                                                                               \
    case n:                                                                                              \
        if (glide)                                                                                       \
            RunCascade<Policy, n, true>(inL, inR, outL, outR, offsets, count, start, end, table, state); \
        else                                                                                             \
            RunCascade<Policy, n, false>(inL, inR, outL, outR, offsets, count, start, end, table, state); \
        break;
    switch (sections)
    {
        VELMORA_CASCADE(1)
        VELMORA_CASCADE(2)
        VELMORA_CASCADE(3)
        VELMORA_CASCADE(4)
    default:
        break;
    }
#undef VELMORA_CASCADE
}
} // namespace

float LookupCutoffTangent(const float* table, float x)
{
    // Clamps without branching. Between 0 and 8190 the absolute values leave 256 * x; below and
    // above, the sum sticks at 0 and 8190 * 256. For x = 100.5 this gives 25728, which is entry
    // 100 and fraction 128, halfway to entry 101.
    const float p = (std::fabs(x) - std::fabs(x - 8190.0f)) * 0.5f * 256.0f + 1048320.0f;
    int32_t i = static_cast<int32_t>(p);
    if (!(p >= 0.0f)) // NaN positions read the bottom of the table
        i = 0;
    if (i > 8190 * 256)
        i = 8190 * 256;
    // The highest j is 8190, so the interpolation reads up to entry 8191.
    const int32_t j = i >> 8;
    return table[j] + (table[j + 1] - table[j]) * static_cast<float>(i & 255) * 0.00390625f;
}

void ProcessLowpassCascadeStereo(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                 const float* offsets, uint32_t count, int32_t sectionCount, float startPosition,
                                 float endPosition, const float* table, float* leftS1, float* rightS1,
                                 float* leftS2, float* rightS2, float* leftS3, float* rightS3)
{
    float* const state[6] = {leftS1, rightS1, leftS2, rightS2, leftS3, rightS3};
    Dispatch<SLowpassPolicy>(inLeft, inRight, outLeft, outRight, offsets, count, sectionCount, startPosition,
                             endPosition, table, state);
}

void ProcessHighpassCascadeStereo(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                  const float* offsets, uint32_t count, int32_t sectionCount, float startPosition,
                                  float endPosition, const float* table, double* leftS1, double* rightS1,
                                  double* leftS2, double* rightS2, double* leftS3, double* rightS3)
{
    double* const state[6] = {leftS1, rightS1, leftS2, rightS2, leftS3, rightS3};
    Dispatch<SHighpassPolicy>(inLeft, inRight, outLeft, outRight, offsets, count, sectionCount, startPosition,
                              endPosition, table, state);
}
