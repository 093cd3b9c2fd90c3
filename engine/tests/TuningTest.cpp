/*
 * Checks tuning by feeding small text files and plain numbers to the engine and comparing the
 * results with values worked out by hand. The fixture starts an engine and a scratch folder, and
 * its helpers write a file and read it straight back, so each file test states its input beside
 * its expectations. Scale files may have a keyboard mapping of the same base name next to them,
 * which must be on disk before the scale is read. The remaining tests cover drum maps, note and
 * frequency conversion, pitch ratios, crossfade gains and the shared time tables. The last one
 * damages scale and mapping files at random and checks that whatever is still accepted stays
 * within bounds.
 */
#include <gtest/gtest.h>

#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"
#include "engine/tests/EngineTestSupport.h"
#include "samples/Scale.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace enginetest;

// The file readers run on a started engine (scales take its root-note settings).
class Tuning : public EngineFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the engine start and the folder below build on it.
        EngineFixture::SetUp();
        m_engine = StartEngine();
        m_folder = Root() / "files";
        fs::create_directories(m_folder);
    }

    // Writes the text and reads it back through the running engine. The caller owns the scale, and
    // a refused file comes back as null. The file name matters: it gives the scale its name and
    // decides which mapping file is picked up.
    std::unique_ptr<CScale> ReadScale(const std::string& name, const std::string& text)
    {
        WriteText(m_folder / name, text);
        return std::unique_ptr<CScale>(m_engine->ReadScaleFile((m_folder / name).c_str(), "Test"));
    }

    // Takes a whole path rather than a name, because the folder can decide the map's name. The
    // reader is static and needs no engine; the caller owns the result.
    std::unique_ptr<SDrumMap> ReadDrumMap(const fs::path& path, const std::string& text)
    {
        WriteText(path, text);
        return std::unique_ptr<SDrumMap>(CMidiSynthEngine::ReadDrumMapFile(path.c_str(), "Kits"));
    }

    CMidiSynthEngine* m_engine = nullptr;
    fs::path m_folder;
};

TEST_F(Tuning, ScalaDegreesInCentsRatiosAndWholeNumbers)
{
    // Lines starting with "!" are skipped, then come the description, the count and the degrees. A
    // number with a point is cents, while a ratio or whole number is converted: 3/2 gives 1200 *
    // log2(1.5) = 701.955 and 2 gives 1200. Text after the number is ignored.
    auto scale = ReadScale("Degrees.scl", "! Degrees.scl\n!\nFour ways to write degrees\n 5\n!\n 701.955\n 3/2\n"
                                          " 2\n   386.3137 cents\n 5/4 major third\n");
    ASSERT_NE(scale, nullptr);
    EXPECT_STREQ(scale->GetName(), "Degrees");
    EXPECT_STREQ(scale->GetCategory(), "Test");
    EXPECT_STREQ(scale->GetDescription(), "Four ways to write degrees");
    ASSERT_EQ(scale->GetNoteCount(), 5);
    // Degree 0 is the implied starting note and has no line in the file, so the file's first
    // degree is number 1.
    EXPECT_FLOAT_EQ(scale->GetCents(0), 0.0f);
    EXPECT_NEAR(scale->GetCents(1), 701.955f, 1e-3f);
    EXPECT_NEAR(scale->GetCents(2), 701.955f, 1e-3f);
    EXPECT_NEAR(scale->GetCents(3), 1200.0f, 1e-3f);
    EXPECT_NEAR(scale->GetCents(4), 386.3137f, 1e-3f);
    EXPECT_NEAR(scale->GetCents(5), 386.3137f, 1e-3f);
}

TEST_F(Tuning, ScaleCountsAndMissingDegrees)
{
    // Without a count line the scale falls back to 12 degrees, and degrees that have no line stay
    // at 0 cents.
    auto noCount = ReadScale("Short.scl", "only a description\n");
    ASSERT_NE(noCount, nullptr);
    EXPECT_EQ(noCount->GetNoteCount(), 12);
    EXPECT_FLOAT_EQ(noCount->GetCents(12), 0.0f);

    // Degree i is written as i cents, so the value at degree 128 shows that the cap at 128 drops
    // the tail and leaves the kept degrees in their places.
    std::string big = "Too many\n 500\n";
    for (int i = 1; i <= 500; ++i)
    {
        big += ' ';
        big += std::to_string(i);
        big += ".0\n";
    }
    auto capped = ReadScale("Big.scl", big);
    ASSERT_NE(capped, nullptr);
    EXPECT_EQ(capped->GetNoteCount(), 128);
    EXPECT_FLOAT_EQ(capped->GetCents(128), 128.0f);

    // A ratio that is not positive cannot be a pitch: it reads as 0 cents.
    auto odd = ReadScale("Odd.scl", "Odd\n 3\n 0/1\n -3/2\n 3/0\n");
    ASSERT_NE(odd, nullptr);
    EXPECT_FLOAT_EQ(odd->GetCents(1), 0.0f);
    EXPECT_FLOAT_EQ(odd->GetCents(2), 0.0f);
    EXPECT_FLOAT_EQ(odd->GetCents(3), 0.0f);

    // A written count of 0 refuses the file, unlike a missing count, which means 12. A missing
    // file and a null path also give null.
    EXPECT_EQ(ReadScale("None.scl", "No degrees\n 0\n"), nullptr);
    EXPECT_EQ(m_engine->ReadScaleFile((m_folder / "Missing.scl").c_str(), ""), nullptr);
    EXPECT_EQ(m_engine->ReadScaleFile(nullptr, ""), nullptr);
}

TEST_F(Tuning, KeyboardMappingBesideTheScale)
{
    const std::string mapping = "! map\n12\n0\n127\n60\n69\n440.0\n5\n0\nx\n1\nx\n2\nx\nx\n3\nx\n4\nx\nx\n";
    // The mapping is written before the scale, because reading the scale is what looks for it. The
    // scale's upper-case extension must not stop the match on the base name.
    WriteText(m_folder / "Penta.kbm", mapping);
    auto scale = ReadScale("Penta.SCL", "Pentatonic\n 5\n 200.0\n 400.0\n 700.0\n 900.0\n 2/1\n");
    ASSERT_NE(scale, nullptr);
    const SKeyboardMapping* map = scale->GetKeyboardMapping();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->mapSize, 12);
    EXPECT_EQ(map->firstNote, 0);
    EXPECT_EQ(map->lastNote, 127);
    EXPECT_EQ(map->middleNote, 60);
    EXPECT_EQ(map->referenceNote, 69);
    EXPECT_FLOAT_EQ(map->referenceFrequency, 440.0f);
    EXPECT_EQ(map->formalOctaveDegree, 5);
    // An "x" marks an unmapped key and is stored as 0, so in the entries it looks the same as a
    // key mapped to degree 0.
    const int expected[12] = {0, 0, 1, 0, 2, 0, 0, 3, 0, 4, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(map->entries[i], expected[i]) << i;
}

TEST_F(Tuning, UnusableKeyboardMappingsAreRefused)
{
    struct SCase
    {
        const char* name;
        const char* mapping;
        bool kept;
    };
    // The scale used below has 5 degrees, so entries and the octave degree may run from 0 to 5:
    // entry 5 is kept, while 6, -1 and octave degree 9 are refused.
    const SCase cases[] = {
        {"size 0: the linear mapping", "0\n0\n127\n60\n69\n432\n5\n", true},
        {"negative size", "-3\n0\n127\n60\n69\n440\n5\n0\n", false},
        {"entry past the scale", "3\n0\n127\n60\n69\n440\n5\n0\n6\n1\n", false},
        {"negative entry", "2\n0\n127\n60\n69\n440\n5\n0\n-1\n", false},
        {"octave degree past the scale", "2\n0\n127\n60\n69\n440\n9\n0\n1\n", false},
        {"more keys than entries kept", "200\n0\n127\n60\n69\n440\n5\n0\n", false},
        {"last degree", "2\n0\n127\n60\n69\n440\n5\n0\n5\n", true},
    };
    for (const SCase& c : cases)
    {
        // Each case overwrites the same mapping file, and the scale is then read anew beside it.
        WriteText(m_folder / "Map.kbm", c.mapping);
        auto scale = ReadScale("Map.scl", "Five\n 5\n 200.0\n 400.0\n 700.0\n 900.0\n 2/1\n");
        ASSERT_NE(scale, nullptr) << c.name;
        // A refused mapping costs only the mapping: the scale itself still loads with all its
        // degrees.
        EXPECT_EQ(scale->GetKeyboardMapping() != nullptr, c.kept) << c.name;
        EXPECT_EQ(scale->GetNoteCount(), 5) << c.name;
    }
}

// The frequency a table pitch sounds at, with A4 = 440 Hz.
double TableHz(int32_t pitch)
{
    // Table pitches count 128 steps to a semitone from note 0, so 69 * 128 = 8832 gives 440 Hz and
    // 8960, one semitone higher, gives about 466.16 Hz.
    return 440.0 * std::pow(2.0, (pitch / 128.0 - 69.0) / 12.0);
}

// A mapping's reference key sounds at its reference frequency; the other keys keep the scale's
// intervals from it. A map size of 0 steps one degree per key from the middle key.
TEST_F(Tuning, KeyboardMappingReferenceKeySoundsAtItsFrequency)
{
    struct SCase
    {
        const char* what;
        const char* scale;
        const char* mapping;
        int reference;
        double hz;
        std::vector<std::pair<int, double>> cents;  // key, cents above the reference key
    };
    const char* const equal = "Equal\n 12\n 100.0\n 200.0\n 300.0\n 400.0\n 500.0\n 600.0\n 700.0\n 800.0\n"
                              " 900.0\n 1000.0\n 1100.0\n 2/1\n";
    const char* const five = "Five\n 5\n 200.0\n 400.0\n 700.0\n 900.0\n 2/1\n";
    // In the linear case key 62 is degree 0 and key 69 lies seven degrees up, one octave of five
    // plus two: 1200 + 400 = 1600 cents. Key 62 is therefore at -1600, and key 61, one degree down
    // at 900 - 1200 = -300, is at -1900. With five degrees on twelve keys, key 69 is entry 9,
    // degree 4, at 900 cents, which puts key 60 at -900 and key 72 at 1200 - 900 = 300.
    const SCase cases[] = {
        {"A = 432 Hz", equal, "12\n0\n127\n60\n69\n432.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", 69, 432.0,
         {{60, -900.0}, {72, 300.0}, {81, 1200.0}}},
        {"A = 440 Hz", equal, "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", 69, 440.0,
         {{60, -900.0}, {0, -6900.0}, {127, 5800.0}}},
        {"C = 256 Hz on the middle key", equal,
         "12\n0\n127\n60\n60\n256.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", 60, 256.0, {{69, 900.0}}},
        {"linear, size 0", five, "0\n0\n127\n62\n69\n432.0\n5\n", 69, 432.0,
         {{62, -1600.0}, {63, -1400.0}, {67, -400.0}, {68, -200.0}, {61, -1900.0}}},
        {"five on twelve keys", five, "12\n0\n127\n60\n69\n440.0\n5\n0\nx\n1\nx\n2\nx\nx\n3\nx\n4\nx\nx\n", 69,
         440.0, {{60, -900.0}, {62, -700.0}, {72, 300.0}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteText(m_folder / "Ref.kbm", c.mapping);
        auto scale = ReadScale("Ref.scl", c.scale);
        ASSERT_NE(scale, nullptr);
        ASSERT_NE(scale->GetKeyboardMapping(), nullptr);
        // The same expectations hold for both roots: with a mapping, the reference key and
        // frequency fix the pitch, not the root passed in.
        for (int root : {48, 55})
        {
            const int32_t* table = scale->GetDegreeTable(root);
            // One table step is a frequency change of about 0.00045, so the tolerance allows
            // little more than one step of rounding.
            EXPECT_NEAR(c.hz, TableHz(table[c.reference]), c.hz * 0.0005);
            // 100 cents are 128 table steps, hence the factor 1.28: -900 cents must come out as
            // -1152 steps, give or take one.
            for (const auto& [key, cents] : c.cents)
                EXPECT_NEAR(cents * 1.28, table[key] - table[c.reference], 1.0) << "key " << key;
            EXPECT_EQ(table[c.reference], scale->GetSemitoneTable(root)[c.reference]);
        }
    }
}

TEST_F(Tuning, KeyboardMappingReaderTakesAtMost160Entries)
{
    // The file announces 170 entries and supplies them all, so the reader has to stop on its own
    // limit and not at the end of the text.
    std::string text = "170\n0\n127\n60\n69\n440.5\n12\n";
    for (int i = 0; i < 170; ++i)
        text += std::to_string(i % 12) + "\n";
    WriteText(m_folder / "Long.kbm", text);
    std::unique_ptr<SKeyboardMapping> map(CMidiSynthEngine::ReadKeyboardMapping((m_folder / "Long.kbm").c_str()));
    ASSERT_NE(map, nullptr);
    // The announced size is kept as read even though fewer entries are stored. The reader does not
    // judge it; the separate usability check does, and refuses this mapping because its size
    // exceeds the entries held.
    EXPECT_EQ(map->mapSize, 170);
    EXPECT_FLOAT_EQ(map->referenceFrequency, 440.5f);
    EXPECT_EQ(map->entries[159], 159 % 12);
    EXPECT_FALSE(IsKeyboardMappingUsable(*map, 12));
    EXPECT_EQ(CMidiSynthEngine::ReadKeyboardMapping((m_folder / "None.kbm").c_str()), nullptr);
}

TEST_F(Tuning, DrumMapsByFolderNameRunningNotesAndLimits)
{
    // A file called DrumKit.txt takes its folder's name. The Version and Type lines and the blank
    // line make no pads, and plain names get running notes from 36.
    auto kit = ReadDrumMap(m_folder / "Studio" / "DrumKit.txt", "Version=1\nType=DrumMap\nKick\nSnare\n\nHat\n");
    ASSERT_NE(kit, nullptr);
    EXPECT_STREQ(kit->name, "Studio");
    EXPECT_STREQ(kit->category, "Kits");
    ASSERT_EQ(kit->count, 3);
    EXPECT_STREQ(kit->entryNames[2], "Hat");
    EXPECT_EQ(kit->entryNotes[0], 36);
    EXPECT_EQ(kit->entryNotes[1], 37);
    EXPECT_EQ(kit->entryNotes[2], 38);

    // With a start note, the two-field lines are ignored.
    auto started = ReadDrumMap(m_folder / "Started.txt", "StartNote=C3\nBoom\nC2=Ignored\nStartNote=C1\nTick\n");
    ASSERT_NE(started, nullptr);
    ASSERT_EQ(started->count, 2);
    // C3 is note 48, and the running notes count on from there. The second StartNote line is
    // ignored too, so the next pad gets 49 and not a note near C1.
    EXPECT_EQ(started->entryNotes[0], 48);
    EXPECT_STREQ(started->entryNames[1], "Tick");
    EXPECT_EQ(started->entryNotes[1], 49);

    // Notes may be names or numbers, with C2 being 36, and spaces around the equals sign are
    // dropped. A line with nothing before the sign makes no pad.
    auto named = ReadDrumMap(m_folder / "Named.txt", "C2=Kick\nD2 = Snare\n40=Number\n=Empty\n");
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(named->count, 3);
    EXPECT_EQ(named->entryNotes[0], 36);
    EXPECT_STREQ(named->entryNames[1], "Snare");
    EXPECT_EQ(named->entryNotes[1], 38);
    EXPECT_EQ(named->entryNotes[2], 40);

    // 31 names are offered, the last one 100 characters long, and the map stops at 16 pads.
    std::string many;
    for (int i = 0; i < 30; ++i)
        many += "Pad " + std::to_string(i) + "\n";
    auto capped = ReadDrumMap(m_folder / "Many.txt", many + std::string(100, 'x') + "\n");
    ASSERT_NE(capped, nullptr);
    EXPECT_EQ(capped->count, 16);

    // A file without pads still gives a map, with count 0; null is kept for a file that cannot be
    // read.
    auto empty = ReadDrumMap(m_folder / "Empty.txt", "Version=2\n");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(CMidiSynthEngine::ReadDrumMapFile((m_folder / "Gone.txt").c_str(), ""), nullptr);
}

TEST_F(Tuning, DrumMapFindsTheFirstPadOfANote)
{
    // Two pads share note 36, so the lookup has to return the lower index, 0. A note without a pad
    // gives -1, as does any lookup in an empty map.
    auto kit = ReadDrumMap(m_folder / "Pads.txt", "C2=Kick\nD2=Snare\nC2=Second kick\n");
    ASSERT_NE(kit, nullptr);
    ASSERT_EQ(kit->count, 3);
    EXPECT_EQ(kit->FindPadByNote(36), 0);
    EXPECT_EQ(kit->FindPadByNote(38), 1);
    EXPECT_EQ(kit->FindPadByNote(37), -1);
    EXPECT_EQ(kit->FindPadByNote(-1), -1);
    SDrumMap none;
    EXPECT_EQ(none.FindPadByNote(0), -1);
}

TEST_F(Tuning, NoteToFrequencyFollowsEqualTemperament)
{
    for (int note = 0; note < 128; note += 7)
    {
        double frequency = 0.0;
        NoteToFrequency(&frequency, static_cast<int16_t>(note), 0);
        EXPECT_NEAR(frequency, 440.0 * std::pow(2.0, (note - 69) / 12.0), 1e-9 * frequency) << note;
    }
    double frequency = 0.0;
    NoteToFrequency(&frequency, 69, 0);
    EXPECT_DOUBLE_EQ(frequency, 440.0);
    // The third argument is in cents, so 100 of them raise A4 by exactly one semitone, to about
    // 466.16 Hz.
    NoteToFrequency(&frequency, 69, 100);
    EXPECT_NEAR(frequency, 440.0 * std::pow(2.0, 1.0 / 12.0), 1e-9);
}

TEST_F(Tuning, FrequencyToNoteFindsTheNearestNoteAndCents)
{
    struct SCase
    {
        double frequency;
        int note;
        int cents;
    };
    // The cents are signed, and their rounding is pinned here: 445 Hz is 19.56 cents above A4 and
    // gives 20, while 430 Hz is 39.80 below and gives -39. That matches adding one half and then
    // cutting toward zero.
    const SCase cases[] = {
        {261.6256, 60, 0}, {440.0, 69, 0}, {27.5, 21, 0}, {445.0, 69, 20}, {430.0, 69, -39}, {12543.85, 127, 0},
    };
    for (const SCase& c : cases)
    {
        // Both start at -1, which no case expects, so a result that was never written shows up.
        int16_t note = -1, cents = -1;
        FrequencyToNote(c.frequency, &note, &cents);
        EXPECT_EQ(note, c.note) << c.frequency;
        EXPECT_EQ(cents, c.cents) << c.frequency;
    }
    // Frequencies that name no note give note 0.
    for (double bad : {0.0, -5.0, std::nan("")})
    {
        int16_t note = -1, cents = -1;
        FrequencyToNote(bad, &note, &cents);
        EXPECT_EQ(note, 0);
        EXPECT_EQ(cents, 0);
    }
}

TEST_F(Tuning, PitchOffsetsInFractionsOfASemitone)
{
    // Offsets count 2048 to a semitone, so 12 * 2048 = 24576 is one octave and doubles the ratio.
    EXPECT_NEAR(PitchOffsetToRatio(0), 1.0f, 1e-6f);
    EXPECT_NEAR(PitchOffsetToRatio(24576), 2.0f, 1e-5f);
    EXPECT_NEAR(PitchOffsetToRatio(-24576), 0.5f, 1e-6f);
    // The finest step reads the 1/16-cent table, so results stay within a quarter cent.
    for (int32_t offset : {1, 15, 2048, 5000, -7, -2048, -70000, 123456})
        EXPECT_NEAR(PitchOffsetToRatio(offset), std::pow(2.0, offset / 24576.0), 1.5e-4 * std::pow(2.0, offset / 24576.0))
            << offset;
    // 16 units are 1/128 of a semitone. This offset is held to a much tighter limit than those
    // above, so it must not pick up the error of the finest step.
    EXPECT_NEAR(PitchOffsetToRatio(16), std::pow(2.0, 16 / 24576.0), 1e-6);
    // Far outside the tables the coarse step is clamped instead of read past.
    EXPECT_GT(PitchOffsetToRatio(INT32_MAX), 0.0f);
    // This offset is about 87381 octaves down, where the true ratio would underflow to zero, so a
    // positive result shows that the clamp took effect.
    EXPECT_GT(PitchOffsetToRatio(INT32_MIN), 0.0f);
}

TEST_F(Tuning, CrossfadeGainsByCurve)
{
    float a = 0, b = 0;
    // The gains run up to 2, not 1. Curve 1 is linear: at 0.25 the first gain is 2 * 0.75 = 1.5
    // and the second 2 * 0.25 = 0.5.
    GetCrossfadeGains(0.0f, 1, &a, &b);
    EXPECT_FLOAT_EQ(a, 2.0f);
    EXPECT_FLOAT_EQ(b, 0.0f);
    GetCrossfadeGains(0.25f, 1, &a, &b);
    EXPECT_FLOAT_EQ(a, 1.5f);
    EXPECT_FLOAT_EQ(b, 0.5f);
    // Curve 2 follows a sine and curve 3 a square root; both give about 1.414 at the midpoint, so
    // the squares of the two sine gains add up to 4 there.
    GetCrossfadeGains(0.5f, 2, &a, &b);
    EXPECT_NEAR(a, 2.0f * std::sin(0.25 * M_PI), 2e-3);
    EXPECT_NEAR(b, a, 1e-6);
    GetCrossfadeGains(1.0f, 2, &a, &b);
    EXPECT_NEAR(a, 0.0f, 1e-6);
    EXPECT_NEAR(b, 2.0f, 1e-5);
    GetCrossfadeGains(0.5f, 3, &a, &b);
    EXPECT_NEAR(a, 2.0f * std::sqrt(0.5f), 5e-3);
}

TEST_F(Tuning, TimeTablesAndVoicePool)
{
    // The pointers themselves are compared: kinds 0, 1 and 2 have separate tables, a kind past
    // them falls back to table 2, and the envelope choice hands out table 1 or 0 and no copy.
    ASSERT_NE(GetTimeTable(0), nullptr);
    EXPECT_NE(GetTimeTable(0), GetTimeTable(1));
    EXPECT_NE(GetTimeTable(1), GetTimeTable(2));
    EXPECT_EQ(GetTimeTable(7), GetTimeTable(2));
    EXPECT_EQ(GetEnvelopeTimeTable(true), GetTimeTable(1));
    EXPECT_EQ(GetEnvelopeTimeTable(false), GetTimeTable(0));
    // Times grow with the knob.
    EXPECT_LT(GetTimeTable(1)[0], GetTimeTable(1)[127]);
    EXPECT_GT(GetTimeTable(1)[127], 44100.0f);
    EXPECT_EQ(GetMaxVoiceCount(), 64);
}

// Damaged scale and keyboard-mapping files (bytes changed, lines cut, numbers made huge or
// negative) either are refused or give tables every reader can index, at every root.
TEST_F(Tuning, MutatedScaleFilesGiveUsableTablesOrNone)
{
    const std::string scl = "! Mutated.scl\n!\nA just scale\n 12\n!\n 16/15\n 9/8\n 6/5\n 5/4\n 4/3\n 45/32\n"
                            " 3/2\n 8/5\n 5/3\n 9/5\n 15/8\n 2/1\n";
    const std::string kbm = "! map\n12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\nx\n5\n6\n7\n8\n9\n10\n11\n";
    const char* const pieces[] = {"-", "999999999", "0", "/", "x", "\n", " ", "-1/3", "1e30", "4294967296", "."};
    // The fixed seed makes each run damage the files in the same way, so the round printed by a
    // failure can be repeated.
    std::mt19937 random(112);
    auto mutate = [&](std::string text) {
        // One to six edits are made. The loop also ends once the text is empty, since the position
        // below is taken modulo its size.
        for (int e = 0, edits = 1 + int(random() % 6); e < edits && !text.empty(); ++e)
        {
            const size_t at = random() % text.size();
            switch (random() % 4)
            {
            case 0: text[at] = static_cast<char>(random()); break;
            case 1: text.insert(at, pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))]); break;
            case 2: text.erase(at, 1 + random() % 8); break;
            // Cuts off everything from the chosen position; position 0 leaves an empty file, which
            // is a valid input here.
            default: text.resize(at); break;
            }
        }
        return text;
    };
    int read = 0;
    for (int round = 0; round < 3000; ++round)
    {
        // The round number decides what is damaged: remainder 0 keeps the mapping intact, 1 keeps
        // the scale intact, and 2 damages both. Every fifth round has no mapping at all, so one
        // left from an earlier round cannot be picked up.
        WriteText(m_folder / "Mutated.kbm", round % 3 == 0 ? kbm : mutate(kbm));
        if (round % 5 == 4)
            fs::remove(m_folder / "Mutated.kbm");
        auto scale = ReadScale("Mutated.scl", round % 3 == 1 ? scl : mutate(scl));
        if (!scale)
            continue;
        ++read;
        ASSERT_GE(scale->GetNoteCount(), 1) << round;
        ASSERT_LE(scale->GetNoteCount(), 128) << round;
        for (int root : {48, 53, 59, 0, 127})
        {
            // The getters below are called without a root, so the tables have to be built for this
            // root first.
            scale->BuildKeyTables(root);
            // The limit of 2^22 steps is 32768 semitones at 128 steps each. Values are widened to
            // 64 bits before abs, which would overflow on the lowest 32-bit number.
            for (const int32_t* table : {scale->GetSemitoneTable(), scale->GetDegreeTable(), scale->GetSnappedTable()})
            {
                ASSERT_NE(table, nullptr) << round;
                for (int key = 0; key < 128; ++key)
                    ASSERT_LE(std::abs(int64_t(table[key])), int64_t(1) << 22) << round << " key " << key;
            }
            // Keys run past both ends of the 0 to 127 range. The quantized key is not compared
            // with anything; the call only has to cope with such keys, while the marker must stay
            // between -1 and 12.
            for (int key = -20; key < 148; ++key)
            {
                scale->QuantizeKey(key);
                const int marker = scale->GetMappedKey(key, key & 1);
                ASSERT_GE(marker, -1) << round;
                ASSERT_LE(marker, 12) << round;
            }
        }
    }
    RecordProperty("Read", read);
    // Refused files skip all the checks above, so this makes sure that enough rounds reached them.
    // In 1000 of the 3000 rounds the scale text is undamaged.
    EXPECT_GT(read, 500);
}
