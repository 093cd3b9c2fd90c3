// Saves made whole (full disks, power loss), extraction that never harms the destination, and
// read-modify-write of one settings file by two running copies.
#include "foundation/Files.h"
#include "foundation/SearchPath.h"
#include "foundation/Settings.h"
#include "foundation/Zip.h"
#include "FilesTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace
{
std::vector<std::string> Leftovers(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().string().find(".tmp") != std::string::npos)
            names.push_back(entry.path().string());
    return names;
}

// Each entry stored (level 0) or deflated.
void MakeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
             bool store = false)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, body] : entries)
    {
        zip_source_t* source = zip_source_buffer(archive, body.data(), body.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, zip_uint64_t(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 9);
    }
    ASSERT_EQ(zip_close(archive), 0);
}
} // namespace

// Each writer that replaces a user's file, on a disk that fills while it writes: it reports the
// failure and the old file stays byte for byte, with no temporary left behind.
TEST(SafeSave, FullDiskLeavesEveryOldFileWhole)
{
    const fs::path disk = FreshTestFolder("disk");
    const std::string old(3000, 'o');
    const std::string big(200000, 'n');
    struct SCase
    {
        const char* name;
        std::function<bool(const std::string& target, const std::string& source)> save;
    } cases[] = {
        {"WriteWholeFile", [&](const std::string& t, const std::string&) {
             return WriteWholeFile(t.c_str(), big.data(), int64_t(big.size()));
         }},
        {"CWholeFileWriter", [&](const std::string& t, const std::string&) {
             CWholeFileWriter writer(t.c_str());
             for (int i = 0; i < 20; ++i)
                 std::fputs(big.c_str(), writer.GetFile());
             return writer.Commit();
         }},
        {"CopyFileTo", [&](const std::string& t, const std::string& s) { return CopyFileTo(s.c_str(), t.c_str()); }},
        {"Settings", [&](const std::string& t, const std::string&) {
             CSettingsFile settings("Test Settings", t.c_str());
             for (int i = 0; i < 400; ++i)
                 settings.SetString(("Key " + std::to_string(i)).c_str(), big.substr(0, 2000).c_str());
             return settings.Write() == 0;
         }},
        {"SearchCache", [&](const std::string& t, const std::string& s) {
             // About a kilobyte a result: a hundred of them outgrow the disk.
             static const char* const kExtensions[] = {"wav"};
             CSearchPathList list(nullptr, t.c_str(), kExtensions, 1, "Paths", 1, 0, false);
             const std::string folder = fs::path(s).parent_path().string();
             for (int i = 0; i < 100; ++i)
                 list.AddResultForFile((folder + "/sound" + std::to_string(i) + ".wav").c_str(), "Sounds", nullptr,
                                       nullptr);
             return list.SaveDatabase();
         }},
    };
    // The source of a copy lives outside the small disk (it is read, not written).
    const std::string source = (disk.parent_path() / "source.file").string();
    WriteText(source, big);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int code = RunOnSmallDisk(disk, 64 * 1024, [&](bool) {
            const std::string target = (disk / "user.file").string();
            WriteText(target, old);
            if (ReadText(target) != old)
                return kChildSetupFailed;
            if (c.save(target, source))
                return 1;
            if (ReadText(target) != old)
                return 2;
            if (!Leftovers(disk).empty())
                return 3;
            return 0;
        });
        EXPECT_EQ(0, code);
    }
}

TEST(SafeSave, SavesAreSyncedAndNeverReplaceWhenAskedNotTo)
{
    const fs::path dir = FreshTestFolder("sync");
    const std::string path = (dir / "a.txt").string();
    const int64_t before = GetFileSyncCount();
    ASSERT_TRUE(WriteWholeFile(path.c_str(), "one", 3));
    // The file before the rename and its folder after.
    EXPECT_GE(GetFileSyncCount() - before, 2);
    EXPECT_EQ("one", ReadText(path));

    // A save over an existing file replaces it (earlier, a no-replace move made this fail).
    ASSERT_TRUE(WriteWholeFile(path.c_str(), "two", 3));
    EXPECT_EQ("two", ReadText(path));
    EXPECT_FALSE(WriteNewWholeFile(path.c_str(), "three", 5));
    EXPECT_EQ(EEXIST, LastFileError.load());
    EXPECT_EQ("two", ReadText(path));
    EXPECT_TRUE(WriteNewWholeFile((dir / "b.txt").c_str(), "new", 3));
    EXPECT_EQ("new", ReadText((dir / "b.txt").string()));

    // An abandoned writer leaves the target and no temporary.
    {
        CWholeFileWriter writer(path.c_str());
        ASSERT_TRUE(writer.Write("partial", 7));
    }
    EXPECT_EQ("two", ReadText(path));
    EXPECT_TRUE(Leftovers(dir).empty());

    // The search cache too goes through the synced save.
    static const char* const kExtensions[] = {"wav"};
    CSearchPathList list(nullptr, (dir / "cache.db").c_str(), kExtensions, 1, "Paths", 1, 0, false);
    const int64_t cacheBefore = GetFileSyncCount();
    EXPECT_TRUE(list.SaveDatabase());
    EXPECT_GE(GetFileSyncCount() - cacheBefore, 2);
}

// Two running copies change different keys of one settings file, each saving after every change:
// neither drops the other's keys.
TEST(SafeSave, TwoProcessesWritingOneSettingsFileKeepBothChanges)
{
    const fs::path dir = FreshTestFolder("race");
    const std::string path = (dir / "Settings.txt").string();
    {
        CSettingsFile start("Race Settings", path.c_str());
        start.SetString("Shared", "kept");
        ASSERT_EQ(0, start.Write());
    }
    constexpr int kRounds = 60;
    auto writer = [&](const char* who) {
        CSettingsFile settings("Race Settings", path.c_str());
        if (settings.Read() != 0)
            return kChildSetupFailed;
        for (int i = 0; i < kRounds; ++i)
        {
            settings.SetInt((std::string(who) + " " + std::to_string(i)).c_str(), i);
            if (settings.Write() != 0)
                return 1;
        }
        return 0;
    };
    pid_t pids[2];
    for (int p = 0; p < 2; ++p)
    {
        std::fflush(nullptr);
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0)
            _exit(writer(p == 0 ? "First" : "Second"));
    }
    for (pid_t pid : pids)
    {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CSettingsFile result("Race Settings", path.c_str());
    ASSERT_EQ(0, result.Read());
    EXPECT_STREQ("kept", result.GetString("Shared"));
    for (const char* who : {"First", "Second"})
        for (int i = 0; i < kRounds; ++i)
            EXPECT_GE(result.FindKey((std::string(who) + " " + std::to_string(i)).c_str()), 0) << who << " " << i;

    // Within one copy: a key this copy changed wins, one it left takes the other copy's value,
    // and one it removed stays removed.
    CSettingsFile mine("Race Settings", path.c_str());
    ASSERT_EQ(0, mine.Read());
    CSettingsFile theirs("Race Settings", path.c_str());
    ASSERT_EQ(0, theirs.Read());
    theirs.SetString("Shared", "theirs");
    theirs.SetString("First 0", "theirs");
    theirs.SetString("Theirs Only", "1");
    ASSERT_EQ(0, theirs.Write());
    mine.SetString("First 0", "mine");
    mine.RemoveKey("Second 0");
    ASSERT_EQ(0, mine.Write());
    CSettingsFile merged("Race Settings", path.c_str());
    ASSERT_EQ(0, merged.Read());
    EXPECT_STREQ("theirs", merged.GetString("Shared"));
    EXPECT_STREQ("mine", merged.GetString("First 0"));
    EXPECT_STREQ("1", merged.GetString("Theirs Only"));
    EXPECT_LT(merged.FindKey("Second 0"), 0);
}

TEST(SafeUnzip, BombsAndOversizedArchivesAreRefusedBeforeAnythingIsWritten)
{
    const fs::path dir = FreshTestFolder("bomb");
    const fs::path out = dir / "out";
    // 40 MiB of one byte packs to a few tens of kilobytes.
    MakeZip(dir / "bomb.zip", {{"bomb.bin", std::string(size_t(40) << 20, 'z')}});
    EXPECT_LT(fs::file_size(dir / "bomb.zip"), 200000u);
    SUnzipReport report;
    EXPECT_FALSE(UnzipToFolder((dir / "bomb.zip").c_str(), out.c_str(), report));
    EXPECT_EQ(EUnzipFailure::OverLimit, report.failure);
    EXPECT_FALSE(fs::exists(out / "bomb.bin"));

    // The entry count, one entry's size and the total, each against its own limit.
    MakeZip(dir / "many.zip", {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}, {"c.txt", "cccc"}});
    struct SCase
    {
        const char* name;
        SUnzipLimits limits;
    } cases[] = {{"entries", {2, 100, 100, 100, 100}}, {"entry", {10, 3, 100, 100, 100}}, {"total", {10, 100, 11, 100, 100}}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(UnzipToFolder((dir / "many.zip").c_str(), out.c_str(), report, c.limits));
        EXPECT_EQ(EUnzipFailure::OverLimit, report.failure);
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    }
    EXPECT_TRUE(UnzipToFolder((dir / "many.zip").c_str(), out.c_str(), report));
    EXPECT_EQ(EUnzipFailure::None, report.failure);
    EXPECT_EQ("cccc", ReadText((out / "c.txt").string()));

    // A disk that cannot hold what the archive unpacks to: refused up front.
    const fs::path disk = dir / "disk";
    MakeZip(dir / "large.zip", {{"large.bin", std::string(size_t(3) << 20, 'q')}});
    const int code = RunOnSmallDisk(disk, int64_t(1) << 20, [&](bool mounted) {
        WriteText((disk / "large.bin").string(), "old");
        SUnzipReport inChild;
        UnzipToFolder((dir / "large.zip").c_str(), disk.c_str(), inChild);
        if (inChild.failure != (mounted ? EUnzipFailure::NoSpace : EUnzipFailure::EntryFailed))
            return 1;
        if (ReadText((disk / "large.bin").string()) != "old" || !Leftovers(disk).empty())
            return 2;
        return 0;
    });
    EXPECT_EQ(0, code);
}

TEST(SafeUnzip, LinksInTheDestinationAreNeverFollowed)
{
    const fs::path dir = FreshTestFolder("links");
    const fs::path out = dir / "out";
    const fs::path outside = dir / "outside";
    fs::create_directories(out);
    fs::create_directories(outside);
    WriteText((outside / "victim.txt").string(), "victim");
    // A folder link and a file link planted in the destination, both aimed outside.
    fs::create_directory_symlink(outside, out / "sub");
    fs::create_symlink(outside / "victim.txt", out / "file.txt");
    MakeZip(dir / "links.zip", {{"sub/planted.txt", "bad"}, {"file.txt", "replaced"}, {"ok/fine.txt", "fine"}});
    SUnzipReport report;
    EXPECT_TRUE(UnzipToFolder((dir / "links.zip").c_str(), out.c_str(), report));
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
    EXPECT_EQ("victim", ReadText((outside / "victim.txt").string()));
    // The file link itself is replaced by the entry; the folder link's entry failed.
    EXPECT_FALSE(fs::is_symlink(out / "file.txt"));
    EXPECT_EQ(1, report.failedEntries);
    EXPECT_EQ(EUnzipFailure::EntryFailed, report.failure);
    EXPECT_TRUE(Leftovers(out).empty());
}

// An archive with one damaged entry installs nothing: the previous good copies stay.
TEST(SafeUnzip, DamagedEntryLeavesThePreviousFilesInPlace)
{
    const fs::path dir = FreshTestFolder("damaged");
    const fs::path out = dir / "out";
    WriteText((out / "first.txt").string(), "old first");
    WriteText((out / "second.txt").string(), "old second");
    const std::string firstBody(5000, 'f');
    const std::string secondBody(5000, 's');
    MakeZip(dir / "good.zip", {{"first.txt", firstBody}, {"second.txt", secondBody}}, true);
    // Flip one byte inside the second entry's stored body: its checksum no longer matches.
    std::string bytes = ReadText((dir / "good.zip").string());
    const size_t at = bytes.rfind(secondBody.substr(0, 100));
    ASSERT_NE(std::string::npos, at);
    bytes[at + 10] = 'X';
    WriteText((dir / "damaged.zip").string(), bytes);

    SUnzipReport report;
    EXPECT_TRUE(UnzipToFolder((dir / "damaged.zip").c_str(), out.c_str(), report));
    EXPECT_EQ(1, report.failedEntries);
    EXPECT_EQ("old first", ReadText((out / "first.txt").string()));
    EXPECT_EQ("old second", ReadText((out / "second.txt").string()));
    EXPECT_TRUE(Leftovers(out).empty());
    EXPECT_EQ(0, CheckZipBytes(bytes.data(), bytes.size()) == 2 ? 1 : 0);

    EXPECT_TRUE(UnzipToFolder((dir / "good.zip").c_str(), out.c_str(), report));
    EXPECT_EQ(0, report.failedEntries);
    EXPECT_EQ(firstBody, ReadText((out / "first.txt").string()));
    EXPECT_EQ(secondBody, ReadText((out / "second.txt").string()));
}

namespace
{
// The id of a process that has ended.
long EndedProcessId()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}
} // namespace

// Saves that a kill cut short leave their temporaries; the next save of the file removes those of
// processes that are gone and this process's own that no writer holds, and leaves the rest.
TEST(SafeSave, TheNextSaveRemovesTheTemporariesOfSavesThatWereCutShort)
{
    const fs::path folder = testsupport::FreshTestFolder("stale-temporaries");
    const fs::path target = folder / "Pad.vlpr";
    // A save in a process killed half-way through.
    const pid_t killed = fork();
    if (killed == 0)
    {
        CWholeFileWriter writer(target.c_str());
        writer.Write("half", 4);
        fflush(writer.GetFile());
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(killed, waitpid(killed, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string left;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("Pad.vlpr." + std::to_string(killed) + "-", 0) == 0)
            left = entry.path().filename().string();
    ASSERT_FALSE(left.empty()) << "the killed save left no temporary";

    const long gone = EndedProcessId();
    const std::string self = std::to_string(getpid()), parent = std::to_string(getppid());
    auto touch = [&](const std::string& name) { std::ofstream(folder / name) << "x"; };
    const std::vector<std::string> stale = {"Pad.vlpr." + std::to_string(gone) + "-3.tmp",
                                            "Pad.vlpr." + self + "-999999.tmp"};
    const std::vector<std::string> kept = {"Pad.vlpr." + parent + "-1.tmp",  // its process is running
                                           "Other.vlpr." + std::to_string(gone) + "-1.tmp",
                                           "Pad.vlpr." + std::to_string(gone) + "-1.tmpx",
                                           "Pad.vlpr.x-1.tmp", "Pad.vlpr"};
    for (const std::string& name : stale)
        touch(name);
    for (const std::string& name : kept)
        touch(name);

    // A save of this process still writing the file keeps its temporary.
    CWholeFileWriter open(target.c_str());
    ASSERT_TRUE(open.Write("first", 5));
    {
        CWholeFileWriter writer(target.c_str());
        ASSERT_TRUE(writer.Write("whole", 5));
        ASSERT_TRUE(writer.Commit());
    }
    EXPECT_FALSE(fs::exists(folder / left));
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const std::string& name : kept)
    {
        if (name != "Pad.vlpr")
            EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    EXPECT_TRUE(open.Commit());
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("first", text);
    fs::remove_all(folder);
}
