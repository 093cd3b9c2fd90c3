// The filter library's per-voice module creators: one for each filter kind, entered by chunk
// type into the engine's voice module registry, so the filter base builds no kind itself.
#pragma once

// Enters the per-voice module of each filter kind (chunk types 19..27).
void RegisterFilterModuleCreators();
