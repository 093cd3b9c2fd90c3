// The initial preset's per-voice modules ("ob1" into "fs1", envelopes "ae1" on the voice volume
// and "ae2" on the cutoff, with the preset's own routings) for 16 voices, per sub-block of 32
// frames at 48 kHz, reported as a real-time factor (audio seconds per CPU second). The layer's
// mixing and the engine's block work are not included. Run from the repository root.
#include "modules/filters/StateVariableFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include "modules/SoundModules.h"

namespace
{
// A working synth: every sound module registered before the first tree is built.
const bool g_soundModules = (RegisterSoundModules(), true);
}  // namespace

namespace
{
// Derives from a module class only to reach its inherited m_modulationValues, so a voice's source
// table can be attached without building a whole synth voice. The constructors are inherited
// unchanged.
template <class T>
class CWithValues : public T
{
public:
    using T::T;
    // Stores the pointer without copying the table, so the table must outlive the module. The
    // "this->" is required because the base class depends on the template parameter.
    void AttachValues(SModulationValues* values) { this->m_modulationValues = values; }
};

constexpr int kRate = 48000;
constexpr int kBlock = 32;

// Holds one voice's modules and the memory they point into. It must stay at one address, since the
// table entries point at its own zero member; that is why the voices are kept through unique_ptr
// and not by value in the vector.
struct SVoice
{
    // Declared ahead of the modules, so it is destroyed after them and their pointers to it stay
    // valid until the end.
    SModulationValues values;
    float zero = 0.0f;
    std::unique_ptr<CWithValues<CADSREnvelopeGenerator>> amp, cut;
    std::unique_ptr<CWithValues<CBasicOscillator>> osc;
    std::unique_ptr<CWithValues<CStateVariableFilter>> filter;
    std::vector<float> oscOut = std::vector<float>(2 * kBlock), filterOut = std::vector<float>(2 * kBlock);
};

void BM_InitialPreset16Voices(benchmark::State& state)
{
    BuildStaticTables();
    // An unset or empty variable falls back to "data", relative to the working directory, which
    // gives data/Resources/ParameterMetadata.xml.
    const char* dir = std::getenv("VELMORA3_DATA_DIR");
    const std::string path = std::string(dir && *dir ? dir : "data") + "/Resources/ParameterMetadata.xml";
    // The file is loaded only if the metadata is not there yet, for instance from another
    // benchmark in the same process.
    if (!GetParameterMetadata("Velmora3") && !LoadParameterMetadata(path.c_str(), nullptr, "Velmora3"))
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    // Created outside the inner block and released after it, so the preset, the instance and the
    // voices, which all work on this tree, are gone by then.
    CMasterChunkInstance* root = CreateMasterChunkInstance();
    QVChunkDataParser container;
    {
        auto preset = std::make_unique<CComplexMidiSynthPreset>(nullptr, root);
        preset->SetContainer(&container);
        preset->InitPreset("Default", "Bench");
        // Pending changes are applied before the nodes are looked up, so the modules below are
        // built on the finished preset.
        preset->ApplyPendingChanges();
        CLayerChunkInstance* layer = root->GetLayerNode(0);
        // The benchmark depends on the initial preset having "ob1" as a basic oscillator and "fs1"
        // as a state-variable filter in layer 0, and "ae1" and "ae2" as ADSR envelopes among its
        // sources.
        auto* oscNode = dynamic_cast<CBasicOscillatorChunkInstance*>(layer->GetModules()->FindModule("ob1")->GetNode());
        auto* filterNode =
            dynamic_cast<CStateVariableFilterChunkInstance*>(layer->GetModules()->FindModule("fs1")->GetNode());
        auto* ampNode = dynamic_cast<CADSREnvelopeChunkInstance*>(layer->GetSources()->FindChild("ae1"));
        auto* cutNode = dynamic_cast<CADSREnvelopeChunkInstance*>(layer->GetSources()->FindChild("ae2"));
        // This one may be null; the mixing loop then uses a gain of 1.
        auto* volume = dynamic_cast<CModulateableParameter*>(root->FindParameter("L1.vovl"));
        CWaveTableManager library;
        std::vector<float> saw(2048);
        // A falling saw: 1 at index 0, 0 at 1024 and just above -1 at 2047.
        for (int i = 0; i < 2048; ++i)
            saw[size_t(i)] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
        CSingleCycleWaveform waveform(&library, saw.data());
        waveform.AddReference();
        static_cast<CWaveformParameter*>(oscNode->GetParameter(CBasicOscillatorChunkInstance::kWaveform))
            ->SetResource(&waveform);
        CMidiSynthPlugin instance(nullptr, kRate, 0);
        std::vector<std::unique_ptr<SVoice>> voices;
        for (int v = 0; v < 16; ++v)
        {
            auto voice = std::make_unique<SVoice>();
            // Every slot first points at a constant zero, so a routing from a source this voice
            // does not run reads 0 and not an unset pointer.
            for (float*& p : voice->values.values)
                p = &voice->zero;
            voice->amp = std::make_unique<CWithValues<CADSREnvelopeGenerator>>(ampNode, kRate, nullptr, &instance,
                                                                                nullptr, nullptr);
            voice->cut = std::make_unique<CWithValues<CADSREnvelopeGenerator>>(cutNode, kRate, nullptr, &instance,
                                                                                nullptr, nullptr);
            voice->osc = std::make_unique<CWithValues<CBasicOscillator>>(oscNode, kRate, nullptr, &instance, nullptr,
                                                                         nullptr);
            voice->filter = std::make_unique<CWithValues<CStateVariableFilter>>(filterNode, kRate, nullptr,
                                                                                &instance, nullptr, nullptr);
            // The table holds pointers to the envelopes' live values, so each RenderBlock is
            // visible to every reader without copying. The envelopes must exist before this line,
            // and the slot comes from the node's own source index.
            voice->values.values[ampNode->GetSourceIndex()] = voice->amp->GetValuePointer();
            voice->values.values[cutNode->GetSourceIndex()] = voice->cut->GetValuePointer();
            voice->amp->AttachValues(&voice->values);
            voice->cut->AttachValues(&voice->values);
            voice->osc->AttachValues(&voice->values);
            voice->filter->AttachValues(&voice->values);
            voice->osc->SetOutputBuffer(voice->oscOut.data(), false);
            // The filter reads the very buffer the oscillator writes, which ties the two to the
            // render order used in the timed loop.
            voice->filter->SetInputBuffer(voice->oscOut.data(), 0);
            voice->filter->SetOutputBuffer(voice->filterOut.data(), false);
            voice->filter->SetBlockLength(kBlock);
            // Sixteen different notes, 48 to 63, so the voices run at different pitches.
            const int16_t note = static_cast<int16_t>(48 + v);
            // Notes start only once the table, buffers and block length are in place, so nothing
            // NoteOn does can meet a half-connected voice.
            voice->amp->NoteOn(note, 100);
            voice->cut->NoteOn(note, 100);
            voice->osc->NoteOn(note, 100);
            voice->filter->NoteOn(note, 100);
            voices.push_back(std::move(voice));
        }
        std::vector<float> mix(2 * kBlock);
        const double cpuStart = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            std::fill(mix.begin(), mix.end(), 0.0f);
            for (auto& voice : voices)
            {
                // The order in this loop matters. Both envelopes render first, so the parameter
                // updates and the volume read this block's values through the table; the
                // oscillator then renders before the filter that takes its output. Swapping them
                // would put modulation or audio one block behind.
                voice->amp->RenderBlock();
                voice->cut->RenderBlock();
                voice->osc->UpdateParameters();
                voice->filter->UpdateParameters();
                voice->osc->RunRenderCallback(false);
                voice->filter->RunRenderCallback(false);
                // Evaluated once per voice and block, after the envelopes have moved; the same
                // gain then scales all 64 output values.
                const float g = volume ? volume->GetModulatedValue(voice->values.values) : 1.0f;
                for (int i = 0; i < 2 * kBlock; ++i)
                    mix[size_t(i)] += g * voice->filterOut[size_t(i)];
            }
            benchmark::DoNotOptimize(mix.data());
        }
        // Audio seconds per CPU second: a plain factor, not a rate.
        const double ns = benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * kBlock);
        // Here ns is CPU time per frame for all 16 voices together. At 200 ns a frame, one second
        // of audio costs 200 * 48000 = 9.6 million ns, so the factor is about 104. A measured time
        // of zero gives 0 instead of a division by zero.
        state.counters["realtime_factor"] = ns > 0.0 ? 1e9 / (ns * kRate) : 0.0;
        // The voices go while the instance, the waveform and the nodes they were built on still
        // exist.
        voices.clear();
        waveform.Release();
    }
    root->Release();
}
BENCHMARK(BM_InitialPreset16Voices);
}  // namespace
