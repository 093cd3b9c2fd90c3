// The standalone program's main window and application: tempo, output file and record controls, the
// editor's area, the status bar and the menu, over the playback core. One main dialog per process.
#pragma once
#include <memory>
#include <string>

#include "hosts/standalone/IOSetupDialog.h"
#include "hosts/standalone/Mfc.h"
#include "hosts/standalone/StandalonePlayback.h"
#include "hosts/standalone/StatusPanes.h"
#include "hosts/standalone/Vst2EffectAdapter.h"

class CMidiSynthEngine;
class CMidiSynthPlugin;

class CAboutDlg : public mfc::CDialog
{
public:
    enum
    {
        IDD = 109,
        kBuildDate = 1101,
        kCheckForUpdates = 1012,
    };
    CAboutDlg() : mfc::CDialog(IDD) {}
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
};

class CVelmoraStandAloneMFCDlg : public mfc::CDialog
{
public:
    enum
    {
        IDD = 108,
        kTempoEdit = 1020,
        kTempoSpin = 1058,
        kOutputFile = 1022,
        kRecord = 1040,
        kChooseFile = 1053,
        kEditorHost = 1001,
        kStatusBar = 59393,
        kStatusTimer = 1,
        // Takes the output file chooser's answer while the chooser is up.
        kChooserTimer = 2,
        // Commands of menu 130 and the about item.
        kExit = 146,
        kIOSetup = 153,
        kUserManual = 131,
        kCheckForUpdates = 32791,
        kReportIssue = 32777,
        kRequestFeature = 32778,
        kVisitWeb = 32785,
        kVisitAppStore = 32790,
        kAbout = 16,
    };

    // The devices the program plays on (the system's, or a test's fakes).
    CVelmoraStandAloneMFCDlg(IAudioSystem& audio, IMidiSystem& midi);
    ~CVelmoraStandAloneMFCDlg() override;

    static CVelmoraStandAloneMFCDlg* GetMainDialog();

    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    bool OnSpinDelta(int id, int position, int delta) override;
    void OnTimer(int id) override;
    // The close box runs Exit at the loop's next turn, outside the window's own event.
    void OnClose() override;
    // Enter and Escape leave the main window open.
    void OnOK() override {}
    void OnCancel() override {}

    void Exit();
    // After a failure: stops (with or without the audio lock), saves and takes everything down.
    void Terminate(bool lockAudio);
    bool StartPlayback();
    bool StopPlayback(bool lockAudio);
    void ShowIOSetup();
    // Starts the chooser and returns: the window goes on while it is up, and its answer is taken at
    // the chooser timer.
    void OnChooseOutputFile();
    void OnRecordToggled();
    void FillFixedPanes();

    CStandalonePlayback& GetPlayback() { return m_playback; }
    CIOSetupDialog& GetIOSetupDialog() { return m_ioSetup; }
    CMidiSynthPlugin* GetSynthInstance() const { return m_synth; }
    const std::string& GetOutputFileName() const { return m_outputFile; }
    bool IsTerminated() const { return m_terminated; }
    int GetEditorWidth() const { return m_editorWidth; }
    int GetEditorHeight() const { return m_editorHeight; }
    CVst2EffectAdapter* GetEffectAdapter() const { return m_vst2; }
    // The editor asks for a size (the host callback's size request).
    void OnEditorSizeRequest(int width, int height);
    // The editor's host window: a native child of the main window below the control row, of the
    // editor's size; none offscreen, where a view of the main window's image shows the area.
    VSTGUI::CFrame* GetEditorHostFrame() const { return m_editorHost; }
    void* GetEditorHostWindow() const;
    // The top of the editor's area in the main window's client area.
    int GetEditorAreaTop() const { return GetControlRowBottom() + 10; }

private:
    void TakeChosenOutputFile(const std::string& file);
    void FollowChosenSampleRate();
    void ComputeEditorSize();
    void LayOutEditorArea();
    void CloseEditor();
    void ReleaseAll();

    CStandalonePlayback m_playback;
    CIOSetupDialog m_ioSetup;
    CMidiSynthEngine* m_engine {nullptr};
    CMidiSynthPlugin* m_synth {nullptr};
    std::unique_ptr<IStandaloneEffect> m_effect;
    CVst2EffectAdapter* m_vst2 {nullptr};
    VSTGUI::CViewContainer* m_editorArea {nullptr};
    VSTGUI::CFrame* m_editorHost {nullptr};
    int m_templateClientWidth {0};
    CStatusMeter m_meter;
    std::string m_outputFile;
    int m_editorWidth {0};
    int m_editorHeight {0};
    unsigned m_ticks {0};
    bool m_terminated {false};
    bool m_released {false};
};

class CVelmoraStandAloneMFCApp : public mfc::CWinApp
{
public:
    bool InitInstance() override;
    int ExitInstance() override;
    int Run() override;
    int ProcessWndProcException() override;

private:
    std::unique_ptr<IAudioSystem> m_audio;
    std::unique_ptr<IMidiSystem> m_midi;
    std::unique_ptr<CVelmoraStandAloneMFCDlg> m_dialog;
};
