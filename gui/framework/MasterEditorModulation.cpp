// The root editor's side of the modulation views: the matrix view's filter, highlighting the
// targets of a modulation source, selecting matrix entries and adding modulations.
#include "gui/framework/MasterEditor.h"

#include "gui/framework/BaseControl.h"
#include "gui/framework/EditorServices.h"
#include "presettree/ChunkInstance.h"

void CMasterEditor::RefreshModMatrix()
{
    if (CChunkInstance* matrix = ModMatrixNode())
        if (CBaseEditor* editor = matrix->GetEditor())
            editor->RefreshControls();
}

void CMasterEditor::UpdateModMatrixFilter()
{
}

void CMasterEditor::SwitchMatrixViewTo(CParameter*)
{
}

int CMasterEditor::AddModulation(const char*, int, CParameter*)
{
    return -1;
}

void CMasterEditor::ShowModulationSource(const char*, int, bool)
{
}

void CMasterEditor::SelectModulationEntry(int)
{
}

void CMasterEditor::ShowModulationEntry(CParameter*, int)
{
}
