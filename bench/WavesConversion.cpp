// Time to turn an additive oscillator node into a wavetable with the engine's default 64
// keyframes: eight partial groups rendered into 64 frames, scaled and handed to a File Source.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "modules/SoundModules.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WavetableConversion.h"

namespace
{
void BM_ConvertAdditiveNodeAt64Keyframes(benchmark::State& state)
{
    BuildStaticTables();
    RegisterSoundModules();
    // The installation data as the other benchmarks find it: VELMORA3_DATA_DIR, else ./data.
    const char* dir = std::getenv("VELMORA3_DATA_DIR");
    const std::string metadata = std::string(dir && *dir ? dir : "data") + "/Resources/ParameterMetadata.xml";
    if (!GetParameterMetadata("Velmora3") && !LoadParameterMetadata(metadata.c_str(), nullptr, "Velmora3"))
    {
        state.SkipWithError("no parameter metadata");
        return;
    }
    CWaveTableManager library;
    for (int h = 1; h <= 4; ++h)
    {
        std::vector<float> s(2048);
        for (int i = 0; i < 2048; ++i)
            s[size_t(i)] = static_cast<float>(0.5 * std::sin(6.283185307179586 * h * i / 2048));
        auto* w = new CSingleCycleWaveform(&library, s.data());
        w->BuildBandTables(49);
        library.AddSingleCycleWaveform(w);
    }
    CChunkInstance* node =
        CreateChunkInstanceOfType(CT_ADDITIVE_OSCILLATOR, GetParameterMetadata("Velmora3")->FindChunk("Additive Oscillator"),
                                  nullptr, "oa1", "Additive", "Add", 0, nullptr);
    node->ResetToDefaults(true);
    // Every group sounds: library waves 0 ... 3 and the pulse, at falling levels.
    for (int k = 1; k <= 8; ++k)
    {
        const std::string n = std::to_string(k);
        CParameter* type = node->FindParameter(("t" + n).c_str());
        type->SetPendingValue(((k - 1) % 5) << 7);
        type->ApplyPendingValue();
        CParameter* level = node->FindParameter(("v" + n).c_str());
        level->SetPendingValue(kParameterFullScale / k);
        level->ApplyPendingValue();
    }
    SetWavetableConversionKeyframes(64);
    for (auto _ : state)
    {
        CVelmoraWavetable table(&library, node);
        benchmark::DoNotOptimize(table.GetFrameCount());
    }
    node->Release();
}
} // namespace

BENCHMARK(BM_ConvertAdditiveNodeAt64Keyframes)->Unit(benchmark::kMillisecond);
