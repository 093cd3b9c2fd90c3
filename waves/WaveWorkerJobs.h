// The jobs the engine's worker runs for the wave library: the band-table rebuilds of a
// wavetable (all frames) and of a single-cycle waveform (its current set). The library sets
// them when it is built.
#pragma once

void RegisterWaveWorkerJobs();
