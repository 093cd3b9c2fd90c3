// Dynamic objects, controller mappings, pattern nodes, keyboard usage and unused sources.
#include <cstring>
#include <string>

#include "presettree/tests/TreeFixture.h"

#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ControllerMappings.h"
#include "samples/DynamicObject.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ModulationSource.h"

using treetest::TreeTest;

namespace
{
// The null ends the list. Positions are the stored values, so "backward" is 1 and "alternate" is
// 2.
const char* const kModes[] = {"forward", "backward", "alternate", nullptr};

// Holds the values of one "region" object. The getters and setters take a property's position in
// the schema, which is the order of the Add calls in SetUp: 0 lokey, 1 tune, 2 direction, 3
// sample, 4 pitch_keycenter, 5 sequence. Changing that order means changing the numbers here too.
class CTestObject : public CDynamicObject
{
public:
    explicit CTestObject(CPropertySchema* schema) : CDynamicObject(schema) {}
    const char* GetTextValue(int i) override { return i == 3 ? text.c_str() : nullptr; }
    std::vector<int32_t>* GetListValue(int i) override { return i == 5 ? &list : nullptr; }
    // The index goes straight into ints, so it must lie between 0 and 5. Notes and enum positions
    // are kept here as well as plain integers.
    int32_t GetIntValue(int i) override { return ints[i]; }
    // The index can be ignored because tune is the schema's one float property.
    float GetFloatValue(int) override { return value; }
    bool SetTextValue(int, const char* t, bool notify) override
    {
        text = t;
        // Reports position 3 whatever index came in, as sample is the schema's one text property.
        NotifyPropertyChanged(notify, 3);
        return true;
    }
    bool SetIntValue(int i, int32_t v, bool notify) override
    {
        ints[i] = v;
        NotifyPropertyChanged(notify, i);
        return true;
    }
    // Stores the value without telling the listener, whatever the notify argument says; the text
    // and integer setters do report.
    bool SetFloatValue(int, float v, bool) override
    {
        value = v;
        return true;
    }
    int GetChildCount() override { return child ? 1 : 0; }
    CDynamicObject* GetChild(int) override { return child; }

    int32_t ints[6] = {};
    float value = 0.0f;
    std::string text;
    std::vector<int32_t> list;
    // Not owned: the test that sets it keeps the child alive for as long as the parent is used.
    CDynamicObject* child = nullptr;
};

// Remembers the latest reported index and counts the reports; last stays -1 until the first one.
struct SCountingListener : CDynamicObjectListener
{
    void OnPropertyChanged(CDynamicObject*, int index) override { last = index, ++calls; }
    int last = -1;
    int calls = 0;
};

class DynamicObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture neither keeps nor deletes this pointer. Tests reach the schema by name
        // through the registry, which TearDown frees, so each test starts with a fresh one.
        auto* schema = new CPropertySchema("region");
        schema->AddIntProperty("lokey", "Key Mapping", kPropertyInteger, 0, 127, 0);
        schema->AddFloatProperty("tune", "Pitch", -100.0f, 100.0f, 0.0f);
        // The default of 1 is "backward", which is what an unknown mode name falls back to in the
        // tests.
        schema->AddEnumProperty("direction", "Sample Playback", kModes, 1);
        schema->AddTextProperty("sample", "Sample Playback", 255);
        schema->AddIntProperty("pitch_keycenter", "Key Mapping", kPropertyNote, 0, 127, 60);
        schema->AddIntProperty("sequence", "Other", kPropertyIntegerList, 0, 0, 0);
        GetPropertySchemaRegistry()->RegisterSchema(schema);
    }
    void TearDown() override { FreePropertySchemaRegistry(); }
    CPropertySchema* Schema() { return GetPropertySchemaRegistry()->FindSchema("region"); }
};
}  // namespace

TEST_F(DynamicObjectTest, NamesAreFoundWithoutRegardToCaseButSchemasAreNot)
{
    ASSERT_NE(nullptr, Schema());
    EXPECT_EQ(nullptr, GetPropertySchemaRegistry()->FindSchema("Region"));
    EXPECT_EQ(0, Schema()->FindPropertyIndex("LoKey"));
    EXPECT_EQ(-1, Schema()->FindPropertyIndex("hikey"));
    // The maximum is the last usable position: three names give 2, and the closing null does not
    // count.
    EXPECT_EQ(2, Schema()->FindProperty("direction")->maximum);
}

// Each case sets a property from text and reads it back as text. Numbers outside the range are
// clamped (300 gives 127, -5 gives 0), text that is no number gives 0, 2.6 reads back rounded as
// 3, and an unknown mode gives the default. The setter returns true even when it had to adjust the
// value.
TEST_F(DynamicObjectTest, TextSettersClampAndFallBack)
{
    CTestObject object(Schema());
    SCountingListener listener;
    object.SetListener(&listener);
    const struct
    {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {{"lokey", "300", "127"}, {"lokey", "-5", "0"},  {"lokey", "abc", "0"},
                 {"tune", "2.6", "3"},    {"tune", "500", "100"}, {"direction", "alternate", "alternate"},
                 {"direction", "sideways", "backward"}, {"sample", "piano.wav", "piano.wav"},
                 {"pitch_keycenter", "61", "C#4"}};
    for (const auto& c : cases)
    {
        EXPECT_TRUE(object.SetPropertyFromText(c.name, c.text, true)) << c.name;
        char out[64] = {};
        EXPECT_TRUE(object.GetPropertyText(c.name, out, 63)) << c.name;
        // For the note, this loop checks only that setting and reading succeed; the link between
        // name and number is checked after it.
        if (std::strcmp(c.name, "pitch_keycenter") != 0)
        {
            EXPECT_STREQ(c.expected, out) << c.name << " " << c.text;
        }
    }
    EXPECT_TRUE(object.SetPropertyFromText("pitch_keycenter", "C4", false));
    // Read by position 4, past the text conversion, to show that the name C4 is stored as 60.
    EXPECT_EQ(60, object.GetIntValue(4));
    EXPECT_GT(listener.calls, 0);
    EXPECT_FALSE(object.SetPropertyFromText("nothing", "1", true));
    EXPECT_FALSE(object.SetPropertyFromText("", "1", true));
    // The buffer starts with known text so that a failed read can be seen to leave it untouched.
    char out[16] = "keep";
    EXPECT_FALSE(object.GetPropertyText("nothing", out, 15));
    EXPECT_STREQ("keep", out);
}

// Setting a list from text appends: "1,2" and then "3" give "1,2,3". Differs passes over lists, so
// a with three entries equals b with none until an integer is changed. Objects of different
// schemas differ.
TEST_F(DynamicObjectTest, IntegerListsGrowAndAreNotCompared)
{
    CTestObject a(Schema()), b(Schema());
    EXPECT_TRUE(a.SetPropertyFromText("sequence", "1,2", false));
    EXPECT_TRUE(a.SetPropertyFromText("sequence", "3", false));
    char out[32] = {};
    a.GetPropertyText("sequence", out, 31);
    EXPECT_STREQ("1,2,3", out);
    EXPECT_FALSE(a.Differs(&b));
    b.ints[0] = 5;
    EXPECT_TRUE(a.Differs(&b));
    // Built on the stack and not registered, so it must outlive the object c that refers to it.
    CPropertySchema other("group");
    CTestObject c(&other);
    EXPECT_TRUE(a.Differs(&c));
}

TEST_F(DynamicObjectTest, StateGoesDownToChildren)
{
    CTestObject parent(Schema()), child(Schema());
    parent.child = &child;
    // The call is made on the parent alone; the child is reached through GetChildCount and
    // GetChild.
    parent.SetStateRecursive(4);
    EXPECT_EQ(4, child.GetState());
}

// ---- Controller mappings, patterns and the factory ----------------------------------------------------

TEST_F(TreeTest, EveryRegisteredNodeClassMatchesTheInstalledMetadata)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    std::string problems;
    int built = 0;
    for (int i = 0; i < set->GetNumberOfChunks(); ++i)
    {
        CParameterChunk* d = set->GetChunk(i);
        CChunkInstance* node = d->CreateInstance(nullptr, "k1", d->GetName(), nullptr, 0, 0, nullptr);
        // Chunks for which no node is created are passed over, which is why the number built is
        // checked at the end.
        if (!node)
            continue;
        ++built;
        CheckNodeMatchesMetadata(node, problems);
        node->Release();
    }
    // Findings from all nodes gather in one string, so a single failure shows every mismatch at
    // once.
    EXPECT_EQ("", problems);
    EXPECT_GE(built, 25);
    // The opposite direction: a type with a registered creator must also have a chunk of its name
    // in the metadata.
    for (int type = 0; type < CT_COUNT; ++type)
    {
        if (GetChunkInstanceCreator(type))
        {
            EXPECT_NE(nullptr, set->FindChunk(GetChunkTypeName(type))) << GetChunkTypeName(type);
        }
    }
}

TEST_F(TreeTest, ControllerMappingsStoreTheirFourValues)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    // Created without a parent, so the test holds it and releases it at the end.
    CChunkInstance* mappings =
        set->FindChunk("Controller Mappings")->CreateInstance(nullptr, "CM", "Controller Mappings", nullptr, 0, 0, nullptr);
    ASSERT_NE(nullptr, mappings);
    auto* collection = dynamic_cast<CCollectionChunkInstance*>(mappings);
    ASSERT_NE(nullptr, collection);
    CChunkInstance* mapping = collection->AddNewItem(CT_CONTROLLER_MAPPING, -1, false, false);
    ASSERT_NE(nullptr, mapping);
    ASSERT_EQ(4, mapping->GetParameterCount());
    EXPECT_STREQ("g", mapping->GetParameter(3)->GetId());
    mapping->FindParameter("m")->SetValue(0.5f, false, false);
    QVChunkDataParser parser;
    mappings->WriteToParser(&parser, "CM");
    const int32_t stored = mapping->FindParameter("m")->GetValue();
    // Zeroed after writing, so that finding the stored value again proves it came from the parser
    // and did not simply stay in the node.
    mapping->FindParameter("m")->SetValue(0.0f, false, false);
    mappings->ReadFromParser(&parser, 71, 2, "CM");
    mappings->ApplyPendingValues();
    ASSERT_EQ(1, mappings->GetChildCount());
    // The child is fetched again from the collection, since reading may have replaced the node
    // that mapping points to.
    EXPECT_EQ(stored, mappings->GetChild(0)->FindParameter("m")->GetValue());
    mappings->Release();
}

TEST_F(TreeTest, PatternNodesAndTheirKeys)
{
    CArpeggiatorChunkInstance* arp = static_cast<CArpeggiatorChunkInstance*>(Layer()->GetArpeggiator());
    CSequencerChunkInstance* seq = static_cast<CSequencerChunkInstance*>(Layer()->GetSequencer());
    ASSERT_EQ(22, arp->GetParameterCount());
    ASSERT_EQ(31, seq->GetParameterCount());
    ASSERT_EQ(1, seq->GetPatterns()->GetChildCount());
    CChunkInstance* pattern = seq->GetPatterns()->GetChildAt(0);
    EXPECT_STREQ("1", pattern->GetKey());
    EXPECT_EQ(389, pattern->GetParameterCount());
    EXPECT_STREQ("bp", pattern->GetParameter(0)->GetId());
    EXPECT_STREQ("0v", pattern->GetParameter(4)->GetId());
    EXPECT_STREQ("name", pattern->GetParameter(388)->GetId());
    // Registering a second time must not add the parameters again, so the count stays at 389.
    pattern->RegisterParameters();
    EXPECT_EQ(389, pattern->GetParameterCount());
    CChunkInstance* arpPattern = arp->GetPatterns()->GetChildAt(0);
    ASSERT_NE(nullptr, arpPattern);
    EXPECT_EQ(196, arpPattern->GetParameterCount());
    // Keys begin with one character; 9 and A lie on either side of the change from digits to
    // letters.
    EXPECT_NE(nullptr, arpPattern->FindParameter("9t"));
    EXPECT_NE(nullptr, arpPattern->FindParameter("Av"));
    EXPECT_NE(nullptr, arpPattern->FindParameter("Vt"));
    const char* labels[4] = {};
    CParameter* parameters[4] = {};
    // There is room for four entries but two are filled, and the return value tells how many are
    // valid.
    EXPECT_EQ(2, seq->GetMainParameters(4, labels, parameters));
    EXPECT_STREQ("Gate", labels[0]);
    EXPECT_EQ(seq->FindParameter("sw"), parameters[1]);
    // A second pattern is added first, so that the reset has something to remove on its way back
    // to one.
    seq->GetPatterns()->AddNewItem(0, -1, false, true);
    seq->GetPatterns()->ResetToDefaults(true);
    EXPECT_EQ(1, seq->GetPatterns()->GetChildCount());
}

TEST_F(TreeTest, KeyboardUsageFollowsZonesAndDrumPatterns)
{
    int32_t keys[128];
    // Zone limits are set as fractions of 127, so 36/127 means key 36. Both ends belong to the
    // zone: 36 and 96 are in use, 35 and 97 are not.
    Layer()->FindParameter("kzls")->SetValue(36.0f / 127.0f, false, false);
    Layer()->FindParameter("kzhe")->SetValue(96.0f / 127.0f, false, false);
    root->GetKeyboardUsage(keys);
    EXPECT_EQ(0, keys[35]);
    // Only the lowest bit is compared, because a key's entry can carry further bits, as the value
    // 3 below shows.
    EXPECT_EQ(1, keys[36] & 1);
    EXPECT_EQ(1, keys[96] & 1);
    EXPECT_EQ(0, keys[97]);
    CSequencerChunkInstance* seq = static_cast<CSequencerChunkInstance*>(Layer()->GetSequencer());
    // List values are stored in steps of 128, so this selects entry 3, and the keys below are
    // scaled alike: 40 * 128 is key 40.
    seq->FindParameter("md")->SetPendingValue(3 * 128);
    seq->FindParameter("md")->ApplyPendingValue();
    CChunkInstance* pattern = seq->GetPatterns()->GetChildAt(0);
    pattern->FindParameter("sn")->SetPendingValue(40 * 128);
    pattern->FindParameter("sn")->ApplyPendingValue();
    pattern->FindParameter("en")->SetPendingValue(44 * 128);
    pattern->FindParameter("en")->ApplyPendingValue();
    root->GetKeyboardUsage(keys);
    // In this mode the pattern's range from 40 to 44 takes the place of the zone: 39 and 45 read 0
    // although both lie between 36 and 96. Key 40, the start of the range, has a second bit set,
    // giving 3, while 44 has just the first. The array is reused, so the call must also clear old
    // entries.
    EXPECT_EQ(3, keys[40]);
    EXPECT_EQ(1, keys[44]);
    EXPECT_EQ(0, keys[45]);
    EXPECT_EQ(0, keys[39]);
}

TEST_F(TreeTest, UnusedSourcesAreRemovedAndRoutingsFollow)
{
    CModulationSourceCollectionChunkInstance* sources = Layer()->GetSources();
    sources->AddNewItem(CT_ADSR_ENVELOPE, 0, false, true);  // unused, before the used ones
    ASSERT_EQ(3, sources->GetChildCount());
    // Removing the first entry moves the used sources up one place, which is the case where
    // routings could end up on the wrong source.
    Layer()->RemoveUnusedModulationSources(true, false);
    ASSERT_EQ(2, sources->GetChildCount());
    EXPECT_STREQ("ae1", sources->GetChildAt(0)->GetKey());
    // Both connections are checked in their parameters' own slots, and the last call then compares
    // the slots with the matrix, as the two must stay in step.
    EXPECT_EQ(37, Mod("L1.vovl")->GetModulationSlot(0)->source);
    EXPECT_EQ(38, Mod("L1.M.fs1.cf")->GetModulationSlot(0)->source);
    ExpectMatrixAndSlotsAgree();
}
