// The standalone program itself, started as a person starts it, playing on a JACK server (the dummy
// driver, under a name of the test's own) and shown on a virtual X server: chosen from the File menu
// through the X server, or closed as a window manager's close box closes it, it saves and ends.
// At the first start its greeting asks the web service for the news; here the service is a local
// server that takes the connection and never answers, so the quit comes while that job is held.
// How fast the program goes is measured in the benchmarks, not here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/EngineTestSupport.h"
#include "foundation/Platform.h"
#include "hosts/standalone/tests/JackServer.h"
#include "testsupport/TestFolders.h"
#include "testsupport/UserSession.h"
#include "testsupport/VirtualX11Server.h"

namespace fs = std::filesystem;
using testsupport::SScreenPoint;

namespace
{
// Takes every connection and says nothing, until the test ends.
class CSilentServer
{
public:
    bool Start()
    {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0)
            return false;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_socket, 16) != 0 ||
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop.load())
            {
                pollfd p {m_socket, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const int connection = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0)
                {
                    m_held.push_back(connection);
                    m_accepted.fetch_add(1);
                }
            }
        });
        return true;
    }
    ~CSilentServer()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        for (int connection : m_held)
            close(connection);
        if (m_socket >= 0)
            close(m_socket);
    }
    int Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }

private:
    int m_socket {-1};
    int m_port {0};
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_accepted {0};
    std::vector<int> m_held;
    std::thread m_thread;
};

// The program as a child process; killed when a failed test leaves it running.
class CProgram
{
public:
    bool Start(const fs::path& output)
    {
        const std::string program = VELMORA3_STANDALONE_PROGRAM;
        const std::string out = output.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            m_pid = 0;
        return m_pid > 0;
    }
    // Waits (bounded) for the program's end; true with its status once it ended.
    bool WaitForEnd(double seconds, int& status)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline)
        {
            const pid_t ended = waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid)
            {
                m_pid = 0;
                return true;
            }
            if (ended < 0 && errno != EINTR)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool Running() const { return m_pid > 0 && kill(m_pid, 0) == 0; }
    ~CProgram()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid {0};
};

std::string WindowName(Display* display, Window w)
{
    char* name = nullptr;
    std::string text;
    if (XFetchName(display, w, &name) && name)
    {
        text = name;
        XFree(name);
    }
    return text;
}

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

enum class EQuit
{
    kFileMenuExit,
    kCloseBox,
};

class StandaloneProgramExit : public enginetest::EngineFixture, public ::testing::WithParamInterface<EQuit>
{
protected:
    void SetUp() override
    {
        if (!IsProgramOnPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed";
        if (!standalonetest::HaveJackd())
            GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs jackd2)";
        enginetest::EngineFixture::SetUp();
        ASSERT_TRUE(server.start("1280x1024x24"));
        ASSERT_TRUE(jack.Start(standalonetest::UniqueJackServerName())) << "jackd did not start";
        ASSERT_TRUE(web.Start());
        // A second start: the devices are chosen, and the greeting of a new version shows.
        WriteUserSettings("Midi Input Device=PC Keyboard\nAudio Output Device=JACK: system\nSampling Rate=48000\n"
                          "Web Service Address=https://127.0.0.1:" +
                          std::to_string(web.Port()) + "\n");
        folder = testsupport::FreshTestFolder("program");
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        jack.Stop();
        enginetest::EngineFixture::TearDown();
    }

    // The program's main window, once it is on the screen.
    Window WaitForMainWindow(testsupport::CUserSession& user, Display* display) const
    {
        Window main = 0;
        user.Until(
            [&] {
                for (Window w : user.TopLevelWindows())
                    if (WindowName(display, w) == "Velmora 3")
                        main = w;
                return main != 0;
            },
            60.0);
        return main;
    }

    // The menu bar's first title ("File"): the first word of dark text at the left of the
    // window's top row (a wide gap parts it from the next title).
    static bool FindFileTitle(testsupport::CUserSession& user, Window main, SScreenPoint& at)
    {
        const testsupport::SScreenRect r = user.WindowRect(main);
        const testsupport::SScreenImage row = user.Capture({r.left, r.top, 120, 24});
        const auto dark = [&](int x) {
            for (int y = 4; y < 20; ++y)
            {
                const uint32_t p = row.At(x, y);
                if (((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100)
                    return true;
            }
            return false;
        };
        int left = -1, right = -1;
        for (int x = 0; x < row.width; ++x)
        {
            if (!dark(x))
            {
                if (right >= 0 && x - right > 6)
                    break;
                continue;
            }
            if (left < 0)
                left = x;
            right = x;
        }
        if (left < 0)
            return false;
        at = {r.left + (left + right) / 2, r.top + 12};
        return true;
    }

    testsupport::CVirtualX11Server server;
    standalonetest::CJackServer jack;
    CSilentServer web;
    fs::path folder;
};
}  // namespace

TEST_P(StandaloneProgramExit, QuitsSavingItsSettingsWhileTheGreetingsDownloadIsHeld)
{
    CProgram program;
    ASSERT_TRUE(program.Start(folder / "output.txt"));
    // The program runs its own loop: the test only waits between its looks.
    testsupport::CUserSession user([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    ASSERT_TRUE(user.IsReady());
    Display* display = user.GetDisplay();

    const Window main = WaitForMainWindow(user, display);
    ASSERT_NE(main, 0u) << "the program's window did not come: " << ReadWhole(folder / "output.txt");
    // The program plays on the server, and its greeting's download is held by the silent service.
    jack_status_t status {};
    jack_client_t* probe = jack_client_open("velmora-exit-probe", JackNoStartServer, &status);
    ASSERT_NE(probe, nullptr);
    const auto programPorts = [&] {
        const char** ports = jack_get_ports(probe, "^Velmora 3:", nullptr, 0);
        int n = 0;
        for (; ports && ports[n]; ++n)
        {
        }
        jack_free(ports);
        return n;
    };
    EXPECT_TRUE(user.Until([&] { return programPorts() > 0; }, 60.0)) << "the program has no JACK ports";
    EXPECT_TRUE(user.Until([&] { return web.Accepted() > 0; }, 60.0)) << "the greeting asked the service for nothing";

    if (GetParam() == EQuit::kFileMenuExit)
    {
        SScreenPoint file;
        ASSERT_TRUE(user.Until([&] { return FindFileTitle(user, main, file); }, 60.0)) << "no menu bar is drawn";
        const std::vector<Window> before = user.TopLevelWindows();
        user.Click(file);
        const Window menu = user.WaitForNewTopLevel(before);
        ASSERT_NE(menu, 0u) << "the File menu did not open";
        // "Exit" is the menu's last row.
        const testsupport::SScreenRect r = user.WindowRect(menu);
        user.Click({r.left + 24, r.top + r.height - 10});
    }
    else
    {
        // As a window manager sends it for the title bar's close box.
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = main;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, main, False, NoEventMask, &event);
        XFlush(display);
    }

    int exitStatus = 0;
    ASSERT_TRUE(program.WaitForEnd(60.0, exitStatus)) << "the program did not end after it was told to quit";
    EXPECT_TRUE(WIFEXITED(exitStatus)) << "ended by signal " << (WIFSIGNALED(exitStatus) ? WTERMSIG(exitStatus) : 0);
    EXPECT_EQ(0, WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : -1) << ReadWhole(folder / "output.txt");
    EXPECT_TRUE(user.Until([&] { return programPorts() == 0; }, 30.0)) << "the program's JACK client outlived it";
    jack_client_close(probe);
    // What the quit keeps: the device choice and the greeting's day, in the settings file.
    const std::string settings = ReadWhole(UserSettingsPath());
    EXPECT_NE(std::string::npos, settings.find("Audio Output Device=JACK: system")) << settings;
    EXPECT_NE(std::string::npos, settings.find("Last About Dialog Display Time=")) << settings;
    EXPECT_EQ(std::string::npos, settings.find("Last About Dialog Display Time=0\n")) << settings;
    for (Window w : user.TopLevelWindows())
        EXPECT_NE("Velmora 3", WindowName(display, w)) << "a window of the program is still shown";
}

INSTANTIATE_TEST_SUITE_P(Ways, StandaloneProgramExit, ::testing::Values(EQuit::kFileMenuExit, EQuit::kCloseBox),
                         [](const auto& info) { return info.param == EQuit::kFileMenuExit ? "FileExit" : "CloseBox"; });
