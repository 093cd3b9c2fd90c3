// The table path of the basic oscillator's render loops: one unison voice of one sub-block read
// from a band-limited single-cycle table through one of nine shape kernels, with level and pan
// gliding across the block. The caller (the oscillator) evaluates its parameters into
// STableVoiceInput once per unison voice and block; everything per frame happens here.
#pragma once
#include "modules/oscillators/OscillatorRenderState.h"
#include <cstdint>

// What the modulator module changes in the table path: one value on both channels with its own
// level and a gliding DC offset (a silent block writes the offset plus the denormal noise), a
// depth on its FM input, phase modulation by its own output, and a float increment kept from
// block to block. Only the free-running and linear-FM paths take it.
struct SMonoVoiceForm
{
    float level = 0.0f, levelStep = 0.0f; // per frame
    float offset = 0.0f, offsetStep = 0.0f;
    float fmDepth = 1.0f;                 // scales the linear-FM increment; pulse and quantizer feedback
    float phaseDepth = 0.0f;              // phase units per 1.0 of input or fed-back value
    bool feedback = false;                // phase modulation by the last raw values
    float feedbackWeight[2] = {1.0f, 0.0f};
    float history[2] = {0.0f, 0.0f};      // in and out: latest raw value, the one before
    float previousIncrement = 0.0f;       // in and out; negative means none
};

struct SShapeSetup;

struct STableVoiceInput
{
    const float* bandTables = nullptr; // 45 bands of (value, difference) pairs; null renders silence
    int32_t sourceKind = 0;            // 0 for the library's built-in sine whatever the wave type
    int32_t shapeType = 0;             // g1, 0 ... 16
    float tone = 0.0f;                 // N control, 0 ... 1
    float amount = 0.0f;               // R control, 0 ... 1
    float increment = 0.0f;            // table samples per output frame
    float bandsPerSemitone = 1.0f / 3.0f;
    float bandOffset = 0.0f;           // oversampling band offset
    float quantizerSteps = 4.0f;       // kernel 8 target step count
    float levelStart = 0.0f;           // level reached at the end of the previous block
    float levelTarget = 0.0f;
    float panStart = 0.5f;             // 0 left ... 1 right
    float panTarget = 0.5f;
    bool add = false;                  // false: this voice writes the block, true: adds into it
    const float* denormalNoise = nullptr; // two values per frame pair, written by a silent writing voice
    int32_t frames = 0;                // N, even
    bool sync = false;                 // hard sync to a master running at masterIncrement
    int32_t masterIncrement = 0;
    // Amplitude input (null for none): 0 ring, 1 mix, 2 mix through (scaled input plus the
    // gliding level times the table value), other values mix without a level.
    const float* amInput = nullptr;
    int32_t amMode = 0;
    float amScale = 0.5f;              // mix-through input scale
    float amLevelStart = 1.0f;
    float amLevelStep = 0.0f;
    bool forceSilent = false;          // silent whatever the levels
    // FM input (null for none): linear FM (true) or phase modulation; with sync always linear.
    const float* fmInput = nullptr;
    bool linearFm = true;
    SMonoVoiceForm* mono = nullptr;    // the modulator's form; null for the oscillators
    // ComputeShapeSetup of these inputs when the caller kept it from an earlier block; null:
    // worked out here.
    const SShapeSetup* shape = nullptr;
};

// Stereo gains linear in the pan, gliding from (level start, pan start) to the targets.
struct SVoiceGains
{
    float left, stepLeft, right, stepRight;
};
SVoiceGains ComputeVoiceGains(float levelStart, float levelTarget, float panStart, float panTarget,
                              float inverseFrames);

// Approximate log2 from the float's exponent and a quadratic in its mantissa.
float Log2Approx(float value);

// Kernel number and band positions of a voice, positions clamped to 0 ... 44 bands.
struct SShapeSetup
{
    int32_t kernel = 0;
    int32_t position[3] = {0, 0, 0};
    float weight[3] = {0.0f, 0.0f, 0.0f}; // weights of positions 1, 2 and 3
};
SShapeSetup ComputeShapeSetup(const STableVoiceInput& in);

// Renders unison voice j of the table path into out (interleaved stereo) and updates its state.
void RenderTableVoice(const STableVoiceInput& in, SUnisonRenderState& state, int j, float* out);

struct STableLaneVoice;
// When unison voice j takes the plain kernel on its own free-running phase, with no input and
// something to play: its start for the side-by-side loop, and every state the one-voice loop
// stores except the phase and the pending value, which the run leaves in lane. False (nothing
// touched): the voice goes through RenderTableVoice.
bool PrepareTableLaneVoice(const STableVoiceInput& in, SUnisonRenderState& state, int j, STableLaneVoice* lane);

// Silent block of a variant that is not available: the writing voice clears the block.
void RenderSilentBlock(float* out, int32_t frames, bool add);
