// The velocity zone view built by the skin factory on a layer: its gains are the layer's own
// table for zones of every shape, its handles and drag limits, one history entry per drag, the
// first voice's velocity marker read from what the render published, and golden images.
#include "gui/editors/VelocityZoneView.h"
#include "gui/editors/EditorBuilders.h"

#include "engine/MidiEvents.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/displays/tests/DisplayPanelFixture.h"
#include "gui/framework/CommandHistory.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace displaystest;

namespace
{
// Runs a velocity zone view on a real layer, driving it with parameter writes, mouse gestures and
// rendered audio. Build makes the view from the skin's template and puts it in an offscreen frame;
// SetZone writes the layer, and Reload with UpdateGraph brings the view up to date before its
// gains and points are read. Drag replays a whole mouse gesture so that the result can be read
// back from the layer. The marker tests go the other way: the synth renders blocks, and the view's
// idle step picks up the velocity.
class VelocityZoneViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterEditorBuilders();
        skin = std::make_unique<skintest::STestSkin>(
            "velocity", "Velocity",
            "<Interfaces>" + Element("CVelocityZoneView", CRect(8, 8, 296, 88), R"(textStyle="Label")") +
                "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
    }
    // The loaded skin goes first, while the editor builders are still registered, and the base
    // fixture is torn down last, the reverse of SetUp.
    void TearDown() override
    {
        loaded.reset();
        UnregisterEditorBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    // Returns null after recording a failure, so each caller asserts on the result before using
    // it. The view is added to the given frame, or to the fixture's own when none is passed.
    CVelocityZoneView* Build(CFrame* into = nullptr, bool hiRes = false)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("CVelocityZoneView");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(Layer());
        CFrame* f = into ? into : frame.frame;
        CView* v = t->InstantiateElement(f, nullptr, fixture->editor.get(), Layer(), Preset(), hiRes, t->GetElement());
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        f->addView(v);
        return dynamic_cast<CVelocityZoneView*>(v);
    }
    // The layer keeps its zone velocities as 0..1 in 128 steps; its notes read the step.
    void SetZone(float a, float b, float lowShape, float c, float d, float highShape)
    {
        // Velocities are given as 0 to 127 and stored as fractions, so 40 goes in as about 0.315
        // and VelocityValue reads it back as the step 40. The two shapes are stored as they are.
        Set(Layer(), "vzls", a / 127.0f);
        Set(Layer(), "vzle", b / 127.0f);
        Set(Layer(), "vzlo", lowShape);
        Set(Layer(), "vzhs", c / 127.0f);
        Set(Layer(), "vzhe", d / 127.0f);
        Set(Layer(), "vzho", highShape);
        // The gain table is rebuilt once all six values are in, since the tests compare the view
        // with the gains read from it.
        Layer()->UpdateVelocityZoneTable();
    }
    int VelocityValue(const char* key) { return Layer()->FindParameter(key)->GetIntValue(); }
    int HistoryCount() const
    {
        CCommandHistory* h = fixture->editor->GetHistory();
        return h ? h->GetCount() : 0;
    }
    void Drag(CBaseDisplay* view, int point, float dx, float dy)
    {
        CPoint inside(view->getViewSize().left + 2, view->getViewSize().top + 2);
        view->onMouseEntered(inside, CButtonState());
        view->UpdateGraph(0);
        // Point rectangles are in the offscreen's coordinates while mouse events take the view's,
        // so the centre is converted first.
        CPoint at = view->OffscreenToView(view->GetPointRect(point).getCenter());
        view->onMouseMoved(at, CButtonState());
        // A failed assertion here leaves only this helper, not the test that called it; the checks
        // after the call still run.
        ASSERT_EQ(view->GetHoveredPoint(), point);
        view->onMouseDown(at, Left());
        CPoint to(at.x + dx, at.y + dy);
        view->onMouseMoved(to, Left());
        view->onMouseUp(to, Left());
        view->onMouseExited(to, CButtonState());
        Reload(view);
    }

    std::unique_ptr<skintest::STestSkin> skin;
    // Reads from the folder that skin holds, so it is declared after skin and would be destroyed
    // before it.
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    SOffscreenFrame frame {CRect(0, 0, 304, 96)};
};
}  // namespace

TEST_F(VelocityZoneViewTest, TheElementBuildsTheViewBoundToTheLayersZoneKeys)
{
    CVelocityZoneView* zone = Build();
    ASSERT_NE(zone, nullptr);
    const char* keys[] = {"vzls", "vzle", "vzlo", "vzhs", "vzhe", "vzho"};
    ASSERT_EQ(zone->GetParameterCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(zone->GetParameterAt(i) ? zone->GetParameterAt(i)->GetId() : "", keys[i]) << i;
    EXPECT_TRUE(zone->isTypeOf("CVelocityZoneView"));
    EXPECT_TRUE(zone->isTypeOf("CBaseDisplay"));
    EXPECT_TRUE(zone->isTypeOf("CBaseView"));
    // The copy belongs to the test and was never added to a frame, so it is released by hand.
    CView* copy = zone->newCopy();
    ASSERT_NE(copy, nullptr);
    copy->forget();
}

TEST_F(VelocityZoneViewTest, TheGainsAreTheLayersForZonesOfEveryShape)
{
    CVelocityZoneView* zone = Build();
    ASSERT_NE(zone, nullptr);
    const struct
    {
        float a, b, lo, c, d, ho;
    } cases[] = {
        {0, 0, 0.5f, 127, 127, 0.5f},   // the whole range at full gain
        {20, 40, 0.5f, 80, 100, 0.5f},  // straight fades
        {10, 60, 0.1f, 70, 120, 0.9f},  // bent fades
        {30, 30, 0.5f, 30, 30, 0.5f},   // a single velocity
        {64, 64, 0.2f, 100, 127, 1.0f}, // a step up
    };
    for (const auto& c : cases)
    {
        SetZone(c.a, c.b, c.lo, c.c, c.d, c.ho);
        Reload(zone);
        zone->UpdateGraph(0);
        // The comparison is exact: the view has to show the layer's own gains, not a close
        // recalculation.
        for (int v = 0; v < 128; ++v)
            ASSERT_EQ(zone->GetGains()[v], Layer()->GetVelocityZoneGain(v)) << c.a << " " << v;
        // The columns follow the table: the first column is velocity 0, the last near 127.
        const int W = zone->GetGraphWidth();
        ASSERT_GT(W, 0);
        EXPECT_EQ(zone->GetCurveValues()[0], Layer()->GetVelocityZoneGain(0));
        // Column W - 1 stands a little short of 127, so v + 1 stays within the table. With W at
        // 254, x is 126.5 and the expected gain lies halfway between those of velocities 126 and
        // 127.
        const float x = float(W - 1) * 127.0f / float(W);
        const int v = int(x);
        const float g0 = Layer()->GetVelocityZoneGain(v), g1 = Layer()->GetVelocityZoneGain(v + 1);
        EXPECT_NEAR(zone->GetCurveValues()[W - 1], g0 + (g1 - g0) * (x - float(v)), 1e-5f);
        // Six points from the stored velocities.
        ASSERT_EQ(zone->GetPointCount(), 6);
        const CRect& g = zone->GetGraphRect();
        const float x0 = std::trunc(float(g.left)), x1 = std::trunc(float(g.right));
        const float velocities[] = {c.a, c.d};
        // Points 0 and 5 are the outer ends of the zone. Their velocities map linearly onto the
        // whole graph width, so 0 falls on the left edge and 127 on the right.
        for (int i : {0, 5})
            EXPECT_NEAR(zone->GetPointRect(i).getCenter().x, x0 + velocities[i ? 1 : 0] * (x1 - x0) / 127.0f, 0.01)
                << i;
    }
}

TEST_F(VelocityZoneViewTest, AnEmptyFadePutsItsHandleHalfWayAndADragStopsAtItsNeighbour)
{
    CVelocityZoneView* zone = Build();
    ASSERT_NE(zone, nullptr);
    SetZone(40, 40, 0.5f, 90, 90, 0.5f);
    Reload(zone);
    zone->UpdateGraph(0);
    const CRect& g = zone->GetGraphRect();
    // Halfway between the top row and the last row, which is one above the rectangle's bottom: a
    // top of 0 and a bottom of 81 give 40.
    const float mid = (float(g.bottom) - 1.0f + std::trunc(float(g.top))) / 2.0f;
    EXPECT_NEAR(zone->GetPointRect(1).getCenter().y, mid, 0.01);
    EXPECT_NEAR(zone->GetPointRect(4).getCenter().y, mid, 0.01);
    // A gain of 0 at the start velocity, 1 at the end: a step.
    EXPECT_EQ(zone->GetGains()[39], 0.0f);
    EXPECT_EQ(zone->GetGains()[40], 1.0f);

    SetZone(30, 50, 0.5f, 70, 90, 0.5f);
    Reload(zone);
    const int history = HistoryCount();
    // Across a view 288 wide, 250 pixels are worth at least 110 velocities, so the end of the low
    // fade would pass 160 if the start of the high fade did not hold it at 70.
    Drag(zone, 2, 250.0f, 0.0f);
    EXPECT_EQ(VelocityValue("vzle"), 70);
    EXPECT_EQ(HistoryCount(), history + 1);
    // What the view shows after the drag is what the layer plays.
    zone->UpdateGraph(0);
    for (int v = 0; v < 128; ++v)
        ASSERT_EQ(zone->GetGains()[v], Layer()->GetVelocityZoneGain(v)) << v;
    // The previous drag moved a handle, so the zone is put back before the opposite limit is
    // tried.
    SetZone(30, 50, 0.5f, 70, 90, 0.5f);
    Reload(zone);
    Drag(zone, 3, -250.0f, 0.0f);
    EXPECT_EQ(VelocityValue("vzhs"), 50);
    SetZone(30, 50, 0.5f, 70, 90, 0.5f);
    Reload(zone);
    // The outer handles have no neighbour on their far side and stop at the ends of the velocity
    // range instead.
    Drag(zone, 0, -250.0f, 0.0f);
    EXPECT_EQ(VelocityValue("vzls"), 0);
    Drag(zone, 5, 250.0f, 0.0f);
    EXPECT_EQ(VelocityValue("vzhe"), 127);
    // The fade handles move their shapes vertically, in opposite senses.
    const float lo = Layer()->FindParameter("vzlo")->GetScaledValue();
    const float ho = Layer()->FindParameter("vzho")->GetScaledValue();
    Drag(zone, 1, 0.0f, -10.0f);
    Drag(zone, 4, 0.0f, -10.0f);
    EXPECT_LT(Layer()->FindParameter("vzlo")->GetScaledValue(), lo);
    EXPECT_GT(Layer()->FindParameter("vzho")->GetScaledValue(), ho);
}

TEST_F(VelocityZoneViewTest, TheMarkerStandsAtTheFirstVoicesVelocityWhileItSounds)
{
    CVelocityZoneView* zone = Build();
    ASSERT_NE(zone, nullptr);
    CMidiSynthPlugin& synth = *fixture->synth;
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    zone->UpdateOnIdle();
    // Before any note has been played there is no voice to show, and the column is -1.
    EXPECT_EQ(zone->GetVelocityColumn(), -1);
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    for (int b = 0; b < 4; ++b)
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    zone->UpdateOnIdle();
    const int width = int(zone->GetGraphRect().getWidth());
    // The voice holds the velocity after the instance's velocity curve.
    const int held = synth.ApplyVelocityCurve(100);
    ASSERT_GT(held, 90);
    EXPECT_EQ(synth.GetLayer(0)->ReadPublishedVelocity(), held);
    // The expected column scales the held velocity to the graph width and drops the fraction: a
    // velocity of 100 on a width of 254 gives column 200.
    EXPECT_EQ(zone->GetVelocityColumn(), int(float(held) * float(width) / 127.0f));
    frame.platform->render(true);
    // The note ends: its voice releases and then falls idle.
    SMidiEvent off = MakeMidiEvent(0x80, 60, 0);
    synth.ProcessBlock(&off, 1, nullptr, nullptr, l.data(), r.data(), 64);
    // The loop ends at the first tick that finds no marker. The limit of 4000 blocks, 256,000
    // samples, keeps a voice that never falls idle from hanging the test; the check below then
    // fails.
    for (int b = 0; b < 4000 && zone->GetVelocityColumn() >= 0; ++b)
    {
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
        zone->UpdateOnIdle();
    }
    EXPECT_EQ(zone->GetVelocityColumn(), -1);
}

TEST_F(VelocityZoneViewTest, IdleTicksReadTheVelocityWhileAnotherThreadRenders)
{
    CVelocityZoneView* zone = Build();
    ASSERT_NE(zone, nullptr);
    CMidiSynthPlugin& synth = *fixture->synth;
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::atomic<bool> stop {false};
    std::atomic<int> blocks {0};
    // The render runs beside the ticks but no further ahead than one block per tick, so a slow
    // idle loop on a loaded machine still sees the note while it sounds.
    std::atomic<int> ticks {0};
    // From here to the join no assertion may return early, because destroying a thread that is
    // still joinable ends the whole program.
    std::thread render([&] {
        std::vector<float> l(64), r(64);
        SMidiEvent on = MakeMidiEvent(0x90, 64, 90);
        synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
        int seen = 0;
        while (!stop.load(std::memory_order_acquire))
        {
            synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
            blocks.fetch_add(1, std::memory_order_release);
            // Waits for a tick newer than the last one seen. It also watches stop, since no more
            // ticks come once the main loop has ended and the join would otherwise wait for ever.
            while (!stop.load(std::memory_order_acquire) && ticks.load(std::memory_order_acquire) == seen)
                std::this_thread::yield();
            seen = ticks.load(std::memory_order_acquire);
        }
    });
    // The ticks run until the marker shows the held note, within ten seconds of sound; each tick
    // is what the editor's idle pass does: the view's idle step and now and then a draw.
    while (zone->GetVelocityColumn() < 0 && blocks.load(std::memory_order_acquire) < 10 * 44100 / 64)
    {
        zone->UpdateOnIdle();
        // fetch_add returns the count before the increment, so the draws fall on the 64th tick,
        // the 128th and so on.
        if (ticks.fetch_add(1, std::memory_order_release) % 64 == 63)
            frame.platform->render(true);
    }
    stop.store(true, std::memory_order_release);
    render.join();
    const int width = int(zone->GetGraphRect().getWidth());
    // No idle step follows the loop, so this is the column that the last tick found while the
    // render thread was still running.
    EXPECT_EQ(zone->GetVelocityColumn(), int(float(synth.ApplyVelocityCurve(90)) * float(width) / 127.0f));
}

TEST_F(VelocityZoneViewTest, AViewNarrowerThanItsMarginsDrawsAndPointsAtNothing)
{
    SOffscreenFrame tiny(CRect(0, 0, 40, 40));
    CVelocityZoneView* zone = Build(tiny.frame);
    ASSERT_NE(zone, nullptr);
    // Five pixels wide and twelve high, which leaves no graph to place points in. Updating,
    // drawing and idling must all cope with that.
    zone->setViewSize(CRect(8, 8, 13, 20));
    zone->OnContentRectChanged(CRect(8, 8, 13, 20));
    zone->UpdateGraph(0);
    EXPECT_EQ(zone->GetPointCount(), 0);
    tiny.platform->render(true);
    zone->UpdateOnIdle();
    EXPECT_EQ(zone->GetVelocityColumn(), -1);
    // This frame is local to the test, and CloseViews closes only the fixture's, so it is closed
    // here and its pointer cleared.
    tiny.frame->close();
    tiny.frame = nullptr;
}

TEST_F(VelocityZoneViewTest, GoldenZoneAtBothScales)
{
    // The zone lives in the layer, so one call serves both passes, each of which builds a new view
    // on it.
    SetZone(16, 48, 0.3f, 88, 120, 0.7f);
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 304, 96), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        CVelocityZoneView* zone = Build(f.frame, scale > 1);
        ASSERT_NE(zone, nullptr);
        Reload(zone);
        CPoint inside(100, 40);
        // The mouse is put inside the view before the render, so the golden images show it in its
        // entered state.
        zone->onMouseEntered(inside, CButtonState());
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "velocity_zone@2x" : "velocity_zone");
        f.frame->close();
        f.frame = nullptr;
    }
}
