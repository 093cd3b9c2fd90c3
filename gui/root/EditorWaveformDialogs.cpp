// The waveform dialogs as the choosers and the LFO view below the root ask for them: the browser
// for a chooser, the waveform and sample editors for a waveform parameter, and the chooser the open
// browser serves.
#include "gui/root/Velmora3Editor.h"

#include <cstring>

#include "gui/framework/DialogContainer.h"
#include "presettree/ChunkTypes.h"
#include "presettree/Parameter.h"
#include "waves/WaveformParameter.h"

using namespace VSTGUI;

void CVelmora3Editor::ShowWaveformBrowserDialog(CParameter* parameter, CControl* chooser)
{
    ShowWaveformBrowserDialog(parameter, parameter ? parameter->GetOwner() : nullptr, chooser);
}

void CVelmora3Editor::ShowWaveformEditorDialog(CParameter* parameter)
{
    ShowWaveformEditorDialog(parameter, nullptr);
}

void CVelmora3Editor::ShowSampleEditorDialog(CParameter* parameter)
{
    ShowSampleEditorDialog(parameter, nullptr);
}

CControl* CVelmora3Editor::GetWaveformBrowserChooser() const
{
    // Only while the browser itself is open: another dialog's opener is no chooser.
    if (!m_dialog || std::strcmp(m_dialog->GetDialogName(), "Waveform Browser Dialog") != 0)
        return nullptr;
    return m_dialogOpener;
}
