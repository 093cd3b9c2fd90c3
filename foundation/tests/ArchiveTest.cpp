/*
 * Drives CMyArchive through real files in per-test folders: building, loading, searching,
 * extending, saving and extracting. Raw archives come from BuildArchive, which lays down header,
 * directory and bodies byte by byte, so a test can store counts, sizes and names that disagree
 * with the file. Other tests go through AddFile and Save and reopen the result with a second
 * object, so that what they check comes from the disk. Constructed with 1, an archive has its
 * entries without a call to Load; constructed with 0, the test calls Load itself or starts empty.
 */
#include "foundation/Archive.h"

#include "FakeResourceLibrary.h"
#include "FilesTestSupport.h"
#include "foundation/SearchPath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
fs::path TestFolder(const char* name) { return testsupport::NamedTestFolder("archive_tests", name); }

// One directory record and its body, for BuildArchive. Tests brace-initialise only name, folder
// and data, so the member order matters and the last two keep their defaults.
struct SRawEntry
{
    std::string name;
    std::string folder;
    std::string data;
    int32_t kind = 2;
    // The marker is not -1, because -1 is itself a size that the refusal test has to store.
    int32_t size = -999; // -999: the data's size
};

// Copies the value's bytes in the machine's own order. Fields are appended one at a time, so no
// struct padding can get into the layout.
template <typename T> void Append(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Writes a fixed-width field: longer text is cut, shorter text is filled with zeros. Text of
// exactly the width fills the field and leaves no terminator, which NamesWithoutTerminatorAreCut
// relies on.
void AppendText(std::string& out, const std::string& text, size_t width)
{
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    out += field;
}

// A current-layout archive built byte by byte, so hostile directories can be made.
std::string BuildArchive(const std::vector<SRawEntry>& entries, int32_t version = 2, const char* edition = "VL3",
                         int32_t count = INT32_MIN)
{
    std::string out = "VLAR";
    Append<int32_t>(out, version);
    Append<int32_t>(out, 0);
    out.append(edition, 3);
    out += '\0';
    AppendText(out, "title", 64);
    AppendText(out, "author", 64);
    Append<int32_t>(out, count != INT32_MIN ? count : int32_t(entries.size()));
    for (const SRawEntry& e : entries)
    {
        AppendText(out, e.name, 64);
        AppendText(out, e.folder, 128);
        Append<int32_t>(out, e.size == -999 ? int32_t(e.data.size()) : e.size);
        Append<int32_t>(out, e.kind);
        // Closes the record: 64 + 128 + 4 + 4 + 4 = 204 bytes, the step by which the data start
        // grows per entry in the tests below.
        out += std::string(4, '\0');
    }
    // Bodies follow the whole directory in the same order with no gaps, so an entry's offset is
    // the sum of the sizes before it: with "alpha" and "beta", the second starts at 5.
    for (const SRawEntry& e : entries)
        out += e.data;
    return out;
}
} // namespace

TEST(Archive, EmptyArchiveIs148BytesAndLoadsWithDataStart148)
{
    fs::path dir = TestFolder("empty");
    std::string path = (dir / "Empty.vlar").string();
    {
        // No file exists yet, which gives an empty archive, not an error. The block ends this
        // object's life before the file is measured and reopened.
        CMyArchive archive(path.c_str(), 1);
        EXPECT_EQ(archive.GetEntryCount(), 0);
        ASSERT_TRUE(archive.Save());
    }
    // Four 4-byte fields, two 64-byte texts and the 4-byte count: 16 + 128 + 4 = 148. With no
    // directory records, the data start is the same number.
    EXPECT_EQ(fs::file_size(path), 148u);
    CMyArchive archive(path.c_str(), 1);
    EXPECT_EQ(archive.GetDataStart(), 148);
    EXPECT_EQ(archive.GetEntryCount(), 0);
    EXPECT_STREQ(archive.GetTitle(), "Empty");
    // Four bytes are compared so that the terminator after the three letters is checked too.
    EXPECT_EQ(std::memcmp(archive.GetHeader().edition, "VL3", 4), 0);
    EXPECT_EQ(archive.GetHeader().version, 2);
}

// Each case spoils one thing, and a refused archive must also look empty: no entries counted and
// none found by name, so no half-read directory stays usable.
TEST(Archive, RefusesNewerVersionsUnknownEditionsAndBadDirectories)
{
    fs::path dir = TestFolder("refuse");
    struct SCase
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"version 3", BuildArchive({{"a.wav", "", "abc"}}, 3)},
        {"edition", BuildArchive({{"a.wav", "", "abc"}}, 2, "XX1")},
        {"count past the file", BuildArchive({{"a.wav", "", "abc"}}, 2, "VL3", 1000000)},
        {"negative count", BuildArchive({}, 2, "VL3", -5)},
        {"size past the file", [] {
             // The record claims 4000 bytes while the body has 3, so the entry would run past the
             // end of the file.
             SRawEntry e{"a.wav", "", "abc"};
             e.size = 4000;
             return BuildArchive({e});
         }()},
        {"negative size", [] {
             SRawEntry e{"a.wav", "", "abc"};
             e.size = -1;
             return BuildArchive({e});
         }()},
        {"short header", std::string("VLAR\x02\0\0\0", 8)},
        {"tiny file", std::string("VL")},
    };
    for (const SCase& c : cases)
    {
        std::string path = (dir / "bad.vlar").string();
        testsupport::WriteText(path, c.bytes);
        // Constructed with 0 so that the result of Load can be checked directly.
        CMyArchive archive(path.c_str(), 0);
        EXPECT_FALSE(archive.Load()) << c.what;
        EXPECT_EQ(archive.GetEntryCount(), 0) << c.what;
        EXPECT_EQ(archive.FindEntry("a.wav", nullptr, true), -1) << c.what;
    }
}

TEST(Archive, NamesWithoutTerminatorAreCut)
{
    fs::path dir = TestFolder("terminate");
    std::string path = (dir / "names.vlar").string();
    // Both texts fill their fields completely. Loading has to give up the last character for a
    // terminator, hence 63 and 127 below; otherwise strlen would run on into the next field.
    std::string bytes = BuildArchive({{std::string(64, 'n'), std::string(128, 'f'), "xy"}});
    testsupport::WriteText(path, bytes);
    CMyArchive archive(path.c_str(), 1);
    ASSERT_EQ(archive.GetEntryCount(), 1);
    EXPECT_EQ(std::strlen(archive.GetEntry(0)->name), 63u);
    EXPECT_EQ(std::strlen(archive.GetEntry(0)->folder), 127u);
}

TEST(Archive, FirstGenerationLayoutIsConverted)
{
    fs::path dir = TestFolder("legacy");
    std::string path = (dir / "OldPack.vlar").string();
    std::string bytes;
    // This layout has no magic or header: the file opens with the entry count itself.
    Append<int32_t>(bytes, 2);
    for (auto [name, size] : {std::pair<const char*, int32_t>{"one.wav", 3}, {"two.wav", 2}})
    {
        AppendText(bytes, name, 64);
        // The folder field is 64 bytes here, not 128, so a record takes 64 + 64 + 4 + 4 + 4 = 140
        // bytes.
        AppendText(bytes, "Waves", 64);
        Append<int32_t>(bytes, size);
        Append<int32_t>(bytes, 1);
        bytes += std::string(4, '\0');
    }
    // "one.wav" owns the first 3 bytes and "two.wav" the last 2, so a wrong data start or offset
    // would show in the "de" read below.
    bytes += "abcde";
    testsupport::WriteText(path, bytes);
    CMyArchive archive(path.c_str(), 1);
    ASSERT_EQ(archive.GetEntryCount(), 2);
    EXPECT_TRUE(archive.IsConverted());
    // 4 bytes of count plus 2 * 140 of directory. The data start describes the old file as it lies
    // on disk, even though the entries are held converted.
    EXPECT_EQ(archive.GetDataStart(), 284);
    EXPECT_EQ(archive.GetHeader().version, 1);
    EXPECT_EQ(std::memcmp(archive.GetHeader().edition, "VL2", 4), 0);
    EXPECT_STREQ(archive.GetTitle(), "OldPack");
    ASSERT_TRUE(archive.LoadEntryData(1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(archive.GetEntry(1)->data), 2), "de");
    // First-generation entries are found by name only.
    EXPECT_EQ(archive.FindEntry("two.wav", "Waves", false), -1);
    EXPECT_EQ(archive.FindEntry("two.wav", "Waves", true), 1);
}

// The third argument set to true matches on the name alone. Otherwise the folder must equal the
// stored one, either as the whole key or after the key's first word is dropped: "User\Waves" finds
// "Waves". Case is ignored in both name and folder.
TEST(Archive, FindEntryDropsTheLibraryWordOfTheFolder)
{
    fs::path dir = TestFolder("find");
    std::string path = (dir / "find.vlar").string();
    testsupport::WriteText(path, BuildArchive({{"a.wav", "Waves", "1"}, {"b.wav", "Factory\\Basic", "2"}}));
    CMyArchive archive(path.c_str(), 1);
    EXPECT_EQ(archive.FindEntry("a.wav", "User\\Waves", false), 0);
    EXPECT_EQ(archive.FindEntry("A.WAV", "waves", false), 0);
    EXPECT_EQ(archive.FindEntry("a.wav", "Other", false), -1);
    EXPECT_EQ(archive.FindEntry("a.wav", "Other", true), 0);
    EXPECT_EQ(archive.FindEntry("b.wav", "Basic", false), -1); // stored with its word
    EXPECT_EQ(archive.FindEntry("b.wav", "Expansions\\Factory\\Basic", false), 1);
    EXPECT_EQ(archive.FindEntry("b.wav", "Factory\\Basic", false), 1); // the key with its word
    EXPECT_EQ(archive.GetEntry(-1), nullptr);
}

TEST(Archive, AddSaveLoadRoundTrip)
{
    fs::path dir = TestFolder("roundtrip");
    fs::path one = dir / "one.wav";
    fs::path two = dir / "two.vlwf";
    testsupport::WriteText(one, "first file");
    // The explicit length keeps the zero byte inside the text, so a body handled as a C string
    // would come back as 6 bytes, not 11.
    testsupport::WriteText(two, std::string("second\0file", 11));
    std::string path = (dir / "Pack.vlar").string();
    SetDefaultPresetAuthor("Ann Author");
    {
        CMyArchive archive(path.c_str(), 1);
        EXPECT_TRUE(archive.AddFile(one.c_str(), kArchiveKindSample, "User\\Drums", 7));
        EXPECT_FALSE(archive.AddFile(one.c_str(), kArchiveKindSample, "User\\Drums", 7)); // same path
        EXPECT_FALSE(archive.AddFile((dir / "missing.wav").c_str(), kArchiveKindSample, "", 0));
        EXPECT_TRUE(archive.AddFile(two.c_str(), kArchiveKindSingleCycleWave, nullptr, 0));
        // The repeated path and the missing file were refused without leaving an entry behind.
        EXPECT_EQ(archive.GetEntryCount(), 2);
        EXPECT_EQ(archive.GetDataStart(), 148 + 2 * 204);
        // Offsets count from the data start, and "first file" takes 10 bytes.
        EXPECT_EQ(archive.GetEntry(1)->dataOffset, 10);
        EXPECT_EQ(archive.FindEntry("one.wav", "User\\Drums", false), 0);
        ASSERT_TRUE(archive.Save());
    }
    // The default author is shared by the whole process. Blanking it before the archive is
    // reopened proves that the name checked below was read from the file.
    SetDefaultPresetAuthor("                                                               ");
    CMyArchive archive(path.c_str(), 1);
    ASSERT_EQ(archive.GetEntryCount(), 2);
    EXPECT_STREQ(archive.GetHeader().author, "Ann Author");
    EXPECT_STREQ(archive.GetTitle(), "Pack");
    SArchiveEntry* e = archive.GetEntry(0);
    EXPECT_STREQ(e->name, "one.wav");
    EXPECT_STREQ(e->folder, "User\\Drums");
    EXPECT_EQ(e->flag, 7);
    EXPECT_EQ(e->kind, kArchiveKindSample);
    EXPECT_EQ(e->data, nullptr); // loaded on demand
    ASSERT_TRUE(archive.LoadEntryData(0));
    ASSERT_TRUE(archive.LoadEntryData(1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e->data), size_t(e->size)), "first file");
    SArchiveEntry* f = archive.GetEntry(1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->data), size_t(f->size)), std::string("second\0file", 11));
    // The folder was stored with its first word, and only the key is ever shortened, so the bare
    // "Drums" does not match.
    EXPECT_EQ(archive.FindEntry("one.wav", "Drums", false), -1);
}

TEST(Archive, SavingOverItsOwnFileKeepsEntriesNotYetLoaded)
{
    fs::path dir = TestFolder("resave");
    std::string path = (dir / "same.vlar").string();
    testsupport::WriteText(path, BuildArchive({{"a.wav", "W", "alpha"}, {"b.wav", "W", "beta"}}));
    {
        CMyArchive archive(path.c_str(), 1);
        ASSERT_EQ(archive.GetEntryCount(), 2);
        // Neither body has been loaded, so both exist only in the file being replaced; Save has to
        // obtain them before that content is lost.
        ASSERT_TRUE(archive.Save());
    }
    CMyArchive again(path.c_str(), 1);
    ASSERT_EQ(again.GetEntryCount(), 2);
    ASSERT_TRUE(again.LoadEntryData(1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again.GetEntry(1)->data), 4), "beta");
}

TEST(Archive, FileAddedToALoadedArchiveKeepsTheOthersReadable)
{
    fs::path dir = TestFolder("extend");
    std::string path = (dir / "grow.vlar").string();
    testsupport::WriteText(path, BuildArchive({{"a.wav", "W", "alpha"}, {"b.wav", "W", "beta"}}));
    testsupport::WriteText(dir / "c.wav", "gamma");
    {
        CMyArchive archive(path.c_str(), 1);
        ASSERT_TRUE(archive.AddFile((dir / "c.wav").c_str(), kArchiveKindSample, "W", 0));
        EXPECT_EQ(archive.GetDataStart(), 148 + 2 * 204); // the file is unchanged so far
        // "beta" lies at 556 + 5 = 561 in the unchanged file. Had adding the third entry already
        // moved the data start to 760, this read would land past the file's end.
        ASSERT_TRUE(archive.LoadEntryData(1));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(archive.GetEntry(1)->data), 4), "beta");
        ASSERT_TRUE(archive.Save());
        // Saving writes the larger directory, and the data start follows it from 556 to 760.
        EXPECT_EQ(archive.GetDataStart(), 148 + 3 * 204);
    }
    CMyArchive archive(path.c_str(), 1);
    ASSERT_EQ(archive.GetEntryCount(), 3);
    const char* expected[] = {"alpha", "beta", "gamma"};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(archive.LoadEntryData(i));
        SArchiveEntry* e = archive.GetEntry(i);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(e->data), size_t(e->size)), expected[i]);
    }
}

TEST(Archive, FailedEntryReadReportsFailure)
{
    fs::path dir = TestFolder("failread");
    std::string path = (dir / "cut.vlar").string();
    std::string bytes = BuildArchive({{"a.wav", "", "0123456789"}});
    testsupport::WriteText(path, bytes);
    CMyArchive archive(path.c_str(), 1);
    ASSERT_EQ(archive.GetEntryCount(), 1);
    testsupport::WriteText(path, bytes.substr(0, bytes.size() - 4)); // the file shrank after loading
    // Only 6 of the 10 bytes are left. A short read must leave data null, not a partly filled
    // buffer.
    EXPECT_FALSE(archive.LoadEntryData(0));
    EXPECT_EQ(archive.GetEntry(0)->data, nullptr);
    // Save needs every body, so one that cannot be read makes it fail.
    EXPECT_FALSE(archive.Save());
}

TEST(Archive, ExtractAllWritesOnlyInsideTheDestination)
{
    fs::path dir = TestFolder("extract");
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::path dest = dir / "dest";
    fs::create_directories(dest);
    // Entries naming the folder "link" stay inside the destination by their text alone; only a
    // check of the directory on disk shows that they lead outside.
    fs::create_directory_symlink(outside, dest / "link");
    std::string path = (dir / "hostile.vlar").string();
    // An absolute folder inside the test's home, so that even a fault writes nowhere else; a home
    // too deep for the entry's 128 characters gives way to a root folder users cannot create.
    std::string absolute = (testsupport::TestHome() / "absolute").string();
    if (absolute.size() >= 128)
        absolute = "/velmora3-absolute";
    testsupport::WriteText(path, BuildArchive({
                        {"good.wav", "Factory\\Basic", "ok"},
                        {"evil1.txt", "..\\..", "x"},
                        {"evil2.txt", absolute.c_str(), "x"},
                        {"..", "", "x"},
                        {"a\\..\\..\\evil3.txt", "", "x"},
                        {"evil4.txt", "Basic\\..\\..", "x"},
                        {"evil5.txt", "C:\\Windows", "x"},
                        {"evil6.txt", "link", "x"},
                        {"evil7.txt", "link\\sub", "x"},
                        {"top.wav", "", "top"},
                    }));
    CMyArchive archive(path.c_str(), 1);
    ASSERT_EQ(archive.GetEntryCount(), 10);
    // One refused entry is enough for false, yet the good entries are still written, with
    // backslashes in the folder turned into sub-folders.
    EXPECT_FALSE(archive.ExtractAll(dest.c_str()));
    EXPECT_EQ(testsupport::ReadText(dest / "Factory" / "Basic" / "good.wav"), "ok");
    EXPECT_EQ(testsupport::ReadText(dest / "top.wav"), "top");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(dir / "evil1.txt"));
    // From dest, "Basic\..\.." climbs one level above it, to dir: a first part that looks harmless
    // must not hide the climb.
    EXPECT_FALSE(fs::exists(dir / "evil4.txt"));
    EXPECT_FALSE(fs::exists(absolute));
    // A planted link at the final name is not followed either.
    fs::path target = outside / "victim.txt";
    testsupport::WriteText(target, "keep");
    // The file from the first extraction has to go first, since a link cannot be created over an
    // existing name.
    fs::remove(dest / "top.wav");
    fs::create_symlink(target, dest / "top.wav");
    archive.ExtractAll(dest.c_str());
    EXPECT_EQ(testsupport::ReadText(target), "keep");
}

TEST(Archive, SfzEntriesStoreTheLibrarysMapWrittenForItsDisplayFolder)
{
    fs::path dir = TestFolder("sfzmap");
    fs::create_directories(dir / "lib" / "Kits");
    const fs::path known = dir / "lib" / "Kits" / "kit.sfz";
    const fs::path unknown = dir / "lib" / "Kits" / "other.sfz";
    testsupport::WriteText(known, "<region> sample=a.wav");
    testsupport::WriteText(unknown, "<region> sample=b.wav");
    const char* const extensions[] = {"sfz"};
    CSearchPathList samples(nullptr, (dir / "s.wfdb").c_str(), extensions, 1, "SamplePaths", 2, 0, false);
    // Files under lib are displayed under "Library", so kit.sfz in lib/Kits has the display folder
    // "Library\Kits", the text expected in the written map.
    samples.AddSearchPath((dir / "lib").c_str(), "Library", true, false, false);
    CFakeResourceLibrary library;
    library.sampleList = &samples;
    // The fake writes a map for this one path and returns false for others, which sends other.sfz
    // down the plain copy path.
    library.sfzPath = known.string();

    CMyArchive archive((dir / "Maps.vlar").c_str(), 0);
    // The library must be set before AddFile, which asks it for the map. The list and the library
    // are declared ahead of the archive, so they outlive it.
    archive.SetLibrary(&library);
    ASSERT_TRUE(archive.AddFile(known.c_str(), kArchiveKindSfz, "Maps", 0));
    ASSERT_TRUE(archive.AddFile(unknown.c_str(), kArchiveKindSfz, "Maps", 0));
    const SArchiveEntry* written = archive.GetEntry(0);
    // The written map is in memory straight after AddFile, with no LoadEntryData call, unlike the
    // plain copy below.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(written->data), size_t(written->size)), "<map of Library\\Kits>");
    // A map the library has not loaded is stored as the file's own text.
    const SArchiveEntry* copied = archive.GetEntry(1);
    ASSERT_TRUE(archive.LoadEntryData(1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copied->data), size_t(copied->size)), "<region> sample=b.wav");
}
