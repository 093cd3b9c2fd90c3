// The layer's routing page, in both installed skins and the three hosts: a module box dragged
// against the view's top-left corner stops where its input ports and its name still show, and
// so it stays when the page is built again from the stored places.
#include "tools/walkthrough/RoutingWalkthrough.h"

using namespace walkthrough;

namespace
{
class RoutingEdges : public CRoutingWalkthrough
{
protected:
    // Every box, port and name strip of the graph inside the view (all in the graph's pixels).
    static void ExpectAllInside(CRoutingView* routing)
    {
        const VSTGUI::CRect view = routing->GetOffscreenRect();
        auto inside = [&](const VSTGUI::CRect& r) {
            return r.left >= view.left && r.top >= view.top && r.right <= view.right && r.bottom <= view.bottom;
        };
        for (CGraphModule* node : routing->GetSortedNodes())
        {
            const std::string label = node->GetLabel() ? node->GetLabel() : "";
            EXPECT_TRUE(inside(node->GetRect())) << label << "'s box leaves the view";
            for (int i = 0; i < node->GetInputCount(); ++i)
                EXPECT_TRUE(inside(node->GetInputPort(i)->GetRect())) << label << "'s input " << i << " is cut off";
            for (int i = 0; i < node->GetOutputCount(); ++i)
                EXPECT_TRUE(inside(node->GetOutputPort(i)->GetRect())) << label << "'s output " << i << " is cut off";
            if (node->HasLabelStrip())
            {
                EXPECT_TRUE(inside(node->GetLabelRect())) << label << "'s name is cut off";
            }
        }
    }
};
}  // namespace

TEST_P(RoutingEdges, ABoxDraggedToTheCornerKeepsItsPortsAndNameInside)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CRoutingView* routing = OpenRouting();
        ASSERT_NE(routing, nullptr);
        // The first module with inputs and a name strip: an oscillator.
        CGraphModule* moved = nullptr;
        for (CGraphModule* node : routing->GetSortedNodes())
            if (!moved && node->GetInputCount() > 0 && node->HasLabelStrip())
                moved = node;
        ASSERT_NE(moved, nullptr);
        const std::string label = moved->GetLabel() ? moved->GetLabel() : "";
        const VSTGUI::CRect start = moved->GetRect();

        // Held on the box until the drag takes, then pulled far beyond the view's top-left corner.
        const VSTGUI::CRect inFrame = testsupport::FrameRectOf(routing);
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        const VSTGUI::CPoint centre = routing->FromGraph(start.getCenter());
        const testsupport::SScreenPoint from {origin.x + int(inFrame.left + centre.x - routing->getViewSize().left),
                                              origin.y + int(inFrame.top + centre.y - routing->getViewSize().top)};
        user->MoveTo(from);
        user->ButtonDown();
        int step = 0;
        EXPECT_TRUE(Until([&] {
            ++step;
            user->MoveTo({from.x - step, from.y - step});
            Settle(2);
            return moved->GetRect() != start;
        })) << "the box never followed the pointer";
        user->MoveTo({origin.x - 200, origin.y - 200});
        Settle();
        user->MoveTo({origin.x + int(inFrame.left) - 100, origin.y + int(inFrame.top) - 100});
        Settle();
        user->ButtonUp();
        Settle();
        EXPECT_LT(moved->GetRect().left, start.left) << label << " did not move";
        ExpectAllInside(routing);

        // Built again from the places the drag stored: the same.
        Click(Tab("Layer"));
        routing = OpenRouting();
        ASSERT_NE(routing, nullptr);
        ExpectAllInside(routing);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, RoutingEdges, kAllHosts, HostParamName);
