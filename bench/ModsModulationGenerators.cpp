// ns per control block of each modulation generator of one voice: ADSR, AR (the LFOs'
// envelope), LFO, noise LFO, sequencer LFO, multi-stage envelope and key scaler, each on its
// node's defaults with a note held and retriggered now and then, as a voice runs them.
// Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "modules/modulators/AREnvelopeGenerator.h"
#include "modules/modulators/KeyScaler.h"
#include "modules/modulators/LFOChunkInstance.h"
#include "modules/modulators/LFOGenerator.h"
#include "modules/modulators/MultistageEnvelope.h"
#include "modules/modulators/NoiseLFO.h"
#include "modules/modulators/SequencerLFO.h"
#include "dsp/DspTables.h"
#include "engine/VoiceModules.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ParameterMetadata.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "modules/SoundModules.h"

namespace
{
// The comma expression runs the registration during static initialization, before main, so the
// creators are in place when CreateVoiceSource is called. The value itself is not read.
const bool g_soundModules = (RegisterSoundModules(), true);

// One voice of a layer without a tree: the generator reads the voice's sources.
struct SVoiceRig
{
    // The voice takes pointers to the instance and the layer, so both must be declared before it:
    // members are built in declaration order and destroyed in reverse.
    SVoiceRig() : instance(nullptr, 48000, 0), layer(0, nullptr), voice(48000, nullptr, &instance, &layer, 0, 0) {}
    CMidiSynthPlugin instance;
    CMidiLayer layer;
    CComplexMidiSynth voice;
};

// Renders blocks of the generator the factory makes for the node, retriggering every 2000.
void RunGenerator(benchmark::State& state, const char* chunk,
                  const std::function<CChunkInstance*(CParameterChunk*)>& makeNode,
                  const std::function<void(CChunkInstance*)>& prepare = nullptr)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription(chunk);
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    // The node comes with a reference this function must give back, and each path from here on
    // ends in a Release.
    CChunkInstance* node = makeNode(d);
    // Defaults first, then the caller's changes; the other way round the reset would undo what
    // prepare had set.
    node->ResetToDefaults(true);
    // An empty function tests false, so a benchmark that passes none runs on plain defaults.
    if (prepare)
        prepare(node);
    auto rig = std::make_unique<SVoiceRig>();
    *rig->voice.GetSourceValue(CComplexMidiSynth::kSourceKeyTrack) = 0.37f;
    // The node is fully configured by now, so the factory sees the trigger mode and the other
    // settings prepare has made.
    std::unique_ptr<CModulationSource> source(
        CreateVoiceSource(node, &rig->instance, &rig->layer, &rig->voice));
    // The object is owned as a modulation source, for GetValue, but driven as a MIDI synth, for
    // NoteOn and Render. The cast gives null both when the factory returned nothing and when its
    // result is no synth, so one test covers the two cases.
    auto* synth = dynamic_cast<CMIDISynth*>(source.get());
    if (!synth)
    {
        state.SkipWithError("no generator");
        node->Release();
        return;
    }
    synth->NoteOn(60, 100);
    int blocks = 0;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        synth->Render();
        // Restarting the note every 2000 blocks keeps the start of the generator in the
        // measurement; without it a long run would mostly time a note held for ages.
        if (++blocks == 2000)
        {
            synth->NoteOn(60, 100);
            blocks = 0;
        }
        benchmark::DoNotOptimize(source->GetValue());
    }
    // One iteration is one control block, so the divisor is the iteration count alone, with no
    // frame factor.
    state.counters["ns_per_block"] = benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()));
    // The generator points into the rig and was made from the node, so it is destroyed first, then
    // the rig, and the node is released last.
    source.reset();
    rig.reset();
    node->Release();
}

// Returns a function that builds a T on the description it is given, using the key as both id and
// display name. Only the pointer is captured, so the key must outlive the returned function; the
// callers pass string literals.
template <class T>
std::function<CChunkInstance*(CParameterChunk*)> Maker(const char* key)
{
    return [key](CParameterChunk* d) -> CChunkInstance* { return new T(d, nullptr, key, key); };
}

// The per-voice trigger mode, so the voice runs its own generator.
void PerVoice(CChunkInstance* node, int triggerIndex) { node->GetParameter(triggerIndex)->SetIntValue(2); }

// No prepare step: the envelope is measured on the node's defaults alone.
void BM_ADSREnvelope(benchmark::State& state)
{
    RunGenerator(state, "ADSR Envelope", Maker<CADSREnvelopeChunkInstance>("ae1"));
}
BENCHMARK(BM_ADSREnvelope);

// Has its own loop because this envelope is constructed directly on an LFO node and advanced with
// Process, whereas RunGenerator goes through the factory and calls Render. Its restart interval
// and counter match RunGenerator, so the figures can be set side by side.
void BM_AREnvelope(benchmark::State& state)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("LFO");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    auto* node = new CLFOChunkInstance(d, nullptr, "vl1", "LFO 1");
    node->ResetToDefaults(true);
    // Set before the generator is constructed and the note started, so the first attack already
    // uses it.
    node->GetParameter(CLFOChunkInstance::kAttackTime)->SetIntValue(60);
    CMidiSynthPlugin instance(nullptr, 48000, 0);
    auto env = std::make_unique<CAREnvelopeGenerator>(node, 48000, nullptr, &instance, nullptr, nullptr);
    env->NoteOn(60, 100);
    int blocks = 0;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        env->Process();
        if (++blocks == 2000)
        {
            env->NoteOn(60, 100);
            blocks = 0;
        }
        benchmark::DoNotOptimize(env->GetValue());
    }
    state.counters["ns_per_block"] = benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()));
    env.reset();
    node->Release();
}
BENCHMARK(BM_AREnvelope);

void BM_LFO(benchmark::State& state)
{
    CWaveTableManager library;
    std::vector<float> cycle(2048);
    // One full sine cycle in 2048 points; index 512 is the peak at 1.
    for (int i = 0; i < 2048; ++i)
        cycle[size_t(i)] = static_cast<float>(std::sin(2.0 * M_PI * i / 2048.0));
    auto* wave = new CSingleCycleWaveform(&library, cycle.data());
    wave->AddReference();
    wave->BuildBandTables(71);
    // Capturing by reference is fine here, because RunGenerator calls the function before it
    // returns, while the library and the wave are still alive.
    RunGenerator(state, "LFO", Maker<CLFOChunkInstance>("vl1"), [&](CChunkInstance* node) {
        PerVoice(node, CLFOChunkInstance::kTrigger);
        auto* lfo = static_cast<CLFOChunkInstance*>(node);
        // Both slots get the same wave, so the morph has two inputs to read although its result
        // sounds like one.
        lfo->GetWaveform(0)->SetResource(wave);
        lfo->GetWaveform(1)->SetResource(wave);
        // Two waveforms morphed, with noise and a sample-and-hold: the longest path.
        lfo->GetParameter(CLFOChunkInstance::kWaveMode)->SetIntValue(1);
        lfo->GetParameter(CLFOChunkInstance::kNoiseLevel)->SetIntValue(20);
        lfo->GetParameter(CLFOChunkInstance::kSampleHold)->SetIntValue(3);
    });
    wave->Release();
    delete wave;
}
BENCHMARK(BM_LFO);

void BM_NoiseLFO(benchmark::State& state)
{
    // Pink noise, the four-section filter.
    RunGenerator(state, "Noise LFO", Maker<CNoiseLFOChunkInstance>("vn1"), [](CChunkInstance* node) {
        // Set on this node as well so that the factory gives the voice a generator of its own to
        // time.
        PerVoice(node, CNoiseLFOChunkInstance::kTrigger);
        node->GetParameter(CNoiseLFOChunkInstance::kNoiseType)->SetIntValue(1);
        node->GetParameter(CNoiseLFOChunkInstance::kSmoothingMode)->SetIntValue(1);
        node->GetParameter(CNoiseLFOChunkInstance::kRiseLength)->SetIntValue(40);
    });
}
BENCHMARK(BM_NoiseLFO);

void BM_SequencerLFO(benchmark::State& state)
{
    // Two curves morphed with random scaling and glide.
    RunGenerator(state, "Sequencer LFO", Maker<CSequencerLFOChunkInstance>("vs1"), [](CChunkInstance* node) {
        // The four settings after this one switch on the extra work; with defaults alone the
        // benchmark would not be sure to reach it.
        PerVoice(node, CSequencerLFOChunkInstance::kTrigger);
        node->GetParameter(CSequencerLFOChunkInstance::kShapeMode)->SetIntValue(1);
        node->GetParameter(CSequencerLFOChunkInstance::kRandomDepth)->SetIntValue(64);
        node->GetParameter(CSequencerLFOChunkInstance::kGlide)->SetIntValue(30);
        node->GetParameter(CSequencerLFOChunkInstance::kMorph)->SetIntValue(50);
    });
}
BENCHMARK(BM_SequencerLFO);

// Only the trigger mode is changed; the stages themselves stay at the node's defaults.
void BM_MultistageEnvelope(benchmark::State& state)
{
    RunGenerator(state, "Multistage Envelope", Maker<CMultistageEnvelopeChunkInstance>("me1"),
                 [](CChunkInstance* node) { PerVoice(node, CMultistageEnvelopeChunkInstance::kTrigger); });
}
BENCHMARK(BM_MultistageEnvelope);

void BM_KeyScaler(benchmark::State& state)
{
    RunGenerator(state, "Key Scaler", Maker<CKeyScalerChunkInstance>("ks1"), [](CChunkInstance* node) {
        // The parameter's raw value is one above the voice's source constant. RunGenerator has put
        // 0.37 into the key-track slot, so the scaler has a fixed input that is not zero. No
        // trigger mode is set for this node.
        node->GetParameter(CKeyScalerChunkInstance::kSource)->SetIntValue(CComplexMidiSynth::kSourceKeyTrack + 1);
    });
}
BENCHMARK(BM_KeyScaler);
}  // namespace
