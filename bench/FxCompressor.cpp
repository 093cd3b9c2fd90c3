// The compressor per block at 48 kHz, blocks of 32 to 256 frames: ns per frame with a fixed
// threshold and with a threshold that moves every block (the curve rebuilt each time).
// Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/effects/Compressor.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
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
// Measures the compressor effect per block, once with a fixed threshold and once with one that
// changes before each block. Both benchmarks share one routine, which looks up the installed
// effect description, builds a synth instance, a rack node, a rack and the effect, and then times
// Process. The sound modules are registered during static initialisation, ahead of that setup.
const bool g_soundModules = (RegisterSoundModules(), true);

// The moving flag is the only difference between the two benchmarks, so the gap between their
// figures is the cost of a changing threshold.
void RunCompressor(benchmark::State& state, bool moving)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Insert FX");
    // Without the description the case is skipped before the instance or node exists, so there is
    // nothing to release.
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    CMidiSynthPlugin instance(nullptr, 48000, 0);
    auto* node = new CEffectRackChunkInstance(d, nullptr, "gfx1", "FX Bus 1");
    node->ResetToDefaults(true);
    {
        // The inner scope destroys the rack before the node it was built on is released.
        auto rack = std::make_unique<CEffectRack>(node, &instance);
        CEffect* effect = CreateEffect(rack.get(), "i1", "Insert 1", kEffectCompressor);
        CChunkInstance* n = effect->GetChunkInstance();
        CParameter* threshold = n->GetParameter(CCompressorChunkInstance::kThreshold);
        const int frames = static_cast<int>(state.range(0));
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
        {
            l[size_t(i)] = 0.5f * std::sin(0.03f * static_cast<float>(i));
            r[size_t(i)] = 0.5f * std::cos(0.021f * static_cast<float>(i));
        }
        std::vector<float> ol(static_cast<size_t>(frames)), orr(static_cast<size_t>(frames));
        int32_t value = 4096;
        const double start = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            if (moving)
            {
                // Alternating between 4096 and 4224 makes each block see a real change, starting
                // with 4224 in the first iteration.
                value = value == 4096 ? 4224 : 4096;
                threshold->SetPendingValue(value);
                threshold->ApplyPendingValue();
            }
            effect->Process(l.data(), r.data(), ol.data(), orr.data(), frames);
            benchmark::DoNotOptimize(ol.data());
        }
        // In the moving case the two parameter calls lie inside the timed span, so this figure
        // includes them.
        state.counters["ns_per_frame"] =
            benchsupport::NanosecondsPer(start, static_cast<double>(state.iterations()) * frames);
        effect->Release();
    }
    node->Release();
}

void BM_CompressorFixed(benchmark::State& state) { RunCompressor(state, false); }
void BM_CompressorMovingThreshold(benchmark::State& state) { RunCompressor(state, true); }
}  // namespace

BENCHMARK(BM_CompressorFixed)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_CompressorMovingThreshold)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
