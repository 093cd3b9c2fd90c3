// The longest block of the render while other threads load presets (50 loads of presets that
// differ), move the 64 host parameters every block and edit the tree's structure, beside the
// steady block time of the same instance. Goal: longest <= 2 x steady mean + 1 ms, read from the
// paced run (the render as a device drives it), whose steady mean is that of the same sound: the
// instance under the same automation, without loads or edits (the still preset's steady block
// is reported beside it). The flat-out run renders block after block, so its wall times also
// hold the other threads' turns on a shared core, and its goal is read against the still
// preset; the same figures in the render thread's CPU time show the work itself when the
// machine is loaded. The other benchmarks take the cost apart: the blocks after a load beside
// those without one, each preset's own steady block, and the automation's queue and apply
// beside the sound its values make.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "BenchEngine.h"
#include "engine/StructureEdit.h"
#include "foundation/Lock.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/LayerCommands.h"
#include "gui/framework/ModuleCommands.h"
#include "engine/HostParameterQueue.h"
#include "modules/SoundModules.h"
#include "modules/tests/RealtimeStress.h"

namespace
{
const bool g_soundModules = (RegisterSoundModules(), true);
}

static void BM_LongestBlockUnderLoadStress(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "stress";
    double longest = 0.0, steady = 0.0, silenced = 0.0, longestCpu = 0.0, steadyCpu = 0.0;
    for (auto _ : state)
    {
        realtimestress::CStress stress(folder);
        stress.Synth().SetLoadFadeWaitScale(1.0f);
        stress.Run(50);
        longest = std::max(longest, stress.Times().longest);
        steady = stress.SteadyTimes().Mean();
        longestCpu = std::max(longestCpu, stress.Times().longestCpu);
        steadyCpu = stress.SteadyTimes().MeanCpu();
        silenced = stress.Synth().GetSilencedBlockCount();
    }
    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["steady_ms"] = steady * 1000.0;
    state.counters["goal_ms"] = (2.0 * steady + 0.001) * 1000.0;
    state.counters["silenced_blocks"] = silenced;
    // The same in the render thread's own time: what a loaded machine cannot blur.
    state.counters["longest_cpu_ms"] = longestCpu * 1000.0;
    state.counters["steady_cpu_ms"] = steadyCpu * 1000.0;
    state.counters["goal_cpu_ms"] = (2.0 * steadyCpu + 0.001) * 1000.0;
}

// The same stress with the render as a device drives it: one block every 512 frames of
// 48 kHz, on a thread of real-time priority where the system allows it (a host's audio thread
// has it), so that the other threads of the stress run between the blocks instead of inside
// them. The steady blocks are rendered at the same pace and priority. This is the figure of the
// goal; realtime_priority tells whether the priority was granted. A loaded machine makes a few
// blocks long whatever the render does: a quiet run of as many blocks at the same pace and
// priority, with no other thread of the stress, gives the longest block and the 99.9th
// percentile that the machine alone makes, beside the stress's own.
namespace
{
struct SThreadUsage
{
    long minorFaults = 0, majorFaults = 0, involuntary = 0;
    static SThreadUsage Now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_minflt, usage.ru_majflt, usage.ru_nivcsw};
    }
};

// Per block: wall time, the render thread's own CPU time, the pages it touched first (minor and
// major faults) and the times the kernel took the core from it (involuntary context switches).
// A block whose wall time stands far above its CPU time, with a switch counted, waited for the
// core: preemption, not work.
struct SBlockSpans
{
    std::vector<double> wall, cpu;
    std::vector<long> faults, majorFaults, involuntary;
    std::chrono::steady_clock::time_point start;
    double startCpu = 0.0;
    SThreadUsage startUsage;
    SBlockSpans()
    {
        for (auto* v : {&wall, &cpu})
            v->reserve(1 << 16);
        for (auto* v : {&faults, &majorFaults, &involuntary})
            v->reserve(1 << 16);
    }
    void Enter()
    {
        startUsage = SThreadUsage::Now();
        start = std::chrono::steady_clock::now();
        startCpu = realtimestress::ThreadCpuSeconds();
    }
    void Leave()
    {
        cpu.push_back(realtimestress::ThreadCpuSeconds() - startCpu);
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const SThreadUsage now = SThreadUsage::Now();
        faults.push_back(now.minorFaults - startUsage.minorFaults);
        majorFaults.push_back(now.majorFaults - startUsage.majorFaults);
        involuntary.push_back(now.involuntary - startUsage.involuntary);
    }
    bool Preempted(size_t b) const { return involuntary[b] > 0; }
    static double Quantile(std::vector<double> values, double q)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
    }
    // Blocks by falling wall time.
    std::vector<size_t> LongestByWall() const
    {
        std::vector<size_t> order(wall.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return wall[a] > wall[b]; });
        return order;
    }
    // The longest wall time among the blocks the kernel never took the core from.
    double LongestUnpreempted() const
    {
        double longest = 0.0;
        for (size_t b = 0; b < wall.size(); ++b)
            if (!Preempted(b))
                longest = std::max(longest, wall[b]);
        return longest;
    }
};

// The longest blocks of a run by wall time, each with its CPU time, faults and involuntary
// switches, and where it sits from the loads (when the run had loads).
void PrintLongestBlocks(const char* run, const SBlockSpans& spans, const realtimestress::CStress* stress,
                        size_t shown, double goalSeconds)
{
    std::printf("%s: %zu blocks, %zu over the goal of %.3f ms\n", run, spans.wall.size(),
                size_t(std::count_if(spans.wall.begin(), spans.wall.end(), [&](double w) { return w > goalSeconds; })),
                goalSeconds * 1e3);
    const std::vector<size_t> order = spans.LongestByWall();
    for (size_t k = 0; k < shown && k < order.size(); ++k)
    {
        const size_t b = order[k];
        std::printf("  block %6zu wall %7.3f cpu %7.3f off-core %7.3f ms  involuntary %ld  faults %ld/%ld", b,
                    spans.wall[b] * 1e3, spans.cpu[b] * 1e3, (spans.wall[b] - spans.cpu[b]) * 1e3,
                    spans.involuntary[b], spans.faults[b], spans.majorFaults[b]);
        if (stress)
        {
            int load = -1;
            for (size_t l = 0; l < stress->Loads().size(); ++l)
                if (int64_t(b) >= stress->Loads()[l].first)
                    load = int(l);
            if (load >= 0)
                std::printf("  load %d, %ld blocks after its return", load,
                            long(int64_t(b) - stress->Loads()[size_t(load)].second));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Real-time priority for the calling thread while on, its own again after; false when refused.
class CRealtimePriority
{
public:
    bool Set(bool on)
    {
        if (!on)
        {
            pthread_setschedparam(pthread_self(), m_policy, &m_saved);
            return true;
        }
        pthread_getschedparam(pthread_self(), &m_policy, &m_saved);
        sched_param fifo{};
        fifo.sched_priority = 70;
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
    }

private:
    int m_policy = SCHED_OTHER;
    sched_param m_saved{};
};
// With VELMORA_STRESS_BLOCKS set: the mean and longest block (CPU time) at each distance from
// the loads' return, and the blocks of the most CPU time with where they sit.
void PrintBlocks(const SBlockSpans& spans, const realtimestress::CStress& stress)
{
    long faultsTotal = 0;
    for (long f : spans.faults)
        faultsTotal += f;
    std::printf("%ld first touches in %zu blocks\nmean/longest by blocks since the load returned (from -24):",
                faultsTotal, spans.cpu.size());
    for (int k = -24; k < 72; ++k)
    {
        double sum = 0.0, top = 0.0;
        int n = 0;
        for (const auto& load : stress.Loads())
            if (load.second + k >= 0 && load.second + k < int64_t(spans.cpu.size()))
            {
                sum += spans.cpu[size_t(load.second + k)];
                top = std::max(top, spans.cpu[size_t(load.second + k)]);
                ++n;
            }
        std::printf("%s%.2f/%.1f", (k + 24) % 12 ? " " : "\n", n ? sum / n * 1e3 : 0.0, top * 1e3);
    }
    std::vector<size_t> order(spans.cpu.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans.cpu[a] > spans.cpu[b]; });
    std::printf("\n");
    for (size_t k = 0; k < 12 && k < order.size(); ++k)
    {
        const size_t b = order[k];
        int load = -1;
        for (size_t l = 0; l < stress.Loads().size(); ++l)
            if (int64_t(b) >= stress.Loads()[l].first)
                load = int(l);
        const long since = load >= 0 ? long(int64_t(b) - stress.Loads()[size_t(load)].second) : -1;
        std::printf("block %zu cpu %.3f wall %.3f faults %ld involuntary %ld load %d since %ld\n", b,
                    spans.cpu[b] * 1e3, spans.wall[b] * 1e3, spans.faults[b], spans.involuntary[b], load, since);
    }
}

// The render of the stress's instance with the automation of the stress alone (the 64 host
// slots moved every block from another thread, as the stress moves them) and no load or edit:
// the sound the stress renders, whose cost the moved values set.
realtimestress::SBlockTimes RenderUnderAutomation(CMidiSynthPlugin& synth, int blocks, double pace,
                                                  SBlockSpans* spans)
{
    std::atomic<bool> stop{false};
    std::atomic<int64_t> rendered{0};
    std::thread automation([&] {
        // A host's automation thread: not of the render's real-time priority, which a thread
        // started from it would inherit (and then spin beside it).
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        for (int step = 0; !stop.load(std::memory_order_acquire); ++step)
        {
            for (int slot = 0; slot < 64; ++slot)
                synth.PostHostParameterChange(slot, float((step + slot) % 100) / 100.0f,
                                              CHostParameterQueue::kSmoothed);
            const int64_t now = rendered.load(std::memory_order_acquire);
            while (!stop.load(std::memory_order_acquire) && rendered.load(std::memory_order_acquire) == now)
                std::this_thread::yield();
        }
    });
    const realtimestress::SBlockTimes times = realtimestress::RenderNotes(
        synth, blocks, nullptr, [&] { spans->Enter(); }, [&] { spans->Leave(); }, &rendered, nullptr, pace);
    stop.store(true, std::memory_order_release);
    automation.join();
    return times;
}

// The mean of the blocks that follow the loads' returns (the first `after` blocks of each),
// beside which a cost the loads leave behind would stand out.
double MeanAfterLoads(const std::vector<double>& cpu, const std::vector<std::pair<int64_t, int64_t>>& loads,
                      int after)
{
    double sum = 0.0;
    int n = 0;
    for (const auto& load : loads)
        for (int64_t b = load.second; b < load.second + after && b < int64_t(cpu.size()); ++b)
        {
            sum += cpu[size_t(b)];
            ++n;
        }
    return n ? sum / n : 0.0;
}
} // namespace

// The goal is read against the steady block of the sound the stress renders. The automation
// moves 64 parameters of the preset every block, and the values it gives make the preset cost
// more (effects that leave their silent skip, oscillators and filters on other settings): the
// still preset's steady block (steady_still_ms) is not that sound's. steady_ms is the mean block
// of the same instance, at the same pace and priority, under the same automation without loads
// or edits; goal_ms = 2 x steady_ms + 1 ms. after_load_cpu_ms (the 48 blocks after each load's
// return) beside stress_mean_cpu_ms shows what the loads leave for the render to do afterwards,
// and automated_longest_cpu_ms beside longest_cpu_ms what the sound alone makes its longest.
static void BM_LongestBlockUnderLoadStressAtDevicePace(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "paced";
    const double pace = 512.0 / 48000.0;
    double longest = 0.0, still = 0.0, stillCpu = 0.0, silenced = 0.0, longestCpu = 0.0, blocks = 0.0;
    double steady = 0.0, steadyCpu = 0.0, automatedLongest = 0.0, automatedLongestCpu = 0.0;
    double stressMeanCpu = 0.0, afterLoadCpu = 0.0;
    double p999 = 0.0, quietLongest = 0.0, quietP999 = 0.0, quietLongestCpu = 0.0, quietMeanCpu = 0.0;
    double longestBlockCpu = 0.0, longestBlockInvoluntary = 0.0, longestUnpreempted = 0.0;
    double quietLongestUnpreempted = 0.0, overGoal = 0.0, overGoalPreempted = 0.0, preemptedBlocks = 0.0;
    bool granted = true;
    for (auto _ : state)
    {
        realtimestress::CStress stress(folder);
        stress.Synth().SetLoadFadeWaitScale(1.0f);
        stress.SetPace(pace);
        CRealtimePriority priority;
        SBlockSpans spans;
        stress.Run(
            50, [&](bool on) { granted = priority.Set(on) && granted; }, [&] { spans.Enter(); },
            [&] { spans.Leave(); });
        longest = std::max(longest, stress.Times().longest);
        still = stress.SteadyTimes().Mean();
        stillCpu = stress.SteadyTimes().MeanCpu();
        longestCpu = std::max(longestCpu, stress.Times().longestCpu);
        stressMeanCpu = stress.Times().MeanCpu();
        afterLoadCpu = MeanAfterLoads(spans.cpu, stress.Loads(), 48);
        silenced = stress.Synth().GetSilencedBlockCount();
        blocks = stress.Times().blocks;
        p999 = SBlockSpans::Quantile(spans.wall, 0.999);

        granted = priority.Set(true) && granted;
        SBlockSpans automated;
        const realtimestress::SBlockTimes sound =
            RenderUnderAutomation(stress.Synth(), stress.Times().blocks / 3, pace, &automated);
        steady = sound.Mean();
        steadyCpu = sound.MeanCpu();
        automatedLongest = sound.longest;
        automatedLongestCpu = sound.longestCpu;

        SBlockSpans quiet;
        const realtimestress::SBlockTimes alone = realtimestress::RenderNotes(
            stress.Synth(), stress.Times().blocks, nullptr, [&] { quiet.Enter(); }, [&] { quiet.Leave(); }, nullptr,
            nullptr, pace);
        priority.Set(false);
        quietMeanCpu = alone.MeanCpu();
        quietLongest = alone.longest;
        quietLongestCpu = alone.longestCpu;
        quietP999 = SBlockSpans::Quantile(quiet.wall, 0.999);
        quietLongestUnpreempted = quiet.LongestUnpreempted();

        // Work or preemption: the longest block's own CPU time and the core taken from it.
        const double goal = 2.0 * steady + 0.001;
        const std::vector<size_t> order = spans.LongestByWall();
        if (!order.empty())
        {
            longestBlockCpu = spans.cpu[order[0]];
            longestBlockInvoluntary = double(spans.involuntary[order[0]]);
        }
        longestUnpreempted = spans.LongestUnpreempted();
        overGoal = overGoalPreempted = preemptedBlocks = 0.0;
        for (size_t b = 0; b < spans.wall.size(); ++b)
        {
            preemptedBlocks += spans.Preempted(b) ? 1.0 : 0.0;
            if (spans.wall[b] > goal)
            {
                overGoal += 1.0;
                overGoalPreempted += spans.Preempted(b) ? 1.0 : 0.0;
            }
        }
        PrintLongestBlocks("stress", spans, &stress, 12, goal);
        PrintLongestBlocks("quiet", quiet, nullptr, 4, goal);
        if (getenv("VELMORA_STRESS_BLOCKS"))
            PrintBlocks(spans, stress);
    }
    const double goalSeconds = 2.0 * steady + 0.001, goalCpuSeconds = 2.0 * steadyCpu + 0.001;
    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["p999_ms"] = p999 * 1000.0;
    state.counters["steady_ms"] = steady * 1000.0;
    state.counters["goal_ms"] = goalSeconds * 1000.0;
    // The goal read in wall time (what a device sees), and in the render thread's CPU time (the
    // work alone, apart from the time the kernel gave the core to another thread).
    state.counters["goal_met_wall"] = longest <= goalSeconds ? 1.0 : 0.0;
    state.counters["longest_cpu_ms"] = longestCpu * 1000.0;
    state.counters["steady_cpu_ms"] = steadyCpu * 1000.0;
    state.counters["goal_cpu_ms"] = goalCpuSeconds * 1000.0;
    state.counters["goal_met_cpu"] = longestCpu <= goalCpuSeconds ? 1.0 : 0.0;
    state.counters["longest_block_cpu_ms"] = longestBlockCpu * 1000.0;
    state.counters["longest_block_involuntary"] = longestBlockInvoluntary;
    state.counters["longest_unpreempted_ms"] = longestUnpreempted * 1000.0;
    state.counters["over_goal_blocks"] = overGoal;
    state.counters["over_goal_preempted"] = overGoalPreempted;
    state.counters["preempted_blocks"] = preemptedBlocks;
    state.counters["quiet_longest_unpreempted_ms"] = quietLongestUnpreempted * 1000.0;
    state.counters["automated_longest_ms"] = automatedLongest * 1000.0;
    state.counters["automated_longest_cpu_ms"] = automatedLongestCpu * 1000.0;
    state.counters["steady_still_ms"] = still * 1000.0;
    state.counters["steady_still_cpu_ms"] = stillCpu * 1000.0;
    state.counters["stress_mean_cpu_ms"] = stressMeanCpu * 1000.0;
    state.counters["after_load_cpu_ms"] = afterLoadCpu * 1000.0;
    state.counters["blocks"] = blocks;
    state.counters["silenced_blocks"] = silenced;
    state.counters["quiet_longest_ms"] = quietLongest * 1000.0;
    state.counters["quiet_p999_ms"] = quietP999 * 1000.0;
    state.counters["quiet_longest_cpu_ms"] = quietLongestCpu * 1000.0;
    state.counters["quiet_mean_cpu_ms"] = quietMeanCpu * 1000.0;
    state.counters["realtime_priority"] = granted ? 1.0 : 0.0;
}

BENCHMARK(BM_LongestBlockUnderLoadStressAtDevicePace)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The blocks right after a load, one thread: what the render does once when the tree has moved.
// Each iteration renders a window of 24 blocks (a chord on and off) after a load (argument 1)
// or after the window before it (argument 0), of the same presets. A cost the load leaves for the render (modules set
// up late, first touches of new memory, cold caches) shows as the first blocks of the loaded
// windows above those of the others; run under callgrind with
// --toggle-collect='CMidiSynthPlugin::ProcessBlock*' the two give the blocks' instructions.
static void BM_FirstBlocksAfterLoad(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const bool load = state.range(0) != 0;
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "first";
    realtimestress::CStress stress(folder);
    CMidiSynthPlugin& synth = stress.Synth();
    synth.SetLoadFadeWaitScale(0.0f);
    // Both arguments render a preset read from its file (the instance as built is another).
    synth.LoadPresetFile(stress.Files()[0].c_str(), -1, nullptr, 0, false);
    const double steady = realtimestress::RenderNotes(synth, 240, nullptr).MeanCpu();
    SBlockSpans spans;
    int loads = 0;
    for (auto _ : state)
    {
        if (load)
            synth.LoadPresetFile(stress.Files()[size_t(loads % realtimestress::CStress::kPresetCount)].c_str(), -1,
                                 nullptr, 0, false);
        realtimestress::RenderNotes(synth, 24, nullptr, [&] { spans.Enter(); }, [&] { spans.Leave(); });
        ++loads;
    }
    // The mean of block k of the windows, and of every block.
    auto meanOf = [&](size_t k) {
        double sum = 0.0;
        int n = 0;
        for (size_t b = k; b < spans.cpu.size(); b += 24, ++n)
            sum += spans.cpu[b];
        return n ? sum / n : 0.0;
    };
    double all = 0.0;
    long faults = 0;
    for (size_t b = 0; b < spans.cpu.size(); ++b)
    {
        all += spans.cpu[b];
        faults += spans.faults[b];
    }
    state.counters["steady_cpu_ms"] = steady * 1000.0;
    state.counters["first_cpu_ms"] = meanOf(0) * 1000.0;
    state.counters["second_cpu_ms"] = meanOf(1) * 1000.0;
    state.counters["third_cpu_ms"] = meanOf(2) * 1000.0;
    state.counters["window_cpu_ms"] = spans.cpu.empty() ? 0.0 : all / double(spans.cpu.size()) * 1000.0;
    state.counters["faults_per_window"] = double(faults) / std::max(1, loads);
}

BENCHMARK(BM_FirstBlocksAfterLoad)->Arg(1)->Arg(0)->Iterations(100)->Unit(benchmark::kMillisecond);

// The steady block of each preset of the stress, loaded alone and rendered still: the presets
// differ only in a volume, so they cost the same, and the stress's longest block is not one
// preset's own sound being dearer.
static void BM_SteadyOfEachPreset(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "presets";
    realtimestress::CStress stress(folder);
    CMidiSynthPlugin& synth = stress.Synth();
    synth.SetLoadFadeWaitScale(0.0f);
    realtimestress::SBlockTimes times[realtimestress::CStress::kPresetCount];
    for (auto _ : state)
        for (int k = 0; k < realtimestress::CStress::kPresetCount; ++k)
        {
            synth.LoadPresetFile(stress.Files()[size_t(k)].c_str(), -1, nullptr, 0, false);
            times[k] = realtimestress::RenderNotes(synth, 240, nullptr);
        }
    for (int k = 0; k < realtimestress::CStress::kPresetCount; ++k)
    {
        state.counters["preset" + std::to_string(k) + "_mean_cpu_ms"] = times[k].MeanCpu() * 1000.0;
        state.counters["preset" + std::to_string(k) + "_longest_cpu_ms"] = times[k].longestCpu * 1000.0;
    }
}

BENCHMARK(BM_SteadyOfEachPreset)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same instance and automation of the 64 host parameters every block, without loads or
// edits: how far the automated values alone move the block time (oscillator voices, partials,
// filter settings), beside which the stress's longest block is read.
static void BM_LongestBlockUnderAutomationOnly(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "automation";
    realtimestress::SBlockTimes times, steady;
    for (auto _ : state)
    {
        realtimestress::CStress stress(folder);
        CMidiSynthPlugin& synth = stress.Synth();
        steady = realtimestress::RenderNotes(synth, 200, nullptr);
        std::atomic<bool> stop{false};
        std::atomic<int64_t> rendered{0};
        std::thread automation([&] {
            for (int step = 0; !stop.load(std::memory_order_acquire); ++step)
            {
                for (int slot = 0; slot < 64; ++slot)
                    synth.PostHostParameterChange(slot, float((step + slot) % 100) / 100.0f,
                                                  CHostParameterQueue::kSmoothed);
                const int64_t now = rendered.load(std::memory_order_acquire);
                while (!stop.load(std::memory_order_acquire) && rendered.load(std::memory_order_acquire) == now)
                    std::this_thread::yield();
            }
        });
        std::atomic<bool> never{false};
        int64_t blocks = 0;
        times = realtimestress::RenderNotes(synth, 0, &never, [] {}, [&] {
            if (++blocks >= 4000)
                never.store(true, std::memory_order_release);
        }, &rendered);
        stop.store(true, std::memory_order_release);
        automation.join();
    }
    state.counters["longest_ms"] = times.longest * 1000.0;
    state.counters["mean_ms"] = times.Mean() * 1000.0;
    state.counters["longest_cpu_ms"] = times.longestCpu * 1000.0;
    state.counters["mean_cpu_ms"] = times.MeanCpu() * 1000.0;
    state.counters["steady_cpu_ms"] = steady.MeanCpu() * 1000.0;
}

// What the automation of the 64 host slots costs the render, on one thread (the changes are
// posted just before each block): none, every slot posted again with the value it holds, every
// slot moving. The first against the second is the price of the queue and the apply; the second
// against the third what the moved values make the modules do.
static void BM_AutomationCost(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const int mode = int(state.range(0));
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "cost";
    realtimestress::CStress stress(folder);
    CMidiSynthPlugin& synth = stress.Synth();
    float held[64] = {};
    for (int slot = 0; slot < 64; ++slot)
        held[slot] = synth.GetHostParameterValue(slot);
    int step = 0;
    auto post = [&] {
        for (int slot = 0; mode > 0 && slot < 64; ++slot)
            synth.PostHostParameterChange(slot, mode == 1 ? held[slot] : float((step + slot) % 100) / 100.0f,
                                          CHostParameterQueue::kSmoothed);
        ++step;
    };
    realtimestress::RenderNotes(synth, 48, nullptr, post);
    realtimestress::SBlockTimes times;
    for (auto _ : state)
        times = realtimestress::RenderNotes(synth, 480, nullptr, post);
    state.counters["mean_cpu_ms"] = times.MeanCpu() * 1000.0;
    state.counters["longest_cpu_ms"] = times.longestCpu * 1000.0;
}

// Whether the automated sound's long blocks are its own work or the machine's: the automation of
// the stress (each host slot stepped every block), posted before each block on the render's
// thread, rendered twice from the same start (the preset read again from its file). A block whose
// cost the moved values make is long in both passes at the same step; one that a loaded machine
// makes long (another thread on the core's twin, the host taking the core) falls anywhere.
// long_blocks counts the first pass's blocks over 1.5 x its mean CPU time, long_in_both those of
// them over 1.5 x the mean in the second pass too; cpu_correlation is that of the passes' CPU
// times block by block.
static void BM_AutomatedBlocksTwice(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "twice";
    realtimestress::CStress stress(folder);
    CMidiSynthPlugin& synth = stress.Synth();
    synth.SetLoadFadeWaitScale(0.0f);
    constexpr int kBlocks = 1200;
    SBlockSpans passes[2];
    for (auto _ : state)
        for (SBlockSpans& spans : passes)
        {
            spans = SBlockSpans();
            synth.LoadPresetFile(stress.Files()[0].c_str(), -1, nullptr, 0, false);
            int step = 0;
            realtimestress::RenderNotes(
                synth, kBlocks, nullptr,
                [&] {
                    for (int slot = 0; slot < 64; ++slot)
                        synth.PostHostParameterChange(slot, float((step + slot) % 100) / 100.0f,
                                                      CHostParameterQueue::kSmoothed);
                    ++step;
                    spans.Enter();
                },
                [&] { spans.Leave(); });
        }
    auto mean = [](const std::vector<double>& v) {
        double sum = 0.0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / double(v.size());
    };
    const std::vector<double>& a = passes[0].cpu;
    const std::vector<double>& b = passes[1].cpu;
    const size_t n = std::min(a.size(), b.size());
    const double ma = mean(a), mb = mean(b);
    double sab = 0.0, saa = 0.0, sbb = 0.0, longBlocks = 0.0, longInBoth = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
        if (a[i] > 1.5 * ma)
        {
            longBlocks += 1.0;
            longInBoth += b[i] > 1.5 * mb ? 1.0 : 0.0;
        }
    }
    std::printf("automated blocks twice: the longest of the first pass beside the same block of the second\n");
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a[x] > a[y]; });
    for (size_t k = 0; k < 8 && k < order.size(); ++k)
        std::printf("  block %5zu (chord step %2zu) cpu %.3f / %.3f ms\n", order[k], order[k] % 24, a[order[k]] * 1e3,
                    order[k] < b.size() ? b[order[k]] * 1e3 : 0.0);
    // What the chord makes of the blocks (a note-on every 24 blocks, its release 12 later): the
    // mean at each step of the chord in both passes.
    std::printf("  mean cpu by chord step (first/second pass, ms):");
    for (size_t k = 0; k < 24; ++k)
    {
        double sa = 0.0, sb = 0.0;
        int count = 0;
        for (size_t i = k; i < n; i += 24, ++count)
        {
            sa += a[i];
            sb += b[i];
        }
        std::printf("%s%zu: %.2f/%.2f", k % 8 ? "  " : "\n    ", k, count ? sa / count * 1e3 : 0.0,
                    count ? sb / count * 1e3 : 0.0);
    }
    std::printf("\n");
    std::fflush(stdout);
    state.counters["mean_cpu_ms"] = ma * 1000.0;
    state.counters["second_mean_cpu_ms"] = mb * 1000.0;
    state.counters["longest_cpu_ms"] = *std::max_element(a.begin(), a.end()) * 1000.0;
    state.counters["second_longest_cpu_ms"] = *std::max_element(b.begin(), b.end()) * 1000.0;
    state.counters["cpu_correlation"] = saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
    state.counters["long_blocks"] = longBlocks;
    state.counters["long_in_both"] = longInBoth;
}

BENCHMARK(BM_AutomatedBlocksTwice)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_AutomationCost)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LongestBlockUnderAutomationOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_LongestBlockUnderLoadStress)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// How long the editor's structural commands hold the render out: each command (and its undo and
// redo) runs through a command history on the instance that holds every module kind, while a
// prober beside it tries the render lock as the render does and notes each stretch it stays
// shut. A stretch inside the command's own run is its edit's hold ("_edit_us"); one after it is
// the builds' look and swap ("_swap_us"). A block meets at most the longest.
namespace
{
using SteadyTime = std::chrono::steady_clock::time_point;

class CRenderLockProber
{
public:
    explicit CRenderLockProber(CLock& render) : m_render(render), m_thread([this] { Run(); }) {}
    ~CRenderLockProber()
    {
        m_stop = true;
        m_thread.join();
    }
    // The shut stretches since the last call.
    std::vector<std::pair<SteadyTime, SteadyTime>> Take()
    {
        // A stretch still open ends before the take.
        while (m_shut.load())
            std::this_thread::yield();
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::exchange(m_stretches, {});
    }

private:
    void Run()
    {
        while (!m_stop)
        {
            if (m_render.TryEnter())
            {
                m_render.Leave();
                std::this_thread::yield();
                continue;
            }
            m_shut = true;
            const SteadyTime shut = std::chrono::steady_clock::now();
            while (!m_stop && !m_render.TryEnter())
                std::this_thread::yield();
            if (m_stop)
                break;
            m_render.Leave();
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_stretches.emplace_back(shut, std::chrono::steady_clock::now());
            }
            m_shut = false;
        }
        m_shut = false;
    }
    CLock& m_render;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_shut{false};
    std::mutex m_mutex;
    std::vector<std::pair<SteadyTime, SteadyTime>> m_stretches;
    std::thread m_thread;
};

// A command run as the history runs it, with the times of its own run noted.
class CTimedCommand : public CBaseCommand
{
public:
    explicit CTimedCommand(CBaseCommand* inner) : m_inner(inner) { undoable = true; }
    bool Execute() override { return Timed([this] { return m_inner->Execute(); }); }
    bool Undo() override { return Timed([this] { return m_inner->Undo(); }); }
    SteadyTime start, end;

private:
    template <typename F> bool Timed(F run)
    {
        start = std::chrono::steady_clock::now();
        const bool done = run();
        end = std::chrono::steady_clock::now();
        return done;
    }
    std::unique_ptr<CBaseCommand> m_inner;
};
}  // namespace

static void BM_StructuralCommandHolds(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
    {
        CMidiSynthPlugin synth(benchsupport::BenchEngine(), 48000, 0);
        realtimestress::FillWithEveryKind(synth);
        synth.SetBlockSize(512, 32);
        CComplexMidiSynthPreset* preset = synth.GetPreset();
        CMasterChunkInstance* root = synth.GetRoot();
        CChunkInstance* full = root->GetLayerNode(0);
        {
            CLockScope tree(*root->GetTreeLock());
            preset->CopyNodeToClipboard(full);
        }
        CCommandHistory history;
        history.SetSynth(&synth);
        CRenderLockProber prober(synth.GetRenderLock());
        auto note = [&](const std::string& name, const CTimedCommand& timed) {
            double edit = 0.0, swap = 0.0;
            for (const auto& [from, to] : prober.Take())
            {
                const double us = std::chrono::duration<double, std::micro>(to - from).count();
                double& into = (to >= timed.start && from <= timed.end) ? edit : swap;
                into = std::max(into, us);
            }
            state.counters[name + "_edit_us"] = edit;
            state.counters[name + "_swap_us"] = swap;
        };
        auto measure = [&](const char* name, CBaseCommand* command) {
            auto* timed = new CTimedCommand(command);
            prober.Take();
            if (!history.DoCommand(timed, true))
            {
                state.counters[std::string(name) + "_failed"] = 1;
                delete timed;
                return;
            }
            note(name, *timed);
            history.Undo();
            note(std::string(name) + "_undo", *timed);
            history.Redo();
            note(std::string(name) + "_redo", *timed);
        };
        measure("add_layer", new CAddLayerCommand(root->GetLayers()));
        // The full layer pasted onto the new, initial one.
        measure("paste_layer", new CChunkPasteCommand(preset, root->GetLayerNode(1), true));
        measure("duplicate_layer", new CChunkDuplicateCommand(preset, full));
        measure("add_module", new CAddSynthModuleCommand(root->GetLayerNode(0)->GetModules(), CT_BASIC_OSCILLATOR));
        measure("remove_layer", new CRemoveLayerCommand(root->GetLayerNode(root->GetLayerCount() - 1)));
        history.Clear();
    }
}
BENCHMARK(BM_StructuralCommandHolds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pastes as a device meets them: the instance that holds every module kind renders a
// held chord at a device's pace (a block of the argument's frames at 48 kHz on its own tick, at
// real-time priority when granted) while the editor's thread pastes that full layer onto a new
// one and takes it back through a command history, 40 times. Counted: the blocks the render
// gave up (silent), the blocks that waited for a hold and the longest wait.
static void BM_LayerPastesAtDevicePace(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const int frames = int(state.range(0));
    for (auto _ : state)
    {
        CMidiSynthPlugin synth(benchsupport::BenchEngine(), 48000, 0);
        realtimestress::FillWithEveryKind(synth);
        synth.SetBlockSize(frames, 32);
        synth.StartPlayback(false, false, false);
        synth.GetOutputFader().SetOn();
        CComplexMidiSynthPreset* preset = synth.GetPreset();
        CMasterChunkInstance* root = synth.GetRoot();
        {
            CLockScope tree(*root->GetTreeLock());
            preset->CopyNodeToClipboard(root->GetLayerNode(0));
        }
        CCommandHistory history;
        history.SetSynth(&synth);
        history.DoCommand(new CAddLayerCommand(root->GetLayers()), true);
        CChunkInstance* target = root->GetLayerNode(1);
        std::atomic<bool> stop{false};
        bool granted = false;
        std::thread render([&] {
            CRealtimePriority priority;
            granted = priority.Set(true);
            std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(frames / 48000.0));
            auto tick = std::chrono::steady_clock::now();
            for (int b = 0; !stop.load(std::memory_order_acquire); ++b)
            {
                tick = std::max(tick + period, std::chrono::steady_clock::now() - period);
                std::this_thread::sleep_until(tick);
                SMidiEvent events[3] = {};
                int count = 0;
                if (b == 0)
                    for (int note : {48, 55, 64})
                    {
                        events[count].status = 0x90;
                        events[count].data1 = uint8_t(note);
                        events[count].data2 = 100;
                        ++count;
                    }
                synth.ProcessBlock(events, count, nullptr, nullptr, l.data(), r.data(), frames);
            }
            priority.Set(false);
        });
        // The chord sounds before the pastes start.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint32_t silencedBefore = synth.GetSilencedBlockCount();
        const uint32_t waitedBefore = synth.GetSwapWaitedBlockCount();
        for (int i = 0; i < 40; ++i)
        {
            history.DoCommand(new CChunkPasteCommand(preset, target, true), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            history.Undo();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop = true;
        render.join();
        state.counters["silenced_blocks"] = synth.GetSilencedBlockCount() - silencedBefore;
        state.counters["waited_blocks"] = synth.GetSwapWaitedBlockCount() - waitedBefore;
        state.counters["longest_wait_us"] = synth.GetLongestSwapWaitMicros();
        state.counters["half_period_us"] = 0.5e6 * frames / 48000.0;
        state.counters["realtime_priority"] = granted ? 1 : 0;
        history.Clear();
    }
}
BENCHMARK(BM_LayerPastesAtDevicePace)->Arg(64)->Arg(128)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
