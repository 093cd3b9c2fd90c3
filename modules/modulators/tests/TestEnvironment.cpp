// The installed metadata that the node fixtures load is freed once at the end of the program.
#include "presettree/ParameterMetadata.h"
#include "presettree/tests/PerTestFolders.h"

#include <gtest/gtest.h>

namespace
{
class CMetadataRelease : public ::testing::Environment
{
public:
    void TearDown() override { FreeParameterMetadata(); }
};
::testing::Environment* const g_metadataRelease = ::testing::AddGlobalTestEnvironment(new CMetadataRelease);
// Every test works in user and public folders of its own.
const bool g_perTestFolders = testfolders::InstallPerTestFolders();
}  // namespace
