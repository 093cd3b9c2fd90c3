// The layer clean-up that ends a preset file's load when the Master asks for it: with every sound
// module registered, so that a layer holds modulation sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/tests/MetadataRelease.h"
#include "testsupport/TestFolders.h"

namespace
{
namespace fs = std::filesystem;
using SMetadata = testfolders::SInstalledMetadata;

// A preset file whose first layer holds two LFOs that no matrix entry names.
fs::path PresetWithUnusedSources(const char* name, int* sourcesSaved)
{
    const fs::path path = testsupport::FreshTestFolder("program-loads") / (std::string(name) + ".vlpr");
    CMidiSynthPlugin writer(nullptr, 44100, 0);
    // Both LFOs go into the first layer, and no modulation entry is added for them, so nothing
    // refers to either one when the file is written.
    CCollectionChunkInstance* sources = writer.GetRoot()->GetLayerNode(0)->GetSources();
    EXPECT_NE(sources->AddNewItem(CT_LFO, -1, false, false), nullptr);
    EXPECT_NE(sources->AddNewItem(CT_LFO, -1, false, false), nullptr);
    // Pending edits are settled before the count is taken, so the number handed back describes the
    // tree that is saved.
    writer.GetPreset()->ApplyPendingChanges();
    *sourcesSaved = sources->GetChildCount();
    EXPECT_TRUE(writer.SavePresetFile(path.c_str()));
    return path;
}
}  // namespace

// One saved file is loaded three ways, and the number of sources left is compared with the number
// saved. Pruning must need both the flag and the file road: the host chunk keeps its sources even
// with the flag on.
TEST(ProgramLoads, AFileLoadPrunesUnusedSourcesOnlyWhenTheMasterAsks)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    int saved = 0;
    const fs::path path = PresetWithUnusedSources("Unused Sources", &saved);
    // Keeps the bound saved - 2 below from going negative.
    ASSERT_GE(saved, 2);
    const std::vector<uint8_t> chunk = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    struct SCase
    {
        const char* road;
        bool prune;
        bool pruned;
    };
    for (const SCase& c : {SCase{"file, flag off", false, false}, SCase{"file, flag on", true, true},
                           SCase{"host chunk, flag on", true, false}})
    {
        SCOPED_TRACE(c.road);
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        synth.SetLoadFadeWaitScale(0.0f);
        // Set before the load, because the clean-up it asks for runs as the load's last step.
        synth.GetRoot()->SetPruneModulationSources(c.prune);
        // rfind with position 0 matches at the start of the text only, so both "file, ..." cases
        // take the file loader and "host chunk, ..." takes the other.
        if (std::string(c.road).rfind("file", 0) == 0)
            ASSERT_EQ(synth.LoadPresetFile(path.c_str(), -1, nullptr, 0, false), 0);
        else
            ASSERT_EQ(synth.LoadPresetFromHostChunk(chunk.data(), int(chunk.size())), 0);
        CLayerChunkInstance* layer = synth.GetRoot()->GetLayerNode(0);
        ASSERT_NE(layer, nullptr);
        const int left = layer->GetSources()->GetChildCount();
        // An upper bound, since other unused sources may go along with the two LFOs: with four
        // saved, at most two may be left.
        if (c.pruned)
            EXPECT_LE(left, saved - 2);
        else
            EXPECT_EQ(left, saved);
        // The runtime layers follow the tree either way.
        EXPECT_EQ(synth.GetLayerCount(), synth.GetRoot()->GetLayerCount());
    }
}

