/*
 * Fills the dialog's controls from the playback core's choices and device table, and writes the
 * selections back on OK. The port lists and the usable rates depend on the selected output device,
 * so OnOutputDeviceChanged rebuilds them both at opening and on each new selection. It also resets
 * rate and ports to defaults, which is why OnInitDialog calls it first and puts the saved values
 * in afterwards. The choices are not touched before OnOK, so Cancel has nothing to undo.
 */
#include "hosts/standalone/IOSetupDialog.h"

#include "hosts/standalone/StandalonePlayback.h"

using namespace mfc;

namespace
{
constexpr int kRateButtons[4] = {CIOSetupDialog::kRate44, CIOSetupDialog::kRate48, CIOSetupDialog::kRate88,
                                 CIOSetupDialog::kRate96};
} // namespace

bool CIOSetupDialog::OnInitDialog()
{
    // Done before the MIDI lists are filled below, which read their names from the same playback
    // object.
    m_playback.RefreshMidiPorts();
    SStandaloneChoices& choices = m_playback.GetChoices();
    const CDeviceTable& table = m_playback.GetDeviceTable();
    if (auto* output = GetItem<CComboBox>(kOutputDevice))
    {
        output->ResetContent();
        for (int i = 0; i < table.GetCount(); ++i)
            output->AddString(table.Get(i)->name);
        output->SetCurSel(choices.outputDevice);
    }
    // Needs the output selection made above, and must come before the saved rate and ports are
    // set, since it overwrites them.
    OnOutputDeviceChanged();
    const SDeviceEntry* device = table.Get(choices.outputDevice);
    // A saved 88200 or 96000 falls back to 48000 on a device without 96 kHz; a dictated rate then
    // overrides either.
    int rate = choices.sampleRate;
    if (device && !device->SupportsRate(96000) && rate > 48000)
        rate = 48000;
    if (const int dictated = device ? device->DictatedRate() : 0)
        rate = dictated;
    CheckRate(rate);
    if (auto* input = GetItem<CComboBox>(kInputDevice))
    {
        input->ResetContent();
        input->AddString("PC Keyboard");
        for (const auto& name : m_playback.GetMidiNames().inputs)
            input->AddString(name);
        // Row 0 is the keyboard, so a choice of 1 means the first MIDI input; the MIDI outputs are
        // shifted by "No Output" in the same way.
        input->SetCurSel(choices.midiInputDevice);
    }
    if (auto* output = GetItem<CComboBox>(kMidiOutputDevice))
    {
        output->ResetContent();
        output->AddString("No Output");
        for (const auto& name : m_playback.GetMidiNames().outputs)
            output->AddString(name);
        output->SetCurSel(choices.midiOutputDevice);
    }
    if (auto* channel = GetItem<CComboBox>(kChannel))
    {
        channel->ResetContent();
        for (int c = 1; c <= 16; ++c)
            channel->AddString(std::to_string(c));
        channel->AddString("Omni");
        // Channels are stored from 1 and rows count from 0: channel 10 is row 9, and Omni is
        // stored as 17 in row 16.
        channel->SetCurSel(choices.midiInputChannel - 1);
    }
    if (auto* combo = GetItem<CComboBox>(kRealtimeInput))
        combo->SetCurSel(choices.inputPort);
    if (auto* combo = GetItem<CComboBox>(kLeftOutput))
        combo->SetCurSel(choices.leftPort);
    if (auto* combo = GetItem<CComboBox>(kRightOutput))
        combo->SetCurSel(choices.rightPort);
    return true;
}

void CIOSetupDialog::OnOutputDeviceChanged()
{
    auto* output = GetItem<CComboBox>(kOutputDevice);
    // With nothing selected the index is -1, Get returns null, and the code below treats that as a
    // buffered device.
    const SDeviceEntry* device = output ? m_playback.GetDeviceTable().Get(output->GetCurSel()) : nullptr;
    const bool high = device && device->SupportsRate(96000);
    // Every change of device returns the rate choice to 44.1 kHz, or to the rate a driver runs at
    // (a JACK server's), which is then the only one offered.
    const int dictated = device ? device->DictatedRate() : 0;
    // A dictated rate leaves its own button enabled alone. Otherwise 44.1 and 48 kHz are always
    // offered, and support for 96 kHz enables both high rates.
    for (int i = 0; i < 4; ++i)
        EnableDlgItem(kRateButtons[i], dictated ? kAudioRates[i] == dictated : (i < 2 || high));
    CheckRate(dictated ? dictated : kAudioRates[0]);
    const bool driver = device && device->kind == kDeviceKindDriver;
    if (auto* input = GetItem<CComboBox>(kRealtimeInput))
    {
        input->ResetContent();
        if (driver)
            for (int i = 0; i < std::min(device->inputCount, SDeviceEntry::kMaxChannelNames); ++i)
                input->AddString(device->inputNames[i]);
        else
            input->AddString("No Input");
        input->SetCurSel(0);
    }
    auto* left = GetItem<CComboBox>(kLeftOutput);
    auto* right = GetItem<CComboBox>(kRightOutput);
    for (CComboBox* combo : {left, right})
    {
        if (!combo)
            continue;
        combo->ResetContent();
        if (driver)
            for (int i = 0; i < std::min(device->outputCount, SDeviceEntry::kMaxChannelNames); ++i)
                combo->AddString(device->outputNames[i]);
        else
        {
            combo->AddString("Output 1");
            combo->AddString("Output 2");
        }
    }
    if (left)
        left->SetCurSel(0);
    // Prefers the second output so that left and right differ; a driver with a single output gets
    // it on both sides.
    if (right)
        right->SetCurSel(right->GetCount() > 1 ? 1 : 0);
    // The driver's properties: its period; there is no control panel to open on this system.
    for (int id : {kAsioGroup, kBufferSizeLabel, kBufferSize, kGranularityLabel, kGranularity})
        EnableDlgItem(id, driver);
    EnableDlgItem(kControlPanel, false);
    SetDlgItemText(kBufferSize, driver ? std::to_string(device->preferredBufferSize) : std::string());
    SetDlgItemText(kGranularity, driver ? std::to_string(device->granularity) : std::string());
}

void CIOSetupDialog::CheckRate(int rate)
{
    // Sets or clears each of the four buttons, so a rate outside the table leaves none checked.
    for (int i = 0; i < 4; ++i)
        CheckDlgButton(kRateButtons[i], kAudioRates[i] == rate ? 1 : 0);
}

bool CIOSetupDialog::OnCommand(int id, int code)
{
    switch (id)
    {
    case kOutputDevice:
        if (code == CBN_SELCHANGE)
            OnOutputDeviceChanged();
        return true;
    case kOK:
        OnOK();
        return true;
    case kCancel:
        OnCancel();
        return true;
    default:
        return CDialog::OnCommand(id, code);
    }
}

void CIOSetupDialog::OnOK()
{
    SStandaloneChoices& choices = m_playback.GetChoices();
    // Yields the fallback when the control is missing or has no selection.
    auto selection = [this](int id, int fallback) {
        auto* combo = GetItem<CComboBox>(id);
        const int sel = combo ? combo->GetCurSel() : -1;
        return sel >= 0 ? sel : fallback;
    };
    choices.midiInputDevice = selection(kInputDevice, 0);
    // The fallback is the old channel as a row, so adding 1 restores it unchanged.
    choices.midiInputChannel = selection(kChannel, choices.midiInputChannel - 1) + 1;
    choices.midiOutputDevice = selection(kMidiOutputDevice, 0);
    choices.outputDevice = selection(kOutputDevice, choices.outputDevice);
    choices.inputPort = selection(kRealtimeInput, 0);
    choices.leftPort = selection(kLeftOutput, 0);
    choices.rightPort = selection(kRightOutput, 1);
    // With no button checked the previous sample rate stays.
    for (int i = 0; i < 4; ++i)
        if (IsDlgButtonChecked(kRateButtons[i]))
            choices.sampleRate = kAudioRates[i];
    EndDialog(IDOK);
}
