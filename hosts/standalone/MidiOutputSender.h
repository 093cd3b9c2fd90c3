// The standalone program's MIDI output. The render posts the effect's outgoing messages into a
// fixed ring (no allocation, no lock); a sender thread of its own hands them to the port, whose
// system call may allocate or wait.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/audio/AudioDevices.h"

// The length of a channel or system message that begins with this status byte; 0 for a data
// byte and for system exclusive, which a 4-byte event cannot carry.
size_t GetMidiMessageLength(uint8_t status);

class CMidiOutputSender
{
public:
    static constexpr uint32_t kCapacity = 4096;

    CMidiOutputSender();
    ~CMidiOutputSender();
    CMidiOutputSender(const CMidiOutputSender&) = delete;
    CMidiOutputSender& operator=(const CMidiOutputSender&) = delete;

    // GUI thread: takes the open port and starts sending; one already open is stopped first.
    void Start(std::unique_ptr<IMidiOutputPort> port);
    // GUI thread: sends what is still queued, ends the thread and closes the port.
    void Stop();
    bool IsOpen() const { return m_open.load(std::memory_order_acquire); }

    // Audio thread. One message of its own length (GetMidiMessageLength); false when nothing is
    // open, the message is malformed or the ring is full (counted as dropped).
    bool Post(const uint8_t* bytes, size_t length);
    // Audio thread: wakes the sender for what was posted since the last wake.
    void Wake();

    uint32_t GetSentCount() const { return m_sent.load(std::memory_order_relaxed); }
    uint32_t GetDroppedCount() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    struct SMessage
    {
        uint8_t bytes[3];
        uint8_t length;
    };
    void Run();
    void Drain();

    SMessage m_ring[kCapacity] {};
    std::atomic<uint32_t> m_written {0};
    std::atomic<uint32_t> m_taken {0};
    std::atomic<bool> m_pending {false};
    std::atomic<bool> m_open {false};
    std::atomic<bool> m_quit {false};
    std::atomic<uint32_t> m_sent {0};
    std::atomic<uint32_t> m_dropped {0};
    sem_t m_wake;
    std::unique_ptr<IMidiOutputPort> m_port;
    std::thread m_thread;
};
