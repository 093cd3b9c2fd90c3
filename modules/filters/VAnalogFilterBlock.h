// One block of the virtual-analog filter's loops: what it reads and the states it updates. A
// plain description without functions, so that the loops built for each instruction set can
// share it.
#pragma once
#include <cstdint>

// One channel's cascade: four stage states, the last fourth-stage output and the DC blocker.
struct SVaCascade
{
    float s[4] = {};
    float y4 = 0.0f;
    float h = 0.0f;
};

// The cutoff-dependent coefficients of one cascade, looked up per frame pair.
struct SVaCutoff
{
    float position = 0.0f, positionStep = 0.0f;  // grid position and its step per frame pair
};

struct SVaCoefficients
{
    float E, F, G, v;
};

// Everything one block of a loop reads, and the states it updates.
struct SVaBlock
{
    const float* in = nullptr;     // interleaved stereo
    const float* noise = nullptr;  // anti-denormal values, interleaved stereo; may be null
    float* out = nullptr;          // interleaved stereo
    int frames = 0;
    const float* pole = nullptr;     // bilinear pole table
    const float* gain = nullptr;     // bilinear gain table
    const float* comp0 = nullptr;    // feedback compensation tables i and i + 1
    const float* comp1 = nullptr;
    const float* trim = nullptr;     // feedback trim table, by cutoff position
    int32_t rateOffset = 0;          // 64 x rate semitone offset
    int32_t lastEntry = 0;           // last entry of the pole, gain and compensation tables
    float phi = 0.0f;                // compensation fraction
    float w = 0.0f, A = 0.0f;        // resonance and its trim share
    float inputGain = 0.1f;          // 0.1 x pregain
    float drive = 1.0f;              // D
    float dcGain = 1.0f, dcPole = 0.0f;
    SVaCutoff cutoff[2];
    float taps[2][5] = {};           // tap coefficients (x 10 x H) of the first pair
    float tapSteps[2][5] = {};       // their growth per frame pair
    float routing = 0.0f;            // dual: parallel (0) to serial (1)
    SVaCascade cascade[2][2];        // [filter][channel]
    float lastMix[2] = {};           // dual: filter 1's last mixed output per channel
    float lastInput[2] = {};         // dual: the last g_in x input per channel
};
