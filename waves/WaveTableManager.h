// The process-wide wave-resource library and the geometry of its band-limited table levels.
#pragma once
#include <cstdint>

// Per band level (0 ... 44; entries 45 ... 127 repeat level 44): samples in the level's table,
// and where the level starts in a table set, in floats (each level takes 2 * length + 8 floats).
extern int32_t BandLevelLength[128];
extern int32_t BandLevelOffset[128];

class CWaveTableManager
{
public:
    static constexpr int32_t GetCycleLength() { return 2048; }
    static constexpr int32_t GetBandStep() { return 3; }
    static constexpr int32_t GetBandTableSize() { return 48816; }
};
