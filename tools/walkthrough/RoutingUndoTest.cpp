// The layer's routing page, in both installed skins and the three hosts: opening it places the
// modules of a preset that stores no places, and that is no edit the user could undo; a box the
// user drags is one.
#include "gui/controls/Buttons.h"
#include "tools/walkthrough/RoutingWalkthrough.h"

using namespace walkthrough;

namespace
{
class RoutingUndo : public CRoutingWalkthrough
{
protected:
    testsupport::SScreenImage Resting(const CView* view)
    {
        user->MoveTo({2, 2});
        Settle();
        return Picture(view);
    }
    bool LooksAsBefore(const CView* view, const testsupport::SScreenImage& before)
    {
        user->MoveTo({2, 2});
        return Until([&] { return testsupport::CountChangedPixels(before, Picture(view)) == 0; }, 5.0);
    }
};
}  // namespace

TEST_P(RoutingUndo, OpeningThePageIsNoEditAndADraggedBoxIsOne)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        // A factory preset whose modules store no places (all at 0): the page lays them out.
        const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Textures/Dark Drone.vlpr";
        ASSERT_EQ(Synth()->LoadPresetFile(preset.c_str(), -1, nullptr, 0, false), 0);
        Settle();
        CView* undo = Titled("Undo", "COnOffButton2");
        CView* save = Titled("Save", "CPushButton");
        ASSERT_NE(undo, nullptr);
        ASSERT_NE(save, nullptr);
        const auto undoBefore = Resting(undo);
        const auto saveBefore = Resting(save);
        auto* undoButton = dynamic_cast<COnOffButton2*>(undo);
        ASSERT_FALSE(undoButton->IsOn()) << "Undo is lit before the page opens";

        Click(Tab("Routing"));
        CRoutingView* routing = Routing();
        ASSERT_NE(routing, nullptr);
        // The layout has been made and stored once every module has a place.
        ASSERT_TRUE(Until([&] {
            for (CGraphModule* node : routing->GetSortedNodes())
            {
                CParameter* x = routing->GetParameterAt(node->GetParameterBase() + CGraphModule::kEntryX);
                CParameter* y = routing->GetParameterAt(node->GetParameterBase() + CGraphModule::kEntryY);
                if (x && y && x->GetScaledValue() <= 0.0001f && y->GetScaledValue() <= 0.0001f)
                    return false;
            }
            return true;
        })) << "the layout was not stored";
        Settle();
        EXPECT_FALSE(undoButton->IsOn()) << "opening the page made an edit to undo";
        EXPECT_TRUE(LooksAsBefore(undo, undoBefore)) << "Undo lit up when the page opened";
        EXPECT_TRUE(LooksAsBefore(save, saveBefore)) << "Save lit up when the page opened";

        // A box held until its drag takes and moved: that is an edit.
        CGraphModule* moved = routing->GetSortedNodes().front();
        const VSTGUI::CRect start = moved->GetRect();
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
            user->MoveTo({from.x, from.y + step});
            Settle(2);
            return moved->GetRect() != start;
        })) << "the box never followed the pointer";
        user->MoveTo({from.x, from.y + 20});
        Settle();
        user->ButtonUp();
        Settle();
        EXPECT_TRUE(Until([&] { return undoButton->IsOn(); }, 5.0)) << "a dragged box left nothing to undo";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, RoutingUndo, kAllHosts, HostParamName);
