// Control groups: membership, growth, mirroring with and without force, callbacks and the
// notice each member gets when the group goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/framework/BaseControl.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/tests/FrameworkTestSupport.h"

using namespace VSTGUI;
using framework_test::CCountingControl;
using framework_test::CTestContainer;

TEST(ControlGroup, MembershipGrowthAndOrder)
{
    std::vector<SharedPointer<CCountingControl>> controls;
    for (int i = 0; i < 11; ++i)
        controls.push_back(makeOwned<CCountingControl>());
    CControlGroup group(7, "a.very.long.key.path.name");
    // The group keeps the first 15 characters of this name, so keys that differ only after that
    // would read the same.
    EXPECT_STREQ(group.GetName(), "a.very.long.key");
    // Capacity grows 2, 4, 6, 10, 16 as members arrive.
    const int expected[11] = {2, 2, 4, 4, 6, 6, 10, 10, 10, 10, 16};
    // Checked after each arrival: the third member finds 2 places full and the capacity goes to 4,
    // the seventh raises 6 to 10, the eleventh 10 to 16.
    for (int i = 0; i < 11; ++i)
    {
        group.AddControl(controls[size_t(i)]);
        EXPECT_EQ(group.GetCapacity(), expected[i]) << "member " << i + 1;
    }
    EXPECT_EQ(group.GetCount(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(group.GetControl(i), controls[size_t(i)].get());

    // Twice, or once more as a container, is still one member of kind control.
    CTestContainer same(controls[0]);
    // Membership goes by the control itself: the container wraps controls[0], so it counts as
    // already present and the entry stays of kind control.
    group.AddControl(controls[0]);
    group.AddControlContainer(&same);
    EXPECT_EQ(group.GetCount(), 11);
    EXPECT_EQ(group.GetKind(0), CControlGroup::kControl);

    group.RemoveControl(controls[0]);
    EXPECT_EQ(group.GetCount(), 10);
    EXPECT_EQ(group.GetControl(0), controls[1].get());
    EXPECT_EQ(group.IndexOf(controls[0]), -1);
    group.RemoveControl(controls[0]);  // not a member: nothing
    EXPECT_EQ(group.GetCount(), 10);
    // Clear drops the members but keeps the room, so refilling up to 16 needs no growth.
    group.Clear();
    EXPECT_EQ(group.GetCount(), 0);
    EXPECT_EQ(group.GetCapacity(), 16);
}

TEST(ControlGroup, MirrorsValuesAndTextsToEveryMemberButTheSender)
{
    auto a = makeOwned<CCountingControl>(), b = makeOwned<CCountingControl>(), c = makeOwned<CCountingControl>();
    auto containerView = makeOwned<CCountingControl>();
    CTestContainer container(containerView);
    CControlGroup group(1, "x");  // goes before its members
    group.AddControl(a);
    group.AddControlContainer(&container);
    group.AddControl(b);
    group.AddControl(c);
    // b now holds the value mirrored below. The counter is reset because this preparing call
    // counts as a set too.
    b->setValue(0.5f);
    b->setCount = 0;

    group.SetValue(a, 1, 0.5f, false);
    EXPECT_EQ(a->setCount, 0);        // the sender
    EXPECT_EQ(b->setCount, 0);        // already equal, not forced
    EXPECT_EQ(c->setCount, 1);
    EXPECT_EQ(container.value, 0.5f);
    EXPECT_EQ(container.tag, 1);
    // No sender is named, so a is reached too, and force writes to b although it already holds
    // 0.5.
    group.SetValue(nullptr, 1, 0.5f, true);
    EXPECT_EQ(a->setCount, 1);
    EXPECT_EQ(b->setCount, 1);

    // Texts: an absent current text is set; an equal one is skipped unless forced.
    a->currentText = "same";
    group.SetText(nullptr, 1, "same", false);
    EXPECT_EQ(a->textCount, 0);
    EXPECT_EQ(b->textCount, 1);
    EXPECT_EQ(container.text, "same");
    group.SetText(c, 1, "same", true);
    EXPECT_EQ(a->textCount, 1);
    // The 1 comes from the unforced call; as the sender c is skipped now, since force overrides
    // the equality check but not the sender rule.
    EXPECT_EQ(c->textCount, 1);

    group.SetValueLabel("Env 1");
    EXPECT_STREQ(a->GetValueLabel(), "Env 1");
    EXPECT_EQ(container.label, "Env 1");
}

namespace
{
int g_calls = 0;
bool CountCall(void*, SControlEvent*)
{
    ++g_calls;
    return true;
}
}  // namespace

TEST(ControlGroup, CallbacksReachControlsOnlyAndHiddenMembersAreSkipped)
{
    framework_test::SOffscreenFrame frame;
    auto shown = makeOwned<CCountingControl>(), hidden = makeOwned<CCountingControl>();
    auto faded = makeOwned<CCountingControl>(), detached = makeOwned<CCountingControl>();
    auto containerView = makeOwned<CCountingControl>();
    CTestContainer container(containerView);
    CControlGroup group(1, "x");
    for (CCountingControl* c : {shown.get(), hidden.get(), faded.get()})
    {
        // The SharedPointer and the frame each give up a reference at the end; the extra one is
        // for the frame, which takes over the one it is handed.
        c->remember();
        frame.frame->addView(c);
    }
    // Three ways of not being seen are covered: invisible, alpha 0, and detached, which was never
    // put into a frame.
    hidden->setVisible(false);
    faded->setAlphaValue(0.0f);
    for (CCountingControl* c : {shown.get(), hidden.get(), faded.get(), detached.get()})
        group.AddControl(c);
    group.AddControlContainer(&container);

    group.SetValueChangedCallback(nullptr, CountCall);
    g_calls = 0;
    for (CCountingControl* c : {shown.get(), hidden.get(), faded.get(), detached.get()})
        c->NotifyValueChanged();
    // Notification does not depend on visibility: all four controls call back, though just one can
    // be seen.
    EXPECT_EQ(g_calls, 4);
    EXPECT_FALSE(containerView->HasCallbacks());

    // Adding to the frame and changing visibility may have counted already, so the counters start
    // from 0 here.
    for (CCountingControl* c : {shown.get(), hidden.get(), faded.get(), detached.get()})
        c->invalidCount = c->idleCount = c->refreshCount = 0;
    group.InvalidateControls();
    group.RefreshControls();
    group.UpdateControlsOnIdle();
    EXPECT_EQ(shown->invalidCount, 1 + 1);  // the refresh invalidates too
    EXPECT_EQ(shown->refreshCount, 1);
    EXPECT_EQ(shown->idleCount, 1);
    for (CCountingControl* c : {hidden.get(), faded.get(), detached.get()})
    {
        EXPECT_EQ(c->invalidCount, 0);
        EXPECT_EQ(c->refreshCount, 0);
        EXPECT_EQ(c->idleCount, 0);
    }
}

TEST(ControlGroup, DestructionTellsEveryMemberInOrder)
{
    std::vector<std::string> order;
    auto a = makeOwned<CCountingControl>(), b = makeOwned<CCountingControl>();
    auto containerView = makeOwned<CCountingControl>();
    CTestContainer container(containerView);
    a->log = &order;
    a->logName = "a";
    b->log = &order;
    b->logName = "b";
    container.log = &order;
    {
        auto* group = new CControlGroup(42, "x");
        group->AddControl(a);
        group->AddControlContainer(&container);
        group->AddControl(b);
        // A member that leaves during the notice finds nothing to remove.
        a->groupOnRemoval = group;
        // The first notice makes a leave the group while the group is still going through its
        // members. The container and b must still be told after that, so the walk must not lose
        // its place when a member removes itself.
        delete group;
    }
    // 42 is the group's tag, passed with each notice; container and controls are told in the order
    // they were added.
    EXPECT_EQ(order, (std::vector<std::string>{"a:42", "container:42", "b:42"}));
}
