// The editor of the task dialog's node: while the dialog is open it follows the root editor's
// task manager and shows the batch progress ("PA") and the running task's status line ("PD")
// through the node's parameters; when the batch ends it has the root close the dialog.
#pragma once
#include "gui/framework/BaseEditor.h"
#include "gui/framework/TaskManager.h"

class CTaskDialogEditor : public CBaseEditor, public CTaskManagerListener
{
public:
    CTaskDialogEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    ~CTaskDialogEditor() override;

    void Open() override;
    void Close() override;
    void OnTasksProgress() override;
    void OnTasksUpdated() override { OnTasksProgress(); }
    void OnTasksEnded() override;
};
