// The unison chord modes: the interval each unison voice adds to the note. The voice base
// pitches its voices with it and the oscillators tune their unison streams with it.
#pragma once
#include <cstdint>

// Table of a chord mode (0 ... 7, others as 0): entry u + 1 is the interval in semitones of
// unison voice u (0 ... 15); entry 0 is unused.
const int32_t* GetUnisonChordTable(int32_t mode);
