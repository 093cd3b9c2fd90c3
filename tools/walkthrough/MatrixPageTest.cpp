// The right column's Matrix page, in both installed skins and the three hosts, on a factory preset
// with several routings: every row shows its target's name whole, every chosen source by its name,
// and each row's controls lie inside the list, left of its scrollbar, where one click reaches them
// and shows what it did.
#include "gui/controls/Buttons.h"
#include "gui/modviews/ModMatrixControls.h"
#include "gui/modviews/ModMatrixView.h"
#include "tools/walkthrough/WalkthroughFixture.h"

using namespace walkthrough;

namespace
{
// The installed skins' list scrollbar and the padding beside it.
constexpr double kScrollbarRoom = 8 + 4;

class MatrixPage : public CWalkthroughTest
{
protected:
    CModMatrixViewContainer* List() const
    {
        auto found = Shown([](CView* v) { return dynamic_cast<CModMatrixViewContainer*>(v) != nullptr; });
        return found.empty() ? nullptr : dynamic_cast<CModMatrixViewContainer*>(found.front());
    }
    // The shown controls of one row of the list.
    static std::vector<CView*> ControlsOf(CView* row)
    {
        return testsupport::FindViews(row, [](CView* v) { return dynamic_cast<CBaseControl*>(v) != nullptr; });
    }
};
}  // namespace

TEST_P(MatrixPage, RowsShowWholeNamesAndEveryControlInsideTheList)
{
    const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Synth Pad/Bell Partial Pad.vlpr";
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        ASSERT_EQ(Synth()->LoadPresetFile(preset.c_str(), -1, nullptr, 0, false), 0);
        Settle();
        Click(Tab("Matrix"));
        CModMatrixViewContainer* list = nullptr;
        ASSERT_TRUE(Until([&] { return (list = List()) != nullptr && !OfClass("CModMatrixParameterDropdown").empty(); }))
            << "the Matrix page did not show its rows";
        Settle();
        const VSTGUI::CRect inside = testsupport::FrameRectOf(list);

        auto targets = OfClass("CModMatrixParameterDropdown");
        ASSERT_GE(targets.size(), 3u) << "the preset's routings are not listed";
        for (CView* v : targets)
        {
            auto* target = dynamic_cast<CModMatrixParameterDropdown*>(v);
            const std::string shown = target->GetShownText();
            CParameter* p = target->GetTargetParameter();
            ASSERT_NE(p, nullptr);
            char name[128] = {}, shortName[128] = {};
            p->GetFullName(name, nullptr, 127, ':', true);
            p->GetFullShortName(shortName, nullptr, 127, ':');
            SCOPED_TRACE(name);
            EXPECT_TRUE(shown == name || shown == shortName) << "the target shows \"" << shown << "\", not its whole name";
            EXPECT_EQ(shown.find("::"), std::string::npos) << "a name of the path is blank: " << shown;
        }
        int chosen = 0;
        for (CView* v : OfClass("CModMatrixSourceDropdown"))
        {
            auto* source = dynamic_cast<CModMatrixSourceDropdown*>(v);
            if (source->getValue() < 1.0f)
                continue;
            ++chosen;
            char title[256] = {}, text[256] = {};
            source->GetTooltip(title, text, 255);
            EXPECT_STRNE(text, "") << title << " shows no name for source " << source->getValue();
            EXPECT_GT(testsupport::CountColours(Picture(source), 8), 2) << title << " draws no name";
        }
        EXPECT_GE(chosen, 3);

        // Each row's controls: inside the list, clear of its scrollbar, and found under the pointer.
        for (CView* v : OfClass("CModMatrixParameterDropdown"))
        {
            CView* row = v->getParentView();
            ASSERT_NE(row, nullptr);
            for (CView* control : ControlsOf(row))
            {
                const VSTGUI::CRect at = testsupport::FrameRectOf(control);
                EXPECT_GE(at.left, inside.left) << ClassOf(control);
                EXPECT_LE(at.right, inside.right - kScrollbarRoom) << ClassOf(control) << " reaches under the scrollbar";
                EXPECT_LE(at.bottom, inside.bottom) << ClassOf(control);
                user->MoveTo(CentreOf(control));
                EXPECT_TRUE(Until([&] { return UnderPointer() == control; }, 5.0))
                    << "the pointer over " << ClassOf(control) << " does not find it";
            }
        }

        // The first row's switch, clicked: its routing goes off.
        auto switches = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
        ASSERT_FALSE(switches.empty());
        auto* on = dynamic_cast<CBaseControl*>(switches.front());
        CParameter* off = on->GetParameter();
        const float before = off->GetScaledValue();
        Click(on);
        EXPECT_TRUE(Until([&] { return off->GetScaledValue() != before; })) << "the switch did not take the click";
    }
}

TEST_P(MatrixPage, OneClickSwitchesTheRoutingOfARowThatIsNotSelected)
{
    const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Synth Pad/Bell Partial Pad.vlpr";
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        ASSERT_EQ(Synth()->LoadPresetFile(preset.c_str(), -1, nullptr, 0, false), 0);
        Settle();
        Click(Tab("Matrix"));
        CModMatrixViewContainer* list = nullptr;
        ASSERT_TRUE(Until([&] { return (list = List()) != nullptr && !OfClass("CModMatrixParameterDropdown").empty(); }));
        Settle();
        // Every row's switch in turn, each row unselected when its switch is clicked (the row
        // before it is, by its own click): one click switches its routing.
        auto switches = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
        ASSERT_GE(switches.size(), 2u);
        for (size_t i = 0; i < switches.size(); ++i)
        {
            SCOPED_TRACE(i);
            // The switches of the page, found again: a click may lay the page out anew.
            auto now = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
            ASSERT_EQ(now.size(), switches.size());
            auto* on = dynamic_cast<CBaseControl*>(now[i]);
            CView* row = on->getParentView();
            while (row && row->getParentView() != list)
                row = row->getParentView();
            ASSERT_NE(row, nullptr);
            const int entry = list->EntryOfRow(row);
            ASSERT_GE(entry, 0);
            ASSERT_NE(list->GetHighlightedEntry(), entry);
            CParameter* routing = on->GetParameter();
            const float before = routing->GetScaledValue();
            const testsupport::SScreenImage unswitched = Picture(on);
            Click(on);
            EXPECT_TRUE(Until([&] { return routing->GetScaledValue() != before; }, 5.0))
                << "the first click on an unselected row's switch did not switch it";
            // The switch shows what it switched: the row laid out anew must not show the old value.
            now = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
            ASSERT_EQ(now.size(), switches.size());
            on = dynamic_cast<CBaseControl*>(now[i]);
            EXPECT_TRUE(Until([&] { return on->getValue() == routing->GetScaledValue() && testsupport::CountChangedPixels(Picture(on), unswitched) > 0; }, 5.0))
                << "the switch shows " << on->getValue() << " for a routing now " << routing->GetScaledValue();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, MatrixPage, kAllHosts, HostParamName);
