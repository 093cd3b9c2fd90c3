// The entry point of every test program. A program started by hand, from an IDE or under a
// debugger gets the same surroundings as under ctest: a fresh temporary home of its own that is
// removed at exit (so no test writes into the user's real home) and the data of the source tree.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace
{
std::string g_ownHome;

void RemoveOwnHome()
{
    if (g_ownHome.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(g_ownHome, ignored);
    g_ownHome.clear();
}

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// A new folder under $TMPDIR (else /tmp) that only this process uses.
std::string MakeTemporaryHome()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora3-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
    {
        std::fprintf(stderr, "Cannot create a temporary home from %s: %s\n", pattern.c_str(), std::strerror(errno));
        return std::string();
    }
    return buffer.data();
}
} // namespace

int main(int argc, char** argv)
{
    if (!IsSet("VELMORA3_HOME"))
    {
        g_ownHome = MakeTemporaryHome();
        if (g_ownHome.empty())
            return 1;
        setenv("VELMORA3_HOME", g_ownHome.c_str(), 1);
        // Also when a test ends the program early through exit().
        std::atexit(RemoveOwnHome);
    }
    if (!IsSet("VELMORA3_DATA_DIR"))
        setenv("VELMORA3_DATA_DIR", VELMORA_SOURCE_DIR "/data", 1);

    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    RemoveOwnHome();
    return result;
}
