// Every test of the program works with every sound module registered: the bank writer loads
// whole presets into a synth instance of its own.
#include "modules/SoundModules.h"
#include "presettree/tests/MetadataRelease.h"

namespace
{
const bool g_modules = (RegisterSoundModules(), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
}  // namespace
