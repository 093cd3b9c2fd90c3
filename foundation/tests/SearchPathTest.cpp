/*
 * Exercises CSearchPathList against real folders, cache files and settings files built on disk for
 * each test. A test creates its files, adds folders with AddSearchPath, and the first
 * GetResults(false) then scans them into a sorted list that the Find functions look up. A scan
 * also writes a cache file, which a second list made for the same folder reads back through
 * LoadDatabase without any search path being added. Search folders themselves persist separately,
 * through LoadSearchPaths and SaveSearchPaths. Sound file properties and archives go through a
 * fake resource library where a test supplies one, and a null library is used elsewhere.
 */
#include "foundation/SearchPath.h"

#include "foundation/Archive.h"
#include "foundation/Settings.h"

#include "FakeResourceLibrary.h"
#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Each test passes its own name, so the caches and settings files of one test do not meet those of
// another.
fs::path TestFolder(const char* name) { return testsupport::NamedTestFolder("searchpath_tests", name); }

const char* const kWaveExtensions[] = {"wav", "aif", "vlwf", "vlwt"};
// Only "aif" is listed, yet files ending in ".aiff" must be found through it as well.
const char* const kSampleExtensions[] = {"wav", "aif", "sfz", "flac"};
const int32_t kSampleKinds[] = {3, 6, 2};

// Two lists made for the same dir share one cache path, which is how the tests write with one list
// and reload with the next. The last constructor argument switches property reading on; with
// false, results stay marked kResultNotReadByList. "WaveformPaths" is the key prefix in the folder
// settings file, so the first folder is stored under "WaveformPaths1".
std::unique_ptr<CSearchPathList> MakeWaveList(const fs::path& dir, IResourceLibrary* library = nullptr)
{
    return std::make_unique<CSearchPathList>(library, (dir / "VelmoraWaveforms.wfdb").c_str(), kWaveExtensions, 4,
                                             "WaveformPaths", 1, 0, true);
}

// Differs from the wave list in its cache name, key prefix and extensions, and in passing a set of
// archive entry kinds. The list receives a plain pointer to the library, so callers declare the
// library before the list and it is destroyed after it.
std::unique_ptr<CSearchPathList> MakeSampleList(const fs::path& dir, IResourceLibrary* library)
{
    return std::make_unique<CSearchPathList>(library, (dir / "VelmoraSamples.wfdb").c_str(), kSampleExtensions, 4,
                                             "SamplePaths", 2, 0, true, kSampleKinds, 3);
}

// A ".vlwf" file: checksum stored at offset 20.
std::string WaveformBytes(uint64_t checksum)
{
    // The file is 40 bytes of filler, long enough to hold the 8 checksum bytes at 20 to 27. The
    // checksum is copied in the machine's own byte order, so on a little-endian machine 77 puts
    // 0x4D at byte 20 and zeros in the next seven.
    std::string bytes(40, 'w');
    std::memcpy(bytes.data() + 20, &checksum, 8);
    return bytes;
}

// Fills just the two texts that the ordering cases vary. strcpy does not check lengths, so both
// texts must fit their fields with the terminator, as the short literals used here do.
SFileSearchResult MakeResult(const char* folder, const char* name)
{
    SFileSearchResult r;
    std::strcpy(r.displayFolder, folder);
    std::strcpy(r.fileName, name);
    return r;
}
} // namespace

TEST(SearchPath, AddSearchPathResults)
{
    fs::path dir = TestFolder("add");
    fs::create_directories(dir / "Samples" / "Sub");
    fs::create_directories(dir / "Samples Extra");
    auto list = MakeWaveList(dir);
    // A root folder is refused with -2, in Windows and in POSIX spelling, while a folder that does
    // not exist gives -1.
    EXPECT_EQ(list->AddSearchPath("C:\\", "User", true, true, false), -2);
    EXPECT_EQ(list->AddSearchPath("/", "User", true, true, false), -2);
    EXPECT_EQ(list->AddSearchPath((dir / "none").c_str(), "User", true, true, false), -1);
    EXPECT_EQ(list->AddSearchPath((dir / "Samples").c_str(), "User", true, true, false), 0);
    // A folder below an existing search path still reports success but adds no entry, so the count
    // stays at 1.
    EXPECT_EQ(list->AddSearchPath((dir / "Samples" / "Sub").c_str(), "User", true, true, false), 0);
    EXPECT_EQ(list->GetSearchPathCount(), 1);
    // A sibling whose name merely begins the same way is a folder of its own.
    EXPECT_EQ(list->AddSearchPath((dir / "Samples Extra").c_str(), "Extra", true, true, false), 0);
    EXPECT_EQ(list->GetSearchPathCount(), 2);
    EXPECT_EQ(list->GetSavedPathCount(), 2);
    EXPECT_STREQ(list->GetSavedPath(1), (dir / "Samples Extra").c_str());
    // Asking for an index equal to the saved count gives null, so callers can detect the end.
    EXPECT_EQ(list->GetSavedPath(2), nullptr);
}

TEST(SearchPath, RemoveSearchPathTakesOnlyItsOwnResults)
{
    fs::path dir = TestFolder("remove");
    testsupport::WriteText(dir / "Samples" / "a.wav", "x");
    // The checksum 77 gives this file a second lookup key, so the test can show that it is still
    // found after the other folder is removed.
    testsupport::WriteText(dir / "Samples Extra" / "b.vlwf", WaveformBytes(77));
    auto list = MakeWaveList(dir);
    list->AddSearchPath((dir / "Samples").c_str(), "User", true, true, false);
    list->AddSearchPath((dir / "Samples Extra").c_str(), "Extra", true, true, false);
    ASSERT_EQ(list->GetResults(false).size(), 2u);
    // Removal needs the exact search folder. "Samples/Sub" lies below one but was not added
    // itself, so the call returns false and both results stay.
    EXPECT_FALSE(list->RemoveSearchPath((dir / "Samples" / "Sub").c_str()));
    EXPECT_TRUE(list->RemoveSearchPath((dir / "Samples").c_str()));
    // The results of the removed folder go without a forced scan. Matching on the bare text
    // "Samples" would also take "Samples Extra", leaving 0 results instead of 1.
    ASSERT_EQ(list->GetResults(false).size(), 1u);
    EXPECT_STREQ(list->GetResults(false)[0]->fileName, "b.vlwf");
    EXPECT_EQ(list->FindResultByPath((dir / "Samples" / "a.wav").c_str()), nullptr);
    EXPECT_NE(list->FindResultByChecksum(77), nullptr);
}

TEST(SearchPath, FolderLocationFileReadsKeys1To31)
{
    fs::path dir = TestFolder("locations");
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "forty");
    std::string file = (dir / "VelmoraWaveformsFolders.txt").string();
    {
        CSettingsFile settings("Velmora Folder Locations", file.c_str());
        // This value has no category after a comma, so the loaded path gets "User". The next value
        // carries ",Mine", but its number 40 is above 31 and it is not read, which leaves one
        // search path.
        settings.SetString("WaveformPaths1", (dir / "one").c_str());
        settings.SetString("WaveformPaths40", ((dir / "forty").string() + ",Mine").c_str());
        ASSERT_EQ(settings.Write(file.c_str()), 0);
    }
    auto list = MakeWaveList(dir);
    list->LoadSearchPaths(file.c_str());
    ASSERT_EQ(list->GetSearchPathCount(), 1);
    EXPECT_STREQ(list->GetSearchPath(0)->category, "User");
    EXPECT_TRUE(list->GetSearchPath(0)->recurse);

    // Saving writes the saved folders as keys 1..n with their categories.
    list->AddSearchPath((dir / "forty").c_str(), "Mine", true, true, false);
    list->AddSearchPath(dir.c_str(), "Built-in", true, false, false); // not saved
    // A null name saves to the file that LoadSearchPaths read earlier. Two folders are written,
    // "one" as key 1 and "forty" as key 2, so the folder that was out of range as key 40 now
    // loads.
    list->SaveSearchPaths(nullptr);
    auto again = MakeWaveList(dir);
    again->LoadSearchPaths(file.c_str());
    ASSERT_EQ(again->GetSearchPathCount(), 2);
    EXPECT_STREQ(again->GetSearchPath(1)->category, "Mine");
}

// Two running copies share the file: each one's addition stays, and a removal is the remover's.
TEST(SearchPath, TwoListsOnOneFileEachKeepTheirAddition)
{
    fs::path dir = TestFolder("locations-shared");
    // The folders must exist first, because AddSearchPath answers -1 for a missing one.
    for (const char* name : {"base", "first", "second"})
        fs::create_directories(dir / name);
    const std::string file = (dir / "VelmoraSamplesFolders.txt").string();
    auto a = MakeWaveList(dir);
    a->LoadSearchPaths(file.c_str());
    a->AddSearchPath((dir / "base").c_str(), "User", true, true, false);
    a->SaveSearchPaths(nullptr);
    auto b = MakeWaveList(dir);
    // From here b knows only "base". When it saves later, the file already holds "first", which b
    // has not loaded, so saving has to merge with the file instead of replacing its contents by
    // b's own list.
    b->LoadSearchPaths(file.c_str());
    a->AddSearchPath((dir / "first").c_str(), "User", true, true, false);
    a->SaveSearchPaths(nullptr);
    b->AddSearchPath((dir / "second").c_str(), "Mine", true, true, false);
    b->SaveSearchPaths(nullptr);
    // Reads the file through a fresh list, so the comparison sees what is on disk and not what a
    // or b hold in memory. Sorting the "folder,category" texts keeps the order of the keys out of
    // the comparison.
    auto saved = [&] {
        auto read = MakeWaveList(dir);
        read->LoadSearchPaths(file.c_str());
        std::vector<std::string> names;
        for (int i = 0; i < read->GetSearchPathCount(); ++i)
            names.push_back(fs::path(read->GetSearchPath(i)->folder).filename().string() + "," +
                            read->GetSearchPath(i)->category);
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(saved(), (std::vector<std::string>{"base,User", "first,User", "second,Mine"}));
    // The first copy removes the base folder: the other's addition stays, the base goes.
    EXPECT_TRUE(a->RemoveSearchPath((dir / "base").c_str()));
    EXPECT_EQ(saved(), (std::vector<std::string>{"first,User", "second,Mine"}));
}

TEST(SearchPath, ScanFindsFilesByExtensionAndSorts)
{
    fs::path dir = TestFolder("scan");
    testsupport::WriteText(dir / "user" / "b.vlwf", WaveformBytes(1));
    testsupport::WriteText(dir / "user" / "a.av", "odd"); // "av" is inside the extension text
    testsupport::WriteText(dir / "user" / "c.txt", "no");
    testsupport::WriteText(dir / "user" / ".hidden.wav", "no");
    testsupport::WriteText(dir / "user" / "Pads" / "p.vlwt", WaveformBytes(2));
    testsupport::WriteText(dir / "factory" / "Basic" / "s.vlwf", WaveformBytes(3));
    testsupport::WriteText(dir / "exp" / "X" / "e.vlwf", WaveformBytes(4));
    auto list = MakeWaveList(dir);
    // The folders are added in the order User, Expansions, Factory, so the expected order below
    // can come only from sorting.
    list->AddSearchPath((dir / "user").c_str(), "User", true, true, false);
    list->AddSearchPath((dir / "exp").c_str(), "Expansions", true, false, false);
    list->AddSearchPath((dir / "factory").c_str(), "Factory", true, false, false);
    const auto& results = list->GetResults(false);
    // The five are a.av, b.vlwf, p.vlwt, s.vlwf and e.vlwf. The text file and the file whose name
    // starts with a dot are left out.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_STREQ(results[0]->displayFolder, "Factory\\Basic");
    EXPECT_STREQ(results[1]->displayFolder, "Expansions\\X");
    EXPECT_STREQ(results[2]->displayFolder, "User");
    EXPECT_STREQ(results[2]->fileName, "a.av");
    EXPECT_STREQ(results[3]->fileName, "b.vlwf");
    EXPECT_STREQ(results[4]->displayFolder, "User\\Pads");
    EXPECT_EQ(results[3]->checksum, 1u);
    // The 40-byte test file holds only filler besides its checksum, so the 2048 frames and the
    // rate of 44100 are fixed values for this file type and not read from it.
    EXPECT_EQ(results[3]->frameCount, 2048);
    EXPECT_EQ(results[3]->sampleRate, 44100);
    EXPECT_EQ(results[3]->status, kResultRead);
    EXPECT_EQ(list->FindResultByChecksum(2), results[4]);
    // The name is given without its extension, and the folder is the display folder, not the path
    // on disk.
    EXPECT_EQ(list->FindResultByFolderAndName("p", "User\\Pads"), results[4]);
    char display[256];
    results[4]->GetDisplayPath(display, sizeof(display));
    EXPECT_STREQ(display, "User\\Pads\\p.vlwt");

    // A second scan without force changes nothing; a forced one adds only new files.
    testsupport::WriteText(dir / "user" / "new.vlwf", WaveformBytes(9));
    EXPECT_EQ(list->GetResults(false).size(), 5u);
    EXPECT_EQ(list->GetResults(true).size(), 6u);
}

// Both spellings of AIFF, in either case, are sound files of a list that takes "aif".
TEST(SearchPath, ScanFindsAifAndAiffInAnyCase)
{
    fs::path dir = TestFolder("aiff");
    // The first letters rise from a to g, so byte order equals array order and the loop below can
    // compare index by index.
    const char* const names[] = {"a.aif", "b.aiff", "c.AIF", "d.AIFF", "e.Aiff", "f.wav", "g.WAV"};
    for (const char* name : names)
        testsupport::WriteText(dir / "user" / name, "x");
    // The extra letter makes this a different extension, so the result count must stay at 7.
    testsupport::WriteText(dir / "user" / "h.aiffx", "no");
    // Without a library the files' contents cannot pass as sound, but the scan still lists them,
    // since it picks files by extension.
    auto list = MakeSampleList(dir, nullptr);
    list->AddSearchPath((dir / "user").c_str(), "User", true, true, false);
    const auto& results = list->GetResults(false);
    ASSERT_EQ(results.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_STREQ(results[i]->fileName, names[i]);
}

TEST(SearchPath, CompareOrdersFactoryExpansionsThenBytes)
{
    // One comparison: sign is the expected sign of A against B. "Factory" sorts before
    // "Expansions" although 'F' follows 'E', so those two groups are ranked before the texts are
    // compared. "User\\B" sorts before "User\\a" because 'B' is 0x42 and 'a' is 0x61, which shows
    // that case is not folded. With equal folders the file name decides.
    struct SCase
    {
        const char* folderA;
        const char* nameA;
        const char* folderB;
        const char* nameB;
        int sign;
    } cases[] = {
        {"Factory\\Basic", "z", "Expansions\\X", "a", -1},
        {"Expansions\\X", "a", "Factory\\Basic", "z", 1},
        {"User\\a", "x", "User\\b", "x", -1},
        {"User\\B", "x", "User\\a", "x", -1},
        {"User", "a.wav", "User", "b.wav", -1},
        {"User", "a.wav", "User", "a.wav", 0},
    };
    for (const SCase& c : cases)
    {
        SFileSearchResult a = MakeResult(c.folderA, c.nameA);
        SFileSearchResult b = MakeResult(c.folderB, c.nameB);
        int result = a.Compare(&b);
        // Compare promises only a sign, so the result is reduced to -1, 0 or 1 first; a result of
        // -32, for example, gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.folderA << " " << c.folderB;
    }
}

TEST(SearchPath, CacheRoundTripAndRejectedCaches)
{
    fs::path dir = TestFolder("cache");
    testsupport::WriteText(dir / "user" / "a.vlwf", WaveformBytes(11));
    testsupport::WriteText(dir / "user" / "Sub" / "b.vlwt", WaveformBytes(12));
    std::string cache = (dir / "VelmoraWaveforms.wfdb").string();
    {
        auto list = MakeWaveList(dir);
        list->AddSearchPath((dir / "user").c_str(), "User", true, true, false);
        ASSERT_EQ(list->GetResults(false).size(), 2u);
    }
    // A 12-byte header and 1060 bytes for each entry: two entries give 2132 bytes. The byte
    // offsets used further down rest on this layout, so a change to the entry structure breaks
    // them too.
    ASSERT_EQ(fs::file_size(cache), 12u + 2u * 1060u);
    {
        std::ifstream in(cache, std::ios::binary);
        char magic[4];
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), "RSLV");
    }
    auto loaded = MakeWaveList(dir);
    // No search path is added here, so the results and their display folders come from the cache
    // alone.
    ASSERT_TRUE(loaded->LoadDatabase());
    EXPECT_TRUE(loaded->IsPopulated());
    SFileSearchResult* b = loaded->FindResultByPath((dir / "user" / "Sub" / "b.vlwt").c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->displayFolder, "User\\Sub");
    EXPECT_EQ(b->checksum, 12u);
    EXPECT_EQ(loaded->FindResultByChecksum(11)->frameCount, 2048);
    EXPECT_EQ(loaded->FindResultByFolderAndName("a", "User"), loaded->FindResultByChecksum(11));

    // An entry whose file is gone is dropped on load.
    fs::remove(dir / "user" / "a.vlwf");
    auto pruned = MakeWaveList(dir);
    ASSERT_TRUE(pruned->LoadDatabase());
    EXPECT_EQ(pruned->GetResults(false).size(), 1u);

    // A copy of a valid cache is kept in memory, because the cases below overwrite the file on
    // disk.
    std::string good;
    {
        std::ifstream in(cache, std::ios::binary);
        good.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Each case changes a copy of the valid bytes in one place: the version at byte 4, the entry
    // count at byte 8, or the status at offset 944 of the first entry, which is byte 956 of the
    // file. One bad entry is enough to reject the whole cache. The shortest case stops after 6 of
    // the 12 header bytes.
    struct SCase
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"version 2", [&] {
             std::string s = good;
             s[4] = 2;
             return s;
         }()},
        {"other magic", "XXXX" + good.substr(4)},
        {"truncated entry", good.substr(0, good.size() - 100)},
        {"count larger than the file", [&] {
             std::string s = good;
             s[8] = 50;
             return s;
         }()},
        {"bad status", [&] {
             std::string s = good;
             s[12 + 944] = 9;
             return s;
         }()},
        {"header only", good.substr(0, 6)},
    };
    for (const SCase& c : cases)
    {
        testsupport::WriteText(cache, c.bytes);
        auto list = MakeWaveList(dir);
        EXPECT_FALSE(list->LoadDatabase()) << c.what;
        EXPECT_FALSE(list->IsPopulated()) << c.what;
        // With no search path added, a rejected cache leaves nothing to list, and no entries read
        // before the error may remain.
        EXPECT_TRUE(list->GetResults(false).empty()) << c.what;
    }
    // Texts without terminators are cut inside their fields.
    {
        std::string s = good;
        // The file name takes 128 bytes from offset 512 of an entry, and the name text takes the
        // last 64, from 996 to 1060. Filling both completely removes their terminators, so the
        // loader must place one in the last byte, which leaves 127 and 63 characters.
        std::memset(s.data() + 12 + 512, 'n', 128);
        std::memset(s.data() + 12 + 996, 't', 64);
        testsupport::WriteText(cache, s);
        auto list = MakeWaveList(dir);
        if (list->LoadDatabase() && !list->GetResults(false).empty())
        {
            EXPECT_EQ(std::strlen(list->GetResults(false)[0]->fileName), 127u);
            EXPECT_EQ(std::strlen(list->GetResults(false)[0]->nameText), 63u);
        }
    }
    // A damaged cache is rebuilt by the next scan.
    testsupport::WriteText(cache, "RSLVgarbage");
    auto rebuilt = MakeWaveList(dir);
    EXPECT_FALSE(rebuilt->LoadDatabase());
    rebuilt->AddSearchPath((dir / "user").c_str(), "User", true, true, false);
    EXPECT_EQ(rebuilt->GetResults(false).size(), 1u);
    // The rebuilt list still exists at this point, so the cache must have been written by the scan
    // and not on destruction.
    auto check = MakeWaveList(dir);
    EXPECT_TRUE(check->LoadDatabase());
    EXPECT_EQ(check->GetResults(false).size(), 1u);
}

TEST(SearchPath, UnreadableWaveIsInvalidAndDroppedFromTheCache)
{
    fs::path dir = TestFolder("invalid");
    testsupport::WriteText(dir / "user" / "bad.wav", "RIFF\x04\0\0\0WAVE");
    auto list = MakeWaveList(dir);
    list->AddSearchPath((dir / "user").c_str(), "User", true, true, false);
    ASSERT_EQ(list->GetResults(false).size(), 1u);
    // The scan keeps a file it cannot read and marks it, so it is visible in this list. After a
    // reload it is gone, while LoadDatabase still succeeds: an empty result is not a damaged
    // cache.
    EXPECT_EQ(list->GetResults(false)[0]->status, kResultInvalidWave);
    EXPECT_EQ(list->GetResults(false)[0]->sampleRate, 0);
    auto loaded = MakeWaveList(dir);
    EXPECT_TRUE(loaded->LoadDatabase());
    EXPECT_TRUE(loaded->GetResults(false).empty());
}

TEST(SearchPath, ListWithoutPropertyReadingMarksResults)
{
    fs::path dir = TestFolder("noprops");
    testsupport::WriteText(dir / "user" / "a.vlwf", WaveformBytes(5));
    CSearchPathList list(nullptr, (dir / "c.wfdb").c_str(), kWaveExtensions, 4, "WaveformPaths", 1, 0, false);
    list.AddSearchPath((dir / "user").c_str(), "User", true, true, false);
    ASSERT_EQ(list.GetResults(false).size(), 1u);
    EXPECT_EQ(list.GetResults(false)[0]->status, kResultNotReadByList);
    EXPECT_EQ(list.GetResults(false)[0]->checksum, 0u);
    // The list does not read properties while scanning, but an explicit call still does, turning
    // the checksum from 0 into the stored 5.
    list.ReadFileProperties(list.GetResults(false)[0], true);
    EXPECT_EQ(list.GetResults(false)[0]->checksum, 5u);
}

TEST(SearchPath, DisplayFoldersAndSingleFiles)
{
    fs::path dir = TestFolder("display");
    fs::create_directories(dir / "lib" / "Pads" / "Warm");
    testsupport::WriteText(dir / "lib" / "Pads" / "x.vlwf", WaveformBytes(21));
    testsupport::WriteText(dir / "loose" / "y.vlwf", WaveformBytes(22));
    auto list = MakeWaveList(dir);
    list->AddSearchPath((dir / "lib").c_str(), "Library", true, true, false);
    char out[256];
    // The part of the path that is the search folder is replaced by its category, and the rest
    // follows with backslashes: ".../lib/Pads/Warm" becomes "Library\\Pads\\Warm".
    EXPECT_TRUE(list->GetDisplayFolder((dir / "lib" / "Pads" / "Warm").c_str(), out, sizeof(out)));
    EXPECT_STREQ(out, "Library\\Pads\\Warm");
    EXPECT_TRUE(list->GetDisplayFolder((dir / "lib").c_str(), out, sizeof(out)));
    EXPECT_STREQ(out, "Library");
    // "library2" begins with "lib" but is not below it. A failed call also empties the output, so
    // the text from the previous call does not stay behind.
    EXPECT_FALSE(list->GetDisplayFolder((dir / "library2").c_str(), out, sizeof(out)));
    EXPECT_STREQ(out, "");
    // A relative path is taken to be a display folder already and is copied unchanged.
    EXPECT_TRUE(list->GetDisplayFolder("Relative\\Folder", out, sizeof(out)));
    EXPECT_STREQ(out, "Relative\\Folder");
    char name[128];
    char display[256];
    EXPECT_TRUE(list->SplitPathForDisplay((dir / "lib" / "Pads" / "x.vlwf").c_str(), name, display));
    EXPECT_STREQ(name, "x.vlwf");
    EXPECT_STREQ(display, "Library\\Pads");

    bool folderAdded = false;
    bool isNew = false;
    SFileSearchResult* inside =
        list->AddResultForFile((dir / "lib" / "Pads" / "x.vlwf").c_str(), "Mine", &folderAdded, &isNew);
    ASSERT_NE(inside, nullptr);
    // The file lies below "lib", so that folder's category applies and "Mine" is ignored. It
    // counts as new because adding a search path does not scan by itself and GetResults has not
    // run yet. The same call repeated returns the same object.
    EXPECT_FALSE(folderAdded);
    EXPECT_TRUE(isNew);
    EXPECT_STREQ(inside->displayFolder, "Library\\Pads");
    EXPECT_EQ(inside->checksum, 21u);
    EXPECT_EQ(list->AddResultForFile((dir / "lib" / "Pads" / "x.vlwf").c_str(), "Mine", &folderAdded, &isNew),
              inside);
    EXPECT_FALSE(isNew);
    SFileSearchResult* loose =
        list->AddResultForFile((dir / "loose" / "y.vlwf").c_str(), "Mine", &folderAdded, &isNew);
    ASSERT_NE(loose, nullptr);
    // This file lies outside the known folders, so its own folder becomes a search path under the
    // given category. That path does not recurse, so adding one file does not bring in the files
    // of subfolders.
    EXPECT_TRUE(folderAdded);
    EXPECT_STREQ(loose->displayFolder, "Mine");
    EXPECT_EQ(list->GetSearchPathCount(), 2);
    EXPECT_FALSE(list->GetSearchPath(1)->recurse);
}

TEST(SearchPath, FactoryArchiveEntriesBecomeResults)
{
    fs::path dir = TestFolder("archive");
    testsupport::WriteText(dir / "src" / "kick.wav", "kick");
    testsupport::WriteText(dir / "src" / "map.sfz", "<region> sample=kick.wav");
    testsupport::WriteText(dir / "src" / "notes.txt", "skip me");
    // The archive gets a folder apart from "src", so the loose source files are not scanned and
    // the results can come only from the archive's entries.
    fs::path folder = dir / "FactorySamples";
    fs::create_directories(folder);
    {
        CMyArchive archive((folder / "Drums.vlar").c_str(), 0);
        ASSERT_TRUE(archive.AddFile((dir / "src" / "kick.wav").c_str(), kArchiveKindSample, "Kits", 0));
        // This stored folder already starts with "Factory" and the one before does not. Both must
        // show the category exactly once, as "Factory\\Maps" and "Factory\\Kits".
        ASSERT_TRUE(archive.AddFile((dir / "src" / "map.sfz").c_str(), kArchiveKindSfz, "Factory\\Maps", 0));
        ASSERT_TRUE(archive.AddFile((dir / "src" / "notes.txt").c_str(), kArchiveKindImage, "", 0));
        ASSERT_TRUE(archive.Save());
    }
    CFakeResourceLibrary library;
    auto list = MakeSampleList(dir, &library);
    list->AddSearchPath(folder.c_str(), "Factory", true, false, false);
    const auto& results = list->GetResults(false);
    ASSERT_EQ(results.size(), 2u);
    SFileSearchResult* kick = nullptr;
    for (SFileSearchResult* r : results)
        if (std::strcmp(r->fileName, "kick.wav") == 0)
            kick = r;
    ASSERT_NE(kick, nullptr);
    EXPECT_STREQ(kick->displayFolder, "Factory\\Kits");
    // The index is the position in the archive, and kick.wav was added first.
    EXPECT_EQ(kick->archiveEntryIndex, 0);
    ASSERT_NE(kick->archiveEntry, nullptr);
    EXPECT_EQ(list->FindResultByArchiveEntry(kick->archiveEntry), kick);
    EXPECT_STREQ(results[0]->displayFolder, "Factory\\Kits");
    EXPECT_STREQ(results[1]->displayFolder, "Factory\\Maps");

    // Reloaded from the cache, archive results find their entries again.
    auto loaded = MakeSampleList(dir, &library);
    ASSERT_TRUE(loaded->LoadDatabase());
    SFileSearchResult* map = nullptr;
    for (SFileSearchResult* r : loaded->GetResults(false))
        if (std::strcmp(r->fileName, "map.sfz") == 0)
            map = r;
    ASSERT_NE(map, nullptr);
    // A pointer from the first list's run cannot be restored from a file, so loading has to look
    // the entry up again through the library.
    ASSERT_NE(map->archiveEntry, nullptr);
    EXPECT_STREQ(map->archiveEntry->name, "map.sfz");
}

TEST(SearchPath, SampleFileNamesGiveRootKeyAndVelocity)
{
    fs::path dir = TestFolder("names");
    testsupport::WriteText(dir / "lib" / "Piano_C4_100.flac", "fLaC");
    testsupport::WriteText(dir / "lib" / "Pad.flac", "fLaC");
    CFakeResourceLibrary library;
    library.soundReadable = true;
    auto list = MakeSampleList(dir, &library);
    list->AddSearchPath((dir / "lib").c_str(), "User", true, true, false);
    const auto& results = list->GetResults(false);
    ASSERT_EQ(results.size(), 2u);
    // Pad sorts before Piano, because 'a' comes before 'i' in the second letter.
    SFileSearchResult* pad = results[0];
    SFileSearchResult* piano = results[1];
    EXPECT_STREQ(piano->fileName, "Piano_C4_100.flac");
    EXPECT_EQ(piano->status, kResultRead);
    // "Piano_C4_100" splits into the name "Piano", the note C4 as key 60, and the velocity 100. A
    // name without a note gives -1, since 0 would be a valid key.
    EXPECT_EQ(piano->rootKey, 60);
    EXPECT_EQ(piano->furtherValue, 100);
    EXPECT_STREQ(piano->nameText, "Piano");
    EXPECT_EQ(pad->rootKey, -1);
    EXPECT_STREQ(pad->nameText, "Pad");
    // FLAC files are measured by the library's reader as wave files are.
    EXPECT_EQ(library.soundReads, 2);
}

TEST(SearchPath, SoundFilesAreReadByTheLibrarysReader)
{
    fs::path dir = TestFolder("soundreader");
    testsupport::WriteText(dir / "lib" / "Pad_C3.wav", "RIFF");
    CFakeResourceLibrary library;
    library.soundReadable = true;
    // p refers to the library's own record, so the changes made through it later in this test
    // affect the next file read.
    SSoundFileProperties& p = library.sound;
    p.channels = 2;
    p.sampleRate = 48000;
    p.bitsPerSample = 24;
    p.hasData = true;
    p.frameCount = 1000;
    p.dataChecksum = 77;
    p.level1 = 0.5f;
    p.level2 = 0.25f;
    p.cuePointCount = 3;
    p.hasLoop = true;
    p.unityNote = 60;
    p.pitchFraction = 128; // half a semitone
    p.loopStart = 10;
    p.loopEnd = 900;
    p.loopType = 1;
    p.loopPlayCount = 4;
    auto list = MakeSampleList(dir, &library);
    list->AddSearchPath((dir / "lib").c_str(), "User", true, true, false);
    ASSERT_EQ(list->GetResults(false).size(), 1u);
    const SFileSearchResult* r = list->GetResults(false)[0];
    EXPECT_EQ(library.soundReads, 1);
    EXPECT_EQ(r->status, kResultRead);
    EXPECT_EQ(r->channels, 2);
    EXPECT_EQ(r->sampleRate, 48000);
    // 24 bits per sample become 3 bytes. The pitch fraction counts 256 steps to a semitone, so 128
    // * 100 / 256 gives the 50 cents checked below.
    EXPECT_EQ(r->bytesPerSample, 3);
    EXPECT_EQ(r->frameCount, 1000);
    EXPECT_EQ(r->checksum, 77u);
    EXPECT_EQ(r->level1, 0.5f);
    EXPECT_EQ(r->level2, 0.25f);
    EXPECT_EQ(r->cuePointCount, 3);
    EXPECT_EQ(r->unityNote, 60);
    EXPECT_EQ(r->pitchFraction, 50); // cents
    EXPECT_EQ(r->loopStart, 10);
    EXPECT_EQ(r->loopEnd, 900);
    EXPECT_EQ(r->loopType, 1);
    EXPECT_EQ(r->loopPlayCount, 4);
    EXPECT_EQ(list->FindResultByChecksum(77), r);

    // Without data the data values stay 0; without a loop the loop fields are not set.
    p.hasData = false;
    p.hasLoop = false;
    testsupport::WriteText(dir / "lib" / "Other.wav", "RIFF");
    bool added = false, isNew = false;
    // The list has been scanned already and GetResults(false) would not notice a new file, so the
    // file is added directly.
    const SFileSearchResult* other =
        list->AddResultForFile((dir / "lib" / "Other.wav").c_str(), "User", &added, &isNew);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->status, kResultRead);
    EXPECT_EQ(other->frameCount, 0);
    EXPECT_EQ(other->checksum, 0u);
    EXPECT_EQ(other->level1, 0.0f);
    EXPECT_EQ(other->loopEnd, 0);
    EXPECT_EQ(other->sampleRate, 48000);

    // A file the reader rejects is invalid, like one read by a list without a library.
    library.soundReadable = false;
    testsupport::WriteText(dir / "lib" / "Bad.wav", "RIFF");
    const SFileSearchResult* bad = list->AddResultForFile((dir / "lib" / "Bad.wav").c_str(), "User", &added, &isNew);
    // Rejection by the reader still yields a result; callers must look at its status, not only
    // check for null.
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->status, kResultInvalidWave);
}
