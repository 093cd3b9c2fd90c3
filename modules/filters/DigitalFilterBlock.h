// One block of the digital filter's loop: what it reads and the states it updates. Plain
// descriptions without functions, so that the loops built for each instruction set can share
// them.
#pragma once
#include <cstdint>

// State of one channel: section delays, section 1's output of the previous frame (24 dB) and the
// scaled input of the previous frame (24 dB shelving).
struct SDigitalChannelState
{
    float w[2][2] = {};
    float section1 = 0.0f;
    float previousInput = 0.0f;
};

// One block's set-up of the digital filter loop.
struct SDigitalBlock
{
    const float* in = nullptr;
    float* out = nullptr;
    int frames = 0;
    const float* tanTable = nullptr;
    float position = 0.0f;      // p0
    float positionStep = 0.0f;  // per frame pair after the first group
    float q = 0.5f;             // section quality
    float sigma = 0.1f;         // input scale
    float drive = 1.0f;
    float gain = 1.0f, gainStep = 0.0f;
    float threshold = 1.0f, attack = 0.0f, decay = 0.0f;
    float denormalOffset = 0.0f;  // band-reject only
    // Morph and dual types: response row and fraction of each filter (rows 0 low-, 1 band-,
    // 2 high-pass).
    int row = 0, row2 = 0;
    float fraction = 0.0f, fraction2 = 0.0f;
    // Dual type: the second filter's cutoff ramp, routing and the two filters' weights.
    float position2 = 0.0f, positionStep2 = 0.0f;
    float routing = 0.0f, weight1 = 1.0f, weight2 = 1.0f;
    SDigitalChannelState* channels = nullptr;
    float* envelope = nullptr;
};

// The section coefficients at a cutoff position: quality q, prewarped tan table.
struct SDigitalCoefficients
{
    float beta, c1, c2, b0, b1, b2;
};
enum EDigitalResponse : int
{
    kDigitalLowPass = 0,
    kDigitalHighPass = 1,
    kDigitalBandPass = 2,
    kDigitalBandReject = 3,
    kDigitalMorph = 4,
};
