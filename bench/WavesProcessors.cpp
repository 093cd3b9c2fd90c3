// Time per rendered frame (one iteration is one frame) of the wavetable processors built so far, and of the spectral morph.
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>
#include "dsp/DspTables.h"
#include "dsp/AudioBuffer.h"
#include "waves/FileSourceProcessor.h"
#include "waves/Line.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"

namespace
{
// Drives wavetable processors through one shared loop that renders 2048-sample frames while
// sweeping the position from 0 to 1. Small factory functions create a processor by type number,
// load its keyframes, audio or curves, set its mode and hand it to that loop. The processors share
// one static table. The level curve benchmark has a loop of its own, because it calls a different
// method with a much larger output buffer.
std::vector<float> Cycle(int harmonic)
{
    std::vector<float> w(2048);
    for (int i = 0; i < 2048; ++i)
        w[i] = std::sin(6.2831853f * static_cast<float>(harmonic * i) / 2048.0f);
    return w;
}

// Takes over the caller's reference and releases it after the loop, so a caller must not use p
// afterwards.
void RenderFrames(benchmark::State& state, CWaveformProcessor* p)
{
    const std::vector<float> in = Cycle(3);
    std::vector<float> out(2048);
    int frame = 0;
    for (auto _ : state)
    {
        p->Process(static_cast<float>(frame) / 63.0f, in.data(), out.data());
        // The mask wraps 63 back to 0, so the position runs 0, 1/63 and so on up to exactly 1,
        // then starts again. This spreads the iterations over all 64 positions instead of timing
        // one.
        frame = (frame + 1) & 63;
        benchmark::DoNotOptimize(out.data());
    }
    p->Release();
}

// Built on first use and kept until exit, so the pointer given to the processors stays valid
// however long they live.
CVelmoraWavetable& Table()
{
    static CVelmoraWavetable table(0, "Bench", "F", nullptr, "/b/B.vlwt");
    return table;
}

CWaveformProcessor* WaveSource(float mode)
{
    auto* p = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, &Table(), false));
    // The two keyframes hold different harmonics, 1 and 5, so blending them is not a blend of
    // equal waves.
    const std::vector<float> a = Cycle(1), b = Cycle(5);
    p->InsertKeyframe(0, 0.5f, nullptr, 0, a.data());
    p->InsertKeyframe(1, 0.5f, nullptr, 0, b.data());
    p->SetParameter(2, mode);
    return p;
}

void BM_WaveSourceLinear(benchmark::State& state) { RenderFrames(state, WaveSource(1)); }
void BM_WaveSourceSpectralMorph(benchmark::State& state) { RenderFrames(state, WaveSource(2)); }
void BM_Waveshaper(benchmark::State& state)
{
    BuildStaticTables(); // the shaper curves, built at start-up in the synth
    CWaveformProcessor* p = CreateWaveformProcessor(3, &Table(), true);
    p->SetParameter(0, 0.6f);
    RenderFrames(state, p);
}
void BM_LineSource(benchmark::State& state)
{
    auto* p = static_cast<CLineSourceProcessor*>(CreateWaveformProcessor(1, &Table(), false));
    p->InitShape(0, 0.0f);
    RenderFrames(state, p);
}
} // namespace

BENCHMARK(BM_WaveSourceLinear);
BENCHMARK(BM_WaveSourceSpectralMorph);
BENCHMARK(BM_Waveshaper);
BENCHMARK(BM_LineSource);

namespace
{
// Sixteen periods of 1500 samples (stretched to 2048 points), keyframes over the whole audio.
CWaveformProcessor* FileSource(float mode)
{
    auto* p = static_cast<CFileSourceProcessor*>(CreateWaveformProcessor(2, &Table(), false));
    auto* audio = new CAudioBuffer(16 * 1500, 1, 44100, false);
    // The integer division i / 1500 gives the period number, so the level rises in steps from 0.2
    // in period 0 to 0.95 in period 15 and the periods differ from one another.
    for (int i = 0; i < 16 * 1500; ++i)
        audio->GetSamples()[i] = std::sin(6.2831853f * static_cast<float>(i) / 1500.0f) *
                                 (0.2f + 0.05f * static_cast<float>(i / 1500));
    p->SetSourceAudio(audio, true);
    // Gives up the local reference once the processor has the audio; audio must not be touched
    // after this.
    audio->Release();
    // Matches the 1500 samples per period generated above; change both together.
    p->SetParameter(2, 1500);
    p->SetParameter(0, mode);
    return p;
}

// Serves types 9 and 10. With curveMode 1 both keyframes get the same sampled curve, otherwise
// each keyframe's line is split instead.
CSpectralFilterProcessor* SpectralFilter(int type, int curveMode)
{
    auto* p = static_cast<CSpectralFilterProcessor*>(CreateWaveformProcessor(type, &Table(), true));
    p->SetParameter(5, static_cast<float>(curveMode));
    std::vector<float> curve(1025);
    // Falls in a straight line from 0 at index 0 to -40.96 at index 1024.
    for (int j = 0; j < 1025; ++j)
        curve[j] = -0.04f * static_cast<float>(j);
    for (int k = 0; k < 2; ++k)
    {
        // WriteCurve() takes no keyframe number, so the keyframe has to be selected first.
        p->SetCurrentKeyframe(k);
        if (curveMode == 1)
            p->WriteCurve(curve.data(), 0, 1025);
        else
            p->GetKeyframeLine(k)->SplitAt(400, k == 0 ? 2560 : -2560);
    }
    return p;
}

void BM_FileSourceLinear(benchmark::State& state) { RenderFrames(state, FileSource(1)); }
void BM_FileSourceSpectralMorph(benchmark::State& state) { RenderFrames(state, FileSource(2)); }
void BM_SpectralFilterLines(benchmark::State& state) { RenderFrames(state, SpectralFilter(9, 0)); }
void BM_SpectralFilterCurves(benchmark::State& state) { RenderFrames(state, SpectralFilter(9, 1)); }
void BM_MasterFilterFrame(benchmark::State& state) { RenderFrames(state, SpectralFilter(10, 0)); }
// The 45 band-level curves of one frame as the table build asks for them.
void BM_MasterFilterLevelCurves(benchmark::State& state)
{
    // The cast holds because type 10 is passed here; the argument of the benchmark picks the curve
    // mode, 0 for lines and 1 for curves.
    auto* p = static_cast<CMasterFilterProcessor*>(SpectralFilter(10, state.range(0)));
    p->SetParameter(1, 0.0f);
    // One block of 45 curves with 1025 floats each, 46125 in all, allocated once and overwritten
    // in each iteration.
    std::vector<float> curves(45 * 1025);
    int frame = 0;
    for (auto _ : state)
    {
        p->ComputeLevelCurves(static_cast<float>(frame) / 63.0f, curves.data(), 45, 3.0f);
        frame = (frame + 1) & 63;
        benchmark::DoNotOptimize(curves.data());
    }
    p->Release();
}
} // namespace

BENCHMARK(BM_FileSourceLinear);
BENCHMARK(BM_FileSourceSpectralMorph);
BENCHMARK(BM_SpectralFilterLines);
BENCHMARK(BM_SpectralFilterCurves);
BENCHMARK(BM_MasterFilterFrame);
BENCHMARK(BM_MasterFilterLevelCurves)->Arg(0)->Arg(1);
