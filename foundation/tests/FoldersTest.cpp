/*
 * Checks how the home, user, shared, log and install data folders are derived from environment
 * variables, a test home and the XDG folders. Each test changes variables through an
 * EnvironmentScope, whose destructor restores them even when an assertion leaves the test early.
 * The environment belongs to the whole process, so without this one test would alter the next.
 */
#include "foundation/Folders.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// Sets environment variables for one test and puts the old values back.
class EnvironmentScope
{
public:
    // Remembers the old value before changing it, copied into a string because setenv may
    // invalidate the pointer from getenv. A null value removes the variable.
    void Set(const char* name, const char* value)
    {
        const char* old = getenv(name);
        saved.push_back({name, old ? old : "", old != nullptr});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentScope()
    {
        // Undoing in reverse matters when a variable is set twice: the value saved first is
        // written last, so the original wins.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->present)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

private:
    struct SSaved
    {
        std::string name, value;
        // Separates a variable that was unset from one that was set to an empty text.
        bool present;
    };
    std::vector<SSaved> saved;
};
} // namespace

TEST(Folders, TestHomeHoldsUserAndSharedFolders)
{
    const char* home = getenv("VELMORA3_HOME");
    ASSERT_NE(home, nullptr);
    EnvironmentScope env;
    env.Set("VELMORA3_USER_DIR", nullptr);
    env.Set("VELMORA3_SHARED_DIR", nullptr);
    // A decoy: while a test home is set, this folder must not appear in any result.
    env.Set("XDG_DATA_HOME", "/should/not/be/used");
    EXPECT_EQ(GetHomeFolder(), home);
    EXPECT_EQ(GetUserFilesFolder(), std::string(home) + "/Documents/Velmora3");
    EXPECT_EQ(GetSharedFilesFolder(), std::string(home) + "/.local/share/velmora3");
    EXPECT_EQ(GetLogFolder(), std::string(home) + "/.local/share/velmora3/Logs");
}

TEST(Folders, VariablesOverrideEachFolder)
{
    EnvironmentScope env;
    env.Set("VELMORA3_USER_DIR", "/tmp/velmora-user/");
    env.Set("VELMORA3_SHARED_DIR", "/tmp/velmora-shared");
    env.Set("VELMORA3_DATA_DIR", "/tmp/velmora-data");
    // The trailing slash of the variable is dropped.
    EXPECT_EQ(GetUserFilesFolder(), "/tmp/velmora-user");
    EXPECT_EQ(GetSharedFilesFolder(), "/tmp/velmora-shared");
    // The log folder has no variable here and follows the shared folder.
    EXPECT_EQ(GetLogFolder(), "/tmp/velmora-shared/Logs");
    EXPECT_EQ(GetInstallDataFolder(), "/tmp/velmora-data");
}

TEST(Folders, DataFolderFallsBackToTheSourceTree)
{
    EnvironmentScope env;
    env.Set("VELMORA3_DATA_DIR", nullptr);
    // No ../share/velmora3 beside the test program, no data/ in the test home.
    EXPECT_EQ(GetInstallDataFolder(), std::string(VELMORA_SOURCE_DIR) + "/data");
}

TEST(Folders, WithoutTestHomeTheXdgFoldersAreUsed)
{
    EnvironmentScope env;
    env.Set("VELMORA3_HOME", nullptr);
    env.Set("VELMORA3_USER_DIR", nullptr);
    env.Set("VELMORA3_SHARED_DIR", nullptr);
    env.Set("HOME", "/home/someone");
    // Keeps the configuration of the machine running the test out of the result.
    env.Set("XDG_CONFIG_HOME", "/nonexistent-config");
    env.Set("XDG_DATA_HOME", "/var/xdg-data");
    // Only texts are computed: nothing is created.
    EXPECT_EQ(GetUserFilesFolder(), "/home/someone/Documents/Velmora3");
    EXPECT_EQ(GetSharedFilesFolder(), "/var/xdg-data/velmora3");
    // Without the variable the data home falls back to .local/share under HOME.
    env.Set("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(GetSharedFilesFolder(), "/home/someone/.local/share/velmora3");
}

// Installed data in the XDG data folders: the data home first, then $XDG_DATA_DIRS in order (the
// latter only outside a test home); a folder without Resources does not count.
TEST(Folders, DataFolderIsFoundInTheXdgDataFolders)
{
    const std::filesystem::path root = testsupport::FreshTestFolder("xdg-data");
    const std::filesystem::path home = root / "home", first = root / "first", second = root / "second";
    std::filesystem::create_directories(first / "velmora3");  // no Resources: not data
    std::filesystem::create_directories(second / "velmora3" / "Resources");
    EnvironmentScope env;
    env.Set("VELMORA3_DATA_DIR", nullptr);
    env.Set("VELMORA3_HOME", nullptr);
    env.Set("HOME", home.c_str());
    env.Set("XDG_DATA_HOME", (root / "datahome").c_str());
    env.Set("XDG_DATA_DIRS", (first.string() + ":" + second.string()).c_str());
    // The data home doesn't exist yet and the first folder lacks Resources, so the search goes on
    // to the second.
    EXPECT_EQ(GetInstallDataFolder(), (second / "velmora3").string());
    // Creating this between two calls also shows that the folder is looked up anew each time.
    std::filesystem::create_directories(root / "datahome" / "velmora3" / "Resources");
    EXPECT_EQ(GetInstallDataFolder(), (root / "datahome" / "velmora3").string());
    const std::string reason = DescribeMissingInstallData();
    // The explanation names the places searched, including a rejected one, and the variable that
    // overrides them.
    EXPECT_NE(reason.find((first / "velmora3").string()), std::string::npos) << reason;
    EXPECT_NE(reason.find("VELMORA3_DATA_DIR"), std::string::npos);
}
