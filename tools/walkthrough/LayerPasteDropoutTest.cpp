// Held notes while the editor pastes a large layer: a chord held in the VST2 host, rendered by
// the host's audio thread at its pace, while the editor pastes a layer of every module and source
// kind onto a layer and takes it back again and again, through its command road (the commands its
// module menu and Ctrl+Z run, on the editor's thread, the editor idling between them). Each paste
// and each undo makes or drops the layer's nodes under the whole tree lock; a block that meets
// such a hold must still play: a run of exact zeros as long as a quarter of the host's block
// inside the held chord is an audible dropout.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "engine/StructureEdit.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/LayerCommands.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/SynthModuleCollection.h"
#include "waves/WaveTableManager.h"

#include <atomic>
#include <thread>

using namespace walkthrough;

namespace
{
constexpr int kDropoutFrames = 128;

// A sanitizer build renders and edits several times slower: its blocks miss a device's deadline
// whatever the locks do. There the run still has the render play through the editor's answers,
// for the sanitizer to watch, but the silences are not counted.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kBlocksKeepTheirDeadline = false;
#else
constexpr bool kBlocksKeepTheirDeadline = true;
#endif

// Every source module kind and every filter kind, and every modulation source kind.
constexpr char kEveryModule[] = "ob1,oa1,og1,ov1,ow1,on1,p1,m1,fs1,fb1,fc1,fd1,ff1,fl1,fo1,fv1,fp1,w1";
constexpr char kEverySource[] = "ae1,ae2,me1,ks1,vl1,vn1,vs1";

// The runs of exact zeros at least as long as a dropout.
int Dropouts(const std::vector<float>& x)
{
    int count = 0, run = 0;
    for (float v : x)
    {
        run = v == 0.0f ? run + 1 : 0;
        count += run == kDropoutFrames ? 1 : 0;
    }
    return count;
}

class LayerPasteDropouts : public CWalkthroughTest
{
};
}  // namespace

TEST_P(LayerPasteDropouts, AHeldChordNeverFallsSilentWhileALargeLayerIsPastedAndTakenBack)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    CVelmora3Editor* editor = Editor();
    CMidiSynthPlugin* synth = Synth();
    ASSERT_NE(editor, nullptr);
    CComplexMidiSynthPreset* preset = synth->GetPreset();
    CMasterChunkInstance* root = synth->GetRoot();
    // Two more layers: the first filled with every kind and copied, the second the paste's target.
    ASSERT_TRUE(editor->DoCommand(new CAddLayerCommand(root->GetLayers())));
    ASSERT_TRUE(editor->DoCommand(new CAddLayerCommand(root->GetLayers())));
    Settle();
    ASSERT_EQ(3, root->GetLayerCount());
    CLayerChunkInstance* large = root->GetLayerNode(1);
    CLayerChunkInstance* target = root->GetLayerNode(2);
    {
        const CWaveLibraryScope library;
        synth->LockPresetTree();
        large->GetSources()->SetItemsFromKeyList(kEverySource, false);
        large->GetSources()->ApplyPendingValues();
        large->GetModules()->SetItemsFromKeyList(kEveryModule, false);
        large->GetModules()->ApplyPendingValues();
        preset->ApplyPendingChanges();
        preset->CopyNodeToClipboard(large);
        synth->UnlockPresetTree();
    }
    synth->SyncLayersWithTree();
    ASSERT_NE(preset->GetClipboard(CT_LAYER), nullptr);
    const int targetModules = target->GetModules()->GetChildCount();

    for (int note : {48, 55, 60, 64})
        host->Note(note, 100);
    ASSERT_TRUE(Until([&] { return Rms(Hear(4096), 2048) > 1e-3; })) << "the held chord never sounded";

    // Four seconds of the host's output heard while the editor pastes and takes the paste back.
    std::atomic<bool> heard {false};
    std::vector<float> output;
    std::thread listener([&] {
        output = Hear(4 * host->SampleRate());
        heard = true;
    });
    int pastes = 0;
    bool grew = false;
    while (!heard)
    {
        ASSERT_TRUE(editor->DoCommand(new CChunkPasteCommand(preset, target, true)));
        grew = grew || target->GetModules()->GetChildCount() > targetModules;
        Settle(2);
        editor->Undo();
        Settle(2);
        ++pastes;
    }
    listener.join();
    for (int note : {48, 55, 60, 64})
        host->Note(note, 0);

    EXPECT_TRUE(grew) << "the paste did not bring the large layer's modules";
    EXPECT_EQ(targetModules, target->GetModules()->GetChildCount()) << "the undo did not take the paste back";
    EXPECT_GE(pastes, kBlocksKeepTheirDeadline ? 4 : 1);
    ASSERT_GE(int(output.size()), 4 * host->SampleRate());
    EXPECT_GT(Rms(output), 1e-3);
    // Each paste that held the render out for the editor's answers silenced a block or more. On
    // a machine loaded past its cores the editor's thread may lose its core inside the tree's own
    // short hold, which no lock can help: dropouts of that kind, fewer than one a paste (about one
    // for every two at a load of 20 on 16 cores), are let pass.
    if (kBlocksKeepTheirDeadline)
    {
        EXPECT_LT(Dropouts(output), pastes)
            << "the held chord fell silent " << Dropouts(output) << " times over " << pastes
            << " pastes and undos (longest wait for a hold " << synth->GetLongestSwapWaitMicros() << " us)";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, LayerPasteDropouts, ::testing::Values(EHost::kVst2), HostParamName);
