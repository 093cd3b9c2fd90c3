// X11 back end of the frame: a window of its own, a popup or a child embedded in a host's window, drawn
// through cairo from a backing image; mouse, wheel, keys, focus, cursors, tooltips, clipboard, XDND file
// drops and native menus. The connection's events are read from the run loop in use.
#include "foundation/Files.h"  // before Xlib, whose macros clash with its names
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/X11ErrorTrap.h"


#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VSTGUI {

namespace {

class X11PlatformFrame;

// One connection for the process, shared by every frame; its descriptor is watched by the run loop.
// A round trip made outside the descriptor's callback (drawing, a pointer query, a wait for one
// event) can pull later events into Xlib's queue, where the descriptor no longer shows them; a short
// timer hands such events on so that none waits for the next unrelated arrival.
struct X11Connection
{
    // Null while nobody uses the connection. Code that runs after an event handler has to test it
    // again, because a handler can close the last frame.
    Display* display {nullptr};
    uint64_t fdId {0};
    uint64_t drainTimerId {0};
    IRunLoop* loop {nullptr};
    // Counts frames and embedding windows. Each successful acquire() needs one release(); the last
    // release closes the connection.
    int users {0};
    // Routes events by window id. The pointers hold no reference: a frame enters itself in its
    // constructor and leaves in onFrameClosed().
    std::map<Window, X11PlatformFrame*> frames;
    Atom wmProtocols {}, wmDelete {}, clipboard {}, utf8String {}, targets {}, vstguiSelection {};
    Atom xdndAware {}, xdndEnter {}, xdndPosition {}, xdndStatus {}, xdndLeave {}, xdndDrop {}, xdndFinished {},
        xdndSelection {}, xdndActionCopy {}, uriList {}, wmName {}, netWmName {};

    static X11Connection& get()
    {
        static X11Connection c;
        return c;
    }
    bool acquire();
    void release();
    void dispatchPending();
    // Events already read into Xlib's queue, without reading the connection.
    void dispatchQueued();
    void dispatch(XEvent& e);
};

// Text last copied by one of our frames, shared by the process. X keeps no clipboard contents
// itself, so this must stay available to answer SelectionRequest events.
std::string g_clipboardText;

// Gives 0 for keys that have no virtual code, letters among them; handleKey() then looks for a
// character. The keypad's navigation keysyms, which arrive with Num Lock off, share the codes of
// the ordinary navigation keys, but keypad Enter stays distinct from Return.
uint8_t VirtualKeyFromKeysym(KeySym sym)
{
    switch (sym)
    {
    case XK_BackSpace: return VKEY_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VKEY_TAB;
    case XK_Clear: return VKEY_CLEAR;
    case XK_Return: return VKEY_RETURN;
    case XK_Pause: return VKEY_PAUSE;
    case XK_Escape: return VKEY_ESCAPE;
    case XK_space: return VKEY_SPACE;
    case XK_End: case XK_KP_End: return VKEY_END;
    case XK_Home: case XK_KP_Home: return VKEY_HOME;
    case XK_Left: case XK_KP_Left: return VKEY_LEFT;
    case XK_Up: case XK_KP_Up: return VKEY_UP;
    case XK_Right: case XK_KP_Right: return VKEY_RIGHT;
    case XK_Down: case XK_KP_Down: return VKEY_DOWN;
    case XK_Page_Up: case XK_KP_Page_Up: return VKEY_PAGEUP;
    case XK_Page_Down: case XK_KP_Page_Down: return VKEY_PAGEDOWN;
    case XK_KP_Enter: return VKEY_ENTER;
    case XK_Insert: case XK_KP_Insert: return VKEY_INSERT;
    case XK_Delete: case XK_KP_Delete: return VKEY_DELETE;
    case XK_Help: return VKEY_HELP;
    case XK_KP_Multiply: return VKEY_MULTIPLY;
    case XK_KP_Add: return VKEY_ADD;
    case XK_KP_Subtract: return VKEY_SUBTRACT;
    case XK_KP_Decimal: return VKEY_DECIMAL;
    case XK_KP_Divide: return VKEY_DIVIDE;
    case XK_Num_Lock: return VKEY_NUMLOCK;
    case XK_Scroll_Lock: return VKEY_SCROLL;
    case XK_Shift_L: case XK_Shift_R: return VKEY_SHIFT;
    case XK_Control_L: case XK_Control_R: return VKEY_CONTROL;
    case XK_Alt_L: case XK_Alt_R: return VKEY_ALT;
    case XK_KP_Equal: return VKEY_EQUALS;
    default: break;
    }
    // Both ranges are consecutive in X and in VstVirtualKey, so an offset is enough: XK_F5 is
    // XK_F1 + 4 and gives VKEY_F5.
    if (sym >= XK_F1 && sym <= XK_F12)
        return static_cast<uint8_t>(VKEY_F1 + (sym - XK_F1));
    if (sym >= XK_KP_0 && sym <= XK_KP_9)
        return static_cast<uint8_t>(VKEY_NUMPAD0 + (sym - XK_KP_0));
    return 0;
}

int32_t CharacterFromKeysym(KeySym sym)
{
    if (sym >= 0x20 && sym <= 0xff)
        return static_cast<int32_t>(sym); // Latin-1 keysyms are their code points
    // Keysyms of this form hold a Unicode code point in the low 24 bits: 0x01000411 gives 0x0411.
    if ((sym & 0xff000000) == 0x01000000)
        return static_cast<int32_t>(sym & 0x00ffffff);
    if (sym >= XK_KP_0 && sym <= XK_KP_9)
        return static_cast<int32_t>('0' + (sym - XK_KP_0));
    return 0;
}

// Translates an X state mask into CButton bits. Mod1 is taken as Alt; lock states such as Caps
// Lock or Num Lock are dropped, so they do not disturb comparisons of modifiers.
int32_t ModifiersFromState(unsigned int state)
{
    int32_t b = 0;
    if (state & ShiftMask) b |= kShift;
    if (state & ControlMask) b |= kControl;
    if (state & Mod1Mask) b |= kAlt;
    if (state & Button1Mask) b |= kLButton;
    if (state & Button2Mask) b |= kMButton;
    if (state & Button3Mask) b |= kRButton;
    return b;
}

// Copies a 32-bit xRGB image onto a window of a 24- or 32-bit TrueColor visual.
void PutImage(Display* display, Window window, cairo_surface_t* image, int x, int y, int w, int h)
{
    // Drawing may still be pending inside cairo; the pixels can be read directly only after a
    // flush.
    cairo_surface_flush(image);
    int screen = DefaultScreen(display);
    int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    // The XImage is just a header around cairo's own pixels, so nothing is copied here. The stride
    // is passed because cairo may pad its rows.
    XImage* xi = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                              ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(image)),
                              static_cast<unsigned>(iw), static_cast<unsigned>(ih), 32, cairo_image_surface_get_stride(image));
    if (!xi)
        return;
    GC gc = XCreateGC(display, window, 0, nullptr);
    // The area is clipped to the image, since XPutImage would read beyond the pixels otherwise.
    // With an image 100 wide, x = 90 and w = 20 leave 10 columns. Source and target position are
    // the same.
    x = std::max(0, x);
    y = std::max(0, y);
    w = std::min(iw - x, w);
    h = std::min(ih - y, h);
    if (w > 0 && h > 0)
        XPutImage(display, window, gc, xi, x, y, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(display, gc);
    // XDestroyImage frees the data it points to as well, and cairo would then free it a second
    // time.
    xi->data = nullptr; // the pixels belong to the cairo image
    XDestroyImage(xi);
    XFlush(display);
}

class X11PlatformFrame : public IPlatformFrame
{
public:
    X11PlatformFrame(CFrame* frame, const CRect& size, Window parent, bool popup, const std::string& title,
                     std::function<void()> onCloseRequested);
    ~X11PlatformFrame() override;
    bool valid() const { return m_window != 0; }

    bool getGlobalPosition(CPoint& pos) const override;
    bool setSize(const CRect& newSize) override;
    bool getSize(CRect& size) const override
    {
        size = CRect(0, 0, static_cast<CCoord>(m_width), static_cast<CCoord>(m_height));
        return true;
    }
    bool getCurrentMousePosition(CPoint& p) const override;
    bool getCurrentMouseButtons(CButtonState& b) const override;
    bool setMouseCursor(CCursorType type) override;
    bool invalidRect(const CRect& rect) override;
    bool showTooltip(const CRect& rect, const char* utf8Text) override;
    bool hideTooltip() override;
    // The window id itself travels in the pointer; it is not an address and must not be
    // dereferenced.
    void* getPlatformRepresentation() const override { return reinterpret_cast<void*>(m_window); }
    int32_t presentMenu(const CNativeMenu& menu, const CPoint& where) override;
    bool setClipboardText(const std::string& text) override;
    bool getClipboardText(std::string& text) override;
    bool getMonitorSize(int32_t& width, int32_t& height) const override;
    PlatformType getPlatformType() const override { return PlatformType::kX11EmbedWindowID; }
    void flush() override;
    void onFrameClosed() override;
    void takeKeyboardFocus() override;
    void releaseKeyboardFocus() override;

    void handleEvent(XEvent& e);
    Window window() const { return m_window; }
    Window parentWindow() const { return m_parent; }
    // Reads pixels back from the backing image (tests).
    bool getBackingPixel(int32_t x, int32_t y, CColor& out);

private:
    void ensureBacking();
    // Top-level windows keep the frame's size: the frame, not the window manager, resizes them.
    void setSizeHints(int x, int y);
    void paint(const CRect& r);
    void handleXdnd(XClientMessageEvent& m);
    // The dragged file list, asked of the drag's source; empty when it does not answer.
    SharedPointer<CDropSource> fetchDraggedFiles(Time time);
    void handleSelectionRequest(XSelectionRequestEvent& r);
    bool waitForEvent(int type, Window w, XEvent& out, int timeoutMs);
    // The parent is another program's window (a host's): a click does not take the host's focus.
    bool parentIsForeign() const;
    // A release that the X server's auto-repeat sent with the press following it.
    bool isAutoRepeatRelease(const XKeyEvent& release);
    void handleKey(XKeyEvent& e);

    Display* m_display;
    Window m_window {0};
    Window m_parent {0};
    bool m_popup {false};
    std::function<void()> m_onCloseRequested;
    int m_width {0}, m_height {0};
    // Holds the frame in window pixels, whatever the zoom. Null means that it has to be created
    // again: a size change drops it, and ensureBacking() makes a new one of the current size.
    cairo_surface_t* m_backing {nullptr};
    // One bounding box, in window pixels, of what has to be redrawn. Two small areas in opposite
    // corners therefore redraw everything between them.
    CRect m_dirty;
    uint64_t m_flushTimer {0};
    IRunLoop* m_loop {nullptr};
    // Cursors are resources of the X server; they are made on first use and freed in
    // onFrameClosed().
    std::map<CCursorType, Cursor> m_cursors;
    Window m_tooltip {0};
    // Double clicks
    Time m_lastClickTime {0};
    // 0 means that no click is waiting for its second half; X numbers buttons from 1, so 0 matches
    // none.
    unsigned int m_lastClickButton {0};
    CPoint m_lastClickPoint;
    // XDND
    Window m_dndSource {0};
    bool m_dndAccepted {false};
    CPoint m_dndPoint;
    SharedPointer<CDropSource> m_dndData;
    // Keyboard focus taken for a text entry and where it was before.
    bool m_holdsFocus {false};
    Window m_focusBefore {0};
    int m_revertBefore {RevertToParent};
};

// On failure the count stays unchanged, so the caller must not call release(). The atoms are
// interned once here, as their values hold for the life of the connection.
bool X11Connection::acquire()
{
    if (!display)
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        // Held keys then repeat as presses alone, without a release before each. The setting belongs
        // to this connection only; the host's own connections keep theirs.
        Bool detectable = False;
        XkbSetDetectableAutoRepeat(display, True, &detectable);
        auto atom = [this](const char* n) { return XInternAtom(display, n, False); };
        wmProtocols = atom("WM_PROTOCOLS");
        wmDelete = atom("WM_DELETE_WINDOW");
        clipboard = atom("CLIPBOARD");
        utf8String = atom("UTF8_STRING");
        targets = atom("TARGETS");
        vstguiSelection = atom("VSTGUI_SELECTION");
        xdndAware = atom("XdndAware");
        xdndEnter = atom("XdndEnter");
        xdndPosition = atom("XdndPosition");
        xdndStatus = atom("XdndStatus");
        xdndLeave = atom("XdndLeave");
        xdndDrop = atom("XdndDrop");
        xdndFinished = atom("XdndFinished");
        xdndSelection = atom("XdndSelection");
        xdndActionCopy = atom("XdndActionCopy");
        uriList = atom("text/uri-list");
        wmName = atom("WM_NAME");
        netWmName = atom("_NET_WM_NAME");
        loop = &IRunLoop::get();
        // The callback gets by without the descriptor because Xlib reads the socket itself. The
        // loop is remembered so that release() unregisters from the one used here.
        fdId = loop->registerFileDescriptor(ConnectionNumber(display), [this](int) { dispatchPending(); });
        drainTimerId = loop->registerTimer(16, [this]() { dispatchQueued(); });
    }
    ++users;
    return true;
}

void X11Connection::release()
{
    if (--users > 0)
        return;
    // The callbacks are removed before the connection is closed: the run loop must not watch a
    // closed descriptor or fire a timer for it.
    if (loop && fdId)
        loop->unregisterFileDescriptor(fdId);
    if (loop && drainTimerId)
        loop->unregisterTimer(drainTimerId);
    fdId = 0;
    drainTimerId = 0;
    loop = nullptr;
    if (display)
    {
        // A trap further up the call stack may still refer to this display, for instance when an
        // event handler closes the last frame. Told beforehand, it will not sync a closed
        // connection at its end.
        X11ErrorTrap::connectionClosing(display);
        XCloseDisplay(display);
    }
    display = nullptr;
}

void X11Connection::dispatchPending()
{
    // What an event's handler asks of the server may concern windows of others that are gone.
    X11ErrorTrap trap(display);
    // The display is tested on each pass: a dispatched event can close the last frame, and
    // release() then leaves it null. XPending also flushes our own requests and reads what has
    // arrived.
    while (display && XPending(display) > 0)
    {
        XEvent e;
        XNextEvent(display, &e);
        dispatch(e);
    }
}

void X11Connection::dispatchQueued()
{
    // QueuedAlready looks at Xlib's queue without touching the socket, so a tick with nothing
    // waiting costs no system call.
    if (display && XEventsQueued(display, QueuedAlready) > 0)
        dispatchPending();
}

// Finds the frame an event belongs to: first by its window, then by the selection's owner, and for
// keys by the frame's parent. Events that match none are dropped.
void X11Connection::dispatch(XEvent& e)
{
    auto it = frames.find(e.xany.window);
    if (it != frames.end())
    {
        // Keeps the platform frame alive while the event runs: a handler may close the frame.
        SharedPointer<X11PlatformFrame> guard(it->second);
        // The iterator is not used again after the call, because the handler may erase its entry
        // from the map.
        it->second->handleEvent(e);
        return;
    }
    if (e.type == SelectionRequest)
        for (auto& [w, f] : frames)
            if (e.xselectionrequest.owner == w)
            {
                f->handleEvent(e);
                return;
            }
    // Keys a host hands to the window it embeds (ours around the editor's) go to the editor's.
    if (e.type == KeyPress || e.type == KeyRelease)
        for (auto& [w, f] : frames)
            if (f->parentWindow() == e.xany.window)
            {
                // The event is readdressed so that the handler, and the auto-repeat comparison in
                // handleKey(), see the editor's window. Returning right after it matters, as the
                // handler may change the map being walked.
                e.xany.window = w;
                SharedPointer<X11PlatformFrame> guard(f);
                f->handleEvent(e);
                return;
            }
}

// Needs an acquired connection. A window is registered, mapped and given its timer in that order;
// if it cannot be created the constructor returns early and valid() is false, with nothing
// registered.
X11PlatformFrame::X11PlatformFrame(CFrame* frame, const CRect& size, Window parent, bool popup, const std::string& title,
                                   std::function<void()> onCloseRequested)
    : IPlatformFrame(frame), m_display(X11Connection::get().display), m_parent(parent), m_popup(popup),
      m_onCloseRequested(std::move(onCloseRequested))
{
    X11ErrorTrap trap(m_display);
    auto& conn = X11Connection::get();
    int screen = DefaultScreen(m_display);
    Window root = RootWindow(m_display, screen);
    // X refuses windows of zero width or height, so both are kept at 1 or more.
    m_width = std::max(1, static_cast<int>(size.getWidth()));
    m_height = std::max(1, static_cast<int>(size.getHeight()));
    XSetWindowAttributes attrs {};
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                       LeaveWindowMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask;
    // Without a background the server does not clear exposed areas first, which avoids a flash
    // before the image is painted.
    attrs.background_pixmap = None;
    // A popup is created on the root window even when it has a parent; the parent then serves as
    // its transient owner instead.
    bool child = parent != 0 && !popup;
    // The frame's corner places a child inside its parent too (a host's area below its own controls).
    int x = std::max(0, static_cast<int>(size.left));
    int y = std::max(0, static_cast<int>(size.top));
    m_window = XCreateWindow(m_display, child ? parent : root, x, y, static_cast<unsigned>(m_width),
                             static_cast<unsigned>(m_height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWEventMask | CWBackPixmap, &attrs);
    if (!m_window)
        return;
    if (!child)
    {
        XStoreName(m_display, m_window, title.c_str());
        // WM_NAME is set above for older window managers; this property carries the title as
        // UTF-8.
        XChangeProperty(m_display, m_window, conn.netWmName, conn.utf8String, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.c_str()), static_cast<int>(title.size()));
        // Asks the window manager for a WM_DELETE_WINDOW message when the user closes the window,
        // in place of cutting the connection. handleEvent() answers it.
        XSetWMProtocols(m_display, m_window, &conn.wmDelete, 1);
        if (parent)
            XSetTransientForHint(m_display, m_window, parent);
        setSizeHints(x, y);
    }
    // Accept file drops (XDND version 5).
    Atom version = 5;
    XChangeProperty(m_display, m_window, conn.xdndAware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&version), 1);
    // Registered before mapping, so that the first Expose already finds its frame.
    conn.frames[m_window] = this;
    XMapWindow(m_display, m_window);
    // A round trip, so that the window exists for every other client (a host) once open() returns.
    XSync(m_display, False);
    m_dirty = CRect(0, 0, static_cast<CCoord>(m_width), static_cast<CCoord>(m_height));
    m_loop = &IRunLoop::get();
    // Invalidated areas are painted at the next tick rather than at once, so that several changes draw once.
    m_flushTimer = m_loop->registerTimer(16, [this]() { flush(); });
}

X11PlatformFrame::~X11PlatformFrame() { onFrameClosed(); }

void X11PlatformFrame::setSizeHints(int x, int y)
{
    XSizeHints hints {};
    hints.flags = PPosition | PSize | PMinSize | PMaxSize;
    hints.x = x;
    hints.y = y;
    // Equal minimum and maximum sizes are how a window tells the window manager that the user may
    // not resize it. They have to be renewed whenever the size changes.
    hints.width = hints.min_width = hints.max_width = m_width;
    hints.height = hints.min_height = hints.max_height = m_height;
    XSetWMNormalHints(m_display, m_window, &hints);
}

// Can run twice, once when the frame closes and again from the destructor. The second run stops at
// the test of m_window, so the connection is released exactly once.
void X11PlatformFrame::onFrameClosed()
{
    // Cleared first, so that an event or a flush arriving during the teardown no longer reaches
    // the views.
    m_frame = nullptr;
    if (m_flushTimer && m_loop)
        m_loop->unregisterTimer(m_flushTimer);
    m_flushTimer = 0;
    if (!m_window)
        return;
    // The host may have destroyed its window, and ours with it.
    X11ErrorTrap trap(m_display);
    // These two need the window and the display, so they come before the window is destroyed.
    releaseKeyboardFocus();
    hideTooltip();
    auto& conn = X11Connection::get();
    conn.frames.erase(m_window);
    for (auto& [type, cursor] : m_cursors)
        XFreeCursor(m_display, cursor);
    m_cursors.clear();
    if (m_backing)
        cairo_surface_destroy(m_backing);
    m_backing = nullptr;
    XDestroyWindow(m_display, m_window);
    XFlush(m_display);
    m_window = 0;
    // Last, because it may close the connection that the calls above still use.
    conn.release();
}

bool X11PlatformFrame::parentIsForeign() const
{
    if (!m_parent || m_popup)
        return false;
    auto& frames = X11Connection::get().frames;
    // A parent that is one of our own frames is in the map. An embedding window made by
    // CreateX11EmbeddingWindow() is not, so a frame inside it counts as hosted.
    return frames.find(m_parent) == frames.end();
}

// Moves the focus to this window and notes where it was, so that releaseKeyboardFocus() can give
// it back.
void X11PlatformFrame::takeKeyboardFocus()
{
    if (!m_window)
        return;
    // The window may not be viewable yet, or the host may just have unmapped it.
    X11ErrorTrap trap(m_display);
    Window focus = 0;
    int revert = RevertToParent;
    XGetInputFocus(m_display, &focus, &revert);
    if (focus == m_window)
        return;
    // Only the first call notes the previous holder. A second one, made after focus had wandered
    // off, would otherwise replace the window to go back to.
    if (!m_holdsFocus)
    {
        m_focusBefore = focus;
        m_revertBefore = revert;
    }
    m_holdsFocus = true;
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XFlush(m_display);
}

void X11PlatformFrame::releaseKeyboardFocus()
{
    if (!m_holdsFocus || !m_window)
        return;
    // The window focus was taken from may be gone by now.
    X11ErrorTrap trap(m_display);
    // Cleared even if the focus is not given back below, so that the next text entry notes its own
    // starting point.
    m_holdsFocus = false;
    Window focus = 0;
    int revert = RevertToParent;
    XGetInputFocus(m_display, &focus, &revert);
    // Taken elsewhere meanwhile (the user clicked another window): that choice stands.
    if (focus != m_window)
        return;
    XSetInputFocus(m_display, m_focusBefore, m_revertBefore, CurrentTime);
    XFlush(m_display);
}

bool X11PlatformFrame::isAutoRepeatRelease(const XKeyEvent& release)
{
    // Without detectable auto-repeat the server sends a release and a press with the same time.
    if (XEventsQueued(m_display, QueuedAfterReading) == 0)
        return false;
    XEvent next;
    XPeekEvent(m_display, &next);
    // XPeekEvent waits when the queue is empty, hence the test above. The event is left in the
    // queue; the press is then handled as an ordinary repeat.
    return next.type == KeyPress && next.xkey.window == release.window && next.xkey.keycode == release.keycode &&
           next.xkey.time == release.time;
}

// Turns an X key event into a VstKeyCode and passes it to the frame. A key is reported by its
// virtual code or by its character; Space alone carries both.
void X11PlatformFrame::handleKey(XKeyEvent& e)
{
    if (e.type == KeyRelease && isAutoRepeatRelease(e))
        return;
    char buf[16];
    KeySym sym = 0;
    // Called for the keysym, which already reflects Shift: A with Shift gives the capital letter.
    // The text in buf is not used.
    XLookupString(&e, buf, sizeof(buf), &sym, nullptr);
    VstKeyCode key;
    key.virt = VirtualKeyFromKeysym(sym);
    key.character = key.virt == 0 || key.virt == VKEY_SPACE ? CharacterFromKeysym(sym) : 0;
    if (e.state & ShiftMask) key.modifier |= MODIFIER_SHIFT;
    if (e.state & Mod1Mask) key.modifier |= MODIFIER_ALTERNATE;
    if (e.state & ControlMask) key.modifier |= MODIFIER_CONTROL;
    // Keys that the toolkit has no code for, such as dead keys, are not reported at all.
    if (key.virt == 0 && key.character == 0)
        return;
    // A repeated press reaches the views like any other (a held Backspace keeps deleting); the
    // keyboard that plays notes knows its held keys and starts no second note.
    if (e.type == KeyPress)
        m_frame->platformOnKeyDown(key);
    else
        m_frame->platformOnKeyUp(key);
}

bool X11PlatformFrame::getGlobalPosition(CPoint& pos) const
{
    X11ErrorTrap trap(m_display);
    if (!m_window)
        return false;
    int x = 0, y = 0;
    Window child;
    // Translates the window's corner to root coordinates. Asking for the window's own position
    // would give it relative to the parent, which for a child or a decorated window is not the
    // screen.
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    pos = CPoint(static_cast<CCoord>(x), static_cast<CCoord>(y));
    return true;
}

bool X11PlatformFrame::setSize(const CRect& newSize)
{
    X11ErrorTrap trap(m_display);
    int w = std::max(1, static_cast<int>(newSize.getWidth()));
    int h = std::max(1, static_cast<int>(newSize.getHeight()));
    // An unchanged size keeps the backing image and redraws nothing.
    if (w == m_width && h == m_height)
        return true;
    m_width = w;
    m_height = h;
    if (m_backing)
        cairo_surface_destroy(m_backing);
    m_backing = nullptr;
    bool child = m_parent != 0 && !m_popup;
    // The hints still name the old size as the maximum, so they are renewed before the resize; a
    // window manager could refuse the new size otherwise.
    if (!child)
    {
        CPoint pos;
        getGlobalPosition(pos);
        setSizeHints(static_cast<int>(pos.x), static_cast<int>(pos.y));
    }
    XResizeWindow(m_display, m_window, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // The ConfigureNotify that follows reports the size already stored here and so changes
    // nothing.
    m_dirty = CRect(0, 0, static_cast<CCoord>(w), static_cast<CCoord>(h));
    return true;
}

bool X11PlatformFrame::getCurrentMousePosition(CPoint& p) const
{
    X11ErrorTrap trap(m_display);
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask;
    // XQueryPointer fails when the pointer is on another screen; p is then left as it was.
    // Positions outside the window are valid and may be negative.
    if (!XQueryPointer(m_display, m_window, &root, &child, &rx, &ry, &wx, &wy, &mask))
        return false;
    p = CPoint(static_cast<CCoord>(wx), static_cast<CCoord>(wy));
    return true;
}

bool X11PlatformFrame::getCurrentMouseButtons(CButtonState& b) const
{
    X11ErrorTrap trap(m_display);
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask;
    if (!XQueryPointer(m_display, m_window, &root, &child, &rx, &ry, &wx, &wy, &mask))
        return false;
    // The mask includes the modifier keys, so the result holds more than buttons; getButtonState()
    // separates them.
    b = ModifiersFromState(mask);
    return true;
}

bool X11PlatformFrame::setMouseCursor(CCursorType type)
{
    X11ErrorTrap trap(m_display);
    static const std::map<CCursorType, unsigned int> shapes = {
        {kCursorDefault, XC_left_ptr},       {kCursorWait, XC_watch},           {kCursorHSize, XC_sb_h_double_arrow},
        {kCursorVSize, XC_sb_v_double_arrow}, {kCursorSizeAll, XC_fleur},        {kCursorNESWSize, XC_bottom_left_corner},
        {kCursorNWSESize, XC_bottom_right_corner}, {kCursorCopy, XC_plus},        {kCursorNotAllowed, XC_X_cursor},
        {kCursorHand, XC_hand2}};
    auto it = m_cursors.find(type);
    if (it == m_cursors.end())
    {
        auto s = shapes.find(type);
        // A type without an entry in the table gets the ordinary arrow, and that is cached under
        // its type too.
        Cursor c = XCreateFontCursor(m_display, s != shapes.end() ? s->second : XC_left_ptr);
        it = m_cursors.emplace(type, c).first;
    }
    XDefineCursor(m_display, m_window, it->second);
    XFlush(m_display);
    return true;
}

// Takes window pixels and only records the area; flush() paints it. Clipping first makes an area
// wholly outside empty, which unite() ignores: with a 400 wide window, 390..450 is recorded as
// 390..400.
bool X11PlatformFrame::invalidRect(const CRect& rect)
{
    CRect r = rect;
    r.bound(CRect(0, 0, static_cast<CCoord>(m_width), static_cast<CCoord>(m_height)));
    m_dirty.unite(r);
    return true;
}

void X11PlatformFrame::ensureBacking()
{
    if (!m_backing)
    {
        m_backing = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
        // A new image is blank, so the whole frame is due whatever was marked before.
        m_dirty = CRect(0, 0, static_cast<CCoord>(m_width), static_cast<CCoord>(m_height));
    }
}

// Redraws the marked area into the backing image and copies that part to the window. It runs from
// the timer, at the last Expose of a series and before pixels are read back.
void X11PlatformFrame::flush()
{
    if (!m_window || !m_frame)
        return;
    ensureBacking();
    if (!m_dirty.isEmpty())
    {
        X11ErrorTrap trap(m_display);
        CRect r = m_dirty;
        // Emptied before the views draw: what they invalidate while drawing is then kept for the
        // next flush and not lost.
        m_dirty = CRect();
        double zoom = m_frame->getZoom();
        {
            // The views draw in unzoomed units: at zoom 2 an 800 pixel wide window is 400 units
            // wide, and marked pixels 100..200 become units 50..100.
            CDrawContext context(m_backing, CRect(0, 0, static_cast<CCoord>(m_width / zoom), static_cast<CCoord>(m_height / zoom)), zoom);
            CRect fr(static_cast<CCoord>(r.left / zoom), static_cast<CCoord>(r.top / zoom),
                     static_cast<CCoord>(r.right / zoom), static_cast<CCoord>(r.bottom / zoom));
            context.setClipRect(fr);
            // Each redraw starts from opaque black, so nothing of the earlier picture shows
            // through translucent views.
            context.setFillColor(kBlackCColor);
            context.drawRect(fr, kDrawFilled);
            m_frame->platformDrawRect(&context, fr);
            context.endDraw();
        }
        // The context has ended with its scope, so its drawing is complete before the pixels are
        // copied.
        paint(r);
    }
}

void X11PlatformFrame::paint(const CRect& r)
{
    if (!m_backing || r.isEmpty())
        return;
    int x = static_cast<int>(r.left), y = static_cast<int>(r.top);
    // Fractional edges are widened to whole pixels: 10.4..20.2 copies 10..21, which is 11 columns.
    // Rounding to nearest could leave a stale edge.
    PutImage(m_display, m_window, m_backing, x, y, static_cast<int>(std::ceil(r.right)) - x,
             static_cast<int>(std::ceil(r.bottom)) - y);
}

bool X11PlatformFrame::getBackingPixel(int32_t x, int32_t y, CColor& out)
{
    // Paints pending changes first, so that the pixel shows the current state and the backing
    // image exists.
    flush();
    if (!m_backing || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return false;
    cairo_surface_flush(m_backing);
    const unsigned char* data = cairo_image_surface_get_data(m_backing);
    // Rows are found through the stride, which can exceed the width times 4. Read as a native
    // 32-bit word the alpha is on top: 0xFF204060 gives red 32, green 64, blue 96, alpha 255.
    uint32_t v = *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(m_backing) + x * 4);
    out = CColor((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff, (v >> 24) & 0xff);
    return true;
}

// Shows the text in a small window of its own just below rect, replacing an earlier tooltip. The
// text is split at line breaks and empty lines are dropped; false when nothing is left to show.
bool X11PlatformFrame::showTooltip(const CRect& rect, const char* utf8Text)
{
    X11ErrorTrap trap(m_display);
    hideTooltip();
    if (!utf8Text || !*utf8Text)
        return false;
    std::vector<std::string> lines;
    std::string t = utf8Text;
    size_t start = 0;
    // The comparison includes the end: for a text ending in a line break start equals the size,
    // and substr() then yields an empty line, which is skipped.
    while (start <= t.size())
    {
        size_t nl = t.find('\n', start);
        std::string line = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty())
            lines.push_back(line);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    if (lines.empty())
        return false;
    // Measure with a scratch context.
    auto measure = COffscreenContext::create(nullptr, 1, 1);
    measure->setFont(kNormalFontSmall);
    CCoord w = 0;
    for (const auto& l : lines)
        w = std::max(w, measure->getStringWidth(l.c_str()));
    // 6 pixels of margin at each side, 16 per line and 4 above and below: two lines give a height
    // of 2 * 16 + 8 = 40.
    int tw = static_cast<int>(w) + 12, lh = 16, th = static_cast<int>(lines.size()) * lh + 8;
    CPoint pos;
    getGlobalPosition(pos);
    int x = static_cast<int>(pos.x + rect.left), y = static_cast<int>(pos.y + rect.bottom + 4);
    XSetWindowAttributes attrs {};
    // The window manager leaves override-redirect windows alone: no frame, no placement and no
    // focus.
    attrs.override_redirect = True;
    attrs.background_pixel = WhitePixel(m_display, DefaultScreen(m_display));
    m_tooltip = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, static_cast<unsigned>(tw),
                              static_cast<unsigned>(th), 1, CopyFromParent, InputOutput, CopyFromParent,
                              CWOverrideRedirect | CWBackPixel, &attrs);
    // A hint takes no input: a press on it goes to whatever window it covers, as the user sees
    // that control through it (a wide hint lies over the controls below its view).
    XShapeCombineRectangles(m_display, m_tooltip, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XMapRaised(m_display, m_tooltip);
    // The window has to be mapped before the image is copied, since X discards what is drawn into
    // an unmapped window.
    XSync(m_display, False);
    cairo_surface_t* ws = cairo_image_surface_create(CAIRO_FORMAT_RGB24, tw, th);
    {
        CDrawContext ctx(ws, CRect(0, 0, static_cast<CCoord>(tw), static_cast<CCoord>(th)));
        ctx.setFillColor(CColor(255, 255, 225, 255));
        ctx.drawRect(CRect(0, 0, static_cast<CCoord>(tw), static_cast<CCoord>(th)), kDrawFilled);
        ctx.setFont(kNormalFontSmall);
        ctx.setFontColor(kBlackCColor);
        for (size_t i = 0; i < lines.size(); ++i)
            ctx.drawString(lines[i].c_str(), CRect(6, 4 + static_cast<CCoord>(i * lh), static_cast<CCoord>(tw - 6), 4 + static_cast<CCoord>((i + 1) * lh)), kLeftText);
        ctx.endDraw();
    }
    PutImage(m_display, m_tooltip, ws, 0, 0, tw, th);
    cairo_surface_destroy(ws);
    return true;
}

bool X11PlatformFrame::hideTooltip()
{
    X11ErrorTrap trap(m_display);
    if (!m_tooltip)
        return false;
    XDestroyWindow(m_display, m_tooltip);
    XFlush(m_display);
    m_tooltip = 0;
    return true;
}

bool X11PlatformFrame::getMonitorSize(int32_t& width, int32_t& height) const
{
    int screen = DefaultScreen(m_display);
    width = DisplayWidth(m_display, screen);
    height = DisplayHeight(m_display, screen);
    return width > 0 && height > 0;
}

// Waits for one kind of event for one window, up to timeoutMs. Other events stay in Xlib's queue
// in their order, where the connection's drain timer picks them up later.
bool X11PlatformFrame::waitForEvent(int type, Window w, XEvent& out, int timeoutMs)
{
    uint32_t start = GetSystemTicks();
    for (;;)
    {
        // Looks before it sleeps: the event may already be queued, and poll() on the socket would
        // not notice it.
        if (XCheckTypedWindowEvent(m_display, w, type, &out))
            return true;
        int elapsed = static_cast<int>(GetSystemTicks() - start);
        if (elapsed >= timeoutMs)
            return false;
        pollfd p {ConnectionNumber(m_display), POLLIN, 0};
        ::poll(&p, 1, timeoutMs - elapsed);
        // Moves what has arrived into the queue for the next check. poll() returns for any
        // traffic, so the remaining time is worked out again on each pass.
        XEventsQueued(m_display, QueuedAfterReading);
    }
}

bool X11PlatformFrame::setClipboardText(const std::string& text)
{
    X11ErrorTrap trap(m_display);
    g_clipboardText = text;
    XSetSelectionOwner(m_display, X11Connection::get().clipboard, m_window, CurrentTime);
    XFlush(m_display);
    // Setting the owner reports no failure by itself; asking back shows whether the claim was
    // accepted.
    return XGetSelectionOwner(m_display, X11Connection::get().clipboard) == m_window;
}

bool X11PlatformFrame::getClipboardText(std::string& text)
{
    X11ErrorTrap trap(m_display);
    auto& conn = X11Connection::get();
    Window owner = XGetSelectionOwner(m_display, conn.clipboard);
    if (owner == None)
        return false;
    // Answered from memory: requesting it from ourselves would wait for a SelectionRequest that
    // cannot be dispatched while this function blocks.
    if (conn.frames.count(owner))
    {
        text = g_clipboardText;
        return true;
    }
    XConvertSelection(m_display, conn.clipboard, conn.utf8String, conn.vstguiSelection, m_window, CurrentTime);
    XFlush(m_display);
    XEvent e;
    // The owner is another program that may hang, so the wait ends after a second. A property of
    // None means that it cannot supply UTF-8 text.
    if (!waitForEvent(SelectionNotify, m_window, e, 1000) || e.xselection.property == None)
        return false;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so up to 4 MiB are read. The property is deleted with
    // the read, as the selection protocol expects of the requestor.
    if (XGetWindowProperty(m_display, m_window, conn.vstguiSelection, 0, 1 << 20, True, AnyPropertyType, &type,
                           &format, &n, &after, &data) != Success)
        return false;
    // Text comes in 8-bit units. Any other format, such as the announcement of a transfer in
    // pieces, leaves text unchanged and returns false.
    if (data && format == 8)
        text.assign(reinterpret_cast<const char*>(data), n);
    if (data)
        XFree(data);
    return format == 8;
}

// Serves the clipboard to another program: the data goes into a property on the requestor's
// window, then a SelectionNotify tells it so.
void X11PlatformFrame::handleSelectionRequest(XSelectionRequestEvent& r)
{
    auto& conn = X11Connection::get();
    XSelectionEvent reply {};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // None tells the requestor that its target is refused; it is replaced below once data has been
    // written.
    reply.property = None;
    // Old clients may leave the property out; the convention is then to use the target's name for
    // it.
    Atom property = r.property != None ? r.property : r.target;
    if (r.target == conn.targets)
    {
        // Format 32 data is passed to Xlib as an array of long, which is the size of an Atom.
        Atom supported[] = {conn.targets, conn.utf8String, XA_STRING};
        XChangeProperty(m_display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(supported), 3);
        reply.property = property;
    }
    else if (r.target == conn.utf8String || r.target == XA_STRING)
    {
        XChangeProperty(m_display, r.requestor, property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(g_clipboardText.data()), static_cast<int>(g_clipboardText.size()));
        reply.property = property;
    }
    // Sent for refused requests as well, because the requestor waits for an answer either way.
    XSendEvent(m_display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(m_display);
}

// Target side of a drag: enter notes the source and its types, each position is answered with a
// status, and leave or drop ends it. Client messages of other kinds match no branch and have no
// effect.
void X11PlatformFrame::handleXdnd(XClientMessageEvent& m)
{
    auto& conn = X11Connection::get();
    auto sendToSource = [&](Atom type, long l1, long l2, long l4) {
        XClientMessageEvent r {};
        r.type = ClientMessage;
        r.display = m_display;
        r.window = m_dndSource;
        r.message_type = type;
        r.format = 32;
        // XDND messages start with the sender's window, by which the source tells whose answer it
        // got.
        r.data.l[0] = static_cast<long>(m_window);
        r.data.l[1] = l1;
        r.data.l[2] = l2;
        r.data.l[4] = l4;
        XSendEvent(m_display, m_dndSource, False, NoEventMask, reinterpret_cast<XEvent*>(&r));
        XFlush(m_display);
    };
    if (m.message_type == conn.xdndEnter)
    {
        m_dndSource = static_cast<Window>(m.data.l[0]);
        m_dndAccepted = false;
        m_dndData = nullptr;
        // Bit 0 says that the source offers more than the three types that fit into the message.
        bool moreTypes = m.data.l[1] & 1;
        if (!moreTypes)
        {
            for (int i = 2; i < 5; ++i)
                if (static_cast<Atom>(m.data.l[i]) == conn.uriList)
                    m_dndAccepted = true;
        }
        else
            m_dndAccepted = true; // asked for at drop time; a source without the type sends nothing
    }
    else if (m.message_type == conn.xdndPosition)
    {
        // Both root coordinates share one value, x in the upper 16 bits: 0x01900064 is x 400, y
        // 100.
        int rx = static_cast<int>((m.data.l[2] >> 16) & 0xffff), ry = static_cast<int>(m.data.l[2] & 0xffff);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(m_display, DefaultRootWindow(m_display), m_window, rx, ry, &x, &y, &child);
        CPoint p(static_cast<CCoord>(x), static_cast<CCoord>(y));
        if (m_frame && m_dndAccepted)
        {
            // The first position stands in for the enter event, since XdndEnter itself carries no
            // coordinates. Later positions reuse the files fetched here.
            if (!m_dndData)
            {
                // Views decide on entering whether they take the drag, so they get the files now.
                m_dndData = fetchDraggedFiles(static_cast<Time>(m.data.l[3]));
                m_frame->platformOnDragEnter(m_dndData, p);
            }
            else
                m_frame->platformOnDragMove(m_dndData, p);
        }
        m_dndPoint = p;
        // The source waits for a status before it sends its next position, so every position is
        // answered, refused ones too. The empty rectangle asks for further messages wherever the
        // pointer goes.
        sendToSource(conn.xdndStatus, m_dndAccepted ? 1 : 0, 0, m_dndAccepted ? static_cast<long>(conn.xdndActionCopy) : 0);
    }
    else if (m.message_type == conn.xdndLeave)
    {
        if (m_frame && m_dndData)
            m_frame->platformOnDragLeave(m_dndData, m_dndPoint);
        m_dndData = nullptr;
        m_dndSource = 0;
    }
    else if (m.message_type == conn.xdndDrop)
    {
        bool ok = false;
        if (m_dndAccepted)
        {
            // The list fetched on entering is reused; if the source gave none then, it is asked
            // once more with the time stamp of the drop.
            SharedPointer<CDropSource> drop = m_dndData && m_dndData->getCount() > 0
                                                  ? m_dndData
                                                  : fetchDraggedFiles(static_cast<Time>(m.data.l[2]));
            if (m_frame && drop->getCount() > 0)
                ok = m_frame->platformOnDrop(drop, m_dndPoint);
        }
        // Sent even when nothing was taken, so that the source can end the drag and free its data.
        sendToSource(conn.xdndFinished, ok ? 1 : 0, ok ? static_cast<long>(conn.xdndActionCopy) : 0, 0);
        m_dndData = nullptr;
        m_dndSource = 0;
    }
}

// Asks the source for its uri-list and blocks for up to two seconds. The result is never null;
// callers test getCount() for an empty one.
SharedPointer<CDropSource> X11PlatformFrame::fetchDraggedFiles(Time time)
{
    auto& conn = X11Connection::get();
    auto drop = makeOwned<CDropSource>();
    XConvertSelection(m_display, conn.xdndSelection, conn.uriList, conn.xdndSelection, m_window, time);
    XFlush(m_display);
    XEvent e;
    if (!waitForEvent(SelectionNotify, m_window, e, 2000) || e.xselection.property == None)
        return drop;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, m_window, conn.xdndSelection, 0, 1 << 22, True, AnyPropertyType, &type,
                           &format, &n, &after, &data) != Success ||
        !data)
        return drop;
    std::string list(reinterpret_cast<const char*>(data), n);
    XFree(data);
    size_t start = 0;
    while (start < list.size())
    {
        size_t end = list.find('\n', start);
        std::string line = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The lines of a uri-list end in CR LF; the CR left over would become part of the path.
        // Lines starting with # are comments.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only this machine's files, whole: another host's, a cut or a control byte is no path.
        std::string path;
        if (!line.empty() && line[0] != '#' && DecodeFileUri(line, path))
            drop->add(path, IDataPackage::kFilePath);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return drop;
}

void X11PlatformFrame::handleEvent(XEvent& e)
{
    auto& conn = X11Connection::get();
    // After the frame is closed the views are gone, but a request for the clipboard text does not
    // need them.
    if (!m_frame && e.type != SelectionRequest)
        return;
    switch (e.type)
    {
    case Expose:
        invalidRect(CRect(static_cast<CCoord>(e.xexpose.x), static_cast<CCoord>(e.xexpose.y),
                          static_cast<CCoord>(e.xexpose.x + e.xexpose.width), static_cast<CCoord>(e.xexpose.y + e.xexpose.height)));
        // The count tells how many Expose events of the same series follow. Painting at the last
        // one turns a series into one redraw.
        if (e.xexpose.count == 0)
            flush();
        break;
    case ConfigureNotify:
        // Someone else resized the window. With the backing image dropped, the next flush makes
        // one of the new size and redraws it all.
        if (e.xconfigure.width != m_width || e.xconfigure.height != m_height)
        {
            m_width = e.xconfigure.width;
            m_height = e.xconfigure.height;
            if (m_backing)
                cairo_surface_destroy(m_backing);
            m_backing = nullptr;
        }
        break;
    case ButtonPress:
    {
        CPoint p(static_cast<CCoord>(e.xbutton.x), static_cast<CCoord>(e.xbutton.y));
        // The state describes the moment before the event and lacks the button now pressed, so the
        // modifiers are taken from it and the button is added below.
        int32_t mods = ModifiersFromState(e.xbutton.state) & kModifierMask;
        unsigned int b = e.xbutton.button;
        // X reports wheel steps as buttons: 4 and 5 vertical, 6 and 7 horizontal. Steps 4 and 6
        // count +1, 5 and 7 count -1; their releases are ignored further down.
        if (b >= 4 && b <= 7)
        {
            float distance = (b == 4 || b == 6) ? 1.f : -1.f;
            m_frame->platformOnMouseWheel(p, b <= 5 ? kMouseWheelAxisY : kMouseWheelAxisX, distance, mods);
            break;
        }
        int32_t buttons = mods;
        if (b == 1) buttons |= kLButton;
        else if (b == 2) buttons |= kMButton;
        else if (b == 3) buttons |= kRButton;
        else if (b == 8) buttons |= kButton4;
        else if (b == 9) buttons |= kButton5;
        // Same button, under 400 ms, and less than 4 pixels away on each axis. The times are the
        // server's, so a delay in our own handling does not matter.
        if (b == m_lastClickButton && e.xbutton.time - m_lastClickTime < 400 &&
            std::abs(p.x - m_lastClickPoint.x) < 4 && std::abs(p.y - m_lastClickPoint.y) < 4)
        {
            buttons |= kDoubleClick;
            // Forgotten after a pair, so that three quick clicks are single, double, single and
            // not two doubles.
            m_lastClickButton = 0;
        }
        else
        {
            m_lastClickButton = b;
            m_lastClickTime = e.xbutton.time;
            m_lastClickPoint = p;
        }
        // Inside a host the host's window keeps the keyboard: the host hands keys on, and a text
        // entry takes the focus only while it is open.
        if (!parentIsForeign())
            XSetInputFocus(m_display, m_window, RevertToParent, e.xbutton.time);
        m_frame->platformOnMouseDown(p, buttons);
        break;
    }
    case ButtonRelease:
    {
        unsigned int b = e.xbutton.button;
        if (b >= 4 && b <= 7)
            break;
        CPoint p(static_cast<CCoord>(e.xbutton.x), static_cast<CCoord>(e.xbutton.y));
        int32_t buttons = ModifiersFromState(e.xbutton.state) & kModifierMask;
        if (b == 1) buttons |= kLButton;
        else if (b == 2) buttons |= kMButton;
        else if (b == 3) buttons |= kRButton;
        m_frame->platformOnMouseUp(p, buttons);
        break;
    }
    case MotionNotify:
    {
        // Only the latest position of a burst matters; a burst ends at any other event, so a move is
        // never taken past the press or release that follows it.
        while (XPending(m_display) > 0)
        {
            XEvent next;
            XPeekEvent(m_display, &next);
            if (next.type != MotionNotify || next.xmotion.window != m_window)
                break;
            XNextEvent(m_display, &e);
        }
        CPoint p(static_cast<CCoord>(e.xmotion.x), static_cast<CCoord>(e.xmotion.y));
        // The held buttons stay in the state here, which is how views tell a drag from a plain
        // move.
        m_frame->platformOnMouseMoved(p, ModifiersFromState(e.xmotion.state));
        break;
    }
    case LeaveNotify:
    {
        // A grab also produces a LeaveNotify while the pointer stays where it is; views should not
        // take that for an exit.
        if (e.xcrossing.mode != NotifyNormal)
            break;
        CPoint p(static_cast<CCoord>(e.xcrossing.x), static_cast<CCoord>(e.xcrossing.y));
        m_frame->platformOnMouseExited(p, ModifiersFromState(e.xcrossing.state));
        break;
    }
    case KeyPress:
    case KeyRelease: handleKey(e.xkey); break;
    case FocusIn:
    case FocusOut:
        // A grab (a host's keyboard grab, a menu) moves the keys for a while, not the focus.
        if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab || e.xfocus.detail == NotifyPointer)
            break;
        m_frame->platformOnActivate(e.type == FocusIn);
        break;
    case ClientMessage:
        if (e.xclient.message_type == conn.wmProtocols && static_cast<Atom>(e.xclient.data.l[0]) == conn.wmDelete)
        {
            // The owner decides; without a handler the window only hides, and its owner closes the frame.
            if (m_onCloseRequested)
                m_onCloseRequested();
            else
                XUnmapWindow(m_display, m_window);
        }
        else
            handleXdnd(e.xclient);
        break;
    case SelectionRequest: handleSelectionRequest(e.xselectionrequest); break;
    default: break;
    }
}

// ---- native menu: override-redirect windows, one per open level, with a local event loop

struct MenuLevel
{
    // Borrowed from the CNativeMenu passed to presentMenu(), which has to stay unchanged while the
    // menu is open.
    const std::vector<CNativeMenu::Row>* rows;
    Window window {0};
    int x {0}, y {0}, width {0}, height {0};
    std::vector<CRect> rowRects; // in the level's window
    // Row indices, -1 for none. openChild is the row whose sub-menu is the next level in the list.
    int hover {-1};
    int openChild {-1};
};

constexpr int kMenuRowHeight = 20;
constexpr int kMenuSeparatorHeight = 7;

// Places the rows, then sizes the window around them. One column with three rows and a separator
// runs from 4 to 4 + 3 * 20 + 7 = 71, and the lower margin makes the height 75.
void LayoutMenu(MenuLevel& level)
{
    auto measure = COffscreenContext::create(nullptr, 1, 1);
    measure->setFont(kNormalFont);
    // Columns start at rows marked with a column break.
    int colX = 0, y = 4, colWidth = 0, maxHeight = 0;
    std::vector<std::pair<size_t, size_t>> cols;
    size_t colStart = 0;
    level.rowRects.assign(level.rows->size(), CRect());
    auto finishColumn = [&](size_t end) {
        // Left and right can be set only when the column is complete, since its widest row decides
        // the width.
        for (size_t i = colStart; i < end; ++i)
        {
            level.rowRects[i].left = static_cast<CCoord>(colX);
            level.rowRects[i].right = static_cast<CCoord>(colX + colWidth);
        }
        colX += colWidth;
        maxHeight = std::max(maxHeight, y + 4);
        colWidth = 0;
        y = 4;
        colStart = end;
    };
    for (size_t i = 0; i < level.rows->size(); ++i)
    {
        const auto& row = (*level.rows)[i];
        // A break on the first row closes a column without rows and without width, so it shifts
        // nothing.
        if (row.columnBreak)
            finishColumn(i);
        int h = row.separator ? kMenuSeparatorHeight : kMenuRowHeight;
        level.rowRects[i].top = static_cast<CCoord>(y);
        level.rowRects[i].bottom = static_cast<CCoord>(y + h);
        y += h;
        // The 48 extra pixels hold what DrawMenu() puts beside the text: 22 to the left for check
        // mark or icon and 16 to the right for the arrow, with some room to spare.
        if (!row.separator)
            colWidth = std::max(colWidth, static_cast<int>(measure->getStringWidth(row.text.c_str())) + 48);
    }
    finishColumn(level.rows->size());
    level.width = std::max(colX, 60);
    level.height = std::max(maxHeight, 8);
}

// Draws a whole level into an image and copies it in one go, so that a change of the highlighted
// row does not flicker.
void DrawMenu(Display* display, MenuLevel& level)
{
    cairo_surface_t* ws = cairo_image_surface_create(CAIRO_FORMAT_RGB24, level.width, level.height);
    {
        CDrawContext ctx(ws, CRect(0, 0, static_cast<CCoord>(level.width), static_cast<CCoord>(level.height)));
        ctx.setFillColor(CColor(245, 245, 245, 255));
        ctx.drawRect(CRect(0, 0, static_cast<CCoord>(level.width), static_cast<CCoord>(level.height)), kDrawFilled);
        ctx.setFont(kNormalFont);
        for (size_t i = 0; i < level.rows->size(); ++i)
        {
            const auto& row = (*level.rows)[i];
            CRect r = level.rowRects[i];
            if (row.separator)
            {
                ctx.setFrameColor(CColor(190, 190, 190, 255));
                ctx.drawLine(CPoint(r.left + 4, r.top + 3), CPoint(r.right - 4, r.top + 3));
                continue;
            }
            // Disabled rows and titles are never highlighted, matching the rows that a click in
            // presentMenu() ignores.
            bool active = static_cast<int>(i) == level.hover && !row.disabled && !row.title;
            if (active)
            {
                ctx.setFillColor(CColor(60, 110, 200, 255));
                ctx.drawRect(r, kDrawFilled);
            }
            ctx.setFontColor(row.disabled ? CColor(150, 150, 150, 255) : active ? kWhiteCColor : kBlackCColor);
            ctx.setFont(kNormalFont, 0, row.title ? kBoldFace : kNormalFace);
            ctx.drawString(row.text.c_str(), CRect(r.left + 22, r.top, r.right - 16, r.bottom), kLeftText);
            if (row.checked)
                ctx.drawString("\xe2\x9c\x93", CRect(r.left + 4, r.top, r.left + 20, r.bottom), kCenterText);
            if (row.hasSubmenu)
                ctx.drawString("\xe2\x96\xb8", CRect(r.right - 16, r.top, r.right - 4, r.bottom), kCenterText);
            if (row.icon)
                ctx.drawBitmapScaled(row.icon, CRect(r.left + 3, r.top + 2, r.left + 19, r.bottom - 2));
        }
        ctx.setFrameColor(CColor(120, 120, 120, 255));
        ctx.drawRect(CRect(0, 0, static_cast<CCoord>(level.width - 1), static_cast<CCoord>(level.height - 1)), kDrawStroked);
        ctx.endDraw();
    }
    PutImage(display, level.window, ws, 0, 0, level.width, level.height);
    cairo_surface_destroy(ws);
}

} // namespace

// Runs the menu to its end in a local event loop and returns the id of the chosen row, or -1 when
// it is dismissed or empty. The caller is blocked meanwhile, while the frames' own events are
// still dispatched.
int32_t X11PlatformFrame::presentMenu(const CNativeMenu& menu, const CPoint& where)
{
    X11ErrorTrap trap(m_display);
    // An installed handler takes the place of the native menu, and no window is opened.
    if (PlatformHooks::menuHandler())
        return IPlatformFrame::presentMenu(menu, where);
    if (menu.rows.empty())
        return -1;
    CPoint origin;
    getGlobalPosition(origin);
    Window root = DefaultRootWindow(m_display);
    int screenW = DisplayWidth(m_display, DefaultScreen(m_display));
    int screenH = DisplayHeight(m_display, DefaultScreen(m_display));
    std::vector<MenuLevel> levels;
    auto openLevel = [&](const std::vector<CNativeMenu::Row>* rows, int x, int y) {
        MenuLevel level;
        level.rows = rows;
        LayoutMenu(level);
        // Shifted to stay on the screen: 200 wide at x 1800 on a 1920 screen opens at 1720. The
        // outer max lets a menu larger than the screen start at 0, so its first rows stay
        // reachable.
        level.x = std::max(0, std::min(x, screenW - level.width));
        level.y = std::max(0, std::min(y, screenH - level.height));
        XSetWindowAttributes attrs {};
        attrs.override_redirect = True;
        attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
        level.window = XCreateWindow(m_display, root, level.x, level.y, static_cast<unsigned>(level.width),
                                     static_cast<unsigned>(level.height), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(m_display, level.window);
        levels.push_back(level);
    };
    openLevel(&menu.rows, static_cast<int>(origin.x + where.x), static_cast<int>(origin.y + where.y));
    // Grabs fail on a window that is not viewable, so the server has to have mapped it first.
    XSync(m_display, False);
    // With the grab, presses outside the menu arrive here too and can dismiss it. All pointer
    // events are then reported against the first level's window, which is why hit() works with
    // root coordinates.
    XGrabPointer(m_display, levels[0].window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                 GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(m_display, levels[0].window, False, GrabModeAsync, GrabModeAsync, CurrentTime);

    int32_t result = -1;
    bool done = false;
    uint32_t openedAt = GetSystemTicks();
    auto hit = [&](int rx, int ry, int& levelIndex) -> int {
        // Deepest level first, because a sub-menu shifted back onto the screen can cover its
        // parent.
        for (int li = static_cast<int>(levels.size()) - 1; li >= 0; --li)
        {
            auto& l = levels[li];
            CPoint p(static_cast<CCoord>(rx - l.x), static_cast<CCoord>(ry - l.y));
            for (size_t i = 0; i < l.rowRects.size(); ++i)
                if (l.rowRects[i].pointInside(p))
                {
                    levelIndex = li;
                    return static_cast<int>(i);
                }
            // Inside the level but on no row, such as the margin: the level is reported with row
            // -1, so that a click there does not dismiss the menu. Outside every level both are
            // -1.
            if (CRect(0, 0, static_cast<CCoord>(l.width), static_cast<CCoord>(l.height)).pointInside(p))
            {
                levelIndex = li;
                return -1;
            }
        }
        levelIndex = -1;
        return -1;
    };
    // Closes the levels beyond the first keep, deepest first. The last one left then has no open
    // child.
    auto closeAbove = [&](size_t keep) {
        while (levels.size() > keep)
        {
            XDestroyWindow(m_display, levels.back().window);
            levels.pop_back();
        }
        if (!levels.empty())
            levels.back().openChild = -1;
    };
    while (!done)
    {
        XEvent e;
        // Waits in steps of 50 ms and then asks again. XPending must come first, as it sends our
        // requests and finds events that Xlib has already read.
        if (!XPending(m_display))
        {
            pollfd p {ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        XNextEvent(m_display, &e);
        switch (e.type)
        {
        case Expose:
            for (auto& l : levels)
                if (l.window == e.xexpose.window && e.xexpose.count == 0)
                    DrawMenu(m_display, l);
            break;
        case MotionNotify:
        {
            int li;
            int row = hit(e.xmotion.x_root, e.xmotion.y_root, li);
            if (li < 0)
                break;
            auto& l = levels[li];
            if (row != l.hover)
            {
                // A row of -1 takes the highlight away when the pointer moves to the margin.
                l.hover = row;
                DrawMenu(m_display, l);
            }
            // Hovering a sub-menu row opens it.
            if (row >= 0 && (*l.rows)[row].hasSubmenu && l.openChild != row)
            {
                // Closes the sub-menu of another row first. This resets openChild of the level, so
                // the new value is set after it.
                closeAbove(li + 1);
                l.openChild = row;
                // Must remain the last use of l: opening a level appends to the vector, which can
                // move its elements. The arguments are evaluated before that happens.
                openLevel(&(*l.rows)[row].submenu, l.x + static_cast<int>(l.rowRects[row].right),
                          l.y + static_cast<int>(l.rowRects[row].top));
            }
            break;
        }
        case ButtonRelease:
        case ButtonPress:
        {
            int li;
            int row = hit(e.xbutton.x_root, e.xbutton.y_root, li);
            if (li < 0)
            {
                // A press outside every level dismisses the menu; the release of the opening click does not.
                if (e.type == ButtonPress)
                    done = true;
                break;
            }
            if (row < 0)
                break;
            const auto& r = (*levels[li].rows)[row];
            // The release of the click that opened the menu can land on a row; within 250 ms it
            // chooses nothing. Later releases count, so that press, drag and release works.
            if (e.type == ButtonRelease && GetSystemTicks() - openedAt < 250)
                break;
            // Rows that cannot be chosen leave the menu open. A sub-menu row opens by hovering,
            // not by clicking.
            if (!r.separator && !r.hasSubmenu && !r.disabled && !r.title && r.id >= 0)
            {
                result = r.id;
                done = true;
            }
            break;
        }
        case KeyPress:
        {
            KeySym sym = XLookupKeysym(&e.xkey, 0);
            if (sym == XK_Escape)
                done = true;
            break;
        }
        default:
        {
            // Events of the frames (redraws, timers' work) go on while the menu is open.
            X11Connection::get().dispatch(e);
            break;
        }
        }
    }
    XUngrabPointer(m_display, CurrentTime);
    XUngrabKeyboard(m_display, CurrentTime);
    closeAbove(0);
    XFlush(m_display);
    return result;
}

// Returns a frame whose single reference belongs to the caller, or null when there is no X server
// or no window.
IPlatformFrame* CreateX11PlatformFrame(CFrame* frame, const CRect& size, void* parentWindow, PlatformType type,
                                       IPlatformFrameConfig* config)
{
    (void)type;
    auto& conn = X11Connection::get();
    // Comes before the constructor, which reads the shared display. The frame gives this use back
    // in onFrameClosed().
    if (!conn.acquire())
        return nullptr;
    bool popup = config && config->popupWindow;
    std::string title = config ? config->title : std::string("Velmora 3");
    auto* pf = new X11PlatformFrame(frame, size, static_cast<Window>(reinterpret_cast<uintptr_t>(parentWindow)), popup, title,
                                    config ? config->onCloseRequested : nullptr);
    if (!pf->valid())
    {
        // A frame without a window leaves onFrameClosed() before its release(), so the use of the
        // connection is returned here.
        pf->forget();
        conn.release();
        return nullptr;
    }
    return pf;
}

bool GetPlatformMonitorSize(void* nativeWindow, int32_t& width, int32_t& height)
{
    (void)nativeWindow;
    // Uses a short-lived connection of its own, so it works before any frame exists and leaves the
    // shared one and its user count alone.
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    int screen = DefaultScreen(d);
    width = DisplayWidth(d, screen);
    height = DisplayHeight(d, screen);
    // Where a window manager keeps panels, the work area it publishes is what a window can use.
    const Atom workArea = XInternAtom(d, "_NET_WORKAREA", True);
    if (workArea != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The property lists x, y, width and height for each desktop; the first four values are
        // those of the first desktop.
        if (XGetWindowProperty(d, RootWindow(d, screen), workArea, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data && type == XA_CARDINAL && format == 32 && count >= 4)
        {
            // Xlib delivers format 32 data as an array of long, 8 bytes each on 64-bit systems,
            // and not as int32_t.
            const long* area = reinterpret_cast<const long*>(data);
            if (area[2] > 0 && area[3] > 0)
            {
                // The work area can only reduce the result: on a 1920 by 1080 screen, an area of
                // 1920 by 1053 gives 1920 by 1053.
                width = static_cast<int32_t>(std::min<long>(area[2], width));
                height = static_cast<int32_t>(std::min<long>(area[3], height));
            }
        }
        if (data)
            XFree(data);
    }
    XCloseDisplay(d);
    return width > 0 && height > 0;
}

// Makes a plain window inside the host's, into which a frame is embedded later. It counts as a
// user of the connection until DestroyX11EmbeddingWindow(), and the id is returned in the pointer.
void* CreateX11EmbeddingWindow(void* parentWindow, int32_t width, int32_t height)
{
    const Window parent = static_cast<Window>(reinterpret_cast<uintptr_t>(parentWindow));
    auto& conn = X11Connection::get();
    if (!parent || !conn.acquire())
        return nullptr;
    Window window = 0;
    {
        X11ErrorTrap trap(conn.display);
        XSetWindowAttributes attrs {};
        attrs.background_pixmap = None;
        // Keys a host sends to the window it embeds reach the editor's through it.
        attrs.event_mask = KeyPressMask | KeyReleaseMask;
        window = XCreateWindow(conn.display, parent, 0, 0, static_cast<unsigned>(std::max(1, width)),
                               static_cast<unsigned>(std::max(1, height)), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixmap | CWEventMask, &attrs);
        // XCreateWindow returns an id even for a parent that no longer exists; the refusal comes
        // later as an error, so success is known only after asking the trap below.
        if (window)
            XMapWindow(conn.display, window);
        // A host's window that is gone: nothing to embed in.
        if (trap.failed())
            window = 0;
    }
    if (!window)
    {
        // The trap has ended with its block, so the connection may be closed here if this was its
        // only user.
        conn.release();
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
}

// Resizes this window alone; the frame inside gets its size through its own setSize().
void ResizeX11EmbeddingWindow(void* window, int32_t width, int32_t height)
{
    auto& conn = X11Connection::get();
    if (!window || !conn.display)
        return;
    X11ErrorTrap trap(conn.display);
    XResizeWindow(conn.display, static_cast<Window>(reinterpret_cast<uintptr_t>(window)),
                  static_cast<unsigned>(std::max(1, width)), static_cast<unsigned>(std::max(1, height)));
}

void DestroyX11EmbeddingWindow(void* window)
{
    auto& conn = X11Connection::get();
    if (!window || !conn.display)
        return;
    {
        // The trap waits for the server's answer at the end of this block, while the connection is
        // still open. The host may have destroyed the window together with its own, and that error
        // is caught here.
        X11ErrorTrap trap(conn.display);
        XDestroyWindow(conn.display, static_cast<Window>(reinterpret_cast<uintptr_t>(window)));
    }
    conn.release();
}

bool X11FramePixel(IPlatformFrame* platformFrame, int32_t x, int32_t y, CColor& out)
{
    // The cast gives null for a null pointer and for a frame of another kind; the result is then
    // false and out stays unchanged.
    auto* f = dynamic_cast<X11PlatformFrame*>(platformFrame);
    return f && f->getBackingPixel(x, y, out);
}

} // namespace VSTGUI
