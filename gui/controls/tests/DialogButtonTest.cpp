// The popup dialog button: a modeless dialog opens on one release and closes on the next, a modal
// one opens on every release, the dialog's close clears the button's state, and a dialog that
// outlives its button (the panel was rebuilt) closes without touching it.
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/tests/ControlsTestSupport.h"
#include "gui/framework/DialogContainer.h"

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
// A root that opens a plain dialog container for every request and remembers what it was asked.
class CDialogOpeningEditor : public controlstest::CDialogRecordingEditor
{
public:
    CViewContainer* ShowDialog(const char* name, CChunkInstance* node, const CPoint&, const CPoint&, bool modal,
                               CControl* button) override
    {
        opened.push_back(std::string(name) + (modal ? " modal" : " modeless"));
        auto* dialog = new CDialogViewContainer(CRect(0, 0, 100, 60), frame, this, nullptr, nullptr, node, false,
                                                &content, 0, false, false, 0, "", false, nullptr, nullptr,
                                                button, 0, 0, 0);
        frame->addView(dialog);
        return dialog;
    }
    void CloseDialog(CViewContainer* dialog) override
    {
        controlstest::CDialogRecordingEditor::CloseDialog(dialog);
        if (auto* d = dynamic_cast<CDialogViewContainer*>(dialog))
            d->OnClose();
        frame->removeView(dialog);
    }
    CFrame* frame = nullptr;
    CColor content {24, 30, 42, 255};
    std::vector<std::string> opened;
};

class DialogButtonTest : public controlstest::ControlsSkinTest
{
protected:
    void SetUp() override
    {
        ControlsSkinTest::SetUp();
        opener = new CDialogOpeningEditor();
        editor.reset(opener);
        recorder = opener;
        editor->SetChunk(root);
    }
    CPopupDialogButton* Make(bool modal)
    {
        return new CPopupDialogButton(CRect(200, 150, 240, 170), editor.get(), nullptr, nullptr, root, nullptr, "FX",
                                      nullptr, nullptr, "Effect Settings", CPoint(-1, -1), CPoint(0, 0), modal,
                                      nullptr, nullptr, nullptr);
    }
    CDialogOpeningEditor* opener = nullptr;
};

TEST_F(DialogButtonTest, ModelessDialogTogglesAndItsCloseClearsTheButton)
{
    OffscreenFrame f(CRect(0, 0, 300, 200));
    opener->frame = f.frame;
    CPopupDialogButton* b = Make(false);
    f.frame->addView(b);
    f.platform->mouseDown(CPoint(205, 155));
    f.platform->mouseUp(CPoint(205, 155));
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], "Effect Settings modeless");
    EXPECT_EQ(b->GetState(), 1);
    ASSERT_NE(b->GetDialog(), nullptr);
    f.platform->mouseDown(CPoint(205, 155));
    f.platform->mouseUp(CPoint(205, 155));
    EXPECT_EQ(opener->closed.size(), 1u);
    EXPECT_EQ(b->GetState(), 0);
    EXPECT_EQ(b->GetDialog(), nullptr);
    // Closed from elsewhere (its close box), the dialog clears the button's state.
    f.platform->mouseDown(CPoint(205, 155));
    f.platform->mouseUp(CPoint(205, 155));
    auto* dialog = static_cast<CDialogViewContainer*>(b->GetDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetOpeningButton(), b);
    dialog->OnClose();
    EXPECT_EQ(b->GetState(), 0);
}

TEST_F(DialogButtonTest, ModalDialogOpensOnEveryRelease)
{
    OffscreenFrame f(CRect(0, 0, 300, 200));
    opener->frame = f.frame;
    CPopupDialogButton* b = Make(true);
    f.frame->addView(b);
    for (int i = 0; i < 2; ++i)
    {
        f.platform->mouseDown(CPoint(205, 155));
        f.platform->mouseUp(CPoint(205, 155));
    }
    EXPECT_EQ(opener->opened.size(), 2u);
    EXPECT_TRUE(opener->closed.empty());
}

TEST_F(DialogButtonTest, DialogThatOutlivesItsButtonClosesWithoutTouchingIt)
{
    OffscreenFrame f(CRect(0, 0, 300, 200));
    opener->frame = f.frame;
    CPopupDialogButton* b = Make(false);
    f.frame->addView(b);
    f.platform->mouseDown(CPoint(205, 155));
    f.platform->mouseUp(CPoint(205, 155));
    auto* dialog = static_cast<CDialogViewContainer*>(b->GetDialog());
    ASSERT_NE(dialog, nullptr);
    dialog->remember();
    // The panel is rebuilt: the button goes, the modeless dialog stays open.
    f.frame->removeView(b);
    EXPECT_EQ(dialog->GetOpeningButton(), nullptr);
    dialog->OnClose();  // would reset the freed button
    f.frame->removeView(dialog);
    dialog->forget();
}
}  // namespace

TEST_F(DialogButtonTest, AContextMenuStaysOutOfTheWayOfTheViewsUnderItAfterADialogClosesOverIt)
{
    // The shared context menu stands, hidden, where the last right click popped it up. A dialog that
    // opens and closes over that point shows again what it covered; the menu must stay hidden, or
    // the next right click there finds the menu instead of the control.
    OffscreenFrame f(CRect(0, 0, 300, 200));
    opener->frame = f.frame;
    CPopupDialogButton* under = Make(true);
    under->setViewSize(CRect(10, 10, 40, 30));
    f.frame->addView(under);
    auto* menu = new CPopupMenu(CRect(0, 0, 128, 16), nullptr, nullptr, nullptr, root);
    menu->setVisible(false);
    f.frame->addView(menu);
    CPoint at(20, 20);
    menu->onMouseDown(at, CButtonState(kRButton));
    ASSERT_EQ(menu->getViewSize(), CRect(20, 20, 21, 21));
    for (int round = 0; round < 2; ++round)
    {
        CViewContainer* dialog = opener->ShowDialog("Edit Parameter Value", root, CPoint(), CPoint(), false, nullptr);
        ASSERT_NE(dialog, nullptr);
        opener->CloseDialog(dialog);
        EXPECT_FALSE(menu->isVisible()) << round;
        EXPECT_EQ(f.frame->getViewAt(CPoint(20, 20), true), under) << round;
    }
}
