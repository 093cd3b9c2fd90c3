// Every tab of the main window, in both installed skins and the three hosts: a click on it shows
// its page where its tabs are (a view only that page holds comes into view inside the right column
// or the layer panel, every other tab's page leaves), the keyboard stays where it is, and the tab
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
    // Where a group's pages show: below its tabs, from its first tab's left edge to its last tab's
    // right edge (the right column), or to the right column (the layer panel's pages).
    VSTGUI::CRect PageArea(const STab* tabs, size_t count, bool toRightColumn) const
    {
        VSTGUI::CRect area(1e9, 0, -1e9, 1e9);
        for (size_t i = 0; i < count; ++i)
            if (CView* tab = Tab(tabs[i].title))
            {
                const VSTGUI::CRect r = testsupport::FrameRectOf(tab);
                area.left = std::min(area.left, r.left);
                area.right = std::max(area.right, r.right);
                area.top = std::max(area.top, r.bottom);
            }
        if (toRightColumn)
            if (CView* presets = Tab("Presets"))
                area.right = testsupport::FrameRectOf(presets).left;
        return area;
    }
    void WalkTabs(const STab* tabs, size_t count, bool toRightColumn = false)
    {
        const VSTGUI::CRect area = PageArea(tabs, count, toRightColumn);
        // The on-screen keyboard along the bottom is no page of any tab.
        auto keyboards = OfClass("CPianoKeyView");
        if (GetParam() == EHost::kStandalone)
            ASSERT_EQ(keyboards.size(), 1u) << "the standalone shows no keyboard";
        const VSTGUI::CRect keyboard = keyboards.empty() ? VSTGUI::CRect() : testsupport::FrameRectOf(keyboards.front());
        for (size_t i = 0; i < count; ++i)
        {
            const STab& t = tabs[i];
            SCOPED_TRACE(t.title);
            CView* tab = Tab(t.title);
            ASSERT_NE(tab, nullptr);
            Click(tab);
            EXPECT_TRUE(Until([&] { return !PageViews(t).empty(); })) << "the page of " << t.title << " did not show";
            for (CView* v : PageViews(t))
            {
                const VSTGUI::CRect r = testsupport::FrameRectOf(v);
                EXPECT_TRUE(r.left >= area.left && r.right <= area.right && r.top >= area.top)
                    << "the page of " << t.title << " shows a " << ClassOf(v) << " at " << r.left << "," << r.top
                    << " outside its tabs' column " << area.left << "," << area.top << " to " << area.right;
            }
            for (size_t j = 0; j < count; ++j)
                if (j != i)
                    EXPECT_TRUE(PageViews(tabs[j]).empty()) << "the page of " << tabs[j].title << " is still shown";
            if (!keyboards.empty())
            {
                auto now = OfClass("CPianoKeyView");
                EXPECT_TRUE(now.size() == 1 && testsupport::FrameRectOf(now.front()) == keyboard)
                    << "the keyboard left its place";
            }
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
        WalkTabs(kLayerPages, std::size(kLayerPages), true);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Tabs, kAllHosts, HostParamName);
