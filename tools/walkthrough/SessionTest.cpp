// The interaction layer itself, in each host: the editor shows in the host's window, the host keeps
// the keyboard focus on its own top-level window, the view under the pointer is the one the
// layer aimed at, and a knob dragged by the pointer changes its parameter, its display and the
// sound.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"

using namespace walkthrough;

namespace
{
class Session : public CWalkthroughTest
{
};
}  // namespace

TEST_P(Session, EditorShowsInTheHostWindowWhichKeepsTheFocus)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    const Window top = Window(host->TopLevel());
    ASSERT_NE(top, 0u);
    // The editor's window lies inside the host's own.
    const Window editor = testsupport::FrameWindow(Frame());
    const auto outer = user->WindowRect(top), inner = user->WindowRect(editor);
    EXPECT_TRUE(outer.Contains({inner.left, inner.top})) << HostName(GetParam());
    EXPECT_EQ(user->FocusedWindow(), top);
    // The pointer over a tab finds that tab through the frame.
    CView* presets = Tab("Presets");
    ASSERT_NE(presets, nullptr);
    user->MoveTo(CentreOf(presets));
    EXPECT_EQ(UnderPointer(), presets);
}

TEST_P(Session, KnobDragChangesTheParameterItsDisplayAndTheSound)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    // The master volume knob, turned down from its start by a drag down.
    auto knobs = Shown([](CView* v) { return dynamic_cast<CMultiKnob*>(v) && ParameterIdOf(v) == "mvlm"; });
    ASSERT_FALSE(knobs.empty());
    CView* knob = knobs.front();
    auto* control = dynamic_cast<CBaseControl*>(knob);
    CParameter* volume = control->GetParameter();
    ASSERT_NE(volume, nullptr);
    host->Note(60, 100);
    const double before = Rms(Hear(24000), 12000);
    ASSERT_GT(before, 1e-4) << "no sound from a held note";
    const int32_t start = volume->GetValue();
    const auto picture = Picture(knob);
    DragBy(knob, 0, 80);
    // The edit reaches the instance with the next blocks the host renders.
    const double after = Rms(Hear(24000), 12000);
    EXPECT_LT(volume->GetValue(), start);
    EXPECT_TRUE(Until([&] { return testsupport::CountChangedPixels(picture, Picture(knob)) > 0; }))
        << "the knob did not redraw";
    EXPECT_LT(after, before * 0.8) << before << " -> " << after;
    host->Note(60, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, Session, kAllHosts, HostParamName);
