// FFTW, loaded at run time so that nothing but the benchmarks depends on it: the few entry
// points they use, with their published C signatures.
#pragma once
#include <cstddef>
#include <dlfcn.h>

namespace benchsupport
{
using FftwPlan = void*;
using PlanDft1d = FftwPlan (*)(int, float (*)[2], float (*)[2], int, unsigned);
using Execute = void (*)(FftwPlan);
using DestroyPlan = void (*)(FftwPlan);
using Malloc = void* (*)(size_t);
using Free = void (*)(void*);
inline constexpr int kFftwForward = -1;
inline constexpr int kFftwBackward = 1;
inline constexpr unsigned kFftwMeasure = 0;

struct SFftw
{
    void* library = nullptr;
    PlanDft1d plan = nullptr;
    Execute execute = nullptr;
    DestroyPlan destroy = nullptr;
    Malloc alloc = nullptr;
    Free release = nullptr;

    SFftw()
    {
        library = dlopen("libfftw3f.so.3", RTLD_NOW);
        if (!library)
            return;
        plan = reinterpret_cast<PlanDft1d>(dlsym(library, "fftwf_plan_dft_1d"));
        execute = reinterpret_cast<Execute>(dlsym(library, "fftwf_execute"));
        destroy = reinterpret_cast<DestroyPlan>(dlsym(library, "fftwf_destroy_plan"));
        alloc = reinterpret_cast<Malloc>(dlsym(library, "fftwf_malloc"));
        release = reinterpret_cast<Free>(dlsym(library, "fftwf_free"));
    }
    bool Ready() const { return plan && execute && destroy && alloc && release; }
};

inline const SFftw& Fftw()
{
    static const SFftw fftw;
    return fftw;
}
} // namespace benchsupport
