// One block of the state-variable filter's sample loop: what it reads and the states it
// updates. A plain description without functions, so that the loops built for each
// instruction set can share it.
#pragma once
#include <cstdint>

// Everything one block of the loop reads, and the four integrator states it updates.
struct SSvfBlock
{
    const float* in = nullptr;  // interleaved stereo
    float* out = nullptr;       // interleaved stereo
    int frames = 0;
    float inputGain = 0.1f;     // 0.1 x pregain
    int32_t position = 0;       // cutoff position x 512, fixed point
    int32_t positionStep = 0;
    const float* zdfGain = nullptr;     // tan(pi f / rate), index 2P
    const float* highPitch = nullptr;   // high-pitch gain, index 2P
    const float* feedbackScale = nullptr;  // character or unit table, index P
    float resonanceLow = 0.0f, resonanceHigh = 0.0f;
    float drive = 0.0f;          // d
    float bandDrive = 1.0f;      // Q = 1 + d
    float outputDrive = 1.0f;    // D = 3d + 1
    float gain = 0.0f, gainStep = 0.0f;  // output gain x 10 and its per-frame step
    float wLow = 1.0f, wBand = 0.0f, wHigh = 0.0f;
    float state[4] = {};  // left s1, s2, right s1, s2
};
