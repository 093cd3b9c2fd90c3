// The digital filter (per routine family), the bite filter (per saturator) and the waveshaper
// (per type) per sub-block: ns per stereo frame of one voice, fixed and moving cutoff, blocks of
// 16 to 128 frames. Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/filters/BiteFilter.h"
#include "modules/filters/BiteFilterChunkInstance.h"
#include "modules/filters/DigitalFilter.h"
#include "modules/filters/DigitalFilterChunkInstance.h"
#include "modules/filters/Waveshaper.h"
#include "modules/filters/WaveshaperChunkInstance.h"
#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ParameterMetadata.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include "modules/SoundModules.h"

namespace
{
// Registers the sound modules before main, so they are in place when the benchmarks build their
// nodes and modules.
const bool g_soundModules = (RegisterSoundModules(), true);

// A module of Node and Module on a fresh node, fed a sine, playing a note.
template <class Node, class Module>
struct SRig
{
    // Puts the node on its default values but creates no module yet. That leaves a gap in which
    // the benchmark sets type, slope or drive before it calls Start.
    SRig(CParameterChunk* d, const char* key, int frames)
        : node(new Node(d, nullptr, key, "Module")), instance(nullptr, 48000, 0), in(size_t(2 * frames)),
          out(size_t(2 * frames))
    {
        node->ResetToDefaults(true);
        node->ApplyPendingValues();
    }
    // Call once the node's parameters are set and before Run, which uses the module without a null
    // check.
    void Start(int frames)
    {
        module = std::make_unique<Module>(node, 48000, nullptr, &instance, nullptr, nullptr);
        module->NoteOn(60, 100);
        module->SetBlockLength(frames);
        for (int i = 0; i < 2 * frames; ++i)
            in[size_t(i)] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        // The module is handed raw pointers into in and out. Neither vector is resized after
        // construction, so the pointers hold for the life of the rig.
        module->SetInputBuffer(in.data(), 0);
        module->SetOutputBuffer(out.data(), false);
    }
    // The module was built on the node, so it must go first. Left to the members' own destruction,
    // it would outlive the Release below, because members are destroyed after this body has run.
    ~SRig()
    {
        module.reset();
        node->Release();
    }
    Node* node;
    // Declared before module and so destroyed after it, since the module was given this instance's
    // address.
    CMidiSynthPlugin instance;
    std::vector<float> in, out;
    std::unique_ptr<Module> module;
};

// Times one render callback per iteration. Parameter changes for a moving cutoff fall inside the
// timed loop, so the moving figures include the cost of SetValue as well as the module's response
// to it.
template <class Rig>
void Run(benchmark::State& state, Rig& rig, int frames, bool moving, CParameter* cutoff)
{
    float c = 0.3f;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        if (moving && cutoff)
        {
            // Climbs from 0.3 in steps of 0.01 and returns to 0.3 once it has passed 0.9, so the
            // cutoff has a new value in every block.
            c = c > 0.9f ? 0.3f : c + 0.01f;
            cutoff->SetValue(c, false, true);
        }
        rig.module->RunRenderCallback(false);
        benchmark::DoNotOptimize(rig.out.data());
    }
    // Divides by frames, not by the 2 * frames samples in the buffer, so one unit covers both
    // channels.
    state.counters["ns_per_stereo_frame"] =
        benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames);
}

// Arguments: frames, type (0..8), slope (1 or 3), moving cutoff.
void BM_DigitalFilter(benchmark::State& state)
{
    // The tables are built before the rig creates its module, and outside the timed part, as Run
    // reads the clock later.
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Digital Filter");
    // The description comes from the installed metadata. Without it the run is skipped with a hint
    // instead of building a node on a null pointer.
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    SRig<CDigitalFilterChunkInstance, CDigitalFilter> rig(d, "fd1", frames);
    // Type, slope and resonance are written before Start, so the module is created and the note
    // begun with them in place.
    rig.node->GetParameter(CDigitalFilterChunkInstance::kType)->SetIntValue(static_cast<int32_t>(state.range(1)));
    rig.node->GetSlopeParameter()->SetIntValue(static_cast<int32_t>(state.range(2)));
    rig.node->GetResonanceParameter()->SetValue(0.6f, false, true);
    rig.Start(frames);
    Run(state, rig, frames, state.range(3) != 0, rig.node->GetCutoffParameter());
}
// The product gives 3 * 6 * 2 * 2 = 72 runs. Types 2, 5 and 6 are not among them.
BENCHMARK(BM_DigitalFilter)
    ->ArgNames({"frames", "type", "slope", "moving"})
    ->ArgsProduct({{16, 64, 128}, {0, 1, 3, 4, 7, 8}, {1, 3}, {0, 1}});

// Arguments: frames, type (0 low-, 1 high-pass), mode (0 cubic, 1 tanh), moving cutoff.
void BM_BiteFilter(benchmark::State& state)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Bite Filter");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    SRig<CBiteFilterChunkInstance, CBiteFilter> rig(d, "fb1", frames);
    rig.node->GetParameter(CBiteFilterChunkInstance::kType)->SetIntValue(static_cast<int32_t>(state.range(1)));
    // The mode picks the saturator under test, and the resonance stays at 0.7 so that the runs
    // differ only in their arguments.
    rig.node->GetParameter(CBiteFilterChunkInstance::kMode)->SetIntValue(static_cast<int32_t>(state.range(2)));
    rig.node->GetResonanceParameter()->SetValue(0.7f, false, true);
    rig.Start(frames);
    Run(state, rig, frames, state.range(3) != 0, rig.node->GetCutoffParameter());
}
// 3 * 2 * 2 * 2 = 24 runs, each type and saturator with both a fixed and a moving cutoff.
BENCHMARK(BM_BiteFilter)
    ->ArgNames({"frames", "type", "mode", "moving"})
    ->ArgsProduct({{16, 64, 128}, {0, 1}, {0, 1}, {0, 1}});

// Arguments: frames, shaper type (0..11), DC high-pass.
void BM_Waveshaper(benchmark::State& state)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Waveshaper");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    SRig<CWaveshaperChunkInstance, CWaveshaper> rig(d, "w1", frames);
    rig.node->GetTypeParameter()->SetIntValue(static_cast<int32_t>(state.range(1)));
    rig.node->GetHighPassParameter()->SetIntValue(static_cast<int32_t>(state.range(2)));
    rig.node->GetDriveParameter()->SetValue(0.4f, false, true);
    rig.Start(frames);
    // There is no cutoff to move here, so Run gets false and a null parameter and skips the sweep.
    Run(state, rig, frames, false, nullptr);
}
// 3 * 7 * 2 = 42 runs. Shaper types 1, 3, 5, 7 and 8 are not timed.
BENCHMARK(BM_Waveshaper)
    ->ArgNames({"frames", "type", "highpass"})
    ->ArgsProduct({{16, 64, 128}, {0, 2, 4, 6, 9, 10, 11}, {0, 1}});
}  // namespace
