// One unison voice of the wavetable oscillator for one block: band-limited reads from up to 256
// frames, interpolated between neighbouring points, band levels and frames, with the gain, pan,
// increment, band and frame positions gliding across the block. The oscillator evaluates its
// parameters into SWavetableVoiceInput once per unison voice and block; everything per frame
// happens here, in one template over phase driver, read position and second input.
#pragma once
#include "modules/oscillators/OscillatorRenderState.h"
#include <cstdint>

// How the phase moves: its own increment, restarted by a sync master, or driven by the first
// input (the increment held at half scale, times the input's channel sum).
enum EWavetablePhaseDriver
{
    kWavetableFreePhase = 0,
    kWavetableSyncPhase = 1,
    kWavetableRatePhase = 2,
};

// Where the reads take their cycle position: the phase, or the phase shifted by the first
// input (half a cycle per 1.0 of channel sum).
enum EWavetableReadPosition
{
    kWavetablePlainRead = 0,
    kWavetableOffsetRead = 1,
};

constexpr int32_t kWavetableMaxFrames = 256;

// The shape call's results for one unison voice, kept while its inputs stay the same (the
// pitch only moves them when the detune crosses a step or a parameter changes).
struct SWavetableShapeMemo
{
    bool valid = false;
    int32_t shapeType = 0;
    uint32_t ratioBits = 0, toneBits = 0, amountBits = 0, offsetBits = 0;
    int32_t kind = 0, mainBand = 0, secondBand = 0, thirdBand = 0;
    float secondWeight = 1.0f, mainWeight = 0.0f, thirdWeight = 0.0f;
};

struct SWavetableVoiceInput
{
    // frameCount + 1 band-table sets, the last repeating the one before; a count below 1 or a
    // null list renders a silent voice whose phase still runs.
    const float* const* frameTables = nullptr;
    int32_t frameCount = 0;
    int32_t shapeType = 0;              // "g1"
    float tone = 0.0f;                  // "n1" of this unison voice, 0 ... 1
    float amount = 0.0f;                // "r1" of this unison voice, 0 ... 1
    float ratio = 0.0f;                 // table points per output frame, with every pitch factor
    float oversamplingOffset = 0.0f;    // log2(oversampling factor) / 9
    float gain = 0.0f;                  // target gain of the block
    float pan = 0.5f;                   // 0 left ... 1 right
    bool bypassedOrIdle = false;        // decides silence in second-input mode 2
    int32_t framePosition = 0;          // target, frames x 16384
    bool add = false;                   // false: this voice writes the block
    const float* denormalNoise = nullptr; // what a silent writing voice writes (null: zeros)
    int32_t frames = 0;                 // N, even
    float inverseFrames = 0.0f;         // 1 / N
    int32_t masterIncrement = 0;        // sync driver only
    const float* firstInput = nullptr;  // rate driver and offset read only
    const float* secondInput = nullptr; // second-input renders only
    int32_t secondInputMode = 0;        // "vt": 0 ring, 1 mix, 2 mix through, other mix without gain
    int32_t unisonCount = 1;            // mix-through scale 0.5 / count
    SWavetableShapeMemo* shapeMemo = nullptr; // this voice's kept shape results; null: none
};

// Renders unison voice j into out (interleaved stereo) and stores its state for the next block.
template <EWavetablePhaseDriver Driver, EWavetableReadPosition Read, bool SecondInput>
void RenderWavetableVoice(const SWavetableVoiceInput& in, SUnisonRenderState& state, int j, float* out);

struct STableLaneVoice;
// When unison voice j of the free-running render without inputs reads the plain kind at a whole
// frame that holds for the block: its start for the side-by-side plain loop of the basic
// oscillator (the same reads and sums), and every state the one-voice render stores except the
// phase and the pending value, which the run leaves in lane. False (nothing touched): the voice
// goes through RenderWavetableVoice. The voice must not be silent.
// frame (when given) receives the index of the frame the voice reads.
bool PrepareWavetableLaneVoice(const SWavetableVoiceInput& in, SUnisonRenderState& state, int j,
                               STableLaneVoice* lane, int32_t* frame = nullptr);

// Whether the voice renders nothing this block (both gains 0, or no frames), by the rules of
// the render with or without second input.
bool IsWavetableVoiceSilent(const SWavetableVoiceInput& in, const SUnisonRenderState& state, int j,
                            bool secondInput);
