// The standalone program's device choices and their keys in the engine's general settings file.
// Devices and ports are kept by name and matched exactly against the device table when read.
#pragma once
#include <string>
#include <vector>

class CSettingsFile;
class CDeviceTable;

// What the I/O setup dialog chooses.
struct SStandaloneChoices
{
    int midiInputDevice {0};   // 0 "PC Keyboard", k: MIDI input k - 1
    int midiInputChannel {1};  // 1..16, 17 Omni
    int midiOutputDevice {0};  // 0 "No Output"
    int midiOutputChannel {1};
    int outputDevice {0};      // device table position
    int sampleRate {44100};
    int inputPort {0};
    int leftPort {0};
    int rightPort {1};

    bool operator==(const SStandaloneChoices&) const = default;
};

// The settings read as numbers.
struct SStandaloneValues
{
    int guiRefreshMs {50};
    int bufferedBlockSize {512};
    int bufferedBlockCount {8};
    // The stored MIDI input when no port of that name is there now; empty otherwise.
    std::string missingMidiInput;
    // The stored audio output device when the device table has no device of that name now.
    std::string missingOutputDevice;
};

// The names of the MIDI devices, without the "PC Keyboard" and "No Output" entries.
struct SMidiDeviceNames
{
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// True when the key that marks a program that has been set up is present.
bool HasStandaloneSettings(const CSettingsFile& settings);
void LoadStandaloneSettings(const CSettingsFile& settings, const CDeviceTable& table, const SMidiDeviceNames& midi,
                            SStandaloneChoices& choices, SStandaloneValues& values);
void SaveStandaloneSettings(CSettingsFile& settings, const CDeviceTable& table, const SMidiDeviceNames& midi,
                            const SStandaloneChoices& choices);
