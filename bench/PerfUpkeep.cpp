// Per-block upkeep of the voices on the real path (the engine started on the installed data,
// one synth instance on the initial preset, 48 kHz, host blocks of 512 frames):
// - idle voices: the instance without a note at polyphony 16 and 64; the difference over the
//   48 extra voices is the cost of one idle voice per sub-block of 32 frames;
// - held voices: 16 notes held at sub-blocks of 32 and of 128 frames; what the 12 extra
//   sub-blocks per host block cost, per voice, is the upkeep of one voice per sub-block (the
//   sample loops cost the same at both sizes).
// Counters in microseconds per 512 frames and nanoseconds per voice and sub-block.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchEngine.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/SoundModules.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

namespace
{
const bool g_soundModules = (RegisterSoundModules(), true);

constexpr int kRate = 48000;
constexpr int kHostBlock = 512;

struct SPlayer
{
    CMidiSynthEngine* engine = nullptr;
    CMidiSynthPlugin* synth = nullptr;
    std::vector<float> left = std::vector<float>(kHostBlock), right = std::vector<float>(kHostBlock);

    // The initial preset at polyphony 2 x choice + 4, notes held from note 36 up, one second
    // rendered so that the attacks are over.
    SPlayer(CMidiSynthEngine* e, int polyphonyChoice, int subBlock, int notes) : engine(e)
    {
        synth = engine->CreateSynthInstance(0);
        if (CParameter* polyphony = synth->GetRoot()->GetLayerNode(0)->FindParameter("vcpl"))
            polyphony->SetIntValue(polyphonyChoice);
        synth->SetBlockSize(kHostBlock, subBlock);
        synth->StartPlayback(false, false, false);
        std::vector<SMidiEvent> events;
        for (int n = 0; n < notes; ++n)
        {
            SMidiEvent event{};
            event.status = 0x90;
            event.data1 = static_cast<uint8_t>(36 + n);
            event.data2 = 100;
            events.push_back(event);
        }
        Block(events.empty() ? nullptr : events.data(), notes);
        for (int i = 0; i < kRate / kHostBlock; ++i)
            Block();
    }
    ~SPlayer() { engine->RemoveSynthInstance(synth); }
    void Block(SMidiEvent* events = nullptr, int count = 0)
    {
        synth->ProcessBlock(events, count, nullptr, nullptr, left.data(), right.data(), kHostBlock);
        benchmark::DoNotOptimize(left.data());
    }
    // CPU seconds of one host block, over blocks blocks.
    __attribute__((noinline)) double Time(int blocks)
    {
        const double start = benchsupport::ThreadCpuSeconds();
        for (int i = 0; i < blocks; ++i)
            Block();
        return (benchsupport::ThreadCpuSeconds() - start) / blocks;
    }
};

CMidiSynthEngine* Engine(benchmark::State& state)
{
    std::string error;
    CMidiSynthEngine* engine = benchsupport::StartBenchEngine(kRate, error);
    if (!engine)
        state.SkipWithError(error.c_str());
    return engine;
}

// Both sides are timed in turns within every iteration, so that a busy machine weighs on both.
void BM_IdleVoiceUpkeep(benchmark::State& state)
{
    CMidiSynthEngine* engine = Engine(state);
    if (!engine)
        return;
    SPlayer small(engine, 6, 32, 0), large(engine, 30, 32, 0);
    double a = 0.0, b = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        a += small.Time(16);
        b += large.Time(16);
        ++rounds;
    }
    const double voices = 48.0, subBlocks = kHostBlock / 32.0;
    state.counters["idle_16_us_per_512"] = a / rounds * 1e6;
    state.counters["idle_64_us_per_512"] = b / rounds * 1e6;
    state.counters["idle_voice_ns_per_subblock"] = (b - a) / rounds * 1e9 / voices / subBlocks;
}
BENCHMARK(BM_IdleVoiceUpkeep)->Unit(benchmark::kMicrosecond);

void BM_HeldVoiceUpkeep(benchmark::State& state)
{
    CMidiSynthEngine* engine = Engine(state);
    if (!engine)
        return;
    SPlayer fine(engine, 6, 32, 16), coarse(engine, 6, 128, 16);
    double a = 0.0, b = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        a += fine.Time(4);
        b += coarse.Time(4);
        ++rounds;
    }
    const double extraSubBlocks = kHostBlock / 32.0 - kHostBlock / 128.0;
    state.counters["held16_sub32_us_per_512"] = a / rounds * 1e6;
    state.counters["held16_sub128_us_per_512"] = b / rounds * 1e6;
    state.counters["voice_upkeep_ns_per_subblock"] = (a - b) / rounds * 1e9 / extraSubBlocks / 16.0;
}
BENCHMARK(BM_HeldVoiceUpkeep)->Unit(benchmark::kMicrosecond);

// One render of a fixed count of blocks, for instruction counts under callgrind:
// notes held (0 = idle), then 64 blocks.
void BM_UpkeepFixedRun(benchmark::State& state)
{
    CMidiSynthEngine* engine = Engine(state);
    if (!engine)
        return;
    SPlayer player(engine, 6, 32, static_cast<int>(state.range(0)));
    for (auto _ : state)
        player.Time(64);
}
BENCHMARK(BM_UpkeepFixedRun)->ArgName("notes")->Arg(0)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
