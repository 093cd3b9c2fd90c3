// A FIFO under an ordinary file's name ("Kick.wav"), for tests that check that nothing waits on
// one. Opening a FIFO for reading waits until something opens it for writing (and the other way
// round); the trap's watchdog does both after a deadline, so a faulty caller is freed (and the test
// fails) instead of the test hanging.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{
class CFifoTrap
{
public:
    explicit CFifoTrap(const std::filesystem::path& path) : m_path(path.string())
    {
        m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
    }
    ~CFifoTrap() { Disarm(); }
    CFifoTrap(const CFifoTrap&) = delete;
    CFifoTrap& operator=(const CFifoTrap&) = delete;

    bool Made() const { return m_made; }
    const std::string& Path() const { return m_path; }

    // After the deadline the watchdog keeps opening the FIFO for reading and writing and closing it,
    // which ends every open and read that waits on it, until Disarm.
    void Arm(std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        Disarm();
        m_stop = false;
        m_fired = false;
        m_thread = std::thread([this, deadline] {
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_wake.wait_for(hold, deadline, [this] { return m_stop; }))
                return;
            while (!m_stop)
            {
                const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                {
                    m_fired = true;
                    ::close(fd);
                }
                m_wake.wait_for(hold, std::chrono::milliseconds(10), [this] { return m_stop; });
            }
        });
    }

    // Stops the watchdog; true when it never had to free a waiting reader.
    bool Disarm()
    {
        if (m_thread.joinable())
        {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_stop = true;
            }
            m_wake.notify_all();
            m_thread.join();
        }
        return !m_fired;
    }

    bool Fired() const { return m_fired; }

private:
    std::string m_path;
    bool m_made = false;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};
} // namespace testsupport
