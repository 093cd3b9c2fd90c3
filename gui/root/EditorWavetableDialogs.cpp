// The wavetable editor dialog as the wavetable chooser asks for it: shown for the chooser's
// waveform parameter, whose wavetable its editor then starts editing.
#include "gui/root/Velmora3Editor.h"

#include "foundation/Log.h"
#include "gui/editors/WavetableEditorDialog.h"

void CVelmora3Editor::ShowWavetableEditorDialog(CParameter* parameter)
{
    ShowWavetableEditorDialog(parameter, nullptr);
}

void CVelmora3Editor::EditWavetableDialogParameter(CBaseEditor* editor)
{
    auto* dialog = dynamic_cast<CWavetableEditorDialogEditor*>(editor);
    if (!dialog)
    {
        // A dialog editor of another kind still opens its controls.
        if (editor && editor != this)
            editor->Open();
        return;
    }
    if (!m_dialogWaveform)
        LogLine("Plugin editor wavetable editor opened without a waveform parameter", LOG_NORMAL);
    dialog->EditWaveformParameter(m_dialogWaveform);
}
