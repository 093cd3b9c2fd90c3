// Basic oscillator table path and noise sources: ns per unison voice per frame, for 1 and 16 unison voices, fixed
// and gliding band positions, blocks of 16 to 128 frames, and every shape kernel at 64 frames.
#include "modules/oscillators/BasicOscillatorRender.h"
#include "modules/oscillators/NoiseRender.h"
#include "dsp/SampledNoise.h"
#include "dsp/DspTables.h"
#include "waves/WaveTableManager.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Calls RenderTableVoice and RenderNoiseVoice directly, with no synth or parameter tree around
// them. The two table benchmarks take their base settings from VoiceInput, which points at the
// tables built here, prepare the unison state themselves and leave the measured loop to
// TimeVoices. The noise benchmark builds its own filter tables and recorded sample, then runs its
// own loop. Setup is finished before the clock is read, and voice state carries over from one
// iteration to the next.
const std::vector<float>& Tables()
{
    // A function-local static is filled once, on the first call. The table benchmarks make no
    // BuildStaticTables call of their own; they get it through VoiceInput, which calls this
    // function.
    static const std::vector<float> t = [] {
        BuildStaticTables();
        std::vector<float> d(CWaveTableManager::GetBandTableSize() + 64, 0.0f);
        for (int b = 0; b <= 44; ++b)
        {
            const int n = BandLevelLength[b];
            // Four points beyond the period repeat its start: i = n gives the sine of a full turn,
            // the same as i = 0. A read slightly past the end therefore continues the wave instead
            // of meeting zeros.
            for (int i = 0; i < n + 4; ++i)
            {
                // Each point takes two floats, the sine in the even slot and a constant 0.01 in
                // the odd one, hence the factor 2 on the index but not on the band offset.
                d[BandLevelOffset[b] + 2 * i] = static_cast<float>(std::sin(6.283185307 * i / n));
                d[BandLevelOffset[b] + 2 * i + 1] = 0.01f;
            }
        }
        return d;
    }();
    return t;
}

// The voice input both table benchmarks start from: a shape, a level and pan, a quantiser.
STableVoiceInput VoiceInput(int32_t shape, int32_t frames)
{
    STableVoiceInput in;
    // The vector is static, so this pointer stays valid for as long as any benchmark uses the
    // input.
    in.bandTables = Tables().data();
    in.sourceKind = 1;
    in.shapeType = shape;
    in.amount = 0.4f;
    // Start and target are equal for both level and pan, so neither ramps during a block.
    in.levelStart = in.levelTarget = 0.5f;
    in.panStart = in.panTarget = 0.5f;
    in.frames = frames;
    in.quantizerSteps = 64.0f;
    return in;
}

// Renders every unison voice each iteration and reports ns per frame per voice; a tone that
// moves every block makes the band positions glide.
void TimeVoices(benchmark::State& state, STableVoiceInput& in, SUnisonRenderState& s, std::vector<float>& out,
                int voices, bool gliding)
{
    // Overwrites in.tone, in.add and in.increment as it runs; the other fields reach the renderer
    // as the caller set them.
    int64_t block = 0;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        // Gliding alternates between 0.5 and 0.75, so the tone changes on every block.
        in.tone = gliding ? 0.5f + 0.25f * static_cast<float>(block & 1) : 0.6f;
        for (int u = 0; u < voices; ++u)
        {
            // Voice 0 replaces the previous block and the later voices add to it. Without that the
            // buffer would keep growing from iteration to iteration.
            in.add = u > 0;
            // Gives each voice its own reading speed, from 0.9 for the first to 0.915 for the
            // sixteenth.
            in.increment = 0.9f + 0.001f * static_cast<float>(u);
            RenderTableVoice(in, s, u, out.data());
        }
        benchmark::DoNotOptimize(out.data());
        ++block;
    }
    state.counters["ns_per_frame_per_voice"] =
        benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * in.frames * voices);
}

// A shape type that selects each kernel 0 ... 8.
constexpr int32_t kShapeOfKernel[9] = {0, 1, 4, 5, 15, 9, 14, 6, 16};

// Arguments: frames, unison voices, kernel, gliding (1) or fixed (0) band positions.
void BM_BasicOscillatorTablePath(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const int32_t shape = kShapeOfKernel[state.range(2)];
    const bool gliding = state.range(3) != 0;
    std::vector<float> out(2 * frames);
    SUnisonRenderState s{};
    for (int u = 0; u < kMaxUnisonVoices; ++u)
    {
        // The phase is written after ResetVoice so that the reset cannot undo it. Voices start
        // 0x100000 apart, and all kMaxUnisonVoices are prepared even when only one is rendered.
        s.ResetVoice(u);
        s.phase[u] = u * 0x100000;
    }
    STableVoiceInput in = VoiceInput(shape, frames);
    in.tone = 0.6f;
    in.increment = 0.9f;
    // Checks the hand-written kShapeOfKernel against the real selection. If kernel 4 were no
    // longer reached through shape 15, the run would stop with an error instead of reporting a
    // time under the wrong kernel number.
    if (ComputeShapeSetup(in).kernel != state.range(2))
    {
        state.SkipWithError("the shape type selects another kernel");
        return;
    }
    TimeVoices(state, in, s, out, voices, gliding);
}
// Kernel 0 runs at every block size and voice count (16 runs); kernels 1 to 8 run only with 64
// frames and 16 voices (another 16).
BENCHMARK(BM_BasicOscillatorTablePath)
    ->ArgNames({"frames", "voices", "kernel", "glide"})
    ->ArgsProduct({{16, 32, 64, 128}, {1, 16}, {0}, {0, 1}})
    ->ArgsProduct({{64}, {16}, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}});

// The ten loops (0 plain, 1 AM, 2 FM, 3 PM, 4 AM+FM, 5 AM+PM, 6 sync, 7 sync+AM, 8 sync+FM,
// 9 sync+AM+FM); arguments: loop, unison voices, kernel, gliding band positions, frames.
void BM_BasicOscillatorLoops(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(4));
    const int loop = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const int32_t shape = kShapeOfKernel[state.range(2)];
    const bool gliding = state.range(3) != 0;
    std::vector<float> out(2 * frames), am(2 * frames), fm(2 * frames);
    for (int i = 0; i < frames; ++i)
    {
        // Both channels get the same value. AM stays within 0.2 to 0.8 and the FM signal within
        // 0.4 to 0.6.
        am[2 * i] = am[2 * i + 1] = 0.5f + 0.3f * static_cast<float>(std::sin(0.05 * i));
        fm[2 * i] = fm[2 * i + 1] = 0.5f + 0.1f * static_cast<float>(std::sin(0.03 * i));
    }
    SUnisonRenderState s{};
    for (int u = 0; u < kMaxUnisonVoices; ++u)
    {
        s.ResetVoice(u);
        s.phase[u] = s.syncPhase[u] = u * 0x100000;
    }
    STableVoiceInput in = VoiceInput(shape, frames);
    // These flags decode the loop number. Loop 5, for example, sets amplitude and fmInput but
    // clears linearFm and sync, which gives AM+PM.
    const bool amplitude = loop == 1 || loop == 4 || loop == 5 || loop == 7 || loop == 9;
    const bool fmInput = loop == 2 || loop == 3 || loop == 4 || loop == 5 || loop == 8 || loop == 9;
    in.amInput = amplitude ? am.data() : nullptr;
    in.amMode = 1;
    in.fmInput = fmInput ? fm.data() : nullptr;
    // FM and PM read the same buffer; this flag alone tells them apart. It is also true for loops
    // without that input, where fmInput is null.
    in.linearFm = !(loop == 3 || loop == 5);
    in.sync = loop >= 6;
    in.masterIncrement = 70000;
    TimeVoices(state, in, s, out, voices, gliding);
}
// The grid has 10 x 2 x 3 x 2 x 3 = 360 runs, so the minimum time is cut to 0.05 seconds each,
// about 18 seconds in total.
BENCHMARK(BM_BasicOscillatorLoops)
    ->ArgNames({"loop", "voices", "kernel", "glide", "frames"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 16}, {0, 4, 7}, {0, 1}, {16, 64, 128}})
    ->MinTime(0.05);
} // namespace

namespace
{
// Noise colours 0 ... 4 and recorded noise (5) through the low-pass tone filter: ns per frame
// per unison voice, 64-frame blocks.
void BM_BasicOscillatorNoise(benchmark::State& state)
{
    const int32_t type = static_cast<int32_t>(state.range(0));
    constexpr int32_t frames = 64;
    constexpr double rate = 48000.0;
    // The frequency doubles every 768 entries and reaches about 13290 Hz at entry 8192. That is
    // below half the rate, so the tangent stays positive and finite.
    static const std::vector<float> tan = [] {
        std::vector<float> t(8193);
        for (int i = 0; i <= 8192; ++i)
            t[i] = static_cast<float>(std::tan(M_PI * 8.1758 * std::exp2(i / 768.0) / rate));
        return t;
    }();
    float poles[6], gains[6];
    for (int k = 0; k < 6; ++k)
    {
        // The cap of 1.5 keeps the argument below pi / 2, where the tangent blows up. At 48000 the
        // largest argument, for k = 5, is about 1.44, so the cap is not reached; a lower rate
        // could reach it.
        const double g = std::tan(std::min(67.4951546669682 * std::pow(4.0, k) / rate, 1.5));
        poles[k] = static_cast<float>((1.0 - g) / (1.0 + g));
        gains[k] = static_cast<float>(g / (1.0 + g) * std::pow(0.5, k));
    }
    std::vector<float> table(1 << 16);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    SSampledNoise recorded;
    recorded.samples = table.data();
    recorded.sampleCount = static_cast<int32_t>(table.size());
    // The crossings rise and all lie inside the 65536 samples of the table.
    recorded.crossingCount = 4;
    recorded.crossings[0] = 10;
    recorded.crossings[1] = 20000;
    recorded.crossings[2] = 40000;
    recorded.crossings[3] = 60000;
    SNoiseSetup s;
    s.noiseType = type;
    s.tone = 0.6f;
    s.tanTable = tan.data();
    // Pink and blue share the same coefficient arrays. The setup stores pointers, so the arrays
    // have to outlive the render loop.
    s.pinkPoles = s.bluePoles = poles;
    s.pinkGains = s.blueGains = gains;
    float bank[6] = {};
    SNoiseVoiceState st;
    st.random = 1;
    st.bank = bank;
    st.definition = &recorded;
    st.position = 10.0f;
    st.segmentEnd = 0.5f;
    std::vector<float> out(2 * frames);
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        RenderNoiseVoice(s, st, out.data(), frames, false, SNoiseGains{0.5f, 0.0f, 0.5f, 0.0f}, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_frame_per_voice"] =
        benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames);
}
BENCHMARK(BM_BasicOscillatorNoise)->ArgName("colour")->DenseRange(0, 5);
} // namespace
