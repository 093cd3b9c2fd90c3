// The routing view's costs at a full layer of 16 modules: a rebuild from stored positions (what a
// structural command or a burst of port texts costs at the next drawing) and the automatic layout
// with its one edit that stores every position.
#include "bench/BenchEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/framework/MasterEditor.h"
#include "gui/modviews/RoutingView.h"
#include "modules/SoundModules.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/SynthModuleCollection.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Times the routing view's layout for a layer of 16 modules, once from stored positions and once
// worked out afresh. The constructor wires the modules into a chain and creates the view on them,
// without any frame or drawing. A timed pass invalidates the layout and rebuilds it. What
// separates the two benchmarks is ClearPositions(), which wipes the stored positions that a
// rebuild would otherwise start from. Both use the one object from Bench() and check ok first.
struct SRoutingBench
{
    std::unique_ptr<CMidiSynthPlugin> synth;
    std::unique_ptr<CMasterEditor> editor;
    CRoutingView* view = nullptr;
    bool ok = false;

    SRoutingBench()
    {
        std::string error;
        if (!benchsupport::StartBenchEngine(44100, error))
            return;
        RegisterSoundModules();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
        editor = std::make_unique<CMasterEditor>(synth.get());
        CSynthModuleCollectionChunkInstance* modules = synth->GetRoot()->GetLayerNode(0)->GetModules();
        // A chain of filters behind three oscillators: every column and row of the layout is used.
        CSynthModule* last = modules->FindModule("fs1");
        // Cuts the link from "fs1" to the output, since the chain is to grow from that module and
        // reach the output only at its end.
        modules->DisconnectModules(last, modules->GetOutputModule(), 0, false, false);
        for (int i = 0; i < 3; ++i)
            modules->ConnectModules(GetSynthModule(modules->AddNewItem(13, -1, false, true)), last, 0, false, false);
        // Appends modules behind the current last one until the collection holds 16. The number
        // added depends on how many the layer had at the start.
        while (modules->GetChildCount() < 16)
        {
            CSynthModule* next = GetSynthModule(modules->AddNewItem(23, -1, false, true));
            modules->ConnectModules(last, next, 0, false, false);
            last = next;
        }
        modules->ConnectModules(last, modules->GetOutputModule(), 0, true, false);
        view = new CRoutingView(VSTGUI::CRect(0, 0, 800, 300), EditorOf(modules), nullptr, synth->GetPreset(),
                                modules, false, SRoutingViewLook());
        view->Init();
        // The view is expected to show one node more than the 16 modules in the collection.
        ok = view->GetNodeCount() == 17;
    }
    // The view is released first because it was created with the editor, the preset and the
    // modules; then the editor, then the synth beneath it.
    ~SRoutingBench()
    {
        if (view)
            view->forget();
        editor.reset();
        synth.reset();
    }
    // Sets both coordinates of every node's module to zero, so that the next rebuild has to lay
    // the modules out itself.
    void ClearPositions()
    {
        for (int i = 0; i < view->GetNodeCount(); ++i)
        {
            CSynthModule* m = view->GetNode(i)->GetModule();
            m->GetPositionXParameter()->SetValue(0.0f, false, true);
            m->GetPositionYParameter()->SetValue(0.0f, false, true);
        }
    }
};

SRoutingBench& Bench()
{
    static SRoutingBench bench;
    return bench;
}

void BM_RoutingRebuildStored(benchmark::State& state)
{
    SRoutingBench& b = Bench();
    if (!b.ok)
    {
        state.SkipWithError("no engine");
        return;
    }
    // This rebuild outside the loop makes sure positions are stored, whether or not the other
    // benchmark has run before.
    b.view->RebuildLayout();
    for (auto _ : state)
    {
        b.view->InvalidateLayout();
        b.view->RebuildLayout();
        benchmark::DoNotOptimize(b.view->GetConnections().data());
    }
    // An inverted rate with the factor 1e-3 gives milliseconds per iteration: 200 iterations in
    // 0.1 s give 0.2 / 0.1 = 2, inverted 0.5.
    state.counters["ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RoutingAutomaticLayout(benchmark::State& state)
{
    SRoutingBench& b = Bench();
    if (!b.ok)
    {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state)
    {
        // An automatic layout stores its positions, so they must be cleared before every pass or
        // later ones would measure the stored case. The pause keeps the clearing out of the time.
        state.PauseTiming();
        b.ClearPositions();
        state.ResumeTiming();
        b.view->InvalidateLayout();
        b.view->RebuildLayout();
        benchmark::DoNotOptimize(b.view->GetConnections().data());
    }
    state.counters["ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
}  // namespace

// The time columns are in microseconds, while the "ms" counter gives the same cost in
// milliseconds.
BENCHMARK(BM_RoutingRebuildStored)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoutingAutomaticLayout)->Unit(benchmark::kMicrosecond);
