#include "dsp/CycleResampling.h"

void ResampleCycleLinear(float* source, float* destination, int32_t n, int32_t m)
{
    if (n <= 0 || m <= 0)
        return;
    source[n] = source[0];
    const uint32_t step = static_cast<uint32_t>(static_cast<float>(n) * 65536.0f / static_cast<float>(m));
    uint32_t a = 0;
    for (int32_t i = 0; i < m; ++i)
    {
        int32_t j = static_cast<int32_t>(a >> 16);
        if (j >= n)
            j %= n;
        const float u = static_cast<float>(a & 65535u) / 65536.0f;
        destination[i] = source[j] + (source[j + 1] - source[j]) * u;
        a += step;
    }
}

namespace
{
template <int32_t Taps>
void RunSinc(const float* source, float* destination, float start, float end, int32_t count, const float* weights)
{
    constexpr float H = Taps / 2;
    const float base = start >= H ? start - H : 0.0f;
    const int32_t step = static_cast<int32_t>((end - start) * 256.0f / static_cast<float>(count));
    int64_t f = static_cast<int64_t>(base * 256.0f);
    for (int32_t i = 0; i < count; ++i)
    {
        const int64_t j = f >> 8;
        const float* row = weights + (f & 255) * Taps;
        const float* s = source + j;
        float sum = 0.0f;
#pragma GCC unroll 16
        for (int32_t k = 0; k < Taps; ++k)
            sum += s[k] * row[k];
        destination[i] = sum;
        f += step;
    }
}

struct SWrite
{
    static void Apply(float& out, float v, float) { out = v; }
};
struct SAdd
{
    static void Apply(float& out, float v, float) { out += v; }
};
struct SWriteOffset
{
    static void Apply(float& out, float v, float offset) { out = v + offset; }
};

template <class Mode>
void RunRingTap(const float* leftRing, const float* rightRing, const float* offsets, float* leftOut, float* rightOut,
                int32_t& leftPosition, int32_t& rightPosition, int32_t mask, int32_t count, float gain)
{
    if (count < 4)
        return;
    int32_t l = leftPosition, r = rightPosition;
    const int32_t groups = count / 4;
    for (int32_t g = 0; g < groups; ++g)
    {
        for (int32_t k = 0; k < 4; ++k)
        {
            const int32_t n = g * 4 + k;
            const float offset = offsets ? offsets[n] : 0.0f;
            Mode::Apply(leftOut[n], leftRing[l + k] * gain, offset);
            Mode::Apply(rightOut[n], rightRing[r + k] * gain, offset);
        }
        l = (l + 4) & mask;
        r = (r + 4) & mask;
    }
    leftPosition = l;
    rightPosition = r;
}
} // namespace

void ResampleSegmentSinc(const float* source, float* destination, float start, float end, int32_t count,
                         const float* weights, int32_t taps)
{
    if (count <= 0)
        return;
    if (taps == 8)
        RunSinc<8>(source, destination, start, end, count, weights);
    else if (taps == 16)
        RunSinc<16>(source, destination, start, end, count, weights);
}

void ReadRingTapStereo(const float* leftRing, const float* rightRing, float* leftOut, float* rightOut,
                       int32_t& leftPosition, int32_t& rightPosition, int32_t mask, int32_t count, float gain)
{
    RunRingTap<SWrite>(leftRing, rightRing, nullptr, leftOut, rightOut, leftPosition, rightPosition, mask, count, gain);
}

void AddRingTapStereo(const float* leftRing, const float* rightRing, float* leftOut, float* rightOut,
                      int32_t& leftPosition, int32_t& rightPosition, int32_t mask, int32_t count, float gain)
{
    RunRingTap<SAdd>(leftRing, rightRing, nullptr, leftOut, rightOut, leftPosition, rightPosition, mask, count, gain);
}

void ReadRingTapStereoWithOffsets(const float* leftRing, const float* rightRing, const float* offsets,
                                  float* leftOut, float* rightOut, int32_t& leftPosition, int32_t& rightPosition,
                                  int32_t mask, int32_t count, float gain)
{
    RunRingTap<SWriteOffset>(leftRing, rightRing, offsets, leftOut, rightOut, leftPosition, rightPosition, mask,
                             count, gain);
}
