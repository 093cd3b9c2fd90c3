// The operator's block loop (interleaved stereo) for each operation (sum, product, greater, less), writing and adding,
// with all four ramps moving; blocks of 16 to 256 frames: ns per frame.
// Run from the repository root (make bench).
#include "modules/oscillators/Operator.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
// Arguments: frames, operation, add (1) or write (0).
void BM_OperatorBlock(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const int op = static_cast<int>(state.range(1));
    const bool add = state.range(2) != 0;
    const size_t samples = 2 * static_cast<size_t>(frames);
    std::vector<float> a(samples), b(samples), out(samples, 0.0f);
    for (int i = 0; i < 2 * frames; ++i)
    {
        a[size_t(i)] = std::sin(0.05f * static_cast<float>(i));
        b[size_t(i)] = 0.5f * std::cos(0.031f * static_cast<float>(i));
    }
    SOperatorBlock block;
    block.in1 = a.data();
    block.in2 = b.data();
    block.out = out.data();
    block.frames = frames;
    const float step = 0.25f / static_cast<float>(frames);
    block.offset1 = 0.1f;
    block.offset1Step = step;
    block.scale1 = 0.9f;
    block.scale1Step = -step;
    block.offset2 = -0.1f;
    block.offset2Step = step;
    block.scale2 = 1.1f;
    block.scale2Step = -step;
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        RenderOperatorBlock(block, op, add);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] =
        benchsupport::NanosecondsPer(start, static_cast<double>(state.iterations()) * frames);
}
}  // namespace

BENCHMARK(BM_OperatorBlock)->ArgsProduct({{16, 64, 256}, {0, 1, 2, 3}, {0, 1}});
