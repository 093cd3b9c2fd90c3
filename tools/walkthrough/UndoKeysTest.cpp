// Undo and redo from the keyboard, in each host with the host's own window holding the focus (as
// Ardour's does): a knob dragged, Ctrl+Z puts it back (its parameter, its picture and the sound),
// Ctrl+Shift+Z does the drag again.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"
#include "testsupport/X11KeyboardInput.h"

using namespace walkthrough;

namespace
{
class UndoKeys : public CWalkthroughTest
{
};
}  // namespace

TEST_P(UndoKeys, CtrlZAndCtrlShiftZUndoAndRedoAKnobEdit)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    auto knobs = Shown([](CView* v) { return dynamic_cast<CMultiKnob*>(v) && ParameterIdOf(v) == "mvlm"; });
    ASSERT_FALSE(knobs.empty());
    CView* knob = knobs.front();
    CParameter* volume = dynamic_cast<CBaseControl*>(knob)->GetParameter();
    ASSERT_NE(volume, nullptr);
    host->Note(60, 100);
    const double loud = Rms(Hear(24000), 12000);
    ASSERT_GT(loud, 1e-4) << "no sound from a held note";
    // The pictures are taken with the pointer resting in the editor's corner, away from the
    // knob's tooltip; the keys still go to the editor's window under it.
    const auto rest = [&] {
        user->MoveTo(user->ToScreen(testsupport::FrameWindow(Frame()), 3, 3));
        Settle();
    };
    rest();
    const int32_t start = volume->GetValue();
    const auto startPicture = Picture(knob);

    DragBy(knob, 0, 80);
    rest();
    const double quiet = Rms(Hear(24000), 12000);
    ASSERT_LT(quiet, loud * 0.8);
    // Read once the edit's ramp has played out.
    const int32_t edited = volume->GetValue();
    ASSERT_LT(edited, start) << "the drag did not turn the knob";
    ASSERT_TRUE(Until([&] { return testsupport::CountChangedPixels(startPicture, Picture(knob)) > 0; }));
    // Taken once the knob has finished redrawing: two pictures in a row agree.
    testsupport::SScreenImage editedPicture = Picture(knob);
    ASSERT_TRUE(Until([&] {
        const auto now = Picture(knob);
        const bool same = testsupport::CountChangedPixels(editedPicture, now) == 0;
        editedPicture = now;
        return same;
    }));
    const int turned = testsupport::CountChangedPixels(startPicture, editedPicture);
    // The keys go where the server sends them: a plug-in host keeps the focus on its own window,
    // and the editor's window under the pointer inside it gets them.
    const bool plugIn = GetParam() != EHost::kStandalone;
    if (plugIn)
        EXPECT_EQ(user->FocusedWindow(), Window(host->TopLevel()));
    EXPECT_EQ(testsupport::KeyboardTarget(user->GetDisplay()), testsupport::FrameWindow(Frame()));

    user->Tap(XK_z, {XK_Control_L});
    EXPECT_TRUE(Until([&] { return volume->GetValue() == start; })) << "Ctrl+Z left " << volume->GetValue();
    EXPECT_TRUE(Until([&] { return testsupport::CountChangedPixels(startPicture, Picture(knob)) == 0; }))
        << "the knob does not show the value it was put back to";
    const double undone = Rms(Hear(24000), 12000);
    EXPECT_GT(undone, loud * 0.9) << loud << " -> " << undone;

    user->Tap(XK_z, {XK_Control_L, XK_Shift_L});
    // The ramp of the drag may end a step short of where the redo sets the value.
    EXPECT_TRUE(Until([&] { return std::abs(volume->GetValue() - edited) <= 1; })) << "Ctrl+Shift+Z left " << volume->GetValue();
    // The step the ramp may have fallen short by may show; the turn shows far more.
    EXPECT_TRUE(Until([&] { return testsupport::CountChangedPixels(editedPicture, Picture(knob)) * 10 < turned; }))
        << "the knob does not show the value it was turned to again";
    const double redone = Rms(Hear(24000), 12000);
    EXPECT_LT(redone, loud * 0.8) << loud << " -> " << redone;
    if (plugIn)
        EXPECT_EQ(user->FocusedWindow(), Window(host->TopLevel()));
    host->Note(60, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, UndoKeys, kAllHosts, HostParamName);
