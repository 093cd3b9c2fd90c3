// The longest block of the render while other threads load presets (50 loads of presets that
// differ), move the 64 host parameters every block and edit the tree's structure, beside the
// steady block time of the same instance. Goal: longest <= 2 x steady mean + 1 ms, read from the
// paced run (the render as a device drives it). The flat-out run renders block after block, so
// its wall times also hold the other threads' turns on a shared core; the same figures in the
// render thread's CPU time show the work itself when the machine is loaded.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchEngine.h"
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
struct SBlockSpans
{
    std::vector<double> wall, cpu;
    std::chrono::steady_clock::time_point start;
    double startCpu = 0.0;
    SBlockSpans()
    {
        wall.reserve(1 << 16);
        cpu.reserve(1 << 16);
    }
    void Enter()
    {
        start = std::chrono::steady_clock::now();
        startCpu = realtimestress::ThreadCpuSeconds();
    }
    void Leave()
    {
        cpu.push_back(realtimestress::ThreadCpuSeconds() - startCpu);
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    static double Quantile(std::vector<double> values, double q)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
    }
};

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
} // namespace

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
    double longest = 0.0, steady = 0.0, silenced = 0.0, longestCpu = 0.0, steadyCpu = 0.0, blocks = 0.0;
    double p999 = 0.0, quietLongest = 0.0, quietP999 = 0.0, quietLongestCpu = 0.0;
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
        steady = stress.SteadyTimes().Mean();
        longestCpu = std::max(longestCpu, stress.Times().longestCpu);
        steadyCpu = stress.SteadyTimes().MeanCpu();
        silenced = stress.Synth().GetSilencedBlockCount();
        blocks = stress.Times().blocks;
        p999 = SBlockSpans::Quantile(spans.wall, 0.999);

        SBlockSpans quiet;
        granted = priority.Set(true) && granted;
        const realtimestress::SBlockTimes alone = realtimestress::RenderNotes(
            stress.Synth(), stress.Times().blocks, nullptr, [&] { quiet.Enter(); }, [&] { quiet.Leave(); }, nullptr,
            nullptr, pace);
        priority.Set(false);
        quietLongest = alone.longest;
        quietLongestCpu = alone.longestCpu;
        quietP999 = SBlockSpans::Quantile(quiet.wall, 0.999);
    }
    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["p999_ms"] = p999 * 1000.0;
    state.counters["steady_ms"] = steady * 1000.0;
    state.counters["goal_ms"] = (2.0 * steady + 0.001) * 1000.0;
    state.counters["blocks"] = blocks;
    state.counters["silenced_blocks"] = silenced;
    state.counters["longest_cpu_ms"] = longestCpu * 1000.0;
    state.counters["steady_cpu_ms"] = steadyCpu * 1000.0;
    state.counters["quiet_longest_ms"] = quietLongest * 1000.0;
    state.counters["quiet_p999_ms"] = quietP999 * 1000.0;
    state.counters["quiet_longest_cpu_ms"] = quietLongestCpu * 1000.0;
    state.counters["realtime_priority"] = granted ? 1.0 : 0.0;
}

BENCHMARK(BM_LongestBlockUnderLoadStressAtDevicePace)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The blocks right after a load, one thread: what the render does once when the tree has moved.
static void BM_FirstBlocksAfterLoad(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(48000, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(getenv("VELMORA3_HOME")) / "first";
    realtimestress::CStress stress(folder);
    CMidiSynthPlugin& synth = stress.Synth();
    synth.SetLoadFadeWaitScale(0.0f);
    const double steady = realtimestress::RenderNotes(synth, 200, nullptr).MeanCpu();
    double first = 0.0, second = 0.0;
    int loads = 0;
    for (auto _ : state)
    {
        synth.LoadPresetFile(stress.Files()[size_t(loads % realtimestress::CStress::kPresetCount)].c_str(), -1,
                             nullptr, 0, false);
        const realtimestress::SBlockTimes one = realtimestress::RenderNotes(synth, 1, nullptr);
        const realtimestress::SBlockTimes two = realtimestress::RenderNotes(synth, 1, nullptr);
        first += one.totalCpu;
        second += two.totalCpu;
        ++loads;
    }
    state.counters["steady_cpu_ms"] = steady * 1000.0;
    state.counters["first_cpu_ms"] = first / std::max(1, loads) * 1000.0;
    state.counters["second_cpu_ms"] = second / std::max(1, loads) * 1000.0;
}

BENCHMARK(BM_FirstBlocksAfterLoad)->Iterations(100)->Unit(benchmark::kMillisecond);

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

BENCHMARK(BM_LongestBlockUnderAutomationOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_LongestBlockUnderLoadStress)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return benchsupport::RunEngineBenchmarks(argc, argv); }
