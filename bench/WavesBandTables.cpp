// Building the band-limited table sets of one single-cycle waveform.
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Times the building of band-limited tables for one generated saw wave. One benchmark rebuilds the
// set for a fixed argument with the filter bypass on or off, the other repeats Prepare(). Both do
// one untimed build first, so the loop measures repeats, and reclaim table sets after it.
std::vector<float> SawCycle()
{
    std::vector<float> v(2049);
    GenerateShape(kGeneratorSawUp, v.data(), 2048);
    return v;
}

void BM_BuildCurrentBandTables(benchmark::State& state)
{
    CWaveTableManager library;
    const std::vector<float> saw = SawCycle();
    CSingleCycleWaveform waveform(&library, saw.data());
    waveform.SetFilterBypass(state.range(0) == 0);
    waveform.BuildBandTables(71); // first build fills the FFT's curve caches
    for (auto _ : state)
    {
        waveform.BuildBandTables(71);
        benchmark::DoNotOptimize(waveform.GetBandTables(71));
    }
    // Reclaiming once after the loop keeps its cost out of the measured time.
    ReclaimBandTableSets();
}
BENCHMARK(BM_BuildCurrentBandTables)->Arg(1)->Arg(0)->ArgNames({"bypass"})->Unit(benchmark::kMillisecond);

void BM_PrepareBothSets(benchmark::State& state)
{
    CWaveTableManager library;
    const std::vector<float> saw = SawCycle();
    CSingleCycleWaveform waveform(&library, saw.data());
    // This first call takes any one-time set-up out of the timed loop.
    waveform.Prepare(false);
    for (auto _ : state)
        waveform.Prepare(false);
    ReclaimBandTableSets();
}
BENCHMARK(BM_PrepareBothSets)->Unit(benchmark::kMillisecond);
} // namespace
