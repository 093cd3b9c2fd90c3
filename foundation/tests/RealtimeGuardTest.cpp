// The test programs' real-time guard itself: what it counts on a marked thread inside a
// process call, and what it leaves alone elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "testsupport/RealtimeGuard.h"

using namespace testsupport;

namespace
{
// Through volatile pointers, so the compiler keeps each pair.
void NewAndDelete()
{
    int* volatile p = new int(1);
    delete p;
}

void MallocAndFree()
{
    void* volatile p = std::malloc(16);
    std::free(p);
}
}

TEST(RealtimeGuard, CountsAllocationsAndFreesOnlyInsideAProcessCallOfAnAudioThread)
{
    ResetRealtimeViolations();
    NewAndDelete(); // not marked
    {
        CAudioThreadScope audio;
        NewAndDelete(); // marked, outside a call
        {
            CProcessCallScope call;
            NewAndDelete();
            if (IsRealtimeGuardWatchingLibc())
                MallocAndFree();
        }
    }
    EXPECT_EQ(IsRealtimeGuardWatchingLibc() ? 2 : 1, GetRealtimeViolations(kRtAllocation));
    EXPECT_EQ(IsRealtimeGuardWatchingLibc() ? 2 : 1, GetRealtimeViolations(kRtFree));
    EXPECT_NE(std::string::npos, DescribeRealtimeViolations().find("allocation on the audio thread"));
    ResetRealtimeViolations();
    EXPECT_EQ(0, GetRealtimeViolationTotal());
}

TEST(RealtimeGuard, CountsALockOnlyWhenItWouldWait)
{
    if (!IsRealtimeGuardWatchingLibc())
        GTEST_SKIP() << "the sanitizer keeps its own lock functions";
    ResetRealtimeViolations();
    std::mutex free, held;
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        held.lock();
        holding.store(true);
        // Released once the audio thread has been seen waiting for it.
        while (GetRealtimeViolations(kRtLockWait) == 0)
            std::this_thread::yield();
        held.unlock();
    });
    while (!holding.load())
        std::this_thread::yield();
    {
        CAudioThreadScope audio;
        CProcessCallScope call;
        free.lock(); // nobody holds it: no wait
        free.unlock();
        held.lock();
        held.unlock();
    }
    holder.join();
    EXPECT_EQ(1, GetRealtimeViolations(kRtLockWait));
    ResetRealtimeViolations();
}

TEST(RealtimeGuard, CountsFileAccess)
{
    if (!IsRealtimeGuardWatchingLibc())
        GTEST_SKIP() << "the sanitizer keeps its own file functions";
    ResetRealtimeViolations();
    {
        CAudioThreadScope audio;
        CProcessCallScope call;
        if (FILE* f = std::fopen("/dev/null", "rb"))
            std::fclose(f);
    }
    EXPECT_GE(GetRealtimeViolations(kRtFileAccess), 1);
    ResetRealtimeViolations();
}
