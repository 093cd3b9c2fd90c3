// A mouse event sent to a window as the X server would deliver it: presses, releases and moves
// of the first button, for tests that drive an editor through its own X11 window.
#pragma once

#include <X11/Xlib.h>

namespace testsupport
{
inline void SendPointerEvent(Display* display, Window window, int type, int x, int y, unsigned state)
{
    XEvent e{};
    e.type = type;
    if (type == MotionNotify)
    {
        e.xmotion.window = window;
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
    }
    else
    {
        e.xbutton.window = window;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
    }
    const long mask = type == ButtonPress ? ButtonPressMask : type == ButtonRelease ? ButtonReleaseMask : PointerMotionMask;
    XSendEvent(display, window, True, mask, &e);
    XFlush(display);
}
}  // namespace testsupport
