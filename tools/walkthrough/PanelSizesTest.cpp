// Module panel sizes under a musician's hands, in each host and both skins: a new preset's modules
// show their Default panels; the strip's view button offers the sizes, and choosing Narrow (or, for
// the modulation sources, Minimized) shows the other panel in its place, which the pointer finds
// there and the screen shows; a preset saved and loaded again keeps the panels.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/framework/CollectionContainer.h"
#include "testsupport/TestFolders.h"

#include <filesystem>

using namespace walkthrough;

namespace
{
// The rows of the view button's menu: 4 pixels of margin, then 20 per entry.
int RowTop(int entry)
{
    return 4 + 20 * entry;
}

struct SStrip
{
    const char* className;
    int narrowEntry;  // the entry that asks for the strip's smaller panels
    int defaultEntry;
    int smallMode;    // the mode the smaller panels are of
    const char* layerTab;  // the layer page the strip is on ("" for always shown)
};

const SStrip kStrips[] = {
    {"CSynthModulesContainer", 0, 1, CBaseCollectionContainer::kNarrow, ""},
    {"CModulationSourcesContainer", 0, 2, CBaseCollectionContainer::kMinimized, "Layer"},
};

class PanelSizes : public CWalkthroughTest
{
protected:
    CBaseCollectionContainer* Strip(const SStrip& s) const
    {
        auto found = OfClass(s.className);
        return found.empty() ? nullptr : dynamic_cast<CBaseCollectionContainer*>(found.front());
    }
    // A point of a rectangle in the view's parent's coordinates, on the screen.
    testsupport::SScreenPoint OnScreen(const CView* view, const VSTGUI::CRect& local) const
    {
        const VSTGUI::CRect frameRect = testsupport::FrameRectOf(view);
        const VSTGUI::CRect size = view->getViewSize();
        const auto origin = user->ToScreen(testsupport::FrameWindow(view->getFrame()), 0, 0);
        return {origin.x + int(frameRect.left + (local.left + local.right) / 2 - size.left),
                origin.y + int(frameRect.top + (local.top + local.bottom) / 2 - size.top)};
    }
    // Clicks the strip's view button and the menu's entry.
    bool ChooseFromViewMenu(CBaseCollectionContainer* strip, int entry)
    {
        const VSTGUI::CRect button = strip->GetButtonRect(CBaseCollectionContainer::kViewButton);
        const testsupport::SScreenPoint at = OnScreen(strip, button);
        user->MoveTo({at.x - 1, at.y});
        Settle();
        user->MoveTo(at);
        Settle();
        std::vector<Window> before = user->TopLevelWindows();
        std::atomic<bool> returned {false}, came {false};
        std::thread other([&] {
            testsupport::CUserSession second;
            const Window menu = second.WaitForNewTopLevel(before, 10.0);
            if (!menu)
                return;
            came = true;
            XTestFakeButtonEvent(second.GetDisplay(), Button1, False, CurrentTime);
            XSync(second.GetDisplay(), False);
            // The menu takes no choice in its first quarter second.
            usleep(300000);
            const testsupport::SScreenRect r = second.WindowRect(menu);
            second.Click({r.left + 24, r.top + RowTop(entry) + 10});
        });
        user->Click(at);
        returned = true;
        other.join();
        Settle();
        return came;
    }
    // The panel of the strip's first module, and its mode.
    CView* FirstPanel(CBaseCollectionContainer* strip) const
    {
        return strip && strip->GetItemCount() > 0 ? strip->GetItemView(strip->GetDisplayOrder().front()) : nullptr;
    }
    int FirstMode(CBaseCollectionContainer* strip) const
    {
        return strip && strip->GetItemCount() > 0 ? strip->GetItemMode(strip->GetDisplayOrder().front()) : -1;
    }
    CChunkInstance* FirstModule(CBaseCollectionContainer* strip) const
    {
        if (!strip || strip->GetItemCount() == 0 || !strip->GetCollection())
            return nullptr;
        return strip->GetCollection()->FindChild(strip->GetItemKey(strip->GetDisplayOrder().front()));
    }
    // The panel the pointer finds at the first panel's place (its top-left quarter).
    CView* PanelUnderPointer(CBaseCollectionContainer* strip)
    {
        CView* panel = FirstPanel(strip);
        if (!panel)
            return nullptr;
        const testsupport::SScreenRect r = testsupport::ScreenRectOf(*user, panel);
        user->MoveTo({r.left + r.width / 4, r.top + r.height / 2});
        Settle();
        CView* under = UnderPointer();
        for (int i = 0; under && i < strip->GetItemCount(); ++i)
            if (testsupport::IsWithin(under, strip->GetItemView(i)))
                return strip->GetItemView(i);
        return nullptr;
    }
};
}  // namespace

TEST_P(PanelSizes, TheViewButtonShowsTheSmallerPanelsAndALoadKeepsThem)
{
    const std::string file = (testsupport::FreshTestFolder("presets") / "Panel Sizes.vlpr").string();
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        for (const SStrip& s : kStrips)
        {
            SCOPED_TRACE(s.className);
            if (*s.layerTab)
                Click(Tab(s.layerTab));
            CBaseCollectionContainer* strip = Strip(s);
            ASSERT_NE(strip, nullptr);
            ASSERT_GT(strip->GetItemCount(), 0);
            CChunkInstance* module = FirstModule(strip);
            ASSERT_NE(module, nullptr);
            ASSERT_NE(module->GetInterfaceParameter(), nullptr);
            // A new preset's module shows its Default panel.
            EXPECT_EQ(FirstMode(strip), CBaseCollectionContainer::kDefault);
            const float defaultWidth = FirstPanel(strip)->getViewSize().getWidth();
            const auto defaultPicture = Picture(strip);

            ASSERT_TRUE(ChooseFromViewMenu(strip, s.narrowEntry)) << "no menu from the view button";
            ASSERT_TRUE(Until([&] { return FirstMode(strip) == s.smallMode; }))
                << "the strip shows mode " << FirstMode(strip);
            EXPECT_EQ(int(module->GetInterfaceParameter()->GetScaledValue()), s.smallMode);
            CView* small = FirstPanel(strip);
            EXPECT_LT(small->getViewSize().getWidth(), defaultWidth) << "the smaller panel is no narrower";
            EXPECT_EQ(PanelUnderPointer(strip), small) << "the pointer does not find the smaller panel";
            EXPECT_GT(testsupport::CountChangedPixels(defaultPicture, Picture(strip)), 1000)
                << "the screen still shows the Default panels";

            // Saved and loaded again: the modules keep their smaller panels. (The size is editor
            // state of the preset tree: a node's stored values hold no panel size.)
            ASSERT_TRUE(Synth()->SavePresetFile(file.c_str()));
            ASSERT_EQ(Synth()->LoadPresetFile(file.c_str(), -1, nullptr, 0, false), 0);
            Settle();
            strip = Strip(s);
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(FirstMode(strip), s.smallMode) << "the loaded preset shows other panels";
            Settle();
            EXPECT_LT(FirstPanel(strip)->getViewSize().getWidth(), defaultWidth);
            EXPECT_EQ(PanelUnderPointer(strip), FirstPanel(strip));
            // Back to Default for the next strip and skin.
            ASSERT_TRUE(ChooseFromViewMenu(strip, s.defaultEntry));
            ASSERT_TRUE(Until([&] { return FirstMode(strip) == CBaseCollectionContainer::kDefault; }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, PanelSizes, kAllHosts, HostParamName);
