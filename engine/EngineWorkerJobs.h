// The jobs the engine's worker runs for synth instances: program loads on MIDI program change
// and preview starts. The engine sets them when it is built.
#pragma once

void RegisterEngineWorkerJobs();
