// The reverb's tail: the late feed summed to mono, five allpass diffuser stages in series, then
// twenty-four modulated, damped feedback lines with an allpass inside each loop; even lines add
// into the left output, odd lines into the right. The reverb owns one and drives it once a block.
#pragma once
#include <cstdint>

#include "dsp/DriftGenerator.h"

// A 64-byte aligned, zeroed float block, allocated outside the audio thread.
class CAlignedFloats
{
public:
    CAlignedFloats() = default;
    ~CAlignedFloats();
    CAlignedFloats(const CAlignedFloats&) = delete;
    CAlignedFloats& operator=(const CAlignedFloats&) = delete;

    void Allocate(int32_t count);
    void Clear();
    float* Get() const { return m_data; }
    int32_t GetCount() const { return m_count; }

private:
    float* m_data = nullptr;
    void* m_raw = nullptr;
    int32_t m_count = 0;
};

constexpr int kReverbLineCount = 24;
constexpr int kReverbDiffuserStages = 5;
constexpr int32_t kReverbDiffuserMask = 4095;

struct SReverbDiffuserStage
{
    int32_t length = 0;
    int32_t write = 0;
    int32_t read = 0;
    float coefficient = 0.6f;
    float* buffer = nullptr;  // kReverbDiffuserMask + 1 floats
};

struct SReverbLine
{
    float* buffer1 = nullptr;  // main delay
    uint32_t mask1 = 0;
    int32_t write1 = 0;
    double y = 0.0;            // low-pass state
    double b0 = 0.0;           // low-pass input gain, holding the feedback gain
    float a1 = 0.0f;
    float feedback = 0.0f;     // K
    int32_t target1 = -1, start1 = -1;  // main delay, 16.16
    int32_t allpassLength = 0;
    float* buffer2 = nullptr;  // allpass delay
    uint32_t mask2 = 0;
    int32_t write2 = 0;
    int32_t target2 = -1, start2 = -1;  // allpass delay, 16.16
};

// The late parameters of one block, read from the node by the reverb.
struct SReverbLateInputs
{
    float rate;           // R, internal
    int32_t frames;       // N
    int32_t oversampling;
    float decaySeconds;   // "tm"
    float diffusion;      // "df" 0..1
    float density;        // "dn" 0..1
    float depth;          // "dr" 0..1
    int32_t damping;      // "lp" raw, 0..16256
    int32_t speed;        // "ms" raw, 0..16256
};

class CReverbLateNetwork
{
public:
    CReverbLateNetwork();

    // Line and allpass buffers of these lengths (powers of two; at most 65536, the 16.16
    // positions' reach). Not for the audio thread.
    void Allocate(int32_t lineLength, int32_t allpassLength);
    void SetOversampling(int32_t factor);
    void Reset();
    void ClearBuffers();
    void ClearLowPassStates();

    // Once a block, before the lines run: delays, gains, damping, diffusion.
    void Update(const SReverbLateInputs& in, const float* cutoffTangents);
    // Blocks the reverb slept through: the drift generators alone move on, as that many Updates
    // with these inputs would move them.
    void SkipDrift(const SReverbLateInputs& in, int32_t blocks);
    // Mono diffuser: out[i] = the five stages applied to left[i] + right[i].
    void ProcessDiffuser(const float* left, const float* right, float* out, int frames, const float* noise);
    // Adds the lines' outputs; noise[p] is the noise block of line pair p.
    void ProcessLines(const float* in, float* outL, float* outR, int frames, const float* const noise[12]);

    int32_t GetDecaySamples() const { return m_decaySamples; }
    int32_t GetMinimumDelay() const { return m_minimumDelay; }
    float GetAllpassCoefficient() const { return m_allpassCoefficient; }
    SReverbLine& GetLine(int j) { return m_lines[j]; }
    SReverbDiffuserStage& GetStage(int k) { return m_stages[k]; }
    CDriftGenerator& GetDrift(int j) { return m_drift[j]; }
    int32_t GetLineLength() const { return m_lineLength; }
    int32_t GetAllpassBufferLength() const { return m_allpassBufferLength; }

private:
    // What the gains, damping, nominal delays and diffusion were last worked out from.
    struct SCoefficientInputs
    {
        float rate, decaySeconds, diffusion, density, depth;
        int32_t damping, oversampling;
        const float* tangents;
    };
    void UpdateCoefficients(const SReverbLateInputs& in, const float* cutoffTangents, float depth1);
    static bool SameInputs(const SCoefficientInputs& a, const SCoefficientInputs& b);

    SReverbDiffuserStage m_stages[kReverbDiffuserStages];
    SReverbLine m_lines[kReverbLineCount];
    CDriftGenerator m_drift[kReverbLineCount];
    CAlignedFloats m_diffuserMemory, m_lineMemory, m_allpassMemory;
    int32_t m_lineLength = 0;
    int32_t m_allpassBufferLength = 0;
    int32_t m_oversampling = 1;
    float m_allpassCoefficient = 0.0f;  // g
    int32_t m_decaySamples = 0;
    int32_t m_minimumDelay = 0;
    float m_nominalDelays[kReverbLineCount] = {};
    SCoefficientInputs m_coefficientInputs{};
    bool m_coefficientsValid = false;
};

// Running delays of one line over a block: 16.16 positions at the first frame, steps per frame.
struct SReverbLineRamp
{
    int32_t c1, s1, c2, s2;
};

// The twenty-four lines over a block in runs of up to 32 frames whose reads all lie behind what
// the run writes (the caller checks): reads first, the low-pass recursions side by side, then
// the writes, with each line's values those of the frame loop. One per instruction set.
using PFNReverbLineRuns = void (*)(SReverbLine* lines, const SReverbLineRamp* ramps, float g, const float* in,
                                   float* outL, float* outR, int frames, const float* const noise[12]);
void RunReverbLineRunsSse2(SReverbLine* lines, const SReverbLineRamp* ramps, float g, const float* in, float* outL,
                           float* outR, int frames, const float* const noise[12]);
void RunReverbLineRunsAvx2(SReverbLine* lines, const SReverbLineRamp* ramps, float g, const float* in, float* outL,
                           float* outR, int frames, const float* const noise[12]);

// One pair of lines over a block (the kernel ProcessLines runs twelve times).
void RunReverbLinePair(SReverbLine& even, SReverbLine& odd, float g, const float* in, float* outL, float* outR,
                       int frames, const float* noise);
