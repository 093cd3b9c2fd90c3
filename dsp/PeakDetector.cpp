#include "dsp/PeakDetector.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

void CPeakDetector::Init(int32_t sampleRate, int32_t attackMs, int32_t releaseMs)
{
    m_sampleRate = sampleRate;
    m_attackTime = std::max(attackMs, 1);
    m_releaseTime = std::max(releaseMs, 100);
    m_leftEnvelope = 0.0f;
    m_rightEnvelope = 0.0f;
    m_coefficientBlockLength = 0;
}

void CPeakDetector::ComputeCoefficients(int32_t count)
{
    const float k = 1.0f / (static_cast<float>(count) * 1000.0f);
    const float attackBlocks = static_cast<float>(static_cast<int64_t>(m_sampleRate) * m_attackTime) * k;
    const float releaseBlocks = static_cast<float>(static_cast<int64_t>(m_sampleRate) * m_releaseTime) * k;
    // ln(1000): the envelope covers 60 dB within the time.
    m_attackCoefficient = static_cast<float>(std::exp(-6.9078 / static_cast<double>(attackBlocks)));
    m_attackComplement = 1.0f - m_attackCoefficient;
    m_releaseCoefficient = static_cast<float>(std::exp(-6.9078 / static_cast<double>(releaseBlocks)));
    m_releaseComplement = 1.0f - m_releaseCoefficient;
    m_coefficientBlockLength = count;
}

namespace
{
// The largest magnitude, NaN skipped, as the running max(peak, |x|) from 0 gives it; the
// largest of a set does not depend on the order it is taken in, so four lanes take it at once.
// (maxps returns its second operand when either is NaN: the running peak.)
inline float BlockPeak(const float* x, int32_t count)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 lanes = _mm_setzero_ps();
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        lanes = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), lanes);
    float l[4];
    _mm_storeu_ps(l, lanes);
    float peak = 0.0f;
    for (float v : l)
        peak = std::max(peak, v);
    for (; i < count; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}
}

void CPeakDetector::Process(const float* left, const float* right, int32_t count)
{
    if (count != m_coefficientBlockLength)
        ComputeCoefficients(count);
    const float peaks[2] = {BlockPeak(left, count), BlockPeak(right, count)};
    float* envelopes[2] = {&m_leftEnvelope, &m_rightEnvelope};
    for (int c = 0; c < 2; ++c)
    {
        float e = *envelopes[c];
        const float p = peaks[c];
        if (e >= p)
            e = e * m_releaseCoefficient + p * m_releaseComplement;
        else
            e = p * m_attackComplement + e * m_attackCoefficient;
        *envelopes[c] = e + 1e-11f;
    }
    m_leftLevel.store(m_leftEnvelope, std::memory_order_relaxed);
    m_rightLevel.store(m_rightEnvelope, std::memory_order_relaxed);
}

void CPeakDetector::GetLevels(float* left, float* right) const
{
    *left = m_leftLevel.load(std::memory_order_relaxed);
    *right = m_rightLevel.load(std::memory_order_relaxed);
}
