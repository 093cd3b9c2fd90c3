// Within an editor's structural edit a collection makes a new item, and frees one that left it,
// with the render let in: a block that comes meanwhile plays on, neither silenced nor kept
// waiting, while the editing thread keeps the tree (no load, no other edit comes in). Outside an
// edit (a load's road) the same work keeps the render out, as the load's own silence covers it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "engine/StructureEdit.h"
#include "engine/tests/EngineTestModules.h"
#include "foundation/Lock.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ChunkTypes.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/tests/MetadataRelease.h"
#include "waves/WaveTableManager.h"

namespace
{
// What a block rendered by another thread met while a layer node was made or freed.
struct SSeen
{
    int looks = 0;
    int blocksSilenced = 0;
    int blocksWaited = 0;
    int treeTaken = 0;
};

class ItemsBesideRender;
ItemsBesideRender* g_fixture = nullptr;

class ItemsBesideRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(metadata.loaded);
        synth = NewPlayingSineInstance();
        ASSERT_NE(synth, nullptr);
        ASSERT_TRUE(Render());
        previous = GetChunkInstanceCreator(CT_LAYER);
        ASSERT_NE(previous, nullptr);
        g_fixture = this;
        SetChunkInstanceCreator(CT_LAYER, &MakeProbeLayer);
    }
    void TearDown() override
    {
        if (previous)
            SetChunkInstanceCreator(CT_LAYER, previous);
        g_fixture = nullptr;
    }
    bool Render()
    {
        std::vector<float> l(64), r(64);
        return synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    }
    // A block from another thread, and a try of the tree beside the render from it.
    void Look(SSeen& seen)
    {
        ++seen.looks;
        const uint32_t silenced = synth->GetSilencedBlockCount();
        const uint32_t waited = synth->GetSwapWaitedBlockCount();
        bool taken = false;
        std::thread([&] {
            Render();
            CLock* tree = synth->GetRoot()->GetTreeLock();
            taken = tree->TryEnterBeside();
            if (taken)
                tree->LeaveBeside();
        }).join();
        seen.blocksSilenced += int(synth->GetSilencedBlockCount() - silenced);
        seen.blocksWaited += int(synth->GetSwapWaitedBlockCount() - waited);
        seen.treeTaken += taken ? 1 : 0;
    }

    class CProbeLayer : public CLayerChunkInstance
    {
    public:
        using CLayerChunkInstance::CLayerChunkInstance;
        ~CProbeLayer() override
        {
            if (g_fixture)
                g_fixture->Look(g_fixture->freed);
        }
    };
    static CChunkInstance* MakeProbeLayer(CParameterChunk* description, CContainerChunkInstance* parent,
                                          const char* key, const char* name, const char* shortName, int layerIndex,
                                          int, const float* smoothingTable)
    {
        if (g_fixture)
            g_fixture->Look(g_fixture->made);
        return new CProbeLayer(description, parent, key, name, shortName, layerIndex, smoothingTable);
    }

    // Adds a layer and removes it again under the whole tree, held twice as a command holds it.
    void AddAndRemoveLayer()
    {
        CLayerCollectionChunkInstance* layers = synth->GetRoot()->GetLayers();
        const int count = layers->GetChildCount();
        synth->LockPresetTree();
        synth->LockPresetTree();
        CChunkInstance* added = layers->AddNewItem(CT_LAYER, -1, true, true);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(layers->GetChildCount(), count + 1);
        // Back under the whole lock after the item was made: a block would wait for the insert.
        EXPECT_TRUE(synth->GetRenderLock().IsHeldHere());
        layers->RemoveItem(added, true, true);
        EXPECT_TRUE(synth->GetRenderLock().IsHeldHere());
        synth->UnlockPresetTree();
        synth->UnlockPresetTree();
        EXPECT_EQ(layers->GetChildCount(), count);
        EXPECT_FALSE(synth->GetRenderLock().IsHeldHere());
    }

    testfolders::SInstalledMetadata metadata;
    std::unique_ptr<CMidiSynthPlugin> synth;
    ChunkInstanceCreator previous = nullptr;
    SSeen made, freed;
};
}  // namespace

TEST_F(ItemsBesideRender, WithinAnEditABlockPlaysWhileALayerNodeIsMadeAndFreed)
{
    const CWaveLibraryScope library;
    {
        const CStructureEditScope edit(synth.get());
        AddAndRemoveLayer();
    }
    for (const SSeen* seen : {&made, &freed})
    {
        SCOPED_TRACE(seen == &made ? "made" : "freed");
        EXPECT_EQ(seen->looks, 1);
        EXPECT_EQ(seen->blocksSilenced, 0) << "a block gave up while the node was made or freed";
        EXPECT_EQ(seen->blocksWaited, 0) << "a block waited while the node was made or freed";
        EXPECT_EQ(seen->treeTaken, 0) << "another thread took the tree in the middle of the edit";
    }
    EXPECT_EQ(synth->GetLayerCount(), 1);
    EXPECT_TRUE(Render());
}

TEST_F(ItemsBesideRender, OutsideAnEditTheRenderStaysOutWhileALayerNodeIsMadeAndFreed)
{
    const CWaveLibraryScope library;
    AddAndRemoveLayer();
    for (const SSeen* seen : {&made, &freed})
    {
        SCOPED_TRACE(seen == &made ? "made" : "freed");
        EXPECT_EQ(seen->looks, 1);
        EXPECT_EQ(seen->blocksSilenced, 1) << "a block came into a tree held whole";
        EXPECT_EQ(seen->treeTaken, 0);
    }
    synth->SyncLayersWithTree();
    EXPECT_EQ(synth->GetLayerCount(), 1);
    EXPECT_TRUE(Render());
}
