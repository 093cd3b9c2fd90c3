// The geometry of a band-limited table set: 45 band levels an eighth of an octave apart, from
// 2048 samples per cycle down to a floor just below 64 samples. Each level takes 2 * length + 8 floats
// (value and difference per sample, then the wrap entries).
#pragma once
#include <cstdint>

// The step between neighbouring levels, in half semitones.
constexpr int32_t kBandLevelStep = 3;
// Floats in a whole table set.
constexpr int32_t kBandTableSetSize = 48816;

// Per band level (0 ... 44; entries 45 ... 127 repeat level 44): samples in the level's table,
// and where the level starts in a table set, in floats. Laid down once when the program
// starts and only read afterwards.
extern int32_t BandLevelLength[128];
extern int32_t BandLevelOffset[128];
