// The layer's routing page, in both installed skins and the three hosts: one click on a module's
// name below its box shows that module's panel and leaves the module playing; one click on the box
// itself switches the module off, and the box shows it.
#include "presettree/SynthModule.h"
#include "tools/walkthrough/RoutingWalkthrough.h"

using namespace walkthrough;

namespace
{
class RoutingClicks : public CRoutingWalkthrough
{
protected:
    // Where on the screen a point of the graph is.
    testsupport::SScreenPoint OnScreen(CRoutingView* routing, const VSTGUI::CPoint& graph) const
    {
        const VSTGUI::CRect inFrame = testsupport::FrameRectOf(routing);
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        const VSTGUI::CPoint at = routing->FromGraph(graph);
        return {origin.x + int(inFrame.left + at.x - routing->getViewSize().left),
                origin.y + int(inFrame.top + at.y - routing->getViewSize().top)};
    }
    // Whether a control of the module's own shows (its panel is on the screen).
    bool PanelShows(CChunkInstance* module) const
    {
        return !Shown([&](CView* v) {
                    auto* control = dynamic_cast<CBaseControl*>(v);
                    CParameter* p = control ? control->GetParameter() : nullptr;
                    return p && p->GetOwner() == module && !dynamic_cast<CRoutingView*>(v);
                }).empty();
    }
};
}  // namespace

TEST_P(RoutingClicks, ANameShowsItsModulesPanelAndTheBoxSwitchesTheModule)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        // A preset with three oscillators: the panel of the last one is off the strip's screen.
        ASSERT_TRUE(LoadFactoryPreset("Textures/Dark Drone.vlpr"));
        CRoutingView* routing = OpenRouting();
        ASSERT_NE(routing, nullptr);
        CGraphModule* hidden = nullptr;
        for (CGraphModule* node : routing->GetSortedNodes())
            if (!hidden && node->HasLabelStrip() && node->GetModuleFamily() == CT_OSCILLATOR &&
                !PanelShows(node->GetModule()->GetNode()))
                hidden = node;
        ASSERT_NE(hidden, nullptr) << "every oscillator's panel shows already";
        const std::string label = hidden->GetLabel() ? hidden->GetLabel() : "";
        SCOPED_TRACE(label);
        CChunkInstance* module = hidden->GetModule()->GetNode();
        CParameter* bypass = routing->GetParameterAt(hidden->GetParameterBase() + CGraphModule::kEntryBypass);
        const float playing = bypass ? bypass->GetScaledValue() : 0.0f;

        // One click on its name.
        user->Click(OnScreen(routing, hidden->GetLabelRect().getCenter()));
        Settle();
        EXPECT_TRUE(Until([&] { return PanelShows(module); }, 5.0)) << "a click on the name did not show the panel";
        if (bypass)
        {
            EXPECT_EQ(bypass->GetScaledValue(), playing) << "a click on the name switched the module";
        }

        // One click on the box: the module goes off and its box says so.
        routing = Routing();
        ASSERT_NE(routing, nullptr);
        CGraphModule* box = nullptr;
        for (CGraphModule* node : routing->GetSortedNodes())
            if (node->GetModule()->GetNode() == module)
                box = node;
        ASSERT_NE(box, nullptr);
        ASSERT_NE(bypass, nullptr);
        const testsupport::SScreenImage on = Picture(routing);
        user->Click(OnScreen(routing, box->GetRect().getCenter()));
        Settle();
        EXPECT_TRUE(Until([&] { return bypass->GetScaledValue() != playing; }, 5.0)) << "a click on the box did nothing";
        EXPECT_TRUE(Until([&] { return testsupport::CountChangedPixels(Picture(routing), on) > 0; }, 5.0))
            << "the switched-off box looks as before";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, RoutingClicks, kAllHosts, HostParamName);
