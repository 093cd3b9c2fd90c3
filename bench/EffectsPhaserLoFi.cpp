// The phaser (4 and 16 stages, coefficients ramping every block) and the lo-fi (with and without
// sample and hold) and distortion (straight curve, bias on) frame loops: ns per stereo frame at 48 kHz, blocks of 32 to 256 frames.
#include "modules/effects/Distortion.h"
#include "modules/effects/LoFi.h"
#include "modules/effects/PhaserEffect.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Times the phaser, lo-fi and distortion loops directly on their block and state structs, with no
// effect object around them. Each benchmark prepares sine input for 64 blocks, fills in the
// settings, then runs block after block with the state carried over. Thread CPU time divided by
// the frames processed gives the reported figure. Only the phaser changes its settings inside the
// loop.
std::vector<float> Input(int frames, float phase)
{
    // The 64 blocks here must match the b % 64 in the callers, which would otherwise read past the
    // end or leave input unused.
    std::vector<float> v(size_t(frames) * 64);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.5f * std::sin(0.031f * float(i) + phase);
    return v;
}

void BM_Phaser(benchmark::State& state)
{
    const int stages = int(state.range(0)), frames = int(state.range(1));
    // The noise input is a constant 1e-20: far below the signal, yet still a normal float, since
    // those reach down to about 1.2e-38.
    const std::vector<float> inL = Input(frames, 0.0f), inR = Input(frames, 1.0f), noise(size_t(frames), 1e-20f);
    std::vector<float> outL(static_cast<size_t>(frames)), outR(static_cast<size_t>(frames));
    SPhaserBlock block;
    block.stages = stages;
    block.wet = 0.5f;
    block.dry = 0.5f;
    block.feedback = 0.6f;
    SPhaserState st;
    st.Reset();
    int b = 0;
    double units = 0.0;
    // The clock covers the whole loop, so computing the 32 coefficients per block is part of the
    // phaser's figure.
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        // The sweep moves every block, so every block ramps.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 16; ++k)
                block.coefficient[c][k] = 0.2f + 0.3f * std::sin(0.01f * float(b) + 0.1f * float(k + c));
        // Steps through the input one block at a time and wraps after 64: with 32 frames, b = 65
        // starts at sample 32.
        const size_t at = size_t(b % 64) * size_t(frames);
        RunPhaser(block, st, inL.data() + at, inR.data() + at, outL.data(), outR.data(), frames, noise.data());
        benchmark::DoNotOptimize(outL.data());
        ++b;
        units += frames;
    }
    state.counters["ns/frame"] = benchsupport::NanosecondsPer(start, units);
}

void BM_LoFi(benchmark::State& state)
{
    const bool hold = state.range(0) != 0;
    const int frames = int(state.range(1));
    const std::vector<float> inL = Input(frames, 0.0f), inR = Input(frames, 1.0f), noise(size_t(frames), 1e-20f);
    std::vector<float> outL(static_cast<size_t>(frames)), outR(static_cast<size_t>(frames));
    SLoFiBlock block;
    block.wet = 0.8f;
    block.dry = 0.2f;
    // The two level fields are a reciprocal pair, so a change to one must be made to the other.
    block.levels = 256.0f;
    block.inverseLevels = 1.0f / 256.0f;
    // A step of 1 is the case without sample and hold, 0.25 the case with it.
    block.step = hold ? 0.25f : 1.0f;
    block.b0 = 0.2f;
    block.c1 = 0.5f;
    block.c2 = -0.3f;
    block.g0 = 0.1f;
    block.k1 = 0.6f;
    block.k2 = -0.2f;
    SLoFiState st;
    int b = 0;
    double units = 0.0;
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        const size_t at = size_t(b % 64) * size_t(frames);
        RunLoFi(block, st, inL.data() + at, inR.data() + at, outL.data(), outR.data(), frames, noise.data());
        benchmark::DoNotOptimize(outL.data());
        ++b;
        units += frames;
    }
    state.counters["ns/frame"] = benchsupport::NanosecondsPer(start, units);
}

void BM_Distortion(benchmark::State& state)
{
    const int frames = int(state.range(0));
    const std::vector<float> inL = Input(frames, 0.0f), inR = Input(frames, 1.0f), noise(size_t(frames), 1e-20f);
    std::vector<float> outL(static_cast<size_t>(frames)), outR(static_cast<size_t>(frames)), curve(2 * 514);
    // Each entry stores a curve point and the one after it, on a line from -1/4096 to 1/4096.
    // Entry 0 holds -1/4096 and the point 1/256 of that size higher; entry 256 starts at 0. The
    // min makes entries 512 and 513 flat, with both values at 1/4096.
    for (int e = 0; e < 514; ++e)
    {
        curve[size_t(2 * e)] = float(std::min(e, 512) / 256.0 - 1.0) / 4096.0f;
        curve[size_t(2 * e + 1)] = float(std::min(e + 1, 512) / 256.0 - 1.0) / 4096.0f;
    }
    SDistortionBlock block;
    block.wet = 0.7f;
    block.dry = 0.3f;
    block.drive = 4.0f;
    block.bias = 0.2f;
    block.attack = 0.99f;
    block.decay = 0.999f;
    block.pre = {0.9f, 1.0f, -0.9f, 0.3f, 0.2f, 0.1f};
    block.post = {0.95f, 1.1f, -0.8f, 0.2f, 1.2f, -0.4f};
    block.dc = {0.9993f, 0.9987f};
    // The block gets a bare pointer, so curve must outlive the RunDistortion calls.
    block.curve = curve.data();
    SDistortionState st;
    int b = 0;
    double units = 0.0;
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        const size_t at = size_t(b % 64) * size_t(frames);
        RunDistortion(block, st, inL.data() + at, inR.data() + at, outL.data(), outR.data(), frames, noise.data());
        benchmark::DoNotOptimize(outL.data());
        ++b;
        units += frames;
    }
    state.counters["ns/frame"] = benchsupport::NanosecondsPer(start, units);
}
}  // namespace

// ArgsProduct runs each stage count with each block length, eight cases; the order of the lists
// must match range(0) and range(1).
BENCHMARK(BM_Phaser)->ArgsProduct({{4, 16}, {32, 64, 128, 256}});
BENCHMARK(BM_LoFi)->ArgsProduct({{0, 1}, {32, 64, 128, 256}});
BENCHMARK(BM_Distortion)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
