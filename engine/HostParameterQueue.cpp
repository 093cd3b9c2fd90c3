/*
 * Posts parameter changes from many threads without locks, for one render thread to drain. Post
 * numbers each change per slot and claims a ring cell by ticket; when the ring is full, the change
 * goes to the slot's aside cell, where only the newest survives. The posted, applied and
 * superseded numbers of a slot together decide whether a change still counts.
 */
#include "engine/HostParameterQueue.h"

#include <cstring>

CHostParameterQueue::CHostParameterQueue()
{
    // A cell whose sequence equals a ticket is free for that ticket; ticket + 1 marks it as
    // filled.
    for (int i = 0; i < kCapacity; ++i)
        m_cells[i].sequence.store(static_cast<uint64_t>(i), std::memory_order_relaxed);
    for (int i = 0; i < kSlotCount; ++i)
    {
        m_posted[i].store(0, std::memory_order_relaxed);
        m_applied[i].store(0, std::memory_order_relaxed);
        m_superseded[i].store(0, std::memory_order_relaxed);
        m_aside[i].store(0, std::memory_order_relaxed);
    }
}

// Value 1.0 with sequence 5 and flags 3 packs to 0x3F80000000000503. Post never uses sequence 0,
// so a packed word is never 0 and 0 can mean an empty aside cell.
uint64_t CHostParameterQueue::Pack(float value, uint32_t sequence, uint32_t flags)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return (static_cast<uint64_t>(bits) << 32) | (static_cast<uint64_t>(sequence & 0xFFFFFFu) << 8) | (flags & 0xFF);
}

float CHostParameterQueue::ValueOf(uint64_t packed)
{
    const uint32_t bits = static_cast<uint32_t>(packed >> 32);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

bool CHostParameterQueue::IsPending(int slot) const
{
    if (slot < 0 || slot >= kSlotCount)
        return false;
    const uint32_t posted = m_posted[slot].load(std::memory_order_acquire) & 0xFFFFFFu;
    return posted != m_applied[slot].load(std::memory_order_acquire) &&
           IsNewer(posted, m_superseded[slot].load(std::memory_order_acquire));
}

// Drain still takes superseded changes out and marks them applied, but does not pass them on.
void CHostParameterQueue::Supersede()
{
    for (int slot = 0; slot < kSlotCount; ++slot)
        m_superseded[slot].store(m_posted[slot].load(std::memory_order_acquire) & 0xFFFFFFu,
                                 std::memory_order_release);
}

bool CHostParameterQueue::Post(int slot, float value, uint32_t flags)
{
    if (slot < 0 || slot >= kSlotCount)
        return false;
    // Sequence 0 means "nothing applied yet": the count skips it when it wraps.
    uint32_t sequence = (m_posted[slot].fetch_add(1, std::memory_order_acq_rel) + 1) & 0xFFFFFFu;
    if (sequence == 0)
        sequence = (m_posted[slot].fetch_add(1, std::memory_order_acq_rel) + 1) & 0xFFFFFFu;
    const uint64_t packed = Pack(value, sequence, flags);
    const uint64_t bit = uint64_t(1) << slot;

    // While a value of this slot waits aside, later ones join it there (never overtaking it).
    bool aside = (m_asideMask.load(std::memory_order_acquire) & bit) != 0;
    if (!aside)
    {
        uint64_t ticket = m_writeTicket.load(std::memory_order_relaxed);
        for (;;)
        {
            SCell& cell = m_cells[ticket & (kCapacity - 1)];
            const uint64_t seen = cell.sequence.load(std::memory_order_acquire);
            // Zero means free. Negative means full: ticket 256 maps to cell 0, and finding
            // sequence 1 there gives -255, an undrained value from the last lap. Positive means
            // another poster took the ticket.
            const int64_t difference = static_cast<int64_t>(seen - ticket);
            if (difference == 0)
            {
                if (m_writeTicket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed))
                {
                    cell.packed = packed;
                    cell.slot = slot;
                    // The release store comes last, so a reader that sees ticket + 1 also sees the
                    // value and slot.
                    cell.sequence.store(ticket + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                aside = true; // full
                break;
            }
            else
            {
                ticket = m_writeTicket.load(std::memory_order_relaxed);
            }
        }
    }
    // Only a newer value replaces the one waiting aside.
    uint64_t current = m_aside[slot].load(std::memory_order_acquire);
    while ((current == 0 || IsNewer(sequence, SequenceOf(current))) &&
           !m_aside[slot].compare_exchange_weak(current, packed, std::memory_order_acq_rel))
    {
    }
    // Set after the value is stored, so a drain that takes the bit finds a value there.
    m_asideMask.fetch_or(bit, std::memory_order_acq_rel);
    m_coalesced.fetch_add(1, std::memory_order_relaxed);
    return true;
}
