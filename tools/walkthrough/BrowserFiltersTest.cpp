// The preset browser's filter buttons while the musician steps through presets: each keeps its
// text ("(All)" while it filters nothing) and stays drawn, in both installed skins.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/browser/PresetBrowserLabel.h"

using namespace walkthrough;

namespace
{
class BrowserFilters : public CWalkthroughTest
{
protected:
    std::vector<CPresetBrowserLabelView*> Labels() const
    {
        std::vector<CPresetBrowserLabelView*> labels;
        for (CView* v : Shown([](CView* v) { return dynamic_cast<CPresetBrowserLabelView*>(v) != nullptr; }))
            labels.push_back(static_cast<CPresetBrowserLabelView*>(v));
        return labels;
    }
    // Every filter button shows "(All)" and its text is on the screen.
    void ExpectAllShown(const char* when)
    {
        SCOPED_TRACE(when);
        const auto labels = Labels();
        ASSERT_GE(labels.size(), 4u);
        for (CPresetBrowserLabelView* label : labels)
        {
            SCOPED_TRACE(ParameterIdOf(label));
            EXPECT_STREQ(label->GetText(), "(All)");
            EXPECT_TRUE(Until([&] { return testsupport::CountColours(Picture(label), 4) > 1; }))
                << "the filter button is drawn blank";
        }
    }
};
}  // namespace

TEST_P(BrowserFilters, FilterButtonsKeepTheirTextThroughPresetSteps)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        ExpectAllShown("at the opening");
        CView* next = ControlOf("PNEX");
        ASSERT_NE(next, nullptr);
        for (int step = 0; step < 4; ++step)
        {
            const std::string before = Synth()->GetPresetName() ? Synth()->GetPresetName() : "";
            Click(next);
            ASSERT_TRUE(Until([&] {
                const char* now = Synth()->GetPresetName();
                return now && before != now;
            })) << "no preset was loaded";
            Settle();
        }
        ExpectAllShown("after four steps to the next preset");
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, BrowserFilters, kAllHosts, HostParamName);
