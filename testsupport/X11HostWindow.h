// A plug-in host's window as the GTK hosts on Linux make it (Ardour, and Qt hosts alike): a
// top-level window, an input-only child of it that holds the keyboard focus for the host's own
// toolkit, and a child the plug-in's editor is put into. The editor's window is no descendant of
// the focus child, so the X server gives keys to the host, not to the editor under the pointer;
// the host may hand them on (effEditKeyDown, IPlugView::onKeyDown) and may grab the keyboard, as
// Ardour's keyboard-grab switch does.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <functional>

namespace testsupport
{
// A key as the plug-in interfaces carry it: a character, a virtual key and modifier bits (both
// interfaces use the same codes).
struct SHostKey
{
    bool down = true;
    int32_t character = 0;
    int32_t virtualKey = 0;
    int32_t modifiers = 0;
};

class CHostWindow
{
public:
    bool Create(Display* display, int width, int height)
    {
        m_display = display;
        const Window root = DefaultRootWindow(display);
        m_top = XCreateSimpleWindow(display, root, 0, 0, unsigned(width), unsigned(height), 0, 0, 0x202020);
        XSetWindowAttributes a{};
        a.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask;
        m_focus = XCreateWindow(display, m_top, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &a);
        m_socket = XCreateSimpleWindow(display, m_top, 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
        XMapWindow(display, m_focus);
        XMapWindow(display, m_socket);
        XMapWindow(display, m_top);
        XSync(display, False);
        return m_top && m_focus && m_socket;
    }
    ~CHostWindow()
    {
        if (m_display && m_top)
        {
            if (m_grabbed)
                XUngrabKeyboard(m_display, CurrentTime);
            XDestroyWindow(m_display, m_top);
            XSync(m_display, False);
        }
    }
    Window Top() const { return m_top; }
    Window Socket() const { return m_socket; }
    Window FocusChild() const { return m_focus; }
    // The host's toolkit takes the keyboard focus (its window became the active one).
    void TakeFocus()
    {
        XSetInputFocus(m_display, m_focus, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    bool HasFocus() const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus == m_focus;
    }
    // Every key to the host for as long as it lasts.
    bool Grab()
    {
        m_grabbed = XGrabKeyboard(m_display, m_focus, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        XSync(m_display, False);
        return m_grabbed;
    }
    // Reads the keys the host got since the last call and hands each on (modifier keys alone are
    // the host's); the number of keys read.
    int HandKeysOn(const std::function<void(const SHostKey&)>& plugin)
    {
        int count = 0;
        while (XPending(m_display) > 0)
        {
            XEvent e;
            XNextEvent(m_display, &e);
            if ((e.type != KeyPress && e.type != KeyRelease) || e.xkey.window != m_focus)
                continue;
            ++count;
            char text[8] = {};
            KeySym symbol = 0;
            XLookupString(&e.xkey, text, sizeof(text), &symbol, nullptr);
            SHostKey key;
            key.down = e.type == KeyPress;
            key.modifiers = ((e.xkey.state & ShiftMask) ? 1 : 0) | ((e.xkey.state & Mod1Mask) ? 2 : 0) |
                            ((e.xkey.state & ControlMask) ? 8 : 0);
            switch (symbol)
            {
            case XK_BackSpace: key.virtualKey = 1; break;
            case XK_Tab: key.virtualKey = 2; break;
            case XK_Return: key.virtualKey = 4; break;
            case XK_Escape: key.virtualKey = 6; break;
            case XK_space: key.virtualKey = 7; key.character = ' '; break;
            case XK_Left: key.virtualKey = 11; break;
            case XK_Up: key.virtualKey = 12; break;
            case XK_Right: key.virtualKey = 13; break;
            case XK_Down: key.virtualKey = 14; break;
            case XK_KP_Enter: key.virtualKey = 19; break;
            case XK_Delete: key.virtualKey = 22; break;
            case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R: case XK_Alt_L: case XK_Alt_R:
                continue;
            default:
                if (symbol >= 0x20 && symbol <= 0xff)
                    key.character = int32_t(symbol);
                else
                    continue;
            }
            if (plugin)
                plugin(key);
        }
        return count;
    }

private:
    Display* m_display = nullptr;
    Window m_top = 0, m_focus = 0, m_socket = 0;
    bool m_grabbed = false;
};
}  // namespace testsupport
