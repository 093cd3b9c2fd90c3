// A layer added from the layer tabs' add button plays: with the first layer muted, a held note
// sounds at its pitch from the new layer alone, is gone when the add is undone and comes back
// when it is redone.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/modviews/SynthModulesTabView.h"

using namespace walkthrough;

namespace
{
// The strongest frequency of the signal's tail (the bin's centre, refined by the neighbours).
double DominantFrequency(const std::vector<float>& x, double rate)
{
    size_t n = 1;
    while (n * 2 <= x.size() && n < 16384)
        n *= 2;
    const std::vector<float> tail(x.end() - std::ptrdiff_t(n), x.end());
    const auto spectrum = testsupport::WindowedTransform(tail);
    size_t best = 1;
    for (size_t k = 2; k < n / 2 - 1; ++k)
        if (std::norm(spectrum[k]) > std::norm(spectrum[best]))
            best = k;
    const double a = std::abs(spectrum[best - 1]), b = std::abs(spectrum[best]), c = std::abs(spectrum[best + 1]);
    const double shift = (a - 2 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return (double(best) + shift) * rate / double(n);
}

class AddLayer : public CWalkthroughTest
{
protected:
    CSynthModulesTabView* LayerTabs() const
    {
        auto found = Shown([](CView* v) {
            auto* tabs = dynamic_cast<CSynthModulesTabView*>(v);
            return tabs && std::string(tabs->GetTabKey(0)) == "L1";
        });
        return found.size() == 1 ? dynamic_cast<CSynthModulesTabView*>(found.front()) : nullptr;
    }
    // The centre of one of the tab view's buttons on the screen.
    testsupport::SScreenPoint ButtonPoint(const CSynthModulesTabView* tabs, int button) const
    {
        const VSTGUI::CRect frameRect = testsupport::FrameRectOf(tabs);
        const VSTGUI::CRect& b = tabs->GetRect(button);
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        return {origin.x + int(frameRect.left + (b.left + b.right) / 2),
                origin.y + int(frameRect.top + (b.top + b.bottom) / 2)};
    }
    int LayerCount() const { return Synth()->GetRoot()->GetLayerCount(); }
    // The keys go to the editor's window under the pointer.
    void PointIntoEditor()
    {
        user->MoveTo(user->ToScreen(testsupport::FrameWindow(Frame()), 3, 3));
        Settle();
    }
};
}  // namespace

TEST_P(AddLayer, TheAddedLayerPlaysTheNoteAndFollowsUndoAndRedo)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    ASSERT_EQ(LayerCount(), 1);
    const double rate = host->SampleRate();
    host->Note(69, 110);
    const auto first = Hear(24000);
    ASSERT_GT(Rms(first, 12000), 1e-3) << "the first layer is silent";
    EXPECT_NEAR(DominantFrequency(first, rate), 440.0, 8.0);
    host->Note(69, 0);

    // The first layer muted from its panel: nothing sounds.
    CView* mute = Titled("Mute");
    ASSERT_NE(mute, nullptr);
    Click(mute);
    ASSERT_TRUE(Until([&] { return Parameter("L1.bp") && Parameter("L1.bp")->GetIntValue() == 1; }))
        << "Mute did not reach the first layer";

    // The tabs' add button opens its menu; its first row adds a layer.
    CSynthModulesTabView* tabs = LayerTabs();
    ASSERT_NE(tabs, nullptr);
    ASSERT_TRUE(tabs->IsButtonShown(CSynthModulesTabView::kAdd));
    EXPECT_TRUE(ClickAndAnswerMenu(ButtonPoint(tabs, CSynthModulesTabView::kAdd),
                                   [](testsupport::CUserSession& second, Window menu) {
                                       const testsupport::SScreenRect r = second.WindowRect(menu);
                                       second.Click({r.left + 24, r.top + 14});
                                   }))
        << "no menu from the add button";
    ASSERT_TRUE(Until([&] { return LayerCount() == 2; })) << "no layer was added";
    EXPECT_EQ(Parameter("L1.bp")->GetIntValue(), 1);
    ASSERT_NE(Parameter("L2.bp"), nullptr);
    EXPECT_EQ(Parameter("L2.bp")->GetIntValue(), 0);

    auto heard = [&](const char* when) {
        SCOPED_TRACE(when);
        // A block or two goes by first: a note that starts as the layer comes is not its note.
        Hear(4800);
        host->Note(69, 110);
        const auto sound = Hear(24000);
        host->Note(69, 0);
        const double level = Rms(sound, 12000);
        EXPECT_GT(level, 1e-3) << "the added layer is silent";
        if (level > 1e-3)
            EXPECT_NEAR(DominantFrequency(sound, rate), 440.0, 8.0);
        return level;
    };
    heard("added");

    PointIntoEditor();
    user->Tap(XK_z, {XK_Control_L});
    ASSERT_TRUE(Until([&] { return LayerCount() == 1; })) << "Ctrl+Z left the added layer";
    host->Note(69, 110);
    EXPECT_LT(Rms(Hear(24000), 12000), 1e-5) << "the muted first layer sounds";
    host->Note(69, 0);

    PointIntoEditor();
    user->Tap(XK_z, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(Until([&] { return LayerCount() == 2; })) << "Ctrl+Shift+Z did not bring the layer back";
    heard("redone");
}

INSTANTIATE_TEST_SUITE_P(Hosts, AddLayer, kAllHosts, HostParamName);
