// Throughput of the block helpers at the engine's sub-block sizes.
#include "dsp/TableBuilders.h"
#include "dsp/VectorOps.h"

#include <benchmark/benchmark.h>

namespace
{
// Times stereo copy, add, gain-ramp and scaled-mix helpers on blocks of 32 to 512 frames. Each
// benchmark takes its block size from the argument, draws its streams from one set of six aligned
// buffers, and reports bytes per second from a stream count written by hand. That count has to
// follow the helper's inputs and outputs, or the reported throughput is wrong.
struct SBuffers
{
    explicit SBuffers(int frames)
    {
        for (int i = 0; i < 6; ++i)
        {
            // Twice the frame count leaves room for interleaved stereo in each buffer. The pointer
            // to work with goes into b, the one to free into raw.
            b[i] = AllocAlignedFloats(2 * frames, &raw[i]);
            for (int j = 0; j < 2 * frames; ++j)
                b[i][j] = 0.001f * static_cast<float>(j % 97);
        }
    }
    ~SBuffers()
    {
        for (void* r : raw)
            FreeAligned(r);
    }
    float* b[6];
    void* raw[6];
};

// Bytes moved per call: inputs read plus outputs written (and read when adding).
void SetBytes(benchmark::State& state, int frames, int streams)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames * streams * sizeof(float));
}
}

static void BM_CopyStereo(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SBuffers s(n);
    for (auto _ : state)
    {
        CopyStereo(s.b[0], s.b[1], s.b[2], s.b[3], n);
        benchmark::ClobberMemory();
    }
    // Two inputs and two outputs make four streams: at 32 frames, 4 * 32 * 4 = 512 bytes per call.
    SetBytes(state, n, 4);
}
BENCHMARK(BM_CopyStereo)->RangeMultiplier(2)->Range(32, 512);

static void BM_AddFloats(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SBuffers s(n);
    for (auto _ : state)
    {
        AddFloats(s.b[0], s.b[1], s.b[2], n);
        benchmark::ClobberMemory();
    }
    SetBytes(state, n, 3);
}
BENCHMARK(BM_AddFloats)->RangeMultiplier(2)->Range(32, 512);

static void BM_AddGainRampStereo(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SBuffers s(n);
    for (auto _ : state)
    {
        AddGainRampStereo(s.b[0], s.b[1], 0.3f, 0.7f, s.b[2], s.b[3], n);
        benchmark::ClobberMemory();
    }
    // Two inputs, plus two outputs that are both read and written because the helper adds: 2 + 2 *
    // 2 = 6.
    SetBytes(state, n, 6);
}
BENCHMARK(BM_AddGainRampStereo)->RangeMultiplier(2)->Range(32, 512);

static void BM_ApplyPannedGainRampInterleaved(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SBuffers s(n);
    float level = 0;
    for (auto _ : state)
    {
        level += ApplyPannedGainRampInterleaved(s.b[0], s.b[1], 0.2f, 0.4f, 0.6f, 0.8f, n, 1);
        benchmark::ClobberMemory();
    }
    // Using the summed return value keeps the compiler from dropping the level calculation.
    benchmark::DoNotOptimize(level);
    SetBytes(state, n, 6);
}
BENCHMARK(BM_ApplyPannedGainRampInterleaved)->RangeMultiplier(2)->Range(32, 512);

static void BM_MixScaled(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SBuffers s(n);
    for (auto _ : state)
    {
        MixScaled(s.b[0], 0.5f, s.b[1], 0.25f, s.b[2], n);
        benchmark::ClobberMemory();
    }
    SetBytes(state, n, 3);
}
BENCHMARK(BM_MixScaled)->RangeMultiplier(2)->Range(32, 512);
