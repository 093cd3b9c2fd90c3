// A lock with an inner lock: its holder can give the inner lock back whole (however deep its
// recursive hold) and take it again to the same depth, keeping the outer lock throughout; the
// call before a hold runs for a fresh whole hold only.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/Lock.h"

namespace
{
bool TakenElsewhere(CLock& lock, bool beside)
{
    bool taken = false;
    std::thread([&] {
        taken = beside ? lock.TryEnterBeside() : lock.TryEnter();
        if (taken)
            beside ? lock.LeaveBeside() : lock.Leave();
    }).join();
    return taken;
}
}  // namespace

TEST(LockGiveBack, ARecursiveHoldGivesItsInnerLockBackWholeAndTakesItAgainToItsDepth)
{
    CLock outer(LockRank::kPresetTree), inner(LockRank::kRender);
    outer.SetInner(&inner);
    const bool checking = LockOrder::SetChecking(true);
    LockOrder::ResetViolationCount();
    outer.Enter();
    outer.Enter();
    EXPECT_EQ(2, inner.LeaveAllHere());
    EXPECT_FALSE(inner.IsHeldHere());
    EXPECT_TRUE(TakenElsewhere(inner, false)) << "the inner lock was not given back";
    EXPECT_FALSE(TakenElsewhere(outer, true)) << "the outer lock went with it";
    inner.EnterAgain(2);
    EXPECT_FALSE(TakenElsewhere(inner, false));
    outer.Leave();
    EXPECT_FALSE(TakenElsewhere(inner, false)) << "taken again to less than its depth";
    outer.Leave();
    EXPECT_TRUE(TakenElsewhere(inner, false));
    EXPECT_TRUE(TakenElsewhere(outer, true));
    // A thread that holds nothing gives nothing back.
    EXPECT_EQ(0, inner.LeaveAllHere());
    EXPECT_EQ(0, LockOrder::GetViolationCount());
    LockOrder::SetChecking(checking);
}

TEST(LockGiveBack, TheCallBeforeAHoldRunsForAFreshWholeHoldOnly)
{
    CLock outer, inner;
    outer.SetInner(&inner);
    int calls = 0;
    outer.SetBeforeHold([](void* context) { ++*static_cast<int*>(context); }, &calls);
    outer.Enter();
    outer.Enter();
    outer.Leave();
    outer.Leave();
    EXPECT_EQ(1, calls) << "a nested enter is no fresh hold";
    // Beside, then whole: the holder is in already.
    outer.EnterBeside();
    outer.Enter();
    outer.Leave();
    outer.LeaveBeside();
    EXPECT_EQ(1, calls);
    // The inner lock's holder (the render) enters the tree again: no hold of the outer lock.
    ASSERT_TRUE(inner.TryEnter());
    outer.Enter();
    outer.Leave();
    inner.Leave();
    EXPECT_EQ(1, calls);
    outer.SetBeforeHold(nullptr, nullptr);
    outer.Enter();
    outer.Leave();
    EXPECT_EQ(1, calls);
}
