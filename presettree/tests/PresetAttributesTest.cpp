// Automatic preset metadata: name codes, tree content, controller descriptions.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "foundation/Text.h"
#include "presettree/ChunkFactory.h"
#include "presettree/tests/TestNodes.h"
#include "presettree/tests/TreeFixture.h"

namespace
{
using testnodes::CTestKeyedNode;
using testnodes::CTestSequencerNode;

// A tree whose layers carry stand-in arpeggiators and sequencers, and oscillator stand-ins on request.
class PresetAttributesTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        m_saved[0] = GetChunkInstanceCreator(CT_ARPEGGIATOR);
        m_saved[1] = GetChunkInstanceCreator(CT_SEQUENCER);
        SetChunkInstanceCreator(CT_ARPEGGIATOR, testnodes::MakeTestArpeggiator);
        SetChunkInstanceCreator(CT_SEQUENCER, testnodes::MakeTestSequencer);
        TreeTest::SetUp();
    }
    void TearDown() override
    {
        TreeTest::TearDown();
        SetChunkInstanceCreator(CT_ARPEGGIATOR, m_saved[0]);
        SetChunkInstanceCreator(CT_SEQUENCER, m_saved[1]);
    }

    // Both lists are one string with "%" after each entry. Setting all three texts gives each case
    // a known start, whatever the case before it left.
    void SetTexts(const char* name, const char* categories, const char* attributes)
    {
        Param("PNAM")->SetValueFromText(name, false);
        Param("PCT1")->SetValueFromText(categories, false);
        Param("PATT")->SetValueFromText(attributes, false);
    }
    std::string Categories() { return preset->GetCategories(false); }
    std::string Attributes() { return preset->GetAttributes(); }
    std::string Description() { return preset->GetDescription(); }

    // The key serves as the name too. After Release the collection holds the node, so the returned
    // pointer is good only as long as the node stays in it.
    CTestKeyedNode* AddOscillator(int chunkType, const char* key, int layer = 0)
    {
        auto* node = new CTestKeyedNode(chunkType, Layer(layer)->GetModules(), key, key,
                                        testnodes::OscillatorKeys(chunkType));
        Layer(layer)->GetModules()->AddChild(node, false, -1);
        node->Release();
        return node;
    }
    CTestKeyedNode* Sequencer(int layer = 0) { return static_cast<CTestKeyedNode*>(Layer(layer)->GetSequencer()); }
    CTestKeyedNode* Arpeggiator(int layer = 0)
    {
        return static_cast<CTestKeyedNode*>(Layer(layer)->GetArpeggiator());
    }
    void SetLayerCount(int count) { root->GetLayers()->SetItemCount(count, false, true); }

    // A matrix entry from source to target (sources and vias as numbers, -1 none).
    int Route(CParameter* target, int source, int via = -1, int mode = 1)
    {
        SRoutingValues v;
        // Values are stored in steps of 128, and source and via one step higher, so that 0 means
        // none: source 2 becomes 384 and -1 becomes 0.
        v.source = (source + 1) * 128;
        v.via = (via + 1) * 128;
        v.mode = mode * 128;
        return preset->AddModulation(target, v, false);
    }

    ChunkInstanceCreator m_saved[2] = {};
};

TEST_F(PresetAttributesTest, ListsAddBySubstringAndRemoveWholeEntries)
{
    SetTexts("Init", "Synth Misc\\FX%", "ModWheel%Legato%Mono%Pulse");
    // Adding looks for the text anywhere in the list, so "Synth Misc" counts as present inside
    // "Synth Misc\FX". Removing, further down, compares whole entries.
    preset->AddCategory("Synth Misc");
    EXPECT_EQ("Synth Misc\\FX%", Categories());
    preset->AddCategory("Bass");
    preset->AddCategory("");
    preset->AddCategory(nullptr);
    EXPECT_EQ("Synth Misc\\FX%Bass%", Categories());

    preset->AddAttribute("Mod");  // inside "ModWheel"
    EXPECT_EQ("ModWheel%Legato%Mono%Pulse", Attributes());
    preset->RemoveAttribute("Mono");
    EXPECT_EQ("ModWheel%Legato%Pulse", Attributes());
    preset->RemoveAttribute("Pulse");  // the last entry has no "%" after it
    EXPECT_EQ("ModWheel%Legato%", Attributes());
    preset->RemoveAttribute("Wheel");  // part of an entry: nothing goes
    preset->RemoveAttribute("Mod");
    preset->RemoveAttribute("gato");
    EXPECT_EQ("ModWheel%Legato%", Attributes());
    preset->RemoveAttribute("Absent");
    preset->RemoveAttribute(nullptr);
    EXPECT_EQ("ModWheel%Legato%", Attributes());
    preset->RemoveAttribute("Legato");
    EXPECT_EQ("ModWheel%", Attributes());

    // A short tag never cuts into a longer one that starts with it; its own entry goes.
    SetTexts("Init", "", "Monophonic%Unison Mono%Mono%Monophonic");
    preset->RemoveAttribute("Mono");
    EXPECT_EQ("Monophonic%Unison Mono%Monophonic", Attributes());
    // No whole entry "Mono" is left now, and the one inside "Unison Mono" does not count.
    preset->RemoveAttribute("Mono");
    EXPECT_EQ("Monophonic%Unison Mono%Monophonic", Attributes());
    // One call takes out one entry: the first "Monophonic" goes and the one at the end stays.
    preset->RemoveAttribute("Monophonic");
    EXPECT_EQ("Unison Mono%Monophonic", Attributes());

    // An entry longer than the list holds is cut, never written past the text.
    SetTexts("Init", "", "");
    preset->AddCategory(std::string(3000, 'x').c_str());
    // Of the 3000 characters 1023 are kept, and the closing "%" makes 1024.
    EXPECT_EQ(std::string(1023, 'x') + "%", Categories());
    // The first of these entries brings the list to 1024 + 1001 = 2025 characters. Only 22 more
    // fit, so the total stops at 2047.
    for (int i = 0; i < 3; ++i)
        preset->AddCategory(std::string(1000, char('a' + i)).c_str());
    EXPECT_EQ(2047u, Categories().size());
}

TEST_F(PresetAttributesTest, CategoriesFromTheNameCodes)
{
    struct Case
    {
        const char* name;
        bool found;
        const char* categories;
        const char* attributes;
    };
    // Only the first word, up to the blank, is read, and the parts joined by "_" count one by one:
    // "SEQ" gives the sequence category and attribute, "BAS" then adds "Bass\Synth". An unknown
    // part such as "xx" is passed over and does not end the search.
    const Case cases[] = {
        {"SEQ_BAS Groove", true, "Synth Misc\\Melodic Sequences%Bass\\Synth%", "Sequence/Loop%"},
        {"PN Soft", true, "Piano/Keys%", ""},
        {"ARP_PAD Motion", true, "Synth Misc\\Melodic Sequences%Synth Pad%", "Arpeggiated%"},
        // "Synth Misc" is already inside "Synth Misc\FX"; the row's attribute still comes.
        {"FX_xx_PLK Hit", true, "Synth Misc\\FX%", "Stabs & Hits%"},
        {" PAD Lead", false, "", ""},  // the first word is empty
        {"Soft_PAD", false, "", ""},    // no blank: no first word
        {"pad Warm", false, "", ""},    // codes are case-sensitive
        {"PadWarm Soft", false, "", ""},
    };
    for (const Case& c : cases)
    {
        SetTexts(c.name, "", "");
        EXPECT_EQ(c.found, preset->AssignCategoriesFromName()) << c.name;
        EXPECT_EQ(c.categories, Categories()) << c.name;
        EXPECT_EQ(c.attributes, Attributes()) << c.name;
        // The codes are read but not taken out of the name.
        EXPECT_STREQ(c.name, preset->GetPresetName());
    }
}

TEST_F(PresetAttributesTest, CategoryCodeForTheName)
{
    struct Case
    {
        const char* name;
        const char* categories;
        const char* attributes;
        bool found;
    };
    // The comparison runs over the shorter of the two texts: "Synth Pad\Warm" agrees with "Synth
    // Pad" in its first 9 characters, while "Bass\Analog" differs from "Bass\Synth" right after
    // the backslash. An empty first entry gives no code, even with "Synth Pad" behind it.
    const Case cases[] = {
        {"PAD Warm", "Synth Pad%", "", false},                   // the name has a code already
        {"Warm Pad", "synth pad%", "", true},                    // without regard to case
        {"Warm Pad", "Synth Pad\\Warm%", "", true},              // over the shorter length
        {"Warm Pad", " Bass\\Synth %Pad%", "", true},           // trimmed, then exact
        {"Warm Pad", "Synth Misc\\Melodic Sequences%", "", true},  // "CHD" agrees over "Synth Misc"
        {"Warm Pad", "Bass\\Analog%", "Analog%", false},
        {"Warm Pad", "", "", false},
        {"Warm Pad", "%Synth Pad%", "", false},
        {"Warm Pad", "Strings%", "", false},
    };
    for (const Case& c : cases)
    {
        SetTexts(c.name, c.categories, c.attributes);
        EXPECT_EQ(c.found, preset->AddCategoryCodeToName()) << c.name << " / " << c.categories;
        EXPECT_STREQ(c.name, preset->GetPresetName());
        EXPECT_EQ(c.categories, Categories());
    }
}

TEST_F(PresetAttributesTest, CountsRoutingsBySourceOrViaWithinANode)
{
    SetLayerCount(2);
    ASSERT_EQ(2, root->GetLayerCount());
    CParameter* gain1 = Layer(0)->FindParameter("lygn");
    CParameter* gain2 = Layer(1)->FindParameter("lygn");
    ASSERT_NE(nullptr, gain1);
    ASSERT_NE(nullptr, gain2);
    Route(gain1, 2);
    Route(Layer(0)->FindParameter("pmtm"), 0, 2);  // via the mod wheel
    Route(gain2, 2);
    Route(gain2, -1, 2);  // a via without a source counts for nothing
    Route(gain2, 1);
    // A second argument of -1 counts in the whole preset, a layer index only within that layer.
    // Source 2 has three entries, direct on gain1, as via on "pmtm" and direct on gain2, which
    // makes 2 for layer 0 and 1 for layer 1.
    EXPECT_EQ(3, preset->CountSourceModulations(2, -1));
    EXPECT_EQ(2, preset->CountSourceModulations(2, 0));
    EXPECT_EQ(1, preset->CountSourceModulations(2, 1));
    EXPECT_EQ(1, preset->CountSourceModulations(1, -1));
    EXPECT_EQ(0, preset->CountSourceModulations(26, -1));
    EXPECT_EQ(0, preset->CountSourceModulations(2, 5));  // no such layer
}

TEST_F(PresetAttributesTest, DescribesWhatASourceModulates)
{
    CParameter* gain = Layer(0)->FindParameter("lygn");
    CParameter* pitch = Layer(0)->FindParameter("pmtm");
    char gainName[32], pitchName[32];
    // The expected text is built from GetFullName, so the test does not depend on how the metadata
    // names these parameters.
    gain->GetFullName(gainName, root, 31, ':', false);
    pitch->GetFullName(pitchName, root, 31, ':', false);
    ASSERT_STRNE("", gainName);

    // These two only take up the first places, so that the entries under test start at index 2.
    Route(Layer(0)->FindParameter("unps"), 2);  // entries 0 and 1 are never described
    Route(Layer(0)->FindParameter("tntp"), 2);
    Route(gain, 2, -1, 1);
    Route(pitch, 2, -1, 0);
    Route(gain, 0, 2);
    Route(pitch, 1);  // another source
    preset->AddModulationDescription("Mod Wheel", 2);
    // Mode 1 shows as "(+)" and mode 0 as "(x)". Where number 2 is the via, the mark is dropped
    // and the via's text from the source list follows. The lines keep the order of the entries,
    // and an empty line closes the block.
    const std::string expected = std::string("Mod Wheel modulates:\r\n") + "(+) " + gainName + "\r\n" + "(x) " +
                                 pitchName + "\r\n" + gainName + " (via) CC1 (Mod Wheel)\r\n" + "\r\n";
    EXPECT_EQ(expected, Description());
}

TEST_F(PresetAttributesTest, ViaBeyondTheSourceListGivesNoText)
{
    CParameter* gain = Layer(0)->FindParameter("lygn");
    Route(Layer(0)->FindParameter("unps"), 0);
    Route(Layer(0)->FindParameter("tntp"), 0);
    const int entry = Route(gain, 0, 2);
    ASSERT_GE(entry, 0);
    // A preset may store any via number; this one names no item of the source list.
    CModMatrixEntryChunkInstance* e = Matrix()->GetEntry(entry);
    SRoutingValues v = e->GetValues();
    // Stored one step higher than its number, so 5000 steps read back as 4999.
    v.via = 5000 * 128;
    e->SetValues(v);
    ASSERT_EQ(4999, e->GetViaNumber());
    preset->AddModulationDescription("Far", 4999);
    // The entry does match by its via, but without a text it adds no line; only the heading and
    // the closing empty line remain.
    EXPECT_EQ("Far modulates:\r\n\r\n", Description());
}

struct OscillatorCase
{
    const char* label;
    int type;
    void (*setup)(CTestKeyedNode*);
    const char* attributes;  // after "Velmora 3%"
};

// The shape parameter "t1" selects a tag: 1 Triangle, 2 Square, 3 Saw, 4 Pulse, 5 Noisy, 7
// Sample-based, and 6 none. Left at its default it gives Sine.
const OscillatorCase kOscillatorCases[] = {
    {"basic saw", CT_BASIC_OSCILLATOR, [](CTestKeyedNode* o) { o->SetStep("t1", 3); }, "Saw%"},
    {"basic pulse with modulated width", CT_BASIC_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->SetStep("t1", 4);
         // Modulating "p1" turns the tag of shape 4 from "Pulse" into "PWM"; the next row shows
         // the same shape without it.
         o->Modulate("p1");
     },
     "PWM%"},
    {"basic pulse", CT_BASIC_OSCILLATOR, [](CTestKeyedNode* o) { o->SetStep("t1", 4); }, "Pulse%"},
    {"basic saw with pulse shaping", CT_BASIC_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->SetStep("t1", 3);
         // With "g1" at 15 the modulated "p1" gives "PWM" for a saw as well, and the shape keeps
         // its own tag.
         o->SetStep("g1", 15);
         o->Modulate("p1");
     },
     "PWM%Saw%"},
    {"basic sync shape, unison", CT_BASIC_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->SetStep("t1", 1);
         // Hard sync comes from "g1" at 9 here and from the "sn" switch in the next row.
         // "SuperSaw" depends on "nv" and not on the shape: 4 gives it, 3 does not.
         o->SetStep("g1", 9);
         o->SetStep("nv", 4);
     },
     "SuperSaw%HardSync%Triangle%"},
    {"basic sync switch, three voices, sample", CT_BASIC_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->SetStep("sn", 1);
         o->SetStep("nv", 3);
         o->SetStep("t1", 7);
     },
     "HardSync%Sample-based%"},
    {"basic shape without tag", CT_BASIC_OSCILLATOR, [](CTestKeyedNode* o) { o->SetStep("t1", 6); }, ""},
    {"basic fm and ring", CT_BASIC_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->SetStep("t1", 2);
         o->Connect("in1", "src");
         o->Connect("in2", "src");
     },
     "FM%Ring Mod%Square%"},
    {"basic am input in another mode", CT_BASIC_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->Connect("in2", "src");
         // Input "in2" gave "Ring Mod" in the row above; with "vt" at 1 the same connection gives
         // no tag.
         o->SetStep("vt", 1);
     },
     "Sine%"},
    {"basic switched off", CT_BASIC_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->SetStep("t1", 3);
         o->SetStep("nv", 8);
         // A "bp" of 1 switches the module off, so neither the saw nor the eight voices give a
         // tag.
         o->SetStep("bp", 1);
     },
     ""},
    {"additive partials", CT_ADDITIVE_OSCILLATOR,
     [](CTestKeyedNode* o) {
         // A partial counts from a level of 128 up: v1 at 127 drops its Saw, v2 at 128 gives
         // Triangle.
         o->SetRaw("v1", 127);  // too quiet to count
         o->SetStep("t1", 3);
         o->SetRaw("v2", 128);
         o->SetStep("t2", 1);
         o->SetRaw("v8", 16256);
         o->SetStep("t8", 4);
         o->Modulate("p8");
         o->SetStep("sn", 1);
     },
     "Additive%HardSync%Triangle%PWM%"},
    {"vector waves", CT_VECTOR_OSCILLATOR,
     [](CTestKeyedNode* o) {
         // Only waves 3 and 4 are raised. Waves 1 and 2 keep their default level, and so their
         // default shape adds no "Sine".
         o->SetRaw("v3", 200);
         o->SetStep("t3", 2);
         o->SetRaw("v4", 200);
         o->SetStep("t4", 5);
         o->Connect("in1", "src");
     },
     "Vector%FM%Square%Noisy%"},
    {"wavetable", CT_WAVETABLE_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->SetStep("nv", 5);
         // The "Wavetable" tag depends on "wi" being modulated; the next row leaves it alone and
         // gets no tag at all.
         o->Modulate("wi");
     },
     "SuperSaw%Wavetable%"},
    {"wavetable unmodulated", CT_WAVETABLE_OSCILLATOR, [](CTestKeyedNode*) {}, ""},
    {"va", CT_VA_OSCILLATOR,
     [](CTestKeyedNode* o) {
         o->SetStep("sn", 1);
         // The same key "wi" that gave "Wavetable" above stands for "PWM" with this type, and
         // "Analog" comes without any setting.
         o->Modulate("wi");
     },
     "Analog%HardSync%PWM%"},
    {"va plain", CT_VA_OSCILLATOR, [](CTestKeyedNode*) {}, "Analog%"},
};

class OscillatorAttributesTest : public PresetAttributesTest, public ::testing::WithParamInterface<OscillatorCase>
{
};

TEST_P(OscillatorAttributesTest, AttributesFromTheOscillator)
{
    const OscillatorCase& c = GetParam();
    // A module to connect inputs to, whose own type gives nothing.
    AddOscillator(CT_STATE_VARIABLE_FILTER, "src");
    CTestKeyedNode* osc = AddOscillator(c.type, "osc");
    // The setup runs once both modules are in the collection, because Connect names its source by
    // the key of a sibling.
    c.setup(osc);
    SetTexts("Init", "", "");
    preset->AssignAutomaticAttributes();
    EXPECT_EQ(std::string("Velmora 3%") + c.attributes, Attributes());
    EXPECT_EQ("", Description());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OscillatorAttributesTest, ::testing::ValuesIn(kOscillatorCases),
                         [](const ::testing::TestParamInfo<OscillatorCase>& info) {
                             // Google Test takes only letters, digits and underscores in such
                             // names, so "basic sync shape, unison" becomes
                             // "basic_sync_shape__unison". Two labels that differ only in
                             // punctuation would collide. The cast keeps negative char values away
                             // from isalnum.
                             std::string name = info.param.label;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(PresetAttributesTest, LayerSettingsAndSequencers)
{
    // With three layers the result contains "Layered", which the tests with a single layer do not
    // get.
    SetLayerCount(3);
    treetest::SetSteps(Layer(0), "vcun", 2);
    treetest::SetSteps(Layer(0), "plmd", 1);
    treetest::SetSteps(Layer(0), "lega", 2);
    Arpeggiator(0)->SetStep("bp", 0);
    Sequencer(1)->SetStep("bp", 0);
    treetest::SetSteps(Layer(1), "plmd", 1);
    treetest::SetSteps(Layer(1), "lega", 1);
    // A switched-off layer gives nothing of its own.
    treetest::SetSteps(Layer(2), "bp", 1);
    Arpeggiator(2)->SetStep("bp", 0);
    // On an active layer this oscillator would give "Analog"; its absence from the result shows
    // that the whole layer was skipped.
    AddOscillator(CT_VA_OSCILLATOR, "ov1", 2);

    // The list starts with tags from an earlier pass. All of them but "FM" are taken out first,
    // and "Monophonic" and "Legato" return behind "Velmora 3" because layers still give them.
    SetTexts("Init", "", "Legato%FM%Monophonic%Frequenchy Mod%Phase Mod%Ring Mod%");
    preset->AssignAutomaticAttributes();
    // "FM" stays although nothing gives it now; the recomputed tags come back at the end.
    EXPECT_EQ("FM%Velmora 3%Layered%Arpeggiated%Unison%Monophonic%Legato%Sequence/Loop%", Attributes());
    EXPECT_EQ("Synth Misc\\Melodic Sequences%", Categories());
}

TEST_F(PresetAttributesTest, OnlyLayerSwitchedOffStillGetsControllerTags)
{
    AddOscillator(CT_BASIC_OSCILLATOR, "ob1")->SetStep("t1", 3);
    treetest::SetSteps(Layer(0), "bp", 1);
    Route(Layer(0)->FindParameter("lygn"), 1);
    SetTexts("Init", "", "");
    preset->AssignAutomaticAttributes();
    // The saw on the switched-off layer gives no tag, while the matrix entry is still counted and
    // gives "Pitch Wheel".
    EXPECT_EQ("Velmora 3%Pitch Wheel%", Attributes());
    EXPECT_EQ("Pitch Wheel modulates:\r\n\r\n", Description());  // its only entry is one of the first two
}

TEST_F(PresetAttributesTest, ControllerTagsAndDescriptions)
{
    CParameter* gain = Layer(0)->FindParameter("lygn");
    char gainName[32];
    gain->GetFullName(gainName, root, 31, ':', false);
    // The order of these calls matters, as the first two entries get no line. Sources 0
    // (aftertouch) and 1 (pitch wheel) therefore end up with a bare heading, while 26 (velocity)
    // and 2 (mod wheel) are described.
    Route(gain, 0);
    Route(gain, 1);
    Route(gain, 26);
    Route(gain, 2);
    SetTexts("Init", "", "");
    preset->AssignAutomaticAttributes();
    // Tags and headings come in an order of their own, mod wheel first, although its entry was
    // added last.
    EXPECT_EQ("Velmora 3%ModWheel%Pitch Wheel%Aftertouch%Velocity Mod%", Attributes());
    const std::string line = std::string("(+) ") + gainName + "\r\n";
    EXPECT_EQ("Mod Wheel modulates:\r\n" + line + "\r\n" + "Pitch Wheel modulates:\r\n\r\n" +
                  "Channel Aftertouch modulates:\r\n\r\n" + "Velocity  modulates:\r\n" +
                  std::string("(+) ") + gainName + "\r\n\r\n",
              Description());

    // A description that exists stays as it is.
    Param("PDES")->SetValueFromText("Mine", false);
    preset->AssignAutomaticAttributes();
    EXPECT_EQ("Mine", Description());
}

TEST_F(PresetAttributesTest, DrumLayerDescribesItsPatterns)
{
    auto* sequencer = static_cast<CTestSequencerNode*>(Layer(0)->GetSequencer());
    // Mode 3 makes this a drum sequencer: the category becomes "Drums\Drum Pattern" where the
    // layer test above got "Melodic Sequences".
    sequencer->SetStep("md", 3);
    sequencer->SetStep("bp", 0);
    sequencer->AddPattern(36, 36, "Kick");
    sequencer->AddPattern(38, 40, "Snare");
    sequencer->AddPattern(45, 42, "Toms");  // an end below the start shows no range
    Route(Layer(0)->FindParameter("lygn"), 2);  // no controller tags with a drum layer
    SetTexts("Init", "", "");
    preset->AssignAutomaticAttributes();
    EXPECT_EQ("Velmora 3%Sequence/Loop%", Attributes());
    EXPECT_EQ("Drums\\Drum Pattern%", Categories());
    char c1[20], d1[20], e1[20], a1[20];
    // Note names follow the global octave offset, so the expected ones are made by the same
    // function and not written out.
    NoteNumberToName(36, c1, 16);
    NoteNumberToName(38, d1, 16);
    NoteNumberToName(40, e1, 16);
    NoteNumberToName(45, a1, 16);
    // A range appears only where the end lies above the start: 38 to 40 shows both notes, 36 to 36
    // and 45 to 42 just the first. Lines end in "\n" here, unlike the "\r\n" of the controller
    // descriptions.
    EXPECT_EQ(std::string("This preset has drum parts with the following sequences:\n\n") + c1 + ": Kick\n" + d1 +
                  "-" + e1 + ": Snare\n" + a1 + ": Toms\n",
              Description());

    Param("PDES")->SetValueFromText("Kept", false);
    preset->AssignAutomaticAttributes();
    EXPECT_EQ("Kept", Description());
}
}  // namespace
