/*
 * Exercises the segmented waveform node from its metadata to the keyframes built from it. Each
 * test takes nodes from one helper that looks the chunk up in the "Velmora3" metadata, and
 * releases them itself at the end. The first test checks the registered parameters against fixed
 * ids, the second sends a node through the parser to bytes and back into a second node, and the
 * third hands two nodes to a line source and recomputes the expected points from the nodes' own
 * values.
 */
#include "waves/SegmentedWaveformChunkInstance.h"
#include "waves/Line.h"
#include "waves/LineSourceProcessor.h"
#include "waves/VelmoraWavetable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presettree/ChunkFactory.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/tests/TreeFixture.h"

namespace
{
using treetest::TreeTest;

CSegmentedWaveformChunkInstance* MakeNode()
{
    // EXPECT_NE does not stop the helper, so a failed lookup is reported but the null pointer
    // still goes on to the constructor.
    CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk("Segmented Waveform");
    EXPECT_NE(nullptr, d);
    return new CSegmentedWaveformChunkInstance(d, nullptr, "w2", "Wave 1", "Wave1", 3);
}

std::vector<uint8_t> Bytes(CChunkInstance* node)
{
    QVChunkDataParser parser;
    EXPECT_TRUE(node->WriteToParser(&parser, "w2"));
    // The chunk size is known only after the node has been written. The 64 spare bytes give
    // Serialize room and are cut off again below, so that comparing two results covers just the
    // chunk.
    std::vector<uint8_t> bytes(static_cast<size_t>(parser.GetChunkSize()) + 64);
    EXPECT_GE(parser.Serialize(bytes.data(), bytes.size(), false), 0);
    bytes.resize(static_cast<size_t>(parser.GetChunkSize()));
    return bytes;
}
} // namespace

TEST_F(TreeTest, SegmentedWaveformRegistersItsSeventeenParameters)
{
    CSegmentedWaveformChunkInstance* node = MakeNode();
    EXPECT_EQ(CT_SEGMENTED_WAVEFORM, node->GetChunkType());
    // This has to be an ASSERT, since the loop below indexes 17 parameters.
    ASSERT_EQ(CSegmentedWaveformChunkInstance::kParameterCount, node->GetParameterCount());
    const char* keys[] = {"ns", "1l", "1i", "1f", "1s", "2l", "2i", "2f", "2s",
                          "3l", "3i", "3f", "3s", "4l", "4i", "4f", "4s"};
    for (int i = 0; i < 17; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(i)->GetId());
    EXPECT_EQ(nullptr, node->GetEnableParameter());
    // Ids count segments from one and GetSegment from zero, so "3f" is the end of segment 2.
    // Comparing addresses shows that the lookup yields the node's own member, not a copy.
    EXPECT_EQ(&node->GetSegment(2).end, node->FindParameter("3f"));
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    // Registering again adds nothing.
    node->RegisterParameters();
    EXPECT_EQ(17, node->GetParameterCount());
    node->Release();
}

TEST_F(TreeTest, SegmentedWaveformSavesAndReloadsToTheSameBytes)
{
    RegisterSegmentedWaveformCreator();
    CSegmentedWaveformChunkInstance* first = MakeNode();
    first->GetSegmentCountParameter()->SetIntValue(2);
    for (int k = 0; k < 4; ++k)
    {
        // All four segments get values although the count is set to 2. For k = 2 they are 70, 113,
        // 85 and 85; no value leaves 0 to 127.
        first->GetSegment(k).length.SetIntValue(10 + 30 * k);
        first->GetSegment(k).start.SetIntValue(127 - 7 * k);
        first->GetSegment(k).end.SetIntValue(5 + 40 * k);
        first->GetSegment(k).shape.SetIntValue(63 + 11 * k);
    }
    const std::vector<uint8_t> saved = Bytes(first);

    QVChunkDataParser parser;
    ASSERT_GE(parser.Parse(saved.data(), saved.size(), false, false), 0);
    CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk("Segmented Waveform");
    // Creation by type goes through the creator registered at the top of this test, and the cast
    // below confirms which class came back.
    CChunkInstance* second = CreateChunkInstanceOfType(CT_SEGMENTED_WAVEFORM, d, nullptr, "w2", "Wave 1", "Wave1",
                                                       0, nullptr);
    ASSERT_NE(nullptr, dynamic_cast<CSegmentedWaveformChunkInstance*>(second));
    ASSERT_TRUE(second->ReadFromParser(&parser, kCurrentPresetVersion, 2, "w2"));
    // Must run before the values are compared, as it applies what the read left pending.
    second->ApplyPendingValues();
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(first->GetParameter(i)->GetValue(), second->GetParameter(i)->GetValue()) << i;
    EXPECT_EQ(saved, Bytes(second));
    second->Release();
    first->Release();
}

// A line source made from segmented-waveform nodes: one keyframe per node, two segments each.
TEST_F(TreeTest, LineSourceTakesItsKeyframesFromSegmentNodes)
{
    CSegmentedWaveformChunkInstance* nodes[2] = {MakeNode(), MakeNode()};
    for (int i = 0; i < 2; ++i)
    {
        nodes[i]->GetSegment(0).length.SetIntValue(32 + 40 * i);
        nodes[i]->GetSegment(0).start.SetIntValue(0);
        nodes[i]->GetSegment(0).end.SetIntValue(127);
        nodes[i]->GetSegment(0).shape.SetIntValue(20 + i);
        // No length is set for the second segment: its expected width is whatever the first leaves
        // of 2048.
        nodes[i]->GetSegment(1).start.SetIntValue(100);
        nodes[i]->GetSegment(1).end.SetIntValue(64 - 10 * i);
        nodes[i]->GetSegment(1).shape.SetIntValue(127);
    }
    CVelmoraWavetable table(0, "T", "F", nullptr, "/t/S.vlwt");
    table.SetFrameCount(8);
    auto* p = static_cast<CLineSourceProcessor*>(CreateWaveformProcessor(1, &table, false));
    p->InitFromSegmentNodes(nodes, 2);
    ASSERT_EQ(2, p->GetKeyframeCount());
    // Maps 0 to 16256 (127 * 128) onto 0 to 1. A value of 8128 gives 0.5, hence a length of 1024,
    // a width of 1048576 for both points, and a level of 0.
    auto unit = [](CParameter& q) { return static_cast<float>(q.GetValue()) / 16256.0f; };
    for (int i = 0; i < 2; ++i)
    {
        const auto& points = p->GetKeyframeLine(i)->GetPoints();
        ASSERT_EQ(2u, points.size());
        SWaveSegmentParameters& s1 = nodes[i]->GetSegment(0);
        SWaveSegmentParameters& s2 = nodes[i]->GetSegment(1);
        const int length1 = static_cast<int>(unit(s1.length) * 2048.0f);
        EXPECT_EQ(length1 * 1024, points[0].width) << i;
        EXPECT_EQ((2048 - length1) * 1024, points[1].width) << i;
        EXPECT_EQ(-8191, points[0].startValue);
        // Levels run from -8191 to 8191, and the cast truncates toward zero.
        EXPECT_EQ(static_cast<int>(unit(s1.end) * 16382.0f - 8191.0f), points[0].endValue);
        EXPECT_EQ(static_cast<int>(unit(s1.shape) * 8191.0f), points[0].shape);
        EXPECT_EQ(static_cast<int>(unit(s2.start) * 16382.0f - 8191.0f), points[1].startValue);
        EXPECT_EQ(static_cast<int>(unit(s2.end) * 16382.0f - 8191.0f), points[1].endValue);
    }
    p->Release();
    nodes[0]->Release();
    nodes[1]->Release();
}
