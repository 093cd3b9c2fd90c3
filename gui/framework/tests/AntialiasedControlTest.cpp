// Antialiased controls render their content once into the offscreen and then only copy it; a size
// change drops the offscreen; with live modulation the newest voice's modulated values are read
// and an overlay is drawn, never with the static animation setting.
#include <gtest/gtest.h>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/tests/ControlsTestSupport.h"
#include "gui/framework/tests/DrawTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"

using namespace controls_test;

namespace
{
// Fills its content with the accent colour and counts renders and overlays.
class CCountingGraph : public CAntialiasedControl
{
public:
    using CAntialiasedControl::CAntialiasedControl;
    explicit CCountingGraph(const CRect& r, bool hiRes = false)
        : CAntialiasedControl(r, nullptr, nullptr, static_cast<CParameter*>(nullptr), nullptr, nullptr, nullptr,
                              nullptr, nullptr, false, 0, hiRes)
    {
    }
    void DrawGraph(CDrawContext* context) override
    {
        CAntialiasedControl::DrawGraph(context);
        ++renders;
        context->setFillColor(drawtest::kAccent);
        context->drawRect(GetOffscreenRect(), kDrawFilled);
    }
    void DrawOverlay(CDrawContext*) override { ++overlays; }
    int renders = 0, overlays = 0;
};
}  // namespace

TEST(AntialiasedControl, RendersOnceThenCopiesUntilDirtyOrResized)
{
    SOffscreenFrame f(CRect(0, 0, 120, 80));
    auto* graph = new CCountingGraph(CRect(10, 10, 50, 40));
    f.frame->addView(graph);
    graph->Init();
    f.platform->render(true);
    EXPECT_EQ(graph->renders, 1);
    CColor c;
    ASSERT_TRUE(f.platform->getPixel(30, 25, c));
    EXPECT_EQ(c, drawtest::kAccent);

    // A plain redraw copies the bitmap.
    graph->invalid();
    f.platform->render();
    EXPECT_EQ(graph->renders, 1);
    EXPECT_FALSE(graph->IsDirty());

    // A new value renders again; the same value does not.
    graph->setValue(0.5f);
    f.platform->render();
    EXPECT_EQ(graph->renders, 2);
    graph->setValue(0.5f);
    f.platform->render();
    EXPECT_EQ(graph->renders, 2);

    // A new content size drops the offscreen; the next draw makes and renders one though not dirty.
    graph->setViewSize(CRect(10, 10, 70, 40));
    EXPECT_EQ(graph->GetOffscreenContext(), nullptr);
    EXPECT_FALSE(graph->IsDirty());
    f.platform->render(true);
    EXPECT_EQ(graph->renders, 3);
    ASSERT_NE(graph->GetOffscreenContext(), nullptr);
    EXPECT_EQ(graph->GetOffscreenRect(), CRect(0, 0, 60, 30));
    ASSERT_TRUE(f.platform->getPixel(65, 25, c));
    EXPECT_EQ(c, drawtest::kAccent);

    // The same size keeps it; a text or a loaded preset marks it dirty.
    graph->setViewSize(CRect(20, 10, 80, 40));
    EXPECT_NE(graph->GetOffscreenContext(), nullptr);
    graph->SetText("x");
    EXPECT_TRUE(graph->IsDirty());
    f.platform->render(true);
    graph->onMessage("preset loaded");
    EXPECT_TRUE(graph->IsDirty());
    EXPECT_EQ(graph->GetCurrentIndex(), -1);
    EXPECT_EQ(graph->overlays, 0);

    // Squeezed to nothing, it draws without an offscreen.
    graph->setViewSize(CRect(20, 10, 20, 40));
    f.platform->render(true);
    EXPECT_EQ(graph->GetOffscreenContext(), nullptr);
}

TEST(AntialiasedControl, HighResolutionOffscreenHasTwiceThePixels)
{
    SOffscreenFrame f(CRect(0, 0, 60, 40), 2.0);
    auto* graph = new CCountingGraph(CRect(4, 4, 36, 28), true);
    f.frame->addView(graph);
    graph->Init();
    f.platform->render(true);
    ASSERT_NE(graph->GetOffscreenContext(), nullptr);
    EXPECT_EQ(graph->GetOffscreenContext()->getScaleFactor(), 2.0);
    EXPECT_EQ(graph->GetOffscreenRect(), CRect(0, 0, 32, 24));
    CColor c;
    ASSERT_TRUE(f.platform->getPixel(35, 27, c));
    EXPECT_EQ(c, drawtest::kAccent);
}

TEST(AntialiasedControl, CopyRendersItsOwnOffscreen)
{
    SOffscreenFrame f(CRect(0, 0, 120, 80));
    auto* graph = new CCountingGraph(CRect(10, 10, 50, 40));
    f.frame->addView(graph);
    graph->Init();
    f.platform->render(true);
    auto* copy = static_cast<CAntialiasedControl*>(graph->newCopy());
    EXPECT_TRUE(copy->isTypeOf("CAntialiasedControl"));
    EXPECT_EQ(copy->GetOffscreenContext(), nullptr);
    EXPECT_TRUE(copy->IsDirty());
    copy->forget();
}

class AntialiasedLive : public ControlsFixture
{
};

TEST_F(AntialiasedLive, FollowsTheNewestVoiceOnlyWithLiveModulation)
{
    CMasterChunkInstance* root = synth->Root();
    CChunkInstance* layer = root->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    CParameter* gain = FindParameter(layer, PT_MODULATEABLE);
    CParameter* second = FindParameter(layer, PT_MODULATEABLE, gain);
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(second, nullptr);
    // Velocity (a voice's own source) drives the first parameter.
    gain->SetValue(0.25f, false, true);
    SRoutingValues routing;
    routing.source = (CComplexMidiSynth::kSourceVelocity + 1) * 128;
    routing.depth = 8192 + 4096;
    ASSERT_GE(root->GetPreset()->AddModulation(gain, routing, true), 0);

    SOffscreenFrame f(CRect(0, 0, 120, 80));
    CParameter* parameters[3] = {gain, nullptr, second};
    auto* graph = new CCountingGraph(CRect(10, 10, 60, 40), EditorOf(layer), nullptr, parameters, 3, nullptr,
                                     layer, nullptr, nullptr, nullptr, false, 0, false);
    f.frame->addView(graph);
    graph->Init();
    f.platform->render(true);

    // A single-parameter control never takes part.
    auto* single = new CCountingGraph(CRect(70, 10, 100, 40));
    f.frame->addView(single);
    single->Init();
    EXPECT_FALSE(single->UpdateOnIdle());

    // Without a voice nothing is shown.
    SetAnimation(2);
    EXPECT_TRUE(graph->UpdateOnIdle());
    EXPECT_FALSE(graph->WasVoiceFound());
    EXPECT_FALSE(graph->IsModulationShown());

    NoteOn(60);
    ASSERT_NE(FindLatestVoiceTable(root->GetPreset(), 0), nullptr);

    // Static animation: no reading, no overlay.
    SetAnimation(1);
    EXPECT_TRUE(graph->UpdateOnIdle());
    EXPECT_FALSE(graph->WasVoiceFound());
    EXPECT_FALSE(graph->IsModulationShown());
    f.platform->render(true);
    EXPECT_EQ(graph->overlays, 0);

    // Live: the routed parameter moves by the voice's velocity, the others keep their values.
    SetAnimation(2);
    const int rendersBefore = graph->renders;
    EXPECT_TRUE(graph->UpdateOnIdle());
    EXPECT_TRUE(graph->WasVoiceFound());
    EXPECT_TRUE(graph->IsModulationShown());
    EXPECT_GT(graph->GetModulatedValue(0), 0.25f + 1e-3f);
    EXPECT_FLOAT_EQ(graph->GetModulatedValue(2), second->GetScaledValue());
    f.platform->render();
    EXPECT_EQ(graph->overlays, 1);
    // The overlay is drawn over the copy: the content is not rendered again.
    EXPECT_EQ(graph->renders, rendersBefore);
}
