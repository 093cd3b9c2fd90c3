// A virtual X server for tests that open real X11 windows: Xvfb on a free display, pointed at by
// DISPLAY while it runs (skip the test when Xvfb is not installed).
#pragma once
#include "platform/vstgui/CVSTGUITimer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{
// Starts Xvfb on a free display (it reports the number through a pipe) and points DISPLAY at it.
// The pipe stays open while the server runs and the server never resets: a server that reports
// its number again after a reset (its last client gone) into a closed pipe stops at once.
class CVirtualX11Server
{
public:
    // screen: width x height x depth of its one screen (a program's whole window must fit to be read back).
    bool start(const char* screen = "640x480x24")
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", nullptr};
            // Dies with the test, and keeps none of the test's output open.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0)
            {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execvp("Xvfb", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_pid < 0)
        {
            ::close(fds[0]);
            return false;
        }
        m_pipe = fds[0];
        char buf[16] = {};
        ssize_t n = ::read(m_pipe, buf, sizeof(buf) - 1);
        if (n <= 0)
            return false;
        std::string display = ":" + std::string(buf, static_cast<size_t>(n));
        while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
            display.pop_back();
        const char* old = std::getenv("DISPLAY");
        m_oldDisplay = old ? old : "";
        m_hadDisplay = old != nullptr;
        ::setenv("DISPLAY", display.c_str(), 1);
        return true;
    }
    ~CVirtualX11Server()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pipe >= 0)
            ::close(m_pipe);
        if (m_hadDisplay)
            ::setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

private:
    pid_t m_pid {-1};
    int m_pipe {-1};
    std::string m_oldDisplay;
    bool m_hadDisplay {false};
};

// Runs the toolkit's run loop until the condition holds. The limit only ends a test whose
// condition never comes; a loaded machine may take long to deliver.
template <class F>
bool RunUntil(F condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        VSTGUI::CRunLoop::instance().runOnce(10);
        if (condition())
            return true;
    }
    return false;
}
}  // namespace testsupport
