// Every browser test works with every sound module registered, so that layers hold real modules,
// and frees the installed metadata once at the end.
#include "content/ContentImporters.h"
#include "engine/Tuning.h"
#include "modules/SoundModules.h"
#include "presettree/tests/MetadataRelease.h"

namespace
{
const bool g_modules = (RegisterSoundModules(), RegisterContentImporters(GetMaxVoiceCount()), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
}  // namespace
