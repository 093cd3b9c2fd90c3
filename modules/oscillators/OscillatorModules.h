// The oscillator library's per-voice module creators, entered by chunk type into the engine's
// voice module registry, so the oscillator bases build no kind themselves.
#pragma once

// Enters the per-voice module of the basic, additive and vector oscillators.
void RegisterOscillatorModuleCreators();
