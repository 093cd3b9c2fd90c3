// The effect kernels as the voice-path goals measure them, one benchmark each, for profiling and
// for counting instructions: the reverb (EQs off) and the six-section equaliser (12 dB high- and
// low-pass, four bands) in the first insert slot of an instance's layer over 32-frame blocks
// (ns per stereo frame), and the instance with six sleeping inserts against the same instance
// without them (us per 512 frames). Under callgrind, --toggle-collect='*MeasuredEffectBlocks*'
// or '*MeasuredInstanceBlocks*' counts the timed blocks alone (1000 effect blocks or 100 host
// blocks an iteration). Run from the repository root.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchEngine.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/SoundModules.h"
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

namespace
{
const bool g_soundModules = (RegisterSoundModules(), true);

constexpr int kRate = 48000;
constexpr int kHostBlock = 512;
constexpr int kFrames = 32;

CMidiSynthEngine* Engine(benchmark::State& state)
{
    std::string error;
    CMidiSynthEngine* engine = benchsupport::StartBenchEngine(kRate, error);
    if (!engine)
        state.SkipWithError(error.c_str());
    return engine;
}

void SetRaw(CChunkInstance* node, const char* key, int32_t raw)
{
    if (CParameter* p = node ? node->FindParameter(key) : nullptr)
    {
        p->SetPendingValue(raw);
        p->ApplyPendingValue();
    }
}

struct SInstance
{
    explicit SInstance(CMidiSynthEngine* e) : engine(e), synth(e->CreateSynthInstance(0))
    {
        synth->SetBlockSize(kHostBlock, kFrames);
        synth->StartPlayback(false, false, false);
    }
    ~SInstance() { engine->RemoveSynthInstance(synth); }
    CEffectRackChunkInstance* Rack() const
    {
        CLayerChunkInstance* layer = synth->GetRoot()->GetLayerNode(0);
        return layer ? dynamic_cast<CEffectRackChunkInstance*>(layer->GetEffectRack()) : nullptr;
    }
    void Block() { synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), kHostBlock); }

    CMidiSynthEngine* engine;
    CMidiSynthPlugin* synth;
    std::vector<float> left = std::vector<float>(kHostBlock), right = std::vector<float>(kHostBlock);
};

constexpr int kEffectBlocks = 1000;
constexpr int kInstanceBlocks = 100;

[[gnu::noinline]] void MeasuredEffectBlocks(CEffect* effect, std::vector<float>& l, std::vector<float>& r,
                                            std::vector<float>& ol, std::vector<float>& orr)
{
    for (int b = 0; b < kEffectBlocks; ++b)
    {
        effect->Process(&l[size_t(b % 64) * kFrames], &r[size_t(b % 64) * kFrames], ol.data(), orr.data(), kFrames);
        benchmark::DoNotOptimize(ol.data());
    }
}

// One effect in the first insert slot, run by itself over 32-frame blocks of a steady signal.
void RunEffect(benchmark::State& state, int type, void (*settings)(CChunkInstance*))
{
    CMidiSynthEngine* engine = Engine(state);
    if (!engine)
        return;
    SInstance s(engine);
    CEffectParameter* slot = s.Rack() ? s.Rack()->GetSlot(0) : nullptr;
    if (!slot)
    {
        state.SkipWithError("no insert rack");
        return;
    }
    slot->SetPendingValue(type << 7);
    slot->ApplyPendingValue();
    s.Block();  // the rack takes the effect into its list (and its context)
    auto* effect = static_cast<CEffect*>(slot->GetEffect());
    if (!effect)
    {
        state.SkipWithError("no effect");
        return;
    }
    if (settings)
        settings(effect->GetChunkInstance());
    effect->ResetState(true);
    std::vector<float> l(kFrames * 64), r(kFrames * 64), ol(kFrames), orr(kFrames);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
        r[i] = 0.5f * std::cos(0.021f * static_cast<float>(i));
    }
    // Past the first pass through every line.
    for (int b = 0; b < 4000; ++b)
        effect->Process(&l[size_t(b % 64) * kFrames], &r[size_t(b % 64) * kFrames], ol.data(), orr.data(), kFrames);
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
        MeasuredEffectBlocks(effect, l, r, ol, orr);
    state.counters["ns_per_frame"] =
        benchsupport::NanosecondsPer(start, static_cast<double>(state.iterations()) * kEffectBlocks * kFrames);
}

void BM_Reverb(benchmark::State& state) { RunEffect(state, kEffectReverb, nullptr); }

void EqualiserSettings(CChunkInstance* n)
{
    SetRaw(n, "0t", 128);
    SetRaw(n, "0s", 0);
    SetRaw(n, "0f", 2000);
    SetRaw(n, "5t", 128);
    SetRaw(n, "5s", 0);
    SetRaw(n, "5f", 14000);
    SetRaw(n, "1g", 10000);
    SetRaw(n, "2g", 12000);
    SetRaw(n, "3g", 6000);
    SetRaw(n, "4g", 9000);
}

void BM_Equaliser(benchmark::State& state) { RunEffect(state, kEffectEQ, EqualiserSettings); }

[[gnu::noinline]] void MeasuredInstanceBlocks(SInstance& s)
{
    for (int b = 0; b < kInstanceBlocks; ++b)
    {
        s.Block();
        benchmark::DoNotOptimize(s.left.data());
    }
}

// The idle instance with the six inserts of the goal (argument 1) or none (0), settled past the
// longest silence hold: us per 512 frames.
void BM_SixSleepingInserts(benchmark::State& state)
{
    CMidiSynthEngine* engine = Engine(state);
    if (!engine)
        return;
    SInstance s(engine);
    if (state.range(0) != 0)
    {
        const int types[6] = {kEffectEQ, kEffectCompressor, kEffectChorus, kEffectPhaser, kEffectEcho, kEffectReverb};
        for (int i = 0; i < 6; ++i)
            if (CEffectParameter* slot = s.Rack() ? s.Rack()->GetSlot(i) : nullptr)
            {
                slot->SetPendingValue(types[i] << 7);
                slot->ApplyPendingValue();
            }
    }
    for (int b = 0; b < 6 * kRate / kHostBlock; ++b)
        s.Block();
    const double start = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
        MeasuredInstanceBlocks(s);
    state.counters["us_per_512"] =
        benchsupport::NanosecondsPer(start, static_cast<double>(state.iterations()) * kInstanceBlocks) / 1000.0;
}

BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Equaliser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixSleepingInserts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
