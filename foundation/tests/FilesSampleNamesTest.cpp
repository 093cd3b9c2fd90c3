/*
 * Pins down how a sample path is taken apart into a name, a root note, velocities, a tempo and a
 * suffix. Parse runs the full parser with fixed buffers and returns its outputs as one struct,
 * which the first three tests compare. The token parser and the note finders are called directly,
 * because their outputs differ. In the struct, -1 stands for a root note or velocity that the name
 * doesn't give.
 */
#include "foundation/Files.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct SParsed
{
    char name[64];
    char suffix[64];
    bool nameIsFileName;
    int rootNote, velocityLow, velocityHigh, tempo = -7;
    float velocity;
};

SParsed Parse(const char* path, bool splitSuffix = false, bool readTempo = false)
{
    SParsed p{};
    // A marker rather than a result: when tempo reading is off or the number is refused, -7 must
    // still be here, which shows the output was left alone.
    p.tempo = -7;
    EXPECT_TRUE(ParseSampleFileName(path, 512, p.name, p.suffix, nullptr, &p.nameIsFileName, &p.rootNote,
                                    &p.velocity, &p.velocityLow, &p.velocityHigh, &p.tempo, splitSuffix,
                                    readTempo));
    return p;
}
} // namespace

TEST(SampleFileNames, NoteVelocityAndRangeFields)
{
    // A note is (octave + 1) * 12 plus its semitone, so A#3 is 4 * 12 + 10 = 58. One number is a
    // velocity, two are a low and high range, three are both. A letter without an octave can count
    // too: Bass_3_e gives 40. In Pad_100_C4 the number precedes the note and neither is used.
    struct { const char* path; const char* name; int root; float velocity; int low, high; } cases[] = {
        {"C:\\Lib\\Piano\\Piano_C4_100.wav", "Piano", 60, 100.0f, -1, -1},
        {"C:\\Lib\\Piano\\Piano_A#3_1_64.wav", "Piano", 58, -1.0f, 1, 64},
        {"/lib/Piano/Piano C#4.wav", "Piano", 61, -1.0f, -1, -1},
        {"/lib/Piano/Piano-c4-90-1-127.wav", "Piano", 60, 90.0f, 1, 127},
        {"/lib/Drums/Snare_3.wav", "Snare", -1, 3.0f, -1, -1},
        {"/lib/Drums/Snare_1_64.wav", "Snare", -1, -1.0f, 1, 64},
        {"/lib/Bass/Bass_3_e.wav", "Bass", 40, -1.0f, -1, -1},
        {"/lib/Pad/Warm Pad.wav", "Warm Pad", -1, -1.0f, -1, -1},
        {"/lib/Pad/Pad_100_C4.wav", "Pad", -1, -1.0f, -1, -1},
        {"/lib/Pad/Cello.wav", "Cello", -1, -1.0f, -1, -1},
    };
    for (const auto& c : cases)
    {
        SParsed p = Parse(c.path);
        EXPECT_STREQ(p.name, c.name) << c.path;
        EXPECT_TRUE(p.nameIsFileName) << c.path;
        EXPECT_EQ(p.rootNote, c.root) << c.path;
        EXPECT_EQ(p.velocity, c.velocity) << c.path;
        EXPECT_EQ(p.velocityLow, c.low) << c.path;
        EXPECT_EQ(p.velocityHigh, c.high) << c.path;
        EXPECT_EQ(p.tempo, -7) << c.path;
    }
}

TEST(SampleFileNames, EmptyNameTakesTheFolderName)
{
    // The note uses up the whole file name, so the folder supplies the name; Eb2 is 3 * 12 + 3 =
    // 39.
    SParsed p = Parse("C:\\Lib\\Bass\\Eb2.wav");
    EXPECT_FALSE(p.nameIsFileName);
    EXPECT_STREQ(p.name, "Bass");
    EXPECT_EQ(p.rootNote, 39);
    p = Parse("Eb2.wav");
    EXPECT_FALSE(p.nameIsFileName);
    EXPECT_STREQ(p.name, "");
}

TEST(SampleFileNames, TempoAndSuffix)
{
    // A number read as the tempo isn't also a velocity, and it stays in the name unless the suffix
    // is split off.
    SParsed p = Parse("C:\\Loops\\Loop-120.wav", false, true);
    EXPECT_EQ(p.tempo, 120);
    EXPECT_STREQ(p.name, "Loop-120");
    EXPECT_EQ(p.velocity, -1.0f);
    p = Parse("C:\\Loops\\Loop-120.wav", true, true);
    EXPECT_STREQ(p.name, "Loop");
    EXPECT_STREQ(p.suffix, "120");
    p = Parse("C:\\Loops\\Loop-300.wav", false, true);
    EXPECT_EQ(p.tempo, -7);
    // A digit run too long for an integer stays bounded.
    p = Parse("/x/Loop_99999999999999999999.wav");
    // Twenty nines exceed even 64 bits, so an unchecked conversion could turn negative.
    EXPECT_GT(p.velocity, 0.0f);
}

TEST(SampleFileNames, NameTokensGiveRootNoteAndNumbers)
{
    char name[64], folder[64];
    bool fromFile = false;
    int root, n1, n2, n3;
    EXPECT_TRUE(ParseSampleNameTokens("/lib/Strings/Violin_C4_2.wav", 511, true, name, folder, &fromFile, &root,
                                      &n1, &n2, &n3, ' ', nullptr));
    EXPECT_EQ(root, 60);
    EXPECT_STREQ(name, "Violin");
    EXPECT_STREQ(folder, "Strings");
    EXPECT_EQ(n1, 2);
    EXPECT_TRUE(ParseSampleNameTokens("/lib/Strings/Violin_A3_1_64.wav", 511, true, name, folder, &fromFile, &root,
                                      &n1, &n2, &n3, ' ', nullptr));
    EXPECT_EQ(root, 57);
    EXPECT_EQ(n2, 1);
    EXPECT_EQ(n3, 64);
    EXPECT_TRUE(ParseSampleNameTokens("/lib/Strings/C4.wav", 511, true, name, folder, &fromFile, &root, &n1, &n2,
                                      &n3, ' ', nullptr));
    // With only a note in the file name, both outputs move up one level: the name comes from
    // Strings and the folder from lib.
    EXPECT_FALSE(fromFile);
    EXPECT_STREQ(name, "Strings");
    EXPECT_STREQ(folder, "lib");

    // Without a note: a trailing number is left out of the name; a table names notes.
    EXPECT_FALSE(ParseSampleNameTokens("/kits/Acoustic/Kick_Hard_2.wav", 511, true, name, folder, &fromFile, &root,
                                       &n1, &n2, &n3, ' ', nullptr));
    EXPECT_STREQ(name, "Kick Hard");
    EXPECT_EQ(n1, 2);
    EXPECT_EQ(root, -1);
    // No count is passed, so the null entry marks the end of the table.
    const SNoteNameValue table[] = {{"Kick Hard", 36}, {"Snare", 38}, {nullptr, 0}};
    EXPECT_TRUE(ParseSampleNameTokens("/kits/Acoustic/Kick_Hard_2.wav", 511, true, name, folder, &fromFile, &root,
                                      &n1, &n2, &n3, ' ', table));
    // The table matches the joined name without its number; that name is then used up, so the
    // folder replaces it.
    EXPECT_EQ(root, 36);
    EXPECT_FALSE(fromFile);
    EXPECT_STREQ(name, "Acoustic");
    EXPECT_STREQ(folder, "kits");

    EXPECT_FALSE(ParseSampleNameTokens("lib/C4.wav", 511, true, name, folder, &fromFile, &root, &n1, &n2, &n3, ' ',
                                       nullptr));
    // The length bounds what is read.
    EXPECT_TRUE(ParseSampleNameTokens("Piano_C4_100.wav", 8, false, name, folder, &fromFile, &root, &n1, &n2, &n3,
                                      ' ', nullptr));
    // Eight characters cover exactly Piano_C4, so _100 is never reached.
    EXPECT_EQ(root, 60);
}

TEST(SampleFileNames, NotesFromDottedNames)
{
    EXPECT_EQ(NoteFromName("Piano.C4.wav", false), 60);
    EXPECT_EQ(NoteFromName("Piano.x.wav", false), 0);
    EXPECT_EQ(NoteFromName(nullptr, false), 0);
    EXPECT_EQ(NoteFromDottedName("C4.Piano.D4.wav", 64, false), 62);
    EXPECT_EQ(NoteFromDottedName("C4.Piano.wav", 64, false), 0); // the first token is never tried
    // The flag chooses between several notes: true gives the earlier one, false the later.
    EXPECT_EQ(NoteFromDottedName("x.D4.E4", 64, true), 62);
    EXPECT_EQ(NoteFromDottedName("x.D4.E4", 64, false), 64);
}
