#include "engine/SampledNoises.h"

const std::vector<SSampledNoise*>& GetSampledNoises()
{
    // Nothing loads the recorded noises yet.
    static const std::vector<SSampledNoise*> none;
    return none;
}
