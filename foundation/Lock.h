// The one mutual-exclusion primitive of the program: a recursive lock, so the
// thread that holds it may enter it again (tree edits nest inside block renders).
#pragma once
#include <mutex>

class CLock
{
public:
    CLock() = default;
    ~CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    // False when another thread holds it.
    bool TryEnter() { return m_mutex.try_lock(); }

    // Lets std::lock_guard / std::unique_lock hold a CLock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex m_mutex;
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
