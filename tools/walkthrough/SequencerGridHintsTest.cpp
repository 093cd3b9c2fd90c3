// The step sequencer's grid read as a musician reads it, in both installed skins and the three
// hosts: with the pointer resting on a cell, the hint names the step and the lane and gives the
// value in the lane's own terms (a note name, a velocity, a share in per cent), not a parameter's
// key with a raw number.
#include "gui/modviews/SeqPatternView.h"
#include "tools/walkthrough/WalkthroughFixture.h"

#include <cmath>
#include <regex>

using namespace walkthrough;

namespace
{
class SequencerGridHints : public CWalkthroughTest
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
    // Rests the pointer on `away` until its tooltip shows, then on the point, and returns the
    // hint shown there (title line, value line).
    std::pair<std::string, std::string> HintAt(testsupport::SScreenPoint p, CView* away)
    {
        user->MoveTo(CentreOf(away));
        std::string before;
        if (!Until([&] { return UnderPointer() == away && !(before = Frame()->getShownTooltip()).empty(); }))
            return {"(no tooltip away from the grid)", ""};
        user->MoveTo(p);
        std::string shown;
        if (!Until([&] { return !(shown = Frame()->getShownTooltip()).empty() && shown != before; }, 10.0))
            return {"(no new tooltip)", ""};
        const size_t end = shown.find('\n');
        std::string text = end == std::string::npos ? "" : shown.substr(end + 1);
        return {shown.substr(0, end), text.substr(0, text.find('\n'))};
    }
    static int Percent(const CParameter* p)
    {
        return int(std::lround(std::clamp(p->GetScaledValue(), 0.0f, 1.0f) * 100.0f));
    }
    // A note row's name: semitones from the played key, "C" for the key itself, with its octave.
    static std::string NoteName(int row)
    {
        static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        const int f = row - 25, octave = f / 12;
        return std::string(names[((f % 12) + 12) % 12]) + (octave ? " " + std::to_string(octave) : "");
    }
};
}  // namespace

TEST_P(SequencerGridHints, ACellsHintNamesItsStepAndLaneWithTheValueInItsUnit)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CView* away = ControlOf("mvlm", "CMultiKnob");
        ASSERT_NE(away, nullptr);
        Click(Tab("Sequencer"));
        CSeqPatternView* grid = nullptr;
        ASSERT_TRUE(Until([&] {
            auto views = OfClass("CSeqPatternView");
            grid = views.empty() ? nullptr : dynamic_cast<CSeqPatternView*>(views.front());
            return grid != nullptr && grid->isVisible();
        }));
        grid->Layout();
        CChunkInstance* pattern = grid->GetPattern();
        ASSERT_NE(pattern, nullptr);
        ASSERT_GT(grid->GetStepCount(), 4);
        // A step's trigger and hold set to values of their own, so that each reads its own.
        CParameter* trigger = pattern->FindParameter("3t");
        CParameter* hold = pattern->FindParameter("2h");
        ASSERT_TRUE(trigger && hold);
        trigger->SetValue(0.25f, true, true);
        hold->SetValue(0.75f, true, true);
        Settle();

        struct SCell
        {
            const char* where;
            int step;
            double y;
            std::string title, text;
        };
        const VSTGUI::CRect triggerRow = grid->GetTriggerRow(), holdRow = grid->GetHoldRow();
        std::vector<SCell> cells = {
            {"trigger", 3, triggerRow.getCenter().y, "Step 4 Trigger", std::to_string(Percent(trigger)) + " %"},
            {"hold", 2, holdRow.getCenter().y, "Step 3 Hold", std::to_string(Percent(hold)) + " %"},
        };
        // The other skin reads the trigger alone: the lanes are the view's, not the skin's.
        const bool every = std::string(skin) == "VL3 Default";
        if (!every)
            cells.resize(1);
        // Two rows of the piano roll: the notes they stand for.
        if (every && grid->ShowsPianoRoll() && grid->GetVisibleRows() > 2 && grid->GetRowHeight() > 4)
        {
            const VSTGUI::CRect rows = grid->GetRowsArea();
            for (int k : {0, 2})
            {
                const int row = grid->GetFirstRow() + k;
                cells.push_back({"note row", 1, rows.bottom - grid->GetRowHeight() * (k + 0.5), "Step 2 Note",
                                 NoteName(row)});
            }
        }
        for (const SCell& cell : cells)
        {
            SCOPED_TRACE(cell.where);
            const VSTGUI::CRect step = grid->GetStepRect(cell.step);
            const auto [title, text] = HintAt(At(grid, step.getCenter().x, cell.y), away);
            EXPECT_EQ(title, cell.title);
            EXPECT_EQ(text.substr(0, cell.text.size()), cell.text) << text;
            EXPECT_FALSE(std::regex_match(text, std::regex("[0-9]+[.][0-9]+"))) << "a raw value: " << text;
        }
        // Above the cells, the step numbers: the grid's own hint.
        const VSTGUI::CRect numbers = grid->GetStepNumberRow();
        const auto [title, text] = HintAt(At(grid, grid->GetStepRect(0).getCenter().x, numbers.getCenter().y), away);
        EXPECT_EQ(title, "Sequencer");
    }
}

// Moving from cell to cell without leaving the grid, the shown hint follows the pointer: it
// names each cell in turn, in place, as a hint over a part of a view does. The sequencer's and
// the arpeggiator's grids alike.
TEST_P(SequencerGridHints, AShownHintFollowsThePointerFromCellToCellWithinTheGrid)
{
    struct SGrid
    {
        const char* tab;
        const char* viewClass;
    };
    for (const SGrid& which : {SGrid {"Sequencer", "CSeqPatternView"}, SGrid {"Arpeggiator", "CArpPatternView"}})
        for (const char* skin : kInstalledSkins)
        {
            SCOPED_TRACE(std::string(skin) + " " + which.tab);
            host.reset();
            ASSERT_TRUE(OpenEditor(skin));
            Click(Tab(which.tab));
            CStepPatternView* grid = nullptr;
            ASSERT_TRUE(Until([&] {
                auto views = OfClass(which.viewClass);
                grid = views.empty() ? nullptr : dynamic_cast<CStepPatternView*>(views.front());
                return grid != nullptr && grid->isVisible();
            }));
            grid->Layout();
            CChunkInstance* pattern = grid->GetPattern();
            ASSERT_NE(pattern, nullptr);
            const int steps = std::min(grid->GetStepCount(), 4);
            ASSERT_GE(steps, 3);
            // Each step's trigger a value of its own, so that each cell reads its own.
            const float triggers[] = {0.1f, 0.35f, 0.6f, 0.85f};
            auto triggerOf = [&](int step) { return pattern->FindParameter((std::to_string(step) + "t").c_str()); };
            for (int step = 0; step < steps; ++step)
            {
                ASSERT_NE(triggerOf(step), nullptr);
                triggerOf(step)->SetValue(triggers[step], true, true);
            }
            Settle();
            const double y = grid->GetTriggerRow().getCenter().y;
            auto cellAt = [&](int step) { return At(grid, grid->GetStepRect(step).getCenter().x, y); };
            auto titleOf = [](const std::string& shown) { return shown.substr(0, shown.find('\n')); };
            // The first cell's hint shows after the pointer rests there.
            user->MoveTo(cellAt(0));
            std::string shown;
            ASSERT_TRUE(Until([&] { return titleOf(shown = Frame()->getShownTooltip()) == "Step 1 Trigger"; }, 10.0))
                << "no hint on the first cell: " << shown;
            for (int step : {1, 2, steps - 1, 1, 0})
            {
                SCOPED_TRACE(step);
                const std::string title = "Step " + std::to_string(step + 1) + " Trigger";
                const std::string text =
                    std::to_string(int(std::lround(std::clamp(triggerOf(step)->GetScaledValue(), 0.0f, 1.0f) * 100.0f))) +
                    " %";
                user->MoveTo(cellAt(step));
                EXPECT_TRUE(Until([&] { return titleOf(shown = Frame()->getShownTooltip()) == title; }, 5.0))
                    << "the hint still reads: " << shown;
                EXPECT_NE(shown.find("\n" + text), std::string::npos) << shown;
                EXPECT_EQ(UnderPointer(), grid) << "the pointer left the grid";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Hosts, SequencerGridHints, kAllHosts, HostParamName);
