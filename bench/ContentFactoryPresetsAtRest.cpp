// What each installed factory preset costs at rest: loaded as a user loads it, no note held,
// the load's fade-in past, one 512-frame host block at a time. The initial preset (a fresh
// instance) comes first; a factory sound at rest should cost at most twice as much, unless an
// effect tail still sounds (none does here: no note has played). Measured one second after the
// load, and again after ten ("settled"): an envelope of a voice that never played still walks its
// stages toward its sustain, and a long decay keeps its voices awake until it gets there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Folders.h"
#include "modules/SoundModules.h"

namespace
{
namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kBlock = 512;

void AtRest(benchmark::State& state, const fs::path& file, int seconds)
{
    std::string error;
    CMidiSynthEngine* engine = benchsupport::StartBenchEngine(kRate, error);
    if (!engine)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    auto synth = std::make_unique<CMidiSynthPlugin>(engine, kRate, 0);
    synth->SetLoadFadeWaitScale(0.0f);
    if (!file.empty() && synth->LoadPresetFile(file.c_str(), -1, nullptr, 1, false) != 0)
    {
        state.SkipWithError("the preset does not load");
        return;
    }
    synth->SetBlockSize(kBlock, 32);
    synth->StartPlayback(false, false, true);
    std::vector<float> left(kBlock), right(kBlock);
    // Past the load's fade-in and any start-up work.
    for (int i = 0; i < seconds * kRate / kBlock; ++i)
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), kBlock);
    for (auto _ : state)
    {
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), kBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

const bool g_registered = [] {
    RegisterSoundModules();
    for (int seconds : {1, 10})
    {
        const std::string family = seconds == 1 ? "BM_PresetAtRest/" : "BM_PresetSettled/";
        benchmark::RegisterBenchmark((family + "Initial Preset").c_str(),
                                     [seconds](benchmark::State& s) { AtRest(s, {}, seconds); })
            ->Unit(benchmark::kMicrosecond);
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(GetInstallDataFolder()) / "Presets", ec))
        if (e.is_regular_file() && e.path().extension() == ".vlpr")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (int seconds : {1, 10})
        for (const fs::path& f : files)
            benchmark::RegisterBenchmark(
                ((seconds == 1 ? "BM_PresetAtRest/" : "BM_PresetSettled/") + f.stem().string()).c_str(),
                [f, seconds](benchmark::State& s) { AtRest(s, f, seconds); })
                ->Unit(benchmark::kMicrosecond);
    return true;
}();
}  // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
