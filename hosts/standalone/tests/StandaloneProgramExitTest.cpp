// The standalone program itself, started as a person starts it, playing on a JACK server (the dummy
// driver, under a name of the test's own) and shown on a virtual X server: chosen from the File menu
// through the X server, or closed as a window manager's close box closes it, it saves and ends.
// At the first start its greeting asks the web service for the news; here the service is a local
// server that takes the connection and never answers, so the quit comes while that job is held.
// How fast the program goes is measured in the benchmarks, not here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/tests/EngineTestSupport.h"
#include "foundation/Platform.h"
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
enum class EQuit
{
    kFileMenuExit,
    kCloseBox,
};

class StandaloneProgramExit : public CStandaloneProgramFixture, public ::testing::WithParamInterface<EQuit>
{
protected:
    void SetUp() override
    {
        SetUpProgramWorld("program");
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(jack.Start(jackName)) << "jackd did not start";
        // A second start: the devices are chosen, and the greeting of a new version shows.
        WriteUserSettings("Midi Input Device=PC Keyboard\nAudio Output Device=JACK: system\nSampling Rate=48000\n"
                          "Web Service Address=https://127.0.0.1:" +
                          std::to_string(web.Port()) + "\n");
    }
};
}  // namespace

TEST_P(StandaloneProgramExit, QuitsSavingItsSettingsWhileTheGreetingsDownloadIsHeld)
{
    CStandaloneProcess program;
    testsupport::CUserSession user(WaitBetweenLooks);
    const Window main = StartProgram(program, user);
    ASSERT_NE(main, 0u);
    Display* display = user.GetDisplay();
    // The program plays on the server, and its greeting's download is held by the silent service.
    jack_status_t status {};
    jack_client_t* probe = jack_client_open("velmora-exit-probe", JackNoStartServer, &status);
    ASSERT_NE(probe, nullptr);
    struct SCloseProbe
    {
        jack_client_t* client;
        ~SCloseProbe() { jack_client_close(client); }
    } closeProbe {probe};
    const auto programPorts = [&] {
        const char** ports = jack_get_ports(probe, "^Velmora 3:", nullptr, 0);
        int n = 0;
        for (; ports && ports[n]; ++n)
        {
        }
        jack_free(ports);
        return n;
    };
    EXPECT_TRUE(user.Until([&] { return programPorts() > 0; }, 60.0)) << "the program has no JACK ports";
    EXPECT_TRUE(user.Until([&] { return web.Accepted() > 0; }, 60.0)) << "the greeting asked the service for nothing";

    if (GetParam() == EQuit::kFileMenuExit)
        ASSERT_TRUE(ChooseFileExit(user, main)) << "the File menu did not open";
    else
        SendCloseBox(display, main);

    int exitStatus = 0;
    ASSERT_TRUE(program.WaitForEnd(60.0, exitStatus)) << "the program did not end after it was told to quit";
    EXPECT_TRUE(WIFEXITED(exitStatus)) << "ended by signal " << (WIFSIGNALED(exitStatus) ? WTERMSIG(exitStatus) : 0);
    EXPECT_EQ(0, WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : -1) << ReadWhole(folder / "output.txt");
    EXPECT_TRUE(user.Until([&] { return programPorts() == 0; }, 30.0)) << "the program's JACK client outlived it";
    // What the quit keeps: the device choice and the greeting's day, in the settings file.
    const std::string settings = ReadWhole(UserSettingsPath());
    EXPECT_NE(std::string::npos, settings.find("Audio Output Device=JACK: system")) << settings;
    EXPECT_NE(std::string::npos, settings.find("Last About Dialog Display Time=")) << settings;
    EXPECT_EQ(std::string::npos, settings.find("Last About Dialog Display Time=0\n")) << settings;
    for (Window w : user.TopLevelWindows())
        EXPECT_NE("Velmora 3", WindowName(display, w)) << "a window of the program is still shown";
}

INSTANTIATE_TEST_SUITE_P(Ways, StandaloneProgramExit, ::testing::Values(EQuit::kFileMenuExit, EQuit::kCloseBox),
                         [](const auto& info) { return info.param == EQuit::kFileMenuExit ? "FileExit" : "CloseBox"; });
