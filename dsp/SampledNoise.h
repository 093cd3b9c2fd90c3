// The engine's recorded noise sources as the DSP toolkit reads them: the records and the two
// process-wide lists. The engine loads the recordings and hands the lists in; its end takes
// them back.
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

// Hands in the engine's lists (they stay the engine's and must outlive the call of
// ReleaseSampledNoiseLists).
void SetSampledNoiseLists(const std::vector<SSampledNoise*>* noises, const std::vector<SSampledNoise*>* hiss);
// Forgets the engine's lists (its destruction), so readers see empty lists again.
void ReleaseSampledNoiseLists();
