// The state-variable filter per sub-block (block set-up and the sample loop; cubic and table
// saturation; fixed and moving cutoff; blocks of 16 to 128 frames), the ADSR envelope per
// control block and the effect rack's pass-through. Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/StateVariableFilter.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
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
// A working synth: every sound module registered before the first tree is built.
const bool g_soundModules = (RegisterSoundModules(), true);
}  // namespace

namespace
{
// A state-variable filter on its node, fed a sine, playing a note; mode -1 keeps the default.
struct SFilterRig
{
    // Sets everything up in the order the filter needs: node, parameter values, filter, block
    // length, buffers, note. Each buffer holds two floats per frame, so 16 frames give 32 floats.
    // After this, one RunRenderCallback renders one whole block.
    SFilterRig(CParameterChunk* d, int frames, int32_t mode)
        : node(new CStateVariableFilterChunkInstance(d, nullptr, "fs1", "Filter 1")), instance(nullptr, 48000, 0),
          in(size_t(2 * frames)), out(size_t(2 * frames))
    {
        // The reset comes before the settings below, because a later one would put mode, resonance
        // and drive back to their defaults.
        node->ResetToDefaults(true);
        if (mode >= 0)
            node->GetParameter(CStateVariableFilterChunkInstance::kMode)->SetIntValue(mode);
        node->GetParameter(CBaseFilterChunkInstance::kResonance)->SetValue(0.8f, false, true);
        node->GetParameter(CBaseFilterChunkInstance::kDrive)->SetValue(0.3f, false, true);
        // The filter gets plain pointers to the node and to the instance member, so both must
        // outlive it.
        filter = std::make_unique<CStateVariableFilter>(node, 48000, nullptr, &instance, nullptr, nullptr);
        filter->SetBlockLength(frames);
        // The sine runs over all 2 * frames values by index, not by frame. One cycle takes about
        // 126 values (2 pi / 0.05), so a 16-frame block of 32 values covers only about a quarter
        // of it. The same block is fed again on every render.
        for (int i = 0; i < 2 * frames; ++i)
            in[size_t(i)] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        filter->SetInputBuffer(in.data(), 0);
        filter->SetOutputBuffer(out.data(), false);
        filter->NoteOn(60, 100);
    }
    ~SFilterRig()
    {
        // The filter goes first because it was built on the node; only then is the node's
        // reference given up.
        filter.reset();
        node->Release();
    }
    CStateVariableFilterChunkInstance* node;
    CMidiSynthPlugin instance;
    // The filter is handed the data pointers of both vectors once, so they must not be resized
    // while it lives.
    std::vector<float> in, out;
    std::unique_ptr<CStateVariableFilter> filter;
};

// Arguments: frames, mode (0 cubic, 1 table), moving cutoff (1) or fixed (0).
void BM_StateVariableFilter(benchmark::State& state)
{
    // The tables are built before any filter exists and outside the timed loop, so their cost is
    // not in the result.
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("State Variable Filter");
    // Looked up before the rig is made, since the node's constructor takes this pointer. Null ends
    // the benchmark with an error text rather than a result.
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    SFilterRig rig(d, frames, static_cast<int32_t>(state.range(1)));
    CStateVariableFilterChunkInstance* node = rig.node;
    auto& filter = rig.filter;
    const std::vector<float>& out = rig.out;
    float cutoff = 0.3f;
    // Read after all the set-up, so building the node, filter and buffers does not count towards
    // the frame cost.
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        if (state.range(2))
        {
            // The first block already uses 0.31; the value climbs by 0.01 per block and drops back
            // to 0.3 once it has passed 0.9. Every block therefore sees a cutoff different from
            // the one before. The SetValue call is timed along with the render.
            cutoff = cutoff > 0.9f ? 0.3f : cutoff + 0.01f;
            node->GetParameter(CBaseFilterChunkInstance::kCutoff)->SetValue(cutoff, false, true);
        }
        filter->RunRenderCallback(false);
        benchmark::DoNotOptimize(out.data());
    }
    // The divisor is the total of frames rendered: 1000 iterations of 64 frames count as 64000.
    // Results for different block lengths can thus be compared directly.
    state.counters["ns_per_stereo_frame"] =
        benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames);
}
// Four lengths, two modes and two cutoff cases give 16 runs.
BENCHMARK(BM_StateVariableFilter)
    ->ArgNames({"frames", "mode", "moving"})
    ->ArgsProduct({{16, 32, 64, 128}, {0, 1}, {0, 1}});

// The sample loop alone on a block prepared by the filter: ns per stereo frame. Arguments:
// frames, mode (0 cubic, 1 table), cutoff sweeping across the block (1) or fixed (0).
void BM_StateVariableFilterKernel(benchmark::State& state)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("State Variable Filter");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    const bool cubic = state.range(1) == 0;
    // With -1 the node keeps its default mode. The mode argument is used only to choose the kernel
    // template further down.
    SFilterRig rig(d, frames, -1);
    auto& filter = rig.filter;
    const std::vector<float>& out = rig.out;
    SSvfBlock block;
    // The block is prepared once, outside the timing, and reused by every iteration. If the filter
    // yields no block there is nothing to time, and the run is skipped.
    if (!filter->PrepareBlock(block))
    {
        state.SkipWithError("no block");
        return;
    }
    // A sweep over a quarter of the range in every block when moving.
    block.positionStep = state.range(2) ? 16384 / frames : 0;
    // Kept so that each iteration sweeps from the same place, whatever position the last call left
    // behind. The step is 16384 / frames, so 64 frames step by 256 and cover 16384 in one block.
    const int32_t start = block.position;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        block.position = start;
        // The saturation is a template argument, so this choice is made once per block and not for
        // each sample. Only the position is put back between calls; block.state carries on from
        // one block to the next.
        cubic ? RenderSvfBlock<SSvfCubic, SSvfReplace>(block) : RenderSvfBlock<SSvfTable, SSvfReplace>(block);
        benchmark::DoNotOptimize(out.data());
        // Marks the state as used as well, so the compiler cannot drop the work that updates it.
        benchmark::DoNotOptimize(block.state);
    }
    state.counters["ns_per_stereo_frame"] =
        benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames);
}
// Each length divides 16384 exactly, giving steps of 1024, 256 and 128; another length should too,
// or the sweep falls short of the quarter range.
BENCHMARK(BM_StateVariableFilterKernel)
    ->ArgNames({"frames", "mode", "moving"})
    ->ArgsProduct({{16, 64, 128}, {0, 1}, {0, 1}});

// Reports the library's own time per iteration, where one iteration is one RenderBlock call; there
// is no per-frame counter here.
void BM_ADSREnvelopeBlock(benchmark::State& state)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("ADSR Envelope");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    auto* node = new CADSREnvelopeChunkInstance(d, nullptr, "ae1", "Env 1");
    node->ResetToDefaults(true);
    CMidiSynthPlugin instance(nullptr, 48000, 0);
    auto env = std::make_unique<CADSREnvelopeGenerator>(node, 48000, nullptr, &instance, nullptr, nullptr);
    env->NoteOn(60, 100);
    int blocks = 0;
    for (auto _ : state)
    {
        env->RenderBlock();
        // The note starts again after every 4000 blocks, so a long run keeps passing through the
        // start of the envelope instead of timing one endlessly held note.
        if (++blocks == 4000)
        {
            env->NoteOn(60, 100);
            blocks = 0;
        }
        benchmark::DoNotOptimize(env->GetOutput());
    }
    // The generator was built on the node, so it is destroyed before the node is released.
    env.reset();
    node->Release();
}
BENCHMARK(BM_ADSREnvelopeBlock);

void BM_EffectRackPassThrough(benchmark::State& state)
{
    CParameterChunk* d = InstalledDescription("Insert FX");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    auto* node = new CEffectRackChunkInstance(d, nullptr, "gfx1", "FX Bus 1");
    node->ResetToDefaults(true);
    auto rack = std::make_unique<CEffectRack>(node);
    const int frames = static_cast<int>(state.range(0));
    std::vector<float> l(static_cast<size_t>(frames), 0.25f), r(static_cast<size_t>(frames), -0.25f);
    // The right output is called orr because "or" is an operator token in C++ and cannot be a
    // name.
    std::vector<float> ol(static_cast<size_t>(frames)), orr(static_cast<size_t>(frames));
    for (auto _ : state)
    {
        // The list update is inside the loop, so the time covers it together with Process. The
        // figure is per call, not per frame.
        rack->UpdateEffectList();
        rack->Process(l.data(), r.data(), ol.data(), orr.data(), frames);
        benchmark::DoNotOptimize(ol.data());
    }
    rack.reset();
    node->Release();
}
BENCHMARK(BM_EffectRackPassThrough)->Arg(32)->Arg(128);
}  // namespace
