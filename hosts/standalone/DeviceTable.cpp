/*
 * Turns what the audio system lists into a fixed table of device entries and answers look-ups by
 * name over it. Build empties the table, adds the ALSA and PulseAudio devices, probes JACK unless
 * the scan state tells of a probe that did not finish, and adds the null output last. The two
 * makers set each entry's kind, which DictatedRate reads later: a buffered entry never dictates a
 * rate. Names are stored with their API prefix and cut to fit, and the look-ups compare with that
 * stored form.
 */
#include "hosts/standalone/DeviceTable.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/Log.h"
#include <cstdio>

namespace
{
void CopyName(char* out, const std::string& text)
{
    // The destinations are 64-byte arrays, so a text of 70 bytes keeps its first 63 and the
    // terminating zero.
    std::snprintf(out, 64, "%s", text.c_str());
}

const char* ApiPrefix(EAudioApi api)
{
    switch (api)
    {
    case EAudioApi::kAlsa: return "ALSA: ";
    case EAudioApi::kPulse: return "PulseAudio: ";
    case EAudioApi::kJack: return "JACK: ";
    default: return "";
    }
}

void Log2(const std::string& text)
{
    LogLine(text.c_str(), 2);
}
} // namespace

bool SDeviceEntry::SupportsRate(int rate) const
{
    for (int i = 0; i < 4; ++i)
        if (kAudioRates[i] == rate)
            return rates[i];
    return false;
}

// A driver entry with exactly one supported rate dictates it: {false, true, false, false} gives
// 48000. With none, or with two or more, the result is 0.
int SDeviceEntry::DictatedRate() const
{
    if (kind != kDeviceKindDriver)
        return 0;
    int rate = 0;
    for (int i = 0; i < 4; ++i)
        if (rates[i])
        {
            if (rate)
                return 0;
            rate = kAudioRates[i];
        }
    return rate;
}

SDeviceEntry CDeviceTable::MakeBufferedEntry(const SAudioDeviceInfo& info)
{
    SDeviceEntry e;
    CopyName(e.name, ApiPrefix(info.api) + info.name);
    e.kind = kDeviceKindBuffered;
    e.api = info.api;
    e.deviceNumber = info.id;
    // As the buffered devices are described by their 16-bit stereo formats: the 96 kHz format gives both
    // high rates.
    e.rates[0] = info.SupportsRate(44100);
    e.rates[1] = info.SupportsRate(48000);
    e.rates[2] = e.rates[3] = info.SupportsRate(96000);
    e.inputCount = 1;
    e.outputCount = 2;
    CopyName(e.inputNames[0], "No Input");
    CopyName(e.outputNames[0], "Output 1");
    CopyName(e.outputNames[1], "Output 2");
    return e;
}

SDeviceEntry CDeviceTable::MakeDriverEntry(const SAudioDeviceInfo& info)
{
    SDeviceEntry e;
    CopyName(e.name, ApiPrefix(info.api) + info.name);
    e.kind = kDeviceKindDriver;
    e.api = info.api;
    e.deviceNumber = info.id;
    for (int i = 0; i < 4; ++i)
        e.rates[i] = info.SupportsRate(kAudioRates[i]);
    // The counts stay as the system reports them, while there is room for 16 names each way, so a
    // loop over the names must stop at kMaxChannelNames as well.
    e.inputCount = info.inputChannels;
    e.outputCount = info.outputChannels;
    for (int i = 0; i < SDeviceEntry::kMaxChannelNames; ++i)
    {
        // With 3 inputs but one listed name, the first keeps that name and the others become
        // "Input 2" and "Input 3".
        if (i < info.inputChannels)
            CopyName(e.inputNames[i], i < static_cast<int>(info.inputNames.size()) ? info.inputNames[size_t(i)]
                                                                                 : "Input " + std::to_string(i + 1));
        if (i < info.outputChannels)
            CopyName(e.outputNames[i], i < static_cast<int>(info.outputNames.size()) ? info.outputNames[size_t(i)]
                                                                                   : "Output " + std::to_string(i + 1));
    }
    e.preferredBufferSize = info.periodFrames;
    e.granularity = info.periodFrames;
    return e;
}

bool CDeviceTable::Add(const SDeviceEntry& entry)
{
    if (m_count >= kMaxEntries)
        return false;
    m_entries[m_count++] = entry;
    return true;
}

void CDeviceTable::Build(IAudioSystem& audio, const SScanStateAccess& scan)
{
    m_count = 0;
    for (EAudioApi api : {EAudioApi::kAlsa, EAudioApi::kPulse})
        for (const auto& info : audio.ListOutputDevices(api))
            if (!Add(MakeBufferedEntry(info)))
                break;
    // Without a getter the state counts as 0 and the probe runs. A 1 means that a probe was begun
    // and the 2 below was not recorded; the skipping branch leaves the state as it is.
    const int state = scan.get ? scan.get() : 0;
    if (state == 1)
    {
        Log2("Standalone app skipped scanning JACK devices due to a previous error");
    }
    else
    {
        Log2("Standalone app scanning JACK devices");
        if (scan.set)
            scan.set(1);
        // Saved at once: a probe that takes the process down is remembered at the next start.
        if (scan.saveNow)
            scan.saveNow();
        ProbeDrivers(audio);
        // Reached also when ProbeDrivers caught an exception, so a driver that merely fails to
        // load does not block later scans.
        if (scan.set)
            scan.set(2);
    }
    for (const auto& info : audio.ListOutputDevices(EAudioApi::kNull))
        Add(MakeBufferedEntry(info));
}

void CDeviceTable::ProbeDrivers(IAudioSystem& audio)
{
    std::vector<SAudioDeviceInfo> drivers;
    try
    {
        drivers = audio.ListOutputDevices(EAudioApi::kJack);
    }
    catch (const std::exception&)
    {
        Log2("The driver for JACK could not be loaded");
        return;
    }
    for (const auto& info : drivers)
    {
        const std::string name = info.name.substr(0, 63);
        // The try sits inside the loop, so an entry that throws is logged and the next one still
        // gets its turn.
        try
        {
            Log2("Loading JACK device " + name);
            Log2("Initialized JACK device " + name);
            if (!Add(MakeDriverEntry(info)))
                break;
            Log2("Added JACK device " + name);
            Log2("Removing JACK device " + name);
        }
        catch (const std::exception&)
        {
            Log2("The driver for " + name + " could not be loaded");
        }
    }
}

int CDeviceTable::FindByName(const char* name) const
{
    if (!name)
        return -1;
    // The name must include the prefix, as in "ALSA: ", and of two equal names the lower index
    // wins.
    for (int i = 0; i < m_count; ++i)
        if (std::strcmp(m_entries[i].name, name) == 0)
            return i;
    return -1;
}

int CDeviceTable::FindInputPort(const SDeviceEntry& entry, const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < std::min(entry.inputCount, SDeviceEntry::kMaxChannelNames); ++i)
        if (std::strcmp(entry.inputNames[i], name) == 0)
            return i;
    return -1;
}

int CDeviceTable::FindOutputPort(const SDeviceEntry& entry, const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < std::min(entry.outputCount, SDeviceEntry::kMaxChannelNames); ++i)
        if (std::strcmp(entry.outputNames[i], name) == 0)
            return i;
    return -1;
}
