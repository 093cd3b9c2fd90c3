#include "platform/vstgui/X11ErrorTrap.h"

#include <cstdio>

namespace VSTGUI
{
namespace
{
struct STrapState
{
    Display* display = nullptr;
    XErrorHandler previous = nullptr;
    int depth = 0;
    int errorsInSpan = 0;
    int caught = 0;
};
STrapState g_trap;

int TrapError(Display* display, XErrorEvent* e)
{
    if (!g_trap.display || display != g_trap.display)
        return g_trap.previous ? g_trap.previous(display, e) : 0;
    ++g_trap.errorsInSpan;
    ++g_trap.caught;
    char text[256] = {};
    XGetErrorText(display, e->error_code, text, sizeof(text));
    std::fprintf(stderr, "X11 error: %s (request %d)\n", text, static_cast<int>(e->request_code));
    return 0;
}

void EndSpan()
{
    // Only what this trap put there is taken away: a handler set since stays.
    const XErrorHandler current = XSetErrorHandler(g_trap.previous);
    if (current != TrapError)
        XSetErrorHandler(current);
    g_trap.previous = nullptr;
    g_trap.display = nullptr;
}
}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : m_display(display)
{
    if (!m_display)
        return;
    if (g_trap.depth++ > 0)
        return;
    g_trap.display = m_display;
    g_trap.errorsInSpan = 0;
    g_trap.previous = XSetErrorHandler(TrapError);
}

X11ErrorTrap::~X11ErrorTrap()
{
    if (!m_display)
        return;
    if (--g_trap.depth > 0)
        return;
    if (g_trap.display)
        XSync(g_trap.display, False);
    EndSpan();
}

bool X11ErrorTrap::failed()
{
    if (m_display && g_trap.display == m_display)
        XSync(m_display, False);
    return g_trap.errorsInSpan > 0;
}

void X11ErrorTrap::connectionClosing(Display* display)
{
    if (!display || g_trap.depth == 0 || g_trap.display != display)
        return;
    XSync(display, False);
    // The trap stays in place until its end, for nothing more of this connection.
    g_trap.display = nullptr;
}

int X11ErrorTrap::caughtCount() { return g_trap.caught; }
}  // namespace VSTGUI
