// The modulator module through its render routines: ns per frame of the four table loops
// (plain, linear FM, phase modulation, feedback) for a plain and a pulse shape, and of the six
// noise routines, blocks of 16 to 128 frames. Run from the repository root (make bench).
#include "BenchMetadata.h"
#include "modules/modulators/ModulatorChunkInstance.h"
#include "modules/modulators/ModulatorOscillator.h"
#include "dsp/DspTables.h"
#include "dsp/SampledNoise.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ParameterMetadata.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Opens up inherited members the benchmark has to set by hand: the block size, normally not
// reachable from outside, and the render state.
class CBenchModulator : public CModulatorOscillator
{
public:
    using CModulatorOscillator::CModulatorOscillator;
    // The size and its reciprocal must change together; 64 frames give 0.015625. Zero is not
    // allowed, as it would divide by zero.
    void SetBlock(int32_t n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
    // Returns a reference, so Start can replace the noise definition inside the module's own
    // state.
    SRenderState& State() { return m_state; }
};

// A modulator node playing a saw, one module of it, its input and output blocks.
struct SRig
{
    // The output takes its size from the input, which works because "in" is declared before "out"
    // and so is built first. Each has two floats per frame.
    SRig(int32_t frames) : instance(nullptr, 48000, 0), in(2 * static_cast<size_t>(frames)), out(in.size())
    {
        BuildStaticTables();
        std::vector<float> saw(2048);
        for (int i = 0; i < 2048; ++i)
            saw[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
        wave = std::make_unique<CSingleCycleWaveform>(&library, saw.data());
        wave->AddReference();
        node = new CModulatorChunkInstance(InstalledDescription("Modulator"), nullptr, "m1", "Mod 1");
        node->ResetToDefaults(true);
        node->GetWaveformParameter()->SetResource(wave.get());
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
        noise.resize(20000);
        // A fixed sine sequence in place of random data, so every run reads the same values.
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] = std::sin(0.37f * static_cast<float>(i));
        // Points into the noise vector without copying, so that vector must not be resized
        // afterwards.
        recorded.samples = noise.data();
        recorded.sampleCount = static_cast<int32_t>(noise.size());
        // Must equal the number of entries filled in below. The entries rise and all lie within
        // the 20000 samples.
        recorded.crossingCount = 4;
        recorded.crossings[0] = 10;
        recorded.crossings[1] = 5000;
        recorded.crossings[2] = 10000;
        recorded.crossings[3] = 15000;
    }
    ~SRig()
    {
        // The module goes first, as it was built on the node. The node then lets go of the wave
        // before either of them is released.
        module.reset();
        node->GetWaveformParameter()->SetResource(nullptr);
        node->Release();
        wave->Release();
    }
    // Stores a raw value as pending and applies it at once, so the next block rendered already
    // works with it.
    void Set(int index, int32_t raw)
    {
        node->GetParameter(index)->SetPendingValue(raw);
        node->GetParameter(index)->ApplyPendingValue();
    }
    // Call it after the Set calls that choose a routine, so NoteOn starts from those values. The
    // block size, buffers and input must be in place before the note. The noise definition is
    // assigned last, so the fixed recording replaces whatever the note start has left there.
    void Start(int32_t frames, const float* input)
    {
        module = std::make_unique<CBenchModulator>(node, 48000, nullptr, &instance, nullptr, nullptr);
        module->SetBlock(frames);
        module->SetOutputBuffer(out.data(), false);
        module->SetInputBuffer(input, 0);
        module->NoteOn(60, 100);
        module->State().noiseDefinition = &recorded;
    }
    // Blocks of the selected routine with a level that moves every block.
    void Time(benchmark::State& state, int32_t frames)
    {
        int64_t block = 0;
        const double cpuStart = benchsupport::ThreadCpuSeconds();
        for (auto _ : state)
        {
            // Even blocks use 13000 and odd ones 12000, so the level has a change to follow in
            // every block. The cost of Set is part of the measured time.
            Set(CModulatorChunkInstance::kLevel, block & 1 ? 12000 : 13000);
            module->RunRenderCallback(false);
            benchmark::DoNotOptimize(out.data());
            ++block;
        }
        state.counters["ns_per_frame"] =
            benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames);
    }

    // The declaration order carries the lifetimes: the wave is made on the library and the module
    // on the instance, so each is destroyed before what it uses.
    CMidiSynthPlugin instance;
    CWaveTableManager library;
    std::unique_ptr<CSingleCycleWaveform> wave;
    CModulatorChunkInstance* node = nullptr;
    std::unique_ptr<CBenchModulator> module;
    std::vector<float> in, out, noise;
    SSampledNoise recorded;
};

// Arguments: frames, loop (0 plain, 1 linear FM, 2 phase modulation, 3 feedback), shape type.
void BM_ModulatorTableLoop(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    const int loop = static_cast<int>(state.range(1));
    SRig rig(frames);
    rig.Set(CModulatorChunkInstance::kWaveType, 128);
    // The benchmark's shape number is scaled by 128 to the raw value, so shape 15 is stored as
    // 1920.
    rig.Set(CModulatorChunkInstance::kShapeType, static_cast<int32_t>(state.range(2)) * 128);
    // Only linear FM changes this mode. The other three loops share the value 0 and are told apart
    // by the input pointer passed to Start.
    rig.Set(CModulatorChunkInstance::kFmMode, loop == 1 ? 128 : 0);
    rig.Set(CModulatorChunkInstance::kFmDepth, 8000);
    // An all-ones address serves as a marker that asks for feedback; it is not a buffer.
    const float* self = reinterpret_cast<const float*>(~static_cast<uintptr_t>(0));
    // Loop 0 passes null, loops 1 and 2 the rig's sine block, and loop 3 the marker.
    rig.Start(frames, loop == 0 ? nullptr : (loop == 3 ? self : rig.in.data()));
    rig.Time(state, frames);
}
// Three lengths, four loops and two shapes give 24 runs.
BENCHMARK(BM_ModulatorTableLoop)
    ->ArgNames({"frames", "loop", "shape"})
    ->ArgsProduct({{16, 64, 128}, {0, 1, 2, 3}, {0, 15}});

// Arguments: frames, noise type (0 white ... 4 blue, 5 recorded), filter shape.
void BM_ModulatorNoise(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    SRig rig(frames);
    // Raw value 640 selects noise as the wave type; the noise type below goes into the waveform
    // parameter unscaled, while the filter shape is again multiplied by 128.
    rig.Set(CModulatorChunkInstance::kWaveType, 5 * 128);
    rig.Set(CModulatorChunkInstance::kWaveform, static_cast<int32_t>(state.range(1)));
    rig.Set(CModulatorChunkInstance::kShapeType, static_cast<int32_t>(state.range(2)) * 128);
    rig.Start(frames, nullptr);
    rig.Time(state, frames);
}
// Three lengths, six noise types and two filter shapes give 36 runs.
BENCHMARK(BM_ModulatorNoise)
    ->ArgNames({"frames", "colour", "filter"})
    ->ArgsProduct({{16, 64, 128}, {0, 1, 2, 3, 4, 5}, {0, 4}});
} // namespace
