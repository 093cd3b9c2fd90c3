/*
 * Finds the browser host for any editor by going to its root. A root that implements the interface
 * is used directly; otherwise a list of registered pairs, guarded by a mutex, is searched.
 */
#include "gui/browser/BrowserHost.h"

#include <mutex>
#include <utility>
#include <vector>

#include "gui/framework/BaseEditor.h"

namespace
{
std::mutex g_lock;
std::vector<std::pair<CBaseEditor*, IPresetBrowserHost*>> g_hosts;
}  // namespace

void RegisterBrowserHost(CBaseEditor* root, IPresetBrowserHost* host)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_hosts.emplace_back(root, host);
}

// Must be called before the host is destroyed, since the list keeps bare pointers that
// FindBrowserHost hands out.
void UnregisterBrowserHost(IPresetBrowserHost* host)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (size_t i = 0; i < g_hosts.size(); ++i)
        if (g_hosts[i].second == host)
        {
            g_hosts.erase(g_hosts.begin() + long(i));
            return;
        }
}

IPresetBrowserHost* FindBrowserHost(CBaseEditor* editor)
{
    // An editor without a root stands for itself.
    CBaseEditor* root = editor ? editor->GetRootEditor() : nullptr;
    if (!root)
        root = editor;
    if (auto* host = dynamic_cast<IPresetBrowserHost*>(root))
        return host;
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto& entry : g_hosts)
        if (entry.first == root)
            return entry.second;
    return nullptr;
}
