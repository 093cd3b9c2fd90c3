// The current effect nodes built on the second generation's effect descriptions: every parameter
// bound by position under its id, of a class that holds the described type, for the fixed effect
// nodes of the legacy master and layer and for the nodes the legacy racks' slots create.
#include <gtest/gtest.h>

#include <string>

#include "content/VL2EffectRackChunkInstance.h"
#include "content/VL2LayerChunkInstance.h"
#include "content/tests/VL2NodeFixture.h"
#include "presettree/ChunkTypes.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterKinds.h"
#include "presettree/QVChunkDataParser.h"

using vl2test::LegacyNodeTest;

namespace
{
// Effect types as the legacy racks' slots store them, with the description each is built on.
const struct
{
    int type;
    int chunkType;
    const char* description;
} kEffects[] = {
    {1, CT_DISTORTION, "Distortion"}, {2, CT_LOFI, "LoFi"},       {3, CT_ENSEMBLE, "Ensemble"},
    {4, CT_PHASER, "Phaser"},         {5, CT_EQ, "EQ"},           {6, CT_VOCODER, "Vocoder"},
    {7, CT_ECHO, "Echo"},             {8, CT_CHORUS, "Chorus"},   {9, CT_TREMOLO, "Tremolo"},
    {10, CT_REVERB, "Reverb"},        {11, CT_COMPRESSOR, "Compressor"}, {12, CT_FILTER_BANK, "FilterBank"},
};

void ExpectSecondGenerationEffect(CChunkInstance* node, int chunkType, const char* description)
{
    ASSERT_NE(nullptr, node);
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    EXPECT_EQ(chunkType, node->GetChunkType());
    EXPECT_EQ(CChunkInstance::kSecondGeneration, node->GetMetadataGeneration());
    ASSERT_NE(nullptr, node->GetParameterChunk());
    EXPECT_STREQ(description, node->GetParameterChunk()->GetName());
    EXPECT_GT(node->GetParameterCount(), 0);
}
}  // namespace

TEST_F(LegacyNodeTest, FixedEffectNodesMatchTheirDescriptionsAndAreReadOnlyFromOldPresets)
{
    for (const auto& e : kEffects)
    {
        SCOPED_TRACE(e.description);
        ASSERT_EQ(e.chunkType, GetEffectChunkType(e.type));
        EXPECT_STREQ(e.description, GetChunkTypeName(e.chunkType));
        CChunkInstance* node = CreateVL2EffectNode(e.chunkType, e.description, nullptr, "fx", "FX", "FX", 0);
        ExpectSecondGenerationEffect(node, e.chunkType, e.description);
        if (!node)
            continue;
        EXPECT_EQ(61, node->GetObsoleteFrom());
        node->Release();
    }
    // No description of that name: no node.
    EXPECT_EQ(nullptr, CreateVL2EffectNode(CT_REVERB, "Reverb 2", nullptr, "fx", "FX", "FX", 0));
}

TEST_F(LegacyNodeTest, RackSlotsBuildEveryEffectOnItsDescriptionAndReadItFromNewerPresets)
{
    auto* rack = Make<CVL2EffectRackChunkInstance>("Insert FX", "lfx");
    std::string problems;
    ASSERT_TRUE(CheckNodeMatchesMetadata(rack, problems)) << problems;
    CEffectParameter* slot = rack->GetSlot(2);
    ASSERT_NE(nullptr, slot);
    for (const auto& e : kEffects)
    {
        SCOPED_TRACE(e.description);
        slot->CreatePendingEffectNode(e.type);
        CChunkInstance* node = slot->GetPendingEffectChunkInstance();
        ExpectSecondGenerationEffect(node, e.chunkType, e.description);
        if (!node)
            continue;
        // Slot nodes live in presets from version 61 on: they are never skipped as obsolete.
        EXPECT_EQ(0, node->GetObsoleteFrom());
        // The slot's stored value names the type and its node's values follow under the slot's path.
        CParameter* first = node->GetParameter(1);
        ASSERT_NE(nullptr, first);
        const std::string id = first->GetId();
        QVChunkDataParser parser;
        parser.SetShort("L1.lfx.i2", int16_t(e.type * 128));
        parser.SetShort(("L1.lfx.i2." + id).c_str(), 256);
        ASSERT_TRUE(slot->ReadFromParser(&parser, 61, 1, "L1.lfx.i2", false));
        EXPECT_EQ(e.type * 128, slot->GetPendingValue());
        CChunkInstance* read = slot->GetPendingEffectChunkInstance();
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(e.chunkType, read->GetChunkType());
        ASSERT_NE(nullptr, read->FindParameter(id.c_str()));
        EXPECT_EQ(256, read->FindParameter(id.c_str())->GetPendingValue());
    }
    slot->CreatePendingEffectNode(0);
    EXPECT_EQ(nullptr, slot->GetPendingEffectChunkInstance());
    rack->Release();
}
