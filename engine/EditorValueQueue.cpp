/*
 * Posts entries into the ring: a cell's sequence equal to the ticket means the cell is free, and
 * Drain raises it by one lap for reuse.
 */
#include "engine/EditorValueQueue.h"

CEditorValueQueue::CEditorValueQueue()
{
    for (int i = 0; i < kCapacity; ++i)
        m_cells[i].sequence.store(static_cast<uint64_t>(i), std::memory_order_relaxed);
}

bool CEditorValueQueue::IsEmpty() const
{
    return m_posted.load(std::memory_order_acquire) == m_applied.load(std::memory_order_acquire);
}

bool CEditorValueQueue::Post(const SEntry& entry)
{
    uint64_t ticket = m_writeTicket.load(std::memory_order_relaxed);
    for (;;)
    {
        SCell& cell = m_cells[ticket & (kCapacity - 1)];
        const uint64_t seen = cell.sequence.load(std::memory_order_acquire);
        // Ticket 512 maps to cell 0. While entry 0 waits there the sequence is 1, giving -511
        // (full); once drained it is 512, giving 0.
        const int64_t difference = static_cast<int64_t>(seen - ticket);
        if (difference == 0)
        {
            if (m_writeTicket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed))
            {
                cell.entry = entry;
                // Counted before the cell is published, so the applied count cannot overtake the
                // posted one.
                m_posted.fetch_add(1, std::memory_order_acq_rel);
                cell.sequence.store(ticket + 1, std::memory_order_release);
                return true;
            }
        }
        else if (difference < 0)
            return false; // full
        else
            ticket = m_writeTicket.load(std::memory_order_relaxed);
    }
}
