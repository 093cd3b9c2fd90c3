// Every test of the program works with every sound module registered: the bank writer loads
// whole presets into a synth instance of its own.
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
