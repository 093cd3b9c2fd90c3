// The engine's recorded noise sources, played by oscillators and drawn by module displays.
#pragma once
#include <cstdint>
#include <vector>

#include "dsp/SampledNoise.h"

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
