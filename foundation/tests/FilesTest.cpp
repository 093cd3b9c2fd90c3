/*
 * Exercises the path helpers, file operations, listings, whole-file access, known folders, encoder
 * launch and archive reads against real files. Tests that touch the disk first make a fresh
 * folder, fill it with WriteText or WriteScript, call the function and then look at the disk
 * again. Failures are checked through the return value and often LastFileError, a shared value
 * that some tests reset first so that an old code can't pass for a new one. Listings hand out
 * allocated texts that the caller must free, which Texts does while copying them.
 */
#include "foundation/Files.h"
#include "foundation/Archive.h"
#include "foundation/Platform.h"
#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
// Copies the texts before freeing them, so a test can compare plain strings and use the same list
// for its next call.
std::vector<std::string> Texts(std::vector<char*>& vector)
{
    std::vector<std::string> result(vector.begin(), vector.end());
    FreeTextVector(vector);
    return result;
}
} // namespace

TEST(FilePaths, SplittingAndNaming)
{
    char a[kMaxPath], b[kMaxPath];
    // Either slash splits the path, and the separator itself ends up in neither half.
    SplitPath("C:\\a\\b.wav", a, b);
    EXPECT_STREQ(a, "C:\\a");
    EXPECT_STREQ(b, "b.wav");
    SplitPath("b.wav", a, b);
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "b.wav");
    SplitPath("/home/u/x.txt", a, b);
    EXPECT_STREQ(a, "/home/u");
    EXPECT_STREQ(b, "x.txt");
    // A null path must still write both outputs, or the values of the previous call would remain.
    SplitPath(nullptr, a, b);
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "");

    // Only the last extension is dropped, so the inner dot of b.c.wav survives.
    GetFileName("C:\\a\\b.c.wav", a, false);
    EXPECT_STREQ(a, "b.c");
    GetFileName("/a/b.c.wav", a, true);
    EXPECT_STREQ(a, "b.c.wav");

    // The dot must lie in the last path component and may not be its first character, so C:\a.b\c
    // and .hidden have no extension.
    struct { const char* path; bool lower; const char* ext; } exts[] = {
        {"C:\\a\\b.c.wav", false, "wav"}, {"C:\\a.b\\c", false, ""}, {"/a.b/c", false, ""},
        {".hidden", false, ""}, {"x.WAV", true, "wav"}, {"x.WAV", false, "WAV"},
        {"x.abcdefghijk", false, "abcdefgh"}, {"noext", false, ""},
    };
    for (const auto& c : exts)
    {
        // Eight characters plus the terminator: a longer extension such as abcdefghijk is cut to
        // abcdefgh.
        char ext[9];
        GetFileExtension(c.path, ext, c.lower);
        EXPECT_STREQ(ext, c.ext) << c.path;
    }

    // The flag decides whether the trailing separator is dropped; false keeps it.
    GetParentPath("C:\\a\\b.wav", a, false);
    EXPECT_STREQ(a, "C:\\a\\");
    GetParentPath("/a/b.wav", a, true);
    EXPECT_STREQ(a, "/a");
    GetParentPath("b.wav", a, true);
    EXPECT_STREQ(a, "");

    // With false only the innermost folder name is returned, with true the whole path leading to
    // it.
    GetParentFolderName("C:\\Lib\\Piano\\x.wav", a, false);
    EXPECT_STREQ(a, "Piano");
    GetParentFolderName("C:\\Lib\\Piano\\x.wav", a, true);
    EXPECT_STREQ(a, "C:\\Lib\\Piano");
    GetParentFolderName("x.wav", a, false);
    EXPECT_STREQ(a, "");

    GetRelativePath("/data/presets/a.vlpr", "/data", a);
    EXPECT_STREQ(a, "presets/a.vlpr");
    // A path outside the base gives an empty text, not the unchanged path.
    GetRelativePath("/other/a.vlpr", "/data", a);
    EXPECT_STREQ(a, "");

    EXPECT_TRUE(FileNameMatchesFolder("C:\\Lib\\Piano\\Piano.sfz"));
    EXPECT_TRUE(FileNameMatchesFolder("/lib/Piano/Piano.sfz"));
    // The comparison is case-sensitive, even though extensions in listings are not.
    EXPECT_FALSE(FileNameMatchesFolder("/lib/Piano/piano.sfz"));
}

TEST(FilePaths, AbsoluteDriveAndSeparators)
{
    // A drive path needs a back slash after the colon, so C:/x is not absolute. A: is refused as a
    // drive letter, while z: in lower case is accepted.
    struct { const char* path; bool absolute; } cases[] = {
        {"C:\\x", true}, {"A:\\x", false}, {"\\\\server\\x", true}, {"C:/x", false},
        {"/home/x", true}, {"relative/x", false}, {"", false}, {"z:\\", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_TRUE(IsDriveRoot("C:"));
    EXPECT_TRUE(IsDriveRoot("d:\\"));
    // The letter b is refused here just as A is for absolute paths.
    EXPECT_FALSE(IsDriveRoot("b:\\"));
    EXPECT_FALSE(IsDriveRoot("C:\\x"));

    char text[] = "a\\b/c\\d";
    ConvertPathSeparators(text, true);
    EXPECT_STREQ(text, "a/b/c/d");
    ConvertPathSeparators(text, false);
    EXPECT_STREQ(text, "a\\b\\c\\d");
}

TEST(FilePaths, SuffixExtensionAndParentSteps)
{
    char kick[] = "kick.wav";
    // The suffix is given without its dot, yet the dot goes too.
    RemoveSuffix("wav", kick);
    EXPECT_STREQ(kick, "kick");
    // A text that is nothing but the suffix stays whole, so a name can't become empty this way.
    char same[] = "wav";
    RemoveSuffix("wav", same);
    EXPECT_STREQ(same, "wav");

    char path[16] = "preset";
    // The limit counts characters without the terminator, hence 15 for an array of 16.
    AppendExtensionIfAbsent(path, "vlpr", 15);
    EXPECT_STREQ(path, "preset.vlpr");
    AppendExtensionIfAbsent(path, "vlpr", 15);
    EXPECT_STREQ(path, "preset.vlpr");
    // Nine characters plus .wav would need 13; the limit of 11 leaves room for .w only, and the
    // twelfth byte holds the terminator.
    char tight[12] = "abcdefghi";
    AppendExtensionIfAbsent(tight, "wav", 11); // bounded by the limit
    EXPECT_STREQ(tight, "abcdefghi.w");

    char folder[kMaxPath] = "C:\\a\\b";
    // Each leading .. is taken off the relative path and removes one folder from the other: two
    // steps turn C:\a\b into C: and leave x.wav.
    char relative[kMaxPath] = "..\\..\\x.wav";
    EXPECT_TRUE(ResolveParentReferences(folder, relative, false));
    EXPECT_STREQ(folder, "C:");
    EXPECT_STREQ(relative, "x.wav");
    char folder2[kMaxPath] = "/home/u/lib";
    char relative2[kMaxPath] = "../y/z.wav";
    EXPECT_TRUE(ResolveParentReferences(folder2, relative2, true));
    EXPECT_STREQ(folder2, "/home/u");
    EXPECT_STREQ(relative2, "y/z.wav");
    EXPECT_FALSE(ResolveParentReferences(nullptr, relative2, true));
}

TEST(FilePaths, Utf8WideConversionRoundTrip)
{
    const char* text = "Kl\xC3\xA4nge \xF0\x9F\x8E\xB9";
    wchar_t wide[32];
    // Eight characters plus the terminator. The keyboard emoji fills one element, which relies on
    // a 32-bit wchar_t; with UTF-16 it would need two.
    EXPECT_EQ(NarrowToWide(text, wide, 32), 9);
    EXPECT_EQ(wide[2], L'\u00E4');
    EXPECT_EQ(static_cast<uint32_t>(wide[7]), 0x1F3B9u);
    char back[32];
    // The count is in bytes here: 2 for Kl, 2 for the umlaut, 3 for nge, 1 for the space and 4 for
    // the emoji make 12, plus the terminator.
    EXPECT_EQ(WideToNarrow(wide, back, 32), static_cast<int>(strlen(text)) + 1);
    EXPECT_STREQ(back, text);
    // Nine elements don't fit into four, and the result is 0 rather than the length of a cut text.
    EXPECT_EQ(NarrowToWide(text, wide, 4), 0);
    EXPECT_EQ(WideToNarrow(wide, back, 5), 0);
}

TEST(FileOperations, MoveNeverReplacesAnExistingTarget)
{
    std::string dir = MakeTestFolder();
    std::string a = dir + "/a.txt", b = dir + "/b.txt", c = dir + "/c.txt";
    WriteText(a, "source");
    WriteText(b, "target");
    EXPECT_FALSE(MoveFileTo(a.c_str(), b.c_str()));
    EXPECT_EQ(LastFileError.load(), EEXIST);
    EXPECT_EQ(ReadText(b), "target");
    EXPECT_EQ(ReadText(a), "source");

    EXPECT_TRUE(MoveFileTo(a.c_str(), c.c_str()));
    EXPECT_FALSE(FileExists(a.c_str()));
    EXPECT_EQ(ReadText(c), "source");

    // Folders move too, and also not onto an existing one.
    std::string f1 = dir + "/f1", f2 = dir + "/f2";
    std::filesystem::create_directories(f1);
    std::filesystem::create_directories(f2);
    // The target is empty on purpose: a plain POSIX rename would replace an empty folder, so this
    // case needs an explicit refusal.
    EXPECT_FALSE(MoveFileTo(f1.c_str(), f2.c_str()));
    EXPECT_TRUE(MoveFileTo(f1.c_str(), (dir + "/f3").c_str()));
    EXPECT_TRUE(FolderExists((dir + "/f3").c_str()));

    // The refused move above left EEXIST behind; clearing it ties ENOENT to the next call.
    LastFileError = 0;
    EXPECT_FALSE(MoveFileTo((dir + "/missing").c_str(), (dir + "/x").c_str()));
    EXPECT_EQ(LastFileError.load(), ENOENT);
}

TEST(FileOperations, CopyRemoveCreateAndErrors)
{
    std::string dir = MakeTestFolder();
    std::string a = dir + "/a.bin", b = dir + "/b.bin";
    WriteText(a, "one");
    WriteText(b, "old contents");
    // Unlike a move, a copy replaces its target. The old contents are longer than the new ones, so
    // leftover bytes would show.
    EXPECT_TRUE(CopyFileTo(a.c_str(), b.c_str()));
    EXPECT_EQ(ReadText(b), "one");
    // Copying a file onto itself must fail and keep its bytes.
    EXPECT_FALSE(CopyFileTo(a.c_str(), a.c_str()));
    // Opening the target for writing before noticing that it is the source would have emptied it.
    EXPECT_EQ(ReadText(a), "one");

    std::string deep = dir + "/x/y/z";
    EXPECT_TRUE(CreateFolderRecursive(deep.c_str()));
    EXPECT_TRUE(FolderExists(deep.c_str()));
    // A folder that already exists counts as a failure, so a caller who only needs it to be there
    // must also accept EEXIST.
    EXPECT_FALSE(CreateFolderRecursive(deep.c_str()));
    EXPECT_EQ(LastFileError.load(), EEXIST);
    // Back slashes separate folders here too, instead of becoming part of one folder name.
    EXPECT_TRUE(CreateFolderRecursive((dir + "\\w\\v").c_str()));
    EXPECT_TRUE(FolderExists((dir + "/w/v").c_str()));

    EXPECT_TRUE(RemoveFile(a.c_str()));
    EXPECT_FALSE(FileExists(a.c_str()));
    LastFileError = 0;
    EXPECT_FALSE(RemoveFile(a.c_str()));
    EXPECT_EQ(LastFileError.load(), ENOENT);
    EXPECT_FALSE(RemoveFile(deep.c_str())); // folders are not files

    // Takes away write permission, so that the owner's write bit checked below must come from
    // ClearFileAttributes.
    chmod(b.c_str(), 0444);
    EXPECT_TRUE(ClearFileAttributes(b.c_str()));
    struct stat info{};
    ASSERT_EQ(stat(b.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IWUSR);
}

TEST(FileOperations, TestsSizesTimesAndPathLimit)
{
    std::string dir = MakeTestFolder();
    std::string f = dir + "/f.dat";
    WriteText(f, std::string(1234, 'x'));
    EXPECT_TRUE(FileExists(f.c_str()));
    // FileExists is also true for a folder; FolderExists tells the two apart.
    EXPECT_TRUE(FileExists(dir.c_str()));
    EXPECT_FALSE(FolderExists(f.c_str()));
    EXPECT_TRUE(FolderExists(dir.c_str()));
    EXPECT_EQ(GetFileSizeBytes(f.c_str()), 1234);
    // Missing files and folders both give 0, so the size alone can't distinguish them from an
    // empty file.
    EXPECT_EQ(GetFileSizeBytes((dir + "/none").c_str()), 0);
    EXPECT_EQ(GetFileSizeBytes(dir.c_str()), 0);
    int32_t now = static_cast<int32_t>(time(nullptr));
    // A few seconds of slack allow for the time between writing the file and reading the clock.
    EXPECT_NEAR(GetFileModificationTime(f.c_str()), now, 5);
    EXPECT_EQ(GetFileModificationTime((dir + "/none").c_str()), 0);

    // Paths the program hands over with back slashes reach the same file.
    std::string backslashed = f;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(GetFileSizeBytes(backslashed.c_str()), 1234);

    // A path beyond 254 UTF-16 units fails; one just inside works.
    std::string longPath = dir + "/" + std::string(300, 'n');
    EXPECT_FALSE(WriteWholeFile(longPath.c_str(), "x", 1));
    EXPECT_FALSE(FileExists(longPath.c_str()));
    // The 1 is the slash. A folder of 100 characters leaves 153, which makes a path of exactly
    // 254; the subtraction is unsigned, so the folder itself must stay shorter than 254.
    size_t room = 254 - dir.size() - 1;
    std::string fits = dir + "/" + std::string(std::min<size_t>(room, 200), 'm');
    EXPECT_TRUE(WriteWholeFile(fits.c_str(), "x", 1));
    EXPECT_FALSE(CreateFolderRecursive(longPath.c_str()));
    EXPECT_EQ(LastFileError.load(), ENAMETOOLONG);

    FILE* file = OpenStdioFile(f.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileSeek(file, 1000, SEEK_SET), 0);
    EXPECT_EQ(ftell(file), 1000);
    fclose(file);
    EXPECT_EQ(FileSeek(nullptr, 0, SEEK_SET), -1);

    // Starting at nine shows that the outputs are set to zero even when the call fails.
    int major = 9, minor = 9, build = 9, revision = 9;
    EXPECT_FALSE(GetFileVersion(f.c_str(), &major, &minor, &build, &revision));
    EXPECT_EQ(major + minor + build + revision, 0);
}

TEST(FileListings, FilesMatchExtensionsCaseInsensitively)
{
    std::string dir = MakeTestFolder();
    // Three names should match wav. The others cover a longer extension, a different one, a hidden
    // file and a name without a dot.
    for (const char* name : {"b.wav", "A.WAV", "c.Wav", "d.wave", "e.txt", ".hidden.wav", "wav"})
        WriteText(dir + "/" + name, "x");
    std::filesystem::create_directories(dir + "/folder.wav");

    std::vector<char*> list;
    EXPECT_EQ(ListFiles(dir.c_str(), "wav", list), 3);
    std::vector<std::string> names = Texts(list);
    ASSERT_EQ(names.size(), 3u);
    // Files come back sorted, not in creation order, as b.wav was written first.
    EXPECT_EQ(names[0], dir + "/A.WAV");
    EXPECT_EQ(names[1], dir + "/b.wav");
    EXPECT_EQ(names[2], dir + "/c.Wav");

    // The star takes the seven files except the hidden one; folder.wav is a folder and isn't
    // counted.
    EXPECT_EQ(ListFiles(dir.c_str(), "*", list), 6);
    FreeTextVector(list);

    ListFiles(dir.c_str(), "txt", list, "suffix");
    names = Texts(list);
    ASSERT_EQ(names.size(), 1u);
    // The extra text is appended to the path after a question mark, so such an entry can't be
    // opened as it stands.
    EXPECT_EQ(names[0], dir + "/e.txt?suffix");

    EXPECT_EQ(ListFiles((dir + "/missing").c_str(), "wav", list), 0);
    EXPECT_TRUE(list.empty());
}

TEST(FileListings, FoldersFlatAndDepthFirst)
{
    std::string dir = MakeTestFolder();
    // The .git folder is there to show that hidden folders are left out.
    for (const char* sub : {"b/b1/b11/b111", "a/a1", "a/a2", ".git/x"})
        std::filesystem::create_directories(dir + "/" + sub);
    WriteText(dir + "/file.txt", "x");

    std::vector<char*> list;
    // Mode 0 lists bare names, mode 1 below lists full paths.
    EXPECT_EQ(ListFolders(dir.c_str(), list, 0), 2);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "b"}));
    ListFolders(dir.c_str(), list, 1);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{dir + "/a", dir + "/b"}));

    // The last argument is the number of levels below the first: 1 gives the folders and their
    // children, each parent directly before its own.
    ListFoldersRecursive(dir.c_str(), list, kMaxPath, 0, 1);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{dir + "/a", dir + "/a/a1", dir + "/a/a2", dir + "/b",
                                                     dir + "/b/b1"}));
    // Counting b as level 0, b111 lies at level 3 and is reached only with this limit.
    ListFoldersRecursive(dir.c_str(), list, kMaxPath, 0, 3);
    EXPECT_EQ(Texts(list).back(), dir + "/b/b1/b11/b111");
    ListFoldersRecursive(dir.c_str(), list, kMaxPath, 0, 0);
    EXPECT_EQ(Texts(list).size(), 2u);
}

TEST(WholeFiles, ReadWriteAndCapacity)
{
    std::string dir = MakeTestFolder();
    std::string f = dir + "/data.bin";
    // The zero in the middle would cut the data short if it were handled as text.
    const char bytes[] = {'a', 0, 'b', 'c'};
    ASSERT_TRUE(WriteWholeFile(f.c_str(), bytes, 4));
    char* block = nullptr;
    int64_t size = 0;
    ASSERT_TRUE(ReadWholeFile(f.c_str(), &block, &size));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(memcmp(block, bytes, 4), 0);
    // The block belongs to the caller and must be released with delete[].
    delete[] block;
    EXPECT_FALSE(ReadWholeFile((dir + "/none").c_str(), &block, &size));
    // After the delete above the pointer was stale; a failed read must reset it, or a caller could
    // free it twice.
    EXPECT_EQ(block, nullptr);

    char buffer[8];
    // The fill byte reveals whether a read without a terminator writes past the four bytes of the
    // file.
    memset(buffer, 'z', sizeof(buffer));
    EXPECT_TRUE(ReadFileInto(f.c_str(), buffer, 4, false));
    EXPECT_EQ(buffer[4], 'z');
    EXPECT_FALSE(ReadFileInto(f.c_str(), buffer, 4, true)); // no room for the terminator
    EXPECT_TRUE(ReadFileInto(f.c_str(), buffer, 5, true));
    EXPECT_EQ(buffer[4], 0);
    // A file larger than the buffer is refused, not cut to fit.
    EXPECT_FALSE(ReadFileInto(f.c_str(), buffer, 3, false));
    // Missing parent folders are not created for the caller.
    EXPECT_FALSE(WriteWholeFile((dir + "/missing/x.bin").c_str(), bytes, 4));
}

TEST(WholeFiles, TextLinesKeepEmptyLinesAndSplitLongOnes)
{
    std::string dir = MakeTestFolder();
    std::string f = dir + "/lines.txt";
    WriteText(f, "one\r\n\ntwo\n" + std::string(5000, 'L') + "\nlast");
    std::vector<char*> lines;
    ASSERT_TRUE(ReadTextLines(f.c_str(), lines));
    std::vector<std::string> texts = Texts(lines);
    // Six entries from five lines: the 5000 characters are split into 4094 and 906, and the last
    // line counts without a line end.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "one");
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[2], "two");
    EXPECT_EQ(texts[3], std::string(4094, 'L'));
    EXPECT_EQ(texts[4], std::string(906, 'L'));
    EXPECT_EQ(texts[5], "last");
    EXPECT_FALSE(ReadTextLines((dir + "/none").c_str(), lines));
}

TEST(FileOperations, MoveFolderContentsMovesTheTreeByExtension)
{
    std::string dir = MakeTestFolder();
    std::string src = dir + "/src", dst = dir + "/dst";
    WriteText(src + "/top.vlpr", "1");
    WriteText(src + "/keep.txt", "2");
    WriteText(src + "/Bank/Sub/deep.VLPR", "3");
    // Bank already exists in the target, so the folder can't be moved as a whole; its contents
    // have to be merged into it.
    WriteText(dst + "/Bank/existing.vlpr", "4");
    EXPECT_TRUE(MoveFolderContents(src.c_str(), dst.c_str(), "vlpr"));
    EXPECT_EQ(ReadText(dst + "/top.vlpr"), "1");
    EXPECT_EQ(ReadText(dst + "/Bank/Sub/deep.VLPR"), "3");
    EXPECT_EQ(ReadText(dst + "/Bank/existing.vlpr"), "4");
    EXPECT_TRUE(FileExists((src + "/keep.txt").c_str()));
    EXPECT_FALSE(FileExists((src + "/top.vlpr").c_str()));
}

TEST(KnownFolders, StayUnderTheTestHome)
{
    const char* home = getenv("VELMORA3_HOME");
    // Stops the test here, since building a std::string from null below would be undefined.
    ASSERT_NE(home, nullptr);
    char out[kMaxPath];
    ASSERT_TRUE(GetDocumentsFolder(out, sizeof(out)));
    EXPECT_EQ(std::string(out), std::string(home) + "/Documents");
    ASSERT_TRUE(GetDownloadsFolder(out, sizeof(out)));
    EXPECT_EQ(std::string(out), std::string(home) + "/Downloads");
    ASSERT_TRUE(GetPublicDocumentsFolder(out, sizeof(out)));
    EXPECT_EQ(std::string(out), std::string(home) + "/.local/share");
    char tiny[4];
    EXPECT_FALSE(GetDocumentsFolder(tiny, sizeof(tiny)));
    // A buffer that is too small gets an empty text, never part of a path.
    EXPECT_STREQ(tiny, "");
}

// The encoder is started with an argument vector: the test encoder records them.
class LaunchEncoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTestFolder();
        record = dir + "/args.txt";
        // Quoting $@ keeps the arguments as they were received, one per line, and the redirection
        // replaces the record on each run.
        WriteScript(dir + "/encoder.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + Quote(record) + "\n");
    }
    std::string dir, record;
};

TEST_F(LaunchEncoderTest, PassesEachArgumentWhole)
{
    // A preset name with quotes and spaces must stay one argument.
    std::string raw = dir + "/temp.raw";
    std::string out = dir + "/My \"Pad\" -y x.nksf.ogg";
    ASSERT_TRUE(LaunchEncoder(raw.c_str(), out.c_str(), (dir + "/encoder.sh").c_str()));
    // Raw samples carry no header, so their format, rate and channel count have to stand before
    // -i, where they describe the input.
    std::string expected = "-y\n-f\nf32le\n-ac\n2\n-ar\n44100\n-i\n" + raw +
                           "\n-codec:a\nlibvorbis\n-qscale:a\n8\n" + out + "\n";
    EXPECT_EQ(ReadText(record), expected);
}

TEST_F(LaunchEncoderTest, ReportsFailuresAndStopsAtTheTimeLimit)
{
    // A started encoder that exits with a nonzero status counts as a failure, just like one that
    // can't be started.
    WriteScript(dir + "/fails.sh", "exit 3\n");
    EXPECT_FALSE(LaunchEncoder("a.raw", "b.ogg", (dir + "/fails.sh").c_str()));
    EXPECT_FALSE(LaunchEncoder("a.raw", "b.ogg", (dir + "/no-such-encoder").c_str()));
    WriteText(dir + "/not-executable", "x");
    EXPECT_FALSE(LaunchEncoder("a.raw", "b.ogg", (dir + "/not-executable").c_str()));
    EXPECT_FALSE(LaunchEncoder("a.raw", "b.ogg", ""));

    // With exec, sleep takes the place of the shell, so ending the started process ends the sleep
    // too.
    WriteScript(dir + "/hangs.sh", "exec sleep 30\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LaunchEncoder("a.raw", "b.ogg", (dir + "/hangs.sh").c_str(), 300));
    // Ten seconds is a generous bound on a slow machine, yet well below the 30 the script would
    // take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // Output paths beginning with "-" cannot turn into options.
    ASSERT_TRUE(LaunchEncoder("-in.raw", "-out.ogg", (dir + "/encoder.sh").c_str()));
    std::string args = ReadText(record);
    // The line breaks on both sides make sure the prefixed path is a complete argument.
    EXPECT_NE(args.find("\n./-in.raw\n"), std::string::npos);
    EXPECT_NE(args.find("\n./-out.ogg\n"), std::string::npos);
}

TEST(WholeFiles, ArchiveEntryBytesComeFromTheArchiveFile)
{
    std::string dir = MakeTestFolder();
    WriteText(dir + "/one.wav", "first file");
    WriteText(dir + "/two.wav", "second");
    std::string path = dir + "/Pack.vlar";
    {
        // The inner scope destroys the writing archive first, so the entries read below come from
        // the saved file.
        CMyArchive archive(path.c_str(), 1);
        ASSERT_TRUE(archive.AddFile((dir + "/one.wav").c_str(), kArchiveKindSample, "User", 0));
        ASSERT_TRUE(archive.AddFile((dir + "/two.wav").c_str(), kArchiveKindSample, "User", 0));
        ASSERT_TRUE(archive.Save());
    }
    CMyArchive archive(path.c_str(), 1);
    ASSERT_EQ(archive.GetEntryCount(), 2);
    char buffer[16];
    // Reading the second entry first shows that its own position in the archive is used, not the
    // start of the data.
    ASSERT_TRUE(ReadArchiveEntryBytes(archive.GetEntry(1), buffer, sizeof(buffer), true));
    EXPECT_STREQ(buffer, "second");
    EXPECT_FALSE(ReadArchiveEntryBytes(archive.GetEntry(0), buffer, 10, true)); // 10 bytes need 11
    EXPECT_TRUE(ReadArchiveEntryBytes(archive.GetEntry(0), buffer, 10, false));
    // No terminator was requested, so the length has to be given explicitly.
    EXPECT_EQ(std::string(buffer, 10), "first file");
    EXPECT_FALSE(ReadArchiveEntryBytes(nullptr, buffer, sizeof(buffer), true));
}
