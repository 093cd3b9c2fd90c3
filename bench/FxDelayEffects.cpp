// The ensemble (2 and 8 voices, with and without drive), the echo (ping-pong and drive), the
// chorus and the tremolo per block at 48 kHz, blocks of 32 to 256 frames: ns per frame.
// Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/effects/Effect.h"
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
// Measures the ensemble, echo, chorus and tremolo per block through one shared routine that takes
// an effect type and a list of parameter settings. The routine starts from the defaults, applies
// the settings, resets the effect and then times Process on one sine and cosine block that is fed
// in again each time. The effect keeps running between iterations, without a reset.
const bool g_soundModules = (RegisterSoundModules(), true);

// One parameter override; raw is handed to the parameter as it stands, with no scaling here.
struct SSetting
{
    const char* key;
    int32_t raw;
};

// Arguments: frames. The effect and its settings are given per benchmark.
void RunEffect(benchmark::State& state, int type, std::initializer_list<SSetting> settings)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Insert FX");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    CMidiSynthPlugin instance(nullptr, 48000, 0);
    auto* node = new CEffectRackChunkInstance(d, nullptr, "gfx1", "FX Bus 1");
    node->ResetToDefaults(true);
    {
        auto rack = std::make_unique<CEffectRack>(node, &instance);
        CEffect* effect = CreateEffect(rack.get(), "i1", "Insert 1", type);
        // A key the effect does not have is passed over silently and the default stays, so keys
        // must match the effect's own exactly.
        for (const SSetting& s : settings)
            if (CParameter* p = effect->GetChunkInstance()->FindParameter(s.key))
            {
                p->SetPendingValue(s.raw);
                p->ApplyPendingValue();
            }
        // Comes after the settings, so the effect is reset with the new values already applied.
        effect->ResetState(true);
        const int frames = static_cast<int>(state.range(0));
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
        {
            l[size_t(i)] = 0.5f * std::sin(0.03f * static_cast<float>(i));
            r[size_t(i)] = 0.5f * std::cos(0.021f * static_cast<float>(i));
        }
        std::vector<float> ol(static_cast<size_t>(frames)), orr(static_cast<size_t>(frames));
        const double start = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            effect->Process(l.data(), r.data(), ol.data(), orr.data(), frames);
            benchmark::DoNotOptimize(ol.data());
        }
        state.counters["ns_per_frame"] =
            benchsupport::NanosecondsPer(start, static_cast<double>(state.iterations()) * frames);
        // Teardown runs from the inside out: the effect is released while its rack still exists,
        // the rack goes at the end of the scope, and the node is released last.
        effect->Release();
    }
    node->Release();
}

void BM_Ensemble2(benchmark::State& s) { RunEffect(s, kEffectEnsemble, {{"ns", 0}, {"de", 0}}); }
void BM_Ensemble2Drive(benchmark::State& s) { RunEffect(s, kEffectEnsemble, {{"ns", 0}, {"de", 128}}); }
// The voice setting moves in steps of 128 starting from two voices: 6 << 7 is 768, and 768 / 128 +
// 2 = 8.
void BM_Ensemble8(benchmark::State& s) { RunEffect(s, kEffectEnsemble, {{"ns", 6 << 7}, {"de", 0}}); }
void BM_Ensemble8Drive(benchmark::State& s) { RunEffect(s, kEffectEnsemble, {{"ns", 6 << 7}, {"de", 128}}); }
// Both settings are 128 here and 0 in BM_Echo, so the two figures bracket the cost of ping-pong
// and drive together.
void BM_EchoPingPongDrive(benchmark::State& s) { RunEffect(s, kEffectEcho, {{"pp", 128}, {"on", 128}}); }
void BM_Echo(benchmark::State& s) { RunEffect(s, kEffectEcho, {{"pp", 0}, {"on", 0}}); }
// An empty list measures the effect at its default settings.
void BM_Chorus(benchmark::State& s) { RunEffect(s, kEffectChorus, {}); }
void BM_Tremolo(benchmark::State& s) { RunEffect(s, kEffectTremolo, {}); }

// Arg is the block length in frames, which RunEffect reads as range(0) and uses to size its
// buffers.
BENCHMARK(BM_Ensemble2)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Ensemble2Drive)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Ensemble8)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Ensemble8Drive)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_EchoPingPongDrive)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Echo)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Chorus)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Tremolo)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
}  // namespace
