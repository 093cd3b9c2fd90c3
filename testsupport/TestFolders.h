// Folders of the running test. The test main makes sure VELMORA3_HOME names a folder of this
// program alone; each test works in a fresh sub-folder of it named after the test and the process,
// so neither tests of one program nor programs sharing a home by hand meet in the same files.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport
{
// The program's home (VELMORA3_HOME).
inline std::filesystem::path TestHome()
{
    const char* home = std::getenv("VELMORA3_HOME");
    // Never reached under the shared test main, which always sets it.
    if (!home || !*home)
        ADD_FAILURE() << "VELMORA3_HOME is not set";
    return std::filesystem::path(home && *home ? home : ".");
}

// <home>/<suite>.<test>-<pid>: the running test's own folder (not created); outside a test
// <home>/program-<pid>.
inline std::filesystem::path TestRoot()
{
    std::string name;
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    else
        name = "program";
    // Parameterised tests carry '/' in their names.
    for (char& c : name)
        if (c == '/')
            c = '_';
    return TestHome() / (name + "-" + std::to_string(getpid()));
}

// A new, empty folder inside the running test's own folder. The test's folder itself is never
// emptied, so helpers that each take a sub-folder leave one another's files alone.
inline std::filesystem::path FreshTestFolder(const std::filesystem::path& sub)
{
    std::filesystem::path dir = TestRoot() / sub;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
} // namespace testsupport
