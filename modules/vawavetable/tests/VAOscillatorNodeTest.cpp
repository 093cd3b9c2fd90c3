// The virtual-analog oscillator node: its parameter list against the installed metadata, its
// three drawn-wave children, the sub wave's default shape, the older-version upgrade and its
// save, reload and save round trip.
#include "modules/vawavetable/VAOscillatorChunkInstance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presettree/ChunkFactory.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/SegmentedWaveformChunkInstance.h"

namespace
{
using treetest::TreeTest;
using V = CVAOscillatorChunkInstance;

// Builds the node through the chunk factory, as a child of nothing. The caller holds the result
// and ends with Release(). If the factory yields another type the cast gives null, so each test
// asserts on the pointer before using it.
V* MakeNode(const char* key = "ov1")
{
    CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk("VA Oscillator");
    // EXPECT rather than ASSERT, because gtest's fatal macros only compile in functions that
    // return void.
    EXPECT_NE(nullptr, d);
    CChunkInstance* node = CreateChunkInstanceOfType(CT_VA_OSCILLATOR, d, nullptr, key, "VA 1", "VA1", 0, nullptr);
    EXPECT_NE(nullptr, dynamic_cast<V*>(node));
    return dynamic_cast<V*>(node);
}

// Serializes the node under the given key, so that two nodes can be compared by their saved bytes.
std::vector<uint8_t> Bytes(CChunkInstance* node, const char* key)
{
    QVChunkDataParser parser;
    EXPECT_TRUE(node->WriteToParser(&parser, key));
    // The buffer gets 64 bytes of slack for Serialize; the resize further down cuts it back to the
    // chunk size, so the slack never enters a comparison.
    std::vector<uint8_t> bytes(static_cast<size_t>(parser.GetChunkSize()) + 64);
    EXPECT_GE(parser.Serialize(bytes.data(), bytes.size(), false), 0);
    bytes.resize(static_cast<size_t>(parser.GetChunkSize()));
    return bytes;
}
} // namespace

TEST_F(TreeTest, VAOscillatorNodeRegistersItsParametersAndWavesInOrder)
{
    V* node = MakeNode();
    ASSERT_NE(nullptr, node);
    // Position matters here as well as presence: the enum constants used below index this same
    // list, so "bp" must be parameter 0 and "ut" parameter 55. Inserting a parameter in the middle
    // shifts the ones after it.
    const char* keys[] = {"bp", "name", "px", "py", "in1", "fo", "in2", "vt", "out", "pb", "pt", "dr", "ds", "ct",
                          "ft", "vl", "rf", "sn", "pq", "oc", "sm", "st", "ui", "a1", "p1", "wi", "zi", "nv",
                          "um", "mx", "mc", "xs", "zs", "pr", "dx", "dz", "dp", "ns", "sc", "ps", "pc", "cw",
                          "pa", "pv", "cp", "rq", "sv", "sp", "vp", "pp", "ss", "mp", "al", "op", "va", "ut"};
    ASSERT_EQ(56, node->GetParameterCount());
    for (int i = 0; i < 56; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(i)->GetId()) << i;
    // The four vintage parameters, with their kind and amount.
    const struct
    {
        int index;
        float amount;
    } vintage[] = {{V::kPan, 0.25f}, {V::kSkew, 0.125f}, {V::kMorphLength, 0.125f}, {V::kMorphLevel, 0.125f}};
    // The amounts can be compared exactly, since 0.25 and 0.125 have exact float representations.
    for (const auto& v : vintage)
    {
        auto* p = dynamic_cast<CVintageParameter*>(node->GetParameter(v.index));
        ASSERT_NE(nullptr, p) << v.index;
        EXPECT_EQ(68, p->GetFirstVersion()) << v.index;
        EXPECT_EQ(v.amount, p->GetAmount()) << v.index;
    }
    EXPECT_STREQ("va", node->GetVintageAmountParameter()->GetId());
    EXPECT_STREQ("vl", node->GetAmountParameter()->GetId());
    // The node answers to its own type and to the general oscillator type, but not to the sibling
    // basic oscillator type.
    EXPECT_TRUE(node->IsChunkType(CT_VA_OSCILLATOR));
    EXPECT_TRUE(node->IsChunkType(CT_OSCILLATOR));
    EXPECT_FALSE(node->IsChunkType(CT_BASIC_OSCILLATOR));
    // The oscillator accessors answer with the parameters of their roles.
    const struct
    {
        CParameter* answer;
        int index;
    } roles[] = {{node->GetPhaseParameter(0), V::kSkew},          {node->GetPanParameter(3), V::kPan},
                 {node->GetPhaseSpreadParameter(), V::kSkewSpread}, {node->GetPanSpreadParameter(), V::kPanSpread},
                 {node->GetDetuneSpreadParameter(), V::kDetuneSpread}, {node->GetDetuneCurveParameter(), V::kDetuneCurve},
                 {node->GetMixParameter(), V::kMix},                 {node->GetPanCurveParameter(), V::kPanCurve},
                 {node->GetMixCurveParameter(), V::kMixCurve}};
    // Compares pointers, so an accessor must return the registered parameter itself and not
    // another one with an equal value.
    for (const auto& r : roles)
        EXPECT_EQ(node->GetParameter(r.index), r.answer) << r.index;
    // This node has no shape amount or tone parameter at index 0, so code that works on
    // oscillators in general must cope with null from these accessors.
    EXPECT_EQ(nullptr, node->GetShapeAmountParameter(0));
    EXPECT_EQ(nullptr, node->GetToneParameter(0));
    EXPECT_EQ(0, node->GetShapeType(0));

    const struct
    {
        const char* key;
        const char* name;
        const char* shortName;
    } waves[] = {{"w1", "Sub Wave", "Sub"}, {"w2", "Wave 1", "Wave1"}, {"w3", "Wave 2", "Wave2"}};
    ASSERT_EQ(3, node->GetChildCount());
    for (int i = 0; i < 3; ++i)
    {
        auto* child = dynamic_cast<CSegmentedWaveformChunkInstance*>(node->GetChild(i));
        ASSERT_NE(nullptr, child) << i;
        EXPECT_EQ(child, node->GetWave(i));
        EXPECT_STREQ(waves[i].key, child->GetKey());
        EXPECT_STREQ(waves[i].name, child->GetName());
        EXPECT_STREQ(waves[i].shortName, child->GetShortName());
        EXPECT_EQ(node, child->GetParent());
    }
    // The keys count from 1 and the wave indices from 0, so kWave2 is index 2 with key "w3", while
    // "w2" belongs to Wave 1.
    EXPECT_EQ(node->GetWave(V::kWave2), node->FindChild("w3"));
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    // The node arrives with its parameters registered; a second call must leave the count at 56
    // and not append duplicates.
    node->RegisterParameters();
    EXPECT_EQ(56, node->GetParameterCount());
    node->Release();
}

TEST_F(TreeTest, VAOscillatorResetGivesTheSubWaveItsShape)
{
    V* node = MakeNode();
    ASSERT_NE(nullptr, node);
    for (int i = 0; i < 3; ++i)
        node->GetWave(i)->FindParameter("1i")->SetIntValue(33);
    // The reset is called on the oscillator alone and has to reach its waves. The 33 written to
    // each "1i" beforehand ensures that this value has something to undo; passing true makes the
    // result visible through GetValue at once.
    node->ResetToDefaults(true);
    const struct
    {
        const char* key;
        int32_t sub;
    } expected[] = {{"1i", 16256}, {"1f", 10240}, {"1s", 5248}, {"2i", 128}, {"2f", 4992}, {"2s", 5376}};
    CParameterChunk* segmented = GetParameterMetadata("Velmora3")->FindChunk("Segmented Waveform");
    ASSERT_NE(nullptr, segmented);
    for (const auto& e : expected)
    {
        EXPECT_EQ(e.sub, node->GetWave(V::kSubWave)->FindParameter(e.key)->GetValue()) << e.key;
        // The main waves keep the description's defaults.
        for (int w : {V::kWave1, V::kWave2})
            EXPECT_EQ(node->GetWave(w)->FindParameter(e.key)->GetDefaultValue(),
                      node->GetWave(w)->FindParameter(e.key)->GetValue())
                << e.key;
    }
    // The lengths keep their defaults on the sub wave too.
    for (const char* key : {"1l", "2l"})
        EXPECT_EQ(node->GetWave(V::kSubWave)->FindParameter(key)->GetDefaultValue(),
                  node->GetWave(V::kSubWave)->FindParameter(key)->GetValue());
    // Segment 1 falls from 1.0 to about 0.26, segment 2 runs from about -0.98 to about -0.39.
    auto level = [&](const char* key) {
        // Maps the unit range 0 ... 1 to a level of -1 ... 1. The value 16256 is unit 1.0, so "1f"
        // at 10240 is 10240 / 16256 = 0.63, giving 2 * 0.63 - 1 = 0.26.
        return 2.0f * node->GetWave(V::kSubWave)->FindParameter(key)->GetUnitValue() - 1.0f;
    };
    EXPECT_FLOAT_EQ(1.0f, level("1i"));
    EXPECT_NEAR(0.26f, level("1f"), 0.01f);
    EXPECT_NEAR(-0.98f, level("2i"), 0.01f);
    EXPECT_NEAR(-0.39f, level("2f"), 0.01f);

    // Without apply the shape waits as pending values.
    node->GetWave(V::kSubWave)->FindParameter("1f")->SetIntValue(0);
    // "1f" was just set to 0, so a pending 10240 can only come from this reset.
    node->ResetToDefaults(false);
    EXPECT_EQ(10240, node->GetWave(V::kSubWave)->FindParameter("1f")->GetPendingValue());
    node->Release();
}

TEST_F(TreeTest, VAOscillatorUpgradeSetsFullOrNoRandomPhase)
{
    // Versions 70 and 52 turn a nonzero amount into the full 16256 and keep zero at zero; from 71
    // on the value stays as it was, so 5 remains 5.
    const struct
    {
        int version;
        int32_t before, after;
    } cases[] = {{70, 5, 16256}, {70, 0, 0}, {52, 16000, 16256}, {71, 5, 5}, {72, 0, 0}};
    for (const auto& c : cases)
    {
        V* node = MakeNode();
        ASSERT_NE(nullptr, node);
        CParameter* rf = node->GetParameter(CBaseOscillatorChunkInstance::kRandomPhase);
        // The upgrade works on pending values, before they are applied, so the test both writes
        // and reads the pending side.
        rf->SetPendingValue(c.before);
        node->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.after, rf->GetPendingValue()) << c.version << " " << c.before;
        node->Release();
    }
}

TEST_F(TreeTest, VAOscillatorSavesReloadsAndSavesTheSameBytes)
{
    V* first = MakeNode();
    ASSERT_NE(nullptr, first);
    first->ResetToDefaults(true);
    // The factor 7 shares no divisor with 100, so the requested values differ between parameters
    // and a mix-up on reload shows. Index 55 asks for 385 % 100 = 85.
    for (int i = CBaseOscillatorChunkInstance::kBaseParameterCount; i < V::kVAParameterCount; ++i)
        first->GetParameter(i)->SetIntValue((i * 7) % 100);
    // The offset of 29 per wave keeps the waves apart: parameter 0 asks for 0, 29 and 58, so
    // children restored in the wrong order are noticed.
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < first->GetWave(w)->GetParameterCount(); ++i)
            first->GetWave(w)->GetParameter(i)->SetIntValue((i * 13 + w * 29) % 128);
    const std::vector<uint8_t> saved = Bytes(first, "ov1");

    QVChunkDataParser parser;
    ASSERT_GE(parser.Parse(saved.data(), saved.size(), false, false), 0);
    V* second = MakeNode();
    ASSERT_NE(nullptr, second);
    second->ResetToDefaults(true);
    ASSERT_TRUE(second->ReadFromParser(&parser, kCurrentPresetVersion, 2, "ov1"));
    // The comparisons below read current values, so what was loaded has to be applied first, for
    // the waves as well as the node.
    second->ApplyPendingValues();
    for (int i = 0; i < first->GetParameterCount(); ++i)
        EXPECT_EQ(first->GetParameter(i)->GetValue(), second->GetParameter(i)->GetValue()) << i;
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < first->GetWave(w)->GetParameterCount(); ++i)
            EXPECT_EQ(first->GetWave(w)->GetParameter(i)->GetValue(), second->GetWave(w)->GetParameter(i)->GetValue())
                << w << " " << i;
    // Comes after the value checks, which name the index that differs; the byte comparison also
    // covers the layout of the saved chunk.
    EXPECT_EQ(saved, Bytes(second, "ov1"));
    second->Release();
    first->Release();
}
