// Builds the process-wide static DSP tables once per test program.
#pragma once
#include "dsp/DspTables.h"

inline void EnsureStaticTables()
{
    static const bool built = (BuildStaticTables(), true);
    (void)built;
}

#include "dsp/SampleRateTables.h"

// Publishes one set of rate tables (44.1 kHz defaults) for the test program.
inline void EnsureRateTables()
{
    static const bool published = (PublishSampleRateTables(CSampleRateTables::Create(SRateTableSettings{})), true);
    (void)published;
}
