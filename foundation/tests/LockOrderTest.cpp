// The lock-order check: ranked locks taken against their rank are reported once per enter,
// whatever else the thread holds; re-entries, tries and unranked locks are never judged.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Lock.h"

namespace
{
std::vector<std::string>* g_lines = nullptr;
void Collect(const char* line)
{
    if (g_lines)
        g_lines->push_back(line);
}

// The check on, its reports collected, for one test; as it was afterwards.
class LockOrderCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_wasOn = LockOrder::SetChecking(true);
        m_previous = LockOrder::SetReport(Collect);
        g_lines = &lines;
        LockOrder::ResetViolationCount();
    }
    void TearDown() override
    {
        g_lines = nullptr;
        LockOrder::SetReport(m_previous);
        LockOrder::SetChecking(m_wasOn);
        LockOrder::ResetViolationCount();
    }
    std::vector<std::string> lines;

private:
    bool m_wasOn = false;
    LockOrder::FReport m_previous = nullptr;
};

// One step of a thread's locking: enter (e), try (t) or leave (l) of lock 0..3.
struct SStep
{
    char what;
    int lock;
};

TEST_F(LockOrderCheck, EntersAgainstTheRankAreReportedAndNothingElse)
{
    struct SCase
    {
        const char* name;
        std::vector<SStep> steps;
        int violations;
    };
    // Locks 0 instance, 1 wave library, 2 tree, 3 a second tree (same rank), 4 unranked.
    const SCase cases[] = {
        {"rising order", {{'e', 0}, {'e', 1}, {'e', 2}, {'l', 2}, {'l', 1}, {'l', 0}}, 0},
        {"library then instance", {{'e', 1}, {'e', 0}, {'l', 0}, {'l', 1}}, 1},
        {"tree then library", {{'e', 2}, {'e', 1}, {'l', 1}, {'l', 2}}, 1},
        {"tree then instance, then library", {{'e', 2}, {'e', 0}, {'e', 1}, {'l', 1}, {'l', 0}, {'l', 2}}, 2},
        {"re-entry after a higher one", {{'e', 0}, {'e', 2}, {'e', 0}, {'l', 0}, {'l', 2}, {'l', 0}}, 0},
        {"a try of the tree, then the library", {{'t', 2}, {'e', 1}, {'l', 1}, {'l', 2}}, 1},
        {"a try against the order never waits", {{'e', 2}, {'t', 0}, {'l', 0}, {'l', 2}}, 0},
        {"released before the lower one", {{'e', 2}, {'l', 2}, {'e', 0}, {'e', 2}, {'l', 2}, {'l', 0}}, 0},
        {"out of turn release", {{'e', 0}, {'e', 2}, {'l', 0}, {'e', 1}, {'l', 1}, {'l', 2}}, 1},
        {"two locks of one rank", {{'e', 2}, {'e', 3}, {'l', 3}, {'l', 2}}, 0},
        {"unranked between", {{'e', 2}, {'e', 4}, {'e', 0}, {'l', 0}, {'l', 4}, {'l', 2}}, 1},
        {"unranked under any", {{'e', 2}, {'e', 4}, {'l', 4}, {'l', 2}}, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLock locks[5];
        locks[0].SetOrderRank(LockRank::kInstance);
        locks[1].SetOrderRank(LockRank::kWaveLibrary);
        locks[2].SetOrderRank(LockRank::kPresetTree);
        locks[3].SetOrderRank(LockRank::kPresetTree);
        LockOrder::ResetViolationCount();
        lines.clear();
        for (const SStep& s : c.steps)
        {
            if (s.what == 'e')
                locks[s.lock].Enter();
            else if (s.what == 't')
                EXPECT_TRUE(locks[s.lock].TryEnter());
            else
                locks[s.lock].Leave();
        }
        EXPECT_EQ(LockOrder::GetViolationCount(), c.violations);
        EXPECT_EQ(int(lines.size()), c.violations);
        // Nothing stays behind: the lowest rank may be taken now.
        const int before = LockOrder::GetViolationCount();
        locks[0].Enter();
        locks[0].Leave();
        EXPECT_EQ(LockOrder::GetViolationCount(), before);
    }
}

TEST_F(LockOrderCheck, TheReportNamesBothRanksAndScopedHoldsCount)
{
    CLock instance(LockRank::kInstance), library(LockRank::kWaveLibrary);
    {
        std::lock_guard<CLock> first(library);
        CLockScope second(instance);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("rank 10"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("rank 20"), std::string::npos) << lines[0];
}

TEST_F(LockOrderCheck, EachThreadIsJudgedByWhatItHoldsItself)
{
    CLock instance(LockRank::kInstance), tree(LockRank::kPresetTree);
    // The tree held by this thread does not bind another thread's order.
    CLockScope held(tree);
    std::thread other([&] {
        CLockScope first(instance);
    });
    other.join();
    EXPECT_EQ(LockOrder::GetViolationCount(), 0);
}

TEST(LockOrderOff, NothingIsReportedWhileTheCheckIsOffAndNoEntryStaysBehind)
{
    const bool wasOn = LockOrder::SetChecking(false);
    LockOrder::ResetViolationCount();
    CLock instance(LockRank::kInstance), library(LockRank::kWaveLibrary);
    library.Enter();
    instance.Enter();
    instance.Leave();
    library.Leave();
    EXPECT_EQ(LockOrder::GetViolationCount(), 0);
    // Taken while on and left while off: the next check does not see it held.
    LockOrder::SetChecking(true);
    library.Enter();
    LockOrder::SetChecking(false);
    library.Leave();
    LockOrder::SetChecking(true);
    const LockOrder::FReport previous = LockOrder::SetReport(Collect);
    instance.Enter();
    instance.Leave();
    EXPECT_EQ(LockOrder::GetViolationCount(), 0);
    LockOrder::SetReport(previous);
    LockOrder::SetChecking(wasOn);
}
} // namespace
