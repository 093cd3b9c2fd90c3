// Small thread base: Run becomes the body of a new thread; Stop raises a flag that Run polls
// between units of work and waits for the thread to end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CThread
{
public:
    CThread();
    // Waits for a running thread. A derived class whose Run uses its own members stops the
    // thread in its own destructor, before those members go.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Clears the stop flag and starts a thread that calls Run; 0. A thread that is still
    // running is left as it is.
    virtual int Start();
    // Sets the stop flag and waits, without a time limit, for the thread to end; 0.
    virtual int Stop();
    virtual int Run();

    // Sleeps 25 ms; returns early when Stop is called.
    void SleepInterval();
    // Ends the calling thread with exit code 0; only from inside Run on this object's thread.
    [[noreturn]] static void EndThread();

    bool IsStopRequested() const { return m_StopFlag.load(std::memory_order_acquire); }
    bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }
    uint32_t GetThreadId() const { return m_ThreadId.load(std::memory_order_acquire); }
    int GetExitCode() const { return m_ExitCode.load(std::memory_order_acquire); }

protected:
    std::atomic<bool> m_StopFlag;

private:
    struct SEndThread
    {
    };
    void Body();
    void Join();

    std::atomic<uint32_t> m_ThreadId;
    std::atomic<bool> m_Running;
    std::atomic<int> m_ExitCode;
    std::thread m_Handle;
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
};
