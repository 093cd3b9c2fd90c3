/*
 * Tests writing, listing and unpacking archives, checked against the command line tools zip, unzip
 * and zipinfo so that the library is not only compared with itself. MakeArchive goes straight to
 * libzip to produce entry names that ordinary tools would not store. Each test works in a folder
 * from MakeTestFolder and reads results back from disk. Entry names are UTF-8 bytes throughout,
 * written as escapes in the literals.
 */
#include "foundation/Zip.h"
#include "foundation/Files.h"
#include "FilesTestSupport.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{
// ListZipEntries hands over texts the caller must free, so they are copied into strings before
// FreeTextVector releases them. A failed listing is not reported here; it shows as missing names.
std::vector<std::string> Entries(const std::string& zipPath)
{
    std::vector<char*> list;
    ListZipEntries(zipPath.c_str(), list);
    std::vector<std::string> names(list.begin(), list.end());
    FreeTextVector(list);
    return names;
}

// Writes an archive with the given entry names (any text, even hostile ones).
void MakeArchive(const std::string& path, const std::vector<std::string>& names)
{
    // The fatal asserts below need a function that returns void; they leave this helper, not the
    // calling test.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const std::string& name : names)
    {
        // Each entry holds its own name as content, so a test can tell which entry a file came
        // from. The last argument 0 leaves the bytes with the caller, and libzip reads them only
        // in zip_close, so the names must live until then.
        zip_source_t* source = zip_source_buffer(archive, name.c_str(), name.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}
} // namespace

TEST(Zip, WrittenArchiveListsUtf8NamesWithUnzip)
{
    std::string dir = MakeTestFolder();
    std::string umlaut = dir + "/Kl\xC3\xA4nge \xC3\xBC.txt";
    std::string japanese = dir + "/\xE6\x97\xA5\xE6\x9C\xAC.log";
    WriteText(umlaut, std::string(5000, 'a'));
    WriteText(japanese, "second");
    std::string zipPath = dir + "/out.zip";
    std::vector<char*> paths = {umlaut.data(), japanese.data()};
    ASSERT_TRUE(AddFilesToZip(zipPath.c_str(), paths));

    int status = 0;
    // The UTF-8 locale makes the tool print the names unchanged, so the raw bytes can be searched
    // for in its output.
    std::string listing = RunCommand("LC_ALL=C.UTF-8 unzip -l " + Quote(zipPath), &status);
    EXPECT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("Kl\xC3\xA4nge \xC3\xBC.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\xE6\x97\xA5\xE6\x9C\xAC.log"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
    EXPECT_EQ(RunCommand("LC_ALL=C.UTF-8 unzip -p " + Quote(zipPath) + " " + Quote("Kl\xC3\xA4nge \xC3\xBC.txt")),
              std::string(5000, 'a'));
    // Stored at the strongest deflate level, names flagged as UTF-8 (bit 11).
    std::string details = RunCommand("LC_ALL=C.UTF-8 zipinfo -v " + Quote(zipPath));
    // zipinfo prints this once per entry, so two matches mean both files were stored that way.
    std::regex maximum("deflation\\):\\s+maximum");
    EXPECT_EQ(std::distance(std::sregex_iterator(details.begin(), details.end(), maximum), std::sregex_iterator()), 2)
        << details;
    std::string bytes = ReadText(zipPath);
    ASSERT_GT(bytes.size(), 8u);
    // Bytes 6 and 7 of the first local header hold its flags, low byte first: 0x00 and 0x08 give
    // 0x800, which is bit 11.
    int flags = static_cast<unsigned char>(bytes[6]) | (static_cast<unsigned char>(bytes[7]) << 8);
    EXPECT_TRUE(flags & 0x800);

    // Adding in place extends the archive; a name already there is replaced.
    WriteText(japanese, "changed");
    std::string third = dir + "/third.txt";
    WriteText(third, "3");
    const char* more[] = {japanese.c_str(), third.c_str()};
    ASSERT_TRUE(AddFilesToZip(zipPath.c_str(), more, 2));
    std::vector<std::string> names = Entries(zipPath);
    // Two entries were there and two are added, but one name is shared: 2 + 2 - 1 = 3.
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(RunCommand("LC_ALL=C.UTF-8 unzip -p " + Quote(zipPath) + " " + Quote("\xE6\x97\xA5\xE6\x9C\xAC.log")),
              "changed");

    std::string missingPath = dir + "/none";
    const char* missing[] = {missingPath.c_str()};
    EXPECT_FALSE(AddFilesToZip(zipPath.c_str(), missing, 1));
    // The failed call has left the archive's three entries in place.
    EXPECT_EQ(Entries(zipPath).size(), 3u);
}

TEST(Zip, ArchiveMadeByZipIsReadBack)
{
    std::string dir = MakeTestFolder();
    std::string src = dir + "/src";
    WriteText(src + "/Bank/Caf\xC3\xA9.vlpr", "preset bytes");
    WriteText(src + "/top.txt", "top");
    std::string zipPath = dir + "/made.zip";
    int status = 0;
    // Running inside the source folder makes the stored paths relative to it. zip -r also stores
    // an entry for the folder Bank itself, which the listing is expected to leave out.
    std::string output = RunCommand("cd " + Quote(src) + " && LC_ALL=C.UTF-8 zip -q -r " + Quote(zipPath) + " .", &status);
    ASSERT_EQ(status, 0) << output;

    std::vector<std::string> names = Entries(zipPath);
    // zip stores files in the order the folder yields them, which is not fixed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Bank/Caf\xC3\xA9.vlpr", "top.txt"}));

    std::string out = dir + "/out";
    std::filesystem::create_directories(out);
    ASSERT_TRUE(UnzipToFolder(zipPath.c_str(), out.c_str()));
    EXPECT_EQ(ReadText(out + "/Bank/Caf\xC3\xA9.vlpr"), "preset bytes");
    EXPECT_EQ(ReadText(out + "/top.txt"), "top");
}

TEST(Zip, UnzipNeverWritesOutsideTheTarget)
{
    std::string dir = MakeTestFolder();
    std::string zipPath = dir + "/evil.zip";
    std::string absolute = dir + "/absolute.txt";
    // The first two climb one level above the target: a/../../escaped2.txt enters a, returns, then
    // leaves, landing in dir. The third is an absolute path, and the fourth tests the backslash as
    // a separator. The checks below look in dir, where each would arrive.
    MakeArchive(zipPath, {"../escaped.txt", "a/../../escaped2.txt", absolute, "..\\win.txt", "fine.txt"});
    std::string out = dir + "/out";
    std::filesystem::create_directories(out);
    // Both start at -1, so the expected 0 and 4 prove that the call wrote them. Refused names
    // count as skipped, not failed, and the call still succeeds.
    int failed = -1;
    int skipped = -1;
    ASSERT_TRUE(UnzipToFolder(zipPath.c_str(), out.c_str(), &failed, &skipped));
    EXPECT_EQ(0, failed);
    EXPECT_EQ(4, skipped);
    EXPECT_EQ(ReadText(out + "/fine.txt"), "fine.txt");
    EXPECT_FALSE(FileExists((dir + "/escaped.txt").c_str()));
    EXPECT_FALSE(FileExists((dir + "/escaped2.txt").c_str()));
    EXPECT_FALSE(FileExists((dir + "/win.txt").c_str()));
    EXPECT_FALSE(FileExists(absolute.c_str()));
}

TEST(Zip, ZippedUserBankShapes)
{
    std::string dir = MakeTestFolder();
    // With two entries the .vlpb and .vlar files may come in either order. With four, the pair
    // counts when it stands first and third, but not first and second; three entries do not count.
    struct { std::vector<std::string> names; bool bank; } cases[] = {
        {{"A.vlpb", "A.vlar"}, true},
        {{"A.vlar", "A.vlpb"}, true},
        {{"A.vlpb", "B.vlpb"}, false},
        {{"A.vlpb", "A.vlar", "B.txt"}, false},
        {{"A.vlpb", "x", "A.vlar", "y"}, true},
        {{"A.vlpb", "A.vlar", "x", "y"}, false},
    };
    int i = 0;
    for (const auto& c : cases)
    {
        std::string path = dir + "/bank" + std::to_string(i++) + ".zip";
        MakeArchive(path, c.names);
        // The counter has already moved on, so a failure on bank0.zip prints 1.
        EXPECT_EQ(IsZippedUserBank(path.c_str()), c.bank) << i;
    }
    EXPECT_FALSE(IsZippedUserBank((dir + "/none.zip").c_str()));
    WriteText(dir + "/garbage.zip", "not a zip archive");
    EXPECT_FALSE(IsZippedUserBank((dir + "/garbage.zip").c_str()));
    std::vector<char*> list;
    EXPECT_FALSE(ListZipEntries((dir + "/garbage.zip").c_str(), list));
    EXPECT_FALSE(UnzipToFolder((dir + "/garbage.zip").c_str(), dir.c_str()));
}
