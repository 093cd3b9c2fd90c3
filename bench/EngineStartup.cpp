// Engine start-up and the pitch helpers the voices call per note.
#include <benchmark/benchmark.h>

#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// Every folder the engine creates goes under a temporary home, never the user's.
struct STemporaryHome
{
    std::string path;
    STemporaryHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~STemporaryHome()
    {
        std::error_code error;
        if (!path.empty())
            std::filesystem::remove_all(path, error);
    }
};

bool UseTemporaryHome()
{
    static const STemporaryHome home;
    return !home.path.empty() && setenv("VELMORA3_HOME", home.path.c_str(), 1) == 0;
}

// Goal: constructing and destroying the engine with the factory data stays well under 100 ms,
// so a host scanning plug-ins is not held up.
void BM_EngineStartStop(benchmark::State& state)
{
    if (!UseTemporaryHome())
    {
        state.SkipWithError("no temporary folder for the engine's files");
        return;
    }
    for (auto _ : state)
    {
        CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        benchmark::DoNotOptimize(engine);
        CMidiSynthEngine::ReleaseInstance();
    }
}
BENCHMARK(BM_EngineStartStop)->Unit(benchmark::kMillisecond);

void BM_PitchOffsetToRatio(benchmark::State& state)
{
    BuildStaticTables();
    int32_t offset = -60000;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(PitchOffsetToRatio(offset));
        offset = offset > 60000 ? -60000 : offset + 97;
    }
}
BENCHMARK(BM_PitchOffsetToRatio);

void BM_FrequencyToNote(benchmark::State& state)
{
    double frequency = 20.0;
    for (auto _ : state)
    {
        int16_t note, cents;
        FrequencyToNote(frequency, &note, &cents);
        benchmark::DoNotOptimize(note);
        frequency = frequency > 20000.0 ? 20.0 : frequency * 1.01;
    }
}
BENCHMARK(BM_FrequencyToNote);
} // namespace
