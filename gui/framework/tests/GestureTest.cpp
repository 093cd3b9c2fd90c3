// One edit gesture on an offscreen knob: the value reaches the parameter, mirrors to the other
// control of its tag, reaches the host only for host-slot parameters and leaves one command.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gui/framework/CommandHistory.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"

using namespace framework_test;

namespace
{
// The first parameter of the given type below the node whose edits are recorded for undo.
CParameter* FindParameterOfType(CChunkInstance* node, int type)
{
    // A node's own parameters are tried before its children, so the search runs depth first.
    for (int i = 0; i < node->GetParameterCount(); ++i)
    {
        CParameter* p = node->GetParameter(i);
        // The owner must be this node because SKnobs builds its knobs on GetOwner(). The chunk
        // type is tested per parameter, so a dialog or global node yields nothing itself while its
        // children are still searched.
        if (p && p->GetType() == type && !p->IsLocked() && p->GetDefinition() && p->GetOwner() == node &&
            node->GetChunkType() != CT_MAIN_DIALOG && node->GetChunkType() != CT_GLOBAL_PARAMETERS)
            return p;
    }
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CParameter* p = FindParameterOfType(node->GetChild(i), type))
            return p;
    return nullptr;
}

// Two knobs on one parameter, side by side in an offscreen frame. addView hands them to the frame,
// so nothing here deletes a or b. The tests aim the mouse by these rectangles: x 30 hits a, x 120
// hits b, and both span y 10 to 50.
struct SKnobs
{
    SKnobs(SSynthFixture& f, CParameter* parameter) : frame(CRect(0, 0, 200, 100))
    {
        CChunkInstance* node = parameter->GetOwner();
        a = new CTestKnob(CRect(10, 10, 50, 50), parameter, node);
        b = new CTestKnob(CRect(100, 10, 140, 50), parameter, node);
        frame.frame->addView(a);
        frame.frame->addView(b);
        a->Init();
        b->Init();
        (void)f;
    }
    SOffscreenFrame frame;
    CTestKnob* a;
    CTestKnob* b;
};
}  // namespace

TEST(EditGesture, KnobDragMirrorsReachesTheHostAndLeavesOneCommand)
{
    SSynthFixture f;
    CParameter* p = FindParameterOfType(f.Root(), PT_CONTINUOUS);
    ASSERT_NE(p, nullptr);
    p->SetValue(0.2f, false, true);
    p->SetHostSlot(3);
    // The value is set before the knobs exist, so the 0.2 expected next was taken over from the
    // parameter while they were set up.
    SKnobs k(f, p);
    EXPECT_NEAR(k.a->getValue(), 0.2f, 1e-4f);
    EXPECT_EQ(k.a->getTag(), k.b->getTag());
    ASSERT_NE(EditorOf(p->GetOwner())->FindControlGroupByTag(k.a->getTag()), nullptr);
    EXPECT_EQ(EditorOf(p->GetOwner())->FindControlGroupByTag(k.a->getTag())->GetCount(), 2);

    // Press inside a and drag up 40 pixels in two moves; at 0.01 per pixel the value becomes 0.2 +
    // 0.4 = 0.6. The last move ends at y 0, above the knob's top edge at 10, so the drag must go
    // on outside it.
    k.frame.platform->mouseDown(CPoint(30, 40));
    k.frame.platform->mouseMove(CPoint(30, 30), kLButton);
    k.frame.platform->mouseMove(CPoint(30, 0), kLButton);
    k.frame.platform->mouseUp(CPoint(30, 0));

    EXPECT_NEAR(p->GetScaledValue(), 0.6f, 1e-3f);
    EXPECT_FLOAT_EQ(k.b->getValue(), k.a->getValue());
    // One begin, at least one change and one end. rfind with position 0 can match only at the
    // start, so it tests for the prefix.
    ASSERT_GE(f.editor->calls.size(), 3u);
    EXPECT_EQ(f.editor->calls.front(), "begin " + std::string(p->GetId()));
    EXPECT_EQ(f.editor->calls.back(), "end " + std::string(p->GetId()));
    EXPECT_EQ(f.editor->calls[1].rfind("change ", 0), 0u);
    EXPECT_EQ(f.editor->GetHistory()->GetCount(), 1);
    EXPECT_EQ(f.editor->GetPendingCommand(), nullptr);

    // Undo brings the old value back into the parameter and both knobs.
    ASSERT_TRUE(f.editor->GetHistory()->Undo());
    EXPECT_NEAR(p->GetScaledValue(), 0.2f, 1e-3f);
    EXPECT_NEAR(k.a->getValue(), 0.2f, 1e-3f);
    EXPECT_NEAR(k.b->getValue(), 0.2f, 1e-3f);
    ASSERT_TRUE(f.editor->GetHistory()->Redo());
    EXPECT_NEAR(k.b->getValue(), 0.6f, 1e-3f);
}

TEST(EditGesture, ParameterWithoutHostSlotStaysAwayFromTheHost)
{
    SSynthFixture f;
    CParameter* p = FindParameterOfType(f.Root(), PT_CONTINUOUS);
    ASSERT_NE(p, nullptr);
    p->SetHostSlot(-1);
    SKnobs k(f, p);
    // This drag uses b, so mirroring is checked in the other direction. One history entry beside
    // an empty call log shows that undo recording does not depend on a host slot.
    k.frame.platform->mouseDown(CPoint(120, 40));
    k.frame.platform->mouseMove(CPoint(120, 20), kLButton);
    k.frame.platform->mouseUp(CPoint(120, 20));
    EXPECT_TRUE(f.editor->calls.empty());
    EXPECT_EQ(f.editor->GetHistory()->GetCount(), 1);
    EXPECT_FLOAT_EQ(k.a->getValue(), k.b->getValue());
}

TEST(EditGesture, SecondBeginEndsTheOpenGestureFirst)
{
    SSynthFixture f;
    CParameter* p = FindParameterOfType(f.Root(), PT_CONTINUOUS);
    ASSERT_NE(p, nullptr);
    p->SetHostSlot(1);
    SKnobs k(f, p);
    k.a->beginEdit();
    k.a->setValue(0.9f);
    k.a->NotifyValueChanged();
    // Another control begins before the first one ended (a lost mouse-up).
    f.editor->controlBeginEdit(k.b);
    EXPECT_EQ(f.editor->GetHistory()->GetCount(), 1);
    // At least begin, change and end for a, then begin for b. Both knobs share the parameter, so
    // the ids are equal and only the order tells the gestures apart.
    ASSERT_GE(f.editor->calls.size(), 4u);
    EXPECT_EQ(f.editor->calls[f.editor->calls.size() - 2], "end " + std::string(p->GetId()));
    EXPECT_EQ(f.editor->calls.back(), "begin " + std::string(p->GetId()));
    EXPECT_EQ(f.editor->GetEditedControl(), k.b);
    f.editor->controlEndEdit(k.b);
    // The second gesture changed nothing and leaves no entry.
    EXPECT_EQ(f.editor->GetHistory()->GetCount(), 1);
    // Pairs the beginEdit on a; the editor already closed that gesture when b began.
    k.a->endEdit();
}

TEST(EditGesture, UndoExclusionsAndTheUndoButtonLeaveNoEntry)
{
    SSynthFixture f;
    // Both are picked by index, so a parameter inserted ahead of them in the root would shift the
    // choice.
    CParameter* excluded = f.Root()->GetParameter(83);
    CParameter* recorded = f.Root()->GetParameter(82);
    ASSERT_NE(excluded, nullptr);
    ASSERT_NE(recorded, nullptr);
    CTestKnob knob(CRect(0, 0, 10, 10), excluded, f.Root());
    CTestKnob other(CRect(0, 0, 10, 10), recorded, f.Root());
    EXPECT_FALSE(knob.IsUndoable());
    EXPECT_TRUE(other.IsUndoable());
    knob.Init();
    knob.beginEdit();
    // Checked while the gesture is still open: no command is started at all, rather than one being
    // dropped at the end.
    EXPECT_EQ(f.editor->GetPendingCommand(), nullptr);
    knob.endEdit();
    EXPECT_EQ(f.editor->GetHistory()->GetCount(), 0);
    knob.Detach();
}

TEST(EditGesture, ControlsMirrorChangesMadeOutsideThemOnlyOnTheEditorThread)
{
    SSynthFixture f;
    CParameter* p = FindParameterOfType(f.Root(), PT_CONTINUOUS);
    ASSERT_NE(p, nullptr);
    SKnobs k(f, p);
    p->SetValue(0.25f, true, false);
    EXPECT_NEAR(k.a->getValue(), 0.25f, 1e-4f);
    // From another thread the controls are left alone; the change waits in the ring.
    std::thread([&] { p->SetValue(0.75f, true, false); }).join();
    // join has finished the write, so the old 0.25 cannot mean that the thread was merely late.
    EXPECT_NEAR(k.a->getValue(), 0.25f, 1e-4f);
    f.editor->HandleEngineMessages();
    EXPECT_NEAR(k.a->getValue(), 0.75f, 1e-3f);
    EXPECT_NEAR(k.b->getValue(), 0.75f, 1e-3f);
}
