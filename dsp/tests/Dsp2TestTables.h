// Builds the process-wide static DSP tables once per test program.
#pragma once
#include "dsp/DspTables.h"

inline void EnsureStaticTables()
{
    static const bool built = (BuildStaticTables(), true);
    (void)built;
}
