// Reading search results, wave files and archives into the library: cycle counts of one
// channel's frames, refused results, results read once, archives registered once, and the
// resources search results stand for.
#include <gtest/gtest.h>

#include "foundation/Archive.h"
#include "foundation/Hash.h"
#include "foundation/SearchPath.h"
#include "samples/SampleData.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/tests/WaveLibraryContent.h"

namespace
{
using namespace wavecontent;

// Builds a search result that counts as already measured: the status is kResultRead and the frame
// count, channels and rate are filled in by hand. The tests can therefore use paths under /content
// that they do not write to disk. snprintf cuts a path that is too long for its field instead of
// running past it.
SFileSearchResult WaveResult(const fs::path& path, int frames, int channels, int rate)
{
    SFileSearchResult r;
    std::snprintf(r.path, sizeof(r.path), "%s", path.c_str());
    std::snprintf(r.fileName, sizeof(r.fileName), "%s", path.filename().c_str());
    std::snprintf(r.displayFolder, sizeof(r.displayFolder), "User\\Tests");
    r.frameCount = frames;
    r.channels = static_cast<int16_t>(channels);
    r.sampleRate = rate;
    r.status = kResultRead;
    return r;
}

// The cycle count comes from one channel's frames, so 8192 stereo frames are 8192 / 2048 = 4
// cycles, not 8. Lengths of 2000 and 4095 frames count as one cycle, while 5000 is neither short
// enough for that nor a multiple of 2048 and is refused. 256 cycles are accepted and 300 are not.
// Zero or negative channels, a zero rate and zero frames are refused too.
TEST(WaveTableFiles, WaveFilesAreFramesOfWholeCyclesOfOneChannel)
{
    struct SCase
    {
        const char* name;
        int frames, channels, rate;
        bool added;
        int cycles;
    } cases[] = {
        {"stereo8192", 8192, 2, 44100, true, 4},  {"mono2000", 2000, 1, 44100, true, 1},
        {"mono4095", 4095, 1, 44100, true, 1},    {"mono5000", 5000, 1, 44100, false, 0},
        {"mono300c", 2048 * 300, 1, 44100, false, 0}, {"mono256c", 2048 * 256, 1, 44100, true, 256},
        {"quad", 2048 * 3, 4, 48000, true, 3},    {"nochannels", 2048, 0, 44100, false, 0},
        {"norate", 2048, 1, 0, false, 0},         {"negative", 2048, -2, 44100, false, 0},
        {"empty", 0, 1, 44100, false, 0},
    };
    // One library serves the whole table, so the frame list grows from case to case and the
    // expected counts have to be relative.
    CWaveTableManager library;
    for (const SCase& c : cases)
    {
        SFileSearchResult r = WaveResult(fs::path("/content") / (std::string(c.name) + ".wav"), c.frames, c.channels, c.rate);
        // The count before the call is also the index the new frame gets, which is how the frame
        // is fetched below.
        const int before = library.GetWaveformFrameCount();
        EXPECT_EQ(c.added, library.AddWaveFileAsFrames(&r)) << c.name;
        // Stops the test on a mismatch, because an index past the end falls back to the first
        // frame and the checks below would then read the wrong object.
        ASSERT_EQ(before + (c.added ? 1 : 0), library.GetWaveformFrameCount()) << c.name;
        if (c.added)
        {
            CWaveform* frame = library.GetWaveformFrame(before);
            EXPECT_EQ(c.cycles, frame->GetFrameCount()) << c.name;
            EXPECT_STREQ(c.name, frame->GetName());
            EXPECT_STREQ("User\\Tests", frame->GetFolder());
            // The frame's key is the case-insensitive 64-bit hash of its full path; a caller that
            // has just the path can find the frame with it.
            EXPECT_EQ(before, library.FindWaveformFrameIndex(HashStringNoCase64(r.path), false));
        }
    }
}

// Reads one file twice along both routes, frame by frame and as a batch, and checks that the
// second read leaves the lists as they were.
TEST(WaveTableFiles, AFileReadOnceIsNotReadAgain)
{
    CWaveTableManager library;
    SFileSearchResult r = WaveResult("/content/Once.wav", 2048, 1, 44100);
    const int before = library.GetWaveformFrameCount();
    ASSERT_TRUE(library.AddWaveFileAsFrames(&r));
    // Frames and the resources made from them are separate steps: the file is first added as a
    // frame, then this call works from the given frame index on. The waveform count is taken
    // afterwards so that it includes the result.
    library.InitializeWavetables(before);
    const int waveforms = library.GetSingleCycleWaveformCount();
    EXPECT_EQ(before + 1, library.GetWaveformFrameCount());
    const int frames = library.GetWaveformFrameCount();
    // True here means the file is represented in the library, not that a frame was added; the next
    // check shows the count standing still.
    EXPECT_TRUE(library.AddWaveFileAsFrames(&r));
    EXPECT_EQ(frames, library.GetWaveformFrameCount());
    // Starting at the end of the frame list leaves nothing to build, so the same number comes back
    // and no waveform appears.
    EXPECT_EQ(frames, library.InitializeWavetables(frames));
    EXPECT_EQ(waveforms, library.GetSingleCycleWaveformCount());
    // The batch reports the count from before only when it grew.
    EXPECT_EQ(0, library.AddWaveFilesAsSingleCycleWaveforms({&r}));
    SFileSearchResult other = WaveResult("/content/Other.wav", 2048, 1, 44100);
    // For a new one-cycle file the count from before is the index of the waveform just listed.
    EXPECT_EQ(waveforms, library.AddWaveFilesAsSingleCycleWaveforms({&other}));
    SFileSearchResult table = WaveResult("/content/Table.wav", 2048 * 8, 2, 44100);
    // Eight cycles make a wavetable rather than a single-cycle waveform, so the waveform list does
    // not grow and the batch reports 0.
    EXPECT_EQ(0, library.AddWaveFilesAsSingleCycleWaveforms({&table}));
    SFileSearchResult table2 = WaveResult("/content/Table2.wav", 2048 * 8, 1, 44100);
    const int wavetables = library.GetWavetableCount();
    // The return value is the new wavetable's index, equal to the count taken before the call.
    EXPECT_EQ(wavetables, library.AddWaveFileAsWavetable(&table2));
}

// A refused result must leave no trace: neither a wavetable nor a half-registered frame may stay
// behind, even though creation was requested.
TEST(WaveTableFiles, WavetableForSearchResultRefusesWavesWithoutChannelsOrRate)
{
    CWaveTableManager library;
    SFileSearchResult bad = WaveResult("/content/Bad.wav", 2048 * 4, 0, 44100);
    SFileSearchResult slow = WaveResult("/content/Slow.wav", 2048 * 4, 1, 0);
    for (SFileSearchResult* r : {&bad, &slow})
    {
        EXPECT_EQ(nullptr, library.GetWavetableForSearchResult(r, true));
        EXPECT_EQ(0, library.GetWavetableCount());
        EXPECT_EQ(0, library.GetWaveformFrameCount());
    }
    SFileSearchResult good = WaveResult("/content/Good.wav", 2048 * 4, 2, 44100);
    // With false the call is a pure lookup, so a readable file that has not been loaded yet still
    // gives null.
    EXPECT_EQ(nullptr, library.GetWavetableForSearchResult(&good, false));
    CVelmoraWavetable* made = library.GetWavetableForSearchResult(&good, true);
    ASSERT_NE(nullptr, made);
    // Asking again with creation allowed returns the same object, and the count below confirms
    // that no second table was built.
    EXPECT_EQ(made, library.GetWavetableForSearchResult(&good, true));
    EXPECT_EQ(1, library.GetWavetableCount());
    // A file already read as a one-cycle frame builds no wavetable; nothing else is returned.
    SFileSearchResult single = WaveResult("/content/One.wav", 2048, 1, 44100);
    EXPECT_EQ(nullptr, library.GetWavetableForSearchResult(&single, true));
    EXPECT_EQ(nullptr, library.GetWavetableForSearchResult(&single, true));
    EXPECT_EQ(1, library.GetWavetableCount());
}

// The names end in a dot and a root note, so Keys.C3 and Keys.C4 are taken as two notes of one
// instrument. They join a multisample group instead of becoming two waveforms, which is why the
// batch reports 0 and the waveform count stays put.
TEST(WaveTableFiles, FramesWithRootNotesGatherIntoGroupsAfterStartUp)
{
    CWaveTableManager library;
    SFileSearchResult a = WaveResult("/content/Keys.C3.wav", 2048, 1, 44100);
    SFileSearchResult b = WaveResult("/content/Keys.C4.wav", 2048, 1, 44100);
    const int waveforms = library.GetSingleCycleWaveformCount();
    EXPECT_EQ(0, library.AddWaveFilesAsSingleCycleWaveforms({&a, &b}));
    EXPECT_EQ(1, library.GetMultisampleGroupCount());
    EXPECT_EQ(waveforms, library.GetSingleCycleWaveformCount());
}

// Gives each test a fresh folder tree with a host whose folders lie in it, plus two source waves
// to pack into archives. The order in SetUp matters: the root must exist before the home scope and
// the host are built from it, which is why home is an optional filled in later.
class WaveTableArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testsupport::FreshTestFolder("archives");
        home.emplace(root);
        host = std::make_unique<CTestHost>(root);
        fs::create_directories(host->Folder(kFolderPublicFiles));
        // These are the raw inputs for WriteArchive: 1500 frames serve as a sample, and 2048
        // frames are exactly one cycle for a waveform member.
        WriteWave(root / "packing" / "Hit.wav", 1500);
        WriteWave(root / "packing" / "Cycle.wav", 2048);
    }
    void TearDown() override { home.reset(); }

    fs::path root;
    std::optional<CHomeScope> home;
    std::unique_ptr<CTestHost> host;
};

// The first library shows that registering an archive is idempotent; the second shows the same for
// listing its members. They are separate so that the second starts without the archive registered.
TEST_F(WaveTableArchiveTest, AnArchiveIsOpenedOnceAndItsMembersReadOnce)
{
    CWaveTableManager library(nullptr, host.get());
    // Archives downloaded later land beside the factory folders' names.
    const fs::path path = root / "Downloads" / "FactorySamples" / "Extra.vlar";
    ASSERT_TRUE(WriteArchive(path, {{root / "packing" / "Hit.wav", kArchiveKindSample, "Hits"},
                                    {root / "packing" / "Cycle.wav", kArchiveKindSingleCycleWave, "Cycles"}}));
    bool isNew = false;
    CMyArchive* archive = library.AddArchive(path.c_str(), &isNew);
    ASSERT_NE(nullptr, archive);
    EXPECT_TRUE(isNew);
    // The flag is written on both outcomes, so a caller may reuse one variable: it goes from true
    // back to false here.
    EXPECT_EQ(archive, library.AddArchive(path.c_str(), &isNew));
    EXPECT_FALSE(isNew);
    // The bare file name finds the archive as well as the full path does.
    EXPECT_EQ(archive, library.FindArchive("Extra.vlar"));

    CWaveTableManager second(nullptr, host.get());
    // Counts are taken after start-up, so whatever the host's folders contributed does not disturb
    // the +1 checks.
    const int samples = second.GetSampleCount();
    const int waveforms = second.GetSingleCycleWaveformCount();
    EXPECT_TRUE(second.AddArchiveContents(path.c_str()));
    EXPECT_EQ(samples + 1, second.GetSampleCount());
    EXPECT_EQ(waveforms + 1, second.GetSingleCycleWaveformCount());
    // A repeated call still succeeds; the caller learns that the contents are available, not that
    // something was added.
    EXPECT_TRUE(second.AddArchiveContents(path.c_str()));
    EXPECT_EQ(samples + 1, second.GetSampleCount());
    EXPECT_EQ(waveforms + 1, second.GetSingleCycleWaveformCount());
    EXPECT_FALSE(second.AddArchiveContents((root / "none.vlar").c_str()));

    // A member already listed is found, not added again.
    SFileSearchResult* member = second.GetSampleSearchPaths()->FindResultByArchiveEntry(
        second.FindArchive(path.c_str())->GetEntry(0));
    ASSERT_NE(nullptr, member);
    // Creation is allowed here, yet the count must not move, since AddArchiveContents already made
    // this member's sample. The lookup without creation then returns the same pointer.
    CSampleData* sample = second.GetSampleForSearchResult(member, true);
    ASSERT_NE(nullptr, sample);
    EXPECT_EQ(samples + 1, second.GetSampleCount());
    EXPECT_EQ(sample, second.GetSampleForSearchResult(member, false));
}

// Swapping an archive file takes a fixed order: drop the registration, put the new file in place,
// register again. Lookups must forget the old members at the drop, while objects that someone
// still holds keep working.
TEST_F(WaveTableArchiveTest, ADroppedArchiveRegistersAfreshFromItsNewFile)
{
    CWaveTableManager library(nullptr, host.get());
    const fs::path path = root / "Presets" / "Swap.vlar";
    ASSERT_TRUE(WriteArchive(path, {{root / "packing" / "Hit.wav", kArchiveKindSample, "Hits"},
                                    {root / "packing" / "Cycle.wav", kArchiveKindSingleCycleWave, "Cycles"}}));
    // Dropping a path that was not registered reports false and changes nothing the later steps
    // depend on.
    EXPECT_FALSE(library.DropArchive(path.c_str()));
    ASSERT_TRUE(library.AddArchiveContents(path.c_str()));
    CMyArchive* old = library.FindArchive(path.c_str());
    ASSERT_NE(nullptr, old);
    CSampleData* oldHit = library.FindSample("Hit.wav");
    ASSERT_NE(nullptr, oldHit);
    const SArchiveEntry* oldEntry = oldHit->GetArchiveEntry();
    ASSERT_NE(nullptr, oldEntry);
    ASSERT_GE(library.FindSingleCycleWaveformByName("Cycle"), 0);
    // Taken from the packed source wave, so the comparison at the end does not depend on the
    // archive file that gets replaced.
    const std::string oldBytes = ReadBytes(root / "packing" / "Hit.wav");

    // The new file is made aside; the archive is dropped before it takes the old one's place.
    WriteWave(root / "packing2" / "Hit.wav", 2500);
    const fs::path staged = root / "staged" / "Swap.vlar";
    // The new archive leaves out Cycle.wav on purpose; if that waveform can still be found later,
    // it is a leftover of the old registration.
    ASSERT_TRUE(WriteArchive(staged, {{root / "packing2" / "Hit.wav", kArchiveKindSample, "Hits"}}));
    // The drop has to reach several indexes at once: the archive by path and by name, the sample,
    // the waveform and the search result of the member.
    EXPECT_TRUE(library.DropArchive(path.c_str()));
    EXPECT_EQ(nullptr, library.FindArchive(path.c_str()));
    EXPECT_EQ(nullptr, library.FindArchive("Swap.vlar"));
    EXPECT_EQ(nullptr, library.FindSample("Hit.wav"));
    EXPECT_LT(library.FindSingleCycleWaveformByName("Cycle"), 0);
    EXPECT_EQ(nullptr, library.GetSampleSearchPaths()->FindResultByArchiveEntry(oldEntry));
    fs::rename(staged, path);

    ASSERT_TRUE(library.AddArchiveContents(path.c_str()));
    CMyArchive* current = library.FindArchive(path.c_str());
    ASSERT_NE(nullptr, current);
    CSampleData* hit = library.FindSample("Hit.wav");
    ASSERT_NE(nullptr, hit);
    ASSERT_NE(nullptr, hit->GetArchiveEntry());
    EXPECT_EQ(current, hit->GetArchiveEntry()->archive);
    // The size of a 2500-frame wave file shows that the entry was read from the new archive, not
    // kept from the 1500-frame one.
    EXPECT_EQ(static_cast<int32_t>(WaveBytes(2500, 1).size()), hit->GetArchiveEntry()->size);
    EXPECT_LT(library.FindSingleCycleWaveformByName("Cycle"), 0);

    // The old sample and its member stay alive with the old file's bytes in memory.
    EXPECT_EQ(oldEntry, oldHit->GetArchiveEntry());
    // The old file is gone from disk by now, so the old entry can be read only if its bytes were
    // brought into memory.
    ASSERT_NE(nullptr, oldEntry->data);
    EXPECT_EQ(oldBytes, std::string(reinterpret_cast<const char*>(oldEntry->data), size_t(oldEntry->size)));
}

TEST_F(WaveTableArchiveTest, InstalledFilesAreReadThroughTheirFolders)
{
    CWaveTableManager library(nullptr, host.get());
    const fs::path waves = host->Folder(kFolderUserFiles) / "Waveforms" / "Installed";
    const fs::path samples = host->Folder(kFolderUserFiles) / "Samples" / "Installed";
    WriteWave(waves / "New.wav", 2048);
    WriteWave(samples / "Shot.wav", 700);
    const int waveforms = library.GetSingleCycleWaveformCount();
    const int sampleCount = library.GetSampleCount();
    // Named strings keep the character pointers in the list below valid through both calls.
    const std::string a = (waves / "New.wav").string();
    const std::string b = (samples / "Shot.wav").string();
    library.RegisterInstalledFiles({a.c_str(), b.c_str()});
    EXPECT_EQ(waveforms + 1, library.GetSingleCycleWaveformCount());
    EXPECT_EQ(sampleCount + 1, library.GetSampleCount());
    library.RegisterInstalledFiles({a.c_str(), b.c_str()});
    EXPECT_EQ(waveforms + 1, library.GetSingleCycleWaveformCount());
    EXPECT_EQ(sampleCount + 1, library.GetSampleCount());
}
} // namespace
