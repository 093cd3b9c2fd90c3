// The arithmetic of the oscillator base on plain values: pitch, per-unison gains, pans,
// detunes and spreads, the transposition and the advance of an idle voice's phase. The
// oscillator gathers its parameter values and hands them here once per voice and sub-block.
#pragma once
#include "modules/oscillators/OscillatorRenderState.h"
#include <cstdint>

struct SSampledNoise;

// (|x| - |x - 1| + 1) / 2: x limited to 0 ... 1.
float Clamp01(float x);

// A 1025-point curve at x in 0 ... 262143 (8-bit interpolation between entries x >> 8 and the
// next); x outside the range reads the nearest end.
float ReadModulationCurve(const float* curve, int32_t x);

struct SPitchInput
{
    int32_t notePitch128 = 0; // p128: glided note x 128 + the voice's pitch offset (1/128 semitone)
    int32_t bend = 0;         // layer pitch bend, 1/128 semitone
    int32_t deviation = 0;    // layer voice pitch, 1/2048 semitone
    int32_t coarse = 0;       // modulated raw "ct" - 8192, 1/128 semitone
    int32_t fine = 0;         // (vintage raw "ft" - 8192) >> 3, 1/2048 semitone
    const int32_t* keyTable = nullptr; // 128 keys of a tuning scale, 1/128 semitone; null for none
};
struct SPitchResult
{
    int32_t pitch = 0;       // 1/2048 semitone
    int32_t notePitch = 0;
    int32_t pitchOffset = 0;
    int32_t pitchFine = 0;   // pitch / 16
};
SPitchResult ComputeOscillatorPitch(const SPitchInput& in);

// Anti-alias gain of a partial: 1 below note 127 + 12 x oversampling, 0 above 139 + 12 x
// oversampling, linear between.
float ComputeHighPitchGain(int32_t harmonicPitch, int32_t pitchFine, int32_t oversampling);

// Gain of unison voice u in a stack of unisonCount (mix amount 0 ... 1, mix curve).
float ComputeUnisonGain(int32_t u, int32_t unisonCount, bool noUnison, float mixAmount, const float* mixCurve);

// A control spread across the stack: v alone without unison, else lo ... hi by pairs of voices.
float ComputeSpreadValue(float v, float spread, int32_t u, float unisonCountInverse, bool noUnison);

// Pan of unison voice u: centre c (already including the voice's pan offset - 0.5), spread a.
float ComputeUnisonPan(float centre, int32_t u, int32_t unisonCount, float spread, const float* panCurve);

// Detune ratio of unison voice u: spread form (with the detune curve) or per-voice form.
struct SDetuneInput
{
    float driftAmount = 0.0f;
    float driftValue = 0.0f;
    bool spreadDetune = false;
    bool curveInput = true;       // the spread amount scales the curve's input
    float spreadAmount = 0.0f;
    int32_t unisonCount = 0;
    float unisonCountInverse = 1.0f;
    const float* detuneCurve = nullptr;
    float perVoiceDetune = 8192.0f; // modulated x kParameterFullScale, 8192 when the node has none
};
float ComputeDetuneRatio(const SDetuneInput& in, int32_t u);
// Its two steps: the part that the drift does not move (the signed curve value times the depth,
// or the per-voice detune), then the pitch offset (1/2048 semitone) with the drift added.
float ComputeDetunePart(const SDetuneInput& in, int32_t u);
int32_t ComputeDetuneOffset(const SDetuneInput& in, float part);

// Octave times semitone or harmonic ratio, from the modulated 0 ... 1 values of "oc" and "sm".
float ComputePitchMultiplier(float octave, bool harmonic, float semitones);

// Frequency ratio of a source relative to its root (pitch units).
struct SPitchRatioInput
{
    int32_t pitchMode = 2;
    int32_t pitch = 0, notePitch = 0, pitchOffset = 0;
    int32_t root = 0;   // (root note x 128 + root fraction) x 16
    int32_t pivot = 0;  // modulated raw "pb" x 16
    int32_t track = 0;  // modulated raw "pt" - 8192
};
double ComputeVoicePitchRatio(const SPitchRatioInput& in);

// Start phase of a note from a unit position, wrapped once into 0 ... 1.
float WrapStartPhase(float u);

// Phase of an idle unison voice over one block of n frames: a linearly gliding increment from
// the stored previous one to e, in groups of four frames; stores e and the new phase.
void AdvanceIdlePhase(SUnisonRenderState& s, int u, int32_t e, int32_t n);
// The same with hard sync to a master whose increment is j; the slave restarts at the
// master's overshoot scaled to its own increment.
void AdvanceIdleSyncedPhase(SUnisonRenderState& s, int u, int32_t e, int32_t n, int32_t masterIncrement);

// Next segment of a recorded noise for one source: moves the definition's shared cursor on by
// 15 ... 30 boundaries (wrapped before it is stored), gives the segment's start and the end
// boundary 1 ... 16 places behind it, and advances the source's random state. A definition
// without boundaries gives 0 and 0.
void ReadNoisePair(SSampledNoise* noise, uint32_t& random, float& start, float& end);
