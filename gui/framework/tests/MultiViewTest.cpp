// Multi view: pages by index and name, switching by bound controls, reference counts, messages to
// hidden pages, resizing of hidden pages, and the edges (no pages, many bindings).
#include "gui/framework/MultiView.h"
#include "gui/framework/tests/ContainerTestSupport.h"

#include <string>

using namespace VSTGUI;
using namespace containertest;

namespace
{
// A page that counts the messages it hears.
class CPage : public CBaseViewContainer
{
public:
    // The default size equals that of the fixture's multi view, so a page fills it.
    explicit CPage(const CRect& r = CRect(0, 0, 100, 50))
        : CBaseViewContainer(r, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, false, 0, 0, 0, nullptr, 0)
    {
    }
    void onMessage(UTF8StringPtr message) override
    {
        // A null message is stored as an empty string, because a std::string must not be built
        // from a null pointer. The message is recorded before the base class passes it on.
        messages.push_back(message ? message : "");
        CBaseViewContainer::onMessage(message);
    }
    // In order of arrival, including the "attached" and "detached" that come with showing and
    // hiding a page.
    std::vector<std::string> messages;
};

struct MultiViewFixture : public ::testing::Test
{
    void SetUp() override
    {
        // The editor comes first because the view takes a plain pointer to it and registers there
        // under the name "Pages".
        editor = std::make_unique<CBaseEditor>(nullptr, nullptr);
        view = new CMultiView(CRect(0, 0, 100, 50), nullptr, editor.get(), nullptr, false, 0, 0, 0, "Pages");
    }
    void TearDown() override
    {
        // The view goes before the controls bound to it, and the editor outlives both because it
        // is a member of the fixture. One test calls beforeDelete itself, so this can be the
        // second call on the same view.
        view->beforeDelete();
        view->forget();
        for (auto* c : controls)
            c->forget();
    }
    // The returned pointer is borrowed: it stays valid as long as the view keeps the page. Index
    // -1 appends.
    CPage* AddPage(const char* name, int32_t index = -1)
    {
        auto* p = new CPage();
        view->AddView(p, index, name);
        p->forget();  // the record holds it now
        return p;
    }
    CKindControl* Control(const char* kind)
    {
        // The list keeps the reference from new, and TearDown gives it back.
        controls.push_back(new CKindControl(kind));
        return controls.back();
    }

    std::unique_ptr<CBaseEditor> editor;
    CMultiView* view = nullptr;
    std::vector<CKindControl*> controls;
};

TEST_F(MultiViewFixture, RegistersByNameAndShowsOnePageAtATime)
{
    EXPECT_EQ(view, editor->FindView("Pages"));
    CPage* a = AddPage("a");
    CPage* b = AddPage("b");
    // Adding pages shows none of them; a page becomes a child view when it is selected.
    EXPECT_EQ(0u, view->getNbViews());
    view->SelectView(1);
    EXPECT_EQ(1, view->GetCurrentIndex());
    ASSERT_EQ(1u, view->getNbViews());
    EXPECT_EQ(b, view->getView(0));
    EXPECT_EQ(0, view->CheckReferences());
    // The shown page is held twice, by its record and as a child of the container. The hidden page
    // is held by its record alone.
    EXPECT_EQ(2, b->getNbReference());
    EXPECT_EQ(1, a->getNbReference());
    EXPECT_EQ("attached", b->messages.back());
    view->SelectView(0);
    EXPECT_EQ("detached", b->messages.back());
    EXPECT_EQ(a, view->getView(0));
    EXPECT_EQ(0, view->CheckReferences());
    // Beyond either end: the nearest page.
    view->SelectView(7);
    EXPECT_EQ(1, view->GetCurrentIndex());
    view->SelectView(-3);
    EXPECT_EQ(0, view->GetCurrentIndex());
    view->beforeDelete();
    // The name has to leave the editor in beforeDelete, or the editor could still hand out a view
    // that is about to go.
    EXPECT_EQ(nullptr, editor->FindView("Pages"));
}

TEST_F(MultiViewFixture, ByNameFallsBackToTheFirstPageAndUnnamedPagesShareHashZero)
{
    AddPage("osc");
    CPage* unnamed = AddPage(nullptr);
    AddPage("lfo");
    view->SelectViewByName("lfo");
    EXPECT_EQ(2, view->GetCurrentIndex());
    view->SelectViewByName("missing");
    // The unknown name moves the selection from page 2 back to page 0.
    EXPECT_EQ(0, view->GetCurrentIndex());
    view->SelectViewByName("");
    EXPECT_EQ(unnamed, view->GetCurrentPage());
}

TEST_F(MultiViewFixture, SortedInsertIndexAndReorderingKeepEveryPageOnce)
{
    // With no pages there is nothing to insert before, and the answer is -1, which AddPage takes
    // as append.
    EXPECT_EQ(-1, view->FindSortedInsertIndex("b"));
    AddPage("b");
    AddPage("d");
    EXPECT_EQ(0, view->FindSortedInsertIndex("a"));
    // "c" sorts after "b" at 0 and before "d" at 1, so it belongs at 1.
    EXPECT_EQ(1, view->FindSortedInsertIndex("c"));
    EXPECT_EQ(-1, view->FindSortedInsertIndex("d"));  // equal to the last: append
    EXPECT_EQ(-1, view->FindSortedInsertIndex("e"));
    CPage* c = AddPage("c", view->FindSortedInsertIndex("c"));
    EXPECT_EQ(c, view->GetPage(1));

    view->SelectViewByName("c");
    // The order before is b, c, d and afterwards d, b, c. The unknown name takes no place, and the
    // current index follows the selected page "c" from 1 to 2.
    view->SetViewOrder({"d", "nobody", "b"});
    EXPECT_EQ(3, view->GetPageCount());
    EXPECT_EQ(c, view->GetPage(2));  // not named: kept after the named ones
    EXPECT_EQ(2, view->GetCurrentIndex());
    view->RemoveView("d");
    EXPECT_EQ(2, view->GetPageCount());
    view->RemoveView("nobody");
    EXPECT_EQ(2, view->GetPageCount());
}

TEST_F(MultiViewFixture, OnOffButtonAndUpDownButtonSwitchPages)
{
    AddPage("off");
    AddPage("on");
    AddPage("third");
    CKindControl* onOff = Control("COnOffButton2");
    // One control can carry several bindings, one for each value: here 0 shows page 0 and 1 shows
    // page 1.
    view->BindControl(onOff, 0, 0);
    view->BindControl(onOff, 1, 1);
    view->SelectView(0);
    onOff->setValue(1.f);
    // The tests call valueChanged themselves after setting a value, in the part of the control's
    // listener.
    view->valueChanged(onOff);
    EXPECT_EQ(1, view->GetCurrentIndex());
    // Masked with 1, so the check looks at the lowest state flag and ignores the rest.
    EXPECT_EQ(1, onOff->GetStateFlags() & 1);
    onOff->setValue(0.f);
    view->valueChanged(onOff);
    EXPECT_EQ(0, view->GetCurrentIndex());

    // The up/down button's value is the page itself, limited to the pages there are.
    CKindControl* upDown = Control("CUpDownButton");
    // With three pages, 9 is limited to the last index, 2.
    upDown->setValue(9.f);
    view->valueChanged(upDown);
    EXPECT_EQ(2, view->GetCurrentIndex());
    // The minimum is lowered first so that -2 lies within the control's own range; bringing it up
    // to page 0 is then the view's work.
    upDown->setMin(-5.f);
    upDown->setValue(-2.f);
    view->valueChanged(upDown);
    EXPECT_EQ(0, view->GetCurrentIndex());

    // A bound value that matches no binding shows page 0 with no current control.
    onOff->setValue(5.f);
    view->valueChanged(onOff);
    EXPECT_EQ(0, view->GetCurrentIndex());
    EXPECT_EQ(nullptr, view->GetCurrentControl());
    EXPECT_EQ(0, view->CheckReferences());
}

TEST_F(MultiViewFixture, ParameterlessGroupButtonsShowOneChoice)
{
    AddPage("a");
    AddPage("b");
    CKindControl* first = Control("CGroupButton");
    CKindControl* second = Control("CGroupButton");
    view->BindControl(first, 0, 0);
    view->BindControl(second, 1, 1);
    view->SelectView(0);
    // Just the second button is changed here; the value 1 seen on the first one below must come
    // from the view.
    second->setValue(1.f);
    view->valueChanged(second);
    EXPECT_EQ(1, view->GetCurrentIndex());
    EXPECT_FLOAT_EQ(1.f, first->getValue());  // the others show the sender's choice
    EXPECT_EQ(0, first->GetStateFlags() & 1);
    EXPECT_EQ(1, second->GetStateFlags() & 1);
}

TEST_F(MultiViewFixture, ADropdownWithManyItemsBindsThemAll)
{
    // A dropdown binds one entry per list item; a long list passes any fixed bound.
    for (int i = 0; i < 200; ++i)
        AddPage(("p" + std::to_string(i)).c_str());
    CKindControl* dropdown = Control("CDropdown");
    for (int i = 0; i < 200; ++i)
        view->BindControl(dropdown, i, i);
    EXPECT_EQ(200, view->GetBindingCount());
    dropdown->setValue(150.f);
    view->valueChanged(dropdown);
    EXPECT_EQ(150, view->GetCurrentIndex());
    dropdown->setValue(199.f);
    view->valueChanged(dropdown);
    EXPECT_EQ(199, view->GetCurrentIndex());
    EXPECT_EQ(0, view->CheckReferences());
}

TEST_F(MultiViewFixture, WithoutPagesNothingIsShown)
{
    // Selecting page 0 with no pages leaves the index at -1 and is not limited to 0.
    view->SelectView(0);
    EXPECT_EQ(-1, view->GetCurrentIndex());
    EXPECT_EQ(0u, view->getNbViews());
    CKindControl* upDown = Control("CUpDownButton");
    upDown->setValue(3.f);
    view->valueChanged(upDown);
    EXPECT_EQ(-1, view->GetCurrentIndex());
    EXPECT_EQ(nullptr, view->GetCurrentPage());
    view->SelectViewByName("x");
    EXPECT_EQ(-1, view->GetCurrentIndex());
    // Drawing a multi view with nothing shown draws nothing and does not fail.
    OffscreenFrame f(CRect(0, 0, 100, 50));
    // The frame takes over one reference with addView and gives it up in removeView, where true
    // asks for that. This extra one keeps the view alive for TearDown.
    view->remember();
    f.frame->addView(view);
    f.platform->render(true);
    f.frame->removeView(view, true);
}

TEST_F(MultiViewFixture, MessagesReachHiddenPagesAndResizingReachesThemAll)
{
    // A separate view, because the fixture's has no anchors and would not follow its parent's
    // width.
    auto* anchored = new CMultiView(CRect(0, 0, 100, 50), nullptr, editor.get(), nullptr, false,
                                    kAnchorLeft | kAnchorRight, 0, 0, "");
    auto* shown = new CPage();
    auto* hidden = new CPage();
    anchored->AddView(shown, -1, "s");
    anchored->AddView(hidden, -1, "h");
    shown->forget();
    hidden->forget();
    anchored->SelectView(0);
    anchored->onMessage("preset loaded");
    // The shown page is reached both as a child of the container and as a kept page, so it hears
    // the message twice; the hidden one hears it once.
    EXPECT_EQ(2, std::count(shown->messages.begin(), shown->messages.end(), "preset loaded"));
    EXPECT_EQ(1, std::count(hidden->messages.begin(), hidden->messages.end(), "preset loaded"));
    CView parent(CRect(0, 0, 460, 300));
    // The parent grew by 60. With both sides anchored the multi view goes from 100 to 160, and
    // both pages must get the same width, whether shown or not.
    anchored->OnParentSizeChanged(0, 0, 60, 0, &parent);
    EXPECT_EQ(160.f, anchored->getWidth());
    EXPECT_EQ(160.f, hidden->getWidth());
    EXPECT_EQ(160.f, shown->getWidth());
    // TearDown does not know this view, so the test releases it here.
    anchored->beforeDelete();
    anchored->forget();
}

TEST_F(MultiViewFixture, ACopyShowsNothingAndHoldsItsOwnReferences)
{
    CPage* a = AddPage("a");
    view->SelectView(0);
    auto* copy = static_cast<CMultiView*>(view->newCopy());
    EXPECT_EQ(1, copy->GetPageCount());
    EXPECT_EQ(0u, copy->getNbViews());
    // Three holders: the original's record, the original's container showing the page, and the
    // copy's record. Deleting the copy takes away its one.
    EXPECT_EQ(3, a->getNbReference());
    copy->beforeDelete();
    copy->forget();
    EXPECT_EQ(2, a->getNbReference());
    EXPECT_EQ(0, view->CheckReferences());
}
}  // namespace
