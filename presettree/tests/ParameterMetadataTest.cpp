/*
 * Checks how parameter metadata is read from XML fixtures and looked up afterwards. The fixture
 * class loads one file under the name EdgeSet before a test and hands out pointers into the loaded
 * set, so the tests can follow the data from set to chunk to parameter definition, and on to value
 * lists, embedded chunks and item types. Loaded sets sit in a registry shared by the whole
 * program, which is why it is emptied around the tests that load. The loading test works without
 * the fixture class and catches message boxes in a shared vector; resource strings are tested on
 * an object of their own.
 */
#include "presettree/ParameterMetadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/Hash.h"
#include "foundation/MessageBox.h"
#include "foundation/Text.h"

namespace
{
// Outlives a single test, so a test that indexes into it has to clear it first.
std::vector<std::string> g_messages;
// Takes the dialog's place: it copies the text into the vector and answers OK at once, so a load
// that reports a problem can go on without a user.
int RecordMessage(const SMessageBoxRequest& request, void*)
{
    g_messages.push_back(request.text);
    return kMessageBoxResultOk;
}

// Returns a temporary, so a c_str() taken from it inside a call is valid until that full
// expression ends. A path needed later has to be stored, as newer is in the loading test.
std::string Fixture(const char* name) { return std::string(VELMORA_TEST_DATA_DIR) + "/" + name; }

class ParameterMetadataTest : public ::testing::Test
{
protected:
    // Google Test skips the test body when SetUp fails fatally, so the tests can use set and layer
    // without checking them for null.
    void SetUp() override
    {
        // A lookup by name keeps the first set registered, so an EdgeSet left from before would
        // hide the one loaded here.
        FreeParameterMetadata();
        // A global that outlives the test; it is set before the load so that reading runs under
        // the same value whichever test ran earlier.
        NoteOctaveOffset = -1;
        ASSERT_TRUE(LoadParameterMetadata(Fixture("metadata-edges.xml").c_str(), nullptr, "EdgeSet"));
        set = GetParameterMetadata("EdgeSet");
        ASSERT_NE(nullptr, set);
        layer = set->FindChunk("Layer");
        ASSERT_NE(nullptr, layer);
    }
    void TearDown() override { FreeParameterMetadata(); }

    // Both point into registry data and must not be used once FreeParameterMetadata has run.
    CParameterMetadata* set = nullptr;
    CParameterChunk* layer = nullptr;
};
}  // namespace

// Type words map to fixed numbers with regard to case: "continuous" gives 0, while "Continuous"
// gives 16, as null does. A condition is split into id, operator and value, with 0 as the operator
// code when the operator is not one it knows.
TEST(ParameterTypes, ParseTypeAndConditions)
{
    EXPECT_EQ(0, ParseParameterType("continuous"));
    EXPECT_EQ(10, ParseParameterType("dynamiclist"));
    EXPECT_EQ(15, ParseParameterType("host"));
    EXPECT_EQ(16, ParseParameterType("Continuous"));
    EXPECT_EQ(16, ParseParameterType(nullptr));

    struct Case { const char* text; const char* id; int op; int value; };
    // The operator codes seen here are 1 for ==, 3 for >= and 4 for <. "!=" has no code of its own
    // and gives 0, though its value 5 is still read. An id is cut to eight characters, so
    // LongParameterId becomes LongPara.
    const Case cases[] = {
        {"Mode >= 2", "Mode", 3, 2},
        {"Mode 2", "Mode", 0, 0},          // two tokens: the value stays unset
        {"Mode =< 2", "Mode", 0, 2},       // unknown operator leaves 0
        {"LongParameterId == 1", "LongPara", 1, 1},
        {"a < -3", "a", 4, -3},
        {"a != 5", "a", 0, 5},
    };
    for (const Case& c : cases)
    {
        // Made anew for every case: "Mode 2" leaves the value alone, so a reused object would
        // still show the number from the case before.
        SPersistCondition cond;
        ParsePersistCondition(c.text, &cond);
        EXPECT_STREQ(c.id, cond.parameterId) << c.text;
        EXPECT_EQ(c.op, cond.op) << c.text;
        EXPECT_EQ(c.value, cond.value) << c.text;
    }
    // Filled beforehand so that an untouched condition can be told from a reset one: empty text
    // returns without a change, while null clears the id.
    SPersistCondition keep;
    keep.op = 4;
    StrCopy(keep.parameterId, "x", 31);
    ParsePersistCondition("", &keep);
    EXPECT_STREQ("x", keep.parameterId);
    EXPECT_EQ(4, keep.op);
    ParsePersistCondition(nullptr, &keep);
    EXPECT_STREQ("", keep.parameterId);
}

TEST_F(ParameterMetadataTest, SetBasics)
{
    EXPECT_TRUE(set->IsLoaded());
    EXPECT_EQ(71, set->GetVersion());
    EXPECT_STREQ("EdgeSet", set->GetName());
    EXPECT_EQ(9, set->GetNumberOfChunks());
    // The master chunk is counted among the nine and stands last, at position 8, so a loop over
    // the chunks meets it too.
    EXPECT_EQ(set->GetMasterChunk(), set->GetChunk(set->GetNumberOfChunks() - 1));
    EXPECT_EQ(set->GetMasterChunk(), set->FindChunk("Master"));
    EXPECT_EQ(67, set->GetMasterChunk()->GetChunkType());
    EXPECT_EQ(nullptr, set->FindChunk("Nothing"));
    EXPECT_EQ(0, set->FindChunk("Insert FX")->GetChunkType());
    EXPECT_EQ(62, layer->GetChunkType());
    EXPECT_STREQ("EdgeSet", layer->GetMetadataName());
    // Without a catalogue product the list stays empty, and is asked for only once.
    EXPECT_TRUE(layer->GetVideoTutorialLinks().empty());
    EXPECT_EQ(&layer->GetVideoTutorialLinks(), &layer->GetVideoTutorialLinks());
}

TEST_F(ParameterMetadataTest, DisplayTypesAndValueLists)
{
    // Display types resolve to numbers, and an unknown name gives 0 instead of an error. Value
    // lists answer an unknown name with null.
    EXPECT_EQ(2, set->FindDisplayType("Time"));  // the first entry wins
    EXPECT_EQ(5, set->FindDisplayType("Freq"));
    EXPECT_EQ(0, set->FindDisplayType("Nope"));
    // A text of digits picks a list by number instead of by name; a number with no list behind it,
    // such as 99, gives null.
    EXPECT_STREQ("MidiNotes", set->FindValueList("3")->GetName());
    EXPECT_STREQ("OnOff", set->FindValueList("")->GetName());
    EXPECT_EQ(nullptr, set->FindValueList("99"));
    EXPECT_EQ(nullptr, set->FindValueList("Nope"));
    const CParameterValueList* shapes = set->FindValueList("Shapes");
    ASSERT_NE(nullptr, shapes);
    EXPECT_FALSE(shapes->IsDynamic());
    // Separators and hidden items count too: items 1 and 2 are such entries and still take up
    // positions in the list.
    ASSERT_EQ(5, shapes->GetItemCount());
    const SValueListItem* sine = shapes->GetItem(0);
    // The stored name holds both texts, parted by a backslash and a percent sign: "Sine Wave\%Sin"
    // gives the display text "Sine Wave" and the short text "Sin".
    EXPECT_STREQ("Sine Wave\\%Sin", sine->storedName);
    EXPECT_STREQ("Sine Wave", sine->displayText);
    EXPECT_STREQ("Sin", sine->shortText);
    EXPECT_STREQ("Basic", sine->menuGroup);
    EXPECT_EQ(HashStringNoCase("SINE"), sine->idHash);
    EXPECT_TRUE(shapes->GetItem(1)->separator);
    EXPECT_FALSE(shapes->GetItem(2)->visible);
    // An item's index here can differ from its position: item 2 has 7, while item 3 has 3.
    EXPECT_EQ(7, shapes->GetItem(2)->multiViewIndex);
    EXPECT_EQ(3, shapes->GetItem(3)->multiViewIndex);
    EXPECT_EQ(0u, shapes->GetItem(3)->idHash);
    EXPECT_TRUE(set->FindValueList("MidiNotes")->IsDynamic());
    EXPECT_EQ(128, set->FindValueList("MidiNotes")->GetItemCount());
    EXPECT_EQ(0, set->FindValueList("Unfilled")->GetItemCount());
}

TEST_F(ParameterMetadataTest, ParameterDefinitionsOfAChunk)
{
    // Thirteen parameters of the chunk's own at 0 to 12, plus the four that E1 brings in at 13 to
    // 16.
    EXPECT_EQ(17, layer->GetNumberOfParameters());
    const SParameterDefinition* sw0 = layer->GetParameterDefinition(0);
    EXPECT_EQ(2, sw0->type);  // isDiscrete="yes" on the chunk
    EXPECT_FALSE(sw0->persist);
    // A discrete value is stored as position x 128, so 128 values have the range 127 and reach 127
    // x 128 = 16256 at the top.
    EXPECT_EQ(128.0f, sw0->scale);
    EXPECT_EQ(127.0f, sw0->range);
    EXPECT_EQ(128, sw0->numberOfValues);
    // Both elements with the id keep their positions; lookups find the later one.
    EXPECT_STREQ("sw", layer->GetParameterDefinition(1)->id);
    EXPECT_EQ(1, layer->FindParameterIndex("sw"));
    EXPECT_STREQ("Switch again", layer->FindParameterDefinition("sw")->name);

    EXPECT_EQ(60, layer->FindParameterDefinition("nt")->defaultValue);
    EXPECT_EQ(-1, layer->FindParameterDefinition("nn")->defaultValue);
    EXPECT_EQ(12, layer->FindParameterDefinition("n2")->defaultValue);
    const SParameterDefinition* sh = layer->FindParameterDefinition("sh");
    EXPECT_EQ(3, sh->defaultValue);
    // The count comes from the value list's five items, and the range is one less, as positions
    // run from 0 to 4.
    EXPECT_EQ(5, sh->numberOfValues);
    EXPECT_EQ(4.0f, sh->range);
    EXPECT_EQ(0, sh->displayType);
    // The definition points at the set's own list, so it depends on the set staying loaded.
    EXPECT_EQ(set->FindValueList("Shapes"), sh->valueList);

    const SParameterDefinition* el = layer->FindParameterDefinition("el3");
    // An array element knows its index and the position of the parameter that holds the array's
    // size; a parameter outside any array has the index -1.
    EXPECT_EQ(3, el->arrayIndex);
    EXPECT_EQ(layer->FindParameterIndex("cnt"), el->arraySizePosition);
    EXPECT_EQ(layer->FindParameterIndex("sh"), el->relatedPosition);
    EXPECT_EQ(-1, layer->FindParameterDefinition("cnt")->arrayIndex);

    const SParameterDefinition* lbl = layer->FindParameterDefinition("lbl");
    EXPECT_EQ(8, lbl->type);
    EXPECT_EQ(24, lbl->maxLength);
    // A text parameter keeps its default in defaultText and leaves the numeric default at 0.
    EXPECT_STREQ("Layer", lbl->defaultText);
    EXPECT_EQ(0, lbl->defaultValue);
    EXPECT_EQ(32, layer->FindParameterDefinition("hst")->maxLength);
    EXPECT_EQ(16256.0f, layer->FindParameterDefinition("hst")->scale);

    const SParameterDefinition* md = layer->FindParameterDefinition("md");
    // The parsed form of "cnt >= 2", with 3 as the code for >=.
    EXPECT_STREQ("cnt", md->persistCondition.parameterId);
    EXPECT_EQ(3, md->persistCondition.op);
    EXPECT_EQ(2, md->persistCondition.value);
    EXPECT_TRUE(layer->FindParameterDefinition("gl")->global);
    EXPECT_STREQ("Some Setting", layer->FindParameterDefinition("gl")->globalParameter);
    EXPECT_FALSE(md->global);
    // The same 16 that ParseParameterType gives for a word it does not know; the parameter stays
    // in the chunk with a scale of 1.
    EXPECT_EQ(16, layer->FindParameterDefinition("wt")->type);
    EXPECT_EQ(1.0f, layer->FindParameterDefinition("wt")->scale);

    // "1" is not a true text: the Arpeggiator's parameter stays continuous.
    EXPECT_EQ(0, set->FindChunk("Arpeggiator")->GetParameterDefinition(0)->type);
    // The LFO's chunk has numberOfModulators: untyped parameters are modulateable.
    const CParameterChunk* lfo = set->FindChunk("LFO");
    EXPECT_EQ(1, lfo->GetParameterDefinition(0)->type);
    EXPECT_EQ(2, lfo->GetParameterDefinition(0)->displayType);
    EXPECT_STREQ("Att", lfo->GetParameterDefinition(0)->shortName);
    const SParameterDefinition* dec = lfo->FindParameterDefinition("Dec");
    // The default is held in stored units: 8192 is 2 x the scale of 4096.
    EXPECT_EQ(8192, dec->defaultValue);
    EXPECT_EQ(4096.0f, dec->scale);
    EXPECT_EQ(1.0f, dec->range);
    EXPECT_STREQ("Decay", dec->shortName);
    // The LFO has four parameters, so 4 is the first position past the end. Positions outside the
    // range give null on both sides.
    EXPECT_EQ(nullptr, lfo->GetParameterDefinition(4));
    EXPECT_EQ(nullptr, lfo->GetParameterDefinition(-1));
}

TEST_F(ParameterMetadataTest, EmbeddedChunks)
{
    // E1 of type LFO adds its parameters at consecutive positions after the chunk's own.
    EXPECT_EQ(13, layer->FindParameterIndex("E1Att"));
    EXPECT_EQ(14, layer->FindParameterIndex("E1Dec"));
    EXPECT_EQ(15, layer->FindParameterIndex("E1bp"));
    EXPECT_EQ(16, layer->FindParameterIndex("E1am"));
    EXPECT_EQ(20, layer->FindParameterDefinition("E1Att")->defaultValue);
    EXPECT_EQ(20, layer->FindParameterDefinition("E1Dec")->defaultValue);  // stored units, not x 4096
    EXPECT_EQ(64, layer->FindParameterDefinition("E1am")->defaultValue);
    EXPECT_STREQ("Env:Attack", layer->FindParameterDefinition("E1Att")->name);
    EXPECT_STREQ("Env:Att", layer->FindParameterDefinition("E1Att")->shortName);
    EXPECT_TRUE(layer->FindParameterDefinition("E1Att")->persist);  // the LFO definition persists, not the Layer
    EXPECT_EQ(13, layer->FindPrefixedParameterIndex("E1", "Att"));

    ASSERT_EQ(1, layer->GetNumberOfEmbeddedChunks());  // the later and missing types are skipped
    const SEmbeddedChunk* e1 = layer->FindEmbeddedChunk("E1");
    ASSERT_NE(nullptr, e1);
    EXPECT_EQ(13, e1->firstParameter);
    EXPECT_STREQ("E1bp", e1->bypassId);
    EXPECT_EQ(15, e1->bypassPosition);
    EXPECT_EQ(16, e1->amountPosition);
    EXPECT_EQ(0, e1->bipolarPosition);
    EXPECT_EQ(2, e1->modulationSource);  // "AE1" found without regard to case
    EXPECT_EQ(set->FindChunk("LFO"), e1->description);
    // An embedded definition leads back to its entry, and so to the bypass and amount positions
    // kept there.
    EXPECT_EQ(e1, layer->FindParameterDefinition("E1Dec")->embeddedEntry);
}

TEST_F(ParameterMetadataTest, BaseDescriptions)
{
    const CParameterChunk* echo = set->FindChunk("Echo");
    // Fatal on purpose: with fewer parameters the definition fetched next could be null and would
    // be read through.
    ASSERT_EQ(2, echo->GetNumberOfParameters());
    EXPECT_STREQ("a", echo->GetParameterDefinition(0)->id);
    EXPECT_EQ(1, echo->FindParameterIndex("tm"));
    EXPECT_EQ(1, echo->GetParameterDefinition(1)->type);
    // A base that is read later is not valid: nothing is inherited.
    const CParameterChunk* reverb = set->FindChunk("Reverb");
    ASSERT_EQ(1, reverb->GetNumberOfParameters());
    EXPECT_EQ(0, reverb->FindParameterIndex("r"));
}

TEST_F(ParameterMetadataTest, ItemTypes)
{
    const CParameterChunk* sources = set->FindChunk("Modulation Sources");
    ASSERT_EQ(2, sources->GetNumberOfItemTypes());
    EXPECT_EQ(set->FindChunk("LFO"), sources->GetItemType(0)->description);
    // An item type whose description is not found keeps its place in the list, so code that walks
    // the types has to expect a null description.
    EXPECT_EQ(nullptr, sources->GetItemType(1)->description);
    EXPECT_STREQ("LFO %u", sources->GetItemType(0)->nameTemplate);
    EXPECT_STREQ("LFO %u", sources->GetItemType(0)->shortNameTemplate);
    EXPECT_STREQ("xx%u", sources->GetItemType(1)->idTemplate);
    EXPECT_EQ(3, sources->GetNumberOfItems());
    EXPECT_EQ(8, sources->GetMaxItems());
    EXPECT_FALSE(sources->GetAppendDotToItemId());
    // The argument is a type number and not a position: 9 finds the entry at position 0.
    EXPECT_EQ(sources->GetItemType(0), sources->FindItemType(9));
    EXPECT_EQ(nullptr, sources->FindItemType(10));
    EXPECT_TRUE(layer->GetAppendDotToItemId());
    EXPECT_FALSE(layer->HasItemTypes());
}

TEST_F(ParameterMetadataTest, MasterDescription)
{
    const CParameterChunk* master = set->GetMasterChunk();
    EXPECT_STREQ("Master", master->GetName());
    ASSERT_EQ(8, master->GetNumberOfParameters());
    const SParameterDefinition* vol = master->FindParameterDefinition("mvlm");
    EXPECT_FALSE(vol->persist);  // read from the Parameter element itself
    EXPECT_EQ(100, vol->defaultValue);
    EXPECT_EQ(0, master->FindParameterDefinition("mtun")->defaultValue);
    EXPECT_EQ(2, master->FindParameterDefinition("mdl2")->defaultValue);
    const SParameterDefinition* dsc = master->FindParameterDefinition("dsc");
    EXPECT_EQ(2, dsc->type);
    EXPECT_STREQ("", dsc->shortName);
    EXPECT_FALSE(dsc->global);
    const SEmbeddedChunk* l1 = master->FindEmbeddedChunk("L1");
    ASSERT_NE(nullptr, l1);
    EXPECT_EQ(5, l1->modulationSource);
    // Positions 0 to 3 lie before L1Att, so the master chunk takes embedded parameters in the same
    // way as Layer does.
    EXPECT_EQ(4, master->FindParameterIndex("L1Att"));
}

TEST(ParameterMetadataLoading, VersionsAndFailures)
{
    FreeParameterMetadata();
    g_messages.clear();
    // Installed before the first load, since the refused versions below report through a message
    // box.
    SetMessageBoxHandler(RecordMessage, nullptr);
    // Wrong versions of the current set: refused but reported as read.
    const std::string newer = Fixture("metadata-newer.xml");
    // True does not mean that the set is there: a file refused for its version also returns true,
    // so callers have to ask GetParameterMetadata.
    EXPECT_TRUE(LoadParameterMetadata(newer.c_str(), nullptr, "Velmora3"));
    EXPECT_EQ(nullptr, GetParameterMetadata("Velmora3"));
    EXPECT_TRUE(LoadParameterMetadata(Fixture("metadata-older.xml").c_str(), nullptr, "Velmora3"));
    EXPECT_EQ(nullptr, GetParameterMetadata("Velmora3"));
    ASSERT_EQ(2u, g_messages.size());
    const std::string expected = std::string("Newer parameter metadata file found at: \n\n") + newer +
                                 "\n\nPlease reinstall " + kApplicationTitle;
    // The message text is limited to 255 characters, so a long fixture path cuts off the end of
    // the expected text as well.
    EXPECT_EQ(expected.substr(0, 255), g_messages[0]);
    // rfind with position 0 can match at the very start alone, which makes it a test for the
    // prefix.
    EXPECT_EQ(0u, g_messages[1].rfind("Older parameter metadata file found at: ", 0));
    // Earlier-generation sets are read whatever their version.
    EXPECT_TRUE(LoadParameterMetadata(Fixture("metadata-newer.xml").c_str(), nullptr, "Velmora"));
    ASSERT_NE(nullptr, GetParameterMetadata("Velmora"));
    EXPECT_EQ(72, GetParameterMetadata("Velmora")->GetVersion());
    // A set loaded again is registered beside the first; lookups keep the first.
    CParameterMetadata* first = GetParameterMetadata("Velmora");
    EXPECT_TRUE(LoadParameterMetadata(Fixture("metadata-edges.xml").c_str(), nullptr, "Velmora"));
    EXPECT_EQ(first, GetParameterMetadata("Velmora"));

    // Unlike a refused version, a file that cannot be parsed or opened, or a null path, returns
    // false.
    EXPECT_FALSE(LoadParameterMetadata(Fixture("metadata-broken.xml").c_str(), nullptr, "Broken"));
    EXPECT_FALSE(LoadParameterMetadata(Fixture("no-such-file.xml").c_str(), nullptr, "Broken"));
    EXPECT_FALSE(LoadParameterMetadata(nullptr, nullptr, "Broken"));
    // Entries 0 and 1 are the two version messages. The loads under the name Velmora added none,
    // so entry 2 comes from the first load that failed.
    EXPECT_EQ(0u, g_messages[2].rfind("Could not read parameter metadata file: \n", 0));
    SetMessageBoxHandler(nullptr, nullptr);
    EXPECT_EQ(nullptr, GetParameterMetadata("Broken"));
    // A file without a needed section behaves like a refused version: true is returned, but
    // nothing is registered.
    EXPECT_TRUE(LoadParameterMetadata(Fixture("metadata-missing-section.xml").c_str(), nullptr, "Partial"));
    EXPECT_EQ(nullptr, GetParameterMetadata("Partial"));
    FreeParameterMetadata();
    EXPECT_EQ(nullptr, GetParameterMetadata("Velmora"));
}

TEST(ResourceStrings, LoadAndFind)
{
    CResourceStrings strings;
    // A failed load leaves the object usable: lookups give null, and the same object can load
    // another file afterwards.
    EXPECT_FALSE(strings.Load(Fixture("no-such-strings.xml").c_str()));
    EXPECT_EQ(nullptr, strings.Find("Cutoff"));
    ASSERT_TRUE(strings.Load(Fixture("resource-strings.xml").c_str()));
    EXPECT_EQ(4, strings.GetCount());
    // Ids are found without regard to case. A description that an entry lacks comes back as null
    // and not as empty text.
    const SResourceString* cutoff = strings.Find("CUTOFF");
    ASSERT_NE(nullptr, cutoff);
    EXPECT_STREQ("Filter cutoff frequency", cutoff->GetShortDescription());
    const SResourceString* reso = strings.Find("Reso");
    ASSERT_NE(nullptr, reso);
    EXPECT_STREQ("Resonance (later)", reso->GetName());  // a later entry of the same id wins
    EXPECT_EQ(nullptr, reso->GetLongDescription());
    EXPECT_EQ(nullptr, strings.Find("missing"));
}
