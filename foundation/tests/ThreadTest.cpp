/*
 * Exercises CThread through a plain instance and two subclasses, one looping until a stop is
 * requested, the other ending itself from inside Run. Thread state changes at its own pace, so the
 * tests poll with WaitFor before they check. The exit code is read after the thread has ended, and
 * one object is started twice.
 */
#include "foundation/Thread.h"

#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using testsupport::WaitFor;

class CCountingThread : public CThread
{
public:
    // Stop has to run in this destructor: by the time the base one runs, m_Turns and this Run are
    // gone, while the loop could still be using them.
    ~CCountingThread() override { Stop(); }
    int Run() override
    {
        while (!IsStopRequested())
        {
            m_Turns.fetch_add(1);
            SleepInterval();
        }
        return 7;
    }
    std::atomic<int> m_Turns{0};
};

class CEndingThread : public CThread
{
public:
    ~CEndingThread() override { Stop(); }
    int Run() override
    {
        m_Reached = true;
        EndThread();
    }
    std::atomic<bool> m_Reached{false};
};
} // namespace

TEST(Thread, BaseRunReturnsAtOnceAndStopWithoutStartIsHarmless)
{
    CThread thread;
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_EQ(thread.Start(), 0);
    EXPECT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.GetExitCode(), 0);
    EXPECT_EQ(thread.Stop(), 0);
}

TEST(Thread, StopEndsAPollingLoopAndKeepsItsExitCode)
{
    CCountingThread thread;
    thread.Start();
    EXPECT_TRUE(WaitFor([&] { return thread.m_Turns.load() > 0; }));
    EXPECT_NE(thread.GetThreadId(), 0u);
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetExitCode(), 7);
    // A second start runs the loop again.
    int before = thread.m_Turns.load();
    thread.Start();
    EXPECT_TRUE(WaitFor([&] { return thread.m_Turns.load() > before; }));
    thread.Stop();
}

TEST(Thread, EndThreadLeavesRunWithExitCodeZero)
{
    CEndingThread thread;
    thread.Start();
    EXPECT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    EXPECT_TRUE(thread.m_Reached.load());
    EXPECT_EQ(thread.GetExitCode(), 0);
}

