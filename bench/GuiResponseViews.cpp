// The response views' costs: one response over a graph's grid (a re-render of the image) for each
// filter model, the equalisers and the combs, and a modulated overlay (the response, its column
// envelope and the filled graph drawn over the image), at graphs of 300 and 1000 pixels.
#include "bench/BenchEngine.h"
#include "bench/BenchSynth.h"
#include "dsp/Converters.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/displays/FrequencyDisplay.h"
#include "gui/framework/GraphDrawing.h"
#include "modules/SoundModules.h"
#include "modules/filters/FilterResponse.h"
#include "platform/vstgui/vstgui.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace VSTGUI;

namespace
{
CMidiSynthPlugin* Synth() { return benchsupport::BenchSynth(); }

// Mid settings of a model; type 8 of the digital and VA filters is their dual form.
SFilterResponseInputs Inputs(int model)
{
    SFilterResponseInputs in;
    in.kind = model;
    in.type = model == 0 ? 2 : 0;
    in.slope = model == 8 ? 1 : 0;
    const float u[17] = {0.55f, 0.7f, 0.5f, 0.5f, 0, 0, 0.3f, 0.5f, 0.5f, 0.5f, 0.5f, 0.6f, 0, 0.5f, 0.4f, 0, 1};
    for (int i = 0; i < 17; ++i)
        in.u[i] = u[i];
    in.editor = true;
    if (CMidiSynthPlugin* synth = Synth())
        in.tangents = synth->GetCutoffTanTable();
    return in;
}

void BM_FilterResponse(benchmark::State& state)
{
    if (!Synth())
    {
        state.SkipWithError("no engine");
        return;
    }
    const int model = int(state.range(0)), n = 2 * int(state.range(1));
    std::vector<float> grid(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    BuildFrequencyGrid(grid.data(), n);
    const SFilterResponseInputs in = Inputs(model);
    for (auto _ : state)
    {
        ComputeFilterResponse(in, grid.data(), n, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["us"] = benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate |
                                                                                       benchmark::Counter::kInvert);
}

void BM_ModulatedOverlay(benchmark::State& state)
{
    if (!Synth())
    {
        state.SkipWithError("no engine");
        return;
    }
    const int model = int(state.range(0)), width = int(state.range(1)), n = 2 * width;
    std::vector<float> grid(static_cast<size_t>(n)), out(static_cast<size_t>(n)), columns(static_cast<size_t>(2 * width));
    BuildFrequencyGrid(grid.data(), n);
    SFilterResponseInputs in = Inputs(model);
    auto context = COffscreenContext::create(nullptr, width, 100, 1.0);
    context->beginDraw();
    const CColor fill(242, 164, 64, 96);
    CDrawContext::PointList outline;
    float wobble = 0.0f;
    for (auto _ : state)
    {
        // A voice's modulation moves the cutoff a little every tick.
        wobble = wobble > 0.1f ? 0.0f : wobble + 0.001f;
        in.u[0] = 0.5f + wobble;
        ComputeFilterResponse(in, grid.data(), n, out.data());
        ComputeMinMaxEnvelope(out.data(), n, false, columns.data(), width, 0.0f, false);
        // As the views draw it: one filled outline over the columns' tops.
        outline.clear();
        outline.emplace_back(0.0f, 100.0f);
        for (int i = 0; i < width; ++i)
            outline.emplace_back(float(i), 100.0f - (std::clamp(columns[size_t(2 * i + 1)], -48.0f, 24.0f) + 48.0f) * 100.0f / 72.0f);
        outline.emplace_back(float(width - 1), 100.0f);
        context->setFillColor(fill);
        context->drawPolygon(outline, kDrawFilled);
    }
    context->endDraw();
    state.counters["us"] = benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate |
                                                                                       benchmark::Counter::kInvert);
}

void Models(benchmark::internal::Benchmark* b)
{
    for (int model = 0; model <= 8; ++model)
        for (int width : {300, 1000})
            b->Args({model, width});
}
}  // namespace

BENCHMARK(BM_FilterResponse)->Apply(Models)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModulatedOverlay)->Apply(Models)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return benchsupport::RunEngineBenchmarks(argc, argv);
}
