// Loudness of the synth instance's stereo output: K-weighting (ITU-R BS.1770
// shelf and high-pass), sums of squares per block in a ring, the RMS over a
// sliding window at a fixed step, the loudest window and the sample peak.
#pragma once
#include <cstdint>

class CLoudnessMeter
{
public:
    static constexpr int32_t kMaxBlock = 1024;
    static constexpr int32_t kRingSize = 1024;

    // Window and step in ms. A window longer than the ring holds sums of several
    // blocks per ring slot, so any rate and block size keep the whole window.
    void Init(int32_t sampleRate, int32_t blockSize, int32_t windowMs, int32_t stepMs);
    // One block of blockSize samples per channel.
    void Process(const float* left, const float* right);
    float GetLoudness() const { return m_loudestWindow * 1.4142f; }
    float GetPeak() const { return m_peak; }

    // Filter coefficients (b0, b1, b2, a1, a2) for checks and displays.
    void GetCoefficients(float shelf[5], float highPass[5]) const;
    int32_t GetWindowBlocks() const { return m_windowBlocks; }
    int32_t GetBlocksPerStep() const { return m_blocksPerStep; }

private:
    void Filter(const float* in, float* stage1, float* weighted, int32_t count, int channel);

    float m_stage1[2][kMaxBlock] = {};
    float m_weighted[2][kMaxBlock] = {};
    float m_ring[2][kRingSize] = {};
    int32_t m_windowBlocks = 0;   // blocks per window
    int32_t m_ringIndex = 0;
    int32_t m_blockSize = 0;
    int32_t m_sampleRate = 0;
    int32_t m_blocksPerStep = 0;
    int32_t m_blockCounter = 0;
    float m_loudestWindow = 0.0f;
    float m_peak = 0.0f;
    float m_windowScale = 0.0f;
    float m_shelf[5] = {};
    float m_highPass[5] = {};
    float m_shelfState[4] = {};   // left w1, right w1, left w2, right w2
    float m_highPassState[4] = {};
    // Ring slots in use and blocks summed into one slot (1 unless the window is long).
    int32_t m_ringSlots = 0;
    int32_t m_blocksPerSlot = 1;
    int32_t m_slotBlocks = 0;
    float m_slotSum[2] = {};
};
