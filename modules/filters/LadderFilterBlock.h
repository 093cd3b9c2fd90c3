// One block of a ladder loop (transistor or diode): what it reads and the stage states it
// updates. A plain description without functions, so that the loops built for each
// instruction set can share it.
#pragma once
#include <cstdint>

// Everything one block of a ladder loop reads, and the stage states it updates.
struct SLadderBlock
{
    const float* in = nullptr;     // interleaved stereo
    const float* noise = nullptr;  // anti-denormal values, interleaved stereo; may be null
    float* out = nullptr;          // interleaved stereo
    int frames = 0;
    float inputGain = 0.1f;        // 0.1 x pregain
    int32_t position = 0;          // cutoff position x 512, fixed point
    int32_t positionStep = 0;      // per frame pair
    const float* zdfGain = nullptr;      // g = tan(pi f / rate), index 2P
    const float* onePole = nullptr;      // 1 / (1 + g), index 2P
    const float* gamma1 = nullptr;       // diode coupling factors, index 2P
    const float* gamma2 = nullptr;
    const float* gamma3 = nullptr;
    const float* highPitch = nullptr;    // high-pitch gain, read highPitchShift entries higher
    int32_t highPitchShift = 0;
    int32_t highPitchLast = 0;           // last readable index of highPitch
    const float* feedbackScale = nullptr;  // unit or character table, index P
    float resonanceLinear = 0.0f, resonanceExcess = 0.0f;
    float driveGain = 1.0f;        // 1 + 3d
    float makeup = 1.0f;           // drive make-up v'
    float tapInput = 0.0f, tap2 = 0.0f, tap4 = 1.0f;
    float gain = 0.0f, gainStep = 0.0f;  // start gain and per-frame step, before the factor 10
    float state[8] = {};           // left s1..s4, right s1..s4
};
