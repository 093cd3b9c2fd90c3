// The standalone program itself at its start and in its I/O Setup, used as a person uses it: the
// built program, shown on a virtual X server, its windows found by their titles and its controls
// clicked and typed into through the X server. The greeting was seen today, so no web job runs.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Platform.h"
#include "hosts/standalone/IOSetupDialog.h"
#include "hosts/standalone/MessageBoxDialog.h"
#include "hosts/standalone/Mfc.h"
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"
#include "hosts/standalone/tests/JackServer.h"
#include "hosts/standalone/tests/StandaloneProgram.h"
#include "hosts/standalone/tests/StandaloneProgramFixture.h"
#include "testsupport/TestFolders.h"
#include "testsupport/UserSession.h"
#include "testsupport/VirtualX11Server.h"

namespace fs = std::filesystem;
using namespace standalonetest;

namespace
{
// The native menu's rows: 4 pixels above the first, 20 each.
constexpr int kMenuTopPad = 4;
constexpr int kMenuRow = 20;

class StandaloneProgramStart : public CStandaloneProgramFixture
{
protected:
    void SetUp() override { SetUpProgramWorld("program-start"); }

    // Settings of a program that ran before today: the given device lines, the greeting seen.
    void WriteSettings(const std::string& devices) const
    {
        const std::string now = std::to_string(std::time(nullptr));
        WriteUserSettings("Midi Input Device=PC Keyboard\n" + devices + "Web Service Address=https://127.0.0.1:" +
                          std::to_string(web.Port()) + "\nLast Version Number=" + std::to_string(kEngineBuildNumber) +
                          "\nLast About Dialog Display Time=" + now + "\nLast Catalog Download Time=" + now + "\n");
    }

    // A mapped top-level window of that title (0 when none comes).
    static Window WaitForWindowNamed(testsupport::CUserSession& user, const std::string& title, double seconds = 60.0)
    {
        Window found = 0;
        user.Until(
            [&] {
                for (Window w : user.TopLevelWindows())
                    if (WindowName(user.GetDisplay(), w) == title && user.IsMapped(w))
                        found = w;
                return found != 0;
            },
            seconds);
        return found;
    }

    static bool HasWindowNamed(testsupport::CUserSession& user, const std::string& title)
    {
        for (Window w : user.TopLevelWindows())
            if (WindowName(user.GetDisplay(), w) == title && user.IsMapped(w))
                return true;
        return false;
    }

    // The centre of a control of a dialog's template, on the screen, in that dialog's window.
    static testsupport::SScreenPoint ControlCentre(testsupport::CUserSession& user, Window w, int dialog, int control)
    {
        const mfc::SDialogTemplate* t = mfc::FindDialogTemplate(dialog);
        EXPECT_NE(t, nullptr);
        if (!t)
            return {};
        const int menu = t->menu ? mfc::CDialog::kMenuBarHeight : 0;
        for (const auto& c : t->controls)
            if (c.id == control)
            {
                const testsupport::SScreenRect r = user.WindowRect(w);
                return {r.left + static_cast<int>((c.rect.left + c.rect.right) / 2),
                        r.top + menu + static_cast<int>((c.rect.top + c.rect.bottom) / 2)};
            }
        ADD_FAILURE() << "no control " << control << " in dialog " << dialog;
        return {};
    }

    // Clicks at a point and waits for the native menu it opens; the menu's row count.
    static Window OpenMenuAt(testsupport::CUserSession& user, testsupport::SScreenPoint at, int& rows)
    {
        const std::vector<Window> before = user.TopLevelWindows();
        user.Click(at);
        const Window menu = user.WaitForNewTopLevel(before);
        rows = menu ? (user.WindowRect(menu).height - 2 * kMenuTopPad) / kMenuRow : 0;
        return menu;
    }

    static void ClickMenuRow(testsupport::CUserSession& user, Window menu, int row)
    {
        const testsupport::SScreenRect r = user.WindowRect(menu);
        user.Click({r.left + 24, r.top + kMenuTopPad + row * kMenuRow + kMenuRow / 2});
    }

    // File > I/O Setup (the menu's first row); the setup dialog's window, 0 when it does not come.
    static Window OpenIOSetup(testsupport::CUserSession& user, Window main)
    {
        testsupport::SScreenPoint file;
        if (!user.Until([&] { return FindFileTitle(user, main, file); }, 60.0))
            return 0;
        int rows = 0;
        const Window menu = OpenMenuAt(user, file, rows);
        if (!menu)
            return 0;
        ClickMenuRow(user, menu, 0);
        return WaitForWindowNamed(user, "Velmora I/O Setup");
    }

    int ProgramJackPorts(jack_client_t* probe) const
    {
        const char** ports = jack_get_ports(probe, "^Velmora 3:", nullptr, 0);
        int n = 0;
        for (; ports && ports[n]; ++n)
        {
        }
        jack_free(ports);
        return n;
    }

    // Quits by File > Exit and waits for the program's end with status 0.
    void QuitByFileExit(testsupport::CUserSession& user, CStandaloneProcess& program, Window main)
    {
        ASSERT_TRUE(ChooseFileExit(user, main)) << "the File menu did not open";
        int status = 0;
        ASSERT_TRUE(program.WaitForEnd(60.0, status)) << "the program did not end after File > Exit";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWhole(folder / "output.txt");
    }

};
}  // namespace

// Playing on the null output at 44.1 kHz, the user picks the JACK device (whose server runs at
// 48 kHz) in the I/O Setup and presses OK: the program plays on the server at once, at the server's
// rate, with no box asking for a restart or for another device.
TEST_F(StandaloneProgramStart, JackDeviceChosenInTheSetupAtAnotherRatePlaysAtOnce)
{
    ASSERT_TRUE(jack.Start(jackName)) << "jackd did not start";
    WriteSettings("Audio Output Device=Null Output\nSampling Rate=44100\n");
    CStandaloneProcess program;
    testsupport::CUserSession user(WaitBetweenLooks);
    const Window main = StartProgram(program, user);
    ASSERT_NE(main, 0u);
    jack_status_t status {};
    jack_client_t* probe = jack_client_open("velmora-start-probe", JackNoStartServer, &status);
    ASSERT_NE(probe, nullptr);
    struct SCloseProbe
    {
        jack_client_t* client;
        ~SCloseProbe() { jack_client_close(client); }
    } closeProbe {probe};
    EXPECT_EQ(0, ProgramJackPorts(probe));

    const Window setup = OpenIOSetup(user, main);
    ASSERT_NE(setup, 0u) << "File > I/O Setup showed no setup dialog";
    int rows = 0;
    const Window list = OpenMenuAt(user, ControlCentre(user, setup, CIOSetupDialog::IDD, CIOSetupDialog::kOutputDevice), rows);
    ASSERT_NE(list, 0u) << "the output device list did not open";
    // The JACK server's device comes just before the null output, the list's last row.
    ASSERT_GE(rows, 2);
    ClickMenuRow(user, list, rows - 2);
    user.Click(ControlCentre(user, setup, CIOSetupDialog::IDD, CIOSetupDialog::kOK));

    // Either the program plays on the server, or a box says why not.
    ASSERT_TRUE(user.Until(
        [&] { return ProgramJackPorts(probe) > 0 || HasWindowNamed(user, "Warning") || HasWindowNamed(user, "Velmora"); },
        60.0));
    ASSERT_FALSE(HasWindowNamed(user, "Warning")) << "a box asks for a restart";
    ASSERT_FALSE(HasWindowNamed(user, "Velmora")) << "a box says the JACK device is not available";
    EXPECT_TRUE(user.Until([&] { return ProgramJackPorts(probe) > 0; }, 60.0)) << "the program does not play on JACK";

    QuitByFileExit(user, program, main);
    const std::string settings = ReadWhole(UserSettingsPath());
    EXPECT_NE(std::string::npos, settings.find("Audio Output Device=JACK: system\n")) << settings;
    EXPECT_NE(std::string::npos, settings.find("Sampling Rate=48000\n")) << settings;
}

// A JACK device stored from an earlier run and no JACK server at this start: a message box of the
// program says so before the I/O Setup asks for another device; Cancel there plays on the device
// that stands in, and the JACK choice stays stored for the next start.
TEST_F(StandaloneProgramStart, StoredJackDeviceWithoutItsServerIsSaidInAMessageBox)
{
    WriteSettings("Audio Output Device=JACK: system\nSampling Rate=48000\n");
    CStandaloneProcess program;
    ASSERT_TRUE(program.Start(VELMORA3_STANDALONE_PROGRAM, folder / "output.txt"));
    testsupport::CUserSession user(WaitBetweenLooks);
    ASSERT_TRUE(user.IsReady());

    const Window box = WaitForWindowNamed(user, "Velmora");
    ASSERT_NE(box, 0u) << "no message box came: " << ReadWhole(folder / "output.txt");
    const Window main = WaitForMainWindow(user);
    ASSERT_NE(main, 0u);
    Window owner = 0;
    XGetTransientForHint(user.GetDisplay(), box, &owner);
    EXPECT_EQ(main, owner) << "the box does not stay on the main window";
    // Its one button, OK, sits in the last slot.
    user.Click(ControlCentre(user, box, CMessageBoxDialog::IDD,
                             CMessageBoxDialog::kFirstButton + CMessageBoxDialog::kButtonCount - 1));
    const Window setup = WaitForWindowNamed(user, "Velmora I/O Setup");
    ASSERT_NE(setup, 0u) << "OK in the box showed no setup dialog";
    EXPECT_FALSE(user.IsMapped(box));
    user.Click(ControlCentre(user, setup, CIOSetupDialog::IDD, CIOSetupDialog::kCancel));
    ASSERT_TRUE(user.Until([&] { return !user.IsMapped(setup); }, 60.0)) << "Cancel left the setup dialog up";

    QuitByFileExit(user, program, main);
    const std::string settings = ReadWhole(UserSettingsPath());
    EXPECT_NE(std::string::npos, settings.find("Audio Output Device=JACK: system\n")) << settings;
}

// A file typed into "Output File" is there again at the next start: "Rec" is on offer at once and
// records into that file.
TEST_F(StandaloneProgramStart, OutputFileIsThereAtTheNextStartAndRecRecordsIntoIt)
{
    WriteSettings("Audio Output Device=Null Output\nSampling Rate=48000\n");
    const fs::path takes = folder / "takes";
    fs::create_directories(takes);
    const fs::path take = takes / "first take.wav";
    {
        CStandaloneProcess program;
        testsupport::CUserSession user(WaitBetweenLooks);
        const Window main = StartProgram(program, user);
        ASSERT_NE(main, 0u);
        testsupport::SScreenPoint file;
        ASSERT_TRUE(user.Until([&] { return FindFileTitle(user, main, file); }, 60.0));
        user.Click(ControlCentre(user, main, CVelmoraStandAloneMFCDlg::IDD, CVelmoraStandAloneMFCDlg::kOutputFile));
        user.Type(take.string());
        user.Tap(XK_Return);
        QuitByFileExit(user, program, main);
        EXPECT_FALSE(fs::exists(take)) << "a file was written without Rec";
    }
    EXPECT_NE(std::string::npos, ReadWhole(UserSettingsPath()).find("Output File=" + take.string() + "\n"));

    CStandaloneProcess program;
    testsupport::CUserSession user(WaitBetweenLooks);
    const Window main = StartProgram(program, user);
    ASSERT_NE(main, 0u);
    const testsupport::SScreenPoint rec =
        ControlCentre(user, main, CVelmoraStandAloneMFCDlg::IDD, CVelmoraStandAloneMFCDlg::kRecord);
    // Once the window is drawn.
    testsupport::SScreenPoint file;
    ASSERT_TRUE(user.Until([&] { return FindFileTitle(user, main, file); }, 60.0));
    user.Click(rec);
    std::error_code ignored;
    ASSERT_TRUE(user.Until([&] { return fs::exists(take); }, 60.0)) << "Rec wrote nothing into the remembered file";
    // Sound reaches the file (a quarter of a second of 16-bit stereo at 48 kHz).
    EXPECT_TRUE(user.Until([&] { return fs::file_size(take, ignored) > 12000u * 4u; }, 60.0));
    user.Click(rec);
    QuitByFileExit(user, program, main);
    const std::string wav = ReadWhole(take);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ("RIFF", wav.substr(0, 4));
    EXPECT_EQ("WAVE", wav.substr(8, 4));
}

// At the first start of a version the greeting asks the web service for the news, and the name of
// the service's host is being looked up from a name server that never answers (within the
// program's own view of the system's files; the lookup would last minutes). File > Exit ends the
// program and the lookup is not waited for.
TEST_F(StandaloneProgramStart, QuitDuringANameLookupTheServerNeverAnswersEnds)
{
    CSilentNameServer names;
    if (!names.Start())
        GTEST_SKIP() << "no loopback address to serve names on (port 53 needs root)";
    std::string out;
    if (RunCapture({"unshare", "-m", "true"}, out) != 0)
        GTEST_SKIP() << "no mount namespace of the program's own (unshare -m)";
    const fs::path resolver = folder / "resolv.conf";
    std::ofstream(resolver) << "nameserver " << names.Address() << "\noptions timeout:30 attempts:5\n";
    WriteUserSettings("Midi Input Device=PC Keyboard\nAudio Output Device=Null Output\nSampling Rate=48000\n"
                      "Web Service Address=https://velmora-news.test\n");
    // The program sees the name server in its own mount namespace only.
    CStandaloneProcess program;
    testsupport::CUserSession user(WaitBetweenLooks);
    const Window main = StartProgram(
        program, user,
        {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\"", resolver.string()});
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(user.Until([&] { return names.Questions() > 0; }, 60.0)) << "the program asked for no name";

    ASSERT_TRUE(ChooseFileExit(user, main)) << "the File menu did not open";
    int status = 0;
    ASSERT_TRUE(program.WaitForEnd(60.0, status)) << "the program waits for the name lookup";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWhole(folder / "output.txt");
    EXPECT_NE(std::string::npos, ReadWhole(UserSettingsPath()).find("Last About Dialog Display Time="));
}
