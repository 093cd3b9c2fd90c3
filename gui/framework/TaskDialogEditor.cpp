/*
 * Mirrors the state of a running task batch into two parameters of the dialog's node. Open finds
 * the root's task manager and registers this editor as its listener; the manager then calls back
 * until Close removes it again. The end of the batch leads to the master editor, which is asked to
 * close the dialog.
 */
#include "gui/framework/TaskDialogEditor.h"

#include "gui/framework/MasterEditor.h"
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

// The stored manager may be gone by now (the root deletes it first): the listener base undoes
// the registrations that are still live.
CTaskDialogEditor::~CTaskDialogEditor() = default;

void CTaskDialogEditor::Open()
{
    CBaseEditor::Open();
    CBaseEditor* root = GetRootEditor();
    CMasterEditor* master = root ? root->AsMasterEditor() : nullptr;
    CTaskManager* manager = master ? master->GetTaskManager() : nullptr;
    if (!manager)
        return;
    // AddListener accepts duplicates, so a second Open without this removal would deliver each
    // notification twice.
    if (m_taskManager == manager)
        manager->RemoveListener(this);
    m_taskManager = manager;
    m_taskManager->AddListener(this);
}

void CTaskDialogEditor::Close()
{
    CBaseEditor::Close();
    if (m_taskManager)
        m_taskManager->RemoveListener(this);
    m_taskManager = nullptr;
}

void CTaskDialogEditor::OnTasksProgress()
{
    CTaskManagerListener::OnTasksProgress();
    if (!m_taskManager || !m_node)
        return;
    const float progress = m_taskManager->GetProgress();
    char text[128];
    m_taskManager->GetStatusText(text, 127);
    if (CParameter* p = m_node->FindParameter("PA"))
        p->SetValue(progress, true, false);
    if (CParameter* p = m_node->FindParameter("PD"))
        p->SetValueFromText(text, true);
}

void CTaskDialogEditor::OnTasksEnded()
{
    CTaskManagerListener::OnTasksEnded();
    // Closing from inside the callback is allowed: the manager walks a copy of its list and checks
    // each registration before calling.
    VSTGUI::CViewContainer* dialog = GetDialogContainer();
    if (!dialog)
        return;
    CBaseEditor* root = GetRootEditor();
    if (CMasterEditor* master = root ? root->AsMasterEditor() : nullptr)
        master->CloseDialog(dialog);
}
