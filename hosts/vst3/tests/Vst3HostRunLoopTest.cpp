// The host's run loop in the toolkit's shape: registrations reach the host's loop and come back
// out, a callback from one host loop registers what it starts on that loop even while another
// editor's is installed, and a retired loop lives until its last registration is withdrawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hosts/vst3/Vst3HostRunLoop.h"

using namespace Steinberg;

namespace
{
class CFakeHostLoop final : public Linux::IRunLoop
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++references; }
    uint32 release() override { return --references; }
    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handler->addRef();
        handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.first == handler; });
        if (it == handlers.end())
            return kResultFalse;
        handlers.erase(it);
        handler->release();
        return kResultOk;
    }
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override
    {
        handler->addRef();
        timers.push_back(handler);
        return kResultOk;
    }
    tresult unregisterTimer(Linux::ITimerHandler* handler) override
    {
        auto it = std::find(timers.begin(), timers.end(), handler);
        if (it == timers.end())
            return kResultFalse;
        timers.erase(it);
        handler->release();
        return kResultOk;
    }
    void FireTimers()
    {
        const std::vector<Linux::ITimerHandler*> due = timers;
        for (Linux::ITimerHandler* t : due)
            if (std::find(timers.begin(), timers.end(), t) != timers.end())
                t->onTimer();
    }
    uint32 references = 1;
    std::vector<std::pair<Linux::IEventHandler*, int>> handlers;
    std::vector<Linux::ITimerHandler*> timers;
};
}  // namespace

TEST(Vst3HostRunLoop, RegistrationsReachTheHostAndCallbacksRegisterOnTheirOwnLoop)
{
    CFakeHostLoop hostA, hostB;
    auto* a = new CVst3HostRunLoop(&hostA);
    auto* b = new CVst3HostRunLoop(&hostB);
    EXPECT_EQ(hostA.references, 2u);

    int fired = 0, descriptors = 0;
    const uint64_t fd = a->registerFileDescriptor(7, [&](int which) { descriptors += which; });
    ASSERT_NE(fd, 0u);
    ASSERT_EQ(hostA.handlers.size(), 1u);
    EXPECT_EQ(hostA.handlers[0].second, 7);
    hostA.handlers[0].first->onFDIsSet(7);
    EXPECT_EQ(descriptors, 7);

    // A's timer starts another timer while B is the installed loop: it lands on A's host.
    b->Install();
    uint64_t started = 0;
    const uint64_t timer = a->registerTimer(10, [&] {
        ++fired;
        if (!started)
            started = VSTGUI::IRunLoop::get().registerTimer(20, [&] { ++fired; });
    });
    ASSERT_NE(timer, 0u);
    hostA.FireTimers();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(hostA.timers.size(), 2u);
    EXPECT_TRUE(hostB.timers.empty());
    // Outside the callback B is the installed loop again.
    EXPECT_EQ(&VSTGUI::IRunLoop::get(), b);
    hostA.FireTimers();
    EXPECT_EQ(fired, 3);

    // Retired with registrations left, A lives on until the last one is withdrawn.
    a->Retire();
    EXPECT_EQ(&VSTGUI::IRunLoop::get(), b);
    a->unregisterTimer(started);
    a->unregisterTimer(timer);
    EXPECT_EQ(hostA.references, 2u);
    a->unregisterFileDescriptor(fd);
    EXPECT_TRUE(hostA.timers.empty());
    EXPECT_TRUE(hostA.handlers.empty());
    EXPECT_EQ(hostA.references, 1u);

    b->Retire();
    EXPECT_EQ(&VSTGUI::IRunLoop::get(), &VSTGUI::CRunLoop::instance());
    EXPECT_EQ(hostB.references, 1u);
}
