// An editor's answer to a node that came or went runs beside the render: the thread that edits
// keeps the tree (no load, no other edit comes in) while a block that comes meanwhile plays on,
// neither silenced nor kept waiting; after the answer the edit holds the render out again.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestModules.h"
#include "foundation/Lock.h"
#include "presettree/ChunkTypes.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/tests/MetadataRelease.h"
#include "waves/WaveTableManager.h"

namespace
{
class TreeNoticeBesideRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(metadata.loaded);
        synth = NewPlayingSineInstance();
        ASSERT_NE(synth, nullptr);
        ASSERT_TRUE(Render());
    }
    void TearDown() override
    {
        if (synth && synth->GetRoot())
        {
            synth->GetRoot()->SetChildAddedCallback(nullptr, nullptr);
            synth->GetRoot()->SetChildRemovedCallback(nullptr, nullptr);
        }
    }
    bool Render()
    {
        std::vector<float> l(64), r(64);
        return synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    }

    // What one notice saw: a block rendered by another thread, and whether that thread could
    // take the tree beside the render.
    struct SSeen
    {
        int notices = 0;
        int blocksSilenced = 0;
        int blocksWaited = 0;
        int treeTaken = 0;
        bool renderLockHeldHere = true;
    };
    static void Look(void* context, CChunkInstance*)
    {
        auto* self = static_cast<TreeNoticeBesideRender*>(context);
        SSeen& seen = self->seen;
        ++seen.notices;
        seen.renderLockHeldHere = seen.renderLockHeldHere && self->synth->GetRenderLock().IsHeldHere();
        const uint32_t silenced = self->synth->GetSilencedBlockCount();
        const uint32_t waited = self->synth->GetSwapWaitedBlockCount();
        bool taken = false;
        std::thread([&] {
            self->Render();
            CLock* tree = self->synth->GetRoot()->GetTreeLock();
            taken = tree->TryEnterBeside();
            if (taken)
                tree->LeaveBeside();
        }).join();
        seen.blocksSilenced += int(self->synth->GetSilencedBlockCount() - silenced);
        seen.blocksWaited += int(self->synth->GetSwapWaitedBlockCount() - waited);
        seen.treeTaken += taken ? 1 : 0;
    }

    testfolders::SInstalledMetadata metadata;
    std::unique_ptr<CMidiSynthPlugin> synth;
    SSeen seen;
};
}  // namespace

TEST_F(TreeNoticeBesideRender, ABlockPlaysWhileTheEditorAnswersANodeThatCameOrWent)
{
    CMasterChunkInstance* root = synth->GetRoot();
    root->SetChildAddedCallback(this, &Look);
    root->SetChildRemovedCallback(this, &Look);
    CLayerCollectionChunkInstance* layers = root->GetLayers();
    const CWaveLibraryScope library;
    // Nested holds, as a command's own scope around the tree's: every one is given back.
    synth->LockPresetTree();
    synth->LockPresetTree();
    CChunkInstance* added = layers->AddNewItem(CT_LAYER, -1, true, true);
    ASSERT_NE(added, nullptr);
    // Back under the whole lock after the notice: a block would wait for it.
    EXPECT_TRUE(synth->GetRenderLock().IsHeldHere());
    layers->RemoveItem(added, true, true);
    EXPECT_TRUE(synth->GetRenderLock().IsHeldHere());
    synth->UnlockPresetTree();
    synth->UnlockPresetTree();

    EXPECT_GE(seen.notices, 2);
    EXPECT_FALSE(seen.renderLockHeldHere) << "the editor's answer ran with the render held out";
    EXPECT_EQ(seen.blocksSilenced, 0) << "a block gave up while the editor answered";
    EXPECT_EQ(seen.blocksWaited, 0) << "a block waited while the editor answered";
    EXPECT_EQ(seen.treeTaken, 0) << "another thread took the tree in the middle of the edit";
    EXPECT_FALSE(synth->GetRenderLock().IsHeldHere());
    EXPECT_TRUE(Render());
}
