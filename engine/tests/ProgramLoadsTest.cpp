// What program and preset loads leave behind: the layer's glide time parameter, and program
// changes that load the program even when it is the instance's first program number, also with
// the editor open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/tests/MetadataRelease.h"
#include "testsupport/TestFolders.h"

namespace
{
namespace fs = std::filesystem;
using SMetadata = testfolders::SInstalledMetadata;

}  // namespace

TEST(ProgramLoads, TheLayersGlideTimeParameterIsItsPmtm)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    ASSERT_GT(synth.GetLayerCount(), 0);
    CMidiLayer* layer = synth.GetLayer(0);
    CParameter* expected = layer->GetChunkInstance()->FindParameter("pmtm");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(layer->GetGlideTimeParameter(), expected);
    // Read with the layer's settings too, and still the same parameter.
    synth.UpdateRenderSettings();
    EXPECT_EQ(layer->GetGlideTimeParameter(), expected);
    EXPECT_STREQ(layer->GetGlideTimeParameter()->GetId(), "pmtm");
}

namespace
{
class ProgramLoadsWithEngine : public enginetest::EngineFixture
{
};
}  // namespace

// Program 0 of a fresh instance loads, and again after another program; with the editor open the
// worker still loads the sound.
TEST_F(ProgramLoadsWithEngine, ProgramChangesLoadWithTheEditorOpenAndProgramZeroFirst)
{
    CMidiSynthEngine* engine = StartEngine();
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    ASSERT_NE(synth, nullptr);
    ASSERT_TRUE(engine->GetWorkerThread()->IsRunning());
    synth->SetLoadFadeWaitScale(0.0f);
    synth->SetBlockSize(64, 32);
    synth->StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    const char* const names[] = {"Rubber Saw Bass", "Bite Pluck Bass", "Rubber Saw Bass"};
    const int programs[] = {0, 5, 0};
    for (bool editorOpen : {false, true})
    {
        SCOPED_TRACE(editorOpen ? "editor open" : "editor closed");
        synth->SetEditorOpen(editorOpen);
        // Another sound first: program 0 is then not the one playing.
        const fs::path other = DataFolder() / "Presets" / "Bass" / "Deep Sub Bass.vlpr";
        ASSERT_EQ(synth->LoadPresetFile(other.c_str(), -1, nullptr, 0, false), 0);
        if (!editorOpen)
        {
            // A fresh instance's first program: its number is the instance's initial one.
            engine->RemoveSynthInstance(synth);
            synth = engine->CreateSynthInstance(0);
            synth->SetLoadFadeWaitScale(0.0f);
            synth->SetBlockSize(64, 32);
            synth->StartPlayback(false, false, true);
        }
        for (int i = 0; i < 3; ++i)
        {
            SMidiEvent change = MakeMidiEvent(0xC0, uint8_t(programs[i]), 0);
            ASSERT_TRUE(synth->ProcessBlock(&change, 1, nullptr, nullptr, l.data(), r.data(), 64));
            synth->WaitForWorkerProgramLoads();
            EXPECT_STREQ(synth->GetPresetName(), names[i]) << "program " << programs[i];
            // (What the open editor is told meanwhile is its browser's: the load itself is not.)
            while (synth->GetNotificationQueue()->Read())
            {
            }
        }
        // Another sound loaded meanwhile: the same program change brings the program back.
        ASSERT_EQ(synth->LoadPresetFile(other.c_str(), -1, nullptr, 0, false), 0);
        EXPECT_STREQ(synth->GetPresetName(), "Deep Sub Bass");
        SMidiEvent again = MakeMidiEvent(0xC0, 0, 0);
        ASSERT_TRUE(synth->ProcessBlock(&again, 1, nullptr, nullptr, l.data(), r.data(), 64));
        synth->WaitForWorkerProgramLoads();
        EXPECT_STREQ(synth->GetPresetName(), "Rubber Saw Bass");
        while (synth->GetNotificationQueue()->Read())
        {
        }
    }
    engine->RemoveSynthInstance(synth);
}
