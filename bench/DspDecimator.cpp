// Cost of bringing an oversampled stereo sub-block back to the host rate.
#include "dsp/Decimation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Times the decimator and the upsampler on sub-blocks of 128 host-rate frames. Both objects are
// built before the loop, and the decimator's filter is designed there too, so the loop repeats
// Process on one object and one input. Items count host-rate frames whatever the factor, so rates
// for different factors compare directly.
static void BM_Decimator(benchmark::State& state)
{
    const int factor = static_cast<int>(state.range(0));
    const int taps = static_cast<int>(state.range(1));
    // The input grows with the factor: factor 3 feeds 384 frames for 128 host frames.
    const int n = 128 * factor; // one sub-block of 128 host frames
    CDecimator d(factor, 2048, 32);
    d.Design(factor, taps);
    std::vector<float> l(n), r(n), lo(n), ro(n);
    for (int i = 0; i < n; ++i)
    {
        l[i] = std::sin(0.01f * i);
        r[i] = std::cos(0.013f * i);
    }
    for (auto _ : state)
    {
        d.Process(l.data(), r.data(), lo.data(), ro.data(), n, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 128);
}
BENCHMARK(BM_Decimator)->Args({2, 64})->Args({3, 128})->Args({4, 128});

static void BM_Upsampler(benchmark::State& state)
{
    const int factor = static_cast<int>(state.range(0));
    CUpsampler u(factor, 2048, 16);
    // Sized for 4, the largest factor registered below.
    std::vector<float> in(128, 0.5f), out(128 * 4);
    for (auto _ : state)
    {
        u.Process(in.data(), out.data(), 128);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 128);
}
BENCHMARK(BM_Upsampler)->Arg(2)->Arg(4);
