// The magnitude response of a filter model in dB on a logarithmic frequency axis: the node's
// display curve from its stored values, and the editor's response view from plain or modulated
// inputs on its own grid. One set of forms serves both; the few places where the editor's view
// draws differently are chosen by the inputs' editor flag.
#pragma once

class CBaseFilterChunkInstance;

// The response inputs of a filter model, natural values: continuous ones 0..1, list parameters
// their index. Unbound inputs stay 0.
struct SFilterResponseInputs
{
    int kind = 0;     // filter kind 0..8
    int type = 0;     // "ft"
    int slope = 0;    // "fs"
    bool boost = false;
    // u0 cutoff, u1 second cutoff, u2 resonance, u3 gain, u6 first type position, u7 serial
    // amount, u8 balance, u9 first slope amount, u10 second slope amount, u11 second type
    // position, u13 mix, u14 spread, u15 and u16 the two formant sets (list indexes).
    float u[17] = {};
    // The editor's view: the state-variable filter through the resonance table, formants at
    // the render rate's tangent table and +-12 semitones of shift, the four-stage phaser's spread
    // of 12/127 of the axis.
    bool editor = false;
    // The render rate's cutoff tangent table (9729 entries); null draws the formants on the axis.
    const float* tangents = nullptr;
};

// The VA filter's feedback correction by cutoff step 0..126.
float GetVirtualAnalogFeedbackCorrection(int step);

// Writes count dB values at the normalised frequencies of axis (1 = Nyquist); leaves values
// untouched for a kind, type and slope without a form (and for a count below 1). True when written.
bool ComputeFilterResponse(const SFilterResponseInputs& inputs, const float* axis, int count, float* values);
// The node's own curve: its stored values on the prewarped display axis.
bool ComputeFilterResponse(CBaseFilterChunkInstance* node, float* values, int count);
// A node's stored values as response inputs.
SFilterResponseInputs ReadFilterResponseInputs(CBaseFilterChunkInstance* node);
