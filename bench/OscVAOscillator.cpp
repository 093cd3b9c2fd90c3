// The virtual-analog oscillator per sub-block: the plain render (with the sub wave) at each
// oversampling mode "rq" 0 to 3, 1 and 16 unison voices, 64-frame blocks at 48 kHz; time per
// output frame per unison voice. Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/vawavetable/VAOscillator.h"
#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "dsp/DspTables.h"
#include "modules/SoundModules.h"
#include "presettree/ParameterMetadata.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Times CVAOscillator::RunRenderCallback on a node that starts from its default parameters. No
// waveform resource is attached, so teardown is only the end of the voice's scope followed by the
// node's release. Parameters are set before the voice is built, then NoteOn and one
// UpdateParameters call run ahead of the clock.
const bool g_soundModules = (RegisterSoundModules(), true);

class CBenchVA : public CVAOscillator
{
public:
    using CVAOscillator::CVAOscillator;
    // The two members belong together: changing the length alone would leave a stale reciprocal. n
    // must not be zero.
    void SetFrames(int n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
};

// Arguments: "rq", unison voices, morphs moving every block (1) or fixed (0).
void BM_VAOscillator(benchmark::State& state)
{
    using V = CVAOscillatorChunkInstance;
    BuildStaticTables();
    CParameterChunk* d = InstalledDescription("VA Oscillator");
    if (!d)
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    constexpr int kFrames = 64;
    const int unison = static_cast<int>(state.range(1));
    const bool moving = state.range(2) != 0;
    auto* node = new V(d, nullptr, "ov1", "VA 1");
    // Has to come before the settings below, which it would otherwise overwrite.
    node->ResetToDefaults(true);
    node->GetParameter(V::kOversampling)->SetIntValue(static_cast<int>(state.range(0)));
    // The parameter holds the count minus one: 16 voices are stored as 15.
    node->GetParameter(V::kUnisonCount)->SetIntValue(unison - 1);
    node->GetParameter(V::kSubLevel)->SetValue(0.5f, false, true);
    {
        std::vector<float> out(2 * kFrames);
        CBenchVA osc(node, 48000, nullptr, nullptr, nullptr, nullptr);
        osc.SetFrames(kFrames);
        osc.SetOutputBuffer(out.data(), false);
        osc.NoteOn(45, 100);
        osc.UpdateParameters();
        int64_t block = 0;
        const double cpuStart = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            if (moving)
            {
                // Climbs from 0 to 1 over 64 blocks, then jumps back: block 63 gives 1.0 and block
                // 64 gives 0. The two morphs move in opposite directions, so at block 63 the
                // length is 1 and the level 0.
                const float x = static_cast<float>(block & 63) / 63.0f;
                node->GetParameter(V::kMorphLength)->SetValue(x, false, true);
                node->GetParameter(V::kMorphLevel)->SetValue(1.0f - x, false, true);
            }
            osc.RunRenderCallback(false);
            benchmark::DoNotOptimize(out.data());
            ++block;
        }
        // Divides by the unison count as well, so runs with 1 and 16 voices can be compared
        // directly.
        state.counters["ns_per_frame_per_voice"] =
            benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * kFrames * unison);
    }
    node->Release();
}
BENCHMARK(BM_VAOscillator)->ArgNames({"rq", "unison", "moving"})->ArgsProduct({{0, 1, 2, 3}, {1, 16}, {0, 1}});
} // namespace
