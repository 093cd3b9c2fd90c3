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

void SetStep(CChunkInstance* node, const char* key, int32_t step)
{
    if (CParameter* p = node->FindParameter(key))
    {
        p->SetPendingValue(step << 7);
        p->ApplyPendingValue();
    }
}

// The layer's modules become one wavetable oscillator feeding the output; null on failure.
CChunkInstance* MakeWavetablePatch(CMidiSynthPlugin* synth, CVelmoraWavetable* table, std::string& error)
{
    CLayerChunkInstance* layer = synth->GetRoot()->GetLayerNode(0);
    CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
    if (!modules)
    {
        error = "the initial preset has no layer modules";
        return nullptr;
    }
    synth->LockPresetTree();
    // Wired first, then the initial modules removed: nothing may name a removed module.
    modules->SetItemsFromKeyList("ob1,fs1,ow1", false);
    CSynthModule* osc = modules->FindModule("ow1");
    CSynthModule* output = modules->GetOutputModule();
    CChunkInstance* node = osc ? osc->GetNode() : nullptr;
    if (node && output)
    {
        if (CModulePortParameter* p = output->GetInputPort(0))
            p->SetPendingText("ow1", 0);
        if (CModulePortParameter* p = osc->GetOutputPort())
            p->SetPendingText("fx", 0);
        if (CSynthModule* filter = modules->FindModule("fs1"))
            if (CModulePortParameter* p = filter->GetInputPort(0))
                p->SetPendingText("", 0);
        modules->ApplyPendingValues();
        if (CModulePortParameter* p = output->GetInputPort(0))
            p->SetValueFromText("ow1", false);
        modules->SetItemsFromKeyList("ow1", false);
        modules->RebuildRenderOrder();
        SetStep(node, "nv", 15);
        if (auto* w1 = dynamic_cast<CWaveformParameter*>(node->FindParameter("w1")))
            w1->SetResource(table, true);
        // Room for every held note.
        if (CParameter* polyphony = layer->FindParameter("vcpl"))
            polyphony->SetIntValue(30);
    }
    synth->UnlockPresetTree();
    if (!node || !output)
    {
        error = "no wavetable oscillator in the layer";
        return nullptr;
    }
    synth->SyncLayersWithTree();
    return node;
}

void DropTable(CVelmoraWavetable* table)
{
    while (table->GetReferenceCount() > 0)
        table->Release();
    delete table;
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
    CChunkInstance* node = MakeWavetablePatch(synth, table, error);
    if (!node)
    {
        g_engine->RemoveSynthInstance(synth);
        DropTable(table);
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
        DropTable(table);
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
    DropTable(table);
}
BENCHMARK(BM_WavetablePatchThroughInstance)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
