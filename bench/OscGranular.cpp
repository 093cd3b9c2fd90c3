// The granular oscillator per sub-block at full load: 16 streams of 32 grains each, every grain
// reading an in-memory mono sample with its own rate and pan. Time per frame per playing grain
// and per block. Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/oscillators/GranularOscillator.h"
#include "modules/oscillators/GranularOscillatorChunkInstance.h"
#include "dsp/DspTables.h"
#include "modules/SoundModules.h"
#include "presettree/ParameterMetadata.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Times CGranularOscillator::RenderWrite once the grains are already running. A CSfzFile wraps a
// generated sine and is handed to the node, whose parameters set the streams, grain timing and
// random spreads. The voice plays untimed blocks first, then the playing grains are counted and
// the clock starts. Teardown runs in dependency order: voice, the node's reference to the map,
// node, map.
const bool g_soundModules = (RegisterSoundModules(), true);

// Supplies only placeholders. Name and archive lookups return null, because the map here is built
// straight from a sample object and no file is looked up.
struct SBenchLibrary : ISfzSampleLibrary
{
    SBenchLibrary()
    {
        RegisterSfzSchemas();
        // Created after RegisterSfzSchemas, so the schemas are in place when the region is
        // constructed. It is given up through Release, not delete.
        region = new CSfzRegion();
        region->BindSample(&placeholder);
    }
    // Members are destroyed after this body runs, so the region is released while the placeholder
    // it was bound to still exists.
    ~SBenchLibrary() override { region->Release(); }
    IResourceLibrary* GetSfzWaveTableManager() override { return nullptr; }
    CSampleData* GetSfzPlaceholderSample() override { return &placeholder; }
    CSfzRegion* GetSfzPlaceholderRegion() override { return region; }
    CSampleData* FindSfzSample(const char*) override { return nullptr; }
    CSampleData* FindSfzArchiveSample(const SArchiveEntry*) override { return nullptr; }
    CSearchPathList* GetSfzSampleSearchPaths() override { return nullptr; }
    CSampleData placeholder{nullptr, 256};
    CSfzRegion* region = nullptr;
};

// Argument: frames per block.
void BM_GranularOscillator(benchmark::State& state)
{
    using G = CGranularOscillatorChunkInstance;
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Granular Oscillator");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    SBenchLibrary library;
    // 176400 samples, four seconds at 44100 Hz. The sine advances 0.0628 radians per sample, about
    // 100 samples per cycle.
    CSampleData sample(nullptr, 4 * 44100);
    for (int i = 0; i < 4 * 44100; ++i)
        sample.GetSamples()[i] = std::sin(0.0628f * static_cast<float>(i));
    auto* map = new CSfzFile(&library, &sample, 60);
    auto* node = new G(d, nullptr, "og1", "Granular 1");
    node->GetWaveformParameter()->SetResource(map);
    // The parameter holds the count minus one, so 15 means 16 streams.
    node->GetParameter(G::kStreams)->SetIntValue(15);
    node->GetParameter(G::kSlots)->SetIntValue(7);
    node->GetParameter(G::kTimingMode)->SetIntValue(0);
    node->GetParameter(G::kTiming)->SetValue(1.0f, false, true);  // 31 overlapping grains
    node->GetParameter(G::kLength)->SetValue(0.5f, false, true);
    node->GetParameter(G::kPitchRandom)->SetValue(0.5f, false, true);
    node->GetParameter(G::kPanRandom)->SetValue(0.5f, false, true);
    node->GetParameter(G::kPositionRandom)->SetValue(0.5f, false, true);
    node->GetParameter(G::kPanSpread)->SetValue(1.0f, false, true);
    node->GetParameter(G::kDetuneSpread)->SetValue(0.3f, false, true);
    {
        std::vector<float> out(2 * frames);
        CGranularOscillator osc(node, 44100, nullptr, nullptr, nullptr, nullptr);
        osc.SetBlockLength(frames);
        osc.SetOutputBuffer(out.data(), false);
        osc.NoteOn(60, 100);
        // Until every stream has filled its slots.
        for (int b = 0; b < 8000 / frames; ++b)
            CGranularOscillator::RenderWrite(&osc);
        CGranularOscillator::SActiveGrain grains[CGranularOscillator::kMaxActiveGrains];
        // Counted once, after about 8000 warm-up frames (250 blocks of 32, or 62 of 128). The
        // per-grain figure uses this fixed number even if the count shifts while timing.
        const int playing = osc.GetActiveGrains(grains, CGranularOscillator::kMaxActiveGrains);
        const double cpuStart = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            CGranularOscillator::RenderWrite(&osc);
            benchmark::DoNotOptimize(out.data());
        }
        const double iterations = static_cast<double>(state.iterations());
        state.counters["grains"] = playing;
        state.counters["ns_per_block"] = benchsupport::NanosecondsPer(cpuStart, iterations);
        // With no grain playing the divisor falls back to 1, which avoids a division by zero. With
        // 512 grains and 64 frames, each iteration counts as 32768 grain frames.
        state.counters["ns_per_frame_per_grain"] =
            benchsupport::NanosecondsPer(cpuStart, iterations * frames * (playing > 0 ? playing : 1));
    }
    node->GetWaveformParameter()->SetResource(nullptr);
    node->Release();
    // The map was made with new and is deleted here, after the node has dropped it and while the
    // library and sample it was built from are still alive.
    delete map;
}
BENCHMARK(BM_GranularOscillator)->ArgNames({"frames"})->Arg(32)->Arg(64)->Arg(128);
} // namespace
