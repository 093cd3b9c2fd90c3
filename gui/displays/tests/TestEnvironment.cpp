// Every display test works with every sound module registered, so that layers hold real modules and
// effect racks, and frees the installed metadata once at the end.
#include "content/ContentImporters.h"
#include "engine/Tuning.h"
#include "modules/SoundModules.h"
#include "presettree/tests/MetadataRelease.h"

namespace
{
// The earlier generations' presets and text patches load through content's importers.
const bool g_modules = (RegisterSoundModules(), RegisterContentImporters(GetMaxVoiceCount()), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
}  // namespace
