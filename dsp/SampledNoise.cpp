/*
 * Keeps two borrowed pointers to the engine's noise lists and answers with one shared empty list
 * while a pointer is unset, so readers need no null check.
 */
#include "dsp/SampledNoise.h"
#include "foundation/RegistrationHooks.h"

namespace
{
const std::vector<SSampledNoise*> g_none;
// The engine's lists, for readers that have no engine pointer.
const std::vector<SSampledNoise*>* g_noises = nullptr;
const std::vector<SSampledNoise*>* g_hiss = nullptr;
} // namespace

const std::vector<SSampledNoise*>& GetSampledNoises()
{
    return g_noises ? *g_noises : g_none;
}

const std::vector<SSampledNoise*>& GetHissNoises()
{
    return g_hiss ? *g_hiss : g_none;
}

void SetSampledNoiseLists(const std::vector<SSampledNoise*>* noises, const std::vector<SSampledNoise*>* hiss)
{
    g_noises = noises;
    g_hiss = hiss;
    // The hook's state follows the first list alone; a null hiss list still reads as empty.
    NoteRegistrationHook(kHookSampledNoiseLists, noises != nullptr);
}

void ReleaseSampledNoiseLists()
{
    g_noises = nullptr;
    g_hiss = nullptr;
    NoteRegistrationHook(kHookSampledNoiseLists, false);
}
