#include "waves/BandTableSet.h"

#include "dsp/TableBuilders.h"

#include <mutex>
#include <vector>

namespace
{
// Two reader counters by epoch parity. The epoch moves from E to E + 1 only while no
// reader of epoch E - 1 (the same parity as E + 1) remains, so when the epoch has moved
// twice since a set was retired, no reader that could have seen it is left.
std::atomic<uint64_t> g_Epoch{0};
std::atomic<int32_t> g_Readers[2];

struct SRetiredSet
{
    float* set;
    uint64_t epoch;
};

std::mutex& RetiredLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<SRetiredSet>& Retired()
{
    static std::vector<SRetiredSet> list;
    return list;
}

// The first 64 bytes of a set's block record the raw allocation to free.
struct SBlockHeader
{
    void* raw;
};

void TryAdvanceEpoch()
{
    uint64_t e = g_Epoch.load();
    if (g_Readers[(e + 1) & 1].load() == 0)
        g_Epoch.compare_exchange_strong(e, e + 1);
}
} // namespace

float* AllocateBandTableSet(int32_t count)
{
    // 64 extra bytes in front keep the raw block's address beside the aligned data.
    void* raw = nullptr;
    float* block = AllocAlignedFloats(count + 16, &raw);
    if (!block)
        return nullptr;
    reinterpret_cast<SBlockHeader*>(block)->raw = raw;
    return block + 16;
}

void FreeBandTableSet(float* set)
{
    if (!set)
        return;
    FreeAligned(reinterpret_cast<SBlockHeader*>(set - 16)->raw);
}

void PublishBandTableSet(std::atomic<float*>& slot, float* set)
{
    float* old = slot.exchange(set);
    if (old)
    {
        std::lock_guard<std::mutex> guard(RetiredLock());
        Retired().push_back({old, g_Epoch.load()});
    }
    ReclaimBandTableSets();
}

void ReclaimBandTableSets(bool everything)
{
    std::vector<float*> done;
    {
        std::lock_guard<std::mutex> guard(RetiredLock());
        auto& list = Retired();
        if (list.empty())
            return;
        TryAdvanceEpoch();
        TryAdvanceEpoch();
        const uint64_t now = g_Epoch.load();
        for (size_t i = 0; i < list.size();)
        {
            if (everything || now >= list[i].epoch + 2)
            {
                done.push_back(list[i].set);
                list[i] = list.back();
                list.pop_back();
            }
            else
                ++i;
        }
    }
    for (float* set : done)
        FreeBandTableSet(set);
}

int32_t GetRetiredBandTableSetCount()
{
    std::lock_guard<std::mutex> guard(RetiredLock());
    return static_cast<int32_t>(Retired().size());
}

namespace
{
// A thread's open scopes: only its outermost one counts as a reader (a block's render opens one
// around all its voices, so each oscillator's own scope inside it is two thread-local steps).
thread_local int32_t t_ScopeDepth = 0;
} // namespace

CBandTableReadScope::CBandTableReadScope()
{
    if (t_ScopeDepth++ > 0)
    {
        m_Parity = 2;
        return;
    }
    for (;;)
    {
        const uint64_t e = g_Epoch.load();
        m_Parity = static_cast<uint32_t>(e & 1);
        g_Readers[m_Parity].fetch_add(1);
        // Counted under the epoch that is current now; otherwise count again.
        if (g_Epoch.load() == e)
            return;
        g_Readers[m_Parity].fetch_sub(1);
    }
}

CBandTableReadScope::~CBandTableReadScope()
{
    --t_ScopeDepth;
    if (m_Parity < 2)
        g_Readers[m_Parity].fetch_sub(1);
}
