/*
 * Checks a list that records the files of a library folder with size, MD5 digest and modification
 * time, and saves them as XML. Each test writes real files under a fresh root, adds them singly or
 * by a folder scan, and then reads the entries, looks them up or saves the list. Paths in the list
 * are relative to the root it was constructed with, whichever folder is scanned. Saving leaves out
 * entries marked as gone or deleted, and a failed save must keep the record written before.
 */
#include "content/LocalFileList.h"

#include "foundation/Text.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <utime.h>
#include <vector>

namespace {

// Gives each test an emptied library folder and the helpers to fill it and to read a list back.
struct LocalFileLists : ::testing::Test
{
    std::filesystem::path root = testsupport::FreshTestFolder("Library");

    // Writes a file with a known modification time and returns its full path. The temporary stream
    // is closed before utime runs; a later write would replace the time just set.
    std::string Put(const std::string& relative, const std::string& bytes, time_t modified = 1672909623)
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        utimbuf times{modified, modified};
        utime(path.c_str(), &times);
        return path.string();
    }

    // Sorted, because a directory scan returns files in no fixed order.
    std::vector<std::string> Relatives(const CLocalFileList& list)
    {
        std::vector<std::string> names;
        for (int i = 0; i < list.GetEntryCount(); ++i)
            names.push_back(list.GetEntry(i)->GetRelativePath());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(LocalFileLists, EntriesCarryRelativePathSizeDigestAndTime)
{
    const std::string path = Put("Presets/a.vlpr", "abc");
    CLocalFileList list(root.string().c_str());
    const CLocalFile* entry = list.AddFile(path.c_str());
    ASSERT_EQ(1, list.GetEntryCount());
    // AddFile returns the entry held by the list itself, and an index past the end gives null.
    EXPECT_EQ(entry, list.GetEntry(0));
    EXPECT_EQ(nullptr, list.GetEntry(1));
    EXPECT_STREQ(path.c_str(), entry->GetPath());
    // The relative path keeps its leading slash, which look-ups by relative path need too.
    EXPECT_STREQ("/Presets/a.vlpr", entry->GetRelativePath());
    EXPECT_EQ(3, entry->GetSize());
    // RFC 1321's digest of "abc".
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", entry->GetMD5Hash());
    EXPECT_EQ(1672909623, entry->GetModificationTime());
    char text[32];
    FormatTimeStamp(1672909623, text, true);
    EXPECT_STREQ(text, entry->GetModificationTimeText());
    EXPECT_EQ(0, entry->GetState());
    EXPECT_EQ(nullptr, entry->GetMatchA());
    EXPECT_EQ(nullptr, entry->GetMatchB());
}

// None of these paths exists on disk, yet each still gets an entry, with an empty digest and size
// 0.
TEST_F(LocalFileLists, RelativePathsUseSlashesAndMissingFilesStayEmpty)
{
    struct Case
    {
        const char* root;
        const char* path;
        const char* relative;
    };
    // The root is cut off and backslashes become slashes. A path equal to the root, or shorter
    // than it, leaves nothing, and with an empty root the whole path stays, without a slash in
    // front.
    for (const Case& c : {Case{"C:\\Lib", "C:\\Lib\\Presets\\a.vlpr", "/Presets/a.vlpr"},
                          Case{"C:\\Lib", "C:\\Lib", ""}, Case{"C:\\Lib\\Longer", "C:\\Lib", ""},
                          Case{"", "x\\y", "x/y"}})
    {
        SCOPED_TRACE(c.path);
        CLocalFileList list(c.root);
        const CLocalFile* entry = list.AddFile(c.path);
        EXPECT_STREQ(c.relative, entry->GetRelativePath());
        EXPECT_STREQ("", entry->GetMD5Hash());
        EXPECT_EQ(0, entry->GetSize());
    }
}

TEST_F(LocalFileLists, ScanSkipsDsStoreAndHonoursExtensionAndDepth)
{
    Put("Presets/a.vlpr", "a");
    Put("Presets/.DS_Store", "x");
    // Skipped as well, so the rule covers names that end in .DS_Store and not just the bare name.
    Put("Presets/Icon.DS_Store", "x");
    // The extension is compared without regard to case: this file is found by a scan for "vlpr".
    Put("Presets/Bank/b.VLPR", "b");
    Put("Presets/Bank/.DS_Store", "x");
    Put("Presets/Bank/c.txt", "c");
    Put("top.vlpr", "t");
    // Five folders below the scanned one is the deepest level still read; six.vlpr, one level
    // further down, must not appear.
    Put("1/2/3/4/5/five.vlpr", "5");
    Put("1/2/3/4/5/6/six.vlpr", "6");

    CLocalFileList all(root.string().c_str());
    // Scans a subfolder, but the entries still begin with /Presets because they are relative to
    // the list's root.
    all.ScanFolder((root / "Presets").string().c_str(), true, "*");
    EXPECT_EQ((std::vector<std::string>{"/Presets/Bank/b.VLPR", "/Presets/Bank/c.txt", "/Presets/a.vlpr"}),
              Relatives(all));

    CLocalFileList presets(root.string().c_str());
    presets.ScanFolder(root.string().c_str(), true, "vlpr");
    EXPECT_EQ((std::vector<std::string>{"/1/2/3/4/5/five.vlpr", "/Presets/Bank/b.VLPR", "/Presets/a.vlpr",
                                        "/top.vlpr"}),
              Relatives(presets));

    CLocalFileList flat(root.string().c_str());
    flat.ScanFolder((root / "Presets").string().c_str(), false, "*");
    EXPECT_EQ((std::vector<std::string>{"/Presets/a.vlpr"}), Relatives(flat));

    CLocalFileList none(root.string().c_str());
    // A missing folder and a null one add nothing and do not fail.
    none.ScanFolder((root / "Missing").string().c_str(), true, "*");
    none.ScanFolder(nullptr, true, "*");
    EXPECT_EQ(0, none.GetEntryCount());
}

TEST_F(LocalFileLists, FindsByFullAndRelativePath)
{
    CLocalFileList list(root.string().c_str());
    const CLocalFile* a = list.AddFile(Put("Presets/a.vlpr", "a").c_str());
    // The entry a is used after this second AddFile, so adding must not move entries that were
    // handed out earlier.
    const CLocalFile* b = list.AddFile(Put("Samples/b.wav", "b").c_str());
    EXPECT_EQ(a, list.FindFile(a->GetPath()));
    EXPECT_EQ(a, list.FindFile("/Presets/a.vlpr"));
    EXPECT_EQ(b, list.FindFile("/Samples/b.wav"));
    // Without its leading slash the relative path matches nothing.
    EXPECT_EQ(nullptr, list.FindFile("Presets/a.vlpr"));
    EXPECT_EQ(nullptr, list.FindFile(nullptr));
}

TEST_F(LocalFileLists, UpdateSetsSizeDigestAndNow)
{
    CLocalFileList list(root.string().c_str());
    CLocalFile* entry = list.AddFile(Put("a.vlpr", "a").c_str());
    const std::string longDigest(100, 'd');
    const auto before = static_cast<int32_t>(std::time(nullptr));
    // Size and digest are taken as given, not read from the file, which holds one byte. A digest
    // of 100 characters is cut to 63, and the time becomes the moment of the call, hence the clock
    // readings on both sides.
    entry->Update(42, longDigest.c_str());
    const auto after = static_cast<int32_t>(std::time(nullptr));
    EXPECT_EQ(42, entry->GetSize());
    EXPECT_EQ(std::string(63, 'd'), entry->GetMD5Hash());
    EXPECT_GE(entry->GetModificationTime(), before);
    EXPECT_LE(entry->GetModificationTime(), after);
}

TEST_F(LocalFileLists, SaveWritesLiveEntriesAndReadsBack)
{
    // The positions matter, since entries 1, 2 and 3 get a state below. The other names test
    // characters that XML must escape, UTF-8 and a long name. The literal is split after \xBC
    // because the letters b and e would otherwise be read as more hex digits.
    const std::vector<std::string> names = {
        "Presets/a.vlpr", "Presets/gone.vlpr", "Presets/deleted.vlpr", "Presets/changed.vlpr",
        "Presets/Odd <&\"'> Name.vlpr", "Presets/\xC3\xBC" "ber.vlpr", "Presets/" + std::string(150, 'n') + ".vlpr",
    };
    CLocalFileList list(root.string().c_str());
    // Each file contains its own name, so the size expected later is simply the length of that
    // name.
    for (const std::string& name : names)
        list.AddFile(Put(name, name).c_str());
    list.GetEntry(1)->SetState(CLocalFile::kGone);
    list.GetEntry(2)->SetState(CLocalFile::kDeleted);
    // A state other than gone or deleted does not keep an entry out of the file.
    list.GetEntry(3)->SetState(5);

    const std::string file = (root / "LocalFilesList.xml").string();
    ASSERT_TRUE(list.Save(file.c_str()));

    tinyxml2::XMLDocument document;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, document.LoadFile(file.c_str()));
    const tinyxml2::XMLElement* rootElement = document.RootElement();
    ASSERT_NE(nullptr, rootElement);
    EXPECT_STREQ("LocalFileList", rootElement->Name());
    EXPECT_STREQ(root.string().c_str(), rootElement->Attribute("rootPath"));
    char syncDate[32];
    // Read after Save, so the attribute is compared with the date the list holds once it has been
    // saved.
    FormatTimeStamp(list.GetSyncDate(), syncDate, true);
    EXPECT_STREQ(syncDate, rootElement->Attribute("syncDate"));

    std::vector<int> written;
    for (int i = 0; i < list.GetEntryCount(); ++i)
        if (i != 1 && i != 2)
            written.push_back(i);
    const tinyxml2::XMLElement* element = rootElement->FirstChildElement();
    // The elements must follow the order of the list, so one pass over both is enough.
    for (const int i : written)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, element);
        const CLocalFile* entry = list.GetEntry(i);
        EXPECT_STREQ("LocalFile", element->Name());
        EXPECT_STREQ(entry->GetPath(), element->Attribute("path"));
        // The default of -1 makes a missing size attribute fail instead of passing as 0.
        EXPECT_EQ(static_cast<int>(names[static_cast<size_t>(i)].size()), element->IntAttribute("size", -1));
        EXPECT_STREQ(entry->GetMD5Hash(), element->Attribute("md5Hash"));
        EXPECT_EQ(32u, std::strlen(entry->GetMD5Hash()));
        EXPECT_STREQ(entry->GetModificationTimeText(), element->Attribute("lastModificationTime"));
        element = element->NextSiblingElement();
    }
    // No element may follow, which proves that entries 1 and 2 were left out.
    EXPECT_EQ(nullptr, element);
}

TEST_F(LocalFileLists, SaveReportsWhetherItWrote)
{
    CLocalFileList list(root.string().c_str());
    list.AddFile(Put("a.vlpr", "a").c_str());
    // Save does not create the missing parent folder; it reports failure and leaves the disk as it
    // was.
    EXPECT_FALSE(list.Save((root / "missing" / "LocalFilesList.xml").string().c_str()));
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
    EXPECT_FALSE(list.Save(root.string().c_str()));
    EXPECT_FALSE(list.Save(nullptr));
    EXPECT_FALSE(list.Save(""));

    // A null root is saved as an empty attribute, and a list without entries still writes a valid
    // document.
    CLocalFileList empty(nullptr);
    const std::string file = (root / "empty.xml").string();
    ASSERT_TRUE(empty.Save(file.c_str()));
    tinyxml2::XMLDocument document;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, document.LoadFile(file.c_str()));
    EXPECT_STREQ("", document.RootElement()->Attribute("rootPath"));
    EXPECT_EQ(nullptr, document.RootElement()->FirstChildElement());
}

// The sync's record saved on a disk that fills: the save reports the failure and the earlier
// record stays byte for byte.
TEST_F(LocalFileLists, FailedSaveKeepsTheEarlierRecord)
{
    // The library files are written to the ordinary test folder. Only the record goes to the small
    // disk, where thirty entries have to be too much for it.
    CLocalFileList list(root.string().c_str());
    for (int i = 0; i < 30; ++i)
        list.AddFile(Put("Presets/p" + std::to_string(i) + ".vlpr", std::to_string(i)).c_str());
    const std::filesystem::path disk = root.parent_path() / "LibraryDisk";
    const std::string earlier = "<LocalFileList/>";
    // The callback answers with a number that tells which check failed: 1 if the save claimed
    // success, 2 if the earlier record changed, 3 if another file was left beside it.
    const int code = testsupport::RunOnSmallDisk(disk, 1024, [&](bool) {
        const std::filesystem::path record = disk / "LocalFilesList.xml";
        std::ofstream(record, std::ios::binary) << earlier;
        if (list.Save(record.string().c_str()))
            return 1;
        std::ifstream in(record, std::ios::binary);
        if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) != earlier)
            return 2;
        for (const auto& entry : std::filesystem::directory_iterator(disk))
            if (entry.path() != record)
                return 3;
        return 0;
    });
    EXPECT_EQ(0, code);
}

// A path longer than an entry keeps is left out (cut, it would name another file); look-ups go
// through an index and find the first entry by full or relative path.
TEST_F(LocalFileLists, OverlongPathsAreLeftOutAndLookUpsFindTheFirstEntry)
{
    // The three folder names of 200, 200 and 150 characters are each short enough for a file
    // system, but with the slashes between them they make 552 characters before the file name is
    // added.
    const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(150, 'f');
    Put(deep + "/long.vlpr", "long");
    Put("Presets/a.vlpr", "a");
    Put("Presets/b.vlpr", "b");
    CLocalFileList list(root.string().c_str());
    list.ScanFolder(root.string().c_str(), true, "*");
    // The scan passes over the overlong path and still collects the other files.
    EXPECT_EQ(Relatives(list), (std::vector<std::string>{"/Presets/a.vlpr", "/Presets/b.vlpr"}));
    // Null here means the path was too long. A file that is merely missing still gets an entry, as
    // the test of relative paths shows.
    EXPECT_EQ(nullptr, list.AddFile((root / deep / "long.vlpr").string().c_str()));
    const CLocalFile* a = list.FindFile("/Presets/a.vlpr");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, list.FindFile(a->GetPath()));
    EXPECT_EQ(nullptr, list.FindFile("/Presets/c.vlpr"));
}
