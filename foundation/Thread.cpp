/*
 * Runs a virtual Run on its own thread and ends it cooperatively. Stop raises an atomic flag,
 * wakes a sleeping Run and joins; Body records the thread id, exit code and running state around
 * the call.
 */
#include "foundation/Thread.h"

#include "foundation/Platform.h"

#include <chrono>

CThread::CThread() : m_StopFlag(false), m_ThreadId(0), m_Running(false), m_ExitCode(0) {}

CThread::~CThread()
{
    m_StopFlag.store(true, std::memory_order_release);
    Join();
}

int CThread::Start()
{
    if (m_Handle.joinable())
    {
        if (m_Running.load(std::memory_order_acquire))
            return 0;
        m_Handle.join(); // finished on its own (quit message); make room for a new one
    }
    m_StopFlag.store(false, std::memory_order_release);
    // Set before the thread exists; set afterwards, it could overwrite the false of a Body that
    // had already finished.
    m_Running.store(true, std::memory_order_release);
    m_Handle = std::thread(&CThread::Body, this);
    return 0;
}

int CThread::Stop()
{
    {
        // Without the lock, the flag could change between the sleeper's test and its wait, and the
        // notification would be lost.
        std::lock_guard<std::mutex> guard(m_WakeLock);
        m_StopFlag.store(true, std::memory_order_release);
    }
    m_Wake.notify_all();
    Join();
    return 0;
}

void CThread::Join()
{
    if (!m_Handle.joinable())
        return;
    if (m_Handle.get_id() == std::this_thread::get_id())
        return; // a thread cannot wait for itself; the flag ends its loop
    m_Handle.join();
}

int CThread::Run() { return 0; }

void CThread::SleepInterval()
{
    std::unique_lock<std::mutex> lock(m_WakeLock);
    m_Wake.wait_for(lock, std::chrono::milliseconds(25), [this] { return IsStopRequested(); });
}

void CThread::EndThread() { throw SEndThread{}; }

void CThread::Body()
{
    m_ThreadId.store(::GetThreadId(), std::memory_order_release);
    int code = 0;
    try
    {
        code = Run();
    }
    catch (const SEndThread&)
    {
        code = 0;
    }
    // Stored before m_Running, so whoever sees the thread ended also sees its exit code.
    m_ExitCode.store(code, std::memory_order_release);
    m_Running.store(false, std::memory_order_release);
}
