// Every test of the program works in user and public folders of its own.
#include "presettree/tests/PerTestFolders.h"

namespace
{
const bool g_perTestFolders = testfolders::InstallPerTestFolders();
}  // namespace
