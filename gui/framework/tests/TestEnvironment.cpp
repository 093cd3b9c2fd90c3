// Every GUI framework test works with every sound module registered, so that effect slots hold
// real effects and their nodes.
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
