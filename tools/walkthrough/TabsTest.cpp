// Every tab of the main window, in both installed skins and the three hosts: a click on it shows
// its page (a view only that page holds comes into view, the page before leaves it) and the tab
// stays the one lit.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Buttons.h"

using namespace walkthrough;

namespace
{
// A tab, and what only its page shows: a view of that class, with that parameter id or caption.
struct STab
{
    const char* title;
    const char* pageClass;
    const char* pageParameter;  // "" for any
    const char* pageCaption;    // "" for any
};

const STab kRightColumn[] = {
    {"Matrix", "CModMatrixViewContainer", "", ""},
    {"Products", "CProductListbox", "", ""},
    {"Settings", "CTextboxControl", "USRN", ""},
    {"Presets", "CPresetListbox", "", ""},
};
const STab kLayerPages[] = {
    {"Routing", "CRoutingView", "", ""},
    {"Effects", "CFXMultiView", "", ""},
    {"Sequencer", "COnOffButton2", "bp", "Sequencer"},
    {"Arpeggiator", "COnOffButton2", "bp", "Arpeggiator"},
    {"Layer", "CMultiKnob", "lygn", ""},
};

class Tabs : public CWalkthroughTest
{
protected:
    std::vector<CView*> PageViews(const STab& t) const
    {
        return Shown([&](CView* v) {
            if (ClassOf(v) != t.pageClass)
                return false;
            if (*t.pageParameter && ParameterIdOf(v) != t.pageParameter)
                return false;
            return !*t.pageCaption || TitleOf(v) == t.pageCaption;
        });
    }
    void WalkTabs(const STab* tabs, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const STab& t = tabs[i];
            SCOPED_TRACE(t.title);
            CView* tab = Tab(t.title);
            ASSERT_NE(tab, nullptr);
            const STab& before = tabs[(i + count - 1) % count];
            Click(tab);
            EXPECT_TRUE(Until([&] { return !PageViews(t).empty(); })) << "the page of " << t.title << " did not show";
            EXPECT_TRUE(PageViews(before).empty()) << "the page of " << before.title << " is still shown";
            auto* button = dynamic_cast<CGroupButton*>(tab);
            EXPECT_TRUE(button && button->IsSelected()) << t.title << " is not lit";
            // The pointer over the page finds the page's own view there.
            if (auto views = PageViews(t); !views.empty())
            {
                user->MoveTo(CentreOf(views.front()));
                CView* under = UnderPointer();
                EXPECT_TRUE(under && testsupport::IsWithin(under, views.front()))
                    << "the pointer over the page finds " << (under ? ClassOf(under) : "nothing");
            }
        }
    }
};
}  // namespace

TEST_P(Tabs, RightColumnTabsShowTheirPagesInEachSkin)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        WalkTabs(kRightColumn, std::size(kRightColumn));
    }
}

TEST_P(Tabs, LayerPageTabsShowTheirPagesInEachSkin)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        WalkTabs(kLayerPages, std::size(kLayerPages));
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Tabs, kAllHosts, HostParamName);
