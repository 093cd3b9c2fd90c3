// Undo on the Matrix page as a musician uses it, in both installed skins and the three hosts: a
// row's switch clicked off and on again, then its depth knob set to its default from the knob's
// context menu. Each Undo click takes back exactly the last of those edits, and the tabs above
// the page keep showing the page that is shown.
#include "gui/controls/Buttons.h"
#include "gui/framework/CommandHistory.h"
#include "gui/modviews/ModMatrixControls.h"
#include "gui/modviews/ModMatrixView.h"
#include "presettree/ModulationMatrix.h"
#include "tools/walkthrough/MatrixWalkthrough.h"

using namespace walkthrough;

namespace
{
// Row top of "Set value to default" in a knob's context menu: a title line, a separator, then it.
constexpr int kSetDefaultRow = 31;

class MatrixUndo : public CMatrixWalkthrough
{
protected:
    // The shown control of one matrix entry's parameter.
    CBaseControl* ControlOfEntry(CChunkInstance* entry, int index) const
    {
        CParameter* p = entry->GetParameter(index);
        auto found = Shown([p](CView* v) {
            auto* c = dynamic_cast<CBaseControl*>(v);
            return c && c->GetParameter() == p;
        });
        return found.empty() ? nullptr : dynamic_cast<CBaseControl*>(found.front());
    }
    // Whether the tab strip above the right column lights the tab titled so, and only that one.
    bool OnlyLit(const char* title) const
    {
        int lit = 0;
        bool right = false;
        for (const char* t : {"Presets", "Matrix", "Products", "Settings"})
        {
            auto* tab = dynamic_cast<CGroupButton*>(Tab(t));
            if (tab && tab->IsSelected())
            {
                ++lit;
                right = right || std::strcmp(t, title) == 0;
            }
        }
        return lit == 1 && right;
    }
};
}  // namespace

TEST_P(MatrixUndo, EachUndoTakesBackTheLastEditAndTheTabsKeepThePage)
{
    const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Bass/Rubber Saw Bass.vlpr";
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CModMatrixViewContainer* list = LoadAndOpenMatrix(preset);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(OnlyLit("Matrix"));
        CCommandHistory* history = Editor()->GetHistory();
        ASSERT_NE(history, nullptr);
        const int done = history->GetIndex();

        // The first row whose depth is away from its default.
        auto switches = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
        ASSERT_FALSE(switches.empty());
        CChunkInstance* entry = nullptr;
        for (CView* v : switches)
        {
            CChunkInstance* e = dynamic_cast<CBaseControl*>(v)->GetParameter()->GetOwner();
            CParameter* d = e->GetParameter(CModMatrixEntryChunkInstance::kDepth);
            if (d && d->GetScaledValue() != d->GetDefaultScaledValue() && ControlOfEntry(e, CModMatrixEntryChunkInstance::kDepth))
            {
                entry = e;
                break;
            }
        }
        ASSERT_NE(entry, nullptr) << "no row's depth is away from its default";
        CParameter* routing = entry->GetParameter(CModMatrixEntryChunkInstance::kDisabled);
        CParameter* depth = entry->GetParameter(CModMatrixEntryChunkInstance::kDepth);
        const float depthBefore = depth->GetScaledValue();
        const float onValue = routing->GetScaledValue();

        // Off, on again, and the depth to its default: three edits.
        Click(ControlOfEntry(entry, CModMatrixEntryChunkInstance::kDisabled));
        ASSERT_TRUE(Until([&] { return routing->GetScaledValue() != onValue; })) << "the switch did not go off";
        const float offValue = routing->GetScaledValue();
        Click(ControlOfEntry(entry, CModMatrixEntryChunkInstance::kDisabled));
        ASSERT_TRUE(Until([&] { return routing->GetScaledValue() == onValue; })) << "the switch did not go on again";
        ASSERT_TRUE(ChooseMenuRow(ControlOfEntry(entry, CModMatrixEntryChunkInstance::kDepth), kSetDefaultRow, Button3))
            << "the depth knob's menu did not come";
        ASSERT_TRUE(Until([&] { return depth->GetScaledValue() == depth->GetDefaultScaledValue(); }))
            << "the depth did not go to its default";
        EXPECT_EQ(history->GetIndex(), done + 3) << "three edits are not three steps of the history";
        EXPECT_TRUE(OnlyLit("Matrix"));

        // Each Undo click takes back one of them, the last first.
        struct SStep
        {
            const char* what;
            float depth;
            float routing;
        };
        const SStep steps[] = {
            {"the depth set to its default", depthBefore, onValue},
            {"the switch turned on", depthBefore, offValue},
            {"the switch turned off", depthBefore, onValue},
        };
        for (const SStep& step : steps)
        {
            SCOPED_TRACE(step.what);
            CView* undo = MainDialogControlShown(8);
            ASSERT_NE(undo, nullptr);
            Click(undo);
            EXPECT_TRUE(Until([&] { return depth->GetScaledValue() == step.depth && routing->GetScaledValue() == step.routing; }, 5.0))
                << "undo left depth " << depth->GetScaledValue() << " (wanted " << step.depth << "), switch "
                << routing->GetScaledValue() << " (wanted " << step.routing << ")";
            // The page shown stays, and its tab alone is lit.
            EXPECT_NE(List(), nullptr) << "the Matrix page went away";
            EXPECT_TRUE(OnlyLit("Matrix")) << "the tabs no longer show the Matrix page";
        }
        EXPECT_EQ(history->GetIndex(), done);
    }
}

// A preset loaded from the browser's list while its Presets page showed, then the Matrix page
// turned to and a row switched off: undoing the switch and then the load leaves the Matrix page
// up, its tab the one lit.
TEST_P(MatrixUndo, UndoingAListLoadKeepsThePageShownAndItsTab)
{
    ASSERT_TRUE(OpenEditor("VL 3.5 Tranquil Blue"));
    auto lists = OfClass("CPresetListbox");
    ASSERT_EQ(lists.size(), 1u);
    CCommandHistory* history = Editor()->GetHistory();
    ASSERT_NE(history, nullptr);
    CParameter* name = Synth()->GetRoot()->FindParameter("PNAM");
    ASSERT_NE(name, nullptr);
    char before[256] = {}, now[256] = {};
    name->GetValueText(before, 255, 0);
    const auto r = testsupport::ScreenRectOf(*user, lists.front());
    user->Click({r.left + r.width / 2, r.top + 8});
    ASSERT_TRUE(Until([&] {
        Hear(512);
        name->GetValueText(now, 255, 0);
        return std::strcmp(now, before) != 0;
    })) << "no preset loaded";
    Settle(40);
    ASSERT_EQ(history->GetCount(), 1);

    Click(Tab("Matrix"));
    CModMatrixViewContainer* list = nullptr;
    ASSERT_TRUE(Until([&] { return (list = List()) != nullptr; }));
    Settle();
    ASSERT_TRUE(OnlyLit("Matrix"));
    // An edit on the page when it has a row; the load alone otherwise.
    auto switches = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
    if (!switches.empty())
    {
        CParameter* routing = dynamic_cast<CBaseControl*>(switches.front())->GetParameter();
        const float on = routing->GetScaledValue();
        Click(switches.front());
        ASSERT_TRUE(Until([&] { return routing->GetScaledValue() != on; }));
        ASSERT_EQ(history->GetCount(), 2);
        Click(MainDialogControlShown(8));
        ASSERT_TRUE(Until([&] { return history->GetIndex() == 0; }));
        Settle();
        EXPECT_TRUE(OnlyLit("Matrix")) << "undoing the switch lit another tab";
    }
    Click(MainDialogControlShown(8));
    char back[256] = {};
    ASSERT_TRUE(Until([&] {
        Hear(512);
        name->GetValueText(back, 255, 0);
        return std::strcmp(back, before) == 0;
    })) << "Undo left " << back << ", not " << before;
    Settle(40);
    EXPECT_NE(List(), nullptr) << "the Matrix page went away";
    EXPECT_TRUE(OnlyLit("Matrix")) << "the tabs no longer show the Matrix page";
}

INSTANTIATE_TEST_SUITE_P(Hosts, MatrixUndo, kAllHosts, HostParamName);
