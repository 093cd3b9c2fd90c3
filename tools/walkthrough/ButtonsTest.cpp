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

TEST_P(Buttons, TheComputerKeyboardSwitchAndThePageTabsLeaveUndoDark)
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
        // Choosing what a page shows is no edit of the sound either.
        for (const char* tab : {"Effects", "Matrix", "Layer", "Presets"})
        {
            Click(Tab(tab));
            EXPECT_FALSE(dynamic_cast<COnOffButton2*>(undo)->IsOn()) << tab;
            EXPECT_TRUE(LooksAsBefore(undo, undoBefore)) << "Undo lit up after " << tab;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Buttons, kAllHosts, HostParamName);

// A factory preset loaded by a click in the list, with no edit after it, leaves Save as it was.
TEST_P(Buttons, LoadingAFactoryPresetLeavesSaveUnlit)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CView* save = Titled("Save", "CPushButton");
        auto lists = OfClass("CPresetListbox");
        ASSERT_NE(save, nullptr);
        ASSERT_EQ(lists.size(), 1u);
        const auto saveBefore = Resting(save);
        CParameter* name = Synth()->GetRoot()->FindParameter("PNAM");
        ASSERT_NE(name, nullptr);
        char before[256] = {};
        name->GetValueText(before, 255, 0);
        // The list's first row.
        const auto r = testsupport::ScreenRectOf(*user, lists.front());
        user->Click({r.left + r.width / 2, r.top + 8});
        char now[256] = {};
        EXPECT_TRUE(Until([&] {
            Hear(512);
            name->GetValueText(now, 255, 0);
            return std::strcmp(now, before) != 0;
        })) << "no preset loaded";
        Settle(40);
        EXPECT_EQ(dynamic_cast<CPushButton*>(save)->GetState(), 0);
        EXPECT_TRUE(LooksAsBefore(save, saveBefore)) << "Save is lit after loading " << now;
    }
}
