// Whole-factor rate changers: the windowed-sinc decimator that brings the synth
// instance's oversampled output back to the host rate, the linear upsampler of
// its audio input, and the fixed 16-tap half-rate decimator of sample export.
#pragma once
#include <cstdint>

// Blackman-windowed sinc low-pass of taps coefficients for decimation by factor.
void DesignDecimationKernel(float* kernel, int32_t factor, int32_t taps, float* cutoff);

class CDecimator
{
public:
    // taps: a power of two, a multiple of 16, at most historyLength / 2.
    CDecimator(int32_t factor, int32_t historyLength, int32_t taps);
    ~CDecimator();
    CDecimator(const CDecimator&) = delete;
    CDecimator& operator=(const CDecimator&) = delete;

    void Design(int32_t factor, int32_t taps);
    // Writes n / factor frames per channel; factors other than 2, 3 and 4 write nothing. noise
    // (one value per input sample, or null) is the synth instance's anti-denormal block, added
    // to both channels before they enter the filter.
    void Process(const float* leftIn, const float* rightIn, float* leftOut, float* rightOut, int32_t n,
                 const float* noise);
    void Reset();

    const float* GetKernel() const { return m_kernel; }
    int32_t GetTaps() const { return m_taps; }
    float GetCutoff() const { return m_cutoff; }

private:
    float* m_kernel = nullptr;
    float* m_leftHistory = nullptr;
    float* m_rightHistory = nullptr;
    float m_cutoff = 0.0f;
    int32_t m_historyLength = 0;
    int32_t m_position = 0;
    int32_t m_ringMask = 0;
    int32_t m_factor = 0;
    int32_t m_taps = 0;
    void* m_kernelRaw = nullptr;
    void* m_leftRaw = nullptr;
    void* m_rightRaw = nullptr;
};

class CUpsampler
{
public:
    CUpsampler(int32_t factor, int32_t historyLength, int32_t taps);
    ~CUpsampler();
    CUpsampler(const CUpsampler&) = delete;
    CUpsampler& operator=(const CUpsampler&) = delete;

    void SetFactor(int32_t factor, int32_t tapsPerPhase);
    // Writes count x factor samples, lagging the input by one input sample.
    void Process(const float* source, float* destination, int32_t count);
    void Reset();

private:
    float* m_history = nullptr;
    int32_t m_factor = 1;
    int32_t m_historyLength = 0;
};

class CHalfRateDecimator
{
public:
    CHalfRateDecimator(int32_t factor, int32_t taps);
    // Writes frames / 2 frames; mono (channels 1) or interleaved stereo.
    void Process(const float* source, float* destination, int32_t frames, int32_t channels) const;

private:
    float m_kernel[16] = {};
    float m_cutoff = 0.0f;
    int32_t m_taps = 16;
    int32_t m_halfTaps = 8;
    int32_t m_mask = 15;
    int32_t m_factor = 2;
};
