// Coefficient record of one first- or second-order IIR section, used to design filters,
// draw their responses and run recorded audio through them. It holds no signal state.
#pragma once
#include <cstdint>

// Section types: the first-order designs know low-pass, high-pass and all-pass, the second-order
// ones low-pass, high-pass, band-pass and notch; the morphing section is a type of its own.
enum EBiquadFilterType : int32_t
{
    kBiquadLowPass = 0,
    kBiquadHighPass = 1,
    kBiquadBandPass = 2,
    kBiquadNotch = 3,
    kBiquadMorphing = 7,
    kBiquadAllPass = 9,
};

class CBiquadFilter
{
public:
    CBiquadFilter();

    CBiquadFilter& SetFirstOrder(int32_t type, float frequency, float gain);
    CBiquadFilter& SetSecondOrder(int32_t type, float frequency, float q, float gain);
    CBiquadFilter& SetMorphingFilter(float morphPosition, float frequency, float q, float gain);
    void UpdateCoefficients();
    // H at a frequency normalised to Nyquist; writes (re, im) and returns destination.
    float* GetComplexResponse(float* destination, float frequency) const;

    // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float morphPosition = 0.0f;
    int32_t order = 0;
    int32_t type = 0;
    float frequency = 0.0f; // normalised to Nyquist; the Butterworth designers store k here
    float q = 0.0f;
    float gain = 1.0f;
};

// Fill order/2 sections with a Butterworth cascade for the prewarped corner k = tan(pi f / fs).
// Orders other than 2, 4, 6 and 8 write nothing.
void DesignButterworthLowPass(int32_t order, float k, CBiquadFilter* sections);
void DesignButterworthHighPass(int32_t order, float k, CBiquadFilter* sections);

// Section qualities of a Butterworth cascade of 1 to 4 sections, highest first, and their doubles.
const float* GetButterworthQualities(int32_t sectionCount);
const float* GetButterworthDoubleQualities(int32_t sectionCount);
