// Process-wide pitch tables of the oscillators: harmonic and semitone intervals by ratio
// index, octave factors and the unison chord patterns.
#pragma once
#include <cstdint>

// Entry k (1 ... 32): harmonic k in 1/128 semitone; entry 32 + s: s semitones; entry 0: 0.
extern int32_t HarmonicPitchTable[128];
// Entry k (1 ... 32): k; entry 32 + s: 2^(s/12).
extern float HarmonicRatioTable[128];
// 2^-4 ... 2^4.
extern const float OctaveFactorTable[9];

// Fills the two tables above (once; later calls find them filled).
void BuildOscillatorPitchTables();

// Table of a chord mode (0 ... 7, others as 0): entry u + 1 is the interval in semitones of
// unison voice u (0 ... 15); entry 0 is unused.
const int32_t* GetUnisonChordTable(int32_t mode);

// Ratio-table index of an interval: 1 for unison, else 32 + semitones.
inline int32_t ChordRatioIndex(int32_t interval) { return interval == 0 ? 1 : 32 + interval; }
