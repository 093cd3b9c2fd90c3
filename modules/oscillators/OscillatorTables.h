// Process-wide pitch tables of the oscillators: harmonic and semitone intervals by ratio
// index and octave factors (the unison chord patterns are the engine's, included here).
#pragma once
#include <cstdint>

#include "engine/UnisonChords.h"

// Entry k (1 ... 32): harmonic k in 1/128 semitone; entry 32 + s: s semitones; entry 0: 0.
extern int32_t HarmonicPitchTable[128];
// Entry k (1 ... 32): k; entry 32 + s: 2^(s/12).
extern float HarmonicRatioTable[128];
// 2^-4 ... 2^4.
extern const float OctaveFactorTable[9];

// Fills the two tables above (once; later calls find them filled).
void BuildOscillatorPitchTables();

// Ratio-table index of an interval: 1 for unison, else 32 + semitones.
inline int32_t ChordRatioIndex(int32_t interval) { return interval == 0 ? 1 : 32 + interval; }
