/*
 * Checks what CWaveformInformation learns about a file from its path, its headers and its folder,
 * and how CWaveformInformationList sorts and groups such entries. Each test that needs real files
 * writes small ones into a fresh folder, builds entries from their paths and compares the public
 * fields. Unread files keep one set of defaults, while parsed names use -1 for whatever they don't
 * give. The drum kit test also installs a process-wide reader, which it has to take out again for
 * the tests that follow.
 */
#include "waves/WaveformInformation.h"

#include "foundation/Hash.h"
#include "testsupport/TestFolders.h"
#include "WavBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace wavestest;

TEST(WaveformInformation, KindRateLengthLoopAndCuesComeFromTheHeaders)
{
    const fs::path dir = testsupport::FreshTestFolder("kinds");
    struct SCase
    {
        const char* file;
        SWavSpec spec;
        int32_t kind;
        int32_t frameCount;
        int32_t loopStart;
        int32_t loopEnd;
    };
    // Cycles are 2048 frames long unless a loop sets the period: 8192 / 2048 gives 4 frames, and
    // 1000 frames with a loop of 250 also give 4. Three cues make a sliced sample, two do not. A
    // file that was read but has no loop reports 0 and 0, not the -1 of an unread file.
    const SCase cases[] = {
        // A plain sample: neither whole cycles nor short enough to be one.
        {"Plain.wav", {5000, 1, 48000}, kInformationSample, 0, 0, 0},
        {"Looped.wav", {5000, 2, 44100, 100, 900}, kInformationSample, 0, 100, 900},
        {"Sliced.wav", {5000, 1, 44100, 100, 900, 60, 3}, kInformationSlicedSample, 0, 100, 900},
        {"TwoCues.wav", {5000, 1, 44100, 100, 900, 60, 2}, kInformationSample, 0, 100, 900},
        {"Cycle.wav", {2048, 1, 44100}, kInformationSingleCycle, 1, 0, 0},
        {"Table.wav", {8192, 1, 44100}, kInformationMultiCycle, 4, 0, 0},
        // A loop from 0 over whole periods splits into frames but still counts as a loop only
        // when both ends lie above 0.
        {"Periods.wav", {1000, 1, 44100, 0, 250}, kInformationMultiCycle, 4, 0, 250},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = WriteWav(dir / c.file, c.spec);
        CWaveformInformation info(path.c_str(), nullptr);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.frameCount, c.frameCount);
        EXPECT_EQ(info.loopStart, c.loopStart);
        EXPECT_EQ(info.loopEnd, c.loopEnd);
        EXPECT_EQ(info.length, c.spec.frames);
        EXPECT_EQ(info.cueCount, c.spec.cues);
        // The rate is compared just for plain and sliced samples, the cases that aren't split into
        // cycles.
        if (c.frameCount == 0)
        {
            EXPECT_EQ(info.sampleRate, c.spec.rate);
        }
        EXPECT_EQ(info.nameParsed, 1);
        EXPECT_STREQ(info.folderPath, dir.string().c_str());
        // The hash is taken over the same folder string that folderPath holds, without the file
        // name, so files in one folder share it.
        EXPECT_EQ(info.folderHash, HashString(dir.string().c_str()));
        EXPECT_STREQ(info.secondName, "");
        EXPECT_STREQ(info.targetPath, "");
    }
}

TEST(WaveformInformation, FilesThatAreNotReadKeepTheirDefaults)
{
    const fs::path dir = testsupport::FreshTestFolder("other");
    struct SCase
    {
        std::string path;
        int32_t kind;
        const char* name;
    };
    // Both spellings of the kit file must be recognised, so its name is matched without regard to
    // case. Another text file in the same style is merely of the other kind. Of these cases, the
    // sfz file alone gets a name.
    const SCase cases[] = {
        {WriteText(dir / "Strings.sfz", "<region> sample=a.wav\n"), kInformationSfz, "Strings"},
        {WriteText(dir / "kit" / "DrumKit.txt", "Kick\nSnare\n"), kInformationDrumKit, ""},
        {WriteText(dir / "kit" / "drumkit.txt", "Kick\n"), kInformationDrumKit, ""},
        {WriteText(dir / "notes.txt", "hello"), kInformationOther, ""},
        // Not a RIFF file, and a file that is not there.
        {WriteText(dir / "Broken.wav", "not a wave file at all"), kInformationOther, ""},
        {(dir / "Missing.wav").string(), kInformationOther, ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        CWaveformInformation info(c.path.c_str(), nullptr);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.nameParsed, 0);
        EXPECT_EQ(info.nameFromFile, 1);
        // These defaults describe a sample usable over the full keyboard: root 60 and range 0 to
        // 127. A parsed name without a note gives -1 instead, so the two cases can be told apart.
        EXPECT_EQ(info.rootNote, 60);
        EXPECT_EQ(info.rangeLow, 0);
        EXPECT_EQ(info.rangeHigh, 127);
        EXPECT_EQ(info.velocity, 0.0f);
        EXPECT_EQ(info.loopStart, -1);
        EXPECT_EQ(info.loopEnd, -1);
        EXPECT_EQ(info.tempo, 0);
    }
}

TEST(WaveformInformation, NameNotesAndTheSamplerChunksUnityNote)
{
    const fs::path dir = testsupport::FreshTestFolder("names");
    struct SCase
    {
        const char* file;
        SWavSpec spec;
        const char* name;
        int32_t rootNote;
        float velocity;
        int32_t rangeLow;
        int32_t rangeHigh;
        uint8_t nameFromFile;
    };
    SWavSpec sampler;
    // This spec carries a unity note without a loop, so the note can be tested on its own.
    sampler.samplerWithoutLoop = true;
    sampler.unityNote = 36;
    SWavSpec badUnity = sampler;
    // 300 is no MIDI note, as those end at 127, so it must be dropped and leave the root at -1.
    badUnity.unityNote = 300;
    // Octave numbering puts C4 at 60, so C3 is 48, D#3 is 51 and C1 is 24. One number after the
    // note is the velocity, two are the low and high end of the key range: "-20-90" gives 20 and
    // 90 and leaves the velocity at -1.
    const SCase cases[] = {
        {"Pad C3.wav", {}, "Pad", 48, -1.0f, -1, -1, 1},
        {"Pad_D#3_100.wav", {}, "Pad", 51, 100.0f, -1, -1, 1},
        {"Pad-C4-20-90.wav", {}, "Pad", 60, -1.0f, 20, 90, 1},
        // The name's note wins over the sampler chunk; without one the chunk's unity note.
        {"Kick C1.wav", sampler, "Kick", 24, -1.0f, -1, -1, 1},
        {"Kick.wav", sampler, "Kick", 36, -1.0f, -1, -1, 1},
        {"Snare.wav", {}, "Snare", -1, -1.0f, -1, -1, 1},
        {"Tom.wav", badUnity, "Tom", -1, -1.0f, -1, -1, 1},
        // Nothing but a note: the folder's name stands in.
        {"C3.wav", {}, "names", 48, -1.0f, -1, -1, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = WriteWav(dir / c.file, c.spec);
        CWaveformInformation info(path.c_str(), nullptr);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.rootNote, c.rootNote);
        EXPECT_EQ(info.velocity, c.velocity);
        EXPECT_EQ(info.rangeLow, c.rangeLow);
        EXPECT_EQ(info.rangeHigh, c.rangeHigh);
        EXPECT_EQ(info.nameFromFile, c.nameFromFile);
    }
}

TEST(WaveformInformation, RelativeFolderAgainstABaseFolder)
{
    const fs::path dir = testsupport::FreshTestFolder("relative");
    const std::string path = WriteWav(dir / "Pads" / "Warm" / "Pad C3.wav", {});
    CWaveformInformation info(path.c_str(), dir.string().c_str());
    // The result has neither the base folder nor the file name, and no slash at either end.
    // Without a base folder it is empty.
    EXPECT_STREQ(info.relativeFolder, "Pads/Warm");
    CWaveformInformation none(path.c_str(), nullptr);
    EXPECT_STREQ(none.relativeFolder, "");
}

namespace
{
// These are shared by the reader callbacks and the test, because plain function pointers can't
// carry any state. The counters keep their values until they are set again, so the test clears
// them first.
int KitReads = 0;
int KitFrees = 0;
std::string KitPath;
void* ReadKit(const char* path)
{
    ++KitReads;
    KitPath = path;
    return new int(7);
}
// The map travels as void*, so it must be cast back to the type ReadKit allocated before it is
// deleted.
void FreeKit(void* map)
{
    ++KitFrees;
    delete static_cast<int*>(map);
}
// The reader is registered by address, so the table has to stay alive for as long as it is
// installed; static storage ensures that.
const SDrumKitMapReader TestKitReader = {ReadKit, FreeKit};
} // namespace

TEST(WaveformInformation, ADrumKitBesideTheFileIsReadAndOwned)
{
    const fs::path dir = testsupport::FreshTestFolder("kit");
    const std::string kit = WriteText(dir / "Drums" / "DrumKit.txt", "Kick\nSnare\n");
    const std::string kick = WriteWav(dir / "Drums" / "Kick.wav", {});
    const std::string lone = WriteWav(dir / "Other" / "Hat.wav", {});
    KitReads = KitFrees = 0;
    // Must come before the entries are built, since the map is looked up during construction.
    SetDrumKitMapReader(&TestKitReader);
    {
        CWaveformInformation withKit(kick.c_str(), nullptr);
        ASSERT_NE(withKit.drumKitMap, nullptr);
        EXPECT_EQ(*static_cast<int*>(withKit.drumKitMap), 7);
        // The callback gets the full path of the kit file, not the folder or the path of the
        // sample.
        EXPECT_EQ(KitPath, kit);
        CWaveformInformation without(lone.c_str(), nullptr);
        EXPECT_EQ(without.drumKitMap, nullptr);
        // The kit file itself is an entry, not a map of its own.
        CWaveformInformation kitEntry(kit.c_str(), nullptr);
        EXPECT_EQ(kitEntry.kind, kInformationDrumKit);
        EXPECT_EQ(kitEntry.drumKitMap, nullptr);
    }
    // The reader is removed after the block, so the entries are destroyed while FreeKit is still
    // installed and the map can be released through it.
    SetDrumKitMapReader(nullptr);
    // Three entries were built but one map was read: the lone file has no kit beside it, and the
    // kit file doesn't load itself. The equal count of frees shows that the map was released once.
    EXPECT_EQ(KitReads, 1);
    EXPECT_EQ(KitFrees, 1);
    CWaveformInformation noReader(kick.c_str(), nullptr);
    EXPECT_EQ(noReader.drumKitMap, nullptr);
}

TEST(WaveformInformationList, FilesOfOneBaseNameFormAGroupPerName)
{
    const fs::path dir = testsupport::FreshTestFolder("groups");
    // The paths are out of order on purpose for the checks below: the names alternate, and
    // velocity 100 comes before 40.
    const std::vector<std::string> paths = {
        WriteWav(dir / "Pad D3.wav", {}), WriteWav(dir / "Bass C2.wav", {}), WriteWav(dir / "Pad_C3_100.wav", {}),
        WriteWav(dir / "Pad_C3_40.wav", {})};
    CWaveformInformationList list(paths, true);
    ASSERT_EQ(list.GetEntries().size(), 4u);
    ASSERT_EQ(list.GetGroupCount(), 2);

    // Sorted by name, then root note, then velocity where both give one.
    const char* names[] = {"Bass", "Pad", "Pad", "Pad"};
    // C2 is 36, C3 is 48 and D3 is 50. Within "Pad" the two C3 files come first, ordered 40 then
    // 100 by velocity, and D3 follows although it has no velocity.
    const int32_t roots[] = {36, 48, 48, 50};
    const float velocities[] = {-1.0f, 40.0f, 100.0f, -1.0f};
    const int32_t groups[] = {0, 1, 1, 1};
    for (size_t i = 0; i < 4; ++i)
    {
        const CWaveformInformation* e = list.GetEntries()[i];
        EXPECT_STREQ(e->name, names[i]) << i;
        EXPECT_EQ(e->rootNote, roots[i]) << i;
        EXPECT_EQ(e->velocity, velocities[i]) << i;
        EXPECT_EQ(e->group, groups[i]) << i;
        EXPECT_EQ(e->position, static_cast<int32_t>(i));
    }
    std::vector<CWaveformInformation*> c3;
    // The vector receives pointers to entries of the list and must not outlive it. The sorted
    // order is kept, so velocity 40 comes first.
    list.GetGroupEntriesWithRootKey(1, 48, c3);
    ASSERT_EQ(c3.size(), 2u);
    EXPECT_EQ(c3[0]->velocity, 40.0f);

    int32_t keys[128] = {};
    ASSERT_EQ(list.GetGroupRootKeys(1, keys), 2);
    EXPECT_EQ(keys[0], 48);
    EXPECT_EQ(keys[1], 50);
    EXPECT_EQ(list.GetGroupRootKeys(0, keys), 1);
    EXPECT_EQ(keys[0], 36);
    // Counted over the whole list: 36 from "Bass", then 48 and 50 from "Pad", with the second 48
    // adding nothing.
    EXPECT_EQ(list.CountRootKeys(), 3);

    std::vector<CWaveformInformation*> all;
    list.GetGroupEntries(1, all);
    EXPECT_EQ(all.size(), 3u);
    // Groups the list does not hold give nothing.
    std::vector<CWaveformInformation*> none;
    list.GetGroupEntries(2, none);
    list.GetGroupEntries(-1, none);
    list.GetGroupEntriesWithRootKey(7, 48, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(list.GetGroupRootKeys(2, keys), 0);

    // Unsorted and ungrouped without the flag.
    CWaveformInformationList plain(paths, false);
    EXPECT_EQ(plain.GetGroupCount(), 0);
    EXPECT_STREQ(plain.GetEntries()[0]->name, "Pad");
    // In path order the names run Pad, Bass, Pad, Pad. Counting runs of equal names would give 3
    // groups, so the result of 2 shows that regrouping brings the same names together.
    plain.Regroup();
    EXPECT_EQ(plain.GetGroupCount(), 2);
}

TEST(WaveformInformationList, RootKeysCountChangesOfNotesAboveZero)
{
    struct SCase
    {
        std::vector<int32_t> notes;
        std::vector<int32_t> keys;
    };
    // A note counts when it is above 0 and differs from the last one counted. In the first case 48
    // counts, its repeat does not, 50 counts, 0 is skipped without being remembered, and so the
    // final 50 is still a repeat. In the second, 48 returns after 50 and counts again.
    const SCase cases[] = {
        {{48, 48, 50, 0, 50}, {48, 50}},
        {{48, 50, 48}, {48, 50, 48}},
        {{0, -1, 0}, {}},
        {{}, {}},
    };
    for (const SCase& c : cases)
    {
        // Files that are not there keep their default notes, which the case then sets.
        std::vector<std::string> paths(c.notes.size(), "/nowhere/x.bin");
        // Identical paths put the entries into one group, number 0. The notes are set after the
        // list was sorted, so they stay in the order of the case. With no notes there is no group
        // 0, and the query returns 0 keys.
        CWaveformInformationList list(paths, true);
        for (size_t i = 0; i < c.notes.size(); ++i)
            list.GetEntries()[i]->rootNote = c.notes[i];
        EXPECT_EQ(list.CountRootKeys(), static_cast<int32_t>(c.keys.size()));
        int32_t keys[128] = {};
        const int32_t n = list.GetGroupRootKeys(0, keys);
        EXPECT_EQ(std::vector<int32_t>(keys, keys + n), c.notes.empty() ? std::vector<int32_t>{} : c.keys);
    }
    // The output holds no more than it is given room for.
    std::vector<std::string> paths(300, "/nowhere/x.bin");
    CWaveformInformationList many(paths, true);
    // Alternating 41 and 40 makes each of the 300 entries a change of note, far more than the
    // array can take.
    for (size_t i = 0; i < paths.size(); ++i)
        many.GetEntries()[i]->rootNote = i % 2 ? 40 : 41;
    int32_t small[4] = {};
    // The third argument is the capacity in keys; writing and counting both stop there, so the
    // return value is 4 and not 300.
    EXPECT_EQ(many.GetGroupRootKeys(0, small, 4), 4);
}
