// Preparing a wavetable at once: every frame rendered through its chain and its band tables built.
#include "waves/BandTableSet.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
void BM_WavetablePrepare(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    CWaveTableManager library;
    CVelmoraWavetable table(&library, 0, 0);
    // Two keyframe waves, a saw and a square, morphed linearly across the frames.
    std::vector<float> waves(2 * 2048 + 1);
    GenerateShape(kGeneratorSawUp, waves.data(), 2048);
    for (int i = 0; i < 2048; ++i)
        waves[2048 + i] = i < 1024 ? 0.8f : -0.8f;
    auto* source = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, &table, false));
    source->SetWavesFromBuffer(waves.data(), 2 * 2048, 2048);
    table.ReplaceProcessor(0, source);
    source->Release();
    table.SetFrameCount(frames);
    table.SetSetting(1, 1.0f);
    table.AddReference(); // the first prepare also fills the FFT's curve caches
    for (auto _ : state)
    {
        table.Prepare(false);
        benchmark::DoNotOptimize(table.GetFrameBandTables(frames - 1));
        ReclaimBandTableSets();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    table.Release();
    ReclaimBandTableSets();
}
BENCHMARK(BM_WavetablePrepare)->Arg(64)->Arg(256)->ArgNames({"frames"})->Unit(benchmark::kMillisecond);
} // namespace
