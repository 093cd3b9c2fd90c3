// Waveshaper transfer curves applied to blocks, and the display curves of the dual-waveform
// LFO and the sequencer LFO.
#pragma once
#include <cstdint>

// Shapes count samples with one of the curve types 0 ... 10. With columns == 2048 the shaped
// samples go to output; otherwise output receives the (min, max) display envelope of columns
// pairs. Display mode shapes at most 8192 samples.
void ApplyWaveshape(const float* input, float* output, int32_t columns, int32_t type, float drive, float bias,
                    float asymmetry, float mix, float gain, int32_t count);

// One cycle of the LFO as its view draws it, read from two band-table sets (either may be null:
// it reads as silence; RenderLFODisplayCurve hands in the two waveforms' current sets); returns
// the peak of the envelope.
float RenderLFODisplayCurveFromTables(float* envelope, int32_t columns, const float* tablesA, const float* tablesB,
                                      int32_t mode, float startPhase, float pitch, float crossfade, float amount,
                                      float noiseAmount, float quantise, float hold, float endPhase);

// One step of the sequencer LFO: its parameters' unit values (0 ... 1), as the step's node reads
// them; a step without one of the parameters gives 0 there.
struct SSequencerLfoStep
{
    float startLevel = 0.0f;
    float endLevel = 0.0f;
    float curve = 0.0f;
    float startLevel2 = 0.0f;
    float endLevel2 = 0.0f;
    float curve2 = 0.0f;
};

// Writes samples values into each of the two curves.
void RenderSequencerLFODisplayCurve(float* stepCurve, float* outputCurve, int32_t samples, float glide, float formMix,
                                    float outputScale, float noiseAmount, float gate, float quantise, int32_t steps,
                                    const SSequencerLfoStep* records);
