// The VST2 effect's render against the synth instance's own block render: one held A4 on the
// initial preset at 44.1 kHz, host blocks of 64, 100 (which the FIFO must split), 512 and 4096
// frames. Reported as CPU nanoseconds per frame and as the real-time factor (seconds of audio
// per second of CPU); the difference is the adapter's share (time information, events, FIFO).
//
// The installation data is found as the program finds it; the user and public folders go to a
// fresh temporary home that is removed at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchEngine.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "hosts/vst2/Vst2Module.h"

namespace
{

constexpr int kRate = 44100;

VstTimeInfo g_time = [] {
    VstTimeInfo t{};
    t.sampleRate = kRate;
    t.tempo = 120.0;
    t.timeSigNumerator = t.timeSigDenominator = 4;
    t.flags = kVstTempoValid | kVstTimeSigValid;
    return t;
}();

// A host that gives time information and takes the output events, as a sequencer does.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&g_time);
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    case audioMasterProcessEvents:
        return 1;
    default:
        return 0;
    }
}

void Report(benchmark::State& state, double start, double frames)
{
    const double nsPerFrame = benchsupport::NanosecondsPer(start, frames);
    state.counters["ns_per_frame"] = nsPerFrame;
    state.counters["x_realtime"] = nsPerFrame > 0.0 ? 1e9 / (nsPerFrame * kRate) : 0.0;
}

void BM_Vst2Process(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto* effect = dynamic_cast<CVelmoraVst2Effect*>(createEffectInstance(Host));
    if (!effect)
    {
        state.SkipWithError("the engine did not start on the installed data");
        return;
    }
    effect->dispatcher(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    effect->dispatcher(effSetBlockSize, 0, block, nullptr, 0.0f);
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof(note);
    note.midiData[0] = static_cast<char>(0x90);
    note.midiData[1] = 69;
    note.midiData[2] = 101;
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    effect->dispatcher(effProcessEvents, 0, 0, &events, 0.0f);

    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* outputs[2] = {left.data(), right.data()};
    AEffect* record = effect->getAeffect();
    for (int frames = 0; frames < kRate; frames += block)
        record->processReplacing(record, nullptr, outputs, block);
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        record->processReplacing(record, nullptr, outputs, block);
        benchmark::DoNotOptimize(left.data());
    }
    Report(state, start, double(state.iterations()) * block);
    effect->dispatcher(effClose, 0, 0, nullptr, 0.0f);
}

void BM_DirectProcessBlock(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    CMidiSynthEngine* engine = AcquireVst2ModuleEngine("");
    if (!engine || !engine->IsInitialised())
    {
        state.SkipWithError("the engine did not start on the installed data");
        return;
    }
    engine->SetSampleRate(kRate, true);
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    synth->SetSampleRate(kRate, 1);
    // The instance renders whole internal blocks: the nearest layout at or above the host block.
    int length = 0, subBlock = 0;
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
        synth->SetTransportInfo(120.0f, -1.0f, 4, 4);
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), length);
        benchmark::DoNotOptimize(left.data());
    }
    Report(state, start, double(state.iterations()) * length);
    engine->RemoveSynthInstance(synth);
}

BENCHMARK(BM_Vst2Process)->ArgName("block")->Arg(64)->Arg(100)->Arg(512)->Arg(4096);
BENCHMARK(BM_DirectProcessBlock)->ArgName("block")->Arg(64)->Arg(100)->Arg(512)->Arg(4096);
}  // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv, [] { ReleaseVst2Module(); }); }
