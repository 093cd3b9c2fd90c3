// What the task tests share: a task that waits at a gate the test opens, a listener that records
// what it hears and on which thread, and the GUI thread's idle poll played until a batch ends.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/framework/TaskManager.h"

namespace tasks_test
{
// One gate per task: Run reports that it entered, waits until the test opens the gate, sets the
// progress it was given and returns the result it was given.
class CGateTask : public CAsyncTask
{
public:
    struct SState
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, open = false, finished = false, deleted = false, handedOver = false;
        float progressAtEntry = 0.0f;
    };
    CGateTask(CTaskManager* manager, SState* state, int result = kCompleted, const char* description = "")
        : CAsyncTask("Gate", description, manager), m_state(state), m_result(result)
    {
    }
    ~CGateTask() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->deleted = true;
    }
    int Run() override
    {
        SetProgress(m_state->progressAtEntry);
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->entered = true;
        m_state->changed.notify_all();
        m_state->changed.wait(lock, [this] { return m_state->open; });
        m_state->finished = true;
        m_state->changed.notify_all();
        return m_result;
    }
    void OnBatchEnded() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->handedOver = true;
    }
    static void WaitEntered(SState& s)
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        ASSERT_TRUE(s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.entered; }));
    }
    static void Open(SState& s)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.open = true;
        s.changed.notify_all();
    }
    static bool Get(SState& s, bool SState::*flag)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.*flag;
    }

private:
    SState* m_state;
    int m_result;
};

// A task that counts its runs and returns a fixed result.
class CCountingTask : public CAsyncTask
{
public:
    CCountingTask(CTaskManager* manager, std::atomic<int>* runs, int result = kCompleted)
        : CAsyncTask("Count", "", manager), m_runs(runs), m_result(result)
    {
    }
    int Run() override
    {
        m_runs->fetch_add(1);
        return m_result;
    }

private:
    std::atomic<int>* m_runs;
    int m_result;
};

class CRecordingListener : public CTaskManagerListener
{
public:
    void OnTasksProgress() override
    {
        CTaskManagerListener::OnTasksProgress();
        threads.push_back(std::this_thread::get_id());
        events.push_back("progress");
    }
    void OnTasksEnded() override
    {
        CTaskManagerListener::OnTasksEnded();
        threads.push_back(std::this_thread::get_id());
        events.push_back("ended");
        if (onEnded)
            onEnded();
    }
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    std::function<void()> onEnded;
};

// Plays the GUI thread's idle poll until the batch ends; false when it has not ended within the
// time limit (a hung batch fails the test instead of hanging it).
inline bool PollUntilEnded(CTaskManager& manager, int seconds = 120)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (manager.Poll() != CTaskManager::kPollEnded)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Runs the tasks as one batch (the test's reference to each is given up) and polls it to its end.
inline bool RunBatch(CTaskManager& manager, const std::vector<CAsyncTask*>& tasks, int seconds = 120)
{
    const bool started = manager.StartBatch(tasks);
    for (CAsyncTask* task : tasks)
        task->Release();
    return started && PollUntilEnded(manager, seconds);
}
}  // namespace tasks_test
