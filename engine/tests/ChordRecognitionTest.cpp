#include "engine/ChordDefinition.h"
#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The built-in vocabulary without an engine.
struct Vocabulary
{
    std::vector<std::unique_ptr<CChordDefinition>> owned;
    std::vector<CChordDefinition*> list;
    Vocabulary()
    {
        for (int i = 0; i < GetBuiltInChordCount(); ++i)
        {
            owned.emplace_back(CreateBuiltInChord(i));
            list.push_back(owned.back().get());
        }
    }
    std::string Name(std::vector<int> notes, int size = 7, const char* fallback = "Chord", bool* found = nullptr)
    {
        std::vector<char> dest(size_t(size) + 1, 'x');
        const bool ok = NameChord(list.data(), int(list.size()), notes.data(), int(notes.size()), dest.data(), size,
                                  fallback);
        if (found)
            *found = ok;
        return dest.data();
    }
};

} // namespace

TEST(ChordRecognition, VocabularyHasTwentyThreeDefinitionsWithTheirAliases)
{
    Vocabulary v;
    ASSERT_EQ(23u, v.list.size());
    EXPECT_EQ(2, v.list[9]->GetNameCount());
    EXPECT_STREQ("Major", v.list[9]->GetAlias(0));
    EXPECT_STREQ("maj", v.list[9]->GetAlias(1));
    EXPECT_EQ(4, v.list[22]->GetNoteCount());
}

TEST(ChordRecognition, NamesChordsAndInversions)
{
    Vocabulary v;
    struct Case { std::vector<int> notes; const char* name; bool found; };
    const Case cases[] = {
        {{0, 4, 7}, "CMajor", true},
        {{48, 52, 55}, "CMajor", true},       // second pass, root position
        {{64, 67, 72}, "CMajor", true},       // first inversion E G C
        {{67, 72, 76}, "CMajor", true},       // second inversion G C E
        {{1, 5, 8}, "C#Major", true},         // 2 + 5 = 7 fits
        {{0, 3, 6}, "Cdim", true},            // "Diminished" never fits 7
        {{60, 67}, "G4", true},               // "4" first inversion comes before "5"
        {{0, 7}, "C5", true},
        {{0, 4, 7, 11}, "Cmaj7", true},
        {{0, 3, 7, 11}, "Cmin7", true},
        {{0, 3, 7, 10}, "D#maj6", true},      // third inversion of maj6 on D#
        {{0, 4, 7, 14}, "Cadd9", true},
        {{0, 1, 2, 3, 4}, "Chord", false},    // five notes
        {{0, 6}, "Chord", false},            // a tritone is no interval of the list
        {{0, 1}, "C#M7", true},              // M7 inverted
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool found = false;
        EXPECT_EQ(c.name, v.Name(c.notes, 7, "Chord", &found));
        EXPECT_EQ(c.found, found);
    }
    EXPECT_EQ("Dyad", v.Name({0, 6}, 7, "Dyad"));
    EXPECT_EQ("Dy", v.Name({0, 6}, 2, "Dyad"));
    EXPECT_EQ("", v.Name({0, 6}, 7, nullptr));
}

TEST(ChordRecognition, RecognizeReportsTheInversion)
{
    Vocabulary v;
    int inversion = 7;
    const int wrongCount[] = {0, 4};
    EXPECT_FALSE(v.list[9]->Recognize(wrongCount, 2, &inversion));
    EXPECT_EQ(-1, inversion);
    const int second[] = {67, 72, 76};
    EXPECT_TRUE(v.list[9]->Recognize(second, 3, &inversion));
    EXPECT_EQ(2, inversion);
    const int shifted[] = {60, 64, 67};
    EXPECT_FALSE(v.list[9]->Matches(shifted, 3)); // values compared directly
}

TEST(ChordRecognition, NegativeRootsWrapIntoTheOctave)
{
    Vocabulary v;
    char dest[8];
    v.list[9]->GetName(-1, dest, 7);
    EXPECT_STREQ("BMajor", dest);
    v.list[9]->GetName(-12, dest, 7);
    EXPECT_STREQ("CMajor", dest);
}

// When no alias fits, the last one is cut to the size: dest holds exactly size + 1 bytes
// (heap blocks of that size, so the address checker sees any byte beyond).
TEST(ChordRecognition, NameIsCutToTheDestinationSize)
{
    Vocabulary v;
    struct Case { int chord; int root; int size; const char* name; };
    const Case cases[] = {
        {13, 1, 3, "C#d"},    // "C#dim" (5) does not fit 3
        {13, 0, 3, "Cdi"},
        {13, 0, 4, "Cdim"},
        {9, 10, 4, "A#ma"},
        {9, 0, 1, "C"},
        {22, 1, 1, "C"},     // the note name itself cut
        {0, 0, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto dest = std::make_unique<char[]>(size_t(c.size) + 1);
        v.list[size_t(c.chord)]->GetName(c.root, dest.get(), c.size);
        EXPECT_STREQ(c.name, dest.get());
    }
    auto tiny = std::make_unique<char[]>(3);
    const int notes[] = {0, 6};
    NameChord(v.list.data(), int(v.list.size()), notes, 2, tiny.get(), 2, "Dyad");
    EXPECT_STREQ("Dy", tiny.get());
}

class EngineChords : public enginetest::EngineFixture
{
};

TEST_F(EngineChords, EngineBuildsTheVocabularyAtStart)
{
    CMidiSynthEngine* engine = StartEngine();
    ASSERT_EQ(23, engine->GetChordDefinitionCount());
    EXPECT_STREQ("min7", engine->GetChordDefinition(22)->GetAlias(0));
    EXPECT_EQ(nullptr, engine->GetChordDefinition(23));
    const int notes[] = {64, 67, 72};
    char dest[8];
    EXPECT_TRUE(engine->GetChordName(notes, 3, dest, 7, "Chord"));
    EXPECT_STREQ("CMajor", dest);
}
