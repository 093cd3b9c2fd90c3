// The run loop a Linux VST3 host lends through its plug frame, in the toolkit's own run-loop
// shape: while an editor is attached the toolkit registers its timers and the window system's
// descriptor here, so the host's own loop serves them and nothing waits on a loop of ours.
#pragma once
#include <cstdint>
#include <map>

#include "platform/vst3/Vst3Interfaces.h"
#include "platform/vstgui/CVSTGUITimer.h"

class CVst3HostRunLoop : public VSTGUI::IRunLoop
{
public:
    // Keeps a reference to the host's loop for as long as anything is registered on it.
    explicit CVst3HostRunLoop(Steinberg::Linux::IRunLoop* host);
    CVst3HostRunLoop(const CVst3HostRunLoop&) = delete;
    CVst3HostRunLoop& operator=(const CVst3HostRunLoop&) = delete;

    uint64_t registerTimer(uint32_t intervalMs, TimerCallback callback) override;
    void unregisterTimer(uint64_t id) override;
    uint64_t registerFileDescriptor(int fd, FileDescriptorCallback callback) override;
    void unregisterFileDescriptor(uint64_t id) override;

    // The editor is done with it: it goes now, or once the last registration is withdrawn
    // (the toolkit's pointers to it stay valid until then).
    void Retire();
    Steinberg::Linux::IRunLoop* GetHostLoop() const { return m_host; }
    size_t GetRegistrationCount() const { return m_timers.size() + m_handlers.size(); }

    // Installs this loop as the toolkit's while an editor is attached, restoring the toolkit's
    // own loop afterwards.
    void Install();
    void Uninstall();

private:
    ~CVst3HostRunLoop() override;
    void DeleteIfDone();

    class CTimer;
    class CHandler;
    Steinberg::Linux::IRunLoop* m_host;
    std::map<uint64_t, CTimer*> m_timers;
    std::map<uint64_t, CHandler*> m_handlers;
    uint64_t m_nextId = 1;
    bool m_retired = false;
};
