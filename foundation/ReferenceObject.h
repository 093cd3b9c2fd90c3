// Intrusive reference count shared by nodes, runtime objects, audio buffers and tasks.
// The count is atomic because buffers and resources cross threads.
#pragma once
#include <atomic>

class CReferenceObject
{
public:
    CReferenceObject() = default;
    CReferenceObject(const CReferenceObject&) : m_refCount(1) {}
    CReferenceObject& operator=(const CReferenceObject&) { return *this; }
    virtual ~CReferenceObject() = default;

    virtual int Release()
    {
        int left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0 && CanDelete())
            delete this;
        return left;
    }
    virtual int AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual int GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }
    virtual bool CanDelete() { return true; }

private:
    std::atomic<int> m_refCount{1};
};
