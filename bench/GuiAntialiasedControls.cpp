// Redraw of 100 antialiased knobs offscreen at scale 1 and 2: copying each knob's rendered bitmap,
// against rendering every knob's arcs again.
#include "gui/framework/AntialiasedControl.h"
#include "platform/vstgui/vstgui.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace VSTGUI;

namespace {
// Draws a ten by ten grid of knobs into an offscreen frame and times a full redraw in two ways.
// SKnobPanel builds the frame and renders it once, so the timed loops start with every knob
// already drawn. One benchmark then only invalidates the knobs, while the other also marks them
// dirty so that DrawGraph runs again. The difference between the two is the cost of the arcs.
constexpr int kKnobs = 100;
constexpr int kColumns = 10;
constexpr CCoord kSize = 48;

class CBenchKnob : public CAntialiasedControl
{
public:
    CBenchKnob(const CRect& r, float value, bool hiRes)
        : CAntialiasedControl(r, nullptr, nullptr, static_cast<CParameter*>(nullptr), nullptr, nullptr, nullptr,
                              nullptr, nullptr, false, 0, hiRes)
    {
        m_value = value;
    }
    void DrawGraph(CDrawContext* context) override
    {
        // The base class draws first and the knob goes on top; the drawing uses the offscreen
        // rectangle, not the knob's place in the frame.
        CAntialiasedControl::DrawGraph(context);
        CRect r = GetOffscreenRect();
        r.inset(5, 5);
        context->setLineWidth(4);
        context->setFrameColor(CColor(44, 54, 74, 255));
        context->drawArc(r, 135, 405, kDrawStroked);
        context->setFrameColor(CColor(82, 182, 230, 255));
        // The value fills part of the 270 degree track drawn above: 0.5 ends the arc at 135 + 135
        // = 270 degrees, and 1 ends it at 405, the end of the track.
        context->drawArc(r, 135, 135 + 270 * getValue(), kDrawStroked);
        r.inset(6, 6);
        context->setFillColor(CColor(33, 41, 57, 255));
        context->setFrameColor(CColor(70, 84, 110, 255));
        context->setLineWidth(1);
        context->drawEllipse(r, kDrawFilledAndStroked);
    }
};

struct SKnobPanel
{
    explicit SKnobPanel(double scale)
    {
        // Ten cells of 48 + 8 plus a closing margin of 8 make the frame 568 units each way.
        frame = new CFrame(CRect(0, 0, kColumns * (kSize + 8) + 8, (kKnobs / kColumns) * (kSize + 8) + 8), nullptr);
        frame->setBackgroundColor(CColor(24, 30, 42, 255));
        for (int i = 0; i < kKnobs; ++i)
        {
            CRect r(0, 0, kSize, kSize);
            // Knob 23 sits in column 3, row 2, so its corner is at 8 + 3 * 56 = 176 and 8 + 2 * 56
            // = 120.
            r.offset(8 + (i % kColumns) * (kSize + 8), 8 + (i / kColumns) * (kSize + 8));
            // Values run through 0, 0.1 up to 1.0 and repeat every 11 knobs, so the grid mixes
            // short and long arcs.
            auto* knob = new CBenchKnob(r, float(i % 11) / 10.0f, scale > 1);
            frame->addView(knob);
            knob->Init();
            knobs.push_back(knob);
        }
        IPlatformFrameConfig config;
        config.scaleFactor = scale;
        frame->open(nullptr, PlatformType::kOffscreen, &config);
        // The cast relies on the frame having been opened as kOffscreen just above.
        platform = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
        platform->render(true);
    }
    // The views were handed to the frame by addView, so the knobs vector only borrows them and
    // must not be used after the close.
    ~SKnobPanel() { frame->close(); }

    CFrame* frame;
    COffscreenPlatformFrame* platform;
    std::vector<CBenchKnob*> knobs;
};
} // namespace

static void BM_AntialiasedKnobsCopied(benchmark::State& state)
{
    SKnobPanel panel(static_cast<double>(state.range(0)));
    for (auto _ : state)
    {
        for (CBenchKnob* k : panel.knobs)
            k->invalid();
        panel.platform->render();
    }
}
BENCHMARK(BM_AntialiasedKnobsCopied)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

static void BM_AntialiasedKnobsRerendered(benchmark::State& state)
{
    SKnobPanel panel(static_cast<double>(state.range(0)));
    for (auto _ : state)
    {
        for (CBenchKnob* k : panel.knobs)
        {
            // SetDirty makes the knob render its bitmap again; invalid alone would only have the
            // existing one copied.
            k->SetDirty();
            k->invalid();
        }
        panel.platform->render();
    }
}
BENCHMARK(BM_AntialiasedKnobsRerendered)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
