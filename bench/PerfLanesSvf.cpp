// The state-variable filter's sample loop with eight voices in flight, 32-frame blocks at
// 48 kHz, the cutoff held or sweeping: one voice at a time (the one-voice loop) against the voice-group
// loops on the baseline path (SSE2) and on AVX2, eight voices per group. Reported in
// nanoseconds of CPU time per voice stereo frame, and for the real path through the synth
// instance, the initial preset with 16 held voices as a real-time factor with the voices grouped
// and one after another.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchEngine.h"
#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/SoundModules.h"
#include "modules/filters/StateVariableFilterKernels.h"
#include "modules/filters/StateVariableFilterLanes.h"

namespace
{
const bool g_soundModules = (RegisterSoundModules(), true);

constexpr int kVoices = 8;
constexpr int kFrames = 32;
constexpr int kTableSize = 16384;

struct SFixture
{
    std::vector<float> zdf = std::vector<float>(kTableSize), high = std::vector<float>(kTableSize),
                       scale = std::vector<float>(kTableSize / 2, 1.0f);
    std::vector<std::vector<float>> in, out;
    SSvfBlock blocks[kVoices];
    int32_t start[kVoices];
    explicit SFixture(bool sweep)
    {
        BuildStaticTables();
        for (int j = 0; j < kTableSize; ++j)
        {
            const double f = 12.303916502879625 * std::pow(2.0, (j / 2.0) / 63.9921875 / 12.0);
            zdf[size_t(j)] = float(std::tan(M_PI * std::min(f, 23000.0) / 48000.0));
            high[size_t(j)] = float(1.0 - 0.8 * j / kTableSize);
        }
        for (int v = 0; v < kVoices; ++v)
        {
            in.emplace_back(2 * kFrames);
            out.emplace_back(2 * kFrames);
            for (int f = 0; f < 2 * kFrames; ++f)
                in.back()[size_t(f)] = 0.4f * std::sin(0.05f * float(f * (v + 1)));
            SSvfBlock& b = blocks[v];
            b.in = in.back().data();
            b.out = out.back().data();
            b.frames = kFrames;
            b.inputGain = 0.1f;
            start[v] = 512 * (2000 + 400 * v);
            b.position = start[v];
            // A filter envelope on its way gives each voice a new table index every few frames.
            b.positionStep = sweep ? 40 : 0;
            b.zdfGain = zdf.data();
            b.highPitch = high.data();
            b.feedbackScale = scale.data();
            b.resonanceLow = 0.5f;
            b.drive = 0.2f;
            b.bandDrive = 1.2f;
            b.outputDrive = 1.6f;
            b.gain = 5.0f;
        }
    }
    void Rewind()
    {
        for (int v = 0; v < kVoices; ++v)
            blocks[v].position = start[v];
    }
};

// Mode 0: one voice at a time; 1: groups on SSE2; 2: groups on AVX2. Second argument: 1 for the
// table model, 0 for the cubic one. Third: 1 while the cutoff sweeps, 0 held.
void BM_SvfEightVoices(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const bool table = state.range(1) != 0;
    if (mode == 2 && !IsAvx2Available())
    {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    SFixture fx(state.range(2) != 0);
    const SSvfLaneKernels& kernels = GetSvfLaneKernels(mode == 2 ? ESimdLevel::Avx2 : ESimdLevel::Sse2);
    SSvfBlock* blocks[kVoices];
    uint8_t add[kVoices] = {};
    for (int v = 0; v < kVoices; ++v)
        blocks[v] = &fx.blocks[v];
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        fx.Rewind();
        if (mode == 0)
        {
            for (int v = 0; v < kVoices; ++v)
                table ? RenderSvfBlock<SSvfTable, SSvfReplace>(fx.blocks[v])
                      : RenderSvfBlock<SSvfCubic, SSvfReplace>(fx.blocks[v]);
        }
        else
        {
            const PFNSvfLanes run = table ? kernels.table : kernels.cubic;
            for (int v = 0; v < kVoices; v += kernels.width)
                run(blocks + v, add, kernels.width, ShaperTables[0], ShaperTables[2]);
        }
        benchmark::DoNotOptimize(fx.out[0].data());
    }
    state.counters["ns_per_voice_frame"] =
        benchsupport::NanosecondsPer(cpuStart, double(state.iterations()) * kVoices * kFrames);
}
BENCHMARK(BM_SvfEightVoices)
    ->ArgNames({"path", "table", "sweep"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}});

CMidiSynthEngine* g_engine = nullptr;
std::string g_startError;

// The initial preset, 16 held notes, host blocks of 512 in sub-blocks of 32 at 48 kHz. Argument:
// 0 voices one after another, 1 grouped on SSE2, 2 grouped on AVX2.
void BM_RealPathGrouped(benchmark::State& state)
{
    const int mode = int(state.range(0));
    if (mode == 2 && !IsAvx2Available())
    {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    if (!g_engine && !(g_engine = benchsupport::StartBenchEngine(48000, g_startError)))
    {
        state.SkipWithError(g_startError.c_str());
        return;
    }
    const ESimdLevel before = GetSimdLevel();
    SetSimdLevelForTesting(mode == 2 ? ESimdLevel::Avx2 : ESimdLevel::Sse2);
    CMidiLayer::SetVoiceGroupingForTesting(mode != 0);
    CMidiSynthPlugin* synth = g_engine->CreateSynthInstance(0);
    synth->SetBlockSize(512, 32);
    synth->StartPlayback(false, false, false);
    std::vector<float> left(512), right(512);
    std::vector<SMidiEvent> notes;
    for (int n = 0; n < 16; ++n)
    {
        SMidiEvent e{};
        e.status = 0x90;
        e.data1 = static_cast<uint8_t>(36 + n);
        e.data2 = 100;
        notes.push_back(e);
    }
    synth->ProcessBlock(notes.data(), 16, nullptr, nullptr, left.data(), right.data(), 512);
    for (int i = 0; i < 48000 / 512; ++i)
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), 512);
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), 512);
        benchmark::DoNotOptimize(left.data());
    }
    const double cpu = benchsupport::ThreadCpuSeconds() - cpuStart;
    const double frames = double(state.iterations()) * 512;
    state.counters["realtime_factor"] = cpu > 0.0 ? frames / 48000.0 / cpu : 0.0;
    state.counters["us_per_512_frames"] = frames > 0.0 ? cpu * 1e6 * 512.0 / frames : 0.0;
    g_engine->RemoveSynthInstance(synth);
    CMidiLayer::SetVoiceGroupingForTesting(true);
    SetSimdLevelForTesting(before);
}
BENCHMARK(BM_RealPathGrouped)->ArgNames({"grouped"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
