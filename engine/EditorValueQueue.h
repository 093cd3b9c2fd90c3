// Parameter values on their way from the editor (and any other thread that is not the render) to
// the render: a bounded lock-free ring that any thread posts into and that is drained in order
// at the start of a block by the holder of the render lock. An entry names its parameter by
// pointer together with the tree's key-map stamp of the moment it was posted: a parameter whose
// node left the tree since then is found out before it is touched.
#pragma once
#include <atomic>
#include <cstdint>

class CParameter;

class CEditorValueQueue
{
public:
    static constexpr int kCapacity = 512;
    // Flags of a value: smoothed through the ramp list; given in the parameter's scale rather
    // than normalised.
    static constexpr uint32_t kSmoothed = 1;
    static constexpr uint32_t kScaled = 2;

    struct SEntry
    {
        CParameter* parameter = nullptr;
        const void* root = nullptr;
        uint64_t stamp = 0;
        uint32_t idHash = 0;
        float value = 0.0f;
        uint32_t flags = 0;
    };

    CEditorValueQueue();

    // Any thread. False when the ring is full (the poster applies the value itself).
    bool Post(const SEntry& entry);

    // The holder of the render lock: every entry in posting order; apply(entry).
    template <class FApply> int Drain(FApply&& apply)
    {
        int taken = 0;
        for (;;)
        {
            SCell& cell = m_cells[m_readTicket & (kCapacity - 1)];
            if (cell.sequence.load(std::memory_order_acquire) != m_readTicket + 1)
                break;
            const SEntry entry = cell.entry;
            cell.sequence.store(m_readTicket + kCapacity, std::memory_order_release);
            ++m_readTicket;
            ++taken;
            apply(entry);
        }
        if (taken)
            m_applied.fetch_add(uint32_t(taken), std::memory_order_release);
        return taken;
    }

    // Entries posted and not yet drained.
    bool IsEmpty() const;
    uint32_t GetPostedCount() const { return m_posted.load(std::memory_order_acquire); }
    uint32_t GetAppliedCount() const { return m_applied.load(std::memory_order_acquire); }
    // Entries whose parameter had left the tree when they were drained.
    uint32_t GetDroppedCount() const { return m_dropped.load(std::memory_order_relaxed); }
    void CountDropped() { m_dropped.fetch_add(1, std::memory_order_relaxed); }

private:
    struct SCell
    {
        std::atomic<uint64_t> sequence{0};
        SEntry entry;
    };

    SCell m_cells[kCapacity];
    alignas(64) std::atomic<uint64_t> m_writeTicket{0};
    alignas(64) uint64_t m_readTicket = 0;
    std::atomic<uint32_t> m_posted{0};
    std::atomic<uint32_t> m_applied{0};
    std::atomic<uint32_t> m_dropped{0};
};
