// Frames in real X11 windows, on a virtual X server started for the test (skipped when Xvfb is missing).
#include "platform/vstgui/vstgui.h"

#include "foundation/Platform.h"
#include "testsupport/VirtualX11Server.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <memory>
#include <thread>
#include <vector>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace VSTGUI;

namespace {

using VirtualServer = testsupport::CVirtualX11Server;

// The drag source and the menu clicker use Xlib from threads of their own: Xlib must know before
// its first call in the process.
const bool g_xlibThreads = XInitThreads() != 0;

// Paints its whole area in one colour and switches to green when pressed, so a test can check a
// click twice: in the counters here and in the pixels on the screen.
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
    // invalid() asks for a repaint, which draw() does later with the new colour. The tests
    // therefore run the loop until the green pixel shows instead of reading it at once.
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

// Stands in for a text field: the platform edit asks it for colours, font, text and size, and
// reports the end of editing through platformLooseFocus().
class EditView : public CView, public IPlatformTextEditCallback
{
public:
    using CView::CView;
    CColor platformGetBackColor() const override { return kWhiteCColor; }
    CColor platformGetFontColor() const override { return kBlackCColor; }
    CFontRef platformGetFont() const override { return kNormalFont; }
    CHoriTxtAlign platformGetHoriTxtAlign() const override { return kLeftText; }
    UTF8StringPtr platformGetText() const override { return text.c_str(); }
    CRect platformGetSize() const override { return getViewSize(); }
    CRect platformGetVisibleSize() const override { return getViewSize(); }
    CPoint platformGetTextInset() const override { return {1, 1}; }
    // The text must be fetched before forget(), because the edit may be gone once its reference is
    // given up. Clearing the pointer keeps later code from using it.
    void platformLooseFocus(bool returnPressed) override
    {
        ended = returnPressed ? 1 : 2;
        text = edit->getText();
        edit->forget();
        edit = nullptr;
    }
    bool platformOnKeyDown(const VstKeyCode&) override { return false; }
    void platformTextDidChange() override {}
    // Set by the test after it has created the edit; the reference that comes with it is given up
    // in platformLooseFocus().
    IPlatformTextEdit* edit {nullptr};
    std::string text;
    // 0 while editing goes on, 1 when Return ended it, 2 when it ended in another way.
    int ended {0};
};

void SendKey(Display* d, Window w, KeySym sym, unsigned int state = 0)
{
    XEvent e {};
    e.xkey.type = KeyPress;
    e.xkey.display = d;
    e.xkey.window = w;
    // Key events carry keycodes, not symbols, so the symbol is mapped back through the server's
    // current keyboard layout.
    e.xkey.keycode = XKeysymToKeycode(d, sym);
    e.xkey.state = state;
    e.xkey.same_screen = True;
    XSendEvent(d, w, True, KeyPressMask, &e);
    XFlush(d);
}

class DropView : public CView
{
public:
    using CView::CView;
    void onDragEnter(IDataPackage* drag, const CPoint&) override
    {
        ++enters;
        // -1 marks a missing package, so it can't be mistaken for a drag that holds no files.
        filesAtEnter = drag ? int(drag->getCount()) : -1;
    }
    bool onDrop(IDataPackage* drag, const CPoint& where) override
    {
        for (uint32_t i = 0; i < drag->getCount(); ++i)
        {
            const void* data = nullptr;
            IDataPackage::Type type;
            // The returned size is used for the string below, so a path doesn't have to end in a
            // null character.
            uint32_t n = drag->getData(i, data, type);
            if (type == IDataPackage::kFilePath)
                paths.emplace_back(static_cast<const char*>(data), n);
        }
        point = where;
        return true;
    }
    int enters {0};
    int filesAtEnter {-1};
    std::vector<std::string> paths;
    CPoint point;
};

// A drag source on a connection of its own, as another program would be: it owns the drag selection,
// answers the request for the file list and hears the drop's end.
class DragSource
{
public:
    // Returns false when no connection can be opened; then no thread runs and the destructor has
    // nothing to undo.
    bool start()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        // The window is not mapped. It serves as the owner of the selection and as the address to
        // which the drop target sends its replies.
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_selection = XInternAtom(m_display, "XdndSelection", False);
        XSetSelectionOwner(m_display, m_selection, m_window, CurrentTime);
        // Requests on different connections have no fixed order. Waiting here makes sure the
        // server knows the selection's owner before the test announces the drag on its own
        // connection.
        XSync(m_display, False);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~DragSource()
    {
        // The thread uses the connection, so it must have ended before the display is closed. Its
        // wait lasts 20 ms at most, so it soon sees the flag.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    Window window() const { return m_window; }
    // -1 until XdndFinished arrives, then its accept bit: 1 for a drop that was taken, 0 for one
    // that was refused. Atomic because the thread writes it while the test polls it.
    std::atomic<int> finished {-1};
    // The accept bit of the latest XdndStatus; a later status can turn it back to false.
    std::atomic<bool> statusAccepted {false};

private:
    void run()
    {
        Atom status = XInternAtom(m_display, "XdndStatus", False);
        Atom fin = XInternAtom(m_display, "XdndFinished", False);
        // Answers until the test ends it, however long the other side takes; between events it
        // waits on the connection.
        while (!m_stop)
        {
            pollfd connection {ConnectionNumber(m_display), POLLIN, 0};
            // Xlib may already have read events into its own queue, and poll() would not report
            // those. XPending() is asked first so that they don't wait for the timeout.
            if (!XPending(m_display))
                ::poll(&connection, 1, 20);
            while (XPending(m_display))
            {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type == SelectionRequest)
                {
                    // A text/uri-list: one URI per line, each ended by CR LF. The %20 makes the
                    // receiver decode an escape, so the first path must come out as "/tmp/a
                    // b.wav".
                    const char list[] = "file:///tmp/a%20b.wav\r\nfile:///tmp/c.wav\r\n";
                    auto& r = e.xselectionrequest;
                    // The data must be in the property before the notification below goes out,
                    // since that event tells the requestor to read it. The size leaves out the
                    // string's closing null.
                    XChangeProperty(m_display, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list), sizeof(list) - 1);
                    XEvent reply {};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = r.requestor;
                    reply.xselection.selection = r.selection;
                    reply.xselection.target = r.target;
                    reply.xselection.property = r.property;
                    reply.xselection.time = r.time;
                    // With an empty event mask the server delivers the event to the client that
                    // created the requestor window, whatever events that client has selected.
                    XSendEvent(m_display, r.requestor, False, 0, &reply);
                    XFlush(m_display);
                }
                else if (e.type == ClientMessage && e.xclient.message_type == status)
                    statusAccepted = (e.xclient.data.l[1] & 1) != 0;
                else if (e.type == ClientMessage && e.xclient.message_type == fin)
                    finished = static_cast<int>(e.xclient.data.l[1] & 1);
            }
        }
    }
    Display* m_display {nullptr};
    Window m_window {0};
    Atom m_selection {0};
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
};

// Builds one message of the XDND protocol. The first data item is the source window in every
// message sent here, while the meaning of l1 to l4 depends on the type.
void SendXdnd(Display* d, Window target, const char* type, long l1, long l2, long l3, long l4, Window source)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, type, False);
    // Format 32 means the data is an array of long in Xlib, even where long has 64 bits; that is
    // why the values are passed as long.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

// Clicks native menu rows from another connection, as a user would: waits for each menu window to appear
// (an override-redirect window), moves onto a row or clicks it.
class MenuClicker
{
public:
    struct Step
    {
        // Counted from the top edge of the menu window; run() adds the window's own position to
        // get the screen coordinate.
        int y;      // height of the row's middle in the newest menu window
        bool click; // false: only hover (opens a sub-menu)
    };
    explicit MenuClicker(std::vector<Step> steps) : m_steps(std::move(steps)) {}
    // The steps run on a thread because the test's own thread is inside popup() until a row has
    // been chosen.
    bool start()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    // There is no stop flag: the join lasts until the steps are done or the wait for a missing
    // menu runs out. The connection is closed after that, as the thread uses it.
    ~MenuClicker()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }

private:
    // XQueryTree() lists the children of the root window from the bottom of the stack to the top,
    // so the last entry is the topmost menu, which run() takes as the newest.
    std::vector<Window> menuWindows()
    {
        std::vector<Window> out;
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &n))
            return out;
        for (unsigned int i = 0; i < n; ++i)
        {
            XWindowAttributes a;
            // Normal windows, such as the frame that opens the menu, don't have override-redirect
            // set and are passed over; so are menus that are not on the screen.
            if (XGetWindowAttributes(m_display, children[i], &a) && a.override_redirect && a.map_state == IsViewable)
                out.push_back(children[i]);
        }
        if (children)
            XFree(children);
        return out;
    }
    void run()
    {
        // The number of menu windows found by the step before. A step begins when there are more:
        // the first waits for one window, and after it the second waits for two.
        size_t seen = 0;
        for (const auto& step : m_steps)
        {
            // Waits for the next level to open; the limit only ends a test whose menu never comes.
            std::vector<Window> menus;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline)
            {
                menus = menuWindows();
                if (menus.size() > seen)
                    break;
                ::usleep(10000);
            }
            if (menus.size() <= seen)
            {
                // Something went wrong: Escape closes the menu, so that the test ends.
                if (!menus.empty())
                {
                    XEvent e {};
                    e.xkey.type = KeyPress;
                    e.xkey.window = menus.back();
                    e.xkey.keycode = XKeysymToKeycode(m_display, XK_Escape);
                    e.xkey.same_screen = True;
                    XSendEvent(m_display, menus.back(), True, KeyPressMask, &e);
                    XFlush(m_display);
                }
                return;
            }
            seen = menus.size();
            Window w = menus.back();
            XWindowAttributes a;
            XGetWindowAttributes(m_display, w, &a);
            // The menu is a child of the root window, so its attributes give a position on the
            // screen. 30 pixels from the left edge is taken to be inside the row.
            int x = a.x + 30, y = a.y + step.y;
            // A click is preceded by a move, so the row is under the pointer when the press
            // arrives. No release is sent.
            for (int type : step.click ? std::vector<int> {MotionNotify, ButtonPress} : std::vector<int> {MotionNotify})
            {
                XEvent e {};
                e.type = type;
                // Window and coordinates lie at the same places in Xlib's motion and button
                // structures, so filling xbutton serves both types.
                e.xbutton.window = w;
                e.xbutton.x_root = x;
                e.xbutton.y_root = y;
                e.xbutton.x = 30;
                e.xbutton.y = y - a.y;
                e.xbutton.button = Button1;
                e.xbutton.same_screen = True;
                XSendEvent(m_display, w, True, type == MotionNotify ? PointerMotionMask : ButtonPressMask, &e);
            }
            XFlush(m_display);
        }
    }
    std::vector<Step> m_steps;
    Display* m_display {nullptr};
    std::thread m_thread;
};

// A reference-counted menu without a preselected row. It owns the items given to it: the reference
// that came with each new item is released in the destructor.
class Menu : public IDropdownMenu
{
public:
    explicit Menu(std::vector<CDropdownMenuItem*> items) : m_items(std::move(items)) {}
    ~Menu() override
    {
        for (auto* i : m_items)
            i->forget();
    }
    int32_t getDropdownStyle() const override { return 0; }
    int32_t getNbEntries() const override { return static_cast<int32_t>(m_items.size()); }
    // The index is not checked; it must lie between 0 and getNbEntries() - 1.
    CDropdownMenuItem* getEntry(int32_t i) const override { return m_items[static_cast<size_t>(i)]; }
    int32_t getCurrentIndex() const override { return -1; }
    int32_t getItemsPerColumn() const override { return 0; }
    int32_t getPrefixNumbers() const override { return 0; }
    CRect getDropdownRect() const override { return CRect(10, 10, 60, 30); }
    void rememberMenu() override { ++m_refs; }
    // Deletes the object when the count reaches 0. A menu on the stack must keep its first
    // reference, so there each forgetMenu() needs a rememberMenu() before it.
    void forgetMenu() override
    {
        if (--m_refs == 0)
            delete this;
    }

private:
    std::vector<CDropdownMenuItem*> m_items;
    int m_refs {1};
};

using testsupport::RunUntil;

// Reads one pixel back from the server. Visible child windows are part of the image, which is how
// an embedded frame can be checked through its host.
CColor ScreenPixel(Display* d, Window w, int x, int y)
{
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return CColor(0, 0, 0, 0);
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    // Takes the pixel as 8 bits each of red, green and blue from the top down: 0xff0000 gives
    // (255, 0, 0). The alpha is set to 255 to compare equal to the opaque colour constants.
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
        // The state of a button event tells what was held just before it, so the release shows
        // button 1 as down and the press does not.
        if (type == ButtonRelease)
            e.xbutton.state = Button1Mask;
        XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XFlush(d);
}


// A view that logs its mouse events in order: "d x", "m x", "u x".
class DragLogView : public CView
{
public:
    using CView::CView;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState&) override
    {
        log.push_back("d " + std::to_string(int(where.x)));
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override
    {
        // Moves without the left button are left out, so stray pointer movement can't add entries
        // between the drags.
        if (buttons.isLeftButton())
            log.push_back("m " + std::to_string(int(where.x)));
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState&) override
    {
        log.push_back("u " + std::to_string(int(where.x)));
        ++ups;
        return kMouseEventHandled;
    }
    std::vector<std::string> log;
    // Counts the releases, so a test can wait for a known number of finished drags before it reads
    // the log.
    int ups {0};
};

// Doesn't flush, unlike SendClick(), so a test can line up several events and send them off
// together. The caller must call XFlush().
void SendButton(Display* d, Window w, int type, int x, int y, unsigned state)
{
    XEvent e {};
    e.type = type;
    if (type == MotionNotify)
    {
        e.xmotion.window = w;
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
    }
    else
    {
        e.xbutton.window = w;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
    }
    // The mask names the kind of event a client must have selected on the window to receive this
    // one.
    const long mask = type == ButtonPress ? ButtonPressMask : type == ButtonRelease ? ButtonReleaseMask : PointerMotionMask;
    XSendEvent(d, w, True, mask, &e);
}
} // namespace

namespace {

// A virtual X server and a connection of the test's own (as another program would hold), and the
// frames a test opens; everything is closed again after the test.
class VstguiX11Frame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!IsProgramOnPath("xvfb-run") || !IsProgramOnPath("Xvfb"))
            GTEST_SKIP() << "xvfb-run is not installed";
        ASSERT_TRUE(g_xlibThreads);
        // Servers started at the same moment can race for a display number; a fresh start settles it.
        for (int attempt = 0; attempt < 4 && !d; ++attempt)
        {
            server = std::make_unique<VirtualServer>();
            if (!server->start())
                continue;
            // A started server may not accept connections yet, so this tries 50 times with 20 ms
            // between, about one second in all.
            for (int i = 0; i < 50 && !d; ++i)
            {
                d = XOpenDisplay(nullptr);
                if (!d)
                    ::usleep(20000);
            }
        }
        ASSERT_NE(d, nullptr);
        // Xlib's default handler ends the whole process. This one turns the error into a test
        // failure, and it holds for all connections in the process, the frames' included.
        XSetErrorHandler([](Display*, XErrorEvent* e) {
            ADD_FAILURE() << "X error " << static_cast<int>(e->error_code);
            return 0;
        });
    }

    // Also runs after a skipped or failed SetUp(), so each member may still be null. Frames close
    // first, while their host window and the server exist; the server goes last, after the
    // connections that need it.
    void TearDown() override
    {
        if (popup)
            popup->close();
        if (frame)
            frame->close();
        if (d && host)
            XDestroyWindow(d, host);
        if (d)
            XCloseDisplay(d);
        server.reset();
    }

    // A window of its own: blue, with a red view at (20, 20)-(60, 60).
    void OpenTopLevel()
    {
        frame = new CFrame(CRect(0, 0, 120, 80), nullptr);
        frame->setBackgroundColor(kBlueCColor);
        view = new ClickView(CRect(20, 20, 60, 60), kRedCColor);
        frame->addView(view);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kDefaultNative));
        // The platform window exists once open() has succeeded, so its id can't be fetched
        // earlier.
        win = WindowOf(frame);
        ASSERT_NE(win, 0u);
    }

    // Another program's window at (10, 10), white, 300 x 200.
    void CreateHost()
    {
        host = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xffffff);
        XMapWindow(d, host);
        // The frame uses a connection of its own, so the server must have created the host before
        // the frame names it as parent.
        XSync(d, False);
    }

    // A plug-in editor inside the host: yellow, with a red view on its right half.
    void OpenEmbedded()
    {
        CreateHost();
        frame = new CFrame(CRect(0, 0, 100, 50), nullptr);
        frame->setBackgroundColor(kYellowCColor);
        view = new ClickView(CRect(50, 0, 100, 50), kRedCColor);
        frame->addView(view);
        // X window ids are plain numbers; the id travels in the pointer argument and is not an
        // address.
        ASSERT_TRUE(frame->open(reinterpret_cast<void*>(static_cast<uintptr_t>(host)), PlatformType::kX11EmbedWindowID));
        win = WindowOf(frame);
    }

    // A captioned cyan popup at (30, 40)-(110, 90), owned by the host's window.
    void OpenPopup()
    {
        CreateHost();
        popup = new CFrame(CRect(30, 40, 110, 90), nullptr);
        popup->setBackgroundColor(kCyanCColor);
        IPlatformFrameConfig config;
        config.popupWindow = true;
        config.title = "Popup";
        // Captures the fixture, which outlives the popup because TearDown() closes it. The handler
        // sets the flag and leaves the window open.
        config.onCloseRequested = [this] { closeRequested = true; };
        ASSERT_TRUE(popup->open(reinterpret_cast<void*>(static_cast<uintptr_t>(host)), PlatformType::kDefaultNative, &config));
        pwin = WindowOf(popup);
    }

    bool TopLevelDrawn()
    {
        // (30, 30) lies inside the red view, so this waits until the window is on the screen and
        // its content has been painted.
        return RunUntil([&] { return ScreenPixel(d, win, 30, 30) == kRedCColor; });
    }

    // The reverse of the cast used when a host id is passed to open(). The frame must be open.
    static Window WindowOf(CFrame* f)
    {
        return static_cast<Window>(reinterpret_cast<uintptr_t>(f->getPlatformFrame()->getPlatformRepresentation()));
    }

    Window ParentOf(Window w)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        EXPECT_TRUE(XQueryTree(d, w, &root, &parent, &children, &n));
        // The server's answer includes a list of children that Xlib allocates; it has to be freed
        // although the parent is what is wanted.
        if (children)
            XFree(children);
        return parent;
    }

    std::unique_ptr<VirtualServer> server;
    Display* d = nullptr;
    CFrame* frame = nullptr;
    CFrame* popup = nullptr;
    ClickView* view = nullptr;
    Window win = 0, pwin = 0, host = 0;
    bool closeRequested = false;
};

} // namespace

TEST_F(VstguiX11Frame, TopLevelWindowDrawsItsViews)
{
    ASSERT_NO_FATAL_FAILURE(OpenTopLevel());
    EXPECT_TRUE(TopLevelDrawn());
    EXPECT_EQ(ScreenPixel(d, win, 5, 5), kBlueCColor);
}

TEST_F(VstguiX11Frame, ClickReachesTheViewWhichRedraws)
{
    ASSERT_NO_FATAL_FAILURE(OpenTopLevel());
    ASSERT_TRUE(TopLevelDrawn());
    SendClick(d, win, 30, 35);
    EXPECT_TRUE(RunUntil([&] { return view->clicks == 1; }));
    // The point is in the frame's coordinates. Relative to the view, which starts at (20, 20), it
    // would be (10, 15).
    EXPECT_EQ(view->lastPoint, CPoint(30, 35));
    EXPECT_TRUE(view->lastButtons & kLButton);
    EXPECT_TRUE(RunUntil([&] { return ScreenPixel(d, win, 30, 30) == kGreenCColor; }));
    CColor c;
    EXPECT_TRUE(X11FramePixel(frame->getPlatformFrame(), 30, 30, c));
    EXPECT_EQ(c, kGreenCColor);
}

TEST_F(VstguiX11Frame, TypedKeysReachAnOpenTextEntry)
{
    ASSERT_NO_FATAL_FAILURE(OpenTopLevel());
    ASSERT_TRUE(TopLevelDrawn());
    auto* editView = new EditView(CRect(0, 60, 120, 80));
    frame->addView(editView);
    editView->edit = frame->getPlatformFrame()->createPlatformTextEdit(editView);
    ASSERT_NE(editView->edit, nullptr);
    // The text should become "h", "hI", "h" after the backspace, and "ha"; Return then ends the
    // entry, which gives ended the value 1.
    SendKey(d, win, XK_h);
    SendKey(d, win, XK_i, ShiftMask);
    SendKey(d, win, XK_BackSpace);
    SendKey(d, win, XK_a);
    SendKey(d, win, XK_Return);
    EXPECT_TRUE(RunUntil([&] { return editView->ended != 0; }));
    EXPECT_EQ(editView->ended, 1);
    EXPECT_EQ(editView->text, "ha");
}

TEST_F(VstguiX11Frame, FilesDraggedFromAnotherProgramArriveAsPaths)
{
    ASSERT_NO_FATAL_FAILURE(OpenTopLevel());
    ASSERT_TRUE(TopLevelDrawn());
    auto* dropView = new DropView(CRect(60, 0, 120, 60));
    frame->addView(dropView);
    DragSource source;
    ASSERT_TRUE(source.start());
    Window child;
    int rx = 0, ry = 0;
    // XdndPosition carries screen coordinates, so (90, 30), the middle of the drop view, is
    // translated first. With the window at the screen's corner the packed value is 90 * 65536 + 30
    // = 5898270.
    XTranslateCoordinates(d, win, DefaultRootWindow(d), 90, 30, &rx, &ry, &child);
    Atom uriList = XInternAtom(d, "text/uri-list", False);
    // The top byte holds the protocol version, 5. The lowest bit is clear, which says that the
    // offered types all fit into this message.
    SendXdnd(d, win, "XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0, source.window());
    SendXdnd(d, win, "XdndPosition", 0, (static_cast<long>(rx) << 16) | ry, CurrentTime,
             static_cast<long>(XInternAtom(d, "XdndActionCopy", False)), source.window());
    // A drag source drops after the target has accepted the position, so the status is awaited
    // before XdndDrop is sent.
    EXPECT_TRUE(RunUntil([&] { return dropView->enters == 1 && source.statusAccepted; }));
    // A view judges a drag when it enters, so the files are there already.
    EXPECT_EQ(dropView->filesAtEnter, 2);
    SendXdnd(d, win, "XdndDrop", 0, CurrentTime, 0, 0, source.window());
    EXPECT_TRUE(RunUntil([&] { return !dropView->paths.empty() && source.finished >= 0; }));
    EXPECT_EQ(dropView->paths, (std::vector<std::string> {"/tmp/a b.wav", "/tmp/c.wav"}));
    EXPECT_EQ(dropView->point, CPoint(90, 30));
    // 1 is the accept bit, the counterpart of onDrop() returning true.
    EXPECT_EQ(source.finished, 1);
}

TEST_F(VstguiX11Frame, NativeMenuOpensSubMenusAndReportsTheChosenRow)
{
    ASSERT_NO_FATAL_FAILURE(OpenTopLevel());
    ASSERT_TRUE(TopLevelDrawn());
    // Hovering the sub-menu row opens it; a click on its second row chooses.
    auto* sub = new Menu({new CDropdownMenuItem("Warm", 0), new CDropdownMenuItem("Bright", 1)});
    auto* subItem = new CDropdownMenuItem("Pads", sub);
    // Gives up the reference from new; from here on the sub-menu lives by the reference its item
    // holds.
    sub->forgetMenu();
    auto* separator = new CDropdownMenuItem("-");
    separator->setIsSeparator();
    Menu menu({new CDropdownMenuItem("Init", 0), separator, subItem});
    // Rows are 20 pixels high after a 4-pixel border; a separator takes 7.
    MenuClicker clicker({{4 + 20 + 7 + 10, false}, {4 + 20 + 10, true}});
    ASSERT_TRUE(clicker.start());
    // adopt() takes over the reference that came with the creation instead of adding one.
    auto dropdown = SharedPointer<IPlatformDropdown>::adopt(frame->getPlatformFrame()->createPlatformDropdown());
    PlatformDropdownResult r = dropdown->popup(&menu);
    // The result names the menu that held the chosen row, here the sub-menu, and the index counts
    // within that menu.
    EXPECT_EQ(r.menu, sub);
    EXPECT_EQ(r.index, 1);
}

TEST_F(VstguiX11Frame, MonitorSizeIsTheScreens)
{
    ASSERT_NO_FATAL_FAILURE(OpenTopLevel());
    int32_t w = 0, h = 0;
    EXPECT_TRUE(frame->getPlatformFrame()->getMonitorSize(w, h));
    // The size of the virtual server's screen; if the server is started with another size, these
    // numbers must follow.
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}

TEST_F(VstguiX11Frame, ClipboardTextIsReadBack)
{
    ASSERT_NO_FATAL_FAILURE(OpenTopLevel());
    EXPECT_TRUE(frame->getPlatformFrame()->setClipboardText("copied text"));
    std::string text;
    EXPECT_TRUE(frame->getPlatformFrame()->getClipboardText(text));
    EXPECT_EQ(text, "copied text");
}

TEST_F(VstguiX11Frame, CursorChangeRaisesNoXError)
{
    ASSERT_NO_FATAL_FAILURE(OpenTopLevel());
    ASSERT_TRUE(TopLevelDrawn());
    frame->setCursor(kCursorHand);
    // The error handler reports any error once the frame's requests have been answered.
    XSync(d, False);
    CRunLoop::instance().runOnce(10);
}

TEST_F(VstguiX11Frame, EmbeddedFrameIsAChildOfTheHostsWindow)
{
    ASSERT_NO_FATAL_FAILURE(OpenEmbedded());
    EXPECT_EQ(ParentOf(win), host);
    // Read back through the host's window.
    EXPECT_TRUE(RunUntil([&] { return ScreenPixel(d, host, 10, 10) == kYellowCColor; }));
    // The frame sits at the host's top left corner, so (70, 10) falls in the red right half, while
    // (150, 100) below is outside the 100 x 50 frame and shows the host.
    EXPECT_EQ(ScreenPixel(d, host, 70, 10), kRedCColor);
    EXPECT_EQ(ScreenPixel(d, host, 150, 100), kWhiteCColor);
}

TEST_F(VstguiX11Frame, EmbeddedFrameTakesClicks)
{
    ASSERT_NO_FATAL_FAILURE(OpenEmbedded());
    ASSERT_TRUE(RunUntil([&] { return ScreenPixel(d, host, 70, 10) == kRedCColor; }));
    SendClick(d, win, 75, 25);
    EXPECT_TRUE(RunUntil([&] { return view->clicks == 1; }));
    EXPECT_EQ(view->lastPoint, CPoint(75, 25));
    EXPECT_TRUE(RunUntil([&] { return ScreenPixel(d, host, 70, 10) == kGreenCColor; }));
}

TEST_F(VstguiX11Frame, PopupOwnedByAHostIsATopLevelWindowOfItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(OpenPopup());
    // The rectangle's size remains, 110 - 30 = 80 by 90 - 40 = 50, but the view starts at (0, 0)
    // because the position has gone to the window.
    EXPECT_EQ(popup->getViewSize(), CRect(0, 0, 80, 50));
    // The host owns the popup through the transient hint checked below, not as its parent. A
    // window manager that reparents windows would break this check.
    EXPECT_EQ(ParentOf(pwin), DefaultRootWindow(d));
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
}

TEST_F(VstguiX11Frame, PopupCloseButtonReachesTheOwnersHandler)
{
    ASSERT_NO_FATAL_FAILURE(OpenPopup());
    ASSERT_TRUE(RunUntil([&] { return ScreenPixel(d, pwin, 5, 5) == kCyanCColor; }));
    XEvent del {};
    del.xclient.type = ClientMessage;
    del.xclient.window = pwin;
    del.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    del.xclient.format = 32;
    // This is what a window manager sends for the close button: a request to the program, which
    // leaves the window in place.
    del.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, pwin, False, NoEventMask, &del);
    XFlush(d);
    EXPECT_TRUE(RunUntil([&] { return closeRequested; }));
}

TEST_F(VstguiX11Frame, PopupSizeIsFixedByTheFrame)
{
    ASSERT_NO_FATAL_FAILURE(OpenPopup());
    XSizeHints hints {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, pwin, &hints, &supplied));
    // Equal minimum and maximum sizes tell a window manager not to let the user resize the window.
    EXPECT_EQ(hints.min_width, 80);
    EXPECT_EQ(hints.max_width, 80);
    EXPECT_EQ(hints.max_height, 50);
}

// Moves that arrive in a burst are taken as the last of them, but never past a press or release:
// two quick drags, all queued before the frame reads any, keep their order.
TEST_F(VstguiX11Frame, QueuedDragsKeepTheirOrderAcrossPressAndRelease)
{
    ASSERT_NO_FATAL_FAILURE(OpenEmbedded());
    // Covers the left half of the frame, next to the red view, so all points from 10 to 40 used
    // below hit this view.
    auto* drag = new DragLogView(CRect(0, 0, 50, 50));
    frame->addView(drag);
    // The window must be up before the events are sent. After this the loop doesn't run until all
    // eight events have been sent.
    ASSERT_TRUE(RunUntil([&] { return ScreenPixel(d, host, 70, 10) == kRedCColor; }));
    SendButton(d, win, ButtonPress, 10, 10, 0);
    SendButton(d, win, MotionNotify, 15, 10, Button1Mask);
    SendButton(d, win, MotionNotify, 20, 10, Button1Mask);
    SendButton(d, win, ButtonRelease, 20, 10, Button1Mask);
    SendButton(d, win, ButtonPress, 30, 10, 0);
    SendButton(d, win, MotionNotify, 35, 10, Button1Mask);
    SendButton(d, win, MotionNotify, 40, 10, Button1Mask);
    SendButton(d, win, ButtonRelease, 40, 10, Button1Mask);
    XFlush(d);
    ASSERT_TRUE(RunUntil([&] { return drag->ups == 2; }));
    // Each drag has its own moves, between its press and its release, ending at its last point.
    std::vector<std::string> first, second;
    // Entries up to and including the first release belong to the first drag, the rest to the
    // second. A move that slipped past a release would land in the wrong list.
    bool inSecond = false;
    for (const std::string& entry : drag->log)
    {
        (inSecond ? second : first).push_back(entry);
        if (entry[0] == 'u')
            inSecond = true;
    }
    // A press, at least one move and a release. The exact count is left open because "m 15" may be
    // merged into "m 20" or be reported as well.
    ASSERT_GE(first.size(), 3u);
    ASSERT_GE(second.size(), 3u);
    EXPECT_EQ(first.front(), "d 10");
    EXPECT_EQ(first[first.size() - 2], "m 20");
    EXPECT_EQ(first.back(), "u 20");
    EXPECT_EQ(second.front(), "d 30");
    EXPECT_EQ(second[second.size() - 2], "m 40");
    EXPECT_EQ(second.back(), "u 40");
}
