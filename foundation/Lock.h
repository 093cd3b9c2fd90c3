// The one mutual-exclusion primitive of the program: a recursive lock, so the
// thread that holds it may enter it again (tree edits nest inside block renders).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// Locks that one thread may hold together are ranked, and a thread takes them in rising rank
// only: two threads that took them in opposite orders could each wait for the other for good.
// A lock the thread holds already may be entered again whatever it took since.
namespace LockRank
{
constexpr int kNone = 0;
constexpr int kInstance = 10;    // a synth instance's loads, saves and state restores
constexpr int kWaveLibrary = 20; // the wave library's resources and table builds
constexpr int kPresetTree = 30;  // a synth instance's preset tree
constexpr int kRender = 40;      // what a synth instance's render reads: the tree's inner lock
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

    // Enter also takes the inner lock, when there is one; a thread that holds the inner lock
    // alone (the render, which only tries it) takes this one only if it holds it already, so it
    // never waits for a thread that holds this lock beside it.
    void Enter()
    {
        if (m_inner && m_inner->IsHeldHere())
        {
            if (IsHeldHere())
                EnterOwn();
            m_inner->Enter();
            return;
        }
        // A fresh hold that will keep the inner lock's trying holder out: its owner may time it.
        if (m_beforeHold && !IsHeldHere())
            m_beforeHold(m_beforeHoldContext);
        EnterOwn();
        if (m_inner)
            m_inner->Enter();
    }
    void Leave()
    {
        if (m_inner)
            m_inner->Leave();
        if (!m_inner || IsHeldHere())
            LeaveOwn();
    }
    // False when another thread holds it (or its inner lock). A try never waits, so it is never
    // against the order; what the thread takes while holding it is.
    bool TryEnter()
    {
        if (!TryEnterOwn())
            return false;
        if (m_inner && !m_inner->TryEnter())
        {
            LeaveOwn();
            return false;
        }
        return true;
    }

    // This lock alone, beside its inner lock: the holder keeps other holders of this lock out
    // (loads, structural edits) while the render, which takes only the inner lock, runs on.
    void EnterBeside() { EnterOwn(); }
    void LeaveBeside() { LeaveOwn(); }
    bool TryEnterBeside() { return TryEnterOwn(); }

    // Gives back every enter the calling thread holds (its holder only) and returns how many;
    // EnterAgain(n) takes them again, waiting as an Enter does.
    int LeaveAllHere()
    {
        const int depth = IsHeldHere() ? m_depth : 0;
        for (int i = 0; i < depth; ++i)
            LeaveOwn();
        return depth;
    }
    void EnterAgain(int depth)
    {
        for (int i = 0; i < depth; ++i)
            EnterOwn();
    }

    // The lock every Enter takes after this one; set before any thread takes either.
    void SetInner(CLock* inner) { m_inner = inner; }
    // Called by an Enter of a thread that holds neither this lock nor its inner one, before it
    // waits for them; set before any other thread takes the lock, cleared after the last.
    using FBeforeHold = void (*)(void* context);
    void SetBeforeHold(FBeforeHold call, void* context)
    {
        m_beforeHold = call;
        m_beforeHoldContext = context;
    }
    CLock* GetInner() const { return m_inner; }

    // Whether the calling thread holds it.
    bool IsHeldHere() const { return m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Waiting enters so far, enters again included (tries not counted): a test reads what a
    // gesture took.
    uint32_t GetEnterCount() const { return m_enters.load(std::memory_order_relaxed); }

    // The lock's place in the order (LockRank); set before any thread takes it.
    void SetOrderRank(int rank) { m_rank = rank; }
    int GetOrderRank() const { return m_rank; }

    // Lets std::lock_guard / std::unique_lock hold a CLock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    void EnterOwn()
    {
        const bool checked = LockOrder::Checks(m_rank);
        if (checked)
            LockOrder::BeforeEnter(this, m_rank);
        m_mutex.lock();
        m_enters.fetch_add(1, std::memory_order_relaxed);
        Held();
        if (checked)
            LockOrder::Entered(this, m_rank);
    }
    void LeaveOwn()
    {
        // Also with the check off: an entry made while it was on must not stay behind.
        if (m_rank != LockRank::kNone)
            LockOrder::Left(this, m_rank);
        if (--m_depth == 0)
            m_holder.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    bool TryEnterOwn()
    {
        if (!m_mutex.try_lock())
            return false;
        Held();
        if (LockOrder::Checks(m_rank))
            LockOrder::Entered(this, m_rank);
        return true;
    }
    void Held()
    {
        if (m_depth++ == 0)
            m_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    std::recursive_mutex m_mutex;
    int m_rank = LockRank::kNone;
    CLock* m_inner = nullptr;
    FBeforeHold m_beforeHold = nullptr;
    void* m_beforeHoldContext = nullptr;
    // Written by the holder only; the holder's own id read back is always exact.
    std::atomic<std::thread::id> m_holder{};
    int m_depth = 0;
    std::atomic<uint32_t> m_enters{0};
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

// Leaves, at the end of a scope, a lock the scope's owner entered beside its inner lock (null: nothing).
class CBesideLeave
{
public:
    explicit CBesideLeave(CLock* lock) : m_lock(lock) {}
    ~CBesideLeave()
    {
        if (m_lock)
            m_lock->LeaveBeside();
    }
    CBesideLeave(const CBesideLeave&) = delete;
    CBesideLeave& operator=(const CBesideLeave&) = delete;

private:
    CLock* m_lock;
};
