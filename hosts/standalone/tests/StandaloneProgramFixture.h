// The world a test of the real standalone program runs in: its own virtual X server, a JACK
// server of the test's own name (started by the test when it wants one), a local web service
// that never answers, and a fresh folder for the program's output.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/EngineTestSupport.h"
#include "foundation/Platform.h"
#include "hosts/standalone/tests/JackServer.h"
#include "hosts/standalone/tests/StandaloneProgram.h"
#include "testsupport/TestFolders.h"
#include "testsupport/VirtualX11Server.h"

namespace standalonetest
{
class CStandaloneProgramFixture : public enginetest::EngineFixture
{
protected:
    // folderName: the test folder the program's output goes to.
    void SetUpProgramWorld(const char* folderName)
    {
        if (!IsProgramOnPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed";
        if (!HaveJackd())
            GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs jackd2)";
        enginetest::EngineFixture::SetUp();
        // A window of the program may go between the test's look at the list and at the window.
        previousXErrors = XSetErrorHandler(IgnoreXError);
        ASSERT_TRUE(server.start("1280x1024x24"));
        ASSERT_TRUE(web.Start());
        folder = testsupport::FreshTestFolder(folderName);
        // The program's JACK clients look for a server of the test's own name.
        jackName = UniqueJackServerName();
    }
    // Starts the program (behind a launcher when given) and waits for its main window; 0, with the
    // program's output in the failure, when either does not come.
    Window StartProgram(CStandaloneProcess& program, testsupport::CUserSession& user,
                        const std::vector<std::string>& launcher = {})
    {
        if (!program.Start(VELMORA3_STANDALONE_PROGRAM, folder / "output.txt", launcher))
        {
            ADD_FAILURE() << "the program did not start";
            return 0;
        }
        if (!user.IsReady())
        {
            ADD_FAILURE() << "no X server with XTest to use the program through";
            return 0;
        }
        const Window main = WaitForMainWindow(user);
        if (main == 0)
            ADD_FAILURE() << "the program's window did not come: " << ReadWhole(folder / "output.txt");
        return main;
    }
    // The program runs its own loop: the test only waits between its looks.
    static void WaitBetweenLooks() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

    void TearDown() override
    {
        if (IsSkipped())
            return;
        jack.Stop();
        XSetErrorHandler(previousXErrors);
        enginetest::EngineFixture::TearDown();
    }

    testsupport::CVirtualX11Server server;
    CJackServer jack;
    std::string jackName;
    CSilentServer web;
    std::filesystem::path folder;
    int (*previousXErrors)(Display*, XErrorEvent*) = nullptr;

private:
    static int IgnoreXError(Display*, XErrorEvent*) { return 0; }
};
}  // namespace standalonetest
