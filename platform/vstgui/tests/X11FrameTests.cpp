// Frames in real X11 windows, on a virtual X server started for the test (skipped when Xvfb is missing).
#include "platform/vstgui/vstgui.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace VSTGUI;

namespace {

bool OnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size())
    {
        size_t end = p.find(':', start);
        std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Starts Xvfb on a free display (it reports the number through a pipe) and points DISPLAY at it.
class VirtualServer
{
public:
    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr};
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
        char buf[16] = {};
        ssize_t n = ::read(fds[0], buf, sizeof(buf) - 1);
        ::close(fds[0]);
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
    ~VirtualServer()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_hadDisplay)
            ::setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

private:
    pid_t m_pid {-1};
    std::string m_oldDisplay;
    bool m_hadDisplay {false};
};

class ClickView : public CView
{
public:
    ClickView(const CRect& r, CColor c) : CView(r), color(c) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColor(color);
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override
    {
        clicks++;
        lastPoint = where;
        lastButtons = buttons;
        color = kGreenCColor;
        invalid();
        return kMouseEventHandled;
    }
    CColor color;
    int clicks {0};
    CPoint lastPoint;
    int32_t lastButtons {0};
};

// Runs the run loop until the condition holds or two seconds pass.
template <class F>
bool RunUntil(F condition)
{
    for (int i = 0; i < 200; ++i)
    {
        CRunLoop::instance().runOnce(10);
        if (condition())
            return true;
    }
    return false;
}

CColor ScreenPixel(Display* d, Window w, int x, int y)
{
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return CColor(0, 0, 0, 0);
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return CColor((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff, 255);
}

void SendClick(Display* d, Window w, int x, int y)
{
    for (int type : {ButtonPress, ButtonRelease})
    {
        XEvent e {};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = w;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        e.xbutton.time = CurrentTime;
        if (type == ButtonRelease)
            e.xbutton.state = Button1Mask;
        XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XFlush(d);
}

} // namespace

TEST(VstguiX11Frame, TopLevelAndEmbeddedWindowsDrawAndTakeClicks)
{
    if (!OnPath("xvfb-run") || !OnPath("Xvfb"))
        GTEST_SKIP() << "xvfb-run is not installed";
    // Servers started at the same moment can race for a display number; a fresh start settles it.
    std::unique_ptr<VirtualServer> server;
    Display* d = nullptr;
    for (int attempt = 0; attempt < 4 && !d; ++attempt)
    {
        server = std::make_unique<VirtualServer>();
        if (!server->start())
            continue;
        for (int i = 0; i < 50 && !d; ++i)
        {
            d = XOpenDisplay(nullptr);
            if (!d)
                ::usleep(20000);
        }
    }
    ASSERT_NE(d, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent* e) {
        ADD_FAILURE() << "X error " << static_cast<int>(e->error_code);
        return 0;
    });

    // A window of its own.
    {
        auto* frame = new CFrame(CRect(0, 0, 120, 80), nullptr);
        frame->setBackgroundColor(kBlueCColor);
        auto* view = new ClickView(CRect(20, 20, 60, 60), kRedCColor);
        frame->addView(view);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kDefaultNative));
        auto win = static_cast<Window>(reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()));
        ASSERT_NE(win, 0u);
        EXPECT_TRUE(RunUntil([&] { return ScreenPixel(d, win, 30, 30) == kRedCColor; }));
        EXPECT_EQ(ScreenPixel(d, win, 5, 5), kBlueCColor);
        SendClick(d, win, 30, 35);
        EXPECT_TRUE(RunUntil([&] { return view->clicks == 1; }));
        EXPECT_EQ(view->lastPoint, CPoint(30, 35));
        EXPECT_TRUE(view->lastButtons & kLButton);
        EXPECT_TRUE(RunUntil([&] { return ScreenPixel(d, win, 30, 30) == kGreenCColor; }));
        CColor c;
        EXPECT_TRUE(X11FramePixel(frame->getPlatformFrame(), 30, 30, c));
        EXPECT_EQ(c, kGreenCColor);

        int32_t w = 0, h = 0;
        EXPECT_TRUE(frame->getPlatformFrame()->getMonitorSize(w, h));
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        EXPECT_TRUE(frame->getPlatformFrame()->setClipboardText("copied text"));
        std::string text;
        EXPECT_TRUE(frame->getPlatformFrame()->getClipboardText(text));
        EXPECT_EQ(text, "copied text");
        frame->setCursor(kCursorHand);
        frame->close();
    }

    // A child of another program's window, as a plug-in editor inside a host.
    {
        Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xffffff);
        XMapWindow(d, host);
        XSync(d, False);
        auto* frame = new CFrame(CRect(0, 0, 100, 50), nullptr);
        frame->setBackgroundColor(kYellowCColor);
        auto* view = new ClickView(CRect(50, 0, 100, 50), kRedCColor);
        frame->addView(view);
        ASSERT_TRUE(frame->open(reinterpret_cast<void*>(static_cast<uintptr_t>(host)), PlatformType::kX11EmbedWindowID));
        auto win = static_cast<Window>(reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()));
        Window root, parent;
        Window* children = nullptr;
        unsigned int n = 0;
        ASSERT_TRUE(XQueryTree(d, win, &root, &parent, &children, &n));
        if (children)
            XFree(children);
        EXPECT_EQ(parent, host);
        // Read back through the host's window.
        EXPECT_TRUE(RunUntil([&] { return ScreenPixel(d, host, 10, 10) == kYellowCColor; }));
        EXPECT_EQ(ScreenPixel(d, host, 70, 10), kRedCColor);
        EXPECT_EQ(ScreenPixel(d, host, 150, 100), kWhiteCColor);
        SendClick(d, win, 75, 25);
        EXPECT_TRUE(RunUntil([&] { return view->clicks == 1; }));
        EXPECT_EQ(view->lastPoint, CPoint(75, 25));
        EXPECT_TRUE(RunUntil([&] { return ScreenPixel(d, host, 70, 10) == kGreenCColor; }));
        frame->close();

        // A captioned popup owned by the host's window is a top-level window of its own.
        auto* popup = new CFrame(CRect(30, 40, 110, 90), nullptr);
        popup->setBackgroundColor(kCyanCColor);
        IPlatformFrameConfig config;
        config.popupWindow = true;
        config.title = "Popup";
        ASSERT_TRUE(popup->open(reinterpret_cast<void*>(static_cast<uintptr_t>(host)), PlatformType::kDefaultNative, &config));
        EXPECT_EQ(popup->getViewSize(), CRect(0, 0, 80, 50));
        auto pwin = static_cast<Window>(reinterpret_cast<uintptr_t>(popup->getPlatformFrame()->getPlatformRepresentation()));
        ASSERT_TRUE(XQueryTree(d, pwin, &root, &parent, &children, &n));
        if (children)
            XFree(children);
        EXPECT_EQ(parent, root);
        XWindowAttributes wa;
        XGetWindowAttributes(d, pwin, &wa);
        EXPECT_EQ(wa.x, 30); // the frame's rectangle placed the window on the screen
        EXPECT_EQ(wa.y, 40);
        Window owner = 0;
        EXPECT_TRUE(XGetTransientForHint(d, pwin, &owner));
        EXPECT_EQ(owner, host);
        char* name = nullptr;
        ASSERT_TRUE(XFetchName(d, pwin, &name));
        EXPECT_STREQ(name, "Popup");
        XFree(name);
        EXPECT_TRUE(RunUntil([&] { return ScreenPixel(d, pwin, 5, 5) == kCyanCColor; }));
        popup->close();
        XDestroyWindow(d, host);
    }
    XCloseDisplay(d);
}
