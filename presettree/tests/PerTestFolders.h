// Tests reach the engine on the way (value texts ask it for the sample rate), and the engine writes
// its settings and folder files in the user and public folders. Each test gets folders of its own,
// so tests of one program running in parallel processes never write the same files.
#pragma once
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace testfolders
{
class CPerTestFolders : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override
    {
        // Removed, not created: the engine makes the folders it needs.
        const std::filesystem::path root = testsupport::TestRoot() / "folders";
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        setenv("VELMORA3_USER_DIR", (root / "user").c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (root / "shared").c_str(), 1);
    }
};

// Installs the listener once for the program; call from a namespace-scope initialiser.
inline bool InstallPerTestFolders()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new CPerTestFolders);
    return true;
}
}  // namespace testfolders
