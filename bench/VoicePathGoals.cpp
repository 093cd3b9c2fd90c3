// The voice path's goals in one table: every figure measured on the real path as a host drives
// it (the engine on the installed data, one synth instance, 48 kHz, host blocks of 512 frames in
// sub-blocks of 32 unless a row says otherwise, everything through ProcessBlock), or, for the two
// effect kernels, through the effect's own Process inside that instance. Each figure is the
// median of several rounds of the rendering thread's CPU time. Where a figure is one module's
// share, it is the difference of two renders that differ only in that module (its row says
// how). Pin the run (taskset -c N) for steady figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchCpuTime.h"
#include "BenchFftw.h"
#include "BenchEngine.h"
#include "BenchPatches.h"
#include "dsp/Fft.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Folders.h"
#include "modules/SoundModules.h"
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{
// Runs the registration during static initialisation, before main. The value itself carries
// nothing.
const bool g_soundModules = (RegisterSoundModules(), true);

constexpr int kRate = 48000;
constexpr int kHostBlock = 512;
// An odd number, so that the median is a round that was really measured.
constexpr int kRounds = 7;
// 100 blocks are 51200 frames, about 1.07 seconds of audio in each round.
constexpr int kBlocksPerRound = 100;

// Set by StartEngine. SSynth uses it without a check, so no SSynth may be made before StartEngine
// has returned true.
CMidiSynthEngine* g_engine = nullptr;
std::string g_startError;

// One line of the final table. The texts are kept as plain pointers and read only when PrintTable
// runs, so they must live until then, as literals and static strings do.
struct SRow
{
    const char* measure;
    const char* issueFigure;
    // Only printed; the verdict compares against goalValue, so the two have to be changed
    // together. An empty text marks a row without a verdict.
    const char* goal;
    double value;
    const char* unit;
    bool higherIsBetter;
    double goalValue;
};
std::vector<SRow> g_rows;

// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values, {1, 2, 3, 4} giving 3, and an empty list gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Holds one synth instance of the engine from construction to destruction, with the output buffers
// it renders into. The usual course is to start, send notes, settle, then measure.
struct SSynth
{
    CMidiSynthPlugin* synth = nullptr;
    std::vector<float> left = std::vector<float>(kHostBlock), right = std::vector<float>(kHostBlock);

    // With start false the instance stays silent until Start is called, which leaves time to load
    // a preset or build a patch first. The sub-block size is remembered for that later call.
    explicit SSynth(int subBlock = 32, bool start = true) : subBlockFrames(subBlock)
    {
        synth = g_engine->CreateSynthInstance(0);
        if (start)
            Start();
    }
    void Start()
    {
        // The block sizes are set before playback begins.
        synth->SetBlockSize(kHostBlock, subBlockFrames);
        synth->StartPlayback(false, false, false);
    }
    int subBlockFrames;
    ~SSynth() { g_engine->RemoveSynthInstance(synth); }
    CLayerChunkInstance* Layer() const { return synth->GetRoot()->GetLayerNode(0); }
    // Null when the layer, its module collection or the module is missing, so callers test the
    // result or pass it to the setters below, which accept null.
    CChunkInstance* Module(const char* key) const
    {
        CSynthModuleCollectionChunkInstance* modules = Layer() ? Layer()->GetModules() : nullptr;
        CSynthModule* m = modules ? modules->FindModule(key) : nullptr;
        return m ? m->GetNode() : nullptr;
    }
    void Block(SMidiEvent* events = nullptr, int count = 0)
    {
        synth->ProcessBlock(events, count, nullptr, nullptr, left.data(), right.data(), kHostBlock);
    }
    // Sends all note-ons in one block at velocity 100, with no note-offs, so the notes stay held.
    // Hold(16, 40, 2) plays 40, 42 and so on up to 70; the highest note must stay within 127. With
    // 0 notes it still renders one block, without events.
    void Hold(int notes, int first = 36, int step = 1)
    {
        std::vector<SMidiEvent> e;
        for (int n = 0; n < notes; ++n)
        {
            SMidiEvent m{};
            m.status = 0x90;
            m.data1 = static_cast<uint8_t>(first + step * n);
            m.data2 = 100;
            e.push_back(m);
        }
        Block(e.empty() ? nullptr : e.data(), notes);
    }
    // Past the attacks (or any start-up), a second of audio or more.
    void Settle(int seconds = 1)
    {
        // The division drops a part block: one second gives 93 blocks and six seconds give 562.
        for (int i = 0; i < seconds * kRate / kHostBlock; ++i)
            Block();
    }
    // Median CPU microseconds per host block of 512 frames.
    double MicrosecondsPerBlock()
    {
        std::vector<double> rounds;
        for (int r = 0; r < kRounds; ++r)
        {
            const double start = benchsupport::ThreadCpuSeconds();
            for (int b = 0; b < kBlocksPerRound; ++b)
            {
                Block();
                // Makes the output count as used, so the compiler cannot drop work whose result
                // nobody reads.
                benchmark::DoNotOptimize(left.data());
            }
            rounds.push_back((benchsupport::ThreadCpuSeconds() - start) * 1e6 / kBlocksPerRound);
        }
        return Median(rounds);
    }
};

// Does nothing, and says nothing, when the node is null or has no such key: the patch is then
// measured as it was.
void SetInt(CChunkInstance* node, const char* key, int value)
{
    if (CParameter* p = node ? node->FindParameter(key) : nullptr)
        p->SetIntValue(value);
}

// Stores the raw value as pending and applies it at once, without waiting for a block to be
// rendered. A missing node or key is passed over as in SetInt.
void SetRaw(CChunkInstance* node, const char* key, int32_t raw)
{
    if (CParameter* p = node ? node->FindParameter(key) : nullptr)
    {
        p->SetPendingValue(raw);
        p->ApplyPendingValue();
    }
}

// A block of 512 frames lasts about 10667 microseconds at 48 kHz, so one that costs 71.1 runs at
// about 150 times real time. A cost of 0 means nothing was measured and gives 0, which fails a
// goal where higher is better.
double RealTimeFactor(double microsecondsPer512)
{
    return microsecondsPer512 > 0.0 ? (1e6 * kHostBlock / kRate) / microsecondsPer512 : 0.0;
}

// The order here is the order of the insert slots.
const int kSixEffects[] = {kEffectEQ, kEffectCompressor, kEffectChorus, kEffectPhaser, kEffectEcho, kEffectReverb};

void AddSixInserts(SSynth& s)
{
    // If the rack is not of this type the cast gives null and the loop ends before its first step.
    auto* rack = dynamic_cast<CEffectRackChunkInstance*>(s.Layer()->GetEffectRack());
    for (int i = 0; rack && i < 6; ++i)
        if (CEffectParameter* slot = rack->GetSlot(i))
        {
            // The effect type sits above the seven low bits of the raw value: type 3 would be
            // stored as 384.
            slot->SetPendingValue(kSixEffects[i] << 7);
            slot->ApplyPendingValue();
        }
}

// One effect of a type in the first insert slot of the instance's layer, run by itself over
// blocks of 32 frames of a steady signal: median ns per stereo frame.
double EffectNanosecondsPerFrame(int type, void (*settings)(CChunkInstance*))
{
    SSynth s;
    auto* rack = dynamic_cast<CEffectRackChunkInstance*>(s.Layer()->GetEffectRack());
    CEffectParameter* slot = rack ? rack->GetSlot(0) : nullptr;
    if (!slot)
        return 0.0;
    slot->SetPendingValue(type << 7);
    slot->ApplyPendingValue();
    s.Block();  // the rack takes the effect into its list (and its context)
    auto* effect = static_cast<CEffect*>(slot->GetEffect());
    if (!effect)
        return 0.0;
    // The settings go in once the effect exists and before its state is reset, so the warm-up
    // below already runs with them.
    if (settings)
        settings(effect->GetChunkInstance());
    effect->ResetState(true);
    constexpr int kFrames = 32;
    constexpr int kBlocks = 20000;
    // The input is 64 blocks long, 2048 frames, and is reused in a circle: block 64 reads the
    // first 32 frames again. The output has room for a single block.
    std::vector<float> l(kFrames * 64), r(kFrames * 64), ol(kFrames), orr(kFrames);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
        r[i] = 0.5f * std::cos(0.021f * static_cast<float>(i));
    }
    // Untimed warm-up of 640000 frames, over 13 seconds of audio, so that the timed rounds find
    // the effect in a steady state.
    for (int b = 0; b < kBlocks; ++b)
        effect->Process(&l[size_t(b % 64) * kFrames], &r[size_t(b % 64) * kFrames], ol.data(), orr.data(), kFrames);
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round)
    {
        const double start = benchsupport::ThreadCpuSeconds();
        for (int b = 0; b < kBlocks; ++b)
        {
            effect->Process(&l[size_t(b % 64) * kFrames], &r[size_t(b % 64) * kFrames], ol.data(), orr.data(),
                            kFrames);
            benchmark::DoNotOptimize(ol.data());
        }
        // Each round is divided by its 20000 x 32 = 640000 stereo frames.
        rounds.push_back(benchsupport::NanosecondsPer(start, double(kBlocks) * kFrames));
    }
    return Median(rounds);
}

// Gives the benchmark access to the block size of the oscillator, which is run here directly and
// not by a voice.
class CBenchOscillator : public CBasicOscillator
{
public:
    using CBasicOscillator::CBasicOscillator;
    // The size and its reciprocal must change together: 32 goes with 0.03125. n must not be 0.
    void SetFrames(int n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
};

// The whole basic oscillator module of a voice (parameter evaluation, upkeep and the table
// path) with 16 unison voices over 32-frame sub-blocks, inside the instance: median ns per
// unison voice and frame.
double BasicOscillatorPerUnisonFrame()
{
    SSynth s;
    CChunkInstance* node = s.Module("ob1");
    auto* osc = dynamic_cast<CBasicOscillatorChunkInstance*>(node);
    if (!osc)
        return 0.0;
    constexpr int kFrames = 32;
    constexpr int kVoices = 16;
    constexpr int kBlocks = 4000;
    // The parameter counts from zero, so 15 stands for 16 unison voices.
    node->GetParameter(CBasicOscillatorChunkInstance::kUnisonCount)->SetIntValue(kVoices - 1);
    node->GetParameter(CBasicOscillatorChunkInstance::kDetuneSpread)->SetValue(0.3f, false, true);
    std::vector<float> out(2 * kFrames);
    double result = 0.0;
    {
        // The module works on the node, the synth and the output buffer, all declared before it
        // and so destroyed after it.
        CBenchOscillator module(node, kRate, g_engine, s.synth, nullptr, nullptr);
        module.SetFrames(kFrames);
        module.SetOutputBuffer(out.data(), false);
        module.NoteOn(57, 100);
        // 128000 untimed frames, about 2.7 seconds, take the note past its start before the first
        // round.
        for (int b = 0; b < kBlocks; ++b)
            module.RunRenderCallback(false);
        std::vector<double> rounds;
        for (int r = 0; r < kRounds; ++r)
        {
            const double start = benchsupport::ThreadCpuSeconds();
            for (int b = 0; b < kBlocks; ++b)
            {
                module.RunRenderCallback(false);
                benchmark::DoNotOptimize(out.data());
            }
            // The divisor counts every unison voice: 4000 x 32 x 16 = 2048000 voice-frames a
            // round.
            rounds.push_back(benchsupport::NanosecondsPer(start, double(kBlocks) * kFrames * kVoices));
        }
        result = Median(rounds);
    }
    return result;
}


// 16 notes of one wavetable oscillator with 16 unison voices straight into the output.
double WavetableUnison()
{
    auto* table = new CVelmoraWavetable(GetWaveTableManager(), 1, 3);
    // This reference keeps the table alive for as long as the instance below plays it. It is given
    // up only after the inner scope has destroyed the instance.
    table->AddReference();
    double result = 0.0;
    {
        // Not started yet: the patch has to be in place before playback begins.
        SSynth s(32, false);
        std::string error;
        CChunkInstance* node = benchsupport::MakeWavetablePatch(s.synth, table, error);
        // Without a patch the result stays 0, which the table shows as a goal not met.
        if (node)
        {
            s.Start();
            s.Hold(16, 40, 2);
            s.Settle();
            // The loudest value of the left channel in the last block that Settle rendered.
            float peak = 0.0f;
            for (float v : s.left)
                peak = std::max(peak, std::fabs(v));
            // Slots are counted per note and not per unison voice, so 16 notes must give 16, not
            // 256.
            int voices = 0;
            for (int i = 0; i < s.synth->GetLayerCount(); ++i)
                voices += s.synth->GetLayer(i)->GetActiveSlotCount();
            // A patch that does not sound measures nothing.
            if (peak > 0.01f && voices == 16)
                result = s.MicrosecondsPerBlock();
        }
    }
    benchsupport::DropTable(table);
    return result;
}

void Add(const char* measure, const char* issueFigure, const char* goal, double value, const char* unit,
         bool higherIsBetter, double goalValue)
{
    g_rows.push_back({measure, issueFigure, goal, value, unit, higherIsBetter, goalValue});
}

// Benchmarks that use the engine call this first and return on false: the state is then already
// marked as skipped with the reason.
bool StartEngine(benchmark::State& state)
{
    g_engine = benchsupport::StartBenchEngine(kRate, g_startError);
    if (!g_engine)
        state.SkipWithError(g_startError.c_str());
    return g_engine != nullptr;
}

// Instances measured round by round in turn, so that a shared machine's load falls on all of
// them alike: median CPU microseconds per 512 frames of each.
std::vector<double> MeasureTogether(const std::vector<SSynth*>& synths)
{
    std::vector<std::vector<double>> rounds(synths.size());
    // The rounds are the outer loop, so each instance runs 100 blocks and then waits until the
    // others have had their turn. A burst of load then spoils one round of several instances
    // rather than all rounds of one, and the median discards it.
    for (int r = 0; r < kRounds; ++r)
        for (size_t k = 0; k < synths.size(); ++k)
        {
            SSynth& s = *synths[k];
            const double start = benchsupport::ThreadCpuSeconds();
            for (int b = 0; b < kBlocksPerRound; ++b)
            {
                s.Block();
                benchmark::DoNotOptimize(s.left.data());
            }
            rounds[k].push_back((benchsupport::ThreadCpuSeconds() - start) * 1e6 / kBlocksPerRound);
        }
    // The medians keep the order of the instances passed in, which callers rely on when they pick
    // results by index.
    std::vector<double> medians;
    for (auto& r : rounds)
        medians.push_back(Median(r));
    return medians;
}

// Held notes of the initial preset, started and settled.
std::unique_ptr<SSynth> Preset(int notes, int subBlock, void (*edit)(SSynth&) = nullptr, int settleSeconds = 1)
{
    // Handed out by pointer because the destructor removes the instance from the engine: a copied
    // SSynth would remove it twice.
    auto s = std::make_unique<SSynth>(subBlock);
    // The edit comes after playback has started and before the first note, so the notes begin with
    // the changed patch.
    if (edit)
        edit(*s);
    s->Hold(notes);
    s->Settle(settleSeconds);
    return s;
}

void BM_RealPath(benchmark::State& state)
{
    if (!StartEngine(state))
        return;
    for (auto _ : state)
    {
        // All five instances are alive together, since MeasureTogether goes round them in turn.
        auto held16 = Preset(16, 32), idle = Preset(0, 32), held128 = Preset(16, 128), idle128 = Preset(0, 128);
        // Settled past the longest effect's silence hold (the echo's four seconds of line).
        auto six = Preset(0, 32, AddSixInserts, 6);
        // The results keep this order, 0 to 4. The upkeep row takes the idle cost from each voice
        // cost and compares the rest: if the voices cost 28.8 us more with 32-frame sub-blocks
        // than with 128-frame ones, that is 28800 ns over 16 voices x 12 extra sub-blocks, or 150
        // ns.
        const std::vector<double> t = MeasureTogether({held16.get(), idle.get(), held128.get(), idle128.get(), six.get()});
        Add("initial preset, 16 held voices, real path", "39-63", ">= 150", RealTimeFactor(t[0]), "x real time", true,
            150.0);
        Add("idle engine, initial preset, no note", "7.7", "<= 5", t[1], "us / 512 frames", false, 5.0);
        // Per-voice upkeep per sub-block: what 16 voices cost beyond the idle engine at 32-frame
        // sub-blocks (16 per 512) against 128-frame ones (4 per 512), per voice and sub-block.
        Add("per-voice upkeep per sub-block (16 voices, sub-blocks 32 against 128)", "~685", "<= 150",
            ((t[0] - t[1]) - (t[2] - t[3])) * 1000.0 / (16.0 * 12.0), "ns", false, 150.0);
        // For information only: the empty goal suppresses the verdict. A difference that is not
        // positive gives 0 instead of a senseless ratio.
        Add("  32-frame sub-blocks against 128-frame ones, 16 voices", "2.18", "",
            (t[2] - t[3]) > 0.0 ? (t[0] - t[1]) / (t[2] - t[3]) : 0.0, "x", false, 1e9);
        // The limit comes from the idle figure of the same run: with 5 us idle, six sleeping
        // inserts may cost 5.5.
        Add("six insert effects, no note (EQ, compressor, chorus, phaser, echo, reverb)", "", "<= 1.1 x idle", t[4],
            "us / 512 frames", false, 1.1 * t[1]);
        Add("  the same against the idle engine without effects", "1.32", "<= 1.1", t[1] > 0.0 ? t[4] / t[1] : 0.0,
            "x idle", false, 1.1);
    }
}
BENCHMARK(BM_RealPath)->Iterations(1)->Unit(benchmark::kMillisecond);

// The idle engine and the six sleeping inserts, each run by a function of its own, so that an
// instruction counter (valgrind --tool=callgrind) gives their costs per block apart:
// --benchmark_filter=BM_InsertsAtRestCounts, then the inclusive counts of the two functions.
__attribute__((noinline, noipa)) void RunIdleBlocks(SSynth& s, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        s.Block();
        benchmark::DoNotOptimize(s.left.data());
    }
}

// Repeats the loop of RunIdleBlocks on purpose. The attributes keep the compiler from inlining or
// merging the two, which would put both costs under one name in the profile.
__attribute__((noinline, noipa)) void RunSixInsertBlocks(SSynth& s, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        s.Block();
        benchmark::DoNotOptimize(s.left.data());
    }
}

void BM_InsertsAtRestCounts(benchmark::State& state)
{
    if (!StartEngine(state))
        return;
    for (auto _ : state)
    {
        // The set-up renders blocks too, but outside the two functions, so their inclusive counts
        // cover exactly 200 blocks each.
        auto idle = Preset(0, 32), six = Preset(0, 32, AddSixInserts, 6);
        RunIdleBlocks(*idle, 200);
        RunSixInsertBlocks(*six, 200);
    }
}
BENCHMARK(BM_InsertsAtRestCounts)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StateVariableFilter(benchmark::State& state)
{
    if (!StartEngine(state))
        return;
    for (auto _ : state)
    {
        // The filter's share: 8 notes with the state-variable filter against the same notes with
        // it bypassed (its bypass copies), per voice and stereo frame.
        auto with = Preset(8, 32);
        // The bypass is set before the notes start, and everything else is the same, so the
        // difference of the two renders is the filter alone.
        auto bypassed = Preset(8, 32, [](SSynth& s) { SetInt(s.Module("fs1"), "bp", 1); });
        const std::vector<double> t = MeasureTogether({with.get(), bypassed.get()});
        // One block holds 8 x 512 = 4096 voice-frames, so a difference of 12.288 us comes out as 3
        // ns.
        Add("state-variable filter, per voice stereo frame, 8 voices (with - bypassed)", "4.6-6.6", "<= 3 (AVX2)",
            (t[0] - t[1]) * 1000.0 / (8.0 * kHostBlock), "ns", false, 3.0);
    }
}
BENCHMARK(BM_StateVariableFilter)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BasicOscillator(benchmark::State& state)
{
    if (!StartEngine(state))
        return;
    for (auto _ : state)
        Add("basic oscillator module incl. upkeep, 16 unison, 32-frame blocks, per unison voice-frame", "10.4",
            "<= 4", BasicOscillatorPerUnisonFrame(), "ns", false, 4.0);
}
BENCHMARK(BM_BasicOscillator)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Reverb(benchmark::State& state)
{
    if (!StartEngine(state))
        return;
    // The null settings leave the reverb as it is when its slot is filled.
    for (auto _ : state)
        Add("reverb, stereo frame (32-frame blocks, EQs off)", "265", "<= 130",
            EffectNanosecondsPerFrame(kEffectReverb, nullptr), "ns", false, 130.0);
}
BENCHMARK(BM_Reverb)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Equaliser(benchmark::State& state)
{
    if (!StartEngine(state))
        return;
    for (auto _ : state)
        Add("equaliser, six sections (12 dB high- and low-pass, four bands), stereo frame", "34", "<= 20",
            EffectNanosecondsPerFrame(kEffectEQ,
                                      [](CChunkInstance* n) {
                                          // Keys starting with 0 and 5 get three settings each,
                                          // those starting with 1 to 4 only one, so all six are
                                          // touched. SetRaw passes over an unknown key in silence,
                                          // so a renamed key would go unnoticed here.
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
                                      }),
            "ns", false, 20.0);
}
BENCHMARK(BM_Equaliser)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WavetableUnison(benchmark::State& state)
{
    if (!StartEngine(state))
        return;
    // A patch that fails or does not sound comes back as 0, which RealTimeFactor keeps at 0, so it
    // cannot pass for a fast one.
    for (auto _ : state)
        Add("16 notes x 16 unison wavetable voices", "23-32", ">= 60", RealTimeFactor(WavetableUnison()),
            "x real time", true, 60.0);
}
BENCHMARK(BM_WavetableUnison)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every factory preset with an eight-note chord held, past its attack: the heaviest preset's
// real-time factor (each preset measured over a few rounds, the three heaviest again over all).
void BM_FactoryPresets(benchmark::State& state)
{
    if (!StartEngine(state))
        return;
    namespace fs = std::filesystem;
    for (auto _ : state)
    {
        std::vector<fs::path> files;
        // With an error code the walk does not throw. A missing folder ends it at once, leaving no
        // presets and a figure of 0.
        std::error_code error;
        for (fs::recursive_directory_iterator it(fs::path(GetInstallDataFolder()) / "Presets", error), end;
             !error && it != end; it.increment(error))
            if (it->is_regular_file() && it->path().extension() == ".vlpr")
                files.push_back(it->path());
        // Directory order is not defined, so sorting makes the presets come in the same order in
        // every run.
        std::sort(files.begin(), files.end());
        // Builds a fresh instance with the preset loaded and the chord held for two seconds. A
        // preset that does not load gives null, and both loops below skip it.
        auto chord = [](const fs::path& file) {
            auto s = std::make_unique<SSynth>(32, false);
            // Set ahead of the load, so that it applies to that load.
            s->synth->SetLoadFadeWaitScale(0.0f);
            if (s->synth->LoadPresetFile(file.string().c_str(), -1, nullptr, 0, false) != 0)
                return std::unique_ptr<SSynth>();
            s->Start();
            std::vector<SMidiEvent> e;
            for (int note : {48, 52, 55, 59, 62, 65, 69, 72})
            {
                SMidiEvent m{};
                m.status = 0x90;
                m.data1 = static_cast<uint8_t>(note);
                m.data2 = 100;
                e.push_back(m);
            }
            // All eight notes start in the same block and are never released.
            s->Block(e.data(), static_cast<int>(e.size()));
            s->Settle(2);
            return s;
        };
        std::vector<std::pair<double, fs::path>> costs;
        for (const fs::path& file : files)
            if (auto s = chord(file))
            {
                // A quick first pass of 3 x 20 blocks, only to rank the presets. Each instance is
                // gone before the next is built, so the number of presets does not add up in
                // memory.
                std::vector<double> rounds;
                for (int r = 0; r < 3; ++r)
                {
                    const double start = benchsupport::ThreadCpuSeconds();
                    for (int b = 0; b < 20; ++b)
                        s->Block();
                    rounds.push_back((benchsupport::ThreadCpuSeconds() - start) * 1e6 / 20.0);
                }
                costs.emplace_back(Median(rounds), file);
            }
        std::sort(costs.begin(), costs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        double heaviest = 0.0;
        std::string name;
        // The three heaviest are built again and measured over the full rounds. The largest of
        // these new figures wins, since the short pass can rank close presets wrongly. Fewer than
        // three presets are handled too.
        for (size_t k = 0; k < costs.size() && k < 3; ++k)
            if (auto s = chord(costs[k].second))
            {
                const double us = s->MicrosecondsPerBlock();
                if (us > heaviest)
                {
                    heaviest = us;
                    name = costs[k].second.stem().string();
                }
            }
        // Static because the row keeps only a pointer to the text until the table is printed.
        // Assigning it again could leave an earlier row's pointer dangling, which the single
        // iteration avoids.
        static std::string label;
        label = "factory presets, 8-note chord, heaviest (" + name + ", of " + std::to_string(costs.size()) + ")";
        Add(label.c_str(), "12.2", ">= 40", RealTimeFactor(heaviest), "x real time", true, 40.0);
    }
}
BENCHMARK(BM_FactoryPresets)->Iterations(1)->Unit(benchmark::kMillisecond);

// Our forward transform (real input, windowless) against FFTW's complex transform of the same
// size, each timed over the same rounds in turn: the median of the rounds' ratios.
double FftAgainstFftw(int n)
{
    const benchsupport::SFftw& fftw = benchsupport::Fftw();
    if (!fftw.Ready())
        return 0.0;
    CFFT fft(n, 0);
    std::vector<float> input(n), spectrum(2 * n);
    // Each array holds n complex values as pairs of floats, real part first.
    auto* in = static_cast<float(*)[2]>(fftw.alloc(sizeof(float) * 2 * n));
    auto* out = static_cast<float(*)[2]>(fftw.alloc(sizeof(float) * 2 * n));
    // Planning with the measuring flag overwrites both arrays, so the input may be filled only
    // after this line.
    benchsupport::FftwPlan plan = fftw.plan(n, in, out, benchsupport::kFftwForward, benchsupport::kFftwMeasure);
    for (int i = 0; i < n; ++i)
    {
        // Both transforms get the same real signal, FFTW's with imaginary parts of zero.
        input[i] = static_cast<float>(std::sin(i * 0.37) + 0.25 * std::cos(i * 1.9));
        in[i][0] = input[i];
        in[i][1] = 0.0f;
    }
    // Keeps the points per round at about four million whatever the size: 2048 runs at size 2048
    // and 512 at 8192. The minimum of 50 matters only for sizes far above those.
    const int runs = std::max(50, (1 << 22) / n);
    std::vector<double> ratios;
    for (int r = 0; r < 3 * kRounds; ++r)
    {
        const double a = benchsupport::ThreadCpuSeconds();
        for (int k = 0; k < runs; ++k)
        {
            fft.Forward(input.data(), spectrum.data());
            benchmark::DoNotOptimize(spectrum.data());
        }
        // The middle reading ends our share and starts FFTW's, so the two lie side by side in time
        // and share the machine's load.
        const double b = benchsupport::ThreadCpuSeconds();
        for (int k = 0; k < runs; ++k)
        {
            fftw.execute(plan);
            benchmark::DoNotOptimize(out);
        }
        const double c = benchsupport::ThreadCpuSeconds();
        // A round in which the clock did not move for FFTW is left out, as it would divide by
        // zero. A ratio above 1 means our transform took longer.
        if (c > b)
            ratios.push_back((b - a) / (c - b));
    }
    // The plan refers to both arrays, so it is destroyed before they are released.
    fftw.destroy(plan);
    fftw.release(in);
    fftw.release(out);
    return Median(ratios);
}

void BM_FftAgainstFftw(benchmark::State& state)
{
    // Needs no engine, so this one runs without StartEngine.
    for (auto _ : state)
    {
        Add("FFT forward / FFTW, 2048", "1.37", "<= 1.1", FftAgainstFftw(2048), "x", false, 1.1);
        Add("FFT forward / FFTW, 4096", "1.36", "<= 1.1", FftAgainstFftw(4096), "x", false, 1.1);
        Add("FFT forward / FFTW, 8192", "1.13", "<= 1.1", FftAgainstFftw(8192), "x", false, 1.1);
    }
}
BENCHMARK(BM_FftAgainstFftw)->Iterations(1)->Unit(benchmark::kMillisecond);

// Passed to the runner by main and reads the rows collected by Add. A filter that ran no benchmark
// with a row prints nothing, not even the heading.
void PrintTable()
{
    if (g_rows.empty())
        return;
    std::printf("\nVoice path goals (48 kHz, host blocks 512, sub-blocks 32 unless a row says otherwise, median of %d "
                "rounds)\n",
                kRounds);
    std::printf("%-82s %10s %26s %10s  %-16s %s\n", "measure", "issue now", "goal", "measured", "units", "");
    for (const SRow& row : g_rows)
    {
        // Meeting the goal exactly counts as met in both directions: 150.0 passes ">= 150" and 5.0
        // passes "<= 5". The comparison uses the full value, not the two decimals printed.
        const bool met = row.higherIsBetter ? row.value >= row.goalValue : row.value <= row.goalValue;
        std::printf("%-82s %10s %26s %10.2f  %-16s %s\n", row.measure, row.issueFigure, row.goal, row.value, row.unit,
                    row.goal[0] == '\0' ? "" : (met ? "met" : "not met"));
    }
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv, PrintTable); }
