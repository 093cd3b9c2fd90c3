// Dialog container: titles, covering and uncovering the views below, moving by the header inside
// the frame, the close box, placement next to a control and closing.
#include "gui/framework/DialogContainer.h"
#include "gui/framework/tests/ContainerTestSupport.h"

#include <cstring>

using namespace VSTGUI;
using namespace containertest;

namespace
{
// A view that records the messages it hears.
class CListeningDialog : public CDialogViewContainer
{
public:
    using CDialogViewContainer::CDialogViewContainer;
    // Records the message before the base class handles it, so it is listed even if that handling
    // triggers further messages. A null message is stored as an empty string.
    void onMessage(UTF8StringPtr message) override
    {
        messages.push_back(message ? message : "");
        CDialogViewContainer::onMessage(message);
    }
    std::vector<std::string> messages;
};

// Fixes a margin of 2 and a header of 12 pixels, which the coordinates in the tests rely on. The
// caller holds the only reference: addView hands it to the parent, and a dialog never added must
// be released with forget.
CListeningDialog* MakeDialog(const CRect& r, CBaseEditor* editor = nullptr, CChunkInstance* node = nullptr,
                             const char* title = "Sample Editor", bool movable = true, CSkinStyle* style = nullptr,
                             CControl* opener = nullptr, const CColor* content = nullptr,
                             CSkinStyle* closeOn = nullptr, CSkinStyle* closeOff = nullptr)
{
    return new CListeningDialog(r, nullptr, editor, nullptr, style, node, false, content, 2, true, movable, 12, title,
                                true, closeOn, closeOff, opener, 0, 0, 0);
}

class DialogTest : public EditorTreeTest
{
};

TEST_F(DialogTest, NameTitleShowsTheNodesPathAndOtherTitlesStayAsGiven)
{
    CChunkInstance* rack = Layer(0)->GetEffectRack();
    // The title "#name" is a placeholder that is replaced by the path of the dialog's node.
    auto* d = MakeDialog(CRect(0, 0, 100, 80), EditorOf(rack), rack, "#name");
    char expected[64] = {};
    rack->GetFullName(expected, nullptr, 32, ':', true);
    // Checks that the expected path has content and a separator; otherwise two empty strings would
    // pass as equal.
    EXPECT_STRNE("", expected);
    EXPECT_NE(nullptr, std::strchr(expected, ':'));
    EXPECT_STREQ(expected, d->GetTitle());
    // Only the whole string "#name" is replaced, so a longer title that begins with it stays
    // literal.
    d->SetTitle("#names and more");
    EXPECT_STREQ("#names and more", d->GetTitle());
    d->SetTitle(nullptr);
    EXPECT_STREQ("", d->GetTitle());
    const std::string longTitle(100, 't');
    d->SetTitle(longTitle.c_str());
    // Titles are cut to 63 characters, and dialog names, below, to 31.
    EXPECT_EQ(63u, std::strlen(d->GetTitle()));
    d->SetDialogName("WaveformEditorDialog-with-a-long-name");
    EXPECT_EQ(31u, std::strlen(d->GetDialogName()));
    d->forget();
}

TEST(DialogContainer, CoversTheViewsBelowWhileShownAndUncoversThemWhenRemoved)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    // Lies wholly inside the dialog's rectangle, whereas the next view starts at 90 and sticks out
    // at the top left, so it has to stay visible.
    auto* under = new CView(CRect(120, 120, 160, 140));
    auto* partly = new CView(CRect(90, 90, 130, 130));
    auto* group = new CViewContainer(CRect(100, 100, 300, 250));
    auto* nested = new CView(CRect(40, 40, 60, 60));  // (140, 140) in the frame
    group->addView(nested);
    f.frame->addView(under);
    f.frame->addView(partly);
    f.frame->addView(group);
    auto* d = MakeDialog(CRect(100, 100, 300, 250));
    // The extra reference keeps the dialog alive after removeView releases the frame's own, so its
    // messages can still be read.
    d->remember();
    f.frame->addView(d);
    EXPECT_FALSE(under->isVisible());
    EXPECT_FALSE(nested->isVisible());
    EXPECT_TRUE(partly->isVisible());
    EXPECT_TRUE(group->isVisible());  // containers are searched, never hidden
    EXPECT_EQ("attached", d->messages.back());
    f.frame->removeView(d, true);
    EXPECT_TRUE(under->isVisible());
    EXPECT_TRUE(nested->isVisible());
    EXPECT_EQ("detached", d->messages.back());
    d->forget();
}

TEST(DialogContainer, InAPopupWindowNothingIsCoveredAndNoMessageIsSent)
{
    auto* frame = new CFrame(CRect(0, 0, 300, 200), nullptr);
    IPlatformFrameConfig config;
    config.popupWindow = true;
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen, &config));
    auto* under = new CView(CRect(10, 10, 20, 20));
    frame->addView(under);
    // The dialog fills the frame, so in an ordinary window the small view would be hidden.
    auto* d = MakeDialog(CRect(0, 0, 300, 200));
    d->remember();
    frame->addView(d);
    EXPECT_TRUE(d->IsInPopupWindow());
    EXPECT_TRUE(under->isVisible());
    frame->removeView(d, true);
    // Searches the whole list instead of the last entry, because other messages may have arrived
    // in between.
    EXPECT_TRUE(std::find(d->messages.begin(), d->messages.end(), "attached") == d->messages.end());
    EXPECT_TRUE(std::find(d->messages.begin(), d->messages.end(), "detached") == d->messages.end());
    d->forget();
    frame->close();
}

TEST(DialogContainer, HeaderDragKeepsTheDialogInsideTheFrame)
{
    OffscreenFrame f(CRect(0, 0, 1000, 800));
    auto* d = MakeDialog(CRect(400, 300, 700, 500));
    f.frame->addView(d);
    // Press in the header, drag up beyond the top: top 0, height kept.
    f.platform->mouseDown(CPoint(450, 305));
    EXPECT_TRUE(d->IsMoving());
    f.platform->mouseMove(CPoint(450, 0), kLButton);
    EXPECT_EQ(CRect(400, 0, 700, 200), d->getViewSize());
    // The pointer is 750 right of the press, which would put the left edge at 1150; it stops at
    // 1000 - 300 = 700. The height is back at the press position and so is the top, because the
    // offset counts from the press and earlier clamping leaves no trace.
    f.platform->mouseMove(CPoint(1200, 305), kLButton);
    EXPECT_EQ(CRect(700, 300, 1000, 500), d->getViewSize());
    // Both axes are limited at once: the left edge stops at 0 and the top at 800 - 200 = 600.
    f.platform->mouseMove(CPoint(-500, 2000), kLButton);
    EXPECT_EQ(CRect(0, 600, 300, 800), d->getViewSize());
    f.platform->mouseUp(CPoint(-500, 2000));
    EXPECT_FALSE(d->IsMoving());
    EXPECT_EQ(CRect(0, 600, 300, 800), d->GetDialogRect());
    EXPECT_EQ(kCursorDefault, f.platform->getCursor());

    // A press below the header of a dialog that cannot move does not move it.
    auto* fixed = MakeDialog(CRect(100, 100, 200, 200), nullptr, nullptr, "Fixed", false);
    f.frame->addView(fixed);
    // The first dialog now sits at the bottom left, so this press reaches the second one, which
    // must stay put although the pointer travels 180 right and 196 down.
    f.platform->mouseDown(CPoint(120, 104));
    f.platform->mouseMove(CPoint(300, 300), kLButton);
    f.platform->mouseUp(CPoint(300, 300));
    EXPECT_EQ(CRect(100, 100, 200, 200), fixed->getViewSize());
}

TEST_F(DialogTest, PressInTheCloseBoxThenReleaseAnywhereClosesTheDialog)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    auto* d = MakeDialog(CRect(100, 100, 300, 200), editor.get());
    f.frame->addView(d);
    // The close box: 12 x 12 at the top right, inset by the 2-pixel margin.
    EXPECT_EQ(CRect(186, 2, 198, 14), d->GetCloseBoxRect());
    // In the dialog's own coordinates this is (190, 6), inside the close box.
    f.platform->mouseDown(CPoint(290, 106));
    f.platform->mouseMove(CPoint(150, 150), kLButton);  // moving in between does nothing
    EXPECT_EQ(CRect(100, 100, 300, 200), d->getViewSize());
    EXPECT_TRUE(editor->closed.empty());
    // The release lies outside the dialog and still closes it, since the press alone decides. The
    // dialog reports itself to the editor, whose list the test reads.
    f.platform->mouseUp(CPoint(10, 10));
    ASSERT_EQ(1u, editor->closed.size());
    EXPECT_EQ(d, editor->closed[0]);
}

TEST_F(DialogTest, PlacedNextToAControlTheBoxKeepsAGapAndPointsAtTheControl)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    auto* knob = new CKindControl("CKnob", CRect(100, 100, 140, 140));
    f.frame->addView(knob);
    auto* d = MakeDialog(CRect(0, 0, 120, 80));
    auto* inside = new CView(CRect(10, 10, 30, 30));
    d->addView(inside);
    // The arguments are the gap, the preferred side and the side to try next.
    d->PlaceNextToControl(knob, 8, CDialogViewContainer::kSideRight, CDialogViewContainer::kSideBelow);
    EXPECT_EQ(CDialogViewContainer::kSideRight, d->GetPlacementSide());
    EXPECT_EQ(knob, d->GetAnchorControl());
    // The middle of the knob's right edge, where the box is meant to point.
    EXPECT_EQ(CPoint(140, 120), d->GetAnchorPoint());
    // Centred beside the knob; the view reaches back over the gap, the box and the mouse area
    // start after it.
    EXPECT_EQ(CRect(140, 80, 268, 160), d->getViewSize());
    // The box starts at 140 + 8 = 148 and, being 80 high, at 120 - 40 = 80. The view is 8 wider so
    // that it touches the knob.
    EXPECT_EQ(CRect(148, 80, 268, 160), d->GetDialogRect());
    EXPECT_EQ(CRect(148, 80, 268, 160), d->getMouseableArea());
    // The view's origin moved 8 to the left of the box, so children shift right by 8 to keep their
    // place inside the box.
    EXPECT_EQ(CRect(18, 10, 38, 30), inside->getViewSize());

    // No side fits: the last try is kept, not grown.
    auto* wide = MakeDialog(CRect(0, 0, 390, 290));
    // The knob has only 100 pixels free to its left and above it, far too little for a box of 390
    // by 290.
    wide->PlaceNextToControl(knob, 8, CDialogViewContainer::kSideLeft, CDialogViewContainer::kSideAbove);
    EXPECT_EQ(CDialogViewContainer::kSideNone, wide->GetPlacementSide());
    EXPECT_EQ(wide->GetDialogRect(), wide->getViewSize());
    // Neither dialog was added to a parent, so the test releases them itself.
    d->forget();
    wide->forget();
}

TEST_F(DialogTest, ClosingSwitchesTheOpeningButtonOffAndTheNodesEditorForgetsTheDialog)
{
    CChunkInstance* rack = Layer(0)->GetEffectRack();
    CBaseEditor* rackEditor = EditorOf(rack);
    auto* opener = new CKindControl("CPopupDialogButton");
    // The opening button starts switched on, so that the 0 after closing is a real change.
    opener->setValue(1.f);
    auto* d = MakeDialog(CRect(0, 0, 100, 80), rackEditor, rack, "FX", true, nullptr, opener);
    rackEditor->SetDialogContainer(d);
    // Closing clears both links: the node's editor drops its dialog and the button returns to 0.
    // The dialog object survives until the test releases it.
    d->OnClose();
    EXPECT_EQ(nullptr, rackEditor->GetDialogContainer());
    EXPECT_FLOAT_EQ(0.f, opener->getValue());
    // The root editor's own dialogs stay with it.
    auto* rootDialog = MakeDialog(CRect(0, 0, 100, 80), editor.get(), root);
    // The same sequence on the root node, where the editor must keep its pointer after OnClose.
    editor->SetDialogContainer(rootDialog);
    rootDialog->OnClose();
    EXPECT_EQ(rootDialog, editor->GetDialogContainer());
    d->forget();
    rootDialog->forget();
    opener->forget();
}

TEST(DialogContainer, HoverOverTheCloseBoxWithoutResourceKeepsTheTitleAsTooltip)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    auto* d = MakeDialog(CRect(100, 100, 300, 200));
    f.frame->addView(d);
    // The pointer is over the close box, yet the tooltip falls back to the dialog's title and an
    // empty text.
    f.platform->mouseMove(CPoint(290, 106));
    char title[128] = {}, text[128] = {};
    // The limit of 127 leaves room for the terminator in the 128-byte buffers.
    d->GetTooltip(title, text, 127);
    EXPECT_STREQ("Sample Editor", title);
    EXPECT_STREQ("", text);
    const CColor content(10, 20, 30, 200);
    auto* c = MakeDialog(CRect(0, 0, 10, 10), nullptr, nullptr, "", true, nullptr, nullptr, &content);
    // Both factors are 0.5, so the colour parts and the alpha are all halved: 10, 20, 30 and 200
    // become 5, 10, 15 and 100.
    EXPECT_EQ(CColor(5, 10, 15, 100), c->GetContentColor(0.5f, 0.5f));
    c->forget();
}
}  // namespace

