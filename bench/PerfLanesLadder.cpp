// The ladder and diode-ladder filters' sample loops with eight voices in flight, 32-frame blocks
// at 48 kHz, the cutoff sweeping: one voice at a time (the one-voice loop) against the
// voice-group loops on the baseline path (SSE2) and on AVX2, for every model; in nanoseconds of
// CPU time per voice stereo frame. And the real path through the synth instance: the initial
// preset with its filter swapped for each kind, 16 held voices, as a real-time factor with the
// voices grouped and one after another, for the virtual-analog and digital filters too. Run
// from the repository root.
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
#include "modules/filters/LadderFilterKernels.h"
#include "modules/filters/LadderFilterLanes.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
const bool g_soundModules = (RegisterSoundModules(), true);

constexpr int kVoices = 8;
constexpr int kFrames = 32;
constexpr int kTableSize = 16384;

struct SFixture
{
    std::vector<float> zdf = std::vector<float>(kTableSize), onePole = std::vector<float>(kTableSize),
                       gamma = std::vector<float>(kTableSize), high = std::vector<float>(kTableSize + 400, 1.0f),
                       scale = std::vector<float>(kTableSize / 2, 1.0f);
    std::vector<std::vector<float>> in, out;
    SLadderBlock blocks[kVoices];
    int32_t start[kVoices];
    SFixture()
    {
        BuildStaticTables();
        for (int j = 0; j < kTableSize; ++j)
        {
            const double f = 12.303916502879625 * std::pow(2.0, (j / 2.0) / 63.9921875 / 12.0);
            const double g = std::tan(M_PI * std::min(f, 16000.0) / 48000.0);
            zdf[size_t(j)] = float(g);
            onePole[size_t(j)] = float(1.0 / (1.0 + g));
            gamma[size_t(j)] = float(1.0 / (1.0 + 0.5 * g));
        }
        for (int v = 0; v < kVoices; ++v)
        {
            in.emplace_back(2 * kFrames);
            out.emplace_back(2 * kFrames);
            for (int f = 0; f < 2 * kFrames; ++f)
                in.back()[size_t(f)] = 0.4f * std::sin(0.05f * float(f * (v + 1)));
            SLadderBlock& b = blocks[v];
            b.in = in.back().data();
            b.out = out.back().data();
            b.frames = kFrames;
            start[v] = 512 * (2000 + 400 * v);
            b.position = start[v];
            b.positionStep = 80;  // a filter envelope on its way
            b.zdfGain = zdf.data();
            b.onePole = onePole.data();
            b.gamma1 = b.gamma2 = b.gamma3 = gamma.data();
            b.highPitch = high.data();
            b.highPitchShift = 100;
            b.highPitchLast = kTableSize + 399;
            b.feedbackScale = scale.data();
            b.resonanceLinear = 2.0f;
            b.driveGain = 1.6f;
            b.makeup = 0.7f;
            b.gain = 0.5f;
        }
    }
    void Rewind()
    {
        for (int v = 0; v < kVoices; ++v)
            blocks[v].position = start[v];
    }
};

void RunOne(SLadderBlock& b, int loop)
{
    switch (loop)
    {
    case kLadderLaneInputSaturation:
        return RenderLadderBlock<SLadderInputSaturation, SLadderReplace>(b);
    case kLadderLaneStageClip:
        return RenderLadderBlock<SLadderStageClip, SLadderReplace>(b);
    case kLadderLaneStageSaturation:
        return RenderLadderBlock<SLadderStageSaturation, SLadderReplace>(b);
    case kDiodeLaneInputClip:
        return RenderDiodeLadderBlock<SDiodeInputClip, SLadderReplace>(b);
    default:
        return RenderDiodeLadderBlock<SDiodeInputSaturation, SLadderReplace>(b);
    }
}

// First argument: 0 one voice at a time, 1 groups on SSE2, 2 groups on AVX2. Second: the loop
// (0..2 the ladder's models, 3 and 4 the diode ladder's).
void BM_LadderEightVoices(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const int loop = int(state.range(1));
    if (mode == 2 && !IsAvx2Available())
    {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    SFixture fx;
    const SLadderLaneKernels& kernels = GetLadderLaneKernels(mode == 2 ? ESimdLevel::Avx2 : ESimdLevel::Sse2);
    SLadderBlock* blocks[kVoices];
    uint8_t add[kVoices] = {};
    for (int v = 0; v < kVoices; ++v)
        blocks[v] = &fx.blocks[v];
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        fx.Rewind();
        if (mode == 0)
            for (int v = 0; v < kVoices; ++v)
                RunOne(fx.blocks[v], loop);
        else
            kernels.loops[loop](blocks, add, kVoices, ShaperTables[0]);
        benchmark::DoNotOptimize(fx.out[0].data());
    }
    state.counters["ns_per_voice_frame"] =
        benchsupport::NanosecondsPer(cpuStart, double(state.iterations()) * kVoices * kFrames);
}
BENCHMARK(BM_LadderEightVoices)->ArgNames({"path", "loop"})->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}});

CMidiSynthEngine* g_engine = nullptr;
std::string g_startError;

std::string PortText(CModulePortParameter* port)
{
    char text[256] = {};
    port->GetValueText(text, sizeof(text), 0);
    return text;
}

// The layer's filter becomes a module of the given key fed as the initial filter was.
bool SwapFilter(CMidiSynthPlugin* synth, const char* key)
{
    CLayerChunkInstance* layer = synth->GetRoot()->GetLayerNode(0);
    CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
    CSynthModule* old = modules ? modules->FindModule("fs1") : nullptr;
    CSynthModule* output = modules ? modules->GetOutputModule() : nullptr;
    if (!old || !output || !old->GetInputPort(0) || !output->GetInputPort(0))
        return false;
    const std::string feed = PortText(old->GetInputPort(0));
    synth->LockPresetTree();
    modules->SetItemsFromKeyList((std::string("ob1,fs1,") + key).c_str(), false);
    CSynthModule* filter = modules->FindModule(key);
    if (filter && filter->GetInputPort(0))
    {
        filter->GetInputPort(0)->SetPendingText(feed.c_str(), 0);
        output->GetInputPort(0)->SetPendingText(key, 0);
        old->GetInputPort(0)->SetPendingText("", 0);
        modules->ApplyPendingValues();
        output->GetInputPort(0)->SetValueFromText(key, false);
        modules->SetItemsFromKeyList((std::string("ob1,") + key).c_str(), false);
        modules->RebuildRenderOrder();
    }
    synth->UnlockPresetTree();
    synth->SyncLayersWithTree();
    return filter != nullptr && PortText(output->GetInputPort(0)) == key;
}

// 16 held notes through the filter kind (0 ladder, 1 diode ladder, 2 virtual-analog, 3 digital
// with the type as its second argument) in the given model, host
// blocks of 512 in sub-blocks of 32 at 48 kHz. Third argument: 0 voices one after another,
// 1 grouped on SSE2, 2 grouped on AVX2.
void BM_RealPathKind(benchmark::State& state)
{
    const char* const keys[] = {"fl1", "fo1", "fv1", "fd1"};
    const char* key = keys[state.range(0)];
    const int model = int(state.range(1));
    const int mode = int(state.range(2));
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
    if (!SwapFilter(synth, key))
    {
        g_engine->RemoveSynthInstance(synth);
        state.SkipWithError("the filter could not be swapped in");
        return;
    }
    CChunkInstance* node = synth->GetRoot()->GetLayerNode(0)->GetModules()->FindModule(key)->GetNode();
    // The digital filter has no analog model: the argument picks its type ("ft"), 24 dB.
    if (CParameter* am = node->FindParameter("am"))
        am->SetIntValue(model);
    else if (CParameter* type = node->FindParameter("ft"))
    {
        type->SetIntValue(model);
        node->FindParameter("fs")->SetIntValue(3);
    }
    node->FindParameter("re")->SetValue(0.6f, false, true);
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
BENCHMARK(BM_RealPathKind)
    ->ArgNames({"kind", "model", "grouped"})
    ->ArgsProduct({{0, 2}, {0, 1, 2}, {0, 1, 2}})
    ->ArgsProduct({{1}, {0, 1}, {0, 1, 2}})
    ->ArgsProduct({{3}, {0, 2, 7}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
