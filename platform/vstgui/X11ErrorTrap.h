// Errors of the editor's own X requests, caught where they may happen and nowhere else.
//
// Xlib has one error handler for the whole process, and it belongs to the host. A trap puts a
// handler of ours in place for the span of our own requests that may fail (a window of the host's
// that went away, a drag source that quit), waits at its end until the server has answered them,
// and then gives back the handler it found. An error of another connection that arrives meanwhile
// (another thread of the host) is passed on to that handler. Traps nest; GUI thread only.
#pragma once
#include <X11/Xlib.h>

namespace VSTGUI
{
class X11ErrorTrap
{
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the answers to the requests so far: whether any of them failed inside this
    // trap (the outermost's span, for nested ones).
    bool failed();

    // Before the connection closes inside a trap: its answers are awaited now, and the trap ends
    // without touching it again.
    static void connectionClosing(Display* display);
    // Errors of our connection caught since the process started (tests).
    static int caughtCount();

private:
    Display* m_display;
};
}  // namespace VSTGUI
