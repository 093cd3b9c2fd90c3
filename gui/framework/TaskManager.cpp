#include "gui/framework/TaskManager.h"

#include <algorithm>

#include "foundation/Text.h"

void CTaskManager::AddListener(CTaskManagerListener* listener)
{
    CLockScope scope(m_lock);
    m_listeners.push_back(listener);
}

void CTaskManager::RemoveListener(CTaskManagerListener* listener)
{
    CLockScope scope(m_lock);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

int CTaskManager::GetListenerCount()
{
    CLockScope scope(m_lock);
    return int(m_listeners.size());
}

void CTaskManager::SetBatchName(const char* name)
{
    StrCopy(m_batchName, name ? name : "", 63);
}
