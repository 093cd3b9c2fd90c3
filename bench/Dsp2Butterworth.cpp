// Unrolled Butterworth cascade kernels on one 128-frame stereo block, fixed and gliding cutoff.
#include "dsp/ButterworthKernels.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
// Entry j holds tan(pi * f / 44100) for f = 12.3039 * 2^(j / 768) Hz, so 768 entries span an
// octave: entry 768 stands for about 24.6 Hz, and the last for about 19.98 kHz. That is below half
// the sample rate, where the tangent would grow without bound.
const std::vector<float>& TanTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(8192);
        for (int j = 0; j < 8192; ++j)
            t[j] = static_cast<float>(std::tan(3.14159265358979323846 * 12.3039 * std::pow(2.0, j / 768.0) / 44100.0));
        return t;
    }();
    return table;
}

// The parameter picks both the kernel and the type of its state: double for the high-pass, float
// for the low-pass.
template <bool HighPass>
void BM_Dsp2Butterworth(benchmark::State& state)
{
    const int sections = static_cast<int>(state.range(0));
    const bool glide = state.range(1) != 0;
    constexpr unsigned kFrames = 128;
    // There is one offset for every four frames, 32 in all.
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames), offsets(kFrames / 4, 1e-20f);
    for (unsigned i = 0; i < kFrames; ++i)
        inL[i] = inR[i] = static_cast<float>(std::sin(i * 0.1));
    using State = std::conditional_t<HighPass, double, float>;
    // Kept across passes, so each block continues the filter from where the last one left it.
    State s[6][4] = {};
    float start = 3000.0f;
    for (auto _ : state)
    {
        // When gliding, the cutoff climbs 50 Hz per block, from 3000 to 3050 and so on; 6000 still
        // goes on to 6050, and the next block sweeps back down to 3000. Otherwise start and end
        // stay equal.
        const float end = glide ? (start > 6000.0f ? 3000.0f : start + 50.0f) : start;
        if constexpr (HighPass)
            ProcessHighpassCascadeStereo(inL.data(), inR.data(), outL.data(), outR.data(), offsets.data(), kFrames,
                                         sections, start, end, TanTable().data(), s[0], s[1], s[2], s[3], s[4], s[5]);
        else
            ProcessLowpassCascadeStereo(inL.data(), inR.data(), outL.data(), outR.data(), offsets.data(), kFrames,
                                        sections, start, end, TanTable().data(), s[0], s[1], s[2], s[3], s[4], s[5]);
        // The next block starts at the cutoff this one reached, so the glide has no jumps between
        // blocks.
        start = end;
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
} // namespace

// Gives six runs per filter type: 1, 2 and 4 sections, each with a fixed and a gliding cutoff.
BENCHMARK_TEMPLATE(BM_Dsp2Butterworth, false)->ArgsProduct({{1, 2, 4}, {0, 1}})->ArgNames({"sections", "glide"});
BENCHMARK_TEMPLATE(BM_Dsp2Butterworth, true)->ArgsProduct({{1, 2, 4}, {0, 1}})->ArgNames({"sections", "glide"});
