#include "dsp/DriftGenerator.h"

#include <algorithm>
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "foundation/Random.h"

CDriftGenerator::CDriftGenerator()
{
    Seed(0.0f);
}

uint32_t CDriftGenerator::Draw()
{
    m_state = NextRandomState(m_state);
    return m_state & 0x7FFF;
}

void CDriftGenerator::StartSegmentLength()
{
    const uint32_t r1 = Draw();
    int32_t length = m_minimum + static_cast<int32_t>(static_cast<float>(m_maximum - m_minimum) *
                                                     static_cast<float>(r1) * (1.0f / 32768.0f));
    // A range that does not give a positive length would divide by zero.
    if (length < 1)
        length = 1;
    m_length = length;
    m_reciprocalLength = 1.0f / static_cast<float>(length);
}

void CDriftGenerator::Seed(float fraction)
{
    m_state = static_cast<uint32_t>(VelmoraRand());
    m_start = 0.0f;
    m_sign = -0.5f;
    StartSegmentLength();
    const uint32_t r2 = Draw();
    int32_t position = static_cast<int32_t>(static_cast<float>(m_length) * fraction);
    if (position < 0 || position >= m_length)
        position = position < 0 ? 0 : m_length - 1;
    m_position = position;
    m_target = static_cast<float>(r2) * (1.0f / 262144.0f) + 0.375f;
    m_delta = m_target;
}

void CDriftGenerator::Restart(float fraction)
{
    Seed(fraction);
}

void CDriftGenerator::SetSegmentRange(int32_t minimum, int32_t maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

float CDriftGenerator::Step(float randomness, bool segmentEnds, bool withRange, int32_t minimum, int32_t maximum)
{
    const int32_t p = m_position;
    m_position = p + 1;
    float y = m_start;
    if (const CSampleRateTables* tables = GetSampleRateTables())
    {
        const int16_t ph = static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(p) * static_cast<float>(kParameterFullScale) * m_reciprocalLength));
        const int32_t i = ph >> 7;
        const int32_t f = ph & 127;
        const float* curve = tables->DriftShapeCurve;
        y = (curve[i] + static_cast<float>(f) * curve[128 + i]) * m_delta + m_start;
    }
    if (segmentEnds)
    {
        if (withRange)
        {
            m_minimum = minimum;
            m_maximum = maximum;
        }
        m_start = m_target;
        m_position = 0;
        StartSegmentLength();
        const uint32_t r2 = Draw();
        const float target = (static_cast<float>(r2) * randomness * (1.0f / 32768.0f) + (1.0f - randomness)) * m_sign;
        m_sign = -m_sign;
        m_target = target;
        m_delta = target - m_start;
    }
    return y;
}

float CDriftGenerator::Next(float randomness)
{
    return Step(randomness, m_position + 1 >= m_length, false, 0, 0);
}

float CDriftGenerator::NextWithRange(int32_t minimum, int32_t maximum, float randomness)
{
    const int32_t next = m_position + 1;
    return Step(randomness, next >= m_length || next > maximum, true, minimum, maximum);
}

void CDriftGenerator::SkipWithRange(int32_t steps, int32_t minimum, int32_t maximum, float randomness)
{
    while (steps > 0)
    {
        // Steps that only move inside the segment, then the one that ends it.
        const int64_t end = std::min<int64_t>(m_length, static_cast<int64_t>(maximum) + 1);
        const int64_t inside = std::max<int64_t>(0, end - 1 - m_position);
        if (steps <= inside)
        {
            m_position += steps;
            return;
        }
        m_position += static_cast<int32_t>(inside);
        steps -= static_cast<int32_t>(inside);
        NextWithRange(minimum, maximum, randomness);
        --steps;
    }
}
