// Redraw cost of a frame of typical editor views, offscreen, at scale 1 and 2.
#include "platform/vstgui/vstgui.h"

#include <benchmark/benchmark.h>

using namespace VSTGUI;

namespace {
// Measures how long VSTGUI takes to repaint 8 rows of 16 small views in an 800 by 480 offscreen
// frame. Both benchmarks fill a new frame through the same builder, open it on the offscreen
// platform and call render() on the platform frame inside the loop. One repaints the whole frame
// at two scale factors, the other invalidates a single view before each render.
class KnobLikeView : public CView
{
public:
    using CView::CView;
    void draw(CDrawContext* c) override
    {
        CRect r = getViewSize();
        c->setDrawMode(kAntiAliasing);
        c->setFillColor(CColor(40, 40, 48, 255));
        c->drawEllipse(r, kDrawFilled);
        c->setFrameColor(CColor(240, 160, 40, 255));
        c->setLineWidth(2);
        CRect ring = r;
        // A 50 by 50 view leaves a 44 by 44 ring, so the 2 wide stroke stays inside the filled
        // disc.
        ring.inset(3, 3);
        c->drawArc(ring, 135, 300, kDrawStroked);
        c->setFontColor(kWhiteCColor);
        c->setFont(kNormalFontSmall);
        c->drawString("42", r, kCenterText);
        setDirty(false);
    }
};

void BuildFrame(CFrame* frame)
{
    frame->setBackgroundColor(CColor(20, 20, 24, 255));
    for (int row = 0; row < 8; ++row)
    {
        // Panels are placed in frame coordinates, so row 3 spans 180 to 240, while the knobs
        // inside use panel coordinates and need no row offset.
        auto* panel = new CViewContainer(CRect(0, row * 60.f, 800, row * 60.f + 60));
        panel->setBackgroundColor(CColor(30, 30, 36, 255));
        for (int col = 0; col < 16; ++col)
            panel->addView(new KnobLikeView(CRect(col * 50.f + 5, 5, col * 50.f + 55, 55)));
        frame->addView(panel);
    }
}
} // namespace

static void BM_FullRedraw(benchmark::State& state)
{
    auto* frame = new CFrame(CRect(0, 0, 800, 480), nullptr);
    BuildFrame(frame);
    IPlatformFrameConfig config;
    config.scaleFactor = static_cast<double>(state.range(0));
    frame->open(nullptr, PlatformType::kOffscreen, &config);
    auto* pf = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
    for (auto _ : state)
        pf->render(true);
    // 8 rows of 16 knobs make 128, so the rate reads as views per second; change it together with
    // BuildFrame.
    state.SetItemsProcessed(state.iterations() * 128);
    frame->close();
}
BENCHMARK(BM_FullRedraw)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

static void BM_OneViewRedraw(benchmark::State& state)
{
    auto* frame = new CFrame(CRect(0, 0, 800, 480), nullptr);
    BuildFrame(frame);
    frame->open(nullptr, PlatformType::kOffscreen);
    auto* pf = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
    // The first paint covers the whole frame, so it is done before the timed loop.
    pf->render(true);
    auto* panel = static_cast<CViewContainer*>(frame->getView(3));
    CView* knob = panel->getView(7);
    for (auto _ : state)
    {
        knob->invalid();
        pf->render();
    }
    frame->close();
}
BENCHMARK(BM_OneViewRedraw)->Unit(benchmark::kMicrosecond);
