#include "platform/vstgui/X11ErrorTrap.h"

#include <atomic>
#include <cstdio>

namespace VSTGUI
{
namespace
{
// Set and cleared on the GUI thread; read by the handler, which Xlib calls on whichever thread
// hit an error (a host's other connection), so what the handler reads is atomic.
struct STrapState
{
    std::atomic<Display*> display{nullptr};
    std::atomic<XErrorHandler> previous{nullptr};
    int depth = 0;
    std::atomic<int> errorsInSpan{0};
    std::atomic<int> caught{0};
};
STrapState g_trap;

int TrapError(Display* display, XErrorEvent* e)
{
    Display* ours = g_trap.display.load(std::memory_order_acquire);
    if (!ours || display != ours)
    {
        const XErrorHandler previous = g_trap.previous.load(std::memory_order_acquire);
        return previous ? previous(display, e) : 0;
    }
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
    const XErrorHandler current = XSetErrorHandler(g_trap.previous.load(std::memory_order_acquire));
    if (current != TrapError)
        XSetErrorHandler(current);
    g_trap.previous.store(nullptr, std::memory_order_release);
    g_trap.display.store(nullptr, std::memory_order_release);
}
}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : m_display(display)
{
    if (!m_display)
        return;
    if (g_trap.depth++ > 0)
        return;
    g_trap.errorsInSpan.store(0, std::memory_order_relaxed);
    // The handler it replaces is known before anyone can be handed on to it.
    const XErrorHandler previous = XSetErrorHandler(TrapError);
    g_trap.previous.store(previous, std::memory_order_release);
    g_trap.display.store(m_display, std::memory_order_release);
}

X11ErrorTrap::~X11ErrorTrap()
{
    if (!m_display)
        return;
    if (--g_trap.depth > 0)
        return;
    if (Display* display = g_trap.display.load(std::memory_order_acquire))
        XSync(display, False);
    EndSpan();
}

bool X11ErrorTrap::failed()
{
    if (m_display && g_trap.display.load(std::memory_order_acquire) == m_display)
        XSync(m_display, False);
    return g_trap.errorsInSpan > 0;
}

void X11ErrorTrap::connectionClosing(Display* display)
{
    if (!display || g_trap.depth == 0 || g_trap.display.load(std::memory_order_acquire) != display)
        return;
    XSync(display, False);
    // The trap stays in place until its end, for nothing more of this connection.
    g_trap.display.store(nullptr, std::memory_order_release);
}

int X11ErrorTrap::caughtCount() { return g_trap.caught; }
}  // namespace VSTGUI
