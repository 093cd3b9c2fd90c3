/*
 * Checks the library's tables, generated shapes and lookups without a content tree, mostly on
 * entries built in memory. The lookups share a pattern: entries get their list position as index,
 * and text, path and key searches return that index. Where a search takes a flag, true falls back
 * to entry 0 and false gives -1 for a miss. The band table, basic shapes and curve shapes are
 * ready as soon as a library is constructed.
 */
#include "waves/WaveTableManager.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Archive.h"
#include "foundation/Hash.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/Waveform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{
// Adds a listed waveform without writing a file. The current count is passed as its index, so the
// index agrees with its place in the list. The folder keeps its backslashes inside the path:
// folder A\B and name C give /lib/A\B/C.vlwf, the form the path lookup below expects.
CSingleCycleWaveform* AddWaveformFile(CWaveTableManager& library, const char* folder, const char* name,
                                      uint64_t contentHash = 0)
{
    const std::string path = std::string("/lib/") + folder + "/" + name + ".vlwf";
    auto* w = new CSingleCycleWaveform(library.GetSingleCycleWaveformCount(), name, folder, &library, path.c_str(),
                                       contentHash);
    library.AddSingleCycleWaveform(w);
    return w;
}
} // namespace

// A level of length n takes 2n + 8 places in one flat table, and the next level starts right after
// it. Level 0 takes 2 * 2048 + 8 = 4104, so level 1 starts at 4104 and level 2 at 4104 + 2 * 1879
// + 8 = 7870. Changing one length moves the offsets behind it and the total size.
TEST(BandLevels, GeometryMatchesTheLevelTable)
{
    const int32_t expected[45] = {2048, 1879, 1723, 1580, 1449, 1328, 1218, 1117, 1025, 940, 862, 790,
                                  725,  664,  609,  559,  513,  470,  431,  395,  363,  332, 305, 280,
                                  257,  235,  216,  198,  182,  166,  153,  140,  129,  118, 108, 99,
                                  91,   83,   77,   70,   65,   59,   59,   59,   59};
    int32_t offset = 0;
    for (int i = 0; i < 45; ++i)
    {
        EXPECT_EQ(BandLevelLength[i], expected[i]) << i;
        EXPECT_EQ(BandLevelOffset[i], offset) << i;
        offset += 2 * expected[i] + 8;
    }
    EXPECT_EQ(offset, 48816);
    // Written out as numbers so that a mistake in the running sum above cannot confirm itself.
    const int32_t firstOffsets[5] = {0, 4104, 7870, 11324, 14492};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(BandLevelOffset[i], firstOffsets[i]);
    EXPECT_EQ(BandLevelOffset[44], 48690);
    // Indexes 45 to 127 add no storage: they all point at the last level, which starts at 48816 -
    // 126 = 48690. An index in the whole 0 to 127 range can thus be used without clamping.
    for (int i = 45; i < 128; ++i)
    {
        EXPECT_EQ(BandLevelLength[i], 59);
        EXPECT_EQ(BandLevelOffset[i], 48690);
    }
    CWaveTableManager library;
    EXPECT_EQ(library.GetBandTableSize(), 48816);
    EXPECT_EQ(library.GetCycleLength(), 2048);
    EXPECT_EQ(library.GetBandStep(), 3);
    // Work buffers: one per level, 64-byte aligned; 46 spectrum buffers.
    for (int i = 0; i < 45; ++i)
    {
        ASSERT_NE(library.GetBandBuffers()[i], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(library.GetBandBuffers()[i]) % 64, 0u);
    }
    // The slot after the last buffer is null, so both buffer lists can be walked without knowing
    // their length.
    EXPECT_EQ(library.GetBandBuffers()[45], nullptr);
    EXPECT_NE(library.GetSpectrumBuffers()[45], nullptr);
    EXPECT_EQ(library.GetSpectrumBuffers()[46], nullptr);
    EXPECT_EQ(library.GetSpectrumBuffer(), library.GetSpectrumBuffers()[0]);
    EXPECT_NE(library.GetFFT(), nullptr);
    EXPECT_NE(library.GetCyclicResampler(), nullptr);
}

// The basic shapes exist beside the waveform list: they are loaded and marked excluded, yet the
// list count stays 0.
TEST(BasicShapes, FourGeneratedShapesOf4096Samples)
{
    CWaveTableManager library;
    for (int i = 0; i < 4; ++i)
    {
        CWaveform* shape = library.GetBasicShape(i);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->GetLength(), 4096);
        EXPECT_TRUE(shape->IsExcluded());
        EXPECT_TRUE(shape->IsLoaded());
        ASSERT_NE(shape->GetAudioBuffer(), nullptr);
    }
    EXPECT_EQ(library.GetSingleCycleWaveformCount(), 0); // not listed
    // The cycle is 4096 samples long, so the square switches sign at 2048. Index 4096 lies one
    // past the cycle and repeats sample 0, which lets a reader interpolate beyond the last sample
    // without wrapping.
    const float* square = library.GetBasicShape(2)->GetAudioBuffer()->GetSamples();
    EXPECT_EQ(square[0], 1.0f);
    EXPECT_EQ(square[2047], 1.0f);
    EXPECT_EQ(square[2048], -1.0f);
    EXPECT_EQ(square[4096], 1.0f); // guard sample
    const float* saw = library.GetBasicShape(3)->GetAudioBuffer()->GetSamples();
    EXPECT_EQ(saw[0], -1.0f);
    // The ramp rises by 2 / 4096 per sample from -1, so the last sample stops one step short of 1.
    EXPECT_FLOAT_EQ(saw[4095], 1.0f - 1.0f / 2048.0f);
    // Held across the swap below; the address comparison means something because the old shape is
    // still alive.
    CWaveform* old = library.GetBasicShape(0);
    library.CreateBasicShapes(2048);
    EXPECT_NE(library.GetBasicShape(0), old);
    EXPECT_EQ(library.GetBasicShape(0)->GetLength(), 2048);
    // A reader that took the old shape before the swap still reads it whole.
    EXPECT_EQ(old->GetLength(), 4096);
    // Sample 1024 is a quarter of the old 4096-sample cycle, where this shape peaks. In a
    // 2048-sample cycle the peak would sit at 512.
    EXPECT_NEAR(old->GetCycle(0)[1024], 1.0f, 1e-6);
}

// A curve's position in the list is its identity here, so the order of the names is part of what
// is checked.
TEST(CurveShapes, NamesValuesAndNoise)
{
    CWaveTableManager library;
    ASSERT_EQ(library.GetCurveShapeCount(), 9);
    const char* names[9] = {"noise", "step", "saw up", "saw down", "sin", "sin up", "sin down", "sin saw up",
                            "sin saw down"};
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(library.GetCurveShape(i)->name, names[i]);
    const SCurveShape* sawUp = library.GetCurveShape(2);
    EXPECT_EQ(sawUp->values[0], 0.0f);
    // The rising ramp is i / 2048 and does not reach 1; its stored maximum is the largest value
    // present, 2047 / 2048, rather than the nominal top.
    EXPECT_FLOAT_EQ(sawUp->values[2047], 2047.0f / 2048.0f);
    EXPECT_FLOAT_EQ(sawUp->maximum, 2047.0f / 2048.0f);
    // The sine curve runs around 0.5, unlike the noise, which spans both signs.
    EXPECT_FLOAT_EQ(library.GetCurveShape(4)->values[0], 0.5f);
    EXPECT_EQ(library.GetCurveShape(1)->minimum, 0.0f);
    EXPECT_EQ(library.GetCurveShape(1)->maximum, 0.0f);

    // The noise spans both signs (full range) and is renewed per second of the clock.
    std::vector<float> first, second;
    // Two reads are comparable only within one second of the clock. The loop repeats until the
    // time before and after is the same, so a tick between the reads cannot fail the test.
    time_t start;
    do
    {
        start = std::time(nullptr);
        const SCurveShape* a = library.GetCurveShape(0);
        first.assign(a->values, a->values + 2048);
        const SCurveShape* b = library.GetCurveShape(0);
        second.assign(b->values, b->values + 2048);
    } while (std::time(nullptr) != start);
    EXPECT_EQ(first, second);
    const SCurveShape* noise = library.GetCurveShape(0);
    EXPECT_LT(noise->minimum, -0.5f);
    EXPECT_GT(noise->maximum, 0.5f);
    EXPECT_GE(noise->minimum, -1.0f);
    EXPECT_LE(noise->maximum, 1.0f);

    // A flat 0.25 with a single dip to -2 shows that the limits are found by scanning the values
    // and are not clipped to the usual range.
    std::vector<float> curve(2048, 0.25f);
    curve[7] = -2.0f;
    library.AddCurveShape("a name longer than thirty-one characters", curve.data());
    ASSERT_EQ(library.GetCurveShapeCount(), 10);
    // The name is cut to 31 characters instead of being refused.
    EXPECT_EQ(std::strlen(library.GetCurveShape(9)->name), 31u);
    EXPECT_EQ(library.GetCurveShape(9)->minimum, -2.0f);
    EXPECT_EQ(library.GetCurveShape(9)->maximum, 0.25f);
}

// Spans are laid end to end over the positions: {48, 12, 68} starts frames at 0, 48 and 60 and
// ends at 128. Inside a span the fraction is the distance from its start over its length, so 54
// gives (54 - 48) / 12 = 0.5 between frames 1 and 2. The last frame has no successor, so it is its
// own next frame with full weight over its whole span.
TEST(FrameSegment, PositionsOverFrameSpans)
{
    struct SCase
    {
        int32_t position;
        int32_t frame, next;
        // Weight belongs to the frame and fraction to the next one; in these cases the two add up
        // to 1.
        float weight, fraction;
    };
    const int32_t spans[3] = {48, 12, 68};
    const SCase cases[] = {
        {0, 0, 1, 1.0f, 0.0f},     {24, 0, 1, 0.5f, 0.5f}, {48, 1, 2, 1.0f, 0.0f},
        {54, 1, 2, 0.5f, 0.5f},    {60, 2, 2, 1.0f, 0.0f}, {127, 2, 2, 1.0f, 0.0f},
    };
    for (const SCase& c : cases)
    {
        int32_t frame = -1, next = -1;
        float weight = -1, fraction = -1;
        GetFrameSegment(c.position, 3, spans, &frame, &next, &weight, &fraction);
        EXPECT_EQ(frame, c.frame) << c.position;
        EXPECT_EQ(next, c.next) << c.position;
        EXPECT_FLOAT_EQ(weight, c.weight) << c.position;
        EXPECT_FLOAT_EQ(fraction, c.fraction) << c.position;
    }
    // Recognisable starting values, so that outputs left alone can be told from outputs that were
    // written. Callers must set their own defaults for positions out of range.
    int32_t frame = 7, next = 7;
    float weight = 0.25f, fraction = 0.25f;
    GetFrameSegment(200, 3, spans, &frame, &next, &weight, &fraction);
    EXPECT_EQ(frame, 7); // outside every span: untouched
    const int32_t one[1] = {128};
    // With a single frame the position does not matter: 500 lies beyond the span of 128 and frame
    // 0 is still chosen at full weight.
    GetFrameSegment(500, 1, one, &frame, &next, &weight, &fraction);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(weight, 1.0f);
}

// A search text is tried whole, then with leading folders dropped one at a time. Entries are
// reachable by their own tails as well, so short names can be shared between entries and the order
// of adding decides who wins.
TEST(WaveTableManager, NameLookupsWalkTails)
{
    CWaveTableManager library;
    AddWaveformFile(library, "User\\Pads", "Warm");
    AddWaveformFile(library, "Factory", "Warm");
    AddWaveformFile(library, "A\\B", "C");
    // The later entry owns the shared tail.
    EXPECT_EQ(library.FindSingleCycleWaveformByName("Warm"), 1);
    EXPECT_EQ(library.FindSingleCycleWaveformByName("User\\Pads\\Warm"), 0);
    EXPECT_EQ(library.FindSingleCycleWaveformByName("Pads\\Warm"), 0);
    EXPECT_EQ(library.FindSingleCycleWaveformByName("C"), 2);
    EXPECT_EQ(library.FindSingleCycleWaveformByName("X\\Y\\C"), 2); // walks to C
    // Case is ignored in the folder as well as in the name, and the full text picks the entry in
    // Factory.
    EXPECT_EQ(library.FindSingleCycleWaveformByName("factory\\WARM"), 1);
    EXPECT_EQ(library.FindSingleCycleWaveformByName("Nothing"), -1);

    EXPECT_EQ(library.FindSingleCycleWaveformIndex("A\\B\\C", false), 2);
    // Neither C\Z nor Z matches a stored tail, so the flag decides between the first entry and -1.
    EXPECT_EQ(library.FindSingleCycleWaveformIndex("X\\C\\Z", true), 0);
    EXPECT_EQ(library.FindSingleCycleWaveformIndex("X\\C\\Z", false), -1);
    EXPECT_EQ(library.FindSingleCycleWaveformIndexByPath("/lib/A\\B/C.vlwf", false), 2);
    EXPECT_EQ(library.FindSingleCycleWaveformIndexByPath("/nowhere", true), 0);
    EXPECT_EQ(library.FindSingleCycleWaveformIndexByLegacyKey(77, false), -1);
    library.SetLegacyWaveformKey(77, 1);
    EXPECT_EQ(library.FindSingleCycleWaveformIndexByLegacyKey(77, false), 1);
}

// The getters by index return null only for an empty list. Once an entry exists, an index below or
// above the range gives the first one, so a stale index still yields something playable.
TEST(WaveTableManager, IndexAccessFallsBackToTheFirst)
{
    CWaveTableManager library;
    EXPECT_EQ(library.GetSingleCycleWaveform(0), nullptr);
    EXPECT_EQ(library.GetWavetable(5), nullptr);
    EXPECT_EQ(library.GetSfzFile(-1), nullptr);
    EXPECT_EQ(library.GetWaveformFrame(3), nullptr);
    CSingleCycleWaveform* first = AddWaveformFile(library, "User", "One");
    CSingleCycleWaveform* second = AddWaveformFile(library, "User", "Two", 0x1234);
    EXPECT_EQ(library.GetSingleCycleWaveform(-1), first);
    EXPECT_EQ(library.GetSingleCycleWaveform(2), first);
    EXPECT_EQ(library.GetSingleCycleWaveform(1), second);
    EXPECT_EQ(second->GetIndex(), 1);
    EXPECT_EQ(library.GetSingleCycleWaveformCount(), 2);
    // One lookup accepts two kinds of key: the content hash given at construction and the identity
    // hash of the same waveform.
    EXPECT_EQ(library.FindSingleCycleWaveformIndexByKey(0x1234, false), 1);
    EXPECT_EQ(library.FindSingleCycleWaveformIndexByKey(second->GetIdentityHash(), false), 1);
    EXPECT_EQ(library.FindSingleCycleWaveformIndexByKey(0x9999, true), 0);
    EXPECT_GT(library.GetSingleCycleWaveformsChangeTime(), 0);

    auto* frame = new CWaveform("Pad.C3", "User", &library, "/u/Pad.C3.wav", 0xABCD, 2048, 44100, 1);
    library.AddWaveformFrame(frame);
    EXPECT_EQ(library.GetWaveformFrame(9), frame);
    EXPECT_EQ(library.FindWaveformFrameIndex(0xABCD, false), 0);
    EXPECT_EQ(library.FindWaveformFrameIndex(0x1, true), 0);
    EXPECT_EQ(library.FindWaveformFrameIndex(0x1, false), -1);
}

TEST(WaveTableManager, WavetablesSfzMapsAndSamples)
{
    CWaveTableManager library;
    library.AddWavetable(new CVelmoraWavetable(0, "Morph", "Factory\\Tables", &library, "/f/Morph.vlwt"));
    EXPECT_EQ(library.FindWavetableByName("Tables\\Morph"), 0);
    EXPECT_EQ(library.FindWavetableIndex("Factory\\Tables\\Morph", false), 0);
    // Paths are compared without regard to case.
    EXPECT_EQ(library.FindWavetableIndexByPath("/F/MORPH.vlwt", false), 0);
    EXPECT_EQ(library.FindWavetableIndexBySourceKey(0, false), 0);
    EXPECT_EQ(library.FindWavetableIndexByKey(5, true), 0);
    EXPECT_EQ(library.FindWavetableIndexByLegacyKey(5, false), -1);
    EXPECT_NE(library.GetWavetableAt(0), nullptr);

    library.AddSfzFile(new CSfzFile(0, "Piano", "User\\Keys", &library, "/u/Piano.sfz"));
    EXPECT_EQ(library.FindSfzFileByName("Piano"), 0);
    // The hash goes through a signed 32-bit value before it is widened, so one with the top bit
    // set becomes a negative 64-bit key. Callers must widen it the same way or the lookup misses.
    EXPECT_EQ(library.FindSfzFileIndex(static_cast<int64_t>(static_cast<int32_t>(HashString("Piano"))), false), 0);
    EXPECT_EQ(library.FindSfzFileIndexByPath("/u/piano.sfz", false), 0);
    EXPECT_EQ(library.FindSfzFileIndex("/u/Piano.sfz"), 0);
    EXPECT_EQ(library.FindSfzFileIndexByPath("/u/other.sfz", false), -1);

    auto* hit = new CSampleData(&library, 16);
    // Without a file behind it, the sample gets path, name, folder and index by hand; the index
    // has to match the order of the AddSample calls.
    hit->SetIdentity("/s/Drums/Hit.wav", "Hit", "User\\Drums", 0);
    library.AddSample(hit);
    auto* snare = new CSampleData(&library, 16);
    snare->SetIdentity("/s/Drums/Snare.wav", "Snare", "User\\Drums", 1);
    library.AddSample(snare);
    EXPECT_EQ(library.FindSample("/s/Drums/Hit.wav"), hit);
    EXPECT_EQ(library.FindSample("Drums\\Snare"), snare);
    EXPECT_EQ(library.FindSample("/s/Drums/Missing.wav"), nullptr);
    EXPECT_EQ(library.FindSample(""), nullptr);
    EXPECT_EQ(library.FindSampleByName("User\\Drums\\Hit"), 0);
    // Unlike the getters that fall back to the first entry, this one reports a bad index as null.
    EXPECT_EQ(library.GetSampleOrNull(-1), nullptr);
    EXPECT_EQ(library.GetSample(1), snare);

    CMyArchive archive("/a/Kit.vlar", 0);
    // Zeroed first, so the fields that are not set below hold no stray values.
    SArchiveEntry entry = {};
    std::strcpy(entry.folder, "Drums");
    std::strcpy(entry.name, "Snare");
    entry.archive = &archive;
    EXPECT_EQ(library.FindSampleForArchiveEntry(&entry), snare); // by its folder and name
    std::strcpy(entry.name, "Clap");
    EXPECT_EQ(library.FindSampleForArchiveEntry(&entry), nullptr);

    // The names come back as separately allocated arrays that the caller has to free with
    // delete[].
    std::vector<char*> names;
    library.GetSampleNamesUnderFolder("User\\Drums", names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[0], "Hit");
    EXPECT_STREQ(names[1], "Snare");
    for (char* n : names)
        delete[] n;
}

// Asking for a folder's index adds the folder when it is missing and drops a trailing backslash
// first. The plain find does neither, so the same text with the backslash is not found.
TEST(WaveTableManager, FolderLists)
{
    CWaveTableManager library;
    const int pads = library.GetWaveformFolderIndex("Factory\\Pads");
    EXPECT_EQ(library.GetWaveformFolderIndex("Factory\\Pads\\"), pads);
    EXPECT_EQ(library.FindWaveformFolder("Factory\\Pads"), pads);
    EXPECT_EQ(library.FindWaveformFolder("Factory\\Pads\\"), -1);
    EXPECT_EQ(library.GetWaveformFolderIndex(""), -1);
    EXPECT_EQ(library.GetWaveformFolderIndex(nullptr), -1);
    // Being the very next index proves that the calls in between, with the backslash, the empty
    // text and the null pointer, added no folder.
    EXPECT_EQ(library.GetWaveformFolderIndex("User"), pads + 1);
    EXPECT_STREQ(library.GetWaveformFolder(pads + 1), "User");
    const std::string longFolder(200, 's');
    const int s = library.GetSampleFolderIndex(longFolder.c_str());
    // Folder names are cut to 127 characters, so two long names that differ only beyond that
    // cannot be told apart by the stored text.
    EXPECT_EQ(std::strlen(library.GetSampleFolder(s)), 127u);
    EXPECT_EQ(library.GetSampleFolderCount(), 1);
}

TEST(WaveTableManager, ArchivesAreFoundByPath)
{
    CWaveTableManager library;
    EXPECT_EQ(library.FindArchive("/nowhere/x.vlar"), nullptr);
    // The flag pointer is optional, and a file that cannot be found registers nothing.
    EXPECT_EQ(library.AddArchive("/nowhere/x.vlar", nullptr), nullptr);
}
