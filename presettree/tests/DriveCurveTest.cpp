// The drive curve: its table against a reference built straight from the curve's steps, the
// reading rule with both weightings, limits of damaged cells, and the earlier-generation import.
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/PreDividedTables.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MetadataCheck.h"
#include "testsupport/TestFolders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace
{
// The raw integer cells of one curve: the start level, then a final level and a shape for each of
// the four segments. Segment lengths are absent because the node keeps them fixed.
struct SCurveCells
{
    // Levels run from 0 to 16384 and map to -1..+1 by c / 8192 - 1, so 0 is -1, 8192 is 0 and
    // 12288 is 0.5.
    int32_t il;
    int32_t f[4];
    // Shapes run from 0 to 16384 and are divided down to 0..1 before they choose a pair of curves.
    int32_t s[4];
};

// The table built one entry at a time from the five levels and four shapes (cells already in range).
std::vector<float> ReferenceTable(const SCurveCells& c)
{
    // Entries 0 to 511 are computed; the two extra ones hold the end level, so that entry 511 has
    // a neighbour to interpolate toward.
    std::vector<float> level(514, 0.0f);
    float start = static_cast<float>(c.il) / 16384.0f * 2.0f - 1.0f;
    int i = 0;
    float o = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        // 4096 * 0.03125 is 128 entries, so the four segments fill exactly 512.
        const float len = 4096.0f * 0.03125f;
        const int n = static_cast<int>(len);
        const float inv = 1.0f / len;
        const float end = static_cast<float>(c.f[k]) / 16384.0f * 2.0f - 1.0f;
        const float s = static_cast<float>(c.s[k]) / 16384.0f;
        // Scaling by 4095 keeps q >> 8 at 15 or less, so the second curve is at most number 16.
        // Shape 8192 gives 2047.5, cut to 2047: curve 7 with weight 255/256 toward curve 8. Shape
        // 16384 gives 4095: curve 15 with the same weight.
        const int q = s <= 0.0f ? 0 : static_cast<int>(std::min(s, 1.0f) * 4095.0f);
        const float* A = ModulationCurveSet[q >> 8];
        const float* B = ModulationCurveSet[(q >> 8) + 1];
        const float w = static_cast<float>(q & 255) / 256.0f;
        for (int j = 0; j < n && i < 512; ++j)
        {
            // Each entry advances 262144 / 128 = 2048, which is 8 curve points after the shift by
            // 8. Entry 1 of a segment therefore reads point 8, and the last one, 127, reads point
            // 1016.
            float pos = (static_cast<float>(i) - o) * inv * 262144.0f;
            // The upper limit keeps e at 1023 or less, so the read of e + 1 ends at point 1024.
            pos = pos <= 0.0f ? 0.0f : (pos >= 262144.0f ? 262143.0f : pos);
            const int p = static_cast<int>(pos);
            const int e = p >> 8;
            const float fr = static_cast<float>(p & 255) / 256.0f;
            const float a = A[e] + (A[e + 1] - A[e]) * fr;
            const float b = B[e] + (B[e + 1] - B[e]) * fr;
            // Each curve is turned into a level first and the two levels are blended afterwards.
            // Blending the curves first is equal on paper but can round differently, and the table
            // is compared bit for bit.
            const float va = start + (end - start) * a;
            const float vb = start + (end - start) * b;
            level[size_t(i++)] = va + (vb - va) * w;
        }
        // The next segment measures its position from here and starts at this segment's final
        // level, which makes the curve continuous.
        o += len;
        start = end;
    }
    level[512] = level[513] = start;
    std::vector<float> table(2 * 514);
    for (int e = 0; e < 514; ++e)
    {
        // Each entry is a pair, its own level and the next one, both multiplied by 1/4096. A
        // reader can then weight them with numbers up to 4096 and needs no division or second
        // lookup.
        table[size_t(2 * e)] = level[size_t(e)] * 0.000244140625f;
        // The last entry, 513, has no successor and repeats its own level.
        table[size_t(2 * e + 1)] = (e < 513 ? level[size_t(e + 1)] : level[size_t(e)]) * 0.000244140625f;
    }
    return table;
}

// Holds one curve node without a parent, built from the current set's description. Tests change
// its cells and read back the table it builds.
class DriveCurveTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        description = GetParameterMetadata("Velmora3")->FindChunk("Drive Curve");
        ASSERT_NE(nullptr, description);
        node = new CDriveCurveChunkInstance(description, nullptr, "cv", "Curve", "Crv");
    }
    void TearDown() override
    {
        // The node is released before the base fixture is taken down, the reverse of the order in
        // SetUp.
        node->Release();
        treetest::TreeTest::TearDown();
    }
    // Writes all nine cells and only then calls OnApplied, so the table under test belongs to the
    // complete set of cells. Values go in as given; any limiting is left to the node.
    void Set(const SCurveCells& c)
    {
        node->GetInitialLevelParameter()->SetIntValue(c.il);
        for (int k = 0; k < 4; ++k)
        {
            node->GetSegment(k).finalLevel.SetIntValue(c.f[k]);
            node->GetSegment(k).shape.SetIntValue(c.s[k]);
        }
        node->OnApplied();
    }
    // Undoes the 1/4096 scaling and returns the first half of pair e. Entry 0 is input -1, entry
    // 256 is input 0 and entry 512 is input +1.
    float Level(int e) const { return node->GetCurveTable()[2 * e] * 4096.0f; }

    CParameterChunk* description = nullptr;
    CDriveCurveChunkInstance* node = nullptr;
};

TEST_F(DriveCurveTest, NodeMatchesItsMetadataAndStartsAtTheStraightLine)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    // One start level plus length, final level and shape for each of four segments: 1 + 4 * 3 =
    // 13.
    EXPECT_EQ(13, node->GetParameterCount());
    EXPECT_EQ(CT_DRIVE_CURVE, node->GetChunkType());
    EXPECT_EQ(nullptr, node->GetEnableParameter());
    const char* keys[] = {"il", "0l", "0f", "0s", "1l", "1f", "1s", "2l", "2f", "2s", "3l", "3f", "3s"};
    for (int i = 0; i < 13; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(i)->GetId());
    EXPECT_FLOAT_EQ(-1.0f, node->GetStartLevel());
    EXPECT_FLOAT_EQ(1.0f, node->GetEndLevel());
    // Curve 7 blended 255/256 toward the line: near y = x, not on it.
    double worst = 0.0;
    for (int e = 0; e <= 512; ++e)
        worst = std::max(worst, std::fabs(double(Level(e)) - (e / 256.0 - 1.0)));
    EXPECT_LT(worst, 0.01);
    // The deviation must not vanish: the remaining 1/256 of curve 7 has to show in the table.
    EXPECT_GT(worst, 0.0);
}

TEST_F(DriveCurveTest, TableEqualsTheStepByStepReferenceBitForBit)
{
    // The second case swings over the full range with shapes at and next to both limits. In the
    // third, shape 257 gives q = 64, a quarter of the way from curve 0 to curve 1. The last keeps
    // all levels equal, so no shape may move the curve.
    const SCurveCells cases[] = {
        {0, {4096, 8192, 12288, 16384}, {8192, 8192, 8192, 8192}},
        {8192, {16384, 0, 16384, 0}, {0, 16384, 1, 16383}},
        {16384, {0, 12000, 300, 9000}, {4095, 4096, 12345, 257}},
        {3000, {3000, 3000, 3000, 3000}, {100, 7000, 9000, 15000}},
    };
    for (const SCurveCells& c : cases)
    {
        Set(c);
        const std::vector<float> expected = ReferenceTable(c);
        // The comparison covers all 514 pairs, the two end entries included. Being bytewise, it
        // even tells 0.0 from -0.0.
        ASSERT_EQ(0, std::memcmp(expected.data(), node->GetCurveTable(), expected.size() * sizeof(float)))
            << "il " << c.il;
        EXPECT_EQ(node->GetCurveTable()[2 * 512], expected[2 * 512]);
    }
}

TEST_F(DriveCurveTest, ShapesSetWhereTheSegmentRises)
{
    // Shape 0 jumps to its level at once: curve 0 at point 8 is 1 - 0.49^8.
    Set({8192, {16384, 16384, 16384, 16384}, {0, 8192, 8192, 8192}});
    EXPECT_NEAR(0.0 + (1.0 - std::pow(0.49, 8)), Level(1), 1e-5);
    // Shape 16384 holds the start level until late in the segment.
    Set({8192, {16384, 16384, 16384, 16384}, {16384, 8192, 8192, 8192}});
    // Entry 64 is the middle of the first segment and entry 127 its last; the level is still near
    // 0 there and reaches 1 only with the next segment's first entry.
    EXPECT_NEAR(0.0, Level(64), 1e-3);
    EXPECT_LT(Level(127), 0.01f);
    EXPECT_FLOAT_EQ(1.0f, Level(128));
    // Continuity at the breakpoints: the next segment's first entry is this segment's final level.
    Set({0, {2000, 9000, 15000, 4000}, {8192, 100, 16000, 5000}});
    EXPECT_FLOAT_EQ(2000.0f / 8192.0f - 1.0f, Level(128));
    EXPECT_FLOAT_EQ(9000.0f / 8192.0f - 1.0f, Level(256));
    EXPECT_FLOAT_EQ(4000.0f / 8192.0f - 1.0f, node->GetEndLevel());
}

TEST_F(DriveCurveTest, DamagedCellsAreLimitedAndWrittenBackAndLengthsStayFixed)
{
    node->GetSegment(1).finalLevel.SetIntValue(-5);
    node->GetSegment(2).shape.SetIntValue(20000);
    // A length is damaged too. It must come back as 4096, because four lengths of 4096 are what
    // fill the 512 entries.
    node->GetSegment(0).length.SetIntValue(77);
    node->GetInitialLevelParameter()->SetIntValue(1000000);
    node->OnApplied();
    EXPECT_EQ(0, node->GetSegment(1).finalLevel.GetValue());
    EXPECT_EQ(16384, node->GetSegment(2).shape.GetValue());
    EXPECT_EQ(4096, node->GetSegment(0).length.GetValue());
    EXPECT_EQ(16384, node->GetInitialLevelParameter()->GetValue());
    EXPECT_FLOAT_EQ(1.0f, node->GetStartLevel());
    node->GetInitialLevelParameter()->SetIntValue(-70000);
    node->OnApplied();
    EXPECT_FLOAT_EQ(-1.0f, node->GetStartLevel());
    // Levels within -1..+1 stay within 1/4096 after scaling. A NaN would fail as well, since its
    // comparison is false.
    for (int e = 0; e < 2 * 514; ++e)
        ASSERT_TRUE(std::fabs(node->GetCurveTable()[e]) <= 1.0f / 4096.0f) << e;
}

TEST_F(DriveCurveTest, ReaderFollowsTheCurveAndSurvivesAnyInput)
{
    Set({0, {2048, 6000, 11000, 16384}, {3000, 8192, 12000, 8192}});
    const float* t = node->GetCurveTable();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Input 0 gives (0 + 1) * 1048576, which is entry 256 with fraction 0.
    EXPECT_FLOAT_EQ(Level(256), ReadCurveTable<SPreDividedWeights4096>(t, 0.0f));
    EXPECT_FLOAT_EQ(-1.0f, ReadCurveTable<SPreDividedWeights4096>(t, -1.0f));
    EXPECT_FLOAT_EQ(-1.0f, ReadCurveTable<SPreDividedWeights4096>(t, -inf));
    // At +1 and beyond: entry 511 at t = 4095, just below the end level.
    const float top = (1.0f * t[2 * 511] + 4095.0f * t[2 * 511 + 1]);
    EXPECT_EQ(top, ReadCurveTable<SPreDividedWeights4096>(t, 1.0f));
    EXPECT_EQ(top, ReadCurveTable<SPreDividedWeights4096>(t, 1e30f));
    EXPECT_EQ(top, ReadCurveTable<SPreDividedWeights4096>(t, inf));
    // NaN has no place on the curve and reads the same value as input 0.
    EXPECT_FLOAT_EQ(Level(256), ReadCurveTable<SPreDividedWeights4096>(t, nan));
    // Between entries: linear interpolation; the 4095 weights lose 1/4096 of entry e.
    for (float x : {-0.73f, -0.2f, 0.3141f, 0.77f})
    {
        // For -0.73 the position is about 283115: entry 69 with 491 left over, so the expected
        // value lies 491/4096 of the way to entry 70.
        const float p = (x + 1.0f) * 1048576.0f;
        const int e = static_cast<int>(p) >> 12;
        const float f = static_cast<float>(static_cast<int>(p) & 4095) / 4096.0f;
        const float linear = Level(e) + (Level(e + 1) - Level(e)) * f;
        EXPECT_NEAR(linear, ReadCurveTable<SPreDividedWeights4096>(t, x), 1e-6);
        // Here the weights are 4095 - t and t instead of 4096 - t and t, which leaves the sum
        // short by one part of entry e.
        EXPECT_NEAR(linear - Level(e) / 4096.0f, ReadCurveTable<SPreDividedWeights4095>(t, x), 1e-6);
    }
}

TEST_F(DriveCurveTest, ParameterChangeRebuildsTheTable)
{
    const float before = Level(256);
    // Segment 1 ends at entry 256, so its final level shows there: 12288 / 8192 - 1 = 0.5.
    // OnApplied is not called; the change itself must rebuild the table.
    node->GetSegment(1).finalLevel.SetValue(12288.0f, true, true);
    EXPECT_NE(before, Level(256));
    EXPECT_FLOAT_EQ(0.5f, Level(256));
}

TEST_F(DriveCurveTest, CopyFromTakesSameKindAndSecondGenerationOnly)
{
    auto* same = new CDriveCurveChunkInstance(description, nullptr, "cv", "Curve", "Dist");
    // CopyFrom is checked on pending values, which take effect only when they are applied.
    same->GetSegment(2).finalLevel.SetPendingValue(1234);
    EXPECT_TRUE(node->CopyFrom(same));
    EXPECT_EQ(1234, node->GetSegment(2).finalLevel.GetPendingValue());
    same->Release();

    const std::filesystem::path folder = testsupport::FreshTestFolder("metadata");
    // Writes a small description of the same chunk for two other sets. Their ids are identical, so
    // the set a node comes from is what separates the accepted copy from the refused one.
    for (const char* set : {"Velmora", "VelmoraOne"})
    {
        const std::string path = (folder / (std::string(set) + ".xml")).string();
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Drive Curve\">\n";
        for (const char* id : {"il", "0l", "0f", "0s", "1l", "1f", "1s", "2l", "2f", "2s", "3l", "3f", "3s"})
            xml << "<Parameter id=\"" << id << "\" name=\"" << id << "\" type=\"short\" defaultValue=\"77\"/>\n";
        xml << "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
        // Closing flushes the text to disk before the loader opens the file.
        xml.close();
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
    }
    auto* second = new CDriveCurveChunkInstance(GetParameterMetadata("Velmora")->FindChunk("Drive Curve"), nullptr,
                                                "cv", "Curve", "Crv");
    auto* first = new CDriveCurveChunkInstance(GetParameterMetadata("VelmoraOne")->FindChunk("Drive Curve"),
                                               nullptr, "cv", "Curve", "Crv");
    second->GetInitialLevelParameter()->SetPendingValue(5000);
    second->GetSegment(3).shape.SetPendingValue(6000);
    first->GetInitialLevelParameter()->SetPendingValue(9999);
    // A refused copy must also leave the pending value of the target as it was.
    EXPECT_FALSE(node->CopyFrom(first));
    EXPECT_NE(9999, node->GetInitialLevelParameter()->GetPendingValue());
    EXPECT_TRUE(node->CopyFrom(second));
    EXPECT_EQ(5000, node->GetInitialLevelParameter()->GetPendingValue());
    EXPECT_EQ(6000, node->GetSegment(3).shape.GetPendingValue());
    // This cell was never set in the source, so it arrives with the default 77 of the source's own
    // description: the copy takes untouched cells too.
    EXPECT_EQ(77, node->GetSegment(0).finalLevel.GetPendingValue());
    node->ApplyPendingValues();
    EXPECT_FLOAT_EQ(5000.0f / 8192.0f - 1.0f, node->GetStartLevel());
    second->Release();
    first->Release();
    EXPECT_FALSE(node->CopyFrom(nullptr));
}

TEST_F(DriveCurveTest, FactoryMakesTheNodeForItsChunkType)
{
    CChunkInstance* made =
        CreateChunkInstanceOfType(CT_DRIVE_CURVE, description, nullptr, "cv", "Curve", "Dist", 0, nullptr);
    // The cast gives null both for a missing node and for one of another class, so one check
    // covers both.
    ASSERT_NE(nullptr, dynamic_cast<CDriveCurveChunkInstance*>(made));
    made->Release();
}
}  // namespace
