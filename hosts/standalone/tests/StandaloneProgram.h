// The standalone program as a person runs it, for the tests and the benchmark that start the
// program itself: the program as a child process, a web service that takes connections and never
// answers, and the looks and clicks that find its main window and choose File > Exit.
#pragma once
#include <arpa/inet.h>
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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/UserSession.h"

namespace standalonetest
{
// Takes every connection and says nothing, until it goes.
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

// A name server that takes every question and answers none, on port 53 of a loopback address of
// its own; the name lookups of a program pointed at it wait for it.
class CSilentNameServer
{
public:
    bool Start()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0)
            return false;
        // One address of 127/8 per test process.
        const unsigned pid = static_cast<unsigned>(getpid());
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl((127u << 24) | (53u << 16) | (((pid >> 8) & 0xFF) << 8) | ((pid & 0xFF) | 1u));
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return false;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
        m_address = text;
        m_thread = std::thread([this] {
            char question[512];
            while (!m_stop.load())
            {
                pollfd p {m_socket, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && recv(m_socket, question, sizeof(question), 0) > 0)
                    m_questions.fetch_add(1);
            }
        });
        return true;
    }
    ~CSilentNameServer()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            close(m_socket);
    }
    const std::string& Address() const { return m_address; }
    int Questions() const { return m_questions.load(); }

private:
    int m_socket {-1};
    std::string m_address;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_questions {0};
    std::thread m_thread;
};

// The program as a child process (with this process's environment); killed when it is left
// running. A launcher runs it when given (its arguments first, then the program).
class CStandaloneProcess
{
public:
    bool Start(const std::string& program, const std::filesystem::path& output,
               const std::vector<std::string>& launcher = {})
    {
        const std::string out = output.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> words = launcher;
        words.push_back(program);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            m_pid = 0;
        return m_pid > 0;
    }
    // Waits (bounded) for the program's end; true with its status once it ended (looked at least
    // once, so a limit of 0 asks only whether it has ended).
    bool WaitForEnd(double seconds, int& status)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (m_pid > 0)
        {
            const pid_t ended = waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid)
            {
                m_pid = 0;
                return true;
            }
            if ((ended < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool Running() const { return m_pid > 0 && kill(m_pid, 0) == 0; }
    ~CStandaloneProcess()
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

inline std::string WindowName(Display* display, Window w)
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

inline std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program's main window, once it is on the screen (0 when it does not come).
inline Window WaitForMainWindow(testsupport::CUserSession& user)
{
    Window main = 0;
    user.Until(
        [&] {
            for (Window w : user.TopLevelWindows())
                if (WindowName(user.GetDisplay(), w) == "Velmora 3")
                    main = w;
            return main != 0;
        },
        60.0);
    return main;
}

// The menu bar's first title ("File"): the first word of dark text at the left of the
// window's top row (a wide gap parts it from the next title).
inline bool FindFileTitle(testsupport::CUserSession& user, Window main, testsupport::SScreenPoint& at)
{
    const testsupport::SScreenRect r = user.WindowRect(main);
    const testsupport::SScreenImage row = user.Capture({r.left, r.top, 120, 24});
    if (row.Empty())
        return false;
    // A window not drawn yet is black: the bar's own light grey is there first.
    const auto light = [](uint32_t p) { return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200; };
    if (!light(row.At(0, 1)) || !light(row.At(row.width - 1, 1)))
        return false;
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

// Opens the File menu by its title and clicks its last row, "Exit"; false when the menu does not open.
inline bool ChooseFileExit(testsupport::CUserSession& user, Window main)
{
    testsupport::SScreenPoint file;
    if (!user.Until([&] { return FindFileTitle(user, main, file); }, 60.0))
        return false;
    const std::vector<Window> before = user.TopLevelWindows();
    user.Click(file);
    const Window menu = user.WaitForNewTopLevel(before);
    if (!menu)
        return false;
    const testsupport::SScreenRect r = user.WindowRect(menu);
    user.Click({r.left + 24, r.top + r.height - 10});
    return true;
}

// As a window manager sends it for the title bar's close box.
inline void SendCloseBox(Display* display, Window main)
{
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
}  // namespace standalonetest
