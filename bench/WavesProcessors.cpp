// Time per rendered frame (one iteration is one frame) of the wavetable processors built so far, and of the spectral morph.
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>
#include "dsp/DspTables.h"
#include "waves/LineSourceProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"

namespace
{
std::vector<float> Cycle(int harmonic)
{
    std::vector<float> w(2048);
    for (int i = 0; i < 2048; ++i)
        w[i] = std::sin(6.2831853f * static_cast<float>(harmonic * i) / 2048.0f);
    return w;
}

void RenderFrames(benchmark::State& state, CWaveformProcessor* p)
{
    const std::vector<float> in = Cycle(3);
    std::vector<float> out(2048);
    int frame = 0;
    for (auto _ : state)
    {
        p->Process(static_cast<float>(frame) / 63.0f, in.data(), out.data());
        frame = (frame + 1) & 63;
        benchmark::DoNotOptimize(out.data());
    }
    p->Release();
}

CVelmoraWavetable& Table()
{
    static CVelmoraWavetable table(0, "Bench", "F", nullptr, "/b/B.vlwt");
    return table;
}

CWaveformProcessor* WaveSource(float mode)
{
    auto* p = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, &Table(), false));
    const std::vector<float> a = Cycle(1), b = Cycle(5);
    p->InsertKeyframe(0, 0.5f, nullptr, 0, a.data());
    p->InsertKeyframe(1, 0.5f, nullptr, 0, b.data());
    p->SetParameter(2, mode);
    return p;
}

void BM_WaveSourceLinear(benchmark::State& state) { RenderFrames(state, WaveSource(1)); }
void BM_WaveSourceSpectralMorph(benchmark::State& state) { RenderFrames(state, WaveSource(2)); }
void BM_Waveshaper(benchmark::State& state)
{
    BuildStaticTables(); // the shaper curves, built at start-up in the synth
    CWaveformProcessor* p = CreateWaveformProcessor(3, &Table(), true);
    p->SetParameter(0, 0.6f);
    RenderFrames(state, p);
}
void BM_LineSource(benchmark::State& state)
{
    auto* p = static_cast<CLineSourceProcessor*>(CreateWaveformProcessor(1, &Table(), false));
    p->InitShape(0, 0.0f);
    RenderFrames(state, p);
}
} // namespace

BENCHMARK(BM_WaveSourceLinear);
BENCHMARK(BM_WaveSourceSpectralMorph);
BENCHMARK(BM_Waveshaper);
BENCHMARK(BM_LineSource);
