/*
 * Measures how loud a stereo stream gets: samples pass through a shelf and a high-pass, their
 * squares are summed into ring slots, and at a fixed step the ring is averaged into an RMS whose
 * maximum is kept. Init must run first, since it sizes the ring and designs the filters. Process
 * then takes one block of the agreed size per call, while filter states, slot sums and the ring
 * carry over between calls.
 */
#include "dsp/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

void CLoudnessMeter::Init(int32_t sampleRate, int32_t blockSize, int32_t windowMs, int32_t stepMs)
{
    m_sampleRate = sampleRate;
    m_blockSize = std::max(blockSize, 1);
    const int64_t perBlock = static_cast<int64_t>(m_blockSize) * 1000;
    // At 48000 Hz with blocks of 64, a 400 ms window gives 19200000 / 64000 = 300 blocks. The
    // floor of 1 keeps very short windows measurable.
    m_windowBlocks = static_cast<int32_t>(std::max<int64_t>(1, static_cast<int64_t>(sampleRate) * windowMs / perBlock));
    m_blocksPerStep = static_cast<int32_t>(std::max<int64_t>(1, static_cast<int64_t>(sampleRate) * stepMs / perBlock));
    // Rounded up so that the slots fit the ring: 2250 blocks give 3 blocks per slot and 750 slots.
    // The slot count rounds down, so the scale below uses the blocks really covered instead of
    // m_windowBlocks.
    m_blocksPerSlot = (m_windowBlocks + kRingSize - 1) / kRingSize;
    m_ringSlots = m_windowBlocks / m_blocksPerSlot;
    m_windowScale = 1.0f / (static_cast<float>(m_ringSlots) * static_cast<float>(m_blocksPerSlot) *
                            static_cast<float>(m_blockSize));
    m_ringIndex = 0;
    m_blockCounter = 0;
    m_slotBlocks = 0;
    m_slotSum[0] = m_slotSum[1] = 0.0f;
    m_loudestWindow = 0.0f;
    m_peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        std::fill(m_ring[c], m_ring[c] + m_ringSlots, 0.0f);

    const double r = sampleRate > 0 ? sampleRate : 44100;
    {
        const double k = std::tan(5284.078578647624 / r);
        const double vh = 1.5848647011302448, c1 = 1.7799278940418206, c2 = 1.4140766640886218;
        const double a0 = 1 + c2 * k + k * k;
        // Dividing by a0 here lets RunBiquad work without a leading feedback coefficient.
        m_shelf[0] = static_cast<float>((vh + c1 * k + k * k) / a0);
        m_shelf[1] = static_cast<float>(2 * (k * k - vh) / a0);
        m_shelf[2] = static_cast<float>((vh - c1 * k + k * k) / a0);
        m_shelf[3] = static_cast<float>(2 * (k * k - 1) / a0);
        m_shelf[4] = static_cast<float>((1 - c2 * k + k * k) / a0);
    }
    {
        const double k = std::tan(119.80611514566837 / r);
        const double c = 1.998692705766438;
        const double a0 = 1 + c * k + k * k;
        m_highPass[0] = 1.0f;
        m_highPass[1] = -2.0f;
        m_highPass[2] = 1.0f;
        m_highPass[3] = static_cast<float>(2 * (k * k - 1) / a0);
        m_highPass[4] = static_cast<float>((1 - c * k + k * k) / a0);
    }
    std::fill(m_shelfState, m_shelfState + 4, 0.0f);
    std::fill(m_highPassState, m_highPassState + 4, 0.0f);
}

void CLoudnessMeter::GetCoefficients(float shelf[5], float highPass[5]) const
{
    std::copy(m_shelf, m_shelf + 5, shelf);
    std::copy(m_highPass, m_highPass + 5, highPass);
}

namespace
{
// Direct form II biquad; states w1 at [channel], w2 at [2 + channel].
inline void RunBiquad(const float* c, float* state, int channel, const float* in, float* out, int32_t count)
{
    float w1 = state[channel], w2 = state[2 + channel];
    for (int32_t i = 0; i < count; ++i)
    {
        const float w = in[i] - c[3] * w1 - c[4] * w2;
        out[i] = c[0] * w + c[1] * w1 + c[2] * w2;
        // w2 has to take the old w1 before w1 is replaced.
        w2 = w1;
        w1 = w;
    }
    state[channel] = w1;
    state[2 + channel] = w2;
}
}

void CLoudnessMeter::Filter(const float* in, float* stage1, float* weighted, int32_t count, int channel)
{
    RunBiquad(m_shelf, m_shelfState, channel, in, stage1, count);
    RunBiquad(m_highPass, m_highPassState, channel, stage1, weighted, count);
}

void CLoudnessMeter::Process(const float* left, const float* right)
{
    if (m_ringSlots <= 0)
        return;
    const float* in[2] = {left, right};
    for (int c = 0; c < 2; ++c)
    {
        float sum = 0.0f;
        // Long blocks are cut to the size of the scratch arrays; the filter states carry over, so
        // the cuts do not change the result.
        for (int32_t start = 0; start < m_blockSize; start += kMaxBlock)
        {
            const int32_t count = std::min(kMaxBlock, m_blockSize - start);
            const float* x = in[c] + start;
            for (int32_t i = 0; i < count; ++i)
                m_peak = std::max(m_peak, std::fabs(x[i]));
            Filter(x, m_stage1[c], m_weighted[c], count, c);
            for (int32_t i = 0; i < count; ++i)
                sum += m_weighted[c][i] * m_weighted[c][i];
        }
        m_slotSum[c] += sum;
    }
    if (++m_slotBlocks >= m_blocksPerSlot)
    {
        m_ring[0][m_ringIndex] = m_slotSum[0];
        m_ring[1][m_ringIndex] = m_slotSum[1];
        m_slotSum[0] = m_slotSum[1] = 0.0f;
        m_slotBlocks = 0;
        if (++m_ringIndex >= m_ringSlots)
            m_ringIndex = 0;
    }
    // Runs after the slot is stored, so a window ending on this block includes it. A partly summed
    // slot is left out until it is complete.
    if (++m_blockCounter >= m_blocksPerStep)
    {
        m_blockCounter = 0;
        for (int c = 0; c < 2; ++c)
        {
            float sum = 0.0f;
            for (int32_t i = 0; i < m_ringSlots; ++i)
                sum += m_ring[c][i];
            // The channels compete instead of being added: the louder one sets the result. Slots
            // not yet filled count as silence, so the first windows read low.
            m_loudestWindow = std::max(m_loudestWindow, std::sqrt(sum * m_windowScale));
        }
    }
}
