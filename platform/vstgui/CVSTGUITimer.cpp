/*
 * Lets callbacks run at intervals or when a descriptor becomes readable, using one poll() loop,
 * and builds the toolkit's timer objects on top. A pass of the loop works out how long it may
 * sleep, polls, calls the descriptor callbacks and then fires the due timers. Callbacks may add or
 * remove entries, so a pass collects ids first and looks each one up again before its call. A
 * timer object keeps the loop it started on and unregisters there, even if another loop has been
 * installed since.
 */
#include "platform/vstgui/CVSTGUITimer.h"

#include <poll.h>

#include <chrono>
#include <vector>

namespace VSTGUI {

namespace {
IRunLoop* g_installedRunLoop = nullptr;
}

IdStringPtr CVSTGUITimer::kMsgTimer = "timer fired";

uint32_t GetSystemTicks()
{
    using namespace std::chrono;
    // The cast keeps the low 32 bits: from 4294967290 to 5 is 11 ms when taken as a signed
    // difference.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

IRunLoop& IRunLoop::get() { return g_installedRunLoop ? *g_installedRunLoop : CRunLoop::instance(); }

void IRunLoop::install(IRunLoop* runLoop) { g_installedRunLoop = runLoop; }

CRunLoop& CRunLoop::instance()
{
    static CRunLoop loop;
    return loop;
}

uint64_t CRunLoop::now() const
{
    if (m_clock)
        return m_clock();
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t CRunLoop::registerTimer(uint32_t intervalMs, TimerCallback callback)
{
    // Ids start at 1, which leaves 0 free to mean "not running" in CVSTGUITimer.
    uint64_t id = m_nextId++;
    // With an interval of 0 the timer would be due in every pass and the loop could never sleep.
    uint32_t interval = intervalMs ? intervalMs : 1;
    m_timers[id] = Timer {interval, now() + interval, std::move(callback)};
    return id;
}

void CRunLoop::unregisterTimer(uint64_t id) { m_timers.erase(id); }

uint64_t CRunLoop::registerFileDescriptor(int fd, FileDescriptorCallback callback)
{
    uint64_t id = m_nextId++;
    m_fds[id] = Fd {fd, std::move(callback)};
    return id;
}

void CRunLoop::unregisterFileDescriptor(uint64_t id) { m_fds.erase(id); }

int CRunLoop::processTimers()
{
    uint64_t t = now();
    std::vector<uint64_t> due;
    for (auto& [id, timer] : m_timers)
        if (timer.due <= t)
            due.push_back(id);
    int fired = 0;
    for (uint64_t id : due)
    {
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            continue; // removed by an earlier callback
        // Counted from this pass, so missed ticks are dropped: with interval 100, due at 1000 and
        // handled at 1350, the next tick is at 1450. It is set before the call because the
        // callback may erase the entry.
        it->second.due = t + it->second.interval;
        auto cb = it->second.callback; // the callback may unregister its own timer
        cb();
        ++fired;
    }
    return fired;
}

void CRunLoop::serveOnce()
{
    if (m_depth > 0)
        return;
    runOnce(0);
}

void CRunLoop::runOnce(int timeoutMs)
{
    struct SDepth
    {
        int& depth;
        explicit SDepth(int& d) : depth(d) { ++depth; }
        ~SDepth() { --depth; }
    } depth(m_depth);
    uint64_t t = now();
    int wait = timeoutMs;
    for (auto& [id, timer] : m_timers)
    {
        // The nearest timer shortens the sleep: with a timeout of 100 and a timer due in 30 ms the
        // wait is 30, and an overdue timer makes it 0.
        int untilDue = timer.due > t ? static_cast<int>(timer.due - t) : 0;
        if (wait < 0 || untilDue < wait)
            wait = untilDue;
    }
    std::vector<pollfd> pfds;
    std::vector<uint64_t> ids;
    for (auto& [id, fd] : m_fds)
    {
        pfds.push_back({fd.fd, POLLIN, 0});
        ids.push_back(id);
    }
    // Without descriptors poll() serves as a plain sleep.
    if (!pfds.empty() || wait > 0)
        ::poll(pfds.data(), pfds.size(), wait);
    for (size_t i = 0; i < pfds.size(); ++i)
    {
        if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        auto it = m_fds.find(ids[i]);
        if (it == m_fds.end())
            continue;
        // Copied so that a callback can unregister itself without destroying the function being
        // run.
        auto cb = it->second.callback;
        cb(pfds[i].fd);
    }
    processTimers();
}

void CRunLoop::run(int maxMs)
{
    m_quit = false;
    uint64_t end = now() + static_cast<uint64_t>(maxMs < 0 ? 0 : maxMs);
    while (!m_quit)
    {
        int left = -1;
        if (maxMs >= 0)
        {
            uint64_t t = now();
            if (t >= end)
                break;
            left = static_cast<int>(end - t);
        }
        // Sleeps are cut to 100 ms so that m_quit and the end time are checked regularly.
        runOnce(left < 0 ? 100 : std::min(left, 100));
    }
    m_quit = false;
}

CVSTGUITimer::CVSTGUITimer(CBaseObject* timerObject, uint32_t fireTime, bool doStart)
    : m_fireTime(fireTime), m_timerObject(timerObject)
{
    if (doStart)
        start();
}

CVSTGUITimer::CVSTGUITimer(CallbackFunc callback, uint32_t fireTime, bool doStart)
    : m_fireTime(fireTime), m_callback(std::move(callback))
{
    if (doStart)
        start();
}

CVSTGUITimer::~CVSTGUITimer() { stop(); }

bool CVSTGUITimer::start()
{
    if (m_id != 0)
        return false;
    m_loop = &IRunLoop::get();
    m_id = m_loop->registerTimer(m_fireTime, [this]() { fire(); });
    return m_id != 0;
}

bool CVSTGUITimer::stop()
{
    if (m_id == 0)
        return false;
    m_loop->unregisterTimer(m_id);
    m_id = 0;
    return true;
}

bool CVSTGUITimer::setFireTime(uint32_t newFireTime)
{
    if (newFireTime == m_fireTime)
        return false;
    m_fireTime = newFireTime;
    if (m_id != 0)
    {
        // The loop holds the interval given at registration, so a running timer has to register
        // again; its new period counts from now.
        stop();
        start();
    }
    return true;
}

void CVSTGUITimer::fire()
{
    // Keeps itself alive while the receiver may forget it.
    remember();
    if (m_callback)
        m_callback(this);
    else if (m_timerObject)
        m_timerObject->notify(this, kMsgTimer);
    // This may drop the last reference, so no member may be used after it.
    forget();
}

} // namespace VSTGUI
