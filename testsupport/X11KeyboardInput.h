// Keys and clicks as a person gives them, through the X server: the pointer and the keyboard of
// the server's test extension (events go where the server sends real ones: to the window that has
// the keyboard focus, or to the window under the pointer inside it), and held keys that repeat the
// way the server's auto-repeat repeats them, sent with the times a real hold would have.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <string>

namespace testsupport
{
// The pointer to a point of a window.
inline void MovePointer(Display* display, Window window, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XSync(display, False);
}

inline void PressButton(Display* display, unsigned button, bool press)
{
    XTestFakeButtonEvent(display, button, press ? True : False, CurrentTime);
    XSync(display, False);
}

// The key that gives the symbol, and whether Shift is needed for it.
inline KeyCode KeyFor(Display* display, KeySym symbol, bool& shift)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    shift = code != 0 && XkbKeycodeToKeysym(display, code, 0, 0) != symbol &&
            XkbKeycodeToKeysym(display, code, 0, 1) == symbol;
    return code;
}

inline void PressKey(Display* display, KeySym symbol, bool press)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), press ? True : False, CurrentTime);
    XSync(display, False);
}

// One key with modifiers held around it (XK_Control_L, XK_Shift_L ...).
inline void Chord(Display* display, std::initializer_list<KeySym> modifiers, KeySym key)
{
    for (KeySym m : modifiers)
        PressKey(display, m, true);
    PressKey(display, key, true);
    PressKey(display, key, false);
    for (auto it = modifiers.end(); it != modifiers.begin();)
        PressKey(display, *--it, false);
}

inline void Tap(Display* display, KeySym key)
{
    Chord(display, {}, key);
}

// Types Latin-1 text key by key, with Shift where the character needs it.
inline void TypeText(Display* display, const std::string& text)
{
    for (unsigned char c : text)
    {
        bool shift = false;
        const KeyCode code = KeyFor(display, KeySym(c), shift);
        if (!code)
            continue;
        if (shift)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), False, CurrentTime);
    }
    XSync(display, False);
}

// The window the server gives keys to now: the focus window, or the window under the pointer
// when that lies inside it.
inline Window KeyboardTarget(Display* display)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window root = 0, child = 0, at = DefaultRootWindow(display);
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    Window pointer = 0;
    // Down the tree to the deepest window under the pointer.
    while (XQueryPointer(display, at, &root, &child, &rx, &ry, &wx, &wy, &mask) && child)
        at = pointer = child;
    if (focus == PointerRoot)
        return pointer ? pointer : DefaultRootWindow(display);
    for (Window w = pointer; w;)
    {
        if (w == focus)
            return pointer;
        Window up = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, w, &root, &up, &children, &n))
            break;
        if (children)
            XFree(children);
        w = up == root ? 0 : up;
    }
    return focus;
}

// A key held for holdMs with the server's auto-repeat (first repeat after delayMs, then one every
// intervalMs), sent as the server sends it to a client: with detectable auto-repeat a press per
// repeat, without it a release and a press with the same time. between(ms) runs before the event
// at that time since the press (the test renders the audio up to it); the last event is the release.
inline void HoldKeyWithAutoRepeat(Display* display, Window window, KeySym symbol, bool detectable, int holdMs,
                                  const std::function<void(int)>& between, int delayMs = 660, int intervalMs = 40)
{
    const Time start = 100000;
    auto send = [&](int type, int ms) {
        XKeyEvent e{};
        e.type = type;
        e.display = display;
        e.window = window;
        e.root = DefaultRootWindow(display);
        e.time = start + Time(ms);
        e.same_screen = True;
        e.keycode = XKeysymToKeycode(display, symbol);
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    };
    send(KeyPress, 0);
    XSync(display, False);
    for (int ms = delayMs; ms < holdMs; ms += intervalMs)
    {
        between(ms);
        if (!detectable)
            send(KeyRelease, ms);
        send(KeyPress, ms);
        XSync(display, False);
    }
    between(holdMs);
    send(KeyRelease, holdMs);
    XSync(display, False);
}
}  // namespace testsupport
