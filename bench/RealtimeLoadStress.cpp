// The longest block of the render while other threads load presets (50 loads of presets that
// differ), move the 64 host parameters every block and edit the tree's structure, beside the
// steady block time of the same instance. Goal: longest <= 2 x steady mean + 1 ms. The same figures
// in the render thread's CPU time show the work itself when the machine is loaded.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "BenchEngine.h"
#include "modules/SoundModules.h"
#include "modules/tests/RealtimeStress.h"

namespace
{
const bool g_soundModules = (RegisterSoundModules(), true);
}

static void BM_LongestBlockUnderLoadStress(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "stress";
    double longest = 0.0, steady = 0.0, silenced = 0.0, longestCpu = 0.0, steadyCpu = 0.0;
    for (auto _ : state)
    {
        realtimestress::CStress stress(folder);
        stress.Synth().SetLoadFadeWaitScale(1.0f);
        stress.Run(50);
        longest = std::max(longest, stress.Times().longest);
        steady = stress.SteadyTimes().Mean();
        longestCpu = std::max(longestCpu, stress.Times().longestCpu);
        steadyCpu = stress.SteadyTimes().MeanCpu();
        silenced = stress.Synth().GetSilencedBlockCount();
    }
    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["steady_ms"] = steady * 1000.0;
    state.counters["goal_ms"] = (2.0 * steady + 0.001) * 1000.0;
    state.counters["silenced_blocks"] = silenced;
    // The same in the render thread's own time: what a loaded machine cannot blur.
    state.counters["longest_cpu_ms"] = longestCpu * 1000.0;
    state.counters["steady_cpu_ms"] = steadyCpu * 1000.0;
    state.counters["goal_cpu_ms"] = (2.0 * steadyCpu + 0.001) * 1000.0;
}

BENCHMARK(BM_LongestBlockUnderLoadStress)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
