// The whole preset tree: the initial preset, writing and reading it back, and the root.
#include <map>

#include "presettree/tests/TreeFixture.h"

#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ModulationSource.h"

using treetest::TreeTest;

TEST_F(TreeTest, InitialPresetHasOneLayerWithDefaultChain)
{
    EXPECT_EQ(18, root->GetChildCount());
    EXPECT_EQ(108, root->GetParameterCount());
    EXPECT_EQ(71, root->GetPresetVersion());
    ASSERT_EQ(1, root->GetLayerCount());
    CLayerChunkInstance* layer = Layer();
    EXPECT_STREQ("L1", layer->GetKey());
    EXPECT_EQ(66, layer->GetParameterCount());
    CSynthModuleCollectionChunkInstance* modules = layer->GetModules();
    const auto& list = modules->GetRenderList();
    ASSERT_EQ(2u, list.size());
    EXPECT_STREQ("ob1", list[0]->GetKey());
    EXPECT_STREQ("fs1", list[1]->GetKey());
    EXPECT_EQ(0, list[0]->GetRenderOrder());
    EXPECT_EQ(1, list[1]->GetRenderOrder());
    EXPECT_EQ(2, modules->GetOutputModule()->GetRenderOrder());
    EXPECT_STREQ("Amp Env", dynamic_cast<CStringParameter*>(layer->GetSources()->GetChildAt(0)->GetNameParameter())->GetText());
}

TEST_F(TreeTest, InitialPresetHasTheDefaultModulations)
{
    ASSERT_EQ(2, Matrix()->GetEntryCount());
    CModulateableParameter* volume = Mod("L1.vovl");
    CModulateableParameter* cutoff = Mod("L1.M.fs1.cf");
    ASSERT_NE(nullptr, volume);
    ASSERT_NE(nullptr, cutoff);
    ASSERT_EQ(1, volume->GetModulationCount());
    EXPECT_EQ(37, volume->GetModulationSlot(0)->source);
    EXPECT_EQ(kParameterFullScale, volume->GetModulationSlot(0)->depth);
    EXPECT_EQ(0, volume->GetModulationSlot(0)->mode);
    ASSERT_EQ(1, cutoff->GetModulationCount());
    EXPECT_EQ(38, cutoff->GetModulationSlot(0)->source);
    EXPECT_EQ(12288, cutoff->GetModulationSlot(0)->depth);
    EXPECT_EQ(1, cutoff->GetModulationSlot(0)->mode);
    ExpectMatrixAndSlotsAgree();
}

TEST_F(TreeTest, WholePresetRoundTripsToTheSameBytes)
{
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    EXPECT_FALSE(root->IsModified());
    const std::vector<uint8_t> second = Save();
    EXPECT_EQ(first, second);
    ExpectMatrixAndSlotsAgree();
    EXPECT_EQ(2u, Layer()->GetModules()->GetRenderList().size());
}

TEST_F(TreeTest, EveryNodeMatchesItsMetadata)
{
    std::string problems;
    CheckNodeMatchesMetadata(root, problems);
    EXPECT_EQ("", problems);
}
