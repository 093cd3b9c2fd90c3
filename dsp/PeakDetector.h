// Block-wise peak follower of a stereo output for the editor's level meters.
// Plain base of the synth instance and of each layer (no virtual operations).
#pragma once
#include <atomic>
#include <cstdint>

class CPeakDetector
{
public:
    // Attack at least 1 ms, release at least 100 ms; coefficients follow on the next block.
    void Init(int32_t sampleRate, int32_t attackMs, int32_t releaseMs);
    void Process(const float* left, const float* right, int32_t count);
    void GetLevels(float* left, float* right) const;

private:
    void ComputeCoefficients(int32_t count);

    float m_attackCoefficient = 0.0f;
    float m_attackComplement = 0.0f;
    float m_releaseCoefficient = 0.0f;
    float m_releaseComplement = 0.0f;
    float m_leftEnvelope = 0.0f;
    float m_rightEnvelope = 0.0f;
    // Read by the editor without the render's lock.
    std::atomic<float> m_leftLevel {0.0f};
    std::atomic<float> m_rightLevel {0.0f};
    int32_t m_coefficientBlockLength = 0;
    int32_t m_sampleRate = 0;
    int32_t m_attackTime = 0;
    int32_t m_releaseTime = 0;
};
