// The preset bank writer: banks of every kind, format and edition tag read back by the bank
// reader and by the layout alone; payload sizes, key positions, checksums, resource archives and
// zips; failures that must leave earlier files whole.
#include "presetfiles/tests/BankFixture.h"

#include <csignal>
#include <sys/resource.h>

#include "content/PresetBank.h"
#include "foundation/Zip.h"

using namespace banktest;

namespace
{
// One set of writer arguments. Cases are built by brace initialisation, so the field order
// matters: {1, 4, "VL3", "iosb"} means kind 1, version 4, tag VL3 and an iOS file.
struct SBankCase
{
    int kind;
    int version;
    const char* tag;
    const char* extension;
};

std::string Describe(const SBankCase& c)
{
    return "kind " + std::to_string(c.kind) + " version " + std::to_string(c.version) + " tag " + c.tag + " ." +
           c.extension;
}

// Searches the open seed, both generation tables and the writer's nested table for the seed. The
// test of user banks relies on a false result here to show that such a bank got a seed of its own.
// The loop reads slots 0 to 2 of both generation tables, so neither may shrink below three.
bool IsDesignated(uint32_t seed)
{
    if (seed == kBankOpenSeed)
        return true;
    for (int i = 0; i < 3; ++i)
        if (seed == kBankGen1Seeds[i] || seed == kBankGen3Seeds[i])
            return true;
    for (const auto& a : kBankWriterSeeds)
        for (const auto& b : a)
            for (uint32_t s : b)
                if (s == seed)
                    return true;
    return false;
}

// Adds one round trip to the fixture: write a bank, check that the zip is the sole output, unpack
// it and keep the path. Tests parse the returned bytes and open unpackedBank with the real reader,
// so the layout and the reader are checked on the same file.
class PresetBankWriterTest : public BankFixture
{
protected:
    // Writes the bank and brings its two files back out of the zip; the bank's bytes.
    Bytes WriteAndUnpack(const std::string& name, const SBankCase& c, std::vector<SPresetInfo*> list)
    {
        // The file stem equals the bank name, which lets the lines below derive the zip, archive
        // and unpacked names from it. A bank that is left loose on purpose, such as the factory
        // one, can't go through this helper.
        const fs::path bank = out / (name + "." + c.extension);
        EXPECT_TRUE(WritePresetBank(list, name.c_str(), bank.c_str(), c.kind, c.tag, c.version)) << Describe(c);
        const fs::path zip = out / (name + ".zip");
        EXPECT_TRUE(fs::exists(zip)) << Describe(c);
        EXPECT_FALSE(fs::exists(bank)) << Describe(c);
        EXPECT_FALSE(fs::exists(out / (name + ".vlar"))) << Describe(c);
        const fs::path unpacked = out / ("unpacked-" + name);
        EXPECT_TRUE(UnzipInto(zip, unpacked));
        unpackedBank = unpacked / (name + "." + c.extension);
        return ReadBytes(unpackedBank);
    }
    fs::path unpackedBank;
};
}  // namespace

TEST_F(PresetBankWriterTest, EveryKindFormatAndTagReadsBack)
{
    // The loops give 4 kinds x 3 versions x 4 tags = 48 desktop cases; five iOS cases follow. The
    // iOS ones pair kinds 1 and 2 each with the current tag and with another, which the seed count
    // at the end depends on.
    std::vector<SBankCase> cases;
    for (int kind = 1; kind <= 4; ++kind)
        for (int version : {4, 5, 6})
            for (const char* tag : {"VL3", "VL2", "VL1", "V3P"})
                cases.push_back({kind, version, tag, "vlpb"});
    cases.push_back({1, 4, "VL3", "iosb"});
    cases.push_back({1, 6, "VL2", "iosb"});
    cases.push_back({2, 4, "VL2", "iosb"});
    cases.push_back({2, 6, "VL3", "iosb"});
    cases.push_back({3, 4, "VL2", "iosb"});

    // Both values have to be set before the first bank is written: the user banks are checked
    // below for this author, and for an owner field that does not contain the account's name.
    GetUserManager()->SetEmailAddress("someone@example.org");
    SetDefaultPresetAuthor("Pat Writer");
    std::vector<SPresetInfo*> list = List();
    // Collects distinct seeds over all cases. Two kinds x desktop or iOS x current tag or another
    // gives the 8 expected at the end, so the versions must not add seeds of their own.
    std::set<uint32_t> publicPrivateSeeds;
    int n = 0;
    for (const SBankCase& c : cases)
    {
        SCOPED_TRACE(Describe(c));
        // A new name for each case keeps its zip and its unpacked folder apart from those of the
        // cases before it.
        const std::string name = "Bank" + std::to_string(n++);
        const Bytes bytes = WriteAndUnpack(name, c, list);
        const SReadBank bank = ParseBank(bytes);
        ASSERT_TRUE(bank.valid);
        EXPECT_EQ(uint32_t(c.version), bank.version);
        ASSERT_EQ(list.size(), bank.entries.size());
        // The header grows with the version, and entries gain four bytes from version 5 on. With
        // three presets the first payload starts at 412 + 3 x 3264 = 10204 in version 4 and at
        // 3164 + 3 x 3268 = 12968 in version 6.
        const size_t headerSize = c.version == 4 ? 412 : c.version == 5 ? 476 : 3164;
        const size_t entrySize = c.version == 4 ? 3264 : 3268;
        EXPECT_EQ(headerSize + list.size() * entrySize, bank.entries[0].offset);
        // Starts at the end of the entry table and grows by each preset's file size. Equality with
        // the bank's length at the end shows that there is no padding and nothing after the last
        // payload.
        size_t total = headerSize + list.size() * entrySize;
        for (size_t i = 0; i < list.size(); ++i)
        {
            const Bytes file = ReadBytes(list[i]->path);
            const SReadEntry& e = bank.entries[i];
            EXPECT_EQ(list[i]->name, e.name);
            EXPECT_EQ(list[i]->presetId, e.id);
            EXPECT_EQ(list[i]->author, e.author);
            EXPECT_EQ("Lead%Bass%", e.categories);
            EXPECT_EQ(list[i]->presetHash, e.hash);
            EXPECT_EQ(71, e.chunkVersion);
            EXPECT_EQ(c.version >= 5 ? 15 : -1, e.nksVersion);
            EXPECT_EQ(int32_t(file.size()), e.size);
            EXPECT_TRUE(e.payload == file) << e.name;
            // Recomputes the entry checksum from the preset file on disk: each byte is shifted
            // left by its index modulo 64 and added, wrapping at 64 bits. Bytes 1, 2, 3 give 1 + 4
            // + 12 = 17.
            uint64_t sum = 0;
            for (size_t k = 0; k < file.size(); ++k)
                sum += uint64_t(file[k]) << (k % 64);
            EXPECT_EQ(sum, e.checksum);
            if (i > 0)
            {
                EXPECT_EQ(bank.entries[i - 1].offset + uint32_t(bank.entries[i - 1].size), e.offset);
            }
            total += file.size();
        }
        EXPECT_EQ(total, bytes.size());
        // Version 4 has no field for the tag, so the parsed tag is expected to be empty there
        // whatever tag was asked for.
        EXPECT_EQ(c.version >= 5 ? std::string(c.tag) : std::string(), bank.tag);
        EXPECT_EQ(name, bank.bankName);
        if (c.kind == kBankKindUser)
        {
            EXPECT_EQ("User", bank.label);
            EXPECT_EQ("Pat Writer", bank.author);
            EXPECT_EQ("Company of Plain", bank.company);
            // The owner is recognisable without naming the account.
            EXPECT_FALSE(bank.owner.empty());
            EXPECT_EQ(std::string::npos, bank.owner.find("someone"));
            EXPECT_FALSE(IsDesignated(bank.seed));
        }
        else
        {
            EXPECT_EQ(name, bank.label);
            EXPECT_EQ("Corvane Audio", bank.author);
            EXPECT_EQ("Corvane Audio", bank.company);
        }
        // Expansion banks use one fixed seed and store 0 as their checksum, so the comparison of
        // computed and stored sums applies to the other kinds alone.
        if (c.kind == kBankKindExpansion)
        {
            EXPECT_EQ(kBankOpenSeed, bank.seed);
            EXPECT_EQ(0u, bank.storedChecksum);
        }
        else
        {
            EXPECT_EQ(bank.computedChecksum, bank.storedChecksum);
        }
        if (c.kind == kBankKindPublic || c.kind == kBankKindPrivate)
        {
            publicPrivateSeeds.insert(bank.seed);
        }

        // The bank reader agrees: open banks by their seed, the rest by their checksum; a tag it does
        // not know is refused where the file carries one.
        CPresetBank reader;
        // V3P is the one tag in the list that the reader does not know. In version 4 the same case
        // reads well, since the file has nowhere to show the tag.
        const bool refusedTag = c.version >= 5 && std::strcmp(c.tag, "V3P") == 0;
        EXPECT_EQ(!refusedTag, reader.Read(unpackedBank.c_str()));
        // The result code is more than success or failure: an expansion bank reads successfully
        // and still reports 24, while 0 is the plain success and 2 the refused tag.
        const int expected = refusedTag ? 2 : c.kind == kBankKindExpansion ? 24 : 0;
        EXPECT_EQ(expected, reader.GetResultCode());
        // After a refusal there are no presets to compare, so the checks of count, tag and payload
        // are skipped for this case.
        if (refusedTag)
            continue;
        ASSERT_EQ(int(list.size()), reader.GetPresetCount());
        if (c.version >= 5)
        {
            EXPECT_STREQ(c.tag, reader.GetEditionTag());
        }
        for (int i = 0; i < reader.GetPresetCount(); ++i)
        {
            // The payloads were matched with the preset files above, so agreement here means that
            // the reader hands out the original preset bytes with the key already removed.
            const uint8_t* data = reader.GetPresetData(i);
            ASSERT_NE(nullptr, data);
            const Bytes& payload = bank.entries[size_t(i)].payload;
            EXPECT_EQ(0, std::memcmp(data, payload.data(), payload.size()));
        }
    }
    // Public and private banks, desktop and iOS files, the current tag and the others: seeds apart.
    EXPECT_EQ(8u, publicPrivateSeeds.size());
}

// A version 4 file has no tag field, as the parsed banks above show, yet the reader still reports
// VL3 for it. That works because the writer picks a seed that belongs to the tag.
TEST_F(PresetBankWriterTest, OlderFormatKeepsTheCurrentTagOfDesktopBanksInItsSeed)
{
    const Bytes bytes = WriteAndUnpack("Older", {1, 4, "VL3", "vlpb"}, List());
    CPresetBank reader;
    ASSERT_TRUE(reader.Read(unpackedBank.c_str()));
    EXPECT_STREQ("VL3", reader.GetEditionTag());
    // Reads the first entry's payload offset straight from the file, 160 bytes into the entry that
    // follows the 412-byte header. It has to be 10204, the end of the three entries.
    EXPECT_EQ(412u + 3u * 3264u, Get32(bytes, 412 + 160));
}

// Payload bytes are XORed with a key stream that repeats after 4096 bytes and is indexed by the
// position in the file. The key does not restart for a new payload: one that starts at offset
// 12968 begins with key byte 12968 % 4096 = 680.
TEST_F(PresetBankWriterTest, KeyPositionRunsOnAcrossPayloads)
{
    const Bytes bytes = WriteAndUnpack("Keys", {2, 6, "VL3", "vlpb"}, List());
    const SReadBank bank = ParseBank(bytes);
    ASSERT_EQ(3u, bank.entries.size());
    const SReadEntry& first = bank.entries[0];
    const SReadEntry& second = bank.entries[1];
    ASSERT_EQ(first.offset + uint32_t(first.size), second.offset);
    uint8_t key[kBankKeyStreamSize];
    MakeKeyStream(bank.seed, key, kBankKeyStreamSize);
    const Bytes file = ReadBytes(infos[1].path);
    EXPECT_EQ(uint8_t(file[0] ^ key[(first.offset + uint32_t(first.size)) % 4096]), bytes[second.offset]);
}

// The third argument of MakeInfo gives the bank file a preset belongs to. Presets that have one
// are skipped, and a list with nothing left still makes a valid bank.
TEST_F(PresetBankWriterTest, PresetsOfOtherBanksAreLeftOut)
{
    std::vector<SPresetInfo> inBanks = {MakeInfo(presets / "Plain.vlpr", "Plain", "/elsewhere/Other.vlpb"),
                                        MakeInfo(presets / "Ramp Lead.vlpr", "Ramp Lead", "/elsewhere/Other.vlpb")};
    std::vector<SPresetInfo*> list = {&inBanks[0], &inBanks[1]};
    const Bytes headerOnly = WriteAndUnpack("Empty", {2, 6, "VL3", "vlpb"}, list);
    // With no entries the file is exactly the version 6 header, and the count stored at offset 16
    // is 0.
    EXPECT_EQ(3164u, headerOnly.size());
    EXPECT_EQ(0u, Get32(headerOnly, 16));
    CPresetBank reader;
    EXPECT_TRUE(reader.Read(unpackedBank.c_str()));
    EXPECT_EQ(0, reader.GetPresetCount());

    // Mixed: only the preset of its own file is stored.
    list.push_back(&infos[2]);
    const SReadBank mixed = ParseBank(WriteAndUnpack("Mixed", {2, 6, "VL3", "vlpb"}, list));
    ASSERT_EQ(1u, mixed.entries.size());
    EXPECT_EQ("Hit Keys", mixed.entries[0].name);
}

TEST_F(PresetBankWriterTest, UnreadablePresetsTakeNoBytesAndMoveNothing)
{
    // A missing file, a folder, and a file whose size the system gives as 0 but that reads as text:
    // each has its entry with size 0, and the next payload starts where it should.
    std::vector<SPresetInfo> odd = {MakeInfo(presets / "Gone.vlpr", "Gone"), MakeInfo(presets, "Folder"),
                                    MakeInfo("/proc/self/status", "Status")};
    // Readable presets sit at 1 and 4 with unreadable ones before and between them, so a wrong
    // offset step for an empty entry would show in the payload at 4.
    std::vector<SPresetInfo*> list = {&odd[0], &infos[0], &odd[1], &odd[2], &infos[1]};
    const SReadBank bank = ParseBank(WriteAndUnpack("Odd", {2, 6, "VL3", "vlpb"}, list));
    ASSERT_TRUE(bank.valid);
    ASSERT_EQ(5u, bank.entries.size());
    for (size_t i : {0u, 2u, 3u})
    {
        EXPECT_EQ(0, bank.entries[i].size) << bank.entries[i].name;
        EXPECT_EQ(0u, bank.entries[i].checksum) << bank.entries[i].name;
    }
    EXPECT_TRUE(ReadBytes(infos[0].path) == bank.entries[1].payload);
    EXPECT_TRUE(ReadBytes(infos[1].path) == bank.entries[4].payload);
    // Entries 2 and 3 are empty, so the payload of entry 4 has to begin right where that of entry
    // 1 ends.
    EXPECT_EQ(bank.entries[1].offset + uint32_t(bank.entries[1].size), bank.entries[4].offset);
    CPresetBank reader;
    EXPECT_TRUE(reader.Read(unpackedBank.c_str()));
    EXPECT_EQ(0, reader.GetResultCode());
}

TEST_F(PresetBankWriterTest, ArchiveHoldsTheUserResourcesOfThePresets)
{
    // The fixture reports here whether the preset really uses the sfz map. Without it Hits.sfz and
    // Hit.wav would be absent from the archive, and the failure would seem to lie in the
    // collecting code.
    ASSERT_TRUE(sfzUsed) << "the sfz map did not bind to the oscillator";
    WriteAndUnpack("Resources", {4, 6, "VL3", "vlpb"}, List());
    const std::set<std::string> names = ArchiveNames(out / "unpacked-Resources" / "Resources.vlar");
    EXPECT_EQ((std::set<std::string>{"Ramp.vlwf", "Hits.sfz", "Hit.wav"}), names);
    // Only the presets' user content: no factory waveform, though the plain preset uses one.
    for (const std::string& n : names)
        EXPECT_NE("Saw.vlwf", n);
}

// Kind, version, tag and presets match the bank "Keys", which does get zipped; here the bank name
// is "Factory Presets" and both files stay loose. The archive takes its name from the bank's path,
// not from the bank name.
TEST_F(PresetBankWriterTest, FactoryBankWritesAnArchiveOfFactoryWaveformsAndNoZip)
{
    const fs::path bank = out / "Factory.vlpb";
    ASSERT_TRUE(WritePresetBank(List(), "Factory Presets", bank.c_str(), 2, "VL3", 6));
    EXPECT_TRUE(fs::exists(bank));
    EXPECT_FALSE(fs::exists(out / "Factory.zip"));
    // Builds the expected names from the source tree at run time, so a waveform added to the data
    // needs no change here. Just the file names are compared, not their folders.
    std::set<std::string> expected;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELMORA_SOURCE_DIR) /
                                                             "data/Resources/FactoryWaveforms"))
        if (entry.is_regular_file() && entry.path().extension() == ".vlwf")
            expected.insert(entry.path().filename().string());
    // Without this check a missing or empty data folder would match an empty archive and the test
    // would pass for nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, ArchiveNames(out / "Factory.vlar"));
    CPresetBank reader;
    EXPECT_TRUE(reader.Read(bank.c_str()));
    EXPECT_EQ(3, reader.GetPresetCount());
}

TEST_F(PresetBankWriterTest, ZipHoldsExactlyTheBankAndItsArchive)
{
    // An older zip of the same name with an entry of its own is replaced, not extended.
    const fs::path stray = out / "stray.txt";
    std::ofstream(stray) << "old";
    const char* strayPath[] = {stray.c_str()};
    ASSERT_TRUE(AddFilesToZip((out / "Share.zip").c_str(), strayPath, 1));
    ASSERT_TRUE(WritePresetBank(List(), "Share", (out / "Share.vlpb").c_str(), 4, "VL3", 6));
    // A vector rather than a set: the order, the bank before its archive, and the absence of
    // duplicates are part of the check.
    EXPECT_EQ((std::vector<std::string>{"Share.vlpb", "Share.vlar"}), UnzipList(out / "Share.zip"));
    EXPECT_TRUE(IsZippedUserBank((out / "Share.zip").c_str()));
    EXPECT_FALSE(fs::exists(out / "Share.vlpb"));
    EXPECT_FALSE(fs::exists(out / "Share.vlar"));
    // Nothing of the writer's own is left beside the files.
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_NE(".tmp", entry.path().extension().string()) << entry.path();
}

TEST_F(PresetBankWriterTest, FailedZipKeepsTheLooseFiles)
{
    // A folder where the zip should go: the zip cannot be moved there.
    fs::create_directories(out / "Kept.zip" / "inside");
    // A zip that can't be put in place does not count as a failed write: the call still returns
    // true, and the loose bank and archive are the result.
    ASSERT_TRUE(WritePresetBank(List(), "Kept", (out / "Kept.vlpb").c_str(), 4, "VL3", 6));
    EXPECT_TRUE(fs::is_directory(out / "Kept.zip"));
    EXPECT_TRUE(fs::exists(out / "Kept.vlpb"));
    EXPECT_TRUE(fs::exists(out / "Kept.vlar"));
    CPresetBank reader;
    EXPECT_TRUE(reader.Read((out / "Kept.vlpb").c_str()));
    EXPECT_EQ(0, reader.GetResultCode());
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_NE(".tmp", entry.path().extension().string()) << entry.path();
}

TEST_F(PresetBankWriterTest, WriteFailuresReportFalseAndLeaveEarlierFilesWhole)
{
    // No folder to create the bank in.
    EXPECT_FALSE(WritePresetBank(List(), "Nowhere", (out / "missing" / "Nowhere.vlpb").c_str(), 4, "VL3", 6));
    EXPECT_FALSE(fs::exists(out / "missing"));
    // A version the layout does not know.
    EXPECT_FALSE(WritePresetBank(List(), "Seven", (out / "Seven.vlpb").c_str(), 4, "VL3", 7));
    EXPECT_FALSE(fs::exists(out / "Seven.vlpb"));

    // A full disk, made by a file size limit: nothing is zipped or deleted and the earlier bank,
    // archive and zip stay as they were.
    const Bytes earlier = {'o', 'l', 'd'};
    WriteBytes(out / "Full.vlpb", earlier);
    WriteBytes(out / "Full.vlar", earlier);
    WriteBytes(out / "Full.zip", earlier);
    // By default this signal ends the process when a write passes the size limit. Ignored, the
    // write fails with an error instead, which is what the writer has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    rlimit limited = saved;
    // 5000 bytes is less than the 12968 of header and entries, so the limit is hit within the bank
    // itself. Just the soft limit is lowered, because a process without privileges could not raise
    // a lowered hard limit again.
    limited.rlim_cur = 5000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    const bool written = WritePresetBank(List(), "Full", (out / "Full.vlpb").c_str(), 4, "VL3", 6);
    // The limit is restored before the result is checked, so that failure output and later tests
    // can write files again. That is why the result waits in a variable.
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(written);
    EXPECT_TRUE(ReadBytes(out / "Full.vlpb") == earlier);
    EXPECT_TRUE(ReadBytes(out / "Full.vlar") == earlier);
    EXPECT_TRUE(ReadBytes(out / "Full.zip") == earlier);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_NE(".tmp", entry.path().extension().string()) << entry.path();
}

TEST_F(PresetBankWriterTest, ManagerForwardsToTheWriter)
{
    CPresetManager* manager = GetPresetManager();
    ASSERT_NE(nullptr, manager);
    ASSERT_TRUE(manager->SaveBankForProduct(List(), "Forwarded", (out / "Forwarded.vlpb").c_str(), 4, "VL3", 6));
    EXPECT_TRUE(fs::exists(out / "Forwarded.zip"));
    // The manager reaches the writer through this global registration. With null entered, saving
    // returns false and creates no file.
    SetPresetBankWriter(nullptr);
    EXPECT_FALSE(manager->SaveBankForProduct(List(), "None", (out / "None.vlpb").c_str(), 4, "VL3", 6));
    EXPECT_FALSE(fs::exists(out / "None.vlpb"));
    // Registers the writer again for tests that run later in the same process. The checks since it
    // was removed are EXPECT, which do not leave the test early, so this line is reached.
    RegisterPresetBankWriter();
}
