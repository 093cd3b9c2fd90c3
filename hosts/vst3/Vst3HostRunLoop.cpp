/*
 * Turns the host's timer and descriptor calls into the toolkit's callbacks. Each registration
 * wraps its callback in a reference-counted object, hands that to the host and files it in a map
 * under a numeric id, which later withdraws it. When the host calls the object, the loop it
 * belongs to is installed for the length of the callback. After Retire the loop deletes itself as
 * soon as both maps are empty, so its owner must drop the pointer then.
 */
#include "hosts/vst3/Vst3HostRunLoop.h"

#include <atomic>
#include <functional>
#include <utility>

using namespace Steinberg;

namespace
{
// A reference-counted host-side callback object: the host may hold it past our withdrawal, so a
// withdrawn one answers nothing.
template <class Interface, class Callback>
class CCallbackObject : public Interface
{
public:
    explicit CCallbackObject(Callback callback) : m_callback(std::move(callback)) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        if (FUnknown::iid.Equals(iid) || Interface::iid.Equals(iid))
        {
            addRef();
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return m_references.fetch_add(1) + 1; }
    uint32 release() override
    {
        const uint32 left = m_references.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    // Empties the function but leaves the object alive, so a late call from a host that still
    // holds a reference finds nothing to run.
    void Withdraw() { m_callback = nullptr; }

protected:
    virtual ~CCallbackObject() = default;
    Callback m_callback;

private:
    // Starts at one, the reference the run loop's map holds until the id is unregistered.
    std::atomic<uint32> m_references{1};
};
}  // namespace

namespace
{
// While the host calls one of our handlers, the loop it came through is the toolkit's: whatever
// the callback starts (a dialog's window, a timer) registers there too, even when another
// editor's loop was installed since.
class CServingScope
{
public:
    explicit CServingScope(VSTGUI::IRunLoop* loop) : m_previous(&VSTGUI::IRunLoop::get())
    {
        VSTGUI::IRunLoop::install(loop);
    }
    ~CServingScope()
    {
        // The toolkit's own loop is put back by installing null, as Uninstall does; another
        // editor's loop is put back by its pointer.
        VSTGUI::IRunLoop::install(m_previous == &VSTGUI::CRunLoop::instance() ? nullptr : m_previous);
    }
    CServingScope(const CServingScope&) = delete;
    CServingScope& operator=(const CServingScope&) = delete;

private:
    VSTGUI::IRunLoop* m_previous;
};
}  // namespace

class CVst3HostRunLoop::CTimer : public CCallbackObject<Linux::ITimerHandler, std::function<void()>>
{
public:
    CTimer(CVst3HostRunLoop* loop, std::function<void()> callback) : CCallbackObject(std::move(callback)), m_loop(loop) {}
    void onTimer() override
    {
        // A copy: the callback may withdraw its own timer.
        if (auto callback = m_callback)
        {
            CServingScope serving(m_loop);
            callback();
        }
    }

private:
    CVst3HostRunLoop* m_loop;
};

class CVst3HostRunLoop::CHandler : public CCallbackObject<Linux::IEventHandler, std::function<void(int)>>
{
public:
    CHandler(CVst3HostRunLoop* loop, std::function<void(int)> callback) : CCallbackObject(std::move(callback)), m_loop(loop) {}
    void onFDIsSet(Linux::FileDescriptor fd) override
    {
        // The local copy keeps the function alive while it runs, even if it unregisters this
        // descriptor and so clears the member.
        if (auto callback = m_callback)
        {
            CServingScope serving(m_loop);
            callback(fd);
        }
    }

private:
    CVst3HostRunLoop* m_loop;
};

CVst3HostRunLoop::CVst3HostRunLoop(Linux::IRunLoop* host) : m_host(host)
{
    if (m_host)
        m_host->addRef();
}

CVst3HostRunLoop::~CVst3HostRunLoop()
{
    if (m_host)
        m_host->release();
}

uint64_t CVst3HostRunLoop::registerTimer(uint32_t intervalMs, TimerCallback callback)
{
    if (!m_host)
        return 0;
    auto* timer = new CTimer(this, std::move(callback));
    // An interval of 0 is raised to 1 ms before it reaches the host.
    if (m_host->registerTimer(timer, intervalMs ? intervalMs : 1) != kResultOk)
    {
        timer->release();
        return 0;
    }
    // Timers and descriptors draw from one counter that starts at 1, so 0 can mean failure and an
    // id of one kind is not found in the other map.
    const uint64_t id = m_nextId++;
    m_timers[id] = timer;
    return id;
}

void CVst3HostRunLoop::unregisterTimer(uint64_t id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    CTimer* timer = it->second;
    m_timers.erase(it);
    // Withdrawn before the host is told, so a call arriving during or after unregisterTimer does
    // nothing.
    timer->Withdraw();
    m_host->unregisterTimer(timer);
    timer->release();
    // Must stay last: it may delete this loop.
    DeleteIfDone();
}

uint64_t CVst3HostRunLoop::registerFileDescriptor(int fd, FileDescriptorCallback callback)
{
    if (!m_host)
        return 0;
    auto* handler = new CHandler(this, std::move(callback));
    if (m_host->registerEventHandler(handler, fd) != kResultOk)
    {
        handler->release();
        return 0;
    }
    const uint64_t id = m_nextId++;
    m_handlers[id] = handler;
    return id;
}

void CVst3HostRunLoop::unregisterFileDescriptor(uint64_t id)
{
    auto it = m_handlers.find(id);
    if (it == m_handlers.end())
        return;
    CHandler* handler = it->second;
    m_handlers.erase(it);
    handler->Withdraw();
    m_host->unregisterEventHandler(handler);
    handler->release();
    DeleteIfDone();
}

void CVst3HostRunLoop::Install()
{
    VSTGUI::IRunLoop::install(this);
}

void CVst3HostRunLoop::Uninstall()
{
    // Another editor's loop may have been installed since; that one stays.
    if (&VSTGUI::IRunLoop::get() == this)
        VSTGUI::IRunLoop::install(nullptr);
}

void CVst3HostRunLoop::Retire()
{
    Uninstall();
    m_retired = true;
    DeleteIfDone();
}

void CVst3HostRunLoop::DeleteIfDone()
{
    // Retired with one timer and one descriptor left, the loop survives the first unregister call
    // and goes in the second.
    if (m_retired && m_timers.empty() && m_handlers.empty())
        delete this;
}
