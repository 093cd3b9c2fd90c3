// Radix-2 Fourier transform of a power-of-two size on single-precision complex values, with its
// analysis window and the spectral operations that the wave tools and editors build on it.
#pragma once
#include <cstdint>
#include <vector>

// Fills destination[0 .. length-1] with a periodic window: 0 rectangular, 1 Hamming, 2 Hann,
// 3 exact Blackman, anything else all zero.
void BuildAnalysisWindow(int32_t kind, int32_t length, float* destination);

class CFFT
{
public:
    // size: a power of two, at least 4; inputLength 0 means the whole size.
    CFFT(int32_t size, int32_t windowKind, int32_t inputLength = 0);
    ~CFFT();
    CFFT(const CFFT&) = delete;
    CFFT& operator=(const CFFT&) = delete;

    // Forward transform of inputLength samples (windowed, zero-padded), scaled by 1/n.
    void Forward(const float* input, float* spectrum);
    // Real inverse transform, no scaling. The spectrum is scratch afterwards (mirror rewrites its
    // upper half).
    void Inverse(float* spectrum, float* output, bool mirror, bool normalise);
    // Direct summation for every step-th bin (unwindowed), scaled by 1/n.
    void ComputeSpectrumDirect(const float* input, float* spectrum, int32_t step);
    void ComputeSpectrum(const float* input, float* spectrum) { ComputeSpectrumDirect(input, spectrum, 1); }
    void ApplyBandLimit(const float* spectrum, float* output, float cutoffRatio, float slope, float floor,
                        const float* gains, bool slopeKind);
    void ApplySpectralGain(const float* spectrum, float* output, float* gains);
    void GetBinLevels(const float* spectrum, float* destination);
    void ComputeSpectralEnvelope(const float* spectrum, float* destination, int32_t pointCount,
                                 float fundamental, int32_t sampleRate, float smoothing, bool linearAxis);
    const float* GetBinTable() const { return m_binTable.data(); }
    void MakeBin(float level, float phase, float* destination) const;
    int32_t GetSize() const { return m_size; }
    int32_t GetInputLength() const { return m_inputLength; }

private:
    void LoadWorkFromSpectrum(const float* spectrum);
    // Inverse transform of the work area; only real parts are written.
    void RunInverse(float* output);

    int32_t m_inputLength;
    int32_t m_size;
    int32_t m_mask;
    int32_t m_stages;
    std::vector<float> m_window;
    float m_phaseScale;
    std::vector<float> m_twiddles;    // n complex: cos, sin of 2 pi k / n
    int32_t m_windowKind;
    std::vector<float> m_binTable;    // n/2 + 1
    std::vector<int32_t> m_bitReversal;
    std::vector<float> m_curves[2][128]; // [0] step kind, [1] slope kind; empty until first use
    bool m_levelsValid = false;
    std::vector<float> m_levels;
    // One aligned block: the work area as n real parts then n imaginary parts, then per stage
    // (half = n/2, n/4, ... 2) the cosines and then the sines of its butterflies' angles.
    std::vector<float> m_storage;
    float* m_re = nullptr;
    float* m_im = nullptr;
    float* m_stageCos = nullptr;
    float* m_stageSin = nullptr;
    bool m_wide = false;               // eight-float passes (AVX, n >= 64)
};
