/*
 * Exercises the platform layer against real system services: calendar and clock, threads, memory,
 * files, processes and message boxes. Tests that open links or files put a shell script in place
 * of the desktop opener; it runs on its own after the call has returned, so they poll the file it
 * writes. The opener program, message box handler, deliverable names, working directory and
 * environment are shared by the whole process, so a test that changes one sets it back before it
 * finishes.
 */
#include "foundation/Platform.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "FilesTestSupport.h"
#include "testsupport/ThreadCount.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

// Dates are whole numbers of the form year, month, day, and the result is signed: swapping the two
// dates flips the sign, and equal dates give 0.
TEST(PlatformDates, DaysBetweenCountsEveryMonthInItsOwnYear)
{
    // 20240101 to 20240301 is 31 days of January plus 29 of February, so 60. 20210315 to 20240315
    // is 365 + 365 + 366 = 1096, as only the last span holds a 29 February.
    struct { int first, second, days; } cases[] = {
        {20240101, 20240301, 60},  {20240301, 20240101, -60}, {20231231, 20240301, 61},
        {20240115, 20240120, 5},   {20240120, 20240115, -5},  {20240101, 20240101, 0},
        {20230101, 20240101, 365}, {20240101, 20250101, 366}, {19991231, 20000101, 1},
        {20210315, 20240315, 1096},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaysBetween(c.first, c.second), c.days) << c.first << " " << c.second;
}

TEST(PlatformDates, MonthAndYearLengths)
{
    EXPECT_EQ(DaysInMonth(2, 1900), 29); // divisible by 4 is the only rule
    EXPECT_EQ(DaysInMonth(2, 2023), 28);
    EXPECT_EQ(DaysInMonth(4, 2023), 30);
    EXPECT_EQ(DaysInMonth(12, 2023), 31);
    // A month past 12 yields 0 rather than reading beyond the twelve lengths.
    EXPECT_EQ(DaysInMonth(13, 2023), 0);
    EXPECT_EQ(DaysInYear(1900), 366);
    EXPECT_EQ(DaysInYear(2023), 365);
}

TEST(PlatformDates, TodayStampAndTimeZone)
{
    int today = GetTodayDate();
    EXPECT_GT(today, 20200101);
    char stamp[32];
    GetDateTimeStamp(stamp, sizeof(stamp));
    std::cmatch match;
    // The time is printed as a plain number, so its length varies from one to six digits.
    ASSERT_TRUE(std::regex_match(stamp, match, std::regex("([0-9]{8})-([0-9]{1,6})"))) << stamp;
    EXPECT_EQ(std::stoi(match[1].str()), today);
    // Hours, minutes and seconds are packed in decimal: 9:05:07 is 90507, which gives 7 for % 100,
    // 5 for / 100 % 100 and 9 for / 10000.
    int hms = std::stoi(match[2].str());
    EXPECT_LT(hms % 100, 60);
    EXPECT_LT(hms / 100 % 100, 60);
    EXPECT_LT(hms / 10000, 24);
    // Midnight is a lone 0; at other times the number has no leading zero.
    EXPECT_TRUE(match[2].str() == "0" || match[2].str()[0] != '0');
    // Five bytes hold four characters and the terminator, so a short buffer gets a cut stamp and
    // is not overrun.
    char tiny[5];
    GetDateTimeStamp(tiny, sizeof(tiny));
    EXPECT_EQ(strlen(tiny), 4u);

    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // The offset is in seconds and the division drops the fraction towards zero: 19800 seconds
    // (five and a half hours) gives 5.
    EXPECT_EQ(GetTimeZoneOffsetHours(), static_cast<int>(local.tm_gmtoff / 3600));
    EXPECT_EQ(GetTimeZoneOffsetHours(), GetTimeZoneOffsetHours());
}

TEST(PlatformClocks, TicksMicrosecondsAndSleep)
{
    double start = GetMicroseconds();
    uint32_t ticks = GetTickCountMs();
    EXPECT_EQ(SleepMs(20.9f), 1);
    double elapsed = GetMicroseconds() - start;
    // The lower bound lies a little under the requested 20.9 ms; the upper one of five seconds
    // leaves room for a busy machine.
    EXPECT_GE(elapsed, 19000.0);
    EXPECT_LT(elapsed, 5e6);
    // Unsigned subtraction stays right even if the millisecond counter wraps between the two
    // readings.
    EXPECT_GE(GetTickCountMs() - ticks, 19u);
    EXPECT_EQ(SleepMs(0.5f), 1);
}

TEST(PlatformThreads, IdsDifferPerThread)
{
    uint32_t mine = GetThreadId();
    // The id is the kernel's thread id, not the pthread handle.
    EXPECT_EQ(mine, static_cast<uint32_t>(gettid()));
    uint32_t other = 0;
    // The join comes before the comparison, so the write to other has finished and cannot race
    // with the read.
    std::thread([&] { other = GetThreadId(); }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(GetDevicePerformanceClass(), 0);
    EXPECT_EQ(GetAvailableMemoryBytes(), 0);
}

TEST(PlatformMemory, AlignedBlocksAreZeroed)
{
    // A count of 0 still has to return a usable, aligned block.
    for (int count : {0, 1, 7, 1000})
    {
        void* raw = nullptr;
        float* data = static_cast<float*>(AllocAligned64(count, &raw, sizeof(float)));
        ASSERT_NE(data, nullptr);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
        // The aligned address lies at or after the start of the real allocation, which is why both
        // pointers are handed out.
        EXPECT_GE(reinterpret_cast<char*>(data), static_cast<char*>(raw));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(data[i], 0.0f);
        // Only raw may go to free; data can point into the middle of the block.
        free(raw);
    }
    // Starting from a non-null value proves that the failing call itself sets raw to null.
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(AllocAligned64(-1, &raw, 4), nullptr);
    EXPECT_EQ(raw, nullptr);
}

TEST(PlatformUrl, EncodesEverythingOutsideTheUnreservedSet)
{
    // Encoding works byte by byte with upper-case hex digits, so an accented letter of two UTF-8
    // bytes becomes two escapes, C3 A9 turning into %C3%A9.
    struct { const char* text; const char* encoded; } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"a?b", "a%3Fb"},
        {"x&y=z#w%v+u", "x%26y%3Dz%23w%25v%2Bu"},
        {"My \"Pad\"/1", "My%20%22Pad%22%2F1"},
        {"Caf\xC3\xA9", "Caf%C3%A9"},
        {"http://a b?c?d", "http%3A%2F%2Fa%20b%3Fc%3Fd"},
    };
    for (const auto& c : cases)
    {
        char out[64];
        ASSERT_TRUE(UrlEncode(c.text, out, sizeof(out))) << c.text;
        EXPECT_STREQ(out, c.encoded);
    }
    char out[8];
    EXPECT_TRUE(UrlEncode("abcdef", out, 7));  // 6 characters stay below the limit
    EXPECT_FALSE(UrlEncode("abcdefg", out, 7)); // would reach it
    // The limit applies to the encoded length: the five characters become ab%20cd, which is seven
    // and leaves no room for the terminator.
    EXPECT_FALSE(UrlEncode("ab cd", out, 7));
    // A failed call leaves an empty string, not a partly encoded address.
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(UrlEncode(nullptr, out, 7));
    EXPECT_FALSE(UrlEncode("a", nullptr, 7));
}

// OpenUrl and ShellOpen start the desktop opener; the test opener records its argument.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTestFolder();
        record = dir + "/opened.txt";
        // printf repeats its format for each argument, so each one gets its own line, and
        // appending lets several openings add up in one record.
        WriteScript(dir + "/opener.sh", "printf '%s\\n' \"$@\" >> " + Quote(record) + "\n");
        SetShellOpenProgram((dir + "/opener.sh").c_str());
    }
    // The program setting outlives the fixture, so it is cleared here to keep later tests off this
    // script.
    void TearDown() override { SetShellOpenProgram(nullptr); }

    // The opener runs detached: wait for its record.
    std::string WaitForRecord(size_t lines)
    {
        // Polls for up to about four seconds (400 times 10 ms), then returns what there is, so
        // that a failing check can print it.
        for (int i = 0; i < 400; ++i)
        {
            std::string text = ReadText(record);
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ReadText(record);
    }

    std::string dir, record;
};

TEST_F(ShellTest, OpenUrlOnlyOpensWebAddresses)
{
    for (const char* refused : {"mailto:a@b.c", "HTTP://example.com", "file:///etc/passwd", "javascript:x",
                                "httpx://a", "-http://a", "http://a\nb", ""})
        EXPECT_FALSE(OpenUrl(refused)) << refused;
    EXPECT_FALSE(OpenUrl(nullptr));
    EXPECT_TRUE(OpenUrl("https://example.com/a?b=1&c=2"));
    EXPECT_TRUE(OpenUrl("http://example.com/x y"));
    std::string text = WaitForRecord(2);
    // The two openers are separate processes and may write in either order, so each line is
    // searched for on its own.
    EXPECT_NE(text.find("https://example.com/a?b=1&c=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("http://example.com/x y\n"), std::string::npos) << text;
    // Exactly two lines: by now no refused address has reached the opener.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

namespace
{
// Lives at namespace scope because a fork handler is a plain function pointer and cannot capture
// anything.
std::atomic<int> g_openerForks {0};
}

// The opener is spawned, not forked (a fork copies the whole host and runs its fork handlers), gets
// none of the host's descriptors, and is reaped once it ended, so no zombie of it stays.
TEST_F(ShellTest, TheOpenerIsSpawnedWithNoneOfTheHostsDescriptorsAndReaped)
{
    // A fork handler cannot be unregistered, so the static makes sure it is added once even if the
    // test is repeated.
    static bool registered = pthread_atfork([] { ++g_openerForks; }, nullptr, nullptr) == 0;
    ASSERT_TRUE(registered);
    // A host's file open without close-on-exec, inherited by every child unless closed there.
    const int raw = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    // dup2 clears close-on-exec on the copy, and the fixed high number is easy to find in the
    // opener's list.
    const int leaked = ::dup2(raw, 77);
    ::close(raw);
    ASSERT_EQ(leaked, 77);
    // The shell lists its own descriptors on one line separated by spaces; the last echo adds the
    // line break that WaitForRecord counts.
    WriteScript(dir + "/opener.sh", "ls /proc/$$/fd | tr '\\n' ' ' >> " + Quote(record) + "\necho >> " + Quote(record) + "\n");
    // The counter runs on across tests, so only the change from here matters.
    const int forks = g_openerForks;
    ASSERT_TRUE(OpenUrl("https://example.com/help"));
    // Descriptor 77 stays open until the record is there, so it was open the whole time the opener
    // was starting.
    const std::string text = WaitForRecord(1);
    ::close(leaked);
    EXPECT_EQ(g_openerForks, forks) << "the opener was started by fork";
    EXPECT_EQ(text.find(" 77 "), std::string::npos) << text;
    // ls sorts by text, so a descriptor 10 opened by the shell itself would come between 1 and 2;
    // only the first two entries are certain.
    EXPECT_EQ(text.rfind("0 1 ", 0), 0u) << text;
    bool reaped = false;
    for (int i = 0; i < 1000 && !reaped; ++i)
    {
        // A result of 0 means no started program is left to collect; the opener may still be
        // ending, hence up to about ten seconds of retries.
        reaped = ReapSpawnedPrograms() == 0;
        if (!reaped)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reaped) << "the ended opener was not reaped";
}

TEST_F(ShellTest, ShellOpenOpensExistingFilesAndFoldersButNoPrograms)
{
    std::string report = dir + "/report.txt";
    WriteText(report, "errors");
    // Results above 32 mean success and the rest failure, the convention of the Windows
    // ShellExecute call.
    EXPECT_GT(ShellOpen(report.c_str()), 32);
    EXPECT_GT(ShellOpen(dir.c_str()), 32);
    std::string text = WaitForRecord(2);
    EXPECT_NE(text.find(report + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(dir + "\n"), std::string::npos) << text;

    WriteScript(dir + "/tool", "echo run\n");
    WriteText(dir + "/app.desktop", "[Desktop Entry]\nExec=sh\n");
    WriteText(dir + "/setup.EXE", "MZ");
    // app.desktop and setup.EXE are written by the same WriteText as the report that opened, so it
    // is their name or content that gets them refused.
    for (const char* program : {"/tool", "/app.desktop", "/setup.EXE", "/opener.sh"})
        EXPECT_LE(ShellOpen((dir + program).c_str()), 32) << program;
    EXPECT_LE(ShellOpen((dir + "/missing.txt").c_str()), 32);
    EXPECT_LE(ShellOpen("https://example.com"), 32);
    EXPECT_LE(ShellOpen(nullptr), 32);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    // Relative paths reach the opener as absolute ones, so none reads as an option.
    std::string cwd = std::filesystem::current_path().string();
    // The working directory belongs to the whole process, so it is restored right after the call.
    std::filesystem::current_path(dir);
    WriteText(dir + "/-n.txt", "x");
    EXPECT_GT(ShellOpen("-n.txt"), 32);
    std::filesystem::current_path(cwd);
    // Its line follows the first two alone: none of the refused calls started the opener.
    EXPECT_EQ(WaitForRecord(3), text + dir + "/-n.txt\n");
}

TEST(PlatformHost, InfoTextsAndModulePaths)
{
    char system[64], program[64], module[64], host[64], version[64];
    // The limit of 63 counts characters without the terminator, which takes the last of the 64
    // bytes.
    GetHostInfo(system, program, module, host, version, 63);
    EXPECT_TRUE(std::regex_match(system, std::regex("Linux [0-9]+\\.[0-9]+"))) << system;
    EXPECT_STREQ(program, "test_foundation");
    EXPECT_STREQ(module, "test_foundation"); // linked into the program itself
    EXPECT_STREQ(host, "Standalone");
    EXPECT_STREQ(version, "3.5.0,64bit");

    char path[4096];
    ASSERT_TRUE(GetProgramPath(path, sizeof(path)));
    EXPECT_EQ(std::filesystem::path(path).filename(), "test_foundation");
    char own[4096];
    ASSERT_TRUE(GetOwnModulePath(own, sizeof(own)));
    EXPECT_STREQ(own, path);
    EXPECT_EQ(GetOwnModule(), GetProgramModule());
    EXPECT_NE(GetProgramModule(), nullptr);
    char tiny[4];
    // A path that does not fit is a failure here, unlike the date stamp, which is cut.
    EXPECT_FALSE(GetProgramPath(tiny, sizeof(tiny)));

    SetDeliverableNames("Velmora3.so", "VST3");
    // With a limit of 3 the same texts are cut: VST3 to VST and 3.5.0,64bit to 3.5.
    GetHostInfo(system, program, module, host, version, 3);
    EXPECT_STREQ(host, "VST");
    EXPECT_STREQ(version, "3.5");
    // Puts back the names that the checks at the top of this test expect, so it can run again in
    // the same process.
    SetDeliverableNames("", "Standalone");
}

TEST(PlatformXml, FindChildElementMatchesNamesExactly)
{
    tinyxml2::XMLDocument doc;
    // Skin and skin differ only in case, and the wrong one comes first, so a lookup that ignored
    // case would return id 2.
    ASSERT_EQ(doc.Parse("<root><a id='1'/><Skin id='2'/><skin id='3'/></root>"), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.RootElement();
    const tinyxml2::XMLElement* skin = FindChildElement(root, "skin");
    ASSERT_NE(skin, nullptr);
    EXPECT_STREQ(skin->Attribute("id"), "3");
    EXPECT_EQ(FindChildElement(root, "b"), nullptr);
    EXPECT_EQ(FindChildElement(nullptr, "a"), nullptr);
    EXPECT_EQ(FindChildElement(root, nullptr), nullptr);
}

namespace
{
// What the handler was given last. Text and title are copied into strings of their own, so the
// checks do not depend on how long the request's text lives.
struct SSeen
{
    int calls = 0;
    SMessageBoxRequest request{};
    std::string text, title;
};

// The context is the address of an SSeen on the test's stack, so the handler must be removed
// before that object goes away. The fixed answer No lets the test see that it reaches the caller.
int RecordingHandler(const SMessageBoxRequest& request, void* context)
{
    SSeen* seen = static_cast<SSeen*>(context);
    ++seen->calls;
    seen->request = request;
    seen->text = request.text;
    seen->title = request.title;
    return kMessageBoxResultNo;
}
} // namespace

TEST(MessageBoxes, HandlerSeesTheCutTextAndAnswers)
{
    SSeen seen;
    SetMessageBoxHandler(RecordingHandler, &seen);
    EXPECT_TRUE(HasMessageBoxHandler());
    // An empty or null text returns 1 at once, and the handler is not called.
    EXPECT_EQ(ShowMessageBox(nullptr, "Velmora 3", "", kMessageBoxYesNo, 2), 1);
    EXPECT_EQ(ShowMessageBox(nullptr, "Velmora 3", nullptr, kMessageBoxYesNo, 2), 1);
    EXPECT_EQ(seen.calls, 0);

    std::string longText(300, 'm');
    EXPECT_EQ(ShowMessageBox(nullptr, "Velmora 3", longText.c_str(), kMessageBoxYesNo, kMessageBoxIconQuestion),
              kMessageBoxResultNo);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.text, std::string(255, 'm'));
    EXPECT_EQ(seen.title, "Velmora 3");
    EXPECT_EQ(seen.request.type, kMessageBoxYesNo);
    EXPECT_EQ(seen.request.icon, kMessageBoxIconQuestion);
    // A box without a parent is put on top; one with a parent is not, as the second call below
    // shows.
    EXPECT_TRUE(seen.request.topmost);

    int owner = 0;
    ShowMessageBox(&owner, "t", "x", kMessageBoxOk, kMessageBoxIconError);
    EXPECT_FALSE(seen.request.topmost);
    EXPECT_EQ(seen.request.parent, &owner);

    // A cut never leaves half of a UTF-8 character.
    std::string accents;
    // 200 letters of two bytes make 400. A cut at 255 would split the 128th letter, so 127 whole
    // ones remain, 254 bytes.
    for (int i = 0; i < 200; ++i)
        accents += "\xC3\xA9";
    ShowMessageBox(nullptr, "t", accents.c_str(), 0, 0);
    EXPECT_EQ(seen.text.size(), 254u);
    SetMessageBoxHandler(nullptr, nullptr);
}

// Without a handler a notice (a box with only OK) waits for an editor to show it, the newest eight
// at most; questions are refused and never wait; with a handler nothing waits.
TEST(MessageBoxes, NoticesNobodySawWaitForAnEditorQuestionsDoNot)
{
    SetMessageBoxHandler(nullptr, nullptr);
    std::string text;
    int icon = 0;
    // Drains notices left by earlier tests, which would otherwise be counted here.
    while (TakeUnseenMessage(text, icon)) {}
    ShowMessageBox(nullptr, "Velmora 3", "Delete everything?", kMessageBoxYesNo, kMessageBoxIconQuestion);
    EXPECT_FALSE(TakeUnseenMessage(text, icon));
    ShowMessageBox(nullptr, "Velmora 3", "Could not read the sample", kMessageBoxOk, kMessageBoxIconError);
    ASSERT_TRUE(TakeUnseenMessage(text, icon));
    EXPECT_EQ(text, "Could not read the sample");
    EXPECT_EQ(icon, kMessageBoxIconError);
    // Taking a notice removes it, so it is delivered once.
    EXPECT_FALSE(TakeUnseenMessage(text, icon));
    // Twelve notices for eight places: 0 to 3 are dropped, and 4 to 11 come out oldest first.
    for (int i = 0; i < 12; ++i)
        ShowMessageBox(nullptr, "Velmora 3", ("notice " + std::to_string(i)).c_str(), kMessageBoxOk, kMessageBoxIconWarning);
    std::vector<std::string> waiting;
    while (TakeUnseenMessage(text, icon))
        waiting.push_back(text);
    ASSERT_EQ(waiting.size(), 8u);
    EXPECT_EQ(waiting.front(), "notice 4");
    EXPECT_EQ(waiting.back(), "notice 11");
    SSeen seen;
    SetMessageBoxHandler(RecordingHandler, &seen);
    ShowMessageBox(nullptr, "Velmora 3", "Seen by the handler", kMessageBoxOk, kMessageBoxIconError);
    SetMessageBoxHandler(nullptr, nullptr);
    EXPECT_FALSE(TakeUnseenMessage(text, icon));
}

TEST(MessageBoxes, WithoutHandlerAQuestionIsRefusedAndTheBoxIsLogged)
{
    std::string shared = MakeTestFolder();
    // Logs are closed before the folder changes, so that the next message opens its file in the
    // new one.
    CloseAllLogs();
    setenv("VELMORA3_SHARED_DIR", shared.c_str(), 1);
    SetMessageBoxHandler(nullptr, nullptr);
    EXPECT_FALSE(HasMessageBoxHandler());
    // Inside a host nobody sees the box: whatever its default button, nothing is agreed to.
    struct { int type; int answer; int defaultButton; } cases[] = {
        {kMessageBoxOk, kMessageBoxResultOk, kMessageBoxResultOk},
        {kMessageBoxOkCancel, kMessageBoxResultCancel, kMessageBoxResultOk},
        {kMessageBoxYesNo, kMessageBoxResultNo, kMessageBoxResultYes},
        {kMessageBoxYesNo | kMessageBoxDefaultButton2, kMessageBoxResultNo, kMessageBoxResultNo},
        {kMessageBoxYesNoCancel, kMessageBoxResultCancel, kMessageBoxResultYes},
        {kMessageBoxYesNoCancel | kMessageBoxDefaultButton3, kMessageBoxResultCancel, kMessageBoxResultCancel},
        {kMessageBoxRetryCancel, kMessageBoxResultCancel, kMessageBoxResultRetry},
        {kMessageBoxAbortRetryIgnore, kMessageBoxResultAbort, kMessageBoxResultAbort},
        {kMessageBoxCancelTryContinue | kMessageBoxDefaultButton2, kMessageBoxResultCancel, kMessageBoxResultTryAgain},
    };
    // The refusal differs from the default button: OK and Cancel defaults to OK but is answered
    // with Cancel. A box with only OK has nothing to refuse and returns OK.
    for (const auto& c : cases)
    {
        EXPECT_EQ(ShowMessageBox(nullptr, "Velmora 3", "Are you sure?", c.type, kMessageBoxIconQuestion), c.answer)
            << c.type;
        EXPECT_EQ(GetMessageBoxRefusalResult(c.type), c.answer) << c.type;
        EXPECT_EQ(GetMessageBoxDefaultResult(c.type), c.defaultButton) << c.type;
    }
    ShowMessageBox(nullptr, "Velmora 3", "Preset data is invalid", kMessageBoxOk, kMessageBoxIconWarning);
    // Closing the logs first makes sure the text is in the file before it is read.
    CloseAllLogs();
    std::vector<char*> logs;
    ListFiles((shared + "/Logs").c_str(), "txt", logs);
    ASSERT_EQ(logs.size(), 1u);
    std::string text = ReadText(logs[0]);
    FreeTextVector(logs);
    EXPECT_NE(text.find("Message box: Velmora 3: Preset data is invalid\n"), std::string::npos) << text;
    unsetenv("VELMORA3_SHARED_DIR");
}

// A host may unload a plug-in while the opener it started still runs: nothing of the module is
// left waiting for the opener, so nothing wakes up in unmapped code when it exits.
TEST(SpawnedOpener, OutlivesTheModuleThatStartedItWithNothingOfTheModuleLeftRunning)
{
    const std::string dir = MakeTestFolder();
    const std::string release = dir + "/release", pidFile = dir + "/opener.pid";
    // The opener blocks reading this pipe, so it is certain to be alive until the test writes to
    // it.
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    // The process id goes to a temporary name and is then renamed, so the polling test cannot read
    // a half-written number.
    WriteScript(dir + "/opener.sh", "echo $$ > " + Quote(pidFile + ".tmp") + " && mv " + Quote(pidFile + ".tmp") + " " +
                                        Quote(pidFile) + "\nread line < " + Quote(release) + "\n");
    // Run before counting, so that anything a first thread start leaves behind is already part of
    // the baseline.
    StartAndEndOneThread();
    const int threadsBefore = CountThreads();

    void* module = ::dlopen(VELMORA_OPENER_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto openLink = reinterpret_cast<bool (*)(const char*, const char*)>(::dlsym(module, "OpenLinkWith"));
    ASSERT_NE(openLink, nullptr);
    ASSERT_TRUE(openLink((dir + "/opener.sh").c_str(), "https://example.com/help"));
    std::string pidText;
    for (int i = 0; i < 1000 && (pidText = ReadText(pidFile)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t opener = static_cast<pid_t>(std::atoi(pidText.c_str()));
    ASSERT_GT(opener, 0);
    // The module is unloaded while the opener still waits on the pipe, the very situation under
    // test.
    ASSERT_EQ(::dlclose(module), 0);
    EXPECT_EQ(CountThreadsBackTo(threadsBefore), threadsBefore);

    // The opener was not our child: nothing of ours is left to reap it.
    EXPECT_EQ(::waitpid(opener, nullptr, WNOHANG), -1);
    // waitpid works only for children, so a process descriptor is used to watch the end. It is
    // taken before the release, while the id still surely belongs to the opener.
    const int exitWatch = static_cast<int>(::syscall(SYS_pidfd_open, opener, 0));
    // Opening a pipe for writing blocks until a reader has it open, so this also waits for the
    // script to reach its read.
    int writer = ::open(release.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "go\n", 3), 3);
    ::close(writer);
    // On a kernel without pidfd_open the descriptor is -1 and the wait is skipped.
    if (exitWatch >= 0)
    {
        pollfd watch{exitWatch, POLLIN, 0};
        EXPECT_EQ(::poll(&watch, 1, 10000), 1);
        ::close(exitWatch);
    }
    // The process goes on: a thread starts and ends as before.
    StartAndEndOneThread();
    EXPECT_EQ(CountThreads(), threadsBefore);
}

// The opener gets the host's output streams but none of its other descriptors.
TEST(SpawnedOpener, InheritsNoDescriptorOfTheHost)
{
    const std::string dir = MakeTestFolder();
    const std::string record = dir + "/fds.txt";
    int held = ::open((dir + "/held.txt").c_str(), O_WRONLY | O_CREAT, 0600);  // not close-on-exec
    ASSERT_GE(held, 3);
    WriteScript(dir + "/opener.sh", "ls /proc/$$/fd > " + Quote(record + ".tmp") + " && mv " + Quote(record + ".tmp") + " " +
                                        Quote(record) + "\n");
    SetShellOpenProgram((dir + "/opener.sh").c_str());
    ASSERT_TRUE(OpenUrl("https://example.com"));
    SetShellOpenProgram(nullptr);
    std::string text;
    for (int i = 0; i < 1000 && (text = ReadText(record)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(held);
    // An empty record would pass the search below without proving anything.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find(std::to_string(held) + "\n"), std::string::npos) << text;
}

TEST(SpawnedOpener, AMissingProgramIsReportedAndStartsNothing)
{
    // Covers both a full path that does not exist and a bare name to be looked up; each failure
    // must show in the return value of the call itself.
    SetShellOpenProgram("/nonexistent/velmora-opener");
    EXPECT_FALSE(OpenUrl("https://example.com"));
    SetShellOpenProgram("velmora-no-such-opener-on-path");
    EXPECT_FALSE(OpenUrl("https://example.com"));
    SetShellOpenProgram(nullptr);
}
