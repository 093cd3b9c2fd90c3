// The whole basic oscillator per sub-block (parameter evaluation, per-unison queries and the
// table path): time per frame per unison voice, for 1 and 16 unison voices, fixed and gliding
// band positions, blocks of 16 to 128 frames. Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "dsp/DspTables.h"
#include "presettree/ParameterMetadata.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include "modules/SoundModules.h"

namespace
{
// A working synth: every sound module registered before the first tree is built.
const bool g_soundModules = (RegisterSoundModules(), true);
}  // namespace

namespace
{
class CBenchOscillator : public CBasicOscillator
{
public:
    using CBasicOscillator::CBasicOscillator;
    void SetFrames(int n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
};

// Arguments: frames, unison voices, gliding (1) or fixed (0) band positions.
void BM_BasicOscillator(benchmark::State& state)
{
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("Basic Oscillator");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const bool gliding = state.range(2) != 0;
    auto* node = new CBasicOscillatorChunkInstance(d, nullptr, "ob1", "Osc 1");
    CWaveTableManager library;
    std::vector<float> saw(2048);
    for (int i = 0; i < 2048; ++i)
        saw[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
    CSingleCycleWaveform waveform(&library, saw.data());
    waveform.AddReference();
    static_cast<CWaveformParameter*>(node->GetParameter(CBasicOscillatorChunkInstance::kWaveform))
        ->SetResource(&waveform);
    node->GetParameter(CBasicOscillatorChunkInstance::kUnisonCount)->SetIntValue(voices - 1);
    node->GetParameter(CBasicOscillatorChunkInstance::kDetuneSpread)->SetValue(0.3f, false, true);
    {
        std::vector<float> out(2 * frames);
        CBenchOscillator osc(node, 48000, nullptr, nullptr, nullptr, nullptr);
        osc.SetFrames(frames);
        osc.SetOutputBuffer(out.data(), false);
        osc.NoteOn(57, 100);
        CParameter* tone = node->GetParameter(CBasicOscillatorChunkInstance::kTone);
        int64_t block = 0;
        const double cpuStart = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            if (gliding)
                tone->SetValue((block & 1) ? 0.4f : 0.6f, false, true);
            osc.RunRenderCallback(false);
            benchmark::DoNotOptimize(out.data());
            ++block;
        }
        state.counters["ns_per_frame_per_voice"] =
            benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames * voices);
    }
    static_cast<CWaveformParameter*>(node->GetParameter(CBasicOscillatorChunkInstance::kWaveform))
        ->SetResource(nullptr);
    waveform.Release();
    node->Release();
}
BENCHMARK(BM_BasicOscillator)
    ->ArgNames({"frames", "voices", "glide"})
    ->ArgsProduct({{16, 32, 64, 128}, {1, 16}, {0, 1}});
} // namespace
