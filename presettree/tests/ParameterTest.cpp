/*
 * Exercises single parameters of a test LFO node, and of two simple nodes, through their whole
 * life: defaults, setting, reading and writing, display and typed text. Reading puts a value into
 * the pending slot, and applying it makes it the current one, so the tests look at either slot
 * depending on the step they check. Stored integers differ from scaled values by a factor that
 * depends on the kind of parameter, and many expected numbers are that product. The base fixture
 * supplies the chunk descriptions, so the node is made after its setup and released before its
 * teardown.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TestNodes.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"

using namespace testnodes;

namespace
{
class ParameterTest : public NodeTest
{
protected:
    void SetUp() override
    {
        NodeTest::SetUp();
        lfo = new CTestLfoNode(Chunk("LFO"), nullptr, "vl1");
    }
    void TearDown() override
    {
        // Released first, while the chunk description it was built from is still there.
        lfo->Release();
        NodeTest::TearDown();
    }
    CTestLfoNode* lfo = nullptr;
};
}  // namespace

TEST_F(ParameterTest, DefaultsFollowTheDefinitions)
{
    EXPECT_EQ(13, lfo->GetParameterCount());
    // List and discrete kinds store position x 128, so On is 128 and kn's note 48 is 48 x 128.
    // Kinds such as ct, in and nt store the plain number, and fl uses 4096 per unit, so 8192 reads
    // as 2.0.
    EXPECT_EQ(128, lfo->on.GetValue());
    EXPECT_EQ(64 * 128, lfo->rt.GetValue());
    EXPECT_EQ(128, lfo->sh.GetValue());
    EXPECT_EQ(2, lfo->ct.GetValue());
    EXPECT_EQ(8192, lfo->fl.GetValue());
    EXPECT_FLOAT_EQ(2.0f, lfo->fl.GetScaledValue());
    EXPECT_EQ(70000, lfo->in.GetValue());
    EXPECT_EQ(60, lfo->nt.GetValue());
    EXPECT_EQ(48 * 128, lfo->kn.GetValue());
    EXPECT_STREQ("LFO", lfo->np.GetText());
    EXPECT_EQ(&lfo->on, lfo->GetEnableParameter());
    EXPECT_EQ(&lfo->np, lfo->GetNameParameter());
    EXPECT_EQ(&lfo->sh, lfo->FindParameter("sh"));
    EXPECT_EQ(nullptr, lfo->FindParameter(nullptr));
    // The hash covers the whole key path and not just the id, so equal ids in different nodes hash
    // differently.
    EXPECT_EQ(HashString("vl1.sh"), lfo->sh.GetIdHash());
    EXPECT_EQ(2, lfo->sh.GetIndex());
}

TEST_F(ParameterTest, SettingValuesRoundsByKind)
{
    EXPECT_TRUE(lfo->rt.SetValue(0.5f, false, false));
    // Continuous kinds run from 0 to 16256, and half of that is 8128.
    EXPECT_EQ(8128, lfo->rt.GetValue());
    EXPECT_TRUE(lfo->sh.SetValue(2.99f, false, false));
    // 2.99 x 128 is 382.72, cut to 382, which lies between two list positions.
    EXPECT_EQ(382, lfo->sh.GetValue());  // list kinds truncate and do not snap
    EXPECT_TRUE(lfo->sh.SetNormalizedValue(1.0f, false));
    // Normalised 1.0 means the last of the five items: 4 x 128 = 512.
    EXPECT_EQ(512, lfo->sh.GetValue());
    EXPECT_TRUE(lfo->rt.SetNormalizedValue(1.0f, false));
    EXPECT_EQ(16256, lfo->rt.GetValue());
    EXPECT_FLOAT_EQ(1.0f, lfo->sh.GetNormalizedValue());
    // Takes a position and applies the kind's factor, 3 x 128 for sh but plain 3 for ct, and sets
    // the current and the pending value together.
    lfo->sh.SetIntValue(3);
    EXPECT_EQ(384, lfo->sh.GetValue());
    EXPECT_EQ(384, lfo->sh.GetPendingValue());
    lfo->ct.SetIntValue(3);
    EXPECT_EQ(3, lfo->ct.GetValue());
    lfo->sh.SetIntValue(0);
    EXPECT_TRUE(lfo->sh.SetValueFromText("Tri", false));
    EXPECT_EQ(3 * 128, lfo->sh.GetValue());
    EXPECT_FALSE(lfo->sh.SetValueFromText("Tri", false));  // same value
    EXPECT_FALSE(lfo->sh.SetValueFromText("Nothing", false));
    EXPECT_FALSE(lfo->rt.SetValueFromText("0.5", false));  // not a list kind
}

TEST_F(ParameterTest, SetValueNotifiesOnlyOnChangeOrForce)
{
    lfo->rt.SetValue(0.25f, false, false);
    // Counted relative to this point because the call above may already have raised the counter.
    const int before = lfo->changes;
    EXPECT_FALSE(lfo->rt.SetValue(lfo->rt.GetScaledValue(), false, false));
    EXPECT_EQ(before, lfo->changes);
    EXPECT_TRUE(lfo->rt.SetValue(lfo->rt.GetScaledValue(), false, true));
    EXPECT_EQ(before + 1, lfo->changes);
    // The position of rt in the node, just before sh at 2.
    EXPECT_EQ(1, lfo->lastChanged);
}

TEST_F(ParameterTest, OnOffThresholdsAndLocking)
{
    struct Case { int32_t value; bool off; };
    // Both edges of the off range: -63 to 64 count as off, while -64 and 65 are on. ct is used
    // because it stores the number as given.
    const Case cases[] = {{-64, false}, {-63, true}, {0, true}, {64, true}, {65, false}, {16256, false}};
    for (const Case& c : cases)
    {
        lfo->rt.SetIntValue(0);
        lfo->ct.SetIntValue(c.value);
        EXPECT_EQ(c.off, lfo->ct.IsOff()) << c.value;
        EXPECT_EQ(!c.off, lfo->ct.IsOn()) << c.value;
    }
    // Locking stops the setters for edits and pending values, even when a change is forced.
    lfo->SetLocked(true);
    const int32_t v = lfo->rt.GetValue();
    EXPECT_FALSE(lfo->rt.SetValue(0.9f, false, true));
    EXPECT_FALSE(lfo->rt.SetNormalizedValue(0.9f, false));
    EXPECT_FALSE(lfo->rt.SetPendingScaledValue(0.9f));
    lfo->rt.SetPendingValue(100);
    EXPECT_EQ(v, lfo->rt.GetPendingValue());
    lfo->rt.SetIntValue(5);  // still acts while locked
    // 5 x 128; SetIntValue does not look at the lock.
    EXPECT_EQ(640, lfo->rt.GetValue());
    EXPECT_FALSE(lfo->ApplyPendingValues());
    lfo->SetLocked(false);
}

TEST_F(ParameterTest, CodecReadClampsContinuousKinds)
{
    QVChunkDataParser codec;
    struct Case { CParameter* p; int16_t stored; int32_t expected; };
    // rt is held within 0 to 16256, while ct keeps what was stored, even below zero.
    const Case cases[] = {
        {&lfo->rt, 20000, 16256}, {&lfo->rt, -5, 0}, {&lfo->ct, 20000, 20000}, {&lfo->ct, -5, -5},
        {&lfo->lv, 16000, 16000},
    };
    for (const Case& c : cases)
    {
        codec.SetShort("x", c.stored);
        EXPECT_TRUE(c.p->ReadFromParser(&codec, 71, 1, "x", false));
        // Reading fills the pending slot, so the current value is not what to check here.
        EXPECT_EQ(c.expected, c.p->GetPendingValue()) << c.p->GetId();
    }
    // A missing entry keeps the default as the read value.
    EXPECT_TRUE(lfo->ct.ReadFromParser(&codec, 71, 1, "missing", false));
    EXPECT_EQ(2, lfo->ct.GetPendingValue());
    // Without a name the key path from the root and the id are used.
    codec.SetShort("vl1.ct", 9);
    EXPECT_TRUE(lfo->ct.ReadFromParser(&codec, 71, 1, nullptr, false));
    EXPECT_EQ(9, lfo->ct.GetPendingValue());
}

TEST_F(ParameterTest, NonPersistentParameterKeepsItsValue)
{
    Owned<CTestSimpleNode> reverb(new CTestSimpleNode(Chunk("Reverb"), nullptr, "rv"));
    reverb->value.SetIntValue(20);
    QVChunkDataParser codec;
    codec.SetShort("x", 99);
    // A parameter that does not persist refuses the read and keeps its pending value, 20 x 128.
    // For writing, a true last argument overrides that.
    EXPECT_FALSE(reverb->value.ReadFromParser(&codec, 71, 1, "x", false));
    EXPECT_EQ(20 * 128, reverb->value.GetPendingValue());
    EXPECT_FALSE(reverb->value.IsPersistent());
    EXPECT_FALSE(reverb->value.WriteToParser(&codec, "y", false));
    EXPECT_TRUE(reverb->value.WriteToParser(&codec, "y", true));
}

TEST_F(ParameterTest, ArrayElementsPersistByTheSizeParameter)
{
    // The current count is still the default 2, so the answer must come from the pending count.
    // That lets an element be judged by a size that has been read but not yet applied.
    lfo->ct.SetPendingValue(3);
    EXPECT_TRUE(lfo->el.IsPersistent());
    lfo->ct.SetPendingValue(2);
    EXPECT_FALSE(lfo->el.IsPersistent());
    EXPECT_TRUE(lfo->ct.IsPersistent());
}

TEST_F(ParameterTest, IntegerKindsReadByVersion)
{
    QVChunkDataParser codec;
    // Too large for 16 bits, so it shows that version 61 reads a full integer.
    codec.SetInt("l", 100000);
    codec.SetShort("s", -1);
    EXPECT_TRUE(lfo->in.ReadFromParser(&codec, 61, 1, "l", false));
    EXPECT_EQ(100000, lfo->in.GetPendingValue());
    EXPECT_TRUE(lfo->in.ReadFromParser(&codec, 60, 1, "s", false));
    // The stored short -1 has all 16 bits set, which is 65535 when taken as unsigned.
    EXPECT_EQ(65535, lfo->in.GetPendingValue());  // unsigned before version 61
    lfo->in.SetIntValue(123456);
    QVChunkDataParser out;
    EXPECT_TRUE(lfo->in.WriteToParser(&out, "w", false));
    int32_t v = 0;
    EXPECT_TRUE(out.GetInt("w", &v));
    EXPECT_EQ(123456, v);
}

TEST_F(ParameterTest, DynamicListsStoreTheNamedItem)
{
    QVChunkDataParser codec;
    lfo->nt.SetIntValue(62);           // dynamiclist: the value is the position
    lfo->kn.SetIntValue(64);           // discrete on a dynamic list: value = position x 128
    EXPECT_TRUE(lfo->nt.WriteToParser(&codec, "nt", false));
    EXPECT_TRUE(lfo->kn.WriteToParser(&codec, "kn", false));
    char text[16];
    EXPECT_TRUE(codec.GetString("nt", text, 16));
    // With 60 as C4, 62 is two semitones up, D4, and 64 is E4. The name is stored and not the
    // position, so a reader has to find it in its own list.
    EXPECT_STREQ("D4", text);
    EXPECT_TRUE(codec.GetString("kn", text, 16));
    EXPECT_STREQ("E4", text);
    EXPECT_TRUE(lfo->nt.ReadFromParser(&codec, 71, 1, "nt", false));
    EXPECT_EQ(62, lfo->nt.GetPendingValue());
    EXPECT_TRUE(lfo->kn.ReadFromParser(&codec, 71, 1, "kn", false));
    EXPECT_EQ(64 * 128, lfo->kn.GetPendingValue());
    codec.SetString("kn", "H9");
    EXPECT_TRUE(lfo->kn.ReadFromParser(&codec, 71, 1, "kn", false));
    // An unknown name gives position 0 and not the parameter's default of 48 x 128.
    EXPECT_EQ(0, lfo->kn.GetPendingValue());
    // Stream form of a dynamiclist: the stored name in 64 bytes.
    CMyMemoryStream stream(256);
    CMyStreamWriter writer(&stream);
    EXPECT_TRUE(lfo->nt.WriteToStream(&writer));
    EXPECT_EQ(64, stream.GetSize());
    CMyMemoryStream in(stream.GetData(), stream.GetSize());
    CMyStreamReader reader(&in, 0);
    // Cleared so that the 62 below can only come from the stream.
    lfo->nt.SetPendingValue(0);
    EXPECT_TRUE(lfo->nt.ReadFromStream(&reader, 71));
    EXPECT_EQ(62, lfo->nt.GetPendingValue());
    stream.Close();
}

TEST_F(ParameterTest, DiscreteOutOfRangeFallsBackToDefault)
{
    QVChunkDataParser codec;
    codec.SetShort("x", 10 * 128);
    EXPECT_TRUE(lfo->sh.ReadFromParser(&codec, 71, 1, "x", false));
    // 10 x 128 names position 10 of a five-item list, so the default, 128, is taken instead.
    EXPECT_EQ(128, lfo->sh.GetPendingValue());
    EXPECT_TRUE(lfo->sh.ReadFromParser(&codec, 61, 0, "x", false));
    EXPECT_EQ(128, lfo->sh.GetPendingValue());
    EXPECT_TRUE(lfo->sh.ReadFromParser(&codec, 70, 1, "x", false));
    // With version 70 and the same third argument, the value is kept although it lies outside the
    // list.
    EXPECT_EQ(1280, lfo->sh.GetPendingValue());
}

TEST_F(ParameterTest, ValueTexts)
{
    char text[64] = "untouched";
    lfo->sh.FormatValueText(128, text, 63, 0);
    EXPECT_STREQ("Saw", text);  // long display text with a short form
    lfo->sh.FormatValueText(0, text, 63, 0);
    EXPECT_STREQ("Sine", text);
    // Set again so that the next check can tell an untouched buffer from a rewritten one: a
    // position without an item writes nothing.
    std::strcpy(text, "untouched");
    lfo->sh.FormatValueText(99 * 128, text, 63, 0);
    EXPECT_STREQ("untouched", text);
    // 100 / 128 is 0.78, which rounds to 1; cutting it off would give position 0.
    lfo->on.FormatValueText(100, text, 63, 0);  // the on/off parameter rounds
    EXPECT_STREQ("On", text);
    // The middle, 8192, is 0 cents and one cent is 163.84 steps, so 1638 steps more show as 10.0.
    lfo->ce.FormatValueText(8192 + 1638, text, 63, 0);
    EXPECT_STREQ("10.0 cent", text);
    lfo->rt.FormatValueText(16256, text, 63, 0);
    EXPECT_STREQ("20.0", text);
    lfo->np.GetValueText(text, 63, 0);
    EXPECT_STREQ("LFO", text);
    lfo->sh.SetIntValue(1);
    lfo->sh.GetEditText(text, 63);
    // The edit field uses the long display text where FormatValueText gave the short "Saw".
    EXPECT_STREQ("Sawtooth Wave Long", text);
    lfo->ce.SetIntValue(0);
    lfo->ce.GetEditText(text, 63);
    EXPECT_STREQ("-50.00", text);
    float lo, hi;
    int decimals;
    char unit[16];
    lfo->ce.GetEditRange(&lo, &hi, &decimals, unit);
    EXPECT_FLOAT_EQ(-50.0f, lo);
    // The top value 16256 works out at (16256 - 8192) / 163.84 = 49.21875, and the range reports
    // it with one decimal.
    EXPECT_FLOAT_EQ(49.2f, hi);
    EXPECT_STREQ("cent", unit);
}

TEST_F(ParameterTest, EditTextsParseBack)
{
    int32_t v = -1;
    // Empty and null text are refused, so the caller has to check the result before using the
    // value.
    EXPECT_FALSE(lfo->rt.ParseEditText("", &v));
    EXPECT_FALSE(lfo->rt.ParseEditText(nullptr, &v));
    // The suffixes k and m scale by a thousand either way, so 0.005k and 5000m both mean 5. On the
    // 1 to 20 scale that is (5 - 1) / 19 x 16256 = 3422.3, stored as 3422.
    EXPECT_TRUE(lfo->rt.ParseEditText("0.005k", &v));  // 5 on the 1..20 scale
    EXPECT_EQ(3422, v);
    EXPECT_TRUE(lfo->rt.ParseEditText("5000m", &v));
    EXPECT_EQ(3422, v);
    EXPECT_TRUE(lfo->rt.ParseEditText("2k", &v));  // clamped to the range
    EXPECT_EQ(16256, v);
    EXPECT_TRUE(lfo->ce.ParseEditText("-50", &v));
    EXPECT_EQ(0, v);
}

// Typed cents land on the step they name: a cent is 163.84 steps, so whole quarters of a hundred
// are steps; the rest go to the nearest, and past the top to the top, 49.22.
TEST_F(ParameterTest, TypedCentsLandOnTheStepTheyName)
{
    const struct
    {
        const char* typed;
        int32_t value;
        const char* edit;
    } cases[] = {{"0", 8192, "0.00"},          {"25", 12288, "25.00"},    {"-25", 4096, "-25.00"},
                 {"-50", 0, "-50.00"},         {"12.5", 10240, "12.50"},  {"-40", 1638, "-40.00"},
                 {"49.22", 16256, "49.22"},    {"50", 16256, "49.22"},    {"-80", 0, "-50.00"},
                 {"10", 9830, "10.00"}};
    for (const auto& c : cases)
    {
        int32_t v = -1;
        ASSERT_TRUE(lfo->ce.ParseEditText(c.typed, &v)) << c.typed;
        EXPECT_EQ(c.value, v) << c.typed;
        lfo->ce.SetPendingValue(v);
        // The edit text is taken from the current value, so the pending one has to be applied
        // first.
        lfo->ce.ApplyPendingValue();
        char edit[32] = {};
        lfo->ce.GetEditText(edit, 31);
        EXPECT_STREQ(c.edit, edit) << c.typed;
        // What the box shows comes back as the same value.
        int32_t again = -1;
        ASSERT_TRUE(lfo->ce.ParseEditText(edit, &again));
        EXPECT_EQ(v, again) << edit;
    }
}

TEST_F(ParameterTest, LevelEditFieldWorksInDecibels)
{
    char unit[16];
    float lo, hi;
    // The decimals pointer may be null when the caller does not need that number.
    lfo->lv.GetEditRange(&lo, &hi, nullptr, unit);
    EXPECT_STREQ("dB", unit);
    EXPECT_LT(lo, hi);
    for (int32_t value : {4000, 9000, 12000, 16256})
    {
        // Starting from 0 makes every value in the loop a real change when it is applied.
        lfo->lv.SetIntValue(0);
        lfo->lv.SetPendingValue(value);
        lfo->lv.ApplyPendingValue();
        char edit[32];
        lfo->lv.GetEditText(edit, 31);
        int32_t parsed = -1;
        ASSERT_TRUE(lfo->lv.ParseEditText(edit, &parsed));
        // One decimal of a decibel is well inside one 128-unit step of the gain curve here.
        EXPECT_NEAR(value, parsed, 128) << edit;
        char shown[32];
        lfo->lv.GetValueText(shown, 31, 0);
        EXPECT_NE(nullptr, std::strstr(shown, "dB"));
    }
}

TEST_F(ParameterTest, KeyPathsAndNames)
{
    char out[64];
    lfo->sh.GetKeyPath(out, nullptr, 63, '.');
    EXPECT_STREQ("vl1.sh", out);
    // With a node as the root, the path starts below it, so the node's own id or name is left out.
    lfo->sh.GetKeyPath(out, lfo, 63, '.');
    EXPECT_STREQ("sh", out);
    lfo->sh.GetFullName(out, nullptr, 63, ':', false);
    EXPECT_STREQ("LFO:Shape", out);
    lfo->sh.GetFullName(out, lfo, 63, ':', false);
    EXPECT_STREQ("Shape", out);
    EXPECT_EQ(5, lfo->sh.GetValueCount());
    // A continuous parameter counts 128 values, one for each whole step of 128 from 0 to 16256.
    EXPECT_EQ(128, lfo->rt.GetValueCount());
    EXPECT_TRUE(lfo->sh.IsListType());
    EXPECT_TRUE(lfo->rt.IsModulateable());
    EXPECT_TRUE(lfo->rt.IsAutomatable());
    EXPECT_FALSE(lfo->el.IsAutomatable());
}

TEST_F(ParameterTest, BitsEditFieldWorksInBits)
{
    Owned<CTestSimpleNode> drive(new CTestSimpleNode(Chunk("Drive Curve"), nullptr, "dc"));
    CParameter& bits = drive->value;
    char unit[16];
    float lo, hi;
    bits.GetEditRange(&lo, &hi, nullptr, unit);
    EXPECT_STREQ("bits", unit);
    for (int32_t value : {2000, 8000, 16000})
    {
        bits.SetPendingValue(value);
        bits.ApplyPendingValue();
        char edit[32];
        bits.GetEditText(edit, 31);
        char shown[32];
        bits.GetValueText(shown, 31, 0);
        EXPECT_STREQ(edit, shown);  // the field shows what the display shows
        int32_t parsed = -1;
        ASSERT_TRUE(bits.ParseEditText(edit, &parsed));
        float typed = 0.0f, back = 0.0f;
        typed = float(std::atof(edit));
        char again[32];
        // The parsed value is turned back into text and compared as a shown number, so a small
        // difference in stored steps is allowed as long as the display agrees to about 0.1. atof
        // reads the leading number and stops at any text after it.
        bits.FormatValueText(parsed, again, 31, 0);
        back = float(std::atof(again));
        EXPECT_NEAR(typed, back, 0.1f) << edit;
    }
}
