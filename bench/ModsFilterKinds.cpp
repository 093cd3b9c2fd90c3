// The ladder, diode-ladder, virtual-analog (single and dual), phaser, comb and formant filters
// per sub-block through their render entries: ns per stereo frame of one voice, for each kind
// and routine family, fixed and moving cutoff, blocks of 16 to 128 frames. Run from the
// repository root (make bench).
#include "BenchMetadata.h"
#include "modules/filters/CombFilter.h"
#include "modules/filters/FilterModules.h"
#include "modules/filters/DiodeLadderFilter.h"
#include "modules/filters/FormantFilter.h"
#include "modules/filters/LadderFilter.h"
#include "modules/filters/PhaserFilter.h"
#include "modules/filters/VAnalogFilter.h"
#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ParameterMetadata.h"
#include "BenchCpuTime.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The filter kinds build through the creators their library enters.
const bool g_filterModules = (RegisterFilterModuleCreators(), true);

// Kinds and their routine families: (description, key, node maker, mode or type index, value).
enum EKindCase
{
    // The order matters. The values are the benchmark's kind argument, and the rig subtracts the
    // first value of a group to get a mode or type, so members of a group must stay adjacent and
    // in mode order. kCaseCount must stay last, since it sets the upper end of the argument range.
    kLadderInput,
    kLadderClip,
    kLadderStage,
    kDiodeClip,
    kDiodeTanh,
    kVaInput,
    kVaClip,
    kVaStage,
    kVaDualInput,
    kVaDualClip,
    kPhaserMono4,
    kPhaserStereo16,
    kCombThrough,
    kCombDelayed,
    kFormant,
    kCaseCount
};

// One filter of any kind, held through its CBaseFilter base, so that a single timing loop can
// serve all the kinds.
struct SKindRig
{
    // The switch only picks the node class and the three numbers; the code after it applies them
    // the same way for the kinds that have them, then makes the filter through the factory.
    SKindRig(int kindCase, int frames) : instance(nullptr, 48000, 0), in(size_t(2 * frames)), out(size_t(2 * frames))
    {
        BuildStaticTables();
        CChunkInstance* n = nullptr;
        // A slope of -1 means the node's default slope is left alone; only the phaser cases set
        // it.
        int mode = 0, type = 0, slope = -1;
        switch (kindCase)
        {
        case kLadderInput:
        case kLadderClip:
        case kLadderStage:
            n = new CLadderFilterChunkInstance(InstalledDescription("Ladder Filter"), nullptr, "fl1", "Filter 1");
            // Distance from the first ladder case: kLadderStage gives 2.
            mode = kindCase - kLadderInput;
            break;
        case kDiodeClip:
        case kDiodeTanh:
            n = new CDiodeLadderFilterChunkInstance(InstalledDescription("Diode Ladder Filter"), nullptr, "fo1", "Filter 1");
            mode = kindCase - kDiodeClip;
            break;
        case kVaInput:
        case kVaClip:
        case kVaStage:
        case kVaDualInput:
        case kVaDualClip:
            n = new CVAnalogFilterChunkInstance(InstalledDescription("VAnalog Filter"), nullptr, "fv1", "Filter 1");
            // Single and dual cases each count modes from their own first value, and type 8 marks
            // the dual ones. For example kVaStage gives mode 2 with type 0, and kVaDualClip gives
            // mode 1 with type 8.
            mode = kindCase >= kVaDualInput ? kindCase - kVaDualInput : kindCase - kVaInput;
            type = kindCase >= kVaDualInput ? 8 : 0;
            break;
        case kPhaserMono4:
        case kPhaserStereo16:
            n = new CPhaserFilterChunkInstance(InstalledDescription("Phaser Filter"), nullptr, "fp1", "Filter 1");
            // The two phaser cases differ in two parameters at once: type 0 with slope 0, or type
            // 1 with slope 3.
            type = kindCase == kPhaserStereo16 ? 1 : 0;
            slope = kindCase == kPhaserStereo16 ? 3 : 0;
            break;
        case kCombThrough:
        case kCombDelayed:
            n = new CCombFilterChunkInstance(InstalledDescription("Comb Filter"), nullptr, "fc1", "Filter 1");
            type = kindCase - kCombThrough;
            break;
        default:
            // Only the formant case asks for an engine; the other kinds pass null to the factory.
            // It has to be fetched before CreateFilterModule is called below.
            engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 48000, nullptr);
            n = new CFormantFilterChunkInstance(InstalledDescription("Formant Filter"), nullptr, "ff1", "Filter 1");
            break;
        }
        node = n;
        node->ResetToDefaults(true);
        // The formant node is left out here, so neither its parameter 14 nor an "am" parameter is
        // touched.
        if (kindCase != kFormant)
        {
            node->GetParameter(14)->SetIntValue(type);
            // Looked up by key because not every node needs to have it; where it is absent the
            // mode is simply not applied.
            if (CParameter* am = node->FindParameter("am"))
                am->SetIntValue(mode);
        }
        if (slope >= 0)
            node->GetParameter(CBaseFilterChunkInstance::kSlope)->SetIntValue(slope);
        node->GetParameter(CBaseFilterChunkInstance::kResonance)->SetValue(0.6f, false, true);
        node->GetParameter(CBaseFilterChunkInstance::kDrive)->SetValue(0.3f, false, true);
        // The factory's result is cast without a check, so every node class made in the switch
        // must lead to a module derived from CBaseFilter. The unique_ptr takes ownership of it.
        filter.reset(static_cast<CBaseFilter*>(CreateFilterModule(node, 48000, engine, &instance, nullptr, nullptr)));
        filter->SetBlockLength(frames);
        for (int i = 0; i < 2 * frames; ++i)
            in[size_t(i)] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        filter->SetInputBuffer(in.data(), 0);
        filter->SetOutputBuffer(out.data(), false);
        filter->NoteOn(60, 100);
    }
    ~SKindRig()
    {
        // Torn down in reverse of the set-up: the filter uses the node and perhaps the engine, so
        // it goes before both.
        filter.reset();
        node->Release();
        if (engine)
            engine->Release();
    }
    // Must start as null: the switch sets it in one case only, and both the factory call and the
    // destructor rely on null for the rest.
    CMidiSynthEngine* engine = nullptr;
    CChunkInstance* node = nullptr;
    CMidiSynthPlugin instance;
    std::vector<float> in, out;
    std::unique_ptr<CBaseFilter> filter;
};

// Arguments: kind and routine family (EKindCase), frames, moving cutoff (1) or fixed (0).
void BM_FilterKind(benchmark::State& state)
{
    // Tested before the rig is made, because the rig's constructor hands its descriptions straight
    // to the nodes.
    if (!InstalledDescription("Ladder Filter"))
    {
        state.SkipWithError("no installed metadata (run from the repository root)");
        return;
    }
    const int frames = static_cast<int>(state.range(1));
    SKindRig rig(static_cast<int>(state.range(0)), frames);
    // Fetched once ahead of the loop, so the moving case times the value change and the render but
    // not the lookup.
    CParameter* cutoff = rig.node->GetParameter(CBaseFilterChunkInstance::kCutoff);
    float value = 0.3f;
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        if (state.range(2))
        {
            // Same ramp for every kind: 0.31 on the first block, up by 0.01 each time, back to 0.3
            // after passing 0.9.
            value = value > 0.9f ? 0.3f : value + 0.01f;
            cutoff->SetValue(value, false, true);
        }
        rig.filter->RunRenderCallback(false);
        benchmark::DoNotOptimize(rig.out.data());
    }
    state.counters["ns_per_stereo_frame"] =
        benchsupport::NanosecondsPer(cpuStart, static_cast<double>(state.iterations()) * frames);
}
// Fifteen kinds, four lengths and two cutoff cases make 120 runs. A kind added before kCaseCount
// joins the range by itself, but needs its own case in the switch, as the default builds the
// formant filter.
BENCHMARK(BM_FilterKind)
    ->ArgNames({"kind", "frames", "moving"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, kCaseCount - 1, 1), {16, 32, 64, 128}, {0, 1}});
}  // namespace
