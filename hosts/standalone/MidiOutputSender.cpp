/*
 * Passes short MIDI messages from one posting thread to a sender thread through a ring with a
 * single writer and a single reader. Post fills a slot and advances m_written, Wake raises the
 * semaphore once for the posts before it, and Run then lets Drain send the slots and advance
 * m_taken. A posted message waits in the ring until Wake or Stop raises the semaphore.
 */
#include "hosts/standalone/MidiOutputSender.h"

size_t GetMidiMessageLength(uint8_t status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure carry one byte
    switch (status)
    {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF0:
    case 0xF4:
    case 0xF5:
    case 0xF7:
        return 0;
    default:
        return 1;
    }
}

CMidiOutputSender::CMidiOutputSender()
{
    sem_init(&m_wake, 0, 0);
}

CMidiOutputSender::~CMidiOutputSender()
{
    Stop();
    sem_destroy(&m_wake);
}

void CMidiOutputSender::Start(std::unique_ptr<IMidiOutputPort> port)
{
    Stop();
    if (!port)
        return;
    m_port = std::move(port);
    m_written.store(0, std::memory_order_relaxed);
    m_taken.store(0, std::memory_order_relaxed);
    m_quit.store(false, std::memory_order_relaxed);
    // Wakes left over from an earlier run are used up, so the new thread starts with a count of
    // zero.
    while (sem_trywait(&m_wake) == 0)
    {
    }
    m_thread = std::thread([this] { Run(); });
    m_open.store(true, std::memory_order_release);
}

void CMidiOutputSender::Stop()
{
    m_open.store(false, std::memory_order_release);
    if (m_thread.joinable())
    {
        m_quit.store(true, std::memory_order_release);
        sem_post(&m_wake);
        // The thread is joined before the port is closed, because Drain sends through m_port.
        m_thread.join();
    }
    if (m_port)
    {
        m_port->Close();
        m_port.reset();
    }
}

bool CMidiOutputSender::Post(const uint8_t* bytes, size_t length)
{
    if (!IsOpen() || !bytes || length == 0 || length > 3 || GetMidiMessageLength(bytes[0]) != length)
        return false;
    const uint32_t written = m_written.load(std::memory_order_relaxed);
    // The counters run freely and wrap; unsigned subtraction still gives the fill level, as 5 -
    // 4294967290 is 11.
    if (written - m_taken.load(std::memory_order_acquire) >= kCapacity)
    {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    SMessage& slot = m_ring[written % kCapacity];
    for (size_t i = 0; i < 3; ++i)
        slot.bytes[i] = i < length ? bytes[i] : 0;
    slot.length = static_cast<uint8_t>(length);
    // Release pairs with the acquire load in Drain, so the slot's bytes are visible before the new
    // count.
    m_written.store(written + 1, std::memory_order_release);
    m_pending.store(true, std::memory_order_relaxed);
    return true;
}

void CMidiOutputSender::Wake()
{
    // sem_post takes no lock: safe on the audio thread.
    if (m_pending.exchange(false, std::memory_order_relaxed))
        sem_post(&m_wake);
}

void CMidiOutputSender::Drain()
{
    uint32_t taken = m_taken.load(std::memory_order_relaxed);
    const uint32_t written = m_written.load(std::memory_order_acquire);
    while (taken != written)
    {
        const SMessage& message = m_ring[taken % kCapacity];
        if (m_port && m_port->Send(message.bytes, message.length))
            m_sent.fetch_add(1, std::memory_order_relaxed);
        else
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        ++taken;
        // The slot is given back only after Send has returned, since message refers to the ring
        // itself.
        m_taken.store(taken, std::memory_order_release);
    }
}

void CMidiOutputSender::Run()
{
    for (;;)
    {
        // sem_wait also returns with an error when a signal interrupts it, so the wait is
        // repeated.
        while (sem_wait(&m_wake) != 0)
        {
        }
        // Read before the drain: everything posted before the stop was asked for goes out.
        const bool quit = m_quit.load(std::memory_order_acquire);
        Drain();
        if (quit)
            return;
    }
}
