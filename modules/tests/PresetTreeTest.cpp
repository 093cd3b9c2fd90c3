// The whole preset tree: the initial preset, writing and reading it back, and the root.
#include <map>

#include "presettree/tests/TreeFixture.h"

#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ModulationSource.h"

using treetest::TreeTest;

TEST_F(TreeTest, InitialPresetHasOneLayerWithDefaultChain)
{
    // These counts are exact, so adding or removing a child or parameter of the root means
    // updating them here.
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
    // The output module is not in the render list, yet takes the order after its last entry:
    // modules at 0 and 1 put it at 2.
    EXPECT_EQ(2, modules->GetOutputModule()->GetRenderOrder());
    EXPECT_STREQ("Amp Env", dynamic_cast<CStringParameter*>(layer->GetSources()->GetChildAt(0)->GetNameParameter())->GetText());
}

TEST_F(TreeTest, InitialPresetHasTheDefaultModulations)
{
    // The two matrix entries are the same routings read below from the parameters' own slots, one
    // on each.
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
    // The tree is saved, loaded from those bytes and saved again. Equal bytes show that what the
    // writer emits survives the reader; a value the writer leaves out would not be noticed.
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    EXPECT_FALSE(root->IsModified());
    const std::vector<uint8_t> second = Save();
    EXPECT_EQ(first, second);
    ExpectMatrixAndSlotsAgree();
    // Checked apart from the bytes: both modules must be back in the render list after the load.
    EXPECT_EQ(2u, Layer()->GetModules()->GetRenderList().size());
}

TEST_F(TreeTest, EveryNodeMatchesItsMetadata)
{
    std::string problems;
    // Mismatches come back as text, so comparing with an empty string prints them when the test
    // fails.
    CheckNodeMatchesMetadata(root, problems);
    EXPECT_EQ("", problems);
}

// Modules and sources made from their collections' keys, or added, carry the names of their item
// types, also after a reset that clears a user name.
TEST_F(TreeTest, MadeModulesAndSourcesCarryTheirItemNames)
{
    CSynthModuleCollectionChunkInstance* modules = Layer()->GetModules();
    std::string keys;
    // The present children's keys lead the list, each with its comma, so the new keys follow
    // straight on: ob1 and fs1 would give "ob1,fs1,ob2,fl3,m1,ow1,on2".
    for (int i = 0; i < modules->GetChildCount(); ++i)
        keys += std::string(modules->GetChild(i)->GetKey()) + ",";
    modules->SetItemsFromKeyList((keys + "ob2,fl3,m1,ow1,on2").c_str(), false);
    CModulationSourceCollectionChunkInstance* sources = Layer()->GetSources();
    sources->SetItemsFromKeyList("ae1,ae2,vl1,ks2", false);
    // The lookups by key below need the nodes made, so the pending lists are applied first.
    ASSERT_TRUE(preset->ApplyPendingChanges());
    // Added by type, not by key; the table below expects it under p1.
    CChunkInstance* added = modules->AddNewItem(CT_OPERATOR, -1, false, true);
    ASSERT_NE(nullptr, added);
    // The number in a name follows the key, not a count: fl3 is "Filter 3" though the list asks
    // for no fl1 or fl2.
    const struct
    {
        CCollectionChunkInstance* collection;
        const char* key;
        const char* name;
    } cases[] = {{modules, "ob2", "Osc 2"},     {modules, "fl3", "Filter 3"}, {modules, "m1", "Mod 1"},
                 {modules, "ow1", "Wavetable 1"}, {modules, "on2", "VA 2"},     {modules, "p1", "Operator 1"},
                 {sources, "vl1", "LFO 1"},     {sources, "ks2", "Key Scaler 2"}};
    for (const auto& c : cases)
    {
        CChunkInstance* node = c.collection->FindChild(c.key);
        ASSERT_NE(nullptr, node) << c.key;
        EXPECT_STREQ(c.name, node->GetName()) << c.key;
        ASSERT_NE(nullptr, node->GetNameParameter()) << c.key;
        // Without a user name in place, the reset would have nothing to clear and the checks after
        // it would prove little.
        node->GetNameParameter()->SetValueFromText("Mine", false);
        node->ResetToDefaults(true);
        EXPECT_STREQ(c.name, node->GetName()) << c.key;
        // With true, GetName gives the name without the item type's fallback, so the reset must
        // leave it empty rather than store the default.
        EXPECT_STREQ("", node->GetName(true)) << c.key;
    }
}
