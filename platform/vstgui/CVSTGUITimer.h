// Timers of our GUI toolkit layer and the run loop that drives them and the window system's events.
// A plug-in editor installs its host's run loop before it opens its frame (timers and the window system's
// connection register on the loop in use at that moment); the standalone program and tests use CRunLoop.
#pragma once
#include "platform/vstgui/VSTGUIBase.h"

#include <cstdint>
#include <functional>
#include <map>

namespace VSTGUI {

class IRunLoop
{
public:
    using TimerCallback = std::function<void()>;
    using FileDescriptorCallback = std::function<void(int fd)>;
    virtual ~IRunLoop() = default;
    virtual uint64_t registerTimer(uint32_t intervalMs, TimerCallback callback) = 0;
    virtual void unregisterTimer(uint64_t id) = 0;
    virtual uint64_t registerFileDescriptor(int fd, FileDescriptorCallback callback) = 0;
    virtual void unregisterFileDescriptor(uint64_t id) = 0;

    // The run loop in use: the one installed, else the process's own CRunLoop.
    static IRunLoop& get();
    // Installs a run loop (null goes back to the own one); the caller keeps it alive while installed.
    static void install(IRunLoop* runLoop);
};

// Our own run loop: timers by a millisecond clock and poll() on registered descriptors.
class CRunLoop : public IRunLoop
{
public:
    static CRunLoop& instance();

    uint64_t registerTimer(uint32_t intervalMs, TimerCallback callback) override;
    void unregisterTimer(uint64_t id) override;
    uint64_t registerFileDescriptor(int fd, FileDescriptorCallback callback) override;
    void unregisterFileDescriptor(uint64_t id) override;

    // Waits up to timeoutMs for a descriptor or the next timer, then handles what is due.
    void runOnce(int timeoutMs);
    // Handles what is pending and due without waiting; nothing when called from inside the loop's
    // own callbacks (a host's idle call reached from an event), so no handler is ever re-entered.
    void serveOnce();
    bool isServing() const { return m_depth > 0; }
    // Runs until quit() or until the time has passed (a negative time runs until quit()).
    void run(int maxMs = -1);
    void quit() { m_quit = true; }
    // Fires the timers that are due by the clock; returns how many fired.
    int processTimers();
    // Replaces the millisecond clock (tests); null restores the steady clock.
    void setClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }
    uint64_t now() const;
    size_t getNbTimers() const { return m_timers.size(); }

private:
    struct Timer
    {
        uint32_t interval;
        uint64_t due;
        TimerCallback callback;
    };
    struct Fd
    {
        int fd;
        FileDescriptorCallback callback;
    };
    std::map<uint64_t, Timer> m_timers;
    std::map<uint64_t, Fd> m_fds;
    uint64_t m_nextId {1};
    bool m_quit {false};
    int m_depth {0};
    std::function<uint64_t()> m_clock;
};

class CVSTGUITimer : public CBaseObject
{
public:
    using CallbackFunc = std::function<void(CVSTGUITimer*)>;
    // The target receives notify(timer, kMsgTimer) at every tick.
    CVSTGUITimer(CBaseObject* timerObject, uint32_t fireTime = 100, bool doStart = false);
    CVSTGUITimer(CallbackFunc callback, uint32_t fireTime = 100, bool doStart = true);
    ~CVSTGUITimer() override;

    bool start();
    bool stop();
    bool isRunning() const { return m_id != 0; }
    uint32_t getFireTime() const { return m_fireTime; }
    bool setFireTime(uint32_t newFireTime);

    static IdStringPtr kMsgTimer;

private:
    void fire();
    uint32_t m_fireTime;
    CBaseObject* m_timerObject {nullptr};
    CallbackFunc m_callback;
    uint64_t m_id {0};
    IRunLoop* m_loop {nullptr};
};

// Milliseconds of a steady clock, wrapping at 32 bits (compare as a signed difference).
uint32_t GetSystemTicks();

} // namespace VSTGUI
