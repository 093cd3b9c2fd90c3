/*
 * Checks the lists of categories, attributes and styles that the synth engine offers for presets,
 * and how it rewrites category and attribute texts saved in earlier forms. Tests start an engine
 * through the fixture, then read its lists by reference or pass texts to the conversion helper.
 * That helper reaches the engine through its global instance, so StartEngine has to come first. A
 * custom category file has to be on disk before the engine starts.
 */
#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class PresetVocabulary : public enginetest::EngineFixture
{
protected:
    struct SResult
    {
        std::string categories, attributes;
    };
    // The engine rewrites both texts in place, so they are copied into writable buffers first. The
    // copies are unchecked: each input must stay below 2048 characters. The default length of 2047
    // leaves one byte for the terminator, and the default version pair 50/10 selects conversion.
    SResult Convert(const char* categories, const char* attributes, int version = 50, int subVersion = 10,
                    int length = 2047)
    {
        char c[2048], a[2048];
        std::strcpy(c, categories);
        std::strcpy(a, attributes);
        CMidiSynthEngine::PeekInstance()->ConvertPresetCategories(c, a, version, subVersion, length);
        return {c, a};
    }
    // A negative result means the text is not in the list; 0 is a valid index.
    static int Find(CMyStringList& list, const char* text) { return list.Find(text); }
};

} // namespace

TEST_F(PresetVocabulary, DefaultListsWithoutCategoryFile)
{
    CMidiSynthEngine* engine = StartEngine();
    CMyStringList& categories = engine->GetPresetCategories();
    ASSERT_GT(categories.GetCount(), 100);
    EXPECT_STREQ("Bass", categories.GetText(0));
    EXPECT_STREQ("\\Analog Bass", categories.GetText(1));
    // "Vocal" is followed by six sub-categories that end the list. Built-in sub-categories start
    // with a backslash and don't repeat their parent's name.
    EXPECT_STREQ("Vocal", categories.GetText(categories.GetCount() - 7));
    EXPECT_STREQ("\\Vocoded", categories.GetText(categories.GetCount() - 1));
    // "\Banjo" comes under two categories and is held once.
    int banjo = 0;
    for (int i = 0; i < categories.GetCount(); ++i)
        banjo += std::strcmp(categories.GetText(i), "\\Banjo") == 0;
    EXPECT_EQ(1, banjo);

    CMyStringList& attributes = engine->GetPresetAttributes();
    EXPECT_STREQ("Additive", attributes.GetText(0));
    EXPECT_GE(Find(attributes, "808"), 0);      // built in
    EXPECT_GE(Find(attributes, "Lo-Fi"), 0);
    // These are the earlier spellings that conversion replaces, for example "LoFi" by "Lo-Fi", so
    // the list must not offer them.
    for (const char* renamed : {"Phase Mod", "LoFi", "Chords", "Tempo Synced"})
        EXPECT_LT(Find(attributes, renamed), 0) << renamed;
    EXPECT_EQ(49, engine->GetPresetStyles().GetCount());
    EXPECT_STREQ("Acid", engine->GetPresetStyles().GetText(0));
    EXPECT_EQ(22, engine->GetOldPresetCategories().GetCount());
    EXPECT_STREQ("Vocal", engine->GetOldPresetCategories().GetText(21));
}

TEST_F(PresetVocabulary, CategoryFileGivesCategoriesWithTheirSubCategories)
{
    enginetest::WriteText(DataFolder() / "Resources" / "NKSCategories.txt",
                          "Synth Pad\\Warm\nBass\\Analog Bass\nBass\\Sub Bass\nOrgan\n");
    CMidiSynthEngine* engine = StartEngine();
    CMyStringList& categories = engine->GetPresetCategories();
    // Four lines give six entries: "Synth Pad" and "Bass" are added as parents, "Bass" just once
    // for its two lines. An assertion stops the test here, so the loop below can't index past a
    // shorter list.
    ASSERT_EQ(6, categories.GetCount());
    const char* expected[] = {"Bass", "Bass\\Analog Bass", "Bass\\Sub Bass", "Organ", "Synth Pad", "Synth Pad\\Warm"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(expected[i], categories.GetText(i));
}

TEST_F(PresetVocabulary, TypedNamesAreAddedSorted)
{
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_TRUE(engine->AddPresetAttribute("Aaa Custom"));
    // "808" is built in but not first in the default list; after an addition it leads, because
    // digits sort before letters.
    EXPECT_STREQ("808", engine->GetPresetAttributes().GetText(0));
    EXPECT_STREQ("Aaa Custom", engine->GetPresetAttributes().GetText(1)); // byte order
    EXPECT_TRUE(engine->AddPresetStyle("Zydeco"));
    EXPECT_TRUE(engine->AddPresetStyle("Acid"));
    CMyStringList& styles = engine->GetPresetStyles();
    // The 49 built-in styles plus "Zydeco" make 50. Adding the existing "Acid" succeeds without
    // creating a second entry.
    EXPECT_EQ(50, styles.GetCount());
    EXPECT_STREQ("Zydeco", styles.GetText(styles.GetCount() - 1));
    EXPECT_FALSE(engine->AddPresetStyle(""));
}

TEST_F(PresetVocabulary, ConvertsEarlierCategoryTexts)
{
    StartEngine();
    struct Case { const char* categories; const char* attributes; int version; const char* newCategories; const char* newAttributes; };
    // Each name ends with "%". Converting a category can also yield an attribute, as "Bass\Analog
    // Bass%" becomes "Bass\Synth%" plus "Analog%". Two names that convert to the same category are
    // both kept.
    const Case cases[] = {
        // flat form
        {"Bass%Lead%", "", 50, "Bass\\Synth%Synth Lead%", ""},
        {"Arpeggiated%", "", 50, "Synth Misc\\Melodic Sequences%", "Arpeggiated%"},
        {"Keys%Piano%", "", 50, "Piano/Keys%", ""},
        {"Bass%Lead", "", 50, "Bass\\Synth%", ""},           // the last name has no "%"
        {"Unknown%", "Dry%", 50, "Unknown%", "Dry%"},         // nothing found: the text stays
        {"Pluck%", "Chords%", 50, "Synth Misc%", "Chord%Stabs & Hits%"},
        // two-level form (a "\" or version 61 and above)
        {"Bass\\Analog Bass%", "", 50, "Bass\\Synth%", "Analog%"},
        {"Synth Pad\\Airy Pad%", "", 50, "Synth Pad%", "Airy%"},
        {"Bass%Bass\\Sub Bass%", "", 50, "Bass\\Synth%Bass\\Synth%", "Sub%"},
        {"Melodic Sequences%", "", 61, "Synth Misc\\Melodic Sequences%", ""},
        {"Organ%", "Digital%", 61, "Organ\\Synth%", "Digital%"},
        {"Pad\\Bass%", "", 50, "Pad\\Bass%", ""},              // "Bass%" not at a name's start
        // attributes renamed in both forms
        {"Pad%", "LoFi%Phase Mod%", 50, "Synth Pad%", "Lo-Fi%FM%"},
        {"Synth Lead%", "Tempo Synced%", 61, "Synth Lead%", "Tempo-synced%"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.categories);
        const SResult r = Convert(c.categories, c.attributes, c.version);
        EXPECT_EQ(c.newCategories, r.categories);
        EXPECT_EQ(c.newAttributes, r.attributes);
    }
    // Sub-version 15 is the current form.
    const SResult current = Convert("Bass%", "LoFi%", 50, 15);
    EXPECT_EQ("Bass%", current.categories);
    EXPECT_EQ("LoFi%", current.attributes);
    // The texts stay within the length.
    const SResult cut = Convert("Bass%", "", 50, 10, 8);
    // The full result "Bass\Synth%" has 11 characters; a length of 8 keeps the first eight,
    // cutting inside the name and losing the closing "%".
    EXPECT_EQ("Bass\\Syn", cut.categories);
}
