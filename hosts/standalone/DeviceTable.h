// The standalone program's output devices, listed once at start-up: the ALSA and PulseAudio devices
// (block and buffer count from the settings, one "No Input", outputs "Output 1" and "Output 2"), then the
// JACK devices (block = the server's period, the server's rate, their port names; probed under the scan
// state guard), then the null output. At most 64 entries.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/audio/AudioDevices.h"

// The role of a device in the program: a buffered device or a driver-clocked one.
enum EDeviceKind
{
    kDeviceKindBuffered = 0, // ALSA, PulseAudio, the null output
    kDeviceKindDriver = 1,   // JACK
};

struct SDeviceEntry
{
    static constexpr int kMaxChannelNames = 16;
    char name[64] {};
    int kind {kDeviceKindBuffered};
    EAudioApi api {EAudioApi::kNull};
    // The device's number within its API.
    uint32_t deviceNumber {0};
    // 44100, 48000, 88200, 96000 Hz.
    bool rates[4] {};
    int inputCount {0};
    int outputCount {0};
    int preferredBufferSize {0};
    int granularity {0};
    char inputNames[kMaxChannelNames][64] {};
    char outputNames[kMaxChannelNames][64] {};

    bool SupportsRate(int rate) const;
    // The rate a driver-clocked device runs at and the program must follow (a JACK server's), 0
    // where the program chooses.
    int DictatedRate() const;
};

// The scan state of the settings ("Not Scanned Yet" 0, "Scanning" 1, "Scanned" 2) and a way to save it at once.
struct SScanStateAccess
{
    std::function<int()> get;
    std::function<void(int)> set;
    std::function<void()> saveNow;
};

class CDeviceTable
{
public:
    static constexpr int kMaxEntries = 64;

    // Lists the devices as described above; the driver probe only when the scan state allows it.
    void Build(IAudioSystem& audio, const SScanStateAccess& scan);
    // False when the table is full.
    bool Add(const SDeviceEntry& entry);
    void Clear() { m_count = 0; }

    int GetCount() const { return m_count; }
    const SDeviceEntry* Get(int index) const { return index >= 0 && index < m_count ? &m_entries[index] : nullptr; }
    SDeviceEntry* Get(int index) { return index >= 0 && index < m_count ? &m_entries[index] : nullptr; }
    // Exact, whole-name look-ups; -1 when none matches.
    int FindByName(const char* name) const;
    static int FindInputPort(const SDeviceEntry& entry, const char* name);
    static int FindOutputPort(const SDeviceEntry& entry, const char* name);

    // An entry of a buffered device (ALSA, PulseAudio, null) from what the system lists.
    static SDeviceEntry MakeBufferedEntry(const SAudioDeviceInfo& info);
    static SDeviceEntry MakeDriverEntry(const SAudioDeviceInfo& info);

private:
    void ProbeDrivers(IAudioSystem& audio);

    SDeviceEntry m_entries[kMaxEntries];
    int m_count {0};
};
