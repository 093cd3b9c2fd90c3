// A watchdog for tests that wait on a loopback server that never answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "content/tests/LoopbackTlsServer.h"

namespace testsupport
{
// Stops the server (ending every connection it holds) if the test has not let it go within the
// time: a wait that only a cancel should end then ends as a failure, not a hang.
class CServerWatchdog
{
public:
    explicit CServerWatchdog(CLoopbackTlsServer& server)
        : m_Thread([this, &server] {
              std::unique_lock<std::mutex> hold(m_Lock);
              if (!m_Changed.wait_for(hold, std::chrono::seconds(20), [this] { return m_Done; }))
              {
                  m_Fired = true;
                  hold.unlock();
                  server.Stop();
              }
          })
    {
    }
    ~CServerWatchdog() { Done(); }
    // False when the watchdog had to end the wait.
    bool Done()
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_Done = true;
        }
        m_Changed.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
        return !m_Fired;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Done = false;
    bool m_Fired = false;
    std::thread m_Thread;
};
}  // namespace testsupport
