// The whole additive oscillator per sub-block: eight saw sources at harmonics 1 to 8 through the
// basic oscillator's plain loop; time per frame per source, fixed and gliding band positions,
// blocks of 16 to 128 frames. Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/oscillators/AdditiveOscillator.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "dsp/DspTables.h"
#include "modules/SoundModules.h"
#include "presettree/ParameterMetadata.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Times CAdditiveOscillator::RunRenderCallback, with every source reading the same 2048-point saw.
// The node holds the waveforms, levels and tones, and the voice built on it renders into one
// stereo buffer. Sound modules are registered during static initialisation, so that is done before
// the benchmark asks for a description. The voice sits in an inner scope and is destroyed before
// the waveforms are detached and the node released.
const bool g_soundModules = (RegisterSoundModules(), true);

class CBenchAdditive : public CAdditiveOscillator
{
public:
    using CAdditiveOscillator::CAdditiveOscillator;
    // Keeps the block length and its reciprocal in step, so call it before rendering. n must be
    // above zero because of the division; 64 gives 0.015625.
    void SetFrames(int n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
};

// Arguments: frames, gliding (1) or fixed (0) band positions (every source's tone moves each block).
void BM_AdditiveOscillator(benchmark::State& state)
{
    using A = CAdditiveOscillatorChunkInstance;
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Additive Oscillator");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    const bool gliding = state.range(1) != 0;
    auto* node = new A(d, nullptr, "oa1", "Additive 1");
    CWaveTableManager library;
    std::vector<float> saw(2048);
    for (int i = 0; i < 2048; ++i)
        saw[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
    CSingleCycleWaveform waveform(&library, saw.data());
    // Matched by the Release near the end, which comes after every source has let go of the
    // waveform.
    waveform.AddReference();
    for (int i = 0; i < A::kSourceCount; ++i)
    {
        node->GetWaveformParameter(i)->SetResource(&waveform);
        // Levels fall as 1 / (i + 1): 1.0 for the first source, 0.5 for the second, 0.125 for the
        // eighth.
        node->GetParameter(A::kSourceLevel + i)->SetValue(1.0f / static_cast<float>(i + 1), false, true);
    }
    {
        std::vector<float> out(2 * frames);
        CBenchAdditive osc(node, 48000, nullptr, nullptr, nullptr, nullptr);
        osc.SetFrames(frames);
        osc.SetOutputBuffer(out.data(), false);
        osc.NoteOn(45, 100);
        int64_t block = 0;
        const double cpuStart = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            // Even blocks set 0.6 and odd blocks 0.4, so each block differs from the one before.
            // These SetValue calls fall inside the timed loop and count towards the gliding
            // result.
            if (gliding)
                for (int i = 0; i < A::kSourceCount; ++i)
                    node->GetParameter(A::kSourceTone + i)->SetValue((block & 1) ? 0.4f : 0.6f, false, true);
            osc.RunRenderCallback(false);
            benchmark::DoNotOptimize(out.data());
            ++block;
        }
        state.counters["ns_per_frame_per_voice"] = benchsupport::NanosecondsPer(
            cpuStart, static_cast<double>(state.iterations()) * frames * A::kSourceCount);
    }
    // The waveform is a local object, so the node must drop its pointers before this function
    // returns.
    for (int i = 0; i < A::kSourceCount; ++i)
        node->GetWaveformParameter(i)->SetResource(nullptr);
    waveform.Release();
    node->Release();
}
BENCHMARK(BM_AdditiveOscillator)->ArgNames({"frames", "glide"})->ArgsProduct({{16, 32, 64, 128}, {0, 1}});
} // namespace
