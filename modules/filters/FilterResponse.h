// The magnitude response a filter node reports for its display: dB values on the display's
// logarithmic frequency axis, from the stored (unmodulated) parameter values.
#pragma once

class CBaseFilterChunkInstance;

// Writes count dB values; leaves values untouched for a kind, type and slope without a form
// (and for a count below 1). True when written.
bool ComputeFilterResponse(CBaseFilterChunkInstance* node, float* values, int count);
