// A wavetable patch through the synth instance as a host drives it: the engine started on the
// installed data, one synth instance whose layer plays one wavetable oscillator (a 16-frame
// saw wavetable, 16 unison voices) straight into the layer's output, 48 kHz, host blocks of
// 512 frames in sub-blocks of 32, and 16 notes held. Reported: the real-time factor (audio
// seconds rendered per CPU second of the rendering thread; goal: 8) and the voices sounding.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchEngine.h"
#include "BenchPatches.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Folders.h"
#include "modules/SoundModules.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterKinds.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModuleCollection.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{

// A working synth: every sound module registered before the first tree is built.
const bool g_soundModules = (RegisterSoundModules(), true);

constexpr int kRate = 48000;
constexpr int kHostBlock = 512;
constexpr int kSubBlock = 32;
constexpr int kNotes = 16;

CMidiSynthEngine* g_engine = nullptr;
std::string g_startError;

bool StartEngine()
{
    g_engine = benchsupport::StartBenchEngine(kRate, g_startError);
    return g_engine != nullptr;
}


void BM_WavetablePatchThroughInstance(benchmark::State& state)
{
    if (!StartEngine())
    {
        state.SkipWithError(g_startError.c_str());
        return;
    }
    CWaveTableManager* library = GetWaveTableManager();
    // A line source's saw over 16 frames, held by the node while it plays.
    auto* table = new CVelmoraWavetable(library, 1, 3);
    table->AddReference();
    CMidiSynthPlugin* synth = g_engine->CreateSynthInstance(0);
    std::string error;
    CChunkInstance* node = benchsupport::MakeWavetablePatch(synth, table, error);
    if (!node)
    {
        g_engine->RemoveSynthInstance(synth);
        benchsupport::DropTable(table);
        state.SkipWithError(error.c_str());
        return;
    }
    synth->SetBlockSize(kHostBlock, kSubBlock);
    synth->StartPlayback(false, false, false);

    std::vector<float> left(kHostBlock), right(kHostBlock);
    std::vector<SMidiEvent> notes;
    for (int n = 0; n < kNotes; ++n)
    {
        SMidiEvent e{};
        e.status = 0x90;
        e.data1 = static_cast<uint8_t>(40 + 2 * n);
        e.data2 = 100;
        notes.push_back(e);
    }
    synth->ProcessBlock(notes.data(), kNotes, nullptr, nullptr, left.data(), right.data(), kHostBlock);
    // Past the attacks, so that the held notes are measured in their sustain.
    float peak = 0.0f;
    for (int i = 0; i < kRate / kHostBlock; ++i)
    {
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), kHostBlock);
        for (float v : left)
            peak = v > peak ? v : (-v > peak ? -v : peak);
    }
    if (!(peak > 0.01f))
    {
        g_engine->RemoveSynthInstance(synth);
        benchsupport::DropTable(table);
        state.SkipWithError("the wavetable patch is silent");
        return;
    }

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
    int voices = 0;
    for (int i = 0; i < synth->GetLayerCount(); ++i)
        voices += synth->GetLayer(i)->GetActiveSlotCount();
    state.counters["voices"] = voices;
    g_engine->RemoveSynthInstance(synth);
    benchsupport::DropTable(table);
}
BENCHMARK(BM_WavetablePatchThroughInstance)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
