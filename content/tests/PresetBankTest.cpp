/*
 * Builds bank images in memory, damages or varies them, writes them to a test folder and checks
 * what the bank class makes of them. A load sets a result code and fills a directory, and a
 * preset's payload is read from the file when it is first asked for. Edits made after an image is
 * built leave its checksum stale, so tests that aim past the checksum stamp the image again.
 * Serializing and exporting are checked by reading the results back.
 */
#include "content/PresetBank.h"
#include "content/PresetBankFormat.h"
#include "content/tests/BankTestWriter.h"
#include "presettree/QVChunkDataParser.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>

using namespace banktest;

namespace
{
// The name matters to some tests: the loader looks at the extension's case, and for old banks at
// words in the file name.
std::string WriteBank(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = (dir / name).string();
    WriteFile(path, bytes);
    return path;
}
} // namespace

// Checks the return value and the code together, since neither gives the other: code 24 comes with
// success for an open bank and with failure for an extension in capitals.
TEST(PresetBank, ResultCodes)
{
    const auto dir = testsupport::FreshTestFolder("codes");
    struct Case
    {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        int code;
        bool ok;
    };
    // Versions 3 to 6 are accepted; 2 and 7 have a code each. A change at byte 500 gives 23, but
    // the same change with a new checksum loads with 0, so the checksum is what detects it. An
    // open bank loads even though byte 8 no longer agrees.
    const Case cases[] = {
        {"checked v6", [] { return Build(SmallBank(6)); }, 0, true},
        {"checked v3", [] { return Build(SmallBank(3)); }, 0, true},
        {"open bank", [] { SBank b = SmallBank(5); b.seed = kBankOpenSeed; auto v = Build(b); v[8] ^= 1; return v; }, 24, true},
        {"not a bank", [] { auto v = Build(SmallBank(6)); v[0] = 'x'; return v; }, 22, false},
        {"too short", [] { return std::vector<uint8_t>{'p', 'b', 'l', 'v', 6, 0}; }, 22, false},
        {"version 2", [] { SBank b = SmallBank(6); b.version = 2; return Build(b); }, 3, false},
        {"version 7", [] { SBank b = SmallBank(6); b.version = 7; return Build(b); }, 4, false},
        {"bad tag", [] { SBank b = SmallBank(5); b.editionTag = "VL4"; return Build(b); }, 2, false},
        {"changed byte", [] { auto v = Build(SmallBank(6)); v[500] ^= 0x40; return v; }, 23, false},
        {"changed checksum", [] { auto v = Build(SmallBank(6)); v[9] ^= 0x40; return v; }, 23, false},
        {"changed byte restamped", [] { auto v = Build(SmallBank(6)); v[500] ^= 0x40; Stamp(v); return v; }, 0, true},
    };
    for (const Case& c : cases)
    {
        CPresetBank bank;
        const std::string path = WriteBank(dir, "bank.vlpb", c.bytes());
        EXPECT_EQ(bank.Load(path.c_str()), c.ok) << c.what;
        EXPECT_EQ(bank.GetResultCode(), c.code) << c.what;
    }
    // A file that isn't there has the same code as one that is not a bank.
    CPresetBank missing;
    EXPECT_FALSE(missing.Load((dir / "none.vlpb").string().c_str()));
    EXPECT_EQ(missing.GetResultCode(), 22);

    // The bytes are those of the first accepted case, so only the extension's capitals can cause
    // the refusal.
    CPresetBank capitals;
    const std::string upper = WriteBank(dir, "bank.VLPB", Build(SmallBank(6)));
    EXPECT_FALSE(capitals.Load(upper.c_str()));
    EXPECT_EQ(capitals.GetResultCode(), 24);
    EXPECT_EQ(capitals.GetPresetCount(), 0);
}

TEST(PresetBank, DirectoryByVersion)
{
    const auto dir = testsupport::FreshTestFolder("versions");
    struct Case
    {
        uint32_t version;
        int32_t chunkVersion, time, nks;
    };
    // Older versions carry less, and the loader fills in what they lack: a version 3 entry comes
    // out with chunk version 60, time 0 and NKS 10, and a version 4 entry with NKS 0.
    for (const Case c : {Case{3, 60, 0, 10}, Case{4, 71, 1700000000, 0}, Case{5, 71, 1700000000, 15}, Case{6, 71, 1700000000, 15}})
    {
        CPresetBank bank;
        const std::string path = WriteBank(dir, "v.vlpb", Build(SmallBank(c.version)));
        ASSERT_TRUE(bank.Load(path.c_str())) << c.version;
        // The directory is brought to the newest layout in memory, so 6 is reported whatever the
        // file held.
        EXPECT_EQ(bank.GetFormatVersion(), 6u);
        ASSERT_EQ(bank.GetPresetCount(), 3);
        const SBankDirectoryEntry* e = bank.GetPresetEntry(2);
        EXPECT_STREQ(e->name, "Preset 2");
        EXPECT_STREQ(e->presetId, "ID2");
        EXPECT_STREQ(e->categories, "Bass%Lead%");
        EXPECT_EQ(e->presetHash, 1002u);
        EXPECT_EQ(e->chunkVersion, c.chunkVersion) << c.version;
        EXPECT_EQ(e->modificationTime, c.time) << c.version;
        EXPECT_EQ(e->nksVersion, c.nks) << c.version;
        // The lookup ignores case, and an unknown name gives -1.
        EXPECT_EQ(bank.FindPresetIndex("preset 1"), 1);
        EXPECT_EQ(bank.FindPresetIndex("Preset 9"), -1);
        const uint8_t* data = bank.GetPresetData(1);
        ASSERT_NE(data, nullptr);
        const auto expect = Payload(2, 150);
        EXPECT_EQ(std::memcmp(data, expect.data(), expect.size()), 0);
        // Equal pointers, not just equal bytes: both ways lead to the same stored payload.
        EXPECT_EQ(bank.GetPresetDataByName("Preset 1"), data);
        EXPECT_EQ(bank.GetPresetDataByName("Nothing"), nullptr);
    }
}

TEST(PresetBank, EditionTags)
{
    const auto dir = testsupport::FreshTestFolder("tags");
    struct Case
    {
        uint32_t version;
        uint32_t seed;
        const char* productId;
        const char* storedTag;
        const char* file;
        const char* tag;
    };
    // The cases show which source wins. A product id with a known mark overrides the stored tag,
    // and a plain one leaves the stored tag in force. Version 4 has no tag here, so the seed's
    // list decides. Version 3 with an unlisted seed falls back to VL2, unless the file name points
    // to VL1.
    const Case cases[] = {
        {5, 0x12345678u, "velmora2ios.bank", "VL3", "a.vlpb", "VL2"},
        {5, 0x12345678u, "velmora3ios.bank", "VL1", "a.vlpb", "VL3"},
        {6, 0x12345678u, "x.ridividuzivor", "VL3", "a.vlpb", "VL1"},
        {6, 0x12345678u, "plain", "VL2", "a.vlpb", "VL2"},
        {4, kBankGen1Seeds[0], "plain", "", "a.vlpb", "VL1"},
        {4, kBankGen3Seeds[1], "plain", "", "a.vlpb", "VL3"},
        {3, 0x12345678u, "plain", "", "a.vlpb", "VL2"},
        {3, 0x12345678u, "plain", "", "VelmoraOne Bank.vlpb", "VL1"},
    };
    for (const Case& c : cases)
    {
        SBank b = SmallBank(c.version);
        b.seed = c.seed;
        b.productId = c.productId;
        b.editionTag = c.storedTag;
        CPresetBank bank;
        const std::string path = WriteBank(dir, c.file, Build(b));
        ASSERT_TRUE(bank.Load(path.c_str())) << c.productId;
        EXPECT_STREQ(bank.GetEditionTag(), c.tag) << c.productId << " " << c.version;
    }
}

TEST(PresetBank, DisplayName)
{
    const auto dir = testsupport::FreshTestFolder("display");
    struct Case
    {
        const char* bankName;
        const char* firstAuthor;
        const char* display;
    };
    // The first preset's author is removed from the front of the bank name, together with the
    // space after it. An empty author, or one the name does not start with, changes nothing.
    const Case cases[] = {
        {"Ann Lee Dark Pads", "Ann Lee", "Dark Pads"},
        {"Dark Pads", "", "Dark Pads"},
        {"Dark Pads", "Someone", "Dark Pads"},
        // Nothing is left after the author: the whole name stays.
        {"Ann Lee", "Ann Lee", "Ann Lee"},
        {"Ann Lee ", "Ann Lee", "Ann Lee "},
    };
    for (const Case& c : cases)
    {
        SBank b = SmallBank(6);
        b.bankName = c.bankName;
        // Only entry 0 is changed, as the display name goes by the first preset.
        b.entries[0].author = c.firstAuthor;
        CPresetBank bank;
        const std::string path = WriteBank(dir, "d.vlpb", Build(b));
        ASSERT_TRUE(bank.Load(path.c_str()));
        EXPECT_STREQ(bank.GetDisplayName(), c.display) << c.bankName;
    }
}

TEST(PresetBank, PresetDataIsCachedAndReadOnce)
{
    const auto dir = testsupport::FreshTestFolder("cache");
    const std::string path = WriteBank(dir, "c.vlpb", Build(SmallBank(6)));
    CPresetBank bank;
    ASSERT_TRUE(bank.Load(path.c_str()));
    const uint8_t* first = bank.GetPresetData(0);
    ASSERT_NE(first, nullptr);
    // With the file gone, the next call can succeed only from memory, and the equal pointer shows
    // that the first buffer is still in use.
    std::filesystem::remove(path);
    EXPECT_EQ(bank.GetPresetData(0), first);
    // Not read before the file went: null, not a crash.
    EXPECT_EQ(bank.GetPresetData(1), nullptr);
    // The bank has three presets, so -1 and 3 are the nearest indexes outside it.
    EXPECT_EQ(bank.GetPresetData(-1), nullptr);
    EXPECT_EQ(bank.GetPresetData(3), nullptr);
}

TEST(PresetBank, DamagedDirectoryIsChecked)
{
    const auto dir = testsupport::FreshTestFolder("damaged");
    // Entries follow the header without gaps, so entry i starts at kBankHeaderSize + i *
    // kBankEntrySize.
    const size_t entry0 = kBankHeaderSize;
    // A count far beyond the file: refused without building entries.
    {
        auto v = Build(SmallBank(6));
        Put32(v, 16, 0x7FFFFFFFu);
        // Without a new checksum the load would stop with code 23 and the count would not be
        // tested.
        Stamp(v);
        CPresetBank bank;
        EXPECT_FALSE(bank.Load(WriteBank(dir, "count.vlpb", v).c_str()));
        EXPECT_EQ(bank.GetResultCode(), 22);
        EXPECT_EQ(bank.GetPresetCount(), 0);
    }
    // Payloads past the end, negative, or at an offset beyond 4 GB give null.
    {
        auto v = Build(SmallBank(6));
        // Entry 0 now starts 10 bytes before the end of the file, so its payload runs past it.
        // Entry 1 gets a size of -256 when read as signed, and entry 2 an offset 16 bytes short of
        // 4 GB.
        Put32(v, entry0 + 160, uint32_t(v.size() - 10));
        Put32(v, entry0 + kBankEntrySize + 164, 0xFFFFFF00u);
        Put32(v, entry0 + 2 * kBankEntrySize + 160, 0xFFFFFFF0u);
        Stamp(v);
        CPresetBank bank;
        // The load still succeeds, because payload positions are checked only when a payload is
        // wanted.
        ASSERT_TRUE(bank.Load(WriteBank(dir, "payload.vlpb", v).c_str()));
        EXPECT_EQ(bank.GetPresetData(0), nullptr);
        EXPECT_EQ(bank.GetPresetData(1), nullptr);
        EXPECT_EQ(bank.GetPresetData(2), nullptr);
        uint8_t* image = nullptr;
        int64_t size = 0;
        // One unreadable payload makes the whole image fail, and the output pointer stays null, so
        // there is nothing to free.
        EXPECT_FALSE(bank.Serialize(&image, &size));
        EXPECT_EQ(image, nullptr);
    }
    // Texts filling their whole field are cut at the field's end.
    {
        auto v = Build(SmallBank(6));
        // Filling the field leaves no terminating zero in the file. The loader has to give up the
        // last byte for one, which is why 63 of 64 and 1023 of 1024 characters remain.
        std::memset(v.data() + 92, 'B', 64);
        std::memset(v.data() + entry0, 'N', 64);
        std::memset(v.data() + entry0 + 184, 'C', 1024);
        Stamp(v);
        CPresetBank bank;
        ASSERT_TRUE(bank.Load(WriteBank(dir, "texts.vlpb", v).c_str()));
        EXPECT_EQ(std::strlen(bank.GetBankName()), 63u);
        EXPECT_EQ(std::strlen(bank.GetPresetEntry(0)->name), 63u);
        EXPECT_EQ(std::strlen(bank.GetPresetEntry(0)->categories), 1023u);
    }
}

TEST(PresetBank, SerializeReadsBackWithEqualPayloads)
{
    const auto dir = testsupport::FreshTestFolder("serialize");
    for (uint32_t version : {3u, 4u, 5u, 6u})
    {
        SBank b = SmallBank(version, 4);
        CPresetBank bank;
        ASSERT_TRUE(bank.Load(WriteBank(dir, "s.vlpb", Build(b)).c_str()));
        uint8_t* image = nullptr;
        int64_t size = 0;
        ASSERT_TRUE(bank.Serialize(&image, &size));
        // The image belongs to the caller and was allocated as an array, so it is copied and then
        // released with delete[].
        std::vector<uint8_t> bytes(image, image + size);
        delete[] image;
        // Byte 4 holds the format version, and images are written as version 6 even from a version
        // 3 bank.
        EXPECT_EQ(bytes[4], 6);
        // The image keeps the checksum as loaded; the writer stamps its own.
        Stamp(bytes);
        CPresetBank copy;
        ASSERT_TRUE(copy.Load(WriteBank(dir, "copy.vlpb", bytes).c_str())) << version;
        EXPECT_EQ(copy.GetResultCode(), 0);
        EXPECT_STREQ(copy.GetEditionTag(), bank.GetEditionTag());
        ASSERT_EQ(copy.GetPresetCount(), 4);
        for (int i = 0; i < 4; ++i)
        {
            const uint8_t* a = bank.GetPresetData(i);
            const uint8_t* c = copy.GetPresetData(i);
            // Both pointers and the sizes are checked with ASSERT first, since memcmp would
            // otherwise read through null or past the shorter payload.
            ASSERT_TRUE(a && c);
            ASSERT_EQ(copy.GetPresetEntry(i)->payloadSize, bank.GetPresetEntry(i)->payloadSize);
            EXPECT_EQ(std::memcmp(a, c, size_t(bank.GetPresetEntry(i)->payloadSize)), 0) << version << " " << i;
            EXPECT_EQ(copy.GetPresetEntry(i)->chunkVersion, bank.GetPresetEntry(i)->chunkVersion);
        }
    }
}

TEST(PresetBank, ExportKeepsFilesInsideTheFolder)
{
    const auto dir = testsupport::FreshTestFolder("export");
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    SBank b = SmallBank(6, 3);
    // Each name would leave the folder if used as a path. The first becomes "Preset" + ".." +
    // ".vlpr", and in the second each slash turns into an underscore, which leaves a single file
    // name.
    b.entries[0].name = "..";
    b.entries[1].name = "../../escape";
    b.entries[2].name = "Plain";
    CPresetBank bank;
    ASSERT_TRUE(bank.Load(WriteBank(dir, "e.vlpb", Build(b)).c_str()));
    bank.ExportPresets(out.string().c_str(), false, "VL3");
    EXPECT_TRUE(std::filesystem::exists(out / "Plain.vlpr"));
    EXPECT_TRUE(std::filesystem::exists(out / "Preset...vlpr"));
    EXPECT_TRUE(std::filesystem::exists(out / ".._.._escape.vlpr"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.vlpr"));
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape.vlpr"));
    // A plain export writes the payload alone, so the file has exactly its 200 bytes.
    EXPECT_EQ(std::filesystem::file_size(out / "Plain.vlpr"), 200u);
}

// A file of a preset's name in the export folder is the user's: left alone and reported unless
// the caller says to replace; replaced on a disk that fills, it stays byte for byte.
TEST(PresetBank, ExportReplacesTheUsersFilesOnlyWhenToldAndWhole)
{
    const auto dir = testsupport::FreshTestFolder("export-existing");
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    SBank b = SmallBank(6, 2);
    // 3000 bytes is more than the small disk below can take, so replacing a file there has to fail
    // partway.
    for (size_t i = 0; i < b.entries.size(); ++i)
        b.entries[i].payload = Payload(int(i) + 1, 3000);
    CPresetBank bank;
    ASSERT_TRUE(bank.Load(WriteBank(dir, "x.vlpb", Build(b)).c_str()));
    const std::string mine = "the user's own preset";
    WriteFile((out / "Preset 0.vlpr").string(), std::vector<uint8_t>(mine.begin(), mine.end()));
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    // One skipped file makes the result false, but the other presets are still exported.
    EXPECT_FALSE(bank.ExportPresets(out.string().c_str(), false, "VL3"));
    EXPECT_EQ(mine, read(out / "Preset 0.vlpr"));
    EXPECT_EQ(std::filesystem::file_size(out / "Preset 1.vlpr"), 3000u);
    // Exporting as references follows the same rule and leaves the existing file alone.
    EXPECT_FALSE(bank.ExportPresets(out.string().c_str(), true, "VL3"));
    EXPECT_EQ(mine, read(out / "Preset 0.vlpr"));

    const auto disk = dir / "disk";
    // The number returned tells which check failed: 1 if the export claimed success, 2 if the
    // user's file changed, 3 if something else was left on the disk.
    const int code = testsupport::RunOnSmallDisk(disk, 2048, [&](bool) {
        WriteFile((disk / "Preset 0.vlpr").string(), std::vector<uint8_t>(mine.begin(), mine.end()));
        if (bank.ExportPresets(disk.string().c_str(), false, "VL3", true))
            return 1;
        if (read(disk / "Preset 0.vlpr") != mine)
            return 2;
        // A half-written or temporary file must not stay behind after the failure.
        for (const auto& entry : std::filesystem::directory_iterator(disk))
            if (entry.path().filename() != "Preset 0.vlpr")
                return 3;
        return 0;
    });
    EXPECT_EQ(0, code);

    // With replacing allowed and enough room, the same call succeeds and the file has the new
    // payload's size.
    EXPECT_TRUE(bank.ExportPresets(out.string().c_str(), false, "VL3", true));
    EXPECT_EQ(std::filesystem::file_size(out / "Preset 0.vlpr"), 3000u);
}

TEST(PresetBank, MutatedFilesNeverCrash)
{
    const auto dir = testsupport::FreshTestFolder("fuzz");
    // A fixed seed repeats the same damage on every run.
    std::mt19937 random(7);
    const std::vector<uint8_t> good = Build(SmallBank(6, 3));
    for (int round = 0; round < 300; ++round)
    {
        std::vector<uint8_t> v = good;
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e)
            v[random() % v.size()] = uint8_t(random());
        if (round % 5 == 0)
            v.resize(random() % v.size());
        // Half the rounds get a matching checksum, so their damage reaches the directory code and
        // is not turned away at the start. Images of 16 bytes or fewer are too short to stamp.
        if (round % 2 == 0 && v.size() > 16)
            Stamp(v);
        CPresetBank bank;
        bank.Load(WriteBank(dir, "m.vlpb", v).c_str());
        // Runs whatever Load returned. There is nothing to compare; the round passes if each call
        // comes back.
        for (int i = 0; i < bank.GetPresetCount(); ++i)
            bank.GetPresetData(i);
        uint8_t* image = nullptr;
        int64_t size = 0;
        // The image is the caller's to free only when Serialize reports success.
        if (bank.Serialize(&image, &size))
            delete[] image;
    }
}

TEST(PresetBank, ExportAsReferenceNamesTheBankAndPreset)
{
    const auto dir = testsupport::FreshTestFolder("reference");
    SBank b = SmallBank(6, 2);
    // This product id is what makes the reference name the factory store code checked below.
    b.productId = "Factory Presets";
    CPresetBank bank;
    ASSERT_TRUE(bank.Load(WriteBank(dir, "r.vlpb", Build(b)).c_str()));
    // The second argument asks for references: small files that name the bank and preset in place
    // of the payload.
    bank.ExportPresets(dir.string().c_str(), true, "V3P");
    QVChunkDataParser reader(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    ASSERT_GE(reader.LoadFile((dir / "Preset 1.vlpr").string().c_str(), true, false), 0);
    EXPECT_EQ(reader.GetProductCode(), MakeFourCC("vp3t"));
    char text[64] = {};
    ASSERT_TRUE(reader.GetString("PLBF", text, sizeof(text)));
    // The reference holds the bank's own name, not the name of the file it was loaded from.
    EXPECT_STREQ(text, "Test Bank");
    ASSERT_TRUE(reader.GetString("PLBP", text, sizeof(text)));
    EXPECT_STREQ(text, "Preset 1");
    ASSERT_TRUE(reader.GetString("PLPR", text, sizeof(text)));
    EXPECT_STREQ(text, kFactoryStoreCodeVL3);
    int64_t hash = 0;
    ASSERT_TRUE(reader.GetInt64("HASH", &hash));
    // The hash and the chunk version below come from the directory entry, so a reference carries
    // them without the payload.
    EXPECT_EQ(hash, 1001);
    int16_t version = 0;
    ASSERT_TRUE(reader.GetShort("VERS", &version));
    EXPECT_EQ(version, 71);
}
