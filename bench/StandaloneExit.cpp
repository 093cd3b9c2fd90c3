// How long the standalone program takes to quit: the built program, playing on a JACK server of
// its own (the dummy driver at 48 kHz, 512 frames) and shown on a virtual X server, is told to quit
// by File > Exit, chosen through the X server as a person chooses it. Timed from the click on
// "Exit" to the end of the process (exit_s, the benchmark's time) and to the window's going
// (window_gone_s); the longest quit of the run is max_exit_s. Scenarios:
//   idle           the greeting was seen today: no web job runs
//   held_download  the first start of a version: the greeting's download of the news is held by a
//                  web service that takes the connection and never answers
//   held_lookup    the same, but the service's name is being looked up from a name server that
//                  never answers (the program runs in a mount namespace of its own that points
//                  the system's resolver at it; skipped where that cannot be made)
// The end is the parent's wait for its child. A program started in the background of a shell
// that has gone is collected by the process that adopts orphans; until then it is still there for
// a look at its process id (kill -0, /proc), which on some machines comes seconds after its end.
// Goal: every quit within 0.5 s (goal_exit_within_0_5s). Each iteration starts the program anew
// in a fresh user folder and quits it a little later after the start than the one before.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/standalone/tests/JackServer.h"
#include "hosts/standalone/tests/StandaloneProgram.h"
#include "testsupport/UserSession.h"
#include "testsupport/VirtualX11Server.h"

namespace fs = std::filesystem;
using namespace standalonetest;

namespace
{
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// A folder of the bench's own under the system's temporary folder, removed at the end.
struct STemporaryFolder
{
    fs::path path;
    STemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-exit-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~STemporaryFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
};

// The data folder mirrored through links: the program writes into a folder of the bench's own.
bool MirrorData(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(source, error))
    {
        const fs::path to = target / fs::relative(entry.path(), source);
        if (entry.is_directory())
            fs::create_directories(to, error);
        else
            fs::create_symlink(fs::absolute(entry.path()), to, error);
        if (error)
            return false;
    }
    return !error;
}

bool ProgramPortsShown(jack_client_t* probe)
{
    const char** ports = jack_get_ports(probe, "^Velmora 3:", nullptr, 0);
    const bool shown = ports && ports[0];
    jack_free(ports);
    return shown;
}

struct SQuit
{
    double exitSeconds = 0.0;
    double windowGoneSeconds = 0.0;
    std::string error;
};

// One start and quit of the program in its own user folder.
enum EScenario
{
    kIdle = 0,
    kHeldDownload = 1,
    kHeldLookup = 2,
};

SQuit StartAndQuit(const fs::path& root, int iteration, EScenario scenario, const CSilentServer& web,
                   const CSilentNameServer& names, jack_client_t* probe)
{
    SQuit result;
    const bool heldDownload = scenario != kIdle;
    const int webPort = web.Port();
    const int acceptedBefore = web.Accepted();
    const int questionsBefore = names.Questions();
    const fs::path run = root / ("run-" + std::to_string(iteration));
    fs::create_directories(run / "user" / "Config");
    std::string settings = "Type=Velmora General Settings\nVersion=1.0\nMidi Input Device=PC Keyboard\n"
                           "Audio Output Device=JACK: system\nSampling Rate=48000\n"
                           "Web Service Address=" +
                           (scenario == kHeldLookup ? std::string("https://velmora-news.test")
                                                    : "https://127.0.0.1:" + std::to_string(webPort)) +
                           "\n";
    if (!heldDownload)
        settings += "Last Version Number=17701\nLast About Dialog Display Time=" + std::to_string(std::time(nullptr)) +
                    "\nLast Catalog Download Time=" + std::to_string(std::time(nullptr)) + "\n";
    std::ofstream(run / "user" / "Config" / "Velmora3Config.txt") << settings;
    setenv("VELMORA3_HOME", (run / "home").c_str(), 1);
    setenv("VELMORA3_USER_DIR", (run / "user").c_str(), 1);
    setenv("VELMORA3_SHARED_DIR", (run / "shared").c_str(), 1);

    std::vector<std::string> launcher;
    if (scenario == kHeldLookup)
    {
        const fs::path resolver = run / "resolv.conf";
        std::ofstream(resolver) << "nameserver " << names.Address() << "\noptions timeout:30 attempts:5\n";
        launcher = {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\"",
                    resolver.string()};
    }
    CStandaloneProcess program;
    if (!program.Start(VELMORA3_STANDALONE_PROGRAM, run / "output.txt", launcher))
    {
        result.error = "the program did not start";
        return result;
    }
    testsupport::CUserSession user([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    const Window main = WaitForMainWindow(user);
    if (!main)
    {
        result.error = "the program's window did not come";
        return result;
    }
    if (!user.Until([&] { return ProgramPortsShown(probe); }, 60.0))
    {
        result.error = "the program did not play on the JACK server";
        return result;
    }
    // The greeting's download under way (held by the silent service), or the start-up settled.
    if (scenario == kHeldDownload && !user.Until([&] { return web.Accepted() > acceptedBefore; }, 60.0))
    {
        result.error = "the greeting asked the web service for nothing";
        return result;
    }
    if (scenario == kHeldLookup && !user.Until([&] { return names.Questions() > questionsBefore; }, 60.0))
    {
        result.error = "the greeting looked up no name";
        return result;
    }
    // A quit at a different moment of the held job in each iteration: libcurl's own checks come
    // about once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 170 * (iteration % 6)));
    testsupport::SScreenPoint file;
    if (!user.Until([&] { return FindFileTitle(user, main, file); }, 60.0))
    {
        result.error = "no menu bar is drawn";
        return result;
    }
    const std::vector<Window> before = user.TopLevelWindows();
    user.Click(file);
    const Window menu = user.WaitForNewTopLevel(before);
    if (!menu)
    {
        result.error = "the File menu did not open";
        return result;
    }
    const testsupport::SScreenRect r = user.WindowRect(menu);
    const auto clicked = std::chrono::steady_clock::now();
    user.Click({r.left + 24, r.top + r.height - 10});
    bool windowGone = false;
    for (int status = 0;;)
    {
        if (!windowGone && !user.IsMapped(main))
        {
            windowGone = true;
            result.windowGoneSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
        }
        if (program.WaitForEnd(0.0, status))
            break;
        if (std::chrono::steady_clock::now() - clicked > std::chrono::seconds(60))
        {
            result.error = "the program did not end after File > Exit";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.exitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
    if (!windowGone)
        result.windowGoneSeconds = result.exitSeconds;
    return result;
}

void BM_StandaloneFileExit(benchmark::State& state)
{
    const EScenario scenario = static_cast<EScenario>(state.range(0));
    state.SetLabel(scenario == kHeldLookup ? "held_lookup" : scenario == kHeldDownload ? "held_download" : "idle");
    if (!HaveJackd())
    {
        state.SkipWithError("jackd is not installed (scripts/install-deps.sh installs jackd2)");
        return;
    }
    STemporaryFolder root;
    testsupport::CVirtualX11Server server;
    CJackServer jack;
    CSilentServer web;
    CSilentNameServer names;
    if (scenario == kHeldLookup)
    {
        std::string out;
        if (!names.Start() || RunCapture({"unshare", "-m", "true"}, out) != 0)
        {
            state.SkipWithError("no silent name server on port 53 or no mount namespace (needs root)");
            return;
        }
    }
    if (root.path.empty() || !MirrorData(VELMORA_SOURCE_DIR "/data", root.path / "data"))
    {
        state.SkipWithError("no temporary folder with the data for the program");
        return;
    }
    setenv("VELMORA3_DATA_DIR", (root.path / "data").c_str(), 1);
    if (!server.start("1280x1024x24") || !jack.Start(UniqueJackServerName()) || !web.Start())
    {
        state.SkipWithError("the X server, the JACK server or the silent web service did not start");
        return;
    }
    auto previousXErrors = XSetErrorHandler(IgnoreXError);
    jack_status_t status {};
    jack_client_t* probe = jack_client_open("velmora-exit-bench", JackNoStartServer, &status);
    double longest = 0.0, windowGone = 0.0;
    int iteration = 0;
    for (auto _ : state)
    {
        const SQuit quit = StartAndQuit(root.path, iteration++, scenario, web, names, probe);
        if (!quit.error.empty())
        {
            state.SkipWithError(quit.error.c_str());
            break;
        }
        state.SetIterationTime(quit.exitSeconds);
        longest = std::max(longest, quit.exitSeconds);
        windowGone += quit.windowGoneSeconds;
    }
    if (probe)
        jack_client_close(probe);
    XSetErrorHandler(previousXErrors);
    if (iteration > 0)
    {
        state.counters["window_gone_s"] = windowGone / iteration;
        state.counters["max_exit_s"] = longest;
        state.counters["goal_exit_within_0_5s"] = longest <= 0.5 ? 1 : 0;
    }
}
BENCHMARK(BM_StandaloneFileExit)->Arg(0)->Arg(1)->Arg(2)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace
