#include "gui/framework/TaskManager.h"

#include <algorithm>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/Text.h"

// ---- CAsyncTask ----------------------------------------------------------------------------------

CAsyncTask::CAsyncTask(const char* title, const char* description, CTaskManager* manager) : m_taskManager(manager)
{
    StrCopy(m_title, title ? title : "", 63);
    StrCopy(m_description, description ? description : "", 255);
}

void CAsyncTask::Lock()
{
    if (m_taskManager)
        m_taskManager->Lock();
}

void CAsyncTask::Unlock()
{
    if (m_taskManager)
        m_taskManager->Unlock();
}

void CAsyncTask::SetDescription(const char* text, int limit)
{
    SetDescription(text, nullptr, limit);
}

void CAsyncTask::SetDescription(const char* prefix, const char* text, int limit)
{
    limit = std::min(limit, 255);
    char line[256];
    StrCopy(line, prefix ? prefix : "", limit);
    const int used = int(std::strlen(line));
    if (text && used < limit)
        StrCopy(line + used, text, limit - used);
    Lock();
    std::memcpy(m_description, line, sizeof(line));
    Unlock();
}

bool CAsyncTask::IsStopRequested() const
{
    return m_taskManager && m_taskManager->CThread::IsStopRequested();
}

void CAsyncTask::SetProgress(float progress)
{
    Lock();
    m_progress = progress;
    Unlock();
}

void CAsyncTask::AddProgress(float step)
{
    Lock();
    m_progress += step;
    Unlock();
}

void CAsyncTask::LogDescription()
{
    char line[256];
    Lock();
    std::memcpy(line, m_description, sizeof(line));
    Unlock();
    if (m_taskManager)
        m_taskManager->Log(line);
}

// ---- CTaskManagerListener ------------------------------------------------------------------------

CTaskManagerListener::~CTaskManagerListener()
{
    while (!m_registeredWith.empty())
        m_registeredWith.front()->RemoveListener(this);
}

// ---- CTaskManager --------------------------------------------------------------------------------

CTaskManager::CTaskManager() = default;

CTaskManager::~CTaskManager()
{
    // The tasks use the synth instance and the editor's objects: the running one finishes here
    // (a long one at its next step), the ones after it are not started.
    CThread::Stop();
    ReleaseHeldTasks();
    for (CTaskManagerListener* listener : m_listeners)
        Unregister(listener);
    m_listeners.clear();
}

void CTaskManager::Unregister(CTaskManagerListener* listener)
{
    auto& list = listener->m_registeredWith;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end())
        list.erase(it);
}

bool CTaskManager::IsBatchActive()
{
    CLockScope scope(m_lock);
    return m_started || !m_tasks.empty();
}

bool CTaskManager::IsTaskThread() const
{
    return m_taskThread.load() == std::this_thread::get_id();
}

bool CTaskManager::StartBatch(const std::vector<CAsyncTask*>& tasks)
{
    {
        CLockScope scope(m_lock);
        if (m_running)
        {
            LogLine("Task batch refused: a batch is still running", LOG_NORMAL);
            return false;
        }
    }
    // A batch that ran through but was never polled to its end (the editor was closed) is let go
    // without a word: the listeners registered by now belong to the new batch.
    CThread::Stop();
    ReleaseHeldTasks();
    AddTasks(tasks);
    {
        CLockScope scope(m_lock);
        m_running = true;
        m_started = true;
        m_finished = false;
        m_detached = false;
        m_lastPolled = -1.0f;
    }
    CThread::Start();
    return true;
}

bool CTaskManager::AddTasks(const std::vector<CAsyncTask*>& tasks)
{
    CLockScope scope(m_lock);
    if (m_running)
        return false;
    for (CAsyncTask* task : tasks)
    {
        if (!task)
            continue;
        task->AddRef();
        m_tasks.push_back(task);
        m_taskCount += 1.0f;
    }
    return true;
}

bool CTaskManager::ReleaseTasks()
{
    {
        CLockScope scope(m_lock);
        if (m_running)
            return false;
    }
    ReleaseHeldTasks();
    return true;
}

void CTaskManager::ReleaseHeldTasks()
{
    std::vector<CAsyncTask*> tasks;
    {
        CLockScope scope(m_lock);
        tasks.swap(m_tasks);
        m_currentIndex = -1;
        m_taskCount = 0.0f;
        m_doneCount = 0.0f;
        m_finished = false;
        m_started = false;
    }
    // Outside the lock: a task's destructor may take other locks.
    for (CAsyncTask* task : tasks)
        task->Release();
}

void CTaskManager::AddListener(CTaskManagerListener* listener)
{
    if (!listener)
        return;
    CLockScope scope(m_lock);
    m_listeners.push_back(listener);
    listener->m_registeredWith.push_back(this);
}

void CTaskManager::RemoveListener(CTaskManagerListener* listener)
{
    CLockScope scope(m_lock);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end())
        return;
    m_listeners.erase(it);
    Unregister(listener);
}

int CTaskManager::GetListenerCount()
{
    CLockScope scope(m_lock);
    return int(m_listeners.size());
}

void CTaskManager::DetachListeners()
{
    CLockScope scope(m_lock);
    for (CTaskManagerListener* listener : m_listeners)
        Unregister(listener);
    m_listeners.clear();
    if (m_started)
        m_detached = true;
}

void CTaskManager::SetBatchName(const char* name)
{
    StrCopy(m_batchName, name ? name : "", 63);
}

float CTaskManager::GetProgress()
{
    CLockScope scope(m_lock);
    if (m_taskCount <= 0.0f)
        return m_finished ? 1.0f : 0.0f;
    if (m_currentIndex < 0)
        return 0.0f;
    if (float(m_currentIndex) >= m_taskCount || size_t(m_currentIndex) >= m_tasks.size())
        return 1.0f;
    return (m_tasks[size_t(m_currentIndex)]->GetProgress() + m_doneCount) / m_taskCount;
}

void CTaskManager::GetStatusText(char* out, int maxChars)
{
    if (!out || maxChars < 0)
        return;
    out[0] = 0;
    CLockScope scope(m_lock);
    const char* text = "Not Started";
    if (m_currentIndex < 0)
        text = "Not Started";
    else if (m_finished && m_doneCount == m_taskCount)
        text = "Completed";
    else if (size_t(m_currentIndex) < m_tasks.size())
        text = m_tasks[size_t(m_currentIndex)]->GetDescription();
    StrCopy(out, text, maxChars);
}

bool CTaskManager::IsCompleted()
{
    CLockScope scope(m_lock);
    // An empty batch is finished as soon as its thread starts, but it has ended only once the
    // thread is through: a poll before that would end it without telling the listeners.
    return m_finished && !m_running && m_doneCount == m_taskCount;
}

int CTaskManager::GetTaskCount()
{
    CLockScope scope(m_lock);
    return int(m_tasks.size());
}

CAsyncTask* CTaskManager::GetTask(int index)
{
    CLockScope scope(m_lock);
    return index >= 0 && size_t(index) < m_tasks.size() ? m_tasks[size_t(index)] : nullptr;
}

void CTaskManager::NotifyTasksProgress()
{
    std::vector<CTaskManagerListener*> listeners;
    {
        CLockScope scope(m_lock);
        listeners = m_listeners;
    }
    for (CTaskManagerListener* listener : listeners)
    {
        bool registered;
        {
            CLockScope scope(m_lock);
            registered = std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
        }
        if (registered)
            listener->OnTasksProgress();
    }
}

CTaskManager::EPoll CTaskManager::Poll()
{
    {
        CLockScope scope(m_lock);
        if (!m_started)
            return kPollNothing;
    }
    const float progress = GetProgress();
    // A completed batch ends whether or not the progress moved: a last task that reported 1.0
    // before it finished leaves the value where the previous poll saw it.
    if (IsCompleted())
    {
        Stop();
        return kPollEnded;
    }
    if (progress == m_lastPolled)
        return kPollNothing;
    m_lastPolled = progress;
    NotifyTasksProgress();
    return kPollProgress;
}

void CTaskManager::Log(const char* text)
{
    LogLine(text ? text : "", LOG_NORMAL);
}

int CTaskManager::Stop()
{
    std::vector<CAsyncTask*> tasks;
    bool detached;
    {
        CLockScope scope(m_lock);
        if (m_running)
            return 1;
        tasks = m_tasks;
        detached = m_detached;
    }
    // The batch has run through: its thread is ending and is waited for.
    CThread::Stop();
    Log("Calling OnTasksEnded on all listeners");
    if (!detached)
        for (CAsyncTask* task : tasks)
            task->OnBatchEnded();
    std::vector<CTaskManagerListener*> listeners;
    {
        CLockScope scope(m_lock);
        listeners = m_listeners;
    }
    // A listener may remove itself, or another, while it is told.
    for (CTaskManagerListener* listener : listeners)
    {
        bool registered;
        {
            CLockScope scope(m_lock);
            registered = std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
        }
        if (registered)
            listener->OnTasksEnded();
    }
    Log("Called OnTasksEnded on all listeners");
    {
        CLockScope scope(m_lock);
        for (CTaskManagerListener* listener : m_listeners)
            Unregister(listener);
        m_listeners.clear();
        m_detached = false;
        m_lastPolled = -1.0f;
    }
    ReleaseHeldTasks();
    return 0;
}

int CTaskManager::Run()
{
    m_taskThread.store(std::this_thread::get_id());
    {
        CLockScope scope(m_lock);
        m_doneCount = 0.0f;
        m_currentIndex = 0;
        if (m_taskCount <= 0.0f)
            m_finished = true;
    }
    for (;;)
    {
        // The owner is going: the tasks after the running one are not started.
        if (IsStopRequested())
            break;
        CAsyncTask* task = nullptr;
        {
            CLockScope scope(m_lock);
            if (m_finished || size_t(m_currentIndex) >= m_tasks.size())
                break;
            task = m_tasks[size_t(m_currentIndex)];
        }
        // The lock is not held while a task works; its result does not stop the batch.
        task->Run();
        bool last;
        {
            CLockScope scope(m_lock);
            m_doneCount += 1.0f;
            m_currentIndex += 1;
            last = float(m_currentIndex) >= m_taskCount;
        }
        if (last)
            break;
        // Room for the GUI to redraw between two short tasks.
        SleepInterval();
    }
    {
        CLockScope scope(m_lock);
        m_finished = m_doneCount == m_taskCount;
        m_running = false;
    }
    m_taskThread.store(std::thread::id());
    return 0;
}
