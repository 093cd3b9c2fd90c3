// The About dialog's greeting at the editor's first opening of a run: it comes when it is due (a day
// after it was last shown, or after a run that saw newer news), never every session, and the time
// it was shown is kept for the next run.
// Before the fixture: Xlib's macros would clash with its names.
#include "gui/root/Velmora2Frame.h"

#include "tools/walkthrough/WalkthroughFixture.h"

#include <ctime>

using namespace walkthrough;

namespace
{
class Greeting : public CWalkthroughTest
{
protected:
    static long long Now() { return static_cast<long long>(std::time(nullptr)); }
    // The window has drawn, the job its first drawing posted has run and the editor idled on.
    bool FirstDrawAnswered()
    {
        uint64_t drawnAt = 0;
        return Until([&] {
            if (!CVelmora2Frame::HasDrawnMainFrame() || Editor()->GetPendingGuiJobCount() != 0)
                return false;
            if (!drawnAt)
                drawnAt = Editor()->GetIdlePassCount();
            return Editor()->GetIdlePassCount() > drawnAt + 3;
        });
    }
    std::string SavedDisplayTime() const
    {
        const std::string text = enginetest::ReadText(UserSettingsPath());
        const std::string key = "Last About Dialog Display Time=";
        const size_t at = text.find(key);
        return at == std::string::npos ? "" : text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    }
};
}  // namespace

TEST_P(Greeting, AHostUserGreetedAnHourAgoIsNotGreetedAgain)
{
    const std::string anHourAgo = std::to_string(Now() - 3600);
    greetedAtFirstOpening = false;
    ASSERT_TRUE(OpenEditor("VL3 Default", "Last About Dialog Display Time=" + anHourAgo + "\nLast News Changed=no\n"));
    ASSERT_TRUE(FirstDrawAnswered());
    EXPECT_EQ(Dialog(), nullptr) << "the About dialog greeted again within the day";
    // The editor takes the pointer at once: a click on a tab goes to the tab, not to a dialog.
    CView* matrix = Tab("Matrix");
    ASSERT_NE(matrix, nullptr);
    Click(matrix);
    EXPECT_TRUE(Until([&] { return dynamic_cast<CGroupButton*>(matrix)->IsSelected(); }));
    host.reset();
    EXPECT_EQ(anHourAgo, SavedDisplayTime());
}

TEST_P(Greeting, AUserLastGreetedYesterdayIsGreetedOnceAndTheTimeIsKept)
{
    const long long before = Now();
    // OpenEditor waits for the greeting and closes it as a user does.
    ASSERT_TRUE(OpenEditor("VL3 Default", "Last About Dialog Display Time=" + std::to_string(before - 25 * 3600) +
                                              "\nLast News Changed=no\n"));
    host.reset();
    const std::string saved = SavedDisplayTime();
    ASSERT_FALSE(saved.empty());
    EXPECT_GE(std::stoll(saved), before);
    EXPECT_LE(std::stoll(saved), Now());
}

INSTANTIATE_TEST_SUITE_P(Hosts, Greeting, kAllHosts, HostParamName);
