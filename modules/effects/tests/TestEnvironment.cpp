// Every test works with the tree's node classes and this library's modules registered, in user
// and public folders of its own; the installed metadata is freed at the end.
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/tests/MetadataRelease.h"
#include "presettree/tests/PerTestFolders.h"

namespace
{
const bool g_modules = (RegisterPresetTreeNodeClasses(), RegisterEffectRackCreator(), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
const bool g_perTestFolders = testfolders::InstallPerTestFolders();
}  // namespace
