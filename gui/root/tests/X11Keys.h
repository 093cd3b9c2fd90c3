// Key events sent to a real X11 window through a connection of the test's own, as another
// program (or the window manager) would deliver them.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "gui/root/Velmora3Editor.h"
#include "testsupport/VirtualX11Server.h"

// Last: Xlib's macros would clash with the toolkit's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace roottest
{
inline void SendKey(Window window, KeySym symbol, bool press)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XKeyEvent e {};
    e.type = press ? KeyPress : KeyRelease;
    e.display = display;
    e.window = window;
    e.root = DefaultRootWindow(display);
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(display, symbol);
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(display);
    XCloseDisplay(display);
}

// Starts a virtual X server and opens the editor that make() gives on it. Servers started at the
// same moment can race for a display number; a fresh start settles it.
inline bool OpenOnVirtualX11(std::unique_ptr<testsupport::CVirtualX11Server>& server,
                             const std::function<CVelmora3Editor*()>& make)
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start())
            continue;
        CVelmora3Editor* editor = make();
        for (int i = 0; i < 50; ++i)
        {
            if (editor->OpenEditorWindow(nullptr))
                return true;
            ::usleep(20000);
        }
    }
    return false;
}

inline Window WindowOf(CVelmora3Editor* editor)
{
    return Window(reinterpret_cast<uintptr_t>(editor->GetFrame()->getPlatformFrame()->getPlatformRepresentation()));
}
}  // namespace roottest
