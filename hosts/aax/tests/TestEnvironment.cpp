// Every test of the program works with every sound module registered, in user and public
// folders of its own; the installed metadata is freed at the end.
#include "modules/SoundModules.h"
#include "presettree/tests/MetadataRelease.h"
#include "presettree/tests/PerTestFolders.h"

namespace
{
const bool g_modules = (RegisterSoundModules(), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
const bool g_perTestFolders = testfolders::InstallPerTestFolders();
}  // namespace
