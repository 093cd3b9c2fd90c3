// Single-cycle waveform resource: one cycle of 2048 samples played from band-limited tables.
#pragma once
#include "samples/ResourceObject.h"
#include <cstdint>

class CSingleCycleWaveform : public CResourceObject
{
public:
    // The table set for a preset version: the earlier set up to version 48, the current one above;
    // the shared zero table while that set is not built.
    const float* GetBandTables(int32_t presetVersion) const;
    // Rebuilds the waveform's tables (the worker's rebuild job passes 71).
    void RebuildTables(int argument);
};
