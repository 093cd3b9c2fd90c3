// Library start-up over a content tree of our own: the order of the lists, the search paths of
// installed earlier products, the reuse of the search caches and the one-shot rebuild flags,
// multisample groups and their aliases, the second generation's waveform map, and the reloads
// of one path.
#include <gtest/gtest.h>

#include <random>

#include "foundation/Archive.h"
#include "foundation/Hash.h"
#include "foundation/SearchPath.h"
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/tests/WaveLibraryContent.h"

namespace
{
using namespace wavecontent;

// Lays out a complete content tree on disk, so the library's constructor can run its whole
// start-up against known files. The files are chosen by length and name: the length decides
// between waveform, wavetable and refusal, and the ending of the name decides whether a file joins
// a group. Changing a file here shifts what several tests expect.
class WaveTableStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testsupport::FreshTestFolder("content");
        home.emplace(root);
        host = std::make_unique<CTestHost>(root);
        fs::create_directories(host->Folder(kFolderPublicFiles));
        // The three default shapes are real files from the source tree, since start-up looks them
        // up by name and pins them.
        const fs::path factory = host->Folder(kFolderFactoryWaveforms);
        fs::create_directories(factory / "Default");
        for (const char* name : {"Saw", "Sqr", "Tri"})
            fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "data/Resources/FactoryWaveforms/Default" / (std::string(name) + ".vlwf"),
                          factory / "Default" / (std::string(name) + ".vlwf"));
        userWaves = host->Folder(kFolderUserFiles) / "Waveforms";
        // One file per outcome: 2000 frames are one cycle, 2048 * 4 are four, 8192 stereo frames
        // are four per channel, and 5000 fit no whole number of cycles.
        WriteWave(userWaves / "Single.wav", 2000);
        WriteWave(userWaves / "Multi.wav", 2048 * 4);
        WriteWave(userWaves / "Stereo.wav", 8192, 2);
        WriteWave(userWaves / "Odd.wav", 5000);
        // Written out of note order on purpose, so that a correct Bell group can come only from
        // sorting.
        WriteWave(userWaves / "Bell.C4.wav", 2048);
        WriteWave(userWaves / "Bell.C3.wav", 2048);
        WriteWave(userWaves / "Bell.C5.wav", 2048);
        WriteWave(userWaves / "Pad" / "Pad.C3.wav", 2048);
        WriteWave(userWaves / "Pad" / "Pad.C4.wav", 2048);
        // The part between the name and the note is dropped for the group's name: these two join
        // as Lead.
        WriteWave(userWaves / "Pad" / "Lead.auto.C3.wav", 2048);
        WriteWave(userWaves / "Pad" / "Lead.auto.C4.wav", 2048);
        // A space instead of the dot does not mark a root note, so these stay two separate
        // waveforms beside the Pad group.
        WriteWave(userWaves / "Pad" / "Pad C3.wav", 2048);
        WriteWave(userWaves / "Pad" / "Pad C4.wav", 2048);
        // Two cycles in each file: a group of such frames becomes a wavetable, not a waveform.
        WriteWave(userWaves / "Str.C3.wav", 4096);
        WriteWave(userWaves / "Str.C4.wav", 4096);
        // The bytes are filler, not a readable wavetable. Start-up lists the file without decoding
        // it, so the entry must appear all the same.
        WriteBytes(userWaves / "Table.vlwt", std::string(64, 't'));
        const fs::path samples = host->Folder(kFolderUserFiles) / "Samples";
        WriteWave(samples / "Kick.wav", 3000);
        WriteBytes(samples / "Kit.sfz", "<region> sample=Kick.wav key=36\n");
        const fs::path packed = root / "packing";
        WriteWave(packed / "Snare.wav", 1000);
        WriteWave(packed / "Blip.wav", 2048);
        // The archive lies among the factory samples of the resources folder, where start-up finds
        // it without being told.
        archivePath = host->Folder(kFolderResources) / "FactorySamples" / "Pack.vlar";
        ASSERT_TRUE(WriteArchive(archivePath, {{packed / "Snare.wav", kArchiveKindSample, "Drums"}}));
    }
    void TearDown() override
    {
        // The alias table is static and outlives the library, so it is cleared here to keep one
        // test's rows out of the next start-up.
        CWaveTableManager::SetMultisampleAliases(nullptr, 0);
        home.reset();
    }

    // Start-up runs inside the constructor, so what the host is set to before this call decides
    // what gets loaded.
    std::unique_ptr<CWaveTableManager> Start() { return std::make_unique<CWaveTableManager>(nullptr, host.get()); }

    fs::path root;
    fs::path userWaves;
    fs::path archivePath;
    std::optional<CHomeScope> home;
    std::unique_ptr<CTestHost> host;
};

// Saved content and the code rely on fixed positions at the head of the list, so the five
// generated shapes must come first and in this order.
TEST_F(WaveTableStartupTest, ListsComeInStartUpOrderWithEightPinned)
{
    auto library = Start();
    const char* shapes[5] = {"Sine", "Triangle", "Square", "Sawtooth", "Saw Down"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_STREQ(shapes[i], library->GetSingleCycleWaveform(i)->GetName());
        EXPECT_STREQ("Factory\\Basic", library->GetSingleCycleWaveform(i)->GetFolder());
        EXPECT_TRUE(library->GetWaveformFrame(i)->IsExcluded());
    }
    int pinned = 0;
    for (int i = 0; i < library->GetSingleCycleWaveformCount(); ++i)
        pinned += library->GetSingleCycleWaveform(i)->IsPinned() ? 1 : 0;
    // The eight are the five generated shapes and the three default files.
    EXPECT_EQ(8, pinned);
    // Listed by type number: 1 is Tri, 2 is Sqr and 3 is Saw, which is not the order in which the
    // files were copied.
    const char* defaults[3] = {"Factory\\Default\\Tri", "Factory\\Default\\Sqr", "Factory\\Default\\Saw"};
    for (int type = 1; type <= 3; ++type)
    {
        const int index = library->FindSingleCycleWaveformIndex(defaults[type - 1], false);
        // An index below 5 would mean that a default file had displaced a generated shape.
        ASSERT_GE(index, 5) << defaults[type - 1];
        EXPECT_EQ(index, library->GetDefaultShapeIndex(type));
        EXPECT_TRUE(library->GetSingleCycleWaveform(index)->IsPinned());
    }
    // Groups are working data of start-up. Bell, Pad, Lead and Str were gathered from the tree,
    // yet no group is left once their resources exist.
    EXPECT_EQ(0, library->GetMultisampleGroupCount());
}

TEST_F(WaveTableStartupTest, WaveFilesBecomeTheResourceTheirCyclesAndNamesGive)
{
    auto library = Start();
    // The flag chooses which of the two lists is searched. Odd is looked up in both, since a
    // refused file must show up in neither.
    struct SCase
    {
        const char* text;
        bool wavetable;
        bool present;
    } cases[] = {
        {"User\\Single", false, true},   {"User\\Multi", true, true}, {"User\\Stereo", true, true},
        {"User\\Odd", false, false},     {"User\\Odd", true, false},  {"User\\Pad\\Pad", false, true},
        {"User\\Pad\\Lead", false, true}, {"User\\Pad\\Pad C3", false, true}, {"User\\Pad\\Pad C4", false, true},
        {"User\\Bell", false, true},     {"User\\Str", true, true},   {"User\\Table", true, true},
    };
    for (const SCase& c : cases)
    {
        const int index = c.wavetable ? library->FindWavetableIndex(c.text, false)
                                      : library->FindSingleCycleWaveformIndex(c.text, false);
        EXPECT_EQ(c.present, index >= 0) << c.text << (c.wavetable ? " (wavetable)" : "");
    }
    // Cycles count one channel's frames: 8192 stereo frames are 4 cycles.
    const uint64_t stereo = HashStringNoCase64((userWaves / "Stereo.wav").c_str());
    // The frame's key is the hash of its path, so it can be found apart from the wavetable built
    // on it.
    const int frame = library->FindWaveformFrameIndex(stereo, false);
    ASSERT_GE(frame, 0);
    EXPECT_EQ(4, library->GetWaveformFrame(frame)->GetFrameCount());
    // Groups join frames by name and order them by note.
    for (const char* group : {"User\\Pad\\Pad", "User\\Pad\\Lead"})
        EXPECT_EQ(2, library->GetSingleCycleWaveform(library->FindSingleCycleWaveformIndex(group, false))->GetFrameCount())
            << group;
    CSingleCycleWaveform* bell = library->GetSingleCycleWaveform(library->FindSingleCycleWaveformIndex("User\\Bell", false));
    // The files were written as C4, C3, C5; the frames must come out by rising note.
    ASSERT_EQ(3, bell->GetFrameCount());
    EXPECT_STREQ("Bell.C3", bell->GetFrame(0)->GetName());
    EXPECT_STREQ("Bell.C4", bell->GetFrame(1)->GetName());
    EXPECT_STREQ("Bell.C5", bell->GetFrame(2)->GetName());
}

// Covers the three ways a sample path contributes: a plain wave, an sfz map and a member of an
// archive.
TEST_F(WaveTableStartupTest, SamplesMapsAndArchiveMembersAreListed)
{
    auto library = Start();
    EXPECT_NE(nullptr, library->FindSample("User\\Kick.wav"));
    EXPECT_GE(library->FindSfzFileByName("User\\Kit"), 0);
    EXPECT_NE(nullptr, library->FindArchive(archivePath.c_str()));
    // Snare.wav exists only as a member of Pack.vlar within the searched folders, so finding it
    // proves that the archive was opened and its contents listed.
    EXPECT_GE(library->FindSampleByName("Snare.wav"), 0);
    // Wave files of the sample paths are samples, not frames.
    EXPECT_LT(library->FindSingleCycleWaveformIndex("User\\Kick", false), 0);
}

// The sort has to be stable. A.C4, B.C3, C.C4, D.C2, E.C3 go to D for C2, then B and E for C3,
// then A and C for C4, where frames of equal note keep the order in which they were added.
TEST(WaveTableSortFrames, EqualNotesKeepTheirOrder)
{
    CWaveTableManager library;
    SMultisampleGroup group{};
    // Owns the frames, while the group holds plain pointers to them.
    std::vector<std::unique_ptr<CWaveform>> frames;
    for (const char* name : {"A.C4", "B.C3", "C.C4", "D.C2", "E.C3"})
    {
        frames.push_back(std::make_unique<CWaveform>(name, "User", &library, "/none.wav", 0, 2048, 44100, 1));
        group.frames.push_back(frames.back().get());
    }
    SortFramesByNote(&group);
    std::string order;
    for (CWaveform* frame : group.frames)
        order += frame->GetName()[0];
    EXPECT_EQ("DBEAC", order);
}

// The folders of both earlier products are present in every case, so the host's answers alone
// decide whether the paths are added. The first generation needs its lookup enabled and the
// product installed; the second needs just the installation.
TEST_F(WaveTableStartupTest, EarlierProductsAddTheirPathsOnlyWhenInstalled)
{
    const fs::path publicDocs = root / ".local" / "share";
    const fs::path documents = root / "Documents";
    const fs::path gen1Presets = publicDocs / "VelmoraOne" / "Presets";
    const fs::path gen1Waves = documents / "VelmoraOne" / "Waveforms";
    const fs::path gen2Presets = publicDocs / "Velmora" / "Presets";
    const fs::path gen2Waves = documents / "Velmora" / "Waveforms";
    const fs::path gen2Samples = root / "gen2" / "Resources" / "FactorySamples";
    for (const fs::path& p : {gen1Presets, gen1Waves, gen2Presets, gen2Waves, gen2Samples})
        fs::create_directories(p);
    struct SCase
    {
        bool lookup, gen1, gen2;
    } cases[] = {{false, true, false}, {true, true, false}, {true, false, true}, {false, false, false}};
    for (const SCase& c : cases)
    {
        host->gen1Lookup = c.lookup;
        host->gen1 = c.gen1;
        host->gen2 = c.gen2;
        auto library = Start();
        // Compares whole folders, so a parent or a subfolder of the wanted one does not count as a
        // match.
        auto has = [](CSearchPathList* list, const fs::path& folder) {
            for (int i = 0; i < list->GetSearchPathCount(); ++i)
                if (folder == list->GetSearchPath(i)->folder)
                    return true;
            return false;
        };
        CSearchPathList* waves = library->GetWaveformSearchPaths();
        CSearchPathList* samples = library->GetSampleSearchPaths();
        // In the first case the product is installed but the lookup is off, and its folders must
        // stay out.
        const bool gen1 = c.lookup && c.gen1;
        EXPECT_EQ(gen1, has(waves, gen1Presets));
        EXPECT_EQ(gen1, has(waves, gen1Waves));
        EXPECT_EQ(c.gen2, has(waves, gen2Presets));
        EXPECT_EQ(c.gen2, has(waves, gen2Waves));
        EXPECT_EQ(c.gen2, has(samples, gen2Samples));
        EXPECT_EQ(c.gen2, has(samples, gen2Presets));
        EXPECT_TRUE(fs::is_directory(host->Folder(kFolderUserFiles) / "Samples"));
    }
}

// Two things can rule out a cache: a last-run version of 15475 or lower, which affects both
// caches, and a force flag, which affects its own cache alone. The properties-read count tells the
// outcome, because a start-up that trusts the cache measures no file.
TEST_F(WaveTableStartupTest, CachesAreReusedOnlyAboveVersion15475AndForceFlagsAreOneShot)
{
    Start(); // writes both caches
    const fs::path waveCache = host->Folder(kFolderPublicFiles) / "VelmoraWaveforms.wfdb";
    const fs::path sampleCache = host->Folder(kFolderPublicFiles) / "VelmoraSamples.wfdb";
    ASSERT_TRUE(fs::exists(waveCache));
    ASSERT_TRUE(fs::exists(sampleCache));
    // The pair 15475 and 15476 pins the limit as exclusive. The two 17701 rows set one flag each
    // to show that waves and samples are decided independently, and -1 counts as too old.
    struct SCase
    {
        int version;
        int forceWaves;
        int forceSamples;
        bool waveCacheRead;
        bool sampleCacheRead;
    } cases[] = {
        {15475, 0, 0, false, false},
        {15476, 0, 0, true, true},
        {17701, 1, 0, false, true},
        {17701, 0, 1, true, false},
        {-1, 0, 0, false, false},
    };
    for (const SCase& c : cases)
    {
        host->lastVersion = c.version;
        host->settings["Force Rebuilding of Waveforms"] = c.forceWaves;
        host->settings["Force Rebuilding of Samples"] = c.forceSamples;
        // The counts are per start-up, so the reads of the previous case have to go.
        host->reads.clear();
        auto library = Start();
        // Files are measured again only when their cache was not read.
        EXPECT_EQ(c.waveCacheRead, library->GetWaveformSearchPaths()->GetPropertiesReadCount() == 0) << c.version;
        EXPECT_EQ(c.sampleCacheRead, library->GetSampleSearchPaths()->GetPropertiesReadCount() == 0) << c.version;
        // Both flags are read exactly once, even when the version has already ruled the caches
        // out. Skipping the read in that case would leave a set flag behind for a later run.
        EXPECT_EQ(1, host->reads["Force Rebuilding of Waveforms"]);
        EXPECT_EQ(1, host->reads["Force Rebuilding of Samples"]);
        // A flag that was set is put back to 0, so the rebuild happens on one start-up rather than
        // on all that follow.
        EXPECT_EQ(0, host->settings["Force Rebuilding of Waveforms"]);
        EXPECT_EQ(0, host->settings["Force Rebuilding of Samples"]);
        // A cached start-up lists what a scanning one does.
        EXPECT_GE(library->FindWavetableIndex("User\\Stereo", false), 0);
        EXPECT_NE(nullptr, library->FindSample("User\\Kick.wav"));
        EXPECT_GE(library->FindSampleByName("Snare.wav"), 0);
        // The generated shapes keep their place at the head of the list whether or not the caches
        // were used.
        EXPECT_EQ(0, library->FindSingleCycleWaveformIndex("Factory\\Basic\\Sine", false));
    }
}

// A damaged cache may cost time but not the start-up. Only the shapes that do not depend on user
// files are checked, since what the rest of the list holds may vary with the damage.
TEST_F(WaveTableStartupTest, MutatedSearchCachesNeverBreakTheStartUp)
{
    Start();
    const fs::path caches[2] = {host->Folder(kFolderPublicFiles) / "VelmoraWaveforms.wfdb",
                                host->Folder(kFolderPublicFiles) / "VelmoraSamples.wfdb"};
    // Kept in memory so that the damage of one round does not pile up on the next, whatever the
    // start-up does to the files.
    const std::string originals[2] = {ReadBytes(caches[0]), ReadBytes(caches[1])};
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 40; ++round)
    {
        for (int k = 0; k < 2; ++k)
        {
            std::string bytes = originals[k];
            // The rounds rotate: one cuts the file to a random length that may be 0, one
            // overwrites the count, and two scatter 16 random bytes.
            switch (round % 4)
            {
            case 0: bytes.resize(random() % (bytes.size() + 1)); break;
            case 1: std::memset(bytes.data() + 8, 0xFF, 4); break; // count far beyond the file
            default:
                for (int flips = 0; flips < 16; ++flips)
                    bytes[random() % bytes.size()] = static_cast<char>(random());
            }
            WriteBytes(caches[k], bytes);
        }
        auto library = Start();
        EXPECT_STREQ("Sine", library->GetSingleCycleWaveform(0)->GetName());
        EXPECT_GE(library->FindSingleCycleWaveformIndex("Factory\\Default\\Saw", false), 5);
    }
}

// An alias row ties a group's name to two keys, so content that stored those keys finds the
// wavetable built from the group. The rows must be set before the start-up that applies them.
TEST_F(WaveTableStartupTest, AliasRowsNameTheirMultisampleWavetable)
{
    // Static storage keeps the rows valid for as long as the library's static table may point at
    // them.
    static const SMultisampleAlias rows[2] = {{"User\\Str", 0x1111, 0x2222}, {"User\\Missing", 0x3333, 0x4444}};
    CWaveTableManager::SetMultisampleAliases(rows, 2);
    auto library = Start();
    const int str = library->FindWavetableIndex("User\\Str", false);
    ASSERT_GE(str, 0);
    EXPECT_EQ(str, library->FindWavetableIndexByKey(0x1111, false));
    EXPECT_EQ(str, library->FindWavetableIndexBySourceKey(0x2222, false));
    // A row whose name matches no wavetable must leave its keys unknown rather than tie them to
    // entry 0.
    EXPECT_EQ(-1, library->FindWavetableIndexByKey(0x3333, false));
    EXPECT_EQ(-1, library->FindWavetableIndexBySourceKey(0x4444, false));
}

// Each record carries name, folder, key and type; type 1 is looked up among the waveforms and type
// 2 among the wavetables. The old folders no longer exist, so Old\Basic\Sine is shortened step by
// step until Sine matches index 0, and Elsewhere\Stereo ends at the table in User.
TEST_F(WaveTableStartupTest, SecondGenerationMapResolvesByWalkingTails)
{
    const std::vector<SLegacyRecord> records = {
        {"Sine", "Old\\Basic", 101, 1},      {"Stereo", "Elsewhere", 102, 2},
        {"Nothing", "Old", 103, 1},         {std::string(64, 'S'), std::string(128, 'F'), 104, 1},
    };
    WriteBytes(host->Folder(kFolderResources) / "Velmora2Waveforms.wfdb", LegacyMapBytes(records, 4));
    // The map file is already in place, so a miss here shows that it is ignored unless the second
    // generation is reported as installed.
    host->gen2 = false;
    EXPECT_EQ(-1, Start()->FindSingleCycleWaveformIndexByLegacyKey(101, false));
    host->gen2 = true;
    auto library = Start();
    EXPECT_EQ(0, library->FindSingleCycleWaveformIndexByLegacyKey(101, false));
    EXPECT_EQ(library->FindWavetableIndex("User\\Stereo", false), library->FindWavetableIndexByLegacyKey(102, false));
    EXPECT_EQ(-1, library->FindSingleCycleWaveformIndexByLegacyKey(103, false));
    // A name of 64 and a folder of 128 characters must be read within their bounds and simply
    // match nothing.
    EXPECT_EQ(-1, library->FindSingleCycleWaveformIndexByLegacyKey(104, false));
}

// The stored count is a claim, not a fact: the number of records read is the smaller of that count
// and what the file really holds. With two records present, a million still gives two, 1 gives one
// and -5 gives none. The import reports success in each of these cases.
TEST_F(WaveTableStartupTest, SecondGenerationMapCountIsCheckedAgainstTheFile)
{
    const fs::path map = root / "map.wfdb";
    const std::vector<SLegacyRecord> two = {{"Sine", "A", 201, 1}, {"Square", "B", 202, 1}};
    auto library = Start();
    struct SCase
    {
        // 0x7FFFFFFF is the largest 32-bit count; multiplied by a record size in 32 bits it would
        // overflow, so it tests the check itself.
        int32_t stored;
        bool first, second;
    } cases[] = {{2, true, true}, {1000000, true, true}, {1, true, false}, {-5, false, false}, {0x7FFFFFFF, true, true}};
    for (const SCase& c : cases)
    {
        // A new library per case, since keys imported by an earlier case would otherwise still
        // resolve.
        CWaveTableManager fresh(nullptr, host.get());
        WriteBytes(map, LegacyMapBytes(two, c.stored));
        EXPECT_TRUE(fresh.ImportLegacyWaveformMap(map.c_str()));
        EXPECT_EQ(c.first, fresh.FindSingleCycleWaveformIndexByLegacyKey(201, false) == 0) << c.stored;
        // Square is the third generated shape, hence index 2.
        EXPECT_EQ(c.second, fresh.FindSingleCycleWaveformIndexByLegacyKey(202, false) == 2) << c.stored;
    }
    EXPECT_FALSE(library->ImportLegacyWaveformMap((root / "absent.wfdb").c_str()));
    WriteBytes(map, std::string(7, 'x'));
    // Seven bytes are too few to be a map, and the file is refused like an absent one.
    EXPECT_FALSE(library->ImportLegacyWaveformMap(map.c_str()));
}

TEST_F(WaveTableStartupTest, MutatedSecondGenerationMapsNeverCrash)
{
    // The third record has type 7, which is neither of the two known ones, so unknown types are
    // met even before bytes are changed.
    const std::vector<SLegacyRecord> records = {{"Sine", "Old", 1, 1}, {"Stereo", "User", 2, 2}, {"X", "Y", 3, 7}};
    const std::string original = LegacyMapBytes(records, 3);
    const fs::path map = root / "mutated.wfdb";
    auto library = Start();
    std::mt19937 random(77);
    for (int round = 0; round < 300; ++round)
    {
        std::string bytes = original;
        if (round % 3 == 0)
            bytes.resize(random() % (bytes.size() + 1));
        for (int flips = 0; flips < 8; ++flips)
            if (!bytes.empty())
                bytes[random() % bytes.size()] = static_cast<char>(random());
        WriteBytes(map, bytes);
        // The result is left unchecked on purpose: a damaged map may be refused or imported in
        // part, and both are acceptable as long as the library stays usable.
        library->ImportLegacyWaveformMap(map.c_str());
    }
    EXPECT_STREQ("Sine", library->GetSingleCycleWaveform(0)->GetName());
}

// Loading a path must pick up files that appeared after start-up and must be repeatable. The
// second pass in each loop sees the same files and may not list them again.
TEST_F(WaveTableStartupTest, PathLoadsReadNewFilesOnce)
{
    auto library = Start();
    const int waveforms = library->GetSingleCycleWaveformCount();
    const int wavetables = library->GetWavetableCount();
    WriteWave(userWaves / "Later" / "Late.wav", 2048);
    WriteWave(userWaves / "Later" / "LateTable.wav", 2048 * 3);
    WriteBytes(userWaves / "Later" / "Late2.vlwt", std::string(64, 'u'));
    for (int pass = 0; pass < 2; ++pass)
    {
        library->LoadWaveformsUnderPath((userWaves / "Later").c_str());
        EXPECT_EQ(waveforms + 1, library->GetSingleCycleWaveformCount());
        // The two are LateTable.wav with its three cycles and Late2.vlwt; Late.wav has one cycle
        // and counts among the waveforms.
        EXPECT_EQ(wavetables + 2, library->GetWavetableCount());
    }
    EXPECT_GE(library->FindSingleCycleWaveformIndex("User\\Later\\Late", false), 0);

    const fs::path samples = host->Folder(kFolderUserFiles) / "Samples" / "More";
    WriteWave(samples / "Clap.wav", 500);
    // The sample search paths are rescanned first, so that the new file is among the results
    // LoadSamplesUnderPath works from. The count is taken after the rescan, which keeps it out of
    // the +1 below.
    library->GetSampleSearchPaths()->RescanPath(samples.c_str(), true);
    const int count = library->GetSampleCount();
    for (int pass = 0; pass < 2; ++pass)
    {
        library->LoadSamplesUnderPath(samples.c_str());
        EXPECT_EQ(count + 1, library->GetSampleCount());
    }
    EXPECT_NE(nullptr, library->FindSample("User\\More\\Clap.wav"));
}

// Start-up lists wavetable files by name and path; their frames are needed only when someone takes
// a reference. Each AddReference is paired with a Release.
TEST_F(WaveTableStartupTest, WavetableFilesFoundAtStartUpLoadWhenFirstUsed)
{
    {
        // A separate library builds the table, and the block closes the stream so that start-up
        // meets a finished file.
        CWaveTableManager scratch;
        CVelmoraWavetable made(&scratch, 1, 2);
        CMyFileStream stream((userWaves / "Real.vlwt").c_str(), kFileModeWrite);
        ASSERT_TRUE(made.WriteToStream(&stream));
    }
    auto library = Start();
    const int index = library->FindWavetableIndex("User\\Real", false);
    ASSERT_GE(index, 0);
    CVelmoraWavetable* table = library->GetWavetable(index);
    // The lookups by name and by path have to lead to one object, or a table could be loaded
    // twice.
    EXPECT_EQ(table, library->GetWavetable(library->FindWavetableIndexByPath((userWaves / "Real.vlwt").c_str(), false)));
    table->AddReference();
    // Checked while the reference is held, since taking it is what makes the frames available.
    EXPECT_TRUE(table->IsLoaded());
    EXPECT_EQ(16, table->GetFrameCount());
    table->Release();
    // A multi-cycle wave file plays its cycles as frames.
    CVelmoraWavetable* multi = library->GetWavetable(library->FindWavetableIndex("User\\Stereo", false));
    ASSERT_NE(nullptr, multi);
    multi->AddReference();
    EXPECT_TRUE(multi->IsLoaded());
    // 8192 frames per channel divided by 2048 give four frames; the second channel adds none.
    EXPECT_EQ(4, multi->GetFrameCount());
    multi->Release();
}
} // namespace
