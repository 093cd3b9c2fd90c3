// The noise sources of the table oscillators: five generated colours and recorded noise, each
// through the oscillator's tone filter, written or added with a stereo gain ramp, optionally
// combined with the amplitude input first. One loop is instantiated per colour, tone filter,
// output form and write or add, and chosen once per sub-block.
#pragma once
#include <cstdint>

struct SSampledNoise;

// The noise state of one unison voice, copied in and stored back around a sub-block.
struct SNoiseVoiceState
{
    uint32_t random = 0;     // white generator
    float filter1 = 0.0f;    // tone filter, first section
    float filter2 = 0.0f;    // tone filter, second section
    float colour = 0.0f;     // pre-filter of colours 2 and 3
    float* bank = nullptr;   // six integrator states of the pink and blue banks
    SSampledNoise* definition = nullptr;
    uint32_t noiseRandom = 0;
    float position = 0.0f;   // recorded noise read position, table samples
    float segmentEnd = 0.0f;
};

struct SNoiseSetup
{
    int32_t noiseType = 0;   // 0 white, 1 pink, 2 low-passed, 3 high-passed, 4 blue, 5 and above recorded
    int32_t shapeType = 0;   // selects the tone filter
    float tone = 0.0f;       // 0 ... 1
    float amount = 0.0f;     // 0 ... 1
    const float* tanTable = nullptr; // tan(pi f / rate) in 1/64 semitone, entries 0 ... 8192
    const float* pinkPoles = nullptr;
    const float* pinkGains = nullptr;
    const float* bluePoles = nullptr;
    const float* blueGains = nullptr;
    float recordedStep = 1.0f; // table samples per frame
};

// The amplitude input's form: ring multiplies by half the channel sum; otherwise the half sum
// is mixed in after the noise is scaled by a gliding level.
struct SNoiseAmplitudeInput
{
    const float* input = nullptr; // interleaved stereo, one frame per output frame
    bool ring = false;
    float level = 1.0f;
    float levelStep = 0.0f;
    float mixScale = 0.5f; // share of the channel sum a mixing voice passes
};

struct SNoiseGains
{
    float left = 0.0f, stepLeft = 0.0f, right = 0.0f, stepRight = 0.0f;
};

// Tan-table entry of a 0 ... 1 control; out-of-range and not-a-number values read the nearest
// end (not a number the first entry).
int32_t NoiseTanEntry(float v);

// Table samples per frame of recorded noise: 1 / (rate div 44100), one sample below 44100 Hz.
float RecordedNoiseStep(int32_t internalRate);

// Renders frames (even) of one unison voice into out; am null for the plain form.
void RenderNoiseVoice(const SNoiseSetup& setup, SNoiseVoiceState& state, float* out, int32_t frames, bool add,
                      const SNoiseGains& gains, const SNoiseAmplitudeInput* am);

// The modulator module's level and DC offset, gliding per frame from these starts.
struct SNoiseMonoOutput
{
    float level = 0.0f, levelStep = 0.0f, offset = 0.0f, offsetStep = 0.0f;
};

// The modulator module's noise: v = y level + offset on both channels of every frame. It forms
// the filter coefficients in double precision, takes a new recorded segment at or past the
// segment end, and its white and blue band-rejects place their two sections differently.
void RenderModulatorNoise(const SNoiseSetup& setup, SNoiseVoiceState& state, float* out, int32_t frames, bool add,
                          const SNoiseMonoOutput& output);
