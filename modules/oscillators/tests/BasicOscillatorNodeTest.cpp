// The basic oscillator node: main-parameter labels, display waveform, version upgrade, the older
// binary layout, copies, and the legacy ratio conversion.
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "foundation/Stream.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <string>
#include <vector>

namespace
{
using B = CBasicOscillatorChunkInstance;

// Finds the "ob1" node in a fresh tree for each test. The tests change its parameters directly and
// make further nodes of the same kind where they need a second one.
class BasicOscillatorNodeTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        node = dynamic_cast<B*>(Layer()->GetModules()->FindModule("ob1"));
        ASSERT_NE(nullptr, node);
    }
    // Makes a node from the same parameter description but without a parent. The caller has to
    // call Release on it.
    B* NewNode(const char* key)
    {
        return new B(node->GetParameterChunk(), nullptr, key, "Osc");
    }
    // Joins each main parameter's label with the parameter's id, as in "Phase=p1", so one
    // comparison checks the names, the targets and their order. Room for eight is passed in, and
    // the returned count says how many were filled.
    std::vector<std::string> Labels()
    {
        const char* labels[8] = {};
        CParameter* parameters[8] = {};
        const int n = node->GetMainParameters(8, labels, parameters);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back(std::string(labels[i]) + "=" + parameters[i]->GetId());
        return out;
    }
    B* node = nullptr;
};

TEST_F(BasicOscillatorNodeTest, MainParameterLabelsFollowWaveAndShape)
{
    using V = std::vector<std::string>;
    // The unison column is the raw step, so 3 means four voices. A stack replaces the first label
    // with its two spreads. Wave 1 and wave 4 show that the same shape 7 is named "Bend" for one
    // source and "Phase" for another.
    const struct
    {
        int wave, shape, unison;
        V labels;
    } cases[] = {
        {0, 0, 0, V{"Phase=p1", "Volume=vl", "Tone=n1"}},
        {1, 7, 0, V{"Bend=p1", "Volume=vl", "Tone=n1"}},
        {6, 15, 0, V{"PulseWidth=p1", "Volume=vl", "Tone=n1"}},
        {2, 16, 0, V{"Bits=p1", "Volume=vl", "Tone=n1"}},
        {3, 11, 0, V{"Sync=p1", "Volume=vl", "Tone=n1"}},
        {4, 7, 0, V{"Phase=p1", "Volume=vl", "Tone=n1"}},
        {0, 0, 3, V{"UnisonSpread=ns", "PanSpread=ps", "Volume=vl", "Tone=n1"}},
        {7, 0, 0, V{"Start=p1", "Volume=vl", "Tone=n1"}},
        {5, 0, 0, V{"Volume=vl", "Tone=n1"}},
    };
    for (const auto& c : cases)
    {
        // Each row sets all three parameters that the labels depend on, so no row inherits
        // anything from the one before.
        node->GetParameter(B::kWaveType)->SetIntValue(c.wave);
        node->GetParameter(B::kShapeType)->SetIntValue(c.shape);
        node->GetParameter(B::kUnisonCount)->SetIntValue(c.unison);
        EXPECT_EQ(c.labels, Labels()) << c.wave << "/" << c.shape << "/" << c.unison;
    }
}

TEST_F(BasicOscillatorNodeTest, DisplayParametersAndWaveform)
{
    for (int i = 0; i < node->GetParameterCount(); ++i)
    {
        const bool expected = i == 24 || i == 25 || i == 26 || i == 39 || i == 40 || i == 42;
        EXPECT_EQ(expected, node->IsDisplayParameter(i)) << i;
    }
    // Filled with 5 beforehand: the zeros expected below can then come only from the call, and all
    // 64 pairs must have been written.
    std::vector<float> pairs(2 * 64, 5.0f);
    node->GetDisplayWaveform(pairs.data(), 64); // no waveform: flat
    for (float v : pairs)
        EXPECT_EQ(v, 0.0f);

    BuildStaticTables();
    // Declared before the waveform that is built with its address, so it is destroyed after it.
    CWaveTableManager library;
    std::vector<float> saw(2048);
    for (int i = 0; i < 2048; ++i)
        saw[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
    CSingleCycleWaveform w(&library, saw.data());
    w.AddReference();
    static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(&w);
    node->GetParameter(B::kTone)->SetValue(1.0f, false, true);
    node->GetDisplayWaveform(pairs.data(), 64);
    // Each pair holds the low and high value of one display column. Starting both extremes at 0
    // means that the saw must really swing past -0.5 and 0.5 to pass.
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_LE(pairs[2 * i], pairs[2 * i + 1]);
        lo = std::min(lo, pairs[2 * i]);
        hi = std::max(hi, pairs[2 * i + 1]);
    }
    EXPECT_LT(lo, -0.5f);
    EXPECT_GT(hi, 0.5f);
    EXPECT_LE(hi, 1.0f);
    // The waveform lives on the stack while the node lasts until the tree is torn down, so the
    // node has to let go of it before the test returns.
    static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(nullptr);
    w.Release();
}

TEST_F(BasicOscillatorNodeTest, UpgradeMovesShapeAmountAndRandomPhase)
{
    // Values are raw, with 128 to a step: full random phase is 127 * 128 = 16256. The first row
    // has both the pulse source and a high shape, and stays as it is only because its version is
    // 71.
    const struct
    {
        int version, wave, shape;
        int32_t rf, p1;
        int32_t rfAfter, p1After, r1After;
    } cases[] = {
        {71, 4, 3, 300, 1000, 300, 1000, 0},   // current: untouched
        {70, 0, 0, 300, 1000, 16256, 1000, 0}, // any random phase becomes full
        {70, 0, 0, 0, 1000, 0, 1000, 0},
        {70, 4, 0, 0, 1000, 0, 0, 1000},       // pulse source: p1 was the shape amount
        {48, 0, 2, 0, 900, 0, 0, 900},         // shape above 1
    };
    for (const auto& c : cases)
    {
        // The upgrade is checked on pending values, the ones waiting to be applied. A step is
        // shifted by 7 bits, so wave 4 is stored as 512.
        node->GetParameter(B::kWaveType)->SetPendingValue(c.wave << 7);
        node->GetParameter(B::kShapeType)->SetPendingValue(c.shape << 7);
        node->GetParameter(B::kRandomPhase)->SetPendingValue(c.rf);
        node->GetParameter(B::kPhase)->SetPendingValue(c.p1);
        node->GetParameter(B::kShapeAmount)->SetPendingValue(0);
        // Drops the renames of the row before, which would otherwise be found in a row that
        // expects none.
        root->ClearParameterRenames();
        node->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.rfAfter, node->GetParameter(B::kRandomPhase)->GetPendingValue()) << c.version;
        EXPECT_EQ(c.p1After, node->GetParameter(B::kPhase)->GetPendingValue()) << c.version;
        EXPECT_EQ(c.r1After, node->GetParameter(B::kShapeAmount)->GetPendingValue()) << c.version;
        // Routings and automation aimed at the phase follow the value to the shape amount.
        const bool moved = c.version < 71 && (c.wave == 4 || c.shape > 1);
        char p1Path[33] = "", r1Path[33] = "";
        GetParameterIdPath(node->GetParameter(B::kPhase), p1Path, sizeof(p1Path));
        GetParameterIdPath(node->GetParameter(B::kShapeAmount), r1Path, sizeof(r1Path));
        const char* target = root->LookupParameterRename(p1Path);
        if (moved)
            EXPECT_STREQ(r1Path, target ? target : "") << c.version;
        else
            EXPECT_EQ(nullptr, target) << c.version;
    }
    root->ClearParameterRenames();
}

TEST_F(BasicOscillatorNodeTest, OlderBinaryLayoutHoldsNineteenBaseParameters)
{
    // A version-70 stream: 19 base values, then the node's own 22.
    CMyMemoryStream stream(1024);
    CMyStreamWriter writer(&stream);
    // The count comes first, then the values in parameter order. Parameters 19 to 22 are not
    // written, since the older layout goes straight from its 19 base values to the node's own,
    // which now start at 23.
    writer.WriteInt16(19 + 22);
    B* source = NewNode("ob2");
    for (int i = 0; i < 19; ++i)
        source->GetParameter(i)->WriteToStream(&writer);
    // Set before the second loop writes the node's own parameters. Reading 9 and 5 back proves
    // that those values landed at the right indexes and were not shifted by the four missing ones.
    source->GetParameter(B::kShapeType)->SetIntValue(9);
    source->GetParameter(B::kUnisonCount)->SetIntValue(5);
    for (int i = 23; i < source->GetParameterCount(); ++i)
        source->GetParameter(i)->WriteToStream(&writer);
    source->Release();

    // A leftover pending value that the read has to replace: after the older stream the octave
    // must be at its default, not at 123.
    node->GetParameter(B::kOctave)->SetPendingValue(123);
    // Writing left the position at the end, so it goes back to the start before the reader is
    // made.
    stream.Seek(kSeekFromStart, 0);
    CMyStreamReader reader(&stream, 0);
    ASSERT_TRUE(node->ReadFromStream(nullptr, 70, 2, &reader));
    node->ApplyPendingValues();
    EXPECT_EQ(9, node->GetParameter(B::kShapeType)->GetIntValue());
    EXPECT_EQ(5, node->GetParameter(B::kUnisonCount)->GetIntValue());
    EXPECT_EQ(node->GetParameter(B::kOctave)->GetDefaultValue(), node->GetParameter(B::kOctave)->GetValue());

    // A stream that names more entries than the node has is cut to the node's count.
    CMyMemoryStream big(64);
    CMyStreamWriter w2(&big);
    // Nothing follows the count. The read must neither run past the node's parameters nor report
    // failure.
    w2.WriteInt16(30000);
    big.Seek(kSeekFromStart, 0);
    CMyStreamReader r2(&big, 0);
    EXPECT_TRUE(node->ReadFromStream(nullptr, 71, 2, &r2));
}

TEST_F(BasicOscillatorNodeTest, CopiesFromOscillatorsOnly)
{
    B* other = NewNode("ob2");
    other->GetParameter(B::kShapeType)->SetIntValue(12);
    other->GetParameter(B::kCoarse)->SetValue(0.75f, false, true);
    EXPECT_TRUE(node->CopyFrom(other));
    // The copied values arrive as pending ones, so they show in GetIntValue and GetValue only
    // after this call.
    node->ApplyPendingValues();
    EXPECT_EQ(12, node->GetParameter(B::kShapeType)->GetIntValue());
    EXPECT_EQ(other->GetParameter(B::kCoarse)->GetValue(), node->GetParameter(B::kCoarse)->GetValue());
    other->Release();
    CChunkInstance* modules = Layer()->GetModules();  // a node of another kind
    EXPECT_FALSE(node->CopyFrom(modules));
    EXPECT_FALSE(node->CopyFrom(nullptr));
}

TEST(OscillatorLegacyRatio, HarmonicsAndSemitones)
{
    const struct
    {
        // In steps of 128, values up to 32 give harmonic 128 and a ratio that grows from step 1 to
        // step 32. From 33 on the harmonic is 0 and the ratio starts again: step 40 is 7 of 31
        // parts of 16252, about 3670. Step 200 is held at the top value.
        int32_t value, ratio, harmonic;
    } cases[] = {{0, 0, 128}, {1 << 7, 0, 128}, {32 << 7, 16252, 128}, {33 << 7, 0, 0}, {40 << 7, 16252 * 7 / 31 + 1, 0},
                 {200 << 7, 16252, 0}};
    for (const auto& c : cases)
    {
        int32_t ratio = -1, harmonic = -1;
        ConvertLegacyRatio(c.value, &ratio, &harmonic);
        EXPECT_EQ(c.harmonic, harmonic) << c.value;
        // A difference of 1 is accepted because the expected ratios come from whole-number
        // division.
        EXPECT_NEAR(c.ratio, ratio, 1) << c.value;
    }
}
} // namespace

namespace
{
// The oscillators read their vintage parameters with the modulation slots applied.
TEST_F(BasicOscillatorNodeTest, VintageValuesCarryTheirModulations)
{
    auto* volume = node->GetVintage(B::kVolume);
    volume->SetValue(0.4f, false, true);
    // An assertion, because the comparisons below mean nothing without a modulation in the slot.
    ASSERT_TRUE(volume->InsertModulation(0, 12288, 7 * 128, 0, 8192, 128, 0, 0));
    float source = 0.5f;
    // A table of pointers to source values in which the unused sources stay null. Entries 5 and 6
    // share one variable, so both read 0.5.
    float* values[128] = {};
    values[5] = &source;
    values[6] = &source;
    const float modulated = volume->GetModulatedValue(values);
    // The call without sources gives the plain value. If the two were equal, the modulation would
    // have had no effect and the checks after it would prove little.
    EXPECT_NE(modulated, volume->GetVintageValue(0, 0.0f));
    EXPECT_FLOAT_EQ(modulated, volume->GetVintageValue(values, 0, 0.0f));
    EXPECT_EQ(volume->GetModulatedRawValue(values), volume->GetVintageRawValue(values, 0, 0.0f));
    // With an offset, the modulated value moves by the same offset.
    volume->SetOffsetCount(2);
    volume->SetOffset(1, 0.1f);
    // The third argument scales the offset: 0.1 at index 1 times 0.5 adds 0.05. Index 0 was given
    // no offset, so the same 0.5 leaves it at the modulated value.
    EXPECT_NEAR(volume->GetVintageValue(values, 1, 0.5f), modulated + 0.05f, 1e-6f);
    EXPECT_FLOAT_EQ(volume->GetVintageValue(values, 0, 0.5f), modulated);
}
} // namespace

namespace
{
TEST_F(BasicOscillatorNodeTest, DiscreteSettingsListTheirValues)
{
    // For each setting, the number of values it offers and the text of raw value 0, its first
    // entry. The unison count has 16 entries starting with "Off", which is the single voice.
    const struct
    {
        int index, count;
        const char* first;
    } cases[] = {{B::kFmMode, 3, "Phase Mod"}, {B::kShapeType, 17, "Low Pass"}, {B::kUnisonCount, 16, "Off"},
                 {B::kChordMode, 8, "Unison"}, {B::kSync, 2, "Off"}, {B::kAmMode, 3, "Ring Mod"}};
    for (const auto& c : cases)
    {
        CParameter* p = node->GetParameter(c.index);
        EXPECT_EQ(c.count, p->GetValueCount()) << p->GetId();
        char text[64] = "";
        p->FormatValueText(0, text, sizeof(text), 0);
        EXPECT_STREQ(c.first, text) << p->GetId();
    }
}
} // namespace
