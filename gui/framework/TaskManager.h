// Background tasks of the editor: a task is a reference-counted job; the root editor's task
// manager runs the tasks of one batch in order on a thread of its own, one batch at a time. The
// task thread only does the work and updates the counters; whoever follows the batch
// (CTaskManagerListener) is told on the GUI thread, by the idle poll (Poll), never from the task
// thread. A batch with no tasks completes at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/ReferenceObject.h"
#include "foundation/Thread.h"

class CTaskManager;

class CAsyncTask : public CReferenceObject
{
public:
    enum EStatus { kNotStarted = 0, kRunning = 1, kCompleted = 3, kFailed = 4 };

    CAsyncTask(const char* title, const char* description, CTaskManager* manager);
    ~CAsyncTask() override = default;

    // The work, on the task thread; 3 completed or 4 failed. The base does nothing.
    virtual int Run() { return kCompleted; }
    // On the GUI thread when the batch ends while someone still follows it (not after the batch
    // was detached), before the listeners' OnTasksEnded: the task hands over what it made.
    virtual void OnBatchEnded() {}

    float GetProgress() const { return m_progress; }
    const char* GetDescription() const { return m_description; }
    const char* GetTitle() const { return m_title; }
    int GetStatus() const { return m_status.load(std::memory_order_acquire); }
    // Writes the description as one log line through the manager.
    void LogDescription();

protected:
    // Description (bounded to limit characters, at most 255) and progress, under the manager's
    // lock so that the GUI thread reads whole values.
    void SetDescription(const char* text, int limit = 255);
    void SetDescription(const char* prefix, const char* text, int limit = 255);
    void SetProgress(float progress);
    void AddProgress(float step);
    void SetStatus(int status) { m_status.store(status, std::memory_order_release); }
    // Set once the manager goes (the editor closed for good): a long task looks at it between its
    // steps and ends early, failed.
    bool IsStopRequested() const;
    void Lock();
    void Unlock();

    CTaskManager* m_taskManager;
    char m_title[64] = {};
    char m_description[256] = {};
    std::atomic<int32_t> m_status{kNotStarted};
    float m_progress = 0.0f;
};

class CTaskManagerListener
{
public:
    // A listener still registered when it goes is removed from its manager first.
    virtual ~CTaskManagerListener();
    virtual void OnTasksProgress() { m_changed = true; }
    virtual void OnTasksUpdated() { m_changed = true; }
    virtual void OnTasksEnded() { m_changed = false; }

    CTaskManager* GetTaskManager() const { return m_taskManager; }
    bool HasChanged() const { return m_changed; }

protected:
    CTaskManager* m_taskManager = nullptr;
    bool m_changed = false;

private:
    friend class CTaskManager;
    // The managers this listener is registered with (counted once per registration).
    std::vector<CTaskManager*> m_registeredWith;
};

class CTaskManager : public CThread
{
public:
    // What one idle poll did.
    enum EPoll { kPollNothing = 0, kPollProgress = 1, kPollEnded = 2 };

    CTaskManager();
    // Waits for a running batch: its current task finishes, the rest do not start.
    ~CTaskManager() override;
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // Starts a batch: the held tasks are released, the new ones taken (one reference each) and
    // the thread started. Refused (false, nothing changes) while a batch runs; a batch that ran
    // through but was not ended is let go without telling anyone.
    bool StartBatch(const std::vector<CAsyncTask*>& tasks);
    // Refused while a batch has not ended.
    bool AddTasks(const std::vector<CAsyncTask*>& tasks);
    bool ReleaseTasks();
    // Started or loaded and not yet ended by Stop.
    bool IsBatchActive();
    // True on the running batch's task thread.
    bool IsTaskThread() const;

    void AddListener(CTaskManagerListener* listener);
    void RemoveListener(CTaskManagerListener* listener);
    int GetListenerCount();
    // Drops every listener: nobody is told about the running batch any more, and its tasks hand
    // nothing over when it ends (the editor closed).
    void DetachListeners();
    bool IsDetached() const { return m_detached; }

    void SetBatchName(const char* name);
    const char* GetBatchName() const { return m_batchName; }
    float GetProgress();
    void GetStatusText(char* out, int maxChars);
    bool IsCompleted();
    int GetTaskCount();
    // The task at index while the batch is held (until Stop); null outside. For listeners that
    // take a task's results in OnTasksEnded.
    CAsyncTask* GetTask(int index);
    // Calls OnTasksProgress of every listener; GUI thread only.
    void NotifyTasksProgress();
    // The GUI thread's idle poll of a started batch: when the progress moved since the last poll,
    // ends a completed batch (Stop) or tells the listeners about the progress.
    EPoll Poll();
    void Lock() { m_lock.Enter(); }
    void Unlock() { m_lock.Leave(); }
    void Log(const char* text);

    // Ends a completed batch on the GUI thread: the tasks hand over their results, the listeners
    // hear OnTasksEnded and are dropped, the tasks are released. 0; 1 (nothing done) while the
    // batch still runs.
    int Stop() override;
    int Run() override;

private:
    void ReleaseHeldTasks();
    void Unregister(CTaskManagerListener* listener);

    CLock m_lock;
    std::vector<CAsyncTask*> m_tasks;
    std::vector<CTaskManagerListener*> m_listeners;
    float m_taskCount = 0.0f;
    float m_doneCount = 0.0f;
    int32_t m_currentIndex = -1;
    bool m_running = false;   // the thread is between its start and the end of its last task
    bool m_finished = false;  // the thread ran the batch through
    bool m_started = false;   // a batch was started and has not been stopped
    bool m_detached = false;
    float m_lastPolled = -1.0f;
    std::atomic<std::thread::id> m_taskThread{};
    char m_batchName[64] = {};
};
