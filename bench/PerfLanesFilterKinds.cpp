// The virtual-analog and digital filters' sample loops with eight voices in flight, 32-frame
// blocks at 48 kHz, the cutoff sweeping: one voice at a time (the one-voice loop) against the
// voice-group loops on the baseline path (SSE2) and on AVX2, for every virtual-analog model
// (single and dual) and the digital filter's low-pass and high-pass (12 and 24 dB), band-pass,
// morph (12 and 24 dB) and dual type; in nanoseconds of CPU time per voice stereo frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchCpuTime.h"
#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"
#include "modules/filters/DigitalFilter.h"
#include "modules/filters/DigitalFilterLanes.h"
#include "modules/filters/VAnalogFilterKernels.h"
#include "modules/filters/VAnalogFilterLanes.h"

namespace
{
// Two fixtures hold eight prepared voice blocks each, with coefficient tables computed here, so
// the filter loops run without a synth. Each benchmark picks a path by its first argument. Path 0
// calls the one-voice template for one block after another, and the other paths hand pointers to
// the same eight blocks to a kernel table for SSE2 or AVX2. A loop number must therefore select
// the same filter in the one-voice dispatch and in the kernel table, or the compared times mean
// nothing. The blocks point into their fixture, which has to outlive the timed loop.
constexpr int kVoices = 8;
constexpr int kFrames = 32;
// The tables built below have 768 entries an octave, 64 a semitone, so 64 * 24 extends them two
// octaves past 8191.
constexpr int kEntries = 8191 + 64 * 24;

// The factor v + 1 gives each voice its own pitch and keeps voice 0 from being silent: the phase
// step is 0.05 rad a sample for voice 0 and 0.4 for voice 7.
std::vector<float> Signal(int v)
{
    std::vector<float> in(2 * kFrames);
    for (int f = 0; f < 2 * kFrames; ++f)
        in[size_t(f)] = 0.4f * std::sin(0.05f * float(f * (v + 1)));
    return in;
}

// Not to be copied: the blocks hold raw pointers into these vectors, and a copy's blocks would
// still point at the first fixture's buffers.
struct SVaFixture
{
    std::vector<float> pole = std::vector<float>(kEntries), gain = std::vector<float>(kEntries),
                       comp = std::vector<float>(kEntries, 1.0f), trim = std::vector<float>(8191, 0.0f);
    std::vector<std::vector<float>> in, out;
    SVaBlock blocks[kVoices];
    float start[kVoices];
    SVaFixture()
    {
        BuildStaticTables();
        for (int e = 0; e < kEntries; ++e)
        {
            // Entry e stands for 8 * 2^(e / 768) Hz, so entry 768 is 16 Hz. The 23000 Hz limit
            // takes hold near entry 8824 and leaves the rest of the table flat. The divisor is
            // 96000, twice the 48 kHz rate.
            const double g = std::tan(M_PI * std::min(8.0 * std::pow(2.0, e / 768.0), 23000.0) / 96000.0);
            // Pole plus twice the gain comes to 1 in every entry, which is unity gain at DC for a
            // trapezoidal one-pole.
            pole[size_t(e)] = float((1.0 - g) / (1.0 + g));
            gain[size_t(e)] = float(g / (1.0 + g));
        }
        for (int v = 0; v < kVoices; ++v)
        {
            in.push_back(Signal(v));
            out.emplace_back(2 * kFrames);
            SVaBlock& b = blocks[v];
            // The pointer stays good when the outer vector grows, since moving an inner vector
            // keeps its buffer.
            b.in = in.back().data();
            b.out = out.back().data();
            b.frames = kFrames;
            b.pole = pole.data(), b.gain = gain.data(), b.comp0 = b.comp1 = comp.data(), b.trim = trim.data();
            b.lastEntry = kEntries - 1;
            b.w = 2.0f;
            b.drive = 1.2f;
            b.dcGain = 0.99934f, b.dcPole = 0.99869f;
            // Voices start 400 entries apart, from 2000 (about 49 Hz) to 4800 (about 609 Hz), so a
            // group's table reads are spread out.
            start[v] = float(2000 + 400 * v);
            b.cutoff[0].position = start[v];
            b.cutoff[0].positionStep = 0.15f;  // a filter envelope on its way
            // 900 entries is about 1.17 octaves above the first cutoff, and this one sweeps
            // downwards.
            b.cutoff[1].position = start[v] + 900.0f;
            b.cutoff[1].positionStep = -0.1f;
            b.taps[0][4] = 10.0f;
            b.taps[1][2] = 10.0f;
            b.routing = 0.5f;
        }
    }
    // Puts back only the cutoff positions, so each iteration sweeps the same stretch of the
    // tables; the rest of the block carries over.
    void Rewind()
    {
        for (int v = 0; v < kVoices; ++v)
        {
            blocks[v].cutoff[0].position = start[v];
            blocks[v].cutoff[1].position = start[v] + 900.0f;
        }
    }
};

// The order follows the kernel table's indices, and the last branch takes any number not named
// above it.
void RunVaOne(SVaBlock& b, int loop)
{
    if (loop == kVaLaneInputSaturation)
        RenderVaBlock<SVaInputSaturation, SVaReplace>(b);
    else if (loop == kVaLaneStageClip)
        RenderVaBlock<SVaStageClip, SVaReplace>(b);
    else if (loop == kVaLaneStageSaturation)
        RenderVaBlock<SVaStageSaturation, SVaReplace>(b);
    else if (loop == kVaLaneDualInputSaturation)
        RenderVaDualBlock<SVaDualInputSaturation, SVaReplace>(b);
    else
        RenderVaDualBlock<SVaDualStageClip, SVaReplace>(b);
}

// First argument: 0 one voice at a time, 1 groups on SSE2, 2 groups on AVX2. Second: the model
// (0..2 single, 3 and 4 the dual configuration's).
void BM_VaEightVoices(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const int loop = int(state.range(1));
    if (mode == 2 && !IsAvx2Available())
    {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    SVaFixture fx;
    const SVaLaneKernels& kernels = GetVaLaneKernels(mode == 2 ? ESimdLevel::Avx2 : ESimdLevel::Sse2);
    SVaBlock* blocks[kVoices];
    uint8_t add[kVoices] = {};
    for (int v = 0; v < kVoices; ++v)
        blocks[v] = &fx.blocks[v];
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        // Timed on every path alike, so it adds the same small cost to each.
        fx.Rewind();
        if (mode == 0)
            for (int v = 0; v < kVoices; ++v)
                RunVaOne(fx.blocks[v], loop);
        else
            kernels.loops[loop](blocks, add, kVoices, ShaperTables[0]);
        benchmark::DoNotOptimize(fx.out[0].data());
    }
    // One iteration is 8 * 32 = 256 voice frames, so 2560 ns an iteration reads as 10 ns.
    state.counters["ns_per_voice_frame"] =
        benchsupport::NanosecondsPer(cpuStart, double(state.iterations()) * kVoices * kFrames);
}
BENCHMARK(BM_VaEightVoices)->ArgNames({"path", "model"})->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}});

struct SDigitalFixture
{
    // Inside this struct the plain name tan means the table, so the function has to be written
    // std::tan.
    std::vector<float> tan = std::vector<float>(8192);
    std::vector<std::vector<float>> in, out;
    SDigitalBlock blocks[kVoices];
    SDigitalChannelState channels[kVoices][2];
    float envelopes[kVoices] = {};
    SDigitalFixture()
    {
        for (int i = 0; i < 8192; ++i)
            tan[size_t(i)] = float(std::tan(M_PI * std::min(8.0 * std::pow(2.0, i / 768.0), 23000.0) / 48000.0));
        // As in the other fixture, the blocks point into this object, here also at its channel
        // states and envelopes.
        for (int v = 0; v < kVoices; ++v)
        {
            in.push_back(Signal(v));
            out.emplace_back(2 * kFrames);
            SDigitalBlock& b = blocks[v];
            b.in = in.back().data();
            b.out = out.back().data();
            b.frames = kFrames;
            b.tanTable = tan.data();
            b.position = float(2000 + 400 * v);
            b.positionStep = 0.15f;
            b.q = 2.0f;
            // Even voices get row 0 and odd ones row 1, so neighbours in a group differ.
            b.row = v & 1;
            b.fraction = 0.3f;
            // The second position starts above the first by 1000 entries for voice 0, narrowing to
            // 300 for voice 7 (5100 against 4800).
            b.position2 = float(3000 + 300 * v);
            b.positionStep2 = -0.1f;
            b.row2 = 1;
            b.fraction2 = 0.6f;
            b.routing = 0.5f;
            b.channels = channels[v];
            b.envelope = &envelopes[v];
        }
    }
};

// First argument: the path as above. Second: the loop (DigitalLaneLoop: 0 low-pass, 2 low-pass
// 24 dB, 4 high-pass, 6 high-pass 24 dB, 8 band-pass, 16 morph, 17 morph 24 dB, 18 the dual type).
void BM_DigitalEightVoices(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const int loop = int(state.range(1));
    if (mode == 2 && !IsAvx2Available())
    {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    SDigitalFixture fx;
    const SDigitalLaneKernels& kernels = GetDigitalLaneKernels(mode == 2 ? ESimdLevel::Avx2 : ESimdLevel::Sse2);
    SDigitalBlock* blocks[kVoices];
    uint8_t add[kVoices] = {};
    for (int v = 0; v < kVoices; ++v)
        blocks[v] = &fx.blocks[v];
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        if (mode == 0)
            for (int v = 0; v < kVoices; ++v)
                switch (loop)
                {
                case 0: RenderDigitalBlock<kDigitalLowPass, false, false, false>(fx.blocks[v]); break;
                case 2: RenderDigitalBlock<kDigitalLowPass, true, false, false>(fx.blocks[v]); break;
                case 4: RenderDigitalBlock<kDigitalHighPass, false, false, false>(fx.blocks[v]); break;
                case 6: RenderDigitalBlock<kDigitalHighPass, true, false, false>(fx.blocks[v]); break;
                case 8: RenderDigitalBlock<kDigitalBandPass, false, false, false>(fx.blocks[v]); break;
                case 16: RenderDigitalBlock<kDigitalMorph, false, false, false>(fx.blocks[v]); break;
                case 18: RenderDigitalDualBlock<false>(fx.blocks[v]); break;
                // Reached by 17. A number added to the benchmark's list needs its own case, or
                // path 0 would time this morph against a different group loop.
                default: RenderDigitalBlock<kDigitalMorph, true, false, false>(fx.blocks[v]); break;
                }
        else
            kernels.loops[loop](blocks, add, kVoices);
        benchmark::DoNotOptimize(fx.out[0].data());
    }
    state.counters["ns_per_voice_frame"] =
        benchsupport::NanosecondsPer(cpuStart, double(state.iterations()) * kVoices * kFrames);
}
BENCHMARK(BM_DigitalEightVoices)->ArgNames({"path", "loop"})->ArgsProduct({{0, 1, 2}, {0, 2, 4, 6, 8, 16, 17, 18}});
}  // namespace
