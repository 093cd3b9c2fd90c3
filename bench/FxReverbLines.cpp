// The reverb's twenty-four lines over 32-frame blocks at 48 kHz, two networks in the same state
// measured round by round in turn: the block kernel (ProcessLines) against the frame-by-frame
// pair loop it replaces (RunReverbLinePair twelve times). ns per stereo frame; both give the
// same bits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchCpuTime.h"
#include "dsp/DspTables.h"
#include "foundation/Random.h"
#include "modules/effects/ReverbLateNetwork.h"

namespace
{
// Compares the speed and the output of two ways to run the same reverb network. Each SNetworkRig
// owns a network with its own input, output and block counter, and both rigs are built from the
// same seed and fed the same signal. RunBlocks drives a rig through either path, and the benchmark
// alternates between the two while adding up CPU time for each separately. The comparison holds
// only while both rigs have run the same number of blocks, because the input depends on the block
// counter.
constexpr int kFrames = 32;

// The lines take their allpass lengths from the prime table when they are built.
const bool g_tables = (BuildStaticTables(), true);

struct SNetworkRig
{
    SNetworkRig()
    {
        tangents.resize(8192 + 4096);
        // Entry i is tan(pi * i / 16384), so entry 4096 is about 1. The cap at 0.49 takes effect
        // from entry 8029 and holds the rest near 31.8, which keeps the table away from the pole
        // at entry 8192.
        for (size_t i = 0; i < tangents.size(); ++i)
            tangents[i] = std::tan(3.14159265f * std::min(0.49f, float(i) / 16384.0f));
        // Seeding right before Allocate and Reset gives both rigs the same random sequence there;
        // otherwise the second rig would continue where the first one stopped.
        VelmoraSeedRandom(5);
        network.Allocate(32768, 16384);
        network.Reset();
        in.resize(kFrames);
        for (auto& n : noise)
            n.assign(kFrames, 1e-20f);
    }
    void Update()
    {
        SReverbLateInputs inputs{48000.0f, kFrames, 1, 2.0f, 0.5f, 0.5f, 0.5f, 9000, 8064};
        network.Update(inputs, tangents.data());
    }
    std::vector<float> tangents;
    CReverbLateNetwork network;
    std::vector<float> in, outL = std::vector<float>(kFrames), outR = std::vector<float>(kFrames);
    std::vector<float> noise[12];
    // Counts on across RunBlocks calls, so the input continues from one round to the next.
    int block = 0;
};

void RunBlocks(SNetworkRig& rig, bool kernel, int blocks)
{
    const float* noise[12];
    for (int p = 0; p < 12; ++p)
        noise[p] = rig.noise[p].data();
    for (int b = 0; b < blocks; ++b, ++rig.block)
    {
        // A tone for 40 blocks (1280 frames), then silence for 360, so both the driven network and
        // its decaying tail are timed. After the 3000 warm-up blocks the position is 3000 % 400 =
        // 200: the first round of 200 is silent and the second contains the burst.
        for (int i = 0; i < kFrames; ++i)
            rig.in[size_t(i)] = (rig.block % 400) < 40 ? 0.3f * std::sin(0.05f * float(rig.block * kFrames + i)) : 0.0f;
        // The twelve pair calls share these two buffers, so they are cleared once per block and
        // not between pairs.
        std::fill(rig.outL.begin(), rig.outL.end(), 0.0f);
        std::fill(rig.outR.begin(), rig.outR.end(), 0.0f);
        rig.Update();
        if (kernel)
            rig.network.ProcessLines(rig.in.data(), rig.outL.data(), rig.outR.data(), kFrames, noise);
        else
            for (int p = 0; p < 12; ++p)
                RunReverbLinePair(rig.network.GetLine(2 * p), rig.network.GetLine(2 * p + 1),
                                  rig.network.GetAllpassCoefficient(), rig.in.data(), rig.outL.data(),
                                  rig.outR.data(), kFrames, noise[p]);
        benchmark::DoNotOptimize(rig.outL.data());
    }
}

void BM_ReverbLinesKernelAgainstFrameLoop(benchmark::State& state)
{
    SNetworkRig kernel, frameLoop;
    // Both rigs run 3000 blocks, two seconds of audio, before timing starts, so the lines are
    // already filled.
    RunBlocks(kernel, true, 3000);
    RunBlocks(frameLoop, false, 3000);
    double kernelSeconds = 0.0, loopSeconds = 0.0;
    int64_t blocks = 0;
    bool same = true;
    for (auto _ : state)
    {
        // Short alternating rounds spread any change in processor speed over both sums. Input
        // generation, clearing and Update are inside both.
        double t = benchsupport::ThreadCpuSeconds();
        RunBlocks(kernel, true, 200);
        kernelSeconds += benchsupport::ThreadCpuSeconds() - t;
        t = benchsupport::ThreadCpuSeconds();
        RunBlocks(frameLoop, false, 200);
        loopSeconds += benchsupport::ThreadCpuSeconds() - t;
        blocks += 200;
        // Only the last block of each round is compared, bit for bit, so even 0.0 against -0.0
        // counts as different. Once false, the result stays false.
        same = same && std::memcmp(kernel.outL.data(), frameLoop.outL.data(), sizeof(float) * kFrames) == 0 &&
               std::memcmp(kernel.outR.data(), frameLoop.outR.data(), sizeof(float) * kFrames) == 0;
    }
    const double frames = double(blocks) * kFrames;
    state.counters["kernel_ns_per_frame"] = frames > 0 ? kernelSeconds * 1e9 / frames : 0.0;
    state.counters["frame_loop_ns_per_frame"] = frames > 0 ? loopSeconds * 1e9 / frames : 0.0;
    state.counters["same_bits"] = same ? 1 : 0;
    // The once-a-block parameter update both include.
    const double t = benchsupport::ThreadCpuSeconds();
    // Runs after the last comparison, so these extra updates of one rig cannot affect same_bits.
    for (int b = 0; b < 20000; ++b)
        kernel.Update();
    state.counters["update_ns_per_frame"] = (benchsupport::ThreadCpuSeconds() - t) * 1e9 / (20000.0 * kFrames);
}
BENCHMARK(BM_ReverbLinesKernelAgainstFrameLoop)->Unit(benchmark::kMillisecond);
}  // namespace
