// Every test works with the tree's node classes, the oscillators and this library's nodes
// registered, in user and public folders of its own; the installed metadata is freed at the end.
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/tests/MetadataRelease.h"
#include "presettree/tests/PerTestFolders.h"
#include "waves/SegmentedWaveformChunkInstance.h"

namespace
{
const bool g_modules = (RegisterPresetTreeNodeClasses(), RegisterOscillatorCreators(),
                        RegisterSegmentedWaveformCreator(), RegisterVAWavetableCreators(), true);
const bool g_metadataRelease = testfolders::InstallMetadataRelease();
const bool g_perTestFolders = testfolders::InstallPerTestFolders();
}  // namespace
