// Every skins test works with every sound module registered, so that layers hold real modules and
// effect racks, and frees the installed metadata once at the end.
#include "modules/SoundModules.h"
#include "presettree/tests/MetadataRelease.h"

namespace
{
const bool g_modules = (RegisterSoundModules(), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
}  // namespace
