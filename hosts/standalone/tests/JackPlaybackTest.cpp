// The playback core on a real JACK server (the dummy driver under a name of this test's own): the
// initial preset plays A4 from a virtual JACK MIDI port and the recording is read back and measured.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/prctl.h>
#include <fcntl.h>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "dsp/Fft.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "hosts/standalone/StandalonePlayback.h"
#include "hosts/standalone/Vst2EffectAdapter.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/standalone/tests/JackServer.h"
#include "hosts/standalone/tests/WavReadBack.h"
#include "modules/SoundModules.h"

extern char** environ;

using standalonetest::CJackServer;
using standalonetest::HaveJackd;

namespace
{
constexpr int kRate = 48000;

// The frequency of the strongest bin of a Blackman-Harris windowed stretch, refined between its neighbours.
double PeakFrequency(const std::vector<float>& x, int size)
{
    CFFT fft(size, 0);
    std::vector<float> windowed(static_cast<size_t>(size)), spectrum(2 * static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
    {
        const double t = 2.0 * M_PI * i / size;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        windowed[size_t(i)] = static_cast<float>(w * x[size_t(i)]);
    }
    fft.Forward(windowed.data(), spectrum.data());
    std::vector<double> power(static_cast<size_t>(size) / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = double(spectrum[2 * k]) * spectrum[2 * k] + double(spectrum[2 * k + 1]) * spectrum[2 * k + 1];
    size_t peak = 1;
    for (size_t k = 1; k + 1 < power.size(); ++k)
        if (power[k] > power[peak])
            peak = k;
    const double a = std::log(power[peak - 1] + 1e-30), b = std::log(power[peak] + 1e-30), c = std::log(power[peak + 1] + 1e-30);
    const double d = a - 2.0 * b + c;
    return (double(peak) + (d != 0.0 ? 0.5 * (a - c) / d : 0.0)) * kRate / size;
}

// Checks the condition until it holds, doing `between` after each miss. The limit only ends a test
// whose condition never comes: a loaded machine may take long, and no step counts on time.
template <class Condition, class Between>
bool WaitFor(Condition condition, Between between)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        between();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

template <class Condition>
bool WaitFor(Condition condition)
{
    return WaitFor(condition, [] {});
}

// Waits until the port has a connection.
bool WaitForConnection(const char* portName)
{
    jack_status_t status {};
    jack_client_t* client = jack_client_open("velmora-watch", JackNoStartServer, &status);
    if (!client)
        return false;
    const bool connected = WaitFor([&] {
        jack_port_t* port = jack_port_by_name(client, portName);
        return port && jack_port_connected(port) > 0;
    });
    jack_client_close(client);
    return connected;
}

class JackPlayback : public enginetest::EngineFixture
{
};
} // namespace

TEST_F(JackPlayback, InitialPresetPlaysA4FromJackMidiIntoTheRecording)
{
    if (!HaveJackd())
        GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs jackd2)";
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the render misses the server's 5 ms period and the server drops
    // the client, so nothing sounds; the normal and address-sanitizer runs play it.
    GTEST_SKIP() << "the render cannot keep the JACK server's period under ThreadSanitizer";
#endif
    const std::string server = "velmora-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    CJackServer jack;
    ASSERT_TRUE(jack.Start(server)) << "jackd did not start";

    RegisterSoundModules();
    CMidiSynthEngine* engine = StartEngine(kRate);
    ASSERT_NE(nullptr, engine);
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    ASSERT_NE(nullptr, synth);
    synth->SetSampleRate(kRate, 1);
    synth->SetTransportInfo(120, -1, 4, 4);

    // The keyboard: a virtual JACK MIDI port of the test's own, closed before the server ends.
    auto keysOwner = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "VelmoraKeys");
    RtMidiOut& keys = *keysOwner;
    keys.openVirtualPort("keys");

    auto audio = CreateSystemAudio();
    auto midi = CreateSystemMidi();
    {
        CStandalonePlayback playback(*audio, *midi);
        // The VST2 effect, as the program hosts it; it removes the instance when it ends.
        CVst2EffectAdapter effect(synth, engine, &playback.GetTimeInfo());
        playback.SetEffect(&effect);
        // Playback stops before the effect goes, also when an assertion leaves the scope early.
        struct SStopFirst
        {
            CStandalonePlayback& playback;
            ~SStopFirst() { playback.StopPlayback(true); }
        } stopFirst{playback};
        int scanState = 0;
        playback.BuildDeviceTable({[&] { return scanState; }, [&](int s) { scanState = s; }, [] {}});
        const int device = playback.GetDeviceTable().FindByName("JACK: system");
        ASSERT_GE(device, 0);
        const SDeviceEntry* entry = playback.GetDeviceTable().Get(device);
        EXPECT_EQ(256, entry->preferredBufferSize);
        EXPECT_TRUE(entry->SupportsRate(48000));
        EXPECT_STREQ("system:playback_1", entry->outputNames[0]);
        int midiDevice = -1;
        const auto& inputs = playback.GetMidiNames().inputs;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i].rfind("JACK: ", 0) == 0 && inputs[i].find("VelmoraKeys") != std::string::npos)
                midiDevice = static_cast<int>(i) + 1;
        ASSERT_GT(midiDevice, 0) << "the virtual port is not listed";
        SStandaloneChoices& choices = playback.GetChoices();
        choices.outputDevice = device;
        choices.midiInputDevice = midiDevice;
        choices.midiInputChannel = 17;
        playback.SetRunningSampleRate(kRate);
        ASSERT_TRUE(playback.StartPlayback());
        EXPECT_EQ(256, playback.GetBlockSize());

        // The keys reach the program once the server has connected its input to them and a message
        // has come through (all notes off, which sounds nothing).
        ASSERT_TRUE(WaitForConnection("VelmoraKeys:keys")) << "the MIDI input never connected";
        const std::vector<unsigned char> allNotesOff {0xB0, 0x7B, 0};
        ASSERT_TRUE(WaitFor([&] { return playback.GetMidiMessageCount() > 0; },
                            [&] { keys.sendMessage(&allNotesOff); }))
            << "no MIDI came through";

        // Every wait below counts the recording's own frames, not time, so a late server or a
        // slow render makes the test slower, never shorter.
        const auto recorded = [&] { return playback.GetRecordedSampleCount() / 2; };
        const std::string path = testsupport::FreshTestFolder("jack").string() + "/a4.wav";
        ASSERT_TRUE(playback.StartRecording(path.c_str()));
        ASSERT_TRUE(WaitFor([&] { return recorded() >= uint64_t(kRate) * 2 / 5; })) << "nothing was recorded";
        const std::vector<unsigned char> on {0x90, 69, 100};
        keys.sendMessage(&on);
        ASSERT_TRUE(WaitFor([&] { return playback.GetLevel() >= 0.01f; })) << "the note never sounded";
        // Held for a second of recording from the moment it sounds.
        const uint64_t sounding = recorded();
        ASSERT_TRUE(WaitFor([&] { return recorded() >= sounding + kRate; }));
        const std::vector<unsigned char> off {0x80, 69, 0};
        keys.sendMessage(&off);
        const uint64_t released = recorded();
        ASSERT_TRUE(WaitFor([&] { return recorded() >= released + kRate / 5; }));
        EXPECT_EQ(0u, playback.GetRecordingOverflows());
        playback.StopPlayback(true);
        EXPECT_FALSE(playback.IsRecording());

        const standalonetest::SWavFile w = standalonetest::ReadWav(path);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(48000u, w.rate);
        EXPECT_EQ(2u, w.channels);
        EXPECT_EQ(16u, w.bits);
        EXPECT_EQ(w.dataSize + 38, w.riffSize);
        EXPECT_EQ(46u + w.dataSize, w.fileSize);
        EXPECT_EQ(0u, w.dataSize % (256 * 4));
        if (standalonetest::HaveSox())
        {
            EXPECT_EQ("48000 2 16 " + std::to_string(w.dataSize / 4), standalonetest::SoxInfo(path));
        }

        std::vector<float> left;
        for (size_t i = 0; i < w.samples.size(); i += 2)
            left.push_back(w.samples[i] / 32768.0f);
        size_t onset = 0;
        while (onset < left.size() && std::fabs(left[onset]) < 0.01f)
            ++onset;
        ASSERT_LT(onset, left.size()) << "nothing sounded";
        // Silent before the note (which came 0.4 s into the recording).
        EXPECT_GT(onset, static_cast<size_t>(kRate / 5));
        for (size_t i = 0; i + 64 < onset; ++i)
            ASSERT_LE(std::fabs(left[i]), 1.0f / 32768.0f) << i;
        // Loud and at 440 Hz while held.
        constexpr int kFft = 32768;
        const size_t from = onset + kRate / 10;
        ASSERT_GE(left.size(), from + kFft);
        double sum = 0.0;
        for (size_t i = from; i < from + kFft; ++i)
            sum += double(left[i]) * left[i];
        EXPECT_GT(std::sqrt(sum / kFft), 0.02);
        std::vector<float> stretch(left.begin() + static_cast<long>(from), left.begin() + static_cast<long>(from + kFft));
        EXPECT_NEAR(440.0, PeakFrequency(stretch, kFft), 1.0);
    }
    keys.closePort();
    keysOwner.reset();
    jack.Stop();
}

// The server ends while the program plays on it: the stop that follows returns (the client is
// given up without waiting for a server that is gone), and playback can start again on another
// device.
TEST(JackPlaybackServerGone, StopAfterTheServerEndedReturns)
{
    if (!HaveJackd())
        GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs jackd2)";
    CJackServer jack;
    ASSERT_TRUE(jack.Start(standalonetest::UniqueJackServerName())) << "jackd did not start";
    auto audio = CreateSystemAudio();
    auto midi = CreateSystemMidi();
    standalonetest::CFakeEffect effect;
    CStandalonePlayback playback(*audio, *midi);
    playback.SetEffect(&effect);
    int scanState = 0;
    playback.BuildDeviceTable({[&] { return scanState; }, [&](int s) { scanState = s; }, [] {}});
    const int device = playback.GetDeviceTable().FindByName("JACK: system");
    ASSERT_GE(device, 0);
    playback.GetChoices().outputDevice = device;
    playback.SetRunningSampleRate(kRate);
    ASSERT_TRUE(playback.StartPlayback());
    ASSERT_TRUE(WaitFor([&] { return playback.GetLevel() > 0.0f; })) << "the device never rendered";
    jack.Stop();
    EXPECT_TRUE(playback.StopPlayback(true));
    EXPECT_FALSE(playback.IsRunning());
    playback.GetChoices().outputDevice = playback.GetDeviceTable().FindByName(GetNullOutputName());
    ASSERT_GE(playback.GetChoices().outputDevice, 0);
    EXPECT_TRUE(playback.StartPlayback());
    EXPECT_TRUE(playback.StopPlayback(true));
}
