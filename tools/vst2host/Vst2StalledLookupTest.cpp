// Closing the last instance while a download is still looking up its host's name: the name
// server never answers (a stand-in for the C library's lookup that holds every lookup of one
// name until the test lets it go). The close must come back while the lookup still hangs, and
// leave no thread behind but the lookup itself, which ends once the lookup returns.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "testsupport/DrawingLibraries.h"
#include "testsupport/TestFolders.h"
#include "testsupport/ThreadCount.h"
#include "testsupport/VirtualX11Server.h"
#include "tools/vst2host/Vst2TestHost.h"

namespace fs = std::filesystem;

namespace
{
constexpr char kStalledHost[] = "stalled-lookup.invalid";

// Lookups of the stalled name: who is inside, and whether they may go.
struct SStalledLookups
{
    std::mutex lock;
    std::condition_variable changed;
    std::set<long> inside;
    int started = 0;
    bool released = false;
};

// Never destroyed: a lookup thread may still be inside while the process ends.
SStalledLookups& Stalled()
{
    static SStalledLookups* lookups = new SStalledLookups;
    return *lookups;
}

void Release()
{
    SStalledLookups& s = Stalled();
    std::lock_guard<std::mutex> hold(s.lock);
    s.released = true;
    s.changed.notify_all();
}

std::set<long> Threads()
{
    std::set<long> ids;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ids.insert(std::atol(entry->d_name));
        closedir(dir);
    }
    return ids;
}

using testsupport::KeepDrawingLibrariesLoaded;

constexpr int32_t kEffEditClose = 15;
constexpr int32_t kEffEditIdle = 19;
}  // namespace

// The process's name lookup, as the plug-in's libraries reach it (the test program exports it):
// the stalled name waits for the test, every other name is looked up as usual.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) noexcept
{
    if (node && std::strcmp(node, kStalledHost) == 0)
    {
        SStalledLookups& s = Stalled();
        std::unique_lock<std::mutex> hold(s.lock);
        const long id = syscall(SYS_gettid);
        s.inside.insert(id);
        ++s.started;
        s.changed.notify_all();
        s.changed.wait(hold, [&] { return s.released; });
        s.inside.erase(id);
        s.changed.notify_all();
        return EAI_NONAME;
    }
    using FLookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto next = reinterpret_cast<FLookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next ? next(node, service, hints, result) : EAI_SYSTEM;
}

using namespace vst2host;

TEST(Vst2StalledLookup, ClosingTheLastInstanceDuringANameLookupThatNeverEndsReturnsAndLeavesNoThreadOfItsOwn)
{
    KeepDrawingLibrariesLoaded();
    // The download must look up the service's own name, not a proxy's.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(name);
    const fs::path folder = testsupport::FreshTestFolder("vst2-stalled-lookup");
    // A fresh user: the first editor greets with the About dialog, which asks for the products
    // file from the service (whose name never resolves).
    fs::create_directories(folder / "user" / "Config");
    std::ofstream(folder / "user" / "Config" / "Velmora3Config.txt", std::ios::binary)
        << "Type=Velmora General Settings\nVersion=1.0\nDefault Skin Name=VL3 Default\n"
        << "Web Service Address=https://" << kStalledHost << "\n";
    setenv("VELMORA3_USER_DIR", (folder / "user").c_str(), 1);
    setenv("VELMORA3_SHARED_DIR", (folder / "shared").c_str(), 1);
    testsupport::CVirtualX11Server server;
    if (!server.start("1600x1200x24"))
        GTEST_SKIP() << "Xvfb is not available";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1400, 1000, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);

    // Lets the lookup go if the close never comes back by itself, so a wait ends as a failure.
    SStalledLookups& s = Stalled();
    bool closed = false;
    bool releasedByWatchdog = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(s.lock);
        if (!s.changed.wait_for(hold, std::chrono::seconds(30), [&] { return closed || s.released; }))
        {
            releasedByWatchdog = true;
            s.released = true;
            s.changed.notify_all();
        }
    });
    // A failed step still lets the watchdog and the lookup go.
    struct SEnd
    {
        std::thread& watchdog;
        ~SEnd()
        {
            Release();
            if (watchdog.joinable())
                watchdog.join();
        }
    } end{watchdog};
    testsupport::StartAndEndOneThread();
    const std::set<long> before = Threads();

    {
        CHost host;
        CLibrary library(VELMORA3_VST2_PATH);
        ASSERT_TRUE(library.IsLoaded()) << library.Error();
        AEffect* effect = library.Entry()(&CHost::Callback);
        ASSERT_NE(effect, nullptr);
        Dispatch(effect, kEffOpen);
        ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        bool looking = false;
        for (int turn = 0; turn < 3000 && !looking; ++turn)
        {
            Dispatch(effect, kEffEditIdle);
            ::poll(nullptr, 0, 10);
            std::lock_guard<std::mutex> hold(s.lock);
            looking = s.started > 0;
        }
        EXPECT_TRUE(looking) << "no download looked up the service's name";
        Dispatch(effect, kEffEditClose);
        Dispatch(effect, kEffClose);
        library.Close();
    }
    std::set<long> left = Threads();
    std::set<long> inside;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        closed = true;
        inside = s.inside;
        s.changed.notify_all();
    }
    watchdog.join();
    EXPECT_FALSE(releasedByWatchdog) << "the close waited for the name lookup";
    // What is left beyond the threads before the load is the lookup, and only the lookup.
    for (const long id : before)
        left.erase(id);
    left.erase(syscall(SYS_gettid));
    EXPECT_EQ(left, inside);
    EXPECT_FALSE(inside.empty()) << "the lookup was not running at the close";

    // Once the name server answers, the lookup ends too.
    Release();
    {
        std::unique_lock<std::mutex> hold(s.lock);
        EXPECT_TRUE(s.changed.wait_for(hold, std::chrono::seconds(30), [&] { return s.inside.empty(); }));
    }
    // The watchdog was counted before and has ended.
    const int expected = int(before.size()) - 1;
    EXPECT_EQ(testsupport::CountThreadsBackTo(expected), expected);

    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    unsetenv("VELMORA3_USER_DIR");
    unsetenv("VELMORA3_SHARED_DIR");
}
