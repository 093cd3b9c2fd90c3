// The one mutual-exclusion primitive of the program: a recursive lock, so the
// thread that holds it may enter it again (tree edits nest inside block renders).
#pragma once
#include <atomic>
#include <mutex>

// Locks that one thread may hold together are ranked, and a thread takes them in rising rank
// only: two threads that took them in opposite orders could each wait for the other for good.
// A lock the thread holds already may be entered again whatever it took since.
namespace LockRank
{
constexpr int kNone = 0;
constexpr int kInstance = 10;    // a synth instance's loads, saves and state restores
constexpr int kWaveLibrary = 20; // the wave library's resources and table builds
constexpr int kPresetTree = 30;  // a synth instance's preset tree
} // namespace LockRank

class CLock;

// The check of the ranks: on by default in debug builds (and in any build defining
// VELMORA_LOCK_ORDER, or run with the environment variable VELMORA_LOCK_ORDER=1), and for as
// long as a test turns it on elsewhere. Off, each enter costs one relaxed load.
namespace LockOrder
{
extern std::atomic<bool> g_checking;
// Turns the check on or off for the whole process; returns whether it was on.
bool SetChecking(bool on);
// Called for each ranked lock taken against the order, with a line that names both ranks.
using FReport = void (*)(const char* line);
// Installs the report (null: the line goes to the standard error); returns the previous one.
FReport SetReport(FReport report);
// Enters against the order seen so far in this process while the check was on.
int GetViolationCount();
void ResetViolationCount();

void BeforeEnter(const CLock* lock, int rank);
void Entered(const CLock* lock, int rank);
void Left(const CLock* lock, int rank);
inline bool Checks(int rank)
{
    return rank != LockRank::kNone && g_checking.load(std::memory_order_relaxed);
}
} // namespace LockOrder

class CLock
{
public:
    CLock() = default;
    explicit CLock(int rank) : m_rank(rank) {}
    ~CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Enter()
    {
        const bool checked = LockOrder::Checks(m_rank);
        if (checked)
            LockOrder::BeforeEnter(this, m_rank);
        m_mutex.lock();
        if (checked)
            LockOrder::Entered(this, m_rank);
    }
    void Leave()
    {
        // Also with the check off: an entry made while it was on must not stay behind.
        if (m_rank != LockRank::kNone)
            LockOrder::Left(this, m_rank);
        m_mutex.unlock();
    }
    // False when another thread holds it. A try never waits, so it is never against the order;
    // what the thread takes while holding it is.
    bool TryEnter()
    {
        if (!m_mutex.try_lock())
            return false;
        if (LockOrder::Checks(m_rank))
            LockOrder::Entered(this, m_rank);
        return true;
    }

    // The lock's place in the order (LockRank); set before any thread takes it.
    void SetOrderRank(int rank) { m_rank = rank; }
    int GetOrderRank() const { return m_rank; }

    // Lets std::lock_guard / std::unique_lock hold a CLock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex m_mutex;
    int m_rank = LockRank::kNone;
};

// Holds a lock for one scope.
class CLockScope
{
public:
    explicit CLockScope(CLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CLockScope() { m_lock.Leave(); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;

private:
    CLock& m_lock;
};
