// Drum patterns: taken from the drum-part layers and written back, the clipboard, the drum
// map form, and the drum pattern file, with cut and mutated files that must fail cleanly.
#include "presettree/tests/TreeFixture.h"

#include <cstring>
#include <random>
#include <vector>

#include "engine/Tuning.h"
#include "foundation/Stream.h"
#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "modules/modulators/DrumPattern.h"

namespace
{
// These tests drive drum patterns through a real preset tree: read from the layers, written back,
// pasted from the clipboard, built from a drum map, and saved to or loaded from bytes. SetUp gives
// three named layers different values per layer and per step, so a mixed-up layer or step changes
// a result. Each test then takes a CDrumPattern from that tree and compares fields, the tree's
// parameters or the saved bytes. Bytes and ReadBytes are the shared path to the file form, which
// leaves out the pattern's name. The later tests damage those bytes and check that loading fails
// cleanly or that applying keeps the tree's values in range.
class DrumPatternTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        while (root->GetLayerCount() < 3)
            root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true);
        const char* names[] = {"Kick", "Snare", "Hat"};
        for (int i = 0; i < 3; ++i)
        {
            Layer(i)->GetNameParameter()->SetValueFromText(names[i], false);
            // Mode 3 is what makes a layer count as a drum part here; tests that set "md" to
            // another value expect the layer to be left alone.
            Seq(i, "md", 3);
            // "ns" holds the index of the last step, not a count, so 7 means eight steps are in
            // use.
            Seq(i, "ns", 7);
            Seq(i, "bt", 4);
            Seq(i, "cn", 13 + i);
            Seq(i, "rn", 12 + i);
            Seq(i, "vl", 100);
            CChunkInstance* p = Pattern(i);
            p->FindParameter("name")->SetValueFromText("Groove", false);
            Set(p->FindParameter("sn"), 36 + i);
            Set(p->FindParameter("en"), 40 + i);
            // All 32 steps get values although only the first eight are in use, so a reader that
            // copied past the last step would be noticed: step 8 holds velocity 68 here but must
            // be read as 127.
            for (int j = 0; j < 32; ++j)
            {
                Set(Step(i, j, 't'), (j + i) % 3 == 0 ? 127 : 0);
                Set(Step(i, j, 'v'), 60 + j);
                Set(Step(i, j, 'l'), j % 11);
            }
        }
    }
    // The assertion leaves only this helper. A missing parameter marks the test as failed, but the
    // calling test carries on with its next line.
    static void Set(CParameter* p, int value)
    {
        ASSERT_NE(nullptr, p);
        p->SetIntValue(value);
    }
    void Seq(int layer, const char* key, int value) { Set(Layer(layer)->GetSequencer()->FindParameter(key), value); }
    // Gives null when the layer has no pattern k. Step uses the result without checking, so its
    // callers must ask for a pattern that exists.
    CChunkInstance* Pattern(int layer, int k = 0) const
    {
        CChunkInstance* patterns = GetSequencerPatterns(Layer(layer)->GetSequencer());
        return k < patterns->GetChildCount() ? patterns->GetChild(k) : nullptr;
    }
    CParameter* Step(int layer, int step, char letter, int k = 0) const
    {
        // A step parameter's key is the step's own character followed by the letter of the field,
        // with the zero ending the string.
        const char key[3] = {GetPatternStepCharacter(step), letter, 0};
        return Pattern(layer, k)->FindParameter(key);
    }
    // Comparing these bytes compares parts and steps in one go, but it can't show a difference in
    // the pattern's name, which has to be checked separately.
    static std::vector<uint8_t> Bytes(const CDrumPattern& pattern)
    {
        CMyMemoryStream stream(64);
        EXPECT_TRUE(pattern.Write(&stream));
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
    }
    static bool ReadBytes(CDrumPattern& pattern, const std::vector<uint8_t>& bytes)
    {
        CMyMemoryStream stream(bytes.data(), int32_t(bytes.size()));
        return pattern.Read(&stream);
    }
};

TEST_F(DrumPatternTest, NewPatternIsEmpty)
{
    CDrumPattern pattern;
    EXPECT_STREQ("", pattern.GetName());
    EXPECT_EQ(7, pattern.GetLastStep());
    EXPECT_EQ(5, pattern.GetRate());
    EXPECT_EQ(0, pattern.GetPartCount());
    EXPECT_EQ(nullptr, pattern.GetPart(0));
    EXPECT_EQ(nullptr, pattern.GetStepBlock(-1));
    pattern.SetName("A name that is much longer than thirty-one characters");
    EXPECT_EQ(31u, std::strlen(pattern.GetName()));
}

TEST_F(DrumPatternTest, ReadFromLayersTakesEveryLayer)
{
    CDrumPattern pattern;
    pattern.ReadFromLayers(root, 0);
    ASSERT_EQ(3, pattern.GetPartCount());
    EXPECT_STREQ("Groove", pattern.GetName());
    EXPECT_EQ(7, pattern.GetLastStep());
    EXPECT_EQ(4, pattern.GetRate());
    const SDrumPatternPart* snare = pattern.GetPart(1);
    EXPECT_STREQ("Snare", snare->name);
    EXPECT_EQ(1, snare->partIndex);
    EXPECT_EQ(14, snare->triggerKey);
    EXPECT_EQ(13, snare->rootNote);
    EXPECT_EQ(100, snare->velocity);
    // The snare is layer 1, so its hits fall where (j + 1) % 3 is 0: steps 2 and 5. The layer also
    // has a hit at step 8, but that lies past the last step and must come back as 0.
    const SDrumPatternSteps* steps = pattern.GetStepBlock(1);
    EXPECT_EQ(37, steps->lowestKey);
    EXPECT_EQ(41, steps->highestKey);
    for (int j = 0; j < 32; ++j)
    {
        SCOPED_TRACE(j);
        // Steps past the last one are filled: no hit, full velocity, one step long.
        EXPECT_EQ(j <= 7 ? ((j + 1) % 3 == 0 ? 127 : 0) : 0, steps->hits[j]);
        EXPECT_EQ(j <= 7 ? 60 + j : 127, steps->velocities[j]);
        EXPECT_EQ(j <= 7 ? j % 11 : 3, steps->lengths[j]);
    }
    EXPECT_EQ(1, pattern.FindPartIndex("sNaRe"));
    EXPECT_EQ(pattern.GetPart(2), pattern.FindPart("HAT"));
    EXPECT_EQ(-1, pattern.FindPartIndex(""));
    EXPECT_EQ(-1, pattern.FindPartIndex("Tom"));
}

TEST_F(DrumPatternTest, ReadFromLayersKeepsToThirtyTwoStepsAndSkipsLayersWithoutThePattern)
{
    // Index 40 would mean 41 steps; a pattern holds 32, so the last step must be read as 31.
    Seq(0, "ns", 40);
    static_cast<CSequencerChunkInstance*>(Layer(0)->GetSequencer())->GetPatterns()->SetItemCount(2, false, false);
    CDrumPattern pattern;
    pattern.ReadFromLayers(root, 1);
    EXPECT_EQ(1, pattern.GetPartCount()); // only the first layer has a second pattern
    EXPECT_EQ(31, pattern.GetLastStep());
    EXPECT_STREQ("Kick", pattern.GetPart(0)->name);
}

TEST_F(DrumPatternTest, RoundTripThroughTheLayers)
{
    Seq(2, "ns", 31);
    // With the last step at 31 no step is replaced by fill values, so the comparison below covers
    // the layers' own data in all 32 steps.
    for (int i = 0; i < 3; ++i)
        Seq(i, "ns", 31);
    CDrumPattern taken;
    taken.ReadFromLayers(root, 0);
    const std::vector<uint8_t> before = Bytes(taken);
    // Wipe the layers' pattern, write it back with the key range, and take it again.
    for (int i = 0; i < 3; ++i)
    {
        // The layer names and the drum-part mode are left alone, because applying finds the layer
        // for each part by them.
        Seq(i, "ns", 3);
        Seq(i, "bt", 0);
        for (int j = 0; j < 32; ++j)
        {
            Set(Step(i, j, 't'), 0);
            Set(Step(i, j, 'v'), 0);
            Set(Step(i, j, 'l'), 0);
        }
        Set(Pattern(i)->FindParameter("sn"), 0);
    }
    taken.ApplyToLayers(root, 0, true);
    CDrumPattern again;
    again.ReadFromLayers(root, 0);
    EXPECT_EQ(before, Bytes(again));
    EXPECT_EQ(31, Pattern(1)->FindParameter("ns")->GetValue()); // a short value: unscaled
}

TEST_F(DrumPatternTest, ApplyWritesAllStepsOfDrumPartLayersOnly)
{
    CDrumPattern pattern;
    pattern.ReadFromLayers(root, 0); // 8 steps
    Seq(1, "md", 0);                 // the snare is no drum part now
    // The pattern was taken before this change and still has a "Hat" part, which now matches no
    // layer. Layer 2 matches "Kick" when case is ignored, but layer 0 comes first and takes that
    // part.
    Layer(2)->GetNameParameter()->SetValueFromText("KICK", false); // same name, other case
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 32; ++j)
            Set(Step(i, j, 'v'), 1);
    // The velocities were set to 1 beforehand because the pattern holds only 60 to 67 and the fill
    // value 127, so a remaining 1 proves the step wasn't written.
    pattern.ApplyToLayers(root, 0, false);
    for (int j = 0; j < 32; ++j)
    {
        EXPECT_EQ(j <= 7 ? 60 + j : 127, Step(0, j, 'v')->GetIntValue()) << j; // all 32 steps written
        EXPECT_EQ(1, Step(1, j, 'v')->GetIntValue()) << j;                      // not a drum part
        EXPECT_EQ(1, Step(2, j, 'v')->GetIntValue()) << j;                      // the first "Kick" only
    }
    EXPECT_EQ(36, Pattern(0)->FindParameter("sn")->GetIntValue()); // no key range asked
}

// The clipboard belongs to the process, not to the tree, so the first assertion holds only if no
// test run earlier in the same process has copied a pattern.
TEST_F(DrumPatternTest, Clipboard)
{
    // Nothing copied yet in this process: paste reports false and changes nothing.
    ASSERT_FALSE(HasDrumPatternClipboard());
    EXPECT_FALSE(PasteDrumPatternFromClipboard(root, 0));
    EXPECT_TRUE(CopyDrumPatternToClipboard(root, 0));
    EXPECT_TRUE(HasDrumPatternClipboard());
    for (int j = 0; j < 32; ++j)
        Set(Step(0, j, 'v'), 5);
    EXPECT_TRUE(PasteDrumPatternFromClipboard(root, 0));
    EXPECT_EQ(60, Step(0, 0, 'v')->GetIntValue());
    EXPECT_EQ(127, Step(0, 20, 'v')->GetIntValue());
}

TEST_F(DrumPatternTest, ReadFromDrumMap)
{
    SDrumMap map;
    map.count = 3;
    const char* names[] = {"Kick", "Snare", "Hat"};
    for (int e = 0; e < 3; ++e)
    {
        map.entryNames[e] = new char[64](); // the map owns its names
        std::strcpy(map.entryNames[e], names[e]);
        map.entryNotes[e] = 36 + 2 * e;
    }
    for (int j = 0; j < 32; ++j)
        Step(0, j, 'b')->SetIntValue(0);
    Set(Step(0, 0, 'b'), 0);
    // Each bit of a step's "b" value stands for one map entry: 0b101 hits entries 0 and 2, Kick
    // and Hat, on step 0, and 0b010 below hits only the Snare on step 1.
    Step(0, 0, 'b')->SetPendingValue(0b101);
    Step(0, 0, 'b')->ApplyPendingValue();
    Step(0, 1, 'b')->SetPendingValue(0b010);
    Step(0, 1, 'b')->ApplyPendingValue();
    CDrumPattern pattern;
    pattern.ReadFromDrumMap(Layer(0)->GetSequencer(), &map);
    ASSERT_EQ(3, pattern.GetPartCount());
    // The layer's pattern is called "Groove", but the drum map form doesn't take that name over.
    EXPECT_STREQ("", pattern.GetName());
    EXPECT_STREQ("Hat", pattern.GetPart(2)->name);
    // The trigger key is the entry's note less 23, so notes 36, 38 and 40 give keys 13, 15 and 17.
    EXPECT_EQ(40 - 23, pattern.GetPart(2)->triggerKey);
    EXPECT_EQ(127, pattern.GetStepBlock(0)->hits[0]);
    EXPECT_EQ(0, pattern.GetStepBlock(1)->hits[0]);
    EXPECT_EQ(127, pattern.GetStepBlock(2)->hits[0]);
    EXPECT_EQ(127, pattern.GetStepBlock(1)->hits[1]);
    EXPECT_EQ(0, pattern.GetStepBlock(1)->hits[9]);
    // Not in drum-part mode, or no map: nothing taken.
    Seq(1, "md", 1);
    CDrumPattern other;
    other.ReadFromDrumMap(Layer(1)->GetSequencer(), &map);
    EXPECT_EQ(0, other.GetPartCount());
    other.ReadFromDrumMap(Layer(0)->GetSequencer(), static_cast<const SDrumMap*>(nullptr));
    EXPECT_EQ(0, other.GetPartCount());
}

TEST_F(DrumPatternTest, FileWriteThenReadGivesTheSameBytes)
{
    CDrumPattern pattern;
    pattern.ReadFromLayers(root, 0);
    const std::vector<uint8_t> bytes = Bytes(pattern);
    // The file is an 8-byte header, then 38 bytes for each part, then 98 bytes for each step
    // block: 8 + 114 + 294 = 416 bytes for three parts.
    ASSERT_EQ(size_t(8 + 3 * 38 + 3 * 98), bytes.size());
    EXPECT_EQ(1, bytes[0]);
    // Joining the bytes with OR gives 0 only when all four are 0.
    EXPECT_EQ(0, bytes[1] | bytes[2] | bytes[3] | bytes[7]);
    EXPECT_EQ(3, bytes[4]);
    EXPECT_EQ(7, bytes[5]);
    EXPECT_EQ(4, bytes[6]);
    CDrumPattern read;
    read.SetName("Loaded");
    ASSERT_TRUE(ReadBytes(read, bytes));
    EXPECT_EQ(bytes, Bytes(read));
    EXPECT_STREQ("Loaded", read.GetName()); // the file holds no name
}

// The part count is a signed byte, so -3 is stored as 253 and must be taken as no parts. Eight
// bytes are then a complete file, and loading it must drop the three parts the pattern already
// had.
TEST_F(DrumPatternTest, HeaderOnlyFiles)
{
    struct SCase
    {
        int8_t count;
        uint8_t last, rate;
    };
    for (const SCase& c : std::vector<SCase>{{0, 15, 9}, {-3, 31, 0}})
    {
        CDrumPattern pattern;
        pattern.ReadFromLayers(root, 0);
        ASSERT_TRUE(ReadBytes(pattern, {1, 0, 0, 0, uint8_t(c.count), c.last, c.rate, 0}));
        EXPECT_EQ(0, pattern.GetPartCount());
        EXPECT_EQ(c.last, pattern.GetLastStep());
        EXPECT_EQ(c.rate, pattern.GetRate());
    }
}

TEST_F(DrumPatternTest, CutFilesFailAndKeepThePattern)
{
    CDrumPattern source;
    source.ReadFromLayers(root, 0);
    const std::vector<uint8_t> bytes = Bytes(source);
    // The cuts run from an empty file to one that lacks only its last byte, 415 of 416, so a
    // missing piece in the header, the parts or the step blocks must be refused.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        CDrumPattern pattern;
        pattern.ReadFromLayers(root, 0);
        const std::vector<uint8_t> before = Bytes(pattern);
        ASSERT_FALSE(ReadBytes(pattern, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)))) << cut;
        EXPECT_EQ(before, Bytes(pattern)) << cut;
    }
    CDrumPattern none;
    EXPECT_FALSE(none.Read(nullptr));
    EXPECT_FALSE(none.Write(nullptr));
}

TEST_F(DrumPatternTest, ApplyClampsIndexesFromTheFile)
{
    CDrumPattern source;
    source.ReadFromLayers(root, 0);
    std::vector<uint8_t> bytes = Bytes(source);
    bytes[5] = 200; // last step
    bytes[6] = 90;  // rate
    const size_t steps = 8 + 3 * 38;
    // The lengths are the last 32 bytes of each 98-byte block, starting at offset 66. The first is
    // at 122 + 66 = 188, and the last, 122 + 196 + 66 + 31 = 415, ends the file.
    for (size_t b = 0; b < 3; ++b)
        for (size_t j = 0; j < 32; ++j)
            bytes[steps + b * 98 + 66 + j] = 250; // length indexes
    CDrumPattern pattern;
    ASSERT_TRUE(ReadBytes(pattern, bytes));
    // Reading accepts the oversized indexes, so this is the point where they must be limited
    // before they reach the layers: 200 becomes 31, 90 becomes 20 and 250 becomes 10.
    pattern.ApplyToLayers(root, 0, false);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(31, Layer(i)->GetSequencer()->FindParameter("ns")->GetIntValue());
        EXPECT_EQ(20, Layer(i)->GetSequencer()->FindParameter("bt")->GetIntValue());
        EXPECT_EQ(31, Pattern(i)->FindParameter("ns")->GetValue());
        for (int j = 0; j < 32; ++j)
            EXPECT_EQ(10, Step(i, j, 'l')->GetIntValue());
    }
}

TEST_F(DrumPatternTest, MutatedAndCutFilesNeverCrash)
{
    CDrumPattern source;
    source.ReadFromLayers(root, 0);
    const std::vector<uint8_t> bytes = Bytes(source);
    // The fixed seed gives the same sequence of damaged files on each run, so a failing round can
    // be repeated.
    std::mt19937 random(22);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round)
    {
        std::vector<uint8_t> mutated = bytes;
        const int flips = 1 + int(random() % 8);
        for (int f = 0; f < flips; ++f)
            mutated[random() % mutated.size()] = uint8_t(random());
        if (round % 3 == 0)
            mutated.resize(random() % (mutated.size() + 1));
        // Padding comes after the cut, so in rounds divisible by 21 a shortened file can grow back
        // to a plausible size with one repeated byte in place of its real tail.
        if (round % 7 == 0)
            mutated.resize(mutated.size() + random() % 300, uint8_t(random()));
        CDrumPattern pattern;
        const bool ok = ReadBytes(pattern, mutated);
        if (!ok)
        {
            // The pattern was new before the read, so a refused file must leave it with no parts.
            EXPECT_EQ(0, pattern.GetPartCount());
            continue;
        }
        ++accepted;
        // Byte 4 is read as signed, as the loader does: 200 becomes -56 and counts as 0 parts,
        // while 127 would need 8 + 127 * 136 = 17280 bytes to be accepted.
        const int count = std::max(0, int(int8_t(mutated[4])));
        ASSERT_EQ(count, pattern.GetPartCount());
        ASSERT_GE(mutated.size(), size_t(8 + count * (38 + 98)));
        pattern.ApplyToLayers(root, 0, true);
        // The tree isn't reset between rounds. A damaged part name may match no layer, and that
        // layer then keeps what an earlier round left, which must be within the limits too.
        for (int i = 0; i < 3; ++i)
        {
            const int last = Pattern(i)->FindParameter("ns")->GetValue();
            ASSERT_TRUE(last >= 0 && last <= 31) << last;
            for (int j = 0; j < 32; ++j)
                ASSERT_LE(Step(i, j, 'l')->GetIntValue(), 10);
        }
    }
    // Without a minimum number of accepted files, a reader that refused everything would pass and
    // the checks after applying would never run.
    EXPECT_GT(accepted, 100);
}
}  // namespace
