// The waveform chooser's cycle render: one 2048-sample cycle of a library waveform through the
// oscillator's own renderer, reduced to the graph's columns and drawn as the filled graph into the
// offscreen, at graph widths of 160 and 600 pixels (goal: 4 ms each).
#include "bench/BenchEngine.h"
#include "bench/BenchSynth.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/editors/WaveformChooser.h"
#include "modules/SoundModules.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "platform/vstgui/vstgui.h"
#include "waves/WaveTableManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace VSTGUI;

namespace
{
CMidiSynthPlugin* Synth() { return benchsupport::BenchSynth(); }

// Any missing link on the way, from the synth to the module list, ends in one null result, so the
// caller needs a single check. Nothing here removes the module, so each run works on an oscillator
// of its own.
CChunkInstance* AddOscillator()
{
    CMidiSynthPlugin* synth = Synth();
    auto* layer = synth ? dynamic_cast<CContainerChunkInstance*>(synth->GetRoot()->GetLayerNode(0)) : nullptr;
    auto* modules = layer ? dynamic_cast<CCollectionChunkInstance*>(layer->FindChildOfType(CT_SYNTH_MODULES)) : nullptr;
    return modules ? modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true) : nullptr;
}
}  // namespace

static void BM_WaveformChooserCycleRender(benchmark::State& state)
{
    CChunkInstance* node = AddOscillator();
    CWaveTableManager* library = GetWaveTableManager();
    if (!node || !library || library->GetSingleCycleWaveformCount() < 1)
    {
        state.SkipWithError("no engine or no waveform");
        return;
    }
    std::vector<CParameter*> p;
    // The position in this list is the view's slot and the number is the index of the node's
    // parameter: slot 0 holds parameter 40, slot 1 parameter 39. A -1 leaves the slot null.
    for (int i : {40, 39, -1, 24, 25, -1, 26, 42, 27, 33, 29, 34, 30, 44})
        p.push_back(i >= 0 ? node->GetParameter(i) : nullptr);
    const int width = int(state.range(0));
    // The view is two pixels wider than the graph width under test, 162 for 160.
    auto* view = new CWaveformDropdown2(CRect(0, 0, width + 2, 48), nullptr, p.data(), int(p.size()), nullptr, node,
                                        nullptr, 0, false, 0, nullptr, SWaveChooserIcons(), 2, 3,
                                        CWaveformDropdown2::SColours(), nullptr, nullptr, nullptr);
    auto* frame = new CFrame(CRect(0, 0, width + 2, 48), nullptr);
    frame->addView(view);
    IPlatformFrameConfig config;
    frame->open(nullptr, PlatformType::kOffscreen, &config);
    auto* platform = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
    // setValue acts on the slot selected just before, so the two calls belong together. Null slots
    // are skipped.
    for (int i = 0; i < view->GetParameterCount(); ++i)
        if (CParameter* parameter = view->GetParameterAt(i))
        {
            view->SelectParameter(i);
            view->setValue(parameter->GetScaledValue());
        }
    // Set on the node and then given to the view too, after the loop above, which handed over the
    // earlier values.
    node->GetParameter(39)->SetValue(6.0f, false, true);
    node->GetParameter(40)->SetValue(0.0f, false, true);
    view->SelectParameter(CWaveformDropdown2::kType);
    view->setValue(6.0f);
    // The first full drawing is done here so that it isn't timed.
    platform->render(true);
    for (auto _ : state)
    {
        // A value moved: the offscreen is rendered again from the cycle.
        view->SelectParameter(CWaveformDropdown2::kPhase);
        view->setValue(0.25f);
        // Marks the view as needing a redraw, which the render below then carries out.
        view->invalid();
        platform->render();
    }
    // Rate and invert together give seconds / (iterations * 1e-6), microseconds per iteration:
    // 1000 iterations in 2 s show as 2000.
    state.counters["us"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The frame owns the view, so closing it cleans up both.
    frame->close();
}
BENCHMARK(BM_WaveformChooserCycleRender)->Arg(160)->Arg(600)->Unit(benchmark::kMicrosecond);
