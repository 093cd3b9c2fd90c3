// Changes the length of one period of a periodic signal with a windowed-sinc low-pass whose
// cutoff follows the length ratio. Kernels are cached per ratio; the cache is safe to share
// between threads.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CCyclicResampler
{
public:
    static constexpr int32_t kMaxKernels = 256;

    // taps: 8, 16 or a multiple of 16 (other values are rounded up to the next of these).
    explicit CCyclicResampler(int32_t taps);
    ~CCyclicResampler();
    CCyclicResampler(const CCyclicResampler&) = delete;
    CCyclicResampler& operator=(const CCyclicResampler&) = delete;

    // source has room for 16 samples after the cycle (they are overwritten with its start).
    void Resample(float* source, float* destination, int32_t sourceLength, int32_t outputLength, int32_t stride);
    // Polyphase kernel (256 rows of taps coefficients) for a cutoff ratio; built on first use.
    // When the cache is full, the cached kernel of the nearest ratio serves.
    const float* GetKernel(float ratio);

    int32_t GetTaps() const { return m_taps; }
    int32_t GetKernelCount() const;

private:
    int32_t m_taps;
    float m_minimumRatio;
    mutable std::mutex m_lock; // guards the cache and the half prototype
    float m_ratios[kMaxKernels];
    float* m_kernels[kMaxKernels];
    int32_t m_kernelCount = 0;
    std::vector<float> m_halfPrototype;
};
