// The four-band EQ (both band limits at 36 dB), the filter bank (eight bands of single ladders, of
// double ladders, and with a cutoff that moves every block) and the vocoder per block at 48 kHz,
// blocks of 32 to 256 frames: ns per frame.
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
// Times single insert effects on their own and reports the thread's CPU time per audio frame. Each
// BM_ function passes an effect type and a list of raw parameter values to RunEffect, which builds
// an effect rack around a bare plugin instance, applies the values, and calls Process on one
// prepared stereo block until the benchmark library has enough iterations. The sound modules are
// registered by this constant's initializer, so that has happened before any benchmark creates an
// effect.
const bool g_soundModules = (RegisterSoundModules(), true);

// One parameter to set before timing: the key it is looked up by and the raw integer handed to
// SetPendingValue.
struct SSetting
{
    const char* key;
    int32_t raw;
};

// Arguments: frames. The effect and its settings are given per benchmark.
void RunEffect(benchmark::State& state, int type, std::initializer_list<SSetting> settings, const char* moving = nullptr)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Insert FX");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    CMidiSynthPlugin instance(nullptr, 48000, 0);
    // The node is created with new and given back with Release() at the end. The inner scope
    // destroys the rack, which holds a pointer to the node, before that happens.
    auto* node = new CEffectRackChunkInstance(d, nullptr, "gfx1", "FX Bus 1");
    node->ResetToDefaults(true);
    {
        auto rack = std::make_unique<CEffectRack>(node, &instance);
        CEffect* effect = CreateEffect(rack.get(), "i1", "Insert 1", type);
        // A key the effect does not have is skipped without a message, so a misspelt key in a
        // benchmark's list would time the effect with its default instead.
        for (const SSetting& s : settings)
            if (CParameter* p = effect->GetChunkInstance()->FindParameter(s.key))
            {
                p->SetPendingValue(s.raw);
                p->ApplyPendingValue();
            }
        // Resetting after the settings are applied starts the timed blocks with those settings
        // already in place.
        effect->ResetState(true);
        const int frames = static_cast<int>(state.range(0));
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        // The input is filled once and not refilled in the loop, so the tone restarts at each
        // block border. With 32 frames the left channel ends at 0.5 * sin(0.93), about 0.40, and
        // begins again at 0.
        for (int i = 0; i < frames; ++i)
        {
            l[size_t(i)] = 0.5f * std::sin(0.03f * static_cast<float>(i));
            r[size_t(i)] = 0.5f * std::cos(0.021f * static_cast<float>(i));
        }
        std::vector<float> ol(static_cast<size_t>(frames)), orr(static_cast<size_t>(frames));
        const double start = benchsupport::ThreadCpuSeconds();
        // With no moving key, or one the effect lacks, move is null and the loop times Process
        // alone.
        CParameter* move = moving ? effect->GetChunkInstance()->FindParameter(moving) : nullptr;
        int32_t turn = 0;
        for (auto _ : state)
        {
            if (move)
            {
                // A new cutoff every block: the paired path with its per-pair coefficients.
                turn ^= 1;
                // turn flips between 1 and 0, so the blocks get 4000, 6000, 4000 and so on. No two
                // neighbouring blocks share a value, and the cost of setting it is part of the
                // measured time.
                move->SetPendingValue(turn ? 4000 : 6000);
                move->ApplyPendingValue();
            }
            effect->Process(l.data(), r.data(), ol.data(), orr.data(), frames);
            benchmark::DoNotOptimize(ol.data());
        }
        // The total is divided by iterations times block length, so results for different block
        // sizes compare directly: 1000 iterations of 32 frames count as 32000 frames.
        state.counters["ns_per_frame"] =
            benchsupport::NanosecondsPer(start, static_cast<double>(state.iterations()) * frames);
        effect->Release();
    }
    node->Release();
}

void BM_EQBothLimits36(benchmark::State& s)
{
    RunEffect(s, kEffectEQ, {{"0t", 128}, {"0s", 2 << 7}, {"0f", 2000}, {"5t", 128}, {"5s", 2 << 7}, {"5f", 14000}, {"2g", 12000}});
}
void BM_FilterBankSingle(benchmark::State& s)
{
    // All eight bands get tp 2 << 7 = 256, and band n gets cf 1500 * n, from 1500 up to 12000.
    RunEffect(s, kEffectFilterBank, {{"b1tp", 2 << 7}, {"b1cf", 1500}, {"b2tp", 2 << 7}, {"b2cf", 3000}, {"b3tp", 2 << 7}, {"b3cf", 4500}, {"b4tp", 2 << 7}, {"b4cf", 6000}, {"b5tp", 2 << 7}, {"b5cf", 7500}, {"b6tp", 2 << 7}, {"b6cf", 9000}, {"b7tp", 2 << 7}, {"b7cf", 10500}, {"b8tp", 2 << 7}, {"b8cf", 12000}, {"b1re", 8000}});
}
void BM_FilterBankDouble(benchmark::State& s)
{
    // Only tp differs from the single case, 4 << 7 = 512 in place of 256, so the gap between the
    // two results is the cost of that choice.
    RunEffect(s, kEffectFilterBank, {{"b1tp", 4 << 7}, {"b1cf", 1500}, {"b2tp", 4 << 7}, {"b2cf", 3000}, {"b3tp", 4 << 7}, {"b3cf", 4500}, {"b4tp", 4 << 7}, {"b4cf", 6000}, {"b5tp", 4 << 7}, {"b5cf", 7500}, {"b6tp", 4 << 7}, {"b6cf", 9000}, {"b7tp", 4 << 7}, {"b7cf", 10500}, {"b8tp", 4 << 7}, {"b8cf", 12000}, {"b1re", 8000}});
}
void BM_FilterBankMovingCutoff(benchmark::State& s)
{
    // The settings equal those of BM_FilterBankSingle; the extra "cf" argument makes RunEffect
    // change that parameter before every block.
    RunEffect(s, kEffectFilterBank, {{"b1tp", 2 << 7}, {"b1cf", 1500}, {"b2tp", 2 << 7}, {"b2cf", 3000}, {"b3tp", 2 << 7}, {"b3cf", 4500}, {"b4tp", 2 << 7}, {"b4cf", 6000}, {"b5tp", 2 << 7}, {"b5cf", 7500}, {"b6tp", 2 << 7}, {"b6cf", 9000}, {"b7tp", 2 << 7}, {"b7cf", 10500}, {"b8tp", 2 << 7}, {"b8cf", 12000}, {"b1re", 8000}}, "cf");
}
void BM_Vocoder(benchmark::State& s) { RunEffect(s, kEffectVocoder, {{"cf", 4000}}); }

BENCHMARK(BM_EQBothLimits36)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_FilterBankSingle)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_FilterBankDouble)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_FilterBankMovingCutoff)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Vocoder)->Arg(32)->Arg(64)->Arg(128)->Arg(256);
}  // namespace
