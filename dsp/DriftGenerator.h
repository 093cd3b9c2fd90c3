// Slow random wander for "analog" imperfection: a raised-cosine glide from one random target to
// the next over segments of random length. A plain value object, stepped per sample or block.
#pragma once
#include <cstdint>

class CDriftGenerator
{
public:
    CDriftGenerator();

    // Re-seeds like the constructor and enters the first segment part-way (0 ... 1).
    void Restart(float fraction);
    // Takes effect at the next segment change.
    void SetSegmentRange(int32_t minimum, int32_t maximum);
    float Next(float randomness);
    // One step; the range is used for the next segment, and a maximum at or below the current
    // position ends the segment at once.
    float NextWithRange(int32_t minimum, int32_t maximum, float randomness);
    // As many NextWithRange steps with the same arguments, without their values.
    void SkipWithRange(int32_t steps, int32_t minimum, int32_t maximum, float randomness);

    int32_t GetLength() const { return m_length; }
    int32_t GetPosition() const { return m_position; }
    uint32_t GetState() const { return m_state; }
    float GetTarget() const { return m_target; }

private:
    void Seed(float fraction);
    uint32_t Draw();
    void StartSegmentLength();
    float Step(float randomness, bool segmentEnds, bool withRange, int32_t minimum, int32_t maximum);

    uint32_t m_state = 0;
    int32_t m_minimum = 5000;
    int32_t m_maximum = 10000;
    int32_t m_length = 1;
    int32_t m_position = 0;
    float m_sign = -0.5f;
    float m_start = 0.0f;
    float m_target = 0.0f;
    float m_delta = 0.0f;
    float m_reciprocalLength = 1.0f;
};
