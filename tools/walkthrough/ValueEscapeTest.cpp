// The value type-in popup left with Escape, in each host and with the host keeping the keyboard on
// its own window (as Ardour does): the popup closes and what was typed is not taken.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"
#include "gui/controls/TextBox.h"

using namespace walkthrough;

namespace
{
// Row top of "Enter value by typing" in a knob's menu: a title line, a separator, "Set to
// default", then this entry.
constexpr int kEnterValueRow = 51;

class ValueEscape : public CWalkthroughTest
{
protected:
    void Run(const char* skin)
    {
        ASSERT_TRUE(OpenEditor(skin));
        CView* view = ControlOf("cf", "CMultiKnob");
        ASSERT_NE(view, nullptr);
        CParameter* cutoff = dynamic_cast<CMultiKnob*>(view)->GetParameter();
        ASSERT_NE(cutoff, nullptr);
        const float before = cutoff->GetNormalizedValue();

        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round == 0 ? "Escape while typing" : "Escape on the opened popup");
            ASSERT_TRUE(ChooseMenuRow(view, kEnterValueRow, Button3)) << "no menu came";
            ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
            ASSERT_STREQ(Dialog()->GetDialogName(), "Edit Parameter Value");
            if (round == 0)
            {
                user->Tap(XK_a, {XK_Control_L});
                for (KeySym k : {XK_4, XK_4, XK_0})
                    user->Tap(k);
                auto boxes = testsupport::FindViews(Dialog(), [](CView* v) { return dynamic_cast<CTextboxControl*>(v) != nullptr; });
                ASSERT_FALSE(boxes.empty());
                auto* box = dynamic_cast<CTextboxControl*>(boxes.front());
                ASSERT_TRUE(Until([&] { return std::string(box->GetText()) == "440"; })) << box->GetText();
            }
            user->Tap(XK_Escape);
            EXPECT_TRUE(Until([&] { return Dialog() == nullptr; })) << "Escape left the popup open";
            EXPECT_EQ(cutoff->GetNormalizedValue(), before) << "Escape took the typed value";
            if (Dialog())
                ASSERT_TRUE(CloseDialog());
        }
    }
};
}  // namespace

TEST_P(ValueEscape, EscapeClosesThePopupInTheDefaultSkin) { Run("VL3 Default"); }
TEST_P(ValueEscape, EscapeClosesThePopupInTranquilBlue) { Run("VL 3.5 Tranquil Blue"); }

INSTANTIATE_TEST_SUITE_P(Hosts, ValueEscape, kAllHosts, HostParamName);
