/*
 * Checks how folder numbers turn into paths and how the locations file, the settings and the
 * environment decide the folders beneath them. The tests work on the fixture's data, user and
 * public folders, and compare both the path the engine reports and the text left on disk. Where a
 * start has to pick up a locations file or an environment variable, that is put in place while no
 * engine runs, and a later change of it needs a stop and another start. Some refused or missing
 * folders must leave the file as it was, others are replaced in it, so several tests read the file
 * back.
 */
#include <gtest/gtest.h>

#include "content/PresetManager.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Settings.h"

using namespace enginetest;

using EngineFolders = EngineFixture;

namespace
{
std::string FolderPath(int number)
{
    // The buffer starts with a marker so that a number which writes nothing can be told from one
    // which writes an empty path: 3 gives "unchanged", 20 gives "".
    char path[512] = "unchanged";
    GetFolderPath(path, sizeof(path), number);
    return path;
}
} // namespace

TEST_F(EngineFolders, FolderNumbers)
{
    StartEngine();
    const std::string data = DataFolder().string(), user = UserFolder().string(), shared = PublicFolder().string();
    struct SCase
    {
        int number;
        std::string path;
    };
    // Several numbers share a path: 13 and 16, 14 and 17, 22 and 25. Number 20 is empty here
    // because no expansions folder is set; the next test sets one.
    const SCase cases[] = {
        {0, data + "/Presets"},
        {1, data + "/Midi Links Presets"},
        {2, data + "/Scales"},
        {4, data + "/Easy Parameter Presets"},
        {5, data + "/Midi Programs/VelmoraDefaultBank.bnk"},
        {6, data + "/Config/Velmora3Config.txt"},
        {7, shared + "/Logs/VelmoraLog.txt"},
        {8, data + "/Partial Presets"},
        {9, shared + "/LastUsedPreset.vlpr"},
        {10, data},
        {11, data + "/Resources"},
        {12, data + "/Resources/FactoryWaveforms"},
        {13, shared + "/WaveformCache"},
        {16, shared + "/WaveformCache"},
        {14, shared + "/WavetableCache"},
        {17, shared + "/WavetableCache"},
        {15, data + "/Resources/UserWaveforms"},
        {18, data + "/Resources/FactorySamples"},
        {19, data + "/Resources/UserSamples"},
        {20, ""},
        {21, shared},
        {22, user},
        {25, user},
        {23, user + "/Config/Velmora3Config.txt"},
        {24, shared + "/Downloads"},
        {26, data + "/Resources/Drum Maps"},
        {27, user + "/Partial Presets"},
        {28, user + "/Presets"},
        {29, user + "/CloudSync"},
        {30, shared + "/OnlineLibrary"},
        {31, shared + "/CloudSync"},
        {34, data + "/Previews"},
        {3, "unchanged"},
        {33, "unchanged"},
        {-1, "unchanged"},
        {99, "unchanged"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(FolderPath(c.number), c.path) << c.number;
    // For 32 only a non-empty answer is required, and the marker would satisfy that too.
    EXPECT_FALSE(FolderPath(32).empty());

    // Bounded by the destination's length.
    char small[8];
    GetFolderPath(small, sizeof(small), kFolderData);
    // Eight bytes hold seven characters and the terminator, so the path is cut and still ends
    // properly.
    EXPECT_EQ(std::string(small), data.substr(0, 7));

    // The partial presets search paths are folders 8 and 27.
    ASSERT_EQ(GetPresetManager()->GetPartialPresetSearchPathCount(), 2);
    EXPECT_EQ(std::string(GetPresetManager()->GetPartialPresetSearchPath(1)), user + "/Partial Presets");
}

TEST_F(EngineFolders, PresetFolderSettings)
{
    const fs::path mine = Root() / "My Presets";
    fs::create_directories(mine);
    RestartWith("Plug-in Presets Folder=" + mine.string() + "\nExpansions Root Folder=/opt/expansions\n"
                "Midi Program Bank=/tmp/bank.bnk\n");
    EXPECT_EQ(FolderPath(0), mine.string());
    EXPECT_EQ(FolderPath(8), mine.string() + "/Partial Presets");
    // The test made only the outer folder, so the subfolder must have come from the restart.
    EXPECT_TRUE(fs::is_directory(mine / "Partial Presets"));
    EXPECT_EQ(FolderPath(20), "/opt/expansions");
    EXPECT_EQ(FolderPath(5), "/tmp/bank.bnk");
    RestartWith("Plug-in Presets Folder=Default\n");
    EXPECT_EQ(FolderPath(0), (DataFolder() / "Presets").string());
    // "Default" is not taken as a path. Folder 8 then lies beside Presets in the data folder, not
    // inside it as with a folder of the user's own.
    EXPECT_EQ(FolderPath(8), (DataFolder() / "Partial Presets").string());
}

// No engine is started: the check looks at the folder it is given. Null, an empty path and an
// existing folder without the product's subfolders are all refused, and taking away one nested
// subfolder is enough to turn a valid root into a refused one.
TEST_F(EngineFolders, ProductRootNeedsEveryFolder)
{
    EXPECT_TRUE(IsProductRootFolder(DataFolder().c_str()));
    EXPECT_FALSE(IsProductRootFolder(nullptr));
    EXPECT_FALSE(IsProductRootFolder(""));
    EXPECT_FALSE(IsProductRootFolder(Root().c_str()));
    fs::remove_all(DataFolder() / "Resources" / "FactoryWaveforms");
    EXPECT_FALSE(IsProductRootFolder(DataFolder().c_str()));
}

TEST_F(EngineFolders, AValidFolderLocationsFileIsNotWrittenBack)
{
    StartEngine();
    // The engine is stopped before the file is replaced, so the next start is the one that reads
    // this text.
    StopEngine();
    const fs::path file = PublicFolder() / "VelmoraFolders.txt";
    const std::string text = "Type=Velmora Folder Locations\nVersion=1.0\n' kept as written\nRootFolder=" +
                             DataFolder().string() + "\nUserDocumentsFolder=" + UserFolder().string() +
                             "\nPublicDocumentsFolder=" + PublicFolder().string() + "\n";
    WriteText(file, text);
    StartEngine();
    // The whole text is compared, so a rewrite that dropped the line beginning with an apostrophe
    // or changed the order would show.
    EXPECT_EQ(ReadText(file), text);
}

TEST_F(EngineFolders, AnInvalidRootIsFoundAgainButTheFileIsKept)
{
    const fs::path file = PublicFolder() / "VelmoraFolders.txt";
    const std::string text = "Type=Velmora Folder Locations\nVersion=1.0\nRootFolder=/no/such/folder\n"
                             "UserDocumentsFolder=" + UserFolder().string() +
                             "\nPublicDocumentsFolder=" + PublicFolder().string() + "\n";
    // The user folder is made by hand, since no engine has run yet in this test, so the root is
    // the entry that points nowhere.
    fs::create_directories(UserFolder());
    WriteText(file, text);
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_TRUE(engine->IsInitialised());
    EXPECT_STREQ(GetFolderLocation(3, 0), DataFolder().c_str());
    EXPECT_EQ(ReadText(file), text);
    // The loaded copy of the file carries the root that was found, while the text on disk still
    // names the missing one.
    EXPECT_STREQ(GetFolderLocationsFile()->GetString("RootFolder"), DataFolder().c_str());
}

TEST_F(EngineFolders, MovedUserFilesFolderIsUsedAndAMissingOneFallsBack)
{
    // A user's run (no folder in the environment, the home of the test's own) takes the file's
    // folder; a run whose environment names the user folder takes that one and leaves the file's
    // choice as the user made it.
    const char* savedHome = std::getenv("VELMORA3_HOME");
    // The value is copied because the pointer from getenv may no longer be valid once the
    // environment is changed below.
    const std::string home = savedHome ? savedHome : "";
    const struct
    {
        const char* name;
        bool environmentNamesUser;
    } runs[] = {{"user's run", false}, {"environment's folder", true}};
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.name);
        const fs::path moved = Root() / "moved-user";
        fs::create_directories(moved);
        const fs::path file = PublicFolder() / "VelmoraFolders.txt";
        const std::string text =
            "Type=Velmora Folder Locations\nVersion=1.0\nUserDocumentsFolder=" + moved.string() + "\n";
        WriteText(file, text);
        fs::path fallback = UserFolder();
        if (!run.environmentNamesUser)
        {
            // Both variables must be changed before the start. Without the user folder's variable
            // the file's entry decides, and the replaced home keeps the fallback inside the test's
            // own root.
            unsetenv("VELMORA3_USER_DIR");
            setenv("VELMORA3_HOME", (Root() / "home").c_str(), 1);
            fallback = Root() / "home" / "Documents" / "Velmora3";
        }
        StartEngine();
        const fs::path expected = run.environmentNamesUser ? UserFolder() : moved;
        EXPECT_STREQ(GetFolderLocation(4, 0), expected.c_str());
        // The config file shows that the folder is really used, not just reported.
        EXPECT_TRUE(fs::exists(expected / "Config" / "Velmora3Config.txt"));
        EXPECT_EQ(ValueOf(ReadText(file), "UserDocumentsFolder"), moved.string());
        StopEngine();

        // The folder goes while the engine is stopped, so the next start meets an entry in the
        // file that names a missing folder.
        fs::remove_all(moved);
        StartEngine();
        // The default folder again, written back into the file.
        EXPECT_STREQ(GetFolderLocation(4, 0), fallback.c_str());
        EXPECT_EQ(ValueOf(ReadText(file), "UserDocumentsFolder"),
                  run.environmentNamesUser ? moved.string() : fallback.string());
        StopEngine();
        // Put back for the next round and for later tests. A home variable that was not set is
        // removed again, since an empty value is not the same as none.
        setenv("VELMORA3_USER_DIR", UserFolder().c_str(), 1);
        if (savedHome)
            setenv("VELMORA3_HOME", home.c_str(), 1);
        else
            unsetenv("VELMORA3_HOME");
    }
}

TEST_F(EngineFolders, SetFolderLocationOnlyTakesExistingFolders)
{
    StartEngine();
    // Kept as a string of its own, so the comparison below is with the old text whatever the calls
    // do to the engine's buffer.
    const std::string before = GetFolderLocation(4, 0);
    SetFolderLocation(4, (Root() / "nowhere").c_str());
    // This folder exists, so here it is the number that is not accepted; location 4 must stay as
    // it was after both calls.
    SetFolderLocation(9, Root().c_str());
    EXPECT_EQ(before, GetFolderLocation(4, 0));
    const fs::path moved = Root() / "elsewhere";
    fs::create_directories(moved);
    SetFolderLocation(4, moved.c_str());
    EXPECT_STREQ(GetFolderLocation(4, 0), moved.c_str());
    // An accepted folder reaches the file while the engine is still running, without a stop.
    EXPECT_EQ(ValueOf(ReadText(PublicFolder() / "VelmoraFolders.txt"), "UserDocumentsFolder"), moved.string());
    EXPECT_EQ(GetFolderLocation(7, 0), nullptr);
    EXPECT_EQ(GetFolderLocationCount(2), 0);
    EXPECT_EQ(GetFolderLocationCount(5), 0);
}

TEST_F(EngineFolders, NksPresetsFolder)
{
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_TRUE(engine->HasNksPresetsFolder());
    fs::remove_all(PublicFolder() / "NKS Presets");
    // The same engine answers differently once the folder is gone, so the answer must follow the
    // disk and not be remembered from the start.
    EXPECT_FALSE(engine->HasNksPresetsFolder());
}
