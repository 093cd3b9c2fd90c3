// The real path as a host drives it: the engine started on the installed data, one synth
// instance on the initial preset, 48 kHz, host blocks of 512 frames cut into sub-blocks of 32,
// and 0, 1, 16 or 64 notes sent through ProcessBlock and held. Reported per case: the
// real-time factor (audio seconds rendered per CPU second of the rendering thread) and the
// CPU time per 64 frames in microseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchEngine.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Folders.h"
#include "modules/SoundModules.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

namespace
{

// A working synth: every sound module registered before the first tree is built.
const bool g_soundModules = (RegisterSoundModules(), true);

constexpr int kRate = 48000;
constexpr int kHostBlock = 512;
constexpr int kSubBlock = 32;

CMidiSynthEngine* g_engine = nullptr;
std::string g_startError;

bool StartEngine()
{
    g_engine = benchsupport::StartBenchEngine(kRate, g_startError);
    return g_engine != nullptr;
}

void BM_EngineRealPath(benchmark::State& state)
{
    const int noteCount = static_cast<int>(state.range(0));
    const bool raisePolyphony = state.range(1) != 0;
    if (!StartEngine())
    {
        state.SkipWithError(g_startError.c_str());
        return;
    }
    CMidiSynthPlugin* synth = g_engine->CreateSynthInstance(0);
    // The initial preset's own polyphony, or room for every held note: 2 x 30 + 4 = 64 voices.
    if (raisePolyphony)
        if (CParameter* polyphony = synth->GetRoot()->GetLayerNode(0)->FindParameter("vcpl"))
            polyphony->SetIntValue(30);
    synth->SetBlockSize(kHostBlock, kSubBlock);
    synth->StartPlayback(false, false, false);

    std::vector<float> left(kHostBlock), right(kHostBlock);
    std::vector<SMidiEvent> notes;
    for (int n = 0; n < noteCount; ++n)
    {
        SMidiEvent e{};
        e.status = 0x90;
        e.data1 = static_cast<uint8_t>(36 + n);
        e.data2 = 100;
        notes.push_back(e);
    }
    synth->ProcessBlock(notes.empty() ? nullptr : notes.data(), noteCount, nullptr, nullptr, left.data(),
                        right.data(), kHostBlock);
    // Past the attacks, so that the held notes are measured in their sustain.
    for (int i = 0; i < kRate / kHostBlock; ++i)
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), kHostBlock);

    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), kHostBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    const double cpu = benchsupport::ThreadCpuSeconds() - cpuStart;
    const double frames = static_cast<double>(state.iterations()) * kHostBlock;
    state.counters["realtime_factor"] = cpu > 0.0 ? frames / kRate / cpu : 0.0;
    state.counters["us_per_64_frames"] = frames > 0.0 ? cpu * 1e6 * 64.0 / frames : 0.0;
    int voices = 0;
    for (int i = 0; i < synth->GetLayerCount(); ++i)
        voices += synth->GetLayer(i)->GetActiveSlotCount();
    state.counters["voices"] = voices;
    g_engine->RemoveSynthInstance(synth);
}
// Arguments: held notes, and 1 where the layer's polyphony is raised to 64 voices.
BENCHMARK(BM_EngineRealPath)
    ->ArgNames({"notes", "poly64"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({0, 1})
    ->Args({16, 1})
    ->Args({64, 1})
    ->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
