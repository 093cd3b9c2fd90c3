// The check of the lock order: what each thread holds, and the reports of enters against it.
#include "foundation/Lock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if !defined(NDEBUG) || defined(VELMORA_LOCK_ORDER)
std::atomic<bool> LockOrder::g_checking{true};
#else
std::atomic<bool> LockOrder::g_checking{false};
#endif

namespace
{
// Any build checks when the environment asks for it (VELMORA_LOCK_ORDER=1).
const bool g_checkingFromEnvironment = [] {
    const char* value = std::getenv("VELMORA_LOCK_ORDER");
    if (value && value[0] == '1')
        LockOrder::g_checking.store(true, std::memory_order_relaxed);
    return true;
}();
std::atomic<int> g_violations{0};
std::atomic<LockOrder::FReport> g_report{nullptr};
} // namespace

bool LockOrder::SetChecking(bool on)
{
    return g_checking.exchange(on, std::memory_order_acq_rel);
}

LockOrder::FReport LockOrder::SetReport(FReport report)
{
    return g_report.exchange(report, std::memory_order_acq_rel);
}

int LockOrder::GetViolationCount()
{
    return g_violations.load(std::memory_order_acquire);
}

void LockOrder::ResetViolationCount()
{
    g_violations.store(0, std::memory_order_release);
}

namespace
{
// The ranked locks this thread holds, one entry per enter, in the order taken. Deeper nesting
// than this is not followed (and not judged).
struct SHeldLocks
{
    static constexpr int kDepth = 32;
    const CLock* lock[kDepth];
    int rank[kDepth];
    int count;
    int overflow;
};
thread_local SHeldLocks t_held{};
} // namespace

void LockOrder::BeforeEnter(const CLock* lock, int rank)
{
    SHeldLocks& held = t_held;
    const int n = held.count < SHeldLocks::kDepth ? held.count : SHeldLocks::kDepth;
    int above = -1;
    for (int i = 0; i < n; ++i)
    {
        if (held.lock[i] == lock)
            return; // entered again: it never waits
        if (held.rank[i] > rank && (above < 0 || held.rank[i] > held.rank[above]))
            above = i;
    }
    if (above < 0)
        return;
    g_violations.fetch_add(1, std::memory_order_acq_rel);
    char line[128];
    std::snprintf(line, sizeof(line), "Lock order: a lock of rank %d taken while holding one of rank %d", rank,
                  held.rank[above]);
    if (FReport report = g_report.load(std::memory_order_acquire))
        report(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

void LockOrder::Entered(const CLock* lock, int rank)
{
    SHeldLocks& held = t_held;
    if (held.count < SHeldLocks::kDepth)
    {
        held.lock[held.count] = lock;
        held.rank[held.count] = rank;
        ++held.count;
    }
    else
        ++held.overflow;
}

void LockOrder::Left(const CLock* lock, int)
{
    SHeldLocks& held = t_held;
    if (held.count == 0)
        return;
    if (held.overflow > 0)
    {
        --held.overflow;
        return;
    }
    // Scopes end in reverse, but a unique_lock may let go out of turn: the latest entry goes.
    for (int i = held.count - 1; i >= 0; --i)
        if (held.lock[i] == lock)
        {
            for (int j = i; j + 1 < held.count; ++j)
            {
                held.lock[j] = held.lock[j + 1];
                held.rank[j] = held.rank[j + 1];
            }
            --held.count;
            return;
        }
}
