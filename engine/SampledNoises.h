// The engine's recorded noise sources, played by oscillators and drawn by module displays.
#pragma once
#include <cstdint>
#include <vector>

struct SSampledNoise
{
    char name[64];
    float gain;
    float* samples;       // mono
    int32_t sampleCount;
    int32_t lastCrossing;
    int32_t crossingCount;
    int32_t startIndex;
    int32_t crossings[256];
    int32_t kind;         // 0 generated, 1 noise, 2 hiss
};

// The sampled noise list in its order; empty until the engine has loaded the noises.
const std::vector<SSampledNoise*>& GetSampledNoises();
