// The AAX render callback against the synth instance's own block render: one held A4 on the
// initial preset at 48 kHz, host blocks of 64 to 4096 frames (and 100, which the FIFO must
// split). Reported as CPU nanoseconds per frame and as a real-time factor (seconds of sound per
// second of CPU); the difference is the adapter's share (packets, transport, FIFO copies).
//
// The installation data is found as the program finds it; the user and public folders go to a
// fresh temporary home that is removed at exit.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchEngine.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "hosts/aax/VelmoraParameters.h"
#include "modules/SoundModules.h"
#include "presettree/ComplexMidiSynthPreset.h"

namespace
{
// The comma expression calls RegisterSoundModules during static initialisation, so the modules are
// registered before main runs. The bool only gives that call a place at namespace scope.
const bool g_soundModules = (RegisterSoundModules(), true);
constexpr int kRate = 48000;
CMidiSynthEngine* g_engine = nullptr;

// Stores the engine in g_engine for the benchmark that called it. On failure the run is marked as
// skipped with the engine's own error text and false comes back, so the caller must return before
// it touches g_engine.
bool StartEngine(benchmark::State& state)
{
    std::string error;
    g_engine = benchsupport::StartBenchEngine(kRate, error);
    if (!g_engine)
        state.SkipWithError(error.c_str());
    return g_engine != nullptr;
}

// A host controller that answers the interface query and the sample rate. It lives on the
// benchmark's stack, so AddRef and Release return constants and Release never deletes it.
class CController : public IACFUnknown, public AAX_IController
{
public:
    // An unknown id clears *out, so the caller is never left with a stale pointer, and the result
    // code follows from that pointer.
    ACFRESULT QueryInterface(const acfIID& iid, void** out) override
    {
        *out = iid == IID_AAX_IController ? static_cast<AAX_IController*>(this) : nullptr;
        return *out ? ACF_OK : ACF_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    AAX_Result GetSampleRate(AAX_CSampleRate* rate) override
    {
        *rate = float(kRate);
        return AAX_SUCCESS;
    }
};

// The MIDI input of the callback. The returned stream points at the node's own note, so the node
// must outlive each use of it.
class CNode : public AAX_IMIDINode
{
public:
    // The stream is refilled at each call: one packet while pending is set, then none, so clearing
    // the flag is enough to silence the input.
    AAX_CMidiStream* GetNodeBuffer() override
    {
        stream.mBufferSize = pending ? 1 : 0;
        stream.mBuffer = &note;
        return &stream;
    }
    // Three bytes at timestamp 0: note-on on the first channel, key 69 (A4), velocity 101, the
    // same message the direct benchmark sends.
    AAX_CMidiPacket note{0, 3, {0x90, 69, 101, 0}, 0, {}};
    AAX_CMidiStream stream{};
    // If this stayed true, every callback would strike the note again and the run would no longer
    // measure one held note.
    bool pending = true;
};

// Gives the same 120 bpm that the direct benchmark passes to SetTransportInfo, so both sides
// render at one tempo.
class CTransport : public AAX_ITransport
{
public:
    AAX_Result GetCurrentTempo(double* bpm) const override
    {
        *bpm = 120.0;
        return AAX_SUCCESS;
    }
};

// At 100 ns per frame, 48000 frames cost 4.8 ms, which gives a real-time factor of about 208. A
// zero time reports 0 instead of dividing by it.
void Report(benchmark::State& state, double start, double frames)
{
    const double ns = benchsupport::NanosecondsPer(start, frames);
    state.counters["ns_per_frame"] = ns;
    state.counters["realtime_factor"] = ns > 0.0 ? 1.0e9 / (ns * kRate) : 0.0;
}

void BM_AaxRenderCallback(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    if (!StartEngine(state))
        return;
    CController controller;
    auto* parameters = static_cast<Velmora_Parameters*>(Velmora_Parameters::Create());
    parameters->Initialize(&controller);

    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* outs[2] = {left.data(), right.data()};
    int32_t count = block;
    CNode node;
    CTransport transport;
    AAX_SInstrumentRenderInfo info;
    info.fAudioOutputs = outs;
    info.fNumSamples = &count;
    info.fInputNode = &node;
    info.fTransportNode = &transport;
    info.fEffectParameters = parameters;
    // Renders at least one second before timing, so the note's start is not measured: 750
    // callbacks at 64 frames, 12 at 4096 (49152 frames). Only the first one carries the note.
    for (int frames = 0; frames < kRate; frames += block)
    {
        AAX_CInstrumentParameters::StaticRenderAudio(&info);
        node.pending = false;
    }
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        AAX_CInstrumentParameters::StaticRenderAudio(&info);
        benchmark::DoNotOptimize(left.data());
    }
    Report(state, start, double(state.iterations()) * block);
    // The controller, node and transport are locals, so the parameters are shut down and released
    // here while those objects still exist.
    parameters->Uninitialize();
    parameters->Release();
}

void BM_DirectProcessBlock(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    if (!StartEngine(state))
        return;
    CMidiSynthPlugin* synth = g_engine->CreateSynthInstance(4);
    // The preset is initialised, its pending changes applied and the layers synced under one lock,
    // in that order, so the layers follow the finished tree.
    synth->LockPresetTree();
    synth->GetPreset()->InitPreset(Velmora_Parameters::kSkinName, "");
    synth->GetPreset()->ApplyPendingChanges();
    synth->SyncLayersWithTree();
    synth->UnlockPresetTree();
    int length = 0, subBlock = 0;
    // The instance chooses its own length for the host block. From here on the buffers, the
    // warm-up and the per-frame division use length, not block.
    synth->GetHostBlockLayout(block, &length, &subBlock);
    synth->SetBlockSize(length, subBlock);
    synth->StartPlayback(true, true, false);
    std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
    SMidiEvent note = MakeMidiEvent(0x90, 69, 101);
    synth->ProcessBlock(&note, 1, nullptr, nullptr, left.data(), right.data(), length);
    for (int frames = 0; frames < kRate; frames += length)
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), length);
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        // Set before each timed block, so the direct figure also includes the cost of passing the
        // transport on.
        synth->SetTransportInfo(120.0f, -1.0f, 4, 4);
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), length);
        benchmark::DoNotOptimize(left.data());
    }
    Report(state, start, double(state.iterations()) * length);
    g_engine->RemoveSynthInstance(synth);
}

BENCHMARK(BM_AaxRenderCallback)->ArgName("block")->Arg(64)->Arg(100)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096);
// The list has no 100, so that callback run has no direct row to be subtracted from it.
BENCHMARK(BM_DirectProcessBlock)->ArgName("block")->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096);
}  // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
