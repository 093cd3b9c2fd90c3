// Host parameter changes on their way to the audio thread: a bounded lock-free ring that any
// thread posts into and the render drains at the start of a block. A full ring coalesces by
// parameter (the newest value of each slot waits aside), so a poster never blocks, and each
// change carries a per-slot sequence number, so an older value never follows a newer one.
#pragma once
#include <atomic>
#include <cstdint>

class CHostParameterQueue
{
public:
    static constexpr int kSlotCount = 64;
    static constexpr int kCapacity = 256;
    // Flags of a change: smoothed through the ramp list, and reported to the editor.
    static constexpr uint32_t kSmoothed = 1;
    static constexpr uint32_t kNotify = 2;

    CHostParameterQueue();

    // Any thread. False only for a slot out of range.
    bool Post(int slot, float value, uint32_t flags);

    // The render thread: every change newer than the last one applied to its slot, oldest first;
    // apply(slot, value, flags).
    template <class FApply> void Drain(FApply&& apply)
    {
        for (;;)
        {
            SCell& cell = m_cells[m_readTicket & (kCapacity - 1)];
            if (cell.sequence.load(std::memory_order_acquire) != m_readTicket + 1)
                break;
            const uint64_t packed = cell.packed;
            const int slot = cell.slot;
            cell.sequence.store(m_readTicket + kCapacity, std::memory_order_release);
            ++m_readTicket;
            Take(slot, packed, apply);
        }
        uint64_t aside = m_asideMask.exchange(0, std::memory_order_acq_rel);
        while (aside)
        {
            const int slot = __builtin_ctzll(aside);
            aside &= aside - 1;
            Take(slot, m_aside[slot].load(std::memory_order_acquire), apply);
        }
    }

    // True while a posted change of the slot has not been applied yet.
    bool IsPending(int slot) const;
    // Any thread: what was posted so far is never applied (a load replaced what it was meant for);
    // what is posted afterwards is.
    void Supersede();
    // Changes that found the ring full and were coalesced with their slot's newest value.
    uint32_t GetCoalescedCount() const { return m_coalesced.load(std::memory_order_relaxed); }

private:
    struct SCell
    {
        std::atomic<uint64_t> sequence{0};
        uint64_t packed = 0;
        int slot = 0;
    };

    // value bits (32) | sequence (24) | flags (8)
    static uint64_t Pack(float value, uint32_t sequence, uint32_t flags);
    static uint32_t SequenceOf(uint64_t packed) { return static_cast<uint32_t>(packed >> 8) & 0xFFFFFFu; }
    static bool IsNewer(uint32_t a, uint32_t b) { return static_cast<int32_t>((a - b) << 8) > 0; }
    static float ValueOf(uint64_t packed);

    template <class FApply> void Take(int slot, uint64_t packed, FApply& apply)
    {
        const uint32_t sequence = SequenceOf(packed);
        if (!IsNewer(sequence, m_applied[slot].load(std::memory_order_relaxed)))
            return;
        m_applied[slot].store(sequence, std::memory_order_release);
        if (IsNewer(sequence, m_superseded[slot].load(std::memory_order_acquire)))
            apply(slot, ValueOf(packed), static_cast<uint32_t>(packed & 0xFF));
    }

    SCell m_cells[kCapacity];
    alignas(64) std::atomic<uint64_t> m_writeTicket{0};
    alignas(64) uint64_t m_readTicket = 0;
    std::atomic<uint32_t> m_posted[kSlotCount];
    std::atomic<uint32_t> m_applied[kSlotCount];
    std::atomic<uint32_t> m_superseded[kSlotCount];
    std::atomic<uint64_t> m_aside[kSlotCount];
    std::atomic<uint64_t> m_asideMask{0};
    std::atomic<uint32_t> m_coalesced{0};
};
