// Fixed renders of the goal table's real-path cases, for instruction counts under callgrind
// (which do not depend on the machine's load): the initial preset at 48 kHz, host blocks of
// 512, notes 36 and up held for a second, then 64 blocks inside CountedBlocks. Count them with
//   valgrind --tool=callgrind --toggle-collect='*CountedBlocks*' bench_PerfUpkeepCounts \
//       --benchmark_filter='BM_Counted/notes:16/sub:32$'
// and divide the total by 64 for instructions per host block. Run natively it reports the
// CPU time of the same blocks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchEngine.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/SoundModules.h"

namespace
{
const bool g_soundModules = (RegisterSoundModules(), true);

constexpr int kRate = 48000;
constexpr int kHostBlock = 512;
constexpr int kCountedBlocks = 64;

__attribute__((noinline)) void CountedBlocks(CMidiSynthPlugin* synth, float* left, float* right)
{
    for (int i = 0; i < kCountedBlocks; ++i)
    {
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left, right, kHostBlock);
        benchmark::DoNotOptimize(left);
    }
}

void BM_Counted(benchmark::State& state)
{
    std::string error;
    CMidiSynthEngine* engine = benchsupport::StartBenchEngine(kRate, error);
    if (!engine)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const int notes = static_cast<int>(state.range(0));
    const int subBlock = static_cast<int>(state.range(1));
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    synth->SetBlockSize(kHostBlock, subBlock);
    synth->StartPlayback(false, false, false);
    std::vector<float> left(kHostBlock), right(kHostBlock);
    std::vector<SMidiEvent> events;
    for (int n = 0; n < notes; ++n)
    {
        SMidiEvent e{};
        e.status = 0x90;
        e.data1 = static_cast<uint8_t>(36 + n);
        e.data2 = 100;
        events.push_back(e);
    }
    synth->ProcessBlock(events.empty() ? nullptr : events.data(), notes, nullptr, nullptr, left.data(), right.data(),
                        kHostBlock);
    for (int i = 0; i < kRate / kHostBlock; ++i)
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), kHostBlock);
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double start = benchsupport::ThreadCpuSeconds();
        CountedBlocks(synth, left.data(), right.data());
        cpu += benchsupport::ThreadCpuSeconds() - start;
    }
    state.counters["us_per_512"] = cpu * 1e6 / kCountedBlocks / static_cast<double>(state.iterations());
    engine->RemoveSynthInstance(synth);
}
BENCHMARK(BM_Counted)
    ->ArgNames({"notes", "sub"})
    ->Args({0, 32})
    ->Args({16, 32})
    ->Args({0, 128})
    ->Args({16, 128})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
