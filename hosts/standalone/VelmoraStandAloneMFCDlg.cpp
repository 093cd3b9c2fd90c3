#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <X11/Xlib.h>

#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/Settings.h"
#include "hosts/standalone/MessageBoxDialog.h"
#include "hosts/standalone/OutputFileChoice.h"
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "platform/audio/DeviceMessages.h"
#include "gui/skins/SkinList.h"
#include "modules/SoundModules.h"

using namespace mfc;
using namespace VSTGUI;

namespace
{
CVelmoraStandAloneMFCDlg* g_mainDialog = nullptr;

// The maker's pages; each carries the referrer of the standalone program.
constexpr const char* kReferrer = "referrer=velmora3-standalone";
constexpr const char* kContactPage = "https://www.corvaneaudio.com/contact";
constexpr const char* kWebPages[] = {
    "https://www.corvaneaudio.com/velmora3",          "https://www.facebook.com/corvaneaudio",
    "https://twitter.com/corvaneaudio",               "https://www.youtube.com/@corvaneaudio",
    "https://soundcloud.com/corvaneaudio",            "https://apps.apple.com/app/velmora-3",
};

void Log2(const std::string& text)
{
    LogLine(("Standalone app " + text).c_str(), 2);
}

const std::vector<int> kPaneWidths = {130, 130, 130, 60, 60, 60, 60, -1};
constexpr int kStatusBarHeight = 22;
const VSTGUI::CColor kEditorAreaColor(24, 24, 28);

// "Rec" says what it waits for while it cannot be checked.
void EnableRecord(CDialog& dialog, bool enable)
{
    dialog.EnableDlgItem(CVelmoraStandAloneMFCDlg::kRecord, enable);
    if (CWnd* rec = dialog.GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord))
        rec->setTooltipText(enable ? nullptr : kRecordNeedsFileHint);
}
} // namespace

// ---- About box ----

bool CAboutDlg::OnInitDialog()
{
    SetDlgItemText(kBuildDate, std::string("Built ") + __DATE__);
    return true;
}

bool CAboutDlg::OnCommand(int id, int code)
{
    // The update button does nothing here.
    if (id == kCheckForUpdates)
        return true;
    return CDialog::OnCommand(id, code);
}

// ---- Main dialog ----

CVelmoraStandAloneMFCDlg::CVelmoraStandAloneMFCDlg(IAudioSystem& audio, IMidiSystem& midi)
    : CDialog(IDD), m_playback(audio, midi), m_ioSetup(m_playback)
{
    g_mainDialog = this;
    m_playback.SetDeviceUnavailableHandler([this] {
        // Another choice, or Cancel to stay stopped.
        const bool ok = m_ioSetup.DoModal(this) == IDOK;
        if (ok)
        {
            // The device is chosen anew with its rate.
            FollowChosenSampleRate();
            FillFixedPanes();
        }
        return ok;
    });
}

CVelmoraStandAloneMFCDlg::~CVelmoraStandAloneMFCDlg()
{
    // A chooser still up goes with the window; its answer is never taken.
    VSTGUI::CNewFileSelector::cancelRunning(this);
    ReleaseAll();
    if (g_mainDialog == this)
        g_mainDialog = nullptr;
}

CVelmoraStandAloneMFCDlg* CVelmoraStandAloneMFCDlg::GetMainDialog()
{
    return g_mainDialog;
}

void CVelmoraStandAloneMFCDlg::ComputeEditorSize()
{
    // As the editor works it out when it opens; without a skin the area stays empty (the opening
    // says why).
    m_editorWidth = m_editorHeight = 0;
    CVelmoraVST2Editor* editor = m_vst2 ? m_vst2->GetEffect()->GetVst2Editor() : nullptr;
    void* window = GetFrame() && GetFrame()->getPlatformFrame() ? GetFrame()->getPlatformFrame()->getPlatformRepresentation()
                                                                : nullptr;
    // The skin is chosen for the screen left beside the controls, the status line and the
    // window manager's title bar.
    constexpr int kTitleBarAllowance = 32;
    if (editor)
        editor->SetScreenReserve(0, GetEditorAreaTop() + kStatusBarHeight + kTitleBarAllowance);
    int width = 0, height = 0;
    if (editor && editor->GetClosedWindowSize(window, width, height))
    {
        m_editorWidth = width;
        m_editorHeight = height;
    }
}

void* CVelmoraStandAloneMFCDlg::GetEditorHostWindow() const
{
    return m_editorHost && m_editorHost->getPlatformFrame() ? m_editorHost->getPlatformFrame()->getPlatformRepresentation()
                                                            : nullptr;
}

bool CVelmoraStandAloneMFCDlg::OnInitDialog()
{
    m_templateClientWidth = static_cast<int>(GetClientSize().x);
    // 1. Status bar.
    CreateStatusBar(kStatusBar, kPaneWidths);
    // 3. Engine.
    m_engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
    // 4. Devices.
    m_playback.BuildDeviceTable({[] { return GetAsioScanState(); }, [](int s) { SetAsioScanState(s); },
                                 [this] {
                                     if (m_engine)
                                         m_engine->SaveSettings();
                                 }});
    // 5, 6. The first start asks for the devices; the settings are read.
    static CSettingsFile s_noSettings("Velmora General Settings", nullptr);
    CSettingsFile* settings = GetEngineSettings() ? GetEngineSettings() : &s_noSettings;
    m_playback.LoadSettings(*settings, [this] { m_ioSetup.DoModal(this); });
    const int rate = m_playback.GetChoices().sampleRate;
    m_playback.SetRunningSampleRate(rate);
    // 7.
    if (m_engine)
        m_engine->SetSampleRate(rate, true);
    // 8. Tempo.
    if (auto* spin = GetItem<CSpinButtonCtrl>(kTempoSpin))
    {
        spin->SetRange(60, 240);
        spin->SetBuddy(GetDlgItem(kTempoEdit));
        spin->SetPos(120);
    }
    m_playback.SetTempo(120.0f);
    // 9. The about item, in the help menu as X11 has no system menu.
    if (CMenuBar* bar = GetMenuBar(); bar && !bar->GetMenu().popups.empty())
    {
        auto& help = bar->GetMenu().popups.back().items;
        help.push_back(SMenuItem {});
        help.push_back(SMenuItem {LoadResourceString(101), kAbout, {}});
    }
    // 10.
    // The file chosen last time is chosen again.
    m_outputFile = LoadOutputFileSetting(*settings);
    SetDlgItemText(kOutputFile, m_outputFile);
    EnableRecord(*this, !m_outputFile.empty());
    // 11. Synth instance.
    if (m_engine)
    {
        m_synth = m_engine->CreateSynthInstance(0);
        if (m_synth)
        {
            m_synth->SetSampleRate(rate, 1);
            m_synth->SetTransportInfo(120, -1, 4, 4);
        }
    }
    // 12. The effect (which owns its editor) and the editor's area.
    if (m_synth)
    {
        auto effect = std::make_unique<CVst2EffectAdapter>(m_synth, m_engine, &m_playback.GetTimeInfo());
        effect->SetSizeHandler([this](int width, int height) { OnEditorSizeRequest(width, height); });
        effect->SetMidiOutput(&m_playback.GetMidiOutput());
        m_vst2 = effect.get();
        m_effect = std::move(effect);
        m_playback.SetEffect(m_effect.get());
    }
    ComputeEditorSize();
    LayOutEditorArea();
    // The editor opens into its host window (offscreen there is none to open into).
    if (AEffEditor* editor = m_vst2 ? m_vst2->GetEffect()->getEditor() : nullptr)
        if (void* window = GetEditorHostWindow())
            editor->open(window);
    // 13.
    FillFixedPanes();
    SetWindowText("Velmora 3");
    // 15.
    StartPlayback();
    return true;
}

void CVelmoraStandAloneMFCDlg::LayOutEditorArea()
{
    if (!IsWindowOpen())
        return;
    const int top = GetEditorAreaTop();
    // Never narrower than the control row.
    const int width = std::max(m_editorWidth, m_templateClientWidth);
    SetClientSize(width, top + m_editorHeight + kStatusBarHeight);
    IPlatformFrame* main = GetFrame() ? GetFrame()->getPlatformFrame() : nullptr;
    if (main && main->getPlatformType() != PlatformType::kOffscreen)
    {
        // A native child window of the editor's size at the left edge below the control row; the
        // editor's own window opens inside it.
        const CRect host(0, top, std::max(1, m_editorWidth), top + std::max(1, m_editorHeight));
        if (m_editorHost)
        {
            m_editorHost->setViewSize(host);
            return;
        }
        auto* frame = new CFrame(host, nullptr);
        frame->setBackgroundColor(kEditorAreaColor);
        IPlatformFrameConfig config;
        if (frame->open(main->getPlatformRepresentation(), PlatformType::kX11EmbedWindowID, &config))
            m_editorHost = frame;
        else
            frame->forget();
        return;
    }
    const CRect area(0, top, width, top + m_editorHeight);
    if (m_editorArea)
    {
        m_editorArea->setViewSize(area);
        return;
    }
    m_editorArea = new CViewContainer(area);
    m_editorArea->setBackgroundColor(kEditorAreaColor);
    AddView(m_editorArea);
}

void CVelmoraStandAloneMFCDlg::OnEditorSizeRequest(int width, int height)
{
    // A request for the size last applied changes nothing.
    if (width == m_editorWidth && height == m_editorHeight)
        return;
    m_editorWidth = width;
    m_editorHeight = height;
    LayOutEditorArea();
    Invalidate();
}

void CVelmoraStandAloneMFCDlg::FillFixedPanes()
{
    CStatusBar* bar = GetStatusBar();
    if (!bar)
        return;
    bar->SetPaneText(0, FormatRatePane(m_playback.GetRunningSampleRate()));
    // A stored MIDI input that is not there any more is named, rather than left for the keyboard
    // without a word.
    const std::string& missing = m_playback.GetValues().missingMidiInput;
    bar->SetPaneText(1, m_playback.GetChoices().midiInputDevice == 0 && !missing.empty() ? "Missing: " + missing
                                                                                       : m_playback.GetMidiInputName());
    bar->SetPaneText(2, m_playback.GetOutputDeviceName());
    bar->SetPaneText(3, "Not Playing");
    bar->SetPaneText(4, "0 %");
    bar->SetPaneText(5, "Silent");
}

bool CVelmoraStandAloneMFCDlg::StartPlayback()
{
    // Typing into the tempo edit counts from the next start.
    if (auto* spin = GetItem<CSpinButtonCtrl>(kTempoSpin))
        m_playback.SetTempo(static_cast<float>(spin->GetPosFromBuddy()));
    m_meter.Reset();
    if (!m_playback.StartPlayback())
        return false;
    Log2("Installing timer to run at every 1 sec");
    SetTimer(kStatusTimer, static_cast<uint32_t>(m_playback.GetValues().guiRefreshMs));
    return true;
}

bool CVelmoraStandAloneMFCDlg::StopPlayback(bool lockAudio)
{
    if (HasTimer(kStatusTimer))
    {
        Log2("Killing timer");
        KillTimer(kStatusTimer);
    }
    return m_playback.StopPlayback(lockAudio);
}

void CVelmoraStandAloneMFCDlg::OnTimer(int id)
{
    if (id == kChooserTimer)
    {
        VSTGUI::CNewFileSelector::pollRunning(this);
        if (!VSTGUI::CNewFileSelector::isRunning(this))
            KillTimer(kChooserTimer);
        return;
    }
    if (id != kStatusTimer)
        return;
    CStatusBar* bar = GetStatusBar();
    if (!bar)
        return;
    if (m_playback.HasError())
    {
        bar->SetPaneText(3, "Error Occured");
        if (m_playback.IsTerminateRequested())
            Terminate(true);
        return;
    }
    const int voices = m_playback.GetActiveVoiceCount();
    bar->SetPaneText(3, FormatVoicesPane(voices));
    if (voices == 0)
        m_meter.ClearPeak();
    CStatusMeter::SPanes panes;
    if (m_meter.Record(m_playback.GetCpuLoad(), m_playback.GetLevel(), voices, panes))
    {
        bar->SetPaneText(4, panes.cpu);
        bar->SetPaneText(5, panes.level);
        bar->SetPaneText(6, panes.peak);
    }
    ++m_ticks;
    std::string recording = m_playback.IsRecording() ? "Writing to : " + m_outputFile : std::string("Not Recording");
    // Blocks the writer could not keep up with are dropped by the render, never waited for.
    if (const uint32_t dropped = m_playback.GetRecordingOverflows())
        recording += " (" + std::to_string(dropped) + " blocks dropped)";
    bar->SetPaneText(7, recording);
}

bool CVelmoraStandAloneMFCDlg::OnSpinDelta(int id, int position, int delta)
{
    if (id != kTempoSpin)
        return false;
    // Only the time information takes the tempo; the render hands it to the instance with the next block.
    const int tempo = std::clamp(position + delta, 60, 240);
    m_playback.SetTempo(static_cast<float>(tempo));
    return false;
}

void CVelmoraStandAloneMFCDlg::OnClose()
{
    PostTask([] {
        if (g_mainDialog)
            g_mainDialog->Exit();
    });
}

bool CVelmoraStandAloneMFCDlg::OnCommand(int id, int code)
{
    switch (id)
    {
    case kExit:
        // Not inside the menu's own event: the window goes away.
        OnClose();
        return true;
    case kIOSetup:
        ShowIOSetup();
        return true;
    case kUserManual:
    {
        char folder[512] = {};
        GetFolderPath(folder, sizeof(folder), 10);
        ShellOpen((std::string(folder) + "/Velmora3UserManual.pdf").c_str());
        return true;
    }
    case kCheckForUpdates:
        if (CVelmoraVST2Editor* editor = m_vst2 ? m_vst2->GetEffect()->GetVst2Editor() : nullptr)
            editor->CheckForUpdates();
        return true;
    case kReportIssue:
    case kRequestFeature:
        OpenUrl((std::string(kContactPage) + "?category=" + (id == kReportIssue ? "3" : "8") + "&" + kReferrer).c_str());
        return true;
    case kAbout:
    {
        CAboutDlg about;
        about.DoModal(this);
        return true;
    }
    case kChooseFile:
        OnChooseOutputFile();
        return true;
    case kOutputFile:
        // A typed path is as good as a chosen one.
        if (code == EN_CHANGE)
        {
            m_outputFile = GetDlgItemText(kOutputFile).substr(0, 255);
            EnableRecord(*this, !m_outputFile.empty());
        }
        return true;
    case kRecord:
        OnRecordToggled();
        return true;
    default:
        if (id >= kVisitWeb && id <= kVisitAppStore)
        {
            OpenUrl((std::string(kWebPages[id - kVisitWeb]) + "?" + kReferrer).c_str());
            return true;
        }
        return false;
    }
}

void CVelmoraStandAloneMFCDlg::ShowIOSetup()
{
    StopPlayback(true);
    const int runningRate = m_playback.GetRunningSampleRate();
    const bool ok = m_ioSetup.DoModal(this) == IDOK;
    // A MIDI input chosen now replaces the report of a missing one.
    if (ok)
    {
        m_playback.GetValues().missingMidiInput.clear();
        m_playback.GetValues().missingOutputDevice.clear();
    }
    const SDeviceEntry* device = m_playback.GetDeviceTable().Get(m_playback.GetChoices().outputDevice);
    const int dictated = ok && device ? device->DictatedRate() : 0;
    if (dictated && dictated != runningRate)
    {
        // A JACK server plays at its own rate only: the program follows it now, as it does when the
        // device is chosen after a start that failed, rather than fail to open it at the old rate.
        FollowChosenSampleRate();
    }
    else
    {
        if (ok && m_playback.GetChoices().sampleRate != runningRate)
            ShowMessageBox(nullptr, "Warning", "Sampling rate change requires Velmora to be restarted!", kMessageBoxOk,
                           kMessageBoxIconInformation);
        // The running rate stays; the chosen one is saved and applies at the next start.
        m_playback.SetRunningSampleRate(runningRate);
    }
    FillFixedPanes();
    StartPlayback();
}

void CVelmoraStandAloneMFCDlg::FollowChosenSampleRate()
{
    // The engine and the instance follow the rate the device plays at.
    const int rate = m_playback.GetChoices().sampleRate;
    if (rate != m_playback.GetRunningSampleRate() && m_engine)
        m_engine->SetSampleRate(rate, true);
    m_playback.SetRunningSampleRate(rate);
}

void CVelmoraStandAloneMFCDlg::OnChooseOutputFile()
{
    // One chooser at a time; the one up keeps its answer to come.
    if (VSTGUI::CNewFileSelector::isRunning(this))
        return;
    const std::string startFolder = GetOutputFileStartFolder(m_outputFile);
    m_outputFile.clear();
    SetDlgItemText(kOutputFile, "");
    EnableRecord(*this, false);
    auto selector = VSTGUI::SharedPointer<VSTGUI::CNewFileSelector>::adopt(
        VSTGUI::CNewFileSelector::create(GetFrame(), VSTGUI::CNewFileSelector::kSelectSaveFile));
    if (!selector)
        return;
    selector->setTitle(kOutputFileChooserTitle);
    selector->setInitialDirectory(startFolder.c_str());
    selector->addFileExtension(VSTGUI::CFileExtension("Wave file", "wav"));
    // The desktop's dialog program runs while the window goes on; its answer comes at the timer (at
    // once when it is known already).
    selector->start(this, [this](bool chosen, const std::vector<std::string>& paths) {
        if (chosen && !paths.empty())
            TakeChosenOutputFile(paths[0]);
    });
    if (VSTGUI::CNewFileSelector::isRunning(this))
        SetTimer(kChooserTimer, 50);
}

void CVelmoraStandAloneMFCDlg::TakeChosenOutputFile(const std::string& file)
{
    if (file.empty())
        return;
    m_outputFile = file;
    SetDlgItemText(kOutputFile, m_outputFile);
    EnableRecord(*this, true);
}

void CVelmoraStandAloneMFCDlg::OnRecordToggled()
{
    if (IsDlgButtonChecked(kRecord))
    {
        std::string file = GetDlgItemText(kOutputFile).substr(0, 255);
        if (!m_playback.StartRecording(file.c_str()))
        {
            // The box shows what happens: nothing is recorded.
            Log2("could not create the output file " + file);
            CheckDlgButton(kRecord, 0);
        }
    }
    else
    {
        m_playback.StopRecording();
    }
}

void CVelmoraStandAloneMFCDlg::CloseEditor()
{
    // The editor's window first: it is a child of the host window, which goes with the main window.
    if (m_vst2)
        if (AEffEditor* editor = m_vst2->GetEffect()->getEditor())
            editor->close();
    if (m_editorHost)
    {
        CFrame* host = m_editorHost;
        m_editorHost = nullptr;
        host->close();
    }
}

void CVelmoraStandAloneMFCDlg::ReleaseAll()
{
    if (m_released)
        return;
    m_released = true;
    // The window's views went with it.
    m_editorArea = nullptr;
    m_playback.SetEffect(nullptr);
    CloseEditor();
    // The effect removes its synth instance from the engine; an instance it never took is
    // removed here (removing it twice would name a freed address, perhaps reused by now).
    const bool effectOwnsSynth = m_effect != nullptr;
    m_vst2 = nullptr;
    m_effect.reset();
    if (m_engine && m_synth && !effectOwnsSynth)
        m_engine->RemoveSynthInstance(m_synth);
    m_synth = nullptr;
}

void CVelmoraStandAloneMFCDlg::Exit()
{
    if (m_released)
        return;
    StopPlayback(true);
    if (CSettingsFile* settings = GetEngineSettings())
    {
        m_playback.SaveSettings(*settings);
        SaveOutputFileSetting(*settings, m_outputFile);
    }
    CloseEditor();
    CSkinList::ReleaseInstance();
    DestroyWindow();
    ReleaseAll();
    m_engine = nullptr;
    CMidiSynthEngine::ReleaseInstance();
    CWinApp::PostQuit();
}

void CVelmoraStandAloneMFCDlg::Terminate(bool lockAudio)
{
    if (m_released)
        return;
    Log2("terminating dialog");
    m_terminated = true;
    StopPlayback(lockAudio);
    if (CSettingsFile* settings = GetEngineSettings())
    {
        m_playback.SaveSettings(*settings);
        SaveOutputFileSetting(*settings, m_outputFile);
    }
    CloseEditor();
    DestroyWindow();
    ReleaseAll();
    if (m_engine)
        m_engine->StopWorkerThreadsIfIdle();
    m_engine = nullptr;
    CMidiSynthEngine::ReleaseInstance();
    Log2("terminated dialog");
    CWinApp::PostQuit();
}

// ---- Application ----

namespace
{
// The program owns its process, so it owns Xlib's handler too: an error of a request outside the
// editor's own traps is logged, never the end of the program (Xlib's own handler exits).
int (*g_programXErrors)(Display*, XErrorEvent*) = nullptr;

int LogProgramXError(Display* display, XErrorEvent* e)
{
    char text[128] = {};
    XGetErrorText(display, e->error_code, text, sizeof(text));
    char line[192];
    std::snprintf(line, sizeof(line), "X11 error: %s (request %d)", text, static_cast<int>(e->request_code));
    LogLine(line, 2);
    return 0;
}
}  // namespace


bool CVelmoraStandAloneMFCApp::InitInstance()
{
    Log2("init instance");
    g_programXErrors = XSetErrorHandler(LogProgramXError);
    SetDeliverableNames("", "Standalone");
    RegisterSoundModules();
    // The program owns its process: what the sound libraries would print on the console goes to the log.
    BeginCollectingDeviceMessages();
    m_audio = CreateSystemAudio();
    m_midi = CreateSystemMidi();
    // Messages from the first start on are dialogs of the program's own.
    InstallStandaloneMessageBoxes();
    m_dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(*m_audio, *m_midi);
    if (!m_dialog->Create(nullptr))
    {
        std::cerr << "Velmora 3 needs a graphical display: none could be opened (is DISPLAY set?)." << std::endl;
        m_dialog.reset();
        return false;
    }
    m_pMainWnd = m_dialog.get();
    return true;
}

int CVelmoraStandAloneMFCApp::Run()
{
    Log2("running application");
    try
    {
        VSTGUI::CRunLoop::instance().run();
    }
    catch (...)
    {
        Log2("terminating due to unhandled exception");
        if (m_dialog)
            m_dialog->Terminate(false);
    }
    return ExitInstance();
}

int CVelmoraStandAloneMFCApp::ProcessWndProcException()
{
    Log2("caught unhandled exception");
    return 0;
}

int CVelmoraStandAloneMFCApp::ExitInstance()
{
    LogLine("Standalone exiting instance", 2);
    if (m_dialog)
    {
        Log2("deleting dialog");
        m_dialog.reset();
        Log2("deleted dialog");
    }
    m_pMainWnd = nullptr;
    SetMessageBoxHandler(nullptr, nullptr);
    EndCollectingDeviceMessages();
    XSetErrorHandler(g_programXErrors);
    Log2("exited instance");
    return 0;
}
