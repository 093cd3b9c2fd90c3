#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

namespace
{
const float g_zeroTables[CWaveTableManager::GetBandTableSize()] = {};
}

const float* CSingleCycleWaveform::GetBandTables(int32_t /*presetVersion*/) const
{
    // No table set is built yet by this class.
    return g_zeroTables;
}

// No tables are built by this class yet, so there is nothing to rebuild.
void CSingleCycleWaveform::RebuildTables(int) {}
