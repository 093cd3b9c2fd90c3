// Cost of the engine's own block processing (intake, scheduling, voice mixing, output stage,
// master mix) without any sound module, per host block and per sounding voice.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/SoundModules.h"

namespace
{
// A working synth: every sound module registered before the first tree is built.
const bool g_soundModules = (RegisterSoundModules(), true);
}  // namespace

static void BM_EngineProcessBlock(benchmark::State& state)
{
    const int subBlock = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const int hostBlock = 512;
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(hostBlock, subBlock);
    CMidiLayer* layer = synth.GetLayer(0);
    layer->GetSettings().polyphonyChoice = 30; // 64 voices
    layer->GetSettings().voiceMode = 1;
    synth.StartPlayback(false, false, true);
    std::vector<float> left(hostBlock), right(hostBlock);
    std::vector<SMidiEvent> notes;
    for (int n = 0; n < voices; ++n)
    {
        SMidiEvent e{};
        e.status = 0x90;
        e.data1 = static_cast<uint8_t>(30 + n);
        e.data2 = 100;
        notes.push_back(e);
    }
    synth.ProcessBlock(notes.data(), static_cast<int>(notes.size()), nullptr, nullptr, left.data(), right.data(),
                       hostBlock);
    for (auto _ : state)
    {
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), hostBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * hostBlock);
    state.counters["voices"] = layer->GetActiveSlotCount();
    if (voices > 0)
        state.counters["time_per_voice_block"] = benchmark::Counter(
            static_cast<double>(state.iterations()) * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineProcessBlock)
    ->ArgsProduct({{16, 32, 64, 128}, {0, 16, 64}})
    ->Unit(benchmark::kMicrosecond);
