// The standalone program's playback core on a fake device layer: device table, settings, starting and
// stopping, MIDI queues, the status panes and the WAV recording, and the faults mended in each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/MessageBox.h"
#include "foundation/Settings.h"
#include "hosts/standalone/StandalonePlayback.h"
#include "hosts/standalone/StatusPanes.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/standalone/tests/WavReadBack.h"
#include "testsupport/RealtimeGuard.h"
#include "testsupport/TestFolders.h"

using namespace standalonetest;

namespace
{
// Message boxes answered and counted instead of shown.
struct SBoxes
{
    static inline std::vector<std::string> texts;
    static int Answer(const SMessageBoxRequest& request, void*)
    {
        texts.emplace_back(request.text);
        return GetMessageBoxDefaultResult(request.type);
    }
};

struct SScan
{
    int state {0};
    int saves {0};
    std::vector<int> statesAtSave;
    SScanStateAccess Access()
    {
        return {[this] { return state; }, [this](int s) { state = s; },
                [this] {
                    ++saves;
                    statesAtSave.push_back(state);
                }};
    }
};

class PlaybackCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SBoxes::texts.clear();
        SetMessageBoxHandler(&SBoxes::Answer, nullptr);
        audio.devices[EAudioApi::kAlsa] = {Device(EAudioApi::kAlsa, 0, "hw:Card,0", {44100, 48000}),
                                           Device(EAudioApi::kAlsa, 3, "hw:Other,0", {44100, 48000, 96000})};
        audio.devices[EAudioApi::kPulse] = {Device(EAudioApi::kPulse, 0, "PulseAudio", {44100, 48000, 96000})};
        audio.devices[EAudioApi::kJack] = {Device(EAudioApi::kJack, 0, "system", {48000}, 4, 256),
                                           Device(EAudioApi::kJack, 1, "mixer", {48000}, 2, 256)};
        midi.inputs = {"ALSA: Keys 20:0", "ALSA: Pads 24:0"};
        playback = std::make_unique<CStandalonePlayback>(audio, midi);
        playback->SetEffect(&effect);
        playback->BuildDeviceTable(scan.Access());
    }
    void TearDown() override
    {
        playback.reset();
        SetMessageBoxHandler(nullptr, nullptr);
    }
    // Chooses a device by its table name and starts.
    bool StartOn(const std::string& name)
    {
        const int i = playback->GetDeviceTable().FindByName(name.c_str());
        EXPECT_GE(i, 0) << name;
        playback->GetChoices().outputDevice = i;
        return playback->StartPlayback();
    }
    std::string Folder(const char* sub) { return testsupport::FreshTestFolder(sub).string(); }

    CFakeAudio audio;
    CFakeMidi midi;
    SScan scan;
    std::unique_ptr<CStandalonePlayback> playback;
    CFakeEffect effect {nullptr};
};
} // namespace

TEST_F(PlaybackCore, TableListsBufferedDevicesThenDriversThenTheNullOutput)
{
    const CDeviceTable& table = playback->GetDeviceTable();
    ASSERT_EQ(6, table.GetCount());
    const char* names[] = {"ALSA: hw:Card,0", "ALSA: hw:Other,0", "PulseAudio: PulseAudio", "JACK: system", "JACK: mixer",
                           "Null Output"};
    const int kinds[] = {0, 0, 0, 1, 1, 0};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_STREQ(names[i], table.Get(i)->name) << i;
        EXPECT_EQ(kinds[i], table.Get(i)->kind) << i;
    }
    // A buffered device: one "No Input", "Output 1" and "Output 2"; the 96 kHz format gives both high rates.
    const SDeviceEntry& other = *table.Get(1);
    EXPECT_STREQ("No Input", other.inputNames[0]);
    EXPECT_STREQ("Output 2", other.outputNames[1]);
    EXPECT_TRUE(other.SupportsRate(88200));
    EXPECT_FALSE(table.Get(0)->SupportsRate(88200));
    // A driver: the server's rate, period and port names.
    const SDeviceEntry& system = *table.Get(3);
    EXPECT_TRUE(system.SupportsRate(48000));
    EXPECT_FALSE(system.SupportsRate(44100));
    EXPECT_EQ(256, system.preferredBufferSize);
    EXPECT_EQ(256, system.granularity);
    EXPECT_STREQ("system:playback_4", system.outputNames[3]);
    // The probe was guarded: "Scanning" was saved before it, "Scanned" after.
    EXPECT_EQ(std::vector<int>({1}), scan.statesAtSave);
    EXPECT_EQ(2, scan.state);
}

TEST_F(PlaybackCore, ScanLeftAtScanningSkipsTheDrivers)
{
    scan.state = 1;
    scan.saves = 0;
    playback->BuildDeviceTable(scan.Access());
    const CDeviceTable& table = playback->GetDeviceTable();
    ASSERT_EQ(4, table.GetCount());
    EXPECT_STREQ("Null Output", table.Get(3)->name);
    EXPECT_EQ(0, scan.saves);
    EXPECT_EQ(1, scan.state);
}

TEST_F(PlaybackCore, TableHoldsAtMost64Entries)
{
    std::vector<SAudioDeviceInfo> many;
    for (uint32_t i = 0; i < 70; ++i)
        many.push_back(Device(EAudioApi::kAlsa, i, "hw:" + std::to_string(i), {44100}));
    audio.devices[EAudioApi::kAlsa] = many;
    playback->BuildDeviceTable(scan.Access());
    const CDeviceTable& table = playback->GetDeviceTable();
    EXPECT_EQ(64, table.GetCount());
    EXPECT_STREQ("ALSA: hw:63", table.Get(63)->name);
    SDeviceEntry extra;
    EXPECT_FALSE(playback->GetDeviceTable().Add(extra));
}

TEST_F(PlaybackCore, SettingsAreClampedAsRead)
{
    struct SCase
    {
        const char* key;
        const char* value;
        int SStandaloneValues::*field;
        int expected;
    } cases[] = {
        {"GUI Refresh Interval", "10", &SStandaloneValues::guiRefreshMs, 25},
        {"GUI Refresh Interval", "500", &SStandaloneValues::guiRefreshMs, 125},
        {"MME Device Buffer Size", "700", &SStandaloneValues::bufferedBlockSize, 640},
        {"MME Device Buffer Size", "100", &SStandaloneValues::bufferedBlockSize, 128},
        {"MME Device Buffer Size", "5000", &SStandaloneValues::bufferedBlockSize, 1024},
        {"MME Device Number Of Buffers", "1", &SStandaloneValues::bufferedBlockCount, 2},
        {"MME Device Number Of Buffers", "40", &SStandaloneValues::bufferedBlockCount, 16},
    };
    for (const auto& c : cases)
    {
        CSettingsFile s("Velmora General Settings", nullptr);
        s.SetString("Midi Input Device", "PC Keyboard");
        s.SetString(c.key, c.value);
        SStandaloneChoices choices;
        SStandaloneValues values;
        LoadStandaloneSettings(s, playback->GetDeviceTable(), playback->GetMidiNames(), choices, values);
        EXPECT_EQ(c.expected, values.*(c.field)) << c.key << "=" << c.value;
    }
    struct SChoiceCase
    {
        const char* key;
        const char* value;
        int SStandaloneChoices::*field;
        int expected;
    } choiceCases[] = {
        {"Sampling Rate", "22050", &SStandaloneChoices::sampleRate, 44100},
        {"Sampling Rate", "192000", &SStandaloneChoices::sampleRate, 96000},
        {"Midi Input Channel", "17", &SStandaloneChoices::midiInputChannel, 17},
        {"Midi Input Channel", "0", &SStandaloneChoices::midiInputChannel, 1},
        {"Midi Output Channel", "17", &SStandaloneChoices::midiOutputChannel, 16},
        {"Midi Input Device", "ALSA: Pads 24:0", &SStandaloneChoices::midiInputDevice, 2},
        // A device no longer present leaves the choice at "PC Keyboard".
        {"Midi Input Device", "ALSA: Gone 99:0", &SStandaloneChoices::midiInputDevice, 0},
        // A name with a comma survives the settings file's columns.
        {"Audio Output Device", "ALSA: hw:Other,0", &SStandaloneChoices::outputDevice, 1},
        {"Audio Output Device", "No such device", &SStandaloneChoices::outputDevice, 0},
    };
    for (const auto& c : choiceCases)
    {
        CSettingsFile s("Velmora General Settings", nullptr);
        s.SetString(c.key, c.value);
        SStandaloneChoices choices;
        SStandaloneValues values;
        LoadStandaloneSettings(s, playback->GetDeviceTable(), playback->GetMidiNames(), choices, values);
        EXPECT_EQ(c.expected, choices.*(c.field)) << c.key << "=" << c.value;
    }
    // A stored rate the chosen device does not run at (a JACK server at 48 kHz) gives way to the
    // device's; a stored MIDI input that is gone is remembered for the status bar.
    {
        CSettingsFile s("Velmora General Settings", nullptr);
        s.SetString("Audio Output Device", "JACK: system");
        s.SetInt("Sampling Rate", 44100);
        s.SetString("Midi Input Device", "ALSA: Gone 99:0");
        SStandaloneChoices choices;
        SStandaloneValues values;
        LoadStandaloneSettings(s, playback->GetDeviceTable(), playback->GetMidiNames(), choices, values);
        EXPECT_EQ(48000, choices.sampleRate);
        EXPECT_EQ("ALSA: Gone 99:0", values.missingMidiInput);
        s.SetString("Audio Output Device", "PulseAudio: PulseAudio");
        s.SetString("Midi Input Device", "ALSA: Pads 24:0");
        LoadStandaloneSettings(s, playback->GetDeviceTable(), playback->GetMidiNames(), choices, values);
        EXPECT_EQ(44100, choices.sampleRate);
        EXPECT_EQ("", values.missingMidiInput);
    }
    // Missing integer keys read as 0 and take the lower clamp.
    CSettingsFile empty("Velmora General Settings", nullptr);
    SStandaloneChoices choices;
    SStandaloneValues values;
    LoadStandaloneSettings(empty, playback->GetDeviceTable(), playback->GetMidiNames(), choices, values);
    EXPECT_EQ(25, values.guiRefreshMs);
    EXPECT_EQ(128, values.bufferedBlockSize);
    EXPECT_EQ(44100, choices.sampleRate);
}

TEST_F(PlaybackCore, FirstStartAsksForTheDevicesAndTheSecondDoesNot)
{
    const std::string path = Folder("settings") + "/Velmora3Config.txt";
    int asked = 0;
    {
        CSettingsFile s("Velmora General Settings", path.c_str());
        EXPECT_TRUE(playback->LoadSettings(s, [&] {
            ++asked;
            // What the I/O setup dialog would choose.
            playback->GetChoices().outputDevice = 4;
            playback->GetChoices().leftPort = 1;
            playback->GetChoices().rightPort = 0;
            playback->GetChoices().midiInputDevice = 2;
            playback->GetChoices().midiInputChannel = 17;
            playback->GetChoices().sampleRate = 48000;
        }));
        ASSERT_EQ(0, s.Write());
    }
    EXPECT_EQ(1, asked);
    // The next run: a new core reads the written file; no dialog, the same choices.
    CStandalonePlayback next(audio, midi);
    next.BuildDeviceTable(scan.Access());
    CSettingsFile s("Velmora General Settings", path.c_str());
    ASSERT_EQ(0, s.Read());
    EXPECT_FALSE(next.LoadSettings(s, [&] { ++asked; }));
    EXPECT_EQ(1, asked);
    EXPECT_EQ(playback->GetChoices(), next.GetChoices());
    EXPECT_STREQ("mixer:playback_2", s.GetString("Audio Output Port 1"));
    EXPECT_EQ(0, s.GetInt("Mouse X Controller"));
    EXPECT_STREQ("False", s.GetString("Enable Mouse As Midi Controller"));
}

TEST_F(PlaybackCore, BufferedDeviceRendersTheEffectIntoTheChosenPorts)
{
    playback->GetValues().bufferedBlockSize = 256;
    playback->GetValues().bufferedBlockCount = 6;
    playback->SetRunningSampleRate(48000);
    ASSERT_TRUE(StartOn("ALSA: hw:Other,0"));
    ASSERT_NE(nullptr, audio.lastStream);
    EXPECT_EQ(256, audio.lastStream->request.blockFrames);
    EXPECT_EQ(6, audio.lastStream->request.bufferCount);
    EXPECT_EQ(48000, audio.lastStream->request.sampleRate);
    EXPECT_EQ(256, effect.resumedBlock);
    EXPECT_DOUBLE_EQ(48000.0 / 256, playback->GetBlocksPerSecond());
    const auto out = audio.lastStream->Pump();
    EXPECT_EQ(0.5f, out[0][0]);
    EXPECT_EQ(-0.5f, out[1][255]);
    EXPECT_FLOAT_EQ(0.5f, playback->GetLevel());
    EXPECT_DOUBLE_EQ(256.0, playback->GetTimeInfo().samplePos);
    audio.lastStream->Pump();
    EXPECT_DOUBLE_EQ(512.0, playback->GetTimeInfo().samplePos);
    EXPECT_TRUE(playback->StopPlayback(true));
    EXPECT_EQ(0, audio.liveStreams);
    EXPECT_EQ(1, effect.suspends);
    // A new start begins at sample 0.
    ASSERT_TRUE(StartOn("ALSA: hw:Other,0"));
    EXPECT_DOUBLE_EQ(0.0, playback->GetTimeInfo().samplePos);
}

TEST_F(PlaybackCore, DriverDeviceUsesThePeriodAndSwappedPorts)
{
    playback->SetRunningSampleRate(48000);
    playback->GetChoices().leftPort = 3;
    playback->GetChoices().rightPort = 1;
    ASSERT_TRUE(StartOn("JACK: system"));
    EXPECT_EQ(256, playback->GetBlockSize());
    EXPECT_EQ(4, audio.lastStream->request.channels);
    const auto out = audio.lastStream->Pump();
    EXPECT_EQ(0.0f, out[0][7]);
    EXPECT_EQ(-0.5f, out[1][7]);
    EXPECT_EQ(0.0f, out[2][7]);
    EXPECT_EQ(0.5f, out[3][7]);
}

TEST_F(PlaybackCore, UnavailableDriverAsksForAnotherDeviceAndCancelEndsTheAttempt)
{
    audio.failOpen = {{EAudioApi::kJack, 0}};
    int asked = 0;
    playback->SetDeviceUnavailableHandler([&] {
        ++asked;
        return false;
    });
    EXPECT_FALSE(StartOn("JACK: system"));
    EXPECT_EQ(1, asked);
    EXPECT_FALSE(playback->IsRunning());
    ASSERT_EQ(1u, SBoxes::texts.size());
    EXPECT_EQ("The selected JACK device is not currently available. Please select another device", SBoxes::texts[0]);
    // OK with another device: the next attempt plays on it.
    playback->SetDeviceUnavailableHandler([&] {
        ++asked;
        playback->GetChoices().outputDevice = playback->GetDeviceTable().FindByName("Null Output");
        return true;
    });
    EXPECT_TRUE(StartOn("JACK: system"));
    EXPECT_EQ(2, asked);
    EXPECT_EQ("Null Output", playback->GetOutputDeviceName());
    EXPECT_TRUE(playback->IsRunning());
}

TEST_F(PlaybackCore, FailedStartGivesBackTheDevice)
{
    audio.failStart = true;
    EXPECT_FALSE(StartOn("JACK: system"));
    EXPECT_EQ(0, audio.liveStreams);
    EXPECT_FALSE(playback->IsRunning());
    EXPECT_EQ("The JACK driver failed to start", SBoxes::texts.back());
    EXPECT_FALSE(StartOn("ALSA: hw:Card,0"));
    EXPECT_EQ(0, audio.liveStreams);
    audio.failStart = false;
    EXPECT_TRUE(StartOn("ALSA: hw:Card,0"));
    EXPECT_EQ(1, audio.liveStreams);
}

TEST_F(PlaybackCore, MidiQueuesTakeTheChosenChannelInArrivalOrder)
{
    playback->GetChoices().midiInputDevice = 1;
    struct SCase
    {
        int channel;
        std::vector<std::vector<uint8_t>> sent;
        std::vector<uint8_t> statuses; // of the events the effect receives, in order
    } cases[] = {
        {5, {{0x94, 60, 100}, {0x95, 61, 100}, {0x84, 60, 0}}, {0x94, 0x84}},
        {16, {{0x90, 60, 1}, {0x9F, 62, 2}, {0xBF, 1, 3}}, {0x9F, 0xBF}},
        // Omni: channel 1's messages first, then the others in channel order, each in arrival order.
        {17, {{0x93, 1, 1}, {0x90, 2, 2}, {0x93, 3, 3}, {0x90, 4, 4}}, {0x90, 0x90, 0x93, 0x93}},
        // Clock and system exclusive never pass; neither do stray data bytes.
        {17, {{0xF8}, {0xF0, 0x7E, 0xF7}, {0x40, 1}, {0x91, 5, 6}}, {0x91}},
    };
    for (const auto& c : cases)
    {
        playback->GetChoices().midiInputChannel = c.channel;
        ASSERT_TRUE(StartOn("Null Output"));
        ASSERT_NE(nullptr, midi.handler);
        EXPECT_EQ("ALSA: Keys 20:0", midi.openName);
        for (const auto& m : c.sent)
            midi.Send(m);
        audio.lastStream->Pump();
        std::vector<uint8_t> got;
        for (const auto& e : effect.lastEvents)
        {
            got.push_back(e.status);
            // Packed fields are read by value.
            const uint32_t offset = e.sampleOffset;
            const uint8_t data3 = e.data3;
            EXPECT_EQ(0u, offset);
            EXPECT_EQ(0, data3);
        }
        EXPECT_EQ(c.statuses, got) << "channel " << c.channel;
        // The next block has nothing left over.
        audio.lastStream->Pump();
        EXPECT_TRUE(effect.lastEvents.empty());
        playback->StopPlayback(true);
        EXPECT_EQ(0, midi.openPorts);
    }
    // Arrival order inside one channel, short messages read 0, and the cap of 255 per block.
    playback->GetChoices().midiInputChannel = 1;
    ASSERT_TRUE(StartOn("Null Output"));
    midi.Send({0xC0, 7});
    for (int i = 0; i < 300; ++i)
        midi.Send({0x90, static_cast<uint8_t>(i & 0x7F), 1});
    audio.lastStream->Pump();
    ASSERT_EQ(255u, effect.lastEvents.size());
    const SMidiEvent first = effect.lastEvents[0];
    EXPECT_EQ(0xC0, int(first.status));
    EXPECT_EQ(7, int(first.data1));
    EXPECT_EQ(0, int(first.data2));
    for (size_t i = 1; i < effect.lastEvents.size(); ++i)
        EXPECT_EQ(int((i - 1) & 0x7F), int(effect.lastEvents[i].data1));
}

// The JACK device's own MIDI input: its messages join the block they came in for, after those the
// other input filed, through the same channel choice and filters; a program change passes as it
// does from the other input.
TEST_F(PlaybackCore, JackDevicesOwnMidiInputJoinsTheBlocksEvents)
{
    playback->SetRunningSampleRate(48000);
    struct SCase
    {
        int channel;
        std::vector<std::vector<uint8_t>> other;  // from the chosen ALSA input
        std::vector<std::vector<uint8_t>> device; // from the device's own port
        std::vector<std::vector<uint8_t>> events; // status and data bytes the effect receives
    } cases[] = {
        {1, {}, {{0x90, 69, 100}, {0xC0, 3}, {0x80, 69, 0}}, {{0x90, 69, 100}, {0xC0, 3, 0}, {0x80, 69, 0}}},
        {1, {{0x90, 60, 1}}, {{0x90, 61, 2}}, {{0x90, 60, 1}, {0x90, 61, 2}}},
        {5, {}, {{0x94, 60, 100}, {0x95, 61, 100}}, {{0x94, 60, 100}}},
        {17, {}, {{0x93, 1, 1}, {0x90, 2, 2}}, {{0x90, 2, 2}, {0x93, 1, 1}}},
        // Clock, active sensing and stray data bytes never pass.
        {17, {}, {{0xF8}, {0xFE}, {0x40, 1}, {0x91, 5, 6}}, {{0x91, 5, 6}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channel);
        playback->GetChoices().midiInputDevice = c.other.empty() ? 0 : 1;
        playback->GetChoices().midiInputChannel = c.channel;
        ASSERT_TRUE(StartOn("JACK: system"));
        EXPECT_EQ("Velmora 3:Velmora 3 MIDI In", playback->GetDeviceMidiInputPort());
        for (const auto& m : c.other)
            midi.Send(m);
        audio.lastStream->deviceMidi = c.device;
        audio.lastStream->Pump();
        std::vector<std::vector<uint8_t>> got;
        for (const SMidiEvent e : effect.lastEvents)
            got.push_back({e.status, e.data1, e.data2});
        EXPECT_EQ(c.events, got);
        audio.lastStream->Pump();
        EXPECT_TRUE(effect.lastEvents.empty());
        playback->StopPlayback(true);
    }
    EXPECT_GT(playback->GetMidiMessageCount(), 0u);
}

// A JACK source chosen while the JACK device plays is connected to the device's own input (no
// client of its own), and taken off it at the stop; an ALSA source still opens apart, and a JACK
// source that does not connect gives no MIDI. On a device without an input of its own, a JACK
// source opens apart as before.
TEST_F(PlaybackCore, ChosenJackSourceConnectsToTheJackDevicesOwnInput)
{
    playback->SetRunningSampleRate(48000);
    midi.inputs = {"ALSA: Keys 20:0", "JACK: keys:out", "JACK: gone:out"};
    playback->RefreshMidiPorts();
    playback->GetChoices().midiInputDevice = 2;
    ASSERT_TRUE(StartOn("JACK: system"));
    CFakeStream* stream = audio.lastStream;
    EXPECT_EQ(std::vector<std::string>{"keys:out"}, stream->midiSources);
    EXPECT_EQ(0, midi.openPorts);
    EXPECT_EQ((std::vector<std::string>{"system:playback_1", "system:playback_2"}), stream->request.connectTo);
    stream->beforeStop = [&] { EXPECT_TRUE(stream->midiSources.empty()) << "still connected when the device stops"; };
    playback->StopPlayback(true);

    playback->GetChoices().midiInputDevice = 1;
    ASSERT_TRUE(StartOn("JACK: system"));
    EXPECT_TRUE(audio.lastStream->midiSources.empty());
    EXPECT_EQ(1, midi.openPorts);
    EXPECT_EQ("ALSA: Keys 20:0", midi.openName);
    playback->StopPlayback(true);
    EXPECT_EQ(0, midi.openPorts);

    playback->GetChoices().midiInputDevice = 3;
    ASSERT_TRUE(StartOn("JACK: system"));
    EXPECT_TRUE(audio.lastStream->midiSources.empty());
    EXPECT_EQ(0, midi.openPorts);
    playback->StopPlayback(true);

    playback->GetChoices().midiInputDevice = 2;
    ASSERT_TRUE(StartOn("Null Output"));
    EXPECT_EQ("", playback->GetDeviceMidiInputPort());
    EXPECT_EQ(1, midi.openPorts);
    EXPECT_EQ("JACK: keys:out", midi.openName);
    playback->StopPlayback(true);
}

TEST(StatusPanes, TextsOfThePanes)
{
    EXPECT_EQ("48.0 kHz", FormatRatePane(48000));
    EXPECT_EQ("88.2 kHz", FormatRatePane(88200));
    EXPECT_EQ("96.0 kHz", FormatRatePane(96000));
    EXPECT_EQ("44.1 kHz", FormatRatePane(50000));
    EXPECT_EQ("Idle", FormatVoicesPane(0));
    EXPECT_EQ("1 Voice", FormatVoicesPane(1));
    EXPECT_EQ("7 Voices", FormatVoicesPane(7));

    CStatusMeter meter;
    CStatusMeter::SPanes panes;
    // Nine records give nothing; the tenth gives the panes of the largest values.
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(meter.Record(1.0f + i, 0.25f, 1, panes));
    ASSERT_TRUE(meter.Record(12.345f, 0.5f, 1, panes));
    EXPECT_EQ("12.3 %", panes.cpu);
    EXPECT_EQ("-6.0 dB", panes.level);
    EXPECT_EQ("0.5", panes.peak);
    EXPECT_FLOAT_EQ(0.5f, meter.GetPeak());
    // A quieter round keeps the peak hold; full scale prints "0.0 dB".
    for (int i = 0; i < 9; ++i)
        meter.Record(0.0f, 0.1f, 1, panes);
    ASSERT_TRUE(meter.Record(0.0f, 1.0f, 1, panes));
    EXPECT_EQ("0.0 dB", panes.level);
    EXPECT_EQ("0 %", panes.cpu);
    EXPECT_EQ("1", panes.peak);
    // Exactly 0 is "-Inf" and clears the peak hold.
    for (int i = 0; i < 10; ++i)
        meter.Record(0.0f, 0.0f, 0, panes);
    EXPECT_EQ("-Inf", panes.level);
    EXPECT_EQ("", panes.peak);
    EXPECT_EQ(0.0f, meter.GetPeak());
}

TEST_F(PlaybackCore, RecordingOfThreeBlocksWritesAWholeWaveFile)
{
    // The writer alone: 3 x 512 frames give "data" 6144 and RIFF 6182.
    const std::string direct = Folder("direct") + "/direct.wav";
    {
        CWavFileWriter writer;
        ASSERT_EQ(0, writer.Open(direct.c_str(), 44100, 16, 2));
        std::vector<int16_t> block(1024, 3);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(0, writer.Write(block.data(), 512));
        ASSERT_EQ(0, writer.Close());
    }
    const SWavFile d = ReadWav(direct);
    EXPECT_EQ(6144u, d.dataSize);
    EXPECT_EQ(6182u, d.riffSize);

    // Through the render: "Rec" cleared while the third block renders still writes that block.
    const std::string path = Folder("wav") + "/take.wav";
    playback->GetValues().bufferedBlockSize = 512;
    playback->SetRunningSampleRate(44100);
    ASSERT_TRUE(StartOn("Null Output"));
    ASSERT_TRUE(playback->StartRecording(path.c_str()));
    EXPECT_TRUE(playback->IsRecording());
    audio.lastStream->Pump();
    audio.lastStream->Pump();
    effect.duringRender = [&] { playback->StopRecording(); };
    audio.lastStream->Pump();
    effect.duringRender = nullptr;
    EXPECT_FALSE(playback->IsRecording());
    audio.lastStream->Pump();
    playback->WaitForRecordingWritten();
    const SWavFile w = ReadWav(path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(6144u, w.dataSize);
    EXPECT_EQ(6182u, w.riffSize);
    EXPECT_EQ(w.fileSize, 46u + w.dataSize);
    EXPECT_EQ(18u, w.fmtSize);
    const uint32_t fmt[] = {w.format, w.channels, w.rate, w.bytesPerSecond, w.blockAlign, w.bits, w.extra};
    const uint32_t expected[] = {1, 2, 44100, 176400, 4, 16, 0};
    EXPECT_TRUE(std::equal(std::begin(fmt), std::end(fmt), std::begin(expected)));
    // Left 0.5, right -0.5 as 16-bit samples, in every frame of the three blocks.
    ASSERT_EQ(3072u, w.samples.size());
    for (size_t i = 0; i < w.samples.size(); i += 2)
    {
        ASSERT_NEAR(16384, w.samples[i], 1) << i;
        ASSERT_NEAR(-16384, w.samples[i + 1], 1) << i;
    }
    if (HaveSox())
    {
        EXPECT_EQ("44100 2 16 1536", SoxInfo(direct));
        EXPECT_EQ("44100 2 16 1536", SoxInfo(path));
    }
}

TEST_F(PlaybackCore, PlaybackStopLeavesAClosedFileAndTheNextStartDoesNotRecord)
{
    const std::string path = Folder("wav") + "/stop.wav";
    playback->GetValues().bufferedBlockSize = 256;
    ASSERT_TRUE(StartOn("Null Output"));
    ASSERT_TRUE(playback->StartRecording(path.c_str()));
    audio.lastStream->Pump();
    audio.lastStream->Pump();
    playback->StopPlayback(true);
    EXPECT_FALSE(playback->IsRecording());
    const SWavFile w = ReadWav(path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(2u * 256 * 4, w.dataSize);
    EXPECT_EQ(w.dataSize + 38, w.riffSize);
    if (HaveSox())
    {
        EXPECT_EQ("44100 2 16 512", SoxInfo(path));
    }
    ASSERT_TRUE(StartOn("Null Output"));
    audio.lastStream->Pump();
    EXPECT_EQ(w.fileSize, std::filesystem::file_size(path));
}

TEST_F(PlaybackCore, RecordCheckedWhileACloseIsPendingFinishesTheOldFileFirst)
{
    const std::string folder = Folder("wav");
    const std::string first = folder + "/first.wav", second = folder + "/second.wav";
    playback->GetValues().bufferedBlockSize = 128;
    ASSERT_TRUE(StartOn("Null Output"));
    ASSERT_TRUE(playback->StartRecording(first.c_str()));
    audio.lastStream->Pump();
    playback->StopRecording();
    // No block has ended since the request: the old file still waits for its close.
    ASSERT_TRUE(playback->StartRecording(second.c_str()));
    const SWavFile a = ReadWav(first);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(128u * 4, a.dataSize);
    EXPECT_EQ(a.dataSize + 38, a.riffSize);
    audio.lastStream->Pump();
    audio.lastStream->Pump();
    playback->StopPlayback(true);
    const SWavFile b = ReadWav(second);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(2u * 128 * 4, b.dataSize);
    // The first file was not touched again.
    EXPECT_EQ(a.fileSize, std::filesystem::file_size(first));
}

TEST_F(PlaybackCore, RecordingEndsWholeBeforeTheSizesWouldWrap)
{
    const std::string path = Folder("wav") + "/limit.wav";
    playback->GetValues().bufferedBlockSize = 128;
    ASSERT_TRUE(StartOn("Null Output"));
    ASSERT_TRUE(playback->StartRecording(path.c_str()));
    // The real limit is 4 GiB less the header; a lower one shows the same ending.
    playback->GetWavWriter().SetDataLimit(3 * 128 * 4 + 100);
    for (int i = 0; i < 5; ++i)
        audio.lastStream->Pump();
    // The writer thread ends the recording once it reaches the limit.
    while (playback->IsRecording())
        std::this_thread::yield();
    playback->WaitForRecordingWritten();
    const SWavFile w = ReadWav(path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(3u * 128 * 4, w.dataSize);
    EXPECT_EQ(w.dataSize + 38, w.riffSize);
    EXPECT_EQ(0xFFFFFFFFull - 38, CWavFileWriter::kMaxDataBytes);
}

// Sixty seconds recorded while another thread holds the effect's tree every two seconds, as a
// preset load does: the device callback never waits, allocates or touches the file (the writer
// thread does), and the file holds every block.
TEST_F(PlaybackCore, SixtySecondsRecordWholeWhileTheTreeIsHeldEveryTwoSeconds)
{
    const std::string path = Folder("wav") + "/long.wav";
    playback->GetValues().bufferedBlockSize = 512;
    playback->SetRunningSampleRate(44100);
    ASSERT_TRUE(StartOn("Null Output"));
    ASSERT_TRUE(playback->StartRecording(path.c_str()));
    const int blocks = 60 * 44100 / 512;
    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    std::atomic<int> rendered{0};
    std::atomic<bool> done{false};
    std::thread loader([&] {
        // Every two seconds of audio, the tree is held for a while (half a second of blocks).
        for (int next = 172; !done.load(); next += 172)
        {
            while (!done.load() && rendered.load() < next)
                std::this_thread::yield();
            std::lock_guard<std::recursive_mutex> hold(effect.treeLock);
            while (!done.load() && rendered.load() < next + 43)
                std::this_thread::yield();
        }
    });
    testsupport::ResetRealtimeViolations();
    {
        testsupport::CAudioThreadScope audio;
        for (int b = 0; b < blocks; ++b)
        {
            // Faster than real time: the test lets the writer keep up as a real device would.
            while (playback->GetRecordingBacklog() > playback->GetRecordingRingSize() / 2)
                std::this_thread::yield();
            testsupport::CProcessCallScope call;
            playback->RenderAudio(channels, 2, 512);
            rendered.fetch_add(1);
        }
    }
    done.store(true);
    loader.join();
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    playback->StopPlayback(true);
    EXPECT_EQ(0u, playback->GetRecordingOverflows());
    const SWavFile w = ReadWav(path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(uint32_t(blocks) * 512u * 4u, w.dataSize);
    EXPECT_EQ(w.dataSize + 38, w.riffSize);
    ASSERT_EQ(size_t(blocks) * 1024u, w.samples.size());
    for (size_t i = 0; i < w.samples.size(); i += 2)
        if (std::abs(w.samples[i] - 16384) > 1 || std::abs(w.samples[i + 1] + 16384) > 1)
        {
            ADD_FAILURE() << "frame " << i / 2 << " is " << w.samples[i] << ", " << w.samples[i + 1];
            break;
        }
}

// A recording started again at once after a stop, while the device renders on its own thread:
// the block that still saw the last recording finishes its copy before the ring is set afresh,
// so every take holds whole blocks of the effect's output and nothing else.
TEST_F(PlaybackCore, RecordingsRestartedWhileTheDeviceRendersHoldOnlyTheirOwnBlocks)
{
    constexpr int kBlock = 256, kTakes = 40;
    const std::string folder = Folder("restart");
    playback->GetValues().bufferedBlockSize = kBlock;
    playback->SetRunningSampleRate(44100);
    ASSERT_TRUE(StartOn("Null Output"));
    std::atomic<bool> done{false};
    std::thread device([&] {
        std::vector<float> left(kBlock), right(kBlock);
        float* channels[2] = {left.data(), right.data()};
        while (!done.load())
        {
            // A second of backlog at most (the ring holds four): the ring's own size is set by
            // the starts this test races, so it is not read here.
            while (!done.load() && playback->GetRecordingBacklog() > 2 * 44100)
                std::this_thread::yield();
            playback->RenderAudio(channels, 2, kBlock);
        }
    });
    for (int take = 0; take < kTakes; ++take)
    {
        const std::string path = folder + "/take" + std::to_string(take) + ".wav";
        ASSERT_TRUE(playback->StartRecording(path.c_str()));
        while (playback->GetRecordedSampleCount() < uint64_t(4 * kBlock * 2))
            std::this_thread::yield();
        playback->StopRecording();
    }
    // The last take ends with the device.
    done.store(true);
    device.join();
    playback->StopPlayback(true);
    for (int take = 0; take < kTakes; ++take)
    {
        const SWavFile w = ReadWav(folder + "/take" + std::to_string(take) + ".wav");
        ASSERT_TRUE(w.ok) << take;
        EXPECT_EQ(0u, w.samples.size() % (2 * kBlock)) << take;
        EXPECT_GE(w.samples.size(), size_t(4 * kBlock * 2)) << take;
        for (size_t i = 0; i + 1 < w.samples.size(); i += 2)
            if (std::abs(w.samples[i] - 16384) > 1 || std::abs(w.samples[i + 1] + 16384) > 1)
            {
                ADD_FAILURE() << "take " << take << " frame " << i / 2 << " is " << w.samples[i] << ", "
                              << w.samples[i + 1];
                break;
            }
    }
}

TEST_F(PlaybackCore, RecordingThatCannotBeCreatedDoesNotStart)
{
    ASSERT_TRUE(StartOn("Null Output"));
    const std::string path = Folder("wav") + "/missing-folder/take.wav";
    EXPECT_FALSE(playback->StartRecording(path.c_str()));
    EXPECT_FALSE(playback->IsRecording());
    audio.lastStream->Pump();
}

TEST_F(PlaybackCore, RenderExceptionLeavesEveryLockFree)
{
    ASSERT_TRUE(StartOn("Null Output"));
    effect.throwInRender = true;
    const auto out = audio.lastStream->Pump();
    EXPECT_TRUE(playback->HasError());
    EXPECT_TRUE(playback->IsTerminateRequested());
    EXPECT_EQ(0.0f, out[0][0]);
    EXPECT_EQ(0, effect.lockDepth);
    // Another thread can take the tree lock, and the stop with the audio lock returns.
    bool treeFree = false;
    std::thread([&] {
        treeFree = effect.treeLock.try_lock();
        if (treeFree)
            effect.treeLock.unlock();
    }).join();
    EXPECT_TRUE(treeFree);
    EXPECT_TRUE(playback->StopPlayback(true));
    EXPECT_EQ(0, audio.liveStreams);
}

TEST_F(PlaybackCore, StopWithoutTheAudioLockFreesNothingWhileABlockRenders)
{
    const std::string path = Folder("wav") + "/terminate.wav";
    playback->GetValues().bufferedBlockSize = 256;
    ASSERT_TRUE(StartOn("Null Output"));
    ASSERT_TRUE(playback->StartRecording(path.c_str()));
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    effect.duringRender = [&] {
        std::unique_lock<std::mutex> hold(m);
        inside = true;
        cv.notify_all();
        cv.wait(hold, [&] { return release; });
    };
    CFakeStream* stream = audio.lastStream;
    std::thread device([&] { stream->Pump(); });
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return inside; });
    }
    // Terminate's stop: it must wait for the device stop, which waits for the block in progress.
    std::atomic<bool> stopped {false};
    bool stopping = false;
    stream->beforeStop = [&] {
        std::lock_guard<std::mutex> hold(m);
        stopping = true;
        cv.notify_all();
    };
    std::thread gui([&] {
        playback->StopPlayback(false);
        stopped.store(true);
    });
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return stopping; });
        EXPECT_FALSE(stopped.load());
        release = true;
    }
    cv.notify_all();
    device.join();
    gui.join();
    EXPECT_TRUE(stopped.load());
    // The block that was rendering reached the file before it was closed.
    const SWavFile w = ReadWav(path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(256u * 4, w.dataSize);
    EXPECT_EQ(w.dataSize + 38, w.riffSize);
}

TEST_F(PlaybackCore, TempoControlOnlySetsTheTimeInformation)
{
    CFakeEffect timed(&playback->GetTimeInfo());
    playback->SetEffect(&timed);
    ASSERT_TRUE(StartOn("Null Output"));
    playback->SetTempo(140.0f);
    EXPECT_EQ(0, timed.blocks); // nothing reached the effect from the GUI thread
    audio.lastStream->Pump();
    EXPECT_EQ(140.0f, timed.lastTempo);
    playback->StopPlayback(true);
    playback->SetEffect(&effect);
}

namespace
{
// What an output port was sent; its sends wait at a gate, so that the ring can be filled behind
// the first.
struct SGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool inSend {false};
    bool closed {false};
    bool released {false};
    std::vector<std::vector<uint8_t>> sent;
};

class CGatedOutput : public IMidiOutputPort
{
public:
    explicit CGatedOutput(SGate& gate) : m_gate(gate) {}
    bool Send(const uint8_t* bytes, size_t length) override
    {
        std::unique_lock<std::mutex> hold(m_gate.mutex);
        m_gate.inSend = true;
        m_gate.changed.notify_all();
        m_gate.changed.wait(hold, [this] { return m_gate.released; });
        m_gate.sent.emplace_back(bytes, bytes + length);
        return true;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> hold(m_gate.mutex);
        m_gate.closed = true;
    }

private:
    SGate& m_gate;
};
} // namespace

// The render's side of the MIDI output takes whole messages of their own length into its ring
// without allocating or locking; a full ring drops and counts; the sender keeps the order and
// sends what is queued before it stops.
TEST(MidiOutputSender, RingKeepsOrderDropsWhenFullAndDrainsAtStop)
{
    struct SLength
    {
        uint8_t status;
        size_t length;
    } lengths[] = {{0x45, 0}, {0x90, 3}, {0x8F, 3}, {0xB3, 3}, {0xC0, 2}, {0xD5, 2}, {0xE0, 3},
                   {0xF0, 0}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF7, 0}, {0xF8, 1}, {0xFF, 1}};
    for (const auto& l : lengths)
        EXPECT_EQ(l.length, GetMidiMessageLength(l.status)) << int(l.status);

    CMidiOutputSender sender;
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_FALSE(sender.Post(note, 3)) << "nothing is open";
    SGate port;
    sender.Start(std::make_unique<CGatedOutput>(port));
    ASSERT_TRUE(sender.IsOpen());

    uint32_t posted = 0;
    {
        testsupport::CAudioThreadScope audioThread;
        testsupport::CProcessCallScope call;
        testsupport::ResetRealtimeViolations();
        // A message of another length than its status gives, and a lone data byte, are refused.
        EXPECT_FALSE(sender.Post(note, 2));
        const uint8_t data[1] = {0x40};
        EXPECT_FALSE(sender.Post(data, 1));
        ASSERT_TRUE(sender.Post(note, 3));
        ++posted;
        sender.Wake();
        EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    }
    {
        std::unique_lock<std::mutex> hold(port.mutex);
        ASSERT_TRUE(port.changed.wait_for(hold, std::chrono::seconds(10), [&] { return port.inSend; }));
    }
    {
        testsupport::CAudioThreadScope audioThread;
        testsupport::CProcessCallScope call;
        testsupport::ResetRealtimeViolations();
        // The first message is held in the port: the ring still counts it.
        for (uint32_t i = 1; i < CMidiOutputSender::kCapacity; ++i)
        {
            const uint8_t cc[3] = {0xB0, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128)};
            ASSERT_TRUE(sender.Post(cc, 3)) << i;
            ++posted;
        }
        EXPECT_FALSE(sender.Post(note, 3));
        EXPECT_EQ(1u, sender.GetDroppedCount());
        sender.Wake();
        EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    }
    {
        std::lock_guard<std::mutex> hold(port.mutex);
        port.released = true;
        port.changed.notify_all();
    }
    sender.Stop();
    EXPECT_FALSE(sender.IsOpen());
    EXPECT_TRUE(port.closed);
    EXPECT_EQ(posted, sender.GetSentCount());
    ASSERT_EQ(posted, static_cast<uint32_t>(port.sent.size()));
    EXPECT_EQ((std::vector<uint8_t> {0x90, 60, 100}), port.sent[0]);
    for (uint32_t i = 1; i < posted; ++i)
        ASSERT_EQ((std::vector<uint8_t> {0xB0, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128)}),
                  port.sent[i])
            << i;
    EXPECT_FALSE(sender.Post(note, 3));
}
