// The wavetable chooser's stack: every slice of a wavetable of 256 frames rendered through the
// oscillator's shape kernels, reduced to the graph's columns and drawn with its fill, at the
// skin's scales 1 and 2 (goal: 4 ms each).
#include "bench/BenchEngine.h"
#include "bench/BenchSynth.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/editors/WavetableChooser.h"
#include "gui/skins/Skin.h"
#include "modules/SoundModules.h"
#include "platform/vstgui/vstgui.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace VSTGUI;

namespace
{
CMidiSynthPlugin* Synth() { return benchsupport::BenchSynth(); }

// Returns null when the synth, its first layer or the module list is missing; a dynamic_cast of
// null is null again, so the chain needs no further checks.
CChunkInstance* AddOscillator()
{
    CMidiSynthPlugin* synth = Synth();
    auto* layer = synth ? dynamic_cast<CContainerChunkInstance*>(synth->GetRoot()->GetLayerNode(0)) : nullptr;
    auto* modules = layer ? dynamic_cast<CCollectionChunkInstance*>(layer->FindChildOfType(CT_SYNTH_MODULES)) : nullptr;
    return modules ? modules->AddNewItem(CT_WAVETABLE_OSCILLATOR, -1, true, true) : nullptr;
}
}  // namespace

static void BM_WavetableChooserDraw3D(benchmark::State& state)
{
    CChunkInstance* node = AddOscillator();
    CWaveTableManager* library = GetWaveTableManager();
    if (!node || !library)
    {
        state.SkipWithError("no engine");
        return;
    }
    // Made on the first call and kept for the rest of the process, so both scales draw the same
    // table and its preparation is never timed.
    static CVelmoraWavetable* table = [library] {
        auto* t = new CVelmoraWavetable(library, 1, 3);
        t->SetFrameCount(256);
        // This reference is held by the static pointer, so the table stays alive when a node lets
        // go of it.
        t->AddReference();
        t->Prepare(false);
        return t;
    }();
    // Parameter 43 is also the fifth slot of the list below, which is how the chooser gets to the
    // table.
    auto* wave = dynamic_cast<CWaveformParameter*>(node->GetParameter(43));
    wave->SetResource(table, true);
    std::vector<CParameter*> p;
    for (int index : {24, 25, 27, 26, 43, 44, 28, 34, 30, 35, 31, 46})
        p.push_back(node->GetParameter(index));
    const int scale = int(state.range(0));
    const CColor line(82, 182, 230, 255), fill(82, 182, 230, 150), highlight(150, 214, 255, 255);
    // The look keeps pointers to these three, so they are declared before the view and outlive it.
    // Assigning through CColor sets only the colour part and leaves the rest as constructed.
    SSkinColor lineColour, fillColour, indexColour;
    static_cast<CColor&>(lineColour) = line;
    static_cast<CColor&>(fillColour) = fill;
    static_cast<CColor&>(indexColour) = highlight;
    SWavetableChooserLook look;
    look.line = &lineColour;
    look.fill = &fillColour;
    look.waveIndex = &indexColour;
    look.scale = scale;
    look.cornerRadius = 4.0f * float(scale);
    look.graphLineWidth = 1.5f * float(scale);
    const CRect rect(0, 0, 240 * scale, 80 * scale);
    auto view = makeOwned<CWavetableDropdown>(rect, nullptr, p.data(), int(p.size()), nullptr, node, nullptr, 1, false,
                                              0, nullptr, SWaveChooserIcons(), 6, 4, look, nullptr, nullptr, nullptr);
    // Hands each parameter's current value to the matching slot; the selection decides which slot
    // setValue changes.
    for (int i = 0; i < view->GetParameterCount(); ++i)
    {
        view->SelectParameter(i);
        view->setValue(p[size_t(i)]->GetScaledValue());
    }
    auto context = COffscreenContext::create(nullptr, rect.getWidth(), rect.getHeight(), 1.0);
    for (auto _ : state)
    {
        context->beginDraw();
        // Called directly instead of through draw(), so that only the stack is measured, together
        // with beginning and ending the context.
        view->Draw3D(context, false);
        context->endDraw();
    }
    // Inverted rate, giving milliseconds per drawing: 500 iterations in 1 s show as 2.
    state.counters["ms"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WavetableChooserDraw3D)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
