// Expansion installation over zips built here with libzip: where banks, sample archives and
// other files end up, the messages of each failure, and hostile entry names.
#include "PresetManagerFixture.h"

#include "content/ExpansionInstaller.h"
#include "content/ProductCatalogue.h"
#include "content/UserManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// One entry of a test archive. With symlink set, data holds the path the link points to, because
// that is how a Unix zip stores a link.
struct SEntry
{
    std::string name;
    std::string data;
    bool symlink = false;
};

// Builds an archive at path. The ASSERT macros need a void function, and a failed one returns only
// from here, so the calling test goes on and Download still hands back its path.
void WriteZip(const fs::path& path, const std::vector<SEntry>& entries)
{
    int error = 0;
    // ZIP_TRUNCATE discards an archive already at this path, which lets a test write PROD.zip a
    // second time with other entries.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const SEntry& entry : entries)
    {
        // The last argument 0 leaves the buffer with its owner, and libzip reads it no earlier
        // than zip_close. The loop must therefore refer to the caller's entries; a copy made per
        // pass would be gone by then.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        ASSERT_NE(source, nullptr);
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << entry.name;
        // The Unix file mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777
        // is 0xA1FF, so the value stored is 0xA1FF0000.
        if (entry.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A missing file reads as an empty string, so comparing the result with non-empty text also proves
// that the file exists.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders and replaces an existing file. The temporary stream is closed at the
// end of its statement, so the bytes are written when the function returns.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace

// Runs the installer against a private folder tree and recording callbacks. A test sets product,
// productName and saveSucceeds to steer what the callbacks answer, then reads the vectors to see
// what the installer asked for.
class ExpansionInstallerTest : public presettest::PresetManagerTest
{
protected:
    void SetUp() override
    {
        PresetManagerTest::SetUp();
        base = root / "expansion";
        // Only the incoming folder is made here. Downloads, Presets and the product folders stay
        // absent, so tests can check whether an install creates them.
        fs::create_directories(base / "incoming");
        product.code = "PROD";
        product.presetFolder = (base / "Products" / "PROD").string();
        product.nksPresetFolder = (base / "NKS" / "PROD").string();
    }

    CExpansionInstaller MakeInstaller() { return CExpansionInstaller(MakeServices()); }

    // The folder strings are copied into the result, but the callbacks capture the fixture and
    // read product, productName and saveSucceeds when they are called. A later change to product
    // is therefore seen by an existing installer, while a folder has to be changed in the returned
    // services.
    SExpansionServices MakeServices()
    {
        SExpansionServices services;
        services.downloadsFolder = (base / "Downloads").string();
        services.presetsFolder = (base / "Presets").string();
        services.findProduct = [this](const char* name, SExpansionProduct& found) {
            // Recorded before the comparison, so lookups that find nothing are counted as well.
            lookups.push_back(name);
            if (name != productName && name != product.code)
                return false;
            found = product;
            return true;
        };
        services.saveDesktopBank = [this](const char* bank, const char* code, const char* target) {
            // Recorded even when the save is about to be refused, with the three arguments joined
            // in call order: unpacked bank, product code, target.
            saved.push_back(std::string(bank) + "|" + code + "|" + target);
            // When saveSucceeds is false the preset manager is not called at all, so nothing is
            // copied. Otherwise the real SaveDesktopBank does the work and its result is passed
            // on.
            return saveSucceeds && Make().SaveDesktopBank(bank, code, target);
        };
        services.addArchiveContents = [this](const char* path) { registered.push_back(path); };
        services.recordNksInstalled = [this](const char* code) { nksCodes.push_back(code); };
        services.refreshGeneration = [this](int generation) { refreshed.push_back(generation); };
        return services;
    }

    // Stands in for a finished download. Reusing a file name replaces the archive written before,
    // as repeated installs of PROD.zip do.
    fs::path Download(const std::string& fileName, const std::vector<SEntry>& entries)
    {
        fs::path path = base / "incoming" / fileName;
        WriteZip(path, entries);
        return path;
    }
    // Follows the current product.code, so it moves when a test changes the product.
    fs::path Unpacked() const { return base / "Downloads" / product.code; }
    fs::path ProductPresets() const { return product.presetFolder; }

    fs::path base;
    SExpansionProduct product;
    std::string productName = "Product Name";
    bool saveSucceeds = true;
    std::vector<std::string> lookups, saved, registered, nksCodes;
    std::vector<int> refreshed;
};

// Follows one desktop bank all the way: it is unpacked under the product code, saved into the
// presets folder and then removed from the unpacked files, while other files stay there.
TEST_F(ExpansionInstallerTest, DesktopBankGoesToPresetsFolderAndReadMeStays)
{
    fs::path zip = Download("Product Name.zip", {{"Bank.vlpb", "bank"}, {"Read Me.txt", "hello"}});
    CExpansionInstaller installer = MakeInstaller();
    EXPECT_TRUE(installer.InstallExpansion(zip.c_str()));
    EXPECT_EQ(installer.GetMessage(), "");
    // The lookup key is the file name without .zip, and a match on it needs no second lookup.
    EXPECT_EQ(lookups, std::vector<std::string>{"Product Name"});
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (Unpacked() / "Bank.vlpb").string() + "|PROD|" + (base / "Presets" / "Bank.vlpb").string());
    EXPECT_EQ(ReadText(base / "Presets" / "Bank.vlpb"), "bank");
    // SaveDesktopBank leaves its source in place, as DesktopBankTest checks, so the installer
    // itself has to remove the unpacked bank after a successful save.
    EXPECT_FALSE(fs::exists(Unpacked() / "Bank.vlpb"));
    EXPECT_EQ(ReadText(Unpacked() / "Read Me.txt"), "hello");
    EXPECT_FALSE(fs::exists(zip));
    // The product's preset folder is created even though no file of this archive goes there.
    EXPECT_TRUE(fs::is_directory(ProductPresets()));
    // The product keeps its default kind here; a refresh is expected for the two factory kinds.
    EXPECT_TRUE(refreshed.empty());
    EXPECT_TRUE(registered.empty());
}

TEST_F(ExpansionInstallerTest, FindsProductByCodeWhenNameDoesNotMatchAndCutsLongNames)
{
    // "PROD" differs from productName, so the lookup succeeds through the product code.
    fs::path zip = Download("PROD.zip", {{"x.iosb", "mobile"}});
    CExpansionInstaller installer = MakeInstaller();
    EXPECT_TRUE(installer.InstallExpansion(zip.c_str()));
    // A mobile bank is renamed after the product code: x.iosb becomes PROD.iosb in the product's
    // preset folder.
    EXPECT_EQ(ReadText(ProductPresets() / "PROD.iosb"), "mobile");

    lookups.clear();
    // A stem of 80 characters reaches the lookup cut to 63. It matches no product, so the install
    // returns false without a message and leaves the download alone.
    std::string longName(80, 'n');
    fs::path other = Download(longName + ".zip", {{"x.iosb", "mobile"}});
    EXPECT_FALSE(installer.InstallExpansion(other.c_str()));
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0], std::string(63, 'n'));
    EXPECT_EQ(installer.GetMessage(), "");
    EXPECT_TRUE(fs::exists(other));
}

// A refused bank does not stop the files after it. The return value tells whether some bank was
// installed, so here it is true because of the mobile bank, while the message still reports the
// failed save.
TEST_F(ExpansionInstallerTest, FailedBankSaveKeepsFileAndGoesOn)
{
    saveSucceeds = false;
    fs::path zip = Download("PROD.zip", {{"Bank.vlpb", "bank"}, {"Mobile.iosb", "m"}});
    CExpansionInstaller installer = MakeInstaller();
    EXPECT_TRUE(installer.InstallExpansion(zip.c_str()));
    EXPECT_EQ(installer.GetMessage(), "Can not save preset bank file in presets folder");
    // The unpacked bank is removed only after a successful save, so the user's copy is still
    // there.
    EXPECT_TRUE(fs::exists(Unpacked() / "Bank.vlpb"));
    EXPECT_EQ(ReadText(ProductPresets() / "PROD.iosb"), "m");

    // The bank alone: nothing installed.
    fs::path again = Download("PROD.zip", {{"Bank.vlpb", "bank"}});
    EXPECT_FALSE(installer.InstallExpansion(again.c_str()));
    EXPECT_EQ(installer.GetMessage(), "Can not save preset bank file in presets folder");
}

TEST_F(ExpansionInstallerTest, FailuresBeforeInstallingKeepTheDownload)
{
    CExpansionInstaller installer = MakeInstaller();

    // No archive has been written to this path yet; the later cases of this test put their files
    // there.
    EXPECT_FALSE(installer.InstallExpansion((base / "incoming" / "PROD.zip").c_str()));
    EXPECT_EQ(installer.GetMessage(), "Expansion file not downloaded");

    fs::path unknown = Download("Other.zip", {{"Bank.vlpb", "bank"}});
    EXPECT_FALSE(installer.InstallExpansion(unknown.c_str()));
    // An unknown product gives false with an empty message, unlike the other failures in this
    // test.
    EXPECT_EQ(installer.GetMessage(), "");
    EXPECT_TRUE(fs::exists(unknown));

    fs::path garbage = base / "incoming" / "PROD.zip";
    WriteText(garbage, "not a zip at all");
    EXPECT_FALSE(installer.InstallExpansion(garbage.c_str()));
    EXPECT_EQ(installer.GetMessage(), "Unzip of downloaded file failed");
    EXPECT_TRUE(fs::exists(garbage));

    // An archive without entries: only the end record (libzip writes no file for it).
    fs::path empty = base / "incoming" / "PROD.zip";
    // The 4 signature bytes and 18 zero bytes make up the 22-byte end record, with entry counts of
    // zero. The archive is well formed, so it is the lack of entries that fails here, with the
    // same message as the unreadable file above.
    WriteText(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_FALSE(installer.InstallExpansion(empty.c_str()));
    EXPECT_EQ(installer.GetMessage(), "Unzip of downloaded file failed");
}

TEST_F(ExpansionInstallerTest, PartlyWrittenExtractionFailsAndKeepsDownload)
{
    // A folder where an entry's file should go: that entry cannot be written.
    fs::create_directories(Unpacked() / "Bank.vlpb");
    // The entry that can be written comes first, so the extraction has already had a success when
    // the blocked entry fails.
    fs::path zip = Download("PROD.zip", {{"Read Me.txt", "r"}, {"Bank.vlpb", "bank"}});
    CExpansionInstaller installer = MakeInstaller();
    EXPECT_FALSE(installer.InstallExpansion(zip.c_str()));
    EXPECT_EQ(installer.GetMessage(), "Unzip of downloaded file failed");
    EXPECT_TRUE(fs::exists(zip));
    // No bank is saved until the whole archive has been extracted.
    EXPECT_TRUE(saved.empty());

    // Once the obstacle is gone the same download installs.
    fs::remove(Unpacked() / "Bank.vlpb");
    // The same installer object is used again, so this also checks that the earlier message does
    // not outlive a successful install.
    EXPECT_TRUE(installer.InstallExpansion(zip.c_str()));
    EXPECT_EQ(installer.GetMessage(), "");
    EXPECT_FALSE(fs::exists(zip));
}

// A new version whose archive holds a damaged entry installs nothing: the files of the version
// installed before stay as they were, and the download is kept.
TEST_F(ExpansionInstallerTest, DamagedUpdateKeepsTheInstalledFiles)
{
    CExpansionInstaller installer = MakeInstaller();
    // Installs the first version, which leaves Read Me.txt and Data.bin in the unpacked folder for
    // the update to threaten.
    ASSERT_TRUE(installer.InstallExpansion(
        Download("PROD.zip", {{"Bank.vlpb", "bank"}, {"Read Me.txt", "version 1"}, {"Data.bin", "one"}}).c_str()));
    ASSERT_EQ(ReadText(Unpacked() / "Read Me.txt"), "version 1");

    const std::string body(4000, 'd');
    const fs::path zip = base / "incoming" / "PROD.zip";
    {
        int error = 0;
        zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        // Both buffers have to live until zip_close below, since the sources only point at them.
        const std::string readMe = "version 2";
        for (const auto& [name, data] : {std::pair<const char*, const std::string*>{"Read Me.txt", &readMe},
                                        std::pair<const char*, const std::string*>{"Data.bin", &body}})
        {
            zip_source_t* source = zip_source_buffer(archive, data->data(), data->size(), 0);
            const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0);
            // Stored without compression, the 4000 bytes of body appear unchanged in the archive,
            // where the search below can find them.
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    std::string bytes = ReadText(zip);
    const size_t at = bytes.find(body.substr(0, 100));
    ASSERT_NE(std::string::npos, at);
    // Changes one byte inside the data of Data.bin. Headers and sizes stay valid, but the data no
    // longer matches its CRC-32, so the damage shows only when that entry is read.
    bytes[at + 50] = 'X';
    WriteText(zip, bytes);

    EXPECT_FALSE(installer.InstallExpansion(zip.c_str()));
    EXPECT_EQ(installer.GetMessage(), "Unzip of downloaded file failed");
    // Read Me.txt comes first in the archive and is undamaged, yet version 1 must remain: no entry
    // may replace an installed file before every entry has been read successfully.
    EXPECT_EQ(ReadText(Unpacked() / "Read Me.txt"), "version 1");
    EXPECT_EQ(ReadText(Unpacked() / "Data.bin"), "one");
    EXPECT_TRUE(fs::exists(zip));
    // A failed update must not leave temporary files behind, at whatever depth below the downloads
    // folder.
    for (const auto& entry : fs::recursive_directory_iterator(base / "Downloads"))
        EXPECT_EQ(std::string::npos, entry.path().string().find(".tmp")) << entry.path();
}

// The -nks ending of the file name selects the NKS route: the entries go straight into the
// product's NKS folder with their subfolders, and the product code is recorded as installed.
TEST_F(ExpansionInstallerTest, NksDownloadUnpacksIntoNksFolder)
{
    fs::path zip = Download("Product Name-nks.zip", {{"Sound.nksf", "n"}, {"sub/Other.nksf", "o"}});
    CExpansionInstaller installer = MakeInstaller();
    EXPECT_TRUE(installer.InstallExpansion(zip.c_str()));
    // The lookup gets the name with both .zip and -nks removed.
    EXPECT_EQ(lookups, std::vector<std::string>{"Product Name"});
    fs::path nks = product.nksPresetFolder;
    EXPECT_EQ(ReadText(nks / "Sound.nksf"), "n");
    EXPECT_EQ(ReadText(nks / "sub" / "Other.nksf"), "o");
    // The archive has no such entry, so the installer creates this folder itself.
    EXPECT_TRUE(fs::is_directory(nks / ".previews"));
    EXPECT_EQ(nksCodes, std::vector<std::string>{"PROD"});
    // The desktop unpacking folder is not used on this route, so it is never created.
    EXPECT_FALSE(fs::exists(base / "Downloads"));
    EXPECT_FALSE(fs::exists(zip));
}

TEST_F(ExpansionInstallerTest, SampleArchivesAreMovedAndRegisteredOnlyWhenNew)
{
    CExpansionInstaller installer = MakeInstaller();
    fs::path zip = Download("PROD.zip", {{"Samples.vlar", "first"}});
    // The return value speaks of banks, not files: the archive is moved and registered, and the
    // result is still false.
    EXPECT_FALSE(installer.InstallExpansion(zip.c_str())) << "an archive alone installs no bank";
    fs::path archive = ProductPresets() / "Samples.vlar";
    EXPECT_EQ(ReadText(archive), "first");
    // The path registered is the final one in the product folder, not the place where the archive
    // was unpacked.
    EXPECT_EQ(registered, std::vector<std::string>{archive.string()});

    zip = Download("PROD.zip", {{"Samples.vlar", "second"}});
    EXPECT_FALSE(installer.InstallExpansion(zip.c_str()));
    EXPECT_EQ(ReadText(archive), "second");
    // The second archive replaced a file that was already there, so its contents are updated but
    // the path is not registered again.
    EXPECT_EQ(registered.size(), 1u);
    EXPECT_FALSE(fs::exists(Unpacked() / "Samples.vlar"));
}

// Factory banks keep their file name and go to the product's own folder without passing through
// saveDesktopBank. Each kind then refreshes its generation number once.
TEST_F(ExpansionInstallerTest, FactoryProductsMoveTheirFilesAndRefreshTheirGeneration)
{
    struct SCase
    {
        EExpansionProductKind kind;
        // The name the sample archive has after the install. Both rounds pack Pads.vlar; the
        // second generation renames it to Factory Samples.vlar, the first keeps the name.
        const char* archiveName;
        int generation;
    };
    const SCase cases[] = {
        {EExpansionProductKind::FirstGenerationFactory, "Pads.vlar", 1},
        {EExpansionProductKind::SecondGenerationFactory, "Factory Samples.vlar", 2},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.generation);
        product.kind = c.kind;
        // Gives each round its own code, GEN1 or GEN2, and so its own folders, which keeps the
        // sample archive new in both rounds and therefore registered.
        product.code = "GEN" + std::to_string(c.generation);
        product.presetFolder = (base / "Products" / product.code).string();
        // These two lists are checked per round and have to start empty. The saved list is not
        // cleared, because it must stay empty through both rounds.
        refreshed.clear();
        registered.clear();
        CExpansionInstaller installer = MakeInstaller();
        fs::path zip = Download(product.code + ".zip", {{"Factory.vlpb", "bank"}, {"Pads.vlar", "pads"}});
        EXPECT_TRUE(installer.InstallExpansion(zip.c_str()));
        EXPECT_EQ(ReadText(ProductPresets() / "Factory.vlpb"), "bank");
        EXPECT_EQ(ReadText(ProductPresets() / c.archiveName), "pads");
        EXPECT_EQ(registered, std::vector<std::string>{(ProductPresets() / c.archiveName).string()});
        EXPECT_TRUE(saved.empty());
        EXPECT_EQ(refreshed, std::vector<int>{c.generation});
    }
}

TEST_F(ExpansionInstallerTest, ProductCodesThatAreNotPlainNamesInstallNothing)
{
    // The code becomes a folder name below Downloads, so an empty code, separators, a drive
    // prefix, control characters and two dots in a row are all refused. That includes "a..b",
    // while the single dot of "a.b" further down is accepted.
    const char* codes[] = {"", "..", "../up", "a/b", "a\\b", "C:x", "a..b", "bad\x01", "tab\tcode", "/abs"};
    for (const char* code : codes)
    {
        SCOPED_TRACE(code);
        EXPECT_FALSE(IsPlainProductCode(code));
        product.code = code;
        CExpansionInstaller installer = MakeInstaller();
        // The archive is named after productName, so the lookup succeeds whatever the code is, and
        // the refusal can only come from the code itself.
        fs::path zip = Download("Product Name.zip", {{"Bank.vlpb", "bank"}, {"x.iosb", "m"}});
        EXPECT_FALSE(installer.InstallExpansion(zip.c_str()));
        EXPECT_TRUE(fs::exists(zip));
        // The refusal has to come before the first folder is created, not just before the first
        // file.
        EXPECT_FALSE(fs::exists(base / "Downloads"));
        EXPECT_FALSE(fs::exists(base / "Presets"));
    }
    for (const char* code : {"PROD", "Velmora Pads 2", "a.b"})
        EXPECT_TRUE(IsPlainProductCode(code)) << code;
}

TEST_F(ExpansionInstallerTest, HostileEntriesLandNowhereOutsideTheTarget)
{
    // An absolute path that still lies inside the test folder, so a file written there would be
    // noticed by the scan below.
    const std::string absolute = (base / "escaped-absolute").string();
    // Resolved from Downloads/PROD, "../x" and "a/../../x" would both be Downloads/x, and
    // "sub/../../../x" would be x directly under base. The checks below look for exactly these
    // places.
    const std::vector<SEntry> hostile = {
        {"../x", "up"}, {absolute, "abs"}, {"a/../../x", "up"}, {"..\\x", "up"}, {"C:\\x", "drive"},
        {"sub/../../../x", "up"},
    };
    for (const SEntry& entry : hostile)
    {
        SCOPED_TRACE(entry.name);
        // Cleared in each round, so the bank found afterwards comes from this round's archive and
        // not from an earlier one.
        fs::remove_all(base / "Downloads");
        fs::remove_all(base / "Presets");
        CExpansionInstaller installer = MakeInstaller();
        fs::path zip = Download("PROD.zip", {{"Bank.vlpb", "bank"}, entry});
        // One refused entry does not fail the install; the ordinary bank beside it is still
        // installed.
        EXPECT_TRUE(installer.InstallExpansion(zip.c_str()));
        EXPECT_EQ(ReadText(base / "Presets" / "Bank.vlpb"), "bank");
        EXPECT_FALSE(fs::exists(base / "Downloads" / "x"));
        EXPECT_FALSE(fs::exists(base / "x"));
        EXPECT_FALSE(fs::exists(absolute));
        // Only the refused entry's own folder may be touched, and never beyond the target.
        for (const auto& item : fs::recursive_directory_iterator(base))
        {
            EXPECT_FALSE(item.is_symlink()) << item.path();
            // Only regular files have to lie in an allowed folder. Directories are passed over,
            // since an entry may leave an empty one.
            if (!item.is_regular_file())
                continue;
            std::string path = item.path().string();
            // rfind with position 0 is a test for a prefix. The added slash keeps a sibling such
            // as PROD2 from counting as part of PROD.
            bool inside = path.rfind(Unpacked().string() + "/", 0) == 0 ||
                          path.rfind((base / "Presets").string() + "/", 0) == 0 ||
                          path.rfind((base / "incoming").string() + "/", 0) == 0;
            EXPECT_TRUE(inside) << path;
        }
    }
}

TEST_F(ExpansionInstallerTest, LinkEntriesNeverBecomeLinks)
{
    const std::string outside = (base / "outside").string();
    fs::create_directories(outside);
    // Order matters: if the first entry became a link, link/x would be written through it and
    // appear as outside/x.
    fs::path zip = Download("PROD.zip", {{"link", outside, true}, {"link/x", "through"}, {"Bank.vlpb", "bank"}});
    CExpansionInstaller installer = MakeInstaller();
    // The result is ignored on purpose: the test fixes where files may end up, not whether such an
    // archive counts as installed.
    installer.InstallExpansion(zip.c_str());
    EXPECT_FALSE(fs::exists(fs::path(outside) / "x"));
    // The iterator does not follow directory links by default, so a link would be listed as itself
    // and caught here.
    for (const auto& item : fs::recursive_directory_iterator(base))
        EXPECT_FALSE(item.is_symlink()) << item.path();
}

// A folder setting left empty has to stop the whole install. Each archive also holds a mobile
// bank, so even a part that could do without the empty folder must not be installed.
TEST_F(ExpansionInstallerTest, MissingFoldersInstallNothing)
{
    struct SCase
    {
        const char* label;
        const char* download;
        int emptied;  // 0 product presets, 1 downloads, 2 presets, 3 NKS presets
    };
    const SCase cases[] = {
        {"product preset folder", "PROD.zip", 0},
        {"downloads folder", "PROD.zip", 1},
        {"presets folder", "PROD.zip", 2},
        {"NKS preset folder", "PROD-nks.zip", 3},
    };
    // Each round may clear a field of product, so the complete version is kept here and put back
    // at the start of the next round.
    const SExpansionProduct full = product;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        product = full;
        // Made before the folder is emptied: the downloads and presets folders are then cleared in
        // this copy, while changes to product reach the installer through the lookup callback.
        SExpansionServices services = MakeServices();
        if (c.emptied == 0)
            product.presetFolder.clear();
        else if (c.emptied == 1)
            services.downloadsFolder.clear();
        else if (c.emptied == 2)
            services.presetsFolder.clear();
        else
            product.nksPresetFolder.clear();
        CExpansionInstaller installer(std::move(services));
        fs::path zip = Download(c.download, {{"Bank.vlpb", "bank"}, {"x.iosb", "m"}});
        EXPECT_FALSE(installer.InstallExpansion(zip.c_str()));
        // The download is kept, so it can be installed once the folder is known.
        EXPECT_TRUE(fs::exists(zip));
        EXPECT_TRUE(saved.empty());
        EXPECT_TRUE(nksCodes.empty());
    }
}

TEST_F(ExpansionInstallerTest, UserManagerInstallsThroughTheServicesItWasGiven)
{
    CUserManager users;
    fs::path zip = Download("PROD.zip", {{"Bank.vlpb", "bank"}});
    // Without services the call fails and leaves the file in place, ready for the next attempt
    // below.
    EXPECT_FALSE(users.InstallExpansion(zip.c_str())) << "no services yet";
    EXPECT_TRUE(fs::exists(zip));

    int asked = 0;
    // The manager is given a function that makes the services, not the services themselves, so
    // each install works with a fresh set.
    users.SetExpansionServices([this, &asked] {
        ++asked;
        return MakeServices();
    });
    saveSucceeds = false;
    EXPECT_FALSE(users.InstallExpansion(zip.c_str()));
    EXPECT_EQ(users.GetMessageText(), "Can not save preset bank file in presets folder");
    saveSucceeds = true;
    // Written anew, so this step does not depend on what the failed install did with the archive.
    zip = Download("PROD.zip", {{"Bank.vlpb", "bank"}});
    EXPECT_TRUE(users.InstallExpansion(zip.c_str()));
    EXPECT_EQ(users.GetMessageText(), "");
    EXPECT_EQ(ReadText(base / "Presets" / "Bank.vlpb"), "bank");
    // The successful install above removed this file, so the same path now counts as not
    // downloaded.
    EXPECT_FALSE(users.InstallExpansion((base / "incoming" / "PROD.zip").c_str()));
    EXPECT_EQ(users.GetMessageText(), "Expansion file not downloaded");
    // One request for each of the three installs after SetExpansionServices, the one with the
    // missing file included.
    EXPECT_EQ(asked, 3);
}

class DesktopBankTest : public presettest::PresetManagerTest
{
};

// Checks the real function behind the saveDesktopBank service: it copies, overwrites an existing
// target and keeps its source. The installer tests rely on that last point.
TEST_F(DesktopBankTest, SaveDesktopBankCopiesOnlyBanks)
{
    CPresetManager& manager = Make();
    fs::path source = root / "in" / "Bank.vlpb";
    WriteText(source, "new");
    fs::path target = root / "out" / "Bank.vlpb";
    WriteText(target, "old");
    EXPECT_TRUE(manager.SaveDesktopBank(source.c_str(), "PROD", target.c_str()));
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_TRUE(fs::exists(source));

    fs::path mobile = root / "in" / "Bank.iosb";
    WriteText(mobile, "m");
    // A mobile bank is accepted too, and the target may have another file name than the source.
    EXPECT_TRUE(manager.SaveDesktopBank(mobile.c_str(), "PROD", (root / "out" / "M.iosb").c_str()));

    fs::path text = root / "in" / "Read Me.txt";
    WriteText(text, "t");
    // A file that is not a bank is refused before a target is created.
    EXPECT_FALSE(manager.SaveDesktopBank(text.c_str(), "PROD", (root / "out" / "Read Me.txt").c_str()));
    EXPECT_FALSE(fs::exists(root / "out" / "Read Me.txt"));
    EXPECT_FALSE(manager.SaveDesktopBank((root / "in" / "Missing.vlpb").c_str(), "PROD",
                                         (root / "out" / "Missing.vlpb").c_str()));
}

// Uses a real catalogue loaded from XML to check the two functions that connect it to the
// installer: finding a product with its kind, and recording NKS content.
TEST(ExpansionCatalogueTest, FindsByNameFileNameOrCodeAndRecordsNksContent)
{
    fs::path root = testsupport::FreshTestFolder("expansion-catalogue");
    SProductCataloguePaths paths;
    paths.installedFile = (root / "products.xml").string();
    paths.downloadedFile = (root / "downloaded.xml").string();
    paths.nksListFile = (root / "NKSProducts.txt").string();
    // The file that new codes are written to is also the one list that is read.
    paths.nksListFiles = {paths.nksListFile};
    WriteText(paths.installedFile,
              "<Products version=\"4\" updateDate=\"2026-1-1\"><P>"
              "<X name=\"Deep Pads\" fileName=\"DeepPads\" productCode=\"DP1\" licenseType=\"3\"/>"
              "<X name=\"Velmora 2\" productCode=\"VL2\"/><X name=\"Velmora 1\" productCode=\"VL1\"/>"
              "</P><N></N></Products>");
    CProductCatalogue catalogue(paths);

    struct SCase
    {
        const char* name;
        const char* code;
        EExpansionProductKind kind;
    };
    // The first three cases reach the same product through its name, its fileName and its
    // productCode. The last one shows that a lookup by code still reports a factory kind.
    const SCase cases[] = {
        {"Deep Pads", "DP1", EExpansionProductKind::Expansion},
        {"DeepPads", "DP1", EExpansionProductKind::Expansion},
        {"DP1", "DP1", EExpansionProductKind::Expansion},
        {"Velmora 2", "VL2", EExpansionProductKind::SecondGenerationFactory},
        {"VL1", "VL1", EExpansionProductKind::FirstGenerationFactory},
    };
    for (const SCase& c : cases)
    {
        SExpansionProduct product;
        ASSERT_TRUE(FindExpansionProduct(catalogue, c.name, product)) << c.name;
        EXPECT_EQ(product.code, c.code) << c.name;
        EXPECT_EQ(product.kind, c.kind) << c.name;
    }
    SExpansionProduct none;
    EXPECT_FALSE(FindExpansionProduct(catalogue, "Unknown", none));

    EXPECT_TRUE(RecordNksInstalled(catalogue, "DP1"));
    // The product counts as installed at once in the loaded catalogue, and the next check finds
    // its code in the list file as well.
    EXPECT_TRUE(catalogue.FindProduct("DP1")->IsInstalled());
    EXPECT_NE(ReadText(paths.nksListFile).find("DP1"), std::string::npos);
    EXPECT_FALSE(RecordNksInstalled(catalogue, "Unknown"));
}
