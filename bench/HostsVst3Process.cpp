// The VST3 plug-in's process call against the synth instance's own block render: one held A4
// on the initial preset at 48 kHz, host blocks of 32 to 4096 frames (and 100, which the FIFO
// must split). Reported as CPU nanoseconds per frame; the difference is the adapter's share
// (events, parameters, transport, FIFO copies).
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
#include "hosts/vst3/Velmora3Vst3.h"
#include "modules/SoundModules.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Registers the sound modules during static initialisation, ahead of main and so ahead of any
// engine start.
const bool g_soundModules = (RegisterSoundModules(), true);
constexpr int kRate = 48000;
CMidiSynthEngine* g_engine = nullptr;

// Both benchmarks call this first. A null engine turns into a skipped run that shows the error
// text, and the false result tells the caller to leave before using g_engine.
bool StartEngine(benchmark::State& state)
{
    std::string error;
    g_engine = benchsupport::StartBenchEngine(kRate, error);
    if (!g_engine)
        state.SkipWithError(error.c_str());
    return g_engine != nullptr;
}

// Event input that holds a single note-on. It is a local of the benchmark, so the reference count
// is fixed at 1 and release never frees it.
class CNoteList final : public IEventList
{
public:
    // Offers no other interface, and clears *obj so that a caller ignoring the result finds null.
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getEventCount() override { return pending ? 1 : 0; }
    // The event is reset first, which leaves the bus and sample offset at zero. Velocity is a
    // fraction here: 0.8 of 127 is 101.6, close to the 101 of the direct benchmark. The note id of
    // -1 means that the host assigns none.
    tresult getEvent(int32, Event& e) override
    {
        e = Event{};
        e.type = Event::kNoteOnEvent;
        e.noteOn = NoteOnEvent{0, 69, 0.0f, 0.8f, 0, -1};
        return kResultOk;
    }
    tresult addEvent(Event&) override { return kResultFalse; }
    // Cleared after the first process call, since a list that still reported one event would
    // retrigger the note in each block.
    bool pending = true;
};

void BM_Vst3Process(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    if (!StartEngine(state))
        return;
    // The pointer is taken as IComponent and then cast down, so the compiler can adjust the
    // address to the full object.
    auto* plugin = static_cast<CorvaneAudio::Velmora3Vst3*>(
        static_cast<IComponent*>(CorvaneAudio::Velmora3Vst3::CreateInstance(nullptr)));
    // VST3 fixes this order: initialize first, then setupProcessing while the component is
    // inactive, then setActive. The setup names block as the largest size, and process is never
    // called with more.
    plugin->initialize(nullptr);
    ProcessSetup setup{kRealtime, kSample32, block, double(kRate)};
    plugin->setupProcessing(setup);
    plugin->setActive(true);

    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* outs[2] = {left.data(), right.data()};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = outs;
    ProcessContext context{};
    // A plug-in may read only the context fields flagged here, so without these bits the tempo and
    // time signature below would not count.
    context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    context.tempo = 120.0;
    context.timeSigNumerator = context.timeSigDenominator = 4;
    CNoteList notes;
    ProcessData data{};
    data.numSamples = block;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &notes;
    data.processContext = &context;
    // At least one second of sound before the clock starts: 1500 calls at 32 frames, 12 at 4096.
    // The note goes in with the first call and is then held.
    for (int frames = 0; frames < kRate; frames += block)
    {
        plugin->process(data);
        notes.pending = false;
    }
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        plugin->process(data);
        benchmark::DoNotOptimize(left.data());
    }
    // Divides by the host block, as each process call delivers exactly that many frames.
    state.counters["ns_per_frame"] = benchsupport::NanosecondsPer(start, double(state.iterations()) * block);
    // Teardown mirrors the setup: deactivate, terminate, and only then drop the reference.
    plugin->setActive(false);
    plugin->terminate();
    static_cast<IComponent*>(plugin)->release();
}

// Plays the note straight on a synth instance, without the plug-in around it. No preset is loaded
// here, so the instance plays what CreateSynthInstance gave it.
void BM_DirectProcessBlock(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    if (!StartEngine(state))
        return;
    CMidiSynthPlugin* synth = g_engine->CreateSynthInstance(1);
    // The layout's length can differ from the host block, so it sizes the buffers and is also the
    // divisor in the final figure.
    int length = 0, subBlock = 0;
    synth->GetHostBlockLayout(block, &length, &subBlock);
    synth->SetBlockSize(length, subBlock);
    synth->StartPlayback(true, true, true);
    std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
    SMidiEvent note = MakeMidiEvent(0x90, 69, 101);
    // The note is sent once. Later calls pass a null event list with a count of 0, which leaves it
    // sounding.
    synth->ProcessBlock(&note, 1, nullptr, nullptr, left.data(), right.data(), length);
    for (int frames = 0; frames < kRate; frames += length)
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), length);
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        // Inside the timed loop, so the transport update is part of the direct cost as well.
        synth->SetTransportInfo(120.0f, -1.0f, 4, 4);
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), length);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["ns_per_frame"] = benchsupport::NanosecondsPer(start, double(state.iterations()) * length);
    g_engine->RemoveSynthInstance(synth);
}

BENCHMARK(BM_Vst3Process)->ArgName("block")->Arg(32)->Arg(64)->Arg(100)->Arg(128)->Arg(512)->Arg(1024)->Arg(4096);
BENCHMARK(BM_DirectProcessBlock)->ArgName("block")->Arg(32)->Arg(64)->Arg(128)->Arg(512)->Arg(1024)->Arg(4096);
}  // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
