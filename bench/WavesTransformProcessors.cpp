// Time per rendered frame (one iteration is one 2048-sample frame) of the LoFi, Shifter,
// Modulator, Sync and Bender processors, with parameters that differ between two keyframes.
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>
#include "dsp/DspTables.h"
#include "waves/TransformProcessors.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

namespace
{
// Returns a sine with the given number of whole periods in 2048 samples and a peak of 0.8;
// harmonic 3 gives periods of about 683 samples.
std::vector<float> Cycle(int harmonic)
{
    std::vector<float> w(2048);
    for (int i = 0; i < 2048; ++i)
        w[i] = 0.8f * std::sin(6.2831853f * static_cast<float>(harmonic * i) / 2048.0f);
    return w;
}

struct SBenchLibrary
{
    // Must be declared before table, which is built with this object's address and, in reverse
    // order, destroyed first.
    CWaveTableManager library;
    CVelmoraWavetable table{0, "Bench", "F", &library, "/b/B.vlwt"};
    std::vector<float> rise = std::vector<float>(1025), fall = std::vector<float>(1025);
    SBenchLibrary()
    {
        const std::vector<float> frame = Cycle(2);
        library.AddWaveformFrame(new CWaveform(&library, frame.data()));
        for (int i = 0; i <= 1024; ++i)
        {
            // Raised-cosine ramp over 1025 points, both ends included. The fall is its mirror, so
            // the two sum to 1 at each index: rise[256] is about 0.146 and fall[256], taken from
            // rise[768], about 0.854.
            rise[i] = 0.5f - 0.5f * std::cos(3.14159265f * static_cast<float>(i) / 1024.0f);
            fall[1024 - i] = rise[i];
        }
        SetProcessorWindow(0, rise.data(), fall.data());
        BuildEnvelopeCurveSet();
    }
};

SBenchLibrary& Library()
{
    // Built on the first call and then shared by the benchmarks. Make makes that call before the
    // timed loop starts, so the set-up is not measured.
    static SBenchLibrary library;
    return library;
}

// Keyframe 1 moves every per-keyframe parameter, so each frame interpolates.
CWaveformProcessor* Make(int type, std::initializer_list<std::pair<int, float>> shared)
{
    CWaveformProcessor* p = CreateWaveformProcessor(type, &Library().table, true);
    for (auto [index, value] : shared)
        p->SetParameter(index, value);
    // The writes below go to keyframe 1. Shared parameters are skipped, so the values passed in by
    // the caller stay; parameter 4, if not shared, gets 0.3 + 0.05 * 4 = 0.5.
    p->SetCurrentKeyframe(1);
    for (int j = 0; j < p->GetParameterCount(); ++j)
        if (!p->IsSharedParameter(j))
            p->SetParameter(j, 0.3f + 0.05f * static_cast<float>(j));
    // Has to follow the loop, which may have given this last parameter a ramp value.
    p->SetParameter(p->GetParameterCount() - 1, 1.0f); // mix
    return p;
}

// Takes over the caller's reference to the processor and releases it after the loop.
void RenderFrames(benchmark::State& state, CWaveformProcessor* p)
{
    const std::vector<float> in = Cycle(3);
    std::vector<float> out(2048);
    int frame = 0;
    for (auto _ : state)
    {
        // The position runs from 0/63 = 0 to 63/63 = 1 over 64 frames, then the mask wraps the
        // counter back to 0.
        p->Process(static_cast<float>(frame) / 63.0f, in.data(), out.data());
        frame = (frame + 1) & 63;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    p->Release();
}

void BM_LoFi(benchmark::State& state) { RenderFrames(state, Make(4, {})); }
// Each pair is a shared parameter's index and its value: here parameters 1 and 3 are both set to
// 2.
void BM_Shifter(benchmark::State& state) { RenderFrames(state, Make(5, {{1, 2}, {3, 2}})); }
void BM_ModulatorAmplitude(benchmark::State& state) { RenderFrames(state, Make(6, {{0, 0}})); }
void BM_ModulatorFrequency(benchmark::State& state) { RenderFrames(state, Make(6, {{0, 1}})); }
void BM_ModulatorPhase(benchmark::State& state) { RenderFrames(state, Make(6, {{0, 2}})); }
void BM_Sync(benchmark::State& state) { RenderFrames(state, Make(7, {{0, 0}})); }
void BM_Bender(benchmark::State& state) { RenderFrames(state, Make(8, {})); }
} // namespace

BENCHMARK(BM_LoFi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Shifter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModulatorAmplitude)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModulatorFrequency)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModulatorPhase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bender)->Unit(benchmark::kMicrosecond);
