// The value type-in popup beside its knob, in both installed skins and the three hosts: it hides
// only what its box covers. The knob captions beside its pointer, which spans the gap between the
// knob and the box, stay on the screen while it shows, and everything it hid shows again once it
// has gone.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"

#include <algorithm>
#include <map>

using namespace walkthrough;

namespace
{
// Row top of "Enter value by typing" in a knob's menu: a title line, a separator, "Set to
// default", then this entry.
constexpr int kEnterValueRow = 51;

class ValuePopupCover : public CWalkthroughTest
{
protected:
    void Run(const char* skin)
    {
        ASSERT_TRUE(OpenEditor(skin));
        CView* knob = ControlOf("cf", "CMultiKnob");
        ASSERT_NE(knob, nullptr);
        const auto everything = [](CView*) { return true; };
        const std::vector<CView*> before = Shown(everything);
        std::map<CView*, int> colours;
        for (CView* v : before)
            if (ClassOf(v) == "CLabelView")
                colours[v] = testsupport::CountColours(Picture(v), 8);

        ASSERT_TRUE(ChooseMenuRow(knob, kEnterValueRow, Button3)) << "no menu came";
        ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
        ASSERT_STREQ(Dialog()->GetDialogName(), "Edit Parameter Value");
        Settle();
        CDialogViewContainer* dialog = Dialog();
        // The box in the frame's coordinates, and the whole view with the pointer's gap.
        VSTGUI::CRect box = dialog->GetDialogRect(), whole = dialog->getViewSize();
        if (CView* parent = dialog->getParentView())
        {
            VSTGUI::CPoint origin(0, 0);
            parent->localToFrame(origin);
            box.offset(origin.x, origin.y);
            whole.offset(origin.x, origin.y);
        }
        ASSERT_NE(box, whole) << "the popup was not placed beside the knob";
        const std::vector<CView*> during = Shown(everything);
        int besideThePointer = 0;
        for (CView* v : before)
        {
            if (testsupport::IsWithin(v, dialog))
                continue;
            const VSTGUI::CRect at = testsupport::FrameRectOf(v);
            if (at.rectOverlap(box))
                continue;
            // Not under the box: it shows on.
            const bool shown = std::find(during.begin(), during.end(), v) != during.end();
            EXPECT_TRUE(shown) << ClassOf(v) << " \"" << TitleOf(v) << "\" at " << at.left << "," << at.top << " "
                               << at.right << "," << at.bottom << " vanished beside the popup";
            if (!at.rectOverlap(whole))
                continue;
            ++besideThePointer;
            // A caption beside the pointer is still drawn, not blanked by the popup's view.
            if (shown && colours.count(v) && colours[v] > 2)
                EXPECT_GT(testsupport::CountColours(Picture(v), 8), 2)
                    << "the caption at " << at.left << "," << at.top << " beside the popup is blank";
        }
        EXPECT_GT(besideThePointer, 0) << "nothing lies beside the pointer: the case is not met";

        user->Tap(XK_Escape);
        ASSERT_TRUE(Until([&] { return Dialog() == nullptr; })) << "Escape left the popup open";
        Settle();
        const std::vector<CView*> after = Shown(everything);
        for (CView* v : before)
            EXPECT_NE(std::find(after.begin(), after.end(), v), after.end())
                << ClassOf(v) << " \"" << TitleOf(v) << "\" stays hidden after the popup went";
    }
};
}  // namespace

TEST_P(ValuePopupCover, ThePopupHidesOnlyWhatItsBoxCoversInTheDefaultSkin) { Run("VL3 Default"); }
TEST_P(ValuePopupCover, ThePopupHidesOnlyWhatItsBoxCoversInTranquilBlue) { Run("VL 3.5 Tranquil Blue"); }

INSTANTIATE_TEST_SUITE_P(Hosts, ValuePopupCover, kAllHosts, HostParamName);
