// Tooltips read with the pointer resting on a control, in each host: the undo button names the
// edit it would undo, and says so when there is none.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"

using namespace walkthrough;

namespace
{
class Tooltips : public CWalkthroughTest
{
protected:
    std::pair<std::string, std::string> Hover(CView* view)
    {
        user->MoveTo(CentreOf(view));
        EXPECT_TRUE(Until([&] { return UnderPointer() == view; }));
        char title[256] = {}, text[256] = {};
        if (auto* base = dynamic_cast<CBaseView*>(view))
            base->GetTooltip(title, text, 255);
        return {title, text};
    }
};
}  // namespace

TEST_P(Tooltips, TheUndoButtonNamesTheEditItWouldUndo)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    CView* undo = Titled("Undo", "COnOffButton2");
    ASSERT_NE(undo, nullptr);
    auto [title, text] = Hover(undo);
    EXPECT_EQ(title, "Undo Last Edit");
    EXPECT_EQ(text, "Nothing to undo");

    CView* knob = ControlOf("mvlm", "CMultiKnob");
    ASSERT_NE(knob, nullptr);
    DragBy(knob, 0, 40);
    std::tie(title, text) = Hover(undo);
    EXPECT_EQ(title, "Undo Last Edit");
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "Nothing to undo");
    EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << "the text is a value: " << text;
}

INSTANTIATE_TEST_SUITE_P(Hosts, Tooltips, kAllHosts, HostParamName);
