// The whole vector oscillator per sub-block: four saw sources at ratios 1 to 4 through the basic
// oscillator's plain loop, mixed at the centre of the plane; time per frame per source, a fixed
// or moving position, blocks of 16 to 128 frames. Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/oscillators/VectorOscillator.h"
#include "modules/oscillators/VectorOscillatorChunkInstance.h"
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
const bool g_soundModules = (RegisterSoundModules(), true);

class CBenchVector : public CVectorOscillator
{
public:
    using CVectorOscillator::CVectorOscillator;
    void SetFrames(int n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
};

// Arguments: frames, moving (1) or fixed (0) position (X and Y change every block, as under an
// LFO), mode.
void BM_VectorOscillator(benchmark::State& state)
{
    using V = CVectorOscillatorChunkInstance;
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Vector Oscillator");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    const bool moving = state.range(1) != 0;
    auto* node = new V(d, nullptr, "ov1", "Vector 1");
    node->GetVectorModeParameter()->SetIntValue(static_cast<int>(state.range(2)));
    CWaveTableManager library;
    std::vector<float> saw(2048);
    for (int i = 0; i < 2048; ++i)
        saw[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
    CSingleCycleWaveform waveform(&library, saw.data());
    waveform.AddReference();
    for (int j = 0; j < V::kSourceCount; ++j)
    {
        node->GetWaveTypeParameter(j)->SetIntValue(6);
        node->GetWaveformParameter(j)->SetResource(&waveform);
        node->GetParameter(V::kRatio + j)->SetIntValue(j + 1);
    }
    {
        std::vector<float> out(2 * frames);
        CBenchVector osc(node, 48000, nullptr, nullptr, nullptr, nullptr);
        osc.SetFrames(frames);
        osc.SetOutputBuffer(out.data(), false);
        osc.NoteOn(45, 100);
        int64_t block = 0;
        const double cpuStart = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            if (moving)
            {
                const float x = static_cast<float>(block & 63) / 63.0f;
                node->GetVectorXParameter()->SetValue(x, false, true);
                node->GetVectorYParameter()->SetValue(1.0f - x, false, true);
            }
            osc.UpdateParameters();
            osc.RunRenderCallback(false);
            benchmark::DoNotOptimize(out.data());
            ++block;
        }
        state.counters["ns_per_frame_per_source"] = benchsupport::NanosecondsPer(
            cpuStart, static_cast<double>(state.iterations()) * frames * V::kSourceCount);
    }
    for (int j = 0; j < V::kSourceCount; ++j)
        node->GetWaveformParameter(j)->SetResource(nullptr);
    waveform.Release();
    node->Release();
}
BENCHMARK(BM_VectorOscillator)
    ->ArgNames({"frames", "moving", "pairs"})
    ->ArgsProduct({{16, 32, 64, 128}, {0, 1}, {0, 1}});
} // namespace
