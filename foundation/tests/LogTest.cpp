/*
 * Checks the per-thread log: pieces of text gathered into lines, the level threshold, the files
 * written under the shared folder, their purge and their zip; further tests cover the recursive
 * lock and the table of registration hooks. The fixture points an environment variable at the
 * test's own folder, and tests then find their output by the thread id in the file name. A
 * finished line waits in a buffer, so a test closes the logs or starts another line before it
 * looks for text in a file. Threshold, open logs, environment and hook flags outlive a single
 * test, so they are put back afterwards.
 */
#include "foundation/Log.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Lock.h"
#include "foundation/Platform.h"
#include "foundation/RegistrationHooks.h"
#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utime.h>
#include <vector>

using namespace testsupport;

namespace
{
// Each test logs into its own public files folder, from an empty log table.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Logs are closed before the variable changes, so that no file opened under an earlier
        // test's folder stays in use for this one.
        CloseAllLogs();
        shared = MakeTestFolder() + "/shared";
        setenv("VELMORA3_SHARED_DIR", shared.c_str(), 1);
        SetLogThreshold(LOG_NORMAL);
    }
    void TearDown() override
    {
        // Closing comes first, while the variable still names this test's folder.
        CloseAllLogs();
        SetLogThreshold(LOG_NORMAL);
        unsetenv("VELMORA3_SHARED_DIR");
    }

    // Finds a thread's file by the end of its name: id 4660 is looked up as "-1234.txt". The
    // leading dash matters, since without it id 0x234 would also match the file of 0x1234. Gives
    // an empty string when the folder or the file does not exist, which the tests use to prove
    // that nothing was created.
    std::string LogFileOf(uint32_t threadId) const
    {
        // Large enough for the longest suffix: a dash, eight hex digits, ".txt" and the terminator
        // make 14 bytes.
        char hex[16];
        snprintf(hex, sizeof(hex), "-%x.txt", threadId);
        std::string folder = shared + "/Logs";
        if (!std::filesystem::exists(folder))
            return std::string();
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            std::string name = entry.path().filename().string();
            // The size test comes first because the subtraction is unsigned and would wrap for a
            // name shorter than the suffix.
            if (name.size() > strlen(hex) && name.compare(name.size() - strlen(hex), strlen(hex), hex) == 0)
                return entry.path().string();
        }
        return std::string();
    }

    std::string shared;
};
} // namespace

TEST_F(LogTest, PiecesMakeOneLineWithThreadIdAndTicks)
{
    EXPECT_EQ(GetLogFolder(), shared + "/Logs");
    // Three calls build one line; only LogLine ends it, so the prefix of id and ticks appears
    // once, before "Loading".
    LogText("Loading ", 1);
    LogInt(42, 1);
    LogLine(" done", 1);
    // The finished line waits in the buffer until the next one starts.
    EXPECT_EQ(ReadText(LogFileOf(GetThreadId())), "");
    // Starting this line is what pushes the finished one out of the buffer, and from here on the
    // file must exist.
    LogText("value ", 1);
    LogFloat(1.5, 1);
    // A null text adds nothing but still ends the line, so "value 1.500000" is followed directly
    // by the line feed.
    LogLine(nullptr, 1);
    std::string path = LogFileOf(GetThreadId());
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                                 std::regex("Log-[0-9]{5,8}-[0-9]{1,6}-[0-9a-f]+\\.txt")));
    CloseAllLogs();

    std::string id = std::to_string(GetThreadId());
    std::string text = ReadText(path);
    // The whole file must match, including the "End logging" line that closing adds with a prefix
    // of its own. The ticks may be negative, hence the optional minus sign.
    std::regex expected(id + "\t-?[0-9]+\tLoading 42 done\n" + id + "\t-?[0-9]+\tvalue 1.500000\n" + id +
                        "\t-?[0-9]+\tEnd logging\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LogTest, ThresholdFiltersAndCreatesNoFile)
{
    // With the threshold at 2, levels 1 and 0 are dropped. The file lookup comes before the first
    // line that passes, because that line creates the file.
    SetLogThreshold(2);
    LogLine("hidden", 1);
    LogText("hidden", 0);
    EXPECT_EQ(LogFileOf(GetThreadId()), "");
    LogLine("shown", 2);
    CloseAllLogs();
    std::string text = ReadText(LogFileOf(GetThreadId()));
    EXPECT_NE(text.find("shown"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);

    SetLogThreshold(LOG_DISABLED);
    LogLine("nothing", 2);
    EXPECT_EQ(ReadText(LogFileOf(GetThreadId())).find("nothing"), std::string::npos);
}

// The match is exact and case-sensitive. Whatever is not one of the four words, such as "Verbose",
// "error", an empty text or null, falls back to level 1.
TEST(LogLevels, SettingTextsMapExactly)
{
    struct { const char* text; int level; } cases[] = {
        {"verbose", 0}, {"normal", 1}, {"errors", 2}, {"disabled", 3},
        {"Verbose", 1}, {"", 1}, {nullptr, 1}, {"error", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogThresholdFromText(c.text), c.level) << (c.text ? c.text : "null");
}

TEST_F(LogTest, OverlongLineIsCutWithoutLineFeed)
{
    LogLine(std::string(5000, 'x').c_str(), 1);
    LogLine("next", 1);
    CloseAllLogs();
    std::string text = ReadText(LogFileOf(GetThreadId()));
    size_t feed = text.find('\n');
    ASSERT_NE(feed, std::string::npos);
    std::string first = text.substr(0, feed);
    // 4095 characters including the prefix, then the next line on the same text line.
    std::string id = std::to_string(GetThreadId());
    // The search starts at 4000 to pass over the prefix at offset 0 and find the second one. That
    // one sits at 4095 because the cut line lost its own line feed along with the rest of its 5000
    // characters.
    size_t nextStart = first.find(id + "\t", 4000);
    ASSERT_NE(nextStart, std::string::npos);
    EXPECT_EQ(nextStart, 4095u);
    EXPECT_EQ(first.substr(first.size() - 4), "next");
}

TEST_F(LogTest, EachThreadWritesItsOwnFileWithOnePrefix)
{
    std::atomic<uint32_t> otherId{0};
    LogLine("main thread", 1);
    // The new thread reports its id through an atomic, as its file can be found only by that id.
    // Joining it before the logs are closed ensures that its line has been logged by then.
    std::thread other([&] {
        otherId = GetThreadId();
        LogLine("other thread", 1);
    });
    other.join();
    CloseAllLogs();
    std::string mine = LogFileOf(GetThreadId()), theirs = LogFileOf(otherId);
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    EXPECT_NE(mine, theirs);
    // Strips the thread id from the name: "Log-A-B-1f.txt" becomes "Log-A-B". That part is shared
    // by the files of one run, while the id keeps them apart.
    auto prefix = [](const std::string& path) {
        std::string name = std::filesystem::path(path).filename().string();
        return name.substr(0, name.find_last_of('-'));
    };
    EXPECT_EQ(prefix(mine), prefix(theirs));
    EXPECT_NE(ReadText(theirs).find("other thread"), std::string::npos);
    EXPECT_EQ(ReadText(mine).find("other thread"), std::string::npos);
}

TEST_F(LogTest, LoggingAgainAfterCloseKeepsTheEarlierLines)
{
    LogLine("first run", 1);
    CloseAllLogs();
    // Closing is not final: the next line opens the log again. Both texts are looked up in one
    // file, so reopening must append to it and not truncate it.
    LogLine("second run", 1);
    CloseAllLogs();
    std::string text = ReadText(LogFileOf(GetThreadId()));
    EXPECT_NE(text.find("first run"), std::string::npos);
    EXPECT_NE(text.find("second run"), std::string::npos);
}

TEST_F(LogTest, PurgeRemovesOnlyOldTextFiles)
{
    std::string logs = shared + "/Logs";
    WriteText(logs + "/old.txt", "old");
    WriteText(logs + "/recent.txt", "recent");
    WriteText(logs + "/old.dat", "not a log");
    // The ages of 49 and 47 hours lie on either side of the limit, with enough distance that the
    // test's own running time cannot tip a file over. The .dat file is as old as old.txt, so only
    // its extension can save it.
    time_t old = time(nullptr) - 49 * 3600;
    utimbuf times{old, old};
    utime((logs + "/old.txt").c_str(), &times);
    utime((logs + "/old.dat").c_str(), &times);
    time_t young = time(nullptr) - 47 * 3600;
    utimbuf youngTimes{young, young};
    utime((logs + "/recent.txt").c_str(), &youngTimes);
    PurgeOldLogs();
    EXPECT_FALSE(FileExists((logs + "/old.txt").c_str()));
    EXPECT_TRUE(FileExists((logs + "/recent.txt").c_str()));
    EXPECT_TRUE(FileExists((logs + "/old.dat").c_str()));
}

// Runs that each leave a file per thread: the folder keeps the newest within its count and size,
// and never this run's own files.
TEST_F(LogTest, PurgeBoundsTheFolderKeepingTheNewestAndThisRunsOwn)
{
    // Opens this run's own file before the purge, so that there is one which must be spared.
    LogLine("this run", LOG_NORMAL);
    const std::string mine = LogFileOf(GetThreadId());
    ASSERT_FALSE(mine.empty());
    std::string logs = shared + "/Logs";
    const time_t now = time(nullptr);
    // 80 files more than the folder may keep, so the purge has to remove by count.
    const int earlier = kMaxKeptLogFiles + 80;
    for (int i = 0; i < earlier; ++i)
    {
        const std::string path = logs + "/Log-2026101-1200" + std::to_string(i) + "-1f.txt";
        WriteText(path, "earlier run");
        // Each file is one second newer than the one before: i = 0 is 3600 + earlier seconds old,
        // the last one 3601. Distinct times make it certain which files are the newest.
        utimbuf times{now - 3600 - (earlier - i), now - 3600 - (earlier - i)};  // i larger is newer
        utime(path.c_str(), &times);
    }
    PurgeOldLogs();
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        left += entry.path().extension() == ".txt";
    // The extra one is this run's own file, which is kept on top of the allowed count.
    EXPECT_EQ(left, kMaxKeptLogFiles + 1);
    EXPECT_TRUE(FileExists(mine.c_str()));
    EXPECT_TRUE(FileExists((logs + "/Log-2026101-1200" + std::to_string(earlier - 1) + "-1f.txt").c_str()));
    EXPECT_FALSE(FileExists((logs + "/Log-2026101-12000-1f.txt").c_str()));

    // A few large files: the byte bound holds as well.
    const std::string big(kMaxKeptLogBytes / 3 + 1, 'x');
    // Each file holds a third of the byte limit plus at least a fraction more, so three together
    // already exceed it and at most two of the four can stay.
    for (int i = 0; i < 4; ++i)
        WriteText(logs + "/Log-2026102-1300" + std::to_string(i) + "-2f.txt", big);
    PurgeOldLogs();
    int64_t bytes = 0;
    // This run's file is left out of the sum, since the limit covers the earlier files only.
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        if (entry.path().string() != mine)
            bytes += static_cast<int64_t>(entry.file_size());
    EXPECT_LE(bytes, kMaxKeptLogBytes);
    EXPECT_TRUE(FileExists(mine.c_str()));
}

TEST_F(LogTest, ZipLogsArchivesEveryLogFile)
{
    LogLine("zip me", 1);
    // This second line moves "zip me" from the buffer into the file, so the archive can contain it
    // although the log is still open.
    LogLine("flushed", 1);
    std::string mine = std::filesystem::path(LogFileOf(GetThreadId())).filename().string();
    WriteText(shared + "/Logs/older.txt", "older log");
    std::string zipPath = shared + "/logs.zip";
    ASSERT_TRUE(ZipLogs(zipPath.c_str()));
    std::string listing = RunCommand("unzip -l " + Quote(zipPath));
    EXPECT_NE(listing.find(mine), std::string::npos) << listing;
    EXPECT_NE(listing.find("older.txt"), std::string::npos) << listing;
    // Unpacks the one entry to standard output, which proves its content and not just its name in
    // the listing.
    std::string content = RunCommand("unzip -p " + Quote(zipPath) + " " + Quote(mine));
    EXPECT_NE(content.find("zip me"), std::string::npos);
}

// The scope only measures time; even at the normal threshold neither its start nor its end creates
// a log file.
TEST_F(LogTest, LogScopeWritesNothing)
{
    {
        CLogScope scope("scope", "detail");
        EXPECT_GE(scope.GetElapsedMicroseconds(), 0.0);
    }
    EXPECT_EQ(LogFileOf(GetThreadId()), "");
}

TEST(Lock, IsRecursiveAndExcludesOtherThreads)
{
    CLock lock;
    lock.Enter();
    lock.Enter(); // the holder may enter again
    // Plain data written under the lock: a lock that let the other thread in early shows as a
    // wrong value here (and as a race under ThreadSanitizer).
    int guarded = 0;
    // Starts at -1 so that a thread that never ran can be told from one that got in too early and
    // read 0.
    int seen = -1;
    std::atomic<bool> started{false};
    std::thread other([&] {
        started = true;
        CLockScope scope(lock);
        seen = guarded;
    });
    // Waits until the other thread is running, so that it can compete for the lock while this one
    // still holds it.
    while (!started.load())
        std::this_thread::yield();
    lock.Leave(); // entered twice: still held
    // Written between the two leaves: if the first had already freed the lock, the other thread
    // could read 0 here.
    guarded = 1;
    lock.Leave();
    other.join();
    EXPECT_EQ(seen, 1);

    // Threads taking turns lose no update.
    int count = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            CLockScope scope(lock);
            ++count;
        }
    };
    std::thread first(work), second(work);
    first.join();
    second.join();
    EXPECT_EQ(count, 40000);
}

// Start-up names each hook still unset, once, by its setter; a hook set again drops out.
TEST_F(LogTest, UnsetRegistrationHooksAreNamedBySetter)
{
    // The flags are shared by the whole process, so they are saved here and restored at the end;
    // otherwise later tests would see hooks marked as set that are not.
    bool was[kRegistrationHookCount];
    for (int h = 0; h < kRegistrationHookCount; ++h)
    {
        was[h] = IsRegistrationHookSet(ERegistrationHook(h));
        NoteRegistrationHook(ERegistrationHook(h), true);
        EXPECT_STRNE(GetRegistrationHookName(h), "") << h;
        // Compares each name with those before it, which covers every pair and keeps a log line
        // from pointing to the wrong setter.
        for (int other = 0; other < h; ++other)
            EXPECT_STRNE(GetRegistrationHookName(h), GetRegistrationHookName(other)) << h;
    }
    // An index just past either end gives an empty name, not null, so it can be printed.
    EXPECT_STREQ(GetRegistrationHookName(kRegistrationHookCount), "");
    EXPECT_STREQ(GetRegistrationHookName(-1), "");
    EXPECT_EQ(LogUnsetRegistrationHooks(), 0);

    NoteRegistrationHook(kHookEffectCreator, false);
    NoteRegistrationHook(kHookPresetBankWriter, false);
    EXPECT_FALSE(IsRegistrationHookSet(kHookEffectCreator));
    // The result is the number of hooks named in the log: two now, one after the bank writer is
    // set again.
    EXPECT_EQ(LogUnsetRegistrationHooks(), 2);
    NoteRegistrationHook(kHookPresetBankWriter, true);
    EXPECT_EQ(LogUnsetRegistrationHooks(), 1);
    CloseAllLogs();
    const std::string text = ReadText(LogFileOf(GetThreadId()));
    // Both calls above found the effect creator unset, so its line must appear twice; the bank
    // writer was unset for the first call only, and a second mention would make find and rfind
    // differ.
    size_t first = text.find("Registration hook left unset: SetEffectCreator");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("Registration hook left unset: SetEffectCreator", first + 1), std::string::npos);
    EXPECT_EQ(text.find("Registration hook left unset: SetPresetBankWriter"),
              text.rfind("Registration hook left unset: SetPresetBankWriter"));
    for (int h = 0; h < kRegistrationHookCount; ++h)
        NoteRegistrationHook(ERegistrationHook(h), was[h]);
}

