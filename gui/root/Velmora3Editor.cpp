#include "gui/root/Velmora3Editor.h"

#include "foundation/Log.h"

bool CVelmora3Editor::OpenEditorWindow(void*)
{
    LogLine("Editor window not available in this build", LOG_NORMAL);
    return false;
}

void CVelmora3Editor::CloseEditorWindow()
{
    // A running batch goes on without the closed editor's listeners.
    DetachTaskBatch();
    m_frame = nullptr;
}

void CVelmora3Editor::Idle()
{
    if (CTaskManager* tasks = GetTaskManager())
        tasks->Poll();
}

void CVelmora3Editor::OnBeforePresetSaved() {}

void CVelmora3Editor::CheckForUpdates() {}

void CVelmora3Editor::SetControlValueByTag(uint32_t, float, int) {}
