// The background task manager that the root editor owns, and the listener interface of those who
// follow its batch. The manager keeps its batch name, its listeners and a progress of 0 until
// background batches are built on it; it runs no thread of its own yet.
#pragma once
#include <vector>

#include "foundation/Lock.h"

class CTaskManager;

class CTaskManagerListener
{
public:
    virtual ~CTaskManagerListener() = default;
    virtual void OnTasksProgress() { m_changed = true; }
    virtual void OnTasksUpdated() { m_changed = true; }
    virtual void OnTasksEnded() { m_changed = false; }

    CTaskManager* GetTaskManager() const { return m_taskManager; }
    bool HasChanged() const { return m_changed; }

protected:
    CTaskManager* m_taskManager = nullptr;
    bool m_changed = false;
};

class CTaskManager
{
public:
    CTaskManager() = default;
    ~CTaskManager() = default;
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    void AddListener(CTaskManagerListener* listener);
    void RemoveListener(CTaskManagerListener* listener);
    int GetListenerCount();
    void SetBatchName(const char* name);
    const char* GetBatchName() const { return m_batchName; }
    // Without tasks there is nothing done and nothing to complete.
    float GetProgress() { return 0.0f; }
    bool IsCompleted() { return false; }
    void Lock() { m_lock.Enter(); }
    void Unlock() { m_lock.Leave(); }

private:
    CLock m_lock;
    std::vector<CTaskManagerListener*> m_listeners;
    char m_batchName[64] = {};
};
