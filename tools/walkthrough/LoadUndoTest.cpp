// A preset loaded by a click in the browser's list, in the three hosts: the load is the one edit
// the history holds, Undo lights up, and Undo brings the preset before it back.
#include "gui/framework/CommandHistory.h"
#include "gui/framework/MasterEditor.h"
#include "tools/walkthrough/WalkthroughFixture.h"

using namespace walkthrough;

namespace
{
class LoadUndo : public CWalkthroughTest
{
};
}  // namespace

TEST_P(LoadUndo, AListLoadIsTheOneEditAndUndoBringsThePresetBefore)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    auto lists = OfClass("CPresetListbox");
    ASSERT_EQ(lists.size(), 1u);
    CCommandHistory* history = Editor()->GetHistory();
    ASSERT_NE(history, nullptr);
    CParameter* name = Synth()->GetRoot()->FindParameter("PNAM");
    ASSERT_NE(name, nullptr);
    char before[256] = {};
    name->GetValueText(before, 255, 0);
    const auto r = testsupport::ScreenRectOf(*user, lists.front());
    user->Click({r.left + r.width / 2, r.top + 8});
    char now[256] = {};
    ASSERT_TRUE(Until([&] {
        Hear(512);
        name->GetValueText(now, 255, 0);
        return std::strcmp(now, before) != 0;
    })) << "no preset loaded";
    Settle(40);
    EXPECT_TRUE(history->CanUndo()) << "the load of " << now << " is no undoable edit";
    EXPECT_EQ(history->GetCount(), 1);
    CView* undo = Titled("Undo", "COnOffButton2");
    ASSERT_NE(undo, nullptr);
    Click(undo);
    char back[256] = {};
    EXPECT_TRUE(Until([&] {
        Hear(512);
        name->GetValueText(back, 255, 0);
        return std::strcmp(back, before) == 0;
    })) << "Undo left " << back << ", not " << before;
}

INSTANTIATE_TEST_SUITE_P(Hosts, LoadUndo, kAllHosts, HostParamName);
