// Tooltips read with the pointer resting on a control, in each host: the undo button names the
// edit it would undo, and says so when there is none; no button of the main window reads as a bare
// number.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Buttons.h"
#include "gui/controls/Knobs.h"

#include <regex>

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

namespace
{
bool IsButton(CView* v)
{
    return dynamic_cast<COnOffButton2*>(v) || dynamic_cast<CPushButton*>(v) || dynamic_cast<CGroupButton*>(v) ||
           dynamic_cast<CTriStateButton*>(v) || dynamic_cast<CUpDownButton*>(v);
}
}  // namespace

class ButtonTooltips : public Tooltips
{
public:
    void Run(const char* skin)
    {
        SCOPED_TRACE(skin);
        ASSERT_TRUE(OpenEditor(skin));
        const std::regex bareNumber("[-+]?[0-9]+([.][0-9]+)?");
        // The preset arrows first: they read "Previous Preset 0.000" once.
        CView* previous = nullptr;
        for (CView* v : Shown(IsButton))
            if (ParameterIdOf(v) == "PPRE")
                previous = v;
        ASSERT_NE(previous, nullptr) << "no previous-preset button shows";
        auto [title, text] = Hover(previous);
        EXPECT_EQ(title, "Previous Preset");
        EXPECT_FALSE(std::regex_match(text, bareNumber)) << "the hint reads " << title << " " << text;

        int read = 0;
        for (CView* v : Shown(IsButton))
        {
            user->MoveTo(CentreOf(v));
            if (!Until([&] { return UnderPointer() == v; }, 2.0))
                continue;  // covered by another view where its centre is
            ++read;
            char t[256] = {}, x[256] = {};
            dynamic_cast<CBaseView*>(v)->GetTooltip(t, x, 255);
            EXPECT_FALSE(std::regex_match(std::string(x), bareNumber))
                << ClassOf(v) << " " << ParameterIdOf(v) << " reads \"" << t << "\" \"" << x << "\"";
        }
        EXPECT_GT(read, 10);
    }
};

TEST_P(ButtonTooltips, NoButtonReadsAsANumberInTheDefaultSkin) { Run("VL3 Default"); }
TEST_P(ButtonTooltips, NoButtonReadsAsANumberInTranquilBlue) { Run("VL 3.5 Tranquil Blue"); }

INSTANTIATE_TEST_SUITE_P(Hosts, ButtonTooltips, kAllHosts, HostParamName);

