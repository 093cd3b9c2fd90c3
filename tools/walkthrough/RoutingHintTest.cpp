// The layer's routing page, in both installed skins and the three hosts: the hint of a module's box
// says whether the module is on, and says it again after each click that switches it, while the
// pointer rests on the box.
#include "presettree/SynthModule.h"
#include "tools/walkthrough/RoutingWalkthrough.h"

using namespace walkthrough;

namespace
{
class RoutingHint : public CRoutingWalkthrough
{
protected:
    testsupport::SScreenPoint OnScreen(CRoutingView* routing, const VSTGUI::CPoint& graph) const
    {
        const VSTGUI::CRect inFrame = testsupport::FrameRectOf(routing);
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        const VSTGUI::CPoint at = routing->FromGraph(graph);
        return {origin.x + int(inFrame.left + at.x - routing->getViewSize().left),
                origin.y + int(inFrame.top + at.y - routing->getViewSize().top)};
    }
    // The hint shown now ("" while none shows).
    std::string ShownHint() const { return Frame() ? Frame()->getShownTooltip() : std::string(); }
};
}  // namespace

TEST_P(RoutingHint, TheBoxsHintFollowsEachClickThatSwitchesTheModule)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        ASSERT_TRUE(LoadFactoryPreset("Bass/Rubber Saw Bass.vlpr"));
        CRoutingView* routing = OpenRouting();
        ASSERT_NE(routing, nullptr);
        // A filter's box: nothing else of the graph lies over its centre.
        CGraphModule* box = nullptr;
        for (CGraphModule* node : routing->GetSortedNodes())
            if (!box && node->HasLabelStrip() && node->GetModuleFamily() == CT_FILTER)
                box = node;
        ASSERT_NE(box, nullptr) << "no filter in the graph";
        CChunkInstance* module = box->GetModule()->GetNode();
        CParameter* bypass = module->GetEnableParameter();
        ASSERT_NE(bypass, nullptr);
        ASSERT_FALSE(bypass->IsOn()) << "the factory filter is bypassed";
        const auto centre = OnScreen(routing, box->GetRect().getCenter());
        user->MoveTo(centre);
        std::string hint;
        ASSERT_TRUE(Until([&] { return !(hint = ShownHint()).empty(); })) << "no hint on the box";
        EXPECT_NE(hint.find("Active"), std::string::npos) << hint;

        // Each click, the pointer left where it was: the hint that shows again says the new state.
        for (const bool off : {true, false, true})
        {
            SCOPED_TRACE(off ? "switched off" : "switched on");
            user->Click(centre);
            ASSERT_TRUE(Until([&] { return bypass->IsOn() == off; }, 5.0)) << "the click did not switch the module";
            ASSERT_TRUE(Until([&] { return !(hint = ShownHint()).empty(); })) << "no hint after the click";
            EXPECT_NE(hint.find(off ? "Bypassed" : "Active"), std::string::npos) << hint;
            EXPECT_EQ(hint.find(off ? "Active" : "Bypassed"), std::string::npos) << hint;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, RoutingHint, kAllHosts, HostParamName);
