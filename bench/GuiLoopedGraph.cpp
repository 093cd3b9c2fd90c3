// Redraw of an envelope display: 600 columns sampled from the envelope's segments and drawn as a
// looped gradient graph with its line, offscreen at scale 1 and 2; and the sampling alone.
#include "dsp/DspTables.h"
#include "gui/framework/CurveSegments.h"
#include "gui/framework/GraphDrawing.h"
#include "platform/vstgui/vstgui.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace VSTGUI;

namespace {
// Times the redraw of a five-segment envelope view and, separately, the sampling that the redraw
// depends on. Envelope() feeds both benchmarks, and EnsureTables() has to run before either one
// samples. In the redraw, the view's draw() turns its segments into one float per column and hands
// that buffer to DrawLoopedGraph. The view sits in a frame opened on the offscreen platform, so
// each timed pass is an invalidation followed by a render.
constexpr int kColumns = 600;

void EnsureTables()
{
    // The comma expression builds the tables while the static is initialised, so later calls skip
    // the work.
    static const bool built = (BuildModulationCurveSet(), true);
    (void)built;
}

// Attack, hold, decay, sustain and release, as the envelope display keeps them.
std::vector<SEnvelopeSegment> Envelope()
{
    std::vector<SEnvelopeSegment> segs(5);
    // Six levels bound five segments, so each segment ends where the next begins: segment 2 falls
    // from 1.0 to 0.55 over 0.35.
    const float levels[6] = {0.0f, 1.0f, 1.0f, 0.55f, 0.55f, 0.0f};
    const float durations[5] = {0.08f, 0.05f, 0.35f, 0.3f, 0.6f};
    const float curves[5] = {0.3f, 0.5f, 0.75f, 0.5f, 0.8f};
    for (int i = 0; i < 5; ++i)
    {
        segs[i].startLevel = levels[i];
        segs[i].endLevel = levels[i + 1];
        segs[i].duration = durations[i];
        segs[i].curve = curves[i];
    }
    return segs;
}

class CEnvelopeGraphView : public CView
{
public:
    explicit CEnvelopeGraphView(const CRect& r) : CView(r), m_segments(Envelope()), m_values(kColumns) {}
    void draw(CDrawContext* context) override
    {
        const CRect r = getViewSize();
        float total = 0;
        for (const auto& s : m_segments)
            total += s.duration;
        // The sampler gets the rectangle but not the buffer's length, so the view's width and
        // kColumns must stay in step. Here total is 1.38, which makes the last argument 0.00552.
        SampleEnvelopeCurve(m_segments.data(), int(m_segments.size()), m_values.data(), r, 0, total, total * 0.004f);
        const CColor fill(82, 182, 230, 200), line(150, 214, 255, 255);
        DrawLoopedGraph(context, r, m_values.data(), 0, 0, 1, 0, &fill, &kTransparentCColor, &line, 1.5f);
        setDirty(false);
    }

private:
    std::vector<SEnvelopeSegment> m_segments;
    std::vector<float> m_values;
};
} // namespace

static void BM_LoopedGraphRedraw(benchmark::State& state)
{
    EnsureTables();
    auto* frame = new CFrame(CRect(0, 0, kColumns + 16, 136), nullptr);
    frame->setBackgroundColor(CColor(24, 30, 42, 255));
    auto* view = new CEnvelopeGraphView(CRect(8, 8, 8 + kColumns, 128));
    frame->addView(view);
    IPlatformFrameConfig config;
    config.scaleFactor = static_cast<double>(state.range(0));
    frame->open(nullptr, PlatformType::kOffscreen, &config);
    auto* pf = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
    // A full render ahead of the loop keeps first-time drawing out of the measurement.
    pf->render(true);
    for (auto _ : state)
    {
        // draw() ends by clearing the dirty flag, so the view is invalidated again before each
        // render.
        view->invalid();
        pf->render();
    }
    frame->close();
}
BENCHMARK(BM_LoopedGraphRedraw)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

static void BM_EnvelopeSampling(benchmark::State& state)
{
    EnsureTables();
    auto segs = Envelope();
    std::vector<float> values(kColumns);
    for (auto _ : state)
    {
        // 1.38 is the sum of Envelope()'s durations and has to follow them if they change.
        SampleEnvelopeCurve(segs.data(), int(segs.size()), values.data(), CRect(0, 0, kColumns, 100), 0, 1.38f, 0.005f);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kColumns);
}
BENCHMARK(BM_EnvelopeSampling)->Unit(benchmark::kMicrosecond);
