/*
 * Turns the stored text and numbers of a settings file into the dialog's device, port, channel and
 * rate choices, and writes the choices back under the same keys. Devices and ports are stored by
 * name and looked up in the current lists at load, so a stored choice survives a changed list
 * order. A name that is not found leaves the caller's earlier choice in place, so the choices must
 * hold usable defaults before loading. The GUI refresh and MME buffer values are only read here;
 * saving does not write them.
 */
#include "hosts/standalone/StandaloneSettings.h"

#include <algorithm>

#include "foundation/Settings.h"
#include "hosts/standalone/DeviceTable.h"

namespace
{
// The settings file splits a value at commas and trims the pieces: a name is read back as its pieces
// joined by commas and compared with the spaces around its commas left out.
std::string Normalised(const std::string& text)
{
    // Drops a run of spaces or tabs only when it touches a comma on either side: "Out 1 , Left"
    // becomes "Out 1,Left", while the space inside "Out 1" stays.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == ' ' || text[i] == '\t')
        {
            size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            const bool nearComma = (j < text.size() && text[j] == ',') || (!out.empty() && out.back() == ',');
            if (nearComma)
            {
                // The loop's own increment then lands on j, the first character after the run.
                i = j - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The whole text of a key; false when the key is absent.
bool ReadName(const CSettingsFile& settings, const char* key, std::string& out)
{
    // The columns end with a null pointer; on an absent or empty list the caller's string is left
    // untouched.
    const char* const* columns = settings.GetColumns(key);
    if (!columns || !columns[0])
        return false;
    out.clear();
    for (int i = 0; columns[i]; ++i)
    {
        if (i)
            out += ',';
        out += columns[i];
    }
    return true;
}

// Both sides are normalised before comparing. With duplicate names the first one wins; -1 means no
// match.
int IndexOf(const std::vector<std::string>& names, const std::string& name)
{
    const std::string wanted = Normalised(name);
    for (size_t i = 0; i < names.size(); ++i)
        if (Normalised(names[i]) == wanted)
            return static_cast<int>(i);
    return -1;
}

// Every table entry adds one name, so the position found is also the table index.
int DeviceIndex(const CDeviceTable& table, const std::string& name)
{
    std::vector<std::string> names;
    for (int i = 0; i < table.GetCount(); ++i)
        names.emplace_back(table.Get(i)->name);
    return IndexOf(names, name);
}

// The count can exceed the names stored, so the search stops at kMaxChannelNames.
int PortIndex(const char (*names)[64], int count, const std::string& name)
{
    std::vector<std::string> list;
    for (int i = 0; i < std::min(count, SDeviceEntry::kMaxChannelNames); ++i)
        list.emplace_back(names[i]);
    return IndexOf(list, name);
}
} // namespace

// The MIDI input key serves as the mark of an earlier save, since saving always writes it.
bool HasStandaloneSettings(const CSettingsFile& settings)
{
    return settings.FindKey("Midi Input Device") >= 0;
}

void LoadStandaloneSettings(const CSettingsFile& settings, const CDeviceTable& table, const SMidiDeviceNames& midi,
                            SStandaloneChoices& choices, SStandaloneValues& values)
{
    values.guiRefreshMs = std::clamp(settings.GetInt("GUI Refresh Interval"), 25, 125);
    // Clamped first, then rounded down to a multiple of 128: 700 / 128 is 5, giving 640. The
    // result is never below 128.
    values.bufferedBlockSize = std::clamp(settings.GetInt("MME Device Buffer Size"), 128, 1024) / 128 * 128;
    values.bufferedBlockCount = std::clamp(settings.GetInt("MME Device Number Of Buffers"), 2, 16);

    std::string name;
    values.missingMidiInput.clear();
    if (ReadName(settings, "Midi Input Device", name))
    {
        // Choice 0 is the built-in entry, so list index i is kept as i + 1.
        if (name == "PC Keyboard")
            choices.midiInputDevice = 0;
        else if (int i = IndexOf(midi.inputs, name); i >= 0)
            choices.midiInputDevice = i + 1;
        else
            values.missingMidiInput = name;
    }
    choices.midiInputChannel = std::clamp(settings.GetInt("Midi Input Channel"), 1, 17);
    // Unlike the input, an output that is gone is not noted in the values; the choice simply stays
    // as it was.
    if (ReadName(settings, "Midi Output Device", name))
    {
        if (name == "No Output")
            choices.midiOutputDevice = 0;
        else if (int i = IndexOf(midi.outputs, name); i >= 0)
            choices.midiOutputDevice = i + 1;
    }
    choices.midiOutputChannel = std::clamp(settings.GetInt("Midi Output Channel"), 1, 16);
    values.missingOutputDevice.clear();
    if (ReadName(settings, "Audio Output Device", name))
    {
        if (int i = DeviceIndex(table, name); i >= 0)
            choices.outputDevice = i;
        else
            values.missingOutputDevice = name;
    }
    choices.sampleRate = std::clamp(settings.GetInt("Sampling Rate"), 44100, 96000);
    // Ports are looked up in the chosen device's own names, so this has to follow the device
    // choice above. A null device leaves the ports alone.
    if (const SDeviceEntry* device = table.Get(choices.outputDevice))
    {
        // A device that runs at a rate of its own (a JACK server) is opened at that rate.
        if (const int dictated = device->DictatedRate())
            choices.sampleRate = dictated;
        if (ReadName(settings, "Side Chain Input Port", name))
            if (int i = PortIndex(device->inputNames, device->inputCount, name); i >= 0)
                choices.inputPort = i;
        if (ReadName(settings, "Audio Output Port 1", name))
            if (int i = PortIndex(device->outputNames, device->outputCount, name); i >= 0)
                choices.leftPort = i;
        if (ReadName(settings, "Audio Output Port 2", name))
            if (int i = PortIndex(device->outputNames, device->outputCount, name); i >= 0)
                choices.rightPort = i;
    }
}

void SaveStandaloneSettings(CSettingsFile& settings, const CDeviceTable& table, const SMidiDeviceNames& midi,
                            const SStandaloneChoices& choices)
{
    // Undoes the + 1 of loading: choice 0 gives -1, which like any index past the list is saved as
    // the built-in name.
    const int in = choices.midiInputDevice - 1;
    settings.SetString("Midi Input Device",
                       in >= 0 && in < static_cast<int>(midi.inputs.size()) ? midi.inputs[size_t(in)].c_str() : "PC Keyboard");
    const int out = choices.midiOutputDevice - 1;
    settings.SetString("Midi Output Device",
                       out >= 0 && out < static_cast<int>(midi.outputs.size()) ? midi.outputs[size_t(out)].c_str() : "No Output");
    const SDeviceEntry* device = table.Get(choices.outputDevice);
    if (device)
        settings.SetString("Audio Output Device", device->name);
    settings.SetInt("Midi Input Channel", choices.midiInputChannel);
    settings.SetInt("Midi Output Channel", choices.midiOutputChannel);
    settings.SetInt("Sampling Rate", choices.sampleRate);
    if (device)
    {
        // A port outside the stored names is skipped, which leaves its key unwritten.
        if (choices.inputPort >= 0 && choices.inputPort < std::min(device->inputCount, SDeviceEntry::kMaxChannelNames))
            settings.SetString("Side Chain Input Port", device->inputNames[choices.inputPort]);
        if (choices.leftPort >= 0 && choices.leftPort < std::min(device->outputCount, SDeviceEntry::kMaxChannelNames))
            settings.SetString("Audio Output Port 1", device->outputNames[choices.leftPort]);
        if (choices.rightPort >= 0 && choices.rightPort < std::min(device->outputCount, SDeviceEntry::kMaxChannelNames))
            settings.SetString("Audio Output Port 2", device->outputNames[choices.rightPort]);
    }
    // These three are written with fixed values on every save and are not read by the loading
    // above.
    settings.SetInt("Mouse X Controller", 0);
    settings.SetInt("Mouse Y Controller", 0);
    settings.SetString("Enable Mouse As Midi Controller", "False");
}
