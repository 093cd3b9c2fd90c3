// The wavetable oscillator: the voice render alone and the whole module per sub-block (parameter
// evaluation, per-unison queries, frame tables and render), as CPU time per frame per unison
// voice, for shape kinds 0 (plain), 4 (pulse) and 7 (bend), constant and gliding band and frame
// positions, 1 and 16 unison voices and blocks of 16 to 128 frames (goal: 4 ns); and 16 voices
// of 16 unison voices each at 48 kHz in sub-blocks of 32 frames as a real-time factor, the
// modules driven directly (the same patch through the synth instance, where the goal of 8
// applies, is EngineWavetableUnison.cpp).
// The module cases need the installed metadata: run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/vawavetable/WavetableOscillator.h"
#include "modules/vawavetable/WavetableRender.h"
#include "dsp/DspTables.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "waves/BandTableSet.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "modules/SoundModules.h"

namespace
{
// A working synth: every sound module registered before the first tree is built.
const bool g_soundModules = (RegisterSoundModules(), true);

// Shape types of kinds 0, 4 and 7.
int32_t ShapeOfKind(int kind) { return kind == 4 ? 15 : (kind == 7 ? 6 : 0); }

// Arguments: frames, unison voices, gliding (1) or constant (0), shape kind.
void BM_WavetableVoice(benchmark::State& state)
{
    BuildStaticTables();
    const int frames = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const bool gliding = state.range(2) != 0;
    const int32_t shape = ShapeOfKind(static_cast<int>(state.range(3)));
    constexpr int kFrames = 11;
    const int32_t size = BandLevelOffset[44] + 2 * BandLevelLength[44] + 8;
    std::vector<std::vector<float>> sets(kFrames, std::vector<float>(static_cast<size_t>(size)));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& s : sets)
        for (float& x : s)
            x = u(rng);
    std::vector<const float*> list;
    for (int i = 0; i <= kFrames; ++i)
        list.push_back(sets[i < kFrames ? i : kFrames - 1].data());
    SUnisonRenderState s{};
    for (int j = 0; j < kMaxUnisonVoices; ++j)
        s.ResetVoice(j);
    std::vector<float> out(2 * static_cast<size_t>(frames));
    SWavetableVoiceInput in;
    in.frameTables = list.data();
    in.frameCount = kFrames;
    in.shapeType = shape;
    in.amount = 0.3f;
    in.gain = 0.5f;
    in.pan = 0.4f;
    in.frames = frames;
    in.inverseFrames = 1.0f / static_cast<float>(frames);
    int64_t block = 0;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        const bool odd = gliding && (block & 1);
        in.tone = odd ? 0.55f : 0.6f;
        in.framePosition = odd ? 5 * 16384 + 3000 : 5 * 16384;
        for (int j = 0; j < voices; ++j)
        {
            in.add = j > 0;
            in.ratio = 5.0f + 0.01f * static_cast<float>(j);
            RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(in, s, j, out.data());
        }
        benchmark::DoNotOptimize(out.data());
        ++block;
    }
    state.counters["ns_per_frame_per_voice"] =
        benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames * voices);
}
BENCHMARK(BM_WavetableVoice)
    ->ArgNames({"frames", "voices", "glide", "kind"})
    ->ArgsProduct({{16, 32, 64, 128}, {1, 16}, {0, 1}, {0, 4, 7}});

class CBenchOscillator : public CWavetableOscillator
{
public:
    using CWavetableOscillator::CWavetableOscillator;
    void SetFrames(int n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
};

// A wavetable oscillator node holding a 16-frame wavetable (a line source's saw).
struct SPatch
{
    CWaveTableManager library;
    CVelmoraWavetable* table = nullptr;
    CChunkInstance* node = nullptr;
    bool Make(int unison, int32_t shape)
    {
        BuildStaticTables();
        CParameterChunk* d = InstalledDescription("Wavetable Oscillator");
        if (!d)
            return false;
        SetWaveTableManager(&library);
        node = CreateChunkInstanceOfType(CT_WAVETABLE_OSCILLATOR, d, nullptr, "ow1", "Wavetable 1", "WT1", 0, nullptr);
        if (!node)
            return false;
        node->ResetToDefaults(true);
        table = new CVelmoraWavetable(&library, 1, 3);
        auto* w1 = dynamic_cast<CWaveformParameter*>(node->FindParameter("w1"));
        if (!w1)
            return false;
        w1->SetResource(table, true);
        auto set = [this](const char* key, int32_t value) {
            if (CParameter* p = node->FindParameter(key))
            {
                p->SetPendingValue(value);
                p->ApplyPendingValue();
            }
        };
        set("nv", (unison - 1) << 7);
        set("g1", shape << 7);
        set("r1", 5000);
        set("ns", 4000);
        set("xs", 6000);
        set("wi", 7000);
        return true;
    }
    ~SPatch()
    {
        if (node)
        {
            if (auto* w1 = dynamic_cast<CWaveformParameter*>(node->FindParameter("w1")))
                w1->SetResource(nullptr, true);
            node->Release();
        }
        if (table)
        {
            while (table->GetReferenceCount() > 0)
                table->Release();
            delete table;
        }
        SetWaveTableManager(nullptr);
    }
};

// Arguments: frames, unison voices, gliding (1) or constant (0), shape kind.
void BM_WavetableOscillator(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const bool gliding = state.range(2) != 0;
    SPatch patch;
    if (!patch.Make(voices, ShapeOfKind(static_cast<int>(state.range(3)))))
    {
        state.SkipWithError("no wavetable oscillator node (run from the repository root)");
        return;
    }
    std::vector<float> out(2 * static_cast<size_t>(frames));
    CBenchOscillator osc(patch.node, 48000, nullptr, nullptr, nullptr, nullptr);
    osc.SetFrames(frames);
    osc.SetOutputBuffer(out.data(), false);
    osc.NoteOn(57, 100);
    CParameter* position = patch.node->FindParameter("wi");
    int64_t block = 0;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        if (gliding)
            position->SetValue((block & 1) ? 0.4f : 0.6f, false, true);
        osc.RunRenderCallback(false);
        benchmark::DoNotOptimize(out.data());
        ++block;
    }
    state.counters["ns_per_frame_per_voice"] =
        benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames * voices);
}
BENCHMARK(BM_WavetableOscillator)
    ->ArgNames({"frames", "voices", "glide", "kind"})
    ->ArgsProduct({{16, 32, 64, 128}, {1, 16}, {0, 1}, {0, 4, 7}});

// 16 voices, each a wavetable oscillator with 16 unison voices, 48 kHz, sub-blocks of 32
// frames: audio seconds rendered per CPU second.
void BM_Wavetable16Voices16Unison(benchmark::State& state)
{
    constexpr int kBlock = 32;
    constexpr int kVoices = 16;
    SPatch patch;
    if (!patch.Make(16, 0))
    {
        state.SkipWithError("no wavetable oscillator node (run from the repository root)");
        return;
    }
    std::vector<std::unique_ptr<CBenchOscillator>> voices;
    std::vector<std::vector<float>> outs(kVoices, std::vector<float>(2 * kBlock));
    for (int v = 0; v < kVoices; ++v)
    {
        voices.push_back(std::make_unique<CBenchOscillator>(patch.node, 48000, nullptr, nullptr, nullptr, nullptr));
        voices.back()->SetFrames(kBlock);
        voices.back()->SetOutputBuffer(outs[static_cast<size_t>(v)].data(), false);
        voices.back()->NoteOn(static_cast<int16_t>(40 + 2 * v), 100);
    }
    int64_t blocks = 0;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        for (auto& v : voices)
            v->RunRenderCallback(false);
        benchmark::DoNotOptimize(outs[0].data());
        ++blocks;
    }
    const double cpu = benchsupport::ThreadCpuSeconds() - cpuStart;
    const double seconds = static_cast<double>(blocks) * kBlock / 48000.0;
    state.counters["realtime_factor"] = cpu > 0.0 ? seconds / cpu : 0.0;
}
BENCHMARK(BM_Wavetable16Voices16Unison);
} // namespace
