// Every GUI framework test works with every sound module registered, so that effect slots hold
// real effects and their nodes.
#include "modules/SoundModules.h"
#include "presettree/tests/MetadataRelease.h"

namespace
{
const bool g_modules = (RegisterSoundModules(), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
}  // namespace
