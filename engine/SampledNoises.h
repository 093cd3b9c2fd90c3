// The engine's recorded noise sources, played by oscillators and drawn by module displays.
#pragma once
#include <cstdint>
#include <vector>

struct SSampledNoise
{
    char name[64] = {};
    float gain = 0.0f;
    float* samples = nullptr;   // mono, owned by the engine
    int32_t sampleCount = 0;
    int32_t lastCrossing = 0;
    int32_t crossingCount = 0;
    int32_t startIndex = 0;
    int32_t crossings[256] = {};
    int32_t kind = 0;           // 0 generated, 1 noise, 2 hiss
};

// The sampled noise list in its order; empty until the engine has loaded the noises.
const std::vector<SSampledNoise*>& GetSampledNoises();
// The hiss list ("Off" first); empty likewise.
const std::vector<SSampledNoise*>& GetHissNoises();

// The recordings in their order: display name, kind, gain, sample count and the file name
// in the data folder's "Resources/Noises".
struct SSampledNoiseSource
{
    const char* name;
    int32_t kind;
    float gain;
    int32_t sampleCount;
    const char* fileName;
};
extern const SSampledNoiseSource kSampledNoiseSources[8];
extern const SSampledNoiseSource kHissNoiseSources[6];

// Forgets the engine's lists (its destruction), so readers see empty lists again.
void ReleaseSampledNoiseLists();
