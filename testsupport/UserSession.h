// A person at the tests' X server: moves the pointer, clicks, drags, turns the wheel and types
// through the XTest extension on a connection of its own, as the server would deliver a real
// mouse and keyboard, and reads back what the screen shows. It knows nothing of the program it
// drives: the program's event loop is turned through a pump the test hands in, so one thread
// can both act and let the program answer.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport
{
struct SScreenPoint
{
    int x = 0, y = 0;
    bool operator==(const SScreenPoint& o) const { return x == o.x && y == o.y; }
};

struct SScreenRect
{
    int left = 0, top = 0, width = 0, height = 0;
    SScreenPoint Centre() const { return {left + width / 2, top + height / 2}; }
    bool Contains(SScreenPoint p) const { return p.x >= left && p.y >= top && p.x < left + width && p.y < top + height; }
};

// What the screen shows of a window or a part of it: 0xRRGGBB per pixel, row by row.
struct SScreenImage
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool Empty() const { return pixels.empty(); }
    uint32_t At(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[size_t(y) * size_t(width) + size_t(x)] : 0;
    }
};

// Pixels that differ between two pictures of the same place (all of a picture of another size).
inline int CountChangedPixels(const SScreenImage& a, const SScreenImage& b)
{
    if (a.width != b.width || a.height != b.height)
        return std::max(a.width * a.height, b.width * b.height);
    int changed = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        changed += a.pixels[i] != b.pixels[i];
    return changed;
}

// Distinct colours of a picture, for "is anything drawn here": a blank area has one.
inline int CountColours(const SScreenImage& image, int limit = 64)
{
    std::vector<uint32_t> seen;
    for (uint32_t p : image.pixels)
    {
        bool known = false;
        for (uint32_t s : seen)
            if (s == p)
            {
                known = true;
                break;
            }
        if (!known)
        {
            seen.push_back(p);
            if (int(seen.size()) >= limit)
                break;
        }
    }
    return int(seen.size());
}

class CUserSession
{
public:
    // pump: one turn of the driven program's event loop (may be empty when it runs elsewhere).
    explicit CUserSession(std::function<void()> pump = {}) : m_pump(std::move(pump))
    {
        m_display = XOpenDisplay(nullptr);
        if (m_display)
        {
            int event = 0, error = 0, major = 0, minor = 0;
            m_hasXTest = XTestQueryExtension(m_display, &event, &error, &major, &minor);
        }
    }
    ~CUserSession()
    {
        if (m_display)
        {
            // No button or key is left held for the next test.
            for (unsigned b : m_heldButtons)
                XTestFakeButtonEvent(m_display, b, False, CurrentTime);
            for (KeyCode k : m_heldKeys)
                XTestFakeKeyEvent(m_display, k, False, CurrentTime);
            XSync(m_display, False);
            XCloseDisplay(m_display);
        }
    }
    CUserSession(const CUserSession&) = delete;
    CUserSession& operator=(const CUserSession&) = delete;

    bool IsReady() const { return m_display && m_hasXTest; }
    Display* GetDisplay() const { return m_display; }
    void SetPump(std::function<void()> pump) { m_pump = std::move(pump); }

    // The server has taken every request so far; the program then has its turns to answer.
    void Settle(int turns = 4)
    {
        XSync(m_display, False);
        for (int i = 0; i < turns; ++i)
            Pump();
    }
    void Pump()
    {
        if (m_pump)
            m_pump();
    }
    // Turns the program's loop until the condition holds; the limit only ends a test whose
    // condition never comes.
    template <class F>
    bool Until(F condition, double seconds = 30.0)
    {
        XSync(m_display, False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (condition())
                return true;
            Pump();
        }
        return condition();
    }

    // ---- the pointer (screen coordinates) ----
    void MoveTo(SScreenPoint p)
    {
        XTestFakeMotionEvent(m_display, DefaultScreen(m_display), p.x, p.y, CurrentTime);
        Settle(2);
    }
    void MoveTo(int x, int y) { MoveTo({x, y}); }
    SScreenPoint PointerPosition() const
    {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    void ButtonDown(unsigned button = Button1)
    {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        m_heldButtons.push_back(button);
        Settle(2);
    }
    void ButtonUp(unsigned button = Button1)
    {
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        for (size_t i = 0; i < m_heldButtons.size(); ++i)
            if (m_heldButtons[i] == button)
            {
                m_heldButtons.erase(m_heldButtons.begin() + std::ptrdiff_t(i));
                break;
            }
        Settle(2);
    }
    void Click(SScreenPoint p, unsigned button = Button1)
    {
        MoveTo(p);
        ButtonDown(button);
        ButtonUp(button);
    }
    void Click(int x, int y, unsigned button = Button1) { Click({x, y}, button); }
    void RightClick(SScreenPoint p) { Click(p, Button3); }
    // Two clicks in a row, as quickly as the server passes them on.
    void DoubleClick(SScreenPoint p)
    {
        MoveTo(p);
        for (int i = 0; i < 2; ++i)
        {
            XTestFakeButtonEvent(m_display, Button1, True, CurrentTime);
            XTestFakeButtonEvent(m_display, Button1, False, CurrentTime);
        }
        Settle(4);
    }
    // Presses at from, moves to to in steps (the program sees each step), releases there.
    void Drag(SScreenPoint from, SScreenPoint to, int steps = 8, unsigned button = Button1)
    {
        MoveTo(from);
        ButtonDown(button);
        for (int i = 1; i <= steps; ++i)
            MoveTo({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
        ButtonUp(button);
    }
    // Wheel notches at a point: positive turns away from the user (up), negative towards (down).
    void Wheel(SScreenPoint p, int notches)
    {
        MoveTo(p);
        const unsigned button = notches > 0 ? Button4 : Button5;
        for (int i = 0; i < (notches > 0 ? notches : -notches); ++i)
        {
            XTestFakeButtonEvent(m_display, button, True, CurrentTime);
            XTestFakeButtonEvent(m_display, button, False, CurrentTime);
            Settle(2);
        }
    }

    // ---- the keyboard (to whichever window has the focus) ----
    KeyCode CodeOf(KeySym symbol) const { return XKeysymToKeycode(m_display, symbol); }
    void KeyDown(KeySym symbol)
    {
        const KeyCode code = CodeOf(symbol);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        m_heldKeys.push_back(code);
        Settle(2);
    }
    void KeyUp(KeySym symbol)
    {
        const KeyCode code = CodeOf(symbol);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        for (size_t i = 0; i < m_heldKeys.size(); ++i)
            if (m_heldKeys[i] == code)
            {
                m_heldKeys.erase(m_heldKeys.begin() + std::ptrdiff_t(i));
                break;
            }
        Settle(2);
    }
    // A key held long enough for the keyboard's auto-repeat: the server hears the press again
    // `repeats` times (as a repeating keyboard sends them) before the release.
    void HoldKey(KeySym symbol, int repeats)
    {
        KeyDown(symbol);
        const KeyCode code = CodeOf(symbol);
        for (int i = 0; i < repeats; ++i)
        {
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
            Settle(2);
        }
        KeyUp(symbol);
    }
    // A key tapped with modifiers held (e.g. {XK_Control_L}). The release reaches the server
    // right after the press, as a finger's does however long the program takes with the press:
    // held until the program had answered (a preset load), the server's auto-repeat would add
    // presses of its own.
    void Tap(KeySym symbol, const std::vector<KeySym>& modifiers = {})
    {
        for (KeySym m : modifiers)
            KeyDown(m);
        const KeyCode code = CodeOf(symbol);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
        Settle(2);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            KeyUp(*m);
    }
    // Types printable ASCII text and '\n' (Return), with Shift where the character needs it.
    void Type(const std::string& text)
    {
        for (char c : text)
        {
            if (c == '\n')
            {
                Tap(XK_Return);
                continue;
            }
            char name[2] = {c, 0};
            KeySym symbol = XStringToKeysym(name);
            if (symbol == NoSymbol)
                symbol = KeySym(static_cast<unsigned char>(c));
            const KeyCode code = CodeOf(symbol);
            const bool shifted = code && UnshiftedSymbol(code, 0) != symbol;
            Tap(symbol, shifted ? std::vector<KeySym>{XK_Shift_L} : std::vector<KeySym>{});
        }
    }

    // ---- windows ----
    void Focus(Window w)
    {
        XSetInputFocus(m_display, w, RevertToParent, CurrentTime);
        Settle(2);
    }
    Window FocusedWindow() const
    {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(m_display, &w, &revert);
        return w;
    }
    // The deepest window the screen shows at a point.
    Window WindowAt(SScreenPoint p) const
    {
        Window w = DefaultRootWindow(m_display), child = 0;
        int x = p.x, y = p.y, cx = 0, cy = 0;
        while (XTranslateCoordinates(m_display, DefaultRootWindow(m_display), w, p.x, p.y, &cx, &cy, &child) && child)
        {
            w = child;
            x = cx;
            y = cy;
        }
        (void)x;
        (void)y;
        return w;
    }
    SScreenPoint ToScreen(Window w, int x, int y) const
    {
        int sx = 0, sy = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), x, y, &sx, &sy, &child);
        return {sx, sy};
    }
    SScreenRect WindowRect(Window w) const
    {
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(m_display, w, &root, &x, &y, &width, &height, &border, &depth))
            return {};
        const SScreenPoint origin = ToScreen(w, 0, 0);
        return {origin.x, origin.y, int(width), int(height)};
    }
    bool IsMapped(Window w) const
    {
        XWindowAttributes a {};
        return XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable;
    }
    // The top-level windows (children of the root) that are mapped, newest last.
    std::vector<Window> TopLevelWindows() const
    {
        std::vector<Window> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &n))
        {
            for (unsigned i = 0; i < n; ++i)
                if (IsMapped(children[i]))
                    out.push_back(children[i]);
            if (children)
                XFree(children);
        }
        return out;
    }

    // Waits (without turning the program's loop: for a second session on another thread while the
    // program runs a menu's loop of its own) until a top-level window not in `before` is mapped.
    Window WaitForNewTopLevel(const std::vector<Window>& before, double seconds = 20.0) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline)
        {
            XSync(m_display, False);
            for (Window w : TopLevelWindows())
                if (std::find(before.begin(), before.end(), w) == before.end())
                    return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }

    // ---- what the screen shows ----
    // A part of the screen as the user sees it (whatever lies on top there).
    SScreenImage Capture(const SScreenRect& r) const
    {
        SScreenImage out;
        XSync(m_display, False);
        const int sw = DisplayWidth(m_display, DefaultScreen(m_display));
        const int sh = DisplayHeight(m_display, DefaultScreen(m_display));
        const int left = std::max(0, r.left), top = std::max(0, r.top);
        const int right = std::min(sw, r.left + r.width), bottom = std::min(sh, r.top + r.height);
        if (right <= left || bottom <= top)
            return out;
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), left, top, unsigned(right - left),
                                  unsigned(bottom - top), AllPlanes, ZPixmap);
        if (!image)
            return out;
        out.width = right - left;
        out.height = bottom - top;
        out.pixels.resize(size_t(out.width) * size_t(out.height));
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.pixels[size_t(y) * size_t(out.width) + size_t(x)] = uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }
    SScreenImage Capture(Window w) const { return Capture(WindowRect(w)); }
    uint32_t PixelAt(SScreenPoint p) const { return Capture(SScreenRect {p.x, p.y, 1, 1}).At(0, 0); }

private:
    KeySym UnshiftedSymbol(KeyCode code, int index) const
    {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(m_display, code, 1, &per);
        KeySym s = syms && index < per ? syms[index] : NoSymbol;
        if (syms)
            XFree(syms);
        return s;
    }

    Display* m_display = nullptr;
    bool m_hasXTest = false;
    std::function<void()> m_pump;
    std::vector<unsigned> m_heldButtons;
    std::vector<KeyCode> m_heldKeys;
};

// A host's own top-level window, as a DAW makes one for a plug-in's editor: the editor is
// embedded in it (or in a child of it) and the host keeps the keyboard focus on it.
class CHostWindow
{
public:
    CHostWindow(Display* display, int width, int height, const char* title = "Test Host")
        : m_display(display)
    {
        XSetWindowAttributes a {};
        a.background_pixel = BlackPixel(display, DefaultScreen(display));
        a.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
        m_window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
        XStoreName(display, m_window, title);
        XMapRaised(display, m_window);
        XSync(display, False);
    }
    ~CHostWindow()
    {
        if (m_window)
        {
            XDestroyWindow(m_display, m_window);
            XSync(m_display, False);
        }
    }
    CHostWindow(const CHostWindow&) = delete;
    CHostWindow& operator=(const CHostWindow&) = delete;
    Window Id() const { return m_window; }
    void Resize(int width, int height)
    {
        XResizeWindow(m_display, m_window, unsigned(width), unsigned(height));
        XSync(m_display, False);
    }
    // The host takes the keyboard back to its own window, as a DAW does after the editor opens.
    void TakeFocus()
    {
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    // Key events the host's window received (it keeps the focus: the editor sees them only as
    // the host passes them on); drained by the caller.
    std::vector<XKeyEvent> TakeKeyEvents()
    {
        std::vector<XKeyEvent> out;
        XEvent e;
        while (XCheckWindowEvent(m_display, m_window, KeyPressMask | KeyReleaseMask, &e))
            out.push_back(e.xkey);
        return out;
    }

private:
    Display* m_display;
    Window m_window = 0;
};
}  // namespace testsupport
