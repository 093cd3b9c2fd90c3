// The module displays' preview costs: one cycle of the additive oscillator's eight components
// summed and reduced to the graph's columns, and a re-render of the waveshaper's built-in curve
// (the shaping of its ramp, the filled curve and the grid) at a graph of 600 pixels.
#include "bench/BenchEngine.h"
#include "bench/BenchSynth.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/displays/AdditiveOscView.h"
#include "gui/displays/WaveshaperViews.h"
#include "modules/SoundModules.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "platform/vstgui/vstgui.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace VSTGUI;

namespace
{
// Times the preview drawing of two module displays, each bound to a real module added to the bench
// synth. The path is the same for both: AddModule() creates the node, Bind() picks its parameters
// in the order the view expects, and Load() copies their values into the view. Chosen values are
// then set over the loaded ones before the loop starts. The additive view is rendered directly
// without a frame, while the waveshaper view is drawn through an offscreen frame.
CMidiSynthPlugin* Synth() { return benchsupport::BenchSynth(); }

// Adds a module of the given type to the first layer. A missing synth, layer or module collection
// carries through the chain as null, so callers need to test only the result.
CChunkInstance* AddModule(int type)
{
    CMidiSynthPlugin* synth = Synth();
    auto* layer = synth ? dynamic_cast<CContainerChunkInstance*>(synth->GetRoot()->GetLayerNode(0)) : nullptr;
    auto* modules = layer ? dynamic_cast<CCollectionChunkInstance*>(layer->FindChildOfType(CT_SYNTH_MODULES)) : nullptr;
    return modules ? modules->AddNewItem(type, -1, true, true) : nullptr;
}

// Looks the parameters up by position and keeps the order given, because the views address them by
// their index in this list. The node must not be null.
std::vector<CParameter*> Bind(CChunkInstance* node, const std::vector<int>& positions)
{
    std::vector<CParameter*> out;
    for (int p : positions)
        out.push_back(node->GetParameter(p));
    return out;
}

// Copies each bound parameter's scaled value into the view. setValue applies to the selected
// parameter, so the selection has to come first; slots without a parameter are skipped. The last
// parameter stays selected afterwards.
void Load(CBaseControl* view)
{
    for (int i = 0; i < view->GetParameterCount(); ++i)
        if (CParameter* p = view->GetParameterAt(i))
        {
            view->SelectParameter(i);
            view->setValue(p->GetScaledValue());
        }
}
}  // namespace

static void BM_AdditivePreviewEightComponents(benchmark::State& state)
{
    CChunkInstance* node = AddModule(CT_ADDITIVE_OSCILLATOR);
    if (!node)
    {
        state.SkipWithError("no engine");
        return;
    }
    // The view's groups: w, t, g, v, p, n, h and the shape amounts.
    std::vector<int> positions;
    // Eight groups of eight give 64 positions, with component i of group g at index 8 * g + i. The
    // first group covers positions 87 to 94 and the last 97 to 104.
    for (int first : {87, 31, 79, 39, 55, 63, 23, 97})
        for (int i = 0; i < 8; ++i)
            positions.push_back(first + i);
    std::vector<CParameter*> p = Bind(node, positions);
    auto view = makeOwned<CAdditiveOscView>(CRect(0, 0, int(state.range(0)), 100), nullptr, nullptr, int(p.size()),
                                            p.data(), nullptr, node, false, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, 2.0f, 4.0f, 0);
    Load(view);
    for (int i = 0; i < 8; ++i)
    {
        // Done after Load(), which would overwrite these values. All eight components get the
        // level 0.5 and the harmonics 1 to 8, so each one adds to the sum.
        view->SelectParameter(CAdditiveOscView::kLevel + i);
        view->setValue(0.5f);
        view->SelectParameter(CAdditiveOscView::kHarmonic + i);
        view->setValue(float(i + 1));
    }
    for (auto _ : state)
    {
        view->RenderPreview();
        benchmark::DoNotOptimize(view->GetColumns().data());
    }
    // An inverted rate gives the time per iteration, and the factor 1e-6 turns it into
    // microseconds: 1000 iterations in 0.02 s give 0.001 / 0.02 = 0.05, inverted 20.
    state.counters["us"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdditivePreviewEightComponents)->Arg(300)->Arg(600)->Unit(benchmark::kMicrosecond);

static void BM_WaveshaperRerender(benchmark::State& state)
{
    CChunkInstance* node = AddModule(CT_WAVESHAPER);
    if (!node)
    {
        state.SkipWithError("no engine");
        return;
    }
    const CColor line(82, 182, 230, 255), fill(82, 182, 230, 150), back(33, 41, 57, 255), grid(120, 140, 170, 255);
    // The order matters: index 0, selected further down, is the parameter at position 11.
    std::vector<CParameter*> p = Bind(node, {11, 6, 7, 12, 8, 9});
    const int width = int(state.range(0));
    // The graph is the view less the line width on each side.
    auto* view = new CWaveshaperView(CRect(0, 0, width + 4, 200), nullptr, p.data(), int(p.size()), nullptr, node,
                                     false, nullptr, &line, &fill, &back, &grid, &grid, &line, 2.0f, 4.0f, 0, nullptr,
                                     nullptr, nullptr);
    auto* frame = new CFrame(CRect(0, 0, width + 4, 200), nullptr);
    // The frame takes over the view here, so the view is not released separately.
    frame->addView(view);
    IPlatformFrameConfig config;
    frame->open(nullptr, PlatformType::kOffscreen, &config);
    auto* platform = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
    Load(view);
    // Comes after Load() so that the value 3 replaces the one copied from the module.
    view->SelectParameter(0);
    view->setValue(3.0f);
    platform->render(true);
    for (auto _ : state)
    {
        // Marked dirty as well as invalid, so that a pass covers the re-render of the curve and
        // not just a repaint.
        view->SetDirty();
        view->invalid();
        platform->render();
    }
    state.counters["us"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    frame->close();
}
BENCHMARK(BM_WaveshaperRerender)->Arg(600)->Unit(benchmark::kMicrosecond);
