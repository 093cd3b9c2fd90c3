// Every test here works with every sound module registered, so that layers hold real modules; the
// installed metadata is freed once at the end.
#include "content/ContentImporters.h"
#include "engine/Tuning.h"
#include "modules/SoundModules.h"
#include "presettree/tests/MetadataRelease.h"

namespace
{
const bool g_modules = (RegisterSoundModules(), RegisterContentImporters(GetMaxVoiceCount()), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
}  // namespace
