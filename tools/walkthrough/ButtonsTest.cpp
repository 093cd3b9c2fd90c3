// Buttons that act rather than hold a setting look as they did once the action is over, and a
// program setting leaves the undo history alone: in both installed skins and the three hosts.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Buttons.h"

using namespace walkthrough;

namespace
{
class Buttons : public CWalkthroughTest
{
protected:
    // The button as the screen shows it with the pointer away from it.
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

TEST_P(Buttons, OptionsMenuAndAllNotesOffLeaveTheirButtonsUnlit)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        // "Options" opens the preset menu; dismissed, the button is as it was.
        CView* options = Titled("Options", "CPushButton");
        ASSERT_NE(options, nullptr);
        const auto optionsBefore = Resting(options);
        EXPECT_TRUE(ClickAndAnswerMenu(options, &CWalkthroughTest::PressOutside)) << "no menu from Options";
        EXPECT_EQ(dynamic_cast<CPushButton*>(options)->GetState(), 0);
        EXPECT_TRUE(LooksAsBefore(options, optionsBefore)) << "Options stays lit";

        // "All Notes Off" on the Presets page silences a held note and goes back to off.
        Click(Tab("Presets"));
        CView* panic = Titled("All Notes Off", "COnOffButton2");
        ASSERT_NE(panic, nullptr);
        host->Note(64, 100);
        ASSERT_GT(Rms(Hear(8192), 4096), 1e-4);
        const auto panicBefore = Resting(panic);
        Click(panic);
        EXPECT_TRUE(Until([&] { return Rms(Hear(4096)) < 1e-5; })) << "the note still sounds";
        EXPECT_FALSE(dynamic_cast<COnOffButton2*>(panic)->IsOn());
        EXPECT_TRUE(LooksAsBefore(panic, panicBefore)) << "All Notes Off stays lit";
        host->Note(64, 0);
    }
}

TEST_P(Buttons, TheComputerKeyboardSwitchLeavesUndoDark)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CView* keys = Titled("Keys", "COnOffButton2");
        CView* undo = Titled("Undo", "COnOffButton2");
        ASSERT_NE(keys, nullptr);
        ASSERT_NE(undo, nullptr);
        const auto undoBefore = Resting(undo);
        auto* keysButton = dynamic_cast<COnOffButton2*>(keys);
        const bool wasOn = keysButton->IsOn();
        Click(keys);
        EXPECT_NE(keysButton->IsOn(), wasOn) << "Keys did not switch";
        EXPECT_FALSE(dynamic_cast<COnOffButton2*>(undo)->IsOn());
        EXPECT_TRUE(LooksAsBefore(undo, undoBefore)) << "Undo lit up";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Buttons, kAllHosts, HostParamName);
