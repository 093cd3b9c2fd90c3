/*
 * Drives one engine through its whole life and checks what appears, what changes and what is gone
 * at the end. The usual path is to prepare the data files or environment variables, call
 * StartEngine, query the engine and the free accessor functions, then call StopEngine. Preparation
 * has to come first, because construction reads the files, creates the folders and writes the
 * settings. The engine is a single shared object, so the free accessors and static worker queries
 * follow its state, and the accessors checked after a stop return null.
 */
#include <gtest/gtest.h>

#include <vector>

#include "content/WebService.h"
#include "dsp/SampleRateTables.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "waves/WaveTableManager.h"
#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Settings.h"
#include "presettree/ParameterMetadata.h"

using namespace enginetest;

using EngineLifecycle = EngineFixture;

// The sequence runs twice because the second start must rebuild the globals that the first
// StopEngine cleared. In round 1 the folders and the user settings file already exist, so this
// also covers a start over existing data.
TEST_F(EngineLifecycle, StartsFindsDataCreatesFoldersAndStopsTwice)
{
    for (int round = 0; round < 2; ++round)
    {
        CMidiSynthEngine* engine = StartEngine();
        ASSERT_TRUE(engine->IsInitialised()) << "round " << round;
        EXPECT_EQ(engine->GetBuildNumber(), 17701);
        EXPECT_EQ(engine->GetSampleRate(), 44100);
        EXPECT_EQ(GetEngineSampleRate(), 44100);
        EXPECT_STREQ(GetFolderLocation(3, 0), DataFolder().c_str());
        EXPECT_STREQ(GetFolderLocation(4, 0), UserFolder().c_str());
        EXPECT_STREQ(GetFolderLocation(5, 0), PublicFolder().c_str());
        for (const char* name : {"CloudSync", "Downloads", "Logs", "NKS Presets", "OnlineLibrary", "Presets", "Skins"})
            EXPECT_TRUE(fs::is_directory(PublicFolder() / name)) << name;
        for (const char* name : {"Config", "Presets", "Partial Presets", "Samples", "Waveforms", "Drum Patterns",
                                 "MidiLearn", "Skins", "Scales"})
            EXPECT_TRUE(fs::is_directory(UserFolder() / name)) << name;
        // The settings are written once at the end of construction, from the factory file.
        ASSERT_TRUE(fs::exists(UserSettingsPath()));
        EXPECT_EQ(ValueOf(ReadText(UserSettingsPath()), "Last Version Number"), "17701");
        const std::string folders = ReadText(PublicFolder() / "VelmoraFolders.txt");
        EXPECT_EQ(ValueOf(folders, "RootFolder"), DataFolder().string());
        EXPECT_EQ(ValueOf(folders, "UserDocumentsFolder"), UserFolder().string());
        EXPECT_NE(GetWaveTableManager(), nullptr);
        EXPECT_NE(GetPresetManager(), nullptr);
        EXPECT_NE(GetUserManager(), nullptr);
        EXPECT_NE(GetEngineSettings(), nullptr);
        EXPECT_NE(GetParameterMetadata("Velmora3"), nullptr);
        StopEngine();
        // After the stop these accessors return null instead of an old pointer, so code that may
        // outlive the engine has to test their result.
        EXPECT_EQ(CMidiSynthEngine::PeekInstance(), nullptr);
        EXPECT_EQ(GetEngineSettings(), nullptr);
        EXPECT_EQ(GetWaveTableManager(), nullptr);
        EXPECT_EQ(GetParameterMetadata("Velmora3"), nullptr);
    }
}

TEST_F(EngineLifecycle, OnlyTheFirstCallsArgumentsTakeEffect)
{
    CMidiSynthEngine* first = CMidiSynthEngine::GetInstance(2, 1, 0, 0, 48000, "Host 1.0");
    // The engine already exists here, so the 44100 and the null host text are ignored: the rate
    // stays 48000 and the host text stays "Host 1.0".
    CMidiSynthEngine* second = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetSampleRate(), 48000);
    EXPECT_STREQ(first->GetHostProductText(), "Host 1.0");
    // Counted references never destroy the engine; only ReleaseInstance does.
    first->Release();
    // Both pointers name the same object, so this is the second Release matching two GetInstance
    // calls. Even with the calls balanced, PeekInstance still finds the engine.
    second->Release();
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), first);
}

TEST_F(EngineLifecycle, ReleaseThenGetBuildsAFreshEngineThatReadsTheSettingsAgain)
{
    CMidiSynthEngine* engine = StartEngine();
    // The setting holds an index counted up from 420 Hz, so 2 means 420 + 2 = 422. The factory
    // file gives 440, which means the 422 read after the restart can only come from the saved user
    // file.
    engine->SetGlobalSetting(5, 2);   // A4 = 422 Hz
    engine->SaveSettings();
    StopEngine();
    engine = StartEngine();
    EXPECT_EQ(engine->GetA4Reference(), 422);
}

TEST_F(EngineLifecycle, WorkersRunWhileInstancesExist)
{
    CMidiSynthEngine* engine = StartEngine();
    // An engine without instances runs no workers. They start with the first instance and stop
    // when the last one is removed, which the checks below follow through two additions and two
    // removals.
    EXPECT_FALSE(CMidiSynthEngine::AreWorkersRunning());
    CMidiSynthPlugin* a = engine->CreateSynthInstance(0);
    CMidiSynthPlugin* b = engine->CreateSynthInstance(1);
    EXPECT_TRUE(CMidiSynthEngine::AreWorkersRunning());
    EXPECT_TRUE(engine->GetWorkerThread()->IsRunning());
    EXPECT_TRUE(GetWebService()->IsWorkerRunning());
    EXPECT_EQ(engine->GetSynthInstanceCount(), 2);
    EXPECT_EQ(engine->GetSynthInstanceIndex(b), 1);
    EXPECT_EQ(b->GetKind(), 1);

    engine->RemoveSynthInstance(a);
    EXPECT_TRUE(CMidiSynthEngine::AreWorkersRunning());
    // Removing the first instance moves the second from index 1 to index 0. An index is therefore
    // valid only until the next removal, and -1 marks an instance that is no longer listed.
    EXPECT_EQ(engine->GetSynthInstanceIndex(b), 0);
    EXPECT_EQ(engine->GetSynthInstanceIndex(a), -1);

    // An instance that is not listed changes nothing.
    CMidiSynthPlugin stranger;
    engine->RemoveSynthInstance(&stranger);
    EXPECT_EQ(engine->GetSynthInstanceCount(), 1);

    engine->RemoveSynthInstance(b);
    EXPECT_FALSE(CMidiSynthEngine::AreWorkersRunning());
    EXPECT_FALSE(engine->GetWorkerThread()->IsRunning());
    EXPECT_FALSE(GetWebService()->IsWorkerRunning());
    // Removing the last instance has already stopped the workers, so this call finds nothing to do
    // and must leave them stopped.
    engine->StopWorkerThreadsIfIdle();
    EXPECT_FALSE(CMidiSynthEngine::AreWorkersRunning());
}

TEST_F(EngineLifecycle, DestructionRemovesRemainingInstancesFirst)
{
    CMidiSynthEngine* engine = StartEngine();
    CMidiSynthPlugin* a = engine->CreateSynthInstance(0);
    CMidiSynthPlugin* b = engine->CreateSynthInstance(4);
    // These extra references keep both objects alive past StopEngine, so that their counts can
    // still be read. The count of 2 is the engine's own reference plus this one.
    a->AddRef();
    b->AddRef();
    EXPECT_EQ(a->GetRefCount(), 2);
    StopEngine();
    // The engine dropped its references and stopped the workers.
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(b->GetRefCount(), 1);
    EXPECT_FALSE(CMidiSynthEngine::AreWorkersRunning());
    // The test now holds the last references. The pointers must not be used after these two calls.
    a->Release();
    b->Release();
}

TEST_F(EngineLifecycle, SampleRateChangesRebuildTablesAndReachInstancesOnlyWhenAsked)
{
    CMidiSynthEngine* engine = StartEngine();
    CMidiSynthPlugin* instance = engine->CreateSynthInstance(0);
    CSampleRateTables* tables = GetSampleRateTables();
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(tables->settings.sampleRate, 44100);

    // Setting the rate already in use must not rebuild anything, which the unchanged table pointer
    // shows.
    engine->SetSampleRate(44100, true);
    EXPECT_EQ(GetSampleRateTables(), tables);

    // With false, the tables and the global rate move to 48000 while the existing instance stays
    // at 44100. Passing true, as further down, brings the instance along.
    engine->SetSampleRate(48000, false);
    EXPECT_EQ(GetSampleRateTables()->settings.sampleRate, 48000);
    EXPECT_EQ(instance->GetSampleRate(), 44100);
    EXPECT_EQ(GetEngineSampleRate(), 48000);

    engine->SetSampleRate(96000, true);
    EXPECT_EQ(instance->GetSampleRate(), 96000);
    // Ticks are counted at one million per second, so one sample at 96000 Hz lasts 1000000 /
    // 96000, about 10.42 ticks.
    EXPECT_DOUBLE_EQ(CMidiSynthEngine::GetTicksPerSample(), 1000000.0 / 96000.0);
}

TEST_F(EngineLifecycle, MissingParameterMetadataLeavesTheEngineUninitialised)
{
    // The file has to go before StartEngine, since construction looks for it. StartEngine still
    // returns an engine in this case, so callers must ask IsInitialised and not test the pointer.
    fs::remove(DataFolder() / "Resources" / "ParameterMetadata.xml");
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_FALSE(engine->IsInitialised());
    // Construction stopped before the settings were read or written.
    EXPECT_EQ(GetEngineSettings(), nullptr);
    EXPECT_FALSE(fs::exists(UserSettingsPath()));
    // The defaults still answer.
    EXPECT_EQ(engine->GetGlobalSetting(70), 2);
    EXPECT_EQ(engine->GetSampleRate(), 44100);
    StopEngine();
    // Stopping a partly built engine writes nothing either, so no file of bare defaults appears.
    EXPECT_FALSE(fs::exists(UserSettingsPath()));
}

TEST_F(EngineLifecycle, MetadataValueListsSeeTheEnginesLists)
{
    StartEngine();
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    ASSERT_NE(set, nullptr);
    CParameterValueList* skins = set->FindValueList("GlobalSkin");
    ASSERT_NE(skins, nullptr);
    // "Preset", then the two installed skins at six scales each, sorted by name.
    ASSERT_EQ(skins->GetItemCount(), 13);
    // Entry 0 is "Preset", so a skin's entry is 1 + 6 * skin + scale step. Entry 6 is 1 + 0 + 5,
    // the first skin at 200%, and entry 7 is 1 + 6 + 0, the second skin at 100%.
    EXPECT_STREQ(skins->GetItem(1)->storedName, "VL 3.5 Tranquil Blue-100%");
    EXPECT_STREQ(skins->GetItem(6)->storedName, "VL 3.5 Tranquil Blue-200%");
    EXPECT_STREQ(skins->GetItem(7)->storedName, "VL3 Default-100%");
    CParameterValueList* scales = set->FindValueList("GlobalScale");
    ASSERT_NE(scales, nullptr);
    // Entry 0 is not a scale here either, so entry numbers run one ahead of the engine's own scale
    // indexes, where "Chromatic" is 0.
    EXPECT_STREQ(scales->GetItem(1)->storedName, "Chromatic");
}

TEST_F(EngineLifecycle, UserAndPublicFoldersLiveUnderTheHomeFolder)
{
    // The old home folder is kept so that it can be put back at the end. With the two direct
    // folder variables cleared, both folders must be derived from the home folder.
    const std::string savedHome = GetHomeFolder();
    const fs::path home = Root() / "home";
    fs::create_directories(home);
    setenv("VELMORA3_HOME", home.c_str(), 1);
    unsetenv("VELMORA3_USER_DIR");
    unsetenv("VELMORA3_SHARED_DIR");
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_TRUE(engine->IsInitialised());
    const fs::path user = home / "Documents" / "Velmora3";
    const fs::path shared = home / ".local" / "share" / "velmora3";
    EXPECT_STREQ(GetFolderLocation(4, 0), user.c_str());
    EXPECT_STREQ(GetFolderLocation(5, 0), shared.c_str());
    EXPECT_TRUE(fs::exists(user / "Config" / "Velmora3Config.txt"));
    EXPECT_TRUE(fs::is_directory(shared / "Logs"));
    EXPECT_TRUE(fs::exists(shared / "VelmoraFolders.txt"));
    // The engine stops before the home folder is switched back, so it sees the same home folder
    // for its whole life.
    StopEngine();
    setenv("VELMORA3_HOME", savedHome.c_str(), 1);
}

TEST_F(EngineLifecycle, AUserFolderThatCannotBeCreatedMovesToThePublicDocuments)
{
    // A file stands where the user folder's parent should be.
    WriteText(Root() / "blocker", "not a folder");
    // A folder cannot be created below a regular file, so this path fails whatever permissions the
    // test runs with.
    setenv("VELMORA3_USER_DIR", (Root() / "blocker" / "user").c_str(), 1);
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_TRUE(engine->IsInitialised());
    const fs::path moved = PublicFolder() / "Documents";
    EXPECT_STREQ(GetFolderLocation(4, 0), moved.c_str());
    EXPECT_TRUE(fs::exists(moved / "Config" / "Velmora3Config.txt"));
    EXPECT_EQ(ValueOf(ReadText(PublicFolder() / "VelmoraFolders.txt"), "UserDocumentsFolder"), moved.string());
    // The public documents entry names the public folder itself, while the moved user folder is
    // the "Documents" folder inside it.
    EXPECT_EQ(ValueOf(ReadText(PublicFolder() / "VelmoraFolders.txt"), "PublicDocumentsFolder"),
              PublicFolder().string());
}

TEST_F(EngineLifecycle, OfflineProgramChangeIsLoadedByTheWorkerBeforeTheBlockReturns)
{
    // Without the factory program bank the program maps no preset: the counted allocations are
    // the block's alone, not a load's on the worker.
    fs::remove(DataFolder() / "Presets" / "MidiPrograms.xml");
    CMidiSynthEngine* engine = StartEngine();
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    ASSERT_TRUE(engine->GetWorkerThread()->IsRunning());
    synth->SetBlockSize(64, 32);
    synth->StartPlayback(false, false, true);
    synth->SetOfflineRendering(true);
    std::vector<float> l(64), r(64);
    // 0xC0 is the MIDI status byte for a program change on the first channel, and 5 is the program
    // number.
    SMidiEvent change = MakeMidiEvent(0xC0, 5, 0);
    EXPECT_TRUE(synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
    // The block hands the load to the worker, which polls its ring every 25 ms: had the block
    // not waited, the load would still be ahead of it when the block returns.
    ASSERT_EQ(synth->GetWorkerProgramLoads(), 0u);
    // The counter is reset and switched on right before the one block under test, so the start-up
    // work and the first block stay out of the count.
    ResetAllocationCount();
    SetAllocationCounting(true);
    EXPECT_TRUE(synth->ProcessBlock(&change, 1, nullptr, nullptr, l.data(), r.data(), 64));
    SetAllocationCounting(false);
    EXPECT_EQ(GetAllocationCount(), 0);   // no thread started, nothing allocated
    EXPECT_EQ(synth->GetCurrentProgram(), 5);
    EXPECT_EQ(synth->GetWorkerProgramLoads(), 1u);
    // A block without a change waits for nothing.
    EXPECT_TRUE(synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
    EXPECT_EQ(synth->GetWorkerProgramLoads(), 1u);
    engine->RemoveSynthInstance(synth);
}
