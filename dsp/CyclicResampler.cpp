#include "dsp/CyclicResampler.h"
#include <cmath>
#include <cstdlib>
#include <new>

namespace
{
int32_t NormaliseTaps(int32_t taps)
{
    if (taps <= 8)
        return 8;
    if (taps <= 16)
        return 16;
    return (taps + 15) / 16 * 16;
}

template <int32_t Taps>
inline float DotFixed(const float* s, const float* k)
{
    float sum = 0.0f;
#pragma GCC unroll 16
    for (int32_t t = 0; t < Taps; ++t)
        sum += s[t] * k[t];
    return sum;
}
} // namespace

CCyclicResampler::CCyclicResampler(int32_t taps)
    : m_taps(NormaliseTaps(taps)),
      m_minimumRatio(4.0f / static_cast<float>(m_taps))
{
    for (int32_t i = 0; i < kMaxKernels; ++i)
    {
        m_ratios[i] = 0.0f;
        m_kernels[i] = nullptr;
    }
    m_halfPrototype.assign(static_cast<size_t>(m_taps / 2 + 1) * 256, 0.0f);
}

CCyclicResampler::~CCyclicResampler()
{
    for (int32_t i = 0; i < m_kernelCount; ++i)
        std::free(m_kernels[i]);
}

int32_t CCyclicResampler::GetKernelCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_kernelCount;
}

const float* CCyclicResampler::GetKernel(float ratio)
{
    float e = ratio > 1.0f ? 1.0f : (ratio > m_minimumRatio ? ratio : m_minimumRatio);
    if (!(e == e))
        e = 1.0f;
    std::lock_guard<std::mutex> guard(m_lock);
    for (int32_t i = 0; i < m_kernelCount; ++i)
        if (m_ratios[i] == e)
            return m_kernels[i];
    if (m_kernelCount >= kMaxKernels)
    {
        int32_t nearest = 0;
        for (int32_t i = 1; i < m_kernelCount; ++i)
            if (std::fabs(m_ratios[i] - e) < std::fabs(m_ratios[nearest] - e))
                nearest = i;
        return m_kernels[nearest];
    }

    const int32_t N = m_taps;
    const int32_t S = N * 128;
    float* proto = m_halfPrototype.data();
    proto[0] = e;
    const float piOverS = static_cast<float>(3.14159265358979323846 / S);
    for (int32_t k = 1; k <= S; ++k)
    {
        const float a = piOverS * static_cast<float>(k + S);
        const float w = 0.35875f - 0.48829f * std::cos(a) + 0.14128f * std::cos(2.0f * a) - 0.01168f * std::cos(3.0f * a);
        proto[k] = w * (std::sin(e * 0.012271847f * static_cast<float>(k)) * 81.48733f / static_cast<float>(k));
    }

    const size_t entries = static_cast<size_t>(N) * 256;
    float* kernel = static_cast<float*>(std::aligned_alloc(64, (entries * sizeof(float) + 63) / 64 * 64));
    if (!kernel)
        throw std::bad_alloc();
    for (int32_t m = 0; m < 256; ++m)
        for (int32_t t = 0; t < N; ++t)
            kernel[m * N + t] = proto[std::abs(256 * (N / 2 - 1 - t) + m)];
    double sum = 0.0;
    for (int32_t t = 0; t < N; ++t)
        sum += kernel[t];
    if (std::fabs(sum - 1.0) >= 1e-5 && sum != 0.0)
    {
        const float scale = static_cast<float>(1.0 / sum);
        for (size_t i = 0; i < entries; ++i)
            kernel[i] *= scale;
    }
    m_ratios[m_kernelCount] = e;
    m_kernels[m_kernelCount] = kernel;
    ++m_kernelCount;
    return kernel;
}

void CCyclicResampler::Resample(float* source, float* destination, int32_t L, int32_t M, int32_t stride)
{
    if (L <= 0 || M <= 0)
        return;
    const float* kernel = GetKernel(1.0f / (static_cast<float>(L) / static_cast<float>(M)));
    if (M == L)
    {
        for (int32_t i = 0; i < M; ++i)
            destination[static_cast<int64_t>(i) * stride] = source[i];
        return;
    }
    // Element by element, so cycles shorter than 16 repeat as well.
    for (int32_t i = 0; i < 16; ++i)
        source[L + i] = source[i];

    const int32_t N = m_taps;
    const int64_t end = static_cast<int64_t>(L) * 65536;
    const int32_t step = static_cast<int32_t>((static_cast<float>(L) / static_cast<float>(M)) * 65536.0f);
    int64_t position = static_cast<int64_t>((static_cast<float>(L) - static_cast<float>(N - 2) * 0.5f) * 65536.0f + 262.144f);
    // Cycles shorter than the kernel's reach start inside the cycle, not before it.
    while (position < 0)
        position += end;
    for (int32_t o = 0; o < M; ++o)
    {
        const int32_t i = static_cast<int32_t>(position >> 16);
        const int32_t m = static_cast<int32_t>((position >> 8) & 255);
        const float* row = kernel + m * N;
        float sum;
        if (N == 8)
            sum = DotFixed<8>(source + i, row);
        else if (N == 16)
            sum = DotFixed<16>(source + i, row);
        else
        {
            sum = 0.0f;
            for (int32_t b = 0; b < N; b += 16)
            {
                int32_t start = i + b;
                if (start >= L)
                    start %= L;
                sum += DotFixed<16>(source + start, row + b);
            }
        }
        destination[static_cast<int64_t>(o) * stride] = sum;
        position += step;
        if (position > end)
            position -= end;
    }
}
