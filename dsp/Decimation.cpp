#include "dsp/Decimation.h"

#include "dsp/TableBuilders.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

void DesignDecimationKernel(float* kernel, int32_t factor, int32_t taps, float* cutoff)
{
    const float fc = 1.0f / static_cast<float>(factor) - 2.0f / static_cast<float>(taps);
    *cutoff = fc;
    const int32_t centre = taps / 2;
    for (int32_t i = 0; i < taps; ++i)
    {
        const double t = static_cast<double>(i) / static_cast<double>(taps - 1);
        const double w = static_cast<double>(0.42f) - static_cast<double>(0.5f) * std::cos(static_cast<double>(6.28318f) * t) +
                         static_cast<double>(0.08f) * std::cos(static_cast<double>(12.56636f) * t);
        const int32_t c = i - centre;
        if (c == 0)
            kernel[i] = static_cast<float>(fc * w);
        else
        {
            const double pc = static_cast<double>(3.14159f) * c;
            kernel[i] = static_cast<float>(std::sin(fc * pc) * w / pc);
        }
    }
}

CDecimator::CDecimator(int32_t factor, int32_t historyLength, int32_t taps)
    : m_historyLength(std::max(historyLength, 32)), m_factor(factor)
{
    m_kernel = AllocAlignedFloats(m_historyLength / 2, &m_kernelRaw);
    m_leftHistory = AllocAlignedFloats(m_historyLength, &m_leftRaw);
    m_rightHistory = AllocAlignedFloats(m_historyLength, &m_rightRaw);
    m_taps = std::clamp(taps, 16, m_historyLength / 2);
    m_ringMask = m_taps - 1;
}

CDecimator::~CDecimator()
{
    FreeAligned(m_kernelRaw);
    FreeAligned(m_leftRaw);
    FreeAligned(m_rightRaw);
}

void CDecimator::Design(int32_t factor, int32_t taps)
{
    // The ring needs a power of two of at least 16 taps that fits twice in the history.
    int32_t n = 16;
    while (n < taps && n * 2 <= m_historyLength / 2)
        n *= 2;
    m_factor = factor;
    m_taps = n;
    m_ringMask = n - 1;
    m_position &= m_ringMask;
    if (factor >= 1)
        DesignDecimationKernel(m_kernel, factor, n, &m_cutoff);
}

void CDecimator::Reset()
{
    m_position = 0;
    std::memset(m_leftHistory, 0, sizeof(float) * static_cast<size_t>(m_historyLength));
    std::memset(m_rightHistory, 0, sizeof(float) * static_cast<size_t>(m_historyLength));
}

namespace
{
inline float Dot(const float* h, const float* x, int32_t taps)
{
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
    for (int32_t j = 0; j < taps; j += 16)
    {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_load_ps(h + j), _mm_loadu_ps(x + j)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_load_ps(h + j + 4), _mm_loadu_ps(x + j + 4)));
        s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_load_ps(h + j + 8), _mm_loadu_ps(x + j + 8)));
        s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_load_ps(h + j + 12), _mm_loadu_ps(x + j + 12)));
    }
    const __m128 s = _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, s);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}
}

void CDecimator::Process(const float* leftIn, const float* rightIn, float* leftOut, float* rightOut, int32_t n,
                         const float* noise)
{
    const int32_t m = m_factor;
    if (m < 2 || m > 4 || n <= 0)
        return;
    const int32_t frames = n / m;
    const int32_t taps = m_taps;
    for (int32_t k = 0; k < frames; ++k)
    {
        leftOut[k] = Dot(m_kernel, m_leftHistory + m_position, taps);
        rightOut[k] = Dot(m_kernel, m_rightHistory + m_position, taps);
        for (int32_t j = 0; j < m; ++j)
        {
            const int32_t i = k * m + j;
            const float d = noise ? noise[i] : 0.0f;
            const float l = leftIn[i] + d;
            const float r = rightIn[i] + d;
            m_leftHistory[m_position] = l;
            m_leftHistory[m_position + taps] = l;
            m_rightHistory[m_position] = r;
            m_rightHistory[m_position + taps] = r;
            m_position = (m_position + 1) & m_ringMask;
        }
    }
}

CUpsampler::CUpsampler(int32_t factor, int32_t historyLength, int32_t /*taps*/)
    : m_factor(std::clamp(factor, 1, 4)), m_historyLength(std::max(historyLength, 1))
{
    m_history = new float[static_cast<size_t>(m_historyLength)]();
}

CUpsampler::~CUpsampler()
{
    delete[] m_history;
}

void CUpsampler::SetFactor(int32_t factor, int32_t /*tapsPerPhase*/)
{
    m_factor = std::clamp(factor, 1, 4);
}

void CUpsampler::Reset()
{
    std::fill(m_history, m_history + m_historyLength, 0.0f);
}

void CUpsampler::Process(const float* source, float* destination, int32_t count)
{
    float p = m_history[0];
    float* d = destination;
    for (int32_t i = 0; i < count; ++i)
    {
        const float c = source[i];
        switch (m_factor)
        {
        case 1:
            *d++ = c;
            break;
        case 2:
            *d++ = p;
            *d++ = (c + p) * 0.5f;
            break;
        case 3:
            *d++ = p;
            *d++ = 0.667f * p + 0.333f * c;
            *d++ = 0.667f * c + 0.333f * p;
            break;
        default:
            *d++ = p;
            *d++ = 0.75f * p + 0.25f * c;
            *d++ = (c + p) * 0.5f;
            *d++ = 0.75f * c + 0.25f * p;
            break;
        }
        p = c;
    }
    m_history[0] = p;
}

CHalfRateDecimator::CHalfRateDecimator(int32_t factor, int32_t taps) : m_factor(factor)
{
    (void)taps; // the kernel is always 16 taps
    DesignDecimationKernel(m_kernel, factor >= 1 ? factor : 2, 16, &m_cutoff);
}

void CHalfRateDecimator::Process(const float* source, float* destination, int32_t frames, int32_t channels) const
{
    if (m_factor != 2 || frames <= 0)
        return;
    const int32_t stride = channels == 1 ? 1 : 2;
    for (int32_t c = 0; c < stride; ++c)
    {
        for (int32_t j = 0; j < frames / 2; ++j)
        {
            float sum = 0.0f;
            for (int32_t t = 0; t < 16; ++t)
            {
                const int32_t x = 2 * j + t - 8;
                if (x >= 0 && x < frames)
                    sum += m_kernel[t] * source[x * stride + c];
            }
            destination[j * stride + c] = sum;
        }
    }
}
