// The arpeggiator's step grid, in both installed skins and the three hosts: it shows the steps its
// pattern plays, and a click on a step's trigger cell switches that step in the pattern and on
// the screen.
#include "gui/displays/StepPatternView.h"
#include "tools/walkthrough/WalkthroughFixture.h"

using namespace walkthrough;

namespace
{
class ArpeggiatorGrid : public CWalkthroughTest
{
protected:
    // A point of the view (in its own coordinates, as its rectangles are) on the screen.
    testsupport::SScreenPoint At(const CView* view, double x, double y) const
    {
        const VSTGUI::CRect inFrame = testsupport::FrameRectOf(view);
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        return {origin.x + int(inFrame.left + x - view->getViewSize().left),
                origin.y + int(inFrame.top + y - view->getViewSize().top)};
    }
};
}  // namespace

TEST_P(ArpeggiatorGrid, ShowsThePatternsStepsAndAClickSwitchesAStep)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        Click(Tab("Arpeggiator"));
        CArpPatternView* grid = nullptr;
        ASSERT_TRUE(Until([&] {
            auto views = OfClass("CArpPatternView");
            grid = views.empty() ? nullptr : dynamic_cast<CArpPatternView*>(views.front());
            return grid != nullptr;
        }));
        CChunkInstance* pattern = grid->GetPattern();
        ASSERT_NE(pattern, nullptr);
        CParameter* ns = pattern->FindParameter("ns");
        ASSERT_NE(ns, nullptr);
        // As many steps as the arpeggiator plays (a step count is kept unscaled).
        const int last = ns->GetType() == PT_SHORT ? int(ns->GetValue()) : ns->GetIntValue();
        const int played = std::min(last + 1, 32);
        ASSERT_GT(played, 1);
        EXPECT_EQ(grid->GetStepCount(), played);

        // The fourth step's trigger cell, clicked as a person does.
        const int step = 3;
        CParameter* trigger = pattern->FindParameter("3t");
        ASSERT_NE(trigger, nullptr);
        const float before = trigger->GetScaledValue();
        const VSTGUI::CRect cell = grid->GetStepRect(step);
        const VSTGUI::CRect row = grid->GetTriggerRow();
        const auto where = At(grid, (cell.left + cell.right) / 2, (row.top + row.bottom) / 2);
        user->MoveTo(where);
        Settle();
        const auto picture = Picture(grid);
        user->Click(where);
        EXPECT_TRUE(Until([&] { return std::abs(trigger->GetScaledValue() - before) > 0.5f; }))
            << "the click did not switch the step's trigger";
        EXPECT_TRUE(Until([&] { return testsupport::CountChangedPixels(picture, Picture(grid)) > 0; }))
            << "the grid did not redraw the switched step";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ArpeggiatorGrid, kAllHosts, HostParamName);
