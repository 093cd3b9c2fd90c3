// A tooltip's window lies over other controls (a wide hint under a large view covers the tabs below
// it): a click there reaches the control the user sees through it, as with every desktop's hints.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Buttons.h"

using namespace walkthrough;

namespace
{
constexpr uint32_t kTooltipColour = 0xFFFFE1;

// The hint's window as the X server has it: a mapped override-redirect child of the root that
// shows the hint's pale yellow.
bool FindTooltipWindow(const testsupport::CUserSession& user, testsupport::SScreenRect& out)
{
    Display* d = user.GetDisplay();
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = count; i-- > 0 && !found;)
    {
        XWindowAttributes a {};
        if (!XGetWindowAttributes(d, children[i], &a) || !a.override_redirect || a.map_state != IsViewable)
            continue;
        const testsupport::SScreenRect r {a.x + a.border_width, a.y + a.border_width, a.width, a.height};
        if (r.width > 8 && r.height > 8 && user.PixelAt({r.left + 2, r.top + 2}) == kTooltipColour)
        {
            out = r;
            found = true;
        }
    }
    if (children)
        XFree(children);
    return found;
}

class TooltipWindow : public CWalkthroughTest
{
};
}  // namespace

TEST_P(TooltipWindow, AClickOnATabUnderAShownHintSwitchesThePage)
{
    ASSERT_TRUE(OpenEditor("VL 3.5 Tranquil Blue"));
    // The module strip above the page tabs: its hint is three lines wide and shows under the
    // strip, over the tabs.
    CView* effects = Tab("Effects");
    ASSERT_NE(effects, nullptr);
    const testsupport::SScreenRect tabRect = testsupport::ScreenRectOf(*user, effects);
    testsupport::SScreenRect hint;
    bool shown = false;
    for (int above = 12; above <= 60 && !shown; above += 12)
    {
        user->MoveTo({tabRect.left + tabRect.width / 2, tabRect.top - above});
        shown = Until([&] { return FindTooltipWindow(*user, hint); }, 4.0) && hint.top <= tabRect.top + tabRect.height / 2;
    }
    ASSERT_TRUE(shown) << "no hint showed over the page tabs";

    CView* covered = nullptr;
    testsupport::SScreenPoint where;
    for (const char* title : {"Effects", "Sequencer", "Arpeggiator", "Routing"})
    {
        CView* tab = Tab(title);
        if (!tab)
            continue;
        const testsupport::SScreenRect r = testsupport::ScreenRectOf(*user, tab);
        // A point of the tab the hint covers.
        const int top = std::max(r.top, hint.top), bottom = std::min(r.top + r.height, hint.top + hint.height);
        const int left = std::max(r.left, hint.left), right = std::min(r.left + r.width, hint.left + hint.width);
        auto* button = dynamic_cast<CGroupButton*>(tab);
        if (top < bottom && left < right && button && !button->IsSelected())
        {
            covered = tab;
            where = {(left + right) / 2, (top + bottom) / 2};
            break;
        }
    }
    ASSERT_NE(covered, nullptr) << "no page tab lies under the hint at " << hint.left << "," << hint.top << " "
                                << hint.width << "x" << hint.height;
    SCOPED_TRACE(TitleOf(covered));
    // A quick flick onto the tab and a click, before the program has seen the pointer arrive (as
    // when it is busy drawing or loading): the server alone decides where the press goes.
    Display* d = user->GetDisplay();
    XTestFakeMotionEvent(d, DefaultScreen(d), where.x, where.y, CurrentTime);
    XTestFakeButtonEvent(d, Button1, True, CurrentTime);
    XTestFakeButtonEvent(d, Button1, False, CurrentTime);
    Settle();
    EXPECT_TRUE(Until([&] { return dynamic_cast<CGroupButton*>(covered)->IsSelected(); }, 5.0))
        << "the click on the tab under the hint was lost";
}

INSTANTIATE_TEST_SUITE_P(Hosts, TooltipWindow, kAllHosts, HostParamName);
