/*
 * Drives the modulation slots, the ramp and the per-voice offsets of one vintage parameter and
 * checks the resulting numbers. The fixture builds a node over the "LFO" description, puts its
 * "rt" parameter at mid-scale and holds an array of source values; tests add slots, and the
 * evaluating getters read the sources through the pointer table from Sources(). Evaluating a
 * smoothed slot with GetModulatedValue or GetModulatedRawValue moves its state on, so the number
 * and order of those calls decide the results. Raw values count 16256 (127 x 128) as full scale.
 */
#include <cmath>
#include <vector>

#include "TestNodes.h"
#include "foundation/Random.h"
#include "foundation/Stream.h"

using namespace testnodes;

namespace
{
// A node whose only parameter ("rt" of the LFO description, modulateable) is a vintage parameter.
class CVintageNode : public CChunkInstance
{
public:
    explicit CVintageNode(CParameterChunk* d, const float* smoothing = nullptr)
        : CChunkInstance(d, CT_LFO, kCategoryModulationSource, nullptr, "vl1", "LFO", nullptr, 0, -1, -1, 0, smoothing)
    {
        AddParameter(&on, "on");
        // 68 is the first stream version that carries offsets and 0.25 bounds a random offset; the
        // two vintage tests below depend on these numbers.
        AddVintageParameter(&rt, "rt", 68, 0.25f);
    }
    // The constructor registers both by address, so they have to live inside the node and as long
    // as it does.
    CParameter on;
    CVintageParameter rt;
};

class ModulationTest : public NodeTest
{
protected:
    void SetUp() override
    {
        // The base prepares first and cleans up last, so the node is created and released within
        // the span NodeTest covers.
        NodeTest::SetUp();
        node = new CVintageNode(Chunk("LFO"), smoothing);
        p = &node->rt;
        // One integer step is 128 raw units, so 64 lands on the centre of the raw range.
        p->SetIntValue(64);  // 8192
    }
    void TearDown() override
    {
        node->Release();
        NodeTest::TearDown();
    }
    // Source number n has the value values[n].
    SourceValueTable Sources()
    {
        // The table is rebuilt per call, but its entries point into values, so a later write to
        // values[n] is seen through it. Resizing values would leave an earlier table dangling.
        pointers.clear();
        for (float& v : values)
            pointers.push_back(&v);
        return pointers.data();
    }
    // A routing from source number n (stored as (n + 1) x 128) with the given depth and mode.
    void Route(int source, int32_t depth, int mode, int curve = 8, int smoothingIndex = 0)
    {
        // The slot is appended. The source is stored one higher so that 0 can mean no source:
        // source 2 becomes 384. Mode 1 adds to the value and mode 0 scales it; curve 8 becomes
        // 8192.
        p->InsertModulation(p->GetModulationCount(), depth, (source + 1) * 128, 0, curve * 1024, mode * 128, 0,
                            smoothingIndex * 128);
    }

    // A coefficient is the share of the old smoothed value that is kept. 0 passes the source
    // straight through; 0.5, at index 1, closes half the remaining gap per evaluation.
    float smoothing[4] = {0.0f, 0.5f, 0.0f, 0.0f};
    std::vector<float> values = std::vector<float>(8, 0.0f);
    std::vector<const float*> pointers;
    CVintageNode* node = nullptr;
    CVintageParameter* p = nullptr;
};
}  // namespace

TEST_F(ModulationTest, NoSlots)
{
    p->SetIntValue(0);
    // Applying does not clamp, so the raw form keeps 20000 while the integer and float forms stop
    // at 16256 and 1.0.
    p->SetPendingValue(20000);
    p->ApplyPendingValue();
    EXPECT_FLOAT_EQ(20000.0f / 16256.0f, float(20000) / 16256.0f);
    EXPECT_EQ(20000, p->GetModulatedRawValue(Sources()));  // no clamp on the raw form
    EXPECT_EQ(16256, p->GetModulatedIntValue(Sources()));
    EXPECT_FLOAT_EQ(1.0f, p->GetModulatedValue(Sources()));
    p->SetIntValue(64);
    EXPECT_FLOAT_EQ(8192.0f / 16256.0f, p->GetModulatedValue(Sources()));
    // The centred form maps 8192 to exactly 0.5, where the plain form gives 8192 / 16256, about
    // 0.504.
    EXPECT_FLOAT_EQ(0.5f, p->GetModulatedCenteredValue(Sources()));
    EXPECT_FLOAT_EQ(0.0f, p->GetModulatedBipolarValue(Sources()));
}

TEST_F(ModulationTest, AdditiveAndScalingSlots)
{
    values[2] = 0.5f;
    // Depth 8192 is zero depth for an additive slot, so the source at 0.5 adds nothing.
    Route(2, 8192, 1);
    EXPECT_FLOAT_EQ(8192.0f / 16256.0f, p->GetModulatedValue(Sources()));
    p->ClearModulations();
    Route(2, 16256, 1);
    // The additive depth is (16256 - 8192) / 8192 = 0.984375; times the source 0.5 this adds
    // 0.4921875.
    EXPECT_NEAR(8192.0f / 16256.0f + 0.4921875f, p->GetModulatedValue(Sources()), 1e-6);
    EXPECT_EQ(8192 + 8064, p->GetModulatedRawValue(Sources()));  // 16128 x 0.5
    p->ClearModulations();
    // Scaling multiplies by depth x source + 1 - depth. Here the depth is 16256 / 16256 = 1, so
    // the factor is the source itself: 0 gives 0 and 1 leaves the value as it was.
    Route(2, 16256, 0);  // scaling at full depth
    values[2] = 0.0f;
    EXPECT_FLOAT_EQ(0.0f, p->GetModulatedValue(Sources()));
    values[2] = 1.0f;
    EXPECT_FLOAT_EQ(8192.0f / 16256.0f, p->GetModulatedValue(Sources()));
    // Disabled slots and slots without a source are skipped.
    p->ClearModulations();
    // The seventh argument, 128, disables this slot; source 2 is still at 1.0, so it would add
    // 0.984375 if it counted.
    p->InsertModulation(0, 16256, (2 + 1) * 128, 0, 8192, 128, 128, 0);
    p->InsertModulation(1, 16256, 0, 0, 8192, 128, 0, 0);
    EXPECT_FLOAT_EQ(8192.0f / 16256.0f, p->GetModulatedValue(Sources()));
    // A via source multiplies the source.
    p->ClearModulations();
    values[2] = 1.0f;
    values[3] = 0.25f;
    p->InsertModulation(0, 16256, 3 * 128, 4 * 128, 8192, 128, 0, 0);
    EXPECT_NEAR(8192.0f / 16256.0f + 0.984375f * 0.25f, p->GetModulatedValue(Sources()), 1e-6);
}

TEST_F(ModulationTest, CurvesAndSmoothing)
{
    values[1] = 1.0f;
    Route(1, 16256, 1, 0);  // a curved slot: a source at 1 passes unchanged
    const float atOne = p->GetModulatedValue(Sources());
    p->ClearModulations();
    // Curve 8 is the straight one: the additive case with a source of 0.5 passed through it
    // unchanged.
    Route(1, 16256, 1, 8);
    EXPECT_FLOAT_EQ(p->GetModulatedValue(Sources()), atOne);

    // Smoothing coefficient 0.5 (index 1) moves half-way per evaluation.
    p->ClearModulations();
    p->SetIntValue(0);
    values[1] = 1.0f;
    // The slot's smoothed source starts at 0 and goes to 0.5, then 0.75; at this depth that gives
    // 0.5 x 16384 = 8192 and 0.75 x 16384 = 12288.
    Route(1, 16384 - 8192 + 8192, 1, 8, 1);  // depth 16384: one unit per unit of source, in raw form x 2
    // Each of these two calls is one smoothing step, so an extra evaluation before or between them
    // would change the results.
    const int32_t first = p->GetModulatedRawValue(Sources());
    const int32_t second = p->GetModulatedRawValue(Sources());
    EXPECT_EQ(8192, first);    // 0.5 of the source
    EXPECT_EQ(12288, second);  // 0.75
    // Index 0 with coefficient 0 gives the raw value each time.
    p->ClearModulations();
    Route(1, 16384, 1, 8, 0);
    EXPECT_EQ(16384, p->GetModulatedRawValue(Sources()));
    EXPECT_EQ(16384, p->GetModulatedRawValue(Sources()));
}

TEST_F(ModulationTest, SlotList)
{
    for (int i = 0; i < 4; ++i)
        Route(i, 8192 + i, 1);
    EXPECT_EQ(4, p->GetModulationCapacity());
    // Inserting into the full list of four grows the capacity to 6 and shifts the later slots up.
    // The stored source 6 x 128 reads back as slot source 5, and the old slot 1 moves to 2.
    p->InsertModulation(1, 100, 6 * 128, 0, 3 * 1024, 0, 0, 2 * 128);
    EXPECT_EQ(6, p->GetModulationCapacity());
    EXPECT_EQ(5, p->GetModulationCount());
    EXPECT_EQ(5, p->GetModulationSlot(1)->source);
    EXPECT_EQ(1, p->GetModulationSlot(2)->source);
    EXPECT_EQ(6 * 128, p->GetModulationSourceValue(1));
    EXPECT_EQ(3 * 1024, p->GetModulationCurveValue(1));
    EXPECT_EQ(2 * 128, p->GetModulationSmoothingValue(1));
    EXPECT_FLOAT_EQ(100.0f / 16256.0f, p->GetModulationDepth(1));
    // An index outside the list answers with neutral settings: depth 0, or 8192 in raw form, the
    // straight curve and no source.
    EXPECT_FLOAT_EQ(0.0f, p->GetModulationDepth(-1));
    EXPECT_EQ(8192, p->GetModulationDepthValue(-1));
    EXPECT_EQ(8192, p->GetModulationCurveValue(-1));
    EXPECT_EQ(0, p->GetModulationSourceValue(-1));
    // The search takes the stored number without its factor of 128, so 6 finds the slot whose
    // source is 5.
    EXPECT_EQ(1, p->FindModulationBySource(6));
    EXPECT_EQ(-1, p->FindModulationBySource(9));
    // With five slots, inserting at 9 is refused, and removal accepts just 0 to 4.
    EXPECT_FALSE(p->InsertModulation(9, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(p->RemoveModulationSlot(5));
    EXPECT_FALSE(p->RemoveModulationSlot(-1));
    EXPECT_TRUE(p->RemoveModulationSlot(1));
    EXPECT_EQ(1, p->GetModulationSlot(1)->source);
    EXPECT_FALSE(p->SetModulationAt(-1, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(p->SetModulationAt(10, 1, 128, 0, 8192, 128, 0, 0));  // appends
    EXPECT_EQ(5, p->GetModulationCount());
    // Slot 0 and the slot just appended both have source 0; the first match is overwritten and the
    // count stays 5.
    p->SetModulationBySource(777, 128, 0, 8192, 128, 0, 0);  // overwrites source 0
    EXPECT_EQ(777, p->GetModulationDepthValue(0));
    EXPECT_EQ(5, p->GetModulationCount());
    p->ClearModulations();
    EXPECT_EQ(0, p->GetModulationCount());
    // Clearing drops the slots but keeps the storage.
    EXPECT_EQ(6, p->GetModulationCapacity());
    // An empty slot has source -1, found as source value 0.
    p->InsertModulation(0, 8192, 0, 0, 8192, 128, 0, 0);
    EXPECT_EQ(0, p->FindModulationBySource(0));
    EXPECT_EQ(0, p->FindModulationByVia(0));
    p->Reset(true);
    EXPECT_EQ(0, p->GetModulationCount());
}

TEST_F(ModulationTest, Ramp)
{
    p->SetIntValue(0);
    p->SetRampSlot(0);
    // The ramp adds 1000 per step over 4 steps, so from 0 it ends at 4000.
    p->StartRamp(1000.0f, 4);
    EXPECT_EQ(4000, p->GetRampTarget(4));
    char text[32];
    p->GetValueText(text, 31, 0);
    char target[32];
    p->FormatValueText(4000, target, 31, 0);
    EXPECT_STREQ(target, text);  // the text shows where the ramp goes
    for (int i = 0; i < 4; ++i)
        p->StepRamp(4);
    EXPECT_EQ(4000, p->GetValue());
    EXPECT_EQ(0, p->GetRampSlot());
    // The fourth step reaches the target but leaves the ramp active; this further step ends it and
    // sets the slot to -1.
    p->StepRamp(4);
    EXPECT_EQ(-1, p->GetRampSlot());
    EXPECT_EQ(4000, p->GetRampTarget(4));  // not ramping: the value
    p->SetRampSlot(1);
    p->StartRamp(100000.0f, 2);
    p->StepRamp(2);
    EXPECT_EQ(16256, p->GetValue());  // clamped
    p->CancelRamp();
    EXPECT_EQ(-1, p->GetRampSlot());
}

TEST_F(ModulationTest, VintageOffsets)
{
    VelmoraSeedRandom(7);
    p->RandomizeOffsets(1);
    EXPECT_EQ(8, p->GetOffsetCount());
    // The loop runs past the 8 offsets in use, so the unused ones must stay within the bound too.
    for (int i = 0; i < 16; ++i)
        EXPECT_LE(std::fabs(p->GetOffset(i)), 0.25f);
    p->ClearVintageOffsets();
    p->UpdateOffsetCount(1);
    EXPECT_EQ(6, p->GetOffsetCount());
    p->RandomizeOffsets(9);
    EXPECT_EQ(16, p->GetOffsetCount());
    p->SetOffset(3, 0.1f);
    p->SetOffsetCount(4);
    // Voice 7 wraps round the 4 offsets to index 3, and 0.1 times the amount 0.5 adds 0.05. In raw
    // form 0.05 x 16256 is cut to 812, giving 9004.
    EXPECT_NEAR(8192.0f / 16256.0f + 0.05f, p->GetVintageNormalizedValue(7, 0.5f), 1e-6);  // voice 7 -> offset 3
    EXPECT_EQ(8192 + int32_t(0.05f * 16256.0f), p->GetVintageRawValue(7, 0.5f));
    // With no offsets there is nothing to wrap the voice into, and the plain value comes back.
    p->SetOffsetCount(0);
    EXPECT_FLOAT_EQ(8192.0f / 16256.0f, p->GetVintageValue(7, 0.5f));
}

TEST_F(ModulationTest, VintageStreamForm)
{
    p->SetOffsetCount(3);
    p->SetOffset(0, 0.125f);
    p->SetOffset(1, -0.0625f);
    p->SetOffset(2, 0.2f);
    CMyMemoryStream out(256);
    CMyStreamWriter writer(&out);
    EXPECT_TRUE(p->WriteToStream(&writer));
    // The form is a 16-bit value, a 16-bit count and one 16-bit word per offset: 10 bytes here.
    EXPECT_EQ(2 + 2 + 3 * 2, out.GetSize());

    Owned<CVintageNode> owned(new CVintageNode(Chunk("LFO")));
    CVintageNode& other = *owned.get();
    {
        CMyMemoryStream in(out.GetData(), out.GetSize());
        CMyStreamReader reader(&in, 0);
        EXPECT_TRUE(other.rt.ReadFromStream(&reader, 71));
        // Reading leaves the value pending, while the offsets take effect at once.
        EXPECT_EQ(8192, other.rt.GetPendingValue());
        EXPECT_EQ(3, other.rt.GetOffsetCount());
        EXPECT_FLOAT_EQ(0.125f, other.rt.GetOffset(0));
        EXPECT_FLOAT_EQ(-0.0625f, other.rt.GetOffset(1));
        // 0.125 and -0.0625 are binary fractions and return exactly; 0.2 is rounded to a 16-bit
        // step, hence the tolerance.
        EXPECT_NEAR(0.2f, other.rt.GetOffset(2), 1.0f / 16384.0f);
        EXPECT_FLOAT_EQ(0.0f, other.rt.GetOffset(3));
    }
    {
        // A version before the first one carries no offsets.
        CMyMemoryStream in(out.GetData(), out.GetSize());
        CMyStreamReader reader(&in, 0);
        // The bytes still hold three offsets, but the version decides: the count drops from 3 to
        // 0.
        EXPECT_TRUE(other.rt.ReadFromStream(&reader, 67));
        EXPECT_EQ(0, other.rt.GetOffsetCount());
    }
    {
        // More than 16 offsets: the rest are read and dropped; a negative count reads as 0.
        CMyMemoryStream big(256);
        CMyStreamWriter w(&big);
        w.WriteInt16(100);
        w.WriteInt16(20);
        for (int i = 0; i < 20; ++i)
            w.WriteInt16(int16_t(i * 100));
        // This marker follows the twenty offsets; reading 555 back shows the four dropped ones
        // were consumed and the stream stays in step.
        w.WriteInt16(555);
        CMyMemoryStream in(big.GetData(), big.GetSize());
        CMyStreamReader reader(&in, 0);
        EXPECT_TRUE(other.rt.ReadFromStream(&reader, 71));
        EXPECT_EQ(16, other.rt.GetOffsetCount());
        int16_t after = 0;
        reader.ReadInt16(&after);
        EXPECT_EQ(555, after);
        CMyMemoryStream negative(256);
        CMyStreamWriter wn(&negative);
        wn.WriteInt16(1);
        wn.WriteInt16(-4);
        CMyMemoryStream in2(negative.GetData(), negative.GetSize());
        CMyStreamReader reader2(&in2, 0);
        EXPECT_TRUE(other.rt.ReadFromStream(&reader2, 71));
        EXPECT_EQ(0, other.rt.GetOffsetCount());
        negative.Close();
        big.Close();
    }
    out.Close();
}

// The editor reads modulated values for its rings while the render evaluates the same slots: its
// read gives the unsmoothed value and leaves the smoothing state to the render.
TEST_F(ModulationTest, TheDisplayedValueLeavesTheRendersSmoothingAlone)
{
    p->SetIntValue(0);
    values[1] = 1.0f;
    values[2] = 0.5f;
    Route(1, 16384, 1, 8, 1);  // smoothed: half-way per evaluation
    Route(2, 16256, 0);        // scaling, unsmoothed
    // Unsmoothed: (0 + 1 x 8192/8192) x (1 x 0.5 + 1 - 1) = 0.5.
    EXPECT_FLOAT_EQ(0.5f, p->GetDisplayedModulatedValue(Sources()));
    const float first = p->GetModulatedValue(Sources());
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(0.5f, p->GetDisplayedModulatedValue(Sources()));
    // Two render evaluations give 0.75 x 0.5 = 0.375. Had the three reads also stepped the
    // smoothing, the source would stand at 0.96875 and the result at 0.484375.
    const float second = p->GetModulatedValue(Sources());
    EXPECT_FLOAT_EQ(0.25f, first);    // the smoothed source at 0.5
    EXPECT_FLOAT_EQ(0.375f, second);  // 0.75: the reads in between moved nothing
    p->ClearModulations();
    p->SetIntValue(64);
    EXPECT_FLOAT_EQ(8192.0f / 16256.0f, p->GetDisplayedModulatedValue(Sources()));
}
