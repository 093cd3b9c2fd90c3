// The waveform dialogs as the choosers and the LFO view below the root ask for them: the browser
// for a chooser, the waveform and sample editors for a waveform parameter, and the chooser the open
// browser serves.
#include "gui/root/Velmora3Editor.h"

#include <cstring>

#include "gui/editors/WaveformBrowser.h"
#include "gui/editors/WaveformEditorDialog.h"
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

bool CVelmora3Editor::BindWaveformDialog(const char* name, CBaseEditor* editor)
{
    if (!name || !editor || editor == this)
        return false;
    if (std::strcmp(name, "Waveform Editor") == 0)
    {
        auto* waveform = dynamic_cast<CWaveformEditorDialogEditor*>(editor);
        if (!waveform)
            return false;
        // Controls and callbacks first: binding refreshes them.
        waveform->Open();
        waveform->EditWaveformParameter(m_dialogWaveform);
        return true;
    }
    if (std::strcmp(name, "Waveform Browser Dialog") == 0)
    {
        auto* browser = dynamic_cast<CWaveformBrowserDialogEditor*>(editor);
        if (!browser)
            return false;
        browser->Bind(m_browserParameter, BrowserWaveType());
        return true;
    }
    return false;
}

CParameter* CVelmora3Editor::BrowserWaveType() const
{
    auto* waveform = dynamic_cast<CWaveformParameter*>(m_browserParameter.get());
    return waveform ? waveform->GetWaveTypeParameter() : nullptr;
}

void CVelmora3Editor::RetargetWaveformBrowser()
{
    if (!m_dialog || std::strcmp(m_dialog->GetDialogName(), "Waveform Browser Dialog") != 0)
        return;
    CChunkInstance* node = m_dialog->GetChunkInstance(true);
    if (auto* browser = dynamic_cast<CWaveformBrowserDialogEditor*>(node ? EditorOf(node) : nullptr))
        browser->SetTarget(m_browserParameter, BrowserWaveType());
}
