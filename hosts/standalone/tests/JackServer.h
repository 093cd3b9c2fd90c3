// A JACK server with the dummy driver under a name of the test's own, for the standalone
// program's tests on a real audio server.
#pragma once
#include <jack/jack.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "hosts/standalone/tests/WavReadBack.h"

namespace standalonetest
{
// jackd under a unique name, started for the test and ended by its PID. Servers of parallel test
// processes start one at a time: two jackd starting side by side race on JACK's shared registry,
// and a client then finds no server. The lock is the test program's own file (nothing is written).
class CJackServer
{
public:
    ~CJackServer() { Stop(); }

    bool Start(const std::string& name)
    {
        m_name = name;
        if (m_lock < 0)
        {
            m_lock = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
            if (m_lock >= 0)
                while (flock(m_lock, LOCK_EX) != 0 && errno == EINTR)
                {
                }
        }
        RemoveStaleSemaphores();
        m_pid = fork();
        if (m_pid == 0)
        {
            // The server ends with the test, also when the test is ended abruptly.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0)
            {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            // A long client time-out: on a loaded machine a late cycle must not get the client
            // dropped, which would leave the note unheard.
            execlp("jackd", "jackd", "--no-realtime", "-t", "10000", "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_pid < 0)
        {
            m_pid = 0;
            return false;
        }
        // Bounded retry until the server takes clients.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            jack_status_t status {};
            if (jack_client_t* client = jack_client_open("velmora-wait", JackNoStartServer, &status))
            {
                jack_client_close(client);
                return true;
            }
            int exitStatus = 0;
            if (waitpid(m_pid, &exitStatus, WNOHANG) == m_pid)
            {
                m_pid = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void Stop()
    {
        if (m_pid > 0)
            EndServer();
        if (m_lock >= 0)
        {
            close(m_lock);
            m_lock = -1;
        }
    }

private:
    void EndServer()
    {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        // Semaphores of clients the server did not see close carry its (unique) name.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        {
            const std::string file = entry.path().filename().string();
            if (file.rfind("jack_sem.", 0) == 0 && file.find("_" + m_name + "_") != std::string::npos)
                std::filesystem::remove(entry.path(), ignored);
        }
    }

    // Semaphores left by earlier runs of this test that ended abruptly: their process is gone.
    static void RemoveStaleSemaphores()
    {
        const std::string marker = "_velmora-test-";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        {
            const std::string file = entry.path().filename().string();
            const size_t at = file.find(marker);
            if (file.rfind("jack_sem.", 0) != 0 || at == std::string::npos)
                continue;
            const long pid = std::strtol(file.c_str() + at + marker.size(), nullptr, 10);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove(entry.path(), ignored);
        }
    }

    pid_t m_pid {0};
    int m_lock {-1};
    std::string m_name;
};

inline bool HaveJackd()
{
    std::string out;
    return standalonetest::RunCapture({"sh", "-c", "command -v jackd"}, out) == 0 && !out.empty();
}

// Starts a server named after this process for the test's scope, with the JACK clients of the
// process pointed at it.
inline std::string UniqueJackServerName()
{
    const std::string server = "velmora-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    return server;
}
}  // namespace standalonetest
