// The other side of a drag and drop, as a file manager: a connection and window of its own own
// the drag's selection and hand out one file's address when the drop target asks for it.
#pragma once
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport
{
// Plays the source side of an XDND drag: it owns the XdndSelection on a private X connection,
// sends the target its messages and answers the target's request for the data. Start must succeed
// before DropAt, which announces the drag and its position; Drop then sends the drop itself. A
// background thread reads the replies into the two public atomics, so a test can wait for accepted
// before dropping and for finished afterwards. The caller's thread and the background thread share
// one connection, which m_sendLock serialises.
class CFileDragSource
{
public:
    explicit CFileDragSource(std::string uri) : m_uri(std::move(uri)) {}
    bool Start()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        // The target fetches the data from this selection's owner, so the tiny window, which is
        // not mapped, must own it before any message goes out; XSync waits until the server has
        // handled the request.
        XSetSelectionOwner(m_display, Atom("XdndSelection"), m_window, CurrentTime);
        XSync(m_display, False);
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    ~CFileDragSource()
    {
        // The thread uses the connection, so it must be joined before the display closes.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    // Enters the target window at a point of the screen and drops there.
    void DropAt(unsigned long target, int x, int y)
    {
        const std::lock_guard<std::mutex> hold(m_sendLock);
        // XDND carries the protocol version, 5, in the top byte; the low bit stays clear because
        // the offered types fit in the message itself.
        Send(target, "XdndEnter", 5L << 24, long(Atom("text/uri-list")), 0, 0);
        // Screen coordinates share one long, x in the high part: x 100 and y 50 give 6553650.
        Send(target, "XdndPosition", 0, (long(x) << 16) | y, CurrentTime, long(Atom("XdndActionCopy")));
    }
    void Drop(unsigned long target)
    {
        const std::lock_guard<std::mutex> hold(m_sendLock);
        Send(target, "XdndDrop", 0, CurrentTime, 0, 0);
    }
    std::atomic<bool> accepted{false};
    // Stays -1 until XdndFinished arrives, then holds that message's success bit, 0 or 1.
    std::atomic<int> finished{-1};

private:
    ::Atom Atom(const char* name) const { return XInternAtom(m_display, name, False); }
    void Send(unsigned long target, const char* type, long l1, long l2, long l3, long l4)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = m_display;
        e.xclient.window = target;
        e.xclient.message_type = Atom(type);
        e.xclient.format = 32;
        // Tells the target which window to send its status and finished messages to.
        e.xclient.data.l[0] = long(m_window);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(m_display, target, False, NoEventMask, &e);
        XFlush(m_display);
    }
    void Run()
    {
        while (!m_stop)
        {
            {
                const std::lock_guard<std::mutex> hold(m_sendLock);
                // The member function Atom hides Xlib's type of that name, hence the leading
                // colons.
                const ::Atom status = Atom("XdndStatus"), done = Atom("XdndFinished");
                while (XPending(m_display))
                {
                    XEvent e;
                    XNextEvent(m_display, &e);
                    if (e.type == SelectionRequest)
                    {
                        const XSelectionRequestEvent& r = e.xselectionrequest;
                        const std::string list = m_uri + "\r\n";
                        // The property has to be written before the notification below, because
                        // the requestor reads it as soon as that arrives.
                        XChangeProperty(m_display, r.requestor, r.property, r.target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                        XEvent reply{};
                        reply.xselection.type = SelectionNotify;
                        reply.xselection.requestor = r.requestor;
                        reply.xselection.selection = r.selection;
                        reply.xselection.target = r.target;
                        reply.xselection.property = r.property;
                        reply.xselection.time = r.time;
                        XSendEvent(m_display, r.requestor, False, 0, &reply);
                        XFlush(m_display);
                    }
                    else if (e.type == ClientMessage && e.xclient.message_type == status)
                        accepted = (e.xclient.data.l[1] & 1) != 0;
                    else if (e.type == ClientMessage && e.xclient.message_type == done)
                        finished = int(e.xclient.data.l[1] & 1);
                }
            }
            // Waits without the lock so that senders can get in. The 20 ms limit also bounds how
            // long a stop request, or an event Xlib has already queued, goes unnoticed.
            pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&connection, 1, 20);
        }
    }

    std::string m_uri;
    Display* m_display = nullptr;
    Window m_window = 0;
    std::mutex m_sendLock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};
}  // namespace testsupport
