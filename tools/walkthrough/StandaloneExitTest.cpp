// File > Exit in the standalone program, chosen as a person does (the menu bar's File, then its
// last row): the main window closes and the program has let its engine go well before a generous
// deadline. How fast it goes is measured in the benchmarks, not here.
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"
#include "tools/walkthrough/WalkthroughFixture.h"

#include "engine/MidiSynthEngine.h"

using namespace walkthrough;

namespace
{
class StandaloneExit : public CWalkthroughTest
{
};
}  // namespace

TEST_P(StandaloneExit, FileExitClosesTheProgram)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    CVelmoraStandAloneMFCDlg* dialog = host->StandaloneDialog();
    ASSERT_NE(dialog, nullptr);
    mfc::CMenuBar* bar = dialog->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    int file = -1;
    for (int i = 0; i < int(bar->GetMenu().popups.size()); ++i)
        if (mfc::StripMnemonic(bar->GetMenu().popups[size_t(i)].text) == "File")
            file = i;
    ASSERT_GE(file, 0);
    const VSTGUI::CRect title = bar->GetTitleRect(file);
    const auto origin = user->ToScreen(testsupport::FrameWindow(dialog->GetFrame()), 0, 0);
    const testsupport::SScreenPoint at {origin.x + int((title.left + title.right) / 2),
                                        origin.y + int((title.top + title.bottom) / 2)};
    // The test host's own audio thread ends first: the program's playback goes with the program.
    host->StopHearing();
    const bool came = ClickAndAnswerMenu(at, [](testsupport::CUserSession& second, Window menu) {
        // "Exit" is the popup's last row.
        const testsupport::SScreenRect r = second.WindowRect(menu);
        second.Click({r.left + 24, r.top + r.height - 10});
    });
    ASSERT_TRUE(came) << "the File menu did not open";
    const auto chosen = std::chrono::steady_clock::now();
    EXPECT_TRUE(Until([&] { return !dialog->IsWindowOpen() && CMidiSynthEngine::PeekInstance() == nullptr; }, 10.0))
        << "the program did not close after File > Exit";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - chosen).count();
    RecordProperty("exit_seconds", std::to_string(seconds));
}

INSTANTIATE_TEST_SUITE_P(Hosts, StandaloneExit, ::testing::Values(EHost::kStandalone), HostParamName);
