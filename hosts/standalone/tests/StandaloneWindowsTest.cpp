// The standalone program's windows offscreen, driven by injected clicks, keys and menu choices on a fake
// device layer with a real engine: the main window, the I/O setup dialog and the about box. Each test
// keeps PNGs of the windows it saw in its folder (or in $VELMORA_TEST_PNG_DIR when that is set).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Folders.h"
#include "foundation/MessageBox.h"
#include "foundation/Settings.h"
#include "hosts/standalone/DialogHelpers.h"
#include "hosts/standalone/MessageBoxDialog.h"
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/standalone/tests/WavReadBack.h"
#include "modules/SoundModules.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

using namespace standalonetest;
using namespace mfc;

namespace
{
std::vector<std::string> g_boxes;
int AnswerBox(const SMessageBoxRequest& request, void*)
{
    g_boxes.emplace_back(request.text);
    return GetMessageBoxDefaultResult(request.type);
}

// A click in the middle of a control (or at a point of it), as the window system would deliver it.
void Click(CDialog& dialog, int id, double fx = 0.5, double fy = 0.5)
{
    CWnd* w = dialog.GetDlgItem(id);
    ASSERT_NE(nullptr, w) << id;
    const VSTGUI::CRect r = w->getViewSize();
    const VSTGUI::CPoint p(r.left + r.getWidth() * fx, r.top + r.getHeight() * fy);
    dialog.GetOffscreenFrame()->mouseDown(p);
    dialog.GetOffscreenFrame()->mouseUp(p);
}

// Chooses rows of the next menus by their text; a missing text dismisses the menu.
void ChooseMenuRows(std::vector<std::string> texts)
{
    auto queue = std::make_shared<std::vector<std::string>>(std::move(texts));
    VSTGUI::PlatformHooks::menuHandler() = [queue](const VSTGUI::CNativeMenu& menu) -> int32_t {
        if (queue->empty())
            return -1;
        const std::string wanted = queue->front();
        queue->erase(queue->begin());
        for (const auto& row : menu.rows)
            if (row.text == wanted)
                return row.id;
        return -1;
    };
}

// Turns the program's loop until the condition holds; the limit only ends a test whose condition
// never comes.
template <class F>
bool TurnUntil(F condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        VSTGUI::CRunLoop::instance().runOnce(10);
    }
    return condition();
}

// Opens the menu bar's popup of that title.
void OpenMenu(CDialog& dialog, const std::string& title)
{
    CMenuBar* bar = dialog.GetMenuBar();
    ASSERT_NE(nullptr, bar);
    for (int i = 0; i < static_cast<int>(bar->GetMenu().popups.size()); ++i)
        if (StripMnemonic(bar->GetMenu().popups[size_t(i)].text) == title)
        {
            const VSTGUI::CRect r = bar->GetTitleRect(i);
            const VSTGUI::CPoint p((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            dialog.GetOffscreenFrame()->mouseDown(p);
            dialog.GetOffscreenFrame()->mouseUp(p);
            return;
        }
    ADD_FAILURE() << "no menu " << title;
}

class StandaloneWindows : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        RegisterSoundModules();
        CDialog::SetOffscreen(true);
        g_boxes.clear();
        SetMessageBoxHandler(&AnswerBox, nullptr);
        audio.devices[EAudioApi::kAlsa] = {Device(EAudioApi::kAlsa, 0, "hw:Card,0", {44100, 48000})};
        audio.devices[EAudioApi::kJack] = {Device(EAudioApi::kJack, 0, "system", {48000}, 2, 256)};
        midi.inputs = {"ALSA: Keys 20:0"};
        const char* keep = std::getenv("VELMORA_TEST_PNG_DIR");
        pngs = keep && *keep ? std::filesystem::path(keep) : testsupport::FreshTestFolder("png");
        std::filesystem::create_directories(pngs);
    }
    void TearDown() override
    {
        dialog.reset();
        CDialog::SetModalHook(nullptr);
        VSTGUI::PlatformHooks::menuHandler() = nullptr;
        VSTGUI::CNewFileSelector::setHandler(nullptr);
        SetMessageBoxHandler(nullptr, nullptr);
        CDialog::SetOffscreen(false);
        enginetest::EngineFixture::TearDown();
    }
    // Opens the main window; the first start's I/O setup dialog is answered by onSetup.
    void OpenMain(std::function<void(CDialog&)> onSetup = nullptr)
    {
        setups = 0;
        CDialog::SetModalHook([this, onSetup](CDialog& d) {
            ++setups;
            if (onSetup)
                onSetup(d);
            else
                d.OnOK();
        });
        dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
        ASSERT_TRUE(dialog->Create(nullptr));
    }
    std::string Png(const std::string& name) const { return (pngs / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name + ".png")).string(); }
    std::string Pane(int i) const { return dialog->GetStatusBar()->GetPaneText(i); }

    CFakeAudio audio;
    CFakeMidi midi;
    std::unique_ptr<CVelmoraStandAloneMFCDlg> dialog;
    std::filesystem::path pngs;
    int setups {0};
};
} // namespace

TEST_F(StandaloneWindows, MainWindowControlsRecordAndTempo)
{
    OpenMain([this](CDialog& setup) {
        EXPECT_TRUE(setup.WritePNG(Png("first-start-setup")));
        // OK through the dialog's own button.
        Click(setup, CIOSetupDialog::kOK);
    });
    EXPECT_EQ(1, setups);
    EXPECT_EQ("Velmora 3", dialog->GetCaption());
    EXPECT_EQ("44.1 kHz", Pane(0));
    EXPECT_EQ("PC Keyboard", Pane(1));
    EXPECT_EQ("ALSA: hw:Card,0", Pane(2));
    EXPECT_EQ("Not Playing", Pane(3));
    EXPECT_TRUE(dialog->GetPlayback().IsRunning());
    EXPECT_TRUE(dialog->HasTimer(CVelmoraStandAloneMFCDlg::kStatusTimer));
    // Never narrower than the control row.
    EXPECT_GE(dialog->GetClientSize().x, 800);

    // "Rec" is disabled before a file is chosen: a click does nothing.
    auto* rec = dialog->GetItem<CButton>(CVelmoraStandAloneMFCDlg::kRecord);
    ASSERT_NE(nullptr, rec);
    EXPECT_FALSE(rec->IsWindowEnabled());
    Click(*dialog, CVelmoraStandAloneMFCDlg::kRecord);
    EXPECT_EQ(0, rec->GetCheck());
    EXPECT_FALSE(dialog->GetPlayback().IsRecording());
    EXPECT_TRUE(dialog->WritePNG(Png("main-no-file")));

    // The file chooser, answered; it asks for one wave file to save.
    const std::string take = testsupport::FreshTestFolder("takes").string() + "/take.wav";
    VSTGUI::CNewFileSelector::setHandler([&](const VSTGUI::CNewFileSelector& s, std::vector<std::string>& chosen) {
        EXPECT_EQ(VSTGUI::CNewFileSelector::kSelectSaveFile, s.getStyle());
        EXPECT_EQ(1u, s.getFileExtensions().size());
        EXPECT_EQ("wav", s.getFileExtensions()[0].getExtension());
        EXPECT_EQ("Wave file", s.getFileExtensions()[0].getDescription());
        chosen.push_back(take);
        return true;
    });
    Click(*dialog, CVelmoraStandAloneMFCDlg::kChooseFile);
    EXPECT_TRUE(rec->IsWindowEnabled());
    EXPECT_EQ(take, dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile));

    // Recording through "Rec"; the status pane follows.
    Click(*dialog, CVelmoraStandAloneMFCDlg::kRecord);
    EXPECT_EQ(1, rec->GetCheck());
    EXPECT_TRUE(dialog->GetPlayback().IsRecording());
    ASSERT_NE(nullptr, audio.lastStream);
    audio.lastStream->Pump();
    dialog->FireTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
    EXPECT_EQ("Writing to : " + take, Pane(7));
    EXPECT_EQ("Idle", Pane(3));
    EXPECT_TRUE(dialog->WritePNG(Png("main-recording")));
    Click(*dialog, CVelmoraStandAloneMFCDlg::kRecord);
    audio.lastStream->Pump();
    dialog->FireTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
    EXPECT_EQ("Not Recording", Pane(7));
    dialog->GetPlayback().WaitForRecordingWritten();
    const SWavFile w = ReadWav(take);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(2u * 512 * 4, w.dataSize);

    // Tempo: the upper half of the up-down control raises it, the lower half lowers it.
    Click(*dialog, CVelmoraStandAloneMFCDlg::kTempoSpin, 0.5, 0.2);
    EXPECT_EQ("121", dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kTempoEdit));
    EXPECT_EQ(121.0f, dialog->GetPlayback().GetTimeInfo().tempo.load());
    Click(*dialog, CVelmoraStandAloneMFCDlg::kTempoSpin, 0.5, 0.8);
    Click(*dialog, CVelmoraStandAloneMFCDlg::kTempoSpin, 0.5, 0.8);
    EXPECT_EQ("119", dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kTempoEdit));
    EXPECT_EQ(119.0f, dialog->GetPlayback().GetTimeInfo().tempo.load());

    // Return and Escape leave the main window open.
    dialog->GetOffscreenFrame()->keyDown(0, VSTGUI::VKEY_RETURN);
    dialog->GetOffscreenFrame()->keyDown(0, VSTGUI::VKEY_ESCAPE);
    EXPECT_TRUE(dialog->IsWindowOpen());

    // The CPU and level panes change once every 10 ticks.
    for (int i = 0; i < 9; ++i)
    {
        audio.lastStream->Pump();
        dialog->FireTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
    }
    EXPECT_EQ("-Inf", Pane(5));
    EXPECT_TRUE(dialog->WritePNG(Png("main")));

    // Exit from the menu: it runs at the loop's next turn, saves and closes.
    ChooseMenuRows({"Exit"});
    OpenMenu(*dialog, "File");
    EXPECT_TRUE(dialog->IsWindowOpen());
    for (int turn = 0; turn < 500 && dialog->IsWindowOpen(); ++turn)
        VSTGUI::CRunLoop::instance().runOnce(5);
    EXPECT_FALSE(dialog->IsWindowOpen());
    EXPECT_EQ(nullptr, CMidiSynthEngine::PeekInstance());
}

TEST_F(StandaloneWindows, SecondStartDoesNotShowTheSetupDialog)
{
    OpenMain([](CDialog& setup) {
        // The JACK device at its server's rate: its ports, its period, no control panel to open.
        auto* output = setup.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice);
        output->SelectByUser(1);
        EXPECT_EQ("256", setup.GetDlgItemText(CIOSetupDialog::kBufferSize));
        EXPECT_EQ("256", setup.GetDlgItemText(CIOSetupDialog::kGranularity));
        EXPECT_EQ("system:playback_1", setup.GetDlgItemText(CIOSetupDialog::kLeftOutput));
        EXPECT_EQ("system:playback_2", setup.GetDlgItemText(CIOSetupDialog::kRightOutput));
        EXPECT_TRUE(setup.GetDlgItem(CIOSetupDialog::kBufferSize)->IsWindowEnabled());
        EXPECT_FALSE(setup.GetDlgItem(CIOSetupDialog::kControlPanel)->IsWindowEnabled());
        Click(setup, CIOSetupDialog::kRate48);
        setup.OnOK();
    });
    EXPECT_EQ(1, setups);
    EXPECT_EQ("JACK: system", Pane(2));
    EXPECT_EQ("48.0 kHz", Pane(0));
    EXPECT_EQ(48000, GetEngineSampleRate());
    dialog->Exit();
    dialog.reset();
    OpenMain();
    EXPECT_EQ(0, setups);
    EXPECT_EQ("JACK: system", Pane(2));
    EXPECT_EQ(48000, dialog->GetPlayback().GetRunningSampleRate());
    EXPECT_EQ(256, dialog->GetPlayback().GetBlockSize());
}

TEST_F(StandaloneWindows, UnavailableDriverAsksForAnotherDeviceAndCancelLeavesPlaybackStopped)
{
    audio.failOpen = {{EAudioApi::kJack, 0}};
    OpenMain([this](CDialog& setup) {
        if (setups == 1)
        {
            // First start: the JACK device, which then does not open.
            setup.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice)->SelectByUser(1);
            Click(setup, CIOSetupDialog::kRate48);
            Click(setup, CIOSetupDialog::kOK);
        }
        else
        {
            Click(setup, CIOSetupDialog::kCancel);
        }
    });
    EXPECT_EQ(2, setups);
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ("The selected JACK device is not currently available. Please select another device", g_boxes[0]);
    EXPECT_TRUE(dialog->IsWindowOpen());
    EXPECT_FALSE(dialog->GetPlayback().IsRunning());
    EXPECT_FALSE(dialog->HasTimer(CVelmoraStandAloneMFCDlg::kStatusTimer));
    EXPECT_EQ("Not Playing", Pane(3));
    EXPECT_EQ(0, audio.liveStreams);
    // The I/O setup later: OK on the null output plays.
    CDialog::SetModalHook([](CDialog& setup) {
        auto* output = setup.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice);
        output->SelectByUser(output->GetCount() - 1);
        Click(setup, CIOSetupDialog::kRate48);
        Click(setup, CIOSetupDialog::kOK);
    });
    dialog->ShowIOSetup();
    EXPECT_TRUE(dialog->GetPlayback().IsRunning());
    EXPECT_EQ("Null Output", Pane(2));
}

TEST_F(StandaloneWindows, SetupDialogRateRulesAndCancel)
{
    audio.devices[EAudioApi::kPulse] = {Device(EAudioApi::kPulse, 0, "PulseAudio", {44100, 48000, 96000})};
    OpenMain([](CDialog& setup) {
        // The saved rate of the first start: 96 kHz on the device that offers it.
        auto* output = setup.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice);
        output->SelectByUser(1);
        setup.CheckDlgButton(CIOSetupDialog::kRate44, 0);
        setup.CheckDlgButton(CIOSetupDialog::kRate96, 1);
        setup.OnOK();
    });
    EXPECT_EQ(96000, dialog->GetPlayback().GetChoices().sampleRate);
    const SStandaloneChoices before = dialog->GetPlayback().GetChoices();

    // With 96 kHz saved and a device without it, the dialog opens on 48 kHz.
    dialog->GetPlayback().GetChoices().outputDevice = 0;
    int checked = 0;
    CDialog::SetModalHook([&](CDialog& setup) {
        EXPECT_EQ(1, setup.IsDlgButtonChecked(CIOSetupDialog::kRate48));
        EXPECT_FALSE(setup.GetDlgItem(CIOSetupDialog::kRate96)->IsWindowEnabled());
        ++checked;
        setup.OnCancel();
    });
    dialog->ShowIOSetup();
    EXPECT_EQ(1, checked);
    dialog->GetPlayback().GetChoices() = before;

    // Every control changed, then Cancel: nothing changes.
    CDialog::SetModalHook([&](CDialog& setup) {
        EXPECT_EQ(1, setup.IsDlgButtonChecked(CIOSetupDialog::kRate96));
        EXPECT_TRUE(setup.GetDlgItem(CIOSetupDialog::kRate88)->IsWindowEnabled());
        EXPECT_TRUE(setup.WritePNG(Png("setup-before")));
        ChooseMenuRows({"ALSA: Keys 20:0", "Omni", "ALSA: hw:Card,0"});
        Click(setup, CIOSetupDialog::kInputDevice);
        Click(setup, CIOSetupDialog::kChannel);
        Click(setup, CIOSetupDialog::kOutputDevice);
        // A device without 96 kHz: the high rates are off and 44 kHz is checked.
        EXPECT_FALSE(setup.GetDlgItem(CIOSetupDialog::kRate88)->IsWindowEnabled());
        EXPECT_FALSE(setup.GetDlgItem(CIOSetupDialog::kRate96)->IsWindowEnabled());
        EXPECT_EQ(1, setup.IsDlgButtonChecked(CIOSetupDialog::kRate44));
        Click(setup, CIOSetupDialog::kRate48);
        EXPECT_EQ(0, setup.IsDlgButtonChecked(CIOSetupDialog::kRate44));
        EXPECT_EQ(1, setup.IsDlgButtonChecked(CIOSetupDialog::kRate48));
        ChooseMenuRows({"Output 2", "Output 1"});
        Click(setup, CIOSetupDialog::kLeftOutput);
        Click(setup, CIOSetupDialog::kRightOutput);
        EXPECT_TRUE(setup.WritePNG(Png("setup-changed")));
        Click(setup, CIOSetupDialog::kCancel);
    });
    dialog->ShowIOSetup();
    EXPECT_EQ(before, dialog->GetPlayback().GetChoices());
    EXPECT_TRUE(dialog->GetPlayback().IsRunning());

    // OK with another rate: the running rate stays until the next start, and the user is told.
    g_boxes.clear();
    ChooseMenuRows({"I/O Setup"});
    CDialog::SetModalHook([&](CDialog& setup) {
        Click(setup, CIOSetupDialog::kRate48);
        Click(setup, CIOSetupDialog::kOK);
    });
    OpenMenu(*dialog, "File");
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ("Sampling rate change requires Velmora to be restarted!", g_boxes[0]);
    EXPECT_EQ(48000, dialog->GetPlayback().GetChoices().sampleRate);
    EXPECT_EQ(96000, dialog->GetPlayback().GetRunningSampleRate());
    EXPECT_EQ("96.0 kHz", Pane(0));
}

TEST_F(StandaloneWindows, AboutBoxAndTheDialogHelpers)
{
    OpenMain();
    int shown = 0;
    CDialog::SetModalHook([&](CDialog& about) {
        ++shown;
        EXPECT_TRUE(about.WritePNG(Png("about")));
        EXPECT_EQ("About Velmora", about.GetCaption());
        // The update button does nothing; OK closes.
        Click(about, CAboutDlg::kCheckForUpdates);
        EXPECT_TRUE(about.IsModalRunning());

        CWnd* version = GetDialogItem(&about, 1100);
        ASSERT_NE(nullptr, version);
        EXPECT_EQ(nullptr, GetDialogItem(&about, 4242));
        EXPECT_EQ(nullptr, GetDialogItem(nullptr, 1100));
        EXPECT_TRUE(SetDialogText(version, "Velmora"));
        EXPECT_FALSE(SetDialogText(nullptr, "x"));
        char text[8];
        EXPECT_TRUE(GetDialogText(version, text, sizeof(text)));
        EXPECT_STREQ("Velmora", text);
        // Seven characters and the zero need 8: a smaller buffer is refused and left empty.
        char small[7] = "zzzzzz";
        EXPECT_FALSE(GetDialogText(version, small, sizeof(small)));
        EXPECT_STREQ("", small);
        EXPECT_TRUE(SetFocusTo(version));
        EXPECT_TRUE(version->HasFocus());
        EXPECT_TRUE(CloseDialog(&about));
    });
    ChooseMenuRows({"About Velmora..."});
    OpenMenu(*dialog, "Help");
    EXPECT_EQ(1, shown);
    // Not modal any more: nothing to close.
    CAboutDlg idle;
    EXPECT_FALSE(CloseDialog(&idle));
    // The help menu ends with the about item.
    const auto& help = dialog->GetMenuBar()->GetMenu().popups.back().items;
    EXPECT_EQ(CVelmoraStandAloneMFCDlg::kAbout, help.back().id);
    EXPECT_EQ("&About Velmora...", help.back().text);
}

TEST_F(StandaloneWindows, HostCallbackGivesTheTimeAndSizesTheWindow)
{
    OpenMain();
    ASSERT_NE(nullptr, dialog->GetEffectAdapter());
    // Time information: the standalone transport, playing in 4/4 at the control's tempo.
    Click(*dialog, CVelmoraStandAloneMFCDlg::kTempoSpin, 0.5, 0.2);
    audio.lastStream->Pump();
    auto* time = reinterpret_cast<const VstTimeInfo*>(
        CVst2EffectAdapter::StandaloneHostCallback(nullptr, audioMasterGetTime, 0, 0, nullptr, 0.0f));
    ASSERT_NE(nullptr, time);
    EXPECT_EQ(121.0, time->tempo);
    EXPECT_EQ(512.0, time->samplePos);
    EXPECT_EQ(44100.0, time->sampleRate);
    EXPECT_EQ(4, time->timeSigNumerator);
    EXPECT_EQ(4, time->timeSigDenominator);
    EXPECT_EQ(kVstTransportPlaying, time->flags);
    // Other requests go nowhere.
    EXPECT_EQ(0, CVst2EffectAdapter::StandaloneHostCallback(nullptr, audioMasterAutomate, 3, 0, nullptr, 0.5f));

    // The editor's size request resizes the window around the editor's area.
    const int row = dialog->GetControlRowBottom();
    EXPECT_EQ(0, CVst2EffectAdapter::StandaloneHostCallback(nullptr, audioMasterSizeWindow, 1000, 500, nullptr, 0.0f));
    EXPECT_EQ(1000, dialog->GetClientSize().x);
    EXPECT_EQ(row + 10 + 500 + 22, dialog->GetClientSize().y);
    EXPECT_TRUE(dialog->WritePNG(Png("editor-area")));
    // The same size again neither resizes nor redraws.
    dialog->GetOffscreenFrame()->render(true);
    EXPECT_TRUE(dialog->GetOffscreenFrame()->getDirtyRect().isEmpty());
    CVst2EffectAdapter::StandaloneHostCallback(nullptr, audioMasterSizeWindow, 1000, 500, nullptr, 0.0f);
    EXPECT_TRUE(dialog->GetOffscreenFrame()->getDirtyRect().isEmpty());
    EXPECT_EQ(1000, dialog->GetClientSize().x);
}

TEST_F(StandaloneWindows, RenderFailureShowsTheErrorAndTerminatesAtTheNextTick)
{
    OpenMain();
    ASSERT_TRUE(dialog->GetPlayback().IsRunning());
    // A render that throws (the effect's place taken by one that does).
    CFakeEffect failing;
    failing.throwInRender = true;
    dialog->GetPlayback().SetEffect(&failing);
    const auto out = audio.lastStream->Pump();
    EXPECT_EQ(0.0f, out[0][0]);
    EXPECT_TRUE(dialog->GetPlayback().HasError());
    EXPECT_TRUE(dialog->IsWindowOpen());
    dialog->FireTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
    EXPECT_TRUE(dialog->IsTerminated());
    EXPECT_FALSE(dialog->IsWindowOpen());
    EXPECT_FALSE(dialog->GetPlayback().IsRunning());
    EXPECT_EQ(0, audio.liveStreams);
    EXPECT_EQ(nullptr, CMidiSynthEngine::PeekInstance());
    // The settings were saved on the way down.
    EXPECT_EQ("PC Keyboard", enginetest::ValueOf(enginetest::ReadText(UserSettingsPath()), "Midi Input Device"));
}

TEST_F(StandaloneWindows, WithoutADisplayTheMainWindowIsNotMade)
{
    CDialog::SetOffscreen(false);
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    // A display number nobody serves.
    setenv("DISPLAY", ":4711", 1);
    dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
    EXPECT_FALSE(dialog->Create(nullptr));
    EXPECT_FALSE(dialog->IsWindowOpen());
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

TEST(StandaloneResources, TemplatesAndMenuCarryTheirIdsAndTexts)
{
    const SDialogTemplate* main = FindDialogTemplate(108);
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(130, main->menu);
    const SDialogTemplate* setup = FindDialogTemplate(129);
    ASSERT_NE(nullptr, setup);
    EXPECT_EQ("Velmora I/O Setup", setup->caption);
    ASSERT_NE(nullptr, FindDialogTemplate(109));
    auto text = [](const SDialogTemplate* d, int id) {
        for (const auto& c : d->controls)
            if (c.id == id)
                return c.text;
        return std::string("<none>");
    };
    EXPECT_EQ("Rec", text(main, 1040));
    EXPECT_EQ("...", text(main, 1053));
    EXPECT_EQ("44 kHz", text(setup, 1003));
    EXPECT_EQ("96 kHz", text(setup, 1006));
    EXPECT_EQ("JACK Properties", text(setup, 1043));
    EXPECT_EQ("Control Panel", text(setup, 1011));
    EXPECT_EQ("OK", text(setup, 1009));
    EXPECT_EQ("Cancel", text(setup, 1010));
    const SMenuTemplate* menu = FindMenuTemplate(130);
    ASSERT_NE(nullptr, menu);
    std::map<int, std::string> items;
    for (const auto& popup : menu->popups)
        for (const auto& item : popup.items)
            if (!item.IsSeparator())
                items[item.id] = item.text;
    EXPECT_EQ("E&xit", items[146]);
    EXPECT_EQ("I/O Setup", items[153]);
    EXPECT_EQ("Velmora User Manual", items[131]);
    EXPECT_EQ("Visit us o SoundCloud", items[32789]);
    EXPECT_EQ("&About Velmora...", LoadResourceString(101));

    // Malformed resource text is refused with its line.
    std::vector<SDialogTemplate> d;
    std::vector<SMenuTemplate> m;
    std::map<int, std::string> s;
    std::string error;
    EXPECT_FALSE(ParseResources("DIALOG 5 \"x\" 10 10\n  BUTTON 1 \"unclosed 0 0 1 1\nEND\n", d, m, s, error));
    EXPECT_EQ("line 2: unclosed quote", error);
    EXPECT_FALSE(ParseResources("DIALOG 5 \"x\" 10 10\n  SLIDER 1 \"a\" 0 0 1 1\nEND\n", d, m, s, error));
    EXPECT_FALSE(ParseResources("MENU 3\n  POPUP \"a\"\n    ITEM 4 \"b\"\n  END\n", d, m, s, error));
    EXPECT_EQ("line 4: missing END", error);
}

// A device that runs at a rate of its own (the JACK server at 48 kHz) sets the rate choice: the
// first start offers that rate alone, plays at it and shows no message.
TEST_F(StandaloneWindows, DriverDictatesTheRateOfTheFirstStart)
{
    OpenMain([](CDialog& setup) {
        auto* output = setup.GetItem<CComboBox>(CIOSetupDialog::kOutputDevice);
        output->SelectByUser(1);
        EXPECT_EQ(1, setup.IsDlgButtonChecked(CIOSetupDialog::kRate48));
        EXPECT_EQ(0, setup.IsDlgButtonChecked(CIOSetupDialog::kRate44));
        EXPECT_FALSE(setup.GetDlgItem(CIOSetupDialog::kRate44)->IsWindowEnabled());
        // Back on a device the program sets the rate of: every rate it offers, from 44.1 kHz.
        output->SelectByUser(0);
        EXPECT_TRUE(setup.GetDlgItem(CIOSetupDialog::kRate44)->IsWindowEnabled());
        EXPECT_TRUE(setup.GetDlgItem(CIOSetupDialog::kRate48)->IsWindowEnabled());
        EXPECT_EQ(1, setup.IsDlgButtonChecked(CIOSetupDialog::kRate44));
        output->SelectByUser(1);
        Click(setup, CIOSetupDialog::kOK);
    });
    EXPECT_EQ(1, setups);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ("48.0 kHz", Pane(0));
    EXPECT_EQ(48000, GetEngineSampleRate());
    EXPECT_TRUE(dialog->GetPlayback().IsRunning());
}

// A MIDI input chosen once and gone at the next start is named in the status bar; ports that
// appear later are listed when the setup dialog opens, and choosing one ends the report.
TEST_F(StandaloneWindows, MidiInputsGoneAtStartAreNamedAndNewOnesListed)
{
    OpenMain([](CDialog& setup) {
        ChooseMenuRows({"ALSA: Keys 20:0"});
        Click(setup, CIOSetupDialog::kInputDevice);
        setup.OnOK();
    });
    EXPECT_EQ("ALSA: Keys 20:0", Pane(1));
    dialog->Exit();
    dialog.reset();
    midi.inputs.clear();
    OpenMain();
    EXPECT_EQ(0, setups);
    EXPECT_EQ("Missing: ALSA: Keys 20:0", Pane(1));
    EXPECT_TRUE(dialog->GetPlayback().IsRunning());

    midi.inputs = {"JACK: Late:out"};
    int shown = 0;
    CDialog::SetModalHook([&](CDialog& setup) {
        ++shown;
        auto* input = setup.GetItem<CComboBox>(CIOSetupDialog::kInputDevice);
        ASSERT_EQ(2, input->GetCount());
        ChooseMenuRows({"JACK: Late:out"});
        Click(setup, CIOSetupDialog::kInputDevice);
        EXPECT_EQ("JACK: Late:out", setup.GetDlgItemText(CIOSetupDialog::kInputDevice));
        setup.OnOK();
    });
    dialog->ShowIOSetup();
    EXPECT_EQ(1, shown);
    EXPECT_EQ("JACK: Late:out", Pane(1));
}

// Without zenity or kdialog the "..." button tells why no file chooser opens.
TEST_F(StandaloneWindows, OutputFileButtonWithoutAChooserProgramSaysWhy)
{
    OpenMain();
    const std::filesystem::path noPrograms = testsupport::FreshTestFolder("no-programs");
    std::filesystem::create_directories(noPrograms);
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", noPrograms.c_str(), 1);
    Click(*dialog, CVelmoraStandAloneMFCDlg::kChooseFile);
    setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_NE(std::string::npos, g_boxes[0].find("Install zenity or kdialog")) << g_boxes[0];
    EXPECT_FALSE(dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord)->IsWindowEnabled());
}

// The chooser is the desktop's dialog program (a stand-in here that keeps its arguments and answers
// with a file): it has its title and starts in the user files folder, then in the chosen file's folder.
TEST_F(StandaloneWindows, OutputFileChooserHasItsTitleAndStartsInTheUserFolder)
{
    OpenMain();
    const std::filesystem::path bin = testsupport::FreshTestFolder("chooser-bin");
    const std::filesystem::path takes = testsupport::FreshTestFolder("chooser-takes");
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(takes);
    std::filesystem::create_directories(GetUserFilesFolder());
    const std::filesystem::path args = bin / "args.txt";
    const std::string take = (takes / "take.wav").string();
    {
        std::ofstream script(bin / "zenity");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.string() << "'\necho '" << take << "'\n";
    }
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
    auto readArgs = [&] {
        std::vector<std::string> lines;
        std::ifstream in(args);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::filesystem::remove(args);
        return lines;
    };
    auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The answer comes at a later turn of the loop.
    Click(*dialog, CVelmoraStandAloneMFCDlg::kChooseFile);
    ASSERT_TRUE(TurnUntil([&] { return dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile) == take; }));
    const std::vector<std::string> first = readArgs();
    EXPECT_TRUE(has(first, "--save")) << ::testing::PrintToString(first);
    EXPECT_TRUE(has(first, "--title=Output File")) << ::testing::PrintToString(first);
    EXPECT_TRUE(has(first, "--filename=" + GetUserFilesFolder() + "/")) << ::testing::PrintToString(first);
    Click(*dialog, CVelmoraStandAloneMFCDlg::kChooseFile);
    ASSERT_TRUE(TurnUntil([&] { return dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile) == take; }));
    const std::vector<std::string> second = readArgs();
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(has(second, "--filename=" + takes.string() + "/")) << ::testing::PrintToString(second);
    EXPECT_TRUE(g_boxes.empty());
}

// "Rec" tells what it waits for while no file is chosen; the chosen file is there again at the next
// start, unless its folder has gone.
TEST_F(StandaloneWindows, RecordFileIsKeptAcrossStartsAndRecSaysWhatItWaitsFor)
{
    OpenMain();
    CWnd* rec = dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord);
    ASSERT_NE(nullptr, rec);
    auto tooltip = [](CWnd* w) {
        uint32_t size = 0;
        if (!w->getAttributeSize(VSTGUI::kCViewTooltipAttribute, size) || size == 0)
            return std::string();
        std::vector<char> text(size + 1, 0);
        uint32_t written = 0;
        w->getAttribute(VSTGUI::kCViewTooltipAttribute, size, text.data(), written);
        return std::string(text.data());
    };
    EXPECT_FALSE(rec->IsWindowEnabled());
    EXPECT_NE(std::string::npos, tooltip(rec).find("...")) << tooltip(rec);

    const std::filesystem::path takes = testsupport::FreshTestFolder("kept-takes");
    std::filesystem::create_directories(takes);
    std::string answer = (takes / "take one.wav").string();
    VSTGUI::CNewFileSelector::setHandler([&](const VSTGUI::CNewFileSelector&, std::vector<std::string>& chosen) {
        if (answer.empty())
            return false;
        chosen.push_back(answer);
        return true;
    });
    Click(*dialog, CVelmoraStandAloneMFCDlg::kChooseFile);
    EXPECT_TRUE(rec->IsWindowEnabled());
    EXPECT_EQ("", tooltip(rec));

    dialog->Exit();
    dialog.reset();
    OpenMain();
    EXPECT_EQ(0, setups);
    rec = dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord);
    EXPECT_EQ(answer, dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile));
    EXPECT_TRUE(rec->IsWindowEnabled());
    EXPECT_EQ("", tooltip(rec));
    // It records there.
    Click(*dialog, CVelmoraStandAloneMFCDlg::kRecord);
    EXPECT_TRUE(dialog->GetPlayback().IsRecording());
    Click(*dialog, CVelmoraStandAloneMFCDlg::kRecord);

    // A name the settings file would not give back exactly is not kept.
    answer = (takes / "a , b.wav").string();
    Click(*dialog, CVelmoraStandAloneMFCDlg::kChooseFile);
    EXPECT_TRUE(rec->IsWindowEnabled());
    dialog->Exit();
    dialog.reset();
    OpenMain();
    EXPECT_EQ("", dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile));
    EXPECT_FALSE(dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord)->IsWindowEnabled());

    // A file whose folder is gone is not offered again.
    answer = (takes / "gone" / "take.wav").string();
    std::filesystem::create_directories(takes / "gone");
    Click(*dialog, CVelmoraStandAloneMFCDlg::kChooseFile);
    dialog->Exit();
    dialog.reset();
    std::filesystem::remove_all(takes / "gone");
    OpenMain();
    EXPECT_EQ("", dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile));
    rec = dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord);
    EXPECT_FALSE(rec->IsWindowEnabled());
    EXPECT_NE("", tooltip(rec));
}

// The program's message box: its buttons by type, each answering its own code, Return the default
// button and Escape Cancel where there is one; long texts wrap into its lines.
TEST_F(StandaloneWindows, MessageBoxButtonsAnswerTheirCodes)
{
    InstallStandaloneMessageBoxes();
    struct SCase
    {
        int type;
        std::vector<std::string> buttons;
        int clicked;  // slot from the left of the shown buttons
        int answer, onReturn, onEscape;
    } cases[] = {
        {kMessageBoxOk, {"OK"}, 0, kMessageBoxResultOk, kMessageBoxResultOk, kMessageBoxResultOk},
        {kMessageBoxOkCancel, {"OK", "Cancel"}, 1, kMessageBoxResultCancel, kMessageBoxResultOk, kMessageBoxResultCancel},
        {kMessageBoxYesNoCancel | kMessageBoxDefaultButton2, {"Yes", "No", "Cancel"}, 0, kMessageBoxResultYes,
         kMessageBoxResultNo, kMessageBoxResultCancel},
        {kMessageBoxYesNo, {"Yes", "No"}, 1, kMessageBoxResultNo, kMessageBoxResultYes, kMessageBoxResultYes},
        {kMessageBoxAbortRetryIgnore, {"Abort", "Retry", "Ignore"}, 2, kMessageBoxResultIgnore, kMessageBoxResultAbort,
         kMessageBoxResultAbort},
        {kMessageBoxRetryCancel, {"Retry", "Cancel"}, 0, kMessageBoxResultRetry, kMessageBoxResultRetry,
         kMessageBoxResultCancel},
        {kMessageBoxCancelTryContinue, {"Cancel", "Try Again", "Continue"}, 2, kMessageBoxResultContinue,
         kMessageBoxResultCancel, kMessageBoxResultCancel},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.type);
        for (int way = 0; way < 3; ++way)
        {
            const SMessageBoxRequest request{nullptr, "Question", "Text", c.type, kMessageBoxIconQuestion, true};
            std::vector<std::string> shown;
            CDialog::SetModalHook([&](CDialog& box) {
                EXPECT_EQ("Question", box.GetCaption());
                for (int id = CMessageBoxDialog::kFirstButton; id < CMessageBoxDialog::kFirstButton + 3; ++id)
                    if (CWnd* b = box.GetDlgItem(id); b && b->isVisible())
                        shown.push_back(b->GetWindowText());
                const int first = CMessageBoxDialog::kFirstButton + 3 - static_cast<int>(shown.size());
                if (way == 0)
                    Click(box, first + c.clicked);
                else if (way == 1)
                    box.OnOK();
                else
                    box.OnClose();
            });
            const int answer = ShowStandaloneMessageBox(request, nullptr);
            EXPECT_EQ(c.buttons, shown);
            EXPECT_EQ(way == 0 ? c.answer : way == 1 ? c.onReturn : c.onEscape, answer) << way;
        }
    }
    const std::vector<std::string> lines = CMessageBoxDialog::WrapText(
        "The selected JACK device is not currently available. Please select another device", 60);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("The selected JACK device is not currently available. Please", lines[0]);
    EXPECT_EQ("select another device", lines[1]);
}

// The MIDI outputs are listed in the setup dialog; the chosen one is open while playback runs and
// carries the layers' outgoing notes once "Enable MIDI Output" is on. It is kept by name: gone at
// the next start, the choice is "No Output".
TEST_F(StandaloneWindows, MidiOutputCarriesTheLayersNotesWhenEnabled)
{
    midi.outputs = {"ALSA: Synth 24:0", "JACK: Sampler:in"};
    OpenMain([](CDialog& setup) {
        auto* output = setup.GetItem<CComboBox>(CIOSetupDialog::kMidiOutputDevice);
        ASSERT_NE(nullptr, output);
        ASSERT_EQ(3, output->GetCount());
        EXPECT_EQ("No Output", setup.GetDlgItemText(CIOSetupDialog::kMidiOutputDevice));
        ChooseMenuRows({"JACK: Sampler:in"});
        Click(setup, CIOSetupDialog::kMidiOutputDevice);
        setup.OnOK();
    });
    ASSERT_TRUE(dialog->GetPlayback().IsRunning());
    EXPECT_EQ(1, midi.openOutputs);
    EXPECT_EQ("JACK: Sampler:in", midi.openOutputName);
    EXPECT_EQ("JACK: Sampler:in", dialog->GetPlayback().GetMidiOutputName());

    CParameter* channel = dialog->GetSynthInstance()->GetRoot()->FindParameter("L1.mout");
    ASSERT_NE(nullptr, channel);
    channel->SetIntValue(3);
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    ASSERT_NE(nullptr, engine);
    // Off, the note plays but goes nowhere; on, the next one goes out. Both travel the same way,
    // so once the second has arrived the first would have too.
    for (int enabled : {0, 1})
    {
        engine->SetGlobalSetting(kSettingMidiOutput, enabled);
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(60 + enabled), 100};
        dialog->GetPlayback().OnMidiMessage(on, 3);
        for (int b = 0; b < 4; ++b)
            audio.lastStream->Pump();
    }
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 500 && sent.empty(); ++i)
    {
        sent = midi.Sent();
        if (sent.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(sent.empty()) << "no MIDI reached the output";
    // On the layer's output channel 3 (the velocity as the layer's intake gives it back).
    ASSERT_EQ(3u, sent.front().size());
    EXPECT_EQ(0x92, sent.front()[0]);
    EXPECT_EQ(61, sent.front()[1]);
    EXPECT_NEAR(100, sent.front()[2], 1);
    for (const auto& m : sent)
        EXPECT_NE(60, m.size() > 1 ? m[1] : 0) << "a note sent while the output was off";
    EXPECT_EQ(0u, dialog->GetPlayback().GetMidiOutput().GetDroppedCount());

    // Stopped with the playback, open again after the setup dialog.
    int shown = 0;
    CDialog::SetModalHook([&](CDialog& setup) {
        ++shown;
        EXPECT_EQ(0, midi.openOutputs);
        setup.OnOK();
    });
    dialog->ShowIOSetup();
    EXPECT_EQ(1, shown);
    EXPECT_EQ(1, midi.openOutputs);

    // Kept by name across a restart; gone, the choice is no output.
    dialog->Exit();
    dialog.reset();
    EXPECT_EQ(0, midi.openOutputs);
    midi.outputs = {"JACK: Sampler:in"};
    OpenMain();
    EXPECT_EQ(0, setups);
    EXPECT_EQ(1, midi.openOutputs);
    EXPECT_EQ("JACK: Sampler:in", dialog->GetPlayback().GetMidiOutputName());
    dialog->Exit();
    dialog.reset();
    midi.outputs.clear();
    OpenMain();
    EXPECT_EQ(0, midi.openOutputs);
    EXPECT_EQ("No Output", dialog->GetPlayback().GetMidiOutputName());
}
