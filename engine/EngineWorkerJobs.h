// The jobs the engine's worker runs for synth instances: program loads on MIDI program change,
// preview starts and the voices of a polyphony the render met. The engine sets them when it is built.
#pragma once

void RegisterEngineWorkerJobs();
