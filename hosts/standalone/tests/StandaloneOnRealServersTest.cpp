// The standalone program's windows against real servers: its first start on a running JACK server
// (the dummy driver at 48 kHz, under a name of the test's own) with the system's device layer, and
// its message boxes as real windows on a virtual X server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "hosts/standalone/MessageBoxDialog.h"
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/standalone/tests/JackServer.h"
#include "modules/SoundModules.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/VirtualX11Server.h"

using namespace standalonetest;
using namespace mfc;

namespace
{
std::vector<std::string> g_texts;
int AnswerBox(const SMessageBoxRequest& request, void*)
{
    g_texts.emplace_back(request.text);
    return GetMessageBoxDefaultResult(request.type);
}

int FindRow(const CComboBox& combo, const std::string& part)
{
    for (int i = 0; i < combo.GetCount(); ++i)
        if (combo.GetLBText(i).find(part) != std::string::npos)
            return i;
    return -1;
}

class StandaloneOnRealServers : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        RegisterSoundModules();
        g_texts.clear();
    }
    void TearDown() override
    {
        dialog.reset();
        CDialog::SetModalHook(nullptr);
        SetMessageBoxHandler(nullptr, nullptr);
        CDialog::SetOffscreen(false);
        enginetest::EngineFixture::TearDown();
    }
    std::unique_ptr<CVelmoraStandAloneMFCDlg> dialog;
};

// Ends the program's window before the audio and MIDI systems, the server and the fake devices
// that it plays on go out of scope: a failed assertion returns from the test with them
// destroyed first, and the window's playback (its threads, its JACK client) would outlive them.
struct SEndDialogFirst
{
    std::unique_ptr<CVelmoraStandAloneMFCDlg>& dialog;
    ~SEndDialogFirst() { dialog.reset(); }
};
}  // namespace

// First start with a JACK server running at 48 kHz: the setup dialog offers the server's rate, OK
// plays at it; a MIDI port made after start-up is listed when the setup dialog opens again.
TEST_F(StandaloneOnRealServers, FirstStartOnJackTakesTheServersRateAndListsLaterPorts)
{
    if (!HaveJackd())
        GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs jackd2)";
    CJackServer jack;
    ASSERT_TRUE(jack.Start(UniqueJackServerName())) << "jackd did not start";
    CDialog::SetOffscreen(true);
    SetMessageBoxHandler(&AnswerBox, nullptr);
    auto audio = CreateSystemAudio();
    auto midi = CreateSystemMidi();
    SEndDialogFirst endFirst{dialog};
    {
        int setups = 0;
        CDialog::SetModalHook([&](CDialog& setup) {
            ++setups;
            auto* output = setup.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice);
            ASSERT_NE(output, nullptr);
            const int jackRow = FindRow(*output, "JACK: ");
            ASSERT_GE(jackRow, 0) << "the running server is not listed";
            output->SelectByUser(jackRow);
            EXPECT_EQ(1, setup.IsDlgButtonChecked(CIOSetupDialog::kRate48));
            EXPECT_FALSE(setup.GetDlgItem(CIOSetupDialog::kRate44)->IsWindowEnabled());
            setup.OnOK();
        });
        dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(*audio, *midi);
        ASSERT_TRUE(dialog->Create(nullptr));
        EXPECT_EQ(1, setups);
        EXPECT_TRUE(g_texts.empty()) << g_texts.front();
        EXPECT_TRUE(dialog->GetPlayback().IsRunning());
        EXPECT_EQ(48000, dialog->GetPlayback().GetRunningSampleRate());
        EXPECT_EQ(48000, GetEngineSampleRate());
        EXPECT_EQ("48.0 kHz", dialog->GetStatusBar()->GetPaneText(0));

        // A keyboard plugged in now.
        auto late = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "VelmoraLateKeys");
        late->openVirtualPort("keys");
        int shown = 0;
        CDialog::SetModalHook([&](CDialog& setup) {
            ++shown;
            auto* input = setup.GetItem<CComboBox>(CIOSetupDialog::kInputDevice);
            ASSERT_NE(input, nullptr);
            const int row = FindRow(*input, "VelmoraLateKeys");
            EXPECT_GT(row, 0) << "a port made after start-up is not listed";
            if (row > 0)
                input->SelectByUser(row);
            setup.OnOK();
        });
        dialog->ShowIOSetup();
        EXPECT_EQ(1, shown);
        EXPECT_NE(std::string::npos, dialog->GetStatusBar()->GetPaneText(1).find("VelmoraLateKeys"));
        dialog->StopPlayback(true);
        dialog.reset();
        late->closePort();
    }
    audio.reset();
    midi.reset();
    jack.Stop();
}

// MIDI out on a running JACK server: a port of the test's own is listed as an output in the setup
// dialog, and once "Enable MIDI Output" is on the layer's notes arrive there; none came while it was
// off.
TEST_F(StandaloneOnRealServers, MidiOutputReachesAJackPort)
{
    if (!HaveJackd())
        GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs jackd2)";
    CJackServer jack;
    ASSERT_TRUE(jack.Start(UniqueJackServerName())) << "jackd did not start";
    CDialog::SetOffscreen(true);
    SetMessageBoxHandler(&AnswerBox, nullptr);
    auto monitor = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "VelmoraMonitor");
    monitor->openVirtualPort("in");
    auto audio = CreateSystemAudio();
    auto midi = CreateSystemMidi();
    SEndDialogFirst endFirst{dialog};
    {
        CDialog::SetModalHook([&](CDialog& setup) {
            auto* output = setup.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice);
            ASSERT_NE(output, nullptr);
            // The server's own ports (the test's MIDI client has none for audio).
            const int jackRow = FindRow(*output, "JACK: system");
            ASSERT_GE(jackRow, 0) << "the running server is not listed";
            output->SelectByUser(jackRow);
            auto* midiOutput = setup.GetItem<CComboBox>(CIOSetupDialog::kMidiOutputDevice);
            ASSERT_NE(midiOutput, nullptr);
            EXPECT_EQ("No Output", midiOutput->GetLBText(0));
            const int row = FindRow(*midiOutput, "VelmoraMonitor:in");
            ASSERT_GT(row, 0) << "the test's port is not listed as an output";
            EXPECT_EQ(0u, midiOutput->GetLBText(row).rfind("JACK: ", 0));
            midiOutput->SelectByUser(row);
            setup.OnOK();
        });
        dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(*audio, *midi);
        ASSERT_TRUE(dialog->Create(nullptr));
        ASSERT_TRUE(dialog->GetPlayback().IsRunning());
        ASSERT_TRUE(dialog->GetPlayback().GetMidiOutput().IsOpen());
        EXPECT_NE(std::string::npos, dialog->GetPlayback().GetMidiOutputName().find("VelmoraMonitor:in"));

        CParameter* channel = dialog->GetSynthInstance()->GetRoot()->FindParameter("L1.mout");
        ASSERT_NE(channel, nullptr);
        channel->SetIntValue(1);
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        ASSERT_NE(engine, nullptr);
        auto play = [&](uint8_t status, uint8_t key) {
            const uint8_t bytes[3] = {status, key, static_cast<uint8_t>(status == 0x90 ? 100 : 0)};
            dialog->GetPlayback().OnMidiMessage(bytes, 3);
        };
        engine->SetGlobalSetting(kSettingMidiOutput, 0);
        play(0x90, 60);
        play(0x80, 60);
        // Played until it arrives (bounded): a loaded machine may take a while to run the cycles.
        std::vector<unsigned char> message;
        std::vector<std::vector<unsigned char>> received;
        bool arrived = false;
        for (int round = 0; round < 100 && !arrived; ++round)
        {
            if (round == 1)
                engine->SetGlobalSetting(kSettingMidiOutput, 1);
            if (round >= 1)
                play(0x90, 69);
            for (int wait = 0; wait < 20 && !arrived; ++wait)
            {
                monitor->getMessage(&message);
                if (message.empty())
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                received.push_back(message);
                arrived = message.size() == 3 && message[0] == 0x90 && message[1] == 69;
            }
            if (round >= 1)
                play(0x80, 69);
        }
        ASSERT_TRUE(arrived) << "no note reached the JACK port";
        EXPECT_NEAR(100, received.back()[2], 1);
        for (const auto& m : received)
            EXPECT_NE(60, m.size() > 1 ? m[1] : 0) << "a note went out while the output was off";
        EXPECT_TRUE(g_texts.empty()) << g_texts.front();
        dialog->StopPlayback(true);
        EXPECT_FALSE(dialog->GetPlayback().GetMidiOutput().IsOpen());
        dialog.reset();
    }
    monitor->closePort();
    monitor.reset();
    audio.reset();
    midi.reset();
    jack.Stop();
}

namespace
{
// Checks the condition until it holds, doing `between` after each miss; the limit only ends a test
// whose condition never comes.
template <class Condition, class Between>
bool WaitFor(Condition condition, Between between)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        between();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The full names of the server's ports of a type and direction whose names match a pattern.
std::vector<std::string> Ports(jack_client_t* client, const char* pattern, const char* type, unsigned long flags)
{
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(client, pattern, type, flags))
    {
        for (int i = 0; ports[i]; ++i)
            names.emplace_back(ports[i]);
        jack_free(ports);
    }
    return names;
}

// A JACK patchbay as a user has one: a client of its own that lists and connects ports.
struct SPatchbay
{
    jack_client_t* client {nullptr};
    SPatchbay()
    {
        jack_status_t status {};
        client = jack_client_open("velmora-patchbay", JackNoStartServer, &status);
    }
    ~SPatchbay()
    {
        if (client)
            jack_client_close(client);
    }
};
}  // namespace

// With the JACK device playing and no MIDI input chosen, the program's one JACK client already has
// its MIDI input port beside its audio ports: a keyboard patched to it by hand plays, and choosing
// that keyboard in the setup dialog connects it there instead of making a second client.
TEST_F(StandaloneOnRealServers, JackClientHasItsMidiInputFromTheStartAndPlaysWhatIsPatchedToIt)
{
    if (!HaveJackd())
        GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs jackd2)";
    CJackServer jack;
    ASSERT_TRUE(jack.Start(UniqueJackServerName())) << "jackd did not start";
    CDialog::SetOffscreen(true);
    SetMessageBoxHandler(&AnswerBox, nullptr);
    auto keys = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "VelmoraPatchKeys");
    keys->openVirtualPort("keys");
    auto audio = CreateSystemAudio();
    auto midi = CreateSystemMidi();
    SPatchbay patchbay;
    ASSERT_NE(patchbay.client, nullptr);
    SEndDialogFirst endFirst{dialog};
    {
        CDialog::SetModalHook([&](CDialog& setup) {
            auto* output = setup.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice);
            ASSERT_NE(output, nullptr);
            const int jackRow = FindRow(*output, "JACK: system");
            ASSERT_GE(jackRow, 0) << "the running server is not listed";
            output->SelectByUser(jackRow);
            auto* input = setup.GetItem<CComboBox>(CIOSetupDialog::kInputDevice);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(0, input->GetCurSel()) << "a MIDI input is chosen already";
            setup.OnOK();
        });
        dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(*audio, *midi);
        ASSERT_TRUE(dialog->Create(nullptr));
        CStandalonePlayback& playback = dialog->GetPlayback();
        ASSERT_TRUE(playback.IsRunning());
        EXPECT_EQ("PC Keyboard", playback.GetMidiInputName());

        // One client, "Velmora 3", with its two audio outputs and its MIDI input; no other.
        const std::string port = playback.GetDeviceMidiInputPort();
        EXPECT_EQ("Velmora 3:Velmora 3 MIDI In", port);
        EXPECT_EQ(std::vector<std::string>{port}, Ports(patchbay.client, "^Velmora 3", JACK_DEFAULT_MIDI_TYPE, 0));
        EXPECT_EQ((std::vector<std::string>{"Velmora 3:outport 0", "Velmora 3:outport 1"}),
                  Ports(patchbay.client, "^Velmora 3", JACK_DEFAULT_AUDIO_TYPE, 0));
        EXPECT_TRUE(Ports(patchbay.client, "^Velmora 3-", nullptr, 0).empty()) << "a second client";
        jack_port_t* input = jack_port_by_name(patchbay.client, port.c_str());
        ASSERT_NE(input, nullptr);
        EXPECT_TRUE(jack_port_flags(input) & JackPortIsInput);

        // Patched by hand; the keys reach the program once a message has come through (all notes off).
        ASSERT_EQ(0, jack_connect(patchbay.client, "VelmoraPatchKeys:keys", port.c_str()));
        const std::vector<unsigned char> allNotesOff {0xB0, 0x7B, 0};
        ASSERT_TRUE(WaitFor([&] { return playback.GetMidiMessageCount() > 0; }, [&] { keys->sendMessage(&allNotesOff); }))
            << "no MIDI came through the patched port";
        const std::vector<unsigned char> on {0x90, 69, 100}, off {0x80, 69, 0};
        keys->sendMessage(&on);
        EXPECT_TRUE(WaitFor([&] { return playback.GetLevel() >= 0.01f && playback.GetActiveVoiceCount() > 0; }, [] {}))
            << "the note never sounded";
        keys->sendMessage(&off);
        ASSERT_TRUE(WaitFor([&] { return playback.GetLevel() < 0.001f; }, [] {})) << "the note never ended";

        // Chosen in the setup dialog: connected to the same port, still one client.
        int shown = 0;
        CDialog::SetModalHook([&](CDialog& setup) {
            ++shown;
            auto* combo = setup.GetItem<CComboBox>(CIOSetupDialog::kInputDevice);
            ASSERT_NE(combo, nullptr);
            const int row = FindRow(*combo, "VelmoraPatchKeys:keys");
            ASSERT_GT(row, 0) << "the keyboard is not listed";
            combo->SelectByUser(row);
            setup.OnOK();
        });
        dialog->ShowIOSetup();
        EXPECT_EQ(1, shown);
        ASSERT_TRUE(playback.IsRunning());
        EXPECT_EQ("JACK: VelmoraPatchKeys:keys", playback.GetMidiInputName());
        EXPECT_EQ(port, playback.GetDeviceMidiInputPort());
        EXPECT_TRUE(Ports(patchbay.client, "^Velmora 3-", nullptr, 0).empty()) << "a second client";
        input = jack_port_by_name(patchbay.client, port.c_str());
        ASSERT_NE(input, nullptr);
        EXPECT_TRUE(jack_port_connected_to(input, "VelmoraPatchKeys:keys"));
        const uint32_t before = playback.GetMidiMessageCount();
        ASSERT_TRUE(WaitFor([&] { return playback.GetMidiMessageCount() > before; }, [&] { keys->sendMessage(&allNotesOff); }));
        keys->sendMessage(&on);
        EXPECT_TRUE(WaitFor([&] { return playback.GetLevel() >= 0.01f && playback.GetActiveVoiceCount() > 0; }, [] {}))
            << "the chosen keyboard's note never sounded";
        keys->sendMessage(&off);
        EXPECT_TRUE(g_texts.empty()) << g_texts.front();
        dialog->StopPlayback(true);
        dialog.reset();
    }
    keys->closePort();
    keys.reset();
    audio.reset();
    midi.reset();
    jack.Stop();
}

// A device that does not open is reported in a message box that is a real window of the program,
// owned by its main window, before the setup dialog asks for another device.
TEST_F(StandaloneOnRealServers, FailingDeviceShowsItsMessageAsAWindow)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs xvfb)";
    testsupport::CVirtualX11Server server;
    ASSERT_TRUE(server.start());
    Display* display = nullptr;
    for (int i = 0; i < 100 && !display; ++i)
        if (!(display = XOpenDisplay(nullptr)))
            usleep(20000);
    ASSERT_NE(display, nullptr);
    InstallStandaloneMessageBoxes();

    CFakeAudio audio;
    CFakeMidi midi;
    audio.devices[EAudioApi::kJack] = {Device(EAudioApi::kJack, 0, "system", {48000}, 2, 256)};
    audio.failOpen = {{EAudioApi::kJack, 0}};
    struct SSeen
    {
        bool viewable = false;
        Window owner = 0;
        std::string text;
    } seen;
    std::vector<std::string> modals;
    CDialog::SetModalHook([&](CDialog& d) {
        // The installed data's skin has no window to build: the editor says so and stays closed.
        if (d.GetCaption() == "Velmora 3" &&
            d.GetDlgItemText(CMessageBoxDialog::kFirstLine).rfind("Skin could not be loaded", 0) == 0)
        {
            d.OnOK();
            return;
        }
        modals.push_back(d.GetCaption());
        if (d.GetCaption() == "Velmora I/O Setup")
        {
            // First start: the JACK device, which then does not open; afterwards Cancel.
            if (modals.size() == 1)
                d.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice)->SelectByUser(0);
            modals.size() == 1 ? d.OnOK() : d.OnCancel();
            return;
        }
        // The box: a top-level window of that title, mapped (waited for, bounded), on the main window.
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        for (int attempt = 0; attempt < 200 && !seen.viewable; ++attempt)
        {
            XSync(display, False);
            if (XQueryTree(display, root, &root, &parent, &children, &count))
            {
                for (unsigned i = 0; i < count; ++i)
                {
                    char* name = nullptr;
                    XWindowAttributes a{};
                    if (XFetchName(display, children[i], &name) && name && std::string(name) == d.GetCaption() &&
                        XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                    {
                        seen.viewable = true;
                        XGetTransientForHint(display, children[i], &seen.owner);
                    }
                    if (name)
                        XFree(name);
                }
                if (children)
                    XFree(children);
            }
            if (!seen.viewable)
                usleep(10000);
        }
        seen.text = d.GetDlgItemText(CMessageBoxDialog::kFirstLine) + " " +
                    d.GetDlgItemText(CMessageBoxDialog::kFirstLine + 1);
        d.OnOK();
    });
    SEndDialogFirst endFirst{dialog};
    dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
    ASSERT_TRUE(dialog->Create(nullptr));
    ASSERT_EQ(3u, modals.size());
    EXPECT_EQ("Velmora", modals[1]);
    EXPECT_TRUE(seen.viewable) << "no mapped window of the message box";
    ASSERT_NE(dialog->GetFrame()->getPlatformFrame(), nullptr);
    EXPECT_EQ(reinterpret_cast<Window>(dialog->GetFrame()->getPlatformFrame()->getPlatformRepresentation()),
              seen.owner);
    EXPECT_EQ("The selected JACK device is not currently available. Please select another device", seen.text);
    EXPECT_FALSE(dialog->GetPlayback().IsRunning());
    dialog.reset();
    XCloseDisplay(display);
}

// A JACK device chosen once and without its server at the next start: a message box, a real window of
// the program on the virtual X server, says so before the setup dialog asks for another device; Cancel
// plays on the device that stands in, and the JACK choice is still stored for the start after.
TEST_F(StandaloneOnRealServers, StoredJackDeviceWithoutItsServerIsSaidInAMessageBoxWindow)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs xvfb)";
    testsupport::CVirtualX11Server server;
    ASSERT_TRUE(server.start());
    // The main window goes before its X server, also when an assertion ends the test early.
    struct SCloseFirst
    {
        std::unique_ptr<CVelmoraStandAloneMFCDlg>& dialog;
        ~SCloseFirst() { dialog.reset(); }
    } closeFirst {dialog};
    Display* display = nullptr;
    for (int i = 0; i < 100 && !display; ++i)
        if (!(display = XOpenDisplay(nullptr)))
            usleep(20000);
    ASSERT_NE(display, nullptr);
    InstallStandaloneMessageBoxes();

    CFakeAudio audio;
    CFakeMidi midi;
    audio.devices[EAudioApi::kJack] = {Device(EAudioApi::kJack, 0, "system", {48000}, 2, 256)};
    std::vector<std::string> modals;
    bool viewable = false;
    std::string text;
    CDialog::SetModalHook([&](CDialog& d) {
        if (d.GetCaption() == "Velmora 3" &&
            d.GetDlgItemText(CMessageBoxDialog::kFirstLine).rfind("Skin could not be loaded", 0) == 0)
        {
            d.OnOK();
            return;
        }
        modals.push_back(d.GetCaption());
        if (d.GetCaption() == "Velmora I/O Setup")
        {
            if (modals.size() == 1)
            {
                auto* output = d.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice);
                const int jackRow = FindRow(*output, "JACK: system");
                ASSERT_GE(jackRow, 0);
                output->SelectByUser(jackRow);
                d.OnOK();
            }
            else
                d.OnCancel();
            return;
        }
        // Mapped (waited for, bounded) as a top-level window of that title.
        for (int attempt = 0; attempt < 200 && !viewable; ++attempt)
        {
            XSync(display, False);
            Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, root, &root, &parent, &children, &count))
            {
                for (unsigned i = 0; i < count; ++i)
                {
                    char* name = nullptr;
                    XWindowAttributes a{};
                    if (XFetchName(display, children[i], &name) && name && std::string(name) == d.GetCaption() &&
                        XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                        viewable = true;
                    if (name)
                        XFree(name);
                }
                if (children)
                    XFree(children);
            }
            if (!viewable)
                usleep(10000);
        }
        text = d.GetDlgItemText(CMessageBoxDialog::kFirstLine) + " " + d.GetDlgItemText(CMessageBoxDialog::kFirstLine + 1);
        d.OnOK();
    });
    dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
    ASSERT_TRUE(dialog->Create(nullptr));
    ASSERT_EQ(1u, modals.size());
    EXPECT_EQ("JACK: system", dialog->GetStatusBar()->GetPaneText(2));
    dialog->Exit();
    dialog.reset();

    // The server is gone.
    audio.devices.erase(EAudioApi::kJack);
    modals.clear();
    dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
    ASSERT_TRUE(dialog->Create(nullptr));
    ASSERT_EQ(2u, modals.size());
    EXPECT_EQ("Velmora", modals[0]);
    EXPECT_EQ("Velmora I/O Setup", modals[1]);
    EXPECT_TRUE(viewable) << "no mapped window of the message box";
    EXPECT_EQ("The selected JACK device is not currently available. Please select another device", text);
    EXPECT_TRUE(dialog->GetPlayback().IsRunning());
    EXPECT_EQ("Null Output", dialog->GetStatusBar()->GetPaneText(2));
    dialog->Exit();
    dialog.reset();

    // Back with its server, the JACK device is chosen again without a word.
    audio.devices[EAudioApi::kJack] = {Device(EAudioApi::kJack, 0, "system", {48000}, 2, 256)};
    modals.clear();
    dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
    ASSERT_TRUE(dialog->Create(nullptr));
    EXPECT_TRUE(modals.empty()) << modals.front();
    EXPECT_EQ("JACK: system", dialog->GetStatusBar()->GetPaneText(2));
    dialog.reset();
    XCloseDisplay(display);
}
